#pragma once
// Field converters and number formatting shared by every parser and writer.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.h"

// Parses the whole field as a number with strtod's grammar and rounding
// (sign, exponent, hexadecimal, inf and nan forms; leading white space is
// skipped). from_chars gives the same correctly rounded value for plain decimal
// text and is much faster; everything else falls back to strtod itself.
inline bool parseNumber(std::string_view field, double& value) {
  if (field.empty()) return false;
  const char* first = field.data();
  const char* last = first + field.size();
  auto res = std::from_chars(first, last, value, std::chars_format::general);
  if (res.ec == std::errc() && res.ptr == last) return true;
  // strtod needs a terminated string; fields are short, so copy onto the stack
  // when possible.
  char buf[128];
  std::string heap;
  const char* text;
  if (field.size() < sizeof(buf)) {
    field.copy(buf, field.size());
    buf[field.size()] = '\0';
    text = buf;
  } else {
    heap.assign(field);
    text = heap.c_str();
  }
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end == text + field.size() && end != text;
}

namespace convert_detail {
inline std::string where(const std::string& file, uint32_t line, uint32_t column) {
  return "in line " + std::to_string(line) + " column " + std::to_string(column) + " of file '" +
         file + "'!";
}
[[noreturn]] inline void fail(const std::string& what, const std::string& file, uint32_t line,
                              uint32_t column) {
  reportError("\n\n", what + " " + where(file, line, column));
}

// A required number: "NA" is reported as missing, text that does not parse or
// a value that accept refuses as not what was expected.
template <class Accept>
inline double requiredFloat(std::string_view field, const std::string& file, uint32_t line,
                            uint32_t column, const char* expected, Accept accept) {
  if (field == "NA") fail("Missing floating point value", file, line, column);
  double v;
  if (!parseNumber(field, v) || !accept(v)) fail(expected, file, line, column);
  return v;
}
}  // namespace convert_detail

inline bool stringToBool(std::string_view field, const std::string& file, uint32_t line,
                         uint32_t column) {
  double v;
  if (!parseNumber(field, v) || !(v == 0.0 || v == 1.0)) {
    convert_detail::fail("Expected a zero or one integer value", file, line, column);
  }
  return v == 1.0;
}

// A value is required here, so not-a-number and infinities are refused too.
inline double stringToFloat(std::string_view field, const std::string& file, uint32_t line,
                            uint32_t column) {
  return convert_detail::requiredFloat(field, file, line, column, "Expected a floating point value",
                                       [](double v) { return std::isfinite(v); });
}

inline double stringToPosFloat(std::string_view field, const std::string& file, uint32_t line,
                               uint32_t column) {
  return convert_detail::requiredFloat(field, file, line, column,
                                       "Expected a positive floating point value",
                                       [](double v) { return std::isfinite(v) && v > 0.0; });
}

inline double stringToMAF(std::string_view field, const std::string& file, uint32_t line,
                          uint32_t column) {
  return convert_detail::requiredFloat(
      field, file, line, column,
      "Expected a floating point value greater than 0.0 and smaller or equal than 0.5",
      [](double v) { return v > 0.0 && v <= 0.5; });
}

inline double stringToProb(std::string_view field, const std::string& file, uint32_t line,
                           uint32_t column) {
  double v;
  if (!parseNumber(field, v) || !(v >= 0.0 && v <= 1.0)) {
    convert_detail::fail("Expected a floating point value between 0.0 and 1.0", file, line, column);
  }
  return v;
}

inline uint32_t stringToPosInt(std::string_view field, const std::string& file, uint32_t line,
                               uint32_t column) {
  double v;
  if (!parseNumber(field, v) || !(v > 0.0) || (std::isfinite(v) && std::ceil(v) != v)) {
    convert_detail::fail("Expected a positive integer value", file, line, column);
  }
  if (!(v <= 4294967295.0)) {
    Error("\n\n", "Expected a positive integer value in line " + std::to_string(line) + " column " +
                      std::to_string(column) + " of file '" + file +
                      " smaller than or equal to 4,294,967,295!");
  }
  return static_cast<uint32_t>(v);
}

// Appends value with the given significant digits in the default notation of
// a stream of that precision (printf's %g: "inf", "-inf", "nan"). The result
// writers format every number through here; the library's conversion is
// several times faster than a string stream (bench_summaries, BM_WriteFiles).
inline void appendFloat(std::string& out, double value, uint32_t digits) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                               static_cast<int>(digits == 0 ? 1 : digits));
  out.append(buf, r.ptr);
}

inline std::string floatToString(double value, uint32_t digits) {
  if (std::isnan(value)) return "NA";
  std::string out;
  appendFloat(out, value, digits);
  return out;
}

inline std::string floatToString(double value) { return floatToString(value, 6); }
