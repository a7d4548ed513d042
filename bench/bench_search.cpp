// Speed of the shotgun stochastic search on simulated regions: milliseconds
// per iteration and neighbour evaluations per second per thread, for 1, 2, 4
// and 8 threads. Every run does the same fixed number of iterations.
//
//   build-bench/bench_search --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "base/log.h"
#include "common/search_fixture.h"
#include "input/masterfile.h"
#include "model/search.h"

namespace {

// Enough iterations that the one-time one-SNP stage and the filling of the
// store weigh as little as in a real search, which runs hundreds of them.
constexpr uint32_t kIter = 200;

const sim::SimRegion& region(uint32_t m, bool large) {
  static std::map<std::pair<uint32_t, bool>, sim::SimRegion> cache;
  auto key = std::make_pair(m, large);
  auto it = cache.find(key);
  if (it == cache.end()) {
    searchtest::RegionSpec shape;
    shape.nSnps = m;
    shape.nCausal = 3;
    shape.large = large;
    shape.direct = true;
    shape.seed = 17;
    shape.nSamples = 20000;
    shape.effect = 0.03;
    it = cache.emplace(key, searchtest::simulate(shape)).first;
  }
  return it->second;
}

void BM_Search(benchmark::State& state) {
  const uint32_t m = static_cast<uint32_t>(state.range(0));
  const bool large = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  const uint32_t K = static_cast<uint32_t>(state.range(3));
  auto data = searchtest::makeData(region(m, large), K, large);
  FlagValues values = data->values;
  values.nIter = kIter;
  values.nConvSss = 1000000;
  double seconds = 0;
  uint64_t evaluations = 0;
  uint64_t iterations = 0;
  uint64_t accepted = 0;
  for (auto _ : state) {
    Masterfile masterfile;
    Search search(FlagMap(), values, masterfile, Regionfiles(), *data);
    // The same walk at every team size, so that the runs compare like with like.
    searchtest::seedSearch(search, 2024);
    Log log;
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
    search.run(log);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout.rdbuf(old);
    state.SetIterationTime(s);
    seconds += s;
    evaluations += search.move.nEvaluated();
    accepted += search.hashtable.nConfigs;
    iterations += kIter;
  }
  state.counters["ms_per_iter"] = 1000.0 * seconds / static_cast<double>(iterations);
  state.counters["evals_per_s_per_thread"] = static_cast<double>(evaluations) / seconds / threads;
  state.counters["stored_per_iter"] =
      static_cast<double>(accepted) / static_cast<double>(iterations);
  state.counters["evals_per_iter"] =
      static_cast<double>(evaluations) / static_cast<double>(iterations);
}

void args(benchmark::internal::Benchmark* b) {
  for (int m : {1000, 5000, 10000})
    for (int large : {0, 1})
      for (int t : {1, 2, 4, 8}) b->Args({m, large, t, 5});
}

}  // namespace

BENCHMARK(BM_Search)->Apply(args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
