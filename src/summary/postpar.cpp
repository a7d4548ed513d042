#include "summary/postpar.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "base/numeric.h"
#include "model/config.h"
#include "model/rng.h"

namespace {

// Draws of the heritability sampling taken from the engine at a time.
constexpr int kDrawBlock = 100;

// sqrt(max(lambda, 0)) into s and diag(s) U' into SU, R = U diag(lambda) U'
// being the eigen-decomposition of the symmetric R: the square root of R with
// its negative eigenvalues dropped, so |SU b|^2 = b' R+ b. A decomposition
// that does not converge gives not-a-number.
template <class Solver>
void rootOfPositivePart(const Eigen::Ref<const Eigen::MatrixXd>& R, Solver& es, Eigen::VectorXd& s,
                        Eigen::MatrixXd& SU) {
  es.compute(R, Eigen::ComputeEigenvectors);
  s = es.eigenvalues();
  if (es.info() != Eigen::Success) s.setConstant(kNaN);
  for (Eigen::Index a = 0; a < s.size(); ++a) s[a] = std::sqrt(std::max(s[a], 0.0));
  SU.noalias() = s.asDiagonal() * es.eigenvectors().transpose();
}

}  // namespace

// Everything one configuration of size k needs, sized once; Eigen reuses the
// storage as long as the sizes do not change. The heritability draws and
// their work space do not depend on k: every size shares the kernel's.
struct PostPar::Scratch {
  Scratch(Eigen::Index k, double* draws)
      : slice{Eigen::VectorXd(k), Eigen::VectorXd(k), Eigen::MatrixXd(k, k)},
        c(k),
        s(k),
        b(k),
        z(k * kDrawBlock),
        Rinv(k, k),
        M(k, k),
        L(k, k),
        SU(k, k),
        A(k, k),
        G(k, k),
        I(Eigen::MatrixXd::Identity(k, k)),
        form(static_cast<size_t>(k * (k + 1) / 2 + k + 1)),
        h(draws),
        work(draws + kDraws),
        lu(k),
        llt(k),
        eigSmall(k <= Config::kStackK ? k : 0),
        eigLarge(k > Config::kStackK ? k : 0) {}

  Slice slice;
  Eigen::VectorXd c, s, b, z;
  Eigen::MatrixXd Rinv, M, L, SU, A, G;
  Eigen::MatrixXd I;  // the identity, right-hand side of the dense inverses
  std::vector<double> form;
  double* h;     // kDraws values
  double* work;  // 3 kDraws values
  Eigen::PartialPivLU<Eigen::MatrixXd> lu;
  Eigen::LLT<Eigen::MatrixXd> llt;
  // Storage of a fixed maximum size up to Config::kStackK SNPs, where the
  // solver's work allocates nothing.
  Eigen::SelfAdjointEigenSolver<Config::SmallMatrix> eigSmall;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigLarge;
};

PostPar::PostPar(std::vector<double> priorVar, uint32_t nSamples, bool stdEffects)
    : priorVar_(std::move(priorVar)), n_(static_cast<double>(nSamples)), stdEffects_(stdEffects) {}

PostPar::~PostPar() = default;

PostPar::Scratch& PostPar::scratch(Eigen::Index k) {
  const size_t at = static_cast<size_t>(k);
  if (at >= byK_.size()) byK_.resize(at + 1);
  if (draws_.empty()) draws_.resize(4 * static_cast<size_t>(kDraws));
  if (!byK_[at]) byK_[at] = std::make_unique<Scratch>(k, draws_.data());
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

namespace {

// n standard normals in draw order, with the distribution's and the engine's
// work inline in the loop: called through the library's functions, the draws
// cost about a tenth more than the benchmark's own loop of them
// (bench_summaries, BM_PerConfig, 2026-12-13).
[[gnu::flatten]] void fillNormals(RNG* rng, double* out, Eigen::Index n) {
  for (Eigen::Index r = 0; r < n; ++r) out[r] = rng->normal(rng->engine);
}

// The heritability of the draws, averaged over the grid, into h: draw d takes
// its k standard normals z in order, and J h_d = sum_t |A_t z + c_t|^2, which
// equals z'G z + 2 b'z + gamma with G, b and gamma summed over the grid, so a
// draw costs about k^2 / 2 products whatever the number of prior variances.
// form holds these divided by J: for each row i, G_ii, then 2 G_ij for
// j > i, then 2 b_i, and gamma last. The normals come a block of draws at a
// time, and a size known at compile time keeps a draw in registers
// (bench_summaries, BM_PerConfig: 1.08-1.22 times the configuration's own
// draws at k = 1 to 5 with 1 or 4 prior variances, against 1.22-1.85 for a
// k x 1000 draw matrix and one product per prior variance); K = 0 serves any
// other size, with z (k x kDrawBlock values) as its storage.
template <int K>
void drawHeritability(Eigen::Index k, const double* form, RNG* rng, double* z, double* h) {
  static_assert(PostPar::kDraws % kDrawBlock == 0, "whole blocks of draws");
  double zFixed[K > 0 ? K * kDrawBlock : 1];
  double* const zz = K > 0 ? zFixed : z;
  const Eigen::Index kk = K > 0 ? K : k;
  const double gamma = form[kk * (kk + 1) / 2 + kk];
  for (int d0 = 0; d0 < PostPar::kDraws; d0 += kDrawBlock) {
    fillNormals(rng, zz, kk * kDrawBlock);
    for (int d = 0; d < kDrawBlock; ++d) {
      const double* zd = zz + d * kk;
      const double* f = form;
      double x = gamma;
      for (Eigen::Index i = 0; i < kk; ++i) {
        double w = *f++ * zd[i];
        for (Eigen::Index j = i + 1; j < kk; ++j) w += *f++ * zd[j];
        w += *f++;
        x += zd[i] * w;
      }
      h[d0 + d] = x;
    }
  }
}

}  // namespace

// The configuration's heritability: the expected value, and the SD and 95%
// interval of its draws. A covariance without a Cholesky factor gives no
// usable draws; they are taken all the same, so that the engine moves on as
// it does for every configuration of the size.
void PostPar::computeHerit(const Eigen::Ref<const Eigen::MatrixXd>& R, RNG* rng, Scratch& ws,
                           ConfigStats* config) const {
  const Eigen::Index k = R.rows();
  if (k == 0) {
    config->h2 = config->h2Sd = config->h2Lower = config->h2Upper = 0.0;
    return;
  }
  if (!sampleHerit(R, rng, ws, *config, &config->h2)) {
    for (Eigen::Index d = 0; d < k * kDraws; ++d) rng->normal(rng->engine);
    config->h2 = config->h2Sd = config->h2Lower = config->h2Upper = kNaN;
    return;
  }
  config->h2Sd = sampleSd(ws.h, kDraws);
  tailPercentiles(ws.h, kDraws, 0.025, 0.975, ws.work, &config->h2Lower, &config->h2Upper);
}

// The expected heritability (the grid average of mu' R+ mu + trace(R V)) into
// *expected and the k x 1000 draws' heritability averaged over the grid into
// ws.h; false, before any draw, when some V_t has no Cholesky factor.
bool PostPar::sampleHerit(const Eigen::Ref<const Eigen::MatrixXd>& R, RNG* rng, Scratch& ws,
                          const ConfigStats& config, double* expected) const {
  const Eigen::Index k = R.rows();
  const size_t T = priorVar_.size();
  if (k <= Config::kStackK) {
    rootOfPositivePart(R, ws.eigSmall, ws.s, ws.SU);
  } else {
    rootOfPositivePart(R, ws.eigLarge, ws.s, ws.SU);
  }
  ws.G.setZero();
  ws.b.setZero();
  double gamma = 0.0, eSum = 0.0;
  for (size_t t = 0; t < T; ++t) {
    const size_t at = config.postVcovs.size() - T + t;
    const Eigen::MatrixXd& V = config.postVcovs.at(at);
    const Eigen::VectorXd& mu = config.postMeans.at(at);
    ws.llt.compute(V);
    if (ws.llt.info() != Eigen::Success || !V.allFinite()) return false;
    // A draw's effects are L z + mu, so |SU (L z + mu)|^2 = |A z + c|^2.
    ws.L = ws.llt.matrixL();
    ws.A.noalias() = ws.SU * ws.L;
    ws.c.noalias() = ws.SU * mu;
    ws.G.noalias() += ws.A.transpose() * ws.A;
    ws.b.noalias() += ws.A.transpose() * ws.c;
    const double cc = ws.c.squaredNorm();
    gamma += cc;
    eSum += cc + V.cwiseProduct(R.transpose()).sum();
  }
  const double J = static_cast<double>(T);
  *expected = eSum / J;

  // the grid average's 1 / J goes into the coefficients
  const double perJ = 1.0 / J;
  double* f = ws.form.data();
  for (Eigen::Index i = 0; i < k; ++i) {
    *f++ = ws.G(i, i) * perJ;
    for (Eigen::Index j = i + 1; j < k; ++j) *f++ = 2.0 * ws.G(i, j) * perJ;
    *f++ = 2.0 * ws.b[i] * perJ;
  }
  *f = gamma * perJ;
  const double* form = ws.form.data();
  double* h = ws.h;
  switch (k) {
    case 1:
      drawHeritability<1>(k, form, rng, nullptr, h);
      break;
    case 2:
      drawHeritability<2>(k, form, rng, nullptr, h);
      break;
    case 3:
      drawHeritability<3>(k, form, rng, nullptr, h);
      break;
    case 4:
      drawHeritability<4>(k, form, rng, nullptr, h);
      break;
    case 5:
      drawHeritability<5>(k, form, rng, nullptr, h);
      break;
    case 6:
      drawHeritability<6>(k, form, rng, nullptr, h);
      break;
    default:
      drawHeritability<0>(k, form, rng, ws.z.data(), h);
      break;
  }
  return true;
}

double sampleSd(const double* x, size_t n) {
  if (n < 2) return 0.0;
  // Two passes, each with four partial sums: a single running sum waits on
  // every addition (1000 draws: 0.96 against 0.27 us, 3% of a one-SNP
  // configuration's own draws; bench_summaries, BM_PerConfig, 2026-12-13).
  const auto sum4 = [x, n](auto term) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      s0 += term(x[j]);
      s1 += term(x[j + 1]);
      s2 += term(x[j + 2]);
      s3 += term(x[j + 3]);
    }
    double s = (s0 + s1) + (s2 + s3);
    for (; j < n; ++j) s += term(x[j]);
    return s;
  };
  const double mean = sum4([](double v) { return v; }) / static_cast<double>(n);
  const double ss = sum4([mean](double v) { return (v - mean) * (v - mean); });
  return std::sqrt(ss / static_cast<double>(n - 1));
}

namespace {

size_t percentileIndex(size_t n, double p) {
  return std::min(static_cast<size_t>(static_cast<double>(n) * p), n - 1);
}

}  // namespace

double selectAt(double* values, size_t n, size_t index, double* work) {
  double* a = values;
  double* b = work;
  for (int round = 0;; ++round) {
    if (n <= 16) {
      for (size_t i = 1; i < n; ++i) {
        const double v = a[i];
        size_t j = i;
        for (; j > 0 && v < a[j - 1]; --j) a[j] = a[j - 1];
        a[j] = v;
      }
      return a[index];
    }
    // Inputs made to defeat the median of three end in the library's
    // selection, whose cost is bounded.
    if (round == 64) {
      std::nth_element(a, a + index, a + n);
      return a[index];
    }
    const double x = a[0], y = a[n / 2], z = a[n - 1];
    const double pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    // The smaller values to the front of b, the larger to its back; every
    // value is stored unconditionally and kept by advancing a count, so the
    // pass has no branch on the values (bench_summaries, BM_PerConfig: a
    // third of the time of the library's selection on draws).
    size_t nLess = 0, nMore = 0;
    for (size_t j = 0; j < n; ++j) {
      const double v = a[j];
      b[nLess] = v;
      nLess += static_cast<size_t>(v < pivot);
      b[n - 1 - nMore] = v;
      nMore += static_cast<size_t>(v > pivot);
    }
    double* const next = a;
    if (index < nLess) {
      a = b;
      n = nLess;
    } else if (index >= n - nMore) {
      a = b + (n - nMore);
      index -= n - nMore;
      n = nMore;
    } else {
      return pivot;
    }
    b = next;
  }
}

double percentile(const double* values, size_t n, double p) {
  if (n == 0) return kNaN;
  std::vector<double> work(2 * n);
  std::copy(values, values + n, work.begin());
  return selectAt(work.data(), n, percentileIndex(n, p), work.data() + n);
}

void tailPercentiles(const double* x, size_t n, double pLow, double pHigh, double* work,
                     double* low, double* high) {
  if (n == 0) {
    *low = *high = kNaN;
    return;
  }
  const size_t iLow = percentileIndex(n, pLow), iHigh = percentileIndex(n, pHigh);
  // Thresholds from the first values, which for independent draws are a
  // random sample: about four times the tail's share of the sample lies
  // beyond each, so the values past a threshold nearly always hold the whole
  // tail, and the selection runs on them alone (bench_summaries,
  // BM_PerConfig: the interval of 1000 draws in about a third of the time of two
  // selections over all of them). Otherwise every value is searched.
  constexpr size_t kSample = 64;
  const size_t nLow = iLow + 1, nHigh = n - iHigh;
  const size_t rLow = 4 * nLow * kSample / n, rHigh = 4 * nHigh * kSample / n;
  if (n >= 4 * kSample && rLow >= 1 && rHigh >= 1 && rLow + rHigh <= kSample) {
    double sample[2 * kSample];
    std::copy(x, x + kSample, sample);
    const double below = selectAt(sample, kSample, rLow - 1, sample + kSample);
    std::copy(x, x + kSample, sample);
    const double above = selectAt(sample, kSample, kSample - rHigh, sample + kSample);
    double* lows = work;
    double* highs = work + n;
    size_t cLow = 0, cHigh = 0;
    for (size_t j = 0; j < n; ++j) {
      const double v = x[j];
      lows[cLow] = v;
      cLow += static_cast<size_t>(v <= below);
      highs[cHigh] = v;
      cHigh += static_cast<size_t>(v >= above);
    }
    // Every value below the tail's end lies at or below the threshold, so
    // its rank among the candidates is its rank among all values.
    if (cLow >= nLow && cHigh >= nHigh) {
      *low = selectAt(lows, cLow, iLow, work + 2 * n);
      *high = selectAt(highs, cHigh, cHigh - nHigh, work + 2 * n);
      return;
    }
  }
  std::copy(x, x + n, work);
  *low = selectAt(work, n, iLow, work + n);
  std::copy(x, x + n, work);
  *high = selectAt(work, n, iHigh, work + n);
}
