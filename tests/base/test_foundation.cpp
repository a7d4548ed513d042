// The fatal-error reporter, the per-dataset log and the text-file helpers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/outfile.h"
#include "base/textfile.h"
#include "common/testutil.h"

// ---------------------------------------------------------------- Error

TEST(Error, ReportForms) {
  // Each case pairs one reporting call with the exact standard-error text it must produce. Each
  // case runs in a child process because a report ends the process with status 1.
  struct Case {
    std::function<void()> report;
    std::string err;
  };
  // In the two-argument form the first argument is printed as it stands, before "Error : ". An
  // empty one-argument message prints only a newline, with no "Error : " line.
  const std::vector<Case> cases = {
      {[] { Error("No flags detected!"); }, "Error : No flags detected!\n\n"},
      {[] { Error(""); }, "\n"},
      {[] { Error("\n\n", "Bad field!"); }, "\n\nError : Bad field!\n\n"},
      {[] { Error("\n", "Bad name!"); }, "\nError : Bad name!\n\n"},
      {[] { Error("\n\n", ""); }, "\n\nError : \n\n"},
  };
  for (const Case& c : cases) {
    // runInChild captures the child's standard output, standard error and exit status, so a report
    // that ends the process cannot stop the test itself.
    RunResult r = runInChild(c.report);
    EXPECT_EQ(r.err, c.err);
    // A report must write only to standard error. Nothing may reach standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
  // The default form reports nothing and the process goes on.
  RunResult r = runInChild([] {
    // A default-constructed Error must neither print nor exit. The void cast only marks the
    // variable as used.
    Error quiet;
    (void)quiet;
    std::cout << "still here";
  });
  EXPECT_EQ(r.out, "still here");
  // Status 0 shows the child reached its normal end after the default form.
  EXPECT_EQ(r.status, 0);
}

// Ending the run must not lose text that is already in the log or on standard output, even a line
// without its end. Both must be flushed before the exit.
TEST(Error, EarlierOutputAndLogTextAreKept) {
  const std::string dir = scratchDir("error");
  const std::string path = dir + "/a.log";
  RunResult r = runInChild([&] {
    Log log;
    log.open(path);
    // Log takes numbers through operator<< like a stream. In the default format 0.5 prints as
    // "0.5".
    log << "first line\n" << 0.5 << "\n";
    std::cout << "no line end yet";
    Error("Stop!");
  });
  EXPECT_EQ(r.out, "no line end yet");
  EXPECT_EQ(r.err, "Error : Stop!\n\n");
  EXPECT_EQ(r.status, 1);
  // The parent reads the log only after the child has exited. The content therefore shows what was
  // flushed before the exit.
  EXPECT_EQ(readFile(path), "first line\n0.5\n");
}

// Eight threads report at once. Exactly one whole report may appear, with status 1, and no
// interleaved fragments of the others.
TEST(Error, ManyThreadsReportingWriteOneReport) {
  RunResult r = runInChild([] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([i] { Error("Thread " + std::to_string(i) + " failed!"); });
    }
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(r.status, 1);
  std::size_t reports = 0;
  // Counts each "Error : " in the output. Searching again from p + 1 moves past the match just
  // found, so no match is counted twice.
  for (std::size_t p = r.err.find("Error : "); p != std::string::npos;
       p = r.err.find("Error : ", p + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << r.err;
  // Which thread wins is not fixed, so only the report's start and its end are checked.
  EXPECT_EQ(r.err.rfind("Error : Thread ", 0), 0u);
  EXPECT_EQ(r.err.substr(r.err.size() - 10), " failed!\n\n");
}

// A fault while a report is being written (here standard output's flush
// failing fatally) still leaves a report on standard error.
TEST(Error, FaultWhileReportingStillReports) {
  // The sync of this buffer raises a second fatal report. Flushing standard output in the middle
  // of the outer report therefore fails fatally as well.
  struct FailingSync : std::streambuf {
    int sync() override { Error("Inner!"); }
  };
  RunResult r = runInChild([] {
    // The buffer is static so that it outlives the lambda while std::cout still points at it,
    // including during the flush at exit.
    static FailingSync failing;
    std::cout.rdbuf(&failing);
    Error("Outer!");
  });
  EXPECT_EQ(r.status, 1);
  // The nested fault replaces both messages with one fixed fallback text. Neither "Outer!" nor
  // "Inner!" appears.
  EXPECT_EQ(r.err, "\n\nError : The run failed while reporting an error!\n\n");
}

// An exception that nothing catches (here on a worker thread, where nothing
// can) ends the run as a reported error with status 1, not an abort.
TEST(Error, UncaughtExceptionsAreReported) {
  // Each case throws or terminates on a worker thread. The expected text is the report's prefix:
  // the exception's message, or a fixed phrase when there is no message.
  struct Case {
    std::function<void()> fail;
    std::string err;
  };
  const std::vector<Case> cases = {
      {[] { throw std::out_of_range("SNP index not in the identity map"); },
       "Error : Internal failure (SNP index not in the identity map)!\n\n"},
      {[] { throw 42; }, "Error : Internal failure (an exception of unknown type)!\n\n"},
      {[] { std::terminate(); }, "Error : Internal failure (the run ended without a reason)!\n\n"},
  };
  for (const Case& c : cases) {
    RunResult r = runInChild([&c] {
      // The handler must be installed before the failure. Otherwise std::terminate would end the
      // child with an abort, not a report with status 1.
      reportUncaughtExceptions();
      std::cout << "before";
      // By the standard, an exception that escapes a std::thread's function calls std::terminate.
      // The installed handler turns that call into the report.
      std::thread(c.fail).join();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "before");
    // The output must start with the whole expected text. The suffix check that follows confirms
    // the report also ends at ")!\n\n".
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 4), ")!\n\n");
  }
}

// ---------------------------------------------------------------- Log

TEST(Log, ClosedLogWritesNothing) {
  // A Log that was never given a name stays closed, and every write to it is dropped.
  Log log;
  // On a fresh log an empty name opens nothing and reports no error. openIFile, by contrast,
  // rejects an empty name.
  log.open("");
  EXPECT_FALSE(log.isOpen);
  // Values and manipulators such as std::endl are accepted and discarded while the log is closed.
  log << "text" << 1 << 2.5 << std::endl;
  log.printWelcome();
  EXPECT_FALSE(log.stream.is_open());
}

// The order matters here. A name opens a file, an empty name keeps the current file, a new name
// closes the old file, and reopening the same name truncates it.
TEST(Log, OpeningKeepsReplacesOrEmpties) {
  const std::string dir = scratchDir("log");
  const std::string a = dir + "/a.log", b = dir + "/b.log";
  {
    Log log;
    log.open(a);
    ASSERT_TRUE(log.isOpen);
    log.printWelcome();
    log << "one\n";
    log.open("");  // no name: the open file keeps receiving lines
    log << "two\n";
    log.open(b);
    log << "three\n";
    // printWelcome writes the same text that welcomeBanner(kVersion) returns, ahead of the lines
    // written afterwards.
    EXPECT_EQ(readFile(a), welcomeBanner(kVersion) + "one\ntwo\n");  // complete once replaced
    log.open(b);  // the same name again starts it afresh
    log << "four\n";
  }
  // "three" is gone because reopening b emptied the file before "four" was written.
  EXPECT_EQ(readFile(b), "four\n");
  // The log banner names the same version as standard output's.
  EXPECT_NE(welcomeBanner(kVersion).find("| Welcome to QUELLAR v1.4.2            |\n"),
            std::string::npos);
}

// Format flags set through the log persist when the log moves to a new file. 0.25 therefore prints
// as "0.250" in b under the fixed, three-digit setting made while a was open.
TEST(Log, NumberFormatBelongsToTheLog) {
  const std::string dir = scratchDir("logfmt");
  {
    Log log;
    log.open(dir + "/a.log");
    log << std::fixed << std::setprecision(3) << 0.5 << "\n";
    log.open(dir + "/b.log");
    log << 0.25 << "\n";
  }
  EXPECT_EQ(readFile(dir + "/a.log"), "0.500\n");
  EXPECT_EQ(readFile(dir + "/b.log"), "0.250\n");
}

// A path through a missing directory and a path that is itself a directory must both end the run,
// with the name quoted in the message.
TEST(Log, UnopenableFileIsReported) {
  const std::string dir = scratchDir("logbad");
  for (const std::string& name : {dir + "/no/such/x.log", dir}) {
    RunResult r = runInChild([&] {
      Log log;
      log.open(name);
    });
    EXPECT_EQ(r.err, "Error : Logfile '" + name + "' cannot be opened!\n\n");
    EXPECT_EQ(r.status, 1);
  }
}

// ---------------------------------------------------------------- output files

TEST(OutFile, WritesEveryPieceInOrder) {
  const std::string dir = scratchDir("outfile");
  std::string expected;
  {
    OutFile out(dir + "/a.txt");
    // Single characters past the buffer's end, a block larger than the
    // buffer, and numbers in the stream's format.
    for (int i = 0; i < 70000; ++i) {
      // 70000 single puts run past the end of the buffer, so flushing in the middle of the writing
      // is exercised too.
      out.put(static_cast<char>('a' + i % 26));
      expected += static_cast<char>('a' + i % 26);
    }
    const std::string block(200000, 'x');
    out << block << std::fixed << std::setprecision(2) << 0.125 << '\n';
    // With fixed format and precision 2, the exact binary value 0.125 prints as "0.12".
    expected += block + "0.12\n";
    // close flushes the file. After it, is_open reports false, and the destructor must not write
    // again.
    out.close();
    EXPECT_FALSE(out.is_open());
  }
  EXPECT_EQ(readFile(dir + "/a.txt"), expected);
}

// Writes to a full device or past the file-size limit end the run with the
// file's name and the system's reason, whether the failure comes while
// writing, at the check or at the close, through a result file or the log.
TEST(OutFile, FailedWritesStopTheRunNamingTheFile) {
  const std::string dir = scratchDir("outfull");
  const std::string full = dir + "/full.snp";
  // Writes to /dev/full fail with "no space left on device". The link gives the failing file its
  // own name, so the message must name the link, not the device.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  const std::string noSpace = "cannot be written: no space left on device!";
  const std::string big = dir + "/big.snp";
  struct Case {
    std::string what;
    std::function<void()> write;
    std::string file;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"short text, failing at the close",
       [&] {
         // The short text stays in the buffer, so the failure first appears when close flushes it.
         OutFile out = openOFile(full);
         out << "index rsid\n";
         out.close();
       },
       full, noSpace},
      {"more than the buffer, failing while writing",
       [&] {
         OutFile out = openOFile(full);
         // 300000 bytes exceed the buffer, which forces a write that fails before close is ever
         // reached.
         out << std::string(300000, 'x');
         out << "the rest\n";
         out.close();
       },
       full, noSpace},
      {"closed by going out of scope",
       [&] {
         // There is no explicit close, so the destructor's flush must detect and report the
         // failure.
         OutFile out = openOFile(full);
         out << "text\n";
       },
       full, noSpace},
      {"past the file-size limit",
       [&] {
         // When SIGXFSZ is ignored, a write past RLIMIT_FSIZE fails with "file too large" instead
         // of killing the process.
         std::signal(SIGXFSZ, SIG_IGN);
         OutFile out = openOFile(big);
         const rlimit limit{4096, 4096};
         // Soft and hard limit are both 4096 bytes. Of the 10000 bytes, 4096 land in the file and
         // the rest fail.
         setrlimit(RLIMIT_FSIZE, &limit);
         out << std::string(10000, 'x');
         out.close();
       },
       big, "cannot be written: file too large!"},
      {"log checked at the end of a dataset",
       [&] {
         Log log;
         log.open(full);
         log << "one line\n";
         // check, called at the end of a dataset, must surface the failed flush while the log is
         // still open.
         log.check();
       },
       full, noSpace},
      {"log replaced by the next dataset's",
       [&] {
         Log log;
         log.open(full);
         log << "one line\n";
         // Opening the next dataset's log closes the failing file, and the failure must be
         // reported there.
         log.open(dir + "/next.log");
       },
       full, noSpace},
      {"log closed at the end of the run",
       [&] {
         Log log;
         log.open(full);
         log << "one line\n";
       },
       full, noSpace},
  };
  for (const Case& c : cases) {
    RunResult r = runInChild([&] {
      c.write();
      // "done!" must never appear. This proves each failure stops the run before the write
      // function returns.
      std::cout << "done!";
    });
    EXPECT_EQ(r.status, 1) << c.what;
    // Write failures use the two-newline prefix followed by "Error : File '<name>' <reason>".
    EXPECT_EQ(r.err, "\n\nError : File '" + c.file + "' " + c.reason + "\n\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
  // The limit keeps exactly its size of the file.
  EXPECT_EQ(readFile(big), std::string(4096, 'x'));
}

// ---------------------------------------------------------------- text files

namespace {
// Collects every field that FieldCursor::next yields into owned strings. next returns false once
// the line has no field left.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out;
  FieldCursor cursor(line);
  std::string_view f;
  while (cursor.next(f)) out.emplace_back(f);
  return out;
}
}  // namespace

// A single blank separates fields. One trailing blank is dropped, but two leave a trailing empty
// field. A leading blank gives an empty first field. Tabs and carriage returns stay inside fields.
TEST(TextFile, FieldsAreSplitAtSingleBlanks) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"a b ", {"a", "b"}},
      {"a b  ", {"a", "b", ""}},
      {"a  b", {"a", "", "b"}},
      {" a", {"", "a"}},
      {" ", {""}},
      {"a\tb\r", {"a\tb\r"}},
  };
  // Four splitters must agree on every line: FieldCursor, countFields, splitFields and readString.
  for (const auto& [line, fields] : cases) {
    EXPECT_EQ(fieldsOf(line), fields) << "'" << line << "'";
    EXPECT_EQ(countFields(line), fields.size()) << "'" << line << "'";
    std::string semicolons = line;
    // Turning blanks into ';' and splitting on ';' must give the same fields. This shows
    // splitFields follows the same rules with any separator.
    for (char& c : semicolons) c = c == ' ' ? ';' : c;
    EXPECT_EQ(splitFields(semicolons, ';'), fields) << "'" << line << "'";
    // readString takes the same fields, then fails.
    RunResult r = runInChild([&] {
      std::stringstream ss(line);
      for (uint32_t i = 0; i < fields.size(); ++i) {
        std::cout << "[" << readString("f.txt", 7, i + 1, &ss) << "]";
      }
      // For "a b" this prints "[a][b]", and the third read then fails with "column 3".
      readString("f.txt", 7, static_cast<uint32_t>(fields.size()) + 1, &ss);
    });
    std::string expectedOut;
    for (const auto& f : fields) expectedOut += "[" + f + "]";
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(r.err, "\n\nError : File 'f.txt' contains a missing value in line 7 column " +
                         std::to_string(fields.size() + 1) + "!\n\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Each case writes a file, runs one header check on it and prints the next line read. That line
// shows where the check left the stream.
TEST(TextFile, HeaderChecks) {
  const std::string dir = scratchDir("text");
  struct Case {
    std::string text;
    std::function<void(std::ifstream&, const std::string&)> check;
    std::string err;  // empty: passes
  };
  // cols, minCols and names build the check of a case, with its expected count or names bound in.
  auto cols = [](uint32_t n) {
    return [n](std::ifstream& in, const std::string& f) { checkNumOfCols(in, f, n); };
  };
  auto minCols = [](uint32_t n) {
    return [n](std::ifstream& in, const std::string& f) { checkMinNumOfCols(in, f, n); };
  };
  auto names = [](std::vector<std::string> v) {
    return [v](std::ifstream& in, const std::string& f) { checkLine(in, f, v); };
  };
  const std::vector<Case> cases = {
      {"a b\n1 2\n", cols(2), ""},
      {"a b \n", cols(2), ""},
      {"a  b\n", cols(2), "\n\nError : File '@' must contain 2 column(s)!\n\n"},
      {"a b  \n", cols(3), ""},
      {"", cols(1), "\n\nError : File '@' must contain 1 column(s)!\n\n"},
      {"a b c", minCols(2), ""},
      {"a", minCols(2), "\n\nError : File '@' must contain at least 2 column(s)!\n\n"},
      {"a b c\n", names({"a", "b"}), ""},
      {"a c\n", names({"a", "b"}), "\nError : Expected 'b' in line 1 column 2 of file '@'!\n\n"},
      {"a b\r\n", names({"a", "b"}), "\nError : Expected 'b' in line 1 column 2 of file '@'!\n\n"},
      {"a\n", names({"a", "b"}),
       "\n\nError : File '@' contains a missing value in line 1 column 2!\n\n"},
      {"A b\n", names({"a", "b"}), "\nError : Expected 'a' in line 1 column 1 of file '@'!\n\n"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir + "/f" + std::to_string(i++);
    writeFile(path, c.text);
    RunResult r = runInChild([&] {
      // openIFile ends the run itself if the path cannot be opened, so a returned stream is always
      // usable.
      std::ifstream in = openIFile(path);
      c.check(in, path);
      std::string line;
      std::getline(in, line);
      std::cout << line;  // what the next read gets
    });
    std::string err = c.err;
    // The temporary path is only known at run time, so '@' stands for it in the table and is
    // replaced here.
    if (auto at = err.find('@'); at != std::string::npos) err.replace(at, 1, path);
    EXPECT_EQ(r.err, err) << c.text;
    // An empty expected message means the check passes and the child exits with status 0.
    EXPECT_EQ(r.status, err.empty() ? 0 : 1) << c.text;
  }
}

TEST(TextFile, CountChecksRewindAndNameCheckAdvances) {
  const std::string dir = scratchDir("rewind");
  const std::string path = dir + "/one";
  writeFile(path, "a b");  // one line without a line end
  std::ifstream in = openIFile(path);
  std::string line;
  // getline still returns "a b" afterwards, which shows checkNumOfCols put the stream back at its
  // start.
  checkNumOfCols(in, path, 2);
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "a b");
  // Reading a last line without its line end sets end-of-file. That state is cleared before
  // seeking back.
  in.clear();
  in.seekg(0);
  checkMinNumOfCols(in, path, 1);
  checkLine(in, path, {"a"});
  EXPECT_FALSE(std::getline(in, line));  // checkLine left the stream after line 1

  writeFile(path, "x y\n1 2\n");
  std::ifstream two = openIFile(path);
  // checkLine consumes the header, so the next getline returns the first data line.
  checkLine(two, path, {"x", "y"});
  ASSERT_TRUE(std::getline(two, line));
  EXPECT_EQ(line, "1 2");
}

TEST(TextFile, OpeningFiles) {
  const std::string dir = scratchDir("open");
  const std::string existing = dir + "/old.txt";
  writeFile(existing, "old text\n");
  { OutFile out = openOFile(existing); }
  EXPECT_EQ(readFile(existing), "");

  struct Case {
    std::function<void()> open;
    std::string err;
  };
  const std::vector<Case> cases = {
      {[] { openIFile(""); }, "Error : No filename is specified!\n\n"},
      {[&] { openIFile(dir + "/missing"); },
       "Error : File '" + dir + "/missing' cannot be opened!\n\n"},
      {[] { openOFile(""); }, "Error : File '' cannot be opened!\n\n"},
      {[&] { openOFile(dir + "/no/x"); }, "Error : File '" + dir + "/no/x' cannot be opened!\n\n"},
  };
  for (const Case& c : cases) {
    RunResult r = runInChild(c.open);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}
