#pragma once
#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/intset.h"
#include "base/numeric.h"
#include "model/chol.h"

class Config;
class CorrRows;
class Data;

// The three neighbourhoods of a search step around the current configuration C.
enum class NeighbourKind { Delete, Change, Add };

// Scores of one neighbourhood, by entry.
struct NeighbourScores {
  std::vector<double> logBF;
  std::vector<double> logPost;
  void reset(uint32_t n) {
    logBF.assign(n, kMinusInf);
    logPost.assign(n, kMinusInf);
  }
  // For neighbourhoods whose scoring writes every entry: old values stay
  // until then, so no pass over the storage is made in the serial preparation.
  void resizeForScoring(uint32_t n) {
    logBF.resize(n);
    logPost.resize(n);
  }
  uint32_t size() const { return static_cast<uint32_t>(logPost.size()); }
};

// How the entries of a step's neighbourhoods map to configurations: the
// configuration of an entry is implied by its position (delete i: C without
// its i-th SNP; add j: C with the j-th add candidate; change i*stride+m: C
// without its i-th SNP, with the m-th change candidate of position i), so
// scoring copies no set.
struct NeighbourLayout {
  const IntSet* addCandidates = nullptr;
  uint32_t changeStride = 0;
  // Change candidates per position; null when every position takes the add
  // candidates.
  const std::vector<IntSet>* changeCandidates = nullptr;

  const IntSet& changeCands(uint32_t i) const {
    return changeCandidates != nullptr ? (*changeCandidates)[i] : *addCandidates;
  }
  // Calls emit with each SNP of entry e of a neighbourhood of C, ascending.
  // Candidates are never members of C.
  template <class Emit>
  void forEachMember(NeighbourKind kind, uint32_t e, const IntSet& C, Emit&& emit) const {
    uint32_t leftOut = UINT32_MAX;
    uint32_t added = 0;
    bool adding = kind != NeighbourKind::Delete;
    if (kind == NeighbourKind::Delete) {
      leftOut = e;
    } else if (kind == NeighbourKind::Add) {
      added = *(addCandidates->begin() + e);
    } else {
      leftOut = e / changeStride;
      added = *(changeCands(leftOut).begin() + e % changeStride);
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
  // The configuration of entry e, written into out (its room kept).
  void entrySet(NeighbourKind kind, uint32_t e, const IntSet& C, IntSet* out) const;
};

// Work storage of one thread's scoring, kept from chunk to chunk and from
// step to step: its room only grows, so the kernels allocate nothing once it
// fits the step's configurations. Threads write their own at once: one cache
// line apiece at least.
struct alignas(64) ScoringWork {
  IntSet base;                      // the base set of the entries being scored
  IntSet set;                       // a neighbour, for its prior
  std::vector<const double*> rows;  // the base's kept correlation rows
  Eigen::VectorXd r;                // a candidate's correlations with the base
  Eigen::VectorXd x;                // a column of the inverse of g's factor
  Eigen::VectorXd w;                // the base's z-scores solved with g's factor
  Eigen::MatrixXd g;                // the base's factor, with room for one more row
  // Room for a base of n - 1 SNPs and one more: at least n entries in r, x
  // and w, and n rows and columns in g.
  void fit(Eigen::Index n) {
    if (g.rows() >= n) return;
    r.resize(n);
    x.resize(n);
    w.resize(n);
    g.resize(n, n);
  }
};

// The scoring kernels: pure functions of their arguments (the work storage
// aside), so any split of a neighbourhood's entries over the team gives the
// same scores.

// Scores the extensions of base set B by the candidates cands[begin .. end)
// into entries offset + m of sc: by updates of `summary` (B's Cholesky
// summary) when it is given, else with the full-matrix forms on B's matrix
// bordered by the candidate's row. A pair above the threshold, or a
// configuration that the search does not score (Chol::admissible; the large
// form refuses one itself), leaves the entry at minus infinity. Returns the
// number of entries scored. B must not be work->set.
uint64_t scoreExtensions(const Data& data, const CorrRows& rows, const Config& cfg, const IntSet& B,
                         const IntSet& cands, uint32_t begin, uint32_t end, uint32_t offset,
                         const Chol::SummaryBF* summary, NeighbourScores& sc, ScoringWork* work);

// One-SNP sets {cands[m]} for m in [begin, end) into entries m of sc.
uint64_t scoreSingles(const Data& data, const Config& cfg, const IntSet& cands, uint32_t begin,
                      uint32_t end, NeighbourScores& sc, ScoringWork* work);

// base without its i-th smallest member, into out (no allocation once out has room).
void setWithout(const IntSet& base, uint32_t i, IntSet* out);
