#include "input/corrdata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "driver/numeric.h"

namespace {

// Visits |r| of every pair (i < j) of the members, in pair order, reading
// each member's row of the stored triangle sequentially (not through getOneR:
// a set of thousands of members has millions of pairs, read several times).
template <typename F>
void forEachPair(const CorrData& corr, const std::vector<uint32_t>& snps, F f) {
  const double* values = corr.corr.data();
  for (std::size_t a = 0; a + 1 < snps.size(); ++a) {
    const uint32_t i = snps[a];
    // position of the pair (i, j) is rowStart + j for every j > i
    const int64_t rowStart = corr.getIndex(i, i + 1) - static_cast<int64_t>(i) - 1;
    for (std::size_t b = a + 1; b < snps.size(); ++b) {
      f(std::fabs(values[rowStart + snps[b]]));
    }
  }
}

// Radix selection over the bit patterns of the |r| values: for non-negative
// doubles the pattern orders like the value, and not-a-number (sign cleared)
// after every number, so 16-bit digits from the top split any distribution
// (also the many near-zero values of a long region) into small groups. Only
// one small group of values is ever held.
class RankSelector {
public:
  RankSelector(const CorrData& corr, const std::vector<uint32_t>& snps)
      : corr_(corr), snps_(snps), hist_(kDigits) {}

  static uint64_t key(double v) {
    uint64_t k;
    std::memcpy(&k, &v, sizeof k);
    return k;
  }

  // The order of the keys: numbers ascending, not-a-number last.
  static bool keyLess(double a, double b) { return key(a) < key(b); }

  // Histogram of the top digit, filled by the caller's first scan.
  void countTop(double v) { hist_[key(v) >> 48]++; }

  // Values at 0-based ranks rank and rank + 1 (the second only when both).
  std::pair<double, double> select(uint64_t rank, bool both) {
    int shift = 48;
    uint64_t prefix = 0;  // the digits above `shift` that the rank's value has
    uint64_t before = 0;  // values whose key is below the current group
    while (true) {
      if (shift < 48) {
        std::fill(hist_.begin(), hist_.end(), 0);
        scan([&](double v, uint64_t k) {
          (void)v;
          if ((k >> (shift + 16)) == prefix) hist_[(k >> shift) & 0xFFFF]++;
        });
      }
      std::size_t digit = 0;
      while (digit + 1 < kDigits && rank >= before + hist_[digit]) before += hist_[digit++];
      const uint64_t group = (prefix << 16) | digit;  // key >> shift of the rank's value
      const uint64_t inGroup = hist_[digit];
      if (shift == 0) {
        // the group is one exact value, however many pairs share it
        double value;
        std::memcpy(&value, &group, sizeof value);
        if (!both || rank + 1 < before + inGroup) return {value, value};
        return {value, nextAbove(shift, group)};
      }
      if (inGroup <= kCollect) {
        std::vector<double> values;
        values.reserve(inGroup);
        scan([&](double v, uint64_t k) {
          if ((k >> shift) == group) values.push_back(v);
        });
        if (values.empty()) return {kNaN, kNaN};  // counts out of step: cannot happen
        const uint64_t pos = std::min<uint64_t>(rank - before, values.size() - 1);
        auto nth = values.begin() + static_cast<std::ptrdiff_t>(pos);
        std::nth_element(values.begin(), nth, values.end(), keyLess);
        if (!both) return {*nth, *nth};
        if (nth + 1 != values.end())
          return {*nth, *std::min_element(nth + 1, values.end(), keyLess)};
        return {*nth, nextAbove(shift, group)};
      }
      prefix = group;
      shift -= 16;
    }
  }

  // The smallest value above a group (rank + 1 when the rank's value is the
  // group's largest).
  double nextAbove(int shift, uint64_t group) const {
    uint64_t next = ~uint64_t{0};
    scan([&](double, uint64_t k) {
      if ((k >> shift) > group) next = std::min(next, k);
    });
    double value;
    std::memcpy(&value, &next, sizeof value);
    return value;
  }

  template <typename F>
  void scan(F f) const {
    forEachPair(corr_, snps_, [&f](double v) { f(v, key(v)); });
  }

private:
  static constexpr std::size_t kDigits = 1 << 16;
  static constexpr uint64_t kCollect = 1 << 16;
  const CorrData& corr_;
  const std::vector<uint32_t>& snps_;
  std::vector<uint64_t> hist_;
};

// R(i, j) = R(j, i) for every j > i of the square part of R.
void mirrorLower(Eigen::MatrixXd& R) {
  const Eigen::Index k = std::min(R.rows(), R.cols());
  for (Eigen::Index j = 1; j < k; ++j) {
    for (Eigen::Index i = 0; i < j; ++i) R(i, j) = R(j, i);
  }
}
}  // namespace

CorrData::CorrData() { bind(); }

CorrData::CorrData(const CorrData& other)
    : nPairs(other.nPairs), nSNPs(other.nSNPs), maxCorr(other.maxCorr), corr(other.corr) {
  bind();
}

CorrData& CorrData::operator=(const CorrData& other) {
  nPairs = other.nPairs;
  nSNPs = other.nSNPs;
  maxCorr = other.maxCorr;
  corr = other.corr;
  bind();
  return *this;
}

void CorrData::bind() {
  getOneR = [this](uint32_t first, uint32_t second) { return getOneR_fromLD(first, second); };
}

void CorrData::fillSet(double t, SumData* out) const {
  const auto k = static_cast<Eigen::Index>(out->snps.size());
  if (out->R.rows() != k || out->R.cols() != k) out->R.resize(k, k);
  out->R.setIdentity();
  const uint32_t* s = out->snps.begin().get_ptr();
  for (Eigen::Index i = 0; i + 1 < k && !out->corrExceeded; ++i) {
    for (Eigen::Index j = i + 1; j < k; ++j) {
      double r = getOneR(s[j], s[i]);
      if (std::fabs(r) > t) {
        out->corrExceeded = true;
        break;
      }
      out->R(j, i) = r;
    }
  }
  mirrorLower(out->R);
}

void CorrData::getR(SumData* out) { fillSet(maxCorr, out); }
void CorrData::getR(SumData* out) const { fillSet(maxCorr, out); }
void CorrData::getR(double t, SumData* out) { fillSet(t, out); }
void CorrData::getR(double t, SumData* out) const { fillSet(t, out); }

void CorrData::getR(const IntSet& set, bool check, Eigen::MatrixXd& R) const {
  const auto k = static_cast<Eigen::Index>(set.size());
  const uint32_t* s = set.begin().get_ptr();
  bool stop = false;
  for (Eigen::Index i = 0; i + 1 < k && !stop; ++i) {
    for (Eigen::Index j = i + 1; j < k; ++j) {
      double r = getOneR(s[j], s[i]);
      if (check && std::fabs(r) > maxCorr) {
        R(0, 0) = kNaN;
        stop = true;
        break;
      }
      R(j, i) = r;
    }
  }
  mirrorLower(R);
}

bool CorrData::getR(uint32_t s, const IntSet& set, Eigen::VectorXd& r) const {
  Eigen::Index m = 0;
  for (uint32_t e : set) {
    double v = e == s ? 1.0 : getOneR(s, e);
    if (std::fabs(v) > maxCorr) return true;
    r[m++] = v;
  }
  return false;
}

void CorrData::getR(const IntSet& rows, const IntSet& cols, bool check, Eigen::MatrixXd& R) const {
  Eigen::Index v = 0;
  for (uint32_t c : cols) {
    Eigen::Index w = 0;
    for (uint32_t a : rows) {
      double r = getOneR(a, c);
      if (check && std::fabs(r) > maxCorr) {
        R(0, v) = kNaN;
        break;
      }
      R(w++, v) = r;
    }
    ++v;
  }
}

std::vector<double> CorrData::getSummaryR(const IntSet& set) const {
  const std::vector<uint32_t> snps(set.begin(), set.end());
  RankSelector selector(*this, snps);
  double minimum = kNaN, sum = 0.0;
  uint64_t count = 0;
  forEachPair(*this, snps, [&](double v) {
    if (std::isnan(minimum) || v < minimum) minimum = v;
    sum += v;
    ++count;
    selector.countTop(v);
  });
  if (count == 0) return {kNaN, kNaN, kNaN};
  const bool even = count % 2 == 0;
  const std::pair<double, double> mid = selector.select((count - 1) / 2, even);
  const double median = even ? (mid.first + mid.second) / 2.0 : mid.first;
  return {minimum, sum / static_cast<double>(count), median};
}

IntSet CorrData::getFriends(uint32_t s, double t) const {
  std::vector<uint32_t> friends;
  for (uint32_t i = 0; i < nSNPs; ++i) {
    if (i == s) continue;
    if (t < std::fabs(getOneR(i, s))) friends.push_back(i);
  }
  return IntSet(boost::container::ordered_unique_range, friends.begin(), friends.end());
}

void CorrData::getTags(double t, std::vector<uint32_t>& list) const {
  // inList[s]: s is still in the list (first occurrences only).
  uint32_t top = 0;
  for (uint32_t s : list) top = std::max(top, s);
  std::vector<uint8_t> inList(static_cast<size_t>(top) + 1, 0);
  std::vector<uint32_t> order;
  order.reserve(list.size());
  for (uint32_t s : list) {
    if (!inList[s]) {
      inList[s] = 1;
      order.push_back(s);
    }
  }
  for (uint32_t s : order) {
    if (!inList[s]) continue;
    for (uint32_t f : getFriends(s, t)) {
      if (f <= top) inList[f] = 0;
    }
  }
  list.clear();
  for (uint32_t s : order) {
    if (inList[s]) list.push_back(s);
  }
}
