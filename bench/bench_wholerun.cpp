// Whole runs of the real program on simulated regions, as a user waits for
// them: the stage times are taken from the arrival of the progress lines on
// the program's standard output (read here through a pipe, never printed by
// the program), the peak memory from the finished child's resource usage.
//
//   scripts/build.sh bench && build-bench/bench_wholerun
//
// The regions are made once with the project's simulator (haplotype copying
// model, n = 10,000, LD written with 6 significant digits like common
// exports) and kept in the region folder; the 10,000-SNP ones take minutes.
// Each region is run five times at 1 and at 8 threads, then at 8 threads
// while the benchmark itself keeps 2 and then 4 cores busy; then five times
// with --cond (K = 5, one thread; its "cred" column also holds the
// conditional z-scores). Options:
//   --sizes 1000,5000,10000  --effects small,large  --threads 1,8
//   --runs 5  --load 2,4  --modes sss,cond  --dir build-bench/wholerun  --bin ./quellar
//   --keep   keep the result files of the last run of each region
//   --same-seed   every run reads one fixed wall clock (a preloaded shim), so
//            all runs of a region seed their search alike and do the same
//            work: their spread is then the team's own, not the path's
//
// Before the counted runs of a region one uncounted warm-up run reads its
// files into the page cache (the simulator has just written them, or another
// region has pushed them out); without it the first run's input and search
// stand apart from the others.
//
// Memory: the peak resident size is set beside the correlation triangle
// (8 bytes per pair) plus the store of top configurations. The store's size
// is computed here from the program's own record type, not measured: each
// held configuration (at most the store's capacity of 50,000, at most the
// configurations evaluated) is one ConfigStats record in the store's heap
// plus its SNP set's heap block (32 bytes: up to 5 SNPs), and its entry in
// the key set, a 64-byte slot in a table at most half full (power of two).
// After the summaries every held record also keeps its result fields (the
// averaged and the per-prior-variance means and covariances); their heap
// blocks are counted from the .config file, which lists every held record
// with its size k, and the number T of prior variances the run printed. The
// ratio is printed with them and, beside it, with the fixed part alone.
// The program alone (`--help`: its code and libraries, no data) is measured
// once; a second ratio takes that off the peak, which matters where the
// triangle and the store are only a few MB.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/configstats.h"
#include "simregion.h"
#include "simwriters.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<uint32_t> sizes{1000, 5000, 10000};
  std::vector<std::string> effects{"small", "large"};
  std::vector<int> threads{1, 8};
  std::vector<int> loads{2, 4};
  std::vector<std::string> modes{"sss", "cond"};
  int runs = 5;
  std::string dir = "build-bench/wholerun";
  std::string bin = "./quellar";
  bool keep = false;
  bool sameSeed = false;
};

// Stage boundaries: the first arrival of each text on standard output.
const char* const kInputDone = "- Reading input                    : done!";
const char* const kSearchEnd[] = {" : converged after ", " : reached maximum number of iterations",
                                  "configurations evaluated             \n",
                                  " : reached maximum number of allowed causal SNPs"};
const char* const kStatsDone = "- Computing causal SNP statistics  : done!";
const char* const kWriteStart = "- Writing causal configurations";
const char* const kWriteDone = "- Writing output                   : done!";
// --cond writes its .snp file first
const char* const kCondWriteStart = "- Writing conditional z-scores";

struct RunResult {
  double input = NAN, search = NAN, stats = NAN, cred = NAN, write = NAN, whole = NAN;
  double peakMB = NAN;
  uint64_t configs = 0;     // configurations evaluated
  uint64_t iterations = 0;  // search iterations
  double expectedK = NAN;
  double fieldsMB = 0.0;  // heap blocks of the held records' result fields
  bool ok = false;
};

// Finds the arrival times of the markers while the output comes in.
class MarkerClock {
public:
  explicit MarkerClock(Clock::time_point start) : start_(start) {}
  void add(const char* data, std::size_t n, Clock::time_point at) {
    const std::size_t from = text_.size() > 64 ? text_.size() - 64 : 0;
    text_.append(data, n);
    const double t = std::chrono::duration<double>(at - start_).count();
    mark(kInputDone, from, t, &inputDone);
    for (const char* m : kSearchEnd) mark(m, from, t, &searchEnd);
    mark(kStatsDone, from, t, &statsDone);
    mark(kWriteStart, from, t, &writeStart);
    mark(kCondWriteStart, from, t, &condWriteStart);
    mark(kWriteDone, from, t, &writeDone);
  }
  const std::string& text() const { return text_; }
  double inputDone = NAN, searchEnd = NAN, statsDone = NAN, writeStart = NAN, writeDone = NAN;
  double condWriteStart = NAN;

private:
  void mark(const char* marker, std::size_t from, double t, double* slot) {
    if (std::isnan(*slot) && text_.find(marker, from) != std::string::npos) *slot = t;
  }
  Clock::time_point start_;
  std::string text_;
};

// Size of the heap chunk that holds n bytes (glibc: 16-byte steps with an
// 8-byte header, 32 bytes at least).
double chunk(std::size_t n) {
  return static_cast<double>(std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15}));
}

// Heap bytes of the result fields of every record listed in a .config file,
// with T prior variances: postVcov and postMean, the two lists' buffers, and
// T covariances and means.
double resultFieldsMB(const std::string& configFile, std::size_t T) {
  std::ifstream in(configFile);
  std::string line;
  if (!std::getline(in, line)) return 0.0;  // header
  double bytes = 0.0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string rank, config;
    fields >> rank >> config;
    if (config.empty()) continue;
    const std::size_t k =
        1 + static_cast<std::size_t>(std::count(config.begin(), config.end(), ','));
    const double cov = chunk(8 * k * k), mean = chunk(8 * k);
    bytes += cov + mean + chunk(T * sizeof(Eigen::MatrixXd)) + chunk(T * sizeof(Eigen::VectorXd)) +
             static_cast<double>(T) * (cov + mean);
  }
  return bytes / (1 << 20);
}

uint64_t numberBefore(const std::string& text, std::size_t pos) {
  std::size_t b = pos;
  while (b > 0 && std::isdigit(static_cast<unsigned char>(text[b - 1]))) --b;
  return b < pos ? std::stoull(text.substr(b, pos - b)) : 0;
}

// Peak resident size of the program doing nothing (--help), in MB.
double programAloneMB(const Options& o) {
  std::cout.flush();  // the child must not write this process's pending output again
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(o.bin.c_str(), o.bin.c_str(), "--help", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

RunResult runOnce(const Options& o, const std::string& master, int threads,
                  const std::string& mode = "sss") {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const std::string nThreads = std::to_string(threads);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::freopen("/dev/null", "w", stderr);
    if (o.sameSeed) setenv("LD_PRELOAD", QUELLAR_FIXEDCLOCK, 1);
    if (mode == "cond") {
      execl(o.bin.c_str(), o.bin.c_str(), "--cond", "--in-files", master.c_str(),
            static_cast<char*>(nullptr));
    } else {
      execl(o.bin.c_str(), o.bin.c_str(), "--sss", "--in-files", master.c_str(), "--n-threads",
            nThreads.c_str(), static_cast<char*>(nullptr));
    }
    std::_Exit(127);
  }
  close(fds[1]);
  MarkerClock clock(start);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    clock.add(buf, static_cast<std::size_t>(n), Clock::now());
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  const double whole = std::chrono::duration<double>(Clock::now() - start).count();
  RunResult r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.whole = whole;
  r.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.input = clock.inputDone;
  r.search = clock.searchEnd - clock.inputDone;
  r.stats = clock.statsDone - clock.searchEnd;
  r.cred = clock.writeStart - clock.statsDone;
  r.write = clock.writeDone - clock.writeStart;
  if (mode == "cond") {
    r.stats = NAN;
    r.cred = clock.condWriteStart - clock.searchEnd;
    r.write = clock.writeDone - clock.condWriteStart;
  }
  const std::string& text = clock.text();
  // The last progress line of the search: "- N configurations evaluated (..) : converged after I".
  for (const char* m : kSearchEnd) {
    const std::size_t at = text.find(m);
    if (at == std::string::npos) continue;
    const std::size_t line = text.rfind("- ", at);
    if (line != std::string::npos) {
      const std::size_t sp = text.find(' ', line + 2);
      r.configs = std::stoull(text.substr(line + 2, sp - line - 2));
    }
    if (m == kSearchEnd[0]) {
      std::size_t p = at + std::strlen(m);
      while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
      r.iterations = numberBefore(text, p);
    }
  }
  const std::size_t ek = text.find("- Post-expected # of causal SNPs   : ");
  if (ek != std::string::npos) r.expectedK = std::atof(text.c_str() + ek + 37);
  if (mode == "sss") {
    // One prior variance unless the run printed the grid it moved to.
    std::size_t T = 1;
    const char* const kGrid = "- Updated prior SD of effect sizes : ";
    const std::size_t g = text.find(kGrid);
    if (g != std::string::npos) {
      std::istringstream sds(
          text.substr(g + std::strlen(kGrid), text.find('\n', g) - g - std::strlen(kGrid)));
      T = 0;
      for (double sd; sds >> sd;) ++T;
    }
    r.fieldsMB = resultFieldsMB(master.substr(0, master.rfind(".master")) + ".config", T);
  }
  return r;
}

// Busy loops on n cores for the lifetime of the object.
class Load {
public:
  explicit Load(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string regionName(uint32_t m, const std::string& effect) {
  return std::to_string(m) + "-" + effect;
}

// The master file of the region, made when its folder does not hold a finished one.
std::string makeRegion(const Options& o, uint32_t m, const std::string& effect) {
  const std::string base = o.dir + "/" + regionName(m, effect);
  const std::string master = base + ".master";
  if (std::ifstream(base + ".done")) return master;
  std::cout << "making region " << regionName(m, effect) << " ..." << std::flush;
  const Clock::time_point t0 = Clock::now();
  sim::SimParams p;
  p.nSnps = m;
  p.nSamples = 10000;
  p.nCausal = 3;
  p.largeEffects = effect == "large";
  p.seed = 100 + m + (p.largeEffects ? 1 : 0);
  const sim::SimRegion region = sim::simulateRegion(p);
  sim::DatasetOptions d;
  d.ldDigits = 6;
  const sim::DatasetFiles files = sim::writeDataset(region, base, d);
  const std::vector<std::string> columns{"z", "ld", "snp", "config", "cred", "log", "n_samples"};
  sim::writeMasterFile(master, columns, {sim::masterRow(files, columns)});
  std::ofstream(base + ".done") << "made\n";
  sync();  // the runs are timed after the new files' write-back, not beside it
  std::cout << " " << std::fixed << std::setprecision(0)
            << std::chrono::duration<double>(Clock::now() - t0).count() << " s" << std::endl;
  return master;
}

// The search draws its path from the clock, so runs of one input differ in
// their number of iterations: the time per iteration compares them.
double msPerIter(const RunResult& r) {
  return r.iterations > 0 ? 1000.0 * r.search / static_cast<double>(r.iterations) : NAN;
}

// Time of the search per configuration evaluated, in microseconds.
double usPerConfig(const RunResult& r) {
  return r.configs > 0 ? 1e6 * r.search / static_cast<double>(r.configs) : NAN;
}

// Bytes of the store when the search evaluated `configs` configurations (see
// the header comment).
double storeMB(uint64_t configs) {
  const uint64_t held = std::min<uint64_t>(configs, 50000);
  uint64_t slots = 16;
  while (slots < 2 * held) slots *= 2;
  const double bytes =
      static_cast<double>(held) * (sizeof(ConfigStats) + 32.0) + static_cast<double>(slots) * 64.0;
  return bytes / (1 << 20);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

std::string cell(double v, int precision = 2) {
  std::ostringstream s;
  if (std::isnan(v)) return "-";
  s << std::fixed << std::setprecision(precision) << v;
  return s.str();
}

void printHeader() {
  std::cout << std::left << std::setw(13) << "region" << std::right << std::setw(4) << "thr"
            << std::setw(5) << "load" << std::setw(8) << "input" << std::setw(8) << "search"
            << std::setw(8) << "stats" << std::setw(8) << "cred" << std::setw(8) << "write"
            << std::setw(8) << "whole" << std::setw(9) << "peakMB" << std::setw(9) << "configs"
            << std::setw(6) << "iter" << std::setw(8) << "ms/it" << std::setw(6) << "E[k]"
            << "\n";
}

void printRow(const std::string& name, int threads, int load, const RunResult& r) {
  std::cout << std::left << std::setw(13) << name << std::right << std::setw(4) << threads
            << std::setw(5) << load << std::setw(8) << cell(r.input) << std::setw(8)
            << cell(r.search) << std::setw(8) << cell(r.stats) << std::setw(8) << cell(r.cred)
            << std::setw(8) << cell(r.write) << std::setw(8) << cell(r.whole) << std::setw(9)
            << cell(r.peakMB, 0) << std::setw(9) << r.configs << std::setw(6) << r.iterations
            << std::setw(8) << cell(msPerIter(r)) << std::setw(6) << cell(r.expectedK)
            << (r.ok ? "" : "  FAILED") << std::endl;
}

// Median of each stage over the runs, and the whole times' slowest over fastest.
void summarise(const std::string& name, int threads, int load, const std::vector<RunResult>& rs,
               double idleWhole, double idleSearch, double idleIter, double triangleMB,
               double aloneMB) {
  std::vector<double> in, se, st, cr, wr, wh, pk, it, pc, ratio, fixedRatio, fields, dataRatio;
  for (const RunResult& r : rs) {
    it.push_back(msPerIter(r));
    pc.push_back(usPerConfig(r));
    ratio.push_back(r.peakMB / (triangleMB + storeMB(r.configs) + r.fieldsMB));
    fixedRatio.push_back(r.peakMB / (triangleMB + storeMB(r.configs)));
    dataRatio.push_back((r.peakMB - aloneMB) / (triangleMB + storeMB(r.configs) + r.fieldsMB));
    fields.push_back(r.fieldsMB);
    in.push_back(r.input), se.push_back(r.search), st.push_back(r.stats);
    cr.push_back(r.cred), wr.push_back(r.write), wh.push_back(r.whole), pk.push_back(r.peakMB);
  }
  const auto mm = std::minmax_element(wh.begin(), wh.end());
  const auto ms = std::minmax_element(se.begin(), se.end());
  const auto mi = std::minmax_element(it.begin(), it.end());
  const auto mc = std::minmax_element(pc.begin(), pc.end());
  std::vector<double> stores;
  for (const RunResult& r : rs) stores.push_back(storeMB(r.configs));
  std::cout << "  median " << name << " t=" << threads << " load=" << load << ": input "
            << cell(median(in)) << " search " << cell(median(se)) << " stats " << cell(median(st))
            << " cred " << cell(median(cr)) << " write " << cell(median(wr)) << " whole "
            << cell(median(wh)) << " s, peak " << cell(median(pk), 0) << " MB; spread whole "
            << cell(*mm.second / *mm.first) << "x, search " << cell(*ms.second / *ms.first)
            << "x, search per iteration " << cell(*mi.second / *mi.first) << "x, per configuration "
            << cell(*mc.second / *mc.first) << "x; store " << cell(median(stores), 0)
            << " MB + result fields " << cell(median(fields), 0)
            << " MB, peak / (triangle + store) " << cell(median(ratio))
            << "x (records' fixed part alone: " << cell(median(fixedRatio))
            << "x; peak less the program alone: " << cell(median(dataRatio)) << "x)";
  if (load > 0) {
    std::cout << "; vs idle: whole " << cell(median(wh) / idleWhole) << "x, search "
              << cell(median(se) / idleSearch) << "x, search per iteration "
              << cell(median(it) / idleIter) << "x";
  }
  std::cout << std::endl;
}

template <class T, class F>
std::vector<T> list(const std::string& s, F convert) {
  std::vector<T> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(convert(item));
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument("missing value after " + a);
      return argv[++i];
    };
    auto toInt = [](const std::string& s) { return std::stoi(s); };
    if (a == "--sizes") {
      o.sizes = list<uint32_t>(value(), [](const std::string& s) { return std::stoul(s); });
    } else if (a == "--effects") {
      o.effects = list<std::string>(value(), [](const std::string& s) { return s; });
    } else if (a == "--threads") {
      o.threads = list<int>(value(), toInt);
    } else if (a == "--load") {
      o.loads = list<int>(value(), toInt);
    } else if (a == "--runs") {
      o.runs = std::stoi(value());
    } else if (a == "--modes") {
      o.modes = list<std::string>(value(), [](const std::string& s) { return s; });
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--bin") {
      o.bin = value();
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--same-seed") {
      o.sameSeed = true;
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    o = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench_wholerun: " << e.what() << "\n";
    return 2;
  }
  if (o.runs < 1) {
    std::cerr << "bench_wholerun: --runs must be at least 1\n";
    return 2;
  }
  if (system(("mkdir -p '" + o.dir + "'").c_str()) != 0) return 2;
  std::cout << "whole runs of " << o.bin << " (" << std::thread::hardware_concurrency()
            << " cores), times in seconds from the progress lines' arrival"
            << (o.sameSeed ? "; every run seeded alike (fixed wall clock)" : "") << "\n";
  const double aloneMB = programAloneMB(o);
  std::cout << "the program alone (--help) peaks at " << cell(aloneMB, 1) << " MB\n";
  for (uint32_t m : o.sizes) {
    for (const std::string& effect : o.effects) {
      const std::string master = makeRegion(o, m, effect);
      const std::string name = regionName(m, effect);
      const double triangleMB = static_cast<double>(m) * (m - 1) / 2 * 8 / (1 << 20);
      std::cout << "\nregion " << name << ": correlation triangle " << cell(triangleMB, 0)
                << " MB\n";
      printHeader();
      runOnce(o, master, *std::max_element(o.threads.begin(), o.threads.end()));  // warm-up
      double idleWhole = NAN, idleSearch = NAN, idleIter = NAN;
      const bool sss = std::count(o.modes.begin(), o.modes.end(), "sss") > 0;
      for (int t : o.threads) {
        if (!sss) break;
        std::vector<RunResult> rs;
        for (int r = 0; r < o.runs; ++r) {
          rs.push_back(runOnce(o, master, t));
          printRow(name, t, 0, rs.back());
        }
        summarise(name, t, 0, rs, NAN, NAN, NAN, triangleMB, aloneMB);
        if (t == *std::max_element(o.threads.begin(), o.threads.end())) {
          std::vector<double> wh, se, it;
          for (const RunResult& r : rs) {
            wh.push_back(r.whole), se.push_back(r.search), it.push_back(msPerIter(r));
          }
          idleWhole = median(wh);
          idleSearch = median(se);
          idleIter = median(it);
        }
      }
      const int t = *std::max_element(o.threads.begin(), o.threads.end());
      for (int busy : o.loads) {
        if (!sss) break;
        std::vector<RunResult> rs;
        {
          Load load(busy);
          for (int r = 0; r < o.runs; ++r) {
            rs.push_back(runOnce(o, master, t));
            printRow(name, t, busy, rs.back());
          }
        }
        summarise(name, t, busy, rs, idleWhole, idleSearch, idleIter, triangleMB, aloneMB);
      }
      if (std::count(o.modes.begin(), o.modes.end(), "cond") > 0) {
        const std::string condName = name + "/c";
        std::vector<RunResult> rs;
        for (int r = 0; r < o.runs; ++r) {
          rs.push_back(runOnce(o, master, 1, "cond"));
          printRow(condName, 1, 0, rs.back());
        }
        summarise(condName, 1, 0, rs, NAN, NAN, NAN, triangleMB, aloneMB);
      }
      if (!o.keep) {
        for (const char* ext : {".snp", ".config", ".cred", ".bf", ".log"}) {
          std::remove((o.dir + "/" + name + ext).c_str());
        }
      }
    }
  }
  return 0;
}
