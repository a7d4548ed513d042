// Time of the credible-set stage for one five-SNP configuration on regions of
// 1,000 to 10,000 SNPs (every SNP of the region is scored against every
// position of the configuration in each pass).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "common/data_fixture.h"
#include "input/data.h"
#include "simregion.h"
#include "summary/cred.h"

namespace {

std::unique_ptr<Data> regionData(uint32_t m, std::vector<uint32_t>* causal) {
  sim::SimParams p;
  p.direct = true;
  p.nSnps = m;
  p.nSamples = 20000;
  p.nCausal = 5;
  p.effectSize = 0.04;
  p.seed = 7;
  const sim::SimRegion reg = sim::simulateRegion(p);
  *causal = reg.causal;
  fixture::DataOptions o;
  o.setSd = false;
  o.useAll = false;
  return fixture::regionData(reg, o);
}

void BM_CredCompute(benchmark::State& state) {
  const uint32_t m = state.range(0);
  std::vector<uint32_t> causal;
  std::unique_ptr<Data> data = regionData(m, &causal);
  IntSet start(causal.begin(), causal.end());
  double members = 0;
  for (auto _ : state) {
    Cred cred;
    cred.inputs = {TopConfigK{start, 1.0, 5}};
    for (uint32_t j = 0; j < m; ++j) cred.candidates.insert(cred.candidates.end(), j);
    cred.nCandidates = m;
    cred.meta = data->sumStatsData.meta;
    cred.logBFSignal.resize(1);
    cred.bfMatrix.resize(1);
    cred.ldSummary.resize(1);
    cred.sets.resize(1);
    cred.compute(0.95, data.get());
    members = 0;
    for (const auto& set : cred.sets[0]) members += set.size();
    benchmark::DoNotOptimize(cred.logBFSignal[0].data());
  }
  state.counters["members"] = members;
}
BENCHMARK(BM_CredCompute)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
