// K file reader: byte 0 gives the region's SNP count (1 to 256), the rest is
// the file. A prior that is read must be normalised and fit the region.
#include <cmath>
#include <cstdint>
#include <string>

#include "harness.h"
#include "model/priork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  if (size < 1) return 0;
  const uint32_t m = 1 + data[0];
  const std::string path = fuzz::writeScratch("region.k", data + 1, size - 1);
  Priork prior;
  uint32_t k = 0;
  try {
    k = prior.readK(path, m);
  } catch (const fuzz::Reported&) {
    return 0;
  }
  if (k == 0 || k > m || prior.logPriorK.size() != k) fuzz::fail("K");
  double total = 0.0;
  for (double x : prior.logPriorK) {
    if (!(x <= 0.0) && !(std::isinf(x) && x < 0)) fuzz::fail("log prior above 0 or not a number");
    total += std::exp(x);
  }
  if (!(std::fabs(total - 1.0) < 1e-9)) fuzz::fail("prior not normalised");
  return 0;
}
