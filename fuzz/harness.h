#pragma once
// Shared by the fuzz targets: an orderly error report (which would end the
// process) is turned into an exception the target catches, so only a real
// fault (a sanitizer report, an uncaught exception, a failed check) counts as
// a finding; inputs go through a scratch file because the readers open files
// by name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/error.h"

namespace fuzz {

struct Reported {
  std::string message;
};

[[noreturn]] inline void throwReport(const std::string& message) { throw Reported{message}; }

// Once per process: reports become exceptions and standard output (progress
// lines, summaries) goes nowhere.
inline void setUp() {
  static const bool done = [] {
    setErrorInterceptor(throwReport);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return true;
  }();
  static_cast<void>(done);
}

// A scratch file of this process (parallel workers each have their own).
inline std::string scratchFile(const std::string& name) {
  return "/tmp/quellar_fuzz_" + std::to_string(getpid()) + "_" + name;
}

inline std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratchFile(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return path;
}

// A failed check of a target: the input shows a fault.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace fuzz
