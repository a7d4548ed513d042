#pragma once
#include <Eigen/Dense>

#include "base/intset.h"

// One SNP set's slice of the region's data, built on demand by the caller.
struct SumData {
  bool corrExceeded = false;
  IntSet snps;
  Eigen::VectorXd z;
  Eigen::VectorXd beta;  // one-SNP slices only
  Eigen::VectorXd se;    // one-SNP slices only
  Eigen::VectorXd sd;
  Eigen::MatrixXd R;
};
