#pragma once
#include <cstdint>
#include <vector>

#include "base/intset.h"
#include "input/corrdata.h"

// Whole correlation rows of the SNPs of the search's current configuration,
// kept from step to step. The neighbour scoring reads the correlations of
// every candidate with the configuration's SNPs; from the triangle, half of
// those reads stride through memory, one cache line apiece. A row holds them
// side by side, and as a step changes at most one SNP of the configuration,
// the rows of the others are already there. The source's values must not
// change while its rows are kept. Reading every candidate's correlations with
// a 3-SNP configuration of a 20,000-SNP region side by side: 12x faster from
// the rows than from the triangle (bench_search BM_Search times the search;
// 2026-12-13).
class CorrRows {
public:
  // Rows kept beyond those of the configuration, for SNPs that come back.
  static constexpr uint32_t kSpare = 8;

  // One thread: gives every SNP of C a row, reusing the rows of SNPs that
  // left the configuration longest ago; the rows still to be written are
  // noted for fill. Rows of another correlation source are dropped.
  void plan(const IntSet& C, const CorrData& corr);
  // Every thread of the team: writes its block of positions of the noted
  // rows. A barrier must follow before any row is read.
  void fill(const CorrData& corr);
  // The row of s, r(s, j) at [j] and 1 at [s]; null unless s is in the last
  // planned configuration.
  const double* row(uint32_t s) const {
    return s < slotOf_.size() && slotOf_[s] != kNone && inPlan_[slotOf_[s]]
               ? &values_[static_cast<std::size_t>(slotOf_[s]) * n_]
               : nullptr;
  }

private:
  static constexpr uint32_t kNone = UINT32_MAX;
  const CorrData* source_ = nullptr;
  uint32_t n_ = 0;
  std::vector<double> values_;     // rows of n_ values, one per slot
  std::vector<uint32_t> snpOf_;    // SNP of each slot
  std::vector<uint64_t> lastUse_;  // step that last planned each slot
  std::vector<char> inPlan_;       // slot of the last planned configuration
  std::vector<uint32_t> slotOf_;   // slot of each SNP, kNone without a row
  std::vector<uint32_t> pending_;  // slots to be written by fill
  uint64_t step_ = 0;
};
