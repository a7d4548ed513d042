#include "model/hashtable.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "driver/numeric.h"

void Hashtable::offer(const ConfigStats& r) {
  const double x = r.logPost;
  if (!isFinite(x)) return;
  if (heap.size() < capacity) {
    if (!keys.insert(r.snps)) return;
    ++nConfigs;
    logNorm = lae(logNorm, x);
    heap.push_back(r);
    std::push_heap(heap.begin(), heap.end(), ConfigStatsCompQueue());
    return;
  }
  if (heap.empty() || !(x > heap.front().logPost)) return;
  if (!keys.insert(r.snps)) return;
  ++nConfigs;
  logNorm = lae(logNorm, x);
  keys.erase(heap.front().snps);
  std::pop_heap(heap.begin(), heap.end(), ConfigStatsCompQueue());
  // The evicted record's storage is reused for the new one.
  heap.back() = r;
  std::push_heap(heap.begin(), heap.end(), ConfigStatsCompQueue());
}

void Hashtable::insert(const std::vector<ConfigStats>& configs) {
  for (const ConfigStats& r : configs) offer(r);
}

void Hashtable::insert(const ConfigStats& config) {
#pragma omp critical
  offer(config);
}

std::vector<ConfigStats> Hashtable::getTopConfigs() const {
  const std::size_t n = std::min<std::size_t>(capacity, heap.size());
  std::vector<ConfigStats> out(heap.begin(), heap.begin() + n);
  std::sort(out.begin(), out.end(),
            [](const ConfigStats& a, const ConfigStats& b) { return a.logPost > b.logPost; });
  return out;
}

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
  const std::size_t count = std::min(accumProbUntil(probability, pairs) + 1, pairs.size());
  std::vector<TopConfigK> out(count);
  std::unordered_map<uint32_t, std::size_t> byK;
  for (std::size_t i = 0; i < count; ++i) {
    out[i].pK = pairs[i].second;
    out[i].k = pairs[i].first;
    byK.emplace(pairs[i].first, i);  // the first occurrence of a k wins
  }
  std::vector<double> best(count, kMinusInf);
  const std::size_t n = std::min<std::size_t>(capacity, heap.size());
  for (std::size_t h = 0; h < n; ++h) {
    const ConfigStats& rec = heap[h];
    const auto it = byK.find(static_cast<uint32_t>(rec.snps.size()));
    if (it == byK.end()) continue;
    if (rec.logPost > best[it->second]) {
      best[it->second] = rec.logPost;
      out[it->second].config = rec.snps;
    }
  }
  return out;
}

double Hashtable::addLogProb(double value) {
  logNorm = lae(logNorm, value);
  return logNorm;
}

double Hashtable::minLogPost() const { return heap.empty() ? kMinusInf : heap.front().logPost; }
