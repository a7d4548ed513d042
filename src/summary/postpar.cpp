#include "summary/postpar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/numeric.h"
#include "model/rng.h"

namespace {

// Eigen-decomposition of a small symmetric matrix by cyclic Jacobi rotations,
// in place and without allocation: A is destroyed (its diagonal ends as the
// eigenvalues), U receives the eigenvectors in its columns. A not-a-number
// entry leaves not-a-number eigenvalues.
// Kept over the library's SelfAdjointEigenSolver (on storage of a fixed
// maximum size, where it does not allocate): timed alone on 20,000 random
// correlation matrices per size of 1 to 5 SNPs, this solver took
// 0.01/0.02/0.5/1.3/2.5 us against the library's 0.01/0.13/0.6/1.0/1.5 us,
// both under 2% of the configuration's own normal draws (bench_summaries,
// BM_PerConfig); neither is faster where it counts, and this one keeps every
// result as it was.
void symmetricEigen(Eigen::MatrixXd& A, Eigen::MatrixXd& U, Eigen::VectorXd& lambda) {
  const Eigen::Index k = A.rows();
  U.setIdentity();
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (Eigen::Index q = 0; q < k; ++q) {
      diag += A(q, q) * A(q, q);
      for (Eigen::Index p = 0; p < q; ++p) off += A(p, q) * A(p, q);
    }
    if (!(off > 1e-32 * diag)) break;
    for (Eigen::Index q = 1; q < k; ++q) {
      for (Eigen::Index p = 0; p < q; ++p) {
        const double apq = A(p, q);
        if (apq == 0.0) continue;
        const double theta = (A(q, q) - A(p, p)) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::hypot(theta, 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (Eigen::Index r = 0; r < k; ++r) {
          const double arp = A(r, p), arq = A(r, q);
          A(r, p) = c * arp - s * arq;
          A(r, q) = s * arp + c * arq;
        }
        for (Eigen::Index r = 0; r < k; ++r) {
          const double apr = A(p, r), aqr = A(q, r);
          A(p, r) = c * apr - s * aqr;
          A(q, r) = s * apr + c * aqr;
        }
        for (Eigen::Index r = 0; r < k; ++r) {
          const double urp = U(r, p), urq = U(r, q);
          U(r, p) = c * urp - s * urq;
          U(r, q) = s * urp + c * urq;
        }
      }
    }
  }
  lambda = A.diagonal();
}

}  // namespace

// Everything one configuration of size k needs, sized once; Eigen reuses the
// storage as long as the sizes do not change.
struct PostPar::Scratch {
  explicit Scratch(Eigen::Index k)
      : slice{Eigen::VectorXd(k), Eigen::VectorXd(k), Eigen::MatrixXd(k, k)},
        c(k),
        s(k),
        h(kDraws),
        Rinv(k, k),
        M(k, k),
        L(k, k),
        SU(k, k),
        A(k, k),
        U(k, k),
        I(Eigen::MatrixXd::Identity(k, k)),
        Z(k, kDraws),
        D(k, kDraws),
        sorted(kDraws),
        lu(k),
        llt(k) {}

  Slice slice;
  Eigen::VectorXd c, s, h;
  Eigen::MatrixXd Rinv, M, L, SU, A, U;
  Eigen::MatrixXd I;  // the identity, right-hand side of the dense inverses
  Eigen::MatrixXd Z, D;
  std::vector<double> sorted;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu;
  Eigen::LLT<Eigen::MatrixXd> llt;
};

PostPar::PostPar(std::vector<double> priorVar, uint32_t nSamples, bool stdEffects)
    : priorVar_(std::move(priorVar)), n_(static_cast<double>(nSamples)), stdEffects_(stdEffects) {}

PostPar::~PostPar() = default;

PostPar::Scratch& PostPar::scratch(Eigen::Index k) {
  const size_t at = static_cast<size_t>(k);
  if (at >= byK_.size()) byK_.resize(at + 1);
  if (!byK_[at]) byK_[at] = std::make_unique<Scratch>(k);
  return *byK_[at];
}

PostPar::Slice& PostPar::slice(Eigen::Index k) { return scratch(k).slice; }

double PostPar::residualVariance(const Eigen::Ref<const Eigen::MatrixXd>& R,
                                 const Eigen::Ref<const Eigen::VectorXd>& z) {
  if (z.size() == 0) return 1.0;
  Scratch& ws = scratch(z.size());
  ws.lu.compute(R);
  ws.Rinv = ws.lu.solve(ws.I);
  ws.c.noalias() = ws.Rinv * z;
  return residualVarianceJoint(z.dot(ws.c), n_);
}

void PostPar::compute(const Eigen::Ref<const Eigen::VectorXd>& z,
                      const Eigen::Ref<const Eigen::VectorXd>& sd,
                      const Eigen::Ref<const Eigen::MatrixXd>& R, double s2, RNG* rng,
                      ConfigStats* config) {
  Scratch& ws = scratch(R.rows());
  computePostCov(R, s2, ws, config);
  computePostMean(z, s2, ws, config);
  computeHerit(R, rng, ws, config);
  averagePostMeanVcov(sd, config);
}

// V_t for every prior variance, appended in grid order.
void PostPar::computePostCov(const Eigen::Ref<const Eigen::MatrixXd>& R, double s2, Scratch& ws,
                             ConfigStats* config) const {
  const double nOverS2 = n_ / s2;
  config->postVcovs.reserve(config->postVcovs.size() + priorVar_.size());
  for (double t : priorVar_) {
    ws.M.noalias() = nOverS2 * R;
    ws.M.diagonal().array() += 1.0 / t;
    ws.lu.compute(ws.M);
    config->postVcovs.emplace_back(ws.lu.solve(ws.I));
  }
}

// mu_t = (sqrt(n)/s2) V_t z for the V_t just appended.
void PostPar::computePostMean(const Eigen::Ref<const Eigen::VectorXd>& z, double s2, Scratch& ws,
                              ConfigStats* config) const {
  const size_t T = priorVar_.size();
  const double meanScale = std::sqrt(n_) / s2;
  config->postMeans.reserve(config->postMeans.size() + T);
  for (size_t t = 0; t < T; ++t) {
    ws.c.noalias() = config->postVcovs[config->postVcovs.size() - T + t] * z;
    config->postMeans.emplace_back(meanScale * ws.c);
  }
}

// Grid averages of the effects, on the Z file's effect scale unless effects
// stay standardised.
void PostPar::averagePostMeanVcov(const Eigen::Ref<const Eigen::VectorXd>& sd,
                                  ConfigStats* config) const {
  const Eigen::Index k = static_cast<Eigen::Index>(config->snps.size());
  const size_t J = config->postMeans.size();
  config->postMean = Eigen::VectorXd::Zero(k);
  config->postVcov = Eigen::MatrixXd::Zero(k, k);
  for (size_t t = 0; t < J; ++t) {
    config->postMean += config->postMeans.at(t);
    config->postVcov += config->postVcovs.at(t);
  }
  config->postMean /= static_cast<double>(J);
  config->postVcov /= static_cast<double>(J);
  if (stdEffects_) return;
  for (Eigen::Index i = 0; i < k; ++i) {
    for (Eigen::Index j = 0; j < k; ++j) config->postVcov(i, j) /= sd[i] * sd[j];
    config->postMean(i) /= sd[i];
  }
}

// Draws Z (k x 1000, draw by draw) and summarises the heritability of the
// draws; a covariance without a Cholesky factor gives no usable draws.
void PostPar::computeHerit(const Eigen::Ref<const Eigen::MatrixXd>& R, RNG* rng, Scratch& ws,
                           ConfigStats* config) const {
  const Eigen::Index k = R.rows();
  for (Eigen::Index d = 0; d < kDraws; ++d) {
    for (Eigen::Index r = 0; r < k; ++r) ws.Z(r, d) = rng->normal(rng->engine);
  }
  if (k == 0) {
    config->h2 = config->h2Sd = config->h2Lower = config->h2Upper = 0.0;
    return;
  }
  if (!sampleHerit(R, ws, *config, &config->h2)) {
    config->h2 = config->h2Sd = config->h2Lower = config->h2Upper = kNaN;
    return;
  }
  config->h2Sd = sampleSd(ws.h.data(), kDraws);
  std::copy(ws.h.data(), ws.h.data() + kDraws, ws.sorted.begin());
  config->h2Lower = percentile(ws.sorted.data(), kDraws, 0.025);
  std::copy(ws.h.data(), ws.h.data() + kDraws, ws.sorted.begin());
  config->h2Upper = percentile(ws.sorted.data(), kDraws, 0.975);
}

// The draws' heritability averaged over the grid into ws.h, and the expected
// heritability (the grid average of mu' R+ mu + trace(R V)) into *expected;
// false when some V_t has no Cholesky factor.
bool PostPar::sampleHerit(const Eigen::Ref<const Eigen::MatrixXd>& R, Scratch& ws,
                          const ConfigStats& config, double* expected) const {
  const Eigen::Index k = R.rows();
  const size_t T = priorVar_.size();
  ws.M = R;
  symmetricEigen(ws.M, ws.U, ws.s);
  for (Eigen::Index a = 0; a < k; ++a) ws.s[a] = std::sqrt(std::max(ws.s[a], 0.0));
  // diag(s) U': the square root of R with its negative eigenvalues dropped,
  // so |SU b|^2 = b' R+ b.
  ws.SU.noalias() = ws.s.asDiagonal() * ws.U.transpose();
  ws.h.setZero();
  double eSum = 0.0;
  for (size_t t = 0; t < T; ++t) {
    const size_t at = config.postVcovs.size() - T + t;
    const Eigen::MatrixXd& V = config.postVcovs.at(at);
    const Eigen::VectorXd& mu = config.postMeans.at(at);
    ws.llt.compute(V);
    if (ws.llt.info() != Eigen::Success || !V.allFinite()) return false;
    ws.L = ws.llt.matrixL();
    ws.A.noalias() = ws.SU * ws.L;
    ws.c.noalias() = ws.SU * mu;
    ws.D.noalias() = ws.A * ws.Z;
    ws.D.colwise() += ws.c;
    ws.h += ws.D.colwise().squaredNorm().transpose();
    eSum += ws.c.squaredNorm() + V.cwiseProduct(R.transpose()).sum();
  }
  const double J = static_cast<double>(T);
  ws.h /= J;
  *expected = eSum / J;
  return true;
}

double sampleSd(const double* x, size_t n) {
  if (n < 2) return 0.0;
  double mean = x[0], M2 = 0.0;
  for (size_t j = 1; j < n; ++j) {
    const double delta = x[j] - mean;
    mean += delta / static_cast<double>(j + 1);
    M2 += (x[j] - mean) * delta;
  }
  return std::sqrt(M2 / static_cast<double>(n - 1));
}

double percentile(double* values, size_t n, double p) {
  const size_t index = static_cast<size_t>(static_cast<double>(n) * p);
  std::nth_element(values, values + index, values + n);
  return values[index];
}
