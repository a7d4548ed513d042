#include "model/team.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace {

// Long enough to cover the usual gap between the first and the last thread
// of a phase on an idle machine, short against a search step.
constexpr std::chrono::microseconds kSpin{30};
// Then, up to this long, the core is offered to any other runnable thread at
// every turn and kept while none wants it. A sleeping thread on this kind of
// virtual machine wakes tens to hundreds of microseconds after the release,
// and most serial steps of a search last a few tenths of a millisecond.
// bench_wholerun, 8 threads, same seed, 2026-12-13: searches 20-30% faster on
// the 1,000- and 5,000-SNP regions and on the 10,000-SNP small-effect one,
// unchanged on the 10,000-SNP large-effect one, and no slower with 2 or 4 busy
// cores. bench_search with all 8 cores busy with other work, 2026-12-13: the
// median iteration on 8 threads 1.3 to 1.9 times slower than with a sleep
// right after the spin, on 4 threads no difference beyond the noise.
constexpr std::chrono::microseconds kYield{2000};

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The futex word is the atomic's own 32-bit value.
inline int* word(std::atomic<uint32_t>* a) { return reinterpret_cast<int*>(a); }

}  // namespace

void TeamBarrier::awaitRelease(uint32_t gen) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (generation_.load(std::memory_order_acquire) != gen) return;
      spinPause();
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  // On an idle machine the release is seen at once, with no wake-up.
  const auto yieldUntil = until + kYield;
  for (;;) {
    if (generation_.load(std::memory_order_acquire) != gen) return;
    sched_yield();
    if (std::chrono::steady_clock::now() >= yieldUntil) break;
  }
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  // A release between the check and the sleep makes the futex return at once.
  while (generation_.load(std::memory_order_seq_cst) == gen) {
    syscall(SYS_futex, word(&generation_), FUTEX_WAIT_PRIVATE, static_cast<int>(gen), nullptr,
            nullptr, 0);
  }
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void TeamBarrier::wakeAll() {
  syscall(SYS_futex, word(&generation_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
