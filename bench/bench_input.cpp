// Speed and memory of the dataset input: reading the Z file, the text LD file
// and the BCOR file of simulated 5,000- and 10,000-SNP regions into the stores.
//
//   bench_input [folder]        (default /tmp/quellar_bench_input; files are kept)
//
// Each read runs in a fresh process (this program itself, started in a stage
// mode), so its peak resident memory is its own. Beside every read the same
// file is copied to /dev/null with cat in the same run, the reference speed of
// the raw read from the page cache. Times are the best of five runs. The text
// LD files come in both common forms, full precision and 6 significant
// digits; Mvalues/s counts every value of the file, read or passed over.
// CPU s is the reading thread's own time, steadier than the wall-clock time
// when other work shares the machine.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "input/corrdata.h"
#include "input/corrparser.h"
#include "input/sumstatsdata.h"
#include "input/sumstatsparser.h"
#include "model/priork.h"
#include "simwriters.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double fileMB(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return double(st.st_size) / 1e6;
}

// Stage mode: read the Z file and, unless kind is "z", the correlation file;
// write the seconds of each read to descriptor 3.
int stage(const std::string& kind, const std::string& z, const std::string& corrFile) {
  std::map<std::string, std::string> files = {{"z", z}, {"master", "master"}};
  if (kind == "ld") files["ld"] = corrFile;
  if (kind == "bcor") files["bcor"] = corrFile;
  Regionfiles regionfiles(files);

  SumStatsParser zParser;
  zParser.regionfiles = regionfiles;
  SumStatsData sumStats;
  Priork prior;
  double t0 = now();
  const uint32_t n = zParser.readSumStats(false, false, &sumStats, &prior);
  double tz = now() - t0;
  double tc = 0, cpu = 0;
  if (kind != "z") {
    CorrData corr;
    CorrParser parser;
    corr.nSNPs = parser.nSNPs = n;
    corr.nPairs = parser.nPairs = CorrData::pairCount(n);
    parser.nSamples = 0;
    parser.regionfiles = regionfiles;
    parser.state = 2;
    timespec c0, c1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    t0 = now();
    if (kind != "bcor") {
      parser.readCorr(&corr);
    } else {
      parser.readBCOR(true, sumStats.meta, &corr);
    }
    tc = now() - t0;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    cpu = double(c1.tv_sec - c0.tv_sec) + 1e-9 * double(c1.tv_nsec - c0.tv_nsec);
    if (corr.corr.size() != corr.nPairs) return 2;
  }
  // The progress lines go to standard output; the figures go to descriptor 3.
  FILE* out = fdopen(3, "w");
  if (out == nullptr) return 3;
  std::fprintf(out, "%.9f %.9f %.9f\n", tz, tc, cpu);
  std::fclose(out);
  return 0;
}

struct StageResult {
  double zSeconds = 0, corrSeconds = 0, corrCpuSeconds = 0, peakMB = 0;
};

StageResult runStageOnce(const std::string& self, const std::string& kind, const std::string& z,
                         const std::string& corrFile) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    int devnull = open("/dev/null", O_WRONLY);  // progress lines go nowhere
    dup2(devnull, 1);
    execl(self.c_str(), self.c_str(), "--stage", kind.c_str(), z.c_str(), corrFile.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(got));
  close(fds[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "stage " << kind << " failed for " << corrFile << "\n";
    std::exit(1);
  }
  StageResult r;
  std::istringstream(out) >> r.zSeconds >> r.corrSeconds >> r.corrCpuSeconds;
  r.peakMB = double(ru.ru_maxrss) / 1024.0 * 1.048576;  // KiB -> MB
  return r;
}

// Best of five runs (the machine may be busy with other work).
StageResult runStage(const std::string& self, const std::string& kind, const std::string& z,
                     const std::string& corrFile) {
  StageResult best = runStageOnce(self, kind, z, corrFile);
  for (int rep = 1; rep < 5; ++rep) {
    StageResult r = runStageOnce(self, kind, z, corrFile);
    best.zSeconds = std::min(best.zSeconds, r.zSeconds);
    best.corrSeconds = std::min(best.corrSeconds, r.corrSeconds);
    best.corrCpuSeconds = std::min(best.corrCpuSeconds, r.corrCpuSeconds);
    best.peakMB = std::max(best.peakMB, r.peakMB);
  }
  return best;
}

double catSeconds(const std::string& path) {
  double best = 1e300;
  for (int rep = 0; rep < 3; ++rep) {
    double t0 = now();
    if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) std::exit(1);
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--stage") return stage(argv[2], argv[3], argv[4]);
  const std::string dir = argc > 1 ? argv[1] : "/tmp/quellar_bench_input";
  std::system(("mkdir -p '" + dir + "'").c_str());
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = 0;

  std::cout << std::fixed;
  std::ifstream loadavg("/proc/loadavg");
  std::string load1;
  loadavg >> load1;
  std::cout << "load average (1 min) at the start: " << load1 << "\n";
  std::cout << "file                          MB  read s    MB/s   cat s   cat MB/s  peak RSS MB  "
               "triangle MB  peak/triangle  Mvalues/s  CPU s\n";
  for (uint32_t n : {5000u, 10000u}) {
    sim::SimParams params;
    params.nSnps = n;
    params.nSamples = 10000;
    params.direct = true;
    params.largeEffects = true;
    params.seed = 11;
    sim::SimRegion region = sim::simulateRegion(params);
    const std::string base = dir + "/region" + std::to_string(n);
    const std::string z = base + ".z";
    sim::writeZFile(region, z);

    struct Input {
      std::string kind, path, label;
    };
    std::vector<Input> inputs = {{"ld", base + "_exact.ld", "LD, exact digits"},
                                 {"ld", base + "_6.ld", "LD, 6 digits"},
                                 {"bcor", base + ".bcor", "BCOR, 2 bytes"}};
    sim::writeLdFile(region, inputs[0].path, 0);
    sim::writeLdFile(region, inputs[1].path, 6);
    sim::writeBcorFile(region, inputs[2].path, 0);
    // The files just written are still being written back to the disk; the
    // reads are timed once that is over, not beside it.
    sync();

    const double triangleMB = double(CorrData::pairCount(n)) * 8 / 1e6;
    StageResult zOnly = runStage(self, "z", z, "");
    const double zMB = fileMB(z);
    std::cout << std::setw(5) << n << " SNPs, Z file" << std::setw(13) << std::setprecision(1)
              << zMB << std::setw(8) << std::setprecision(3) << zOnly.zSeconds << std::setw(8)
              << std::setprecision(0) << zMB / zOnly.zSeconds << std::setw(8)
              << std::setprecision(3) << catSeconds(z) << std::setw(11) << std::setprecision(0)
              << zMB / catSeconds(z) << std::setw(13) << std::setprecision(1) << zOnly.peakMB
              << "\n";
    for (const Input& in : inputs) {
      const double mb = fileMB(in.path);
      const double cat = catSeconds(in.path);
      StageResult r = runStage(self, in.kind, z, in.path);
      std::cout << std::setw(5) << n << " SNPs, " << std::left << std::setw(17) << in.label
                << std::right << std::setw(7) << std::setprecision(1) << mb << std::setw(8)
                << std::setprecision(3) << r.corrSeconds << std::setw(8) << std::setprecision(0)
                << mb / r.corrSeconds << std::setw(8) << std::setprecision(3) << cat
                << std::setw(11) << std::setprecision(0) << mb / cat << std::setw(13)
                << std::setprecision(1) << r.peakMB << std::setw(13) << triangleMB << std::setw(15)
                << std::setprecision(3) << r.peakMB / triangleMB << std::setw(11)
                << std::setprecision(0)
                << (in.kind != "bcor" ? double(n) * n / r.corrSeconds / 1e6 : 0.0) << std::setw(7)
                << std::setprecision(3) << r.corrCpuSeconds << "\n";
    }
  }
  std::cout << "(peak RSS is the whole reading process: program, Z-file store and triangle)\n";
  return 0;
}
