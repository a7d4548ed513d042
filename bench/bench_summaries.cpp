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

#include "data.h"
#include "log.h"
#include "snps.h"
#include "topconfigs.h"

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
  FlagMap flagMap;
  flagMap.insert("sss", FlagMap::Entry{1, ""});
  Flag::Values values;
  values.priorVar = grid;
  Regionfiles files(std::map<std::string, std::string>{{"n_samples", "10000"}});
  auto data = std::make_unique<Data>(flagMap, values, files);
  Data& d = *data;
  d.flagMap = flagMap;
  d.values = values;
  d.nSamples = 10000;
  d.nSNPs = kSnps;
  std::mt19937_64 eng(7);
  std::normal_distribution<double> nd;
  for (uint32_t i = 0; i < kSnps; ++i) {
    const double z = 2.0 * nd(eng);
    d.sumStatsData.stats.push_back({z * 0.01, 0.01, z});
    Meta m;
    m.rsid = "rs" + std::to_string(i);
    m.chromosome = "1";
    m.position = 1000 + i;
    m.alleles = {"A", "G"};
    m.maf = 0.05 + 0.4 * (i % 10) / 10.0;
    m.sd = std::sqrt(2.0 * m.maf * (1.0 - m.maf));
    d.sumStatsData.meta.insert(MetaMap::value_type(m, i));
  }
  // Correlations decaying with distance: 0.6^|i - j|.
  d.corrData.nSNPs = kSnps;
  d.corrData.nPairs = CorrData::pairCount(kSnps);
  d.corrData.corr.reserve(d.corrData.nPairs);
  for (uint32_t i = 0; i < kSnps; ++i) {
    for (uint32_t j = i + 1; j < kSnps; ++j) d.corrData.corr.push_back(std::pow(0.6, j - i));
  }
  d.priork.computePrior(kSnps, 5);
  d.values.nCausalSnps = 5;
  return data;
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
