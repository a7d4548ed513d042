#pragma once
#include <ostream>
#include <string>

#include "base/outfile.h"

// One dataset's log file. Writing to a log that was never opened does nothing.
// The stream's number format belongs to the object and survives reopening.
// A failed write stops the run when the log is checked: at the end of every
// dataset's pass (`check`), when another file replaces it and when it closes.
class Log {
public:
  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Opens (creating or truncating) the named file; an empty name keeps the
  // current state, so a log opened earlier keeps receiving lines.
  void open(const std::string& name);
  void printWelcome();
  // Writes what is buffered; a failed write since the file was opened stops
  // the run with a message naming the file.
  void check();

  template <typename T>
  Log& operator<<(const T& value) {
    if (isOpen) stream << value;
    return *this;
  }
  Log& operator<<(std::ostream& (*manip)(std::ostream&)) {
    if (isOpen) manip(stream);
    return *this;
  }
  Log& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
    if (isOpen) manip(stream);
    return *this;
  }

  // Flushes every log that is open; used by the fatal-error path, so it
  // reports nothing of its own.
  static void flushOpenLogs();

  OutFile stream;
  bool isOpen = false;
};

// The banner: printed to standard output at start-up and into every log.
std::string welcomeBanner(const std::string& version);
extern const char* const kVersion;
