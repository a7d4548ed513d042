// Preloaded into the program by bench_wholerun --same-seed: the wall clock
// reads one fixed instant, so every run seeds its search alike and walks the
// same path. Timing clocks (monotonic and the others) are left alone, so the
// benchmark's stage times stay true.
#include <dlfcn.h>
#include <time.h>

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
  using Real = int (*)(clockid_t, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  if (id == CLOCK_REALTIME) {
    ts->tv_sec = 1700000000;
    ts->tv_nsec = 123456789;
    return 0;
  }
  return real(id, ts);
}
