#pragma once
#include <Eigen/Dense>
#include <cstdint>

#include "model/sumdata.h"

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
  // the summary is used instead of a new factorisation. A factorisation that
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
};
