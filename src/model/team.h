#pragma once
#include <omp.h>

#include <algorithm>
#include <atomic>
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

// A barrier of the calling thread team whose waiting gives the core away
// when it is needed: a thread spins for a few tens of microseconds, then
// offers its core to any other runnable thread at every turn for up to two
// milliseconds, then sleeps until the last one arrives. The runtime's own
// barriers spin for milliseconds unless the user sets its wait policy, and
// their spinning keeps the core from threads that have work when the machine
// is shared or the team is larger than the free cores.
//
// The last thread to arrive runs the given serial step before any thread
// leaves: a step between two team phases costs one barrier, run by a thread
// that is awake already. Every thread of the team must call wait the same
// number of times; the object may serve one team after another.
class TeamBarrier {
public:
  template <class Last>
  void wait(Last&& last) {
    const uint32_t n = static_cast<uint32_t>(omp_get_num_threads());
    const uint32_t gen = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
      last();
      arrived_.store(0, std::memory_order_relaxed);
      generation_.store(gen + 1, std::memory_order_seq_cst);
      if (sleepers_.load(std::memory_order_seq_cst) != 0) wakeAll();
      return;
    }
    awaitRelease(gen);
  }
  void wait() {
    wait([] {});
  }

private:
  void awaitRelease(uint32_t gen);
  void wakeAll();
  alignas(64) std::atomic<uint32_t> arrived_{0};
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> sleepers_{0};
};
