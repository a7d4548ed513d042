// The region simulator makes the fixtures of the other tests, so its regions
// must be what they claim: reproducible, statistically consistent, and written
// in formats that read back to the same numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "common/testutil.h"
#include "simwriters.h"

namespace {

using sim::SimParams;
using sim::SimRegion;

// Base parameters for most tests: 2000 samples, 60 SNPs, 2 causal. The seed fixes the region, and
// direct chooses the chain-based generator over the genotype-based one.
SimParams smallParams(uint64_t seed, bool direct) {
  SimParams p;
  p.nSamples = 2000;
  p.nSnps = 60;
  p.nCausal = 2;
  p.seed = seed;
  p.direct = direct;
  return p;
}

// Splits on single blanks only, so two blanks in a row give an empty field and a leading blank
// gives an empty first field. getline yields no piece after a trailing blank, so field counts in
// the tests see exact blank placement.
std::vector<std::string> splitBlanks(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, ' ')) out.push_back(f);
  return out;
}

// Reports a non-fatal failure when strtod leaves any character unread. It still returns the value
// of the prefix, or 0 when nothing parsed, so the caller's comparison fails too.
double toDouble(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  EXPECT_EQ(end, s.c_str() + s.size()) << "not wholly a number: '" << s << "'";
  return v;
}

// An independent little-endian reader of the binary correlation format.
struct Bcor {
  // The header's seven-byte magic at offset 0. fileSize at offset 7 and triangleOffset at offset
  // 24 are eight-byte fields.
  std::string magic;
  uint64_t fileSize = 0, triangleOffset = 0;
  // Four-byte counts at offsets 15 and 19.
  uint32_t nSamples = 0, nSnps = 0;
  // The width code at offset 23: 1 selects four-byte values, 2 selects eight-byte values and any
  // other code two-byte values.
  uint8_t width = 0;
  // Byte length of each SNP record, not counting the record's own four-byte length prefix.
  std::vector<uint32_t> recordLength;
  std::vector<std::string> rsid, chromosome, allele1, allele2;
  std::vector<uint32_t> position;
  // Raw codes of the upper triangle, row by row over pairs (a, b) with a < b, so nSnps*(nSnps-1)/2
  // of them.
  std::vector<uint64_t> codes;
};

// Builds the value with byte at+bytes-1 as most significant, so bytes 0x01 0x02 read as 0x0201.
// b.at throws std::out_of_range when the span runs past the end, so a short file fails loudly
// rather than reading garbage.
uint64_t le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}

// Reads a 32-byte header, then nSnps length-prefixed records, then the code triangle. Each
// record's first four bytes are skipped unchecked, followed by a 2-byte-length rsid, a 4-byte
// position, a 2-byte-length chromosome and two 4-byte-length alleles.
Bcor readBcor(const std::string& path) {
  const std::string b = readFile(path);
  Bcor f;
  f.magic = b.substr(0, 7);
  f.fileSize = le(b, 7, 8);
  f.nSamples = static_cast<uint32_t>(le(b, 15, 4));
  f.nSnps = static_cast<uint32_t>(le(b, 19, 4));
  f.width = static_cast<uint8_t>(b.at(23));
  f.triangleOffset = le(b, 24, 8);
  size_t at = 32;
  for (uint32_t k = 0; k < f.nSnps; ++k) {
    const uint32_t len = static_cast<uint32_t>(le(b, at, 4));
    const std::string rec = b.substr(at + 4, len);
    at += 4 + len;
    size_t p = 4;
    const size_t a = le(rec, p, 2);
    f.rsid.push_back(rec.substr(p + 2, a));
    p += 2 + a;
    f.position.push_back(static_cast<uint32_t>(le(rec, p, 4)));
    const size_t c = le(rec, p + 4, 2);
    f.chromosome.push_back(rec.substr(p + 6, c));
    p += 6 + c;
    const size_t a1 = le(rec, p, 4);
    f.allele1.push_back(rec.substr(p + 4, a1));
    p += 4 + a1;
    const size_t a2 = le(rec, p, 4);
    f.allele2.push_back(rec.substr(p + 4, a2));
    // Every byte of a record must be consumed by its fields.
    EXPECT_EQ(p + 4 + a2, rec.size()) << "record " << k << " has trailing bytes";
    f.recordLength.push_back(len);
  }
  // The records must end exactly where the header says the triangle starts.
  EXPECT_EQ(at, f.triangleOffset);
  const int bytes = f.width == 1 ? 4 : f.width == 2 ? 8 : 2;
  // For the 62 SNPs written below (60 plus 2 extra) this is 62*61/2 = 1891 codes.
  const uint64_t pairs = static_cast<uint64_t>(f.nSnps) * (f.nSnps - 1) / 2;
  for (uint64_t i = 0; i < pairs; ++i) f.codes.push_back(le(b, at + i * bytes, bytes));
  // Nothing may follow the triangle, and the stored size must equal the real one.
  EXPECT_EQ(at + pairs * bytes, b.size());
  EXPECT_EQ(f.fileSize, b.size());
  return f;
}

// Reference decoding, written out independently of the simulator.
double decodeRef(uint64_t x, int width) {
  // A code decodes as code / 2^s - 1, so code 2^s is 0 and 2^(s+1) is 1. For width 0, s = 14:
  // 16384 gives 0 and 24576 gives 0.5.
  const int s = width == 1 ? 30 : width == 2 ? 62 : 14;
  // The per-width code treated as NaN, the same one the BcorValueCodes cases use.
  const uint64_t nan = width == 1 ? 0xd0000000ull : width == 2 ? 0xd000000000000000ull : 0xd000ull;
  if (x == nan) return std::nan("");
  // The division runs in single precision, so wide codes lose their low bits; this is why
  // tolerances for widths 1 and 2 are about 2^-23.
  return static_cast<double>(static_cast<float>(x) / static_cast<float>(std::ldexp(1.0, s)) - 1.0f);
}

}  // namespace

// For both generators, two regions from seed 11 must agree field by field, and one from seed 12
// must differ in effects and correlations.
TEST(Simulator, SameSeedSameRegionOtherSeedOtherRegion) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "genotypes");
    const SimRegion a = sim::simulateRegion(smallParams(11, direct));
    const SimRegion b = sim::simulateRegion(smallParams(11, direct));
    const SimRegion c = sim::simulateRegion(smallParams(12, direct));
    EXPECT_EQ(a.rsid, b.rsid);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.allele1, b.allele1);
    EXPECT_EQ(a.allele2, b.allele2);
    EXPECT_EQ(a.causal, b.causal);
    EXPECT_EQ(a.maf, b.maf);
    EXPECT_EQ(a.beta, b.beta);
    EXPECT_EQ(a.se, b.se);
    EXPECT_EQ(a.R, b.R);
    EXPECT_NE(a.beta, c.beta);
    EXPECT_NE(a.R, c.R);
    // Files of the same region are byte-identical.
    const std::string dir = scratchDir("sim_same_seed");
    // The same region written twice under different names must give identical bytes, and identical
    // Z text too.
    sim::writeBcorFile(a, dir + "/a.bcor", 1);
    sim::writeBcorFile(b, dir + "/b.bcor", 1);
    EXPECT_EQ(readFile(dir + "/a.bcor"), readFile(dir + "/b.bcor"));
    EXPECT_EQ(sim::zFileText(a), sim::zFileText(b));
  }
}

// The rsid numbering is a naming choice only: the region's numbers stay as they are.
TEST(Simulator, FirstRsidRenamesOnly) {
  // Default numbering starts at rs1000. With firstRsid = 1, index 10 is named rs11, and effects
  // and LD stay bit-identical.
  SimParams p = smallParams(11, false);
  const SimRegion a = sim::simulateRegion(p);
  p.firstRsid = 1;
  const SimRegion b = sim::simulateRegion(p);
  EXPECT_EQ(a.rsid.front(), "rs1000");
  EXPECT_EQ(b.rsid.front(), "rs1");
  EXPECT_EQ(b.rsid.at(10), "rs11");
  EXPECT_EQ(a.beta, b.beta);
  EXPECT_EQ(a.R, b.R);
}

// Fixes causal SNPs 10 and 70 with effects 0.12 and -0.08 and keeps the 3000 by 120 dosage matrix,
// so every summary can be checked against plain sums over it.
TEST(Simulator, GenotypeRegionIsConsistentWithItsGenotypes) {
  SimParams p = smallParams(3, false);
  p.nSnps = 120;
  p.nSamples = 3000;
  p.keepGenotypes = true;
  p.causal = {10, 70};
  p.effects = {0.12, -0.08};
  const SimRegion r = sim::simulateRegion(p);
  const uint32_t n = p.nSamples, m = p.nSnps;
  ASSERT_EQ(r.genotypes.rows(), n);
  ASSERT_EQ(r.genotypes.cols(), m);
  EXPECT_EQ(r.causal, (std::vector<uint32_t>{10, 70}));

  // Everything recomputed by plain sums from the dosages and the phenotype.
  std::vector<double> mean(m), sd(m);
  for (uint32_t j = 0; j < m; ++j) {
    double s = 0, ss = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const double g = r.genotypes(i, j);
      // Dosages are allele counts, so only 0, 1 or 2 may appear.
      ASSERT_TRUE(g == 0 || g == 1 || g == 2);
      s += g;
    }
    mean[j] = s / n;
    for (uint32_t i = 0; i < n; ++i)
      ss += (r.genotypes(i, j) - mean[j]) * (r.genotypes(i, j) - mean[j]);
    // sd is the root of the centred sum of squares without division by n; the n factors then
    // cancel in the slope and the correlations below.
    sd[j] = std::sqrt(ss);
    EXPECT_GT(r.maf[j], 0.0);
    EXPECT_LE(r.maf[j], 0.5);
    // maf must be half the mean dosage and lie in (0, 0.5], so the counted allele is never the
    // more frequent one.
    EXPECT_NEAR(r.maf[j], mean[j] / 2, 1e-12) << "maf is the counted allele's frequency";
  }
  double ymean = r.phenotype.mean();
  for (uint32_t j = 0; j < m; ++j) {
    double sxy = 0, syy = 0;
    for (uint32_t i = 0; i < n; ++i) {
      sxy += (r.genotypes(i, j) - mean[j]) * (r.phenotype[i] - ymean);
      syy += (r.phenotype[i] - ymean) * (r.phenotype[i] - ymean);
    }
    // Least-squares slope of the phenotype on the centred dosage: Sxy / Sxx.
    const double beta = sxy / (sd[j] * sd[j]);
    // Residual sum of squares Syy - beta*Sxy over n - 2 degrees of freedom, divided by Sxx, gives
    // the slope's standard error.
    const double se = std::sqrt((syy - beta * sxy) / (n - 2) / (sd[j] * sd[j]));
    EXPECT_NEAR(r.beta[j], beta, 1e-9 * (1 + std::abs(beta)));
    EXPECT_NEAR(r.se[j], se, 1e-9 * se);
    // z must equal beta / se bit for bit, not just approximately.
    EXPECT_EQ(r.z[j], r.beta[j] / r.se[j]);
    for (uint32_t k = 0; k < m; ++k) {
      double sgk = 0;
      for (uint32_t i = 0; i < n; ++i)
        sgk += (r.genotypes(i, j) - mean[j]) * (r.genotypes(i, k) - mean[k]);
      // R(j,k) is the Pearson correlation of the two dosage columns, checked for every pair,
      // including the diagonal.
      ASSERT_NEAR(r.R(j, k), sgk / (sd[j] * sd[k]), 1e-10) << j << "," << k;
    }
    EXPECT_EQ(r.R(j, j), 1.0);
  }
  EXPECT_EQ(r.R, r.R.transpose());
  // A correlation matrix of data is positive semidefinite, so the smallest eigenvalue may fall
  // below zero only by rounding.
  EXPECT_GT(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(r.R).eigenvalues().minCoeff(), -1e-10);

  // Realistic LD: neighbours far more correlated than distant SNPs, some
  // almost perfectly; the causal SNPs carry clear signals.
  int nearPerfect = 0;
  double nearSum = 0, farSum = 0;
  for (uint32_t j = 0; j + 1 < m; ++j) {
    // Adjacent pairs with |r| above 0.95; at least three must occur.
    nearPerfect += std::abs(r.R(j, j + 1)) > 0.95;
    // Mean |r| over the m - 1 = 119 adjacent pairs.
    nearSum += std::abs(r.R(j, j + 1)) / (m - 1);
  }
  // Pairs 100 apart: with m = 120 there are 20 of them, j from 0 to 19. Neighbours must average
  // over three times their |r|.
  for (uint32_t j = 0; j + 100 < m; ++j) farSum += std::abs(r.R(j, j + 100)) / (m - 100);
  EXPECT_GE(nearPerfect, 3);
  EXPECT_GT(nearSum, 3 * farSum);
  // Both causal SNPs must show clear signals, SNP 10 more strongly than SNP 70.
  EXPECT_GT(std::abs(r.z[10]), 4.0);
  EXPECT_GT(std::abs(r.z[70]), 2.5);
}

// A direct region has no genotypes. rho[k] links SNP k-1 to SNP k, so corr(0, 3) =
// rho[1]*rho[2]*rho[3] and corr(17, 18) = rho[18]; rho[0] is never used.
TEST(Simulator, DirectRegionFollowsItsChain) {
  SimParams p = smallParams(5, true);
  p.nSnps = 300;
  p.nSamples = 10000;
  const SimRegion r = sim::simulateRegion(p);
  // corr(i, j) is the product of the steps between them; the dense R agrees.
  for (uint32_t i : {0u, 17u, 150u})
    for (uint32_t j : {3u, 18u, 151u, 299u}) {
      double prod = 1;
      for (uint32_t k = std::min(i, j) + 1; k <= std::max(i, j); ++k) prod *= r.rho[k];
      EXPECT_NEAR(r.R(i, j), prod, 1e-15);
      EXPECT_EQ(r.R(i, j), r.R(j, i));
    }
  // Cholesky must succeed, so the 300 by 300 matrix is positive definite and not merely
  // semidefinite.
  EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(r.R).info(), Eigen::Success);
  // At least five steps above 0.998 in magnitude give near-duplicate neighbours.
  EXPECT_GE((r.rho.array().abs() > 0.998).count(), 5) << "some near-perfect neighbours";
  for (uint32_t j = 0; j < p.nSnps; ++j) {
    EXPECT_EQ(r.z[j], r.beta[j] / r.se[j]);
    EXPECT_GT(r.maf[j], 0.0);
    EXPECT_LE(r.maf[j], 0.5);
  }

  // Above the dense limit R stays empty and rows come from the chain.
  p.nSnps = 2500;
  // With 2500 SNPs over a denseLimit of 1000, no dense matrix is built.
  p.denseLimit = 1000;
  const SimRegion big = sim::simulateRegion(p);
  EXPECT_EQ(big.R.size(), 0);
  std::vector<double> row(p.nSnps);
  // corrRow fills a caller-supplied buffer of nSnps values. The columns checked include both ends
  // of the region and both neighbours of row 1200.
  big.corrRow(1200, row.data());
  for (uint32_t j : {0u, 1199u, 1200u, 1201u, 1300u, 2499u})
    EXPECT_DOUBLE_EQ(row[j], big.corr(1200, j));
  EXPECT_EQ(row[1200], 1.0);
}

// The largest z^2/n must keep 1/(z^2/n+1) at or above 0.99 without largeEffects and push it below
// with them. For example, z = 8 at n = 5000 gives 1/1.0128, about 0.987, so any |z| above about
// 7.1 crosses.
TEST(Simulator, LargeEffectOptionCrossesTheShrinkageThreshold) {
  // The option matters when some SNP has 1 / (z^2 / n + 1) < 0.99.
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "genotypes");
    SimParams p = smallParams(21, direct);
    p.nSamples = 5000;
    const double plain = sim::simulateRegion(p).z.cwiseAbs2().maxCoeff() / p.nSamples;
    p.largeEffects = true;
    const double large = sim::simulateRegion(p).z.cwiseAbs2().maxCoeff() / p.nSamples;
    EXPECT_GE(1 / (plain + 1), 0.99);
    EXPECT_LT(1 / (large + 1), 0.99);
  }
}

// Writes the Z file with and without per-SNP prob and flip columns, then the LD file at three
// precisions, and reads every number back from the text.
TEST(Simulator, ZAndLdFilesReadBackExactly) {
  const SimRegion r = sim::simulateRegion(smallParams(8, false));
  const uint32_t m = r.nSnps();
  sim::ZFileOptions opt;
  for (uint32_t j = 0; j < m; ++j) {
    // prob runs from 1/61 to 60/61, and SNPs 0, 3, 6 and so on are flipped.
    opt.prob.push_back((j + 1.0) / (m + 1.0));
    opt.flip.push_back(j % 3 == 0);
  }
  const std::string dir = scratchDir("sim_text");
  for (int variant = 0; variant < 2; ++variant) {
    // Default options give the plain eight columns and no flips.
    sim::ZFileOptions o = variant ? opt : sim::ZFileOptions{};
    sim::writeZFile(r, dir + "/r.z", o);
    std::istringstream in(readFile(dir + "/r.z"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, variant ? "rsid chromosome position allele1 allele2 maf beta se prob flip"
                            : "rsid chromosome position allele1 allele2 maf beta se");
    for (uint32_t j = 0; j < m; ++j) {
      ASSERT_TRUE(std::getline(in, line));
      const auto f = splitBlanks(line);
      ASSERT_EQ(f.size(), variant ? 10u : 8u);
      EXPECT_EQ(f[0], r.rsid[j]);
      EXPECT_EQ(f[1], r.chromosome[j]);
      EXPECT_EQ(f[2], std::to_string(r.position[j]));
      EXPECT_EQ(f[3], r.allele1[j]);
      EXPECT_EQ(f[4], r.allele2[j]);
      EXPECT_EQ(toDouble(f[5]), r.maf[j]);
      const bool flipped = variant && opt.flip[j];
      // A flipped row stores the negated beta, so undoing the sign must restore the region's beta
      // exactly.
      const double beta = flipped ? -toDouble(f[6]) : toDouble(f[6]);
      EXPECT_EQ(beta, r.beta[j]);
      EXPECT_EQ(toDouble(f[7]), r.se[j]);
      // beta / se recomputed from the text must equal r.z bit for bit, which holds only if both
      // values are printed at full precision.
      EXPECT_EQ(beta / toDouble(f[7]), r.z[j]) << "a reader's z equals the region's";
      if (variant) {
        EXPECT_EQ(toDouble(f[8]), opt.prob[j]);
        EXPECT_EQ(f[9], flipped ? "1" : "0");
      }
    }
    EXPECT_FALSE(std::getline(in, line));
  }

  // digits 0 must round-trip exactly. Positive digits allow a relative error of 5e-6, and the
  // 1e-300 term admits an exact zero. Negative digits print four fixed decimals, such as 0.1234 or
  // -0.1234, within 5e-5.
  for (int digits : {0, 6, -4}) {
    sim::writeLdFile(r, dir + "/r.ld", digits);
    const std::string text = readFile(dir + "/r.ld");
    // The file must end in a newline.
    ASSERT_EQ(text.back(), '\n');
    std::istringstream in(text);
    std::string line;
    for (uint32_t i = 0; i < m; ++i) {
      ASSERT_TRUE(std::getline(in, line));
      const auto f = splitBlanks(line);
      ASSERT_EQ(f.size(), m);
      // The diagonal prints as a bare 1 at every precision.
      EXPECT_EQ(f[i], "1");
      for (uint32_t j = 0; j < m; ++j) {
        if (digits == 0) {
          ASSERT_EQ(toDouble(f[j]), r.R(i, j));
        } else if (digits > 0) {
          ASSERT_NEAR(toDouble(f[j]), r.R(i, j), 5e-6 * std::abs(r.R(i, j)) + 1e-300);
        } else if (j != i) {
          ASSERT_NEAR(toDouble(f[j]), r.R(i, j), 5e-5 + 1e-12);
          ASSERT_EQ(f[j].size(), f[j][0] == '-' ? 7u : 6u) << f[j];
          // A small negative value rounded to zero must not keep its minus sign.
          ASSERT_NE(f[j], "-0.0000");
        }
      }
    }
    EXPECT_FALSE(std::getline(in, line));
  }
}

// Each width maps [-1, 1] linearly onto codes. Width 0 uses 2^14 per unit, so -1, 0, 0.5 and 1
// become 0, 16384, 24576 and 32768; widths 1 and 2 use 2^30 and 2^62.
TEST(Simulator, BcorValueCodes) {
  struct Case {
    int width;
    uint64_t code;
    double value;  // NaN for the not-a-number code
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {0, 0, -1.0},         {0, 16384, 0.0},      {0, 32768, 1.0},
      {0, 0xd000, nan},     {0, 24576, 0.5},      {1, 0, -1.0},
      {1, 1ull << 30, 0.0}, {1, 1ull << 31, 1.0}, {1, 0xd0000000ull, nan},
      {2, 1ull << 62, 0.0}, {2, 1ull << 63, 1.0}, {2, 0xd000000000000000ull, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + ":" + std::to_string(c.code));
    EXPECT_EQ(sim::encodeBcorValue(c.value, c.width), c.code);
    const double back = sim::decodeBcorValue(c.code, c.width);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, c.value);
    }
  }
  // Single precision: 2^30 + 1 decodes to exactly 0; 16-bit codes are exact.
  EXPECT_EQ(sim::decodeBcorValue((1ull << 30) + 1, 1), 0.0);
  // Decoding does not clamp: the code one above that of 1.0 gives 1 + 2^-14 exactly.
  EXPECT_EQ(sim::decodeBcorValue(32769, 0), 1.0 + std::ldexp(1.0, -14));
  // 1.5 lies above the range, so it encodes like 1.0.
  EXPECT_EQ(sim::encodeBcorValue(1.5, 0), 32768u) << "out-of-range values are clamped";
}

// For each width, writes the SNPs in reverse order, appends two extra SNPs and overwrites the
// first triangle code with NaN, then checks the file with the independent reader above.
TEST(Simulator, BcorFilesRoundTripInEveryWidth) {
  const SimRegion r = sim::simulateRegion(smallParams(9, false));
  const uint32_t m = r.nSnps();
  const std::string dir = scratchDir("sim_bcor");
  // Worst decoding error of each width: half a 2^-14 step, or single precision.
  const double tol[3] = {std::ldexp(1.0, -15), std::ldexp(1.0, -23), std::ldexp(1.0, -23)};
  for (int w = 0; w < 3; ++w) {
    SCOPED_TRACE("width " + std::to_string(w));
    sim::BcorOptions o;
    o.widthCode = w;
    // order[k] names the region SNP written in slot k, here m-1-k.
    for (uint32_t j = m; j-- > 0;) o.order.push_back(j);  // reverse order
    o.nExtraSnps = 2;
    // rawValues places a raw code at triangle index 0, the pair of the first two written slots.
    o.rawValues = {{0, sim::encodeBcorValue(std::nan(""), w)}};
    const uint64_t size = sim::writeBcorFile(r, dir + "/r.bcor", o);
    const Bcor f = readBcor(dir + "/r.bcor");
    EXPECT_EQ(f.fileSize, size);
    EXPECT_EQ(f.magic, "bcor1.1");
    EXPECT_EQ(f.nSamples, r.nSamples);
    EXPECT_EQ(f.nSnps, m + 2);
    EXPECT_EQ(f.width, w);
    for (uint32_t k = 0; k < m; ++k) {
      const uint32_t j = m - 1 - k;
      EXPECT_EQ(f.rsid[k], r.rsid[j]);
      EXPECT_EQ(f.chromosome[k], r.chromosome[j]);
      EXPECT_EQ(f.position[k], r.position[j]);
      EXPECT_EQ(f.allele1[k], r.allele1[j]);
      EXPECT_EQ(f.allele2[k], r.allele2[j]);
    }
    // at follows the writer's row-by-row triangle order, so the pair (a, b) of written slots sits
    // at index at.
    uint64_t at = 0;
    for (uint32_t a = 0; a < m + 2; ++a)
      for (uint32_t b = a + 1; b < m + 2; ++b, ++at) {
        const double v = decodeRef(f.codes[at], w);
        if (at == 0) {
          EXPECT_TRUE(std::isnan(v));
        } else if (a >= m || b >= m) {
          ASSERT_EQ(v, 0.0) << "extra SNPs are uncorrelated";
        } else {
          // Slots a and b hold region SNPs m-1-a and m-1-b, because the order is reversed.
          ASSERT_NEAR(v, r.R(m - 1 - a, m - 1 - b), tol[w]) << a << "," << b;
          // The simulator's decoder must agree exactly with the reference decoding.
          ASSERT_EQ(v, sim::decodeBcorValue(f.codes[at], w));
        }
      }
  }
}

// Checks each fault on the bytes it alters, against an intact width-0 file of the same 8-SNP chain
// region.
TEST(Simulator, BrokenBcorFilesHaveTheirFault) {
  SimParams p = smallParams(13, true);
  p.nSnps = 8;
  const SimRegion r = sim::simulateRegion(p);
  const std::string dir = scratchDir("sim_broken");
  const std::string good = dir + "/good.bcor";
  const uint64_t goodSize = sim::writeBcorFile(r, good, 0);
  const std::string g = readFile(good);
  // Header field at offset 24: where the records end and the triangle begins.
  const uint64_t recordsEnd = le(g, 24, 8);
  using F = sim::BcorFault;
  for (F fault : {F::BadMagic, F::WrongSampleCount, F::WidthCode3, F::TruncatedHeader,
                  F::TruncatedRecords, F::TruncatedValues, F::RecordTooLong, F::RecordTextOverrun,
                  F::SnpCountTooLarge, F::DuplicateRecord, F::MissingSnp}) {
    SCOPED_TRACE(static_cast<int>(fault));
    const std::string path = dir + "/bad.bcor";
    sim::writeBrokenBcorFile(r, path, fault, 0);
    const std::string b = readFile(path);
    switch (fault) {
      case F::BadMagic:
        // Only the magic differs; every later byte equals the good file's.
        EXPECT_EQ(b.substr(0, 7), "bcor1.0");
        EXPECT_EQ(b.substr(7), g.substr(7));
        break;
      case F::WrongSampleCount:
        EXPECT_EQ(le(b, 15, 4), r.nSamples + 1);
        break;
      case F::WidthCode3:
        EXPECT_EQ(b.at(23), 3);
        EXPECT_EQ(b.size(), goodSize);
        break;
      case F::TruncatedHeader:
        EXPECT_LT(b.size(), 32u);
        break;
      case F::TruncatedRecords:
        // The file keeps the header and the whole first record (32 + 4 + its length) but stops
        // before the triangle.
        EXPECT_GT(b.size(), 32u + 4 + le(g, 32, 4));
        EXPECT_LT(b.size(), recordsEnd);
        break;
      case F::TruncatedValues:
        EXPECT_GT(b.size(), recordsEnd);
        EXPECT_LT(b.size(), goodSize);
        break;
      case F::RecordTooLong: {
        const Bcor full = readBcor(good);
        // The start of the last record's length prefix, taken from the good file; in the broken
        // file that stated length runs past the end.
        const uint64_t lastAt = recordsEnd - 4 - full.recordLength.back();
        EXPECT_GT(lastAt + 4 + le(b, lastAt, 4), b.size());
        break;
      }
      case F::RecordTextOverrun:
        // The first record starts at offset 36, and its rsid length sits 4 bytes in. The 4 skipped
        // bytes, the 2-byte length and the stated text together exceed the record length at offset
        // 32.
        EXPECT_GT(6 + le(b, 36 + 4, 2), le(b, 32, 4));
        break;
      case F::SnpCountTooLarge:
        // The SNP count becomes more than twice the real one, while every byte from the width code
        // on stays unchanged.
        EXPECT_GT(le(b, 19, 4), 2u * p.nSnps);
        EXPECT_EQ(b.substr(23), g.substr(23));
        break;
      case F::DuplicateRecord: {
        const Bcor f = readBcor(path);
        // One extra record repeats the first SNP's rsid and position.
        EXPECT_EQ(f.nSnps, p.nSnps + 1);
        EXPECT_EQ(f.rsid.back(), f.rsid.front());
        EXPECT_EQ(f.position.back(), f.position.front());
        break;
      }
      case F::MissingSnp: {
        const Bcor f = readBcor(path);
        // The region's second SNP is absent from the records.
        EXPECT_EQ(f.nSnps, p.nSnps - 1);
        EXPECT_EQ(std::count(f.rsid.begin(), f.rsid.end(), r.rsid[1]), 0);
        break;
      }
    }
  }
}

TEST(Simulator, TextEditsForMalformedFiles) {
  const std::string text = "a b c\nd e f\ng h\n";
  struct Case {
    size_t line, column;  // column 0: replace the whole line
    std::string value, expect;
  } cases[] = {
      {1, 0, "x", "x\nd e f\ng h\n"},       {3, 0, "", "a b c\nd e f\n\n"},
      {2, 2, "NA", "a b c\nd NA f\ng h\n"}, {2, 3, "1\r", "a b c\nd e 1\r\ng h\n"},
      {3, 3, "i", "a b c\nd e f\ng h i\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    if (c.column == 0) {
      EXPECT_EQ(sim::replaceLine(text, c.line, c.value), c.expect);
    } else {
      EXPECT_EQ(sim::replaceField(text, c.line, c.column, c.value), c.expect);
    }
  }
  // an emptied first field leaves a leading blank: an empty field, as readers see it
  EXPECT_EQ(sim::replaceField(text, 1, 1, ""), " b c\nd e f\ng h\n");
  EXPECT_THROW(sim::replaceLine(text, 4, "x"), std::invalid_argument);
  EXPECT_THROW(sim::replaceField(text, 1, 5, "x"), std::invalid_argument);
}

// writeKFile writes its values blank-separated on one line.
TEST(Simulator, KAndMasterFiles) {
  const std::string dir = scratchDir("sim_master");
  sim::writeKFile(dir + "/r.k", {0.2, 0.6, 0.1});
  EXPECT_EQ(readFile(dir + "/r.k"), "0.2 0.6 0.1\n");

  const SimRegion r = sim::simulateRegion(smallParams(4, true));
  sim::DatasetOptions opt;
  opt.bcor = true;
  const sim::DatasetFiles files = sim::writeDataset(r, dir + "/r1", opt);
  EXPECT_TRUE(fileExists(dir + "/r1.z"));
  EXPECT_TRUE(fileExists(dir + "/r1.ld"));
  EXPECT_TRUE(fileExists(dir + "/r1.bcor"));
  EXPECT_FALSE(fileExists(dir + "/r1.snp")) << "output entries are only named";
  const std::vector<std::string> cols{"z", "ld", "snp", "other", "log", "n_samples"};
  // masterRow fills each column from the dataset's entries, leaves a column it lacks empty and
  // puts the sample count under n_samples. Rows are joined with ';' as given, so a short row stays
  // short.
  sim::writeMasterFile(dir + "/data", cols, {sim::masterRow(files, cols), {"a.z", "", "x"}});
  EXPECT_EQ(readFile(dir + "/data"), "z;ld;snp;other;log;n_samples\n" + dir + "/r1.z;" + dir +
                                         "/r1.ld;" + dir + "/r1.snp;;" + dir + "/r1.log;2000\n" +
                                         "a.z;;x\n");
}

// The shipped example must stay a sound fine-mapping input: every dataset's
// correlations form a positive-definite matrix over the Z file's SNPs, and
// one region holds a clear signal.
TEST(Simulator, ExampleDataIsSound) {
  const std::string root = QUELLAR_SOURCE_DIR;
  std::istringstream master(readFile(root + "/example/data"));
  std::string line;
  std::getline(master, line);
  std::vector<std::string> columns;
  {
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ';')) columns.push_back(c);
  }
  EXPECT_EQ(columns,
            (std::vector<std::string>{"z", "ld", "snp", "config", "cred", "log", "n_samples"}));
  double strongest = 0;
  int datasets = 0;
  while (std::getline(master, line)) {
    ++datasets;
    std::map<std::string, std::string> entry;
    std::stringstream ss(line);
    // Fields missing at the end of a row leave empty strings in entry.
    for (const auto& c : columns) std::getline(ss, entry[c], ';');
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(entry["z"].rfind("example/", 0), 0u) << "names are relative to the project root";

    std::istringstream z(readFile(root + "/" + entry["z"]));
    std::getline(z, line);
    EXPECT_EQ(line, "rsid chromosome position allele1 allele2 maf beta se");
    std::vector<std::string> rsids;
    while (std::getline(z, line)) {
      const auto f = splitBlanks(line);
      ASSERT_EQ(f.size(), 8u);
      rsids.push_back(f[0]);
      // |beta / se| is tracked over both datasets; the strongest must exceed 8.
      strongest = std::max(strongest, std::abs(toDouble(f[6]) / toDouble(f[7])));
    }
    const size_t m = rsids.size();
    std::sort(rsids.begin(), rsids.end());
    // After sorting, unique must remove nothing, so the rsids are distinct.
    EXPECT_EQ(std::unique(rsids.begin(), rsids.end()), rsids.end());

    std::istringstream ld(readFile(root + "/" + entry["ld"]));
    Eigen::MatrixXd R(m, m);
    size_t rows = 0;
    while (std::getline(ld, line)) {
      const auto f = splitBlanks(line);
      // Checked before the row is stored, so a surplus LD line cannot index past R.
      ASSERT_LT(rows, m);
      ASSERT_EQ(f.size(), m);
      for (size_t j = 0; j < m; ++j) R(rows, j) = toDouble(f[j]);
      ++rows;
    }
    ASSERT_EQ(rows, m);
    EXPECT_TRUE(R.diagonal().isOnes());
    // Symmetry is allowed 1e-6, since the text values are rounded.
    EXPECT_LE((R - R.transpose()).cwiseAbs().maxCoeff(), 1e-6);
    // Cholesky must succeed, so the matrix is positive definite over the Z file's SNPs.
    EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(R).info(), Eigen::Success);
    EXPECT_GE(std::stod(entry["n_samples"]), 5000);
  }
  EXPECT_EQ(datasets, 2);
  EXPECT_GT(strongest, 8.0);
}
