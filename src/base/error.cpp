/*
 * Fatal-error reporting. Every report first claims the process, then flushes cout through the
 * Console, C stdio and the open log, writes to standard error and ends with _Exit(1). Destructors
 * and exit handlers therefore never run. A second thread that reports sleeps until the process
 * ends. A re-entry on the same thread writes a fixed text instead.
 */
#include "base/error.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "base/console.h"
#include "base/log.h"

namespace {

std::atomic<bool> reporting{false};
// Set by this thread's claim, so a failure inside its own report is detected here and not taken as
// a second reporter.
thread_local bool reportingHere = false;
ErrorInterceptor interceptor = nullptr;

void intercept(const std::string& message) {
  if (interceptor != nullptr) interceptor(message);
}

// The first reporter wins; any other thread that reports meanwhile waits for
// the process to end, so the report is written once and in one piece.
void claimReport() {
  if (reportingHere) {
    // Failed while writing its own report (say, out of memory): a fixed text
    // written without allocating, so standard error is never left empty.
    static const char text[] = "\n\nError : The run failed while reporting an error!\n\n";
    const ssize_t written = write(2, text, sizeof(text) - 1);
    static_cast<void>(written);
    std::_Exit(1);
  }
  reportingHere = true;
  // exchange returns the previous value: only the first caller sees false and goes on.
  if (reporting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::cout.flush();
  // Needed because _Exit skips the Console destructor that would otherwise wait for queued output.
  Console::drain();
  std::fflush(stdout);
  Log::flushOpenLogs();
}

[[noreturn]] void finish() {
  std::cerr.flush();
  std::fflush(stderr);
  std::_Exit(1);
}

[[noreturn]] void onTerminate() {
  std::string what = "the run ended without a reason";
  // Empty when terminate runs with no active exception, which keeps the default text.
  if (std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an exception of unknown type";
    }
  }
  reportError("Internal failure (" + what + ")!");
}

}  // namespace

void reportUncaughtExceptions() { std::set_terminate(onTerminate); }

Error::Error(const std::string& message) { reportError(message); }

Error::Error(const std::string& prefix, const std::string& message) {
  reportError(prefix, message);
}

void reportError(const std::string& message) {
  // Called before claiming, so an interceptor that throws leaves no claim set and later reports
  // still proceed.
  intercept(message);
  claimReport();
  if (message.empty()) {
    std::cerr << std::endl;
  } else {
    std::cerr << "Error : " << message << std::endl << std::endl;
  }
  finish();
}

void reportError(const std::string& prefix, const std::string& message) {
  intercept(message);
  claimReport();
  std::cerr << prefix << "Error : " << message << std::endl << std::endl;
  finish();
}

void reportOutOfMemory(std::size_t bytes) {
  claimReport();
  // A stack buffer and snprintf, so the report itself needs no heap memory.
  char text[256];
  int n;
  if (bytes == 0) {
    n = std::snprintf(text, sizeof(text),
                      "Error : Out of memory: the region is too large for this machine's "
                      "memory!\n\n");
  } else {
    n = std::snprintf(text, sizeof(text),
                      "Error : Out of memory: the region is too large for this machine's "
                      "memory (an allocation of %zu bytes failed)!\n\n",
                      bytes);
  }
  // Pushes out earlier buffered stderr text so it comes before the raw write below.
  std::fflush(stderr);
  if (n > 0) {
    const ssize_t written = write(2, text, static_cast<size_t>(n));
    static_cast<void>(written);
  }
  std::_Exit(1);
}

void setErrorInterceptor(ErrorInterceptor f) { interceptor = f; }
