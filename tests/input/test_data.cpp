// Region data assembly: used SNPs, priors, the dataset summary, large-effect
// detection, z shrinkage, the joint residual variance and the prior-variance
// grid. Expected values are worked out here from the formulas, not taken from
// the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "input/data.h"
#include "simwriters.h"

namespace {

struct Snp {
  double beta, se;
  double prob = 0.5;
};

// A region written to disk: Z file (beta and se given per SNP, maf 0.3), an LD
// file with the given correlations (identity where none is given) and the
// dataset's file map.
struct Region {
  std::string dir;
  std::map<std::string, std::string> files;
};

Region writeRegion(const std::string& tag, const std::vector<Snp>& snps,
                   const std::map<std::pair<int, int>, double>& corr, uint32_t n,
                   bool withProb = false) {
  Region r;
  r.dir = scratchDir(tag);
  std::string z = "rsid chromosome position allele1 allele2 maf beta se";
  z += withProb ? " prob\n" : "\n";
  for (size_t i = 0; i < snps.size(); ++i) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "rs%zu 1 %zu A G 0.3 %.17g %.17g", i + 1, 1000 + i, snps[i].beta,
                  snps[i].se);
    z += buf;
    if (withProb) {
      std::snprintf(buf, sizeof buf, " %.17g", snps[i].prob);
      z += buf;
    }
    z += "\n";
  }
  std::string ld;
  for (size_t i = 0; i < snps.size(); ++i) {
    for (size_t j = 0; j < snps.size(); ++j) {
      double v = i == j ? 1.0 : 0.0;
      auto it = corr.find({static_cast<int>(std::min(i, j)), static_cast<int>(std::max(i, j))});
      if (it != corr.end()) v = it->second;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v);
      ld += (j ? " " : "") + std::string(buf);
    }
    ld += "\n";
  }
  writeFile(r.dir + "/region.z", z);
  writeFile(r.dir + "/region.ld", ld);
  r.files = {{"z", r.dir + "/region.z"},       {"ld", r.dir + "/region.ld"},
             {"snp", r.dir + "/region.snp"},   {"config", r.dir + "/region.config"},
             {"cred", r.dir + "/region.cred"}, {"master", r.dir + "/master"},
             {"n_samples", std::to_string(n)}};
  return r;
}

FlagMap flags(const std::vector<std::string>& keys) {
  FlagMap fm;
  uint32_t pos = 1;
  for (const std::string& k : keys) fm.insert(k, FlagMap::Entry{pos++, ""});
  return fm;
}

std::unique_ptr<Data> makeData(const Region& r, const std::vector<std::string>& keys,
                               const FlagValues& values = FlagValues()) {
  return std::make_unique<Data>(flags(keys), values, Regionfiles(r.files));
}

// Runs the full assembly with its standard output captured. The correlation
// and Z readers' own progress lines are cut out: what is left starts with the
// closing line of the correlations.
std::string initCaptured(Data& data, Log& log) {
  testing::internal::CaptureStdout();
  data.init(log);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string z = "\r- Reading summary stats            : done!   ";
  EXPECT_NE(out.find(z), std::string::npos) << out;
  const size_t corr = out.find("\r- Reading SNP correlations         : done!   ");
  EXPECT_NE(corr, std::string::npos) << out;
  return corr == std::string::npos ? out : out.substr(corr);
}

std::string summary(const Data& data, Log& log) {
  testing::internal::CaptureStdout();
  data.printSummaryData(log);
  return testing::internal::GetCapturedStdout();
}

std::string summary(const Data& data) {
  Log closed;
  return summary(data, closed);
}

IntSet allOf(uint32_t n) {
  IntSet s;
  for (uint32_t i = 0; i < n; ++i) s.insert(i);
  return s;
}

const char* const kReadLines =
    "\r- Reading SNP correlations         : done!   "
    "\r- Reading input                    : done!   \n";

// Binomial(m, 1/m) of k = 1 .. K renormalised, written out directly.
std::vector<double> binomialPrior(uint32_t m, uint32_t K) {
  std::vector<double> p;
  double total = 0;
  for (uint32_t k = 1; k <= K; ++k) {
    double c = 1.0;
    for (uint32_t i = 0; i < k; ++i) c = c * (m - i) / (i + 1);
    p.push_back(c * std::pow(1.0 / m, k) * std::pow(1.0 - 1.0 / m, m - k));
    total += p.back();
  }
  for (double& x : p) x /= total;
  return p;
}

std::string fmt3(double x) {
  std::ostringstream ss;
  ss.precision(3);
  ss << x;
  return ss.str();
}

TEST(Data, AllSnpsUsedAndBinomialPriorInSummary) {
  Region r = writeRegion("data_all",
                         {{0.1, 0.1}, {0.2, 0.1}, {-0.1, 0.1}, {0.05, 0.1}, {0.0, 0.1}, {0.3, 0.1}},
                         {{{0, 1}, 0.5}}, 5000);
  auto data = makeData(r, {"sss"});
  Log log;
  EXPECT_EQ(initCaptured(*data, log), kReadLines);
  EXPECT_EQ(data->nSamples, 5000u);
  EXPECT_EQ(data->nSNPs, 6u);
  EXPECT_EQ(data->usedSNPs, allOf(6));
  EXPECT_EQ(data->nUsedSNPs, 0u);
  EXPECT_TRUE(data->smallEffects);
  EXPECT_EQ(data->values.priorVar, std::vector<double>{0.0025});
  EXPECT_EQ(data->corrData.maxCorr, 0.95);
  std::string want =
      "\n- Number of GWAS samples           : 5000\n"
      "- Number of SNPs                   : 6\n"
      "- Prior-Pr(# of causal SNPs is k)  : \n  (0 -> 0)";
  std::vector<double> prior = binomialPrior(6, 5);
  for (size_t k = 1; k <= 5; ++k) want += "\n   " + std::to_string(k) + " -> " + fmt3(prior[k - 1]);
  EXPECT_EQ(summary(*data), want + "\n");
}

TEST(Data, PvalueSnpsSelectsByChiSquareThreshold) {
  // p = 0.05: |z| = 1.96 passes (1.96^2 = 3.8416 > 3.84146), 1.95 does not.
  Region r =
      writeRegion("data_pvalue", {{1.95, 1}, {1.96, 1}, {-1.96, 1}, {0.5, 1}, {-3, 1}}, {}, 10000);
  FlagValues values;
  values.pvalueSnps = 0.05;
  values.corrConfig = 0.5;
  values.priorK0 = 0.25;
  auto data = makeData(r, {"sss", "pvalue-snps"}, values);
  Log log;
  initCaptured(*data, log);
  IntSet want{1, 2, 4};
  EXPECT_EQ(data->usedSNPs, want);
  EXPECT_EQ(data->nUsedSNPs, 3u);
  EXPECT_EQ(data->corrData.maxCorr, 0.5);
  const std::string s = summary(*data);
  EXPECT_NE(s.find("- Number of used SNPs              : 3/5\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  (0 -> 0.25)"), std::string::npos) << s;
}

TEST(Data, NoUsedSnpStopsWithMessage) {
  Region r = writeRegion("data_empty", {{0.1, 1}, {0.2, 1}}, {}, 1000);
  FlagValues values;
  values.pvalueSnps = 1e-8;
  RunResult res = runInChild([&] {
    auto data = makeData(r, {"sss", "pvalue-snps"}, values);
    Log log;
    data->init(log);
  });
  EXPECT_EQ(res.status, 1);
  EXPECT_NE(res.err.find("Error : No SNP in file '" + r.files["z"] +
                         "' passes the p-value threshold of '--pvalue-snps' (1e-08)!"),
            std::string::npos)
      << res.err;
}

TEST(Data, KFilePriorReplacesCausalCount) {
  Region r = writeRegion("data_k", {{0.1, 1}, {0.2, 1}, {0.3, 1}}, {}, 1000);
  r.files["k"] = r.dir + "/region.k";
  writeFile(r.files["k"], "0.2 0.2 0.6\n");
  auto data = makeData(r, {"sss", "prior-k"});
  Log log;
  initCaptured(*data, log);
  EXPECT_EQ(data->values.nCausalSnps, 3u);
  EXPECT_EQ(summary(*data),
            "\n- Number of GWAS samples           : 1000\n"
            "- Number of SNPs                   : 3\n"
            "- Prior-Pr(# of causal SNPs is k)  : \n  (0 -> 0)\n   1 -> 0.2\n   2 -> 0.2\n"
            "   3 -> 0.6\n");
}

TEST(Data, PriorSetUpErrorsAndFallbacks) {
  // 3 SNPs with the default of 5 causal SNPs: stopped by the binomial prior;
  // with --prior-k but no "k" entry the same default applies.
  Region r = writeRegion("data_kerr", {{0.1, 1}, {0.2, 1}, {0.3, 1}}, {}, 1000);
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"sss"}, std::vector<std::string>{"sss", "prior-k"}}) {
    RunResult res = runInChild([&] {
      auto data = makeData(r, keys);
      Log log;
      data->init(log);
    });
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.err.find("Error : Cannot specify 5 causal SNPs using '--n-causal-snps' if there "
                           "are 3 SNPs in the region!"),
              std::string::npos)
        << res.err;
  }
  // more K-file values than SNPs
  r.files["k"] = r.dir + "/region.k";
  writeFile(r.files["k"], "0.1 0.1 0.1 0.1\n");
  RunResult res = runInChild([&] {
    auto data = makeData(r, {"sss", "prior-k"});
    Log log;
    data->init(log);
  });
  EXPECT_EQ(res.status, 1);
  EXPECT_NE(res.err.find("contains prior probabilities for 4 causal SNPs but there are 3 SNPs"),
            std::string::npos);
}

TEST(Data, PerSnpPriorsHaveNoPriorLines) {
  Region r =
      writeRegion("data_psnps", {{0.1, 1, 0.5}, {0.2, 1, 0.1}, {0.3, 1, 1.0}}, {}, 1000, true);
  auto data = makeData(r, {"sss", "prior-snps"});
  Log log;
  initCaptured(*data, log);
  EXPECT_EQ(data->priork.state, 2);
  EXPECT_TRUE(data->priork.snpPriors);
  EXPECT_EQ(data->priork.logBase, std::log(0.5) + std::log(0.9) + std::log1p(-1.0));
  // SNP 2 has prior 1: a configuration without it is impossible, with it the
  // prior is the product of the others' terms (never not-a-number)
  EXPECT_EQ(data->priork.getProbConfig(IntSet{0}), -std::numeric_limits<double>::infinity());
  EXPECT_NEAR(data->priork.getProbConfig(IntSet{0, 2}), std::log(0.5 * 0.9 * 1.0), 1e-12);
  EXPECT_EQ(summary(*data),
            "\n- Number of GWAS samples           : 1000\n"
            "- Number of SNPs                   : 3\n");
}

// Per-SNP priors that leave no configuration of positive prior to search
// (every SNP the search may use at 0), and a prior of 1 under --cond, whose
// stepwise search would not hold the SNP, are refused with the input; the
// rest pass. z = 0.1, 4 and 0.3 at n = 1000: only SNP 2 passes --pvalue-snps
// 1e-3.
TEST(Data, PerSnpPriorsThatNoSearchCanUseAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<double> probs;
    std::string message;  // empty: accepted
  };
  const std::string allZero = "' gives prior probability 0 to every SNP in column 'prob'!";
  const std::string usedZero =
      "' gives prior probability 0 in column 'prob' to every SNP that passes the p-value "
      "threshold of '--pvalue-snps' (0.001)!";
  const std::string condCertain =
      "SNP 'rs3' has prior probability 1 in file '%', which '--cond' does not take: the "
      "stepwise search does not hold it!";
  const Case cases[] = {
      {"every SNP at 0", {"sss"}, {0, 0, 0}, "File '%" + allZero},
      {"every SNP at 0, --cond", {"cond"}, {0, 0, 0}, "File '%" + allZero},
      {"every SNP at 0, --pvalue-snps", {"sss", "pvalue-snps"}, {0, 0, 0}, "File '%" + allZero},
      {"the used SNP at 0", {"sss", "pvalue-snps"}, {0.5, 0, 0.5}, "File '%" + usedZero},
      {"one SNP above 0", {"sss"}, {0, 0, 0.5}, ""},
      {"one SNP above 0, --cond", {"cond"}, {0, 0, 0.5}, ""},
      {"the used SNP above 0", {"sss", "pvalue-snps"}, {0, 0.5, 0}, ""},
      {"SNP at 1, --cond", {"cond"}, {0.5, 0.5, 1}, condCertain},
      {"SNP at 1, --sss", {"sss"}, {0.5, 0.5, 1}, ""},
      // --config scores the configuration it is given, whatever its prior.
      {"every SNP at 0, --config", {"config"}, {0, 0, 0}, ""},
      {"SNP at 1, --config", {"config"}, {0.5, 0.5, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Region r =
        writeRegion("data_priors", {{0.1, 1, c.probs[0]}, {4, 1, c.probs[1]}, {0.3, 1, c.probs[2]}},
                    {}, 1000, true);
    std::vector<std::string> keys = c.flags;
    keys.push_back("prior-snps");
    FlagValues values;
    values.pvalueSnps = 1e-3;
    values.nCausalSnps = 2;
    const RunResult res = runInChild([&] {
      auto data = makeData(r, keys, values);
      Log log;
      data->init(log);
    });
    if (c.message.empty()) {
      EXPECT_EQ(res.status, 0) << res.err;
      EXPECT_EQ(res.err, "");
      continue;
    }
    std::string message = c.message;
    message.replace(message.find('%'), 1, r.files.at("z"));
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "\n\nError : " + message + "\n\n");
  }
}

TEST(Data, CondSummaryEndsWithEmptyLine) {
  Region r = writeRegion("data_cond", {{0.1, 1}, {0.2, 1}}, {}, 777);
  FlagValues values;
  values.nCausalSnps = 2;
  auto data = makeData(r, {"cond"}, values);
  Log log;
  initCaptured(*data, log);
  EXPECT_EQ(summary(*data),
            "\n- Number of GWAS samples           : 777\n"
            "- Number of SNPs                   : 2\n\n");
}

TEST(Data, SummaryGoesToTheLogToo) {
  Region r = writeRegion("data_log", {{0.1, 1}, {0.2, 1}}, {}, 1000);
  FlagValues values;
  values.nCausalSnps = 1;
  auto data = makeData(r, {"sss"}, values);
  Log log;
  log.open(r.dir + "/region.log_sss");
  initCaptured(*data, log);
  const std::string out = summary(*data, log);
  log.stream.flush();
  EXPECT_EQ(readFile(r.dir + "/region.log_sss"), out);
  EXPECT_EQ(out,
            "\n- Number of GWAS samples           : 1000\n"
            "- Number of SNPs                   : 2\n"
            "- Prior-Pr(# of causal SNPs is k)  : \n  (0 -> 0)\n   1 -> 1\n");
}

// --- large effects, residual variance and the prior-variance grid ---------

// The grid for a largest variance v, computed from its definition.
std::vector<double> grid(double v) {
  if (!(v > 0.0025)) return {0.0025};
  const double b = std::pow(0.0025 / v, 1.0 / 3);
  return {b * b * b * v, b * b * v, b * v, v};
}

double maxPriorVar(double s2) { return (1.0 - s2) / (1.959964 * 1.959964); }

void expectGrid(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12 * want[i]);
}

TEST(Data, GridFromLargestPriorVariance) {
  Region r = writeRegion("data_grid", {{0.1, 1}, {0.2, 1}}, {}, 1000);
  auto data = makeData(r, {"sss"});
  // s^2 = 0.96: (sqrt(0.04) / 1.959964)^2 = 0.010412...
  EXPECT_NEAR(data->findMaxPriorVar(0.96), 0.04 / (1.959964 * 1.959964), 1e-15);
  EXPECT_NEAR(data->findMaxPriorVar(0.96), 0.010412, 1e-6);
  EXPECT_TRUE(std::isnan(data->findMaxPriorVar(1.5)));
  struct Case {
    double v;
    std::vector<double> sds;  // rounded as printed
  };
  for (const Case& c : {Case{0.04, {0.05, 0.0794, 0.126, 0.2}},
                        Case{0.04 / (1.959964 * 1.959964), {0.05, 0.0634, 0.0804, 0.102}},
                        Case{0.0025, {0.05}}, Case{0.001, {0.05}}, Case{std::nan(""), {0.05}}}) {
    SCOPED_TRACE(c.v);
    data->updatePriorVar(c.v);
    expectGrid(data->values.priorVar, grid(c.v));
    ASSERT_EQ(data->values.priorVar.size(), c.sds.size());
    for (size_t i = 0; i < c.sds.size(); ++i) {
      EXPECT_EQ(fmt3(std::sqrt(data->values.priorVar[i])), fmt3(c.sds[i]));
    }
  }
}

TEST(Data, PrintPriorVar) {
  Region r = writeRegion("data_ppv", {{0.1, 1}, {0.2, 1}}, {}, 1000);
  Log log;
  log.open(r.dir + "/x.log_sss");
  auto data = makeData(r, {"sss"});
  data->updatePriorVar(0.04);
  testing::internal::CaptureStdout();
  data->printPriorVar(log);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\r- Updated prior SD of effect sizes : 0.05 0.0794 0.126 0.2 \n");
  log.stream.flush();
  EXPECT_EQ(readFile(r.dir + "/x.log_sss"),
            "\n- Updated prior SD of effect sizes : 0.05 0.0794 0.126 0.2 \n");
  // nothing with a single variance or with --prior-std
  data->updatePriorVar(0.001);
  auto withStd = makeData(r, {"sss", "prior-std"});
  withStd->updatePriorVar(0.04);
  testing::internal::CaptureStdout();
  data->printPriorVar(log);
  withStd->printPriorVar(log);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Data, NoLargeEffectChangesNothing) {
  // n = 1000, largest |z| = 3: d = 1 / 1.009 > 0.99
  Region r = writeRegion("data_small", {{3, 1}, {-2.5, 1}, {1, 1}}, {}, 1000);
  FlagValues values;
  values.nCausalSnps = 2;
  auto data = makeData(r, {"sss"}, values);
  Log log;
  EXPECT_EQ(initCaptured(*data, log), kReadLines);
  EXPECT_TRUE(data->smallEffects);
  EXPECT_EQ(data->sumStatsData.stats[0].z, 3.0);
  EXPECT_EQ(data->values.priorVar, std::vector<double>{0.0025});
  // an empty set behaves the same
  data->estSigmaSqJoint(IntSet());
  EXPECT_TRUE(data->smallEffects);
}

TEST(Data, SingleLargeEffectShrinksAllAndSetsGrid) {
  // n = 1000, z = 4: d = 1 / 1.016 < 0.99; the other SNPs are shrunk too.
  const double n = 1000;
  Region r = writeRegion("data_one", {{0.5, 1}, {4, 1}, {-2, 1}}, {{{0, 1}, 0.3}}, 1000);
  FlagValues values;
  values.nCausalSnps = 2;
  auto data = makeData(r, {"sss"}, values);
  Log log;
  const std::string out = initCaptured(*data, log);
  EXPECT_FALSE(data->smallEffects);
  const double zs[] = {0.5, 4, -2};
  for (int i = 0; i < 3; ++i) {
    const double d = 1.0 / (zs[i] * zs[i] / n + 1.0);
    EXPECT_NEAR(data->sumStatsData.stats[i].z, zs[i] * std::sqrt(d), 1e-14);
  }
  EXPECT_NEAR(data->sumStatsData.stats[1].z, 3.968, 1e-3);
  // beta and se as read
  EXPECT_EQ(data->sumStatsData.stats[1].beta, 4.0);
  // one SNP in the joint estimate: s^2 = 1 - z'^2 / n = d, accepted at once
  const double d = 1.0 / (16.0 / n + 1.0);
  const std::vector<double> want = grid(maxPriorVar(d));
  expectGrid(data->values.priorVar, want);
  std::string sds;
  for (double v : want) sds += fmt3(std::sqrt(v)) + " ";
  EXPECT_EQ(out,
            std::string(kReadLines) + "\n\r- Updated prior SD of effect sizes : " + sds + "\n");
}

TEST(Data, PriorStdKeepsVariancesButShrinks) {
  Region r = writeRegion("data_std", {{0.5, 1}, {4, 1}}, {}, 1000);
  FlagValues values;
  values.nCausalSnps = 2;
  values.priorVar = {0.01, 0.04};
  auto data = makeData(r, {"sss", "prior-std"}, values);
  Log log;
  const std::string out = initCaptured(*data, log);
  EXPECT_FALSE(data->smallEffects);
  EXPECT_NEAR(data->sumStatsData.stats[1].z, 4.0 / std::sqrt(1.016), 1e-14);
  EXPECT_EQ(data->values.priorVar, (std::vector<double>{0.01, 0.04}));
  EXPECT_EQ(out, std::string(kReadLines) + "\n");
}

// q = z' R^-1 z for two SNPs, written out.
double quad2(double z1, double z2, double r) {
  return (z1 * z1 + z2 * z2 - 2 * r * z1 * z2) / (1 - r * r);
}

TEST(Data, JointResidualVarianceOverPrunedSet) {
  const double n = 2000;
  // SNPs 0 and 2 are large effects with r = 0.6 (kept together at 0.95);
  // SNP 1 is a large effect with r = 0.97 to SNP 0 and a smaller |z|, so the
  // first pass prunes it. SNP 3 is small.
  Region r = writeRegion("data_joint", {{8, 1}, {7, 1}, {-6, 1}, {1, 1}},
                         {{{0, 1}, 0.97}, {{0, 2}, 0.6}, {{1, 2}, 0.55}}, 2000);
  FlagValues values;
  values.nCausalSnps = 2;
  auto data = makeData(r, {"sss"}, values);
  Log log;
  initCaptured(*data, log);
  auto shrunk = [n](double z) { return z / std::sqrt(z * z / n + 1.0); };
  const double s2 = 1.0 - quad2(shrunk(8), shrunk(-6), 0.6) / n;
  ASSERT_GT(s2, 0.0);
  expectGrid(data->values.priorVar, grid(maxPriorVar(s2)));

  // computeSigmaSqJoint directly: empty slice gives 1, a 2 x 2 slice the formula
  SumData empty;
  EXPECT_EQ(data->computeSigmaSqJoint(empty), 1.0);
  SumData S;
  S.z = Eigen::Vector2d(3.0, -2.0);
  S.R = (Eigen::Matrix2d() << 1, 0.25, 0.25, 1).finished();
  EXPECT_NEAR(data->computeSigmaSqJoint(S), 1.0 - quad2(3, -2, 0.25) / n, 1e-15);
}

TEST(Data, NonPositiveResidualVarianceFallsBackToStrongestSnp) {
  // Three uncorrelated SNPs too strong for n = 1000: the joint estimate is
  // below 0 at every threshold, so the strongest SNP's own value is used.
  const double n = 1000;
  Region r = writeRegion("data_fallback", {{38, 1}, {40, 1}, {-39, 1}}, {}, 1000);
  FlagValues values;
  values.nCausalSnps = 2;
  auto data = makeData(r, {"sss"}, values);
  Log log;
  const std::string out = initCaptured(*data, log);
  double q = 0;
  for (double z : {38.0, 40.0, -39.0}) q += z * z / (z * z / n + 1.0);
  ASSERT_LT(1.0 - q / n, 0.0);
  const double s2 = 1.0 / (1600.0 / n + 1.0);
  expectGrid(data->values.priorVar, grid(maxPriorVar(s2)));
  EXPECT_NE(out.find("\n\r- Estimating residual variance     : +"
                     "\r- Estimating residual variance     : -"
                     "\r- Updated prior SD of effect sizes : "),
            std::string::npos)
      << out;
}

TEST(Data, ConfigModeSetUpReadsNothing) {
  Region r = writeRegion("data_cfg", {{0.1, 1}, {0.2, 1}}, {}, 1234);
  auto data = makeData(r, {"config"});
  FlagValues values;
  values.corrConfig = 0.8;
  data->init(flags({"config"}), values, Regionfiles(r.files));
  EXPECT_EQ(data->nSamples, 1234u);
  EXPECT_EQ(data->corrData.maxCorr, 0.8);
  EXPECT_EQ(data->nSNPs, 0u);
  EXPECT_EQ(data->priork.state, 0);
  data->readSumStats();
  data->readCorr();
  EXPECT_EQ(data->nSNPs, 2u);
  EXPECT_EQ(data->corrData.corr.size(), 1u);
  EXPECT_EQ(data->priork.state, 0);
  // a second read of the correlations is refused
  RunResult res = runInChild([&] { data->readCorr(); });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "Error : SNP correlations parser is not uninitialized!\n\n");
}

TEST(Data, ReadsBcorWhenGivenElseLd) {
  // A simulated region with a large effect, read once from its LD file and
  // once from its BCOR file (32-bit values): the store holds the file's values
  // and both give the same large-effect decision.
  sim::SimParams p;
  p.direct = true;
  p.nSnps = 40;
  p.nSamples = 3000;
  p.largeEffects = true;
  p.seed = 7;
  const sim::SimRegion region = sim::simulateRegion(p);
  const std::string dir = scratchDir("data_bcor");
  sim::DatasetOptions opt;
  opt.ld = true;
  opt.bcor = true;
  opt.bcorWidth = 1;
  const sim::DatasetFiles files = sim::writeDataset(region, dir + "/r", opt);
  FlagValues values;
  values.nCausalSnps = 2;
  for (bool bcor : {false, true}) {
    SCOPED_TRACE(bcor ? "bcor" : "ld");
    Region r;
    r.dir = dir;
    r.files = {{"z", files.z},
               {"n_samples", std::to_string(files.nSamples)},
               {"master", dir + "/master"},
               {bcor ? "bcor" : "ld", bcor ? files.bcor : files.ld}};
    auto data = makeData(r, {"sss"}, values);
    Log log;
    initCaptured(*data, log);
    ASSERT_EQ(data->corrData.corr.size(), 40u * 39 / 2);
    size_t at = 0;
    for (uint32_t i = 0; i < 40; ++i) {
      for (uint32_t j = i + 1; j < 40; ++j, ++at) {
        const double r_ij = region.corr(i, j);
        const double want = bcor ? sim::decodeBcorValue(sim::encodeBcorValue(r_ij, 1), 1) : r_ij;
        ASSERT_EQ(data->corrData.corr[at], want) << i << "," << j;
      }
    }
    EXPECT_FALSE(data->smallEffects);
    EXPECT_EQ(data->values.priorVar.size(), 4u);
  }
}

TEST(Data, RunPrintsEachDatasetSummary) {
  // Two datasets through the real program: an LD region with a large effect
  // and a BCOR region without one.
  const std::string dir = scratchDir("data_run");
  sim::SimParams p;
  p.direct = true;
  p.nSnps = 60;
  p.nSamples = 4000;
  p.largeEffects = true;
  p.seed = 11;
  const sim::DatasetFiles a = sim::writeDataset(sim::simulateRegion(p), dir + "/a");
  p.largeEffects = false;
  p.effectSize = 0.02;
  p.nSnps = 30;
  p.seed = 12;
  sim::DatasetOptions bcorOnly;
  bcorOnly.ld = false;
  bcorOnly.bcor = true;
  const sim::DatasetFiles b = sim::writeDataset(sim::simulateRegion(p), dir + "/b", bcorOnly);
  const std::vector<std::string> cols{"z", "ld", "bcor", "snp", "config", "cred", "n_samples"};
  sim::writeMasterFile(dir + "/master", cols, {sim::masterRow(a, cols), sim::masterRow(b, cols)});

  RunResult sss = runQuellar({"--sss", "--in-files", dir + "/master"});
  EXPECT_EQ(sss.status, 0) << sss.err;
  const std::vector<double> prior60 = binomialPrior(60, 5), prior30 = binomialPrior(30, 5);
  auto priorLines = [](const std::vector<double>& prior) {
    std::string t = "- Prior-Pr(# of causal SNPs is k)  : \n  (0 -> 0)";
    for (size_t k = 1; k <= prior.size(); ++k)
      t += "\n   " + std::to_string(k) + " -> " + fmt3(prior[k - 1]);
    return t + "\n";
  };
  const std::string first =
      "\n- Number of GWAS samples           : 4000\n- Number of SNPs                   : 60\n" +
      priorLines(prior60);
  const std::string second =
      "\n- Number of GWAS samples           : 4000\n- Number of SNPs                   : 30\n" +
      priorLines(prior30);
  const size_t at = sss.out.find(first), at2 = sss.out.find(second);
  EXPECT_NE(at, std::string::npos) << sss.out;
  EXPECT_NE(at2, std::string::npos) << sss.out;
  EXPECT_LT(at, at2);
  // the large effect of the first region gives it the four-point grid
  const size_t grid = sss.out.find("\r- Updated prior SD of effect sizes : 0.05 ");
  EXPECT_LT(grid, at);
  EXPECT_EQ(sss.out.find("Updated prior SD", grid + 10), std::string::npos);

  // --cond prints each region's summary without the prior lines.
  RunResult cond = runQuellar({"--cond", "--in-files", dir + "/master"});
  EXPECT_EQ(cond.status, 0) << cond.err;
  EXPECT_NE(cond.out.find("\n- Number of GWAS samples           : 4000\n"
                          "- Number of SNPs                   : 60\n\n"),
            std::string::npos)
      << cond.out;

  RunResult none = runQuellar({"--sss", "--in-files", dir + "/master", "--pvalue-snps", "1e-300"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Error : No SNP in file '" + a.z +
                          "' passes the p-value threshold of '--pvalue-snps' (1e-300)!"),
            std::string::npos)
      << none.err;
}

}  // namespace
