#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "model/team.h"

namespace {

// Rounds of the barrier whose serial step lasts `step`: every thread records
// what it saw of the step's counter when it left, so a step run twice, run
// while a thread had left already, or a thread that left early shows up.
void rounds(int threads, int n, std::chrono::microseconds step, std::chrono::microseconds gap) {
  TeamBarrier barrier;
  std::atomic<int> steps{0};
  std::vector<std::vector<int>> seen(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
    for (int r = 0; r < n; ++r) {
      // Uneven arrival: thread 0 comes late, so the others wait.
      if (t == 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
      barrier.wait([&] {
        std::this_thread::sleep_for(step);
        steps.fetch_add(1);
      });
      seen[static_cast<std::size_t>(t)].push_back(steps.load());
    }
  }
  EXPECT_EQ(steps.load(), n);
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) EXPECT_EQ(seen[static_cast<std::size_t>(t)][r], r + 1);
  }
}

}  // namespace

// The waiting phases: released while spinning, while offering the core, and
// after falling asleep (a step longer than the spin and the offers together).
TEST(TeamBarrier, EveryThreadLeavesAfterTheOneSerialStepOfItsRound) {
  struct Case {
    const char* name;
    int threads;
    int rounds;
    std::chrono::microseconds step, gap;
  };
  const std::vector<Case> cases = {
      {"released while spinning", 4, 2000, std::chrono::microseconds(0),
       std::chrono::microseconds(0)},
      {"released while offering the core", 4, 200, std::chrono::microseconds(300),
       std::chrono::microseconds(100)},
      {"released asleep", 4, 20, std::chrono::microseconds(5000), std::chrono::microseconds(3000)},
      {"more threads than cores", 2 * static_cast<int>(std::thread::hardware_concurrency()) + 1, 50,
       std::chrono::microseconds(200), std::chrono::microseconds(0)},
      {"one thread", 1, 100, std::chrono::microseconds(0), std::chrono::microseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rounds(c.threads, c.rounds, c.step, c.gap);
  }
}
