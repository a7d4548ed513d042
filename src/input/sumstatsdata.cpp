/*
 * Answers queries on one region's summary statistics, where `stats` and the identity map share the
 * same SNP index. filterSNPs and the selections walk an IntSet in ascending order, so output
 * position i belongs to the set's i-th smallest index. estSigmaSqPerSNP is the only method that
 * changes z. getIndexLargestZ reads beta / se and ignores that rescaling, while getIndexSortedZ
 * and the selections see the rescaled z.
 */
#include "input/sumstatsdata.h"

#include <algorithm>
#include <boost/range/irange.hpp>
#include <cmath>

#include "base/error.h"

void SumStatsData::checkIndex(uint32_t index) const {
  // No caller passes a bad index; should one ever do, stop rather than read
  // outside the store.
  if (index >= stats.size() || meta.right.find(index) == meta.right.end()) {
    Error("SNP index " + std::to_string(index) + " is not in the summary statistics of " +
          std::to_string(stats.size()) + " SNPs!");
  }
}

IntSet SumStatsData::filterSNPs(double threshold, uint32_t* count) const {
  IntSet out;
  std::vector<uint32_t> picked;
  for (uint32_t i = 0; i < stats.size(); ++i) {
    // The comparison is strict: with threshold 4, a SNP with z = 2 (z^2 = 4) is left out, while z
    // = -2.1 is kept.
    if (stats[i].z * stats[i].z > threshold) picked.push_back(i);
  }
  // picked is ascending and has no repeats, which the ordered_unique_range insert relies on
  // without checking.
  out.insert(boost::container::ordered_unique_range, picked.begin(), picked.end());
  *count = static_cast<uint32_t>(out.size());
  return out;
}

namespace {

// The first of the indexes with the largest |beta / se|; 0 when there is none.
template <typename Indexes>
uint32_t largestAbsZ(const std::vector<SumStatsData::Stats>& stats, const Indexes& indexes) {
  uint32_t best = 0;
  double bestAbs = 0.0;
  bool first = true;
  for (uint32_t i : indexes) {
    const double a = std::fabs(stats[i].beta / stats[i].se);
    // first lets the first index win even when every ratio is 0, and the strict > keeps the
    // earliest of equal maxima.
    if (first || a > bestAbs) {
      best = i;
      bestAbs = a;
      first = false;
    }
  }
  return best;
}

}  // namespace

uint32_t SumStatsData::getIndexLargestZ() const {
  return largestAbsZ(stats, boost::irange(uint32_t{0}, static_cast<uint32_t>(stats.size())));
}

uint32_t SumStatsData::getIndexLargestZ(const IntSet& among) const {
  return largestAbsZ(stats, among);
}

void SumStatsData::getIndexSortedZ(std::vector<uint32_t>* list) const {
  std::sort(list->begin(), list->end(), [this](uint32_t a, uint32_t b) {
    return std::fabs(stats[a].z) > std::fabs(stats[b].z);
  });
}

void SumStatsData::getZ(const IntSet& set, Eigen::VectorXd& out) const {
  Eigen::Index k = 0;
  for (uint32_t i : set) out[k++] = stats[i].z;
}

void SumStatsData::getZ(const IntSet& set, SumData* out) { select(set, out); }

void SumStatsData::getZ(const IntSet& set, SumData* out) const { select(set, out); }

void SumStatsData::getZ(std::vector<uint32_t>& list, SumData* out) {
  if (list.empty()) {
    out->z.resize(0);
    out->sd.resize(0);
    return;
  }
  std::sort(list.begin(), list.end());
  IntSet set(list.begin(), list.end());
  select(set, out);
}

void SumStatsData::select(const IntSet& set, SumData* out) const {
  const Eigen::Index k = static_cast<Eigen::Index>(set.size());
  out->z.resize(k);
  out->sd.resize(k);
  Eigen::Index pos = 0;
  // snps is only added to. z and sd are sized to the set and filled at each index's ascending
  // position.
  for (uint32_t n : set) {
    checkIndex(n);
    out->snps.insert(n);
    out->z[pos] = stats[n].z;
    out->sd[pos] = meta.right.at(n).sd;
    ++pos;
  }
}

std::vector<uint32_t> SumStatsData::estSigmaSqPerSNP(bool rescale, const IntSet& set,
                                                     uint32_t nSamples) {
  std::vector<uint32_t> large;
  const double n = static_cast<double>(nSamples);
  for (uint32_t i : set) {
    double z = stats[i].z;
    // d < 0.99 exactly when z^2 > n / 99. With n = 900, z = 3 gives d = 1/1.01 ≈ 0.9901 and is not
    // returned. z = 4 gives d ≈ 0.9825, is returned, and with rescale becomes about 3.965.
    double d = 1.0 / (z * z / n + 1.0);
    if (rescale) stats[i].z = z * std::sqrt(d);
    if (d < 0.99) large.push_back(i);
  }
  return large;
}

SumData SumStatsData::getStats(uint32_t index) const {
  checkIndex(index);
  SumData out;
  out.snps.insert(index);
  out.z = Eigen::VectorXd::Constant(1, stats[index].z);
  out.beta = Eigen::VectorXd::Constant(1, stats[index].beta);
  out.se = Eigen::VectorXd::Constant(1, stats[index].se);
  out.sd = Eigen::VectorXd::Constant(1, meta.right.at(index).sd);
  return out;
}

std::map<std::string, uint32_t> SumStatsData::getRsIDsIndex() const {
  std::map<std::string, uint32_t> out;
  for (uint32_t i = 0; i < stats.size(); ++i) {
    checkIndex(i);
    out.emplace(meta.right.at(i).rsid, i);  // keeps the first (smallest) index
  }
  return out;
}

// An unknown index stops the run. An empty set gives the empty text.
std::string setToString(const IntSet& set, const MetaMap& meta) {
  std::string out;
  bool first = true;
  for (uint32_t i : set) {
    auto it = meta.right.find(i);
    if (it == meta.right.end()) {
      Error("SNP index " + std::to_string(i) + " is not in the map of SNP identities!");
    }
    if (!first) out += ',';
    out += it->second.rsid;
    first = false;
  }
  return out;
}
