#pragma once
#include <boost/container/flat_set.hpp>
#include <boost/functional/hash.hpp>
#include <cstddef>
#include <cstdint>

// A sorted set of distinct 32-bit indexes in one contiguous array: causal
// configurations, candidate sets, used-SNP sets and dataset selections.
using IntSet = boost::container::flat_set<uint32_t>;

// Hash of an IntSet for the top-configuration store: hash_combine over the
// elements in ascending order, starting from 0.
struct IntSetHasher {
  std::size_t operator()(const IntSet& s) const {
    std::size_t seed = 0;
    for (uint32_t v : s) boost::hash_combine(seed, v);
    return seed;
  }
};
