/*
 * A streambuf that std::cout is pointed at while a Console lives. Each write appends to queued_
 * under mutex_, and the writer thread takes the whole queue and writes it to descriptor 1 with the
 * lock released. A flush only wakes the writer. drain and the destructor block until the queue is
 * empty and no batch is still being written.
 */
#include "base/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>

namespace {

// Set only once cout is redirected, and cleared before it is restored, so drain reaches a Console
// only while it owns cout.
std::atomic<Console*> active{nullptr};

// Past this much queued text the writer is woken without a flush.
constexpr std::size_t kWakeAt = 1 << 16;

}  // namespace

Console::Console() {
  thread_ = std::thread([this] { writer(); });
  old_ = std::cout.rdbuf(this);
  active.store(this);
}

Console::~Console() {
  active.store(nullptr);
  std::cout.rdbuf(old_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The writer returns only when stop_ is set and the queue is empty, so join waits until every
    // queued byte has been written.
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Console::drain() {
  Console* c = active.load();
  if (c != nullptr) c->waitOut();
}

void Console::waitOut() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Wakes the writer for text below kWakeAt that no flush has announced; otherwise such text would
  // be waited on forever.
  wake_.notify_one();
  done_.wait(lock, [this] { return queued_.empty() && !writing_; });
}

Console::int_type Console::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize Console::xsputn(const char* s, std::streamsize n) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.append(s, static_cast<std::size_t>(n));
    // A 100-byte line with no flush stays queued until a flush, drain or later writes pass 64 KiB.
    wake = queued_.size() >= kWakeAt;
  }
  if (wake) wake_.notify_one();
  return n;
}

int Console::sync() {
  wake_.notify_one();
  return 0;
}

void Console::writer() {
  std::string out;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    if (queued_.empty()) {
      if (stop_) return;
      continue;
    }
    // Swapping hands over the whole queue in one step; out was cleared, so new text goes into an
    // empty buffer while the lock is released.
    out.swap(queued_);
    // The queue is empty from here on, so waitOut checks this flag to keep waiting until the
    // swapped text is written.
    writing_ = true;
    lock.unlock();
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a closed or failing output takes nothing more
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    out.clear();
    lock.lock();
    writing_ = false;
    // If more text was queued while writing, the loop writes it before drain is released.
    if (queued_.empty()) done_.notify_all();
  }
}
