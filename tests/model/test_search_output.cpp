// Console and log lines of the search, its stops, and a fatal error inside the
// thread team. Each case runs in a child process (the search's team and the
// fatal-error path end or change the process).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>

#include "base/log.h"
#include "common/search_fixture.h"
#include "common/testutil.h"
#include "input/masterfile.h"
#include "model/search.h"

using namespace searchtest;

namespace {

struct Outcome {
  RunResult run;
  std::string log;
};

// Runs a search on a 20-SNP region in a child process with the given settings.
Outcome runChild(uint32_t K, uint32_t nIter, uint32_t nConvSss, double tol, int threads,
                 const std::function<void(Data&)>& adjust = {}) {
  const std::string dir = scratchDir("search_output");
  const std::string logName = dir + "/region.log_sss";
  Outcome o;
  o.run = runInChild([&]() {
    RegionSpec shape;
    shape.nSnps = 20;
    shape.seed = 2;
    auto data = makeData(simulate(shape), K, false);
    if (adjust) adjust(*data);
    FlagValues values = data->values;
    values.nIter = nIter;
    values.nConvSss = nConvSss;
    values.probConvSssTol = tol;
    Masterfile masterfile;
    Search search(FlagMap(), values, masterfile, Regionfiles(), *data);
    seedSearch(search, 5);
    Log log;
    log.open(logName);
#pragma omp parallel num_threads(threads)
    search.run(log);
    log.stream.close();
  });
  if (fileExists(logName)) o.log = readFile(logName);
  return o;
}

}  // namespace

TEST(SearchOutput, ClosingLines) {
  struct Case {
    const char* name;
    uint32_t K, nIter, nConvSss;
    double tol;
    std::string outEnd, logLine;
  };
  const Case cases[] = {
      // tolerance 1 is above every added share: converged after nConvSss iterations
      {"converged", 3, 1000, 3, 1.0, " (0.300/100%) : converged after 3 iterations\n",
       " (0.300/100%) : converged after 3 iterations\n"},
      {"max_iterations", 3, 60, 1000, 0.0,
       " (100.000/100%) : reached maximum number of iterations\n",
       " (100.000/100%) : reached maximum number of iterations\n"},
      {"one_causal", 1, 1000, 3, 1.0, "\r- 20 configurations evaluated             \n",
       "- 20 configurations evaluated             \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = runChild(c.K, c.nIter, c.nConvSss, c.tol, 3);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, "");
    const std::string& out = o.run.out;
    EXPECT_EQ(out.rfind("0 configurations evaluated (0.000/100%)", 0), 0u) << out;
    ASSERT_GE(out.size(), c.outEnd.size());
    EXPECT_EQ(out.substr(out.size() - c.outEnd.size()), c.outEnd) << out;
    // Exactly one line on standard output, and the closing line in the log.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    ASSERT_GE(o.log.size(), c.logLine.size());
    EXPECT_EQ(o.log.substr(o.log.size() - c.logLine.size()), c.logLine) << o.log;
    EXPECT_EQ(o.log.rfind("- ", 0), 0u) << o.log;
    EXPECT_EQ(std::count(o.log.begin(), o.log.end(), '\n'), 1);
    if (c.K > 1) {
      // progress drawn at iteration 0 (and every 50th) before the closing line
      EXPECT_NE(out.find(" configurations evaluated (0.000/100%)\r- "), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "0 configurations evaluated (0.000/100%)" + c.outEnd);
    }
  }
  // The progress line at iteration 50 of 60 shows 83.333%.
  const Outcome o = runChild(3, 60, 1000, 0.0, 2);
  EXPECT_NE(o.run.out.find(" configurations evaluated (83.333/100%)\r"), std::string::npos)
      << o.run.out;
}

// A single candidate SNP with K > 1: nothing can be proposed after the
// one-SNP stage, so the search ends there instead of failing.
TEST(SearchOutput, SingleCandidateEndsAfterOneSnpStage) {
  const Outcome o = runChild(3, 1000, 100, 0.001, 4, [](Data& d) {
    d.usedSNPs = IntSet{7};
    d.nUsedSNPs = 1;
  });
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out,
            "0 configurations evaluated (0.000/100%)\r- 1 configurations evaluated             \n");
  EXPECT_EQ(o.log, "- 1 configurations evaluated             \n");
}

// When no neighbour can be scored the run stops with one complete report and
// status 1 on a team of 8 threads, and never hangs.
TEST(SearchOutput, EmptyNeighbourhoodOnEightThreads) {
  for (int rep = 0; rep < 5; ++rep) {
    const Outcome o = runChild(3, 1000, 100, 0.001, 8, [](Data& d) {
      // Large effects with unusable z-scores: no one-SNP or pair configuration
      // has a Bayes factor.
      d.smallEffects = false;
      for (auto& s : d.sumStatsData.stats) s.z = std::numeric_limits<double>::quiet_NaN();
      d.usedSNPs = IntSet{3, 4};
    });
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.err,
              "Error : Cannot continue shotgun stochastic search because of empty neighborhood! "
              "This could happen if all causal configurations in the neighborhood include too "
              "correlated pairs of SNPs.\n\n");
  }
}
