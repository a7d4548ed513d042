// The run driver's own pieces: the run-time text and the thread team of a
// fine-mapping pass (driven here with a recording stand-in for the search).
#include <gtest/gtest.h>
#include <omp.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/quellar.h"
#include "base/log.h"

TEST(Driver, RunTimeText) {
  const int64_t s = 1000000000LL;
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 hours, 0 minutes, 0 seconds"},
      {s - 1, "0 hours, 0 minutes, 0 seconds"},
      {59 * s + s / 2, "0 hours, 0 minutes, 59 seconds"},
      {3725 * s + s / 2, "1 hours, 2 minutes, 5 seconds"},
      {3600 * s - 1, "0 hours, 59 minutes, 59 seconds"},
      {100 * 3600 * s + 61 * s, "100 hours, 1 minutes, 1 seconds"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(runTimeText(ns), text) << ns;
}

TEST(Driver, TeamSizeIsBounded) {
  EXPECT_EQ(teamSize(1), 1);
  EXPECT_EQ(teamSize(4), 4);
  EXPECT_EQ(teamSize(1000), 1000);
  const int most = teamSize(4294967295u);
  EXPECT_GE(most, 1024);
  EXPECT_LE(most, omp_get_thread_limit());
  EXPECT_EQ(teamSize(2147483648u), most);
}

namespace {

// Records which step ran on which thread, in order.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(step);
  }
};

struct FakePostk {
  Recorder* rec;
  void compute(Log&) { rec->add("postk"); }
};
struct FakeData {
  FakePostk postk;
};
struct FakeSearch {
  Recorder* rec;
  FakeData data;
  int teamSize = 0;
  void run(Log&) {
#pragma omp single nowait
    teamSize = omp_get_num_threads();
    rec->add("run");
  }
  void computeStats(Log* log) {
    EXPECT_NE(log, nullptr);
    rec->add("stats");
  }
  void computeCredSets(bool cond, bool verbose) {
    EXPECT_FALSE(cond);
    EXPECT_TRUE(verbose);
    rec->add("cred");
  }
  void completeStats() { rec->add("complete"); }
  void createResults() const { rec->add("create"); }
  void writeCredSets(Log&) const { rec->add("writeCred"); }
  void writeStats(Log&) { rec->add("writeStats"); }
};

}  // namespace

TEST(Driver, SearchTeamRunsEachStepInOrder) {
  for (uint32_t threads : {1u, 4u}) {
    Recorder rec;
    FakeSearch search{&rec, FakeData{FakePostk{&rec}}};
    Log log;
    runSearchTeam(search, log, threads);
    const int n = search.teamSize;
    ASSERT_GE(n, 1);
    ASSERT_LE(n, static_cast<int>(threads));
    // Every thread searches, then every thread takes part in the statistics,
    // then the posterior on k once, then the credible sets and the per-SNP
    // results once; only then are the result files created and written.
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) expected.push_back("run");
    for (int i = 0; i < n; ++i) expected.push_back("stats");
    for (const char* s : {"postk", "cred", "complete", "create", "writeCred", "writeStats"})
      expected.push_back(s);
    EXPECT_EQ(rec.steps, expected) << threads;
  }
}
