#pragma once
// The small numeric helpers that the model, the summaries and the input
// share: constants, finite tests, log-domain sums and the residual-variance
// forms. One definition each, so every caller rounds the same way.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

constexpr double kLn10 = 2.302585092994046;  // natural log to log10: divide by it
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// ln(2 x 3.141593), the constant of the log-likelihoods as this program has
// always used it (slightly above ln 2 pi).
constexpr double kLogTwoPi = 1.837877176675133;

// Neither infinite nor not-a-number.
inline bool isFinite(double x) { return std::isfinite(x); }
inline double finiteOrMinusInf(double x) { return isFinite(x) ? x : kMinusInf; }

// Log-add: log(e^L + e^x). Running sums of probabilities held as logarithms
// start at minus infinity and fold values in with it.
inline double lae(double L, double x) {
  if (L == kMinusInf) return x;
  const double M = L > x ? L : x;
  const double m = L > x ? x : L;
  return M + std::log1p(std::exp(m - M));
}

// ln(n!): from a table below 255, from Stirling's series above.
double logFactorial(uint32_t n);

// ln (m choose k) for k <= m.
inline double logChoose(uint32_t m, uint32_t k) {
  return logFactorial(m) - logFactorial(k) - logFactorial(m - k);
}

// shift + ln sum exp(value(i) - shift) over i < count; minus infinity for no
// values. Lists sorted by log posterior pass their first (largest) entry.
template <typename Value>
double logSumExpShifted(double shift, std::size_t count, Value value) {
  if (count == 0) return kMinusInf;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += std::exp(value(i) - shift);
  return shift + std::log(sum);
}

// ln sum exp(v[i]) shifted by the largest value (not-a-number entries are
// not taken as the largest and make the result not-a-number). An infinite
// largest value is the result itself: minus infinity when every value is.
inline double logSumExp(const double* v, std::size_t count) {
  double M = kMinusInf;
  for (std::size_t i = 0; i < count; ++i)
    if (v[i] > M) M = v[i];
  if (std::isinf(M)) return M;
  return logSumExpShifted(M, count, [v](std::size_t i) { return v[i]; });
}
inline double logSumExp(const std::vector<double>& v) { return logSumExp(v.data(), v.size()); }

// Residual variance of one SNP's model: 1 / (1 + z^2 / n).
inline double residualVarianceOne(double z, double n) { return 1.0 / (1.0 + z * z / n); }
// Residual variance of a joint model from q = z' R^-1 z: 1 - q / n.
inline double residualVarianceJoint(double q, double n) { return 1.0 - q / n; }
