#pragma once
#include <Eigen/Dense>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/intset.h"
#include "base/sumdata.h"
#include "model/chol.h"
#include "model/closingstep.h"
#include "model/config.h"
#include "model/configstats.h"
#include "model/corrrows.h"
#include "model/neighborhood.h"
#include "model/neighbourscoring.h"
#include "model/rng.h"
#include "model/team.h"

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
// A step runs in three phases: a serial preparation, the team's scoring and
// gathering of the neighbourhoods in chunks that any thread takes (every
// entry's score is a function of the entry alone, so the split does not
// change it), and the serial closing step. operator() runs one whole step on
// every thread; a caller that has serial work of its own between steps calls
// the phases itself and chains them with `barrier`.
class Move {
public:
  using Scores = NeighbourScores;
  using Kind = NeighbourKind;

  Move();
  Move(const Move&) = delete;
  Move& operator=(const Move&) = delete;

  // C: current configuration; S: candidate SNPs (C must be a subset of S).
  // Every thread.
  void operator()(const IntSet& C, const IntSet& S, const Data& data, Hashtable* hashtable);
  // One thread, the team waiting: prepares the step around C (the serial
  // part of noDeleteMove, noAddMove or allMoves by the size of C). The store
  // must not change until close.
  void prepare(const IntSet& C, const IntSet& S, const Data& data, const Hashtable& hashtable);
  // Every thread, after prepare: the team's part of the step. Ends when the
  // calling thread finds no more chunks; close runs after every thread's.
  void score(const IntSet& C, const IntSet& S, const Data& data, const Hashtable& hashtable);
  // One thread: draws one proposal per neighbourhood and offers the neighbours.
  void close(const IntSet& C, Hashtable* hashtable);

  // Serial preparation of each move step.
  void allMoves(const IntSet& C, const IntSet& S, const Data& data, const Hashtable& hashtable);
  void noAddMove(const IntSet& C, const IntSet& S, const Data& data, const Hashtable& hashtable);
  void noDeleteMove(const IntSet& C, const IntSet& S, const Data& data, const Hashtable& hashtable);

  // Draws the next current configuration from the proposals (one thread).
  IntSet sampleConfig(const Data& data);
  // Whether every neighbour of the step around C has prior 0 (one thread,
  // after close); a pass over every neighbour, for a step without a proposal.
  bool everyNeighbourHasPriorZero(const IntSet& C, const Data& data) const;
  // Natural-log Bayes factor of a configuration from its z-scores and
  // correlation matrix; minus infinity when it cannot be scored (one thread).
  double logBFFull(const IntSet& set, const Data& data, const Config& cfg);

  void setDiff(const IntSet& C, const IntSet& S);
  IntSet getSNPsMostCorr(IntSet R, const Data& data);

  // Scoring of the entries [begin, end) of a neighbourhood (any thread, with
  // its own work storage).
  uint64_t processAdd(const IntSet& C, const Data& data, uint32_t begin, uint32_t end,
                      ScoringWork* work);
  uint64_t processChange(const Data& data, uint32_t begin, uint32_t end, ScoringWork* work);
  uint64_t processDeleteChange(const IntSet& C, const Data& data, uint32_t begin, uint32_t end,
                               ScoringWork* work);
  // Cholesky summary of C into `summary` (one thread).
  void getSummaryBF(bool useGivenL, const IntSet& C, const Data& data);

  // The configuration of entry e of a neighbourhood of C, written into out.
  void entrySet(Kind kind, uint32_t e, const IntSet& C, IntSet* out) const;

  // Number of neighbours scored since construction (for benchmarks).
  uint64_t nEvaluated() const { return nEvaluated_.load(); }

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
  TeamBarrier barrier;

  // Part of the interface; not called by the program.
  // The set without its i-th smallest member.
  static IntSet deleteSNP(uint32_t i, IntSet set);
  // The smallest member of a that b does not hold.
  static uint32_t getDiff(IntSet a, IntSet b);
  // Prints the proposals, each as a delete, change or add of C.
  void printConfig(const IntSet& C, const Data& data) const;

private:
  void sizeDiff(const IntSet& C, const IntSet& S);
  void fillDiff(const IntSet& S);
  void prepareDeleteChange(const IntSet& C, const IntSet& S, const Data& data, bool withAdd,
                           const Hashtable& hashtable);
  void prepareClose(const Kind* kinds, int nKinds, const Hashtable& hashtable);
  void scoreDeleteFull(uint32_t i, const Data& data, const IntSet& C);
  void scoreDeleteChol(uint32_t i, const Data& data, const IntSet& C, Chol::SummaryBF* reduced);
  void setChangeCandidates(uint32_t i, const IntSet& C, const Data& data);
  const IntSet& changeCands(uint32_t i) const { return layout_.changeCands(i); }
  Scores& scores(Kind kind);
  const Scores& scores(Kind kind) const;

  bool cholPath_ = false;         // this step scores by updates of `summary`
  bool topCorr_ = false;          // change candidates are chosen per position
  bool noDelete_ = false;         // the step's change neighbours are one-SNP sets
  std::vector<IntSet> chgCands_;  // change candidates per position (top-corr)
  // The step's evaluator, built in its preparation (with its copy of the
  // prior variances) for every neighbour of the step.
  Config cfg_{0, {}};
  // Per position i of C on the Cholesky path: the summary of C without its
  // i-th SNP, from which the change neighbours of position i are scored.
  std::vector<Chol::SummaryBF> posSummary_;
  // Work storage of the delete neighbours, kept from step to step.
  IntSet deleteSet_;
  SumData deleteData_;
  SumData summaryData_;  // of C, for its Cholesky summary
  Eigen::MatrixXd factorWork_;
  std::vector<double> rotWork_;
  NeighbourLayout layout_;
  std::vector<ScoringWork> work_;  // of each thread of the team, by thread number
  ClosingStep closing_;
  CorrRows rows_;                       // of C's SNPs, for the scoring
  std::atomic<uint32_t> nextChunk_{0};  // the next chunk of the step to take
  std::vector<uint32_t> diffRanks_;     // positions in S of the SNPs of C
  bool diffFilled_ = false;             // addCandidates was written by setDiff
  std::atomic<uint64_t> nEvaluated_{0};
};
