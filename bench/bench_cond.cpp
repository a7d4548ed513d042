// Speed of one --cond pass after its input is read: the stepwise search, the
// credible sets of its final configuration, the conditional z-scores and the
// result files, on a simulated 10,000-SNP region with five causal SNPs and
// K = 5 (the search runs every step up to K). Each stage has its own counter
// in milliseconds; the time reported is the whole pass.
//
//   build-bench/bench_cond --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "base/log.h"
#include "common/search_fixture.h"
#include "input/masterfile.h"
#include "model/search.h"

namespace {

const sim::SimRegion& region(uint32_t m) {
  static std::map<uint32_t, sim::SimRegion> cache;
  auto it = cache.find(m);
  if (it == cache.end()) {
    searchtest::RegionSpec shape;
    shape.nSnps = m;
    shape.nCausal = 5;
    shape.direct = true;
    shape.seed = 3;
    shape.nSamples = 50000;
    shape.effect = 0.04;
    it = cache.emplace(m, searchtest::simulate(shape)).first;
  }
  return it->second;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CondPass(benchmark::State& state) {
  const uint32_t m = static_cast<uint32_t>(state.range(0));
  const uint32_t K = static_cast<uint32_t>(state.range(1));
  auto data = searchtest::makeData(region(m), K, false);
  FlagMap flagMap;
  flagMap.insert("cond", FlagMap::Entry{1, ""});
  char folder[] = "/tmp/bench_cond_XXXXXX";
  const std::string dir = mkdtemp(folder);
  const Regionfiles files({{"snp", dir + "/r.snp"},
                           {"config", dir + "/r.config"},
                           {"cred", dir + "/r.cred"},
                           {"z", dir + "/r.z"}});
  double search = 0, cred = 0, condz = 0, write = 0;
  uint64_t selected = 0;
  for (auto _ : state) {
    Masterfile masterfile;
    Search s(flagMap, data->values, masterfile, files, *data);
    Log log;
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    auto t0 = std::chrono::steady_clock::now();
    s.runCond(log);
    const double t1 = since(t0);
    s.computeCredSets(true, true);
    s.writeCredSets(log);
    const double t2 = since(t0);
    s.computeCondZ();
    const double t3 = since(t0);
    s.writeStats(log);
    const double t4 = since(t0);
    std::cout.rdbuf(old);
    state.SetIterationTime(t4);
    search += t1;
    cred += t2 - t1;
    condz += t3 - t2;
    write += t4 - t3;
    selected += s.current.size();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["search_ms"] = 1000.0 * search / n;
  state.counters["cred_ms"] = 1000.0 * cred / n;
  state.counters["condz_ms"] = 1000.0 * condz / n;
  state.counters["write_ms"] = 1000.0 * write / n;
  state.counters["selected"] = static_cast<double>(selected) / n;
}

}  // namespace

BENCHMARK(BM_CondPass)
    ->Args({10000, 5})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
