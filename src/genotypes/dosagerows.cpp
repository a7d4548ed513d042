#include "genotypes/dosagerows.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "bgen/bgen.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The squared deviations are a product and then a sum, as written: a fused
// multiply-add would round once, not twice, and change the doubles.
#ifdef __clang__
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

constexpr std::size_t kGroup = DosageRows::kGroup;

// Present values count; not-a-number marks a missing one.
double quotient(double x, double mean, double sd) { return std::isnan(x) ? 0.0 : (x - mean) / sd; }

// The raw dosage of column j: Mode 0 a pair of 8-bit probabilities looked up
// in the table, 1 the value of BGEN sample j, 2 the value of the BGEN sample
// that the index gives.
template <int Mode>
inline double sourceValue(const DosageRows::Source& source, std::size_t j) {
  if (Mode == 0) return genfile::bgen::v12::impl::diploid_pair8(source.table, source.pairs, j);
  return source.values[Mode == 1 ? j : source.index[j]];
}

int sourceMode(const DosageRows::Source& source) {
  return source.table != nullptr ? 0 : source.index == nullptr ? 1 : 2;
}

// Missing samples of a pair source become not-a-number.
void markMissing(const DosageRows::Source& source, std::size_t n, double* row) {
  if (source.table == nullptr || source.codes == nullptr) return;
  for (std::size_t s = 0; s < n; ++s) {
    if ((source.codes[s] & 128) != 0) row[s] = std::numeric_limits<double>::quiet_NaN();
  }
}

template <int Mode>
void fillFrom(const DosageRows::Source& source, std::size_t n, double* row) {
  for (std::size_t j = 0; j < n; ++j) row[j] = sourceValue<Mode>(source, j);
  markMissing(source, n, row);
}

void fillAny(const DosageRows::Source& source, std::size_t n, double* row) {
  switch (sourceMode(source)) {
    case 0:
      fillFrom<0>(source, n, row);
      break;
    case 1:
      fillFrom<1>(source, n, row);
      break;
    default:
      fillFrom<2>(source, n, row);
  }
}

// Means and SDs from the per-row sums, counts and squared deviations.
void finishMean(const double* sum, const int64_t* count, double* mean, std::size_t* present) {
  for (std::size_t k = 0; k < kGroup; ++k) {
    present[k] = static_cast<std::size_t>(count[k]);
    if (count[k] > 0) mean[k] = sum[k] / static_cast<double>(count[k]);
  }
}
void finishSD(const double* squares, const int64_t* count, std::size_t n, double* sd) {
  for (std::size_t k = 0; k < kGroup; ++k) {
    const double kept = count[k] > 1 ? squares[k] : 0.0;
    sd[k] = n <= 1 ? 0.0 : std::sqrt(kept / static_cast<double>(n - 1));
  }
}

}  // namespace

// Two passes (sum, then squared deviations), not a running update: no
// division per value. Each row's sums are added in its own order, as for a row
// on its own, but each in its own lane of a two-wide vector, so that the rows'
// add chains run side by side.
void DosageRows::meanSD(const double* const* rows, std::size_t n, double* mean, double* sd,
                        std::size_t* present) const {
  using Pair = double __attribute__((vector_size(16)));
  using Mask = int64_t __attribute__((vector_size(16)));
  constexpr std::size_t kPairs = kGroup / 2;
  const Pair zero = {0.0, 0.0};
  Pair s[kPairs], q[kPairs];
  Mask c[kPairs];
  for (std::size_t p = 0; p < kPairs; ++p) {
    s[p] = zero;
    q[p] = zero;
    c[p] = Mask{0, 0};
  }
  const double* r[kGroup];
  for (std::size_t k = 0; k < kGroup; ++k) r[k] = rows[k];
  // unrolled, so that the sums stay in registers
  for (std::size_t j = 0; j < n; ++j) {
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kPairs; ++p) {
      const Pair x = {r[2 * p][j], r[2 * p + 1][j]};
      const Mask here = x == x;  // all ones unless not-a-number
      s[p] += here ? x : zero;
      c[p] -= here;
    }
  }
  double sum[kGroup];
  int64_t count[kGroup];
  for (std::size_t k = 0; k < kGroup; ++k) {
    sum[k] = s[k / 2][k % 2];
    count[k] = c[k / 2][k % 2];
  }
  finishMean(sum, count, mean, present);
  Pair m[kPairs];
  for (std::size_t p = 0; p < kPairs; ++p) m[p] = Pair{mean[2 * p], mean[2 * p + 1]};
  for (std::size_t j = 0; j < n; ++j) {
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kPairs; ++p) {
      const Pair x = {r[2 * p][j], r[2 * p + 1][j]};
      const Pair d = x == x ? x - m[p] : zero;
      q[p] += d * d;
    }
  }
  double squares[kGroup];
  for (std::size_t k = 0; k < kGroup; ++k) squares[k] = q[k / 2][k % 2];
  finishSD(squares, count, n, sd);
}

void DosageRows::standardise(const double* row, std::size_t n, double mean, double sd,
                             double* out) const {
  std::size_t j = 0;
#ifdef __SSE2__
  // Streaming stores: the result is written once and not read back here, so
  // its lines need not be fetched into the cache first (bench_bgen: the
  // fetch was most of the time of writing a row).
  for (; j < n && reinterpret_cast<std::uintptr_t>(out + j) % 16 != 0; ++j) {
    out[j] = quotient(row[j], mean, sd);
  }
  const __m128d m = _mm_set1_pd(mean), s = _mm_set1_pd(sd);
  for (; j + 2 <= n; j += 2) {
    const __m128d x = _mm_loadu_pd(row + j);
    // missing (not-a-number) entries become +0
    const __m128d y = _mm_and_pd(_mm_div_pd(_mm_sub_pd(x, m), s), _mm_cmpord_pd(x, x));
    _mm_stream_pd(out + j, y);
  }
  _mm_sfence();
#endif
  for (; j < n; ++j) out[j] = quotient(row[j], mean, sd);
}

void DosageRows::fill(const Source& source, std::size_t n, double* row) const {
  fillAny(source, n, row);
}

void DosageRows::standardiseAndFill(double* row, std::size_t n, double mean, double sd, double* out,
                                    const Source& source) const {
  standardise(row, n, mean, sd, out);
  fillAny(source, n, row);
}
