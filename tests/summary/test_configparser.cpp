// End-to-end tests of the single-configuration mode (--config): the binary's
// report on regions made here, checked against least-squares fits and the
// posterior formulas computed independently in the test.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/bf_util.h"
#include "common/testutil.h"
#include "simregion.h"
#include "simwriters.h"

namespace {

constexpr double kC = 1.837877176675133;  // the log-likelihood's constant
constexpr double kLn10 = 2.302585092994046;
const std::vector<std::string> kColumns = {"z", "ld", "log", "n_samples"};

std::string exact(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// A region written from its z-scores and correlations: SNPs rs1, rs2, ...,
// beta = z * se with se 0.01; files r.z, r.ld, r.log and the master file
// "master", all relative to dir.
void writeRegion(const std::string& dir, const Eigen::VectorXd& z, const Eigen::MatrixXd& R,
                 uint32_t n, const std::vector<double>& maf = {}) {
  std::string zText = "rsid chromosome position allele1 allele2 maf beta se\n", ld;
  for (Eigen::Index i = 0; i < z.size(); ++i) {
    const double f = maf.empty() ? 0.3 : maf[i];
    zText += "rs" + std::to_string(i + 1) + " 1 " + std::to_string(1000 + i) + " A G " + exact(f) +
             " " + exact(z[i] * 0.01) + " 0.01\n";
    for (Eigen::Index j = 0; j < z.size(); ++j) ld += (j ? " " : "") + exact(R(i, j));
    ld += "\n";
  }
  writeFile(dir + "/r.z", zText);
  writeFile(dir + "/r.ld", ld);
  writeFile(dir + "/master", "z;ld;log;n_samples\nr.z;r.ld;r.log;" + std::to_string(n) + "\n");
}

RunResult runConfig(const std::string& dir, const std::string& rsids,
                    std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--config", "--in-files", "master", "--rsids", rsids};
  args.insert(args.end(), extra.begin(), extra.end());
  return runQuellar(args, dir);
}

// "- <label> : <value>" lines of a report, by label (blank padding removed).
std::map<std::string, std::string> reportLines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(" : ");
    if (line.rfind("- ", 0) != 0 || colon == std::string::npos) continue;
    std::string label = line.substr(2, colon - 2);
    label.erase(label.find_last_not_of(' ') + 1);
    out[label] = line.substr(colon + 3);
  }
  return out;
}

// A number in fixed notation with exactly d decimals.
bool fixedDecimals(const std::string& text, size_t d) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos || text.size() - dot - 1 != d) return false;
  size_t used = 0;
  std::stod(text, &used);
  return used == text.size() && text.find_first_not_of("-0123456789.") == std::string::npos;
}

std::vector<double> numbers(const std::string& list) {
  std::vector<double> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(std::stod(item));
  return out;
}

void expectClose(const std::string& printed, const Eigen::VectorXd& want, double rel,
                 const std::string& what) {
  const std::vector<double> got = numbers(printed);
  ASSERT_EQ(got.size(), static_cast<size_t>(want.size())) << what << ": " << printed;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], rel * std::abs(want[i]) + 1e-12) << what << " " << i;
  }
}

// Ordinary least squares of y on the columns of X by a QR decomposition, with
// the residual variance RSS / n as the maximum-likelihood estimate.
struct Fit {
  Eigen::VectorXd beta, se, z, p;
  double logLik = 0.0;
};

Fit leastSquares(const Eigen::MatrixXd& X, const Eigen::VectorXd& y) {
  const double n = static_cast<double>(X.rows());
  const Eigen::Index k = X.cols();
  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(X);
  Fit f;
  f.beta = qr.solve(y);
  const double s2 = (y - X * f.beta).squaredNorm() / n;
  const Eigen::MatrixXd U = qr.matrixQR().topRows(k).triangularView<Eigen::Upper>();
  const Eigen::MatrixXd Uinv =
      U.triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(k, k));
  f.se = (s2 * Uinv.rowwise().squaredNorm()).array().sqrt();  // (X'X)^-1 = Uinv Uinv'
  f.z = f.beta.cwiseQuotient(f.se);
  f.p.resize(k);
  for (Eigen::Index j = 0; j < k; ++j) f.p[j] = std::erfc(std::abs(f.z[j]) / std::sqrt(2.0));
  f.logLik = -0.5 * n * kC - 0.5 * n * std::log(s2) - 0.5 * (n - static_cast<double>(k));
  return f;
}

// Individuals from the simulator, standardised so that z = X'y / sqrt(n) and
// R = X'X / n: then the summary-statistic estimates must equal the
// least-squares fit on the individuals.
struct Individuals {
  Eigen::MatrixXd X;
  Eigen::VectorXd y, z;
  Eigen::MatrixXd R;
  uint32_t n = 0;
};

Individuals individuals() {
  sim::SimParams p;
  p.nSnps = 8;
  p.nSamples = 2000;
  p.nCausal = 2;
  p.effectSize = 0.05;
  p.duplicateRate = 0.0;
  p.similarRate = 0.0;
  p.keepGenotypes = true;
  p.seed = 5;
  const sim::SimRegion region = sim::simulateRegion(p);
  Individuals d;
  d.n = region.nSamples;
  const double n = d.n;
  d.X = region.genotypes.rowwise() - region.genotypes.colwise().mean();
  for (Eigen::Index j = 0; j < d.X.cols(); ++j) d.X.col(j) *= std::sqrt(n) / d.X.col(j).norm();
  d.y = region.phenotype.array() - region.phenotype.mean();
  d.y *= std::sqrt(n) / d.y.norm();
  d.z = d.X.transpose() * d.y / std::sqrt(n);
  d.R = d.X.transpose() * d.X / n;
  d.R.diagonal().setOnes();
  return d;
}

Eigen::MatrixXd columns(const Eigen::MatrixXd& M, const std::vector<int>& cols) {
  Eigen::MatrixXd out(M.rows(), static_cast<Eigen::Index>(cols.size()));
  for (size_t c = 0; c < cols.size(); ++c) out.col(static_cast<Eigen::Index>(c)) = M.col(cols[c]);
  return out;
}

struct SmallCase {
  const char* rsids;      // as typed, in any order
  std::vector<int> snps;  // their indexes, ascending
  const char* shown;      // the configuration line
  bool stdEffects;
};

class ConfigSmall : public ::testing::TestWithParam<SmallCase> {};

// One- and several-SNP configurations with small effects: ML estimates against
// the least-squares fit on the individuals, Bayes factor and posterior against
// their closed forms (residual variance 1, one prior variance), and the log.
TEST_P(ConfigSmall, ReportMatchesLeastSquaresAndPosterior) {
  const SmallCase c = GetParam();
  const Individuals d = individuals();
  ASSERT_LT(d.z.cwiseAbs().maxCoeff(), std::sqrt(0.0101 * d.n)) << "effects must stay small";
  const std::string dir = scratchDir("config_small");
  // Z-file MAFs of their own: the effect scale follows the file, not the individuals.
  std::vector<double> maf(d.z.size());
  Eigen::VectorXd sd(d.z.size());
  for (Eigen::Index j = 0; j < d.z.size(); ++j) {
    maf[j] = 0.05 + 0.05 * static_cast<double>(j);
    sd[j] = std::sqrt(2.0 * maf[j] * (1.0 - maf[j]));
  }
  writeRegion(dir, d.z, d.R, d.n, maf);

  std::vector<std::string> extra{"--prior-std", "0.05", "--log"};
  if (c.stdEffects) extra.push_back("--std-effects");
  const RunResult r = runConfig(dir, c.rsids, extra);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = reportLines(r.out);
  EXPECT_EQ(lines["SNPs in causal configuration"], c.shown);

  const Eigen::Index k = static_cast<Eigen::Index>(c.snps.size());
  Eigen::VectorXd scale = Eigen::VectorXd::Ones(k), zS(k);
  Eigen::MatrixXd RS(k, k);
  for (Eigen::Index a = 0; a < k; ++a) {
    if (!c.stdEffects) scale[a] = 1.0 / sd[c.snps[a]];
    zS[a] = d.z[c.snps[a]];
    for (Eigen::Index b = 0; b < k; ++b) RS(a, b) = d.R(c.snps[a], c.snps[b]);
  }

  const Fit fit = leastSquares(columns(d.X, c.snps), d.y);
  EXPECT_TRUE(fixedDecimals(lines["Log-Likelihood of configuration"], 6));
  EXPECT_NEAR(std::stod(lines["Log-Likelihood of configuration"]), fit.logLik, 1e-5);
  expectClose(lines["ML causal effect estimates"], fit.beta.cwiseProduct(scale), 1e-5, "beta");
  expectClose(lines["SE of ML causal effect estimates"], fit.se.cwiseProduct(scale), 1e-5, "se");
  expectClose(lines["Z-scores for causal effects"], fit.z, 1e-5, "z");
  expectClose(lines["P-values for causal effects"], fit.p, 1e-5, "p");

  const double n = d.n, t = 0.05 * 0.05;
  EXPECT_TRUE(fixedDecimals(lines["Log10-BF of configuration"], 6));
  EXPECT_NEAR(std::stod(lines["Log10-BF of configuration"]),
              bftest::smallBFReference(zS, RS, n, t) / kLn10, 2e-6);
  Eigen::MatrixXd M = n * RS;
  M.diagonal().array() += 1.0 / t;
  const Eigen::MatrixXd V = M.inverse();
  const Eigen::VectorXd mu = std::sqrt(n) * V * zS;
  expectClose(lines["Posterior mean of causal effects"], mu.cwiseProduct(scale), 1e-5, "mean");
  expectClose(lines["Posterior SD of causal effects"], V.diagonal().cwiseSqrt().cwiseProduct(scale),
              1e-5, "sd");
  const std::string h2 = lines["Regional SNP heritability"];
  const double h2Want = mu.dot(RS * mu) + (RS * V).trace();
  EXPECT_NEAR(std::stod(h2.substr(0, h2.find(' '))), h2Want, 5e-3 * h2Want);
  const size_t sdAt = h2.find(" (SD: "), ciAt = h2.find(" ; 95% CI: [");
  EXPECT_TRUE(sdAt != std::string::npos && ciAt > sdAt && h2.find(',', ciAt) != std::string::npos &&
              h2.substr(h2.size() - 2) == "])")
      << h2;

  // The log: the configuration line and eight report lines, numbers with 6
  // significant digits, the standard errors one per line.
  const std::string log = readFile(dir + "/r.log_config");
  const size_t at = log.find("\n- SNPs in causal configuration     : ");
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream in(log.substr(at + 1));
  std::string line;
  std::vector<std::string> got;
  while (std::getline(in, line)) got.push_back(line);
  ASSERT_GE(got.size(), 8u + static_cast<size_t>(k)) << log;
  const auto logLines = reportLines(log);
  EXPECT_EQ(got[0], "- SNPs in causal configuration     : " + std::string(c.shown));
  EXPECT_EQ(got[1].rfind("- Log-Likelihood of configuration  : ", 0), 0u);
  EXPECT_NEAR(std::stod(logLines.at("Log-Likelihood of configuration")), fit.logLik,
              1e-5 * std::abs(fit.logLik));
  EXPECT_EQ(got[2].rfind("- Log10-BF of configuration        : ", 0), 0u);
  EXPECT_EQ(got[3], "- ML causal effect estimates       : " + lines["ML causal effect estimates"]);
  const std::vector<double> se = numbers(lines["SE of ML causal effect estimates"]);
  std::string seBlock = got[4].substr(37);
  for (Eigen::Index a = 1; a < k; ++a) seBlock += "\n" + got[4 + a];
  std::istringstream seIn(seBlock);
  for (double v : se) {
    double w;
    ASSERT_TRUE(seIn >> w) << seBlock;
    EXPECT_EQ(w, v);
  }
  const size_t after = 4 + static_cast<size_t>(k);
  EXPECT_EQ(got[after],
            "- P-values for causal effects      : " + lines["P-values for causal effects"]);
  for (const char* label : {"Posterior mean of causal effects", "Posterior SD of causal effects",
                            "Regional SNP heritability"}) {
    EXPECT_EQ(logLines.at(label), lines[label]) << label;
  }
  EXPECT_EQ(got[after + 3].rfind("- Regional SNP heritability", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ConfigSmall,
    ::testing::Values(SmallCase{"rs3", {2}, "rs3", false},
                      SmallCase{"rs6,rs1,rs3", {0, 2, 5}, "rs1,rs3,rs6", false},
                      SmallCase{"rs6,rs1,rs3", {0, 2, 5}, "rs1,rs3,rs6", true}));

// Three SNPs with the same correlation r between every pair.
Eigen::MatrixXd equicorrelated(double r) {
  Eigen::MatrixXd R = Eigen::MatrixXd::Constant(3, 3, r);
  R.diagonal().setOnes();
  return R;
}

// Pairwise correlations of at most 0.9 that no three SNPs can have at once
// (smallest eigenvalue -0.8).
Eigen::MatrixXd notPositiveDefinite() {
  Eigen::MatrixXd R(3, 3);
  R << 1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1;
  return R;
}

// Large effects: the z-scores are shrunk and the prior grid derived from the
// data; --std-effects changes the scale of the effects and nothing else.
TEST(Config, LargeEffectsAndStdEffects) {
  sim::SimParams p;
  p.nSnps = 30;
  p.nSamples = 3000;
  p.nCausal = 2;
  p.effectSize = 0.06;
  p.largeEffects = true;
  p.seed = 9;
  const sim::SimRegion region = sim::simulateRegion(p);
  const std::string dir = scratchDir("config_large");
  const sim::DatasetFiles files = sim::writeDataset(region, dir + "/r");
  sim::writeMasterFile(dir + "/master", kColumns, {sim::masterRow(files, kColumns)});
  std::vector<int> snps(region.causal.begin(), region.causal.end());
  std::string rsids;
  for (int j : snps) rsids += (rsids.empty() ? "" : ",") + region.rsid[j];

  const RunResult plain = runConfig(dir, rsids);
  const RunResult std = runConfig(dir, rsids, {"--std-effects"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(std.status, 0) << std.err;
  EXPECT_NE(plain.out.find("- Updated prior SD of effect sizes : "), std::string::npos);
  auto a = reportLines(plain.out), b = reportLines(std.out);
  for (const char* same : {"SNPs in causal configuration", "Log-Likelihood of configuration",
                           "Z-scores for causal effects", "P-values for causal effects",
                           "Log10-BF of configuration"}) {
    EXPECT_EQ(a[same], b[same]) << same;
  }
  const Eigen::Index k = static_cast<Eigen::Index>(snps.size());
  Eigen::VectorXd sd(k), z(k);
  Eigen::MatrixXd R(k, k);
  const double n = region.nSamples;
  for (Eigen::Index i = 0; i < k; ++i) {
    const double maf = region.maf[snps[i]];
    sd[i] = std::sqrt(2.0 * maf * (1.0 - maf));
    // every z of a region with a large effect is shrunk by its own factor
    const double zi = region.beta[snps[i]] / region.se[snps[i]];
    z[i] = zi * std::sqrt(1.0 / (zi * zi / n + 1.0));
    for (Eigen::Index j = 0; j < k; ++j) R(i, j) = region.R(snps[i], snps[j]);
  }
  for (const char* scaled :
       {"ML causal effect estimates", "SE of ML causal effect estimates",
        "Posterior mean of causal effects", "Posterior SD of causal effects"}) {
    const std::vector<double> x = numbers(a[scaled]);
    expectClose(b[scaled], Eigen::Map<const Eigen::VectorXd>(x.data(), k).cwiseProduct(sd), 2e-5,
                scaled);
  }
  // Least squares on the summary statistics: the normal equations R b = z / sqrt(n).
  const Eigen::VectorXd beta = R.colPivHouseholderQr().solve(z) / std::sqrt(n);
  const double s2 = 1.0 - beta.dot(z) / std::sqrt(n);
  const Eigen::VectorXd se = (s2 / n * R.inverse().diagonal().array()).sqrt();
  expectClose(b["ML causal effect estimates"], beta, 1e-5, "beta");
  expectClose(b["SE of ML causal effect estimates"], se, 1e-5, "se");
  EXPECT_NEAR(std::stod(a["Log-Likelihood of configuration"]),
              -0.5 * n * kC - 0.5 * n * std::log(s2) - 0.5 * (n - static_cast<double>(k)), 1e-5);
}

struct FatalCase {
  const char* what;
  Eigen::MatrixXd R;
  Eigen::VectorXd z;
  uint32_t n;
  const char* rsids;
  std::vector<std::string> extra;
  std::string message;  // the whole of standard error
};

// Every failure stops before the report with its message and status 1.
TEST(Config, FatalCases) {
  const Eigen::Vector2d twoZ(1.0, 1.0);
  Eigen::Matrix2d pair;
  pair << 1, 0.96, 0.96, 1;
  Eigen::Matrix2d pair6;
  pair6 << 1, 0.6, 0.6, 1;
  const Eigen::Vector3d small = Eigen::Vector3d::Constant(1.0);
  const Eigen::Vector3d large = Eigen::Vector3d::Constant(2.0);
  const std::string prefix = "\nError : Cannot evaluate causal configuration because ";
  const std::vector<FatalCase> cases = {
      {"unknown rsid",
       pair6,
       twoZ,
       1000,
       "rs2,rs9",
       {},
       "\nError : Encountered SNP with rsID 'rs9' in '--rsids' but it is not included in file "
       "'r.z'!\n\n"},
      {"pair above the default threshold",
       pair,
       twoZ,
       1000,
       "rs1,rs2",
       {},
       prefix +
           "it includes a pair of SNPs with absolute correlation above the threshold 0.95!\n\n"},
      {"pair above --corr-config",
       pair6,
       twoZ,
       1000,
       "rs1,rs2",
       {"--corr-config", "0.5"},
       prefix +
           "it includes a pair of SNPs with absolute correlation above the threshold 0.5!\n\n"},
      // z'R^-1 z of the shrunk z-scores is far above n
      {"residual variance",
       equicorrelated(-0.49),
       large,
       100,
       "rs1,rs2,rs3",
       {},
       prefix + "the residual variance is not positive!\n\n"},
      {"not positive definite, large effects",
       notPositiveDefinite(),
       large,
       100,
       "rs1,rs2,rs3",
       {},
       prefix + "the correlation matrix is not positive definite!\n\n"},
      // I/t + n R is not positive definite either once n |lambda_min| > 1/t
      {"not positive definite, small effects",
       notPositiveDefinite(),
       small,
       1000,
       "rs1,rs2,rs3",
       {},
       prefix + "the correlation matrix is not positive definite!\n\n"},
  };
  for (const FatalCase& c : cases) {
    const std::string dir = scratchDir("config_fatal");
    writeRegion(dir, c.z, c.R, c.n);
    const RunResult r = runConfig(dir, c.rsids, c.extra);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
    EXPECT_EQ(r.out.find("- Log10-BF of configuration"), std::string::npos) << c.what;
    const bool listed = r.out.find("- SNPs in causal configuration") != std::string::npos;
    EXPECT_EQ(listed, c.what != std::string("unknown rsid")) << c.what;
  }
}

// A Z file may give one rsid to SNPs at two positions; that rsid names no
// single SNP, so --rsids may not use it, while the file's other SNPs stay
// usable. The second case moves the first of the two to chromosome 2, so that
// it comes after the other in the identity order.
TEST(Config, RsidOfTwoSnpsIsRefused) {
  sim::SimParams p;
  p.nSnps = 12;
  p.nSamples = 2000;
  p.direct = true;
  p.seed = 4;
  const sim::SimRegion region = sim::simulateRegion(p);
  const std::string shared = region.rsid[1];
  struct Edit {
    size_t line, column;
    std::string value;
  };
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    std::string rsids;
    int status;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"shared rsid alone", {{7, 1, shared}}, shared, 1, true},
      {"shared rsid after another", {{7, 1, shared}}, region.rsid[3] + "," + shared, 1, true},
      {"first line on chromosome 2", {{7, 1, shared}, {3, 2, "2"}}, shared, 1, true},
      {"other SNPs of the file", {{7, 1, shared}}, region.rsid[2] + "," + region.rsid[3], 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratchDir("config_shared_rsid");
    const sim::DatasetFiles files = sim::writeDataset(region, dir + "/r");
    sim::writeMasterFile(dir + "/master", kColumns, {sim::masterRow(files, kColumns)});
    std::string z = readFile(files.z);
    for (const Edit& e : c.edits) z = sim::replaceField(z, e.line, e.column, e.value);
    writeFile(files.z, z);
    const RunResult r = runConfig(dir, c.rsids);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.refused) {
      EXPECT_EQ(r.err, "\nError : Encountered SNP with rsID '" + shared +
                           "' in '--rsids' but file '" + files.z +
                           "' contains more than one SNP with this rsID!\n\n");
      EXPECT_EQ(r.out.find("- SNPs in causal configuration"), std::string::npos);
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("- Log10-BF of configuration"), std::string::npos);
    }
  }
}

// With small effects the Bayes factor exists for a correlation matrix that is
// not positive definite, and for z-scores that a positive definite one cannot
// produce (z'R^-1 z = 28884 above n = 5000, a residual variance below 0), the
// maximum-likelihood estimate does not: a notice naming the cause takes the
// place of the estimates and the Bayes factor keeps 3 decimals.
TEST(Config, NoMaximumLikelihoodEstimate) {
  Eigen::Matrix3d narrow;
  narrow << 1, 0.9, 0.621, 0.9, 1, 0.9, 0.621, 0.9, 1;
  struct Case {
    const char* name;
    Eigen::VectorXd z;
    Eigen::MatrixXd R;
    uint32_t n;
    std::string notice;
  };
  const Case cases[] = {
      {"not positive definite", Eigen::Vector3d::Constant(0.5), notPositiveDefinite(), 100,
       "- Cannot perform maximum likeli-     \n"
       "  hood estimation because the cor-   \n"
       "  relation matrix is not positive    \n"
       "  definite!                          \n"},
      {"z-scores the correlations cannot produce", Eigen::Vector3d(2, -2, 2), narrow, 5000,
       "- Cannot perform maximum likeli-     \n"
       "  hood estimation because the cor-   \n"
       "  relations cannot produce these     \n"
       "  z-scores!                          \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratchDir("config_noml");
    writeRegion(dir, c.z, c.R, c.n);
    const RunResult r = runConfig(dir, "rs1,rs2,rs3", {"--log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string sep = "------------------------------------ \n";
    const size_t at = r.out.find("- SNPs in causal configuration     : rs1,rs2,rs3\n" + sep +
                                 c.notice + sep + "- Log10-BF of configuration        : ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::map<std::string, std::string> report = reportLines(r.out);
    const std::string bf = report["Log10-BF of configuration"];
    EXPECT_TRUE(fixedDecimals(bf, 3)) << bf;
    EXPECT_NE(report["Regional SNP heritability"].find("95% CI"), std::string::npos);
    const std::string log = readFile(dir + "/r.log_config");
    EXPECT_NE(log.find("- Log-Likelihood of configuration  : nan\n"
                       "- Log10-BF of configuration        : "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("- ML causal effect estimates       : \n"
                       "- SE of ML causal effect estimates : \n"
                       "- P-values for causal effects      : \n"
                       "- Posterior mean of causal effects : "),
              std::string::npos)
        << log;
  }
}

// The help text's example runs on the shipped example and writes no result file.
TEST(Config, HelpExampleRunsOnShippedExample) {
  const std::string dir = scratchDir("config_example");
  copyExampleInputs(std::string(QUELLAR_SOURCE_DIR) + "/example", dir + "/example");
  const RunResult r =
      runQuellar({"--config", "--in-files", "example/data", "--rsids", "rs30,rs11"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t reports = 0;
  for (size_t at = 0; (at = r.out.find("- SNPs in causal configuration     : rs11,rs30\n", at)) !=
                      std::string::npos;
       ++at) {
    ++reports;
  }
  EXPECT_EQ(reports, 2u);
  EXPECT_EQ(reportLines(r.out).count("Regional SNP heritability"), 1u);
  for (const char* f : {"region1.snp", "region1.config", "region2.cred"}) {
    EXPECT_FALSE(fileExists(dir + "/example/" + f)) << f;
  }
}

}  // namespace
