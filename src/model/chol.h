#pragma once
#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/sumdata.h"

// Cholesky summaries of small-effect configurations and removal of one
// variable from a lower Cholesky factor. Stateless; both operations are const
// and reentrant and write only their output arguments.
class Chol {
public:
  // Cholesky summary of one configuration: the lower factor L of
  // M = I/t0 + n R, v solving L v = z, and logDet = ln det M.
  struct SummaryBF {
    bool invalid = true;  // true while no usable factor is held
    Eigen::MatrixXd L;    // k x k lower triangle, zeros above the diagonal
    Eigen::VectorXd v;
    double logDet = 0.0;
  };

  // Fills the summary of the configuration whose z-scores and correlation
  // matrix are data.z and data.R. With useGivenL the factor already held in
  // the summary is used and nothing is factored. A factorisation that
  // fails (M not positive definite, or a log-determinant that is not finite or
  // not above 0) leaves the summary marked invalid, so its factor is never
  // used. The empty configuration gets a valid empty summary.
  void getSummaryBF(bool useGivenL, const SumData& data, uint32_t n, double t0,
                    SummaryBF* summary) const;

  // Given the k x k lower factor L of some M and a 0-based variable a < k,
  // writes into out the (k-1) x (k-1) lower factor (non-negative diagonal) of
  // M without row and column a, the other variables keeping their order. L is
  // used as work space and holds garbage on return; rot is the rotations'
  // work storage. No heap allocation once out and rot have room. An index
  // a >= k gives an empty matrix.
  void extract(uint32_t a, Eigen::MatrixXd& L, Eigen::MatrixXd* out,
               std::vector<double>* rot) const;

  // In-place lower Cholesky factorisation of the lower triangle of the
  // column-major k x k block at a (leading dimension ld). False as soon as a
  // pivot is not positive (not-a-number included), i.e. the matrix is not
  // positive definite. Written out by hand: factorisation plus solve timed
  // side by side with Eigen's LLT on the same fixed-maximum storage run 2.0x
  // faster for k = 2 .. 6 and 1.2x at k = 10 (bench_bf,
  // 2026-12-13; BM_multipleSNPs_BF_small4 times the whole form).
  static bool factorLower(double* a, Eigen::Index k, Eigen::Index ld) {
    for (Eigen::Index j = 0; j < k; ++j) {
      if (!placePivot(a, j, ld)) return false;
      for (Eigen::Index i = j + 1; i < k; ++i) placeEntry(a, i, j, ld);
    }
    return true;
  }
  // Extends the factor that factorLower left in the leading k x k block by
  // row k, whose entries (k, 0) .. (k, k) hold the added variable's row of
  // the matrix. Each entry takes the operations factorLower gives it, so the
  // result is that of factoring the whole (k + 1) x (k + 1) block: O(k^2).
  // False when the extended matrix is not positive definite.
  static bool extendFactor(double* a, Eigen::Index k, Eigen::Index ld) {
    for (Eigen::Index j = 0; j < k; ++j) placeEntry(a, k, j, ld);
    return placePivot(a, k, ld);
  }
  // Solves G x = b by forward substitution for entry i alone, once x holds
  // x_0 .. x_(i-1) and b_i in entry i; G is the factor in the block at g.
  // Entries 0 .. k-1 in turn solve the whole system, and entry k after
  // extendFactor extends the solution with the factor: O(k).
  static double placeSolved(const double* g, Eigen::Index i, Eigen::Index ld, double* x) {
    double t = x[i];
    for (Eigen::Index p = 0; p < i; ++p) t -= g[i + p * ld] * x[p];
    x[i] = t / g[i + i * ld];
    return x[i];
  }
  // Whether the search and the credible sets score a configuration with
  // correlation matrix R (its lower triangle) and z-scores z at sample size
  // n by the several-SNP forms: R must be positive definite (LD from a
  // reference panel can be slightly indefinite) and z'R^-1 z below n. At or
  // above n the residual variance 1 - z'R^-1 z / n is not positive: the
  // configuration would explain more than all of the trait's variance,
  // z-scores that these correlations cannot produce. z'R^-1 z = |G^-1 z|^2
  // from the factor G of the test itself. Allocates nothing up to kStackK
  // SNPs.
  static constexpr Eigen::Index kStackK = 16;
  static bool admissible(const Eigen::Ref<const Eigen::MatrixXd>& R,
                         const Eigen::Ref<const Eigen::VectorXd>& z, double n);

private:
  // Pivot of column j, once entries (j, 0 .. j-1) are in place.
  static bool placePivot(double* a, Eigen::Index j, Eigen::Index ld) {
    double d = a[j + j * ld];
    for (Eigen::Index p = 0; p < j; ++p) d -= a[j + p * ld] * a[j + p * ld];
    if (!(d > 0.0)) return false;
    a[j + j * ld] = std::sqrt(d);
    return true;
  }
  // Entry (i, j), i > j, once the pivot of column j and entries (i, 0 .. j-1)
  // are in place.
  static void placeEntry(double* a, Eigen::Index i, Eigen::Index j, Eigen::Index ld) {
    double x = a[i + j * ld];
    for (Eigen::Index p = 0; p < j; ++p) x -= a[i + p * ld] * a[j + p * ld];
    a[i + j * ld] = x / a[j + j * ld];
  }
};
