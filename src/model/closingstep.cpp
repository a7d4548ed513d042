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
// lists keep every entry not held, whatever its log posterior, because the
// offers may then reach below the current lowest; once it is full they keep
// only those at or above it.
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
  uint32_t nAbove = 0;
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
    if (v >= threshold) ++nAbove;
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
  // Entries below the store's lowest are offered only in the rare steps
  // whose offers reach below it, which sort them then: most entries of a
  // step lie there while the store has room.
  const auto high = std::partition(b.above.begin(), b.above.end(), [threshold](const Candidate& x) {
    return x.logPost >= threshold;
  });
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

// The draws sort nothing: a weighted draw over the entries in place has the
// same distribution as one over the sorted list. The offers pass, best first,
// the neighbours whose log posterior reaches the store's lowest -- or all
// scored ones where the threshold search over the sorted list runs into its
// tail of unscored entries and returns the whole list.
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
  for (int q = 0; q < count_; ++q) offerFrom(q, t0_, room_, C, hashtable);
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

// listsAll: the gathered lists hold every entry the store did not hold.
void ClosingStep::offerFrom(int q, double t0, bool listsAll, const IntSet& C,
                            Hashtable* hashtable) {
  if (finiteCount(q) == 0) return;
  const double t = hashtable->minLogPost();
  // Entries below t can enter only while the store has room, and only where
  // the threshold search over the sorted list returns the whole list.
  const bool all = hashtable->heap.size() < hashtable->capacity && offersAll(q, t0, t);
  // The gathered lists hold every entry that can enter, unless they were cut
  // at t0 and inserts of an earlier neighbourhood lowered the store's minimum
  // below it (they cannot, as only a store with room gets lower, and then the
  // lists were not cut); the whole neighbourhood is scanned then.
  order_.clear();
  if (listsAll || (t >= t0 && !all)) {
    mergeGathered(q, all ? kMinusInf : t, t0);
  } else {
    sortScanned(q, t, all);
  }
  offerOrdered(q, C, hashtable);
}

uint32_t ClosingStep::finiteCount(int q) const {
  uint32_t nFinite = 0;
  for (uint32_t b = chunkBegin_[q]; b < chunkBegin_[q + 1]; ++b) nFinite += blocks_[b].nFinite;
  return nFinite;
}

// Whether the offers of a store with room reach the unscored tail of the
// sorted list, and so take every scored entry.
bool ClosingStep::offersAll(int q, double t0, double t) const {
  const NeighbourScores& sc = *scores_[q];
  const BlockStats* blocks = &blocks_[chunkBegin_[q]];
  const uint32_t nChunks = chunkBegin_[q + 1] - chunkBegin_[q];
  const uint32_t n = sc.size();
  const uint32_t nFinite = finiteCount(q);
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
  return first > nAbove;
}

// The entries at or above cut from the chunks' lists, best first: those at or
// above t0 first; those below it, lower than all of them, follow when the
// offers reach below t0.
void ClosingStep::mergeGathered(int q, double cut, double t0) {
  mergeHeads(q, false, cut);
  if (cut < t0) {
    for (uint32_t b = chunkBegin_[q]; b < chunkBegin_[q + 1]; ++b) {
      BlockStats& blk = blocks_[b];
      std::sort(blk.above.begin() + blk.nHigh, blk.above.end(), ranksBefore);
    }
    mergeHeads(q, true, cut);
  }
}

// A merge of the chunks' lists (the parts at or above the store's lowest of
// the step, or with low those below it) through a heap of their heads: best
// value first, the earlier chunk first among equals.
void ClosingStep::mergeHeads(int q, bool low, double cut) {
  const BlockStats* blocks = &blocks_[chunkBegin_[q]];
  const uint32_t nChunks = chunkBegin_[q + 1] - chunkBegin_[q];
  std::vector<size_t>& pos = mergePos_;
  std::vector<Head>& heads = heads_;
  const auto later = [](const Head& x, const Head& y) {
    return x.logPost < y.logPost || (x.logPost == y.logPost && x.chunk > y.chunk);
  };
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
}

// The scored entries at or above t (all of them with all), best first, from
// the neighbourhood itself.
void ClosingStep::sortScanned(int q, double t, bool all) {
  const NeighbourScores& sc = *scores_[q];
  const uint32_t n = sc.size();
  for (uint32_t e = 0; e < n; ++e) {
    if (sc.logPost[e] != kMinusInf && (all || sc.logPost[e] >= t)) order_.push_back(e);
  }
  std::sort(order_.begin(), order_.end(), [&sc](uint32_t a, uint32_t b) {
    return ranksBefore({sc.logPost[a], a}, {sc.logPost[b], b});
  });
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
