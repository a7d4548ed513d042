#include "summary/topconfigs.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "driver/convert.h"
#include "driver/log.h"
#include "driver/textfile.h"
#include "input/data.h"
#include "model/rng.h"
#include "summary/snps.h"

namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// log(e^L + e^x), starting from minus infinity.
inline double logAdd(double L, double x) {
  if (L == kNegInf) return x;
  if (L > x) return L + std::log1p(std::exp(x - L));
  return x + std::log1p(std::exp(L - x));
}

inline double logChoose(uint32_t m, uint32_t k) {
  return (logFactorial(m) - logFactorial(k)) - logFactorial(m - k);
}

// Eigen-decomposition of a small symmetric matrix by cyclic Jacobi rotations,
// in place and without allocation: A is destroyed (its diagonal ends as the
// eigenvalues), U receives the eigenvectors in its columns. A not-a-number
// entry leaves not-a-number eigenvalues.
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
struct Topconfigs::Workspace {
  explicit Workspace(int k)
      : z(k),
        sd(k),
        c(k),
        s(k),
        R(k, k),
        Rinv(k, k),
        M(k, k),
        L(k, k),
        SU(k, k),
        A(k, k),
        U(k, k),
        I(Eigen::MatrixXd::Identity(k, k)),
        Z(k, kDraws),
        D(k, kDraws),
        h(kDraws),
        sorted(kDraws),
        lu(k),
        llt(k) {}

  Eigen::VectorXd z, sd, c, s;
  Eigen::MatrixXd R, Rinv, M, L, SU, A, U;
  Eigen::MatrixXd I;  // the identity, right-hand side of the dense inverses
  Eigen::MatrixXd Z, D;
  Eigen::VectorXd h;
  std::vector<double> sorted;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu;
  Eigen::LLT<Eigen::MatrixXd> llt;
};

namespace {

// One workspace per configuration size, built on first use.
class WorkspaceSet {
public:
  Topconfigs::Workspace& get(size_t k) {
    if (k >= byK_.size()) byK_.resize(k + 1);
    if (!byK_[k]) byK_[k] = std::make_unique<Topconfigs::Workspace>(static_cast<int>(k));
    return *byK_[k];
  }

private:
  std::vector<std::unique_ptr<Topconfigs::Workspace>> byK_;
};

// Residual variance 1 - z'R^-1 z / n through the dense inverse of R, on the
// workspace of z's size; 1 for the empty configuration.
double residualVariance(Topconfigs::Workspace& ws, const Eigen::MatrixXd& R,
                        const Eigen::VectorXd& z, uint32_t nSamples) {
  if (z.size() == 0) return 1.0;
  ws.lu.compute(R);
  ws.Rinv = ws.lu.solve(ws.I);
  ws.c.noalias() = ws.Rinv * z;
  return 1.0 - z.dot(ws.c) / static_cast<double>(nSamples);
}

}  // namespace

void Topconfigs::computeStats(Data* data, Log* log, SNPs* snps) {
  // configs was filled in a single section followed by a barrier, so every
  // thread sees the same list; one thread reports an empty one for all.
#pragma omp single
  {
    if (configs.empty()) Error("\n\n", "Causal configurations have not been set!");
  }

  RNG rng;
  WorkspaceSet workspaces;

  const uint32_t m = data->nSNPs;
  const uint32_t K = data->values.nCausalSnps;
#pragma omp single
  {
    if (data->flagMap.has("prior-snps")) {
      logPriorK.clear();
    } else if (data->flagMap.has("prior-k0")) {
      logPriorK = data->priork.getProbsK(data->values.priorK0);
    } else {
      logPriorK = data->priork.logPriorK;
    }
    logPostK.resize(K + 1, kNegInf);
    logPIP.resize(m, kNegInf);
    sumMean.resize(m, 0.0);
    sumSecond.resize(m, 0.0);
    sdBySnp_.assign(m, kNaN);
    for (const auto& entry : data->sumStatsData.meta) {
      if (entry.right < m) sdBySnp_[entry.right] = entry.left.sd;
    }
  }

  const size_t N = configs.size();
  const double b = configs[0].logPost;
  double sum = 0.0;
  for (size_t i = 0; i < N; ++i) sum += std::exp(configs[i].logPost - b);
  const double logNorm = b + std::log(sum);
  // The loop below overwrites log posteriors that other threads are summing.
#pragma omp barrier

  const int tid = omp_get_thread_num();
  const double nDouble = static_cast<double>(N);

  // The store is sorted by posterior, which groups configurations by size and
  // so by cost; small chunks handed out on demand keep every thread busy.
#pragma omp for schedule(dynamic, 16) nowait
  for (size_t i = 0; i < N; ++i) {
    ConfigStats& config = configs[i];
    if (tid == 0) {
      uint32_t seen;
#pragma omp atomic read
      seen = progress;
      if (seen % 50 == 0) {
        std::cout << "\r- Computing causal SNP statistics  : " << std::fixed << std::setprecision(3)
                  << (static_cast<double>(seen) + 1.0) * 100.0 / nDouble << "%" << std::flush;
      }
    }
#pragma omp atomic update
    progress += 1;

    computePostK(config, data);
    config.logPost -= logNorm;
    computeProbSNP(config);
    config.logPost = std::exp(config.logPost);

    const size_t k = config.snps.size();
    Workspace& ws = workspaces.get(k);
    if (k > 0) {
      data->sumStatsData.getZ(config.snps, ws.z);
      ws.R.setIdentity();
      data->corrData.getR(config.snps, false, ws.R);
      size_t u = 0;
      for (uint32_t j : config.snps) ws.sd[u++] = sdBySnp_[j];
    }
    const double s2 = residualVariance(ws, ws.R, ws.z, data->nSamples);
    postParCore(ws.z, ws.sd, ws.R, s2, *data, &config, &rng, ws, true);

    config.logBF /= kLn10;
  }
#pragma omp barrier

#pragma omp single
  {
    std::cout << "\r- Computing causal SNP statistics  : done!   " << std::endl;
    for (auto& entry : snps->table) {
      const uint32_t j = entry.first;
      entry.second.logPIP = logPIP.at(j);
      entry.second.mean = sumMean.at(j);
      entry.second.var = sumSecond.at(j);
    }
    data->postk.init(data->flagMap.has("prior-k0"), data->values.priorK0, logPostK);
    printRegionalStats(logNorm, snps->computeExpec(), log);
  }
}

void Topconfigs::computePostK(const ConfigStats& config, Data* data) {
#pragma omp critical
  {
    const uint32_t k = static_cast<uint32_t>(config.snps.size());
    double x;
    if (data->flagMap.has("prior-snps")) {
      x = config.logPost;
    } else {
      x = logPriorK.at(k - 1) + config.logBF - logChoose(data->nSNPs, k);
    }
    logPostK.at(k) = logAdd(logPostK.at(k), x);
  }
}

void Topconfigs::computeProbSNP(const ConfigStats& config) {
  for (uint32_t j : config.snps) {
#pragma omp critical
    { logPIP[j] = logAdd(logPIP[j], config.logPost); }
  }
}

void Topconfigs::printRegionalStats(double logNorm, double expectedK, Log* log) const {
  std::cout << "- Regional SNP heritability        : " << floatToString(regionH2, 3)
            << " (SD: " << floatToString(regionH2Sd, 3) << " ; 95% CI: ["
            << floatToString(regionH2Lower, 3) << "," << floatToString(regionH2Upper, 3) << "])"
            << std::endl;
  *log << "- Regional SNP heritability        : " << std::defaultfloat << regionH2
       << " (SD: " << regionH2Sd << " ; 95% CI: [" << regionH2Lower << "," << regionH2Upper
       << "])\n";
  std::cout << "- Log10-BF of >= one causal SNP    : " << floatToString(logNorm / kLn10, 3)
            << std::endl;
  *log << "- Log10-BF of >= one causal SNP    : " << floatToString(logNorm / kLn10, 6) << "\n";
  std::cout << "- Post-expected # of causal SNPs   : " << floatToString(expectedK, 3) << std::endl;
  *log << "- Post-expected # of causal SNPs   : " << floatToString(expectedK, 3) << "\n";
}

void Topconfigs::computePostPar(Data* data, ConfigStats* config, SNPs* /*snps*/, RNG* rng) {
  const size_t k = config->snps.size();
  Workspace ws(static_cast<int>(k));
  if (k > 0) {
    data->sumStatsData.getZ(config->snps, ws.z);
    ws.R.setIdentity();
    data->corrData.getR(config->snps, false, ws.R);
    size_t u = 0;
    for (uint32_t j : config->snps) {
      ws.sd[u++] = data->sumStatsData.meta.right.at(j).sd;
    }
  }
  const double s2 = residualVariance(ws, ws.R, ws.z, data->nSamples);
  postParCore(ws.z, ws.sd, ws.R, s2, *data, config, rng, ws, true);
}

void Topconfigs::computePostPar(const SumData& sumData, Data* data, ConfigStats* config) {
  const size_t k = sumData.snps.size();
  Workspace ws(static_cast<int>(k));
  const double s2 =
      data->smallEffects ? 1.0 : residualVariance(ws, sumData.R, sumData.z, data->nSamples);
  RNG rng;
  postParCore(sumData.z, sumData.sd, sumData.R, s2, *data, config, &rng, ws, false);
}

void Topconfigs::postParCore(const Eigen::Ref<const Eigen::VectorXd>& z,
                             const Eigen::Ref<const Eigen::VectorXd>& sd,
                             const Eigen::Ref<const Eigen::MatrixXd>& R, double s2,
                             const Data& data, ConfigStats* config, RNG* rng, Workspace& ws,
                             bool addToSums) {
  const Eigen::Index k = R.rows();
  const std::vector<double>& priorVar = data.values.priorVar;
  const size_t T = priorVar.size();
  const double n = static_cast<double>(data.nSamples);
  const double nOverS2 = n / s2;
  const double meanScale = std::sqrt(n) / s2;

  // Posterior covariance and mean for every prior variance.
  config->postVcovs.reserve(config->postVcovs.size() + T);
  config->postMeans.reserve(config->postMeans.size() + T);
  for (double t : priorVar) {
    ws.M.noalias() = nOverS2 * R;
    ws.M.diagonal().array() += 1.0 / t;
    ws.lu.compute(ws.M);
    config->postVcovs.emplace_back(ws.lu.solve(ws.I));
    ws.c.noalias() = config->postVcovs.back() * z;
    config->postMeans.emplace_back(meanScale * ws.c);
  }

  // Heritability: one set of normal draws serves every prior variance.
  for (Eigen::Index d = 0; d < kDraws; ++d) {
    for (Eigen::Index r = 0; r < k; ++r) ws.Z(r, d) = rng->normal(rng->engine);
  }
  double h2 = 0.0, h2Sd = 0.0, h2Lower = 0.0, h2Upper = 0.0;
  bool factored = true;
  if (k > 0) {
    ws.M = R;
    symmetricEigen(ws.M, ws.U, ws.s);
    for (Eigen::Index a = 0; a < k; ++a) ws.s[a] = std::sqrt(std::max(ws.s[a], 0.0));
    // diag(s) U': the square root of R with its negative eigenvalues dropped,
    // so |SU b|^2 = b' R+ b.
    ws.SU.noalias() = ws.s.asDiagonal() * ws.U.transpose();
    ws.h.setZero();
    double eSum = 0.0;
    for (size_t t = 0; t < T; ++t) {
      const size_t at = config->postVcovs.size() - T + t;
      const Eigen::MatrixXd& V = config->postVcovs.at(at);
      const Eigen::VectorXd& mu = config->postMeans.at(at);
      ws.llt.compute(V);
      if (ws.llt.info() != Eigen::Success || !V.allFinite()) {
        factored = false;
        break;
      }
      ws.L = ws.llt.matrixL();
      ws.A.noalias() = ws.SU * ws.L;
      ws.c.noalias() = ws.SU * mu;
      ws.D.noalias() = ws.A * ws.Z;
      ws.D.colwise() += ws.c;
      ws.h += ws.D.colwise().squaredNorm().transpose();
      eSum += ws.c.squaredNorm() + V.cwiseProduct(R.transpose()).sum();
    }
    if (factored) {
      const double J = static_cast<double>(T);
      ws.h /= J;
      h2 = eSum / J;
      double mean = ws.h[0], M2 = 0.0;
      for (Eigen::Index j = 1; j < kDraws; ++j) {
        const double delta = ws.h[j] - mean;
        mean += delta / static_cast<double>(j + 1);
        M2 += (ws.h[j] - mean) * delta;
      }
      h2Sd = std::sqrt(M2 / static_cast<double>(kDraws - 1));
      const size_t lowerAt = static_cast<size_t>(static_cast<double>(kDraws) * 0.025);
      const size_t upperAt = static_cast<size_t>(static_cast<double>(kDraws) * 0.975);
      std::copy(ws.h.data(), ws.h.data() + kDraws, ws.sorted.begin());
      std::nth_element(ws.sorted.begin(), ws.sorted.begin() + lowerAt, ws.sorted.end());
      h2Lower = ws.sorted[lowerAt];
      std::copy(ws.h.data(), ws.h.data() + kDraws, ws.sorted.begin());
      std::nth_element(ws.sorted.begin(), ws.sorted.begin() + upperAt, ws.sorted.end());
      h2Upper = ws.sorted[upperAt];
    } else {
      // A covariance without a Cholesky factor gives no usable draws.
      h2 = h2Sd = h2Lower = h2Upper = kNaN;
    }
  }
  config->h2 = h2;
  config->h2Sd = h2Sd;
  config->h2Lower = h2Lower;
  config->h2Upper = h2Upper;

  averagePostMeanVcov(config);
  if (!data.flagMap.has("std-effects")) {
    for (Eigen::Index i = 0; i < k; ++i) {
      for (Eigen::Index j = 0; j < k; ++j) config->postVcov(i, j) /= sd[i] * sd[j];
      config->postMean(i) /= sd[i];
    }
  }

  if (!addToSums) return;
  const double p = config->logPost;
#pragma omp critical
  {
    regionH2 += h2 * p;
    regionH2Sd += h2Sd * p;
    regionH2Lower += h2Lower * p;
    regionH2Upper += p * h2Upper;
  }
  Eigen::Index u = 0;
  for (uint32_t j : config->snps) {
    const double mean = config->postMean(u);
    const double second = (mean * mean + config->postVcov(u, u)) * p;
#pragma omp critical
    {
      sumMean[j] += mean * p;
      sumSecond[j] += second;
    }
    ++u;
  }
}

void Topconfigs::computePostCov(const Eigen::MatrixXd& R, std::vector<double> priorVars, double s2,
                                uint32_t n, std::vector<Eigen::MatrixXd>* vcovs) const {
  const double nOverS2 = static_cast<double>(n) / s2;
  for (double t : priorVars) {
    Eigen::MatrixXd M = nOverS2 * R;
    M.diagonal().array() += 1.0 / t;
    vcovs->push_back(M.inverse());
  }
}

void Topconfigs::computePostMean(const Eigen::VectorXd& z,
                                 const std::vector<Eigen::MatrixXd>& vcovs, double s2, uint32_t n,
                                 std::vector<Eigen::VectorXd>* means) const {
  const double scale = std::sqrt(static_cast<double>(n)) / s2;
  for (const Eigen::MatrixXd& V : vcovs) means->push_back(scale * (V * z));
}

void Topconfigs::averagePostMeanVcov(ConfigStats* config) const {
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
}

void Topconfigs::computeHerit(const Eigen::MatrixXd& R, ConfigStats* config, RNG* rng) {
  std::vector<Eigen::MatrixXd> factors;
  for (const Eigen::MatrixXd& V : config->postVcovs) {
    Eigen::LLT<Eigen::MatrixXd> llt(V);
    if (llt.info() != Eigen::Success || !V.allFinite()) {
      // No factor: mark it so the heritability figures become not-a-number.
      factors.push_back(Eigen::MatrixXd::Constant(V.rows(), V.cols(), kNaN));
    } else {
      factors.push_back(llt.matrixL());
    }
  }
  Eigen::MatrixXd Z(R.cols(), kDraws);
  for (Eigen::Index d = 0; d < kDraws; ++d) {
    for (Eigen::Index r = 0; r < R.cols(); ++r) Z(r, d) = rng->normal(rng->engine);
  }
  sampleHerit(Z, R, factors, config);
}

void Topconfigs::sampleHerit(const Eigen::MatrixXd& Z, const Eigen::MatrixXd& R,
                             const std::vector<Eigen::MatrixXd>& factors, ConfigStats* config) {
  const size_t J = factors.size();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(R);
  const Eigen::MatrixXd& U = eig.eigenvectors();
  Eigen::VectorXd s = eig.eigenvalues();
  for (Eigen::Index a = 0; a < s.size(); ++a) s[a] = std::sqrt(std::max(s[a], 0.0));
  Eigen::MatrixXd H(Z.cols(), static_cast<Eigen::Index>(J));
  double eSum = 0.0;
  bool factored = true;
  for (size_t t = 0; t < J; ++t) {
    const Eigen::VectorXd& mu = config->postMeans.at(t);
    const Eigen::MatrixXd& V = config->postVcovs.at(t);
    if (!factors[t].allFinite()) factored = false;
    Eigen::MatrixXd B = factors[t] * Z;
    B.colwise() += mu;
    const Eigen::VectorXd Um = U.transpose() * mu;
    double e = 0.0;
    for (Eigen::Index a = 0; a < Um.size(); ++a) e += (s[a] * Um[a]) * (s[a] * Um[a]);
    const Eigen::Index cols = std::min(V.cols(), R.rows());
    for (Eigen::Index j = 0; j < cols; ++j) {
      for (Eigen::Index i = 0; i < V.rows(); ++i) e += V(i, j) * R(j, i);
    }
    eSum += e;
    const Eigen::MatrixXd P = B.transpose() * U;
    for (Eigen::Index d = 0; d < P.rows(); ++d) {
      double sum = 0.0;
      for (Eigen::Index a = 0; a < P.cols(); ++a) sum += (s[a] * P(d, a)) * (s[a] * P(d, a));
      H(d, static_cast<Eigen::Index>(t)) = sum;
    }
  }
  std::vector<double> h(static_cast<size_t>(Z.cols()));
  for (Eigen::Index d = 0; d < Z.cols(); ++d) h[d] = H.row(d).sum() / static_cast<double>(J);
  if (!factored || h.empty()) {
    config->h2 = config->h2Sd = config->h2Lower = config->h2Upper = kNaN;
  } else {
    config->h2 = eSum / static_cast<double>(J);
    config->h2Sd = standardDev(h);
    config->h2Lower = percentile(h, 0.025);
    config->h2Upper = percentile(h, 0.975);
  }
  const double p = config->logPost;
#pragma omp critical
  {
    regionH2 += config->h2 * p;
    regionH2Sd += config->h2Sd * p;
    regionH2Lower += config->h2Lower * p;
    regionH2Upper += p * config->h2Upper;
  }
}

double Topconfigs::percentile(std::vector<double> values, double p) const {
  const size_t index = static_cast<size_t>(static_cast<double>(values.size()) * p);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

double Topconfigs::standardDev(std::vector<double> x) const {
  if (x.size() < 2) return 0.0;
  double mean = x[0], M2 = 0.0;
  for (size_t j = 1; j < x.size(); ++j) {
    const double delta = x[j] - mean;
    mean += delta / static_cast<double>(j + 1);
    M2 += (x[j] - mean) * delta;
  }
  return std::sqrt(M2 / static_cast<double>(x.size() - 1));
}

double Topconfigs::getNormConst(double ConfigStats::*member) const {
  const double b = configs.at(0).*member;
  double sum = 0.0;
  for (const ConfigStats& c : configs) sum += std::exp(c.*member - b);
  return b + std::log(sum);
}

void Topconfigs::writeStats(bool writeIndexes, const std::string& fileName,
                            const std::vector<std::string>& rsids,
                            const std::vector<double>& probK) const {
  // prob_norm_k is the probability within its size: when k = 0 carries prior
  // mass, the posterior on k is first renormalised over k >= 1.
  double massAboveZero = 1.0;
  if (!probK.empty() && probK[0] > 0.0) {
    massAboveZero = 0.0;
    for (size_t k = 1; k < probK.size(); ++k) massAboveZero += probK[k];
  }
  // A number that could not be computed stops the run before the file is
  // written, rather than leave "nan" in it.
  for (const ConfigStats& config : configs) {
    double pk = probK.at(config.snps.size());
    if (massAboveZero != 1.0) pk /= massAboveZero;
    const char* what = nullptr;
    if (!std::isfinite(config.logPost)) what = "posterior probability";
    if (!std::isfinite(config.logBF)) what = "Bayes factor";
    if (!std::isfinite(probWithinK(config.logPost, pk))) what = "probability within its size";
    if (!std::isfinite(config.h2) || !std::isfinite(config.h2Lower) ||
        !std::isfinite(config.h2Upper)) {
      what = "regional heritability";
    }
    if (what == nullptr) continue;
    std::string names;
    for (uint32_t j : config.snps) names += (names.empty() ? "" : ",") + rsids.at(j);
    Error("\n\n", std::string("The ") + what + " of configuration '" + names +
                      "' cannot be computed: no result is written to file '" + fileName + "'!");
  }
  std::ofstream out = openOFile(fileName);
  writeHeader(out);
  uint32_t lineNumber = 0;
  const double N = static_cast<double>(configs.size());
  for (const ConfigStats& config : configs) {
    if (lineNumber % 50 == 0) {
      std::cout << "\r- Writing causal configurations    : " << std::fixed << std::setprecision(3)
                << (static_cast<double>(lineNumber) + 1.0) * 100.0 / N << "%" << std::flush;
    }
    double pk = probK.at(config.snps.size());
    if (massAboveZero != 1.0) pk /= massAboveZero;
    writeLine(out, writeIndexes, rsids, config, pk, &lineNumber);
  }
  out.close();
}

// A configuration of probability 0 has probability 0 within its size, also
// when the whole size has (numerically) none.
double Topconfigs::probWithinK(double p, double probK) { return p == 0.0 ? 0.0 : p / probK; }

void Topconfigs::writeHeader(std::ofstream& out) const {
  out << "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd" << std::endl;
}

void Topconfigs::writeLine(std::ofstream& out, bool writeIndexes,
                           const std::vector<std::string>& rsids, const ConfigStats& config,
                           double probK, uint32_t* lineNumber) const {
  *lineNumber += 1;
  out << *lineNumber << " ";
  std::string text;
  for (uint32_t j : config.snps) {
    if (writeIndexes) {
      text += std::to_string(static_cast<uint64_t>(j) + 1);
    } else {
      text += rsids.at(j);
    }
    text += ',';
  }
  if (!text.empty()) text.pop_back();
  out << text << " ";

  const double p = config.logPost;
  const double odds =
      p < 1e-10 ? std::numeric_limits<double>::infinity() : configs.at(0).logPost / p;
  const Eigen::Index nDiag = std::min(config.postVcov.rows(), config.postVcov.cols());
  Eigen::VectorXd sd(nDiag);
  for (Eigen::Index i = 0; i < nDiag; ++i) sd[i] = std::sqrt(config.postVcov(i, i));
  out.precision(6);
  out << p << " " << config.logBF << " " << odds << " " << config.snps.size() << " "
      << probWithinK(p, probK) << " " << config.h2 << " " << config.h2Lower << "," << config.h2Upper
      << " " << vectorToString(config.postMean) << " " << vectorToString(sd) << std::endl;
}

void Topconfigs::readStats(const std::string& fileName) const {
  std::ifstream in = openIFile(fileName);
  checkNumOfCols(in, fileName, 13);
  checkLine(in, fileName,
            {"rank", "config", "prob", "log10bf", "odds", "k", "prob_norm_k", "h2", "h2_0.95CI",
             "mean", "sd", "mean_incl", "sd_incl"});
  std::string line;
  uint32_t i = 0;
  while (std::getline(in, line)) {
    ++i;
    std::stringstream ss(line);
    std::vector<std::string> fields;
    for (uint32_t c = 1; c <= 11; ++c) fields.push_back(readString(fileName, i, c, &ss));
    const double prob = stringToFloat(fields[2], fileName, i, 3);
    std::cout << "rsids = " << fields[1] << " prob = " << prob << " mean = " << fields[9]
              << " sd = " << fields[10] << "\n";
  }
  checkRead(in, fileName);
}
