/*
 * Keeps the best configurations offered by the search, up to capacity, in a min-heap of compact
 * keys that point at fixed record slots, with a key set that turns away duplicates. offer is the
 * one path into the store: each record it keeps adds one to nConfigs and its log posterior to
 * logNorm through lae. takeTopConfigs hands out the ranked records and leaves only the best record
 * of each size, which is all that getTopConfigsK reads.
 */
#include "model/hashtable.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/numeric.h"

void Hashtable::accept(double logPost) {
  ++nConfigs;
  logNorm = lae(logNorm, logPost);
}

void Hashtable::offer(const ConfigStats& r) {
  const double x = r.logPost;
  // Records whose log posterior fails isFinite are dropped before the key set is touched, so they
  // are neither counted nor stored.
  if (!isFinite(x)) return;
  const KeyCompQueue comp{&heap};
  if (heap.size() < capacity) {
    // A configuration that is already held makes insert return false, so a duplicate adds nothing
    // to nConfigs or logNorm.
    if (!keys.insert(r.snps)) return;
    accept(x);
    order_.push_back({x, static_cast<uint32_t>(heap.size())});
    heap.push_back(r);
    std::push_heap(order_.begin(), order_.end(), comp);
    return;
  }
  // A full store takes a record only if it strictly beats the front, so a tie with the lowest held
  // log posterior is refused.
  if (heap.empty() || !(x > order_.front().logPost)) return;
  if (!keys.insert(r.snps)) return;
  accept(x);
  // pop_heap moves the worst key to the back, and the new record takes over that key's slot in
  // heap, so no record moves.
  std::pop_heap(order_.begin(), order_.end(), comp);
  Key& evicted = order_.back();
  keys.erase(heap[evicted.slot].snps);
  heap[evicted.slot] = r;
  evicted.logPost = x;
  std::push_heap(order_.begin(), order_.end(), comp);
}

void Hashtable::insert(const std::vector<ConfigStats>& configs) {
  for (const ConfigStats& r : configs) offer(r);
}

void Hashtable::insert(const ConfigStats& config) {
#pragma omp critical
  offer(config);
}

std::vector<ConfigStats> Hashtable::getTopConfigs() const {
  std::vector<ConfigStats> out = heap;
  std::sort(out.begin(), out.end(), ConfigStatsCompQueue());
  if (out.size() > capacity) out.resize(capacity);
  return out;
}

std::vector<ConfigStats> Hashtable::takeTopConfigs() {
  std::vector<ConfigStats> out = std::move(heap);
  std::sort(out.begin(), out.end(), ConfigStatsCompQueue());
  if (out.size() > capacity) out.resize(capacity);
  heap.clear();
  order_.clear();
  keys = KeySet();
  // out is sorted best first, so the first record of each size is that size's best; seen is
  // indexed by the number of SNPs.
  std::vector<bool> seen;
  for (const ConfigStats& r : out) {
    const std::size_t k = r.snps.size();
    if (seen.size() <= k) seen.resize(k + 1, false);
    if (seen[k]) continue;
    seen[k] = true;
    order_.push_back({r.logPost, static_cast<uint32_t>(heap.size())});
    heap.push_back(r);
  }
  std::make_heap(order_.begin(), order_.end(), KeyCompQueue{&heap});
  return out;
}

// Gives the index where the running sum of P(k) first reaches value, or pairs.size() if it never
// does. For example, with value 0.9 and P(k) of 0.6, 0.25 and 0.1, the sums are 0.6, 0.85 and
// 0.95, so the result is 2.
std::size_t Hashtable::accumProbUntil(double value,
                                      const std::vector<std::pair<uint32_t, double>>& pairs) const {
  double sum = 0.0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    sum += pairs[i].second;
    if (value <= sum) return i;
  }
  return pairs.size();
}

std::vector<TopConfigK> Hashtable::getTopConfigsK(
    double probability, const std::vector<std::pair<uint32_t, double>>& pairs) const {
  // The +1 turns that index into a count, for example 3, and the min caps the case where the mass
  // is never reached.
  const std::size_t count = std::min(accumProbUntil(probability, pairs) + 1, pairs.size());
  std::vector<TopConfigK> out(count);
  std::unordered_map<uint32_t, std::size_t> byK;
  for (std::size_t i = 0; i < count; ++i) {
    out[i].pK = pairs[i].second;
    out[i].k = pairs[i].first;
    byK.emplace(pairs[i].first, i);  // the first occurrence of a k wins
  }
  std::vector<const ConfigStats*> best(count, nullptr);
  for (const ConfigStats& rec : heap) {
    const auto it = byK.find(static_cast<uint32_t>(rec.snps.size()));
    if (it == byK.end()) continue;
    const ConfigStats*& b = best[it->second];
    if (b == nullptr || ConfigStatsCompQueue()(rec, *b)) b = &rec;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // A k that has no held record keeps an empty config.
    if (best[i] != nullptr) out[i].config = best[i]->snps;
  }
  return out;
}

double Hashtable::addLogProb(double value) {
  logNorm = lae(logNorm, value);
  return logNorm;
}

double Hashtable::minLogPost() const { return order_.empty() ? kMinusInf : order_.front().logPost; }
