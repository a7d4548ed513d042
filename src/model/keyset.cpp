/*
 * Stores an exact set of IntSets with open addressing and linear probing in a power-of-two table
 * that is at most half full. A set's home slot comes from the top bits of its hash times a
 * constant. Sets longer than kInline live in long_, and their positions are reused through
 * freeLong_. erase uses backward shifting, so no tombstones are left behind.
 */
#include "model/keyset.h"

#include <algorithm>
#include <utility>

#include "base/hugepages.h"

const uint32_t* KeySet::members(const Slot& slot) const {
  return slot.n <= kInline ? slot.snps : &*long_[slot.snps[0]].begin();
}

bool KeySet::holds(const Slot& slot, const uint32_t* s, uint32_t n, uint64_t hash) const {
  // Hash and size are compared first, so most mismatches read no members.
  if (slot.hash != hash || slot.n != n) return false;
  // A plain loop: the sets are a few SNPs long, too short for a library compare.
  const uint32_t* m = members(slot);
  for (uint32_t i = 0; i < n; ++i) {
    if (m[i] != s[i]) return false;
  }
  return true;
}

std::size_t KeySet::probe(const uint32_t* s, uint32_t n, uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(hash);
  while (slots_[i].n != kEmpty && !holds(slots_[i], s, n, hash)) i = (i + 1) & mask;
  return i;
}

std::size_t KeySet::count(const uint32_t* s, uint32_t n, std::size_t hash) const {
  // This guard also covers a table that was never allocated, where probe would index an empty
  // vector.
  if (size_ == 0) return 0;
  return slots_[probe(s, n, hash)].n == kEmpty ? 0 : 1;
}

void KeySet::prefetch(std::size_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[home(hash)]);
}

bool KeySet::insert(const IntSet& s) {
  // The table grows before the insert. For example, a 9th set in 16 slots gives 2*9 = 18 > 16, so
  // the table grows to 32. An empty table starts at 16.
  if (2 * (size_ + 1) > slots_.size()) grow(std::max<std::size_t>(16, 2 * slots_.size()));
  const uint64_t hash = IntSetHasher()(s);
  Slot& slot = slots_[probe(s, hash)];
  if (slot.n != kEmpty) return false;
  slot.hash = hash;
  slot.n = static_cast<uint32_t>(s.size());
  if (slot.n <= kInline) {
    std::copy(s.begin(), s.end(), slot.snps);
  } else {
    if (freeLong_.empty()) {
      freeLong_.push_back(static_cast<uint32_t>(long_.size()));
      long_.emplace_back();
    }
    slot.snps[0] = freeLong_.back();
    freeLong_.pop_back();
    long_[slot.snps[0]] = s;
  }
  ++size_;
  return true;
}

bool KeySet::erase(const IntSet& s) {
  if (size_ == 0) return false;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = probe(s, IntSetHasher()(s));
  if (slots_[i].n == kEmpty) return false;
  if (slots_[i].n > kInline) freeLong_.push_back(slots_[i].snps[0]);
  // Backward shift: later members of the probe run move into the gap unless
  // that would put them before their home slot, so no lookup meets a hole.
  for (std::size_t j = (i + 1) & mask; slots_[j].n != kEmpty; j = (j + 1) & mask) {
    const std::size_t h = home(slots_[j].hash);
    // Slot j may fill gap i only if its home h lies outside the cyclic range (i, j]. For example,
    // with 16 slots, i = 3 and j = 5, a home of 4 stays put and a home of 2 moves.
    const bool movable = i <= j ? (h <= i || h > j) : (h <= i && h > j);
    if (movable) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i].n = kEmpty;
  --size_;
  return true;
}

void KeySet::reserve(std::size_t n) {
  std::size_t nSlots = 16;
  while (nSlots < 2 * n) nSlots *= 2;
  if (nSlots > slots_.size()) grow(nSlots);
}

void KeySet::grow(std::size_t nSlots) {
  std::vector<Slot> old;
  reserveHuge(old, nSlots);
  old.resize(nSlots);
  old.swap(slots_);
  shift_ = 64;
  // shift_ becomes 64 - log2(nSlots), for example 60 for 16 slots, so home keeps the top
  // log2(nSlots) bits.
  for (std::size_t m = nSlots; m > 1; m /= 2) --shift_;
  const std::size_t mask = nSlots - 1;
  for (const Slot& slot : old) {
    if (slot.n == kEmpty) continue;
    std::size_t i = home(slot.hash);
    while (slots_[i].n != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

bool KeySet::operator==(const KeySet& other) const {
  if (size_ != other.size_) return false;
  for (const Slot& slot : slots_) {
    if (slot.n == kEmpty) continue;
    const uint32_t* m = members(slot);
    // Both tables hash with IntSetHasher, so the stored hash is valid for other.
    const IntSet s(boost::container::ordered_unique_range, m, m + slot.n);
    if (!other.count(s, slot.hash)) return false;
  }
  return true;
}
