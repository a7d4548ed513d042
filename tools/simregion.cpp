#include "simregion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>

namespace sim {

namespace {

// Uniform and normal draws made here from the engine's raw 64-bit output, so
// the stream of numbers does not depend on the standard library's
// distribution classes.
class Draw {
public:
  explicit Draw(uint64_t seed) : engine_(seed) {}

  // [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  // (0, 1), never 0, for logarithms.
  double uniformOpen() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53; }
  bool chance(double p) { return uniform() < p; }
  // 0 .. k - 1.
  uint32_t below(uint32_t k) {
    return std::min(k - 1, static_cast<uint32_t>(uniform() * static_cast<double>(k)));
  }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Box-Muller; the second value of each pair is kept for the next call.
  double normal() {
    if (haveSpare_) {
      haveSpare_ = false;
      return spare_;
    }
    const double radius = std::sqrt(-2.0 * std::log(uniformOpen()));
    const double angle = 6.283185307179586 * uniform();
    spare_ = radius * std::sin(angle);
    haveSpare_ = true;
    return radius * std::cos(angle);
  }

private:
  std::mt19937_64 engine_;
  bool haveSpare_ = false;
  double spare_ = 0.0;
};

const char* const kBases[4] = {"A", "C", "G", "T"};

void fillIdentities(const SimParams& p, Draw& draw, SimRegion& r) {
  const uint32_t m = p.nSnps;
  r.rsid.resize(m);
  r.chromosome.assign(m, p.chromosome);
  r.allele1.resize(m);
  r.allele2.resize(m);
  r.position.resize(m);
  uint32_t pos = p.firstPosition;
  for (uint32_t j = 0; j < m; ++j) {
    r.rsid[j] = p.rsidPrefix + std::to_string(static_cast<uint64_t>(p.firstRsid) + j);
    pos += 1 + draw.below(400);  // strictly increasing positions
    r.position[j] = pos;
    const uint32_t a = draw.below(4);
    const uint32_t b = (a + 1 + draw.below(3)) % 4;
    r.allele1[j] = kBases[a];
    r.allele2[j] = kBases[b];
  }
}

// Causal SNPs as given, or drawn among SNPs with maf >= 0.05 when there are
// enough of them (rarer causal SNPs give signals too weak to be useful).
void chooseCausal(const SimParams& p, Draw& draw, SimRegion& r) {
  const uint32_t m = p.nSnps;
  std::vector<uint32_t> causal = p.causal;
  if (causal.empty()) {
    std::vector<uint32_t> pool;
    for (uint32_t j = 0; j < m; ++j)
      if (r.maf[j] >= 0.05) pool.push_back(j);
    if (pool.size() < p.nCausal) {
      pool.resize(m);
      for (uint32_t j = 0; j < m; ++j) pool[j] = j;
    }
    const uint32_t want = std::min<uint32_t>(p.nCausal, static_cast<uint32_t>(pool.size()));
    for (uint32_t c = 0; c < want; ++c) {  // partial Fisher-Yates
      const uint32_t k = c + draw.below(static_cast<uint32_t>(pool.size()) - c);
      std::swap(pool[c], pool[k]);
      causal.push_back(pool[c]);
    }
  }
  for (uint32_t c : causal)
    if (c >= m) throw std::invalid_argument("causal SNP index out of range");
  std::vector<double> effects = p.effects;
  if (effects.empty()) {
    for (size_t c = 0; c < causal.size(); ++c)
      effects.push_back(draw.chance(0.5) ? p.effectSize : -p.effectSize);
  }
  if (effects.size() != causal.size())
    throw std::invalid_argument("need one effect per causal SNP");
  if (p.largeEffects && !effects.empty())
    effects[0] = std::copysign(p.largeEffectSize, effects[0] == 0.0 ? 1.0 : effects[0]);
  // ascending indexes, effects kept with their SNPs
  std::vector<size_t> idx(causal.size());
  for (size_t c = 0; c < idx.size(); ++c) idx[c] = c;
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return causal[a] < causal[b]; });
  r.causal.resize(idx.size());
  r.causalEffects.resize(static_cast<Eigen::Index>(idx.size()));
  for (size_t c = 0; c < idx.size(); ++c) {
    r.causal[c] = causal[idx[c]];
    r.causalEffects[static_cast<Eigen::Index>(c)] = effects[idx[c]];
  }
}

void simulateGenotypes(const SimParams& p, Draw& draw, SimRegion& r) {
  const uint32_t n = p.nSamples, m = p.nSnps, nf = std::max<uint32_t>(2, p.nFounders);
  // Founder haplotypes, one byte per allele, SNP-major.
  std::vector<uint8_t> founder(static_cast<size_t>(m) * nf);
  std::vector<double> switchProb(m, 0.0);
  for (uint32_t j = 0; j < m; ++j) {
    uint8_t* col = &founder[static_cast<size_t>(j) * nf];
    if (j > 0) switchProb[j] = draw.chance(0.03) ? 0.3 : p.switchRate;  // hotspots end blocks
    const double u = j > 0 ? draw.uniform() : 1.0;
    if (u < p.duplicateRate) {
      std::memcpy(col, col - nf, nf);
      switchProb[j] = 0.0;
      continue;
    }
    if (u < p.duplicateRate + p.similarRate) {
      std::memcpy(col, col - nf, nf);
      const uint32_t changes = 1 + draw.below(2);
      for (uint32_t c = 0; c < changes; ++c) col[draw.below(nf)] ^= 1;
      uint32_t ones = 0;
      for (uint32_t f = 0; f < nf; ++f) ones += col[f];
      if (ones > 0 && ones < nf) continue;
    }
    const double freq = draw.between(0.04, 0.5);
    uint32_t ones = 0;
    for (uint32_t f = 0; f < nf; ++f) ones += (col[f] = draw.chance(freq) ? 1 : 0);
    if (ones == 0) col[draw.below(nf)] = 1;
    if (ones == nf) col[draw.below(nf)] = 0;
    if (draw.chance(0.5))  // either allele may be the rarer one before recoding
      for (uint32_t f = 0; f < nf; ++f) col[f] ^= 1;
  }
  // Each haplotype copies one founder at a time.
  Eigen::MatrixXd g = Eigen::MatrixXd::Zero(n, m);
  for (uint32_t i = 0; i < n; ++i) {
    for (int h = 0; h < 2; ++h) {
      uint32_t f = draw.below(nf);
      for (uint32_t j = 0; j < m; ++j) {
        if (j > 0 && draw.chance(switchProb[j])) f = draw.below(nf);
        uint8_t allele = founder[static_cast<size_t>(j) * nf + f];
        if (draw.chance(p.mutationRate)) allele ^= 1;
        g(i, j) += allele;
      }
    }
  }
  // Count the minor allele (allele2); a SNP that came out monomorphic gets one
  // allele changed so every maf is above 0.
  r.maf.resize(m);
  for (uint32_t j = 0; j < m; ++j) {
    double count = g.col(j).sum();
    if (count == 0.0 || count == 2.0 * n) {
      const uint32_t i = draw.below(n);
      g(i, j) += count == 0.0 ? 1.0 : -1.0;
      count += count == 0.0 ? 1.0 : -1.0;
    }
    if (count > static_cast<double>(n)) {
      g.col(j) = (2.0 - g.col(j).array()).matrix();
      count = 2.0 * n - count;
      std::swap(r.allele1[j], r.allele2[j]);
    }
    r.maf[j] = count / (2.0 * n);
  }
  chooseCausal(p, draw, r);

  // Centred dosages; phenotype from standardised causal dosages plus N(0, 1).
  const Eigen::RowVectorXd mean = g.colwise().mean();
  g.rowwise() -= mean;
  const Eigen::VectorXd sxx = g.colwise().squaredNorm().transpose();
  Eigen::VectorXd y(n);
  for (uint32_t i = 0; i < n; ++i) y[i] = draw.normal();
  for (size_t c = 0; c < r.causal.size(); ++c) {
    const uint32_t j = r.causal[c];
    const double sd = std::sqrt(sxx[j] / n);
    y += (r.causalEffects[static_cast<Eigen::Index>(c)] / sd) * g.col(j);
  }
  const double ymean = y.mean();
  Eigen::VectorXd yc = y.array() - ymean;
  const double syy = yc.squaredNorm();
  const Eigen::VectorXd sxy = g.transpose() * yc;

  // Least-squares slope with intercept, and its standard error on n - 2
  // degrees of freedom.
  r.beta.resize(m);
  r.se.resize(m);
  r.z.resize(m);
  for (uint32_t j = 0; j < m; ++j) {
    const double b = sxy[j] / sxx[j];
    const double rss = std::max(syy - b * sxy[j], 1e-12 * syy);
    r.beta[j] = b;
    r.se[j] = std::sqrt(rss / (n - 2.0) / sxx[j]);
    r.z[j] = r.beta[j] / r.se[j];
  }

  Eigen::MatrixXd cov(m, m);
  cov.setZero();
  cov.selfadjointView<Eigen::Lower>().rankUpdate(g.transpose());
  const Eigen::VectorXd inv = sxx.cwiseSqrt().cwiseInverse();
  r.R.resize(m, m);
  for (uint32_t j = 0; j < m; ++j) {
    r.R(j, j) = 1.0;
    for (uint32_t i = j + 1; i < m; ++i) {
      const double v = std::clamp(cov(i, j) * inv[i] * inv[j], -1.0, 1.0);
      r.R(i, j) = v;
      r.R(j, i) = v;
    }
  }
  if (p.keepGenotypes) {
    g.rowwise() += mean;
    r.genotypes = std::move(g);
    r.phenotype = std::move(y);
  }
}

void simulateDirect(const SimParams& p, Draw& draw, SimRegion& r) {
  const uint32_t m = p.nSnps;
  const double n = p.nSamples;
  // Blocks of strong LD (mean length 40), some steps near-perfect, weak steps
  // between blocks; a fifth of the steps change sign.
  r.rho.resize(m);
  r.rho[0] = 0.0;
  for (uint32_t k = 1; k < m; ++k) {
    double v;
    if (draw.chance(1.0 / 40.0))
      v = draw.between(1e-3, 0.3);
    else if (draw.chance(0.1))
      v = draw.between(0.998, 0.9999);
    else
      v = draw.between(0.85, 0.995);
    r.rho[k] = draw.chance(0.2) ? -v : v;
  }
  r.chainLog.resize(m);
  r.chainSign.resize(m);
  r.chainLog[0] = 0.0;
  r.chainSign[0] = 1.0;
  for (uint32_t k = 1; k < m; ++k) {
    r.chainLog[k] = r.chainLog[k - 1] + std::log(std::abs(r.rho[k]));
    r.chainSign[k] = r.rho[k] < 0 ? -r.chainSign[k - 1] : r.chainSign[k - 1];
  }
  r.maf.resize(m);
  for (uint32_t j = 0; j < m; ++j) r.maf[j] = draw.between(0.01, 0.5);
  chooseCausal(p, draw, r);

  // Noise ~ N(0, R): the chain itself.
  Eigen::VectorXd zs(m);
  zs[0] = draw.normal();
  for (uint32_t k = 1; k < m; ++k)
    zs[k] = r.rho[k] * zs[k - 1] + std::sqrt(1.0 - r.rho[k] * r.rho[k]) * draw.normal();
  // Mean sqrt(n) R b, one column of R per causal SNP.
  std::vector<double> column(m);
  for (size_t c = 0; c < r.causal.size(); ++c) {
    r.corrRow(r.causal[c], column.data());
    const double scale = std::sqrt(n) * r.causalEffects[static_cast<Eigen::Index>(c)];
    for (uint32_t i = 0; i < m; ++i) zs[i] += scale * column[i];
  }
  r.beta.resize(m);
  r.se.resize(m);
  r.z.resize(m);
  for (uint32_t j = 0; j < m; ++j) {
    // Phenotype variance 1: se of the per-allele effect is 1 / (sd_j sqrt(n)).
    r.se[j] = 1.0 / std::sqrt(2.0 * r.maf[j] * (1.0 - r.maf[j]) * n);
    r.beta[j] = zs[j] * r.se[j];
    r.z[j] = r.beta[j] / r.se[j];
  }
  if (m <= p.denseLimit) {
    Eigen::MatrixXd dense(m, m);  // filled while R is still empty, so corrRow uses the chain
    for (uint32_t i = 0; i < m; ++i) r.corrRow(i, dense.col(i).data());
    r.R = std::move(dense);
  }
}

}  // namespace

// ---------------------------------------------------------------- region

double SimRegion::corr(uint32_t i, uint32_t j) const {
  if (R.size() > 0) return R(i, j);
  if (i == j) return 1.0;
  return chainSign[i] * chainSign[j] * std::exp(-std::abs(chainLog[j] - chainLog[i]));
}

void SimRegion::corrRow(uint32_t i, double* out) const {
  const uint32_t m = nSnps();
  if (R.size() > 0) {
    for (uint32_t j = 0; j < m; ++j) out[j] = R(j, i);  // R is symmetric; columns are contiguous
    return;
  }
  for (uint32_t j = 0; j < m; ++j)
    out[j] =
        j == i ? 1.0 : chainSign[i] * chainSign[j] * std::exp(-std::abs(chainLog[j] - chainLog[i]));
}

SimRegion simulateRegion(const SimParams& params) {
  if (params.nSnps < 2) throw std::invalid_argument("a region needs at least 2 SNPs");
  if (params.nSamples < 3 && !params.direct)
    throw std::invalid_argument("genotype mode needs at least 3 samples");
  if (params.nSamples < 1) throw std::invalid_argument("need at least 1 sample");
  Draw draw(params.seed);
  SimRegion r;
  r.nSamples = params.nSamples;
  fillIdentities(params, draw, r);
  if (params.direct)
    simulateDirect(params, draw, r);
  else
    simulateGenotypes(params, draw, r);
  return r;
}

}  // namespace sim
