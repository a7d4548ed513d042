// Posterior summaries of a full store: 50,000 configurations of 1 to 5 SNPs,
// each with its effects over the prior-variance grid and 1,000 heritability
// draws, on 1, 2, 4 and 8 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "common/data_fixture.h"
#include "driver/log.h"
#include "input/data.h"
#include "summary/snps.h"
#include "summary/topconfigs.h"

// Heap allocations counted through malloc, to show what the per-configuration
// loop allocates.
static std::atomic<uint64_t> gMallocs{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  gMallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}

namespace {

constexpr uint32_t kSnps = 1000;
constexpr uint32_t kConfigs = 50000;

std::unique_ptr<Data> makeRegion(const std::vector<double>& grid) {
  sim::SimRegion r;
  r.nSamples = 10000;
  r.maf.resize(kSnps);
  r.beta.resize(kSnps);
  r.se.resize(kSnps);
  r.z.resize(kSnps);
  std::mt19937_64 eng(7);
  std::normal_distribution<double> nd;
  for (uint32_t i = 0; i < kSnps; ++i) {
    const double z = 2.0 * nd(eng);
    r.rsid.push_back("rs" + std::to_string(i));
    r.chromosome.push_back("1");
    r.position.push_back(1000 + i);
    r.allele1.push_back("A");
    r.allele2.push_back("G");
    r.maf[i] = 0.05 + 0.4 * (i % 10) / 10.0;
    r.beta[i] = z * 0.01;
    r.se[i] = 0.01;
    r.z[i] = z;
  }
  // Correlations decaying with distance: 0.6^|i - j|.
  r.R = Eigen::MatrixXd::Identity(kSnps, kSnps);
  for (uint32_t i = 0; i < kSnps; ++i) {
    for (uint32_t j = i + 1; j < kSnps; ++j) r.R(i, j) = r.R(j, i) = std::pow(0.6, j - i);
  }
  fixture::DataOptions o;
  o.priorVar = grid;
  o.flags = {"sss"};
  o.sampleEntry = true;
  o.useAll = false;
  return fixture::regionData(r, o);
}

std::vector<ConfigStats> makeConfigs() {
  std::mt19937_64 eng(11);
  std::uniform_int_distribution<uint32_t> snp(0, kSnps - 1);
  std::normal_distribution<double> nd;
  std::set<IntSet> seen;
  std::vector<ConfigStats> out;
  while (out.size() < kConfigs) {
    // every one-SNP configuration, the rest spread evenly over sizes 2 to 5
    const uint32_t k = out.size() < kSnps ? 1 : 2 + static_cast<uint32_t>(out.size() % 4);
    IntSet s;
    while (s.size() < k) s.insert(snp(eng));
    if (!seen.insert(s).second) continue;
    ConfigStats c;
    c.snps = s;
    c.logBF = 5.0 + nd(eng);
    c.logPost = c.logBF - 3.0 * k;
    out.push_back(c);
  }
  std::sort(out.begin(), out.end(),
            [](const ConfigStats& a, const ConfigStats& b) { return a.logPost > b.logPost; });
  return out;
}

void BM_ComputeStats(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int T = static_cast<int>(state.range(1));
  std::vector<double> grid;
  for (int t = 0; t < T; ++t) grid.push_back(0.0025 * std::pow(4.0, t));
  auto data = makeRegion(grid);
  static const std::vector<ConfigStats> base = makeConfigs();
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  Log log;
  uint64_t mallocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto top = std::make_unique<Topconfigs>();
    top->configs = base;
    SNPs snps;
    snps.init(data->sumStatsData.meta);
    sink.str("");
    const uint64_t before = gMallocs.load();
    state.ResumeTiming();
#pragma omp parallel num_threads(threads)
    top->computeStats(data.get(), &log, &snps);
    state.PauseTiming();
    mallocs = gMallocs.load() - before;
    top.reset();
    state.ResumeTiming();
  }
  std::cout.rdbuf(saved);
  state.counters["configs_per_s"] = benchmark::Counter(
      static_cast<double>(kConfigs), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["mallocs_per_config"] = static_cast<double>(mallocs) / kConfigs;
}

BENCHMARK(BM_ComputeStats)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 4}})
    ->ArgNames({"threads", "T"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
