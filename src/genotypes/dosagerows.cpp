#include "genotypes/dosagerows.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "bgen/bgen.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUELLAR_X86 1
#endif

// The squared deviations are a product and then a sum, as written: a fused
// multiply-add would round once instead of twice and change the doubles.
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

// Two passes (sum, then squared deviations) instead of a running update: no
// division per value. Each row's sums are added in its own order, as for a row
// on its own, but each in its own lane of a two-wide vector, so that the rows'
// add chains run side by side.
void meanSDBase(const double* const* rows, std::size_t n, double* mean, double* sd,
                std::size_t* present) {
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

void standardiseBase(const double* row, std::size_t n, double mean, double sd, double* out) {
  std::size_t j = 0;
#ifdef __SSE2__
  // Streaming stores: the result is written once and not read here again, so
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

#ifdef QUELLAR_X86

// Four rows' values at samples j and j + 1, one row per lane.
__attribute__((target("avx2,fma"))) inline void quadAt(const double* const* r, std::size_t j,
                                                       __m256d* first, __m256d* second) {
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r[0] + j)),
                                         _mm_loadu_pd(r[2] + j), 1);  // r0 j, j+1, r2 j, j+1
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r[1] + j)),
                                         _mm_loadu_pd(r[3] + j), 1);
  *first = _mm256_unpacklo_pd(a, b);
  *second = _mm256_unpackhi_pd(a, b);
}

__attribute__((target("avx2,fma"))) inline __m256d quadAt(const double* const* r, std::size_t j) {
  return _mm256_set_pd(r[3][j], r[2][j], r[1][j], r[0][j]);
}

// Rows known to hold no missing value skip the masks: the same sums, since a
// present value is added as it is (bench_bgen, dosages on 1 thread: 0.7 ms
// of the sums' 3.4 ms).
template <bool Masked>
__attribute__((target("avx2,fma"))) inline void addPresent(__m256d x, __m256d* s, __m256i* c) {
  if (!Masked) {
    *s = _mm256_add_pd(*s, x);
    return;
  }
  const __m256d here = _mm256_cmp_pd(x, x, _CMP_ORD_Q);
  *s = _mm256_add_pd(*s, _mm256_and_pd(x, here));
  *c = _mm256_sub_epi64(*c, _mm256_castpd_si256(here));
}

template <bool Masked>
__attribute__((target("avx2,fma"))) inline void addSquare(__m256d x, __m256d m, __m256d* q) {
  __m256d d = _mm256_sub_pd(x, m);
  if (Masked) d = _mm256_and_pd(d, _mm256_cmp_pd(x, x, _CMP_ORD_Q));
  *q = _mm256_add_pd(*q, _mm256_mul_pd(d, d));
}

// The same sums as meanSDBase, with four rows to a vector; two samples of four
// rows are gathered by two loads and two unpacks rather than eight lane
// inserts (bench_bgen, dosages on 1 thread: the sums' share fell from about
// 6 ms to 2 ms).
template <bool Masked>
__attribute__((target("avx2,fma"))) void meanSDWide(const double* const* rows, std::size_t n,
                                                    double* mean, double* sd,
                                                    std::size_t* present) {
  static_assert(kGroup == 8, "two vectors of four rows");
  const double* const* lo = rows;
  const double* const* hi = rows + 4;
  const __m256d zero = _mm256_setzero_pd();
  __m256d s0 = zero, s1 = zero;
  // without masks every value counts
  __m256i c0 = Masked ? _mm256_setzero_si256() : _mm256_set1_epi64x(int64_t(n)), c1 = c0;
  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    __m256d a0, a1, b0, b1;
    quadAt(lo, j, &a0, &a1);
    quadAt(hi, j, &b0, &b1);
    addPresent<Masked>(a0, &s0, &c0);
    addPresent<Masked>(b0, &s1, &c1);
    addPresent<Masked>(a1, &s0, &c0);
    addPresent<Masked>(b1, &s1, &c1);
  }
  if (j < n) {
    addPresent<Masked>(quadAt(lo, j), &s0, &c0);
    addPresent<Masked>(quadAt(hi, j), &s1, &c1);
  }
  alignas(32) double sum[kGroup];
  alignas(32) int64_t count[kGroup];
  _mm256_store_pd(sum, s0);
  _mm256_store_pd(sum + 4, s1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(count), c0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(count + 4), c1);
  finishMean(sum, count, mean, present);

  const __m256d m0 = _mm256_loadu_pd(mean), m1 = _mm256_loadu_pd(mean + 4);
  __m256d q0 = zero, q1 = zero;
  for (j = 0; j + 2 <= n; j += 2) {
    __m256d a0, a1, b0, b1;
    quadAt(lo, j, &a0, &a1);
    quadAt(hi, j, &b0, &b1);
    addSquare<Masked>(a0, m0, &q0);
    addSquare<Masked>(b0, m1, &q1);
    addSquare<Masked>(a1, m0, &q0);
    addSquare<Masked>(b1, m1, &q1);
  }
  if (j < n) {
    addSquare<Masked>(quadAt(lo, j), m0, &q0);
    addSquare<Masked>(quadAt(hi, j), m1, &q1);
  }
  alignas(32) double squares[kGroup];
  _mm256_store_pd(squares, q0);
  _mm256_store_pd(squares + 4, q1);
  finishSD(squares, count, n, sd);
}

// Exact quotients without a divide. With y = RN(1 / sd), q0 = RN(a y) is
// within 1.5 units in the last place of a / sd; one correction
// q1 = RN(q0 + (a - sd q0) y) makes it a faithful rounding, and for a faithful
// q1 the remainder a - sd q1 is exact in one fused multiply-add, so that the
// second correction gives RN(a / sd) (Markstein). This holds while nothing
// overflows or underflows: sd and |a| between 2^-400 and 2^400; other values
// are divided. (bench_bgen, dosages on 1 thread: the divisions took about
// 1 ms beyond the time of the streaming stores.)
constexpr double kSafeLow = 0x1p-400, kSafeHigh = 0x1p400;

// The standardised values of four columns, 0 where missing.
struct Quotients {
  __m256d mean, sd, reciprocal, sign, low, high;
};

__attribute__((target("avx2,fma"))) inline Quotients quotients(double mean, double sd) {
  return {_mm256_set1_pd(mean), _mm256_set1_pd(sd),       _mm256_set1_pd(1.0 / sd),
          _mm256_set1_pd(-0.0), _mm256_set1_pd(kSafeLow), _mm256_set1_pd(kSafeHigh)};
}

__attribute__((target("avx2,fma"))) inline __m256d standardised(const Quotients& c, __m256d x) {
  const __m256d a = _mm256_sub_pd(x, c.mean);
  const __m256d q0 = _mm256_mul_pd(a, c.reciprocal);
  const __m256d q1 = _mm256_fmadd_pd(_mm256_fnmadd_pd(c.sd, q0, a), c.reciprocal, q0);
  __m256d q = _mm256_fmadd_pd(_mm256_fnmadd_pd(c.sd, q1, a), c.reciprocal, q1);
  // zero (also -0, whose quotient keeps its sign), tiny and huge values are
  // divided; a missing value (not-a-number) compares false and becomes 0
  const __m256d size = _mm256_andnot_pd(c.sign, a);
  const __m256d outside =
      _mm256_or_pd(_mm256_cmp_pd(size, c.low, _CMP_LT_OQ), _mm256_cmp_pd(size, c.high, _CMP_GT_OQ));
  if (_mm256_movemask_pd(outside) != 0) q = _mm256_div_pd(a, c.sd);
  return _mm256_and_pd(q, _mm256_cmp_pd(x, x, _CMP_ORD_Q));
}

bool exactWithoutDivide(double mean, double sd) {
  return sd >= kSafeLow && sd <= kSafeHigh && std::isfinite(mean);
}

bool aligned32(const double* p) { return reinterpret_cast<std::uintptr_t>(p) % 32 == 0; }

__attribute__((target("avx2,fma"))) void standardiseWide(const double* row, std::size_t n,
                                                         double mean, double sd, double* out) {
  if (!exactWithoutDivide(mean, sd)) {
    standardiseBase(row, n, mean, sd, out);
    return;
  }
  std::size_t j = 0;
  for (; j < n && !aligned32(out + j); ++j) out[j] = quotient(row[j], mean, sd);
  const Quotients c = quotients(mean, sd);
  for (; j + 4 <= n; j += 4) _mm256_stream_pd(out + j, standardised(c, _mm256_loadu_pd(row + j)));
  _mm_sfence();
  for (; j < n; ++j) out[j] = quotient(row[j], mean, sd);
}

// The next row's raw dosages are written where this row's were just read: the
// lines are in the first-level cache, and the lookups run while the streaming
// stores drain (bench_bgen, dosages on 1 thread: a separate fill pass cost
// about 2 ms more).
template <int Mode>
__attribute__((target("avx2,fma"))) void standardiseAndFillWide(double* row, std::size_t n,
                                                                double mean, double sd, double* out,
                                                                const DosageRows::Source& given) {
  // a copy of its own, which the stores to the row cannot change
  const DosageRows::Source source = given;
  std::size_t j = 0;
  for (; j < n && !aligned32(out + j); ++j) {
    out[j] = quotient(row[j], mean, sd);
    row[j] = sourceValue<Mode>(source, j);
  }
  const Quotients c = quotients(mean, sd);
  for (; j + 4 <= n; j += 4) {
    _mm256_stream_pd(out + j, standardised(c, _mm256_loadu_pd(row + j)));
    for (std::size_t u = 0; u < 4; ++u) row[j + u] = sourceValue<Mode>(source, j + u);
  }
  _mm_sfence();
  for (; j < n; ++j) {
    out[j] = quotient(row[j], mean, sd);
    row[j] = sourceValue<Mode>(source, j);
  }
  markMissing(source, n, row);
}

#endif

}  // namespace

bool DosageRows::wideAvailable() {
#ifdef QUELLAR_X86
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return available;
#else
  return false;
#endif
}

DosageRows::DosageRows(bool wide) : wide_(wide && wideAvailable()) {}

void DosageRows::meanSD(const double* const* rows, std::size_t n, double* mean, double* sd,
                        std::size_t* present, bool mayMiss) const {
#ifdef QUELLAR_X86
  if (wide_) {
    if (mayMiss) {
      meanSDWide<true>(rows, n, mean, sd, present);
    } else {
      meanSDWide<false>(rows, n, mean, sd, present);
    }
    return;
  }
#endif
  meanSDBase(rows, n, mean, sd, present);
}

void DosageRows::fill(const Source& source, std::size_t n, double* row) const {
  fillAny(source, n, row);
}

void DosageRows::standardiseAndFill(double* row, std::size_t n, double mean, double sd, double* out,
                                    const Source& source) const {
#ifdef QUELLAR_X86
  if (wide_ && exactWithoutDivide(mean, sd)) {
    switch (sourceMode(source)) {
      case 0:
        standardiseAndFillWide<0>(row, n, mean, sd, out, source);
        return;
      case 1:
        standardiseAndFillWide<1>(row, n, mean, sd, out, source);
        return;
      default:
        standardiseAndFillWide<2>(row, n, mean, sd, out, source);
        return;
    }
  }
#endif
  standardise(row, n, mean, sd, out);
  fillAny(source, n, row);
}

void DosageRows::standardise(const double* row, std::size_t n, double mean, double sd,
                             double* out) const {
#ifdef QUELLAR_X86
  if (wide_) {
    standardiseWide(row, n, mean, sd, out);
    return;
  }
#endif
  standardiseBase(row, n, mean, sd, out);
}
