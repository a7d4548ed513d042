// Standard output through the console's writer thread: writes return while
// the reader takes nothing, and everything arrives in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "base/console.h"

TEST(Console, WritesDoNotWaitForTheReaderAndArriveInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::cout.flush();
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);
  close(fds[1]);
  std::string expected;
  std::string got;
  {
    auto console = std::make_unique<Console>();
    // Far more than a pipe holds: without the writer thread the first
    // flush past its capacity would wait for a reader that comes later.
    for (int i = 0; i < 20000; ++i) {
      const std::string line = "\r- " + std::to_string(i) + " configurations evaluated";
      std::cout << line << std::flush;
      expected += line;
    }
    std::cout << "\ndone" << std::endl;
    expected += "\ndone\n";
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    Console::drain();
    // Closing the last write end lets the reader see the end of the text.
    dup2(saved, STDOUT_FILENO);
    console.reset();
    reader.join();
  }
  EXPECT_EQ(got, expected);
  close(saved);
  close(fds[0]);
}
