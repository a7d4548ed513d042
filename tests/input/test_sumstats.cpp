// Z-file reader and summary-statistics store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "input/sumstatsdata.h"
#include "input/sumstatsparser.h"
#include "model/priork.h"

namespace {

// Column order the reader insists on: header names must appear in this order, or the reader stops
// with "Expected 'beta'" and similar errors. With prob or flip, those names follow in columns 9
// and 10, prob before flip.
const std::string kHeader = "rsid chromosome position allele1 allele2 maf beta se";

// Holds one read's results: the store, the prior, and the count readSumStats returns. Each test
// declares a fresh one.
struct ZRead {
  SumStatsData store;
  Priork prior;
  uint32_t n = 0;
};

// Makes a new parser whose only region file is the given path under extension "z". The read fills
// store and prior and returns the number of SNPs. Bad input ends the process, so the failing cases
// call this inside runInChild.
void readZ(const std::string& path, bool prob, bool flip, ZRead* out) {
  SumStatsParser parser;
  parser.regionfiles = Regionfiles({{"z", path}});
  out->n = parser.readSumStats(prob, flip, &out->store, &out->prior);
}

// Every call writes the same scratch path, so a returned path holds the latest text only until the
// next zFile call.
std::string zFile(const std::string& text) {
  std::string path = scratchDir("sumstats") + "/region.z";
  writeFile(path, text);
  return path;
}

// Looks up a SNP by its store index on the index side of the meta map.
const Meta& metaOf(const SumStatsData& s, uint32_t i) { return s.meta.right.at(i); }

// Sets only the fields that decide order and identity. maf and sd keep their defaults, which Meta
// comparison ignores (see OrderByIdentityFieldsOnly).
Meta makeMeta(std::string rsid, std::string chr, uint32_t pos, std::string a1, std::string a2) {
  Meta m;
  m.rsid = std::move(rsid);
  m.chromosome = std::move(chr);
  m.position = pos;
  m.alleles = {std::move(a1), std::move(a2)};
  return m;
}

TEST(ZFile, ValidFileFillsTheStoreInLineOrder) {
  // Extra header columns are allowed and their fields never read; the last
  // line has no line end.
  std::string path = zFile(kHeader + " x y extra\n" +
                           "rs1 1 100 A G 0.1 0.2 0.1 anything\n"
                           "rs2 chr01 4294967295 AT G 0.5 -1.5e-1 0.05\n"
                           "rs1 1 100 G A 0.25 0 1");
  // Three SNPs come back although rs1 appears twice, because the third line lists the alleles in
  // the other order.
  ZRead z;
  readZ(path, false, false, &z);
  ASSERT_EQ(z.n, 3u);
  ASSERT_EQ(z.store.stats.size(), 3u);
  ASSERT_EQ(z.store.meta.size(), 3u);
  EXPECT_DOUBLE_EQ(z.store.stats[0].beta, 0.2);
  EXPECT_DOUBLE_EQ(z.store.stats[0].se, 0.1);
  // The exact equality means z is stored as the plain quotient beta / se, bit for bit.
  EXPECT_EQ(z.store.stats[0].z, 0.2 / 0.1);
  EXPECT_EQ(z.store.stats[1].z, -1.5e-1 / 0.05);
  EXPECT_EQ(z.store.stats[2].z, 0.0);
  const Meta& m1 = metaOf(z.store, 1);
  EXPECT_EQ(m1.rsid, "rs2");
  EXPECT_EQ(m1.chromosome, "chr01");
  // 4294967295 is the largest uint32 and is accepted; 4294967296 is rejected in
  // FaultsStopWithTheirMessage.
  EXPECT_EQ(m1.position, 4294967295u);
  EXPECT_EQ(m1.alleles, (std::vector<std::string>{"AT", "G"}));
  EXPECT_EQ(m1.maf, 0.5);
  // sd is sqrt(2 maf (1 - maf)). For maf 0.5 that is sqrt(0.5) ≈ 0.707; for maf 0.1 it is
  // sqrt(0.18) ≈ 0.424.
  EXPECT_EQ(m1.sd, std::sqrt(2 * 0.5 * 0.5));
  EXPECT_EQ(metaOf(z.store, 0).sd, std::sqrt(2 * 0.1 * 0.9));
  // Exchanged alleles make a different SNP.
  EXPECT_EQ(metaOf(z.store, 2).alleles[0], "G");
  // The identity side maps a Meta to its index, so rs1 with alleles G/A is SNP 2.
  EXPECT_EQ(z.store.meta.left.at(makeMeta("rs1", "1", 100, "G", "A")), 2u);
  // Without prob the prior vectors stay empty.
  EXPECT_TRUE(z.prior.logP.empty());
  EXPECT_TRUE(z.prior.log1mP.empty());
}

TEST(ZFile, PriorAndFlipColumns) {
  struct Case {
    bool prob, flip;
    std::string header;
    std::string line1, line2;
  };
  const std::vector<Case> cases = {
      {false, true, kHeader + " flip", "rs1 1 1 A C 0.1 0.2 0.1 1", "rs2 1 2 A C 0.1 0.3 0.1 0"},
      {true, false, kHeader + " prob", "rs1 1 1 A C 0.1 0.2 0.1 0.5", "rs2 1 2 A C 0.1 0.3 0.1 0"},
      {true, true, kHeader + " prob flip", "rs1 1 1 A C 0.1 0.2 0.1 0.5 1",
       "rs2 1 2 A C 0.1 0.3 0.1 1 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ZRead z;
    readZ(zFile(c.header + "\n" + c.line1 + "\n" + c.line2 + "\n"), c.prob, c.flip, &z);
    ASSERT_EQ(z.n, 2u);
    const double beta0 = c.flip ? -0.2 : 0.2;
    EXPECT_EQ(z.store.stats[0].beta, beta0);
    EXPECT_EQ(z.store.stats[0].z, beta0 / 0.1);  // z after the flip
    EXPECT_EQ(z.store.stats[1].beta, 0.3);
    if (c.prob) {
      ASSERT_EQ(z.prior.logP.size(), 2u);
      ASSERT_EQ(z.prior.log1mP.size(), 2u);
      EXPECT_EQ(z.prior.logP[0], std::log(0.5));
      EXPECT_EQ(z.prior.log1mP[0], std::log1p(-0.5));
      const double p1 = c.flip ? 1.0 : 0.0;  // p = 1 and p = 0 give minus infinity
      if (p1 == 1.0) {
        EXPECT_EQ(z.prior.logP[1], 0.0);
        EXPECT_EQ(z.prior.log1mP[1], -std::numeric_limits<double>::infinity());
      } else {
        EXPECT_EQ(z.prior.logP[1], -std::numeric_limits<double>::infinity());
        EXPECT_EQ(z.prior.log1mP[1], 0.0);
      }
    } else {
      EXPECT_TRUE(z.prior.logP.empty());
    }
  }
}

TEST(ZFile, DataLineSixHasIndexFour) {
  std::string text = kHeader + "\n";
  for (int i = 0; i < 6; ++i) text += "rs" + std::to_string(i) + " 1 5 A C 0.2 0.1 0.1\n";
  ZRead z;
  readZ(zFile(text), false, false, &z);
  EXPECT_EQ(z.n, 6u);
  EXPECT_EQ(metaOf(z.store, 4).rsid, "rs4");  // file line 6
}

// Twelve data lines give exactly two signs, after the 5th and 10th lines, alternating + then -.
// Each sign is written after a carriage return and the padded label.
TEST(ZFile, ProgressSignsEveryFiveLines) {
  std::string text = kHeader + "\n";
  for (int i = 0; i < 12; ++i) text += "rs" + std::to_string(i) + " 1 5 A C 0.2 0.1 0.1\n";
  std::string path = zFile(text);
  RunResult r = runInChild([&] {
    ZRead z;
    readZ(path, false, false, &z);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\r- Reading summary statistics       : +\r- Reading summary statistics       : -");
  // The sign of the 5th line is out before that line's fault is reported.
  text = kHeader + "\n";
  for (int i = 0; i < 5; ++i) {
    text += "rs" + std::to_string(i) + " 1 5 A C " + (i == 4 ? "0.7" : "0.2") + " 0.1 0.1\n";
  }
  path = zFile(text);
  r = runInChild([&] {
    ZRead z;
    readZ(path, false, false, &z);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\r- Reading summary statistics       : +");
  EXPECT_NE(r.err.find("in line 6 column 6"), std::string::npos) << r.err;
}

// Column rules shown here: 8 columns are needed, 9 with prob or flip, and exactly 10 with both,
// while a plain file may have extra columns. Other cases: at least two SNPs are needed; a "\r"
// before the newline stays part of se and fails it; a duplicate identity is reported before that
// line's bad maf; "NA" gets its own missing-value message; maf 1e-320 makes 1 / (2 maf (1 - maf))
// overflow; and 1e300 / 1e-300 overflows z.
TEST(ZFile, FaultsStopWithTheirMessage) {
  const std::string ok = "rs1 1 100 A G 0.1 0.2 0.1";
  const std::string ok2 = "rs2 1 101 A G 0.1 0.2 0.1";
  struct Case {
    std::string name;
    std::string text;
    bool prob, flip;
    std::string err;  // the whole of standard error; F stands for the file name
  };
  // Most faults print two newlines before "Error :". Header-name faults print one, and the
  // unopenable-file fault prints none.
  const std::string P = "\n\nError : ";
  const std::vector<Case> cases = {
      {"empty file", "", false, false, P + "File 'F' must contain at least 8 column(s)!\n\n"},
      {"seven columns", "rsid chromosome position allele1 allele2 maf beta\n" + ok, false, false,
       P + "File 'F' must contain at least 8 column(s)!\n\n"},
      {"prob needs 9", kHeader + "\n" + ok, true, false,
       P + "File 'F' must contain at least 9 column(s)!\n\n"},
      {"flip needs 9", kHeader + "\n" + ok, false, true,
       P + "File 'F' must contain at least 9 column(s)!\n\n"},
      {"both need exactly 10", kHeader + " prob flip x\n" + ok, true, true,
       P + "File 'F' must contain 10 column(s)!\n\n"},
      {"se and beta exchanged", "rsid chromosome position allele1 allele2 maf se beta\n", false,
       false, "\nError : Expected 'beta' in line 1 column 7 of file 'F'!\n\n"},
      {"flip before prob", kHeader + " flip prob\n", true, true,
       "\nError : Expected 'prob' in line 1 column 9 of file 'F'!\n\n"},
      {"no data line", kHeader + "\n", false, false, P + "File 'F' contains no SNPs!\n\n"},
      {"one data line", kHeader + "\n" + ok + "\n", false, false,
       P + "File 'F' contains only 1 SNP!\n\n"},
      {"one bad data line", kHeader + "\nrs1 1 100 A G 0.1 x 0.1\n", false, false,
       P + "Expected a floating point value in line 2 column 7 of file 'F'!\n\n"},
      {"duplicate before its bad maf",
       kHeader + "\n" + ok + "\n" + ok2 + "\nrs1 1 100 A G 0.9 0.3 0.2\n", false, false,
       P + "File 'F' contains a duplicated SNP with rsID 'rs1' in line 4!\n\n"},
      {"missing field", kHeader + "\nrs1 1 100 A G\n", false, false,
       P + "File 'F' contains a missing value in line 2 column 6!\n\n"},
      {"missing prob", kHeader + " prob\n" + ok + "\n", true, false,
       P + "File 'F' contains a missing value in line 2 column 9!\n\n"},
      {"missing flip after prob", kHeader + " prob flip\n" + ok + " 0.1\n", true, true,
       P + "File 'F' contains a missing value in line 2 column 10!\n\n"},
      {"empty line between", kHeader + "\n" + ok + "\n\n" + ok2 + "\n", false, false,
       P + "File 'F' contains a missing value in line 3 column 1!\n\n"},
      {"empty last line", kHeader + "\n" + ok + "\n" + ok2 + "\n\n", false, false,
       P + "File 'F' contains a missing value in line 4 column 1!\n\n"},
      {"carriage return in se", kHeader + "\n" + ok + "\r\n" + ok2 + "\n", false, false,
       P + "Expected a positive floating point value in line 2 column 8 of file 'F'!\n\n"},
      {"position not a number", kHeader + "\nrs1 1 p A G 0.1 0.2 0.1\n", false, false,
       P + "Expected a positive integer value in line 2 column 3 of file 'F'!\n\n"},
      {"position too large", kHeader + "\nrs1 1 4294967296 A G 0.1 0.2 0.1\n", false, false,
       P + "Expected a positive integer value in line 2 column 3 of file 'F smaller than or "
           "equal to 4,294,967,295!\n\n"},
      {"maf above 0.5", kHeader + "\nrs1 1 1 A G 0.51 0.2 0.1\n", false, false,
       P + "Expected a floating point value greater than 0.0 and smaller or equal than 0.5 in "
           "line 2 column 6 of file 'F'!\n\n"},
      {"maf whose allele scale overflows", kHeader + "\nrs1 1 1 A G 1e-320 0.2 0.1\n", false, false,
       P + "File 'F' contains a minor allele frequency (maf) whose allele scale 1 / (2 maf (1 - "
           "maf)) is not finite in line 2!\n\n"},
      {"beta NA", kHeader + "\nrs1 1 1 A G 0.1 NA 0.1\n", false, false,
       P + "Missing floating point value in line 2 column 7 of file 'F'!\n\n"},
      {"beta infinite", kHeader + "\nrs1 1 1 A G 0.1 inf 0.1\n", false, false,
       P + "Expected a floating point value in line 2 column 7 of file 'F'!\n\n"},
      {"beta not a number", kHeader + "\nrs1 1 1 A G 0.1 nan 0.1\n", false, false,
       P + "Expected a floating point value in line 2 column 7 of file 'F'!\n\n"},
      {"se zero", kHeader + "\nrs1 1 1 A G 0.1 0.2 0\n", false, false,
       P + "Expected a positive floating point value in line 2 column 8 of file 'F'!\n\n"},
      {"se infinite", kHeader + "\nrs1 1 1 A G 0.1 0.2 1e999\n", false, false,
       P + "Expected a positive floating point value in line 2 column 8 of file 'F'!\n\n"},
      {"z overflows", kHeader + "\nrs1 1 1 A G 0.1 1e300 1e-300\n", false, false,
       P + "File 'F' contains a z-score (beta / se) that is not finite in line 2!\n\n"},
      {"prob above 1", kHeader + " prob\nrs1 1 1 A G 0.1 0.2 0.1 1.5\n", true, false,
       P + "Expected a floating point value between 0.0 and 1.0 in line 2 column 9 of file "
           "'F'!\n\n"},
      {"flip 2", kHeader + " flip\nrs1 1 1 A G 0.1 0.2 0.1 2\n", false, true,
       P + "Expected a zero or one integer value in line 2 column 9 of file 'F'!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = zFile(c.text);
    RunResult r = runInChild([&] {
      ZRead z;
      readZ(path, c.prob, c.flip, &z);
    });
    std::string err = c.err;
    // Puts the scratch path after each quote that precedes F. It also matches the "'F smaller
    // than" message, which has no closing quote.
    for (size_t at; (at = err.find("'F")) != std::string::npos;) err.replace(at + 1, 1, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
}

// A path in a missing directory cannot be opened. A parser given no region files stops because it
// has no "z" entry, and only that part of its message is checked.
TEST(ZFile, UnopenableFileAndMissingEntry) {
  RunResult r = runInChild([] {
    ZRead z;
    readZ("/nonexistent/region.z", false, false, &z);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error : File '/nonexistent/region.z' cannot be opened!\n\n");
  r = runInChild([] {
    SumStatsParser parser;
    SumStatsData store;
    Priork prior;
    parser.readSumStats(false, false, &store, &prior);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot find file with extension 'z'!"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- the store

SumStatsData makeStore(const std::vector<double>& beta, const std::vector<double>& se) {
  // SNP i gets rsid "rs" + i, position 100 + i, maf 0.1 + 0.01 i with matching sd, z = beta / se,
  // and store index i.
  SumStatsData s;
  for (size_t i = 0; i < beta.size(); ++i) {
    s.stats.push_back({beta[i], se[i], beta[i] / se[i]});
    Meta m = makeMeta("rs" + std::to_string(i), "1", 100 + i, "A", "C");
    m.maf = 0.1 + 0.01 * i;
    m.sd = std::sqrt(2 * m.maf * (1 - m.maf));
    s.meta.insert(MetaMap::value_type(m, static_cast<uint32_t>(i)));
  }
  return s;
}

TEST(SumStatsData, FilterAndLargestZ) {
  // With se 1, z² is {1, 4, 9, 0.25, 1, 1, 1, 9}. Threshold 9 keeps none because the test is
  // strict, and 3.9 keeps 1, 2 and 7; count receives the set's size.
  SumStatsData s = makeStore({1, -2, 3, 0.5, 1, 1, 1, -3}, {1, 1, 1, 1, 1, 1, 1, 1});
  uint32_t count = 99;
  EXPECT_EQ(s.filterSNPs(9.0, &count), IntSet());  // z^2 equal to the threshold is out
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(s.filterSNPs(3.9, &count), (IntSet{1, 2, 7}));
  EXPECT_EQ(count, 3u);
  // SNPs 2 and 7 tie at |z| 3: the first wins, and rescaled z plays no part.
  EXPECT_EQ(s.getIndexLargestZ(), 2u);
  s.stats[2].z = 0.0;
  EXPECT_EQ(s.getIndexLargestZ(), 2u);
  // A single SNP is its own largest.
  EXPECT_EQ(makeStore({5}, {1}).getIndexLargestZ(), 0u);

  // Sorts the list in place by descending |z|. SNPs 3, 1, 0 have |z| 0.5, 2, 1, so the result is
  // 1, 0, 3.
  std::vector<uint32_t> list = {3, 1, 0};
  s.getIndexSortedZ(&list);
  EXPECT_EQ(list, (std::vector<uint32_t>{1, 0, 3}));
}

TEST(SumStatsData, SlicesAndVectors) {
  // With se 2, SNP i has z (i + 1) / 2, e.g. SNP 9 → 5 and SNP 2 → 1.5.
  SumStatsData s = makeStore({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::vector<double>(10, 2.0));
  Eigen::VectorXd out = Eigen::VectorXd::Constant(4, -7.0);
  // Fills in ascending index order, since the set is ordered: 2, 5, 9 → 1.5, 3, 5. Entries past
  // the set, and the whole vector for an empty set, keep their old values.
  s.getZ(IntSet{9, 2, 5}, out);
  EXPECT_EQ(out, (Eigen::VectorXd(4) << 1.5, 3.0, 5.0, -7.0).finished());  // never resized
  s.getZ(IntSet{}, out);
  EXPECT_EQ(out[0], 1.5);

  std::vector<uint32_t> list = {5, 2, 9};
  SumData slice;
  // The vector form sorts the caller's list in place and fills snps, z and sd, leaving beta empty.
  s.getZ(list, &slice);
  EXPECT_EQ(list, (std::vector<uint32_t>{2, 5, 9}));
  EXPECT_EQ(slice.snps, (IntSet{2, 5, 9}));
  EXPECT_EQ(slice.z, (Eigen::VectorXd(3) << 1.5, 3.0, 5.0).finished());
  EXPECT_EQ(slice.sd[1], metaOf(s, 5).sd);
  EXPECT_EQ(slice.beta.size(), 0);

  SumData fromSet;
  const SumStatsData& cs = s;
  // The const set form gives the same z and sd as the vector form.
  cs.getZ(IntSet{2, 5, 9}, &fromSet);
  EXPECT_EQ(fromSet.z, slice.z);
  EXPECT_EQ(fromSet.sd, slice.sd);

  SumData empty;
  empty.snps = {4};
  // An empty selection empties z and sd but leaves the previous snps as they were.
  s.select(IntSet{}, &empty);
  EXPECT_EQ(empty.z.size(), 0);
  EXPECT_EQ(empty.sd.size(), 0);
  EXPECT_EQ(empty.snps, IntSet{4});

  std::vector<uint32_t> none;
  SumData e2;
  s.getZ(none, &e2);
  EXPECT_EQ(e2.z.size(), 0);

  // SNP 3 has beta 4 and se 2, so z is 2; R stays empty and corrExceeded false.
  SumData one = s.getStats(3);
  EXPECT_EQ(one.snps, IntSet{3});
  EXPECT_EQ(one.z[0], 2.0);
  EXPECT_EQ(one.beta[0], 4.0);
  EXPECT_EQ(one.se[0], 2.0);
  EXPECT_EQ(one.sd[0], metaOf(s, 3).sd);
  EXPECT_EQ(one.R.size(), 0);
  EXPECT_FALSE(one.corrExceeded);
}

TEST(SumStatsData, BadIndexStopsInsteadOfReadingOutside) {
  SumStatsData s = makeStore({1, 2}, {1, 1});
  // Index 2 is one past the end for two SNPs. The call stops the process with a message instead of
  // returning data.
  RunResult r = runInChild([&] { s.getStats(2); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error : SNP index 2 is not in the summary statistics of 2 SNPs!\n\n");
}

TEST(SumStatsData, PerSnpResidualVariance) {
  // n = 1000: z = 4 gives d = 1 / 1.016 (large), z = 3 gives 1 / 1.009 (not).
  SumStatsData s = makeStore({4, 3, 1}, {1, 1, 1});
  // Only SNP 0 is returned in both calls.
  EXPECT_EQ(s.estSigmaSqPerSNP(false, IntSet{0, 1, 2}, 1000), std::vector<uint32_t>{0});
  EXPECT_EQ(s.stats[0].z, 4.0);
  // With true, each SNP in the set has its z multiplied by sqrt(1 / (z² / n + 1)). SNP 2, outside
  // the set, keeps z 1, and beta is never changed.
  EXPECT_EQ(s.estSigmaSqPerSNP(true, IntSet{0, 1}, 1000), std::vector<uint32_t>{0});
  EXPECT_EQ(s.stats[0].z, 4.0 * std::sqrt(1.0 / (16.0 / 1000.0 + 1.0)));
  EXPECT_EQ(s.stats[1].z, 3.0 * std::sqrt(1.0 / (9.0 / 1000.0 + 1.0)));
  EXPECT_EQ(s.stats[2].z, 1.0);
  EXPECT_EQ(s.stats[0].beta, 4.0);
  // An empty set returns an empty list.
  EXPECT_TRUE(s.estSigmaSqPerSNP(true, IntSet{}, 1000).empty());
}

TEST(SumStatsData, RsidIndexAndSetText) {
  std::string path =
      zFile(kHeader + "\nrs7 1 5 A C 0.2 0.1 0.1\nrs8 1 6 A C 0.2 0.1 0.1\n" +
            "rs9 1 7 A C 0.2 0.1 0.1\nrs10 1 8 A C 0.2 0.1 0.1\n" + "rs7 1 5 C A 0.2 0.1 0.1\n");
  ZRead z;
  readZ(path, false, false, &z);
  auto index = z.store.getRsIDsIndex();
  EXPECT_EQ(index.size(), 4u);
  // A repeated rsid keeps the index of its first line.
  EXPECT_EQ(index.at("rs7"), 0u);  // lines 2 and 6 share the rsid
  EXPECT_EQ(index.at("rs10"), 3u);
  // Joins rsids with commas in ascending index order, so {3, 0, 2} gives rs7,rs9,rs10; an empty
  // set gives "".
  EXPECT_EQ(setToString(IntSet{3, 0, 2}, z.store.meta), "rs7,rs9,rs10");
  EXPECT_EQ(setToString(IntSet{}, z.store.meta), "");
  // A copy is a value: it answers the same.
  SumStatsData copy = z.store;
  EXPECT_EQ(copy.meta.right.at(4).alleles[0], "C");
}

TEST(Meta, OrderByIdentityFieldsOnly) {
  struct Case {
    Meta a, b;
    bool less;
  };
  // The cases show the comparison order rsid, then chromosome, then position, then alleles.
  // Strings compare character by character, so "rs2" > "rs10" and "1" > "01". Positions compare as
  // unsigned numbers. Alleles compare element by element, so A,C < C,A and A,C < A,CT. Bytes above
  // 0x7f sort after 0x7f.
  const std::vector<Case> cases = {
      {makeMeta("rs1", "1", 5, "A", "C"), makeMeta("rs10", "1", 1, "A", "C"), true},  // prefix
      {makeMeta("rs2", "1", 1, "A", "C"), makeMeta("rs10", "1", 1, "A", "C"), false},
      {makeMeta("rs", "1", 5, "A", "C"), makeMeta("rs", "01", 5, "A", "C"), false},
      {makeMeta("rs", "1", 9, "A", "C"), makeMeta("rs", "1", 10, "A", "C"), true},
      {makeMeta("rs", "1", 4000000000u, "A", "C"), makeMeta("rs", "1", 10, "A", "C"), false},
      {makeMeta("rs", "1", 1, "A", "C"), makeMeta("rs", "1", 1, "C", "A"), true},
      {makeMeta("rs", "1", 1, "A", "C"), makeMeta("rs", "1", 1, "A", "CT"), true},
      {makeMeta("rs\x7f", "1", 1, "A", "C"), makeMeta("rs\xc3", "1", 1, "A", "C"), true},  // bytes
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].a < cases[i].b, cases[i].less);
  }
  // Differing only in maf and sd, neither Meta is less, so the two are equivalent keys.
  Meta a = makeMeta("rs", "1", 1, "A", "C"), b = a;
  b.maf = 0.3;
  b.sd = 0.5;
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

}  // namespace
