#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "driver/numeric.h"
#include "model/configstats.h"
#include "model/intset.h"
#include "model/keyset.h"

// One retained number of causal SNPs: its best stored configuration and P(k).
struct TopConfigK {
  IntSet config;
  double pK = 0.0;
  uint32_t k = 0;
};

// Heap order: the record with the smallest log posterior at the front.
struct ConfigStatsCompQueue {
  bool operator()(const ConfigStats& a, const ConfigStats& b) const {
    return a.logPost > b.logPost;
  }
};

// The store of the best configurations met by the search: a capacity-bounded
// min-heap by log posterior, the set of held configurations, and the count and
// log summed posterior of every accepted configuration.
class Hashtable {
public:
  uint32_t nConfigs = 0;
  uint32_t capacity = 50000;
  std::vector<ConfigStats> heap;
  KeySet keys;
  double logNorm = kMinusInf;

  // Offers each record in list order. Not locked: callers run it in a
  // single-thread section.
  void insert(const std::vector<ConfigStats>& configs);
  // Copies of the held records, highest log posterior first.
  std::vector<ConfigStats> getTopConfigs() const;
  // The best held configuration of each k whose P(k) makes up the credible mass;
  // pairs are (k, P(k)) in descending P(k).
  std::vector<TopConfigK> getTopConfigsK(
      double probability, const std::vector<std::pair<uint32_t, double>>& pairs) const;
  std::size_t accumProbUntil(double value,
                             const std::vector<std::pair<uint32_t, double>>& pairs) const;
  // The lowest held log posterior (the heap front); minus infinity when empty.
  double minLogPost() const;

  // Interface members that nothing in the program calls; kept, and covered by tests.
  // Offers one record inside the program's one critical section.
  void insert(const ConfigStats& config);
  // logNorm := lae(logNorm, value); returns the new logNorm.
  double addLogProb(double value);

private:
  void offer(const ConfigStats& r);
  // The standard library's heap steps (its push and pop, move for move), with
  // the comparisons made on keys_ and the moved records loaded ahead.
  void pushHeap();
  void popHeap();
  // The library's climb of a value from hole towards the front, on the keys:
  // the moves go to moves_, the value's key to its place; returns that place.
  std::size_t climb(std::size_t hole, double value);

  // keys_[i] is heap[i].logPost. The records' log posteriors lie 176 bytes
  // apart, so a sift through a full store missed the cache at every level;
  // the keys of a full store fit in the second-level cache
  // (bench_store, BM_InsertEvict).
  std::vector<double> keys_;
  const ConfigStats* keysOf_ = nullptr;  // heap's storage when keys_ was last in step
  // The positions a sift moves records between, in order.
  std::vector<std::pair<std::size_t, std::size_t>> moves_;
};
