/*
 * Ends the run on a fatal error: the first reporter flushes standard output, the console and the
 * open logs, writes the message to standard error and exits with status 1, and a terminate handler
 * turns an escaped exception into the same report.
 */
#include "driver/error.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "driver/console.h"
#include "driver/log.h"

namespace {

std::atomic<bool> reporting{false};

// The first reporter wins; any other thread that reports meanwhile waits for
// the process to end, so the report is written once and in one piece.
void claimReport() {
  // exchange returns the previous value, so only the first caller sees false; any later caller
  // sleeps until the first caller's _Exit ends the process.
  if (reporting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::cout.flush();
  Console::drain();
  std::fflush(stdout);
  Log::flushOpenLogs();
}

[[noreturn]] void finish() {
  std::cerr.flush();
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers.
  std::_Exit(1);
}

[[noreturn]] void onTerminate() {
  std::string what = "the run ended without a reason";
  if (std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an exception of unknown type";
    }
  }
  Error{"Internal failure (" + what + ")!"};
}

}  // namespace

void reportUncaughtExceptions() { std::set_terminate(onTerminate); }

Error::Error(const std::string& message) {
  claimReport();
  if (message.empty()) {
    std::cerr << std::endl;
  } else {
    std::cerr << "Error : " << message << std::endl << std::endl;
  }
  finish();
}

Error::Error(const std::string& prefix, const std::string& message) {
  claimReport();
  std::cerr << prefix << "Error : " << message << std::endl << std::endl;
  finish();
}
