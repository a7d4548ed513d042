#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/intset.h"
#include "base/numeric.h"
#include "model/configstats.h"
#include "model/keyset.h"

// One retained number of causal SNPs: its best stored configuration and P(k).
struct TopConfigK {
  IntSet config;
  double pK = 0.0;
  uint32_t k = 0;
};

// The order of the store and of the .config lines: a ranks before b when its
// log posterior is higher or, among equal log posteriors, when its SNP indexes
// come first in lexicographic order. The order thus depends on the records
// alone, not on when they were offered or on the team size. As the heap
// comparator it puts the record ranked last at the front.
struct ConfigStatsCompQueue {
  bool operator()(const ConfigStats& a, const ConfigStats& b) const {
    return a.logPost > b.logPost || (a.logPost == b.logPost && a.snps < b.snps);
  }
};

// The store of the best configurations met by the search: a capacity-bounded
// min-heap in the order of ConfigStatsCompQueue, the set of held
// configurations, and the count and log summed posterior of every accepted
// configuration.
class Hashtable {
public:
  uint32_t nConfigs = 0;
  uint32_t capacity = 50000;
  // The held records, read-only outside the store. A record keeps its slot
  // until it is evicted and the record that evicts it takes the slot; the
  // heap order lies on the compact keys of order_.
  std::vector<ConfigStats> heap;
  KeySet keys;
  double logNorm = kMinusInf;

  // Offers each record in list order. Not locked: callers run it in a
  // single-thread section.
  void insert(const std::vector<ConfigStats>& configs);
  // Copies of the held records, best first (ConfigStatsCompQueue).
  std::vector<ConfigStats> getTopConfigs() const;
  // The held records, best first, moved out of the store. The store keeps the
  // best record of each size, which is all getTopConfigsK reads, and no key
  // set: it takes no offers afterwards.
  std::vector<ConfigStats> takeTopConfigs();
  // The best held configuration (ConfigStatsCompQueue) of each k whose P(k)
  // makes up the credible mass; pairs are (k, P(k)) in descending P(k).
  std::vector<TopConfigK> getTopConfigsK(
      double probability, const std::vector<std::pair<uint32_t, double>>& pairs) const;
  std::size_t accumProbUntil(double value,
                             const std::vector<std::pair<uint32_t, double>>& pairs) const;
  // The lowest held log posterior (the heap front); minus infinity when empty.
  double minLogPost() const;

  // Part of the interface; not called by the program.
  // Offers one record inside the program's one critical section.
  void insert(const ConfigStats& config);
  // logNorm := lae(logNorm, value); returns the new logNorm.
  double addLogProb(double value);

private:
  // A held record's place in the heap order: the heap steps compare these
  // 16-byte keys and read a record only to break a tie, and move no record.
  struct Key {
    double logPost;
    uint32_t slot;
  };
  // The order of ConfigStatsCompQueue on the keys.
  struct KeyCompQueue {
    const std::vector<ConfigStats>* records;
    bool operator()(const Key& a, const Key& b) const {
      return a.logPost > b.logPost ||
             (a.logPost == b.logPost && (*records)[a.slot].snps < (*records)[b.slot].snps);
    }
  };

  void offer(const ConfigStats& r);
  void accept(double logPost);

  std::vector<Key> order_;  // the keys of heap's records, in heap order
};
