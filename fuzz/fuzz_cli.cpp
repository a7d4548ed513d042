// Command line: the input's lines are the arguments. Parsing either stops
// with a report or gives values within their documented ranges.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/flag.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  // The program name stands first, so the first input line becomes the first real argument.
  std::vector<std::string> args{"quellar"};
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    // Each newline ends an argument, so two newlines in a row give an empty argument.
    if (data[i] == '\n') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  // A last line without a newline still counts, and a trailing newline adds no empty argument.
  if (!arg.empty()) args.push_back(arg);
  Flag flag;
  try {
    flag.init(args);
    flag.parse();
  } catch (const fuzz::Reported&) {
    return 0;
  }
  const Flag::Values& v = flag.values;
  if (v.priorVar.empty()) fuzz::fail("no prior variance");
  for (double var : v.priorVar) {
    // isnormal rejects zero, subnormals, infinities and NaN; the second test rejects negatives.
    if (!std::isnormal(var) || var < 0) fuzz::fail("prior variance not a normal positive value");
  }
  for (double p : {v.probConvSssTol, v.probCredSet, v.pvalueSnps, v.corrConfig, v.collinearTol}) {
    // Written as a negation so that NaN fails as well.
    if (!(p > 0.0 && p <= 1.0)) fuzz::fail("a fraction outside (0, 1]");
  }
  if (v.nCausalSnps == 0 || v.nConfigsTop == 0 || v.nIter == 0 || v.nThreads == 0) {
    fuzz::fail("a count of 0");
  }
  return 0;
}
