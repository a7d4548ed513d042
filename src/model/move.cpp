#include "model/move.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>

#include "driver/error.h"
#include "driver/numeric.h"
#include "input/data.h"
#include "model/config.h"
#include "model/hashtable.h"
#include "model/team.h"

namespace {

inline double zOf(const Data& data, uint32_t snp) { return data.sumStatsData.stats.at(snp).z; }

inline uint32_t nth(const IntSet& s, uint32_t i) { return *(s.begin() + i); }

// base without its i-th smallest member, into out (no allocation once out has room).
void setWithout(const IntSet& base, uint32_t i, IntSet* out) {
  out->clear();
  uint32_t pos = 0;
  for (uint32_t v : base) {
    if (pos++ != i) out->insert(out->end(), v);
  }
}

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

// exp(x - shift) for x <= shift. Below -746 the result is exactly zero, so
// the library's slow underflow path is skipped; minus infinity also gives zero.
inline double expShifted(double x, double shift) {
  const double d = x - shift;
  return d < -746.0 ? 0.0 : std::exp(d);
}

// Scores the extensions of base set B by the candidates cands[begin .. end)
// (the calling thread's block) into entries offset + m of sc. logBFOf(s) gives
// the log Bayes factor of B with s added, r holding s's correlations with B;
// a pair above the threshold leaves the entry at minus infinity.
template <class LogBF>
uint64_t extend(const Data& data, const CorrRows& rows, const IntSet& B, const IntSet& cands,
                uint32_t begin, uint32_t end, uint32_t offset, Eigen::VectorXd& r, LogBF logBFOf,
                Move::Scores& sc) {
  IntSet work;
  work.reserve(B.size() + 1);
  // The candidates' correlations with B come from B's kept rows where all
  // of them are kept.
  std::vector<const double*> bRows;
  bRows.reserve(B.size());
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
    if (!exceeded) {
      logBF = logBFOf(s);
      if (perSnp || !havePrior) {
        work = B;
        work.insert(s);
        sizePrior = data.priork.getProbConfig(work);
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
                    Move::Scores& sc) {
  const uint32_t b = static_cast<uint32_t>(B.size());
  Vec z(b + 1);
  Mat R(b + 1, b + 1);
  Eigen::VectorXd r(b + 1);
  fillBase(data, B, z, R);
  const bool small = data.smallEffects;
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
  return extend(data, rows, B, cands, begin, end, offset, r, logBFOf, sc);
}

// Extensions scored by updates of the Cholesky summary of B, no factorisation.
uint64_t extendChol(const Data& data, const CorrRows& rows, const Config& cfg, const IntSet& B,
                    const IntSet& cands, uint32_t begin, uint32_t end, uint32_t offset,
                    const Chol::SummaryBF& summary, Move::Scores& sc) {
  const uint32_t b = static_cast<uint32_t>(B.size());
  Eigen::VectorXd r(b + 1);
  auto logBFOf = [&](uint32_t s) {
    return cfg.multipleSNPs_BF_smallAdd(zOf(data, s), r.head(b), summary);
  };
  return extend(data, rows, B, cands, begin, end, offset, r, logBFOf, sc);
}

}  // namespace

Move::Move() {}

Move::Scores& Move::scores(Kind kind) {
  return kind == Kind::Delete ? deleteNbh : (kind == Kind::Add ? addNbh : changeNbh);
}
const Move::Scores& Move::scores(Kind kind) const {
  return kind == Kind::Delete ? deleteNbh : (kind == Kind::Add ? addNbh : changeNbh);
}

void Move::operator()(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable) {
  const uint32_t k = static_cast<uint32_t>(C.size());
  if (k == 1) {
    noDeleteMove(C, S, data, hashtable);
  } else if (k == data.values.nCausalSnps) {
    noAddMove(C, S, data, hashtable);
  } else {
    allMoves(C, S, data, hashtable);
  }
#pragma omp barrier
}

void Move::setDiff(const IntSet& C, const IntSet& S) {
  // Written as one ordered sequence into the set's own storage: a serial
  // step of every iteration, over every candidate of the region.
  IntSet::sequence_type seq = addCandidates.extract_sequence();
  seq.clear();
  seq.reserve(S.size());
  std::set_difference(S.begin(), S.end(), C.begin(), C.end(), std::back_inserter(seq));
  addCandidates.adopt_sequence(boost::container::ordered_unique_range, std::move(seq));
}

// Sizes addCandidates for S \ C (one thread, in the step's first single
// section); fillDiff then writes it on the whole team, which spares the one
// thread a pass over every candidate that the other threads would then have to
// fetch back into their caches. A candidate set that does not hold C is left
// to setDiff.
void Move::sizeDiff(const IntSet& C, const IntSet& S) {
  diffRanks_.clear();
  diffFilled_ = false;
  for (uint32_t c : C) {
    const IntSet::const_iterator it = S.find(c);
    if (it == S.end()) {
      setDiff(C, S);
      diffFilled_ = true;
      return;
    }
    diffRanks_.push_back(static_cast<uint32_t>(it - S.begin()));
  }
  const std::size_t n = S.size() - C.size();
  IntSet::sequence_type seq = addCandidates.extract_sequence();
  // Ordered and distinct until the team overwrites it.
  if (seq.size() > n) seq.resize(n);
  while (seq.size() < n) seq.push_back(seq.empty() ? 0 : seq.back() + 1);
  addCandidates.adopt_sequence(boost::container::ordered_unique_range, std::move(seq));
}

// Every thread: its block of S \ C into addCandidates and of the new
// correlation rows of C; then a barrier.
void Move::teamPrepare(const IntSet& S, const Data& data) {
  fillDiff(S);
  rows_.fill(data.corrData);
#pragma omp barrier
}

// The calling thread's block of S \ C into addCandidates.
void Move::fillDiff(const IntSet& S) {
  uint32_t begin, end;
  blockRange(static_cast<uint32_t>(addCandidates.size()), &begin, &end);
  if (!diffFilled_ && begin < end) {
    // The position in S of the begin-th member of S \ C: past every SNP of
    // C at or before it.
    std::size_t p = begin;
    std::size_t j = 0;
    while (j < diffRanks_.size() && diffRanks_[j] <= p) ++p, ++j;
    const uint32_t* snps = &*S.begin();
    IntSet::iterator out = addCandidates.begin() + begin;
    for (uint32_t m = begin; m < end; ++m) {
      while (j < diffRanks_.size() && diffRanks_[j] == p) ++p, ++j;
      *out++ = snps[p++];
    }
  }
}

// Serial preparation shared by the all-moves and no-add-move steps.
void Move::prepareDeleteChange(const IntSet& C, const IntSet& S, const Data& data, bool withAdd) {
  const uint32_t k = static_cast<uint32_t>(C.size());
  nDel = k;
  nAdd = static_cast<uint32_t>(S.size()) - k;
  nChg = nAdd * nDel;
  proposals.configs.clear();
  proposals.configs.reserve(withAdd ? 3 : 2);
  deleteNbh.reset(nDel);
  if (withAdd) addNbh.resizeForScoring(nAdd);
  changeStride_ = nAdd;
  sizeDiff(C, S);
  rows_.plan(C, data.corrData);
  topCorr_ = data.flagMap.has("n_snps_top_corr");
  // Blocks of chosen change candidates leave unscored entries behind them.
  if (topCorr_) {
    changeNbh.reset(nChg);
  } else {
    changeNbh.resizeForScoring(nChg);
  }
  const Kind kinds[] = {Kind::Delete, Kind::Change, Kind::Add};
  prepareClose(kinds, withAdd ? 3 : 2);
  if (topCorr_) chgCands_.resize(k);
  cholPath_ = false;
  if (data.smallEffects && k > 4) {
    getSummaryBF(false, C, data);
    // A summary that could not be made (or is not C's) never scores: the
    // step then takes the full-matrix path.
    cholPath_ = !summary.invalid;
  }
}

void Move::allMoves(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable) {
#pragma omp single
  prepareDeleteChange(C, S, data, true);
  teamPrepare(S, data);
  processAdd(C, data);
  processDeleteChange(C, nAdd, data);
  const Kind kinds[] = {Kind::Delete, Kind::Change, Kind::Add};
  closeStep(kinds, 3, C, hashtable);
}

void Move::noAddMove(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable) {
#pragma omp single
  prepareDeleteChange(C, S, data, false);
  teamPrepare(S, data);
  processDeleteChange(C, nAdd, data);
  const Kind kinds[] = {Kind::Delete, Kind::Change};
  closeStep(kinds, 2, C, hashtable);
}

void Move::noDeleteMove(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable) {
#pragma omp single
  {
    proposals.configs.clear();
    proposals.configs.reserve(2);
    const uint32_t n = static_cast<uint32_t>(S.size()) - 1;
    addNbh.resizeForScoring(n);
    changeNbh.resizeForScoring(n);
    changeStride_ = n;
    topCorr_ = false;
    cholPath_ = false;
    sizeDiff(C, S);
    rows_.plan(C, data.corrData);
    const Kind kinds[] = {Kind::Change, Kind::Add};
    prepareClose(kinds, 2);
  }
  teamPrepare(S, data);
  processChange(C, data);
  processAdd(C, data);
  const Kind kinds[] = {Kind::Change, Kind::Add};
  closeStep(kinds, 2, C, hashtable);
}

void Move::getSummaryBF(bool useGivenL, const IntSet& C, const Data& data) {
  SumData d;
  data.sumStatsData.getZ(C, &d);
  data.corrData.getR(&d);
  // Marked unusable first, so that a failed or skipped summary never passes
  // for C's.
  summary.invalid = true;
  if (d.corrExceeded) return;
  chol.getSummaryBF(useGivenL, d, data.nSamples, data.values.priorVar.at(0), &summary);
}

void Move::processAdd(const IntSet& C, const Data& data) {
  const uint32_t k = static_cast<uint32_t>(C.size());
  const uint32_t n = addNbh.size();
  uint32_t begin, end;
  blockRange(n, &begin, &end);
  const Config cfg(data.nSamples, data.values.priorVar);
  uint64_t done = 0;
  if (cholPath_ && k > 4) {
    done = extendChol(data, rows_, cfg, C, addCandidates, begin, end, 0, summary, addNbh);
  } else if (k + 1 <= static_cast<uint32_t>(Config::kStackK)) {
    done = extendFull<Config::SmallVector, Config::SmallMatrix>(data, rows_, cfg, C, addCandidates,
                                                                begin, end, 0, addNbh);
  } else {
    done = extendFull<Eigen::VectorXd, Eigen::MatrixXd>(data, rows_, cfg, C, addCandidates, begin,
                                                        end, 0, addNbh);
  }
#pragma omp atomic
  nEvaluated_ += done;
#pragma omp barrier
}

void Move::processChange(const IntSet& C, const Data& data) {
  (void)C;
  const uint32_t n = changeNbh.size();
  uint32_t begin, end;
  blockRange(n, &begin, &end);
  const Config cfg(data.nSamples, data.values.priorVar);
  IntSet one;
  one.reserve(1);
  // Without per-SNP priors every one-SNP set has the same prior.
  const bool perSnp = data.priork.snpPriors;
  bool havePrior = false;
  double prior = 0.0;
  for (uint32_t m = begin; m < end; ++m) {
    const uint32_t s = nth(addCandidates, m);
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
    changeNbh.logBF[m] = bf.logBF;
    changeNbh.logPost[m] = finiteOrMinusInf(prior + bf.logBF);
  }
#pragma omp atomic
  nEvaluated_ += end - begin;
#pragma omp barrier
}

void Move::scoreDeleteFull(uint32_t i, const IntSet& C, const Data& data) {
  SumData d;
  IntSet set;
  setWithout(C, i, &set);
  data.sumStatsData.getZ(set, &d);
  data.corrData.getR(&d);
  const Config cfg(data.nSamples, data.values.priorVar);
  BF bf;
  if (data.smallEffects) {
    cfg.multipleSNPs_BF_small4(d.z, d.R, &bf);
  } else {
    cfg.multipleSNPs_BF_large(d.z, d.R, &bf);
  }
  deleteNbh.logBF[i] = bf.logBF;
  deleteNbh.logPost[i] = finiteOrMinusInf(data.priork.getProbConfig(set) + bf.logBF);
  ++nEvaluated_;
}

void Move::scoreDeleteChol(uint32_t i, const IntSet& C, const Data& data) {
  IntSet set;
  setWithout(C, i, &set);
  Eigen::VectorXd z(set.size());
  uint32_t j = 0;
  for (uint32_t s : set) z[j++] = zOf(data, s);
  const Config cfg(data.nSamples, data.values.priorVar);
  const double logBF = cfg.multipleSNPs_BF_smallDelete(z, &summary);
  deleteNbh.logBF[i] = logBF;
  deleteNbh.logPost[i] = finiteOrMinusInf(data.priork.getProbConfig(set) + logBF);
  ++nEvaluated_;
}

void Move::setChangeCandidates(uint32_t i, const IntSet& C, const Data& data) {
  if (!topCorr_) return;
  IntSet base;
  setWithout(C, i, &base);
  changeCandidates = getSNPsMostCorr(base, data);
  chgCands_[i] = changeCandidates;
}

// The change candidates of position i, C without its i-th SNP into base, and
// the calling thread's block of the candidates.
const IntSet& Move::positionBlock(uint32_t i, const IntSet& C, IntSet* base, uint32_t* begin,
                                  uint32_t* end) const {
  const IntSet& Q = changeCands(i);
  blockRange(static_cast<uint32_t>(Q.size()), begin, end);
  setWithout(C, i, base);
  return Q;
}

void Move::processDeleteChange(const IntSet& C, uint32_t stride, const Data& data) {
  const uint32_t k = static_cast<uint32_t>(C.size());
  const Config cfg(data.nSamples, data.values.priorVar);
  IntSet base;
  base.reserve(k);
  uint64_t done = 0;
  if (!cholPath_) {
    for (uint32_t i = 0; i < k; ++i) {
#pragma omp single
      {
        scoreDeleteFull(i, C, data);
        setChangeCandidates(i, C, data);
      }
      uint32_t begin, end;
      const IntSet& Q = positionBlock(i, C, &base, &begin, &end);
      if (k <= static_cast<uint32_t>(Config::kStackK)) {
        done += extendFull<Config::SmallVector, Config::SmallMatrix>(
            data, rows_, cfg, base, Q, begin, end, i * stride, changeNbh);
      } else {
        done += extendFull<Eigen::VectorXd, Eigen::MatrixXd>(data, rows_, cfg, base, Q, begin, end,
                                                             i * stride, changeNbh);
      }
#pragma omp barrier
    }
  } else {
    // Every thread keeps the summary of C, to restore it after each position.
    const Chol::SummaryBF kept = summary;
#pragma omp barrier
    for (uint32_t i = 0; i < k; ++i) {
#pragma omp single
      {
        summary.L = chol.extract(i, summary.L);
        scoreDeleteChol(i, C, data);
        setChangeCandidates(i, C, data);
      }
      uint32_t begin, end;
      const IntSet& Q = positionBlock(i, C, &base, &begin, &end);
      done += extendChol(data, rows_, cfg, base, Q, begin, end, i * stride, summary, changeNbh);
#pragma omp barrier
#pragma omp single
      summary = kept;
    }
  }
#pragma omp atomic
  nEvaluated_ += done;
#pragma omp barrier
}

// Delete entries leave out C's e-th SNP; add entries add a candidate; change
// entries do both. Candidates are never members of C.
template <class Emit>
void Move::forEachMember(Kind kind, uint32_t e, const IntSet& C, Emit&& emit) const {
  uint32_t leftOut = UINT32_MAX;
  uint32_t added = 0;
  bool adding = kind != Kind::Delete;
  if (kind == Kind::Delete) {
    leftOut = e;
  } else if (kind == Kind::Add) {
    added = nth(addCandidates, e);
  } else {
    leftOut = e / changeStride_;
    added = nth(changeCands(leftOut), e % changeStride_);
  }
  uint32_t pos = 0;
  for (uint32_t v : C) {
    if (pos++ == leftOut) continue;
    if (adding && added < v) {
      emit(added);
      adding = false;
    }
    emit(v);
  }
  if (adding) emit(added);
}

void Move::entrySet(Kind kind, uint32_t e, const IntSet& C, IntSet* out) const {
  // Written as the plain sequence (its room kept): the members come ascending.
  IntSet::sequence_type seq = out->extract_sequence();
  seq.clear();
  forEachMember(kind, e, C, [&seq](uint32_t v) { seq.push_back(v); });
  out->adopt_sequence(boost::container::ordered_unique_range, std::move(seq));
}

// Lays out the chunks of the closing step over the neighbourhoods of the step
// (one thread, inside the step's first single section, once their sizes are
// set). A few chunks per thread let the team balance the gathering, whose
// cost per entry depends on the scores.
void Move::prepareClose(const Kind* kinds, int nKinds) {
  const uint32_t team = static_cast<uint32_t>(omp_get_num_threads());
  uint32_t total = 0;
  for (int q = 0; q < nKinds; ++q) {
    chunkBegin_[q] = total;
    const uint32_t n = scores(kinds[q]).size();
    total += std::min((n + kMinChunk - 1) / kMinChunk, 4 * team);
  }
  chunkBegin_[nKinds] = total;
  if (blocks_.size() < total) blocks_.resize(total);
}

// Every thread: maximum, finite count and exponential sum of the chunks it
// takes, and the chunk's entries that may be offered, best first.
//
// A configuration the store holds now is never taken again in this step:
// while the store has room nothing leaves it, and once it is full a record
// leaves only as the lowest, which a re-offer cannot beat. The neighbourhoods
// of one step hold sets of different sizes and no set twice, so nothing the
// step offers becomes held before its own turn. While the store has room the
// lists keep every entry not held, whatever its log posterior, because the
// offers may then reach below the current lowest; once it is full they keep
// only those at or above it.
void Move::gatherBlocks(const Kind* kinds, int nKinds, double threshold, bool room, const IntSet& C,
                        const Hashtable& hashtable) {
  const uint32_t k = static_cast<uint32_t>(C.size());
  const int total = static_cast<int>(chunkBegin_[nKinds]);
#pragma omp for schedule(dynamic, 1) nowait
  for (int chunk = 0; chunk < total; ++chunk) {
    int q = 0;
    while (static_cast<uint32_t>(chunk) >= chunkBegin_[q + 1]) ++q;
    const Scores& sc = scores(kinds[q]);
    BlockStats& b = blocks_[chunk];
    // Contiguous chunks in order, the first n % count one entry longer.
    const uint32_t count = chunkBegin_[q + 1] - chunkBegin_[q];
    const uint32_t c = static_cast<uint32_t>(chunk) - chunkBegin_[q];
    const uint32_t len = sc.size() / count;
    const uint32_t extra = sc.size() % count;
    b.begin = c * len + std::min(c, extra);
    b.end = b.begin + len + (c < extra ? 1u : 0u);
    uint32_t nFinite = 0;
    uint32_t nAbove = 0;
    uint32_t lastFinite = 0;
    double max = kMinusInf;
    b.above.clear();
    b.hashes.clear();
    // Neighbours are looked up from their members, kept side by side for
    // both passes: building an IntSet for each costs more than the lookup.
    b.members.clear();
    const uint32_t width = kinds[q] == Kind::Delete ? k - 1 : kinds[q] == Kind::Add ? k + 1 : k;
    const auto emit = [&b](uint32_t v) { b.members.push_back(v); };
    for (uint32_t e = b.begin; e < b.end; ++e) {
      const double v = sc.logPost[e];
      if (v == kMinusInf) continue;
      ++nFinite;
      lastFinite = e;
      if (v > max) max = v;
      if (v >= threshold) ++nAbove;
      if (!room && v < threshold) continue;
      // The slots of all lookups are requested first, so that their loads
      // overlap instead of following one another.
      const std::size_t at = b.members.size();
      forEachMember(kinds[q], e, C, emit);
      const std::size_t h = IntSetHasher::of(b.members.data() + at, width);
      hashtable.keys.prefetch(h);
      b.above.push_back({v, e});
      b.hashes.push_back(h);
    }
    std::size_t kept = 0;
    for (std::size_t a = 0; a < b.above.size(); ++a) {
      const uint32_t* set = b.members.data() + a * width;
      if (hashtable.keys.count(set, width, b.hashes[a]) == 0) b.above[kept++] = b.above[a];
    }
    b.above.resize(kept);
    // Entries below the store's lowest are offered only in the rare steps
    // whose offers reach below it, which sort them then: most entries of a
    // step lie there while the store has room.
    const auto high =
        std::partition(b.above.begin(), b.above.end(),
                       [threshold](const Candidate& x) { return x.logPost >= threshold; });
    b.nHigh = static_cast<std::size_t>(high - b.above.begin());
    double sumExp = 0.0;
    if (nFinite > 0) {
      for (uint32_t e = b.begin; e < b.end; ++e) sumExp += expShifted(sc.logPost[e], max);
    }
    b.nFinite = nFinite;
    b.nAbove = nAbove;
    b.lastFinite = lastFinite;
    b.max = max;
    b.sumExp = sumExp;
    // Sorted with their values beside them: no lookups into the scores.
    std::sort(b.above.begin(), high, ranksBefore);
  }
}

// The closing step of a move, on every thread: the block statistics in
// parallel, then one thread draws one proposal from each neighbourhood in
// proportion to its posterior and offers the neighbours to the store.
//
// The draws sort nothing: a weighted draw over the entries in place has the
// same distribution as one over the sorted list. The offers pass, best first,
// the neighbours whose log posterior reaches the store's lowest -- or all
// scored ones where the threshold search over the sorted list runs into its
// tail of unscored entries and returns the whole list.
void Move::closeStep(const Kind* kinds, int nKinds, const IntSet& C, Hashtable* hashtable) {
  // Nothing changes the store before the barrier below.
  const double t0 = hashtable->minLogPost();
  const bool room = hashtable->heap.size() < hashtable->capacity;
  gatherBlocks(kinds, nKinds, t0, room, C, *hashtable);
#pragma omp barrier
#pragma omp single
  {
    for (int q = 0; q < nKinds; ++q) {
      const uint32_t pick = drawFrom(kinds[q], q);
      const Scores& sc = scores(kinds[q]);
      if (pick != UINT32_MAX && isFinite(sc.logBF[pick])) {
        ConfigStats r;
        entrySet(kinds[q], pick, C, &r.snps);
        r.logBF = sc.logBF[pick];
        r.logPost = sc.logPost[pick];
        proposals.configs.push_back(r);
      }
    }
    for (int q = 0; q < nKinds; ++q) offerFrom(kinds[q], q, t0, room, C, hashtable);
  }
}

// Index of the entry drawn from a neighbourhood, or UINT32_MAX when none has a
// usable log posterior.
uint32_t Move::drawFrom(Kind kind, int q) {
  const Scores& sc = scores(kind);
  const BlockStats* blocks = &blocks_[chunkBegin_[q]];
  const uint32_t nChunks = chunkBegin_[q + 1] - chunkBegin_[q];
  double M = kMinusInf;
  uint32_t nFinite = 0;
  uint32_t last = UINT32_MAX;
  for (uint32_t b = 0; b < nChunks; ++b) {
    if (blocks[b].nFinite == 0) continue;
    nFinite += blocks[b].nFinite;
    last = blocks[b].lastFinite;
    if (blocks[b].max > M) M = blocks[b].max;
  }
  if (nFinite <= 1) return last;
  double total = 0.0;
  for (uint32_t b = 0; b < nChunks; ++b) {
    if (blocks[b].nFinite > 0) total += blocks[b].sumExp * expShifted(blocks[b].max, M);
  }
  double u = std::generate_canonical<double, std::numeric_limits<double>::digits>(rng.engine);
  if (u >= 1.0) u = std::nextafter(1.0, 0.0);
  const double target = u * total;
  double cum = 0.0;
  for (uint32_t b = 0; b < nChunks; ++b) {
    const BlockStats& blk = blocks[b];
    if (blk.nFinite == 0) continue;
    const double share = blk.sumExp * expShifted(blk.max, M);
    if (cum + share < target) {
      cum += share;
      continue;
    }
    for (uint32_t e = blk.begin; e < blk.end; ++e) {
      if (sc.logPost[e] == kMinusInf) continue;
      cum += expShifted(sc.logPost[e], M);
      if (cum >= target) return e;
    }
    return blk.lastFinite;  // rounding
  }
  return last;  // rounding
}

// listsAll: the gathered lists hold every entry the store did not hold.
void Move::offerFrom(Kind kind, int q, double t0, bool listsAll, const IntSet& C,
                     Hashtable* hashtable) {
  const Scores& sc = scores(kind);
  BlockStats* blocks = &blocks_[chunkBegin_[q]];
  const uint32_t nChunks = chunkBegin_[q + 1] - chunkBegin_[q];
  const uint32_t n = sc.size();
  const double t = hashtable->minLogPost();
  uint32_t nFinite = 0;
  for (uint32_t b = 0; b < nChunks; ++b) nFinite += blocks[b].nFinite;
  if (nFinite == 0) return;

  // Entries below t can enter only while the store has room, and only where
  // the threshold search over the sorted list returns the whole list.
  bool all = false;
  if (hashtable->heap.size() < hashtable->capacity) {
    // Counted by the gathering unless earlier offers of the step lowered the
    // store's lowest; the scan reads the whole neighbourhood on one thread.
    uint32_t nAbove = 0;
    if (t == t0) {
      for (uint32_t b = 0; b < nChunks; ++b) nAbove += blocks[b].nAbove;
    } else {
      for (uint32_t e = 0; e < n; ++e) {
        if (sc.logPost[e] != kMinusInf && sc.logPost[e] >= t) ++nAbove;
      }
    }

    // The lower-bound halving over the sorted list (finite entries first, in
    // descending order): it goes right at position p when p < nAbove or
    // p >= nFinite.
    uint32_t first = 0;
    uint32_t len = n;
    while (len > 0) {
      const uint32_t half = len / 2;
      const uint32_t probe = first + half;
      if (probe < nAbove || probe >= nFinite) {
        first = probe + 1;
        len = len - half - 1;
      } else {
        len = half;
      }
    }
    all = first > nAbove;
  }

  // The gathered lists hold every entry that can enter, unless they were cut
  // at t0 and inserts of an earlier neighbourhood lowered the store's minimum
  // below it (they cannot, as only a store with room gets lower, and then the
  // lists were not cut); the whole neighbourhood is scanned then.
  order_.clear();
  if (listsAll || (t >= t0 && !all)) {
    // A merge of the chunks' lists through a heap of their heads: best value
    // first, the earlier chunk first among equals. The entries at or above t0
    // come first; those below it, lower than all of them, follow when the
    // offers reach below t0.
    const double cut = all ? kMinusInf : t;
    std::vector<size_t>& pos = mergePos_;
    std::vector<Head>& heads = heads_;
    const auto later = [](const Head& x, const Head& y) {
      return x.logPost < y.logPost || (x.logPost == y.logPost && x.chunk > y.chunk);
    };
    const auto merge = [&](bool low) {
      heads.clear();
      pos.resize(nChunks);
      for (uint32_t b = 0; b < nChunks; ++b) {
        const BlockStats& blk = blocks[b];
        pos[b] = low ? blk.nHigh : 0;
        if (pos[b] < (low ? blk.above.size() : blk.nHigh)) {
          heads.push_back({blk.above[pos[b]].logPost, b});
        }
      }
      std::make_heap(heads.begin(), heads.end(), later);
      while (!heads.empty() && heads.front().logPost >= cut) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const uint32_t b = heads.back().chunk;
        const BlockStats& blk = blocks[b];
        order_.push_back(blk.above[pos[b]++].entry);
        if (pos[b] < (low ? blk.above.size() : blk.nHigh)) {
          heads.back().logPost = blk.above[pos[b]].logPost;
          std::push_heap(heads.begin(), heads.end(), later);
        } else {
          heads.pop_back();
        }
      }
    };
    merge(false);
    if (cut < t0) {
      for (uint32_t b = 0; b < nChunks; ++b) {
        std::sort(blocks[b].above.begin() + blocks[b].nHigh, blocks[b].above.end(), ranksBefore);
      }
      merge(true);
    }
  } else {
    for (uint32_t e = 0; e < n; ++e) {
      if (sc.logPost[e] != kMinusInf && (all || sc.logPost[e] >= t)) order_.push_back(e);
    }
    std::sort(order_.begin(), order_.end(), [&sc](uint32_t a, uint32_t b) {
      return ranksBefore({sc.logPost[a], a}, {sc.logPost[b], b});
    });
  }

  if (offers_.size() != 1) offers_.resize(1);
  ConfigStats& rec = offers_[0];
  // The store's slots for the offers are requested together up front.
  for (uint32_t e : order_) {
    entrySet(kind, e, C, &rec.snps);
    hashtable->keys.prefetch(IntSetHasher()(rec.snps));
  }
  for (uint32_t e : order_) {
    const double v = sc.logPost[e];
    // A full store takes only records above its lowest, which only rises
    // while it is full: the rest of the list, best first, cannot enter.
    if (hashtable->heap.size() >= hashtable->capacity && !(v > hashtable->minLogPost())) break;
    entrySet(kind, e, C, &rec.snps);
    rec.logBF = sc.logBF[e];
    rec.logPost = v;
    hashtable->insert(offers_);
  }
}

IntSet Move::sampleConfig(const Data& data) {
  (void)data;
  const ConfigStats r = proposals.sampleConfig(rng);
  if (r.snps.empty()) {
    Error(
        "Cannot continue shotgun stochastic search because of empty neighborhood! This could "
        "happen if all causal configurations in the neighborhood include too correlated pairs of "
        "SNPs.");
  }
  return r.snps;
}

IntSet Move::getSNPsMostCorr(IntSet R, const Data& data) {
  const uint32_t t = static_cast<uint32_t>(addCandidates.size());
  const uint32_t u = static_cast<uint32_t>(R.size());
  Eigen::VectorXd zA(t), zR(u);
  data.sumStatsData.getZ(addCandidates, zA);
  data.sumStatsData.getZ(R, zR);
  Eigen::MatrixXd MAR(t, u);
  data.corrData.getR(addCandidates, R, false, MAR);
  Eigen::MatrixXd MRR = Eigen::MatrixXd::Identity(u, u);
  data.corrData.getR(R, false, MRR);
  const Eigen::VectorXd w = MAR * (MRR.inverse() * zR);
  const double sqrtN = std::sqrt(static_cast<double>(data.nSamples));
  std::vector<double> score(t);
  for (uint32_t j = 0; j < t; ++j) score[j] = std::fabs(zA[j] / sqrtN - w[j] / sqrtN);
  std::vector<uint32_t> order(t);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&score](uint32_t a, uint32_t b) { return score[a] > score[b]; });
  const uint32_t count = std::min(data.values.nSnpsTopCorr, t);
  IntSet out;
  out.reserve(count);
  for (uint32_t m = 0; m < count; ++m) out.insert(nth(addCandidates, order[m]));
  return out;
}

IntSet Move::deleteSNP(uint32_t i, IntSet set) {
  set.erase(set.begin() + i);
  return set;
}

uint32_t Move::getDiff(IntSet a, IntSet b) {
  for (uint32_t v : b) a.erase(v);
  return *a.begin();
}

void Move::printConfig(const IntSet& C, const Data& data) const {
  std::vector<std::string> rsids(data.nSNPs);
  for (const auto& p : data.sumStatsData.meta.left) rsids.at(p.second) = p.first.rsid;
  for (const ConfigStats& r : proposals.configs) {
    if (r.snps.size() < C.size()) {
      std::cout << "Delete config    : ";
    } else if (r.snps.size() == C.size()) {
      std::cout << "Change config    : ";
    } else {
      std::cout << "Add config       : ";
    }
    std::cout << r.setToString(rsids) << " | log-bf = " << r.logBF
              << " log-unnorm-prob = " << r.logPost << std::endl;
  }
}
