/*
 * Implements Neighborhood's index-checked accessors over the inherited configs list, an in-place
 * resize, and the credible-set step. That step sorts the entries and normalises them into
 * probabilities. It then keeps the leading entries up to a cumulative probability and writes each
 * kept SNP's probability and prior-weighted Bayes factor difference into the SNP table.
 */
#include "model/neighborhood.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/error.h"
#include "summary/snps.h"

void Neighborhood::checkIndex(uint32_t i) const {
  // The index is widened before adding 1, so i = UINT32_MAX prints as 4294967296 and not as 0.
  if (i >= configs.size())
    Error("Cannot get " + std::to_string(static_cast<uint64_t>(i) + 1) +
          " causal configuration from neighborhood because it includes " +
          std::to_string(configs.size()) + " causal configurations!");
}

void Neighborhood::resize(uint32_t count, const IntSet& snps) {
  // Records are reset in place and their sets keep their storage, so a
  // neighbourhood reused at one size (the credible-set steps) allocates nothing.
  configs.resize(count);
  for (ConfigStats& e : configs) {
    IntSet keep = std::move(e.snps);
    e = ConfigStats();
    e.snps = std::move(keep);
    e.snps = snps;
  }
}

ConfigStats Neighborhood::getConfig(uint32_t i) const {
  checkIndex(i);
  return configs[i];
}

IntSet Neighborhood::getSNPs(uint32_t i) const {
  checkIndex(i);
  return configs[i].snps;
}

double Neighborhood::getLogBF(uint32_t i) const {
  checkIndex(i);
  return configs[i].logBF;
}

void Neighborhood::setLogBF(uint32_t i, double value) {
  checkIndex(i);
  configs[i].logBF = value;
}

void Neighborhood::setLogPost(uint32_t i, double value) {
  checkIndex(i);
  configs[i].logPost = value;
}

std::vector<ConfigStats> Neighborhood::getTopConfigs(double threshold) const {
  const std::size_t p = findThreshold(threshold);
  return std::vector<ConfigStats>(configs.begin(), configs.begin() + p);
}

std::size_t Neighborhood::accumProbUntil(double value, const std::vector<double>& probs) const {
  double sum = 0.0;
  for (std::size_t i = 0; i < probs.size(); ++i) {
    sum += probs[i];
    // For probs {0.5, 0.3, 0.2} and value 0.7, index 0 sums to 0.5 and index 1 to 0.8, so 1 is
    // returned.
    if (value <= sum) return i;
  }
  return probs.size();
}

void Neighborhood::order() {
  std::stable_sort(configs.begin(), configs.end(), [](const ConfigStats& a, const ConfigStats& b) {
    return a.snps.size() > b.snps.size();
  });
}

bool Neighborhood::getCredSet(const IntSet& base, double refLogBF, double probCred,
                              Eigen::Ref<Eigen::VectorXd> logBFs, SNPs* snps) {
  sort();
  const std::size_t n = configs.size();
  std::vector<double> probs(n, 0.0);
  if (normalize(probs)) return true;
  // The +1 turns the reached index into a count, so index 1 keeps 2 entries; the min caps it at n
  // when no prefix reaches probCred.
  const std::size_t kept = std::min(accumProbUntil(probCred, probs) + 1, n);
  // The members' prior, normalised over the kept neighbours, weights their
  // Bayes factors in the signal's Bayes factor: log(prior) enters, not the
  // probability itself.
  const double logPriorNorm = getNormConst(kept, &ConfigStats::logLik);
  // Every entry, kept or not, writes its Bayes factor relative to refLogBF at the slot of the
  // smallest SNP in its set.
  for (const ConfigStats& e : configs) logBFs[*e.snps.begin()] = e.logBF - refLogBF;
  for (std::size_t j = 0; j < kept; ++j) {
    const ConfigStats& e = configs[j];
    // The entry's SNP is its first member outside base; it stays 0 when every member is in base.
    uint32_t sj = 0;
    for (uint32_t s : e.snps)
      if (!base.count(s)) {
        sj = s;
        break;
      }
    SNP& rec = snps->table[sj];
    rec.index = sj;
    rec.prob = probs[j];
    rec.logBFdiff = e.logBF + (e.logLik - logPriorNorm) - refLogBF;
  }
  return false;
}
