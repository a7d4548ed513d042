#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/intset.h"
#include "model/configstats.h"
#include "model/neighbourscoring.h"

class Hashtable;
class Neighborhood;
struct RNG;

// The closing step of a search move: gathers each neighbourhood's statistics
// and offerable entries chunk by chunk on the team, then (one thread) draws
// one proposal from each neighbourhood in proportion to its posterior and
// offers the neighbours to the store, best first: every scored one while the
// store has room, only those above its lowest once it is full.
class ClosingStep {
public:
  // One thread, once the neighbourhoods of the step are sized: lays out the
  // chunks. scores[q] is the neighbourhood of kind kinds[q]; the pointers
  // and the layout must stay valid until the step closes.
  // The store must not change from here until close.
  void prepare(const NeighbourKind* kinds, const NeighbourScores* const* scores, int count,
               const NeighbourLayout* layout, const Hashtable& hashtable);
  // The chunks of the step: chunk c holds entries [begin, end) of
  // neighbourhood q. Every chunk must be gathered, by any thread, before close.
  uint32_t chunkCount() const { return chunkBegin_[count_]; }
  // The neighbourhoods of the step: kind(0 .. kindCount() - 1).
  int kindCount() const { return count_; }
  NeighbourKind kind(int q) const { return kinds_[q]; }
  void chunkRange(uint32_t c, int* q, uint32_t* begin, uint32_t* end) const;
  void gatherChunk(uint32_t c, const IntSet& C, const Hashtable& hashtable);
  // One thread, after the gathering of every chunk: the draws into
  // proposals, then the offers.
  void close(const IntSet& C, RNG& rng, Neighborhood* proposals, Hashtable* hashtable);

private:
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
    uint32_t lastFinite = 0;
    double max = kMinusInf;
    double sumExp = 0.0;  // sum of exp(logPost - max) over the block
    // Entries that may be offered, best first: every scored one that the
    // store does not hold while it has room, else those at or above its lowest.
    std::vector<Candidate> above;
    std::vector<std::size_t> hashes;  // of the sets of `above` while it is built
    std::vector<uint32_t> members;    // of those sets, one after the other
  };
  struct Head {
    double logPost;
    uint32_t chunk;
  };
  static constexpr uint32_t kMinChunk = 64;  // entries
  static constexpr int kMaxKinds = 3;

  uint32_t drawFrom(int q, RNG& rng);
  // The offers of one neighbourhood, in the steps below.
  void offerFrom(int q, const IntSet& C, Hashtable* hashtable);
  void mergeHeads(int q, double cut);
  void offerOrdered(int q, const IntSet& C, Hashtable* hashtable);

  int count_ = 0;
  NeighbourKind kinds_[kMaxKinds] = {};
  const NeighbourScores* scores_[kMaxKinds] = {};
  const NeighbourLayout* layout_ = nullptr;
  double t0_ = 0.0;                          // the store's lowest when the gathering began
  bool room_ = false;                        // the store had room then
  std::vector<BlockStats> blocks_;           // chunks, by neighbourhood of the step, in order
  uint32_t chunkBegin_[kMaxKinds + 1] = {};  // first chunk of each neighbourhood, then the end
  std::vector<ConfigStats> offers_;
  std::vector<uint32_t> order_;
  std::vector<Head> heads_;
  std::vector<std::size_t> mergePos_;
};
