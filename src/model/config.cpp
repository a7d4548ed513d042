#include "model/config.h"

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstddef>
#include <limits>

#include "base/error.h"
#include "base/numeric.h"

namespace {

// Smallest log-determinant of R that the large-effect form accepts.
constexpr double kLogDetFloor = -4.60517;

// Doubles on the stack for the usual sizes, on the heap beyond them.
class Scratch {
public:
  explicit Scratch(std::size_t n)
      : ptr_(n <= kInline ? inline_ : (heap_.resize(n), heap_.data())) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return ptr_; }

private:
  static constexpr std::size_t kInline = 2 * Config::kStackK * Config::kStackK + 64;
  double inline_[kInline];
  std::vector<double> heap_;
  double* ptr_;
};

// True when R is k x k and its lower triangle (the part every routine here
// reads) holds only finite values; a pair above the correlation threshold is
// signalled by a not-a-number entry.
bool usableMatrix(const Config::MatrixRef& R, Eigen::Index k) {
  if (R.rows() != k || R.cols() != k) return false;
  for (Eigen::Index j = 0; j < k; ++j)
    for (Eigen::Index i = j; i < k; ++i)
      if (!isFinite(R(i, j))) return false;
  return true;
}

// Eigenvalues lambda of R and squared projections w_j = ((V'z)_j)^2 of z on
// its eigenvectors. False when the decomposition does not converge.
template <class MatrixType>
bool eigenParts(const Config::MatrixRef& R, const Config::VectorRef& z, double* lambda, double* w) {
  Eigen::SelfAdjointEigenSolver<MatrixType> es(R, Eigen::ComputeEigenvectors);
  if (es.info() != Eigen::Success) return false;
  const Eigen::Index k = R.rows();
  for (Eigen::Index j = 0; j < k; ++j) {
    lambda[j] = es.eigenvalues()(j);
    const double p = es.eigenvectors().col(j).dot(z);
    w[j] = p * p;
  }
  return true;
}

bool decompose(const Config::MatrixRef& R, const Config::VectorRef& z, double* lambda, double* w) {
  if (R.rows() <= Config::kStackK) return eigenParts<Config::SmallMatrix>(R, z, lambda, w);
  return eigenParts<Eigen::MatrixXd>(R, z, lambda, w);
}

// Residual variance 1 - z'R^-1 z / n from the eigen parts.
double residualVariance(const double* lambda, const double* w, Eigen::Index k, double n) {
  double q = 0.0;
  for (Eigen::Index j = 0; j < k; ++j) q += w[j] / (n * lambda[j]);
  return 1.0 - q;
}

// Forward substitution L x = b in place for a lower triangle held in L.
template <class Lower>
void forwardSolve(const Lower& L, double* x, Eigen::Index k) {
  for (Eigen::Index i = 0; i < k; ++i) Chol::placeSolved(L.data(), i, L.outerStride(), x);
}

}  // namespace

void Config::checkPreconditions() const {
  if (nSamples == 0) Error("Number of samples has not yet been set!");
  if (priorVar.empty()) Error("Prior variance for effect sizes has not yet been set!");
}

// ln of the mean of exp(l_i) over the T prior variances, shifted by the
// largest term. Terms that are not a number count as probability zero, and so
// does the whole average when every term is minus infinity.
double Config::averageOverPriorVar(const double* l) const {
  double m = kMinusInf;
  for (uint32_t i = 0; i < nPriorVar; ++i)
    if (l[i] > m) m = l[i];
  if (m == kMinusInf) return kMinusInf;
  double sum = 0.0;
  for (uint32_t i = 0; i < nPriorVar; ++i)
    if (l[i] == l[i]) sum += std::exp(l[i] - m);
  return std::log(sum / nPriorVar) + m;
}

void Config::singleSNP_BF_small(double z, BF* bf) const {
  checkPreconditions();
  const double n = nSamples;
  const double t1 = priorVar[0];
  bf->logBF = -0.5 * std::log(n * t1 + 1.0) + (n / 2.0) * z * z / (1.0 / t1 + n);
}

void Config::singleSNP_BF_large(double z, BF* bf) const {
  checkPreconditions();
  const double n = nSamples;
  const double s2 = residualVarianceOne(z, n);
  if (!(s2 > 0.0)) {
    bf->status = BF::kResidualVariance;
    return;
  }
  Scratch l(nPriorVar);
  const double common = -(n / 2.0) * std::log(s2) + (n / 2.0) * (1.0 - 1.0 / s2);
  for (uint32_t i = 0; i < nPriorVar; ++i) {
    const double t = priorVar[i];
    l.data()[i] = (n / (2.0 * s2)) * z * z / (s2 / t + n) + common - 0.5 * std::log1p(n * t / s2);
  }
  bf->logBF = averageOverPriorVar(l.data());
}

// Shared start of the multi-SNP forms: true when bf is already settled, by an
// unusable R (status 3) or by the empty configuration (every term is 0).
bool Config::settledBeforeFactoring(const VectorRef& z, const MatrixRef& R, BF* bf) const {
  checkPreconditions();
  if (!usableMatrix(R, z.size())) {
    bf->status = BF::kNotPosDef;
    return true;
  }
  if (z.size() == 0) {
    bf->logBF = 0.0;
    return true;
  }
  return false;
}

void Config::multipleSNPs_BF_small4(const VectorRef& z, const MatrixRef& R, BF* bf) const {
  if (settledBeforeFactoring(z, R, bf)) return;
  const Eigen::Index k = z.size();
  const double n = nSamples;
  const double t1 = priorVar[0];
  Scratch buf(k * k + k);
  double* m = buf.data();
  double* y = m + k * k;
  for (Eigen::Index j = 0; j < k; ++j) {
    m[j + j * k] = 1.0 / t1 + n * R(j, j);
    for (Eigen::Index i = j + 1; i < k; ++i) m[i + j * k] = n * R(i, j);
  }
  // M is positive definite exactly when its Cholesky factorisation succeeds;
  // the factor then gives both ln det M and z'M^-1 z.
  if (!Chol::factorLower(m, k, k)) {
    bf->status = BF::kNotPosDef;
    return;
  }
  double logDet = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) {
    logDet += std::log(m[i + i * k]);
    y[i] = z(i);
  }
  logDet *= 2.0;
  Eigen::Map<const Eigen::MatrixXd> L(m, k, k);
  forwardSolve(L, y, k);
  double quad = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) quad += y[i] * y[i];
  bf->logBF = -(static_cast<double>(k) / 2.0) * std::log(t1) - 0.5 * logDet + (n / 2.0) * quad;
}

void Config::multipleSNPs_BF_large(const VectorRef& z, const MatrixRef& R, BF* bf) const {
  if (settledBeforeFactoring(z, R, bf)) return;
  const Eigen::Index k = z.size();
  const double n = nSamples;
  Scratch buf(2 * k + nPriorVar);
  double* lambda = buf.data();
  double* w = lambda + k;
  double* l = w + k;
  if (!decompose(R, z, lambda, w)) {
    bf->status = BF::kNotPosDef;
    return;
  }
  double logDetR = 0.0;
  for (Eigen::Index j = 0; j < k; ++j) {
    if (!(lambda[j] > 0.0)) {
      bf->status = BF::kNotPosDef;
      return;
    }
    logDetR += std::log(lambda[j]);
  }
  if (!(logDetR > kLogDetFloor)) {
    bf->status = BF::kNotPosDef;
    return;
  }
  const double s2 = residualVariance(lambda, w, k, n);
  if (!(s2 > 0.0)) {
    bf->status = BF::kResidualVariance;
    return;
  }
  const double common = -(n / 2.0) * std::log(s2) + (n / 2.0) * (1.0 - 1.0 / s2);
  for (uint32_t i = 0; i < nPriorVar; ++i) {
    const double t = priorVar[i];
    // ln P_i as a sum of logarithms, so that no factor product can overflow.
    double logP = 0.0, quad = 0.0;
    for (Eigen::Index j = 0; j < k; ++j) {
      logP += std::log1p(n * lambda[j] * t / s2);
      quad += w[j] / (n * lambda[j] + s2 / t);
    }
    l[i] = common - 0.5 * logP + (n / (2.0 * s2)) * quad;
  }
  bf->logBF = averageOverPriorVar(l);
}

double Config::multipleSNPs_BF_smallChol(const Chol::SummaryBF& s) const {
  checkPreconditions();
  if (s.invalid) return kMinusInf;
  const double n = nSamples;
  const double k = static_cast<double>(s.v.size());
  const double r =
      -(k / 2.0) * std::log(priorVar[0]) - 0.5 * s.logDet + (n / 2.0) * s.v.squaredNorm();
  return finiteOrMinusInf(r);
}

double Config::multipleSNPs_BF_smallAdd(double zNew, const VectorRef& r,
                                        const Chol::SummaryBF& s) const {
  checkPreconditions();
  if (s.invalid) return kMinusInf;
  const Eigen::Index k = r.size();
  if (s.L.rows() != k || s.L.cols() != k || s.v.size() != k) return kMinusInf;
  const double n = nSamples;
  const double t1 = priorVar[0];
  Scratch buf(k);
  double* q = buf.data();
  for (Eigen::Index i = 0; i < k; ++i) q[i] = n * r(i);
  forwardSolve(s.L, q, k);
  double qq = 0.0, qv = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) {
    qq += q[i] * q[i];
    qv += q[i] * s.v(i);
  }
  const double d = std::sqrt(1.0 / t1 + n - qq);  // not-a-number when M' is not positive definite
  const double logDet = s.logDet + 2.0 * std::log(d);
  if (!isFinite(logDet)) return kMinusInf;
  const double u = (zNew - qv) / d;
  const double res = -(static_cast<double>(k + 1) / 2.0) * std::log(t1) - 0.5 * logDet +
                     (n / 2.0) * (s.v.squaredNorm() + u * u);
  return finiteOrMinusInf(res);
}

double Config::multipleSNPs_BF_smallDelete(const VectorRef& z, Chol::SummaryBF* s) const {
  checkPreconditions();
  // A factor reduced from a failed factorisation must not be used.
  if (s->invalid) return kMinusInf;
  const Eigen::Index k = z.size();
  if (s->L.rows() != k || s->L.cols() != k) return kMinusInf;
  const double n = nSamples;
  double logDet = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) logDet += std::log(s->L(i, i));
  logDet *= 2.0;
  s->logDet = logDet;
  // z may view the summary's own v, which resizing frees: copy it out first.
  Scratch zc(k);
  for (Eigen::Index i = 0; i < k; ++i) zc.data()[i] = z(i);
  s->v.resize(k);
  for (Eigen::Index i = 0; i < k; ++i) s->v(i) = zc.data()[i];
  forwardSolve(s->L, s->v.data(), k);
  const double res = -(static_cast<double>(k) / 2.0) * std::log(priorVar[0]) - 0.5 * logDet +
                     (n / 2.0) * s->v.squaredNorm();
  return finiteOrMinusInf(res);
}

double Config::singleSNP_loglik(double z) const {
  const double n = nSamples;
  const double s2 = residualVarianceOne(z, n);
  if (!(s2 > 0.0)) return kMinusInf;
  const double nm1 = static_cast<double>(nSamples - 1u);
  return -0.5 * n * kLogTwoPi - 0.5 * n * std::log(s2) - 0.5 * nm1;
}

double Config::multipleSNPs_loglik(const VectorRef& z, const MatrixRef& R) const {
  const Eigen::Index k = z.size();
  if (!usableMatrix(R, k)) return kMinusInf;
  const double n = nSamples;
  double s2 = 1.0;
  if (k > 0) {
    Scratch buf(2 * k);
    double* lambda = buf.data();
    double* w = lambda + k;
    if (!decompose(R, z, lambda, w)) return kMinusInf;
    for (Eigen::Index j = 0; j < k; ++j)
      if (!(lambda[j] > 0.0)) return kMinusInf;
    s2 = residualVariance(lambda, w, k, n);
    if (!(s2 > 0.0)) return kMinusInf;
  }
  const double nmk = static_cast<double>(static_cast<int64_t>(nSamples) - static_cast<int64_t>(k));
  return -0.5 * n * kLogTwoPi - 0.5 * n * std::log(s2) - 0.5 * nmk;
}

double Config::computeLogLik(const SumData& d) const {
  checkPreconditions();
  if (d.snps.size() == 1 && d.z.size() == 1) return singleSNP_loglik(d.z(0));
  return multipleSNPs_loglik(d.z, d.R);
}

int Config::computeML(const VectorRef& z, const MatrixRef& R, const VectorRef& sd, bool stdEffects,
                      ML* ml) const {
  const Eigen::Index k = z.size();
  if (!usableMatrix(R, k) || (!stdEffects && sd.size() != k)) return BF::kNotPosDef;
  const double n = nSamples;
  Eigen::VectorXd lambda(k);
  Eigen::MatrixXd V(k, k);
  double s2 = 1.0;
  if (k > 0) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(R, Eigen::ComputeEigenvectors);
    if (es.info() != Eigen::Success) return BF::kNotPosDef;
    lambda = es.eigenvalues();
    V = es.eigenvectors();
    for (Eigen::Index j = 0; j < k; ++j)
      if (!(lambda(j) > 0.0)) return BF::kNotPosDef;
    const Eigen::VectorXd proj = V.transpose() * z;
    s2 = 1.0 - (proj.array().square() / (n * lambda.array())).sum();
    if (!(s2 > 0.0)) return BF::kResidualVariance;
  }
  const Eigen::VectorXd invLambda = lambda.cwiseInverse();
  ml->beta = V * invLambda.asDiagonal() * (V.transpose() * z) / std::sqrt(n);
  ml->se.resize(k);
  for (Eigen::Index j = 0; j < k; ++j)
    ml->se(j) =
        std::sqrt((V.row(j).array().square() * invLambda.transpose().array()).sum() * (s2 / n));
  if (!stdEffects) {
    ml->beta.array() /= sd.array();
    ml->se.array() /= sd.array();
  }
  ml->z = ml->beta.array() / ml->se.array();
  ml->p.resize(k);
  for (Eigen::Index j = 0; j < k; ++j) {
    const double x = ml->z(j) * ml->z(j) / 2.0;
    if (x == x && isFinite(x)) {
      ml->p(j) = boost::math::gamma_q(0.5, x);
    } else {
      ml->p(j) = x == x ? 0.0 : kNaN;
    }
  }
  const double nmk = static_cast<double>(static_cast<int64_t>(nSamples) - static_cast<int64_t>(k));
  ml->logLik = -0.5 * n * kLogTwoPi - 0.5 * n * std::log(s2) - 0.5 * nmk;
  return BF::kSuccess;
}
