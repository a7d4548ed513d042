// Z file reader: the first byte chooses the optional columns, the rest is the
// file. A file that is read must give, per line, the z-score of an
// independent strtod reading of its beta and se, and finite squares.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "input/regionfiles.h"
#include "input/sumstatsdata.h"
#include "input/sumstatsparser.h"
#include "model/priork.h"

namespace {

// Splits on single blanks only, so "a  b " gives "a", "", "b": a doubled blank yields an empty
// field and a trailing blank yields none. Fields 6 and 7 of this split are taken as beta and se
// below.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < line.size()) {
    const size_t blank = line.find(' ', start);
    if (blank == std::string::npos) {
      out.push_back(line.substr(start));
      break;
    }
    out.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  if (size == 0) return 0;
  // Bit 0 of byte 0 asks for the prob column and bit 1 for the flip column; the remaining bits are
  // ignored, and the rest of the input becomes the Z file.
  const bool prob = data[0] & 1, flip = data[0] & 2;
  const std::string path = fuzz::writeScratch("region.z", data + 1, size - 1);
  SumStatsParser parser;
  parser.regionfiles = Regionfiles({{"z", path}});
  SumStatsData store;
  Priork prior;
  uint32_t n = 0;
  try {
    n = parser.readSumStats(prob, flip, &store, &prior);
  } catch (const fuzz::Reported&) {
    return 0;
  }
  // An accepted file must give at least two SNPs, with exactly one stats and one meta entry per
  // SNP.
  if (n < 2 || store.stats.size() != n || store.meta.size() != n) fuzz::fail("SNP count");
  if (prob && prior.logP.size() != n) fuzz::fail("prob count");

  std::istringstream text(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::string line;
  std::getline(text, line);  // header
  for (uint32_t i = 0; i < n; ++i) {
    if (!std::getline(text, line)) fuzz::fail("fewer lines than SNPs");
    const std::vector<std::string> f = fieldsOf(line);
    if (f.size() < 8) fuzz::fail("a line without its 8 fields was read");
    double beta = std::strtod(f[6].c_str(), nullptr), se = std::strtod(f[7].c_str(), nullptr);
    // The flip indicator is read from field 9 when a prob column is present, else from field 8;
    // only an exact 1.0 flips the sign of beta.
    if (flip && std::strtod(f[prob ? 9 : 8].c_str(), nullptr) == 1.0) beta = -beta;
    const double z = beta / se;
    const SumStatsData::Stats& s = store.stats[i];
    // Compares the bytes rather than the values, so the stored z must match beta / se exactly,
    // down to the sign of a zero.
    if (std::memcmp(&z, &s.z, sizeof z) != 0) fuzz::fail("z-score differs from strtod's");
    // The negated comparison also refuses a NaN se, and the square check refuses a z so large that
    // its square overflows.
    if (!std::isfinite(s.z * s.z) || !(s.se > 0.0)) fuzz::fail("z-score accepted unfit");
  }
  return 0;
}
