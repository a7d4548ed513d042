// Posterior summaries of a full store: 50,000 configurations of 1 to 5 SNPs,
// each with its effects over the prior-variance grid and 1,000 heritability
// draws, on 1, 2, 4 and 8 threads; and the kernel of one configuration against
// the cost of its own k x 1000 normal draws, measured side by side in the
// thread's CPU time, which other load on the machine disturbs less.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "base/log.h"
#include "common/data_fixture.h"
#include "input/data.h"
#include "model/rng.h"
#include "summary/postpar.h"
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

// CPU time of the whole process, all threads, in microseconds.
double processCpuUs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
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
  double cpuUs = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto top = std::make_unique<Topconfigs>();
    top->configs = base;
    SNPs snps;
    snps.init(data->sumStatsData.meta);
    sink.str("");
    const uint64_t before = gMallocs.load();
    const double cpuBefore = processCpuUs();
    state.ResumeTiming();
#pragma omp parallel num_threads(threads)
    top->computeStats(data.get(), &log, &snps);
    state.PauseTiming();
    cpuUs += processCpuUs() - cpuBefore;
    mallocs = gMallocs.load() - before;
    top.reset();
    state.ResumeTiming();
  }
  std::cout.rdbuf(saved);
  state.counters["configs_per_s"] = benchmark::Counter(
      static_cast<double>(kConfigs), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["mallocs_per_config"] = static_cast<double>(mallocs) / kConfigs;
  // the CPU time of every thread: other load on the machine stretches the
  // wall time of a team far more than this
  state.counters["cpu_us_per_config"] =
      cpuUs / static_cast<double>(state.iterations()) / static_cast<double>(kConfigs);
}

// One configuration's effects and heritability (its slice of the region
// included) against the k x 1000 standard normal draws it needs, timed
// alternately on the same thread; ratio = kernel time / draws time. The
// record's own result fields (2T + 4 blocks) are not counted as allocations.
void BM_PerConfig(benchmark::State& state) {
  const Eigen::Index k = state.range(0);
  const int T = static_cast<int>(state.range(1));
  std::vector<double> grid;
  for (int t = 0; t < T; ++t) grid.push_back(0.0025 * std::pow(4.0, t));
  auto data = makeRegion(grid);
  std::mt19937_64 eng(5);
  std::uniform_int_distribution<uint32_t> snp(0, kSnps - 1);
  std::vector<IntSet> sets(256);
  for (IntSet& s : sets) {
    while (s.size() < static_cast<size_t>(k)) s.insert(snp(eng));
  }
  std::vector<double> sdBySnp(kSnps);
  for (uint32_t j = 0; j < kSnps; ++j) sdBySnp[j] = data->sumStatsData.meta.right.at(j).sd;
  PostPar kernel(grid, data->nSamples, false);
  RNG rng, drawRng;
  rng.engine.seed(1);
  drawRng.engine.seed(2);
  const auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
  };
  double inKernel = 0.0, inDraws = 0.0;
  uint64_t configs = 0, extraMallocs = 0;
  double sink = 0.0;
  for (auto _ : state) {
    for (const IntSet& s : sets) {
      ConfigStats c;
      c.snps = s;
      const double t0 = now();
      const uint64_t before = gMallocs.load();
      PostPar::Slice& slice = kernel.slice(k);
      data->sumStatsData.getZ(s, slice.z);
      slice.R.setIdentity();
      data->corrData.getR(s, false, slice.R);
      Eigen::Index u = 0;
      for (uint32_t j : s) slice.sd[u++] = sdBySnp[j];
      kernel.compute(slice.z, slice.sd, slice.R, kernel.residualVariance(slice.R, slice.z), &rng,
                     &c);
      const uint64_t mallocs = gMallocs.load() - before;
      const double t1 = now();
      for (Eigen::Index d = 0; d < k * PostPar::kDraws; ++d) sink += drawRng.normal(drawRng.engine);
      const double t2 = now();
      inKernel += t1 - t0;
      inDraws += t2 - t1;
      if (configs >= sets.size()) extraMallocs += mallocs - (2 * static_cast<uint64_t>(T) + 4);
      ++configs;
      sink += c.h2Upper;
    }
  }
  benchmark::DoNotOptimize(sink);
  const double kernelUs = inKernel / static_cast<double>(configs);
  const double drawsUs = inDraws / static_cast<double>(configs);
  state.counters["us_per_config"] = kernelUs;
  state.counters["us_draws"] = drawsUs;
  state.counters["ratio"] = kernelUs / drawsUs;
  state.counters["extra_mallocs_per_config"] =
      static_cast<double>(extraMallocs) / static_cast<double>(configs - sets.size());
}

BENCHMARK(BM_PerConfig)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {1, 4}})
    ->ArgNames({"k", "T"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// The result files of the 50,000-configuration store: .config and .snp, after
// the summaries have run once.
void BM_WriteFiles(benchmark::State& state) {
  auto data = makeRegion({0.0025, 0.01, 0.04, 0.16});
  Topconfigs top;
  top.configs = makeConfigs();
  SNPs snps;
  snps.init(data->sumStatsData.meta);
  Log log;
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
#pragma omp parallel num_threads(4)
  {
    top.computeStats(data.get(), &log, &snps);
#pragma omp single
    data->postk.compute(log);
  }
  snps.expProb(kConfigs);
  snps.computeLogBF(data->values.nCausalSnps, data->priork.logPriorK);
  snps.computeBMA();
  const std::string dir = "/tmp/bench_summaries_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  for (auto _ : state) {
    top.writeStats(false, dir + "/r.config", snps.getRsIDs(), data->postk.postK);
    snps.writeStats(dir + "/r.snp", data->sumStatsData);
  }
  std::cout.rdbuf(saved);
  std::remove((dir + "/r.config").c_str());
  std::remove((dir + "/r.snp").c_str());
  rmdir(dir.c_str());
}

BENCHMARK(BM_WriteFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK(BM_ComputeStats)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 4}})
    ->ArgNames({"threads", "T"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
