/*
 * The program's single Log registers itself at construction so that the fatal-error path can flush
 * it. Each pass reopens it on that dataset's file. Until a file is opened, every write is dropped.
 */
#include "base/log.h"

#include <atomic>

#include "base/error.h"

const char* const kVersion = "v1.4.2";

namespace {
// The program owns one log; the fatal-error path flushes it before exiting.
std::atomic<Log*> registered{nullptr};
}  // namespace

Log::Log() { registered.store(this); }

Log::~Log() {
  stream.close();
  Log* self = this;
  // Clears the registration only if it still points here, so a Log constructed later stays
  // registered.
  registered.compare_exchange_strong(self, nullptr);
}

void Log::open(const std::string& name) {
  if (name.empty()) return;
  // The previous dataset's log is closed, and through it checked, before the new file takes its
  // place.
  stream.close();
  if (stream.open(name)) {
    isOpen = true;
    return;
  }
  Error("Logfile '" + name + "' cannot be opened!");
}

void Log::check() { stream.check(); }

void Log::printWelcome() {
  if (isOpen) stream << welcomeBanner(kVersion);
}

void Log::flushOpenLogs() {
  Log* log = registered.load();
  if (log != nullptr && log->isOpen) log->stream.flush();
}

std::string welcomeBanner(const std::string& version) {
  const std::string border = "|" + std::string(38, '-') + "|\n";
  const std::string blank = "|" + std::string(38, ' ') + "|\n";
  auto boxed = [](const std::string& text) {
    // Pads each line so that its closing bar falls in column 39, matching the 38-character border.
    return "| " + text + std::string(37 - text.size(), ' ') + "|\n";
  };
  return "\n" + border + boxed("Welcome to QUELLAR " + version) + blank + blank + boxed("Help :") +
         boxed("- ./quellar --help") + blank + border + "\n";
}
