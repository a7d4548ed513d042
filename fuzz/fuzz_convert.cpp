// Number converters: parseNumber against a plain strtod reading of the same
// field, and each converter's result against its own range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/convert.h"
#include "harness.h"

namespace {

// Any NaN matches any NaN; other values must match bit for bit, so 0.0 and -0.0 differ.
bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The whole field as strtod reads it, or false.
bool plainParse(const std::string& field, double& v) {
  // strtod stops at a zero byte, so a field that holds one can never be read whole.
  if (field.empty() || field.find('\0') != std::string::npos) return false;
  char* end = nullptr;
  v = std::strtod(field.c_str(), &end);
  // Accepted only when strtod consumed every character; for "1x", end stops at 'x'.
  return end == field.c_str() + field.size();
}

template <class F>
bool converts(F convert, double& v) {
  // A converter that refuses a field throws fuzz::Reported, which becomes false here.
  try {
    v = convert();
    return true;
  } catch (const fuzz::Reported&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  const std::string field(reinterpret_cast<const char*>(data), size);
  double expected = 0.0;
  const bool valid = plainParse(field, expected);
  double got = 0.0;
  const bool parsed = parseNumber(field, got);
  if (parsed != valid) fuzz::fail("parseNumber disagrees with strtod on acceptance");
  if (valid && !sameValue(got, expected)) fuzz::fail("parseNumber disagrees with strtod");

  const std::string file = "f";
  double v = 0.0;
  const bool na = field == "NA";
  const bool isFloat = converts([&] { return stringToFloat(field, file, 1, 1); }, v);
  if (isFloat != (valid && std::isfinite(expected) && !na)) fuzz::fail("stringToFloat");
  if (isFloat && !sameValue(v, expected)) fuzz::fail("stringToFloat value");

  const bool pos = converts([&] { return stringToPosFloat(field, file, 1, 1); }, v);
  if (pos != (valid && std::isfinite(expected) && expected > 0.0)) fuzz::fail("stringToPosFloat");

  const bool maf = converts([&] { return stringToMAF(field, file, 1, 1); }, v);
  // No finiteness test is needed, because 0 < x <= 0.5 already excludes infinities and NaN.
  if (maf != (valid && expected > 0.0 && expected <= 0.5)) fuzz::fail("stringToMAF");

  const bool prob = converts([&] { return stringToProb(field, file, 1, 1); }, v);
  if (prob != (valid && expected >= 0.0 && expected <= 1.0)) fuzz::fail("stringToProb");

  const bool flag = converts([&] { return stringToBool(field, file, 1, 1) ? 1.0 : 0.0; }, v);
  if (flag != (valid && (expected == 0.0 || expected == 1.0))) fuzz::fail("stringToBool");
  if (flag && v != expected) fuzz::fail("stringToBool value");

  const bool integer = converts([&] { return double(stringToPosInt(field, file, 1, 1)); }, v);
  // 4294967295 is the largest uint32_t, and the ceil test requires a whole number: "2.5" is
  // refused, while "1e3" is accepted as 1000.
  const bool wantInt =
      valid && expected >= 1.0 && expected <= 4294967295.0 && std::ceil(expected) == expected;
  if (integer != wantInt) fuzz::fail("stringToPosInt");
  if (integer && v != expected) fuzz::fail("stringToPosInt value");

  // Formatting never fails and maps not-a-number to "NA".
  if (valid && std::isnan(expected) && floatToString(expected) != "NA") fuzz::fail("floatToString");
  return 0;
}
