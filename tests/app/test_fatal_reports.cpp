// Runs that stop always say why on standard error: a result file or log that
// cannot be written (a full disk, a file-size limit) and the lists of Z-file
// SNPs that a BCOR file lacks, through the real program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "simwriters.h"

namespace {

const std::vector<std::string> kColumns{"z",      "ld",   "bcor", "snp",
                                        "config", "cred", "log",  "n_samples"};
const std::string kDone = "- Writing output                   : done!";
const std::string kRunTime = "- Run time";

// One small region with a clear signal, written as Z, LD and BCOR files.
struct Region {
  std::string dir = scratchDir("fatal");
  sim::SimRegion region;
  sim::DatasetFiles files;

  explicit Region(uint32_t nSnps = 25) {
    sim::SimParams p;
    p.direct = true;
    p.nSnps = nSnps;
    p.nCausal = 1;
    p.effectSize = 0.1;
    p.seed = 5;
    region = sim::simulateRegion(p);
    files = sim::writeDataset(region, dir + "/r");
    files.log = dir + "/r.log";
  }
  std::string master() const {
    const std::string path = dir + "/master";
    sim::writeMasterFile(path, kColumns, {sim::masterRow(files, kColumns)});
    return path;
  }
  std::vector<std::string> args(const std::vector<std::string>& mode) const {
    std::vector<std::string> a = mode;
    a.insert(a.end(), {"--in-files", master()});
    return a;
  }
};

}  // namespace

// Every result file of each mode, and the log, as a link to a full device.
TEST(WriteFailures, EachFileOfEachModeOnAFullDevice) {
  struct Case {
    std::vector<std::string> mode;
    std::string file;  // under the region's folder
    bool isLog;
  };
  const std::vector<std::string> sss{"--sss", "--n-causal-snps", "1", "--log"};
  const std::vector<std::string> cond{"--cond", "--log"};
  const std::vector<Case> cases = {
      {sss, "r.snp", false},      {sss, "r.config", false}, {sss, "r.cred1", false},
      {sss, "r.bf1", false},      {sss, "r.log_sss", true}, {cond, "r.snp", false},
      {cond, "r.config", false},  {cond, "r.cred", false},  {cond, "r.bf", false},
      {cond, "r.log_cond", true},
  };
  for (const Case& c : cases) {
    const Region r;
    const std::string path = r.dir + "/" + c.file;
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    const RunResult run = runQuellarWithin(120, r.args(c.mode), r.dir);
    const std::string what = c.mode[0] + " " + c.file;
    EXPECT_EQ(run.status, 1) << what << "\n" << run.err;
    EXPECT_EQ(run.err,
              "\n\nError : File '" + path + "' cannot be written: no space left on device!\n\n")
        << what;
    // The step that wrote the file never reports success.
    EXPECT_EQ(run.out.find(c.isLog ? kRunTime : kDone), std::string::npos) << what;
  }
  // The single-configuration mode writes only its log.
  const Region r;
  const std::string path = r.dir + "/r.log_config";
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  const RunResult run =
      runQuellarWithin(120, r.args({"--config", "--log", "--rsids", r.region.rsid[0]}), r.dir);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err,
            "\n\nError : File '" + path + "' cannot be written: no space left on device!\n\n");
  EXPECT_EQ(run.out.find(kRunTime), std::string::npos);
}

// A file-size limit cuts the first result file that outgrows it (the .config
// file of 400 one-SNP configurations); the signal it raises is ignored by the
// program, which reports the file instead of dying.
TEST(WriteFailures, FileSizeLimit) {
  const Region r(400);
  const std::string master = r.master();
  const std::string config = r.files.config;
  const std::string outPath = r.dir + "/stdout";
  const RunResult run = runInChild([&] {
    // Standard output goes to a file of its own, kept under the limit.
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) _exit(127);
    const rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    if (chdir(r.dir.c_str()) != 0) _exit(127);
    const std::string bin = QUELLAR_BIN;
    std::vector<std::string> args{bin, "--sss", "--n-causal-snps", "1", "--in-files", master};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  });
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "\n\nError : File '" + config + "' cannot be written: file too large!\n\n");
  const std::string out = readFile(outPath);
  EXPECT_LT(out.size(), 20000u);
  EXPECT_NE(out.find("- Computing credible sets"), std::string::npos);
  EXPECT_EQ(out.find(kDone), std::string::npos);
  EXPECT_EQ(readFile(config).size(), 20000u);
}

// The missing-SNP list stays on standard output as it is; standard error
// says why the run stopped.
TEST(MissingSnpReports, BcorFileLackingAZFileSnp) {
  Region r;
  r.files.bcor = r.dir + "/r.bcor";
  r.files.ld.clear();
  sim::writeBrokenBcorFile(r.region, r.files.bcor, sim::BcorFault::MissingSnp);
  const RunResult run = runQuellarWithin(60, r.args({"--sss"}), r.dir);
  EXPECT_EQ(run.status, 1);
  const std::string z = r.files.z, bcor = r.files.bcor;
  const std::string report = "\n\nMatched 24 SNPs in file '" + bcor + " with 25 SNPs in file '" +
                             z + "'! The following SNPs in '" + z + "' are missing from file '" +
                             bcor + "':\n\nLine 1 " + r.region.rsid[1] + " ";
  EXPECT_NE(run.out.find(report), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Error : File '" + bcor + "' lacks 1 of the 25 SNPs in file '" + z +
                         "' (listed on standard output)!\n\n");
}
