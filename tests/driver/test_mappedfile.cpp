// A mapped file reads like the file, and one shortened by another process
// while it is mapped stops the run with the read error message, not a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "common/testutil.h"
#include "driver/mappedfile.h"

namespace {

const std::string kMessage = "cannot be read: a read error occurred!";

// A file of three pages of text.
std::string pagesFile(const std::string& dir) {
  const std::string path = dir + "/ld.txt";
  std::string text;
  for (int i = 0; text.size() < 3 * 4096; ++i) text += std::to_string(i % 10) + " ";
  writeFile(path, text);
  return path;
}

TEST(MappedFile, ReadsTheFileAndRefusesWhatItCannotMap) {
  const std::string dir = scratchDir("mapped");
  const std::string path = pagesFile(dir);
  const std::string text = readFile(path);
  {
    const MappedFile file(path, text.size());
    ASSERT_NE(file.text(), nullptr);
    EXPECT_EQ(std::string(file.text(), text.size()), text);
    file.bringIn(0, text.size());
    file.letGo(0, 4096);  // a page let go reads the file again
    EXPECT_EQ(std::string(file.text(), 10), text.substr(0, 10));
  }
  EXPECT_EQ(MappedFile(dir + "/missing", 10).text(), nullptr);
}

TEST(MappedFile, ShortenedWhileMappedStopsWithTheReadError) {
  const std::string dir = scratchDir("mapped_cut");
  const std::string path = pagesFile(dir);
  const RunResult r = runInChild([&] {
    const MappedFile file(path, 3 * 4096);
    if (truncate(path.c_str(), 100) != 0) return;
    volatile char c = file.text()[2 * 4096];  // a page the file no longer has
    static_cast<void>(c);
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error : File '" + path + "' " + kMessage), std::string::npos) << r.err;

  // Once the mapping is gone, a bus error elsewhere is not taken for it.
  const std::string other = pagesFile(scratchDir("mapped_after"));
  const RunResult after = runInChild([&] {
    { const MappedFile file(path, 100); }
    const int fd = open(other.c_str(), O_RDONLY);
    char* m = static_cast<char*>(mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0));
    if (m == MAP_FAILED || truncate(other.c_str(), 0) != 0) return;
    volatile char c = m[2 * 4096];
    static_cast<void>(c);
  });
  EXPECT_NE(after.status, 0);  // killed by the signal (the sanitizers' handler exits with 1)
  EXPECT_EQ(after.err.find(kMessage), std::string::npos) << after.err;
}

}  // namespace
