#include "model/hashtable.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "driver/numeric.h"

void Hashtable::offer(const ConfigStats& r) {
  const double x = r.logPost;
  if (!isFinite(x)) return;
  // heap is open to its readers: keys_ is made again when heap was replaced
  // or resized from outside (after the search, say).
  if (keys_.size() != heap.size() || keysOf_ != heap.data()) {
    keys_.resize(heap.size());
    for (std::size_t i = 0; i < heap.size(); ++i) keys_[i] = heap[i].logPost;
    keysOf_ = heap.data();
  }
  if (keys_.capacity() < heap.capacity()) keys_.reserve(heap.capacity());
  if (heap.size() < capacity) {
    if (!keys.insert(r.snps)) return;
    ++nConfigs;
    logNorm = lae(logNorm, x);
    heap.push_back(r);
    keys_.push_back(x);
    keysOf_ = heap.data();
    pushHeap();
    return;
  }
  if (heap.empty() || !(x > heap.front().logPost)) return;
  if (!keys.insert(r.snps)) return;
  ++nConfigs;
  logNorm = lae(logNorm, x);
  keys.erase(heap.front().snps);
  popHeap();
  // The evicted record's storage is reused for the new one.
  heap.back() = r;
  keys_.back() = x;
  pushHeap();
}

namespace {
// Starts loading the cache lines of a record.
void prefetchRecord(const ConfigStats* rec) {
  const char* p = reinterpret_cast<const char*>(rec);
  for (std::size_t b = 0; b < sizeof(ConfigStats); b += 64) __builtin_prefetch(p + b, 1);
  __builtin_prefetch(p + sizeof(ConfigStats) - 1, 1);
}
}  // namespace

// ConfigStatsCompQueue puts the smallest log posterior at the front: a
// parent's key is at most its children's. The paths are found on the keys
// first; the records on them are then loaded together and moved in the same
// order, so heap ends up exactly as the library's push and pop leave it.
std::size_t Hashtable::climb(std::size_t hole, double value) {
  while (hole > 0) {
    const std::size_t parent = (hole - 1) / 2;
    if (!(keys_[parent] > value)) break;
    moves_.emplace_back(hole, parent);
    keys_[hole] = keys_[parent];
    hole = parent;
  }
  keys_[hole] = value;
  return hole;
}

void Hashtable::pushHeap() {
  moves_.clear();
  const std::size_t hole = climb(heap.size() - 1, keys_.back());
  if (moves_.empty()) return;
  for (const auto& m : moves_) prefetchRecord(&heap[m.second]);
  ConfigStats held = std::move(heap.back());
  for (const auto& m : moves_) heap[m.first] = std::move(heap[m.second]);
  heap[hole] = std::move(held);
}

void Hashtable::popHeap() {
  const std::size_t len = heap.size() - 1;  // the heap without the front
  if (len == 0) return;
  // The front goes to the back; the back's record takes the front's hole
  // down the path of the children with the smaller key (the right one on a
  // tie) to a leaf, and climbs from there.
  const double front = keys_[0];
  const double value = keys_[len];
  moves_.clear();
  std::size_t hole = 0, second = 0;
  while (second < (len - 1) / 2) {
    second = 2 * (second + 1);
    if (keys_[second] > keys_[second - 1]) --second;
    moves_.emplace_back(hole, second);
    keys_[hole] = keys_[second];
    hole = second;
  }
  if ((len & 1) == 0 && second == (len - 2) / 2) {
    second = 2 * (second + 1);
    moves_.emplace_back(hole, second - 1);
    keys_[hole] = keys_[second - 1];
    hole = second - 1;
  }
  hole = climb(hole, value);
  keys_[len] = front;
  for (const auto& m : moves_) prefetchRecord(&heap[m.second]);
  ConfigStats held = std::move(heap[len]);
  heap[len] = std::move(heap[0]);
  for (const auto& m : moves_) heap[m.first] = std::move(heap[m.second]);
  heap[hole] = std::move(held);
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
