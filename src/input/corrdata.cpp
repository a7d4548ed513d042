#include "input/corrdata.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/numeric.h"

namespace {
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
  const size_t k = set.size();
  const size_t p = k * (k - 1) / 2;
  std::vector<double> values;
  values.reserve(p);
  const uint32_t* s = set.begin().get_ptr();
  double sum = 0.0;
  double minimum = kNaN;
  for (size_t i = 0; i + 1 < k; ++i) {
    for (size_t j = i + 1; j < k; ++j) {
      double v = std::fabs(getOneR(s[j], s[i]));
      values.push_back(v);
      sum += v;
      if (std::isnan(minimum) || v < minimum) minimum = v;
    }
  }
  if (p == 0) {
    const double nan = kNaN;
    return {nan, nan, nan};
  }
  const double mean = sum / static_cast<double>(p);
  // Not-a-number orders after every number, so the selection sees a strict
  // weak order whatever the set holds.
  auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  const size_t mid = p / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end(), less);
  double median = values[mid];
  if (p % 2 == 0) {
    // After the selection everything before mid is not above it; the
    // largest of those is the element just below the middle.
    double lower = *std::max_element(values.begin(), values.begin() + mid, less);
    median = (lower + median) / 2.0;
  }
  return {minimum, mean, median};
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
