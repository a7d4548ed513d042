#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/intset.h"
#include "base/sumdata.h"

// The correlations between all SNPs of one region: the strict upper triangle
// of the correlation matrix, row by row in SNP-index order. Filled once by the
// LD or BCOR reader, read-only afterwards; the const forms run on every thread
// of the search at once.
//
// Pair counts and triangle positions are 64-bit, so regions of any size are
// addressed without wrapping (92,683 SNPs and more no longer fit 32 bits).
class CorrData {
public:
  CorrData();
  // The correlation function is bound to its own object, so a copy rebinds it.
  CorrData(const CorrData& other);
  CorrData& operator=(const CorrData& other);

  // Correlation of two SNP indexes; every operation below reads pairs through
  // it. Bound at construction to getOneR_fromLD of this object.
  std::function<double(uint32_t, uint32_t)> getOneR;

  uint64_t nPairs = 0;    // n (n - 1) / 2; set by the region data assembly
  uint32_t nSNPs = 0;     // n
  double maxCorr = 0.95;  // threshold on |r| (--corr-config)
  std::vector<double> corr;

  // n (n - 1) / 2 in 64 bits.
  static uint64_t pairCount(uint32_t n) {
    return n == 0 ? 0 : static_cast<uint64_t>(n) * (n - 1) / 2;
  }

  // Position of the pair (either order) in corr; the indexes must differ.
  int64_t getIndex(uint32_t first, uint32_t second) const {
    uint64_t i = first < second ? first : second;
    uint64_t j = first < second ? second : first;
    return static_cast<int64_t>(i * (2 * static_cast<uint64_t>(nSNPs) - i - 1) / 2 + (j - i - 1));
  }
  // 1 for a SNP with itself, otherwise the stored value (no bounds test).
  double getOneR_fromLD(uint32_t first, uint32_t second) const {
    if (first == second) return 1.0;
    return corr[static_cast<uint64_t>(getIndex(first, second))];
  }

  // Correlation matrix of out->snps into out->R (resized, unit diagonal);
  // stops filling and sets out->corrExceeded at the first |r| > maxCorr.
  void getR(SumData* out);
  void getR(SumData* out) const;
  // The same with the threshold t.
  void getR(double t, SumData* out);
  void getR(double t, SumData* out) const;
  // Off-diagonal part of a caller-sized matrix (size and diagonal untouched);
  // with check, the first |r| > maxCorr sets R(0,0) to not-a-number and stops.
  void getR(const IntSet& set, bool check, Eigen::MatrixXd& R) const;
  // Correlations of SNP s with each member of the set into r[0 ..]; true at the
  // first |r| > maxCorr (that entry not written), false otherwise.
  bool getR(uint32_t s, const IntSet& set, Eigen::VectorXd& r) const;
  // Cross block R(w, v) = r(rows[w], cols[v]) into a caller-sized matrix; with
  // check, a column holding |r| > maxCorr gets not-a-number in its first row.
  void getR(const IntSet& rows, const IntSet& cols, bool check, Eigen::MatrixXd& R) const;

  // {min, mean, median} of |r| over the pairs of a set of at least two SNPs,
  // in memory linear in the set's size (credible sets can hold thousands of
  // SNPs). A missing (not-a-number) correlation is skipped by the minimum
  // unless every one is missing, makes the mean not-a-number, and orders after
  // every number for the median. Fewer than two SNPs: all three not-a-number.
  std::vector<double> getSummaryR(const IntSet& set) const;
  // Every SNP i != s of the region with t < |r(s, i)|.
  IntSet getFriends(uint32_t s, double t) const;
  // Greedy pruning in list order: keeps a SNP unless its |r| with a SNP kept
  // before it exceeds t; repeated indexes keep their first occurrence.
  void getTags(double t, std::vector<uint32_t>& list) const;

private:
  void bind();
  void fillSet(double t, SumData* out) const;
};
