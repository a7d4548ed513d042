#pragma once
// Pieces of the run driver that are worth testing on their own: the run-time
// text and the thread team of one fine-mapping pass.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/log.h"

// "<h> hours, <m> minutes, <s> seconds" of a span in nanoseconds, each part
// truncated.
inline std::string runTimeText(int64_t ns) {
  const int64_t hour = 3600000000000LL, minute = 60000000000LL, second = 1000000000LL;
  return std::to_string(ns / hour) + " hours, " + std::to_string((ns % hour) / minute) +
         " minutes, " + std::to_string((ns % hour) % minute / second) + " seconds";
}

// The team size a pass requests for --n-threads. Any count up to 4294967295
// is a valid option value, but the runtime cannot start billions of threads
// (it runs out of memory and aborts), so the request is bounded by the
// runtime's thread limit and by a generous multiple of the processors.
inline int teamSize(uint32_t requested) {
  const int64_t cap = std::min<int64_t>(omp_get_thread_limit(),
                                        std::max<int64_t>(1024, 4 * int64_t(omp_get_num_procs())));
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(requested, cap)));
}

// The thread team of one fine-mapping pass. Every thread searches and takes
// part in the statistics; the posterior on the number of causal SNPs must be
// complete before the credible sets read it, and the writers run once. The
// results are created only once all of them are computed: a refusal or a
// signal before that point leaves the dataset's earlier files as they were.
template <typename SearchT>
void runSearchTeam(SearchT& search, Log& log, uint32_t nThreads) {
#pragma omp parallel num_threads(teamSize(nThreads)) default(none) shared(search, log)
  {
    search.run(log);
#pragma omp barrier
    search.computeStats(&log);
    // The log masses on k are summed by every thread; all shares must be in
    // before one thread normalises them.
#pragma omp barrier
#pragma omp single
    search.data.postk.compute(log);
#pragma omp single
    {
      search.computeCredSets(false, true);
      search.completeStats();
      search.createResults();
      search.writeCredSets(log);
      search.writeStats(log);
    }
  }
}
