#pragma once
#include <boost/container/flat_set.hpp>
#include <cstddef>
#include <cstdint>

// A sorted set of distinct 32-bit indexes in one contiguous array: causal
// configurations, candidate sets, used-SNP sets and dataset selections.
using IntSet = boost::container::flat_set<uint32_t>;

// The members of s as one ascending array of s.size() values.
inline const uint32_t* setData(const IntSet& s) { return s.empty() ? nullptr : &*s.begin(); }
