#pragma once
#include <omp.h>

#include <algorithm>
#include <cstdint>

// The contiguous block [begin, end) of n items that the calling thread of the
// team works on: thread t of P takes floor(n/P) items, one more when
// t < n mod P, in thread order.
inline void blockRange(uint32_t n, uint32_t* begin, uint32_t* end) {
  const uint32_t P = static_cast<uint32_t>(omp_get_num_threads());
  const uint32_t t = static_cast<uint32_t>(omp_get_thread_num());
  const uint32_t q = n / P;
  const uint32_t r = n % P;
  *begin = t * q + std::min(t, r);
  *end = *begin + q + (t < r ? 1u : 0u);
}
