// LD text reader: byte 0 gives the SNP count (1 to 64), byte 1 the reading
// buffer's size (0: the default), the rest is the file. A file that is read
// must give the triangle, bit for bit, of a plain strtod parse (the fields at
// or left of the diagonal are not read, so the last row may be short).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "input/corrdata.h"
#include "input/corrparser.h"
#include "input/regionfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  if (size < 2) return 0;
  const uint32_t n = 1 + data[0] % 64;
  const std::string path = fuzz::writeScratch("region.ld", data + 2, size - 2);
  CorrData corr;
  CorrParser parser;
  corr.nSNPs = parser.nSNPs = n;
  corr.nPairs = parser.nPairs = CorrData::pairCount(n);
  parser.regionfiles = Regionfiles({{"ld", path}, {"z", "region.z"}});
  parser.state = 2;
  if (data[1] != 0) parser.chunkSize = data[1];
  try {
    parser.readCorr(&corr);
  } catch (const fuzz::Reported&) {
    return 0;
  }

  // n lines (the last line end may be missing) of n blank-separated fields;
  // the fields right of the diagonal are the triangle, row by row.
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<double> expected;
  size_t at = 0;
  for (uint32_t row = 0; row < n; ++row) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    uint32_t column = 0;
    size_t start = 0;
    while (!line.empty()) {
      const size_t blank = line.find(' ', start);
      const std::string field =
          line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
      if (column > row) {
        char* stop = nullptr;
        const double v = std::strtod(field.c_str(), &stop);
        if (field.empty() || stop != field.c_str() + field.size() || !(v >= -1.0 && v <= 1.0)) {
          fuzz::fail("a field that strtod refuses was accepted");
        }
        expected.push_back(v);
      }
      ++column;
      if (blank == std::string::npos || blank + 1 == line.size()) break;
      start = blank + 1;
    }
    // Fields at or left of the diagonal are taken as present, unread.
    if (std::max(column, row + 1) != n) fuzz::fail("a row without n fields was accepted");
  }
  if (at < text.size()) fuzz::fail("text after the last row was accepted");
  if (expected.size() != corr.corr.size()) fuzz::fail("triangle size");
  if (!expected.empty() &&
      std::memcmp(expected.data(), corr.corr.data(), expected.size() * sizeof(double)) != 0) {
    fuzz::fail("triangle differs from strtod's");
  }
  return 0;
}
