#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/chol.h"
#include "model/closingstep.h"
#include "model/configstats.h"
#include "model/corrrows.h"
#include "model/intset.h"
#include "model/neighborhood.h"
#include "model/neighbourscoring.h"
#include "model/rng.h"

class Data;
class Hashtable;

// One step of the shotgun stochastic search around the current configuration:
// scores its delete, change and add neighbours on the whole thread team, and
// hands them to the closing step, which offers the good ones to the store and
// keeps one proposal per neighbourhood.
//
// Neighbours are kept as light score records laid out by position (see
// NeighbourLayout), so scoring copies no set and allocates nothing per
// neighbour. Full records are built only for the drawn proposals and for the
// neighbours offered to the store.
//
// Every thread of the team calls operator() with the same arguments; the serial
// steps run in single sections followed by barriers.
class Move {
public:
  using Scores = NeighbourScores;
  using Kind = NeighbourKind;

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
  void prepareDeleteChange(const IntSet& C, const IntSet& S, const Data& data, bool withAdd,
                           const Hashtable& hashtable);
  void prepareClose(const Kind* kinds, int nKinds, const Hashtable& hashtable);
  void scoreDeleteFull(uint32_t i, const IntSet& C, const Data& data);
  void scoreDeleteChol(uint32_t i, const IntSet& C, const Data& data);
  void setChangeCandidates(uint32_t i, const IntSet& C, const Data& data);
  const IntSet& changeCands(uint32_t i) const { return layout_.changeCands(i); }
  const IntSet& positionBlock(uint32_t i, const IntSet& C, IntSet* base, uint32_t* begin,
                              uint32_t* end) const;
  void closeStep(const IntSet& C, Hashtable* hashtable);
  Scores& scores(Kind kind);

  bool cholPath_ = false;         // this step scores by updates of `summary`
  bool topCorr_ = false;          // change candidates are chosen per position
  std::vector<IntSet> chgCands_;  // change candidates per position (top-corr)
  NeighbourLayout layout_;
  ClosingStep closing_;
  CorrRows rows_;                    // of C's SNPs, for the scoring
  std::vector<uint32_t> diffRanks_;  // positions in S of the SNPs of C
  bool diffFilled_ = false;          // addCandidates was written by setDiff
  uint64_t nEvaluated_ = 0;
};
