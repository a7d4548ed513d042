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
  if (exceeded) R(0, 0) = kNaN;
}

// Small effects: whether B with one more SNP is a configuration that the
// search scores (see Chol::admissible): a positive definite correlation
// matrix R_C, and z'R_C^-1 z below n. Holds the lower Cholesky factor G of
// B's matrix in the work storage, with room for one more row, and w = G^-1 z_B
// beside it, so that z'R_C^-1 z = |w|^2 + u^2, u being the entry that the
// candidate's row adds to w. A base that is not admissible itself, or holds a
// pair above the threshold, admits no candidate.
class ExtensionTest {
public:
  // Inactive (every candidate admitted) for the large form, which refuses
  // such a configuration itself. The work storage must fit B and one more
  // SNP.
  ExtensionTest(const Data& data, const IntSet& B, bool active, ScoringWork* work)
      : active_(active),
        b_(static_cast<Eigen::Index>(B.size())),
        n_(static_cast<double>(data.nSamples)),
        g_(work->g),
        x_(work->x),
        w_(work->w) {
    if (!active_) return;
    baseAdmitted_ = factorBase(data, B) && solveBase(data, B);
    if (baseAdmitted_) bound_ = inverseNormSquared();
    zzBound_ = n_ / 4.0 - q_;
  }

  // r: the candidate's correlations with B's SNPs; z: its z-score. With
  // g = G^-1 r, the extended factor's last row is (g', d), d^2 = 1 - |g|^2,
  // and u = (z - g.w) / d. As |g|^2 is at most |r|^2 ||G^-1||_F^2, a
  // candidate with that product at most 1/2 has d^2 >= 1/2 and
  // u^2 <= 2 (|z| + |w| / sqrt 2)^2 <= 4 z^2 + 2 |w|^2: it passes without the
  // exact test when 4 (|w|^2 + z^2) < n too, as most candidates of a region
  // do. The exact test is the last row of the extended factor, O(b^2), and
  // then u, O(b); q < n is exactly 1 - q/n > 0 in floating point.
  // Instructions of the small-effect search (bench_search
  // BM_Search/5000/0/1/5 under callgrind): the positive-definiteness test
  // alone adds 4.5%, behind its bound 1.2% (2026-12-13); the z-score test
  // behind its bound adds 1.0% to the whole search (2026-12-13).
  bool operator()(const Eigen::VectorXd& r, double z) {
    if (!active_) return true;
    if (!baseAdmitted_) return false;
    double rr = 0.0;
    for (Eigen::Index j = 0; j < b_; ++j) rr += r[j] * r[j];
    if (rr * bound_ <= 0.5 && z * z < zzBound_) return true;
    for (Eigen::Index j = 0; j < b_; ++j) g_(b_, j) = r[j];
    g_(b_, b_) = 1.0;
    if (!Chol::extendFactor(g_.data(), b_, g_.outerStride())) return false;
    w_[b_] = z;
    const double u = Chol::placeSolved(g_.data(), b_, g_.outerStride(), w_.data());
    return q_ + u * u < n_;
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
  // w = G^-1 z_B and q = |w|^2 = z_B'R_B^-1 z_B; true when q is below n.
  bool solveBase(const Data& data, const IntSet& B) {
    Eigen::Index i = 0;
    for (uint32_t s : B) {
      w_[i] = zOf(data, s);
      const double u = Chol::placeSolved(g_.data(), i, g_.outerStride(), w_.data());
      q_ += u * u;
      ++i;
    }
    return q_ < n_;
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
  double n_;
  Eigen::MatrixXd& g_;
  Eigen::VectorXd& x_;
  Eigen::VectorXd& w_;
  bool baseAdmitted_ = true;
  double bound_ = 0.0;
  double q_ = 0.0;        // z_B'R_B^-1 z_B
  double zzBound_ = 0.0;  // n/4 - q: a candidate's z^2 below it passes the bound
};

// Scores the extensions of base set B by the candidates cands[begin .. end)
// (the calling thread's block) into entries offset + m of sc. logBFOf(z)
// gives the log Bayes factor of B with the candidate of z-score z added, r
// holding its correlations with B; a pair above the threshold, or a
// configuration that admits(r, z) refuses, leaves the entry at minus
// infinity. r is work->r.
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
    const double zs = exceeded ? 0.0 : zOf(data, s);
    if (!exceeded && admits(r, zs)) {
      logBF = logBFOf(zs);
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
  auto logBFOf = [&](double zs) {
    z[b] = zs;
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
  auto logBFOf = [&](double zs) { return cfg.multipleSNPs_BF_smallAdd(zs, r.head(b), summary); };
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
    cfg.singleSNP_BF(zOf(data, s), data.smallEffects, &bf);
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
