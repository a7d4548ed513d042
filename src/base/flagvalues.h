#pragma once
// What the command line hands to every stage: the recorded flags and the
// typed option values.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/intset.h"

// The recorded command-line flags: key (flag name without "--") to the flag's
// position among the arguments and the text of the argument that follows it.
class FlagMap {
public:
  struct Entry {
    uint32_t position = 0;
    std::string value;
  };

  // Stops the run when the key is already present.
  void insert(const std::string& key, const Entry& entry);

  bool has(const std::string& key) const { return map_.count(key) != 0; }
  std::size_t count(const std::string& key) const { return map_.count(key); }
  // The flag's value text, or the empty text when the flag is absent.
  const std::string& text(const std::string& key) const;
  const Entry* find(const std::string& key) const;
  std::size_t size() const { return map_.size(); }
  const std::unordered_map<std::string, Entry>& entries() const { return map_; }

private:
  std::unordered_map<std::string, Entry> map_;
};

// The typed option values with their defaults.
struct FlagValues {
  std::vector<double> priorVar{0.0025};  // variances: squares of --prior-std
  double condPvalue = 5e-8;
  IntSet datasets;  // empty: every dataset
  std::unordered_set<std::string> rsids;
  uint32_t nSnpsTopCorr = 100;
  uint32_t nConfigsTop = 50000;
  uint32_t nConvSss = 100;
  uint32_t nCausalSnps = 5;
  uint32_t nIter = 100000;
  uint32_t nThreads = 1;
  double probConvSssTol = 0.001;
  double probCredSet = 0.95;
  double priorK0 = 0.0;
  double pvalueSnps = 1.0;
  double corrConfig = 0.95;
  double collinearTol = 0.9;
};
