// The LD reader's decimal fast path gives exactly strtod's value wherever it
// takes a number, and takes the forms LD files are written in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/decimal.h"

namespace {

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Checks one text against strtod; returns whether the fast path took it.
bool agrees(const std::string& text, const char* follow = " ") {
  std::string buf = text + follow + std::string(32, ' ');
  double fast = 0;
  const char* end = readDecimal(buf.c_str(), fast);
  if (end == nullptr) return false;
  char* ref_end = nullptr;
  const double ref = std::strtod(buf.c_str(), &ref_end);
  EXPECT_EQ(bitsOf(fast), bitsOf(ref)) << text << ": " << fast << " vs " << ref;
  EXPECT_EQ(end, ref_end) << text;
  return true;
}

std::string printed(const char* format, double v) {
  char s[64];
  std::snprintf(s, sizeof s, format, v);
  return s;
}

}  // namespace

TEST(Decimal, EdgeCasesAgreeWithStrtod) {
  // clang-format off
  const char* taken[] = {
      "0", "-0", "0.000", "-0.000", "1", "-1", "0.5", "1.0", "-1.000000", "0.0123457",
      "-1.23457e-05", "1.23457E+02", "1e22", "1e23", "9007199254740992", "9007199254740993",
      "9007199254740995", "0.1", "0.30000000000000004", "1.7976931348623157e308",
      "2.2250738585072014e-308", "0.012345678901234567", "-0.99999999999999989",
      "1234567890123456789", "9999999999999999999", "0.9999999999999999999", "1e-300",
      "7.2057594037927933e16", "3.0517578125e-05", "123.456", "00012.5", "8.5e-1",
      "7", "-9", "2e5", "1e-5", "1.5e-0005", "1.5e+005", "-4.25e-123", "1.25E-07",
      "0.000000000000000001", "0.0000000000000000001", "0.123456789012345678", "1.e3",
      "4.9e-324", "-2.4703282292062328e-324", "2.2250738585072011e-308", "1.2345678e-310",
      "2.2250738585072013e-308", "3e-324", "1.9999999999999999", "-0.99999999999999999",
      "1.7976931348623158e308", "1.5e10", "1.5e-7", "-2.5E+3", "0.000e-100", "0.0e400",
      "1.25e+000", ".5", "-.5",
  };
  // clang-format on
  for (const char* t : taken) EXPECT_TRUE(agrees(t)) << t;
  // Left to the general converter: too many digits, infinite results or
  // powers of ten beyond the table, and text that is not a plain decimal number.
  for (const char* t :
       {"12345678901234567890", "1e-400", "1e309", "1.7976931348623159e308", "-", ".", "e5", "+1",
        "1e", "1e+", "inf", "nan", " 1", "1.5e", "1.5e-", "1.5e+x"}) {
    double v;
    std::string buf = std::string(t) + std::string(32, ' ');
    EXPECT_EQ(readDecimal(buf.c_str(), v), nullptr) << t;
  }
  // The number ends at any character that cannot continue it.
  EXPECT_TRUE(agrees("0.25", "\n"));
  EXPECT_TRUE(agrees("0.5", ","));
}

TEST(Decimal, RandomValuesOfEveryWrittenFormAgreeWithStrtod) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exp10(-320, 300);
  std::uniform_int_distribution<int> len(1, 19);
  const char* formats[] = {"%.6g", "%.17g", "%.15g", "%.3f", "%.9e"};
  int taken = 0, tried = 0;
  for (int i = 0; i < 60000; ++i) {
    // Correlation-like values, and values over the whole exponent range.
    const double r = unit(rng);
    const double wide = unit(rng) * std::pow(10.0, exp10(rng));
    for (const char* f : formats) {
      for (double v : {r, r * 1e-3, wide}) {
        ++tried;
        if (agrees(printed(f, v))) ++taken;
        // Finite values in the forms of at most 19 significant digits: always taken.
        if (f[2] != '3' && std::fabs(v) >= 1e-320 && std::fabs(v) < 1e300) {
          EXPECT_TRUE(agrees(printed(f, v))) << printed(f, v);
        }
      }
    }
    // Random digit strings of up to 19 digits with a random exponent, where
    // the halfway cases between two doubles lie.
    std::string digits;
    const int n = len(rng);
    for (int d = 0; d < n; ++d) digits += static_cast<char>('0' + rng() % 10);
    const std::string text = digits + "e" + std::to_string(exp10(rng));
    agrees(text);
  }
  EXPECT_GT(taken, tried / 2);
}

TEST(Decimal, RunsStopAtTheFirstValueNotEndedByABlank) {
  struct Case {
    const char* text;
    size_t max, cut;  // cut: end of the text handed over (0: all of it)
    size_t count;
    const char* rest;  // text at which the run stopped
  };
  // clang-format off
  const Case cases[] = {
      {"0.5 -0.25 1e-05 7 ", 10, 0, 4, ""},
      {"0.5 0.25\n0.125 ", 10, 0, 1, "0.25\n"},
      {"0.5 abc 0.125 ", 10, 0, 1, "abc "},
      {"0.5 0.25,0.125 ", 10, 0, 1, "0.25,"},
      {"0.125 0.25 0.375 ", 2, 0, 2, "0.375 "},
      {"0.125 0.25 0.375 ", 10, 11, 2, "0.375 "},
      {" 0.5 ", 10, 0, 0, " 0.5 "},
      {"0.5  0.25 ", 10, 0, 1, " 0.25 "},
      // a value of 32 bytes or more, beyond the bytes searched for the next blank
      {"0.5 0.000000000000000000000000000125 0.25 ", 10, 0, 1, "0.000000000000000000000000000125 "},
      {"0.000000000000000000000000000125,0.25 ", 10, 0, 0, "0.000000000000000000000000000125,"},
      {"1e-5 0.5 ", 10, 0, 2, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf = std::string(c.text) + std::string(32, '\0');
    const size_t len = c.cut != 0 ? c.cut : std::strlen(c.text);
    const char* p = buf.c_str();
    double out[10];
    const size_t count = readDecimalRun(p, buf.c_str() + len, out, c.max);
    ASSERT_EQ(count, c.count);
    EXPECT_EQ(std::string(p, std::strlen(c.rest)), c.rest);
    const char* q = buf.c_str();
    for (size_t k = 0; k < count; ++k) {
      char* next = nullptr;
      EXPECT_EQ(bitsOf(out[k]), bitsOf(std::strtod(q, &next)));
      q = next + 1;
    }
  }
}

TEST(Decimal, RunsOfRandomValuesAgreeWithStrtod) {
  // Values of every written form one after another, so that each value's
  // start follows from the one before it.
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exp10(-320, 2);
  const char* formats[] = {"%.17g", "%.16g", "%.6g", "%.3f", "%.9e", "%g"};
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    const double v = unit(rng) * std::pow(10.0, exp10(rng));
    text += printed(formats[rng() % 6], i % 50 == 0 ? 0.0 : v) + ' ';
  }
  const std::string buf = text + std::string(32, '\0');
  const char* const end = buf.c_str() + text.size();
  const char* p = buf.c_str();
  const char* q = buf.c_str();
  std::vector<double> out(300);
  size_t total = 0;
  while (p != end) {
    const size_t n = readDecimalRun(p, end, out.data(), out.size());
    ASSERT_GT(n, 0u) << std::string(p, 40);
    for (size_t k = 0; k < n; ++k, ++total) {
      char* next = nullptr;
      const double ref = std::strtod(q, &next);
      ASSERT_EQ(bitsOf(out[k]), bitsOf(ref)) << std::string(q, size_t(next - q));
      q = next + 1;
    }
    ASSERT_EQ(p, q);
  }
  EXPECT_EQ(total, 20000u);
}
