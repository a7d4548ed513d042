#include "model/move.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>

#include "base/error.h"
#include "input/data.h"
#include "model/config.h"
#include "model/hashtable.h"
#include "model/team.h"

namespace {

inline double zOf(const Data& data, uint32_t snp) { return data.sumStatsData.stats.at(snp).z; }

inline uint32_t nth(const IntSet& s, uint32_t i) { return *(s.begin() + i); }

}  // namespace

Move::Move() { layout_.addCandidates = &addCandidates; }

Move::Scores& Move::scores(Kind kind) {
  return kind == Kind::Delete ? deleteNbh : (kind == Kind::Add ? addNbh : changeNbh);
}

const Move::Scores& Move::scores(Kind kind) const {
  return kind == Kind::Delete ? deleteNbh : (kind == Kind::Add ? addNbh : changeNbh);
}

void Move::operator()(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable) {
  barrier.wait([&] { prepare(C, S, data, *hashtable); });
  score(C, S, data, *hashtable);
  barrier.wait([&] { close(C, hashtable); });
}

void Move::prepare(const IntSet& C, const IntSet& S, const Data& data, const Hashtable& hashtable) {
  const uint32_t k = static_cast<uint32_t>(C.size());
  if (k == 1) {
    noDeleteMove(C, S, data, hashtable);
  } else if (k == data.values.nCausalSnps) {
    noAddMove(C, S, data, hashtable);
  } else {
    allMoves(C, S, data, hashtable);
  }
}

// The team's part: its block of S \ C and of the new correlation rows, then
// the chunks of every neighbourhood, each scored and gathered by the thread
// that takes it. The delete neighbours were scored in the preparation.
void Move::score(const IntSet& C, const IntSet& S, const Data& data, const Hashtable& hashtable) {
  fillDiff(S);
  rows_.fill(data.corrData);
  const uint32_t team = static_cast<uint32_t>(omp_get_num_threads());
  barrier.wait([&] {
    if (work_.size() < team) work_.resize(team);
  });
  ScoringWork* work = &work_[static_cast<std::size_t>(omp_get_thread_num())];
  const uint32_t total = closing_.chunkCount();
  uint64_t done = 0;
  for (;;) {
    const uint32_t c = nextChunk_.fetch_add(1, std::memory_order_relaxed);
    if (c >= total) break;
    int q = 0;
    uint32_t begin = 0, end = 0;
    closing_.chunkRange(c, &q, &begin, &end);
    const Kind kind = closing_.kind(q);
    if (kind == Kind::Add) {
      done += processAdd(C, data, begin, end, work);
    } else if (kind == Kind::Change) {
      done += noDelete_ ? processChange(data, begin, end, work)
                        : processDeleteChange(C, data, begin, end, work);
    }
    closing_.gatherChunk(c, C, hashtable);
  }
  nEvaluated_.fetch_add(done, std::memory_order_relaxed);
}

void Move::close(const IntSet& C, Hashtable* hashtable) {
  closing_.close(C, rng, &proposals, hashtable);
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

// Sizes addCandidates for S \ C (one thread, in the step's serial
// preparation); fillDiff then writes it on the whole team, which spares the one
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
void Move::prepareDeleteChange(const IntSet& C, const IntSet& S, const Data& data, bool withAdd,
                               const Hashtable& hashtable) {
  const uint32_t k = static_cast<uint32_t>(C.size());
  nDel = k;
  nAdd = static_cast<uint32_t>(S.size()) - k;
  nChg = nAdd * nDel;
  proposals.configs.clear();
  proposals.configs.reserve(withAdd ? 3 : 2);
  deleteNbh.reset(nDel);
  if (withAdd) addNbh.resizeForScoring(nAdd);
  layout_.changeStride = nAdd;
  sizeDiff(C, S);
  rows_.plan(C, data.corrData);
  topCorr_ = data.flagMap.has("n_snps_top_corr");
  layout_.changeCandidates = topCorr_ ? &chgCands_ : nullptr;
  // Blocks of chosen change candidates leave unscored entries behind them.
  if (topCorr_) {
    changeNbh.reset(nChg);
  } else {
    changeNbh.resizeForScoring(nChg);
  }
  const Kind kinds[] = {Kind::Delete, Kind::Change, Kind::Add};
  prepareClose(kinds, withAdd ? 3 : 2, hashtable);
  noDelete_ = false;
  cholPath_ = false;
  if (data.smallEffects && k > 4) {
    getSummaryBF(false, C, data);
    // A summary that could not be made (or is not C's) never scores: the
    // step then takes the full-matrix path.
    cholPath_ = !summary.invalid;
  }
  if (topCorr_) {
    // The candidates of each position are chosen from S \ C before the team starts.
    chgCands_.resize(k);
    setDiff(C, S);
    diffFilled_ = true;
  }
  if (cholPath_) posSummary_.resize(k);
  // One evaluator for the step; the work storage keeps its room from step
  // to step, so no neighbour allocates.
  cfg_ = Config(data.nSamples, data.values.priorVar);
  for (uint32_t i = 0; i < k; ++i) {
    if (cholPath_) {
      // Only the factor comes from C's summary: the delete scoring writes
      // the rest.
      Chol::SummaryBF& s = posSummary_[i];
      factorWork_ = summary.L;
      chol.extract(i, factorWork_, &s.L, &rotWork_);
      s.invalid = summary.invalid;
      scoreDeleteChol(i, data, C, &s);
    } else {
      scoreDeleteFull(i, data, C);
    }
    setChangeCandidates(i, C, data);
  }
}

void Move::allMoves(const IntSet& C, const IntSet& S, const Data& data,
                    const Hashtable& hashtable) {
  prepareDeleteChange(C, S, data, true, hashtable);
}

void Move::noAddMove(const IntSet& C, const IntSet& S, const Data& data,
                     const Hashtable& hashtable) {
  prepareDeleteChange(C, S, data, false, hashtable);
}

void Move::noDeleteMove(const IntSet& C, const IntSet& S, const Data& data,
                        const Hashtable& hashtable) {
  proposals.configs.clear();
  proposals.configs.reserve(2);
  const uint32_t n = static_cast<uint32_t>(S.size()) - 1;
  addNbh.resizeForScoring(n);
  changeNbh.resizeForScoring(n);
  layout_.changeStride = n;
  topCorr_ = false;
  layout_.changeCandidates = nullptr;
  cholPath_ = false;
  noDelete_ = true;
  sizeDiff(C, S);
  rows_.plan(C, data.corrData);
  cfg_ = Config(data.nSamples, data.values.priorVar);
  const Kind kinds[] = {Kind::Change, Kind::Add};
  prepareClose(kinds, 2, hashtable);
}

void Move::getSummaryBF(bool useGivenL, const IntSet& C, const Data& data) {
  SumData& d = summaryData_;
  d.snps.clear();
  d.corrExceeded = false;
  data.sumStatsData.getZ(C, &d);
  data.corrData.getR(&d);
  // Marked unusable first, so that a failed or skipped summary never passes
  // for C's. A configuration that the search would not score itself (see
  // Chol::admissible) gets none: its step takes the full-matrix path, which
  // tests every neighbour. The neighbours of an admissible C that leave a SNP
  // out are admissible too.
  summary.invalid = true;
  if (d.corrExceeded || !Chol::admissible(d.R, d.z, data.nSamples)) return;
  chol.getSummaryBF(useGivenL, d, data.nSamples, data.values.priorVar.at(0), &summary);
}

uint64_t Move::processAdd(const IntSet& C, const Data& data, uint32_t begin, uint32_t end,
                          ScoringWork* work) {
  return scoreExtensions(data, rows_, cfg_, C, addCandidates, begin, end, 0,
                         cholPath_ ? &summary : nullptr, addNbh, work);
}

uint64_t Move::processChange(const Data& data, uint32_t begin, uint32_t end, ScoringWork* work) {
  return scoreSingles(data, cfg_, addCandidates, begin, end, changeNbh, work);
}

// Entries [begin, end) of changeNbh, position by position: entry i*stride+m
// is C without its i-th SNP, with the m-th change candidate of position i.
uint64_t Move::processDeleteChange(const IntSet& C, const Data& data, uint32_t begin, uint32_t end,
                                   ScoringWork* work) {
  const uint32_t stride = layout_.changeStride;
  if (stride == 0 || begin >= end) return 0;
  IntSet& base = work->base;
  uint64_t done = 0;
  for (uint32_t i = begin / stride; i * stride < end; ++i) {
    const IntSet& Q = changeCands(i);
    const uint32_t from = std::max(begin, i * stride) - i * stride;
    const uint32_t to = std::min<uint32_t>(std::min(end, (i + 1) * stride) - i * stride,
                                           static_cast<uint32_t>(Q.size()));
    if (from >= to) continue;
    setWithout(C, i, &base);
    done += scoreExtensions(data, rows_, cfg_, base, Q, from, to, i * stride,
                            cholPath_ ? &posSummary_[i] : nullptr, changeNbh, work);
  }
  return done;
}

void Move::scoreDeleteFull(uint32_t i, const Data& data, const IntSet& C) {
  IntSet& set = deleteSet_;
  setWithout(C, i, &set);
  const double logBF = logBFFull(set, data, cfg_);
  deleteNbh.logBF[i] = logBF;
  deleteNbh.logPost[i] = finiteOrMinusInf(data.priork.getProbConfig(set) + logBF);
  ++nEvaluated_;
}

double Move::logBFFull(const IntSet& set, const Data& data, const Config& cfg) {
  SumData& d = deleteData_;
  d.snps.clear();
  d.corrExceeded = false;
  data.sumStatsData.getZ(set, &d);
  data.corrData.getR(&d);
  // A delete neighbour never holds such a pair (its current configuration
  // does not), but any other set may: its matrix was left unfilled.
  if (d.corrExceeded) return kMinusInf;
  BF bf;
  if (data.smallEffects) {
    // The large form refuses such a configuration itself.
    if (Chol::admissible(d.R, d.z, data.nSamples)) cfg.multipleSNPs_BF_small4(d.z, d.R, &bf);
  } else {
    cfg.multipleSNPs_BF_large(d.z, d.R, &bf);
  }
  return bf.logBF;
}

void Move::scoreDeleteChol(uint32_t i, const Data& data, const IntSet& C,
                           Chol::SummaryBF* reduced) {
  IntSet& set = deleteSet_;
  setWithout(C, i, &set);
  Eigen::VectorXd& z = deleteData_.z;
  z.resize(static_cast<Eigen::Index>(set.size()));
  Eigen::Index j = 0;
  for (uint32_t s : set) z[j++] = zOf(data, s);
  const double logBF = cfg_.multipleSNPs_BF_smallDelete(z, reduced);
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

void Move::entrySet(Kind kind, uint32_t e, const IntSet& C, IntSet* out) const {
  layout_.entrySet(kind, e, C, out);
}

// Lays out the closing step over the neighbourhoods of the step (one thread,
// in the step's serial preparation, once their sizes are set).
void Move::prepareClose(const Kind* kinds, int nKinds, const Hashtable& hashtable) {
  const Scores* sc[3];
  for (int q = 0; q < nKinds; ++q) sc[q] = &scores(kinds[q]);
  closing_.prepare(kinds, sc, nKinds, &layout_, hashtable);
  nextChunk_.store(0, std::memory_order_relaxed);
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

bool Move::everyNeighbourHasPriorZero(const IntSet& C, const Data& data) const {
  IntSet set;
  for (int q = 0; q < closing_.kindCount(); ++q) {
    const Kind kind = closing_.kind(q);
    const uint32_t n = scores(kind).size();
    for (uint32_t e = 0; e < n; ++e) {
      // A change block holds no neighbour past its position's candidates.
      if (kind == Kind::Change &&
          e % layout_.changeStride >= layout_.changeCands(e / layout_.changeStride).size()) {
        continue;
      }
      layout_.entrySet(kind, e, C, &set);
      if (data.priork.getProbConfig(set) > kMinusInf) return false;
    }
  }
  return true;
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
