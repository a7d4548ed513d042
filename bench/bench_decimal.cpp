// Speed of the LD text's number reader alone (readDecimalRun, one core), on
// text held in memory: the values right of the diagonal of every 10th row of
// bench_input's simulated 5,000- and 10,000-SNP regions, in full precision
// (shortest round trip) and with 6 significant digits. Without the file's
// pages and the passing over of the left part, the reader's own changes show
// more steadily here than in bench_input. The same text read value by value
// with std::from_chars, the plain reader that the LD reader falls back on, is
// the reference that the reader's gain is measured against.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "input/decimal.h"
#include "simregion.h"

namespace {

struct Text {
  std::string text;
  size_t values = 0;
};

// Rows of right-of-diagonal values, blank-ended, each row closed by a line end.
Text makeText(uint32_t snps, int digits) {
  sim::SimParams params;
  params.nSnps = snps;
  params.nSamples = 10000;
  params.direct = true;
  params.largeEffects = true;
  params.seed = 11;
  const sim::SimRegion region = sim::simulateRegion(params);
  Text t;
  std::vector<double> row(snps);
  char buf[64];
  for (uint32_t i = 0; i + 1 < snps; i += 10) {
    region.corrRow(i, row.data());
    for (uint32_t j = i + 1; j < snps; ++j) {
      const double v = row[j] == 0.0 ? 0.0 : row[j];
      const std::to_chars_result res =
          digits == 0 ? std::to_chars(buf, buf + sizeof buf, v)
                      : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
      t.text.append(buf, res.ptr);
      t.text += ' ';
      ++t.values;
    }
    t.text.back() = '\n';
  }
  t.text.append(64, ' ');  // readable bytes behind the text
  return t;
}

// The text of a region and form, made once for every benchmark that reads it.
const Text& textOf(uint32_t snps, int digits) {
  static std::vector<Text> texts(4);
  Text& t = texts[(snps == 5000 ? 0 : 2) + (digits == 0 ? 0 : 1)];
  if (t.values == 0) t = makeText(snps, digits);
  return t;
}

void readAll(benchmark::State& state, uint32_t snps, int digits) {
  const Text& t = textOf(snps, digits);
  std::vector<double> out(512);
  const char* const end = t.text.data() + t.text.size() - 64;
  for (auto _ : state) {
    const char* p = t.text.data();
    size_t read = 0;
    while (p < end) {
      const size_t n = readDecimalRun(p, end, out.data(), out.size());
      read += n;
      if (n == 0) {
        // a row's last value, ended by the line end, and the line end
        double v;
        const char* q = readDecimal(p, v);
        p = (q != nullptr ? q : end) + 1;
        ++read;
      }
    }
    benchmark::DoNotOptimize(out.data());
    if (read != t.values) state.SkipWithError("not every value was read");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.values));
  state.counters["bytes/value"] = double(t.text.size() - 64) / double(t.values);
}

// The reference: every value by from_chars, its blank or line end passed over.
void readAllFromChars(benchmark::State& state, uint32_t snps, int digits) {
  const Text& t = textOf(snps, digits);
  const char* const end = t.text.data() + t.text.size() - 64;
  double sum = 0;
  for (auto _ : state) {
    const char* p = t.text.data();
    size_t read = 0;
    while (p < end) {
      double v;
      const std::from_chars_result res = std::from_chars(p, end, v);
      if (res.ec != std::errc()) break;
      sum += v;
      p = res.ptr + 1;
      ++read;
    }
    benchmark::DoNotOptimize(sum);
    if (read != t.values) state.SkipWithError("not every value was read");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.values));
}

void BM_Full5000(benchmark::State& state) { readAll(state, 5000, 0); }
void BM_Digits6_5000(benchmark::State& state) { readAll(state, 5000, 6); }
void BM_Full10000(benchmark::State& state) { readAll(state, 10000, 0); }
void BM_Digits6_10000(benchmark::State& state) { readAll(state, 10000, 6); }
void BM_FromChars_Full10000(benchmark::State& state) { readAllFromChars(state, 10000, 0); }
void BM_FromChars_Digits6_10000(benchmark::State& state) { readAllFromChars(state, 10000, 6); }

BENCHMARK(BM_Full5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Digits6_5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Full10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Digits6_10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_FromChars_Full10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_FromChars_Digits6_10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
