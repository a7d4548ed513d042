#include <gtest/gtest.h>

#include "base/log.h"
#include "common/testutil.h"
#include "input/data.h"
#include "summary/snps.h"
#include "summary/topconfigs.h"

// An empty store ends the run with one report, also when the whole team meets it.
TEST(SummariesFatal, EmptyStoreReportedOnce) {
  for (int threads : {1, 4}) {
    const RunResult r = runInChild([threads] {
      FlagMap flagMap;
      FlagValues values;
      Regionfiles files(std::map<std::string, std::string>{{"n_samples", "100"}});
      Data data(flagMap, values, files);
      Topconfigs top;
      SNPs snps;
      Log log;
#pragma omp parallel num_threads(threads)
      top.computeStats(&data, &log, &snps);
    });
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.err, "\n\nError : Causal configurations have not been set!\n\n") << threads;
  }
}
