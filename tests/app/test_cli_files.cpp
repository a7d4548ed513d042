// The master file and the dataset file sets, read in process; the check of
// the files a run writes and the run's standard descriptors, through the
// program.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/flag.h"
#include "base/log.h"
#include "common/search_fixture.h"
#include "common/testutil.h"
#include "input/masterfile.h"
#include "input/regionfiles.h"
#include "simwriters.h"

namespace {

using FileMap = std::map<std::string, std::string>;

FlagMap flags(const std::vector<std::string>& keys) {
  FlagMap map;
  uint32_t position = 0;
  for (const auto& key : keys) map.insert(key, {position++, ""});
  return map;
}

Regionfiles workingSet(const std::string& header, const std::vector<std::string>& keys) {
  Regionfiles set;
  set.flagMap = flags(keys);
  set.masterFile = "m";
  uint32_t i = 0;
  std::string name;
  for (std::size_t p = 0; p <= header.size(); ++p) {
    if (p == header.size() || header[p] == ';') {
      set.header[name] = i++;
      name.clear();
    } else {
      name += header[p];
    }
  }
  return set;
}

}  // namespace

TEST(Regionfiles, WhatEachModeKeeps) {
  const std::string all = "z;bcor;ld;snp;config;cred;k;log;n_samples";
  struct Case {
    std::string header;
    std::vector<std::string> keys;
    std::string line;
    FileMap files;
    FileMap unread = {};  // what the line names and the run leaves out
  };
  const std::vector<Case> cases = {
      {all,
       {"sss"},
       "a.z;a.bcor;a.ld;a.snp;a.config;a.cred;a.k;a.log;100",
       {{"master", "m"},
        {"z", "a.z"},
        {"ld", "a.ld"},
        {"snp", "a.snp"},
        {"config", "a.config"},
        {"cred", "a.cred"},
        {"n_samples", "100"}},
       {{"bcor", "a.bcor"}, {"k", "a.k"}, {"log", "a.log"}}},
      {all,
       {"sss", "prior-k", "log"},
       "a.z;a.bcor;;a.snp;a.config;a.cred;a.k;region1.log;5e4",
       {{"master", "m"},
        {"z", "a.z"},
        {"bcor", "a.bcor"},
        {"snp", "a.snp"},
        {"config", "a.config"},
        {"cred", "a.cred"},
        {"k", "a.k"},
        {"log", "region1.log_sss"},
        {"n_samples", "5e4"}}},
      {all,
       {"config", "prior-k", "log"},
       "z;;a.ld;a.snp;a.config;a.cred;;log;7;",
       {{"master", "m"}, {"z", "z"}, {"ld", "a.ld"}, {"log", "log.log_config"}, {"n_samples", "7"}},
       {{"snp", "a.snp"}, {"config", "a.config"}, {"cred", "a.cred"}}},
      {all,
       {"cond", "log"},
       "a.z;;a.ld;a.snp;a.config;a.cred;;d.x/r.log;  7",
       {{"master", "m"},
        {"z", "a.z"},
        {"ld", "a.ld"},
        {"snp", "a.snp"},
        {"config", "a.config"},
        {"cred", "a.cred"},
        {"log", "d.x/r.log_cond"},
        {"n_samples", "  7"}}},
      {"z;bcor;n_samples;extra",
       {"score"},
       "a.z;a.bcor;1;b.extra",
       {{"master", "m"},
        {"z", "a.z"},
        {"bcor", "a.bcor"},
        {"n_samples", "1"},
        {"extra", "b.extra"}}},
  };
  for (const Case& c : cases) {
    Regionfiles set = workingSet(c.header, c.keys);
    set.parse(2, c.line);
    EXPECT_EQ(set.files, c.files) << c.line;
    EXPECT_EQ(set.unread, c.unread) << c.line;
    EXPECT_EQ(set.lineNumber, 2u);
    EXPECT_EQ(set.line, c.line);
  }
}

TEST(Regionfiles, SampleSizeIsReturnedAndTheTextKept) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"5e4", 50000}, {"  12", 12}, {"4294967295", 4294967295u}, {"0x10", 16}};
  for (const auto& [text, n] : cases) {
    Regionfiles set = workingSet("z;ld;n_samples", {"config"});
    EXPECT_EQ(set.parse(2, "a.z;a.ld;" + text), n) << text;
    EXPECT_EQ(set.files["n_samples"], text);
  }
}

TEST(Regionfiles, GetAnswersFromAnyFileSet) {
  Regionfiles set(FileMap{{"master", "data/m"}, {"z", "a.z"}});
  EXPECT_EQ(set.get("master"), "data/m");
  EXPECT_EQ(set.get(std::string("z")), "a.z");
  RunResult r = runInChild([&] { set.get("k"); });
  EXPECT_EQ(r.err, "Error : Cannot find file with extension 'k'!\n\n");
  EXPECT_EQ(r.status, 1);
}

namespace {

// A master file of three datasets in a scratch folder; returns its path.
std::string threeDatasets(const std::string& dir) {
  std::string text = "z;ld;bcor;snp;config;cred;k;log;n_samples\n";
  for (const char* r : {"r1", "r2", "r3"}) {
    const std::string p = dir + "/" + r;
    writeFile(p + ".z", "");
    writeFile(p + ".ld", "");
    writeFile(p + ".k", "");
    writeFile(p + ".bcor", "");
    text += p + ".z;" + (std::string(r) == "r2" ? ";" + p + ".bcor" : p + ".ld;") + ";" + p +
            ".snp;" + p + ".config;" + p + ".cred;" + (std::string(r) == "r3" ? "" : p + ".k") +
            ";" + (std::string(r) == "r2" ? "" : p + ".log") + ";1000\n";
  }
  writeFile(dir + "/master", text);
  return dir + "/master";
}

Masterfile parsedMaster(const std::string& path, const std::vector<std::string>& keys,
                        const IntSet& datasets = {}) {
  FlagMap map = flags(keys);
  map.insert("in-files", {99, path});
  Flag::Values values;
  values.datasets = datasets;
  Masterfile master;
  master.init(map, values);
  master.parse();
  return master;
}

}  // namespace

TEST(Masterfile, SelectionAndPositions) {
  const std::string dir = scratchDir("master");
  const std::string path = threeDatasets(dir);

  Masterfile all = parsedMaster(path, {"sss"});
  EXPECT_EQ(all.nRegions, 3u);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(all.values.datasets.begin(), all.values.datasets.end()),
            (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(all.masterFile, path);
  EXPECT_EQ(all.header.at("n_samples"), 8u);
  EXPECT_EQ(all.getRegionFile(1, "bcor"), dir + "/r2.bcor");
  EXPECT_EQ(all.getRegionFile(0, "log"), "");  // no --log: dropped
  EXPECT_FALSE(all.findDatasetFile(0, "k"));   // no --prior-k: dropped

  Masterfile second = parsedMaster(path, {"sss", "dataset", "log"}, {2});
  ASSERT_EQ(second.files.size(), 1u);
  EXPECT_EQ(second.files[0].at("z"), dir + "/r2.z");
  EXPECT_EQ(second.getRegionFile(0, "log"), "");  // its line names no log file
  EXPECT_EQ(second.nRegions, 3u);

  Masterfile logs = parsedMaster(path, {"sss", "log", "prior-k"});
  EXPECT_EQ(logs.getRegionFile(0, "log"), dir + "/r1.log_sss");
  EXPECT_EQ(logs.getRegionFile(2, "log"), dir + "/r3.log_sss");
  EXPECT_TRUE(logs.findDatasetFile(0, "k"));
  EXPECT_FALSE(logs.findDatasetFile(2, "k"));
  // Reading the master file creates no file: each dataset's turn does.
  for (const char* f : {"r1.log_sss", "r3.log_sss", "r1.snp", "r3.config", "r1.cred"}) {
    EXPECT_FALSE(fileExists(dir + "/" + f)) << f;
  }

  const std::vector<std::pair<std::function<void()>, std::string>> faults = {
      {[&] { second.getRegionFile(1, "z"); },
       "Cannot request file with extension 'z' for dataset #1 because 1 dataset(s) in the master "
       "file '" +
           path + "' were parsed!"},
      {[&] { all.findDatasetFile(3, "ld"); },
       "Cannot find file with extension 'ld' for dataset #3 because 3 dataset(s) in the master "
       "file '" +
           path + "' were parsed!"},
      {[&] {
         parsedMaster(path, {"sss", "dataset"}, {1, 4});
       },
       "Requested dataset #4 but there are 3 dataset(s) in the master file '" + path + "'!"},
  };
  for (const auto& [fn, message] : faults) {
    RunResult r = runInChild(fn);
    EXPECT_EQ(r.err, "Error : " + message + "\n\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Masterfile, FileListPerMode) {
  const std::string dir = scratchDir("filelist");
  const std::string path = threeDatasets(dir);
  const std::string d = dir + "/";
  struct Case {
    std::vector<std::string> keys;
    uint32_t position;
    std::string list;
  };
  const std::vector<Case> cases = {
      {{"sss", "prior-k", "log"},
       1,
       "- GWAS summary stats               : " + d + "r2.z\n" +
           "- Binary SNP correlations          : " + d + "r2.bcor\n" +
           "- Prior for # of causal SNPs       : " + d + "r2.k\n" +
           "- Causal SNP stats                 : " + d + "r2.snp\n" +
           "- Causal configurations            : " + d + "r2.config\n" +
           "- Credible sets                    : " + d + "r2.cred\n"},
      {{"sss", "prior-k", "log"},
       2,
       "- GWAS summary stats               : " + d + "r3.z\n" +
           "- SNP correlations                 : " + d + "r3.ld\n" +
           "- Causal SNP stats                 : " + d + "r3.snp\n" +
           "- Causal configurations            : " + d + "r3.config\n" +
           "- Credible sets                    : " + d + "r3.cred\n" +
           "- Log file                         : " + d + "r3.log_sss\n"},
      {{"cond"},
       0,
       "- GWAS summary stats               : " + d + "r1.z\n" +
           "- SNP correlations                 : " + d + "r1.ld\n" +
           "- Conditional SNP z-scores         : " + d + "r1.snp\n" +
           "- Causal configurations            : " + d + "r1.config\n" +
           "- Credible sets                    : " + d + "r1.cred\n"},
      {{"config", "log"},
       0,
       "- GWAS summary stats               : " + d + "r1.z\n" +
           "- SNP correlations                 : " + d + "r1.ld\n" +
           "- Log file                         : " + d + "r1.log_config\n"},
      {{"score", "log"}, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string logPath = d + "list.log";
    RunResult r = runInChild([&] {
      Masterfile master = parsedMaster(path, c.keys);
      Log log;
      log.open(logPath);
      master.print(c.position, log);
    });
    EXPECT_EQ(r.out, c.list);
    EXPECT_EQ(readFile(logPath), c.list);
    EXPECT_EQ(r.status, 0);
  }
}

// ------------------------------------------- files a run writes that it also reads

namespace {

const std::vector<std::string> kOutColumns{"z",    "ld", "bcor", "snp",      "config",
                                           "cred", "k",  "log",  "n_samples"};

// Two simulated datasets r1 and r2 in a scratch folder (r1 with a K file of seven
// values, more than the default number of causal SNPs), a master file naming them with relative
// entries, and the links a case lays over the folder.
struct Outputs {
  std::string dir = scratchDir("outputs");
  std::vector<sim::DatasetFiles> rows;
  std::string master = "master";

  Outputs() {
    for (uint64_t seed : {3, 4}) {
      sim::SimParams p;
      p.direct = true;
      p.nSnps = 8;
      p.seed = seed;
      const std::string r = "r" + std::to_string(seed - 2);
      sim::writeDataset(sim::simulateRegion(p), path(r));
      sim::DatasetFiles f;
      f.z = r + ".z";
      f.ld = r + ".ld";
      f.snp = r + ".snp";
      f.config = r + ".config";
      f.cred = r + ".cred";
      f.nSamples = p.nSamples;
      rows.push_back(f);
    }
    sim::writeKFile(path("r1.k"), {0.3, 0.2, 0.1, 0.1, 0.1, 0.1, 0.1});
    rows[0].k = "r1.k";
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void symlinkTo(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0) << name;
  }
  void hardLinkTo(const std::string& target, const std::string& name) const {
    ASSERT_EQ(link(path(target).c_str(), path(name).c_str()), 0) << name;
  }
  void fifo(const std::string& name) const { ASSERT_EQ(mkfifo(path(name).c_str(), 0600), 0); }
  void socketAt(const std::string& name) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path(name);
    ASSERT_LT(p.size(), sizeof(address.sun_path));
    p.copy(address.sun_path, p.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);  // the socket file stays
  }
  // Results of an earlier run, which a refused run must leave as they are.
  void oldResults() const {
    for (const char* f : {"r1.snp", "r1.config", "r1.cred1", "r2.snp", "r2.config"}) {
      writeFile(path(f), std::string("earlier ") + f + "\n");
    }
  }
  void writeMaster() const {
    std::vector<std::vector<std::string>> lines;
    for (const auto& f : rows) lines.push_back(sim::masterRow(f, kOutColumns));
    sim::writeMasterFile(path(master), kOutColumns, lines);
  }
  // Every name in the folder with the bytes read through it.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      out[name] = std::filesystem::is_regular_file(e.path()) ? readFile(e.path().string()) : "";
    }
    return out;
  }
};

// The names that are new, gone or read differently, space-separated.
std::string changedNames(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> both = before;
  both.insert(after.begin(), after.end());
  std::string changed;
  for (const auto& entry : both) {
    const auto b = before.find(entry.first), a = after.find(entry.first);
    if (b == before.end() || a == after.end() || a->second != b->second) {
      changed += entry.first + " ";
    }
  }
  return changed;
}

}  // namespace

// What a run writes is checked against every other entry of the master file,
// and the inputs are opened, before any file is created or emptied; a
// dataset's results are emptied only once its input is accepted. A refused run
// leaves every file of the folder as it was.
TEST(Masterfile, WhatARunWritesIsCheckedBeforeAnythingIsEmptied) {
  using Prepare = std::function<void(Outputs&)>;
  struct Case {
    std::string what;
    std::vector<std::string> args;  // after --in-files <master>
    Prepare prepare;
    std::string message;  // a part of the report; "" when the run is allowed and completes
    // Standard descriptors opened on a file of the folder, appending.
    std::map<int, std::string> appendTo = {};
    bool duringSearch = false;  // refused once the search has run
  };
  const std::vector<std::string> sss{"--sss", "--n-causal-snps", "2"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::string of = " of master file 'master'!";
  const std::vector<Case> cases = {
      {"output is the Z file (hard link)", sss, [](Outputs& o) { o.hardLinkTo("r1.z", "r1.snp"); },
       "Output file 'r1.snp' (column 'snp', line 2) is the same file as input file 'r1.z' "
       "(column 'z', line 2)" +
           of},
      {"output is another dataset's LD file", sss,
       [](Outputs& o) { o.hardLinkTo("r1.ld", "r2.config"); },
       "Output file 'r2.config' (column 'config', line 3) is the same file as input file "
       "'r1.ld' (column 'ld', line 2)" +
           of},
      {"output is a link to the Z file", sss, [](Outputs& o) { o.symlinkTo("r1.z", "r1.snp"); },
       "Output file 'r1.snp' (column 'snp', line 2) is the same file as input file 'r1.z' "
       "(column 'z', line 2)" +
           of},
      {".config is a link to the .snp that does not exist yet", sss,
       [](Outputs& o) { o.symlinkTo("r1.snp", "r1.config"); },
       "Output file 'r1.config' (column 'config', line 2) is the same file as output file "
       "'r1.snp' (column 'snp', line 2)" +
           of},
      {"two datasets name the same .snp", sss, [](Outputs& o) { o.rows[1].snp = "r1.snp"; },
       "Output file 'r1.snp' (column 'snp', line 3) is the same file as output file 'r1.snp' "
       "(column 'snp', line 2)" +
           of},
      {"the same .snp written another way", sss, [](Outputs& o) { o.rows[1].snp = "./r1.snp"; },
       "Output file './r1.snp' (column 'snp', line 3) is the same file as output file 'r1.snp' "
       "(column 'snp', line 2)" +
           of},
      {"the same .snp through a linked folder", sss,
       [](Outputs& o) {
         o.symlinkTo(".", "alias");
         o.rows[1].snp = "alias/r1.snp";
       },
       "Output file 'alias/r1.snp' (column 'snp', line 3) is the same file as output file "
       "'r1.snp' (column 'snp', line 2)" +
           of},
      {"a numbered .bf is a link to an input", sss,
       [](Outputs& o) { o.symlinkTo("r2.z", "r1.bf2"); },
       "Output file 'r1.bf2' (column 'cred', line 2) is the same file as input file 'r2.z' "
       "(column 'z', line 3)" +
           of},
      {"the K file's length sets the numbered files",
       {"--sss", "--prior-k"},
       [](Outputs& o) { o.symlinkTo("r1.z", "r1.cred7"); },
       "Output file 'r1.cred7' (column 'cred', line 2) is the same file as input file 'r1.z' "
       "(column 'z', line 2)" +
           of},
      {"output is the master file", sss, [](Outputs& o) { o.master = "r1.snp"; },
       "Output file 'r1.snp' (column 'snp', line 2) is the same file as master file 'r1.snp'!"},
      {"output is the K file",
       {"--sss", "--prior-k"},
       [](Outputs& o) { o.symlinkTo("r1.k", "r1.config"); },
       "Output file 'r1.config' (column 'config', line 2) is the same file as input file 'r1.k' "
       "(column 'k', line 2)" +
           of},
      {"log is the Z file", with(sss, {"--log"}),
       [](Outputs& o) {
         o.rows[0].log = "r1.log";
         o.symlinkTo("r1.z", "r1.log_sss");
       },
       "Output file 'r1.log_sss' (column 'log', line 2) is the same file as input file 'r1.z' "
       "(column 'z', line 2)" +
           of},
      {"two datasets name the same log", with(sss, {"--log"}),
       [](Outputs& o) { o.rows[0].log = o.rows[1].log = "r1.log"; },
       "Output file 'r1.log_sss' (column 'log', line 3) is the same file as output file "
       "'r1.log_sss' (column 'log', line 2)" +
           of},
      {"--cond: the unnumbered .bf is the LD file",
       {"--cond"},
       [](Outputs& o) { o.symlinkTo("r2.ld", "r1.bf"); },
       "Output file 'r1.bf' (column 'cred', line 2) is the same file as input file 'r2.ld' "
       "(column 'ld', line 3)" +
           of},
      {"--config --log: the log is the Z file",
       {"--config", "--rsids", "rs1000", "--log"},
       [](Outputs& o) {
         o.rows[0].log = "r1.log";
         o.symlinkTo("r1.z", "r1.log_config");
       },
       "Output file 'r1.log_config' (column 'log', line 2) is the same file as input file "
       "'r1.z' (column 'z', line 2)" +
           of},
      {"--n-causal-snps at its largest: a numbered file far up the range",
       {"--sss", "--n-causal-snps", "4294967295"},
       [](Outputs& o) { o.symlinkTo("r2.z", "r1.cred4294967295"); },
       "Output file 'r1.cred4294967295' (column 'cred', line 2) is the same file as input file "
       "'r2.z' (column 'z', line 3)" +
           of},
      {".snp is a link to a numbered .cred not yet written", sss,
       [](Outputs& o) { o.symlinkTo("r1.cred2", "r1.snp"); },
       "Output file 'r1.snp' (column 'snp', line 2) is the same file as output file 'r1.cred2' "
       "(column 'cred', line 2)" +
           of},
      // --dataset: the other lines' files are another job's inputs and outputs.
      {"--dataset 2: its .snp is a link to line 2's Z file", with(sss, {"--dataset", "2"}),
       [](Outputs& o) { o.symlinkTo("r1.z", "r2.snp"); },
       "Output file 'r2.snp' (column 'snp', line 3) is the same file as input file 'r1.z' "
       "(column 'z', line 2)" +
           of},
      {"--dataset 2: its .config is a link to line 2's .snp", with(sss, {"--dataset", "2"}),
       [](Outputs& o) { o.symlinkTo("r1.snp", "r2.config"); },
       "Output file 'r2.config' (column 'config', line 3) is the same file as output file "
       "'r1.snp' (column 'snp', line 2)" +
           of},
      {"--dataset 2: line 2 names the same credible sets", with(sss, {"--dataset", "2"}),
       [](Outputs& o) { o.rows[1].cred = "r1.cred"; },
       "Output file 'r1.cred1' (column 'cred', line 3) is the same file as output file "
       "'r1.cred1' (column 'cred', line 2)" +
           of},
      {"--dataset 2: its .snp is line 2's .snp written another way", with(sss, {"--dataset", "2"}),
       [](Outputs& o) { o.rows[1].snp = "./r1.snp"; },
       "Output file './r1.snp' (column 'snp', line 3) is the same file as output file 'r1.snp' "
       "(column 'snp', line 2)" +
           of},
      {"--dataset 1: its .snp is a link to a numbered .cred of line 3",
       with(sss, {"--dataset", "1"}), [](Outputs& o) { o.symlinkTo("r2.cred7", "r1.snp"); },
       "Output file 'r1.snp' (column 'snp', line 2) is the same file as output file 'r2.cred7' "
       "(column 'cred', line 3)" +
           of},
      // A hard link is seen only by inode: line 3's numbered files are listed.
      {"--dataset 1: its .snp is a hard link to line 3's existing .cred1",
       with(sss, {"--dataset", "1"}),
       [](Outputs& o) {
         writeFile(o.path("r2.cred1"), "earlier r2.cred1\n");
         o.hardLinkTo("r2.cred1", "r1.snp");
       },
       "Output file 'r1.snp' (column 'snp', line 2) is the same file as output file 'r2.cred1' "
       "(column 'cred', line 3)" +
           of},
      {"--dataset 1: its .cred2 is a hard link to line 3's existing .cred2",
       with(sss, {"--dataset", "1"}),
       [](Outputs& o) {
         writeFile(o.path("r2.cred2"), "earlier r2.cred2\n");
         o.hardLinkTo("r2.cred2", "r1.cred2");
       },
       "Output file 'r1.cred2' (column 'cred', line 2) is the same file as output file 'r2.cred2' "
       "(column 'cred', line 3)" +
           of},
      // Every file a line names is protected, read by this run or not.
      {"output is a link to a BCOR file that its line's LD file leaves unread", sss,
       [](Outputs& o) {
         writeFile(o.path("r1.bcor"), "not read\n");
         o.rows[0].bcor = "r1.bcor";
         o.symlinkTo("r1.bcor", "r1.config");
       },
       "Output file 'r1.config' (column 'config', line 2) is the same file as input file "
       "'r1.bcor' (column 'bcor', line 2)" +
           of},
      {"output is a link to another line's K file, without --prior-k", sss,
       [](Outputs& o) { o.symlinkTo("r1.k", "r2.snp"); },
       "Output file 'r2.snp' (column 'snp', line 3) is the same file as input file 'r1.k' "
       "(column 'k', line 2)" +
           of},
      // The program's own standard output or error on a result file or log.
      {"standard output into the .snp",
       sss,
       [](Outputs& o) { o.oldResults(); },
       "Output file 'r1.snp' (column 'snp', line 2) of master file 'master' is the program's "
       "standard output!",
       {{1, "r1.snp"}}},
      {"standard error into the log",
       with(sss, {"--log"}),
       [](Outputs& o) {
         o.rows[1].log = "r2.log";
         writeFile(o.path("r2.log_sss"), "earlier log\n");
       },
       "Output file 'r2.log_sss' (column 'log', line 3) of master file 'master' is the "
       "program's standard error!",
       {{2, "r2.log_sss"}}},
      // Outputs that cannot be written.
      {"credible sets in a folder that does not exist", sss,
       [](Outputs& o) {
         o.oldResults();
         o.rows[0].cred = "nodir/r1.cred";
       },
       "Output file 'nodir/r1.cred1' (column 'cred', line 2) of master file 'master' cannot be "
       "created: its folder 'nodir' does not exist or is not writable!"},
      {"--cond: credible sets in a folder that does not exist",
       {"--cond"},
       [](Outputs& o) {
         o.oldResults();
         o.rows[0].cred = "nodir/r1.cred";
       },
       "Output file 'nodir/r1.cred' (column 'cred', line 2) of master file 'master' cannot be "
       "created: its folder 'nodir' does not exist or is not writable!"},
      {"--cond: credible sets in a folder that is a file",
       {"--cond"},
       [](Outputs& o) {
         o.oldResults();
         o.rows[1].cred = "r1.z/r2.cred";
       },
       "Output file 'r1.z/r2.cred' (column 'cred', line 3) of master file 'master' cannot be "
       "created: its folder 'r1.z' does not exist or is not writable!"},
      {"an output that cannot be created, others old and others new", with(sss, {"--log"}),
       [](Outputs& o) {
         o.oldResults();
         o.rows[0].log = "r1.log";
         o.rows[1].config = "nodir/r2.config";
       },
       "File 'nodir/r2.config' cannot be opened!"},
      {"a '..' over a folder that does not exist", sss,
       [](Outputs& o) { o.rows[1].snp = "nodir/../r1.snp"; },
       "File 'nodir/../r1.snp' cannot be opened!"},
      // The folder that takes the file is its target's, not the link's.
      {"a dangling link into a folder that does not exist", sss,
       [](Outputs& o) {
         o.oldResults();
         std::filesystem::remove(o.path("r2.snp"));
         o.symlinkTo("nodir/x.snp", "r2.snp");
       },
       "File 'r2.snp' cannot be opened!"},
      // Outputs that a stream of results cannot go to.
      {".snp is a FIFO", sss, [](Outputs& o) { o.fifo("r1.snp"); },
       "Output file 'r1.snp' (column 'snp', line 2) of master file 'master' is a FIFO, not a "
       "regular file!"},
      {"a numbered .cred is a FIFO", sss, [](Outputs& o) { o.fifo("r2.cred2"); },
       "Output file 'r2.cred2' (column 'cred', line 3) of master file 'master' is a FIFO, not a "
       "regular file!"},
      {".config is a socket", sss, [](Outputs& o) { o.socketAt("r2.config"); },
       "Output file 'r2.config' (column 'config', line 3) of master file 'master' is a socket, "
       "not a regular file!"},
      {"the log is a directory", with(sss, {"--log"}),
       [](Outputs& o) {
         o.rows[0].log = "r1.log";
         std::filesystem::create_directory(o.path("r1.log_sss"));
       },
       "Output file 'r1.log_sss' (column 'log', line 2) of master file 'master' is a directory, "
       "not a regular file!"},
      // A missing input on a later line leaves the earlier lines' results as they were.
      {"a misspelt LD file on line 3", sss,
       [](Outputs& o) {
         o.oldResults();
         o.rows[1].ld = "missing.ld";
       },
       "File 'missing.ld' cannot be opened!"},
      {"a missing K file on line 3",
       {"--sss", "--prior-k"},
       [](Outputs& o) {
         o.oldResults();
         o.rows[1].k = "missing.k";
       },
       "File 'missing.k' cannot be opened!"},
      {"a missing BCOR file on line 3", sss,
       [](Outputs& o) {
         o.oldResults();
         o.rows[1].ld.clear();
         o.rows[1].bcor = "missing.bcor";
       },
       "File 'missing.bcor' cannot be opened!"},
      // A data error stops the run at its dataset's turn, before its results
      // (or a later dataset's) are emptied.
      {"--cond: a SNP of prior probability 1",
       {"--cond", "--prior-snps"},
       [](Outputs& o) {
         o.oldResults();
         // A prob column: 1 for the first SNP, 0.1 for the others.
         std::string z = readFile(o.path("r1.z"));
         std::string withProb;
         for (std::size_t at = 0, line = 0; at < z.size(); ++line) {
           const std::size_t end = z.find('\n', at);
           withProb += z.substr(at, end - at) + (line == 0   ? " prob\n"
                                                 : line == 1 ? " 1\n"
                                                             : " 0.1\n");
           at = end + 1;
         }
         writeFile(o.path("r1.z"), withProb);
       },
       "SNP 'rs1000' has prior probability 1 in file 'r1.z', which '--cond' does not take: the "
       "stepwise search does not hold it!"},
      {"a K file written one value per line",
       {"--sss", "--prior-k"},
       [](Outputs& o) {
         o.oldResults();
         writeFile(o.path("r1.k"), "0.6\n0.3\n0.1\n");
       },
       "File 'r1.k' holds more than one line: a K file gives the prior probabilities of 1, 2, "
       "... causal SNPs on its first line!"},
      {"--dataset as a range", with(sss, {"--dataset", "1-2"}), [](Outputs& o) { o.oldResults(); },
       "'--dataset' must be followed by a list of dataset numbers such as 1,2,3: '1-2' holds "
       "'-', which would read as a range!"},
      {"a bad Z value in dataset 1 of 2", sss,
       [](Outputs& o) {
         o.oldResults();
         writeFile(o.path("r1.z"), sim::replaceField(readFile(o.path("r1.z")), 3, 7, "x"));
       },
       "Expected a floating point value in line 3 column 7 of file 'r1.z'!"},
      {"an LD file one row short in dataset 1 of 2", sss,
       [](Outputs& o) {
         o.oldResults();
         const std::string ld = readFile(o.path("r1.ld"));
         writeFile(o.path("r1.ld"), ld.substr(0, ld.rfind('\n', ld.size() - 2) + 1));
       },
       "Different number of SNPs in file 'r1.z' (8 SNPs) and file 'r1.ld' (7 SNPs)!"},
      // A refusal raised while the search runs or its results are computed
      // comes before its dataset's results are emptied.
      {"--sss: SNPs of prior probability 1 that cannot be scored together",
       {"--sss", "--n-causal-snps", "3", "--prior-snps"},
       [](Outputs& o) {
         o.oldResults();
         // Pairs of correlation 0.9, 0.9 and -0.9: each below --corr-config,
         // the three together not positive definite.
         sim::DatasetOptions certain;
         certain.z.prob = {1, 1, 1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
         sim::writeDataset(searchtest::indefiniteRegion(), o.path("r1"), certain);
       },
       "The SNPs of prior probability 1 in file 'r1.z' cannot be scored together: their "
       "correlation matrix is not positive definite or leaves no positive residual variance!",
       {},
       true},
      {"--cond: conditional z-scores that the correlations cannot produce",
       {"--cond", "--n-causal-snps", "2"},
       [](Outputs& o) {
         o.oldResults();
         writeFile(o.path("r1.cred"), "earlier r1.cred\n");
         writeFile(o.path("r1.bf"), "earlier r1.bf\n");
         Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
         R(0, 1) = R(1, 0) = -0.5;
         sim::writeDataset(searchtest::handRegion({9.5, 9.0}, R, 100), o.path("r1"));
         o.rows[0].nSamples = 100;
       },
       "The z-score of SNP 'rs2' conditional on the SNPs selected for the summary statistics in "
       "file 'r1.z' cannot be computed!",
       {},
       true},
      // Allowed: each runs to completion.
      {"a dataset without a log entry shares the previous log", with(sss, {"--log"}),
       [](Outputs& o) { o.rows[0].log = "r1.log"; }, ""},
      {"two datasets read the same inputs", sss,
       [](Outputs& o) {
         o.rows[1].z = "r1.z";
         o.rows[1].ld = "r1.ld";
       },
       ""},
      {"without --log the log column is not written", sss,
       [](Outputs& o) {
         o.rows[0].log = "r1.log";
         o.symlinkTo("r1.z", "r1.log_sss");
       },
       ""},
      {"a dataset left out by --dataset writes nothing", with(sss, {"--dataset", "2"}),
       [](Outputs& o) { o.symlinkTo("r1.z", "r1.snp"); }, ""},
      {"--dataset 1: another line's names are not followed through links",
       with(sss, {"--dataset", "1"}), [](Outputs& o) { o.symlinkTo("r1.snp", "r2.snp"); }, ""},
      {"standard output and error on /dev/null",
       sss,
       [](Outputs&) {},
       "",
       {{1, "/dev/null"}, {2, "/dev/null"}}},
      {"a numbered name beyond the range is left alone", sss,
       [](Outputs& o) { o.symlinkTo("r1.z", "r1.cred3"); }, ""},
      // A range of 100 or more lists the folder, which holds the short
      // series' members too: those were tried by name and count once.
      {"a K file of 120 values beside existing numbered files",
       {"--sss", "--prior-k", "--n-iter", "5"},
       [](Outputs& o) {
         sim::SimParams p;
         p.direct = true;
         p.nSnps = 130;
         p.seed = 3;
         sim::writeDataset(sim::simulateRegion(p), o.path("r1"));
         sim::writeKFile(o.path("r1.k"), std::vector<double>(120, 1.0 / 120));
         for (const char* f : {"r1.cred1", "r2.cred1"}) writeFile(o.path(f), "earlier\n");
       },
       ""},
      {"outputs on /dev/null", with(sss, {"--log"}),
       [](Outputs& o) {
         o.rows[0].log = "r1.log";
         for (const char* f : {"r1.snp", "r1.config", "r2.snp", "r1.log_sss"}) {
           o.symlinkTo("/dev/null", f);
         }
       },
       ""},
      {"--score writes no result file",
       {"--score"},
       [](Outputs& o) { o.symlinkTo("r1.z", "r1.snp"); },
       ""},
  };
  for (const Case& c : cases) {
    Outputs o;
    c.prepare(o);
    o.writeMaster();
    const std::map<std::string, std::string> before = o.contents();
    // Killed after a minute: a faulty check may wait for ever or never end.
    RunResult r =
        runQuellarWithin(60, with({"--in-files", o.master}, c.args), o.dir, {}, c.appendTo);
    std::map<std::string, std::string> after = o.contents();
    // What the program wrote into a file of the folder through a standard
    // descriptor is its output or report, kept after the file's old bytes.
    for (const auto& [fd, name] : c.appendTo) {
      if (after.count(name) == 0) continue;
      const std::string old = before.count(name) != 0 ? before.at(name) : "";
      if (after[name].compare(0, old.size(), old) != 0) continue;  // emptied: a change
      (fd == 1 ? r.out : r.err) += after[name].substr(old.size());
      after[name] = old;
    }
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find("Error : " + c.message + "\n\n"), std::string::npos) << c.what << "\n"
                                                                                << r.err;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.out.find("configurations evaluated") != std::string::npos, c.duringSearch)
          << c.what;
      // Nothing was created or emptied: every name reads as before.
      EXPECT_EQ(changedNames(before, after), "") << c.what;
      continue;
    }
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    for (const char* input : {"r1.z", "r1.ld", "r2.z", "r2.ld", "r1.k", "master"}) {
      EXPECT_EQ(after.at(input), before.at(input)) << c.what << ": " << input;
    }
  }
  // The shared log holds both passes.
  Outputs shared;
  shared.rows[0].log = "r1.log";
  shared.writeMaster();
  const RunResult r = runQuellar({"--in-files", "master", "--sss", "--log"}, shared.dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = readFile(shared.path("r1.log_sss"));
  EXPECT_NE(log.find("FINE-MAPPING (1/2)"), std::string::npos);
  EXPECT_NE(log.find("FINE-MAPPING (2/2)"), std::string::npos);
}

// A job of a large array (--dataset 1 of a few thousand lines in one folder)
// compares the other lines' names with its outputs but opens none of their
// files: an inotify watch on the folder records every file opened in it. A
// few other lines have real files, which an opening would touch; the rest
// name files that do not exist, K files too, and the job still runs with
// --prior-k. A hard link to another line's file and a name that another line
// writes are refused all the same. The job opens its own K file at most twice.
TEST(Run, ADatasetJobOpensNoFileOfTheLinesItDoesNotRun) {
  struct Case {
    std::string what;
    std::function<void(Outputs&, std::vector<std::vector<std::string>>&)> prepare;
    std::string message;  // "" when the job runs to completion
  };
  const std::string of = " of master file 'master'!";
  const std::vector<Case> cases = {
      {"the job runs", [](Outputs&, std::vector<std::vector<std::string>>&) {}, ""},
      {"its .snp is a hard link to another line's Z file",
       [](Outputs& o, std::vector<std::vector<std::string>>&) { o.hardLinkTo("o3.z", "r1.snp"); },
       "Output file 'r1.snp' (column 'snp', line 2) is the same file as input file 'o3.z' "
       "(column 'z', line 4)" +
           of},
      {"another line writes its .config",
       [](Outputs&, std::vector<std::vector<std::string>>& lines) {
         lines[1999][4] = "./r1.config";
       },
       "Output file 'r1.config' (column 'config', line 2) is the same file as output file "
       "'./r1.config' (column 'config', line 2001)" +
           of},
  };
  for (const Case& c : cases) {
    Outputs o;
    std::vector<std::vector<std::string>> lines{sim::masterRow(o.rows[0], kOutColumns)};
    for (int i = 2; i <= 3000; ++i) {
      sim::DatasetFiles f;
      for (std::string* entry : {&f.z, &f.ld, &f.snp, &f.config, &f.cred, &f.k, &f.log}) {
        *entry = "o" + std::to_string(i);
      }
      f.z += ".z", f.ld += ".ld", f.snp += ".snp", f.config += ".config", f.cred += ".cred";
      f.k += ".k", f.log += ".log";
      f.nSamples = 5000;
      lines.push_back(sim::masterRow(f, kOutColumns));
    }
    for (const char* other : {"o2", "o3"}) {
      for (const char* ext : {".z", ".ld", ".k"}) {
        writeFile(o.path(other + std::string(ext)), readFile(o.path("r1" + std::string(ext))));
      }
    }
    o.rows[0].log = "r1.log";
    lines[0] = sim::masterRow(o.rows[0], kOutColumns);
    c.prepare(o, lines);
    sim::writeMasterFile(o.path("master"), kOutColumns, lines);
    const std::map<std::string, std::string> before = o.contents();

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, o.dir.c_str(), IN_OPEN), 0);
    const RunResult r = runQuellarWithin(
        60, {"--in-files", "master", "--sss", "--prior-k", "--log", "--dataset", "1"}, o.dir);
    std::map<std::string, int> opened;  // openings by name
    alignas(inotify_event) char events[1 << 16];
    for (ssize_t n; (n = read(watch, events, sizeof(events))) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        EXPECT_EQ(e->mask & IN_Q_OVERFLOW, 0u) << c.what;
        if (e->len > 0) ++opened[e->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    close(watch);
    EXPECT_EQ(opened.count("master"), 1u) << c.what;  // the watch sees the job's openings
    for (const auto& entry : opened) {
      EXPECT_NE(entry.first[0], 'o') << c.what << ": " << entry.first;
    }

    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
      // At most while the master file is checked and when the dataset is
      // read: the opening that makes sure every input opens does not repeat
      // the count's.
      EXPECT_LE(opened["r1.k"], 2) << c.what;
      EXPECT_TRUE(fileExists(o.path("r1.snp")) && fileExists(o.path("r1.log_sss"))) << c.what;
    } else {
      EXPECT_EQ(r.err, "Error : " + c.message + "\n\n") << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(changedNames(before, o.contents()), "") << c.what;
    }
  }
}

// However large --n-causal-snps is, the check of the numbered credible-set
// files costs the same, and the run is refused once the region's SNP count
// is known.
TEST(Run, LargestNumbersOfCausalSnpsAreRefusedByTheRegion) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"--sss", "1000000"},
                                                                  {"--sss", "1000000000"},
                                                                  {"--sss", "4294967295"},
                                                                  {"--cond", "4294967295"}};
  for (const auto& [mode, k] : cases) {
    Outputs o;
    o.writeMaster();
    const RunResult r =
        runQuellarWithin(60, {"--in-files", "master", mode, "--n-causal-snps", k}, o.dir);
    EXPECT_EQ(r.err, "\n\nError : Cannot specify " + k +
                         " causal SNPs using '--n-causal-snps' if there are 8 SNPs in the "
                         "region!\n\n")
        << mode << " " << k;
    EXPECT_EQ(r.status, 1) << mode << " " << k;
  }
}

// Per-SNP priors set no prior on k, so nothing refuses a number above the
// region's SNP count: the region's own count, not the flag's value, bounds
// every table sized by k, the posterior on k stops at 8 and the conditional
// search's lines show 8.
TEST(Run, LargestNumbersOfCausalSnpsWithPerSnpPriorsStopAtTheRegion) {
  for (const char* mode : {"--sss", "--cond"}) {
    for (const char* k : {"9", "1000000000", "4294967295"}) {
      Outputs o;
      for (const std::string r : {"r1", "r2"}) {
        sim::SimParams p;
        p.direct = true;
        p.nSnps = 8;
        p.seed = r == "r1" ? 3 : 4;
        sim::ZFileOptions z;
        z.prob.assign(8, 0.2);
        sim::writeZFile(sim::simulateRegion(p), o.path(r + ".z"), z);
      }
      o.writeMaster();
      const RunResult r = runQuellarWithin(
          60, {"--in-files", "master", mode, "--prior-snps", "--n-causal-snps", k}, o.dir);
      EXPECT_EQ(r.status, 0) << mode << " " << k << "\n" << r.err;
      if (std::string(mode) == "--sss") {
        EXPECT_NE(r.out.find("\n   8 -> "), std::string::npos) << mode << " " << k;
        EXPECT_EQ(r.out.find("\n   9 -> "), std::string::npos) << mode << " " << k;
      } else {
        EXPECT_NE(r.out.find("/8) : converged"), std::string::npos) << mode << " " << k;
        EXPECT_EQ(r.out.find(std::string("/") + k + ")"), std::string::npos) << mode << " " << k;
      }
    }
  }
}

// Started with standard descriptors closed, a run still writes only its own
// lines into its results and logs: neither progress lines nor reports land
// in a file it opened.
TEST(Run, ClosedStandardDescriptorsLeaveTheFilesAlone) {
  struct Case {
    std::vector<int> closed;
    bool badZ;  // a fault while the first dataset's log is open
    int status;
  };
  const std::vector<Case> cases = {
      {{1}, false, 0}, {{0, 1, 2}, false, 0}, {{2}, true, 1}, {{0, 1, 2}, true, 1}};
  for (const Case& c : cases) {
    Outputs o;
    o.rows[0].log = "r1.log";
    o.rows[1].log = "r2.log";
    if (c.badZ) writeFile(o.path("r1.z"), sim::replaceField(readFile(o.path("r1.z")), 3, 7, "x"));
    o.writeMaster();
    const RunResult r =
        runQuellarWithin(60, {"--in-files", "master", "--sss", "--log"}, o.dir, c.closed);
    EXPECT_EQ(r.status, c.status) << c.closed.size();
    for (const auto& [name, text] : o.contents()) {
      // Only standard output has progress lines, only standard error reports.
      for (const char* stray : {"\r", "Error :"}) {
        EXPECT_EQ(text.find(stray), std::string::npos) << name << " holds " << stray;
      }
    }
    // Each log holds its pass's header once (standard output has it too).
    for (const char* log : {"r1.log_sss", "r2.log_sss"}) {
      if (c.badZ && log == std::string("r2.log_sss")) continue;
      const std::string text = readFile(o.path(log));
      const std::size_t first = text.find("FINE-MAPPING (");
      EXPECT_NE(first, std::string::npos) << log;
      EXPECT_EQ(text.find("FINE-MAPPING (", first + 1), std::string::npos) << log;
    }
  }
}

// A job stopped during its search (a scheduler's time limit, a preempted
// node) leaves its dataset's earlier results whole: they are emptied only
// once every result is computed.
TEST(Run, AStoppedSearchLeavesTheEarlierResultsWhole) {
  const std::string dir = scratchDir("stopped");
  sim::SimParams p;
  p.direct = true;
  p.nSnps = 500;
  p.nCausal = 3;
  p.seed = 11;
  sim::DatasetFiles f = sim::writeDataset(sim::simulateRegion(p), dir + "/r");
  const std::vector<std::string> columns{"z", "ld", "snp", "config", "cred", "n_samples"};
  sim::writeMasterFile(dir + "/master", columns, {sim::masterRow(f, columns)});
  const RunResult earlier = runQuellar({"--sss", "--in-files", "master", "--n-iter", "100"}, dir);
  ASSERT_EQ(earlier.status, 0) << earlier.err;
  std::map<std::string, std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    before[e.path().filename().string()] = readFile(e.path().string());
  }
  ASSERT_FALSE(before.at("r.snp").empty());
  ASSERT_FALSE(before.at("r.config").empty());

  // Sent once the progress line shows iterations done, far from the end.
  const auto searching = [](const std::string& out) {
    const std::string progress = "configurations evaluated (";
    const std::size_t at = out.rfind(progress);
    return at != std::string::npos && std::strtod(out.c_str() + at + progress.size(), nullptr) > 0;
  };
  for (int signal : {SIGKILL, SIGTERM}) {
    const RunResult r = runQuellarSignalled(
        120, {"--sss", "--in-files", "master", "--n-iter", "1000000", "--n-conv-sss", "1000000"},
        dir, searching, signal);
    EXPECT_EQ(r.signal, signal) << r.out << r.err;
    std::map<std::string, std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      after[e.path().filename().string()] = readFile(e.path().string());
    }
    EXPECT_EQ(changedNames(before, after), "") << signal;
  }
}
