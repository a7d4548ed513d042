#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <limits>
#include <vector>

#include "driver/numeric.h"
#include "model/chol.h"
#include "model/configstats.h"
#include "model/corrrows.h"
#include "model/intset.h"
#include "model/neighborhood.h"
#include "model/rng.h"

class Data;
class Hashtable;

// One step of the shotgun stochastic search around the current configuration:
// scores its delete, change and add neighbours on the whole thread team, offers
// the good ones to the store and keeps one proposal per neighbourhood.
//
// Neighbours are kept as light score records: the configuration of an entry is
// implied by its position (delete i: C without its i-th SNP; add j: C with the
// j-th add candidate; change i*stride+m: C without its i-th SNP, with the m-th
// change candidate of position i), so scoring copies no set and allocates
// nothing per neighbour. Full records are built only for the drawn proposals and
// for the neighbours offered to the store.
//
// Every thread of the team calls operator() with the same arguments; the serial
// steps run in single sections followed by barriers.
class Move {
public:
  // Scores of one neighbourhood, by entry.
  struct Scores {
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

  enum class Kind { Delete, Change, Add };

  Move();
  Move(const Move&) = delete;
  Move& operator=(const Move&) = delete;

  // C: current configuration; S: candidate SNPs (C must be a subset of S).
  void operator()(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable);
  void allMoves(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable);
  void noAddMove(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable);
  void noDeleteMove(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable);

  // Draws the next current configuration from the proposals (one thread).
  IntSet sampleConfig(const Data& data);

  void setDiff(const IntSet& C, const IntSet& S);
  IntSet getSNPsMostCorr(IntSet R, const Data& data);

  // Scoring (all threads, each ends with a barrier).
  void processAdd(const IntSet& C, const Data& data);
  void processChange(const IntSet& C, const Data& data);
  void processDeleteChange(const IntSet& C, uint32_t stride, const Data& data);
  // Cholesky summary of C into `summary` (one thread).
  void getSummaryBF(bool useGivenL, const IntSet& C, const Data& data);

  // The configuration of entry e of a neighbourhood of C, written into out.
  void entrySet(Kind kind, uint32_t e, const IntSet& C, IntSet* out) const;

  static IntSet deleteSNP(uint32_t i, IntSet set);
  static uint32_t getDiff(IntSet a, IntSet b);
  void printConfig(const IntSet& C, const Data& data) const;

  // Number of neighbours scored since construction (for benchmarks).
  uint64_t nEvaluated() const { return nEvaluated_; }

  Neighborhood proposals;
  Scores deleteNbh;
  Scores addNbh;
  Scores changeNbh;
  uint32_t nDel = 0;
  uint32_t nAdd = 0;
  uint32_t nChg = 0;
  Chol::SummaryBF summary;
  Chol chol;
  IntSet addCandidates;
  IntSet changeCandidates;
  RNG rng;

private:
  void sizeDiff(const IntSet& C, const IntSet& S);
  void fillDiff(const IntSet& S);
  void teamPrepare(const IntSet& S, const Data& data);
  void prepareDeleteChange(const IntSet& C, const IntSet& S, const Data& data, bool withAdd);
  void scoreDeleteFull(uint32_t i, const IntSet& C, const Data& data);
  void scoreDeleteChol(uint32_t i, const IntSet& C, const Data& data);
  void setChangeCandidates(uint32_t i, const IntSet& C, const Data& data);
  const IntSet& positionBlock(uint32_t i, const IntSet& C, IntSet* base, uint32_t* begin,
                              uint32_t* end) const;
  const IntSet& changeCands(uint32_t i) const { return topCorr_ ? chgCands_[i] : addCandidates; }
  // Calls emit with each SNP of entry e of a neighbourhood of C, ascending.
  template <class Emit>
  void forEachMember(Kind kind, uint32_t e, const IntSet& C, Emit&& emit) const;
  // Per thread and neighbourhood: what the closing serial step needs of the
  // thread's block, gathered by every thread before it.
  struct Candidate {
    double logPost;
    uint32_t entry;
  };
  // List order: higher log posterior first, the lower entry first among equals.
  static bool ranksBefore(const Candidate& x, const Candidate& y) {
    return x.logPost > y.logPost || (x.logPost == y.logPost && x.entry < y.entry);
  }
  // Chunks are written by different threads at once: one cache line each.
  struct alignas(64) BlockStats {
    uint32_t begin = 0, end = 0;
    uint32_t nFinite = 0;
    uint32_t nAbove = 0;  // finite entries at or above the store's lowest of the step
    uint32_t lastFinite = 0;
    double max = kMinusInf;
    double sumExp = 0.0;  // sum of exp(logPost - max) over the block
    // Entries that may be offered: the first nHigh, at or above the store's
    // lowest of the step, best first; the rest, unordered, below it.
    std::vector<Candidate> above;
    std::size_t nHigh = 0;
    std::vector<std::size_t> hashes;  // of the sets of `above` while it is built
    std::vector<uint32_t> members;    // of those sets, one after the other
  };
  void prepareClose(const Kind* kinds, int nKinds);
  void gatherBlocks(const Kind* kinds, int nKinds, double threshold, bool room, const IntSet& C,
                    const Hashtable& hashtable);
  void closeStep(const Kind* kinds, int nKinds, const IntSet& C, Hashtable* hashtable);
  uint32_t drawFrom(Kind kind, int q);
  void offerFrom(Kind kind, int q, double t0, bool listsAll, const IntSet& C, Hashtable* hashtable);
  Scores& scores(Kind kind);
  const Scores& scores(Kind kind) const;

  bool cholPath_ = false;         // this step scores by updates of `summary`
  bool topCorr_ = false;          // change candidates are chosen per position
  uint32_t changeStride_ = 0;     // entries per position of changeNbh
  std::vector<IntSet> chgCands_;  // change candidates per position (top-corr)
  std::vector<ConfigStats> offers_;
  std::vector<uint32_t> order_;
  struct Head {
    double logPost;
    uint32_t chunk;
  };
  static constexpr uint32_t kMinChunk = 64;  // entries
  CorrRows rows_;                            // of C's SNPs, for the scoring
  std::vector<BlockStats> blocks_;           // chunks, by neighbourhood of the step, in order
  uint32_t chunkBegin_[4] = {};              // first chunk of each neighbourhood, then the end
  std::vector<Head> heads_;
  std::vector<uint32_t> diffRanks_;  // positions in S of the SNPs of C
  bool diffFilled_ = false;          // addCandidates was written by setDiff
  std::vector<size_t> mergePos_;
  uint64_t nEvaluated_ = 0;
};
