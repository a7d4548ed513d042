// BCOR reader: identity matching, value decoding and broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "input/corrdata.h"
#include "input/corrparser.h"

namespace {

// A SNP's identity, written into a record and matched against the Z file's metadata.
struct Rec {
  std::string rsid, chr;
  uint32_t pos;
  std::string a1, a2;
};

// A BCOR file built byte by byte: every field can be set, also wrongly.
struct Bcor {
  std::string magic = "bcor1.1";
  // 1000 equals the nSamples that readBcor sets on the parser, so the sample check passes unless a
  // case changes it.
  uint32_t samples = 1000;
  int64_t snpCount = -1;  // -1: the number of records
  // The width code is 0 for 2-byte values, 1 for 4-byte and 2 for 8-byte; any other code is still
  // written as 2 bytes.
  uint8_t code = 0;
  std::vector<Rec> recs;
  std::vector<uint64_t> values;  // stored codes, row by row over the records
  int64_t lengthOf = -1;         // record whose length field is replaced
  uint32_t length = 0;
  int64_t cutTo = -1;  // keep only this many bytes
};

// Writes the lowest `bytes` bytes of v, least significant first. A smaller count drops the high
// bytes, so 0xd000 with 2 bytes gives d0 in the second byte.
template <typename T>
void put(std::string& out, T v, size_t bytes = sizeof(T)) {
  for (size_t b = 0; b < bytes; ++b)
    out += static_cast<char>((static_cast<uint64_t>(v) >> (8 * b)) & 0xff);
}

// The header is magic, 8 zero bytes, the sample count, the SNP count, the width code and 8 zero
// bytes. With "bcor1.1" that is 7 + 8 + 4 + 4 + 1 + 8 = 32 bytes, so records start at offset 32. A
// record with empty texts takes 24 bytes: 4 for its length, 4 unread, 2 + 4 + 2 + 4 + 4 for the
// fields. snp(0) to snp(2) take 33 bytes each, so three records and three 2-byte values make 137
// bytes.
std::string bytesOf(const Bcor& f) {
  std::string out = f.magic;
  put<uint64_t>(out, 0);
  put<uint32_t>(out, f.samples);
  put<uint32_t>(out, f.snpCount < 0 ? uint32_t(f.recs.size()) : uint32_t(f.snpCount));
  put<uint8_t>(out, f.code);
  put<uint64_t>(out, 0);
  for (size_t k = 0; k < f.recs.size(); ++k) {
    const Rec& r = f.recs[k];
    std::string body;
    put<uint32_t>(body, 0xdeadbeef);  // not read
    put<uint16_t>(body, r.rsid.size());
    body += r.rsid;
    put<uint32_t>(body, r.pos);
    put<uint16_t>(body, r.chr.size());
    body += r.chr;
    put<uint32_t>(body, r.a1.size());
    body += r.a1;
    put<uint32_t>(body, r.a2.size());
    body += r.a2;
    body += "xyz";  // bytes after allele2 are skipped with the record
    // The length field counts the body only, not itself. This is why record 3 of the three-SNP
    // file is reported at offset 32 + 33 + 33 + 4 = 102.
    put<uint32_t>(out, int64_t(k) == f.lengthOf ? f.length : uint32_t(body.size()));
    out += body;
  }
  const size_t width = f.code == 0 ? 2 : f.code == 1 ? 4 : f.code == 2 ? 8 : 2;
  for (uint64_t v : f.values) put<uint64_t>(out, v, width);
  if (f.cutTo >= 0) out.resize(size_t(f.cutTo));
  return out;
}

// IDs differ by rsid and position; every SNP is on chromosome "1" with alleles A and G.
Rec snp(int i) { return {"rs" + std::to_string(i), "1", uint32_t(100 * i), "A", "G"}; }

// Maps each SNP to its index in z, with a fixed minor allele frequency.
MetaMap zMeta(const std::vector<Rec>& z) {
  MetaMap m;
  for (size_t i = 0; i < z.size(); ++i) {
    Meta meta;
    meta.rsid = z[i].rsid;
    meta.chromosome = z[i].chr;
    meta.position = z[i].pos;
    meta.alleles = {z[i].a1, z[i].a2};
    meta.maf = 0.3;
    m.insert(MetaMap::value_type(meta, uint32_t(i)));
  }
  return m;
}

struct BcorRead {
  CorrData data;
  CorrParser parser;
};

// Sets the parser fields that readBCOR reads, as an earlier stage would: SNP and pair counts, 1000
// samples, the region file names and state 2. The pair count follows from the tests: 5 SNPs give
// 10 pairs and 2000 give 1999000.
void readBcor(const std::string& path, const MetaMap& meta, bool force, BcorRead* out) {
  const uint32_t n = uint32_t(meta.size());
  out->data.nSNPs = out->parser.nSNPs = n;
  out->data.nPairs = out->parser.nPairs = CorrData::pairCount(n);
  out->parser.nSamples = 1000;
  out->parser.regionfiles =
      Regionfiles({{"bcor", path}, {"z", "region.z"}, {"master", "master.txt"}});
  out->parser.state = 2;
  out->parser.readBCOR(force, meta, &out->data);
}

// Each call overwrites the same path, so a file must be read before the next one is built.
std::string bcorFile(const Bcor& f) {
  std::string path = scratchDir("bcor") + "/region.bcor";
  writeFile(path, bytesOf(f));
  return path;
}

// The decoding as stated: the code to single precision, scaled by 2^-s, minus 1
// in single precision.
double decode(uint64_t x, int code) {
  const int s = code == 0 ? 14 : code == 1 ? 30 : 62;
  volatile float f = static_cast<float>(x);
  f = f * std::ldexp(1.0f, -s);
  f = f - 1.0f;
  return f;
}

// Compares bit patterns, so 0.0 and -0.0 differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const std::string kProgress = "\r- Reading SNP correlations         : ";

// Five SNPs give 10 pairs, one per code in each list. Each width's list begins with the codes for
// -1, 0 and 1 and includes its not-a-number code.
TEST(BcorFile, DecodesEveryWidthBitExactly) {
  struct Width {
    uint8_t code;
    std::vector<uint64_t> codes;
  };
  const std::vector<Width> widths = {
      {0, {0, 16384, 32768, 0xd000, 8192, 1, 32767, 24576, 16383, 100}},
      {1,
       {0, (1u << 30) + 1, 1u << 31, 0xd0000000u, (1u << 31) + 64, 3u << 29, 1, 123456789,
        (1u << 30) - 1, 7}},
      {2,
       {0, 1ull << 62, 1ull << 63, 0xd000000000000000ull, 1ull << 61, (1ull << 63) + 4096, 1,
        0x3fffffffffffffffull, 123456789012345ull, 3}},
  };
  std::vector<Rec> z;
  for (int i = 0; i < 5; ++i) z.push_back(snp(i));
  for (const Width& w : widths) {
    SCOPED_TRACE(int(w.code));
    Bcor f;
    f.code = w.code;
    f.recs = z;
    f.values = w.codes;
    std::string path = bcorFile(f);
    BcorRead b;
    readBcor(path, zMeta(z), false, &b);
    ASSERT_EQ(b.data.corr.size(), 10u);
    EXPECT_EQ(b.parser.nParsed, 10u);
    EXPECT_EQ(b.parser.state, 3u);
    EXPECT_EQ(b.parser.compression, w.code);
    for (size_t k = 0; k < 10; ++k) {
      const uint64_t nanCode = w.code == 0   ? 0xd000
                               : w.code == 1 ? 0xd0000000u
                                             : 0xd000000000000000ull;
      if (w.codes[k] == nanCode) {
        EXPECT_TRUE(std::isnan(b.data.corr[k])) << k;
      } else {
        EXPECT_TRUE(sameBits(b.data.corr[k], decode(w.codes[k], w.code)))
            << k << " " << b.data.corr[k];
      }
    }
    EXPECT_EQ(b.data.corr[0], -1.0);
    // 2^30 + 1 needs 31 significant bits; as a float it rounds to 2^30, which scales to 1 and
    // leaves 0.
    EXPECT_EQ(b.data.corr[1], 0.0);  // for 32 bits: 2^30 + 1 is exactly 0 in single precision
    EXPECT_EQ(b.data.corr[2], 1.0);
  }
}

TEST(BcorFile, MatchesByIdentityInAnyOrder) {
  // Z file: 4 SNPs. BCOR file: the same in reverse order with two SNPs the Z
  // file lacks among them (their values are dropped unchecked), one of them
  // recorded twice.
  std::vector<Rec> z = {snp(0), snp(1), snp(2), snp(3)};
  // Each value times 16384 is an integer, so the 16-bit code holds it exactly.
  auto R = [](uint32_t i, uint32_t j) {  // exact in 16 bits
    const double v[4][4] = {{1, 0.5, -0.25, 0.125},
                            {0.5, 1, 0.75, -1},
                            {-0.25, 0.75, 1, 0.0625},
                            {0.125, -1, 0.0625, 1}};
    return v[i][j];
  };
  Rec extra = {"rs9", "1", 900, "A", "G"};
  Rec swapped = {"rs1", "1", 100, "G", "A"};  // alleles exchanged: another SNP
  // File records by Z index; -1 is the extra SNP, -2 the swapped one. The 7 records give 21 pair
  // values in row order of the file.
  std::vector<int> order = {3, -1, 2, 1, -2, 0, -1};
  Bcor f;
  for (int o : order) f.recs.push_back(o >= 0 ? z[o] : (o == -1 ? extra : swapped));
  for (size_t a = 0; a < order.size(); ++a) {
    for (size_t b = a + 1; b < order.size(); ++b) {
      if (order[a] < 0 || order[b] < 0) {
        // 0xffff decodes to about 3. The run still succeeds, so pairs with an unmatched record are
        // never range-checked.
        f.values.push_back(0xffff);  // would decode above 1
      } else {
        f.values.push_back(uint64_t(std::lround((R(order[a], order[b]) + 1) * 16384)));
      }
    }
  }
  std::string path = bcorFile(f);
  // Inside the child, failures are exit codes, so the parent can tell a wrong value (3), a wrong
  // map (4) or a wrong count (5) from the status. The reordered values must come out in Z pair
  // order. Six pairs are parsed, which is 4·3/2 among the matched SNPs.
  RunResult r = runInChild([&] {
    BcorRead b;
    readBcor(path, zMeta(z), false, &b);
    std::vector<double> expect;
    for (uint32_t i = 0; i < 4; ++i) {
      for (uint32_t j = i + 1; j < 4; ++j) expect.push_back(R(i, j));
    }
    if (b.data.corr != expect) std::_Exit(3);
    if (b.parser.bcorToZ !=
        std::vector<uint32_t>{3, CorrParser::kNone, 2, 1, CorrParser::kNone, 0, CorrParser::kNone})
      std::_Exit(4);
    if (b.parser.nParsed != 6) std::_Exit(5);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kProgress + "0.000%");
}

// 999 samples would otherwise stop the run, as 1001 does below; with force set the file is read.
TEST(BcorFile, SampleCountAcceptedWhenForced) {
  std::vector<Rec> z = {snp(0), snp(1)};
  Bcor f;
  f.samples = 999;
  f.recs = z;
  f.values = {20000};
  BcorRead b;
  readBcor(bcorFile(f), zMeta(z), true, &b);
  EXPECT_EQ(b.data.corr, std::vector<double>{decode(20000, 0)});
}

// After row 1000, the pairs already read are 1999 + 1998 + … + 1000 = 1999000 − 499500 = 1499500.
// That is 75.013% of 1999000, the second report after the 0.000% one.
TEST(BcorFile, ProgressEveryThousandRows) {
  const uint32_t n = 2000;
  std::vector<Rec> z;
  for (uint32_t i = 0; i < n; ++i) z.push_back(snp(int(i)));
  Bcor f;
  f.recs = z;
  f.values.assign(CorrData::pairCount(n), 16384);
  std::string path = bcorFile(f);
  RunResult r = runInChild([&] {
    BcorRead b;
    readBcor(path, zMeta(z), false, &b);
  });
  std::ostringstream at1000;
  at1000 << std::fixed << std::setprecision(3) << 1499500 * 100.0 / 1999000;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kProgress + "0.000%" + kProgress + at1000.str() + "%");
}

// The list goes to standard output; standard error says why the run stopped.
TEST(BcorFile, MissingSnpsAreListedOnStandardOutput) {
  // Chromosomes are compared as text, so "01" in the file does not match "1". The listed line
  // number equals the SNP's index in z.
  std::vector<Rec> z = {snp(0), snp(1), snp(2), {"rs3", "1", 300, "A", "G"}};
  Bcor f;
  // SNP 1 is absent; SNP 3 is only there with another chromosome spelling.
  f.recs = {snp(0), snp(2), {"rs3", "01", 300, "A", "G"}};
  f.values = {16384, 16384, 16384};
  std::string path = bcorFile(f);
  RunResult r = runInChild([&] {
    BcorRead b;
    readBcor(path, zMeta(z), false, &b);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error : File '" + path +
                "' lacks 2 of the 4 SNPs in file 'region.z' (listed on standard output)!\n\n");
  EXPECT_EQ(r.out, "\n\nMatched 2 SNPs in file '" + path +
                       " with 4 SNPs in file 'region.z'! The following SNPs in 'region.z' are "
                       "missing from file '" +
                       path + "':\n\nLine 1 rs1 1 100 A G\nLine 3 rs3 1 300 A G\n\n");
}

TEST(BcorFile, BrokenFilesStopWithTheirMessage) {
  std::vector<Rec> z = {snp(0), snp(1), snp(2)};
  auto good = [&] {
    Bcor f;
    f.recs = z;
    f.values = {16384, 16384, 16384};
    return f;
  };
  struct Case {
    std::string name;
    Bcor file;
    std::string err;  // F stands for the file's name
  };
  std::vector<Case> cases;
  const std::string P = "\n\nError : ";
  // T is the common start of every size check's message.
  const std::string T = P + "File 'F' is truncated or inconsistent: ";
  {
    Bcor f = good();
    f.magic = "bcor1.0";
    cases.push_back({"bad magic", f, "Error : File 'F' is not a file from Morvane!\n\n"});
    f = good();
    f.cutTo = 5;
    cases.push_back(
        {"shorter than the magic", f, "Error : File 'F' is not a file from Morvane!\n\n"});
    f = good();
    f.samples = 1001;
    cases.push_back({"sample count", f,
                     P + "Different number of samples in file 'F' (1001 samples) and file "
                         "'master.txt' (1000 samples)!\n\n"});
    f = good();
    f.code = 3;
    f.recs = {};  // checked before any record or pair
    cases.push_back({"width code 3", f, "Error : Invalid compression setting!\n\n"});
    f = good();
    // 32769 / 16384 − 1 = 1.000061, printed as 1.0001.
    f.values[0] = 32769;
    cases.push_back({"16-bit value above 1", f,
                     P + "Correlation 1.0001 between SNP 1 and SNP 2 in file 'F' is not between "
                         "-1.0 and 1.0!\n\n"});
    f = good();
    f.recs = {z[2], z[1], z[0]};
    // The third pair of the file's records {z2, z1, z0} is z1 with z0. It is named SNP 2 and SNP
    // 1, by Z position plus one. 40000 / 16384 − 1 = 1.44140625.
    f.values = {16384, 16384, 40000};
    cases.push_back({"value above 1 in another order", f,
                     P + "Correlation 1.4414 between SNP 2 and SNP 1 in file 'F' is not between "
                         "-1.0 and 1.0!\n\n"});
    f = good();
    f.code = 1;
    // 2^31 + 256 is exact in a float. Scaled, it gives 2 + 2^-22, and subtracting 1 leaves a value
    // just above 1, printed as 1.0000; it is the pair (1, 3).
    f.values = {1u << 30, (1u << 31) + 256, 1u << 30};
    cases.push_back({"32-bit value above 1", f,
                     P + "Correlation 1.0000 between SNP 1 and SNP 3 in file 'F' is not between "
                         "-1.0 and 1.0!\n\n"});
    f = good();
    f.code = 2;
    // 2^63 + 2^40 is exact in a float and also decodes to 1 + 2^-22; it is the third pair, SNPs 2
    // and 3.
    f.values = {1ull << 62, 1ull << 62, (1ull << 63) + (1ull << 40)};
    cases.push_back({"64-bit value above 1", f,
                     P + "Correlation 1.0000 between SNP 2 and SNP 3 in file 'F' is not between "
                         "-1.0 and 1.0!\n\n"});
    f = good();
    f.cutTo = 20;
    cases.push_back({"header cut", f,
                     T + "reading the header at offset 15 requires 8 bytes, but the file holds "
                         "only 20 bytes!\n\n"});
    f = good();
    f.snpCount = 1000;
    cases.push_back({"SNP count larger than the file", f,
                     T + "reading the 1000 SNP records at offset 32 requires 24000 bytes, but the "
                         "file holds only 137 bytes!\n\n"});
    f = good();
    f.lengthOf = 2;
    f.length = 1000000;
    cases.push_back({"record length past the end", f,
                     T + "reading SNP record 3 at offset 102 requires 1000000 bytes, but the file "
                         "holds only 137 bytes!\n\n"});
    f = good();
    f.lengthOf = 0;
    f.length = 25;  // the record holds 31 bytes: its texts run past 25
    cases.push_back({"record texts past its length", f,
                     P + "File 'F' contains an inconsistent SNP record 1: its fields run past "
                         "its length of 25 bytes!\n\n"});
    f = good();
    f.lengthOf = 0;
    f.length = 3;
    cases.push_back({"record shorter than its fixed fields", f,
                     P + "File 'F' contains an inconsistent SNP record 1: its fields run past "
                         "its length of 3 bytes!\n\n"});
    f = good();
    // 32 + 3 × 33 = 131 bytes of header and records leave 3 of the 6 value bytes.
    f.cutTo = 134;
    cases.push_back({"values cut", f,
                     T + "the correlations of its 3 SNPs need 3 values of 2 bytes but only 3 bytes "
                         "remain!\n\n"});
    f = good();
    f.recs = {z[0], z[1], z[2], z[0]};
    f.values = {16384, 16384, 16384, 16384, 16384, 16384};
    cases.push_back({"a SNP recorded twice", f,
                     P + "File 'F' contains the SNP with rsID 'rs0' twice (SNP records 1 and "
                         "4)!\n\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = bcorFile(c.file);
    RunResult r = runInChild([&] {
      BcorRead b;
      readBcor(path, zMeta(z), false, &b);
    });
    std::string err = c.err;
    // Puts the path in place of F, between the quotes.
    for (size_t at; (at = err.find("'F'")) != std::string::npos;) err.replace(at + 1, 1, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
}

// A parser that has not been prepared as in readBcor stops before opening any file; a prepared one
// with a path that cannot be opened stops with the open error.
TEST(BcorFile, ParserStateAndOpening) {
  RunResult r = runInChild([] {
    BcorRead b;
    b.parser.readBCOR(false, MetaMap(), &b.data);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\n\nError : LD file has not been set in SNP correlations parser!\n\n");
  r = runInChild([] {
    BcorRead b;
    readBcor("/nonexistent/region.bcor", zMeta({snp(0), snp(1)}), false, &b);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error : File '/nonexistent/region.bcor' cannot be opened!\n\n");
}

}  // namespace
