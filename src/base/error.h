#pragma once
#include <cstddef>
#include <string>

// Fatal-error reporter: constructing it with a message writes the report to
// standard error and ends the process with exit status 1. Nothing is thrown.
// Standard output and the open log are flushed first so no earlier line is lost;
// when several threads report at once exactly one report is written.
// Report a message held in a variable as Error{message}: the statement
// `Error(message);` declares a variable named message instead.
class Error {
public:
  Error() {}
  [[noreturn]] explicit Error(const std::string& message);
  [[noreturn]] Error(const std::string& prefix, const std::string& message);
};

// The same report as a function. Clang does not count a [[noreturn]]
// constructor as the end of a path, so a function that never returns, or a
// path of a value-returning function that ends in a report, calls this.
[[noreturn]] void reportError(const std::string& message);
[[noreturn]] void reportError(const std::string& prefix, const std::string& message);

// Makes the end of the process through std::terminate (an exception that
// nothing caught, also on a worker thread) a fatal error like any other: an
// "Error : " report with the exception's text and exit status 1, not
// an abort with status 134. Installed first thing by main.
void reportUncaughtExceptions();

// Reports that an allocation of `bytes` bytes failed (0: size unknown) and ends
// the process with exit status 1; writes without allocating.
[[noreturn]] void reportOutOfMemory(std::size_t bytes);

// For the fuzz targets only: a function that receives every report in place of
// the process ending; it must not return (it throws).
using ErrorInterceptor = void (*)(const std::string& message);
void setErrorInterceptor(ErrorInterceptor interceptor);
