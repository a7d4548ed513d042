#include "model/closingstep.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "model/hashtable.h"
#include "model/neighborhood.h"
#include "model/rng.h"

namespace {

// exp(x - shift) for x <= shift. Below -746 the result is exactly zero, so
// the library's slow underflow path is skipped; minus infinity also gives zero.
inline double expShifted(double x, double shift) {
  const double d = x - shift;
  return d < -746.0 ? 0.0 : std::exp(d);
}

}  // namespace

// A few chunks per thread let the team balance the gathering, whose cost per
// entry depends on the scores.
void ClosingStep::prepare(const NeighbourKind* kinds, const NeighbourScores* const* scores,
                          int count, const NeighbourLayout* layout, const Hashtable& hashtable) {
  const uint32_t team = static_cast<uint32_t>(omp_get_num_threads());
  count_ = count;
  layout_ = layout;
  t0_ = hashtable.minLogPost();
  room_ = hashtable.heap.size() < hashtable.capacity;
  uint32_t total = 0;
  for (int q = 0; q < count; ++q) {
    kinds_[q] = kinds[q];
    scores_[q] = scores[q];
    chunkBegin_[q] = total;
    const uint32_t n = scores[q]->size();
    total += std::min((n + kMinChunk - 1) / kMinChunk, 4 * team);
  }
  chunkBegin_[count] = total;
  if (blocks_.size() < total) blocks_.resize(total);
}

void ClosingStep::chunkRange(uint32_t c, int* q, uint32_t* begin, uint32_t* end) const {
  int k = 0;
  while (c >= chunkBegin_[k + 1]) ++k;
  // Contiguous chunks in order, the first n % count one entry longer.
  const uint32_t n = scores_[k]->size();
  const uint32_t count = chunkBegin_[k + 1] - chunkBegin_[k];
  const uint32_t i = c - chunkBegin_[k];
  const uint32_t len = n / count;
  const uint32_t extra = n % count;
  *q = k;
  *begin = i * len + std::min(i, extra);
  *end = *begin + len + (i < extra ? 1u : 0u);
}

// Maximum, finite count and exponential sum of one chunk, and the chunk's
// entries that may be offered, best first.
//
// A configuration the store holds is never taken a second time in this step:
// while the store has room nothing leaves it, and once it is full a record
// leaves only as the lowest, which a re-offer cannot beat. The neighbourhoods
// of one step hold sets of different sizes and no set twice, so nothing the
// step offers becomes held before its own turn. While the store has room the
// lists keep every scored entry not held, since every one is offered then;
// once it is full they keep only those at or above its lowest, which only
// rises while it is full.
void ClosingStep::gatherChunk(uint32_t chunk, const IntSet& C, const Hashtable& hashtable) {
  const double threshold = t0_;
  const bool room = room_;
  const uint32_t k = static_cast<uint32_t>(C.size());
  int q = 0;
  BlockStats& b = blocks_[chunk];
  chunkRange(chunk, &q, &b.begin, &b.end);
  const NeighbourScores& sc = *scores_[q];
  const NeighbourKind kind = kinds_[q];
  uint32_t nFinite = 0;
  uint32_t lastFinite = 0;
  double max = kMinusInf;
  b.above.clear();
  b.hashes.clear();
  // Neighbours are looked up from their members, kept side by side for
  // both passes: building an IntSet for each costs more than the lookup.
  b.members.clear();
  const uint32_t width = kind == NeighbourKind::Delete ? k - 1
                         : kind == NeighbourKind::Add  ? k + 1
                                                       : k;
  const auto emit = [&b](uint32_t v) { b.members.push_back(v); };
  for (uint32_t e = b.begin; e < b.end; ++e) {
    const double v = sc.logPost[e];
    if (v == kMinusInf) continue;
    ++nFinite;
    lastFinite = e;
    if (v > max) max = v;
    if (!room && v < threshold) continue;
    // The slots of all lookups are requested first, so that their loads
    // overlap rather than follow one another.
    const std::size_t at = b.members.size();
    layout_->forEachMember(kind, e, C, emit);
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
  double sumExp = 0.0;
  if (nFinite > 0) {
    for (uint32_t e = b.begin; e < b.end; ++e) sumExp += expShifted(sc.logPost[e], max);
  }
  b.nFinite = nFinite;
  b.lastFinite = lastFinite;
  b.max = max;
  b.sumExp = sumExp;
  // Sorted with their values beside them: no lookups into the scores.
  std::sort(b.above.begin(), b.above.end(), ranksBefore);
}

// The draws sort nothing: a weighted draw over the entries in place has the
// same distribution as one over the sorted list. The offers pass, best first,
// every scored neighbour while the store has room, and once it is full those
// above its lowest.
void ClosingStep::close(const IntSet& C, RNG& rng, Neighborhood* proposals, Hashtable* hashtable) {
  for (int q = 0; q < count_; ++q) {
    const uint32_t pick = drawFrom(q, rng);
    const NeighbourScores& sc = *scores_[q];
    if (pick != UINT32_MAX && isFinite(sc.logBF[pick])) {
      proposals->configs.emplace_back();
      ConfigStats& r = proposals->configs.back();
      layout_->entrySet(kinds_[q], pick, C, &r.snps);
      r.logBF = sc.logBF[pick];
      r.logPost = sc.logPost[pick];
    }
  }
  for (int q = 0; q < count_; ++q) offerFrom(q, C, hashtable);
}

// Index of the entry drawn from a neighbourhood, or UINT32_MAX when none has a
// usable log posterior.
uint32_t ClosingStep::drawFrom(int q, RNG& rng) {
  const NeighbourScores& sc = *scores_[q];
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

// The lists hold every entry that can enter: all scored ones while the store
// had room when the gathering began, and otherwise those at or above its
// lowest then, below which a full store's lowest never falls. The store's
// room is read anew for each neighbourhood, as the offers of the one before
// may have filled it.
void ClosingStep::offerFrom(int q, const IntSet& C, Hashtable* hashtable) {
  const double cut =
      hashtable->heap.size() < hashtable->capacity ? kMinusInf : hashtable->minLogPost();
  order_.clear();
  mergeHeads(q, cut);
  offerOrdered(q, C, hashtable);
}

// A merge of the chunks' lists, down to cut, through a heap of their heads:
// best value first, the earlier chunk first among equals.
void ClosingStep::mergeHeads(int q, double cut) {
  const BlockStats* blocks = &blocks_[chunkBegin_[q]];
  const uint32_t nChunks = chunkBegin_[q + 1] - chunkBegin_[q];
  std::vector<size_t>& pos = mergePos_;
  std::vector<Head>& heads = heads_;
  const auto later = [](const Head& x, const Head& y) {
    return x.logPost < y.logPost || (x.logPost == y.logPost && x.chunk > y.chunk);
  };
  heads.clear();
  pos.assign(nChunks, 0);
  for (uint32_t b = 0; b < nChunks; ++b) {
    const BlockStats& blk = blocks[b];
    if (!blk.above.empty()) heads.push_back({blk.above[0].logPost, b});
  }
  std::make_heap(heads.begin(), heads.end(), later);
  while (!heads.empty() && heads.front().logPost >= cut) {
    std::pop_heap(heads.begin(), heads.end(), later);
    const uint32_t b = heads.back().chunk;
    const BlockStats& blk = blocks[b];
    order_.push_back(blk.above[pos[b]++].entry);
    if (pos[b] < blk.above.size()) {
      heads.back().logPost = blk.above[pos[b]].logPost;
      std::push_heap(heads.begin(), heads.end(), later);
    } else {
      heads.pop_back();
    }
  }
}

// The entries of order_ to the store, one at a time.
void ClosingStep::offerOrdered(int q, const IntSet& C, Hashtable* hashtable) {
  const NeighbourScores& sc = *scores_[q];
  const NeighbourKind kind = kinds_[q];
  if (offers_.size() != 1) offers_.resize(1);
  ConfigStats& rec = offers_[0];
  // The store's slots for the offers are requested together up front.
  for (uint32_t e : order_) {
    layout_->entrySet(kind, e, C, &rec.snps);
    hashtable->keys.prefetch(IntSetHasher()(rec.snps));
  }
  for (uint32_t e : order_) {
    const double v = sc.logPost[e];
    // A full store takes only records above its lowest, which only rises
    // while it is full: the rest of the list, best first, cannot enter.
    if (hashtable->heap.size() >= hashtable->capacity && !(v > hashtable->minLogPost())) break;
    layout_->entrySet(kind, e, C, &rec.snps);
    rec.logBF = sc.logBF[e];
    rec.logPost = v;
    hashtable->insert(offers_);
  }
}
