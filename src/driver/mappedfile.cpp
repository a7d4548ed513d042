#include "driver/mappedfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A mapped file that another process shortens makes every read of its lost
// pages raise a bus error. While a file is mapped, such a fault inside the
// mapping ends the run with the read error message of the stream readers
// (prepared here: a signal handler may only write and exit) instead of a
// crash. One file is mapped at a time; a second mapping meanwhile goes
// unguarded.
struct BusGuard {
  const char* begin = nullptr;
  const char* end = nullptr;
  char text[1024];
  std::size_t length = 0;
  struct sigaction previous;
};
BusGuard guard;

void onBusError(int, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (guard.begin != nullptr && at >= guard.begin && at < guard.end) {
    const ssize_t written = write(2, guard.text, guard.length);
    static_cast<void>(written);
    _exit(1);
  }
  // Not in the mapping: the fault repeats under the previous disposition.
  sigaction(SIGBUS, &guard.previous, nullptr);
}

}  // namespace

MappedFile::MappedFile(const std::string& path, uint64_t size) : bytes_(size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  void* m = mmap(nullptr, static_cast<std::size_t>(bytes_), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (m == MAP_FAILED) return;
  at_ = static_cast<char*>(m);
  if (guard.begin != nullptr) return;
  const int n = std::snprintf(guard.text, sizeof guard.text,
                              "\n\nError : File '%s' cannot be read: a read error occurred!\n\n",
                              path.c_str());
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof guard.text) return;
  guard.length = static_cast<std::size_t>(n);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  guard.begin = at_;
  guard.end = at_ + bytes_;
  if (sigaction(SIGBUS, &action, &guard.previous) != 0) {
    guard.begin = guard.end = nullptr;
    return;
  }
  guarded_ = true;
}

MappedFile::~MappedFile() {
  if (guarded_) {
    sigaction(SIGBUS, &guard.previous, nullptr);
    guard.begin = guard.end = nullptr;
  }
  if (at_ != nullptr) munmap(at_, static_cast<std::size_t>(bytes_));
}

void MappedFile::bringIn(uint64_t from, uint64_t to) const {
#ifdef MADV_POPULATE_READ
  madvise(at_ + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
#else
  (void)from;
  (void)to;
#endif
}

void MappedFile::letGo(uint64_t from, uint64_t to) const {
  if (to > from) madvise(at_ + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
}
