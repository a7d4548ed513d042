// Whole input stage of one 10,000-SNP region with large effects: Z file, LD or
// BCOR file, prior on k, large-effect check, z shrinkage and the joint
// residual variance with its prior-variance grid. Each step's mean seconds are
// reported as counters beside the total.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "input/data.h"
#include "simwriters.h"

namespace {

constexpr uint32_t kSnps = 10000;

struct Fixture {
  std::string dir;
  sim::DatasetFiles ld, bcor;
};

// Built once through a function-local static, so the simulation and both file writes run on the
// first call only; both benchmark arguments then read the same region, and that cost falls outside
// the timed loop.
const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f;
    f.dir = "/tmp/quellar_bench_data";
    std::filesystem::create_directories(f.dir);
    sim::SimParams p;
    p.direct = true;
    p.nSnps = kSnps;
    p.nSamples = 5000;
    p.nCausal = 3;
    p.largeEffects = true;
    p.seed = 42;
    sim::SimRegion region = sim::simulateRegion(p);
    sim::DatasetOptions ldOpt;
    ldOpt.ld = true;
    ldOpt.ldDigits = 4;
    f.ld = sim::writeDataset(region, f.dir + "/ld", ldOpt);
    sim::DatasetOptions bcorOpt;
    bcorOpt.ld = false;
    bcorOpt.bcor = true;
    bcorOpt.bcorWidth = 0;
    f.bcor = sim::writeDataset(region, f.dir + "/bcor", bcorOpt);
    return f;
  }();
  return made;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// state.range(0): 0 = text LD file, 1 = BCOR file (16-bit values).
void BM_InputStage(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool useBcor = state.range(0) == 1;
  const sim::DatasetFiles& files = useBcor ? f.bcor : f.ld;
  // The master file is only named here, inside the fixture's folder; the map is completed with
  // either the LD or the BCOR path below, never both.
  std::map<std::string, std::string> fileMap{
      {"z", files.z}, {"n_samples", std::to_string(files.nSamples)}, {"master", f.dir + "/master"}};
  if (useBcor) {
    fileMap["bcor"] = files.bcor;
  } else {
    fileMap["ld"] = files.ld;
  }
  FlagMap flagMap;
  flagMap.insert("sss", FlagMap::Entry{1, ""});
  const FlagValues values;
  const Regionfiles regionfiles(fileMap);

  double tZ = 0, tCorr = 0, tPrior = 0, tResid = 0;
  size_t nLarge = 0;
  std::ofstream devnull("/dev/null");
  for (auto _ : state) {
    // Construction and init run inside the loop, so they count towards the total time but towards
    // none of the step counters.
    auto data = std::make_unique<Data>(flagMap, values, regionfiles);
    // Progress output of the readers is sent to /dev/null until it is restored after the last
    // step.
    std::streambuf* saved = std::cout.rdbuf(devnull.rdbuf());
    data->init(flagMap, values, regionfiles);
    auto t = Clock::now();
    data->readSumStats();
    tZ += since(t);
    t = Clock::now();
    data->readCorr();
    tCorr += since(t);
    t = Clock::now();
    // Every SNP index from 0 to nSNPs - 1 is marked as used, in order; the per-SNP and joint
    // variance steps below work on this set.
    for (uint32_t i = 0; i < data->nSNPs; ++i) data->usedSNPs.insert(data->usedSNPs.end(), i);
    data->priork.computePrior(data->nSNPs, data->values.nCausalSnps);
    tPrior += since(t);
    // Kept outside the timed steps; only the count of the last iteration reaches the counter.
    nLarge = data->sumStatsData.estSigmaSqPerSNP(false, data->usedSNPs, data->nSamples).size();
    t = Clock::now();
    data->estSigmaSqJoint(data->usedSNPs);
    tResid += since(t);
    std::cout.rdbuf(saved);
    if (data->smallEffects) state.SkipWithError("the region has no large effect");
    benchmark::DoNotOptimize(data->values.priorVar.data());
  }
  // kAvgIterations divides each sum by the iteration count, so 0.3 s of Z reading over 3
  // iterations is reported as 0.1.
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["z_s"] = benchmark::Counter(tZ, avg);
  state.counters["corr_s"] = benchmark::Counter(tCorr, avg);
  state.counters["prior_s"] = benchmark::Counter(tPrior, avg);
  state.counters["residvar_s"] = benchmark::Counter(tResid, avg);
  state.counters["large_snps"] = static_cast<double>(nLarge);
  state.counters["corr_file_MB"] =
      static_cast<double>(std::filesystem::file_size(useBcor ? files.bcor : files.ld)) / 1e6;
}
// Argument 0 times the text LD file and argument 1 the BCOR file, each for exactly three
// iterations.
BENCHMARK(BM_InputStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
