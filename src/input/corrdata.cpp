#include "input/corrdata.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/numeric.h"

namespace {

// The pairs (i < j) of a set's members, cut into pieces of whole rows with
// about equal pair counts. A large set's pieces are shared by the thread team
// when the caller is the one thread of a single section: the other threads
// pick them up as tasks while they wait at its barrier. Each member's row of
// the stored triangle is read sequentially (not through getOneR: a set of
// thousands of members has millions of pairs, read several times).
class PairScan {
public:
  PairScan(const CorrData& corr, const std::vector<uint32_t>& snps) : corr_(corr), snps_(snps) {
    const uint64_t n = snps.size();
    const uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    if (omp_in_parallel() && pairs >= kTeamPairs) threads_ = omp_get_num_threads();
    const uint64_t pieces = threads_ == 1 ? 1 : 4 * static_cast<uint64_t>(threads_);
    rows_.push_back(0);
    uint64_t done = 0;
    for (std::size_t a = 0; a + 1 < n; ++a) {
      done += n - 1 - a;
      if (done * pieces >= pairs * rows_.size() && a + 2 < n) rows_.push_back(a + 1);
    }
    rows_.push_back(n);
  }

  int threads() const { return threads_; }
  std::size_t pieces() const { return rows_.size() - 1; }

  // Visits |r| of the pairs of rows rows_[p] .. rows_[p + 1] - 1, in pair order.
  template <typename F>
  void piece(std::size_t p, F f) const {
    const double* values = corr_.corr.data();
    for (std::size_t a = rows_[p]; a < rows_[p + 1] && a + 1 < snps_.size(); ++a) {
      const uint32_t i = snps_[a];
      // position of the pair (i, j) is rowStart + j for every j > i
      const int64_t rowStart = corr_.getIndex(i, i + 1) - static_cast<int64_t>(i) - 1;
      for (std::size_t b = a + 1; b < snps_.size(); ++b) f(std::fabs(values[rowStart + snps_[b]]));
    }
  }

  // f(p, thread) for p = 0 .. count - 1; with a team, one task each, thread
  // being the executing thread's number (tasks are tied: it stays the same).
  template <typename F>
  void run(std::size_t count, F f) const {
    if (threads_ == 1) {
      for (std::size_t p = 0; p < count; ++p) f(p, 0);
      return;
    }
#pragma omp taskloop grainsize(1) default(shared)
    for (std::size_t p = 0; p < count; ++p) f(p, omp_get_thread_num());
  }

  // Every pair once: f(v, k, thread) with k the bit pattern of v.
  template <typename F>
  void scan(F f) const {
    run(pieces(), [&](std::size_t p, int t) { piece(p, [&](double v) { f(v, key(v), t); }); });
  }

  static uint64_t key(double v) {
    uint64_t k;
    std::memcpy(&k, &v, sizeof k);
    return k;
  }

private:
  // below this many pairs a set is summarised on the calling thread alone
  static constexpr uint64_t kTeamPairs = uint64_t{1} << 16;
  const CorrData& corr_;
  const std::vector<uint32_t>& snps_;
  std::vector<std::size_t> rows_;
  int threads_ = 1;
};

// Radix selection over the bit patterns of the |r| values: for non-negative
// doubles the pattern orders like the value, and not-a-number (sign cleared)
// after every number, so 12-bit digits from the top (the first is the sign
// and exponent) split any distribution (also the many near-zero values of a
// long region) into small groups. A digit of 12 bits keeps each thread's
// counts at 32 kB: with 16 bits, eight threads' counts took 4 MB, more than
// the triangle of a 1,000-SNP region. Only
// one small group of values is ever held. Counts, and the values of a group,
// are gathered per thread and merged: the selected value does not depend on
// which thread saw which pair.
class RankSelector {
public:
  explicit RankSelector(const PairScan& scan)
      : scan_(scan), hist_(static_cast<std::size_t>(scan.threads()) * kDigits) {}

  static uint64_t key(double v) { return PairScan::key(v); }

  // The order of the keys: numbers ascending, not-a-number last.
  static bool keyLess(double a, double b) { return key(a) < key(b); }

  // Histogram of the top digit, filled by the caller's first scan.
  void countTop(double v, int thread) {
    hist_[static_cast<std::size_t>(thread) * kDigits + (key(v) >> kTop)]++;
  }

  // Values at 0-based ranks rank and rank + 1 (the second only when both).
  std::pair<double, double> select(uint64_t rank, bool both) {
    int shift = kTop;
    int width = kBits;    // bits of the digit at `shift`
    uint64_t prefix = 0;  // the digits above `shift` that the rank's value has
    uint64_t before = 0;  // values whose key is below the current group
    while (true) {
      const uint64_t mask = (uint64_t{1} << width) - 1;
      if (shift < kTop) {
        std::fill(hist_.begin(), hist_.end(), 0);
        scan_.scan([&](double, uint64_t k, int t) {
          if ((k >> (shift + width)) == prefix)
            hist_[static_cast<std::size_t>(t) * kDigits + ((k >> shift) & mask)]++;
        });
      }
      mergeCounts();
      std::size_t digit = 0;
      while (digit < mask && rank >= before + hist_[digit]) before += hist_[digit++];
      const uint64_t group = (prefix << width) | digit;  // key >> shift of the rank's value
      const uint64_t inGroup = hist_[digit];
      if (shift == 0) {
        // the group is one exact value, however many pairs share it
        double value;
        std::memcpy(&value, &group, sizeof value);
        if (!both || rank + 1 < before + inGroup) return {value, value};
        return {value, nextAbove(shift, group)};
      }
      if (inGroup <= kCollect) {
        std::vector<std::vector<double>> held(scan_.pieces());
        scan_.run(scan_.pieces(), [&](std::size_t p, int) {
          std::vector<double> mine;
          scan_.piece(p, [&](double v) {
            if ((key(v) >> shift) == group) mine.push_back(v);
          });
          held[p] = std::move(mine);
        });
        std::vector<double> values;
        values.reserve(inGroup);
        for (const std::vector<double>& h : held) values.insert(values.end(), h.begin(), h.end());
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
      const int next = std::max(shift - kBits, 0);
      width = shift - next;
      shift = next;
    }
  }

  // The smallest value above a group (rank + 1 when the rank's value is the
  // group's largest).
  double nextAbove(int shift, uint64_t group) const {
    // one slot per piece, written once: the threads' running minima stay local
    std::vector<uint64_t> next(scan_.pieces(), ~uint64_t{0});
    scan_.run(scan_.pieces(), [&](std::size_t p, int) {
      uint64_t n = ~uint64_t{0};
      scan_.piece(p, [&](double v) {
        const uint64_t k = key(v);
        if ((k >> shift) > group) n = std::min(n, k);
      });
      next[p] = n;
    });
    const uint64_t least = *std::min_element(next.begin(), next.end());
    double value;
    std::memcpy(&value, &least, sizeof value);
    return value;
  }

private:
  // The threads' histograms summed into the first.
  void mergeCounts() {
    for (std::size_t t = 1; t < static_cast<std::size_t>(scan_.threads()); ++t)
      for (std::size_t d = 0; d < kDigits; ++d) hist_[d] += hist_[t * kDigits + d];
  }

  static constexpr int kBits = 12;
  static constexpr int kTop = 64 - kBits;  // shift of the first digit
  static constexpr std::size_t kDigits = std::size_t{1} << kBits;
  static constexpr uint64_t kCollect = 1 << 16;
  const PairScan& scan_;
  std::vector<uint64_t> hist_;  // kDigits counts per thread
};

// The smaller of two minima that skip not-a-number (not-a-number: none yet).
double lesser(double a, double b) { return std::isnan(a) || b < a ? b : a; }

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

namespace {
// The median of count values (the two middle ones averaged for an even count).
double medianOf(RankSelector* selector, uint64_t count) {
  const bool even = count % 2 == 0;
  const std::pair<double, double> mid = selector->select((count - 1) / 2, even);
  return even ? (mid.first + mid.second) / 2.0 : mid.first;
}
}  // namespace

std::vector<double> CorrData::getSummaryR(const IntSet& set) const {
  const std::vector<uint32_t> snps(set.begin(), set.end());
  const PairScan scan(*this, snps);
  RankSelector selector(scan);
  double minimum = kNaN, sum = 0.0;
  uint64_t count = 0;
  if (scan.threads() == 1) {
    scan.piece(0, [&](double v) {
      minimum = lesser(minimum, v);
      sum += v;
      ++count;
      selector.countTop(v, 0);
    });
    if (count == 0) return {kNaN, kNaN, kNaN};
    return {minimum, sum / static_cast<double>(count), medianOf(&selector, count)};
  }
  // The mean's sum runs in pair order as a task of its own (a sum split into
  // pieces would round differently with every team size); it overlaps the
  // pieces of the minimum, the counts and the median's selection.
#pragma omp task default(shared)
  {
    double total = 0.0;
    for (std::size_t q = 0; q < scan.pieces(); ++q) scan.piece(q, [&](double v) { total += v; });
    sum = total;
  }
  std::vector<double> minima(scan.pieces(), kNaN);
  std::vector<uint64_t> counts(scan.pieces(), 0);
  scan.run(scan.pieces(), [&](std::size_t p, int t) {
    // kept in locals and written once: neighbouring slots share cache lines
    double least = kNaN;
    uint64_t seen = 0;
    scan.piece(p, [&](double v) {
      least = lesser(least, v);
      ++seen;
      selector.countTop(v, t);
    });
    minima[p] = least;
    counts[p] = seen;
  });
  for (std::size_t p = 0; p < minima.size(); ++p) {
    minimum = lesser(minimum, minima[p]);
    count += counts[p];
  }
  const double median = count == 0 ? kNaN : medianOf(&selector, count);
#pragma omp taskwait
  if (count == 0) return {kNaN, kNaN, kNaN};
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
