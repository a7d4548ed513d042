#pragma once
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

// Standard output written by a thread of its own. While a Console exists,
// what the program writes to std::cout is queued in memory, in order, and a
// writer thread passes it on; a flush only wakes the writer. A slow terminal
// or a pipe whose reader lags therefore never holds up the thread team that
// prints progress between its barriers. The destructor (and drain, which a
// fatal error calls before it reports) waits until everything is out.
class Console : private std::streambuf {
public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Any thread: returns once everything written so far is out; nothing
  // when no Console exists.
  static void drain();

private:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  void writer();
  void waitOut();

  std::streambuf* old_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;  // the writer: text queued, or stop
  std::condition_variable done_;  // drain: the queue is out
  std::string queued_;
  bool writing_ = false;  // the writer holds text it has not written yet
  bool stop_ = false;
  std::thread thread_;
};
