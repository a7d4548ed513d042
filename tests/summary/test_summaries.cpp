/*
 * Checks the posterior-summary stage, which is runSummaries and writeResults. It takes a list of
 * configurations with log Bayes factors and log posteriors, fills each record with effect moments,
 * heritability and a draw-based interval, and builds region totals and the config and SNP result
 * files. Each test builds Data from a small simulated region with makeData and fills Topconfigs
 * with either an exhaustive enumeration or a hand-made store. Results are compared with direct
 * linear-scale sums, closed forms, brute-force draws and sorted references. runSummaries seeds its
 * engines from the clock, so fields that depend on draws are checked through a separately seeded
 * computePostPar or PostPar kernel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>

#include "base/log.h"
#include "base/numeric.h"
#include "common/bf_util.h"
#include "common/summaries_fixture.h"
#include "common/testutil.h"
#include "model/rng.h"
#include "summary/postpar.h"

using namespace summ;

namespace {

// Builds a fixed 12-SNP, 3000-sample region from the seed and effect flag, so repeated calls give
// the same data and the exhaustive enumeration stays small.
sim::SimRegion smallRegion(bool large, uint64_t seed) {
  sim::SimParams p;
  p.nSnps = 12;
  p.nSamples = 3000;
  p.nCausal = 2;
  p.effectSize = 0.08;
  p.largeEffects = large;
  p.seed = seed;
  p.duplicateRate = 0.0;
  return sim::simulateRegion(p);
}

// Expected posterior values found by direct summation. Keys are the comma-joined 1-based index
// text, the same form as the config column written under write-config-indexes.
struct Expected {
  std::map<std::string, double> prob, log10bf;  // by config text of 1-based indexes
  std::vector<double> pip;                      // by SNP index
  std::vector<double> postK;                    // k = 0 .. K
};

// Joins the 1-based indexes in iteration order. For example, {0, 4} gives "1,5".
std::string indexText(const IntSet& s) {
  std::string t;
  for (uint32_t j : s) t += (t.empty() ? "" : ",") + std::to_string(j + 1);
  return t;
}

// Direct sums over the enumeration, on the linear scale.
Expected expectFrom(const Data& d, const std::vector<ConfigStats>& all) {
  // Subtracting the first record's logPost before exponentiating keeps the weights in range, and
  // the shift cancels in the ratio. For example, logPosts 0 and -ln 2 give weights 1 and 0.5, a
  // total of 1.5, and probabilities 2/3 and 1/3.
  Expected e;
  const double top = all[0].logPost;
  double total = 0.0;
  for (const ConfigStats& c : all) total += std::exp(c.logPost - top);
  e.pip.assign(d.nSNPs, 0.0);
  e.postK.assign(d.values.nCausalSnps + 1, 0.0);
  for (const ConfigStats& c : all) {
    const double p = std::exp(c.logPost - top) / total;
    e.prob[indexText(c.snps)] = p;
    // Dividing by ln 10 turns the natural-log Bayes factor into the log10 form that the file and
    // the updated record use.
    e.log10bf[indexText(c.snps)] = c.logBF / kLn10;
    // The PIP of SNP j is the total probability of every configuration that contains j. postK
    // collects mass by configuration size.
    for (uint32_t j : c.snps) e.pip[j] += p;
    e.postK[c.snps.size()] += p;
  }
  return e;
}

struct EnumCase {
  bool large;
  int threads;
  uint64_t seed;
};

class SummariesEnumeration : public ::testing::TestWithParam<EnumCase> {};

TEST_P(SummariesEnumeration, FilesMatchExhaustiveEnumeration) {
  const EnumCase c = GetParam();
  const sim::SimRegion region = smallRegion(c.large, c.seed);
  // The large-effect cases spread the prior over three variances, which exercises the per-grid
  // averaging. The others use a single variance.
  const std::vector<double> grid =
      c.large ? std::vector<double>{0.0025, 0.01, 0.04} : std::vector<double>{0.0025};
  auto dataPtr = makeData(region, 3, grid, {"sss", "write-config-indexes"}, !c.large);
  Data& data = *dataPtr;
  const std::vector<ConfigStats> all = enumerate(data);
  // Guards against a degenerate enumeration. The probability and ordering checks below need many
  // records.
  ASSERT_GT(all.size(), 100u);
  const Expected e = expectFrom(data, all);

  Topconfigs top;
  // The summaries get the complete enumeration, so their normalised probabilities must match
  // expectFrom exactly up to rounding.
  top.configs = all;
  SNPs snps;
  Log log;
  runSummaries(data, top, snps, log, c.threads);
  const std::string dir = scratchDir("summ_enum");
  writeResults(data, top, snps, dir + "/r.config", dir + "/r.snp");

  // posterior on k
  ASSERT_EQ(data.postk.postK.size(), 4u);
  // No mass goes on the empty configuration here, so postK[0] must be exactly zero. Only the other
  // sizes are compared.
  EXPECT_EQ(data.postk.postK[0], 0.0);
  for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(data.postk.postK[k], e.postK[k], 1e-4) << k;

  const auto config = readTable(readFile(dir + "/r.config"));
  // readTable keeps the header row, which accounts for the extra row.
  ASSERT_EQ(config.size(), all.size() + 1);
  // Starts above any probability, so the first row always passes. After that, rows must have
  // non-increasing probability.
  double lastProb = 2.0;
  for (size_t i = 1; i < config.size(); ++i) {
    const auto& row = config[i];
    // There are 11 columns: rank, config, prob, log10bf, odds, k, prob_norm_k, h2, h2_0.95CI, mean
    // and sd.
    ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(row[0], std::to_string(i));
    ASSERT_TRUE(e.prob.count(row[1])) << row[1];
    const double p = num(row[2]);
    EXPECT_NEAR(p, e.prob.at(row[1]), 1e-4) << row[1];
    EXPECT_LE(p, lastProb);
    lastProb = p;
    // the file has 6 significant digits; the record itself is exact to 1e-6
    EXPECT_NEAR(num(row[3]), e.log10bf.at(row[1]), 5e-6 * std::fabs(num(row[3])) + 1e-6) << row[1];
    // runSummaries rewrites each record's logBF as log10 in place, and record i-1 is the one
    // written on row i.
    EXPECT_NEAR(top.configs[i - 1].logBF, e.log10bf.at(indexText(top.configs[i - 1].snps)), 1e-6);
    // The size comes from the comma count: "1,5,9" has two commas, so k = 3.
    const size_t k = std::count(row[1].begin(), row[1].end(), ',') + 1;
    EXPECT_EQ(row[5], std::to_string(k));
    // prob_norm_k is the probability within its size. With postK[0] = 0 it is simply prob /
    // postK[k].
    EXPECT_NEAR(num(row[6]), e.prob.at(row[1]) / e.postK[k], 1e-4 * num(row[6]) + 1e-6);
  }

  const auto snpRows = readTable(readFile(dir + "/r.snp"));
  ASSERT_EQ(snpRows.size(), data.nSNPs + 1u);
  double expectedK = 0.0;
  for (size_t i = 1; i < snpRows.size(); ++i) {
    // The SNP file's index column is 1-based.
    const uint32_t idx = static_cast<uint32_t>(std::stoul(snpRows[i][0])) - 1;
    EXPECT_EQ(snpRows[i][1], region.rsid[idx]);
    // Column 10 of the SNP file is the posterior inclusion probability.
    EXPECT_NEAR(num(snpRows[i][10]), e.pip[idx], 1e-4) << idx;
    expectedK += e.pip[idx];
  }
  double sumPip = 0.0;
  for (double p : e.pip) sumPip += p;
  // computeExpec is the expected number of causal SNPs, which equals the sum of the PIPs.
  EXPECT_NEAR(snps.computeExpec(), sumPip, 1e-6);
}

// Each region runs at one and at four threads, so any dependence on the split of work would show
// up as a mismatch.
INSTANTIATE_TEST_SUITE_P(Regions, SummariesEnumeration,
                         ::testing::Values(EnumCase{false, 1, 3}, EnumCase{false, 4, 3},
                                           EnumCase{true, 1, 5}, EnumCase{true, 4, 5}));

// One configuration through the summaries; returns its record.
ConfigStats summarise(Data& data, const IntSet& s, int threads = 1) {
  // Gives a single-record list to runSummaries. The logBF and logPost values are placeholders,
  // because with one record its probability is 1 whatever they are.
  Topconfigs top;
  ConfigStats c;
  c.snps = s;
  c.logBF = 1.0;
  c.logPost = 0.5;
  top.configs = {c};
  SNPs snps;
  Log log;
  runSummaries(data, top, snps, log, threads);
  // After runSummaries, the record's logPost holds its linear-scale probability.
  return top.configs[0];
}

// Checks a one-SNP configuration against the closed-form posterior, with and without std-effects
// scaling.
TEST(SummariesEffects, OneSnpClosedFormAndScale) {
  const sim::SimRegion region = smallRegion(false, 3);
  for (bool std : {false, true}) {
    auto dataPtr =
        makeData(region, 3, {0.0025, 0.04},
                 std ? std::vector<std::string>{"std-effects"} : std::vector<std::string>{});
    Data& data = *dataPtr;
    const uint32_t j = 4;
    const ConfigStats c = summarise(data, IntSet{j});
    const double n = data.nSamples, z = data.sumStatsData.stats[j].z;
    // s2 is the residual variance after the SNP. For example, n = 3000 and z = 3 give s2 = 1 -
    // 9/3000 = 0.997.
    const double s2 = 1.0 - z * z / n;
    const double sd = data.sumStatsData.meta.right.at(j).sd;
    double mean = 0.0, var = 0.0, h2 = 0.0;
    for (double t : {0.0025, 0.04}) {
      // Posterior variance and mean under prior variance t, with each of the two grid values
      // weighted 1/2. h2 is the second moment mu^2 + V.
      const double V = 1.0 / (1.0 / t + n / s2);
      const double mu = std::sqrt(n) / s2 * V * z;
      mean += mu / 2.0;
      var += V / 2.0;
      h2 += (mu * mu + V) / 2.0;
    }
    // Without std-effects the effect is on the dosage scale: the mean is divided by the dosage SD
    // and the variance by its square. h2 stays on the standardised scale.
    const double scale = std ? 1.0 : sd;
    EXPECT_NEAR(c.postMean[0], mean / scale, 1e-12 * std::fabs(mean / scale));
    EXPECT_NEAR(c.postVcov(0, 0), var / (scale * scale), 1e-12 * var / (scale * scale));
    EXPECT_NEAR(c.h2, h2, 1e-12);
    // There is one posterior mean vector per grid value, each of length k = 1.
    ASSERT_EQ(c.postMeans.size(), 2u);
    EXPECT_EQ(c.postMeans[0].size(), 1);
    // probability 1: the SNP's moments are the configuration's
    EXPECT_DOUBLE_EQ(c.logPost, 1.0);
  }
}

// Heritability draws of a configuration by brute force: the average over the
// prior variances of (L_t x + mu_t)' R (L_t x + mu_t), with one x per draw.
std::vector<double> referenceDraws(const ConfigStats& c, const Eigen::MatrixXd& R, int n) {
  // Uses a fixed seed, and one standard-normal vector per draw is shared by every grid value. L_t
  // x + mu_t then has mean mu_t and covariance L_t L_t' = V_t.
  std::mt19937_64 eng(99);
  std::normal_distribution<double> nd;
  std::vector<Eigen::MatrixXd> L;
  for (const auto& V : c.postVcovs) L.push_back(Eigen::LLT<Eigen::MatrixXd>(V).matrixL());
  std::vector<double> h(n);
  Eigen::VectorXd x(R.rows());
  for (int d = 0; d < n; ++d) {
    for (Eigen::Index r = 0; r < x.size(); ++r) x[r] = nd(eng);
    double s = 0.0;
    for (size_t t = 0; t < L.size(); ++t) {
      const Eigen::VectorXd b = L[t] * x + c.postMeans[t];
      s += b.dot(R * b);
    }
    h[d] = s / L.size();
  }
  return h;
}

// Checks the mean heritability against its closed form and the SD and interval against a large
// brute-force sample.
TEST(SummariesHeritability, MatchesClosedFormAndLargeSampleDraws) {
  const sim::SimRegion region = smallRegion(true, 5);
  auto dataPtr = makeData(region, 3, {0.0025, 0.01, 0.04}, {});
  Data& data = *dataPtr;
  // Three SNPs with modest correlation, so R is well conditioned.
  const IntSet s{0, 5, 10};
  // R is the SNP correlation matrix of the three chosen SNPs, the quadratic form in which
  // heritability is measured.
  const Eigen::MatrixXd R = corrOf(data, s);
  const ConfigStats c = summarise(data, s);

  // Mean: average of mu' R mu + trace(R V) over the grid (R is positive definite).
  double h2 = 0.0;
  for (size_t t = 0; t < 3; ++t) {
    // For b ~ N(mu, V), E[b' R b] = mu' R mu + trace(R V). The grid values carry equal weight.
    h2 += c.postMeans[t].dot(R * c.postMeans[t]) + (R * c.postVcovs[t]).trace();
  }
  EXPECT_NEAR(c.h2, h2 / 3.0, 1e-10 * h2);
  // The interval must enclose the mean. This holds whatever the clock seed is.
  EXPECT_LT(c.h2Lower, c.h2);
  EXPECT_GT(c.h2Upper, c.h2);

  // The summaries draw from an engine seeded by the clock. Between seeds the
  // 1000 draws' SD moves by about 0.025 SD, their 2.5% point by 0.05 SD and
  // their 97.5% point by 0.12 SD, so the 0.4 SD tolerance of the upper point
  // is only three standard errors. The same per-configuration work therefore
  // runs once more on a seeded engine, and the draws are checked there.
  Topconfigs seeded;
  // The region-wide sums are sized to nSNPs before computePostPar runs on them.
  seeded.sumMean.assign(data.nSNPs, 0.0);
  seeded.sumSecond.assign(data.nSNPs, 0.0);
  ConfigStats d;
  d.snps = s;
  d.logPost = 1.0;
  RNG rng;
  rng.engine.seed(12345);
  seeded.computePostPar(&data, &d, nullptr, &rng);
  // The mean does not involve the draws, so the seeded rerun must reproduce it to rounding.
  EXPECT_NEAR(d.h2, c.h2, 1e-12 * c.h2);

  // 400000 draws make the reference quantiles' own noise small next to the 0.4 SD tolerance.
  std::vector<double> ref = referenceDraws(d, R, 400000);
  double mean = 0.0;
  for (double v : ref) mean += v;
  mean /= ref.size();
  EXPECT_NEAR(mean, d.h2, 0.01 * d.h2);  // the draws' mean is the closed form
  double ss = 0.0;
  for (double v : ref) ss += (v - mean) * (v - mean);
  const double sd = std::sqrt(ss / (ref.size() - 1));
  std::sort(ref.begin(), ref.end());
  // The order statistics at floor(n p) are 10000 and 390000 for n = 400000, the same rule the
  // kernel uses with 1000 draws.
  const double lo = ref[ref.size() * 25 / 1000], hi = ref[ref.size() * 975 / 1000];
  EXPECT_NEAR(d.h2Sd, sd, 0.15 * sd);
  EXPECT_NEAR(d.h2Lower, lo, 0.4 * sd);
  EXPECT_NEAR(d.h2Upper, hi, 0.4 * sd);
}

// A failed Cholesky factor must turn only that configuration's heritability fields, and the region
// total, into NaN.
TEST(SummariesHeritability, FailedFactorGivesNotANumber) {
  // z^2 / n above 1 makes the residual variance negative, and with it the
  // posterior covariance indefinite.
  sim::SimRegion region = smallRegion(false, 3);
  region.nSamples = 100;
  // z is recomputed from beta and se, so z = 10.05. With n = 100 that gives z^2/n of about 1.01
  // and a residual variance of about -0.01.
  region.beta[2] = 10.05 * region.se[2];
  auto dataPtr = makeData(region, 3, {0.0025}, {});
  Data& data = *dataPtr;
  Topconfigs top;
  ConfigStats bad, good;
  bad.snps = {2};
  bad.logBF = bad.logPost = 0.0;
  good.snps = {7};
  good.logBF = good.logPost = 0.0;
  // The good configuration follows the bad one, and two threads are used, so the failure must not
  // leak into the other record.
  top.configs = {bad, good};
  SNPs snps;
  Log log;
  runSummaries(data, top, snps, log, 2);
  EXPECT_TRUE(std::isnan(top.configs[0].h2));
  EXPECT_TRUE(std::isnan(top.configs[0].h2Sd));
  EXPECT_TRUE(std::isnan(top.configs[0].h2Lower));
  EXPECT_TRUE(std::isnan(top.configs[0].h2Upper));
  EXPECT_TRUE(std::isfinite(top.configs[1].h2));
  // The region total sums over every record, so a single NaN carries through to it.
  EXPECT_TRUE(std::isnan(top.regionH2));
}

// The interval ends, any order statistic and the spread of the draws against
// a full sort and a plain two-pass formula, over lengths, shapes and ties;
// sorted and reversed inputs defeat the sampled thresholds and the median of
// three.
TEST(SummariesHeritability, PercentilesAndSdMatchSortedReference) {
  std::mt19937 engine(7);
  std::normal_distribution<double> normal;
  enum Shape { kNormal, kTies, kSquares, kAscending, kDescending, kConstant };
  // Lengths 1 to 3 probe tiny inputs, and 255 and 256 sit on either side of a size step. Each
  // shape varies ties, skew and ordering.
  for (size_t n : {1u, 2u, 3u, 17u, 40u, 255u, 256u, 1000u, 4000u}) {
    for (Shape shape : {kNormal, kTies, kSquares, kAscending, kDescending, kConstant}) {
      std::vector<double> x(n);
      for (size_t j = 0; j < n; ++j) {
        const double v = normal(engine);
        switch (shape) {
          case kNormal:
            x[j] = v;
            break;
          case kTies:
            x[j] = std::round(v * 2.0);
            break;
          case kSquares:
            x[j] = (v + 0.5) * (v + 0.5);
            break;
          case kAscending:
            x[j] = static_cast<double>(j);
            break;
          case kDescending:
            x[j] = -static_cast<double>(j);
            break;
          case kConstant:
            x[j] = 1.5;
            break;
        }
      }
      std::vector<double> sorted = x;
      std::sort(sorted.begin(), sorted.end());
      // Reference index floor(n p), capped at n - 1. For example, n = 40 and p = 0.999 give 39,
      // and n = 1000 and p = 0.025 give 25.
      const auto at = [n](double p) {
        return std::min(static_cast<size_t>(static_cast<double>(n) * p), n - 1);
      };
      const std::string where = "n " + std::to_string(n) + " shape " + std::to_string(shape);
      for (double p : {0.0, 0.025, 0.5, 0.975, 0.999}) {
        EXPECT_EQ(percentile(x.data(), n, p), sorted[at(p)]) << where << " p " << p;
      }
      for (size_t index : {size_t{0}, n / 3, n - 1}) {
        // Each selectAt call gets its own copy of the values and n slots of work space.
        std::vector<double> values = x, work(n);
        EXPECT_EQ(selectAt(values.data(), n, index, work.data()), sorted[index]) << where;
      }
      const std::vector<double> before = x;
      // tailPercentiles is given 3n slots of work space.
      std::vector<double> work(3 * n);
      double low = 0.0, high = 0.0;
      tailPercentiles(x.data(), n, 0.025, 0.975, work.data(), &low, &high);
      EXPECT_EQ(low, sorted[at(0.025)]) << where;
      EXPECT_EQ(high, sorted[at(0.975)]) << where;
      EXPECT_EQ(x, before) << "the values stay as they are";
      double mean = 0.0, ss = 0.0;
      for (double v : x) mean += v / static_cast<double>(n);
      for (double v : x) ss += (v - mean) * (v - mean);
      // Fewer than two values give an SD of 0, which sampleSd must match.
      const double sd = n < 2 ? 0.0 : std::sqrt(ss / static_cast<double>(n - 1));
      EXPECT_NEAR(sampleSd(x.data(), n), sd, 1e-12 * (1.0 + std::fabs(mean))) << where;
    }
  }
  double low = 0.0, high = 0.0;
  // An empty input must give NaN for both ends and must not touch the null buffers.
  tailPercentiles(nullptr, 0, 0.025, 0.975, nullptr, &low, &high);
  EXPECT_TRUE(std::isnan(low) && std::isnan(high));
}

// The kernel against the draws written out in full: the same seed gives the
// same standard normals, draw by draw, and each draw's heritability is
// |L_t x + mu_t|^2 in R averaged over the grid; the engine must also end
// where the k x 1000 draws leave it, a failed factor included, so that the
// next configuration gets the draws it would otherwise. Sizes 1 to 5 and 7
// take the fixed-size and the general loop.
TEST(SummariesHeritability, SameSeedDrawsMatchTheDirectForm) {
  // k is the number of SNPs, T the number of grid values, and failedFactor forces an indefinite
  // covariance.
  struct Case {
    int k, T;
    bool failedFactor;
  };
  // clang-format off
  const Case cases[] = {{1, 1, false}, {2, 4, false}, {3, 3, false}, {4, 1, false},
                        {5, 4, false}, {7, 2, false}, {3, 2, true}};
  // clang-format on
  for (const Case& c : cases) {
    std::vector<double> grid;
    // The grid is 0.0025 times powers of 4: 0.0025, 0.01, 0.04, 0.16.
    for (int t = 0; t < c.T; ++t) grid.push_back(0.0025 * std::pow(4.0, t));
    const Eigen::MatrixXd R = bftest::randomCorr(c.k, 11 + c.k);
    const Eigen::VectorXd z = bftest::randomZ(c.k, 5 + c.k, 2.0);
    const Eigen::VectorXd sd = Eigen::VectorXd::Ones(c.k);
    PostPar kernel(grid, 5000, true);
    // a negative residual variance leaves the posterior covariance indefinite
    const double s2 = c.failedFactor ? -0.5 : kernel.residualVariance(R, z);
    ConfigStats got;
    for (int j = 0; j < c.k; ++j) got.snps.insert(static_cast<uint32_t>(j));
    RNG rng, ref;
    // Both engines start from the same seed, so the reference can replay the kernel's standard
    // normals one by one.
    rng.engine.seed(2024);
    ref.engine.seed(2024);
    kernel.compute(z, sd, R, s2, &rng, &got);
    const std::string where = "k " + std::to_string(c.k) + " T " + std::to_string(c.T);

    std::vector<Eigen::MatrixXd> L;
    for (const auto& V : got.postVcovs) L.push_back(Eigen::LLT<Eigen::MatrixXd>(V).matrixL());
    std::vector<double> h(PostPar::kDraws);
    Eigen::VectorXd x(c.k);
    for (double& hd : h) {
      // The normals are drawn k at a time, draw by draw, the same order in which the kernel is
      // expected to consume them.
      for (int r = 0; r < c.k; ++r) x[r] = ref.normal(ref.engine);
      double sum = 0.0;
      for (int t = 0; t < c.T; ++t) {
        const Eigen::VectorXd b = L[t] * x + got.postMeans[t];
        sum += b.dot(R * b);
      }
      hd = sum / c.T;
    }
    // After kDraws draws both engines must be at the same point, even when the factor failed.
    // Otherwise the next configuration would see shifted draws.
    EXPECT_EQ(rng.normal(rng.engine), ref.normal(ref.engine)) << where;
    if (c.failedFactor) {
      EXPECT_TRUE(std::isnan(got.h2Sd) && std::isnan(got.h2Lower)) << where;
      continue;
    }
    double mean = 0.0, ss = 0.0;
    for (double v : h) mean += v / h.size();
    for (double v : h) ss += (v - mean) * (v - mean);
    std::sort(h.begin(), h.end());
    // The largest draw sets the scale of the relative tolerance for the SD and both ends.
    const double scale = h.back();
    EXPECT_NEAR(got.h2Sd, std::sqrt(ss / (h.size() - 1)), 1e-12 * scale) << where;
    // With 1000 draws the 2.5% and 97.5% points are sorted positions 25 and 975.
    EXPECT_NEAR(got.h2Lower, h[25], 1e-12 * scale) << where;
    EXPECT_NEAR(got.h2Upper, h[975], 1e-12 * scale) << where;
  }
}

// The region-wide sums do not depend on the team: every sum that the draws
// do not enter is bit for bit the same at 1 to 8 threads, and the sums over
// the draws' SD and interval are the list-order sums of the run's own
// configurations (each thread's engine is seeded from the clock, so those
// fields differ from run to run).
TEST(SummariesTeam, SumsRepeatExactlyForAnyTeamSize) {
  // Runs the full enumeration at five team sizes and compares every run with the single-thread
  // one.
  const sim::SimRegion region = smallRegion(true, 5);
  auto dataPtr = makeData(region, 3, {0.0025, 0.01, 0.04}, {"sss"}, false);
  Data& data = *dataPtr;
  const std::vector<ConfigStats> all = enumerate(data);
  ASSERT_GT(all.size(), 100u);

  struct Run {
    Topconfigs top;
    std::vector<double> postK;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (int threads : {1, 2, 3, 5, 8}) {
    auto run = std::make_unique<Run>();
    run->top.configs = all;
    SNPs snps;
    Log log;
    runSummaries(data, run->top, snps, log, threads);
    // postK is copied because data.postk is overwritten by the next run.
    run->postK = data.postk.postK;
    runs.push_back(std::move(run));
  }
  const Topconfigs& one = runs[0]->top;
  for (const auto& run : runs) {
    const Topconfigs& top = run->top;
    double h2Sd = 0.0, h2Lower = 0.0, h2Upper = 0.0;
    for (const ConfigStats& c : top.configs) {
      // After runSummaries, logPost is the linear probability, so these are probability-weighted
      // sums in list order. Exact equality shows the region totals are summed in that same order.
      h2Sd += c.h2Sd * c.logPost;
      h2Lower += c.h2Lower * c.logPost;
      h2Upper += c.logPost * c.h2Upper;
    }
    EXPECT_EQ(top.regionH2Sd, h2Sd);
    EXPECT_EQ(top.regionH2Lower, h2Lower);
    EXPECT_EQ(top.regionH2Upper, h2Upper);
    // None of these fields involves the draws, so they must be bit-identical across all team
    // sizes.
    EXPECT_EQ(top.regionH2, one.regionH2);
    EXPECT_EQ(top.logPostK, one.logPostK);
    EXPECT_EQ(top.logPIP, one.logPIP);
    EXPECT_EQ(top.sumMean, one.sumMean);
    EXPECT_EQ(top.sumSecond, one.sumSecond);
    EXPECT_EQ(run->postK, runs[0]->postK);
    for (size_t i = 0; i < all.size(); ++i) {
      const ConfigStats &a = top.configs[i], &b = one.configs[i];
      ASSERT_EQ(a.logPost, b.logPost) << i;
      ASSERT_EQ(a.logBF, b.logBF) << i;
      ASSERT_EQ(a.h2, b.h2) << i;
      ASSERT_EQ(a.postMean, b.postMean) << i;
      ASSERT_EQ(a.postVcov, b.postVcov) << i;
    }
  }
}

}  // namespace

namespace {

// Result files of a hand-made store over the 12-SNP region.
struct LayoutCase {
  // flags go to makeData. name labels the test instance.
  std::vector<std::string> flags;
  const char* name;
};

class SummariesLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SummariesLayout, ConfigAndSnpFiles) {
  const LayoutCase lc = GetParam();
  const sim::SimRegion region = smallRegion(false, 3);
  auto dataPtr = makeData(region, 3, {0.0025, 0.01}, lc.flags);
  Data& data = *dataPtr;
  // prior-k0 puts prior mass on the empty configuration, so P[0] becomes positive and prob_norm_k
  // must renormalise.
  if (data.flagMap.has("prior-k0")) data.values.priorK0 = 0.5;
  // Every SNP gets a prior inclusion probability of 0.1. log1p(-0.1) is log 0.9 without
  // cancellation. setSnpPriors runs after both lists are filled.
  if (data.flagMap.has("prior-snps")) {
    for (uint32_t i = 0; i < data.nSNPs; ++i) {
      data.priork.logP.push_back(std::log(0.1));
      data.priork.log1mP.push_back(std::log1p(-0.1));
    }
    data.priork.setSnpPriors();
  }
  const bool indexes = data.flagMap.has("write-config-indexes");
  const bool stdEffects = data.flagMap.has("std-effects");

  Topconfigs top;
  // Five configurations with relative log Bayes factors. The {2, 3} entry at -30 ends with
  // negligible probability, which exercises the odds overflow.
  const std::vector<std::pair<IntSet, double>> store = {
      {{4, 11}, 0.0}, {{4}, -0.5}, {{1, 4, 11}, -1.0}, {{11}, -2.0}, {{2, 3}, -30.0}};
  for (const auto& [s, lp] : store) {
    ConfigStats c;
    c.snps = s;
    c.logBF = lp + 3.0;
    // The log posterior is the log Bayes factor plus the configuration's log prior from priork.
    c.logPost = c.logBF + data.priork.getProbConfig(s);
    top.configs.push_back(c);
  }
  // Sorted by descending posterior, because the file's rank column follows list order.
  std::sort(top.configs.begin(), top.configs.end(),
            [](const ConfigStats& a, const ConfigStats& b) { return a.logPost > b.logPost; });
  SNPs snps;
  Log log;
  runSummaries(data, top, snps, log, 2);
  const std::string dir = scratchDir("summ_layout");
  writeResults(data, top, snps, dir + "/r.config", dir + "/r.snp");

  const auto config = readTable(readFile(dir + "/r.config"));
  ASSERT_EQ(config.size(), store.size() + 1);
  // The first 64 characters cover the header up to "sd", so any columns after it are not checked.
  EXPECT_EQ(readFile(dir + "/r.config").substr(0, 64),
            "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd");
  // Odds are taken relative to the top configuration, so its own odds print as 1.
  EXPECT_EQ(config[1][4], "1");
  EXPECT_EQ(config[5][4], "inf");  // probability below 1e-10
  const std::vector<double>& P = data.postk.postK;
  for (size_t i = 1; i < config.size(); ++i) {
    ASSERT_EQ(config[i].size(), 11u) << lc.name;
    const ConfigStats& c = top.configs[i - 1];
    const size_t k = c.snps.size();
    std::string text;
    for (uint32_t j : c.snps) {
      text += (text.empty() ? "" : ",") + (indexes ? std::to_string(j + 1) : region.rsid[j]);
    }
    EXPECT_EQ(config[i][1], text);
    EXPECT_EQ(config[i][0], std::to_string(i));
    EXPECT_EQ(config[i][5], std::to_string(k));
    // within-size probability: never above 1, also with mass on k = 0
    const double pk = P[k] / (1.0 - P[0]);
    EXPECT_NEAR(num(config[i][6]), c.logPost / pk, 1e-5 * c.logPost / pk) << lc.name;
    EXPECT_LE(num(config[i][6]), 1.0 + 1e-9);
    EXPECT_NEAR(num(config[i][3]), c.logBF, 5e-6 * std::fabs(c.logBF));
    const size_t comma = config[i][8].find(',');
    ASSERT_NE(comma, std::string::npos);
    EXPECT_NEAR(num(config[i][8].substr(0, comma)), c.h2Lower, 1e-5 * c.h2Lower);
    // effects: standardised or divided by the dosage SD
    std::vector<std::string> meanText;
    std::stringstream ms(config[i][9]);
    for (std::string f; std::getline(ms, f, ',');) meanText.push_back(f);
    ASSERT_EQ(meanText.size(), k);
    uint32_t u = 0;
    for (uint32_t j : c.snps) {
      // With two grid values, the written mean is their equal-weight average of the standardised
      // posterior means.
      const double standardised = c.postMeans[0][u] / 2.0 + c.postMeans[1][u] / 2.0;
      const double sd = data.sumStatsData.meta.right.at(j).sd;
      const double expected = stdEffects ? standardised : standardised / sd;
      EXPECT_NEAR(num(meanText[u]), expected, 1e-5 * std::fabs(expected)) << lc.name;
      ++u;
    }
  }
  // Only the prior-k0 case may leave mass on k = 0.
  if (data.flagMap.has("prior-k0")) {
    EXPECT_GT(P[0], 0.0);
  } else {
    EXPECT_EQ(P[0], 0.0);
  }

  const std::string snpText = readFile(dir + "/r.snp");
  EXPECT_EQ(snpText.substr(0, snpText.find('\n')),
            "index rsid chromosome position allele1 allele2 maf beta se z prob log10bf mean sd "
            "mean_incl sd_incl");
  const auto rows = readTable(snpText);
  ASSERT_EQ(rows.size(), data.nSNPs + 1u);
  double last = 2.0;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 16u);
    const uint32_t idx = static_cast<uint32_t>(std::stoul(rows[i][0])) - 1;
    EXPECT_EQ(rows[i][1], region.rsid[idx]);
    EXPECT_EQ(rows[i][3], std::to_string(region.position[idx]));
    // The z column must equal beta / se on the same row.
    EXPECT_NEAR(num(rows[i][9]), num(rows[i][7]) / num(rows[i][8]),
                1e-4 * std::fabs(num(rows[i][9])));
    const double prob = num(rows[i][10]);
    EXPECT_LE(prob, last);
    last = prob;
    // Under per-SNP priors the SNP log10 Bayes factor is written as NA. Otherwise a zero PIP gives
    // -inf.
    if (data.flagMap.has("prior-snps")) {
      EXPECT_EQ(rows[i][11], "NA");
    } else if (prob == 0.0) {
      EXPECT_EQ(rows[i][11], "-inf");
    } else {
      EXPECT_TRUE(std::isfinite(num(rows[i][11])));
    }
    // A SNP with zero PIP writes zero for its moments instead of dividing by zero.
    if (prob == 0.0) {
      EXPECT_EQ(rows[i][12], "0");
      EXPECT_EQ(rows[i][14], "0");
      EXPECT_EQ(rows[i][15], "0");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SummariesLayout,
    ::testing::Values(LayoutCase{{}, "plain"}, LayoutCase{{"write-config-indexes"}, "indexes"},
                      LayoutCase{{"std-effects"}, "std"}, LayoutCase{{"prior-snps"}, "priorsnps"},
                      LayoutCase{{"prior-k0"}, "k0"}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// readStats prints a digest of each config row: rsids, prob, mean and sd. The child process's
// stdout is compared with the expected text.
TEST(SummariesConfigFile, ReadBackDigest) {
  const std::string path = scratchDir("config_digest") + "/r.config";
  writeFile(path,
            "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd mean_incl sd_incl\n"
            "1 rs1,rs7 0.625 3.5 1 2 0.9 0.01 [0,0.02] 0.1,0.2 0.01,0.02 0.1,0.2 0.01,0.02\n"
            "2 rs3 0.25 2 2.5 1 0.1 0.005 [0,0.01] -0.3 0.05 -0.3 0.05\n");
  const Topconfigs top;
  const RunResult r = runInChild([&] {
    // std::cout keeps its float format between uses, so it is reset to make the printed digits
    // fixed.
    std::cout << std::defaultfloat << std::setprecision(6);  // earlier tests leave their format
    top.readStats(path);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "rsids = rs1,rs7 prob = 0.625 mean = 0.1,0.2 sd = 0.01,0.02\n"
            "rsids = rs3 prob = 0.25 mean = -0.3 sd = 0.05\n");
}

// Checks prior odds p / (1 - p), the cap at 1 - 1e-10 when p reaches 1, and rsid-to-index mapping
// with duplicates.
TEST(SummariesSnps, PriorOddsAndRsidIndexes) {
  SNPs snps;
  // 0.2 / 0.8 = 0.25.
  EXPECT_NEAR(snps.computePriorOdds(0.2), 0.25, 1e-15);
  const double capped = 1.0 - 1e-10;  // p at or above 1 - eps
  EXPECT_DOUBLE_EQ(snps.computePriorOdds(1.0), capped / (1.0 - capped));
  const char* rsids[4] = {"rs9", "rs2", "rs9", "rs4"};
  for (uint32_t i = 0; i < 4; ++i) {
    snps.table[i].index = i;
    snps.table[i].rsid = rsids[i];
  }
  // rs9 is held twice: the smaller index stays.
  EXPECT_EQ(snps.getRsIDsIndexes(),
            (std::map<std::string, uint32_t>{{"rs2", 1}, {"rs4", 3}, {"rs9", 0}}));
}

// Checks the SNP table's Bayes factors, moments and written line at PIPs of 1, 0.5, 0 and 0.25.
TEST(SummariesSnps, BayesFactorAndMomentEdges) {
  SNPs snps;
  for (uint32_t i = 0; i < 4; ++i) {
    snps.table[i].index = i;
    snps.table[i].rsid = "r" + std::to_string(i);
  }
  // PIPs 1, 0.5, 0 and 0.25; moments chosen to give a negative variance for SNP 3
  const double lp[4] = {0.0, std::log(0.5), -INFINITY, std::log(0.25)};
  const double E1[4] = {0.2, 0.1, 0.0, 0.5};
  const double E2[4] = {0.05, 0.02, 0.0, 0.1};
  for (uint32_t i = 0; i < 4; ++i) {
    snps.table[i].logPIP = lp[i];
    snps.table[i].mean = E1[i];
    snps.table[i].var = E2[i];
  }
  // The sum of exp(logPIP) is 1 + 0.5 + 0 + 0.25 = 1.75.
  EXPECT_NEAR(snps.computeExpec(), 1.75, 1e-12);
  snps.expProb(0);
  // prior: k = 1 and 2 equally likely over 4 SNPs -> q = 3/8
  snps.computeLogBF(2, {std::log(0.5), std::log(0.5)});
  snps.computeBMA();
  // The prior inclusion probability is q = 0.5 * 1/4 + 0.5 * 2/4 = 0.375, so the prior odds are
  // 0.6. SNP 1 has posterior odds 1, so its BF is 1/0.6.
  const double priorOdds = 0.375 / 0.625;
  EXPECT_NEAR(snps.table[1].log10bf, std::log10(1.0 / priorOdds), 1e-12);
  EXPECT_TRUE(std::isfinite(snps.table[0].log10bf));
  // A PIP of 1 is capped at 1 - 1e-10, which keeps its log10 BF finite.
  EXPECT_NEAR(snps.table[0].log10bf, std::log10((1.0 - 1e-10) / 1e-10 / priorOdds), 1e-4);
  EXPECT_EQ(snps.table[2].log10bf, -INFINITY);
  // var = E2 - E1^2 = 0.02 - 0.01. meanIncl = E1 / PIP = 0.1 / 0.5 = 0.2. varIncl = E2 / PIP -
  // meanIncl^2 = 0.04 - 0.04.
  EXPECT_NEAR(snps.table[1].var, 0.02 - 0.01, 1e-15);
  EXPECT_NEAR(snps.table[1].meanIncl, 0.2, 1e-15);
  EXPECT_NEAR(snps.table[1].varIncl, 0.04 - 0.04, 1e-15);
  EXPECT_EQ(snps.table[2].meanIncl, 0.0);
  // SNP 3 gives 0.1 - 0.25 < 0, and its within-inclusion variance 0.4 - 4 is negative too.
  EXPECT_LT(snps.table[3].var, 0.0);
  // sortProb orders by descending PIP, so SNP 0 (PIP 1) comes first and SNP 2 (PIP 0) last.
  const auto rows = snps.sortProb();
  EXPECT_EQ(rows[0].index, 0u);
  EXPECT_EQ(rows[3].index, 2u);
  EXPECT_EQ(snps.getRsIDs(), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));

  // a negative variance has no SD: "NA"; z is recomputed from beta and se
  SumData stats;
  stats.beta = Eigen::VectorXd::Constant(1, 0.2);
  stats.se = Eigen::VectorXd::Constant(1, 0.1);
  const std::string path = scratchDir("summ_snp") + "/line";
  {
    std::ofstream out(path);
    snps.writeLine(out, snps.table[3], stats);
  }
  const auto fields = readTable(readFile(path))[0];
  ASSERT_EQ(fields.size(), 16u);
  // The index is written 1-based, and z is 0.2 / 0.1 = 2. The negative variances at fields 13 and
  // 15 print as NA.
  EXPECT_EQ(fields[0], "4");
  EXPECT_EQ(fields[9], "2");
  EXPECT_EQ(fields[13], "NA");
  EXPECT_EQ(fields[15], "NA");
}

}  // namespace
