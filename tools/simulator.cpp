/*
 * Builds a simulated fine-mapping region and writes it out as Z, LD, BCOR, K and master files.
 * simulateRegion seeds one Draw and fills SNP names, positions and alleles. Then simulateGenotypes
 * or simulateDirect produces maf, causal SNPs, beta, se, z and the correlations. All of these
 * steps draw from that single stream, so adding or reordering any draw changes every later value
 * for a given seed. The writers read a SimRegion only through its fields and corr/corrRow, so they
 * work whether a dense R is stored or rows come from the chain. writeBcorFile accepts options that
 * overwrite chosen header fields, record lengths and values; writeBrokenBcorFile uses them to
 * produce the faulty files it names.
 */
#include "simulator.h"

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
  // The engine and the Box-Muller spare are the only state, so two Draws built with the same seed
  // give identical sequences.
  explicit Draw(uint64_t seed) : engine_(seed) {}

  // [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  // (0, 1), never 0, for logarithms.
  double uniformOpen() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53; }
  // True with probability p for p in [0, 1]: p = 0 never passes and p = 1 always does, because
  // uniform is below 1.
  bool chance(double p) { return uniform() < p; }
  // 0 .. k - 1.
  uint32_t below(uint32_t k) {
    // Truncating uniform() * k splits [0, 1) into k equal parts, so k = 4 and u = 0.6 give 2; the
    // min caps the result at k - 1.
    return std::min(k - 1, static_cast<uint32_t>(uniform() * static_cast<double>(k)));
  }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Box-Muller; the second value of each pair is kept for the next call.
  double normal() {
    // Every second call returns the sine value saved by the call before it, so each pair of
    // normals costs two uniforms.
    if (haveSpare_) {
      haveSpare_ = false;
      return spare_;
    }
    // uniformOpen keeps the argument of log above 0, so the radius is always finite.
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

// Allele letters, indexed 0 .. 3 by fillIdentities.
const char* const kBases[4] = {"A", "C", "G", "T"};

// Runs before either mode, so these draws come first in the stream for every seed.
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
    // Steps of 1 to 400 bases. For example, firstPosition 1000000 and a draw of 9 put SNP 0 at
    // 1000010.
    pos += 1 + draw.below(400);  // strictly increasing positions
    r.position[j] = pos;
    const uint32_t a = draw.below(4);
    // Adding 1 to 3 modulo 4 never returns a, so the two alleles always differ. For example, a = 3
    // with a draw of 2 gives (3 + 1 + 2) % 4 = 2, which is G.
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
    // When fewer than nCausal SNPs reach maf 0.05, every SNP becomes a candidate instead.
    if (pool.size() < p.nCausal) {
      pool.resize(m);
      for (uint32_t j = 0; j < m; ++j) pool[j] = j;
    }
    // No more distinct SNPs can be picked than the pool holds, so nCausal above m yields m causal
    // SNPs.
    const uint32_t want = std::min<uint32_t>(p.nCausal, static_cast<uint32_t>(pool.size()));
    for (uint32_t c = 0; c < want; ++c) {  // partial Fisher-Yates
      // Picks only from the tail pool[c ..] that has not been chosen yet, so the drawn indexes are
      // distinct.
      const uint32_t k = c + draw.below(static_cast<uint32_t>(pool.size()) - c);
      std::swap(pool[c], pool[k]);
      causal.push_back(pool[c]);
    }
  }
  // Applies to explicit and drawn indexes alike; drawn indexes always pass.
  for (uint32_t c : causal)
    if (c >= m) throw std::invalid_argument("causal SNP index out of range");
  std::vector<double> effects = p.effects;
  // Without explicit effects, each causal SNP gets effectSize with a random sign, using one draw
  // per SNP.
  if (effects.empty()) {
    for (size_t c = 0; c < causal.size(); ++c)
      effects.push_back(draw.chance(0.5) ? p.effectSize : -p.effectSize);
  }
  if (effects.size() != causal.size())
    throw std::invalid_argument("need one effect per causal SNP");
  // Acts on the first effect in given or drawn order, before sorting, and keeps its sign. A zero
  // effect counts as positive and becomes +largeEffectSize.
  if (p.largeEffects && !effects.empty())
    effects[0] = std::copysign(p.largeEffectSize, effects[0] == 0.0 ? 1.0 : effects[0]);
  // ascending indexes, effects kept with their SNPs
  std::vector<size_t> idx(causal.size());
  for (size_t c = 0; c < idx.size(); ++c) idx[c] = c;
  // Sorts positions into causal rather than causal itself, so each effect moves with its SNP:
  // causal {7, 3} with effects {0.05, -0.05} becomes causal {3, 7} with effects {-0.05, 0.05}.
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return causal[a] < causal[b]; });
  r.causal.resize(idx.size());
  r.causalEffects.resize(static_cast<Eigen::Index>(idx.size()));
  for (size_t c = 0; c < idx.size(); ++c) {
    r.causal[c] = causal[idx[c]];
    r.causalEffects[static_cast<Eigen::Index>(c)] = effects[idx[c]];
  }
}

// Using at least 2 founders lets every SNP carry both alleles among its founders.
void simulateGenotypes(const SimParams& p, Draw& draw, SimRegion& r) {
  const uint32_t n = p.nSamples, m = p.nSnps, nf = std::max<uint32_t>(2, p.nFounders);
  // Founder haplotypes, one byte per allele, SNP-major.
  std::vector<uint8_t> founder(static_cast<size_t>(m) * nf);
  std::vector<double> switchProb(m, 0.0);
  for (uint32_t j = 0; j < m; ++j) {
    uint8_t* col = &founder[static_cast<size_t>(j) * nf];
    // About 3% of steps get switch chance 0.3, which ends an LD block. switchProb[0] stays 0 and
    // is never tested.
    if (j > 0) switchProb[j] = draw.chance(0.03) ? 0.3 : p.switchRate;  // hotspots end blocks
    // SNP 0 gets u = 1.0, which with the default rates (0.15 + 0.3) skips both copy branches;
    // those branches read the previous SNP's column at col - nf.
    const double u = j > 0 ? draw.uniform() : 1.0;
    if (u < p.duplicateRate) {
      std::memcpy(col, col - nf, nf);
      // With no switch possible here, every haplotype keeps its founder, so SNP j repeats SNP j -
      // 1 except where a mutation occurs.
      switchProb[j] = 0.0;
      continue;
    }
    if (u < p.duplicateRate + p.similarRate) {
      std::memcpy(col, col - nf, nf);
      const uint32_t changes = 1 + draw.below(2);
      // Flips 1 or 2 founder alleles; the same founder may be drawn twice, and then it flips back.
      for (uint32_t c = 0; c < changes; ++c) col[draw.below(nf)] ^= 1;
      uint32_t ones = 0;
      for (uint32_t f = 0; f < nf; ++f) ones += col[f];
      // If the flips left the founders all 0 or all 1, control falls through to a fresh draw
      // below.
      if (ones > 0 && ones < nf) continue;
    }
    const double freq = draw.between(0.04, 0.5);
    uint32_t ones = 0;
    for (uint32_t f = 0; f < nf; ++f) ones += (col[f] = draw.chance(freq) ? 1 : 0);
    // At most one of these two lines applies because nf is at least 2, so afterwards the founders
    // carry both alleles.
    if (ones == 0) col[draw.below(nf)] = 1;
    if (ones == nf) col[draw.below(nf)] = 0;
    if (draw.chance(0.5))  // either allele may be the rarer one before recoding
      for (uint32_t f = 0; f < nf; ++f) col[f] ^= 1;
  }
  // Each haplotype copies one founder at a time.
  Eigen::MatrixXd g = Eigen::MatrixXd::Zero(n, m);
  // Each of an individual's 2 haplotypes starts on a random founder and switches at SNP j with
  // chance switchProb[j]. g(i, j) sums the two copied alleles, giving 0, 1 or 2.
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
    // Example with n = 5000: a count of 0 becomes 1, and one random individual's dosage rises to
    // 1.
    if (count == 0.0 || count == 2.0 * n) {
      const uint32_t i = draw.below(n);
      g(i, j) += count == 0.0 ? 1.0 : -1.0;
      count += count == 0.0 ? 1.0 : -1.0;
    }
    // Counts the other allele instead: dosages become 2 - g and the allele names swap. For
    // example, n = 5000 and count 7000 give 3000 and maf 0.3. At exactly n, maf is 0.5 and nothing
    // is recoded.
    if (count > static_cast<double>(n)) {
      g.col(j) = (2.0 - g.col(j).array()).matrix();
      count = 2.0 * n - count;
      std::swap(r.allele1[j], r.allele2[j]);
    }
    r.maf[j] = count / (2.0 * n);
  }
  // Called only here because the causal pool depends on maf.
  chooseCausal(p, draw, r);

  // Centred dosages; phenotype from standardised causal dosages plus N(0, 1).
  const Eigen::RowVectorXd mean = g.colwise().mean();
  // After centring, sxx holds each SNP's sum of squared deviations, which the SD, slope and
  // correlations below all reuse.
  g.rowwise() -= mean;
  const Eigen::VectorXd sxx = g.colwise().squaredNorm().transpose();
  Eigen::VectorXd y(n);
  for (uint32_t i = 0; i < n; ++i) y[i] = draw.normal();
  for (size_t c = 0; c < r.causal.size(); ++c) {
    const uint32_t j = r.causal[c];
    // sd is the population SD of the dosage, so dividing by it turns the per-SD effect into a
    // per-allele slope.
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
    // sxx is above 0 because every SNP was made polymorphic above.
    const double b = sxy[j] / sxx[j];
    // The floor keeps rss, and with it se, positive when b * sxy reaches syy through rounding or a
    // near-perfect fit.
    const double rss = std::max(syy - b * sxy[j], 1e-12 * syy);
    r.beta[j] = b;
    // n - 2 is at least 1 because simulateRegion requires 3 samples in this mode.
    r.se[j] = std::sqrt(rss / (n - 2.0) / sxx[j]);
    r.z[j] = r.beta[j] / r.se[j];
  }

  Eigen::MatrixXd cov(m, m);
  cov.setZero();
  // rankUpdate adds g^T g to the lower triangle only; the loop below reads cov(i, j) only for i >
  // j and mirrors it.
  cov.selfadjointView<Eigen::Lower>().rankUpdate(g.transpose());
  const Eigen::VectorXd inv = sxx.cwiseSqrt().cwiseInverse();
  r.R.resize(m, m);
  for (uint32_t j = 0; j < m; ++j) {
    r.R(j, j) = 1.0;
    for (uint32_t i = j + 1; i < m; ++i) {
      // Clamping keeps rounding from pushing a near-perfect correlation past -1 or 1.
      const double v = std::clamp(cov(i, j) * inv[i] * inv[j], -1.0, 1.0);
      r.R(i, j) = v;
      r.R(j, i) = v;
    }
  }
  if (p.keepGenotypes) {
    // Adding the means back restores the 0/1/2 dosages as recoded; y is the phenotype before
    // centring.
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
  // Per step: weak with chance 1/40, otherwise near-perfect with chance 0.1, otherwise strong.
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
    // |rho| is at least 1e-3, so every log is finite. For example, rho[1] = 0.9 and rho[2] = -0.5
    // give chainLog[2] = log 0.45 and chainSign 1, 1, -1, so corr(0, 2) = -0.45.
    r.chainLog[k] = r.chainLog[k - 1] + std::log(std::abs(r.rho[k]));
    r.chainSign[k] = r.rho[k] < 0 ? -r.chainSign[k - 1] : r.chainSign[k - 1];
  }
  r.maf.resize(m);
  // maf is drawn independently of the chain; it only sets se and the causal pool.
  for (uint32_t j = 0; j < m; ++j) r.maf[j] = draw.between(0.01, 0.5);
  chooseCausal(p, draw, r);

  // Noise ~ N(0, R): the chain itself.
  Eigen::VectorXd zs(m);
  // Each step keeps unit variance, since rho^2 + (1 - rho^2) = 1, and steps i < j covary by the
  // product of the rho between them, which is R.
  zs[0] = draw.normal();
  for (uint32_t k = 1; k < m; ++k)
    zs[k] = r.rho[k] * zs[k - 1] + std::sqrt(1.0 - r.rho[k] * r.rho[k]) * draw.normal();
  // Mean sqrt(n) R b, one column of R per causal SNP.
  std::vector<double> column(m);
  for (size_t c = 0; c < r.causal.size(); ++c) {
    // R is symmetric, so row c is the column needed; with R still empty, the chain formula
    // supplies it.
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
    // Recomputing z as beta / se makes it exactly that quotient, which zs need not equal after the
    // multiplication.
    r.z[j] = r.beta[j] / r.se[j];
  }
  if (m <= p.denseLimit) {
    Eigen::MatrixXd dense(m, m);  // filled while R is still empty, so corrRow uses the chain
    for (uint32_t i = 0; i < m; ++i) r.corrRow(i, dense.col(i).data());
    r.R = std::move(dense);
  }
}

// Appends the number without a temporary string (the LD writers call this
// for every pair).
void putNumber(std::string& out, double value, int digits) {
  char buf[400];  // fixed notation of large values is long
  std::to_chars_result res;
  if (digits >= 0) {
    if (value == 0.0) value = 0.0;  // no "-0"
    // digits > 0 gives the same text as printf's %.<digits>g, several times faster
    res = digits == 0
              ? std::to_chars(buf, buf + sizeof(buf), value)
              : std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, digits);
  } else {
    // values that round to zero are written as a plain zero, never "-0.000"
    if (std::abs(value) < 0.5 * std::pow(10.0, digits)) value = 0.0;
    // Example with digits -3: -0.0004 is below 0.0005 and is written as 0.000, while 0.0126 is
    // written as 0.013.
    res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, -digits);
  }
  // to_chars writes no terminator; res.ptr marks where the text ends.
  out.append(buf, res.ptr);
}

// Little-endian writers into a byte buffer.
void put8(std::string& b, uint8_t v) { b.push_back(static_cast<char>(v)); }
// Least significant byte first: put16 of 0x1234 appends 0x34, then 0x12.
void put16(std::string& b, uint16_t v) {
  for (int s = 0; s < 16; s += 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}
void put32(std::string& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}
void put64(std::string& b, uint64_t v) {
  for (int s = 0; s < 64; s += 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}

std::ofstream openOut(const std::string& path, bool binary = false) {
  std::ofstream out(path, binary ? std::ios::binary | std::ios::out : std::ios::out);
  if (!out) throw std::runtime_error("cannot write '" + path + "'");
  return out;
}

// Closing flushes the buffer, so write errors that only show up at the flush are reported here
// too.
void finish(std::ofstream& out, const std::string& path) {
  out.close();
  if (!out) throw std::runtime_error("writing '" + path + "' failed");
}

// Width codes 1 and 2 select 4- and 8-byte values and any other code selects 2 bytes, matching
// bcorValueBytes; the shift follows the same choice.
int bcorShift(int widthCode) { return widthCode == 1 ? 30 : widthCode == 2 ? 62 : 14; }
uint64_t bcorNaNCode(int widthCode) {
  return widthCode == 1 ? 0xd0000000ull : widthCode == 2 ? 0xd000000000000000ull : 0xd000ull;
}

}  // namespace

// ---------------------------------------------------------------- region

double SimRegion::corr(uint32_t i, uint32_t j) const {
  // A stored R takes precedence, in genotype mode and in direct mode up to denseLimit. Otherwise
  // the chain prefix sums give the value in constant time.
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
  // Chain row in O(m) with no matrix; the diagonal is set to exactly 1 rather than computed.
  for (uint32_t j = 0; j < m; ++j)
    out[j] =
        j == i ? 1.0 : chainSign[i] * chainSign[j] * std::exp(-std::abs(chainLog[j] - chainLog[i]));
}

SimRegion simulateRegion(const SimParams& params) {
  // All checks run before any draw. Genotype mode divides by n - 2, hence its minimum of 3
  // samples.
  if (params.nSnps < 2) throw std::invalid_argument("a region needs at least 2 SNPs");
  if (params.nSamples < 3 && !params.direct)
    throw std::invalid_argument("genotype mode needs at least 3 samples");
  if (params.nSamples < 1) throw std::invalid_argument("need at least 1 sample");
  // One Draw serves the whole region, so the seed fixes everything below in order: identities
  // first, then the chosen mode.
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

std::string formatNumber(double value, int digits) {
  std::string out;
  putNumber(out, value, digits);
  return out;
}

// ---------------------------------------------------------------- Z file

std::string zFileText(const SimRegion& region, const ZFileOptions& options) {
  // prob and flip are optional per-SNP columns, and when given, each needs exactly one value per
  // SNP.
  const uint32_t m = region.nSnps();
  if (!options.prob.empty() && options.prob.size() != m)
    throw std::invalid_argument("one prob value per SNP");
  if (!options.flip.empty() && options.flip.size() != m)
    throw std::invalid_argument("one flip value per SNP");
  // Only beta and se are written, not z.
  std::string out = "rsid chromosome position allele1 allele2 maf beta se";
  if (!options.prob.empty()) out += " prob";
  if (!options.flip.empty()) out += " flip";
  for (const auto& name : options.extraColumns) out += " " + name;
  out += '\n';
  for (uint32_t j = 0; j < m; ++j) {
    // A flipped SNP has its beta negated, keeps its allele names, and gets flip 1.
    const bool flipped = !options.flip.empty() && options.flip[j];
    out += region.rsid[j] + ' ' + region.chromosome[j] + ' ' + std::to_string(region.position[j]) +
           ' ' + region.allele1[j] + ' ' + region.allele2[j] + ' ';
    putNumber(out, region.maf[j], options.digits);
    out += ' ';
    putNumber(out, flipped ? -region.beta[j] : region.beta[j], options.digits);
    out += ' ';
    putNumber(out, region.se[j], options.digits);
    if (!options.prob.empty()) {
      out += ' ';
      putNumber(out, options.prob[j], options.digits);
    }
    if (!options.flip.empty()) out += flipped ? " 1" : " 0";
    // Each extra column holds the literal x on every row.
    for (size_t e = 0; e < options.extraColumns.size(); ++e) out += " x";
    out += '\n';
  }
  return out;
}

void writeZFile(const SimRegion& region, const std::string& path, const ZFileOptions& options) {
  auto out = openOut(path);
  out << zFileText(region, options);
  finish(out, path);
}

// ---------------------------------------------------------------- LD file

namespace {
// Builds each row in one reused string and hands it to sink, so a writer can stream rows without
// holding the m x m text. The diagonal is the literal 1 at any digits setting.
template <class Sink>
void forEachLdRow(const SimRegion& region, int digits, Sink&& sink) {
  const uint32_t m = region.nSnps();
  std::vector<double> row(m);
  std::string line;
  for (uint32_t i = 0; i < m; ++i) {
    region.corrRow(i, row.data());
    line.clear();
    for (uint32_t j = 0; j < m; ++j) {
      if (j > 0) line += ' ';
      if (j == i)
        line += '1';
      else
        putNumber(line, row[j], digits);
    }
    line += '\n';
    sink(line);
  }
}
}  // namespace

std::string ldFileText(const SimRegion& region, int digits) {
  std::string out;
  forEachLdRow(region, digits, [&](const std::string& line) { out += line; });
  return out;
}

// Streams rows straight to the file, so a direct-mode chain never needs m x m storage.
void writeLdFile(const SimRegion& region, const std::string& path, int digits) {
  auto out = openOut(path);
  forEachLdRow(region, digits,
               [&](const std::string& line) { out.write(line.data(), line.size()); });
  finish(out, path);
}

// ---------------------------------------------------------------- BCOR file

int bcorValueBytes(int widthCode) { return widthCode == 1 ? 4 : widthCode == 2 ? 8 : 2; }

// Maps r in [-1, 1] to the nearest integer to (r + 1) * 2^s, clamped to 0 .. 2^(s+1). With width 0
// (s = 14), r = -1, 0.25 and 1 give 0, 20480 and 32768.
uint64_t encodeBcorValue(double r, int widthCode) {
  if (std::isnan(r)) return bcorNaNCode(widthCode);
  const int s = bcorShift(widthCode);
  const double top = std::ldexp(1.0, s + 1);
  const double x = std::clamp(std::nearbyint((r + 1.0) * std::ldexp(1.0, s)), 0.0, top);
  return static_cast<uint64_t>(x);
}

double decodeBcorValue(uint64_t x, int widthCode) {
  if (x == bcorNaNCode(widthCode)) return std::numeric_limits<double>::quiet_NaN();
  // Decoding goes through float, so the result carries only float precision. At width 0, x = 20480
  // gives 1.25 - 1 = 0.25.
  const float scaled = static_cast<float>(x) * std::ldexp(1.0f, -bcorShift(widthCode));
  const float r = scaled - 1.0f;
  return static_cast<double>(r);
}

uint64_t writeBcorFile(const SimRegion& region, const std::string& path,
                       const BcorOptions& options) {
  const uint32_t m = region.nSnps();
  // An empty order means all region SNPs in index order.
  std::vector<uint32_t> order = options.order;
  if (order.empty() && m > 0) {
    order.resize(m);
    for (uint32_t j = 0; j < m; ++j) order[j] = j;
  }
  for (uint32_t j : order)
    if (j >= m) throw std::invalid_argument("BCOR order names a SNP outside the region");
  // file SNP k: region SNP order[k], or an extra SNP (marked m + e)
  std::vector<uint32_t> fileSnps = order;
  for (uint32_t e = 0; e < options.nExtraSnps; ++e) fileSnps.push_back(m + e);
  const uint64_t nFile = fileSnps.size();

  std::string records;
  for (uint64_t k = 0; k < nFile; ++k) {
    const uint32_t j = fileSnps[k];
    std::string rsid, chrom, a1, a2;
    uint32_t pos;
    if (j < m) {
      rsid = region.rsid[j];
      chrom = region.chromosome[j];
      a1 = region.allele1[j];
      a2 = region.allele2[j];
      pos = region.position[j];
    } else {
      // Extra SNPs get generated names and positions, and below they correlate 0 with every other
      // SNP.
      rsid = "extra" + std::to_string(j - m);
      chrom = m > 0 ? region.chromosome[0] : "1";
      a1 = "A";
      a2 = "G";
      pos = 1 + (j - m);
    }
    std::string rec;
    put32(rec, static_cast<uint32_t>(k));
    // Record k normally stores the rsid's byte length; only the record named by rsidLengthRecord
    // stores rsidLengthValue instead.
    put16(rec, static_cast<int64_t>(k) == options.rsidLengthRecord
                   ? options.rsidLengthValue
                   : static_cast<uint16_t>(rsid.size()));
    rec += rsid;
    put32(rec, pos);
    put16(rec, static_cast<uint16_t>(chrom.size()));
    rec += chrom;
    put32(rec, static_cast<uint32_t>(a1.size()));
    rec += a1;
    put32(rec, static_cast<uint32_t>(a2.size()));
    rec += a2;
    // Each record is preceded by its own byte length; only the record named by lengthRecord stores
    // lengthValue instead.
    put32(records, static_cast<int64_t>(k) == options.lengthRecord
                       ? options.lengthValue
                       : static_cast<uint32_t>(rec.size()));
    records += rec;
  }

  const int width = options.widthCode;
  const int bytes = bcorValueBytes(width);
  // For example, 200 file SNPs give 19900 pairs, or 39800 bytes at width 0; the guard makes 0 SNPs
  // give 0 pairs.
  const uint64_t nPairs = nFile * (nFile - (nFile > 0 ? 1 : 0)) / 2;
  // The header is 7 + 8 + 4 + 4 + 1 + 8 = 32 bytes.
  const uint64_t triangleOffset = 32 + records.size();
  const uint64_t fileSize = triangleOffset + nPairs * bytes;

  std::string head;
  std::string magic = options.magic;
  // Pads or cuts the magic to exactly 7 bytes.
  magic.resize(7, '\0');
  head += magic;
  put64(head, fileSize);
  // A negative nSamples or snpCount option means the real value is written.
  put32(head, options.nSamples < 0 ? region.nSamples : static_cast<uint32_t>(options.nSamples));
  put32(head, options.snpCount < 0 ? static_cast<uint32_t>(nFile)
                                   : static_cast<uint32_t>(options.snpCount));
  put8(head, static_cast<uint8_t>(width));
  put64(head, triangleOffset);

  auto out = openOut(path, true);
  out.write(head.data(), head.size());
  out.write(records.data(), records.size());

  std::vector<std::pair<uint64_t, uint64_t>> raw = options.rawValues;
  // Sorted by pair position, so one forward scan finds each override while the triangle is
  // written.
  std::sort(raw.begin(), raw.end());
  size_t nextRaw = 0;
  uint64_t pairPos = 0;
  std::vector<double> regionRow(m);
  std::string buf;
  // Upper triangle row by row: pair (a, b) with b > a gets pairPos, counted from 0, which is the
  // numbering rawValues uses.
  for (uint64_t a = 0; a + 1 < nFile; ++a) {
    const uint32_t ja = fileSnps[a];
    if (ja < m) region.corrRow(ja, regionRow.data());
    buf.clear();
    for (uint64_t b = a + 1; b < nFile; ++b, ++pairPos) {
      const uint32_t jb = fileSnps[b];
      double r = 0.0;
      // Only pairs of region SNPs take a correlation; a SNP listed twice correlates 1 with its
      // copy.
      if (ja < m && jb < m) r = ja == jb ? 1.0 : regionRow[jb];
      uint64_t code = encodeBcorValue(r, width);
      while (nextRaw < raw.size() && raw[nextRaw].first < pairPos) ++nextRaw;
      if (nextRaw < raw.size() && raw[nextRaw].first == pairPos) code = raw[nextRaw].second;
      for (int s = 0; s < bytes; ++s) buf.push_back(static_cast<char>((code >> (8 * s)) & 0xff));
    }
    out.write(buf.data(), buf.size());
  }
  finish(out, path);
  // Truncation happens after the full write and close, and the return value is still the
  // untruncated size.
  if (options.truncateTo >= 0 && static_cast<uint64_t>(options.truncateTo) < fileSize)
    std::filesystem::resize_file(path, static_cast<uint64_t>(options.truncateTo));
  return fileSize;
}

uint64_t writeBcorFile(const SimRegion& region, const std::string& path, int widthCode) {
  BcorOptions options;
  options.widthCode = widthCode;
  return writeBcorFile(region, path, options);
}

uint64_t writeBrokenBcorFile(const SimRegion& region, const std::string& path, BcorFault fault,
                             int widthCode) {
  const uint32_t m = region.nSnps();
  BcorOptions o;
  o.widthCode = widthCode;
  // Sizes of the correct file, to place the cuts.
  uint64_t firstRecord = 4 + 4 + 2 + region.rsid[0].size() + 4 + 2 + region.chromosome[0].size() +
                         4 + region.allele1[0].size() + 4 + region.allele2[0].size();
  // Mirrors writeBcorFile's record layout, length prefix included, so these offsets fall in the
  // file that default options would write; firstRecord is that size for SNP 0.
  uint64_t recordsEnd = 32;
  for (uint32_t j = 0; j < m; ++j)
    recordsEnd += 4 + 4 + 2 + region.rsid[j].size() + 4 + 2 + region.chromosome[j].size() + 4 +
                  region.allele1[j].size() + 4 + region.allele2[j].size();
  const uint64_t valuesBytes = static_cast<uint64_t>(m) * (m - 1) / 2 * bcorValueBytes(widthCode);
  switch (fault) {
    case BcorFault::BadMagic:
      o.magic = "bcor1.0";
      break;
    case BcorFault::WrongSampleCount:
      o.nSamples = static_cast<int64_t>(region.nSamples) + 1;
      break;
    case BcorFault::WidthCode3:
      o.widthCode = 3;
      break;
    case BcorFault::TruncatedHeader:
      o.truncateTo = 20;
      break;
    case BcorFault::TruncatedRecords:
      // Cuts midway between the end of the first record and the end of all records.
      o.truncateTo = static_cast<int64_t>(32 + firstRecord + (recordsEnd - 32 - firstRecord) / 2);
      break;
    case BcorFault::TruncatedValues:
      // Cuts inside the correlation values, one byte past their midpoint.
      o.truncateTo = static_cast<int64_t>(recordsEnd + valuesBytes / 2 + 1);
      break;
    case BcorFault::RecordTooLong:
      // The last record claims a length near 2^32.
      o.lengthRecord = m - 1;
      o.lengthValue = 0xfffffff0u;
      break;
    case BcorFault::RecordTextOverrun:
      o.rsidLengthRecord = 0;
      // Record 0 claims an rsid as long as its whole record, so the text would run past the
      // record's end.
      o.rsidLengthValue = static_cast<uint16_t>(firstRecord);  // longer than the record itself
      break;
    case BcorFault::SnpCountTooLarge:
      o.snpCount = 2 * static_cast<int64_t>(m) + 10;
      break;
    case BcorFault::DuplicateRecord:
      for (uint32_t j = 0; j < m; ++j) o.order.push_back(j);
      // SNP 0 appears a second time, at the end.
      o.order.push_back(0);
      break;
    case BcorFault::MissingSnp:
      // Every SNP except SNP 1 is listed.
      for (uint32_t j = 0; j < m; ++j)
        if (j != 1) o.order.push_back(j);
      break;
  }
  return writeBcorFile(region, path, o);
}

// ---------------------------------------------------------------- text edits

namespace {
// Start and end (exclusive, without "\n") of a 1-based line.
std::pair<size_t, size_t> lineSpan(const std::string& text, size_t line) {
  if (line == 0) throw std::invalid_argument("lines are numbered from 1");
  size_t start = 0;
  for (size_t l = 1; l < line; ++l) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) throw std::invalid_argument("no such line");
    start = nl + 1;
  }
  if (start >= text.size() && line > 1) throw std::invalid_argument("no such line");
  size_t end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  return {start, end};
}
}  // namespace

std::string replaceLine(const std::string& text, size_t line, const std::string& replacement) {
  // The newline ending the line is kept, so the line count changes only if replacement itself
  // contains newlines.
  const auto [start, end] = lineSpan(text, line);
  return text.substr(0, start) + replacement + text.substr(end);
}

std::string replaceField(const std::string& text, size_t line, size_t column,
                         const std::string& value) {
  const auto [start, end] = lineSpan(text, line);
  std::vector<std::string> fields;
  size_t p = start;
  // Splits at single blanks, so two blanks in a row give an empty field, which the rejoin below
  // keeps.
  while (p < end) {
    size_t blank = text.find(' ', p);
    if (blank == std::string::npos || blank > end) blank = end;
    fields.push_back(text.substr(p, blank - p));
    p = blank + 1;
  }
  // column may be one past the last field, which appends: "a b" with column 3 and value c gives "a
  // b c".
  if (column == 0 || column > fields.size() + 1) throw std::invalid_argument("no such column");
  if (column == fields.size() + 1)
    fields.push_back(value);
  else
    fields[column - 1] = value;
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) joined += (i ? " " : "") + fields[i];
  return text.substr(0, start) + joined + text.substr(end);
}

// ---------------------------------------------------------------- K and master files

void writeKFile(const std::string& path, const std::vector<double>& probs, int digits) {
  // All probabilities go on one space-separated line.
  std::string line;
  for (size_t i = 0; i < probs.size(); ++i) {
    if (i > 0) line += ' ';
    putNumber(line, probs[i], digits);
  }
  auto out = openOut(path);
  out << line << '\n';
  finish(out, path);
}

void writeMasterFile(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<std::vector<std::string>>& rows) {
  // Fields are joined with ';'; the header and every row use the same form.
  auto joined = [](const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ';';
      line += fields[i];
    }
    return line + '\n';
  };
  auto out = openOut(path);
  out << joined(columns);
  for (const auto& row : rows) out << joined(row);
  finish(out, path);
}

std::string DatasetFiles::entry(const std::string& column) const {
  // Maps a master column name to this region's entry; an unknown name gives an empty field.
  if (column == "z") return z;
  if (column == "ld") return ld;
  if (column == "bcor") return bcor;
  if (column == "snp") return snp;
  if (column == "config") return config;
  if (column == "cred") return cred;
  if (column == "k") return k;
  if (column == "log") return log;
  if (column == "n_samples") return std::to_string(nSamples);
  return "";
}

DatasetFiles writeDataset(const SimRegion& region, const std::string& prefix,
                          const DatasetOptions& options) {
  DatasetFiles f;
  f.nSamples = region.nSamples;
  f.z = prefix + ".z";
  // Only the Z, LD and BCOR files are written here; the other names are only set for the master
  // file, and the K file is left to the caller.
  writeZFile(region, f.z, options.z);
  if (options.ld) {
    f.ld = prefix + ".ld";
    writeLdFile(region, f.ld, options.ldDigits);
  }
  if (options.bcor) {
    f.bcor = prefix + ".bcor";
    writeBcorFile(region, f.bcor, options.bcorWidth);
  }
  f.snp = prefix + ".snp";
  f.config = prefix + ".config";
  f.cred = prefix + ".cred";
  f.k = prefix + ".k";
  f.log = prefix + ".log";
  return f;
}

std::vector<std::string> masterRow(const DatasetFiles& files,
                                   const std::vector<std::string>& columns) {
  std::vector<std::string> row;
  row.reserve(columns.size());
  // One entry per column, in the columns' order, so each row lines up with the header.
  for (const auto& c : columns) row.push_back(files.entry(c));
  return row;
}

}  // namespace sim
