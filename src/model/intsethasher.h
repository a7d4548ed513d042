#pragma once
// The store's hash of a configuration, apart from base/intset.h so that only
// the store compiles Boost's hash (and the string streams it brings).
#include <boost/functional/hash.hpp>
#include <cstddef>
#include <cstdint>

#include "base/intset.h"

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
