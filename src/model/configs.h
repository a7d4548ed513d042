#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/intset.h"
#include "model/configstats.h"

struct RNG;

// A list of configuration records that sorts by log posterior, normalises into
// probabilities, finds a threshold and draws one member by posterior weight.
class Configs {
public:
  // Selector of one double field of ConfigStats, e.g. &ConfigStats::logLik.
  using Member = double ConfigStats::*;

  std::vector<ConfigStats> configs;
  bool sorted = false;

  // Descending log posterior; not-a-number entries go last.
  void sort();
  // Log normaliser, shifted by the first entry (the maximum once sorted);
  // minus infinity for an empty list.
  double getNormConst() const;
  double getNormConst(std::size_t count, Member member) const;
  // Fills probs (already sized to the list) with posterior probabilities.
  // Returns true, leaving probs untouched, when the log normaliser is not a number.
  bool normalize(std::vector<double>& probs) const;
  // out[i] := exp(v_i - L) over the first count entries of the selected field.
  void normalize(std::size_t count, Member member, std::vector<double>& out) const;
  // Sorts the list and returns a copy of one entry drawn in proportion to its
  // posterior probability; the default record when nothing can be drawn.
  ConfigStats sampleConfig(RNG& rng);
  // Entry start+j := base with the j-th smallest candidate inserted.
  void changeSNPs(const IntSet& base, const IntSet& candidates, uint32_t start);

  // Part of the interface; not called by the program.
  // Lower-bound halving: goes right unless the probe's log posterior is finite
  // and below threshold. On a sorted, finite list: the number of entries >= threshold.
  std::size_t findThreshold(double threshold) const;
};
