#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/intset.h"
#include "base/sumdata.h"
#include "input/meta.h"

// One region's summary statistics: per SNP index its {beta, se, z} and the
// one-to-one map between SNP identity and SNP index. Filled by the Z-file
// reader, z possibly rescaled once by the residual-variance estimate, then
// read-only: every const accessor may run on many threads at once.
class SumStatsData {
public:
  struct Stats {
    double beta;  // sign already reversed for a flipped SNP
    double se;    // > 0
    double z;     // beta / se when read; possibly rescaled later
  };

  std::vector<Stats> stats;
  MetaMap meta;

  // Every SNP index whose z^2 is strictly greater than the threshold; the set's
  // size goes to *count.
  IntSet filterSNPs(double threshold, uint32_t* count) const;
  // Index of the largest |beta / se| (as read, not the stored z); the first
  // wins ties; 0 with fewer than two SNPs.
  uint32_t getIndexLargestZ() const;
  // The same over the SNPs of `among` only (0 when it is empty).
  uint32_t getIndexLargestZ(const IntSet& among) const;
  // Reorders the list by |z| descending (not stable). Indexes are not checked.
  void getIndexSortedZ(std::vector<uint32_t>* list) const;

  // Hot path: z of the set's members in ascending order into out[0 .. |set|-1].
  // out must already be large enough; allocates and checks nothing.
  void getZ(const IntSet& set, Eigen::VectorXd& out) const;
  // Slice of a set: snps, z and sd (same as select).
  void getZ(const IntSet& set, SumData* out);
  void getZ(const IntSet& set, SumData* out) const;
  // Sorts the caller's list ascending in place, then fills the slice as select.
  void getZ(std::vector<uint32_t>& list, SumData* out);
  void select(const IntSet& set, SumData* out) const;

  // d = 1 / (z^2 / nSamples + 1) per member; returns the members with d < 0.99
  // (ascending) and, with rescale, replaces every member's z by z sqrt(d).
  std::vector<uint32_t> estSigmaSqPerSNP(bool rescale, const IntSet& set, uint32_t nSamples);

  // One-SNP slice with z, beta, se and sd.
  SumData getStats(uint32_t index) const;
  // rsid to SNP index; a shared rsid maps to its smallest index.
  std::map<std::string, uint32_t> getRsIDsIndex() const;

  uint32_t size() const { return static_cast<uint32_t>(stats.size()); }

private:
  void checkIndex(uint32_t index) const;
};

// The rsids of the set's SNPs in ascending index order, joined by ",".
std::string setToString(const IntSet& set, const MetaMap& meta);
