// Cost of offering configurations to the top-configuration store at its
// default capacity of 50,000 records.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "model/hashtable.h"

namespace {

const uint32_t kCapacity = 50000;

// Random configurations of k SNPs out of a 10,000-SNP region.
std::vector<ConfigStats> pool(std::size_t n, uint32_t k, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<ConfigStats> out(n);
  for (ConfigStats& c : out) {
    while (c.snps.size() < k) c.snps.insert(gen() % 10000);
    c.logBF = c.logPost = std::normal_distribution<>(0, 1)(gen);
  }
  return out;
}

Hashtable fullStore(uint32_t k) {
  Hashtable h;
  h.capacity = kCapacity;
  std::vector<ConfigStats> fill = pool(kCapacity, k, 1);
  for (ConfigStats& c : fill) c.logPost -= 100;  // every later offer beats them
  h.insert(fill);
  return h;
}

// Full store, every offer new and above the minimum: an eviction per insert.
// Offers rise steadily, so each new record climbs the whole heap (worst case).
void BM_InsertEvict(benchmark::State& state) {
  const uint32_t k = state.range(0);
  Hashtable h = fullStore(k);
  std::vector<ConfigStats> offers = pool(200000, k, 2);
  std::size_t next = 0;
  double level = 0;
  // Large batches keep the cost of pausing the clock out of the figure.
  std::vector<ConfigStats> batch(10000);
  for (auto _ : state) {
    state.PauseTiming();
    for (ConfigStats& c : batch) {
      c = offers[next];
      next = (next + 1) % offers.size();
      c.logPost = (level += 1e-3);
    }
    state.ResumeTiming();
    h.insert(batch);
  }
  state.counters["time/insert"] = benchmark::Counter(
      state.iterations() * batch.size(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertEvict)->Arg(3)->Arg(5);

// Full store, offers of held configurations: the duplicate test alone.
void BM_InsertDuplicate(benchmark::State& state) {
  const uint32_t k = state.range(0);
  Hashtable h = fullStore(k);
  std::vector<ConfigStats> offers(h.heap.begin(), h.heap.begin() + 10000);
  for (ConfigStats& c : offers) c.logPost = 1e6;
  for (auto _ : state) h.insert(offers);
  state.counters["time/insert"] =
      benchmark::Counter(state.iterations() * offers.size(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertDuplicate)->Arg(5);

// Filling an empty store up to capacity (growth of heap and key set included).
void BM_Fill(benchmark::State& state) {
  std::vector<ConfigStats> offers = pool(kCapacity, 5, 3);
  for (auto _ : state) {
    Hashtable h;
    h.capacity = kCapacity;
    h.insert(offers);
    benchmark::DoNotOptimize(h.nConfigs);
  }
  state.counters["time/insert"] =
      benchmark::Counter(state.iterations() * offers.size(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
