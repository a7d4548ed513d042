// Standardised dosages from BGEN files: against a computation from the written
// genotype counts, edge rows, and files the reader must stop on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/bgen_fixture.h"
#include "common/testutil.h"
#include "genotypes/bgenparser.h"

namespace {

using bgenfix::SampleProbs;
using bgenfix::Variant;

// Genotype counts on the stored grid of `scale`: the written probabilities are
// count / scale, so the dosage is known without the reader's decoding.
struct Counts {
  double k0, k1, k2;
  bool missing;
};

struct Region {
  std::string file;
  std::vector<BgenIndex> index;
  std::vector<std::vector<Counts>> counts;  // per variant, per BGEN sample
};

Region writeRegion(const std::string& dir, const bgenfix::FileSpec& fileSpec, uint32_t nVariants,
                   uint32_t nSamples, std::mt19937& rng) {
  const double scale = fileSpec.layout == 0   ? 10000.0
                       : fileSpec.layout == 1 ? 32768.0
                                              : double((uint64_t(1) << fileSpec.bits) - 1);
  Region region;
  std::vector<Variant> variants(nVariants);
  for (uint32_t v = 0; v < nVariants; ++v) {
    variants[v].rsid = "rs" + std::to_string(v);
    std::vector<Counts> row;
    for (uint32_t s = 0; s < nSamples; ++s) {
      Counts c;
      c.k0 = std::floor(std::uniform_real_distribution<double>(0, scale)(rng));
      c.k1 = std::floor(std::uniform_real_distribution<double>(0, scale - c.k0)(rng));
      c.k2 = scale - c.k0 - c.k1;
      c.missing = (s + v) % 7 == 3;
      row.push_back(c);
      SampleProbs p = bgenfix::diploid(c.k0 / scale, c.k1 / scale, c.k2 / scale);
      if (c.missing && fileSpec.layout == 2) p.missing = true;
      if (c.missing && fileSpec.layout != 2) p.probs = {0, 0, 0};  // no dosage: 0/0
      variants[v].samples.push_back(p);
    }
    region.counts.push_back(row);
  }
  bgenfix::Layout at;
  const std::string bytes = bgenfix::build(fileSpec, variants, &at);
  region.file = dir + "/g" + std::to_string(fileSpec.layout) +
                std::to_string(fileSpec.compression) + std::to_string(fileSpec.bits) + ".bgen";
  writeFile(region.file, bytes);
  for (uint32_t v = 0; v < nVariants; ++v) {
    region.index.push_back({variants[v].rsid, 0, at.variantStarts[v], at.recordSizes[v]});
  }
  return region;
}

// Mean and standard deviation over the present dosages; the divisor counts
// every included sample.
std::vector<double> expectedRow(const std::vector<Counts>& counts,
                                const BgenParser::SampleList& samples, uint32_t* missing) {
  std::vector<double> dose;
  double sum = 0;
  int present = 0;
  for (const auto& s : samples) {
    const Counts& c = counts[s.first];
    if (c.missing) {
      dose.push_back(NAN);
      ++*missing;
    } else {
      dose.push_back((2 * c.k2 + c.k1) / (c.k0 + c.k1 + c.k2));
      sum += dose.back();
      ++present;
    }
  }
  const double mean = sum / present;
  double squares = 0;
  for (double d : dose) {
    if (!std::isnan(d)) squares += (d - mean) * (d - mean);
  }
  const double sd = std::sqrt(squares / double(samples.size() - 1));
  for (double& d : dose) d = std::isnan(d) ? 0.0 : (d - mean) / sd;
  return dose;
}

struct Case {
  uint32_t layout, compression, bits, threads, variants;
  bool allInOrder;  // every sample in file order, or a shuffled subset
};

TEST(BgenDosages, MatchAComputationFromTheWrittenCounts) {
  // clang-format off
  const std::vector<Case> cases = {
    {2, 1, 8, 1, 6, false}, {2, 2, 8, 3, 7, false}, {2, 0, 16, 8, 5, false},
    {2, 1, 11, 0, 4, false}, {1, 0, 0, 2, 5, false}, {1, 2, 0, 1, 3, false},
    {0, 1, 0, 4, 6, false}, {0, 0, 0, 2, 2, false},
    {2, 2, 8, 2, 9, true}, {2, 1, 16, 1, 6, true}, {2, 0, 3, 3, 5, true}, {1, 1, 0, 2, 5, true},
    // several groups of eight rows per thread, the last one short: each group's
    // rows are standardised while the next group's come in
    {2, 2, 8, 1, 21, true}, {2, 1, 8, 2, 35, false}, {2, 0, 16, 1, 17, true},
    {0, 0, 0, 3, 26, true},
  };
  // clang-format on
  const std::string dir = scratchDir("bgen_dosages");
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const std::string where = "layout " + std::to_string(c.layout) + " compression " +
                              std::to_string(c.compression) + " bits " + std::to_string(c.bits) +
                              " threads " + std::to_string(c.threads);
    bgenfix::FileSpec fileSpec;
    fileSpec.layout = c.layout;
    fileSpec.compression = c.compression;
    fileSpec.bits = c.bits;
    const Region region = writeRegion(dir, fileSpec, c.variants, 40, rng);
    // the samples (all in order, or a shuffled subset), read in reverse SNP order
    BgenParser::SampleList samples;
    for (uint32_t s = 0; s < 40; s += (c.allInOrder || s % 3 != 0 ? 1 : 2)) {
      samples.emplace_back(s, "");
    }
    if (!c.allInOrder) std::shuffle(samples.begin(), samples.end(), rng);
    std::vector<BgenIndex> index(region.index.rbegin(), region.index.rend());

    BgenParser parser(region.file);
    testing::internal::CaptureStdout();
    parser.parseBgen(index, samples, c.threads);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\r- Parsing dosages       : done!   \n"),
              std::string::npos);
    ASSERT_EQ(parser.dosages.size(), index.size() * samples.size()) << where;
    for (std::size_t r = 0; r < index.size(); ++r) {
      uint32_t missing = 0;
      const auto want = expectedRow(region.counts[index.size() - 1 - r], samples, &missing);
      EXPECT_EQ(parser.nMissing[r], missing) << where;
      for (std::size_t j = 0; j < samples.size(); ++j) {
        // probabilities are held in single precision
        EXPECT_NEAR(parser.dosages[r * samples.size() + j], want[j], 2e-6)
            << where << " row " << r << " column " << j;
      }
    }
  }
}

// The dosage of one sample as the reader defines it: the three probabilities
// rounded to single precision, the third being one minus the other two.
double referenceDose(double q0, double q1) {
  const double p0 = float(q0), p1 = float(q1), p2 = float(1.0 - (q0 + q1));
  return (p2 + p2 + p1) / ((p0 + p1) + p2);
}

// A row standardised by sums taken in sample order.
std::vector<double> referenceRow(const std::vector<double>& dose) {
  double sum = 0.0, squares = 0.0;
  std::size_t present = 0;
  for (double d : dose) {
    if (!std::isnan(d)) {
      sum += d;
      ++present;
    }
  }
  const double mean = sum / double(present);
  for (double d : dose) squares += std::isnan(d) ? 0.0 : (d - mean) * (d - mean);
  const double sd = std::sqrt(squares / double(dose.size() - 1));
  std::vector<double> out;
  for (double d : dose) out.push_back(std::isnan(d) ? 0.0 : (d - mean) / sd);
  return out;
}

TEST(BgenDosages, EqualThePerSampleFormulaBitForBit) {
  // every pair of 8-bit probabilities that sum to at most one, and random 16-bit
  // ones; a few samples missing; a full group of rows and a short one, on 1
  // and 3 threads
  std::mt19937 rng(5);
  for (uint32_t bits : {8u, 16u}) {
    const double scale = double((1u << bits) - 1);
    std::vector<std::pair<uint32_t, uint32_t>> stored;
    if (bits == 8) {
      for (uint32_t x0 = 0; x0 < 256; ++x0) {
        for (uint32_t x1 = 0; x0 + x1 < 256; ++x1) stored.emplace_back(x0, x1);
      }
    } else {
      for (int s = 0; s < 5000; ++s) {
        const uint32_t x0 = std::uniform_int_distribution<uint32_t>(0, 65535)(rng);
        stored.emplace_back(x0, std::uniform_int_distribution<uint32_t>(0, 65535 - x0)(rng));
      }
    }
    const std::size_t n = stored.size();
    std::vector<Variant> variants(11);
    std::vector<std::vector<double>> want;
    for (std::size_t v = 0; v < variants.size(); ++v) {
      std::shuffle(stored.begin(), stored.end(), rng);
      std::vector<double> dose;
      for (std::size_t s = 0; s < n; ++s) {
        const double q0 = stored[s].first / scale, q1 = stored[s].second / scale;
        const bool missing = v > 0 && s % (50 * v) == 7;
        variants[v].samples.push_back(missing ? bgenfix::missingDiploid()
                                              : bgenfix::diploid(q0, q1, 1 - q0 - q1));
        dose.push_back(missing ? NAN : referenceDose(q0, q1));
      }
      want.push_back(referenceRow(dose));
    }
    bgenfix::FileSpec fileSpec;
    fileSpec.compression = 2;
    fileSpec.bits = bits;
    bgenfix::Layout at;
    const std::string file = scratchDir("bgen_exact") + "/x" + std::to_string(bits) + ".bgen";
    writeFile(file, bgenfix::build(fileSpec, variants, &at));
    std::vector<BgenIndex> index;
    for (std::size_t v = 0; v < variants.size(); ++v) {
      index.push_back({"rs", 0, at.variantStarts[v], at.recordSizes[v]});
    }
    BgenParser::SampleList samples;
    for (uint32_t s = 0; s < n; ++s) samples.emplace_back(s, "");
    for (uint32_t threads : {1u, 3u}) {
      BgenParser parser(file);
      testing::internal::CaptureStdout();
      parser.parseBgen(index, samples, threads);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(parser.dosages.size(), variants.size() * n);
      for (std::size_t v = 0; v < variants.size(); ++v) {
        const std::vector<double> got(parser.dosages.begin() + v * n,
                                      parser.dosages.begin() + (v + 1) * n);
        EXPECT_TRUE(got == want[v]) << bits << " bits, " << threads << " threads, row " << v;
      }
    }
  }
}

TEST(BgenDosages, EdgeRows) {
  // sample 0: dosage 1; 1: missing; 2: dosage 1; 3: dosage 2
  std::vector<Variant> variants(3);
  variants[0].samples = {bgenfix::diploid(0.25, 0.5, 0.25), bgenfix::missingDiploid(),
                         bgenfix::diploid(0, 1, 0), bgenfix::diploid(0, 0, 1)};
  variants[1].samples = {bgenfix::missingDiploid(), bgenfix::missingDiploid(),
                         bgenfix::diploid(0, 1, 0), bgenfix::missingDiploid()};
  variants[2].samples = {bgenfix::missingDiploid(), bgenfix::missingDiploid(),
                         bgenfix::missingDiploid(), bgenfix::missingDiploid()};
  bgenfix::FileSpec fileSpec;
  bgenfix::Layout at;
  const std::string file = scratchDir("bgen_edges") + "/e.bgen";
  writeFile(file, bgenfix::build(fileSpec, variants, &at));
  std::vector<BgenIndex> index;
  for (int v = 0; v < 3; ++v) index.push_back({"rs", 0, at.variantStarts[v], 0});

  BgenParser parser(file);
  testing::internal::CaptureStdout();
  // samples 0, 1, 2: the first row's present dosages are all 1, so its SD is 0
  parser.parseBgen(index, {{0, "a"}, {1, "b"}, {2, "c"}}, 2);
  EXPECT_TRUE(std::isnan(parser.dosages[0]));
  EXPECT_EQ(parser.dosages[1], 0.0);
  EXPECT_TRUE(std::isnan(parser.dosages[2]));
  // one present value: 0/0; none present: every entry 0
  EXPECT_TRUE(std::isnan(parser.dosages[5]));
  EXPECT_EQ(parser.dosages[3], 0.0);
  EXPECT_EQ(std::vector<double>(parser.dosages.begin() + 6, parser.dosages.end()),
            std::vector<double>(3, 0.0));
  EXPECT_EQ(parser.nMissing, (std::vector<uint32_t>{1, 2, 3}));
  // a second call sizes the counts to its SNPs and adds to them; one sample has SD 0
  parser.parseBgen({index[0]}, {{3, "d"}}, 0);
  EXPECT_TRUE(std::isnan(parser.dosages[0]));
  EXPECT_EQ(parser.nMissing, (std::vector<uint32_t>{1}));
  // no SNP: only the closing line
  parser.parseBgen({}, {{0, "a"}}, 4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(parser.dosages.empty());
  EXPECT_NE(out.find("\r- Parsing dosages       : done!   \n"), std::string::npos);
}

TEST(BgenDosages, InterfaceMembersGiveTheRunsRows) {
  // one SNP at a time through readMeta, computeDose and imputeStandardDosages
  // (with computeMeanSD): the rows and missing counts of parseBgen
  std::mt19937 rng(41);
  bgenfix::FileSpec fileSpec;
  fileSpec.compression = 2;
  const Region region = writeRegion(scratchDir("bgen_members"), fileSpec, 3, 12, rng);
  const BgenParser::SampleList samples = {{7, "h"}, {0, "a"}, {3, "d"}, {10, "k"}, {4, "e"}};
  BgenParser parser(region.file);
  testing::internal::CaptureStdout();
  parser.parseBgen(region.index, samples, 2);
  testing::internal::GetCapturedStdout();

  BgenParser::Reader reader;
  parser.initBgen(&reader.context, &reader.stream);
  for (std::size_t r = 0; r < region.index.size(); ++r) {
    reader.stream.seekg(region.index[r].file_start_position);
    parser.readMeta(&reader, &reader.meta);
    EXPECT_EQ(reader.meta.rsid, "rs" + std::to_string(r));
    std::vector<double> row(samples.size());
    parser.computeDose(&reader, row.data());
    uint32_t missing = 0;
    parser.imputeStandardDosages(row.data(), &missing);
    EXPECT_EQ(missing, parser.nMissing[r]) << "row " << r;
    for (std::size_t j = 0; j < samples.size(); ++j) {
      EXPECT_EQ(row[j], parser.dosages[r * samples.size() + j]) << "row " << r << " column " << j;
    }
  }

  // the parser's own stream: the header into `context`, and the first bytes
  // (zeros past the end of the file)
  parser.initBgen();
  EXPECT_EQ(parser.context.number_of_samples, 12u);
  EXPECT_EQ(parser.context.number_of_variants, 3u);
  const std::string bytes = readFile(region.file);
  const std::vector<genfile::byte_t> first = parser.readFirstBytes(int64_t(bytes.size()) + 3);
  ASSERT_EQ(first.size(), bytes.size() + 3);
  EXPECT_EQ(std::string(first.begin(), first.begin() + bytes.size()), bytes);
  EXPECT_EQ(std::vector<genfile::byte_t>(first.end() - 3, first.end()),
            std::vector<genfile::byte_t>(3, 0));
}

TEST(BgenDosages, HumanReadableByteCounts) {
  EXPECT_EQ(convertByteToHumanReadableCount(1500), "1.5 KB");
  EXPECT_EQ(convertByteToHumanReadableCount(1e6), "1 MB");
  EXPECT_EQ(convertByteToHumanReadableCount(999999), "1e+03 KB");
  EXPECT_EQ(convertByteToHumanReadableCount(512), "512.000000 Bytes");
  EXPECT_EQ(convertByteToHumanReadableCount(2.5e12), "2.5 TB");
}

}  // namespace
