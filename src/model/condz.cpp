#include "model/condz.h"

#include <cmath>
#include <limits>

#include "input/data.h"

// For a SNP j with z-score z_j and correlations r_j with the conditioning set S
// (z-scores z_S, correlation matrix R_S = V diag(l) V'), the joint model of
// j and S gives
//   w_j = r_j R_S^-1 z_S,  s2 = 1 - z_S' R_S^-1 z_S / n,
//   conditional z_j = (z_j - w_j) / sqrt(s2 + (w_j z_j - z_j^2) / n).
// The eigen-decomposition both inverts R_S and tells whether it is positive
// definite.
void Condz::compute(const IntSet& snps, const Data* data) {
  const SumStatsData& stats = data->sumStatsData;
  const CorrData& corr = data->corrData;
  const double n = data->nSamples;
  const auto k = static_cast<Eigen::Index>(config.size());
  stats.getZ(snps, z);

  IntSet S;
  S.reserve(config.size());
  Eigen::Index c = 0;
  for (auto it = config.begin(); it != config.end(); ++it, ++c) {
    S = config;
    if (k >= 2) S.erase(*it);
    stats.getZ(S, zS);
    corr.getR(snps, S, false, rAllS);
    corr.getR(S, false, rSS);

    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(rSS, Eigen::ComputeEigenvectors);
    if (es.info() != Eigen::Success) continue;
    const Eigen::VectorXd& l = es.eigenvalues();
    if (!(l.array() > 0.0).all()) continue;
    const Eigen::MatrixXd& V = es.eigenvectors();
    const Eigen::VectorXd u = V.transpose() * zS;
    double s2 = 1.0;
    for (Eigen::Index i = 0; i < l.size(); ++i) s2 -= u[i] * u[i] / (n * l[i]);
    // R_S^-1 z_S first: a matrix-vector product over the m rows; an m x
    // count matrix product would start a thread team (bench_cond).
    const Eigen::VectorXd b = V * (l.cwiseInverse().asDiagonal() * u);
    const Eigen::VectorXd w = rAllS * b;
    for (Eigen::Index j = 0; j < z.size(); ++j) {
      condZ(j, c) = (z[j] - w[j]) / std::sqrt(s2 + (w[j] * z[j] - z[j] * z[j]) / n);
    }
    // The conditioning SNPs explain themselves fully.
    Eigen::Index row = 0;
    for (uint32_t j : snps) {
      if (S.count(j) != 0) condZ(row, c) = 0.0;
      ++row;
    }
  }
}
