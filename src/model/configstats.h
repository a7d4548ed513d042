#pragma once
#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/intset.h"
#include "base/numeric.h"

// The record of one causal configuration as it travels from the search to the
// result files. Copies are deep: a copy owns its own set, vectors and matrices.
struct ConfigStats {
  IntSet snps;
  // Natural-log Bayes factor; the posterior summaries later replace it by log10.
  double logBF = kMinusInf;
  // Log prior + log Bayes factor (unnormalised); the sort key of every list.
  double logPost = kMinusInf;
  // Log-likelihood of a conditional step; credible-set neighbourhoods keep the
  // configuration's log prior here. Written before it is read.
  double logLik = kNaN;
  double chiSq = kNaN;
  Eigen::MatrixXd postVcov;
  Eigen::VectorXd postMean;
  std::vector<Eigen::MatrixXd> postVcovs;
  std::vector<Eigen::VectorXd> postMeans;
  double h2 = 0.0;
  double h2Sd = kNaN;
  double h2Lower = 0.0;
  double h2Upper = 0.0;

  // The rsids of the record's SNPs in ascending index order joined by ",".
  // The lookup is range-checked (std::out_of_range).
  std::string setToString(const std::vector<std::string>& rsids) const;
};

// Orders log posteriors descending with not-a-number below everything, so that
// sorting never meets an inconsistent comparison.
inline bool logPostGreater(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}
