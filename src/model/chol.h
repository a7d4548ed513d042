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
  // returns the (k-1) x (k-1) lower factor (non-negative diagonal) of M
  // without row and column a, the other variables keeping their order. L is
  // used as work space and holds garbage on return. An index a >= k returns an
  // empty matrix.
  Eigen::MatrixXd extract(uint32_t a, Eigen::MatrixXd& L) const;
  // The same into out, with rot as the rotations' work storage: no heap
  // allocation once out and rot have room (out is resized to k-1 x k-1).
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
  // Whether a correlation matrix (its lower triangle) is positive definite,
  // by factorLower: a configuration whose matrix is not is never scored by
  // the search or the credible sets. Allocates nothing up to kStackK SNPs.
  static constexpr Eigen::Index kStackK = 16;
  static bool positiveDefinite(const Eigen::Ref<const Eigen::MatrixXd>& R);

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
