#pragma once
// Large tables read at random places (the correlation triangle, the store's
// key table) are backed by huge pages where the system grants them on
// request: one address-translation entry then covers 2 MB rather than 4 kB,
// which removes most translation misses from their lookups.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

// Room for n elements in v, with huge pages asked for the 2 MB-aligned part of
// that room before any of it is touched. Throws as reserve does.
template <class T, class Allocator>
void reserveHuge(std::vector<T, Allocator>& v, std::size_t n) {
  v.reserve(n);
#ifdef MADV_HUGEPAGE
  const uintptr_t huge = uintptr_t(2) << 20;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(v.data());
  const uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const uintptr_t last = (begin + v.capacity() * sizeof(T)) & ~(huge - 1);
  // Only advice: where it is refused the table works the same on small pages.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

// Takes the first-touch faults of a freshly reserved table on a thread of its
// own, front to back in 2 MB steps, while the caller fills the table: the
// kernel's clearing of new pages (slow on first use of a virtual machine's
// memory) then overlaps the caller's work and does not stall it
// (bench_wholerun, input stage of the 10,000-SNP regions, 2026-12-13). Only advice: where
// the kernel lacks it the caller takes the faults itself, as without it.
class BackgroundFaults {
public:
  BackgroundFaults(void* begin, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + huge - 1) & ~(huge - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(huge - 1);
    if (last <= first + huge) return;  // a small table is not worth a thread
    try {
      thread_ = std::thread([this, first, last] {
        for (uintptr_t at = first; at < last; at += huge) {
          if (stop_.load(std::memory_order_relaxed)) return;
          if (madvise(reinterpret_cast<void*>(at), huge, MADV_POPULATE_WRITE) != 0) return;
        }
      });
    } catch (const std::exception&) {
      // no thread to spare: the caller takes the faults
    }
#else
    (void)begin;
    (void)bytes;
#endif
  }
  BackgroundFaults(const BackgroundFaults&) = delete;
  BackgroundFaults& operator=(const BackgroundFaults&) = delete;
  ~BackgroundFaults() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
