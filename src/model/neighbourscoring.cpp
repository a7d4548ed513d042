#include "model/neighbourscoring.h"

#include <cmath>
#include <limits>

#include "input/data.h"
#include "model/config.h"
#include "model/corrrows.h"

namespace {

inline double zOf(const Data& data, uint32_t snp) { return data.sumStatsData.stats.at(snp).z; }

inline uint32_t nth(const IntSet& s, uint32_t i) { return *(s.begin() + i); }

// Correlations of s with the SNPs of set (ascending) into r; true when one is
// above the region's threshold. The set never holds s here.
inline bool corrWith(const Data& data, uint32_t s, const IntSet& set, Eigen::VectorXd& r) {
  return data.corrData.getR(s, set, r);
}

// The same from the kept rows of the set's SNPs, in the set's order.
inline bool corrFromRows(const std::vector<const double*>& rows, uint32_t s, double maxCorr,
                         Eigen::VectorXd& r) {
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const double v = rows[j][s];
    if (std::fabs(v) > maxCorr) return true;
    r[static_cast<Eigen::Index>(j)] = v;
  }
  return false;
}

// z-scores of B into z[0 .. b-1] and B's correlation matrix into the top-left
// b x b block of R, whose last row and column become those of an identity;
// a pair of B above the threshold puts not-a-number into R(0, 0).
template <class Vec, class Mat>
void fillBase(const Data& data, const IntSet& B, Vec& z, Mat& R) {
  const CorrData& corr = data.corrData;
  const uint32_t b = static_cast<uint32_t>(B.size());
  R.setIdentity();
  bool exceeded = false;
  uint32_t i = 0;
  for (IntSet::const_iterator si = B.begin(); si != B.end(); ++si, ++i) {
    z[i] = zOf(data, *si);
    if (exceeded) continue;
    uint32_t j = i + 1;
    for (IntSet::const_iterator sj = si + 1; sj != B.end(); ++sj, ++j) {
      const double v = corr.getOneR(*si, *sj);
      if (std::fabs(v) > corr.maxCorr) {
        exceeded = true;
        break;
      }
      R(j, i) = v;
      R(i, j) = v;
    }
  }
  (void)b;
  if (exceeded) R(0, 0) = kNaN;
}

// Small effects: whether B with one more SNP keeps a positive definite
// correlation matrix, for the candidates of a block. Holds the lower Cholesky
// factor G of B's matrix in the work storage, with room for one more row; B
// with a pair above the threshold, or a matrix that is not positive definite,
// admits no candidate.
class ExtensionTest {
public:
  // Inactive (every candidate admitted) for the large form, which refuses a
  // matrix that is not positive definite itself. The work storage must fit
  // B and one more SNP.
  ExtensionTest(const Data& data, const IntSet& B, bool active, ScoringWork* work)
      : active_(active), b_(static_cast<Eigen::Index>(B.size())), g_(work->g), x_(work->x) {
    if (!active_) return;
    basePD_ = factorBase(data, B);
    if (basePD_) bound_ = inverseNormSquared();
  }

  // r: the candidate's correlations with B's SNPs. As r'R_B^-1 r is at most
  // |r|^2 ||G^-1||_F^2, a candidate with that product at most 1/2 passes
  // without the exact test, whose last pivot would be about 1/2 or more:
  // most candidates of a region pass here. The exact test is the last row
  // of the extended factor, O(b^2). Instructions of the small-effect search
  // (bench_search BM_Search/5000/0/1/5 under callgrind, 2026-12-13): the
  // exact test alone adds 4.5%, behind this bound 1.2%.
  bool operator()(const Eigen::VectorXd& r) {
    if (!active_) return true;
    if (!basePD_) return false;
    double rr = 0.0;
    for (Eigen::Index j = 0; j < b_; ++j) rr += r[j] * r[j];
    if (rr * bound_ <= 0.5) return true;
    for (Eigen::Index j = 0; j < b_; ++j) g_(b_, j) = r[j];
    g_(b_, b_) = 1.0;
    return Chol::extendFactor(g_.data(), b_, g_.outerStride());
  }

private:
  bool factorBase(const Data& data, const IntSet& B) {
    const CorrData& corr = data.corrData;
    Eigen::Index j = 0;
    for (IntSet::const_iterator sj = B.begin(); sj != B.end(); ++sj, ++j) {
      g_(j, j) = 1.0;
      Eigen::Index i = j + 1;
      for (IntSet::const_iterator si = sj + 1; si != B.end(); ++si, ++i) {
        const double v = corr.getOneR(*si, *sj);
        if (std::fabs(v) > corr.maxCorr) return false;
        g_(i, j) = v;
      }
    }
    return Chol::factorLower(g_.data(), b_, g_.outerStride());
  }
  // ||G^-1||_F^2, column by column of G^-1 by forward substitution: at
  // least 1 / (smallest eigenvalue of B's matrix).
  double inverseNormSquared() {
    double sum = 0.0;
    Eigen::VectorXd& x = x_;
    for (Eigen::Index j = 0; j < b_; ++j) {
      for (Eigen::Index i = j; i < b_; ++i) {
        double t = i == j ? 1.0 : 0.0;
        for (Eigen::Index p = j; p < i; ++p) t -= g_(i, p) * x[p];
        x[i] = t / g_(i, i);
        sum += x[i] * x[i];
      }
    }
    return sum;
  }

  bool active_;
  Eigen::Index b_;
  Eigen::MatrixXd& g_;
  Eigen::VectorXd& x_;
  bool basePD_ = true;
  double bound_ = 0.0;
};

// Scores the extensions of base set B by the candidates cands[begin .. end)
// (the calling thread's block) into entries offset + m of sc. logBFOf(s) gives
// the log Bayes factor of B with s added, r holding s's correlations with B;
// a pair above the threshold, or (when admits(r) says so) a correlation
// matrix that is not positive definite, leaves the entry at minus infinity.
// r is work->r.
template <class LogBF>
uint64_t extend(const Data& data, const CorrRows& rows, const IntSet& B, const IntSet& cands,
                uint32_t begin, uint32_t end, uint32_t offset, LogBF logBFOf, ExtensionTest& admits,
                NeighbourScores& sc, ScoringWork* work) {
  Eigen::VectorXd& r = work->r;
  IntSet& set = work->set;
  // The candidates' correlations with B come from B's kept rows where all
  // of them are kept.
  std::vector<const double*>& bRows = work->rows;
  bRows.clear();
  for (uint32_t b : B) {
    const double* row = rows.row(b);
    if (row == nullptr) break;
    bRows.push_back(row);
  }
  const bool fromRows = bRows.size() == B.size();
  const double maxCorr = data.corrData.maxCorr;
  // Without per-SNP priors the prior depends on the size alone: one value
  // serves the whole block, and no set is built per neighbour.
  const bool perSnp = data.priork.snpPriors;
  bool havePrior = false;
  double sizePrior = 0.0;
  for (uint32_t m = begin; m < end; ++m) {
    const uint32_t s = nth(cands, m);
    double logBF = kMinusInf;
    double logPost = kMinusInf;
    const bool exceeded = B.empty()  ? false
                          : fromRows ? corrFromRows(bRows, s, maxCorr, r)
                                     : corrWith(data, s, B, r);
    if (!exceeded && admits(r)) {
      logBF = logBFOf(s);
      if (perSnp || !havePrior) {
        set = B;
        set.insert(s);
        sizePrior = data.priork.getProbConfig(set);
        havePrior = true;
      }
      logPost = finiteOrMinusInf(sizePrior + logBF);
    }
    sc.logBF[offset + m] = logBF;
    sc.logPost[offset + m] = logPost;
  }
  return end - begin;
}

// Extensions scored with the full-matrix forms on B's matrix bordered by the
// candidate's row.
template <class Vec, class Mat>
uint64_t extendFull(const Data& data, const CorrRows& rows, const Config& cfg, const IntSet& B,
                    const IntSet& cands, uint32_t begin, uint32_t end, uint32_t offset,
                    NeighbourScores& sc, ScoringWork* work) {
  const uint32_t b = static_cast<uint32_t>(B.size());
  Vec z(b + 1);
  Mat R(b + 1, b + 1);
  const Eigen::VectorXd& r = work->r;
  fillBase(data, B, z, R);
  const bool small = data.smallEffects;
  ExtensionTest admits(data, B, small, work);
  auto logBFOf = [&](uint32_t s) {
    z[b] = zOf(data, s);
    for (uint32_t j = 0; j < b; ++j) {
      R(b, j) = r[j];
      R(j, b) = r[j];
    }
    BF bf;
    if (small) {
      cfg.multipleSNPs_BF_small4(z, R, &bf);
    } else {
      cfg.multipleSNPs_BF_large(z, R, &bf);
    }
    return bf.logBF;
  };
  return extend(data, rows, B, cands, begin, end, offset, logBFOf, admits, sc, work);
}

// Extensions scored by updates of the Cholesky summary of B, no factorisation.
uint64_t extendChol(const Data& data, const CorrRows& rows, const Config& cfg, const IntSet& B,
                    const IntSet& cands, uint32_t begin, uint32_t end, uint32_t offset,
                    const Chol::SummaryBF& summary, NeighbourScores& sc, ScoringWork* work) {
  const uint32_t b = static_cast<uint32_t>(B.size());
  const Eigen::VectorXd& r = work->r;
  ExtensionTest admits(data, B, true, work);
  auto logBFOf = [&](uint32_t s) {
    return cfg.multipleSNPs_BF_smallAdd(zOf(data, s), r.head(b), summary);
  };
  return extend(data, rows, B, cands, begin, end, offset, logBFOf, admits, sc, work);
}

}  // namespace

uint64_t scoreExtensions(const Data& data, const CorrRows& rows, const Config& cfg, const IntSet& B,
                         const IntSet& cands, uint32_t begin, uint32_t end, uint32_t offset,
                         const Chol::SummaryBF* summary, NeighbourScores& sc, ScoringWork* work) {
  work->fit(static_cast<Eigen::Index>(B.size()) + 1);
  if (summary != nullptr) {
    return extendChol(data, rows, cfg, B, cands, begin, end, offset, *summary, sc, work);
  }
  if (B.size() + 1 <= static_cast<std::size_t>(Config::kStackK)) {
    return extendFull<Config::SmallVector, Config::SmallMatrix>(data, rows, cfg, B, cands, begin,
                                                                end, offset, sc, work);
  }
  return extendFull<Eigen::VectorXd, Eigen::MatrixXd>(data, rows, cfg, B, cands, begin, end, offset,
                                                      sc, work);
}

uint64_t scoreSingles(const Data& data, const Config& cfg, const IntSet& cands, uint32_t begin,
                      uint32_t end, NeighbourScores& sc, ScoringWork* work) {
  IntSet& one = work->set;
  // Without per-SNP priors every one-SNP set has the same prior.
  const bool perSnp = data.priork.snpPriors;
  bool havePrior = false;
  double prior = 0.0;
  for (uint32_t m = begin; m < end; ++m) {
    const uint32_t s = nth(cands, m);
    BF bf;
    if (data.smallEffects) {
      cfg.singleSNP_BF_small(zOf(data, s), &bf);
    } else {
      cfg.singleSNP_BF_large(zOf(data, s), &bf);
    }
    if (perSnp || !havePrior) {
      one.clear();
      one.insert(s);
      prior = data.priork.getProbConfig(one);
      havePrior = true;
    }
    sc.logBF[m] = bf.logBF;
    sc.logPost[m] = finiteOrMinusInf(prior + bf.logBF);
  }
  return end - begin;
}

void setWithout(const IntSet& base, uint32_t i, IntSet* out) {
  out->clear();
  uint32_t pos = 0;
  for (uint32_t v : base) {
    if (pos++ != i) out->insert(out->end(), v);
  }
}

void NeighbourLayout::entrySet(NeighbourKind kind, uint32_t e, const IntSet& C, IntSet* out) const {
  // Written as the plain sequence (its room kept): the members come ascending.
  IntSet::sequence_type seq = out->extract_sequence();
  seq.clear();
  seq.reserve(C.size() + 1);
  forEachMember(kind, e, C, [&seq](uint32_t v) { seq.push_back(v); });
  out->adopt_sequence(boost::container::ordered_unique_range, std::move(seq));
}
