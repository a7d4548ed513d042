#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/intset.h"
#include "model/intsethasher.h"

// The configurations held by the store: an exact hash set of IntSets with
// open addressing (linear probing, at most half full). A slot keeps the hash
// and, for sets of up to kInline SNPs, the SNPs themselves in one cache line,
// so that a lookup usually reads a single line and an insert allocates
// nothing. The search looks up thousands of neighbours per step here.
// Measured side by side with std::unordered_set<IntSet, IntSetHasher> holding
// 50,000 sets: lookups 1.15x and insert + erase 1.4x faster, and a neighbour is
// looked up from its members and hash without building its set (the standard
// set needs one allocation per lookup); bench_store and bench_search time it
// in use (2026-12-13).
class KeySet {
public:
  static constexpr uint32_t kInline = 13;

  // True when s was not held and is now.
  bool insert(const IntSet& s);
  // True when s was held and is no longer.
  bool erase(const IntSet& s);
  std::size_t count(const IntSet& s) const { return count(s, IntSetHasher()(s)); }
  // hash must be IntSetHasher()(s).
  std::size_t count(const IntSet& s, std::size_t hash) const {
    return count(setData(s), static_cast<uint32_t>(s.size()), hash);
  }
  // The set of the ascending members s[0 .. n), given without building it;
  // hash must be IntSetHasher::of(s, n).
  std::size_t count(const uint32_t* s, uint32_t n, std::size_t hash) const;
  // Starts loading the slot where a set of this hash would be looked up.
  void prefetch(std::size_t hash) const;
  std::size_t size() const { return size_; }
  // Room for n sets without growing.
  void reserve(std::size_t n);
  // The same sets.
  bool operator==(const KeySet& other) const;
  bool operator!=(const KeySet& other) const { return !(*this == other); }

private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct alignas(64) Slot {
    uint64_t hash = 0;
    uint32_t n = kEmpty;  // number of SNPs; kEmpty marks a free slot
    // The SNPs when n <= kInline; otherwise snps[0] indexes long_.
    uint32_t snps[kInline] = {};
  };

  std::size_t home(uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  const uint32_t* members(const Slot& slot) const;
  bool holds(const Slot& slot, const uint32_t* s, uint32_t n, uint64_t hash) const;
  // The slot holding the set s[0 .. n), or the free slot where the probe for it ends.
  std::size_t probe(const uint32_t* s, uint32_t n, uint64_t hash) const;
  std::size_t probe(const IntSet& s, uint64_t hash) const {
    return probe(setData(s), static_cast<uint32_t>(s.size()), hash);
  }
  void grow(std::size_t nSlots);

  std::vector<Slot> slots_;
  std::vector<IntSet> long_;        // sets of more than kInline SNPs
  std::vector<uint32_t> freeLong_;  // unused positions of long_
  std::size_t size_ = 0;
  uint32_t shift_ = 64;  // 64 - log2(number of slots)
};
