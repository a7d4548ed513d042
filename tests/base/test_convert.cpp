#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "base/convert.h"
#include "base/numeric.h"
#include "base/vectortext.h"
#include "common/testutil.h"

// Each text must be taken exactly as strtod takes it: hexadecimal, a sign, a leading space, inf,
// NaN, an overflow to inf (1e400) and a subnormal (1e-320).
TEST(ParseNumber, MatchesStrtod) {
  for (const char* text : {"0.1", "-1e-300", "1e-320", "0x10", "+3", " 7", "inf", "NaN", "1e400",
                           "0.30000000000000004", "123456789012345678901234567890"}) {
    double v = 0;
    ASSERT_TRUE(parseNumber(text, v)) << text;
    double ref = std::strtod(text, nullptr);
    // NaN never equals itself, so NaN results are compared with isnan.
    if (std::isnan(ref)) {
      EXPECT_TRUE(std::isnan(v)) << text;
    } else {
      EXPECT_EQ(v, ref) << text;
    }
  }
  // The whole text must be consumed: a trailing space, a '\r' or a letter fails, and so do "",
  // "NA" and ".".
  for (const char* text : {"", "1x", "1 ", "NA", "1\r", "."}) {
    double v = 0;
    EXPECT_FALSE(parseNumber(text, v)) << text;
  }
}

namespace {

using Converter = std::function<double(std::string_view)>;

// Built once. The posint result is widened to double and bool is mapped to 1.0 or 0.0, so one
// Converter type holds all six.
const std::map<std::string, Converter>& converters() {
  static const std::map<std::string, Converter> c = {
      {"bool", [](std::string_view f) { return stringToBool(f, "f.z", 4, 7) ? 1.0 : 0.0; }},
      {"float", [](std::string_view f) { return stringToFloat(f, "f.z", 4, 7); }},
      {"posfloat", [](std::string_view f) { return stringToPosFloat(f, "f.z", 4, 7); }},
      {"maf", [](std::string_view f) { return stringToMAF(f, "f.z", 4, 7); }},
      {"prob", [](std::string_view f) { return stringToProb(f, "f.z", 4, 7); }},
      {"posint", [](std::string_view f) { return double(stringToPosInt(f, "f.z", 4, 7)); }},
  };
  return c;
}

}  // namespace

TEST(Converters, AcceptedFields) {
  struct Case {
    const char* conv;
    const char* field;
    double value;
  };
  // bool judges the numeric value, not the spelling: "1.0", "1e0" and "+1" are 1, "-0" is 0.
  // posint likewise takes "7.0" and "1e3".
  const std::vector<Case> cases = {
      {"bool", "0", 0},
      {"bool", "1", 1},
      {"bool", "1.0", 1},
      {"bool", "1e0", 1},
      {"bool", "+1", 1},
      {"bool", "-0", 0},
      {"float", "-2.5", -2.5},
      {"float", "0x10", 16},
      {"float", "\t1", 1},
      {"float", "1e-300", 1e-300},
      {"posfloat", "1e-300", 1e-300},
      {"posfloat", "3", 3},
      {"maf", "0.5", 0.5},
      {"maf", "1e-9", 1e-9},
      {"prob", "0", 0},
      {"prob", "1", 1},
      {"prob", "0.25", 0.25},
      {"posint", "1", 1},
      {"posint", "7.0", 7},
      {"posint", "1e3", 1000},
      {"posint", "4294967295", 4294967295.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(converters().at(c.conv)(c.field), c.value) << c.conv << " '" << c.field << "'";
  }
}

TEST(Converters, RefusedFields) {
  const std::string where = " in line 4 column 7 of file 'f.z'!";
  const std::string A = "Expected a zero or one integer value" + where;
  const std::string M = "Missing floating point value" + where;
  const std::string F = "Expected a floating point value" + where;
  const std::string P = "Expected a positive floating point value" + where;
  const std::string Q =
      "Expected a floating point value greater than 0.0 and smaller or equal than 0.5" + where;
  const std::string R = "Expected a floating point value between 0.0 and 1.0" + where;
  const std::string I = "Expected a positive integer value" + where;
  const std::string J =
      "Expected a positive integer value in line 4 column 7 of file 'f.z smaller than or equal "
      "to 4,294,967,295!";
  struct Case {
    const char* conv;
    std::string field;
    std::string message;
  };
  // "NA" counts as missing (M) for float, posfloat and maf, but not for bool, prob or posint, and
  // "NA " with a space is not missing. For posint, "inf" and "1e10" exceed the bound (J), while
  // "nan" and "4294967295.5" are not integers (I).
  const std::vector<Case> cases = {
      {"bool", "2", A},
      {"bool", "0.5", A},
      {"bool", "true", A},
      {"bool", "NA", A},
      {"bool", "", A},
      {"bool", "nan", A},
      {"float", "NA", M},
      {"float", "", F},
      {"float", "1\r", F},
      {"float", "na", F},
      {"float", "NA ", F},
      {"float", "1 ", F},
      // A value is required: not-a-number and infinities are refused.
      {"float", "nan", F},
      {"float", "inf", F},
      {"float", "-Infinity", F},
      {"float", "1e400", F},
      {"posfloat", "0", P},
      {"posfloat", "-1", P},
      {"posfloat", "nan", P},
      {"posfloat", "-inf", P},
      {"posfloat", "inf", P},
      {"posfloat", "NA", M},
      {"posfloat", "x", P},
      {"maf", "0", Q},
      {"maf", "0.5000001", Q},
      {"maf", "nan", Q},
      {"maf", "inf", Q},
      {"maf", "NA", M},
      {"maf", "", Q},
      {"prob", "-0.1", R},
      {"prob", "1.01", R},
      {"prob", "nan", R},
      {"prob", "NA", R},
      {"posint", "0", I},
      {"posint", "-3", I},
      {"posint", "2.5", I},
      {"posint", "nan", I},
      {"posint", "NA", I},
      {"posint", "4294967295.5", I},
      {"posint", "", I},
      {"posint", "4294967296", J},
      {"posint", "1e10", J},
      {"posint", "inf", J},
  };
  for (const Case& c : cases) {
    // Run in a child so that the converter's exit does not end the test binary.
    RunResult r = runInChild([&] { converters().at(c.conv)(c.field); });
    EXPECT_EQ(r.err, "\n\nError : " + c.message + "\n\n") << c.conv << " '" << c.field << "'";
    EXPECT_EQ(r.status, 1) << c.conv << " '" << c.field << "'";
  }
}

TEST(Formatting, FloatToString) {
  const double nan = std::nan("");
  // Works like %g with the given number of significant digits. NaN of either sign prints "NA".
  // Zero digits act as one, so 0.25 gives "0.2". The default precision is six, so 1/3 gives
  // "0.333333".
  const std::vector<std::tuple<double, uint32_t, std::string>> cases = {
      {0.95, 3, "0.95"},        {0.000123456, 3, "0.000123"},
      {1234567, 3, "1.23e+06"}, {2, 3, "2"},
      {0.00001, 3, "1e-05"},    {100, 3, "100"},
      {1000, 3, "1e+03"},       {1.0 / 3, 6, "0.333333"},
      {nan, 3, "NA"},           {-nan, 0, "NA"},
      {0.25, 0, "0.2"},         {HUGE_VAL, 3, "inf"},
      {-HUGE_VAL, 6, "-inf"},   {-0.0, 3, "-0"},
      {5e-8, 6, "5e-08"},
  };
  for (const auto& [value, digits, text] : cases) {
    EXPECT_EQ(floatToString(value, digits), text) << value << " " << digits;
  }
  EXPECT_EQ(floatToString(1.0 / 3), "0.333333");
  EXPECT_EQ(floatToString(nan), "NA");
}

// The result files' numbers must read exactly as a stream of the same
// precision writes them; checked over values of every magnitude, the rounding
// boundaries of the shorter forms included.
TEST(Formatting, AppendFloatMatchesStream) {
  // Seed 17 makes the 200000 values repeat on every run. Exponents from -320 to 308 reach
  // subnormals, and a mantissa near 10 times 1e308 overflows to infinity.
  std::mt19937_64 eng(17);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-320, 308);
  std::vector<double> values = {0.0,
                                -0.0,
                                9.999995,
                                9.9999949999,
                                0.000099999950,
                                1e-5,
                                5e-324,
                                1.7976931348623157e308,
                                HUGE_VAL,
                                -HUGE_VAL,
                                std::nan(""),
                                -std::nan(""),
                                123456.5,
                                1234565.0};
  for (int i = 0; i < 200000; ++i) values.push_back(mantissa(eng) * std::pow(10.0, exponent(eng)));
  for (uint32_t digits : {3u, 6u}) {
    for (double v : values) {
      std::ostringstream ss;
      // The classic locale fixes '.' as the decimal point whatever the global locale is.
      ss.imbue(std::locale::classic());
      ss.precision(digits);
      ss << v;
      std::string text;
      appendFloat(text, v, digits);
      // ASSERT stops at the first mismatch instead of reporting up to 400000 of them.
      ASSERT_EQ(text, ss.str()) << digits;
    }
  }
}

TEST(Formatting, VectorToString) {
  Eigen::VectorXd v(3);
  v << 0.5, std::nan(""), 1234567.8;
  // Entries are comma-joined with six significant digits, and NaN prints as NA. An empty vector
  // gives an empty string.
  EXPECT_EQ(vectorToString(v), "0.5,NA,1.23457e+06");
  Eigen::VectorXd one(1);
  one << -2.25;
  EXPECT_EQ(vectorToString(one), "-2.25");
  EXPECT_EQ(vectorToString(Eigen::VectorXd()), "");
}

TEST(Formatting, LogFactorial) {
  EXPECT_EQ(logFactorial(0), 0.0);
  EXPECT_EQ(logFactorial(1), 0.0);
  // The table holds ln(n!) to a few units in the last place.
  for (uint32_t n = 2; n < 255; ++n) {
    // lgamma(n + 1) is ln(n!). The tolerance is relative, 4e-15 times the exact value.
    const double exact = std::lgamma(n + 1.0);
    EXPECT_NEAR(logFactorial(n), exact, 4e-15 * exact) << n;
  }
  // Above the table: Stirling's series, a little above the exact value.
  const double x = 256.0;
  // Stirling's series for ln Γ(256) = ln(255!), cut after the 1/(12x) term. 0.9189385332046727 is
  // half of ln(2π). Exact equality requires logFactorial to evaluate the same expression in the
  // same order.
  const double series = (x - 0.5) * std::log(x) - x + 0.9189385332046727 + 1.0 / (12.0 * x);
  EXPECT_EQ(logFactorial(255), series);
  // Cutting the series leaves it above the exact value by about 1/(360 x^3) = 1/(360 · 256^3) ≈
  // 1.66e-10.
  EXPECT_NEAR(logFactorial(255) - std::lgamma(256.0), 1.7e-10, 1e-10);
  EXPECT_NEAR(logFactorial(100000), std::lgamma(100001.0), 1e-9);
  // The switch from table to series must keep the values increasing at the edge.
  EXPECT_GT(logFactorial(255), logFactorial(254));
}
