/*
 * Keeps a list of configuration records ordered by log posterior and turns it into probabilities.
 * Every normaliser is a log-sum-exp shifted by the list's first value, so sort must run before
 * normalising for that shift to be the maximum; sampleConfig does this itself. findThreshold is a
 * halving search that assumes the sorted order, and changeSNPs rewrites existing entries in place.
 */
#include "model/configs.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "base/error.h"
#include "base/numeric.h"
#include "model/rng.h"

namespace {

// Shifted by the first value, not the maximum: on a sorted list they agree.
template <typename Get>
double logNormaliser(std::size_t count, Get get) {
  if (count == 0) return kMinusInf;
  return logSumExpShifted(get(0), count, get);
}

std::string indexList(const IntSet& snps) {
  // Braces mark the empty set so the error message never shows a blank name.
  if (snps.empty()) return "{}";
  std::string out;
  for (uint32_t s : snps) {
    if (!out.empty()) out += ',';
    out += std::to_string(s);
  }
  return out;
}

}  // namespace

void Configs::sort() {
  std::sort(configs.begin(), configs.end(), [](const ConfigStats& a, const ConfigStats& b) {
    return logPostGreater(a.logPost, b.logPost);
  });
  sorted = true;
}

double Configs::getNormConst() const {
  return logNormaliser(configs.size(), [this](std::size_t i) { return configs[i].logPost; });
}

double Configs::getNormConst(std::size_t count, Member member) const {
  count = std::min(count, configs.size());
  return logNormaliser(count, [this, member](std::size_t i) { return configs[i].*member; });
}

bool Configs::normalize(std::vector<double>& probs) const {
  const double L = getNormConst();
  // A not-a-number normaliser stops here; the caller sees true and probs keeps its old values.
  if (std::isnan(L)) return true;
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const double p = std::exp(configs[i].logPost - L);
    if (std::isnan(p))
      Error("\n\n", "Posterior probability of configuration with SNPs '" +
                        indexList(configs[i].snps) + " (+1)' is NA!");
    probs[i] = p;
  }
  return false;
}

void Configs::normalize(std::size_t count, Member member, std::vector<double>& out) const {
  count = std::min(count, configs.size());
  const double L = getNormConst(count, member);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::exp(configs[i].*member - L);
}

std::size_t Configs::findThreshold(double threshold) const {
  std::size_t first = 0;
  std::size_t len = configs.size();
  while (len > 0) {
    const std::size_t half = len / 2;
    const double v = configs[first + half].logPost;
    // A probe that is minus infinity or not a number moves the search right. For example, with log
    // posteriors {3, 1, -2} and threshold 0, the probes are 1 (go right) and then -2 (stop), so
    // the result is 2.
    if (isFinite(v) && threshold > v) {
      len = half;
    } else {
      first += half + 1;
      len -= half + 1;
    }
  }
  return first;
}

ConfigStats Configs::sampleConfig(RNG& rng) {
  bool usable = false;
  // A list that is empty, or whose entries are all infinite, has nothing to draw from and yields
  // the default record.
  for (const ConfigStats& c : configs)
    if (!std::isinf(c.logPost)) {
      usable = true;
      break;
    }
  if (!usable) return ConfigStats();
  sort();
  // A list whose normaliser is not finite (a not-a-number or infinite entry)
  // has no proper distribution to draw from.
  if (!isFinite(getNormConst())) return ConfigStats();
  std::vector<double> weights(configs.size(), 0.0);
  // The return value is not checked, because the finite normaliser checked just above makes it
  // false.
  normalize(weights);
  std::discrete_distribution<uint32_t> draw(weights.begin(), weights.end());
  return configs[draw(rng.engine)];
}

void Configs::changeSNPs(const IntSet& base, const IntSet& candidates, uint32_t start) {
  std::size_t j = start;
  // The entries from start up to start plus the number of candidates must already exist; none are
  // added here.
  for (uint32_t c : candidates) {
    IntSet& snps = configs[j++].snps;
    snps = base;
    snps.insert(c);
  }
}
