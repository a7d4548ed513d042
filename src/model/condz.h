#pragma once
#include <Eigen/Dense>
#include <cstdint>

#include "base/intset.h"

class Data;

// Conditional z-scores of every SNP of a region given the SNPs that the
// stepwise conditional search selected: column c belongs to the c-th selected
// SNP, which is left out of its own conditioning set, so that its row shows its
// association given the other selected SNPs. With one selected SNP the single
// column conditions on that SNP itself.
class Condz {
public:
  // Fills condZ for the rows of snps (every SNP of the region, so that row j
  // is SNP index j). The work buffers must be sized by the caller (see
  // Search::computeCondZ); a conditioning set whose correlation matrix is not
  // positive definite leaves its column not-a-number. Main thread.
  void compute(const IntSet& snps, const Data* data);

  uint32_t count = 0;  // size of every conditioning set: k - 1, or 1 when k = 1
  IntSet config;       // the selected SNPs
  Eigen::MatrixXd condZ;
  // Work buffers of compute.
  Eigen::VectorXd z;      // z of every row SNP
  Eigen::VectorXd zS;     // z of the conditioning set
  Eigen::MatrixXd rAllS;  // correlations of every row SNP with the conditioning set
  Eigen::MatrixXd rSS;    // the conditioning set's correlation matrix (unit diagonal)
};
