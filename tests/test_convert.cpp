/*
 * Checks parseNumber against strtod: hex, a leading blank, inf, NaN, overflow and subnormal text
 * must give strtod's value, while empty text, trailing characters, NA, a carriage return or a lone
 * dot are refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "convert.h"
#include "testutil.h"

TEST(ParseNumber, MatchesStrtod) {
  for (const char* text : {"0.1", "-1e-300", "1e-320", "0x10", "+3", " 7", "inf", "NaN", "1e400",
                           "0.30000000000000004", "123456789012345678901234567890"}) {
    double v = 0;
    ASSERT_TRUE(parseNumber(text, v)) << text;
    double ref = std::strtod(text, nullptr);
    if (std::isnan(ref)) {
      EXPECT_TRUE(std::isnan(v)) << text;
    } else {
      EXPECT_EQ(v, ref) << text;
    }
  }
  for (const char* text : {"", "1x", "1 ", "NA", "1\r", "."}) {
    double v = 0;
    EXPECT_FALSE(parseNumber(text, v)) << text;
  }
}
