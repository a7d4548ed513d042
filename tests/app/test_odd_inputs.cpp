// Hostile and odd inputs through the real program: each ends with a message
// and exit status 1 (never an abort, a hang or a result file with "nan"), or,
// where the input is harmless, with the same results as without the oddity.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "simwriters.h"

namespace {

const std::vector<std::string> kColumns{"z",      "ld",   "bcor", "snp",
                                        "config", "cred", "k",    "n_samples"};

// One small region written as Z, LD and BCOR files, and a way to write master
// files whose entries replace some of the region's.
struct Region {
  std::string dir = scratchDir("odd");
  sim::SimRegion region;
  sim::DatasetFiles files;

  Region() {
    sim::SimParams p;
    p.direct = true;
    p.nSnps = 25;
    p.seed = 5;
    region = sim::simulateRegion(p);
    sim::DatasetOptions both;
    both.bcor = true;
    files = sim::writeDataset(region, dir + "/r", both);
    sim::writeKFile(dir + "/r.k", {0.6, 0.3, 0.1});
    files.k = dir + "/r.k";
  }
  // A master file with the given entries replaced ("" drops one).
  std::string master(const std::vector<std::pair<std::string, std::string>>& changes,
                     const std::string& name = "master") const {
    sim::DatasetFiles f = files;
    for (const auto& [column, entry] : changes) {
      if (column == "z") f.z = entry;
      if (column == "ld") f.ld = entry;
      if (column == "bcor") f.bcor = entry;
      if (column == "k") f.k = entry;
    }
    const std::string path = dir + "/" + name;
    sim::writeMasterFile(path, kColumns, {sim::masterRow(f, kColumns)});
    return path;
  }
  RunResult run(const std::string& masterPath, std::vector<std::string> extra = {},
                const std::string& mode = "--sss") const {
    std::vector<std::string> args{mode, "--in-files", masterPath};
    args.insert(args.end(), extra.begin(), extra.end());
    return runQuellarWithin(60, args, dir);
  }
};

void expectFailure(const RunResult& r, const std::string& message, const std::string& what) {
  EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
  EXPECT_NE(r.err.find("Error : " + message + "\n"), std::string::npos) << what << "\n" << r.err;
}

TEST(OddInputs, EntriesThatAreNotRegularFilesAreRefusedBeforeReading) {
  const Region r;
  const std::string d = r.dir;
  ASSERT_EQ(mkdir((d + "/dir.ld").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/dir.bcor").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", (d + "/zero.z").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (d + "/zero.ld").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (d + "/zero.k").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo.ld").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((d + "/fifo.z").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string column, entry, kind;
  };
  const std::vector<Case> cases = {
      {"ld", d + "/dir.ld", "a directory"}, {"z", d + "/zero.z", "a device"},
      {"ld", d + "/zero.ld", "a device"},   {"k", d + "/zero.k", "a device"},
      {"ld", d + "/fifo.ld", "a FIFO"},     {"z", d + "/fifo.z", "a FIFO"},
  };
  for (const Case& c : cases) {
    const std::string m = r.master({{c.column, c.entry}});
    expectFailure(r.run(m, {"--prior-k"}),
                  "File '" + c.entry + "' in column '" + c.column + "' of master file '" + m +
                      "' is " + c.kind + ", not a regular file!",
                  c.entry);
  }
  // A BCOR file is opened only when read, but refused at the same early point.
  const std::string m = r.master({{"ld", ""}, {"bcor", d + "/dir.bcor"}});
  const RunResult bcor = r.run(m);
  expectFailure(bcor,
                "File '" + d + "/dir.bcor' in column 'bcor' of master file '" + m +
                    "' is a directory, not a regular file!",
                "bcor");
  EXPECT_EQ(bcor.out.find("FINE-MAPPING"), std::string::npos);

  for (const std::string& master : {std::string("/dev/zero"), d + "/fifo"}) {
    const RunResult in = r.run(master);
    EXPECT_EQ(in.status, 1) << in.err;
    EXPECT_NE(in.err.find("Error : File '" + master + "' is "), std::string::npos) << in.err;
  }
}

TEST(OddInputs, ReadErrorsNameTheFile) {
  // Reading /proc/self/mem from its start fails with EIO: a regular file
  // whose every read is an error.
  const Region r;
  for (const std::string column : {"z", "ld"}) {
    const std::string entry = r.dir + "/mem." + column;
    ASSERT_EQ(symlink("/proc/self/mem", entry.c_str()), 0);
    expectFailure(r.run(r.master({{column, entry}})),
                  "File '" + entry + "' cannot be read: a read error occurred!", column);
  }
}

// Compared through the conditional search, whose results the correlations
// decide and no random path does: the shotgun stochastic search stores
// configurations that depend on its path in this region without a clear
// signal.
TEST(OddInputs, BytesAfterTheBcorTriangleAreIgnored) {
  const Region r;
  for (int width : {0, 1, 2}) {
    const std::string plain = r.dir + "/w" + std::to_string(width) + ".bcor";
    sim::writeBcorFile(r.region, plain, width);
    const RunResult base = r.run(r.master({{"ld", ""}, {"bcor", plain}}), {}, "--cond");
    ASSERT_EQ(base.status, 0) << base.err;
    const std::string snp = readFile(r.files.snp);
    const std::string config = readFile(r.files.config);
    for (int extra : {1, 2, 4, 100}) {
      const std::string longer = r.dir + "/long.bcor";
      writeFile(longer, readFile(plain) + std::string(size_t(extra), '\x7f'));
      const RunResult run = r.run(r.master({{"ld", ""}, {"bcor", longer}}), {}, "--cond");
      EXPECT_EQ(run.status, 0) << width << " " << extra << "\n" << run.err;
      EXPECT_TRUE(readFile(r.files.snp) == snp) << width << " " << extra;
      EXPECT_TRUE(readFile(r.files.config) == config) << width << " " << extra;
    }
  }
}

TEST(OddInputs, NumbersThatBreakTheModelAreRefused) {
  const Region r;
  expectFailure(r.run(r.master({}), {"--prior-std", "1e-160"}),
                "'--prior-std' must be followed by comma-separated positive float values!",
                "subnormal variance");

  const std::string text = sim::zFileText(r.region);
  struct Case {
    std::string beta, se, message;
  };
  const std::string z = r.dir + "/odd.z";
  const std::vector<Case> cases = {
      // z = 1e300: its square overflows
      {"1e150", "1e-150",
       "File '" + z + "' contains a z-score (beta / se) whose square is not finite in line 2!"},
      // z = 1e20: the first SNP's heritability cannot be computed
      {"1e10", "1e-10",
       "The regional heritability of configuration '" + r.region.rsid[0] +
           "' cannot be computed: no result is written to file '" + r.files.config + "'!"},
  };
  for (const Case& c : cases) {
    writeFile(z, sim::replaceField(sim::replaceField(text, 2, 7, c.beta), 2, 8, c.se));
    const RunResult run = r.run(r.master({{"z", z}}));
    expectFailure(run, c.message, c.beta);
  }
}

// Every effect entry (comma-separated lists included) in the given 0-based
// columns of a result file's data lines is a finite number.
bool effectsFinite(const std::string& text, size_t first, size_t last) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    for (size_t c = 0; std::getline(fields, field, ' '); ++c) {
      if (c < first || c > last) continue;
      std::istringstream entries(field);
      std::string entry;
      while (std::getline(entries, entry, ',')) {
        char* end = nullptr;
        const double v = std::strtod(entry.c_str(), &end);
        if (entry.empty() || *end != '\0' || !std::isfinite(v)) return false;
      }
    }
  }
  return true;
}

TEST(OddInputs, TinyAlleleFrequencyNeverWritesInfiniteEffects) {
  // Ten SNPs, the third with a strong signal, so that it is in most of the
  // top configurations; neighbours correlate at 0.2.
  const std::string dir = scratchDir("tinymaf");
  const double z[10] = {0.5, -0.3, 4.5, 0.2, 1.0, -0.8, 0.1, 0.4, -1.2, 0.6};
  std::string ld;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const int apart = std::abs(i - j);
      ld += std::string(j > 0 ? " " : "") + (apart == 0 ? "1" : apart == 1 ? "0.2" : "0");
    }
    ld += "\n";
  }
  writeFile(dir + "/r.ld", ld);
  writeFile(dir + "/master",
            "z;ld;snp;config;cred;n_samples\nr.z;r.ld;r.snp;r.config;r.cred;5000\n");
  struct Case {
    std::string maf;
    bool refused;
  };
  // 1e-308 is subnormal too, but its scale 1 / (2 maf (1 - maf)) is still a number.
  const std::vector<Case> cases = {{"1e-320", true}, {"4.9e-324", true}, {"1e-308", false}};
  for (const Case& c : cases) {
    std::string text = "rsid chromosome position allele1 allele2 maf beta se\n";
    for (int i = 0; i < 10; ++i) {
      text += "rs" + std::to_string(i + 1) + " 1 " + std::to_string(1000 + i) + " A G " +
              (i == 2 ? c.maf : "0.3") + " " + std::to_string(z[i] * 0.01) + " 0.01\n";
    }
    writeFile(dir + "/r.z", text);
    const RunResult run = runQuellarWithin(60, {"--sss", "--in-files", "master"}, dir);
    if (c.refused) {
      expectFailure(run,
                    "File 'r.z' contains a minor allele frequency (maf) whose allele scale 1 / (2 "
                    "maf (1 - maf)) is not finite in line 4!",
                    c.maf);
    } else {
      EXPECT_EQ(run.status, 0) << c.maf << "\n" << run.err;
    }
    // mean and sd of the .config lines; mean, sd, mean_incl and sd_incl of the .snp file
    EXPECT_TRUE(effectsFinite(readFile(dir + "/r.config"), 9, 10)) << c.maf;
    EXPECT_TRUE(effectsFinite(readFile(dir + "/r.snp"), 12, 15)) << c.maf;
  }
}

}  // namespace
