#pragma once
// Large tables read at random places (the correlation triangle, the store's
// key table) are backed by huge pages where the system grants them on
// request: one address-translation entry then covers 2 MB instead of 4 kB,
// which removes most translation misses from their lookups.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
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
