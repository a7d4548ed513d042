// Bayes factors, log-likelihoods and maximum-likelihood effects of causal
// configurations, checked against independent computations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "common/bf_util.h"
#include "common/testutil.h"
#include "model/chol.h"
#include "model/config.h"

using bftest::near;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// ln mean exp over the terms, written out plainly.
double plainAverage(const std::vector<double>& l) {
  // Subtracting the largest term first keeps every exp at most 1, so terms near 1000 do not
  // overflow. For example, {1000, 1000} gives m = 1000 and s = 2, and the result is log(2/2) +
  // 1000 = 1000. The vector must not be empty.
  double m = *std::max_element(l.begin(), l.end());
  double s = 0.0;
  for (double x : l) s += std::exp(x - m);
  return std::log(s / l.size()) + m;
}

// Large-effect terms l_i of several SNPs through LU solves and Cholesky
// log-determinants instead of an eigen decomposition.
std::vector<double> largeTerms(const VectorXd& z, const MatrixXd& R, double n,
                               const std::vector<double>& t) {
  const int k = z.size();
  // One residual variance, 1 − z'R⁻¹z/n, is shared by every prior variance. It comes from an LU
  // solve rather than an explicit inverse.
  const double s2 = 1.0 - z.dot(R.partialPivLu().solve(z)) / n;
  std::vector<double> l;
  for (double ti : t) {
    // log det P is taken from its Cholesky factor as twice the sum of the logs of the factor's
    // diagonal, which needs P to be positive definite.
    MatrixXd P = MatrixXd::Identity(k, k) + (n * ti / s2) * R;
    Eigen::LLT<MatrixXd> llt(P);
    double logP = 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
    MatrixXd Q = n * R + (s2 / ti) * MatrixXd::Identity(k, k);
    double quad = z.dot(Q.partialPivLu().solve(z));
    // The terms are pushed in the order of t, so l[i] belongs to t[i] and the two-variance tests
    // can compare l[0] with l[1].
    l.push_back(-(n / 2) * std::log(s2) - 0.5 * logP + (n / 2) * (1 - 1 / s2) +
                (n / (2 * s2)) * quad);
  }
  return l;
}

std::vector<double> singleLargeTerms(double z, double n, const std::vector<double>& t) {
  // The one-SNP residual variance is 1/(1 + z²/n), not 1 − z²/n. For z = 2.5 and n = 4000 it is
  // 1/1.0015625 ≈ 0.998440, against 0.9984375 for the several-SNP estimate.
  const double s2 = 1.0 / (1.0 + z * z / n);
  std::vector<double> l;
  for (double ti : t)
    l.push_back((n / (2 * s2)) * z * z / (s2 / ti + n) - (n / 2) * std::log(s2) -
                0.5 * std::log(n * ti / s2 + 1) + (n / 2) * (1 - 1 / s2));
  return l;
}

// Builds the factor summary through Chol::getSummaryBF and returns it by value, so tests can copy
// it, compare fields, or modify it without touching other summaries.
Chol::SummaryBF summaryOf(const VectorXd& z, const MatrixXd& R, uint32_t n, double t) {
  SumData d;
  d.z = z;
  d.R = R;
  Chol::SummaryBF s;
  Chol().getSummaryBF(false, d, n, t, &s);
  return s;
}

}  // namespace

// Compares the small-effect forms with bftest::smallBFReference over three (n, t) pairs, sizes
// from 1 to 12 and three random seeds each.
TEST(BayesFactor, SmallEffectFormsEqualTheDensityRatio) {
  struct Case {
    uint32_t n;
    double t;
  };
  for (Case c : {Case{5000, 0.0025}, Case{300, 0.04}, Case{100000, 0.01}}) {
    Config cfg(c.n, {c.t, 0.5});            // the small forms use the first prior variance only
    for (int k : {1, 2, 3, 4, 5, 6, 12}) {  // 12: beyond the stack-sized storage
      for (unsigned seed = 1; seed <= 3; ++seed) {
        MatrixXd R = bftest::randomCorr(k, seed);
        VectorXd z = bftest::randomZ(k, seed);
        const double ref = bftest::smallBFReference(z, R, c.n, c.t);
        BF bf;
        cfg.multipleSNPs_BF_small4(z, R, &bf);
        EXPECT_EQ(bf.status, 0);
        EXPECT_TRUE(near(bf.logBF, ref, 1e-8)) << k << " " << bf.logBF << " " << ref;
        // The Cholesky form scores a precomputed summary built with the same n and t, and must
        // reach the same reference.
        EXPECT_TRUE(near(cfg.multipleSNPs_BF_smallChol(summaryOf(z, R, c.n, c.t)), ref, 1e-8));
        // For one SNP the dedicated form must also agree, and to a tighter tolerance.
        if (k == 1) {
          BF one;
          cfg.singleSNP_BF_small(z(0), &one);
          EXPECT_TRUE(near(one.logBF, ref, 1e-10));
        }
      }
    }
  }
}

// The factor-update forms score the same configuration as the full forms,
// whatever the order in which its SNPs are held.
TEST(BayesFactor, CholeskyFormsAgreeWhateverTheSnpOrder) {
  const uint32_t n = 20000;
  const double t = 0.0025;
  Config cfg(n, {t});
  const int k = 6;
  // Rall and zall hold k + 1 SNPs. The first k make the configuration scored by ref, and index k
  // is used only for the deletion check.
  MatrixXd Rall = bftest::randomCorr(k + 1, 11, 0.7);  // SNP k is the extra one
  VectorXd zall = bftest::randomZ(k + 1, 11);
  MatrixXd R = Rall.topLeftCorner(k, k);
  VectorXd z = zall.head(k);
  const double ref = bftest::smallBFReference(z, R, n, t);

  // A fixed seed keeps the twelve shuffles reproducible.
  std::mt19937 gen(5);
  std::vector<int> perm(k);
  std::iota(perm.begin(), perm.end(), 0);
  std::vector<double> rot;  // the rotations' storage of Chol::extract
  for (int round = 0; round < 12; ++round) {
    std::shuffle(perm.begin(), perm.end(), gen);
    // z and R are permuted by the same order, so each pair still describes the same SNPs.
    const VectorXd zp = bftest::permute(z, perm);
    const MatrixXd Rp = bftest::permute(R, perm);

    BF bf;
    cfg.multipleSNPs_BF_small4(zp, Rp, &bf);
    EXPECT_TRUE(near(bf.logBF, ref, 1e-8));
    EXPECT_TRUE(near(cfg.multipleSNPs_BF_smallChol(summaryOf(zp, Rp, n, t)), ref, 1e-8));

    // Add: the summary without the last SNP of this order, then that SNP.
    const Chol::SummaryBF base = summaryOf(zp.head(k - 1), Rp.topLeftCorner(k - 1, k - 1), n, t);
    // The copy lets the checks below confirm that smallAdd leaves the base summary's L, v and
    // logDet as they were.
    const Chol::SummaryBF before = base;
    // The correlations passed are those of the added SNP with the k − 1 SNPs already in the
    // summary, in the summary's order.
    const double added = cfg.multipleSNPs_BF_smallAdd(zp(k - 1), Rp.col(k - 1).head(k - 1), base);
    EXPECT_TRUE(near(added, ref, 1e-8)) << added << " " << ref;
    EXPECT_EQ(base.L, before.L);
    EXPECT_EQ(base.v, before.v);
    EXPECT_EQ(base.logDet, before.logDet);

    // Delete: the factor of the configuration plus the extra SNP at some
    // position, reduced by that position.
    const int pos = round % (k + 1);
    std::vector<int> order;  // indexes into zall / Rall
    for (int i = 0; i < k; ++i) order.push_back(perm[i]);
    order.insert(order.begin() + pos, k);
    Chol::SummaryBF big =
        summaryOf(bftest::permute(zall, order), bftest::permute(Rall, order), n, t);
    // Asserting here stops the round before extract runs on a factor that was not computed.
    ASSERT_FALSE(big.invalid);
    // extract reads the copy in work and writes the reduced factor into big.L, so input and output
    // are separate matrices.
    MatrixXd work = big.L;
    Chol().extract(pos, work, &big.L, &rot);
    const double deleted = cfg.multipleSNPs_BF_smallDelete(zp, &big);
    EXPECT_TRUE(near(deleted, ref, 1e-8)) << deleted << " " << ref;
    const Chol::SummaryBF direct = summaryOf(zp, Rp, n, t);
    EXPECT_TRUE(near(big.logDet, direct.logDet, 1e-10));
    EXPECT_TRUE(big.v.isApprox(direct.v, 1e-9));
  }

  // The reduced z may be a view of the summary's own solved vector.
  Chol::SummaryBF s = summaryOf(zall, Rall, n, t);
  MatrixXd work = s.L;
  Chol().extract(k, work, &s.L, &rot);
  s.v = zall;
  // s.v.head(k) is an Eigen block over the very vector that smallDelete updates through &s, so the
  // form must still read z correctly while writing v.
  const double selfView = cfg.multipleSNPs_BF_smallDelete(s.v.head(k), &s);
  EXPECT_TRUE(near(selfView, ref, 1e-8));
}

TEST(BayesFactor, LargeEffectFormsMatchDirectComputation) {
  struct Case {
    int k;
    uint32_t n;
    std::vector<double> t;
  };
  // The cases cover one to four prior variances, t as large as 3.0, and twelve SNPs.
  const std::vector<Case> cases = {
      {1, 5000, {0.0025, 0.01, 0.04, 0.16}},
      {2, 5000, {0.0025}},  // T = 1: the term itself
      {3, 1000, {0.01, 0.2}},
      {5, 50000, {0.0025, 0.01, 0.04, 0.16}},
      {8, 3000, {0.04, 1.0, 3.0}},
      {12, 20000, {0.0025, 0.01}},  // beyond the stack-sized storage
  };
  for (const Case& c : cases) {
    Config cfg(c.n, c.t);
    MatrixXd R = bftest::randomCorr(c.k, 3 + c.k, 0.4);
    VectorXd z = bftest::randomZ(c.k, 3 + c.k);
    const std::vector<double> l = largeTerms(z, R, c.n, c.t);
    BF bf;
    cfg.multipleSNPs_BF_large(z, R, &bf);
    EXPECT_EQ(bf.status, 0);
    EXPECT_TRUE(std::isfinite(bf.logBF));
    // With several prior variances the log BF must equal the log of the mean of exp(l_i).
    EXPECT_TRUE(near(bf.logBF, plainAverage(l), 1e-8)) << c.k << " " << bf.logBF;
    if (c.t.size() == 1) {
      // With a single prior variance the average is the term itself, so the tolerance is much
      // tighter.
      EXPECT_TRUE(near(bf.logBF, l[0], 1e-12));
    }
    if (c.k == 1) {
      // The one-SNP form estimates the residual variance differently.
      BF one;
      cfg.singleSNP_BF_large(z(0), &one);
      EXPECT_EQ(one.status, 0);
      const double ref = plainAverage(singleLargeTerms(z(0), c.n, c.t));
      EXPECT_TRUE(near(one.logBF, ref, 1e-10));
      // A gap above 1e-6 from the several-SNP form at k = 1 shows that the one-SNP form really
      // uses its own residual variance.
      EXPECT_GT(std::abs(one.logBF - bf.logBF), 1e-6);
    }
  }
  // T = 1 for the one-SNP form.
  Config one(4000, {0.09});
  BF bf;
  one.singleSNP_BF_large(2.5, &bf);
  EXPECT_TRUE(near(bf.logBF, singleLargeTerms(2.5, 4000, {0.09})[0], 1e-13));
}

// Ten factors of P_i near 1e32 overflow as a product; both prior variances
// must still count, the second with a weight of a few percent.
TEST(BayesFactor, LargeFormSurvivesOverflowOfTheFactorProduct) {
  const uint32_t n = 1000000;
  const std::vector<double> t{3e25, 6e25};
  const int k = 10;
  MatrixXd R = bftest::randomCorr(k, 13, 0.4);
  VectorXd z = bftest::randomZ(k, 13);
  Eigen::SelfAdjointEigenSolver<MatrixXd> es(R);
  const double s2 = 1.0 - z.dot(R.partialPivLu().solve(z)) / n;
  double product = 1.0;
  // Each factor is of order 1e31 or more, so ten of them pass the double maximum of about 1.8e308.
  for (int j = 0; j < k; ++j) product *= n * es.eigenvalues()(j) * t[0] / s2 + 1.0;
  // The assertion guards the premise: if the product did not overflow, the test would not exercise
  // that case.
  ASSERT_TRUE(std::isinf(product));

  Config cfg(n, t);
  BF bf;
  cfg.multipleSNPs_BF_large(z, R, &bf);
  EXPECT_EQ(bf.status, 0);
  const std::vector<double> l = largeTerms(z, R, n, t);
  // A gap between 1 and 5 weighs the second term by e^-5 to e^-1 against the first. Dropping it
  // would shift the average by at least log(1 + e^-5) ≈ 0.0067, far above the tolerance.
  EXPECT_GT(l[0] - l[1], 1.0);
  EXPECT_LT(l[0] - l[1], 5.0);
  EXPECT_TRUE(near(bf.logBF, plainAverage(l), 1e-9)) << bf.logBF << " " << plainAverage(l);
}

// When every prior variance gives minus infinity the average is minus
// infinity, not not-a-number, and the evaluation still counts as successful.
TEST(BayesFactor, AverageOfMinusInfinityTermsIsMinusInfinity) {
  // With n = 1e6 and t = 1e308, n·t lies beyond the largest double. Both forms are expected to
  // return −inf with status 0.
  Config cfg(1000000, {1e308, 1e308});
  BF one;
  cfg.singleSNP_BF_large(2.0, &one);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.logBF, -kInf);
  BF several;
  cfg.multipleSNPs_BF_large(bftest::randomZ(3, 1), bftest::randomCorr(3, 1), &several);
  EXPECT_EQ(several.status, 0);
  EXPECT_EQ(several.logBF, -kInf);
}

TEST(BayesFactor, StatusOfSeveralSnpForms) {
  // The determinant of corr2(r) is 1 − r². For 0.99498 it is about 0.0100148, and for 0.99499
  // about 0.0099949, so the floor tested lies between these.
  auto corr2 = [](double r) {
    MatrixXd R(2, 2);
    R << 1, r, r, 1;
    return R;
  };
  MatrixXd nanDiag = bftest::randomCorr(3, 2);
  nanDiag(0, 0) = kNaN;  // a pair above the correlation threshold
  MatrixXd nanOff = bftest::randomCorr(3, 2);
  nanOff(2, 1) = nanOff(1, 2) = kNaN;
  // Unit diagonal, eigenvalues -0.5, -0.5 and 4: M = I/t + n R has two
  // negative eigenvalues and so a positive determinant.
  MatrixXd twoNegative = MatrixXd::Constant(3, 3, 1.5);
  // R itself has determinant 4 · 0.25 = 1, so rejecting it needs more than a determinant test.
  twoNegative.diagonal().setOnes();

  struct Case {
    std::string name;
    MatrixXd R;
    VectorXd z;
    uint32_t n;
    int small4;
    int large;
  };
  const std::vector<Case> cases = {
      {"not-a-number on the diagonal", nanDiag, VectorXd::Constant(3, 2.0), 10000, 3, 3},
      {"not-a-number off the diagonal", nanOff, VectorXd::Constant(3, 2.0), 10000, 3, 3},
      {"determinant of R just above the floor", corr2(0.99498), VectorXd::Constant(2, 2.0), 10000,
       0, 0},
      {"determinant of R just below the floor", corr2(0.99499), VectorXd::Constant(2, 2.0), 10000,
       0, 3},
      {"negative eigenvalue", corr2(1.2), VectorXd::Constant(2, 2.0), 10000, 3, 3},
      {"indefinite with positive determinant", twoNegative, VectorXd::Constant(3, 1.0), 10000, 3,
       3},
      {"residual variance not positive", MatrixXd::Identity(2, 2),
       (VectorXd(2) << 20, 0).finished(), 100, 0, 2},
      {"residual variance just positive", MatrixXd::Identity(2, 2),
       (VectorXd(2) << 9.99, 0).finished(), 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is scored with two prior variances, so the large form averages two terms.
    Config cfg(c.n, {0.0025, 0.01});
    BF s4, lg;
    cfg.multipleSNPs_BF_small4(c.z, c.R, &s4);
    cfg.multipleSNPs_BF_large(c.z, c.R, &lg);
    EXPECT_EQ(s4.status, c.small4);
    EXPECT_EQ(lg.status, c.large);
    // Either the status or the value is written, never both.
    EXPECT_EQ(s4.status == 0, s4.logBF != -kInf);
    EXPECT_EQ(lg.status == 0, lg.logBF != -kInf);
  }
}

TEST(BayesFactor, EmptyConfiguration) {
  Config cfg(5000, {0.0025, 0.04});
  const VectorXd z(0);
  const MatrixXd R(0, 0);
  BF s4, lg;
  cfg.multipleSNPs_BF_small4(z, R, &s4);
  cfg.multipleSNPs_BF_large(z, R, &lg);
  EXPECT_EQ(s4.status, 0);
  // An empty configuration scores log BF 0.
  EXPECT_EQ(s4.logBF, 0.0);
  EXPECT_EQ(lg.status, 0);
  EXPECT_EQ(lg.logBF, 0.0);
  // This is the log-likelihood formula with s2 = 1 and k = 0, for n = 5000.
  const double loglik = -0.5 * 5000 * 1.837877176675133 - 0.5 * 5000;
  EXPECT_DOUBLE_EQ(cfg.multipleSNPs_loglik(z, R), loglik);
  ML ml;
  // The empty z also serves as the empty standard-deviation vector.
  cfg.computeML(z, R, z, false, &ml);
  EXPECT_EQ(ml.beta.size(), 0);
  EXPECT_EQ(ml.p.size(), 0);
  EXPECT_DOUBLE_EQ(ml.logLik, loglik);
  // The empty summary scores 0 and grows into the one-SNP configuration.
  const Chol::SummaryBF s = summaryOf(z, R, 5000, 0.0025);
  EXPECT_FALSE(s.invalid);
  EXPECT_EQ(cfg.multipleSNPs_BF_smallChol(s), 0.0);
  BF one;
  cfg.singleSNP_BF_small(1.7, &one);
  // Growing the empty summary by one SNP, with no correlations, must give the one-SNP small-effect
  // factor.
  EXPECT_TRUE(near(cfg.multipleSNPs_BF_smallAdd(1.7, VectorXd(0), s), one.logBF, 1e-12));
}

TEST(BayesFactor, SingleSnpLargeNeedsAFiniteZ) {
  Config cfg(5000, {0.0025, 0.01});
  // Infinite and not-a-number z values give status 2 with −inf. Finite values, including 0 and 60,
  // give status 0 with a finite result.
  for (double z : {kInf, -kInf, kNaN}) {
    BF bf;
    cfg.singleSNP_BF_large(z, &bf);
    EXPECT_EQ(bf.status, 2) << z;
    EXPECT_EQ(bf.logBF, -kInf);
  }
  for (double z : {0.0, -3.0, 60.0}) {
    BF bf;
    cfg.singleSNP_BF_large(z, &bf);
    EXPECT_EQ(bf.status, 0) << z;
    EXPECT_TRUE(std::isfinite(bf.logBF));
  }
}

TEST(BayesFactor, CholeskyFormsGiveMinusInfinityWhenNotComputable) {
  Config cfg(10000, {0.0025});
  // The three Cholesky forms must all return −inf for a default-constructed summary.
  Chol::SummaryBF invalid;  // as its owner creates it
  EXPECT_EQ(cfg.multipleSNPs_BF_smallChol(invalid), -kInf);
  EXPECT_EQ(cfg.multipleSNPs_BF_smallAdd(1.0, VectorXd(0), invalid), -kInf);
  EXPECT_EQ(cfg.multipleSNPs_BF_smallDelete(VectorXd(0), &invalid), -kInf);

  const Chol::SummaryBF one =
      summaryOf(VectorXd::Constant(1, 2.0), MatrixXd::Identity(1, 1), 10000, 0.0025);
  ASSERT_FALSE(one.invalid);
  // |r| > 1 makes 1/t + n - |L^-1 n r|^2 negative.
  EXPECT_EQ(cfg.multipleSNPs_BF_smallAdd(1.0, VectorXd::Constant(1, 1.1), one), -kInf);
  // Correlations that do not match the summary's size are refused.
  EXPECT_EQ(cfg.multipleSNPs_BF_smallAdd(1.0, VectorXd::Constant(2, 0.1), one), -kInf);
  EXPECT_TRUE(std::isfinite(cfg.multipleSNPs_BF_smallAdd(1.0, VectorXd::Constant(1, 0.3), one)));
}

TEST(BayesFactor, MissingSampleSizeOrPriorStopsTheRun) {
  using Form = std::function<void(const Config&)>;
  const VectorXd z = VectorXd::Constant(2, 1.0);
  const MatrixXd R = MatrixXd::Identity(2, 2);
  // s is built with a valid n and t, so only the Config under test lacks them.
  const Chol::SummaryBF s = summaryOf(z, R, 100, 0.01);
  const std::vector<std::pair<std::string, Form>> forms = {
      {"singleSNP_BF_small",
       [](const Config& c) {
         BF b;
         c.singleSNP_BF_small(1.0, &b);
       }},
      {"singleSNP_BF_large",
       [](const Config& c) {
         BF b;
         c.singleSNP_BF_large(1.0, &b);
       }},
      {"multipleSNPs_BF_small4",
       [&](const Config& c) {
         BF b;
         c.multipleSNPs_BF_small4(z, R, &b);
       }},
      {"multipleSNPs_BF_large",
       [&](const Config& c) {
         BF b;
         c.multipleSNPs_BF_large(z, R, &b);
       }},
      {"multipleSNPs_BF_smallChol", [&](const Config& c) { c.multipleSNPs_BF_smallChol(s); }},
      {"multipleSNPs_BF_smallAdd", [&](const Config& c) { c.multipleSNPs_BF_smallAdd(1.0, z, s); }},
      {"multipleSNPs_BF_smallDelete",
       [&](const Config& c) {
         Chol::SummaryBF t = s;
         c.multipleSNPs_BF_smallDelete(z, &t);
       }},
      {"computeLogLik", [](const Config& c) { c.computeLogLik(SumData()); }},
  };
  struct Case {
    uint32_t n;
    std::vector<double> t;
    std::string message;
  };
  // When both n and the prior are missing, the sample-size message is the one expected.
  const std::vector<Case> cases = {
      {0, {0.01}, "Number of samples has not yet been set!"},
      {0, {}, "Number of samples has not yet been set!"},
      {100, {}, "Prior variance for effect sizes has not yet been set!"},
  };
  for (const auto& [name, form] : forms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " " + c.message);
      // Each form runs through runInChild, and the child must finish with status 1 and exactly
      // this error text.
      RunResult r = runInChild([&] { form(Config(c.n, c.t)); });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error : " + c.message + "\n\n");
    }
  }
}

TEST(LogLikelihood, MatchesItsFormulas) {
  const double c = 1.837877176675133;
  const uint32_t n = 2000;
  Config cfg(n, {0.01});
  const double z = 3.1;
  // For z = 3.1 and n = 2000, z²/n = 0.004805 and s2 ≈ 0.995218. The one-SNP formula ends with (n
  // − 1)/2.
  const double s2one = 1.0 / (z * z / n + 1.0);
  EXPECT_DOUBLE_EQ(cfg.singleSNP_loglik(z),
                   -0.5 * n * c - 0.5 * n * std::log(s2one) - 0.5 * (n - 1));

  for (int k : {1, 3, 6}) {
    MatrixXd R = bftest::randomCorr(k, 21 + k);
    VectorXd zv = bftest::randomZ(k, 21 + k);
    const double s2 = 1.0 - zv.dot(R.partialPivLu().solve(zv)) / n;
    // The several-SNP formula uses 1 − z'R⁻¹z/n and ends with (n − k)/2.
    const double ref = -0.5 * n * c - 0.5 * n * std::log(s2) - 0.5 * (double(n) - k);
    EXPECT_TRUE(near(cfg.multipleSNPs_loglik(zv, R), ref, 1e-12)) << k;
    SumData d;
    d.z = zv;
    d.R = R;
    // The SNP identifiers give d.snps k entries, which decides the form that computeLogLik uses.
    for (int i = 0; i < k; ++i) d.snps.insert(10 + i);
    // One SNP goes to the one-SNP form with its own residual variance.
    const double viaData = cfg.computeLogLik(d);
    EXPECT_DOUBLE_EQ(viaData,
                     k == 1 ? cfg.singleSNP_loglik(zv(0)) : cfg.multipleSNPs_loglik(zv, R));
  }

  MatrixXd bad(2, 2);
  bad << 1, 1.3, 1.3, 1;
  EXPECT_EQ(cfg.multipleSNPs_loglik(VectorXd::Ones(2), bad), -kInf);
  // z = (50, 0) with n = 2000 makes the residual variance 1 − 2500/2000 = −0.25, so the
  // log-likelihood is −inf. So do the non-positive-definite and not-a-number R below, and an
  // infinite z.
  EXPECT_EQ(cfg.multipleSNPs_loglik((VectorXd(2) << 50, 0).finished(), MatrixXd::Identity(2, 2)),
            -kInf);
  bad << kNaN, 0.1, 0.1, 1;
  EXPECT_EQ(cfg.multipleSNPs_loglik(VectorXd::Ones(2), bad), -kInf);
  EXPECT_EQ(cfg.singleSNP_loglik(kInf), -kInf);
}

TEST(MaximumLikelihood, EffectsStandardErrorsAndPValues) {
  const uint32_t n = 5000;
  Config cfg(n, {0.01});
  const int k = 4;
  MatrixXd R = bftest::randomCorr(k, 8);
  VectorXd z = bftest::randomZ(k, 8);
  VectorXd sd(k);
  sd << 0.3, 0.5, 0.7, 0.6;
  const MatrixXd Rinv = R.inverse();
  const double s2 = 1.0 - z.dot(Rinv * z) / n;
  // The reference estimates are β = R⁻¹z/√n and se = √(s2/n · diag R⁻¹). On the unstandardised
  // scale both are divided by each SNP's sd.
  const VectorXd beta = Rinv * z / std::sqrt(double(n));
  const VectorXd se = ((s2 / n) * Rinv.diagonal()).array().sqrt();

  for (bool stdEffects : {true, false}) {
    ML ml;
    cfg.computeML(z, R, sd, stdEffects, &ml);
    const VectorXd scale = stdEffects ? VectorXd::Ones(k) : sd;
    EXPECT_TRUE(ml.beta.isApprox((beta.array() / scale.array()).matrix(), 1e-10));
    EXPECT_TRUE(ml.se.isApprox((se.array() / scale.array()).matrix(), 1e-10));
    for (int j = 0; j < k; ++j) {
      const double zj = beta(j) / se(j);  // the same on either scale
      EXPECT_NEAR(ml.z(j), zj, 1e-9 * std::abs(zj));
      // The expected p-value is two-sided, erfc(|z|/√2).
      EXPECT_NEAR(ml.p(j), std::erfc(std::abs(zj) / std::sqrt(2.0)), 1e-12);
    }
    EXPECT_TRUE(near(ml.logLik, cfg.multipleSNPs_loglik(z, R), 1e-12));
  }

  // A zero effect has p-value 1; z = 1.959964 has p-value 0.05.
  ML zero;
  cfg.computeML(VectorXd::Zero(1), MatrixXd::Identity(1, 1), VectorXd::Ones(1), true, &zero);
  EXPECT_EQ(zero.p(0), 1.0);
  // For one SNP with R = I, s2 = 1/(1 + z₀²/n). Dividing zin by √s2 therefore returns z₀ =
  // 1.959964 exactly.
  const double zin = 1.959964 / std::sqrt(1.0 + 1.959964 * 1.959964 / n);  // ML z = zin / sqrt(s2)
  ML fivePercent;
  cfg.computeML(VectorXd::Constant(1, zin), MatrixXd::Identity(1, 1), VectorXd::Ones(1), true,
                &fivePercent);
  EXPECT_NEAR(fivePercent.z(0), 1.959964, 1e-9);
  EXPECT_NEAR(fivePercent.p(0), 0.05, 1e-6);

  // No estimate, and its cause: R not positive definite, or the residual
  // variance not positive.
  MatrixXd bad(2, 2);
  bad << 1, 1.3, 1.3, 1;
  struct NoEstimate {
    VectorXd z;
    MatrixXd R;
    int status;
  };
  // z = (80, 0) with n = 5000 gives a residual variance of 1 − 6400/5000 = −0.28.
  const NoEstimate none[] = {
      {VectorXd::Ones(2), bad, BF::kNotPosDef},
      {(VectorXd(2) << 80, 0).finished(), MatrixXd::Identity(2, 2), BF::kResidualVariance},
  };
  // A successful call is checked first, so the two failures below are compared against a working
  // baseline.
  EXPECT_EQ(cfg.computeML(z, R, sd, false, &zero), BF::kSuccess);
  for (const NoEstimate& c : none) {
    ML ml;
    EXPECT_EQ(cfg.computeML(c.z, c.R, VectorXd::Ones(2), false, &ml), c.status);
    // On failure, logLik is not-a-number and beta and se are left empty.
    EXPECT_TRUE(std::isnan(ml.logLik));
    EXPECT_EQ(ml.beta.size(), 0);
    EXPECT_EQ(ml.se.size(), 0);
  }
}
