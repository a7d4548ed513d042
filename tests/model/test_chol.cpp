// Cholesky summaries, removal of one variable from a factor, and the column
// exchange behind it, checked against refactorising the changed matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "common/bf_util.h"
#include "model/chol.h"
#include "model/config.h"
#include "model/dchex.h"

extern "C" void drotg_(double* a, double* b, double* c, double* s);

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

MatrixXd formM(const MatrixXd& R, double n, double t) {
  return MatrixXd::Identity(R.rows(), R.cols()) / t + n * R;
}

// Random symmetric positive definite matrix of order p; a negative rho
// gives strong negative correlations, whose factors make the rotations
// produce negative diagonal entries.
MatrixXd randomSpd(int p, unsigned seed, double rho = 0.8) {
  return formM(bftest::randomCorr(p, seed, rho), 1000.0, 0.1);
}

MatrixXd withoutVariable(const MatrixXd& M, int a) {
  std::vector<int> keep;
  for (int i = 0; i < M.rows(); ++i)
    if (i != a) keep.push_back(i);
  return bftest::permute(M, keep);
}

// Upper factor of M with positive diagonal, from a fresh factorisation.
MatrixXd upperFactor(const MatrixXd& M) { return M.llt().matrixU(); }

SumData sumData(const VectorXd& z, const MatrixXd& R) {
  SumData d;
  d.z = z;
  d.R = R;
  return d;
}

}  // namespace

TEST(CholSummary, OneSnp) {
  Chol::SummaryBF s;
  Chol().getSummaryBF(false, sumData(VectorXd::Constant(1, 2.5), MatrixXd::Identity(1, 1)), 400,
                      0.01, &s);
  EXPECT_FALSE(s.invalid);
  ASSERT_EQ(s.L.rows(), 1);
  EXPECT_DOUBLE_EQ(s.L(0, 0), std::sqrt(500.0));
  EXPECT_DOUBLE_EQ(s.logDet, std::log(500.0));
  EXPECT_DOUBLE_EQ(s.v(0), 2.5 / std::sqrt(500.0));
}

TEST(CholSummary, SeveralSnpsMatchTheMatrix) {
  for (int k = 2; k <= 7; ++k) {
    const MatrixXd R = bftest::randomCorr(k, 30 + k);
    const VectorXd z = bftest::randomZ(k, 30 + k);
    const double n = 8000, t = 0.0025;
    Chol::SummaryBF s;
    Chol().getSummaryBF(false, sumData(z, R), n, t, &s);
    ASSERT_FALSE(s.invalid);
    const MatrixXd M = formM(R, n, t);
    EXPECT_TRUE((s.L * s.L.transpose()).isApprox(M, 1e-12)) << k;
    EXPECT_TRUE(s.L.triangularView<Eigen::StrictlyUpper>().toDenseMatrix().isZero(0.0));
    EXPECT_NEAR(s.logDet, std::log(M.determinant()), 1e-9 * std::abs(s.logDet));
    EXPECT_TRUE((s.L * s.v).isApprox(z, 1e-12));
    // With the given factor only v and logDet are recomputed.
    const MatrixXd heldL = s.L;
    const VectorXd z2 = bftest::randomZ(k, 60 + k);
    Chol().getSummaryBF(true, sumData(z2, MatrixXd::Identity(k, k)), n, t, &s);
    EXPECT_FALSE(s.invalid);
    EXPECT_EQ(s.L, heldL);
    EXPECT_TRUE((s.L * s.v).isApprox(z2, 1e-12));
  }
}

// A factorisation that fails must leave the summary unusable even when it
// held a usable one before, so that no stale solved vector meets a new factor.
TEST(CholSummary, FailedFactorisationMarksTheSummaryInvalid) {
  MatrixXd indefinite = MatrixXd::Constant(3, 3, 1.5);  // eigenvalues -0.5, -0.5, 4
  indefinite.diagonal().setOnes();
  MatrixXd nanR = bftest::randomCorr(3, 4);
  nanR(0, 0) = kNaN;
  MatrixXd nanOff = bftest::randomCorr(3, 4);
  nanOff(2, 0) = nanOff(0, 2) = kNaN;
  MatrixXd close(2, 2);
  close << 1, 0.99, 0.99, 1;
  struct Case {
    std::string name;
    MatrixXd R;
    uint32_t n;
    double t;
  };
  const std::vector<Case> cases = {
      {"not positive definite", indefinite, 10000, 0.0025},
      {"not-a-number on the diagonal", nanR, 10000, 0.0025},
      {"not-a-number below the diagonal", nanOff, 10000, 0.0025},
      {"log-determinant not above 0", close, 1, 100.0},  // det M = 0.04
  };
  const Config cfg(10000, {0.0025});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int k = c.R.rows();
    Chol::SummaryBF s;
    Chol().getSummaryBF(false, sumData(bftest::randomZ(k, 1), bftest::randomCorr(k, 1)), 10000,
                        0.0025, &s);
    ASSERT_FALSE(s.invalid);
    Chol().getSummaryBF(false, sumData(bftest::randomZ(k, 2), c.R), c.n, c.t, &s);
    EXPECT_TRUE(s.invalid);
    EXPECT_EQ(cfg.multipleSNPs_BF_smallChol(s), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(cfg.multipleSNPs_BF_smallAdd(1.0, VectorXd::Constant(k, 0.1), s),
              -std::numeric_limits<double>::infinity());
    // A later usable summary is usable again.
    Chol().getSummaryBF(false, sumData(bftest::randomZ(k, 3), bftest::randomCorr(k, 3)), 10000,
                        0.0025, &s);
    EXPECT_FALSE(s.invalid);
  }
}

TEST(CholExtract, EveryVariableMatchesRefactorising) {
  // The output and the rotations' storage are kept from call to call, as
  // the search keeps them.
  MatrixXd F;
  std::vector<double> rot;
  for (int k = 1; k <= 7; ++k) {
    for (double rho : {0.8, -2.0}) {
      const MatrixXd M = randomSpd(k, 40 + k, rho);
      const MatrixXd L0 = M.llt().matrixL();
      for (int a = 0; a < k; ++a) {
        SCOPED_TRACE("k=" + std::to_string(k) + " a=" + std::to_string(a));
        MatrixXd work = L0;
        Chol().extract(a, work, &F, &rot);
        ASSERT_EQ(F.rows(), k - 1);
        ASSERT_EQ(F.cols(), k - 1);
        if (k == 1) continue;
        const MatrixXd reduced = withoutVariable(M, a);
        EXPECT_TRUE(F.isApprox(MatrixXd(reduced.llt().matrixL()), 1e-12));
        EXPECT_TRUE((F * F.transpose()).isApprox(reduced, 1e-12));
        EXPECT_TRUE(F.triangularView<Eigen::StrictlyUpper>().toDenseMatrix().isZero(0.0));
        EXPECT_GE(F.diagonal().minCoeff(), 0.0);
        // The last variable is removed without any rotation.
        if (a == k - 1) {
          EXPECT_EQ(F, L0.topLeftCorner(k - 1, k - 1));
        }
      }
    }
  }
  // Removing variable 0 of a 2 x 2 matrix leaves sqrt(M_11).
  MatrixXd M(2, 2);
  M << 1, -3, -3, 10;  // the rotation alone would leave -sqrt(10)
  MatrixXd L = M.llt().matrixL();
  Chol().extract(0, L, &F, &rot);
  ASSERT_EQ(F.rows(), 1);
  EXPECT_NEAR(F(0, 0), std::sqrt(10.0), 1e-14);
}

TEST(CholExtract, IndexOutsideTheFactorGivesAnEmptyMatrix) {
  MatrixXd L = randomSpd(3, 1).llt().matrixL();
  MatrixXd F = MatrixXd::Ones(2, 2);
  std::vector<double> rot;
  Chol().extract(3, L, &F, &rot);
  EXPECT_EQ(F.size(), 0);
}

// Both circular shifts, every column range: the result must be the factor of
// the permuted matrix up to row signs, and the rotations applied to z must be
// the ones that carry the old factor into the new.
TEST(ColumnExchange, MatchesRefactorisingThePermutedMatrix) {
  const int p = 6;
  const MatrixXd M = randomSpd(p, 9);
  const MatrixXd R0 = upperFactor(M);
  MatrixXd Z0(p, 2);
  Z0.col(0) = bftest::randomZ(p, 1);
  Z0.col(1) = bftest::randomZ(p, 2);
  for (int job : {1, 2}) {
    for (int k = 1; k <= p; ++k) {
      for (int l = k + 1; l <= p; ++l) {
        SCOPED_TRACE("job=" + std::to_string(job) + " k=" + std::to_string(k) +
                     " l=" + std::to_string(l));
        // perm[i] = the old (0-based) column that lands in place i.
        std::vector<int> perm(p);
        for (int i = 0; i < p; ++i) perm[i] = i;
        if (job == 2) {
          for (int i = k - 1; i < l - 1; ++i) perm[i] = i + 1;
          perm[l - 1] = k - 1;
        } else {
          for (int i = k; i < l; ++i) perm[i] = i - 1;
          perm[k - 1] = l - 1;
        }
        MatrixXd R = R0;
        MatrixXd Z = Z0;
        std::vector<double> c(p, 0.0), s(p, 0.0);
        dchex(R.data(), p, p, k, l, Z.data(), p, 2, c.data(), s.data(), job);
        const MatrixXd U = R.triangularView<Eigen::Upper>();
        const MatrixXd Mp = bftest::permute(M, perm);
        const VectorXd signs = U.diagonal().array().sign();
        EXPECT_TRUE((signs.asDiagonal() * U).isApprox(upperFactor(Mp), 1e-12));
        for (int m = 0; m < l - k; ++m) EXPECT_NEAR(c[m] * c[m] + s[m] * s[m], 1.0, 1e-14);
        // U = Q' R0 P, so the rotated z is Q' z = U^-T P' R0' z.
        MatrixXd P = MatrixXd::Zero(p, p);
        for (int i = 0; i < p; ++i) P(perm[i], i) = 1.0;
        const MatrixXd expected =
            U.transpose().triangularView<Eigen::Lower>().solve(P.transpose() * R0.transpose() * Z0);
        EXPECT_TRUE(Z.isApprox(expected, 1e-10));
        // Rows outside k..l are not touched.
        for (int i = 0; i < p; ++i)
          if (i < k - 1 || i > l - 1) {
            EXPECT_EQ(Z.row(i), Z0.row(i));
          }
      }
    }
  }
}

// The rotation generator of the installed BLAS, as the exchange relies on it:
// r signed like the larger of a and b (like b on a tie).
TEST(ColumnExchange, GivensRotationConvention) {
  struct Case {
    double a, b, r;
  };
  for (Case cs : {Case{3, 4, 5}, Case{-3, 4, 5}, Case{3, -4, -5}, Case{-4, 3, -5},
                  Case{2, -2, -std::sqrt(8.0)}, Case{-2, 2, std::sqrt(8.0)}, Case{0, 0, 0},
                  Case{0, -1, -1}}) {
    double a = cs.a, b = cs.b, c = 0, s = 0;
    drotg_(&a, &b, &c, &s);
    EXPECT_NEAR(a, cs.r, 1e-15) << cs.a << " " << cs.b;
    EXPECT_NEAR(c * cs.a + s * cs.b, a, 1e-15);
    EXPECT_NEAR(c * cs.b - s * cs.a, 0.0, 1e-15);
    if (cs.a == 0 && cs.b == 0) {
      EXPECT_EQ(c, 1.0);
      EXPECT_EQ(s, 0.0);
    }
  }
}

// Extending a factor by one row gives the bits of factoring the whole
// matrix, so the search's test of an added SNP and the test of a whole
// configuration agree; positive definiteness matches the eigenvalues, and
// z'R^-1 z from the factor (whole or extended) matches a direct solve.
TEST(CholAdmissible, ExtensionMatchesTheWholeFactorAndTheEigenvalues) {
  struct Case {
    const char* name;
    MatrixXd R;
    VectorXd z;
    double n;
    bool positiveDefinite;
    bool admissible;
  };
  MatrixXd triple(3, 3);
  triple << 1, 0.9, -0.9, 0.9, 1, 0.9, -0.9, 0.9, 1;
  MatrixXd singular(3, 3);  // the third column is the first: eigenvalue 0
  singular << 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1;
  MatrixXd nan = bftest::randomCorr(3, 4);
  nan(2, 1) = nan(1, 2) = kNaN;
  // Positive definite (smallest eigenvalue 0.00038), but z-scores along its
  // weak direction give z'R^-1 z = 28884.
  MatrixXd narrow(3, 3);
  narrow << 1, 0.9, 0.621, 0.9, 1, 0.9, 0.621, 0.9, 1;
  const VectorXd weak = Eigen::Vector3d(2, -2, 2);
  const VectorXd even = Eigen::Vector3d(2, 2, 2);  // z'R^-1 z = 84
  const VectorXd one = VectorXd::Constant(1, 3.0);
  const Case cases[] = {
      {"one SNP", MatrixXd::Identity(1, 1), one, 5000, true, true},
      {"one SNP, z^2 = n", MatrixXd::Identity(1, 1), one, 9, true, false},
      {"one SNP, z^2 just below n", MatrixXd::Identity(1, 1), one, 9.000001, true, true},
      {"random of 2", bftest::randomCorr(2, 1), bftest::randomZ(2, 1), 5000, true, true},
      {"random of 6", bftest::randomCorr(6, 2), bftest::randomZ(6, 2), 5000, true, true},
      {"random of 12 (beyond the stack size)", bftest::randomCorr(12, 3, 0.6),
       bftest::randomZ(12, 3), 5000, true, true},
      {"strong negative correlations", bftest::randomCorr(5, 5, -0.8), bftest::randomZ(5, 5), 5000,
       true, true},
      {"z-scores along a weak direction", narrow, weak, 5000, true, false},
      {"the same at a larger sample size", narrow, weak, 30000, true, true},
      {"the same correlations, even z-scores", narrow, even, 5000, true, true},
      {"indefinite triple", triple, even, 5000, false, false},
      {"singular", singular, even, 5000, false, false},
      {"not a number", nan, even, 5000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Index k = c.R.rows();
    if (c.name != std::string("not a number")) {
      const Eigen::SelfAdjointEigenSolver<MatrixXd> es(c.R);
      EXPECT_EQ(es.eigenvalues()(0) > 1e-12, c.positiveDefinite) << es.eigenvalues()(0);
      if (c.positiveDefinite) {
        const VectorXd p = es.eigenvectors().transpose() * c.z;
        const double q = (p.array().square() / es.eigenvalues().array()).sum();
        EXPECT_EQ(q < c.n, c.admissible) << q;
      }
    }
    EXPECT_EQ(Chol::admissible(c.R, c.z, c.n), c.admissible);
    MatrixXd whole = c.R;
    const bool wholeOk = Chol::factorLower(whole.data(), k, k);
    EXPECT_EQ(wholeOk, c.positiveDefinite);
    // The leading block factored and solved, then the last row added.
    MatrixXd grown = c.R;
    const bool leadOk = Chol::factorLower(grown.data(), k - 1, k);
    ASSERT_TRUE(leadOk || !c.positiveDefinite);
    if (!leadOk) continue;
    VectorXd w = c.z;
    for (Eigen::Index i = 0; i + 1 < k; ++i) Chol::placeSolved(grown.data(), i, k, w.data());
    EXPECT_EQ(Chol::extendFactor(grown.data(), k - 1, k), c.positiveDefinite);
    if (!c.positiveDefinite) continue;
    for (Eigen::Index j = 0; j < k; ++j)
      for (Eigen::Index i = j; i < k; ++i) EXPECT_EQ(grown(i, j), whole(i, j)) << i << "," << j;
    const MatrixXd L = whole.triangularView<Eigen::Lower>();
    EXPECT_TRUE((L * L.transpose()).isApprox(c.R, 1e-12));
    Chol::placeSolved(grown.data(), k - 1, k, w.data());
    const double direct = c.z.dot(c.R.ldlt().solve(c.z));
    EXPECT_NEAR(w.squaredNorm(), direct, 1e-9 * direct);
  }
}
