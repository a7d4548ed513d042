// The stepwise conditional search and the conditional z-scores: which SNPs it
// selects on simulated regions, its steps and closing lines on small regions
// made by hand, and the conditional z-scores against a direct solve.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "base/log.h"
#include "base/numeric.h"
#include "common/search_fixture.h"
#include "common/testutil.h"
#include "input/masterfile.h"
#include "model/config.h"
#include "model/search.h"

using namespace searchtest;

namespace {

struct CondRun {
  std::vector<ConfigStats> steps;
  IntSet selected;
  bool converged = false;
  double threshold = 0;
  std::string out;
};

// Runs the search with standard output captured. K is the region's bound,
// which the data input sets.
CondRun runCond(Data& data, uint32_t K, const FlagMap& flags = FlagMap(),
                const std::function<void(FlagValues&)>& adjust = {}) {
  data.values.nCausalSnps = K;
  FlagValues values = data.values;
  if (adjust) adjust(values);
  Masterfile masterfile;
  Search search(flags, values, masterfile, Regionfiles(), data);
  Log log;
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  search.runCond(log);
  std::cout.rdbuf(old);
  return {search.condSteps, search.current, search.converged, search.chiSqThreshold, sink.str()};
}

// Three SNPs: SNP 1 leads (z = 8); SNP 2 has its own signal and correlation r
// with SNP 1; SNP 3 is noise, uncorrelated with both. With r = -0.3 and z2 = 6
// adding SNP 2 raises z'R^-1 z from 64 to 141.5 (statistic about 78); SNP 3
// adds about 1.3.
std::unique_ptr<Data> threeSnps(double r, double z2) {
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(3, 3);
  R(0, 1) = R(1, 0) = r;
  return makeData(handRegion({8.0, z2, 0.5}, R), 3, false);
}

}  // namespace

// Two causal SNPs in low LD are both selected; with one causal SNP the search
// stops after the lead, which is the causal SNP. A strong lead (|z| about 30
// at n = 10,000, about 12 at n = 574) leaves the null SNPs' statistics as
// they are: scored against the one-SNP likelihood, each would gain
// -n ln(1 - (z^2/n)^2), about 81 and 37, and the best of them would enter.
TEST(CondSearch, SelectsTheCausalSnpsOfSimulatedRegions) {
  struct Case {
    const char* name;
    std::vector<uint32_t> causal;
    std::vector<double> effects;
    uint32_t n;
  };
  const Case cases[] = {{"two", {40, 160}, {0.06, -0.05}, 20000},
                        {"one", {90}, {0.06}, 20000},
                        {"one strong, n = 10000", {90}, {0.3}, 10000},
                        {"one strong, n = 574", {90}, {0.5}, 574}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimParams p;
    p.nSnps = 200;
    p.nSamples = c.n;
    p.direct = true;
    p.seed = 11;
    p.causal = c.causal;
    p.effects = c.effects;
    const sim::SimRegion region = sim::simulateRegion(p);
    ASSERT_LT(std::abs(region.corr(c.causal.front(), c.causal.back())),
              c.causal.size() > 1 ? 0.2 : 2);
    auto data = makeData(region, 5, false);
    const CondRun run = runCond(*data, 5);
    EXPECT_TRUE(run.converged);
    EXPECT_EQ(run.selected, IntSet(c.causal.begin(), c.causal.end()));
    EXPECT_EQ(run.steps.size(), c.causal.size() + 1);
  }
}

// The records of each step, the threshold and the closing line.
TEST(CondSearch, StepsAndClosingLines) {
  const double n = 10000;
  const double ll0 = -0.5 * n * kLogTwoPi - 0.5 * n;
  const double ll1 = -0.5 * n * kLogTwoPi - 0.5 * n * std::log(1.0 - 64.0 / n) - 0.5 * (n - 1);
  {
    SCOPED_TRACE("K = 1: the lead alone, no opening line");
    auto data = threeSnps(-0.3, 6.0);
    const CondRun run = runCond(*data, 1);
    ASSERT_EQ(run.steps.size(), 2u);
    EXPECT_TRUE(run.steps[0].snps.empty());
    EXPECT_DOUBLE_EQ(run.steps[0].logLik, ll0);
    EXPECT_TRUE(std::isnan(run.steps[0].chiSq));
    EXPECT_EQ(run.steps[1].snps, IntSet{0});
    EXPECT_NEAR(run.steps[1].logLik, ll1, 1e-9 * std::abs(ll1));
    EXPECT_NEAR(run.steps[1].chiSq, 2 * (ll1 - ll0), 1e-6);
    EXPECT_EQ(run.out,
              "\r- 2 configurations evaluated (1/1) : reached maximum number of allowed causal "
              "SNPs\n");
  }
  {
    SCOPED_TRACE("every step passes up to K");
    auto data = threeSnps(-0.3, 6.0);
    const CondRun run = runCond(*data, 2);
    ASSERT_EQ(run.steps.size(), 3u);
    EXPECT_EQ(run.selected, (IntSet{0, 1}));
    EXPECT_EQ(run.steps[2].snps, run.selected);
    EXPECT_DOUBLE_EQ(run.steps[2].chiSq, 2 * (run.steps[2].logLik - run.steps[1].logLik));
    EXPECT_GE(run.steps[2].chiSq, 29.71679);
    EXPECT_FALSE(run.converged);
    EXPECT_EQ(run.out,
              "\r- 1 configurations evaluated (1/2)\r- 3 configurations evaluated (2/2) : reached "
              "maximum number of allowed causal SNPs\n");
  }
  {
    SCOPED_TRACE("the third SNP fails the threshold");
    auto data = threeSnps(-0.3, 6.0);
    const CondRun run = runCond(*data, 3);
    EXPECT_EQ(run.steps.size(), 3u);
    EXPECT_TRUE(run.converged);
    EXPECT_DOUBLE_EQ(run.threshold, 29.71679);
    EXPECT_EQ(run.out,
              "\r- 1 configurations evaluated (1/3)\r- 3 configurations evaluated (3/3) : "
              "converged after 2 causal SNPs\n");
  }
  {
    SCOPED_TRACE("--cond-pvalue sets the threshold; a lenient one adds the noise SNP too");
    auto data = threeSnps(-0.3, 6.0);
    FlagMap flags;
    flags.insert("cond-pvalue", FlagMap::Entry{1, "0.9"});
    const CondRun run = runCond(*data, 3, flags, [](FlagValues& v) { v.condPvalue = 0.9; });
    EXPECT_NEAR(run.threshold, 0.01579077, 1e-7);  // chi-square(1) quantile at 0.1
    EXPECT_EQ(run.selected, (IntSet{0, 1, 2}));
  }
  {
    SCOPED_TRACE("every candidate selected: converged");
    auto data = threeSnps(-0.3, 6.0);
    FlagMap flags;
    flags.insert("cond-pvalue", FlagMap::Entry{1, "0.9"});
    const CondRun run = runCond(*data, 5, flags, [](FlagValues& v) { v.condPvalue = 0.9; });
    EXPECT_EQ(run.steps.size(), 4u);
    EXPECT_TRUE(run.converged);
    EXPECT_NE(run.out.find("(4/5) : converged after 3 causal SNPs\n"), std::string::npos)
        << run.out;
  }
}

// The records of the first two steps against the log-likelihoods of the
// nested fits computed directly: ll(S) = -n c/2 - (n/2) ln(1 - z_S' R_S^-1 z_S / n)
// - (n - |S|)/2 with an LDLT solve, the lead and its extensions alike, so the
// second step's statistic is the likelihood ratio of the two fits.
TEST(CondSearch, StepStatisticsAreLikelihoodRatiosOfNestedFits) {
  struct Case {
    const char* name;
    double zLead;
    uint32_t n;
  };
  const Case cases[] = {{"n = 574, lead z = 10", 10.0, 574},
                        {"n = 10000, lead z = 30", 30.0, 10000},
                        {"n = 10000, lead z = -8", -8.0, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> z = {1.5, c.zLead, 0.3 * c.zLead + 2.0, -1.0};
    Eigen::MatrixXd R(4, 4);
    R << 1, 0.2, 0.1, 0.0,  //
        0.2, 1, 0.4, -0.3,  //
        0.1, 0.4, 1, 0.2,   //
        0.0, -0.3, 0.2, 1;
    auto data = makeData(handRegion(z, R, c.n), 2, false);
    const double n = c.n;
    auto ll = [&](const std::vector<uint32_t>& S) {
      const auto k = static_cast<Eigen::Index>(S.size());
      Eigen::MatrixXd RS(k, k);
      Eigen::VectorXd zS(k);
      for (Eigen::Index a = 0; a < k; ++a) {
        zS[a] = z[S[a]];
        for (Eigen::Index b = 0; b < k; ++b) RS(a, b) = R(S[a], S[b]);
      }
      const double s2 = 1.0 - zS.dot(RS.ldlt().solve(zS)) / n;
      return -0.5 * n * kLogTwoPi - 0.5 * n * std::log(s2) - 0.5 * (n - static_cast<double>(k));
    };
    const double ll0 = ll({});
    const double ll1 = ll({1});
    uint32_t best = 0;
    double ll2 = -std::numeric_limits<double>::infinity();
    for (uint32_t s : {0u, 2u, 3u}) {
      const double v = ll({std::min(s, 1u), std::max(s, 1u)});
      if (v > ll2) {
        ll2 = v;
        best = s;
      }
    }
    FlagMap flags;
    flags.insert("cond-pvalue", FlagMap::Entry{1, "0.999"});
    const CondRun run = runCond(*data, 2, flags, [](FlagValues& v) { v.condPvalue = 0.999; });
    ASSERT_EQ(run.steps.size(), 3u);
    EXPECT_EQ(run.steps[1].snps, IntSet{1});
    EXPECT_NEAR(run.steps[1].logLik, ll1, 1e-9 * std::abs(ll1));
    EXPECT_NEAR(run.steps[1].chiSq, 2 * (ll1 - ll0), 1e-6);
    EXPECT_EQ(run.steps[2].snps, (IntSet{std::min(best, 1u), std::max(best, 1u)}));
    EXPECT_NEAR(run.steps[2].chiSq, 2 * (ll2 - ll1), 1e-6);
  }
}

// A lead whose z^2 reaches the sample size has no likelihood (1 - z^2/n is not
// positive): the run stops naming the SNP and the Z file.
TEST(CondSearch, LeadTooLargeForTheSampleSizeStops) {
  struct Case {
    const char* name;
    double zLead;
  };
  const Case cases[] = {{"z^2 above n", 11.0}, {"z^2 equal to n", -10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runInChild([&] {
      auto data =
          makeData(handRegion({1.0, c.zLead, 2.0}, Eigen::MatrixXd::Identity(3, 3), 100), 2, false);
      Masterfile masterfile;
      FlagValues values = data->values;
      values.nCausalSnps = 2;
      Search search(FlagMap(), values, masterfile,
                    Regionfiles(std::map<std::string, std::string>{{"z", "r.z"}}), *data);
      Log log;
      search.runCond(log);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error : The z-score of SNP 'rs2' in file 'r.z' is too large for the sample size "
              "100!\n\n");
  }
}

// With K >= 50 the search draws the search's progress line at steps 50, 100, ...
TEST(CondSearch, ProgressLineEveryFiftySteps) {
  std::vector<double> z(60);
  for (size_t i = 0; i < z.size(); ++i) z[i] = 9.0 - 0.1 * static_cast<double>(i);
  auto data = makeData(handRegion(z, Eigen::MatrixXd::Identity(60, 60)), 5, false);
  FlagMap flags;
  flags.insert("cond-pvalue", FlagMap::Entry{1, "0.999"});
  const CondRun run = runCond(*data, 55, flags, [](FlagValues& v) {
    v.condPvalue = 0.999;
    v.nIter = 200;
  });
  EXPECT_EQ(run.selected.size(), 55u);
  EXPECT_EQ(
      run.out,
      "\r- 1 configurations evaluated (1/55)\r- 0 configurations evaluated (25.000/100%)\r- "
      "56 configurations evaluated (55/55) : reached maximum number of allowed causal SNPs\n");
}

// A new SNP whose squared multiple correlation with the selected SNPs is above
// --collinear-tol, or whose correlation with one of them is above
// --corr-config, is never added; when every candidate is excluded the search
// ends as converged.
TEST(CondSearch, CollinearAndTooCorrelatedSnpsAreExcluded) {
  struct Case {
    const char* name;
    double r, tol, corrConfig;
    IntSet selected;
  };
  // With r = 0.9, q = 0.81 and SNP 2 (z = 1, so conditionally strong) is added
  // only when the tolerance lets it through.
  const Case cases[] = {
      {"q below tolerance", 0.9, 0.9, 0.95, {0, 1}},
      {"q above tolerance", 0.9, 0.8, 0.95, {0}},
      {"pair above corr-config", 0.9, 0.9, 0.85, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::MatrixXd R = Eigen::MatrixXd::Identity(3, 3);
    R(0, 1) = R(1, 0) = c.r;
    auto data = makeData(handRegion({8.0, 1.0, 0.5}, R), 3, false, c.corrConfig);
    const CondRun run =
        runCond(*data, 2, FlagMap(), [&](FlagValues& v) { v.collinearTol = c.tol; });
    EXPECT_EQ(run.selected, c.selected);
    EXPECT_EQ(run.converged, c.selected.size() == 1);
  }
  // The one remaining candidate is excluded: the step's statistic is minus
  // infinity and the search converges.
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
  R(0, 1) = R(1, 0) = 0.97;
  auto data = makeData(handRegion({8.0, 1.0}, R), 2, false);
  const CondRun run = runCond(*data, 2);
  EXPECT_EQ(run.selected, IntSet{0});
  EXPECT_TRUE(run.converged);
  EXPECT_NE(run.out.find("(2/2) : converged after 1 causal SNPs\n"), std::string::npos) << run.out;
}

// The conditional z-scores against a direct solve of the joint model: for SNP
// j and conditioning set S, w = r_jS R_S^-1 z_S, s2 = 1 - z_S' R_S^-1 z_S / n,
// z_j|S = (z_j - w) / sqrt(s2 + (w z_j - z_j^2) / n); the conditioning SNPs get 0.
TEST(CondZ, MatchesADirectSolve) {
  sim::SimParams p;
  p.nSnps = 60;
  p.nSamples = 20000;
  p.seed = 5;
  p.nCausal = 3;
  const sim::SimRegion region = sim::simulateRegion(p);
  auto data = makeData(region, 5, false);
  const double n = data->nSamples;
  const Eigen::VectorXd z = region.z;
  for (const IntSet& config : {IntSet{17}, IntSet{5, 40}, IntSet{3, 22, 51}}) {
    SCOPED_TRACE(config.size());
    Masterfile masterfile;
    Search search(FlagMap(), data->values, masterfile, Regionfiles(), *data);
    ConfigStats last;
    last.snps = config;
    search.condSteps = {ConfigStats(), last};
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    search.computeCondZ();
    std::cout.rdbuf(old);
    const Eigen::MatrixXd& got = search.condz.condZ;
    ASSERT_EQ(got.rows(), 60);
    ASSERT_EQ(got.cols(), static_cast<Eigen::Index>(config.size()));
    int c = 0;
    for (uint32_t sc : config) {
      std::vector<uint32_t> S;
      for (uint32_t s : config)
        if (s != sc || config.size() == 1) S.push_back(s);
      const auto k = static_cast<Eigen::Index>(S.size());
      Eigen::MatrixXd RS(k, k);
      Eigen::VectorXd zS(k);
      for (Eigen::Index a = 0; a < k; ++a) {
        zS[a] = z[S[a]];
        for (Eigen::Index b = 0; b < k; ++b) RS(a, b) = region.R(S[a], S[b]);
      }
      const Eigen::VectorXd RinvZ = RS.ldlt().solve(zS);
      const double s2 = 1.0 - zS.dot(RinvZ) / n;
      for (uint32_t j = 0; j < 60; ++j) {
        double want = 0.0;
        if (std::find(S.begin(), S.end(), j) == S.end()) {
          Eigen::VectorXd r(k);
          for (Eigen::Index a = 0; a < k; ++a) r[a] = region.R(j, S[a]);
          const double w = r.dot(RinvZ);
          want = (z[j] - w) / std::sqrt(s2 + (w * z[j] - z[j] * z[j]) / n);
        }
        EXPECT_NEAR(got(j, c), want, 1e-9 * (1.0 + std::abs(want))) << "row " << j;
      }
      ++c;
    }
  }
}

// A conditional z-score whose variance comes out negative (z-scores too large
// for the sample size and their correlation) stops the run with the SNP named
// instead of reaching the file as a not-a-number.
TEST(CondZ, UncomputableScoreStopsWithTheSnp) {
  const RunResult r = runInChild([] {
    auto data = makeData(handRegion({9.0, 9.5}, Eigen::MatrixXd::Identity(2, 2), 100), 1, false);
    Masterfile masterfile;
    Search search(FlagMap(), data->values, masterfile,
                  Regionfiles(std::map<std::string, std::string>{{"z", "r.z"}}), *data);
    ConfigStats last;
    last.snps = IntSet{0};
    search.condSteps = {ConfigStats(), last};
    search.computeCondZ();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error : The z-score of SNP 'rs2' conditional on the SNPs selected for the summary "
            "statistics in file 'r.z' cannot be computed!\n\n");
}
