#pragma once
#include <boost/container/flat_set.hpp>
#include <boost/functional/hash.hpp>
#include <cstddef>
#include <cstdint>

// A sorted set of distinct 32-bit indexes in one contiguous array: causal
// configurations, candidate sets, used-SNP sets and dataset selections.
using IntSet = boost::container::flat_set<uint32_t>;

// The members of s as one ascending array of s.size() values.
inline const uint32_t* setData(const IntSet& s) { return s.empty() ? nullptr : &*s.begin(); }

// Hash of an IntSet for the top-configuration store: hash_combine over the
// elements in ascending order, starting from 0.
struct IntSetHasher {
  std::size_t operator()(const IntSet& s) const { return of(setData(s), s.size()); }
  // The same hash of the ascending members first[0 .. n).
  static std::size_t of(const uint32_t* first, std::size_t n) {
    std::size_t seed = 0;
    for (std::size_t i = 0; i < n; ++i) boost::hash_combine(seed, first[i]);
    return seed;
  }
};
