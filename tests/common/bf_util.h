#pragma once
// Fixtures and independent reference computations for the Bayes-factor and
// Cholesky tests.
#include <Eigen/Dense>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace bftest {

// A k x k correlation matrix of genotype-like data whose neighbouring columns
// are correlated (rho sets how strongly), computed from `rows` simulated rows.
inline Eigen::MatrixXd randomCorr(int k, unsigned seed, double rho = 0.6, int rows = 100) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd;
  Eigen::MatrixXd X(rows, k);
  for (int i = 0; i < rows; ++i) {
    double prev = nd(gen);
    for (int j = 0; j < k; ++j) {
      prev = rho * prev + nd(gen);
      X(i, j) = prev;
    }
  }
  X.rowwise() -= X.colwise().mean();
  for (int j = 0; j < k; ++j) X.col(j) /= X.col(j).norm();
  Eigen::MatrixXd R = X.transpose() * X;
  R.diagonal().setOnes();
  return R;
}

inline Eigen::VectorXd randomZ(int k, unsigned seed, double scale = 3.0) {
  std::mt19937 gen(seed + 1000);
  std::normal_distribution<double> nd;
  Eigen::VectorXd z(k);
  for (int j = 0; j < k; ++j) z(j) = scale * nd(gen);
  return z;
}

// Log density of N(0, sigma) at x, from an eigen decomposition of sigma.
inline double mvnLogDensity(const Eigen::VectorXd& x, const Eigen::MatrixXd& sigma) {
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(sigma);
  const Eigen::VectorXd y = es.eigenvectors().transpose() * x;
  double logDet = 0.0, quad = 0.0;
  for (int j = 0; j < x.size(); ++j) {
    logDet += std::log(es.eigenvalues()(j));
    quad += y(j) * y(j) / es.eigenvalues()(j);
  }
  return -0.5 * x.size() * std::log(2.0 * M_PI) - 0.5 * logDet - 0.5 * quad;
}

// Small-effect log Bayes factor: z ~ N(0, R + n t R R) against z ~ N(0, R).
inline double smallBFReference(const Eigen::VectorXd& z, const Eigen::MatrixXd& R, double n,
                               double t) {
  return mvnLogDensity(z, R + n * t * R * R) - mvnLogDensity(z, R);
}

// The SNPs perm[0], perm[1], ... of v or m, in that order: out(i) = in(perm[i]).
inline Eigen::VectorXd permute(const Eigen::VectorXd& v, const std::vector<int>& perm) {
  Eigen::VectorXd out(perm.size());
  for (size_t i = 0; i < perm.size(); ++i) out(i) = v(perm[i]);
  return out;
}
inline Eigen::MatrixXd permute(const Eigen::MatrixXd& m, const std::vector<int>& perm) {
  Eigen::MatrixXd out(perm.size(), perm.size());
  for (size_t i = 0; i < perm.size(); ++i)
    for (size_t j = 0; j < perm.size(); ++j) out(i, j) = m(perm[i], perm[j]);
  return out;
}

// Relative-or-absolute closeness of two finite values of very different sizes.
inline bool near(double a, double b, double tol = 1e-9) {
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::abs(a - b) <= tol * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

}  // namespace bftest
