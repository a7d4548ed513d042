// Program entry: the banner, the command line, the master file, then one pass
// of the selected mode per kept dataset.
#include "app/quellar.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/flag.h"
#include "base/console.h"
#include "base/log.h"
#include "input/data.h"
#include "input/masterfile.h"
#include "input/regionfiles.h"
#include "model/search.h"
#include "summary/configparser.h"

namespace {

enum class Mode { Config, Score, FineMapping, Conditioning };

// What every pass reads: main's copies of the command line and the master file.
struct Run {
  const Flag& flag;
  const FlagMap& flagMap;
  const Flag::Values& values;
  const Masterfile& masterfile;
  Log& log;
};

void printHeader(Mode mode, uint32_t i, uint32_t n, Log& log) {
  std::string title;
  std::size_t width = 12;
  switch (mode) {
    case Mode::Config:
      title = "CAUSAL CONFIGURATION";
      width = 20;
      break;
    case Mode::Score:
      title = "GENETIC RISK SCORE";
      width = 18;
      break;
    case Mode::FineMapping:
      title = "FINE-MAPPING (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
      break;
    case Mode::Conditioning:
      title = "CONDITIONING (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
      break;
  }
  const std::string rule(width, '-');
  std::cout << rule << std::endl << title << std::endl << rule << std::endl;
  log << rule << "\n" << title << "\n" << rule << "\n";
}

void printRunTime(std::chrono::steady_clock::time_point start, Log& log) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  const std::string line = "- Run time                         : " + runTimeText(ns);
  // The pass is over once its log is whole: a log that cannot be written
  // stops the run before the run-time line.
  log << line << "\n\n";
  log.check();
  std::cout << line << "\n" << std::endl;
}

// The work of each mode on the dataset at position i.
void causalConfiguration(const Run& run, uint32_t i) {
  ConfigParser parser(run.flagMap, run.values, run.masterfile);
  parser.readData(i, run.log);
  parser.run(run.log);
}

void geneticRiskScore(const Run&, uint32_t) {}

// Both search modes: the region's input and its summary, then the search.
// The dataset's result files are created or emptied only once every result
// is computed, so that a refusal of its data or a signal before then leaves
// its earlier results (and every later dataset's) as they were.
void searching(const Run& run, Mode mode, uint32_t i) {
  Data data(run.flagMap, run.values, Regionfiles(run.masterfile.files[i]));
  data.init(run.log);
  data.printSummaryData(run.log);
  Search search(run.flagMap, run.values, run.masterfile, Regionfiles(run.masterfile.files[i]),
                data);
  if (mode == Mode::FineMapping) {
    runSearchTeam(search, run.log, run.values.nThreads);
    return;
  }
  // On this thread alone; the conditional z-scores need every SNP as a
  // candidate, which the credible-set step sets up.
  search.runCond(run.log);
  search.computeCredSets(true, true);
  search.computeCondZ();
  search.createResults();
  search.writeCredSets(run.log);
  search.writeStats(run.log);
}

void pass(const Run& run, Mode mode, uint32_t i, uint32_t n) {
  const auto start = std::chrono::steady_clock::now();
  run.log.open(run.masterfile.getRegionFile(i, "log"));
  run.log.printWelcome();
  run.flag.print(run.log);
  printHeader(mode, i, n, run.log);
  run.masterfile.print(i, run.log);
  switch (mode) {
    case Mode::Config:
      causalConfiguration(run, i);
      break;
    case Mode::Score:
      geneticRiskScore(run, i);
      break;
    case Mode::FineMapping:
    case Mode::Conditioning:
      searching(run, mode, i);
      break;
  }
  printRunTime(start, run.log);
}

// A program started with a standard descriptor closed (`quellar ... >&-`, as
// some schedulers do) would hand that number to the first file it opens, and
// its progress lines or error reports would go into a result file. Each
// closed one is opened on /dev/null before any file is.
void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, since the lower ones are open.
    if (open("/dev/null", O_RDWR) != fd) {
      Error("A closed standard descriptor cannot be opened on /dev/null!");
    }
  }
}

void loop(const Run& run, Mode mode) {
  const uint32_t n = static_cast<uint32_t>(run.masterfile.values.datasets.size());
  for (uint32_t i = 0; i < n; ++i) pass(run, mode, i, n);
}

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  reportUncaughtExceptions();
  // A write past the file-size limit then fails like one on a full disk and
  // is reported with the file's name; the signal would end the run without a
  // word.
  std::signal(SIGXFSZ, SIG_IGN);
  // Output goes out on a thread of its own: printing never waits for the reader.
  Console console;
  std::cout << welcomeBanner(kVersion);
  Log log;
  Flag flag;
  flag.init(std::vector<std::string>(argv, argv + argc));
  flag.parse();
  const FlagMap flagMap = flag.flagMap;
  const Flag::Values values = flag.values;
  if (flagMap.has("help")) {
    flag.help();
    return 0;
  }
  flag.print();

  Masterfile masterfile;
  masterfile.init(flagMap, values);
  masterfile.parse();

  const Run run{flag, flagMap, values, masterfile, log};
  if (flagMap.has("config")) loop(run, Mode::Config);
  if (flagMap.has("score")) loop(run, Mode::Score);
  if (flagMap.has("sss") && !flagMap.has("cond")) loop(run, Mode::FineMapping);
  if (flagMap.has("cond") && !flagMap.has("sss")) loop(run, Mode::Conditioning);
  return 0;
}
