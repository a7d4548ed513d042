// Option values and the SETTINGS block, read off the Flag itself.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "app/flag.h"
#include "base/log.h"
#include "common/testutil.h"

namespace {

// A readable master file for the file check that every mode makes.
const std::string& masterPath() {
  // Built once, on the first call, by an immediately invoked lambda, so every test shares one
  // file; a header line alone is enough for the file check.
  static const std::string path = [] {
    const std::string p = scratchDir("flag") + "/master";
    writeFile(p, "z;ld;n_samples\n");
    return p;
  }();
  return path;
}

// Replaces each "@" with the master path, puts the program name in front as argv[0], then calls
// init before parse. Entry positions count from the first argument after that name.
Flag parsed(std::vector<std::string> args) {
  for (auto& a : args) {
    if (a == "@") a = masterPath();
  }
  args.insert(args.begin(), "quellar");
  Flag flag;
  flag.init(args);
  flag.parse();
  return flag;
}

}  // namespace

TEST(Flag, EntriesHoldPositionAndFollowingText) {
  // Positions: --sss 0, --in-files 1, master 2, x 3, --n-threads 4, "4" 5, --log 6. That gives
  // seven arguments and four entries.
  Flag flag = parsed({"--sss", "--in-files", "@", "x", "--n-threads", "4", "--log"});
  EXPECT_EQ(flag.nArgs, 7u);
  EXPECT_EQ(flag.flagMap.size(), 4u);
  // An entry's value is whatever argument follows it, even another flag, so sss holds
  // "--in-files". The last flag, log, has nothing after it and holds "".
  const struct {
    const char* key;
    uint32_t position;
    std::string value;
  } expected[] = {{"sss", 0, "--in-files"},
                  {"in-files", 1, masterPath()},
                  {"n-threads", 4, "4"},
                  {"log", 6, ""}};
  for (const auto& e : expected) {
    const FlagMap::Entry* entry = flag.flagMap.find(e.key);
    ASSERT_NE(entry, nullptr) << e.key;
    EXPECT_EQ(entry->position, e.position) << e.key;
    EXPECT_EQ(entry->value, e.value) << e.key;
  }
  EXPECT_EQ(flag.values.nThreads, 4u);
  // Looking up a key that was never given yields empty text, not an error.
  EXPECT_EQ(flag.flagMap.text("absent"), "");
}

TEST(Flag, HelpConvertsNothing) {
  // With help present nothing is converted, and the stray argument is not refused. Every value
  // keeps its default.
  Flag flag = parsed({"-h", "stray"});
  EXPECT_TRUE(flag.flagMap.has("help"));
  // A default-constructed Values gives a reference for condPvalue without going through parsing.
  const Flag::Values defaults;
  EXPECT_EQ(flag.values.priorVar, std::vector<double>{0.0025});
  EXPECT_EQ(flag.values.nConvSss, 100u);
  EXPECT_EQ(flag.values.collinearTol, 0.9);
  EXPECT_TRUE(flag.values.datasets.empty());
  EXPECT_EQ(defaults.condPvalue, 5e-8);
}

TEST(Flag, AcceptedValues) {
  using Check = std::function<void(const Flag::Values&)>;
  struct Case {
    std::vector<std::string> args;
    Check check;
  };
  // Each helper returns a Check that captures its expected list by value, so the closure outlives
  // the helper call.
  auto datasets = [](std::vector<uint32_t> want) {
    return [want](const Flag::Values& v) {
      // The datasets are copied in stored order. Expected lists are ascending, so "3,1" must come
      // back as {1,3}.
      EXPECT_EQ(std::vector<uint32_t>(v.datasets.begin(), v.datasets.end()), want);
    };
  };
  auto priorVar = [](std::vector<double> want) {
    return [want](const Flag::Values& v) {
      ASSERT_EQ(v.priorVar.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(v.priorVar[i], want[i]);
    };
  };
  auto rsids = [](std::unordered_set<std::string> want) {
    return [want](const Flag::Values& v) { EXPECT_EQ(v.rsids, want); };
  };
  const std::vector<Case> cases = {
      {{"--sss", "--corr-config", "0.5"}, [](auto& v) { EXPECT_EQ(v.corrConfig, 0.5); }},
      {{"--sss", "--corr-config", "0x0.8"}, [](auto& v) { EXPECT_EQ(v.corrConfig, 0.5); }},
      {{"--sss", "--corr-config", " 0.999"}, [](auto& v) { EXPECT_EQ(v.corrConfig, 0.999); }},
      {{"--sss", "--prob-conv-sss-tol", "1e-300"},
       [](auto& v) { EXPECT_EQ(v.probConvSssTol, 1e-300); }},
      {{"--cond", "--cond-pvalue", "1e-6", "--collinear-tol", "0.5"},
       [](auto& v) {
         EXPECT_EQ(v.condPvalue, 1e-6);
         EXPECT_EQ(v.collinearTol, 0.5);
       }},
      {{"--sss", "--prior-k0", "0.1", "--pvalue-snps", "0.01", "--prob-cred-set", "0.99"},
       [](auto& v) {
         EXPECT_EQ(v.priorK0, 0.1);
         EXPECT_EQ(v.pvalueSnps, 0.01);
         EXPECT_EQ(v.probCredSet, 0.99);
       }},
      {{"--sss", "--n-threads", "1e1"}, [](auto& v) { EXPECT_EQ(v.nThreads, 10u); }},
      {{"--sss", "--n-iter", "4294967295"}, [](auto& v) { EXPECT_EQ(v.nIter, 4294967295u); }},
      {{"--sss", "--n-configs-top", "0x10", "--n-conv-sss", "2.0", "--n-causal-snps", "3",
        "--n_snps_top_corr", "7"},
       [](auto& v) {
         EXPECT_EQ(v.nConfigsTop, 16u);
         EXPECT_EQ(v.nConvSss, 2u);
         EXPECT_EQ(v.nCausalSnps, 3u);
         EXPECT_EQ(v.nSnpsTopCorr, 7u);
       }},
      {{"--sss", "--dataset", "3,1"}, datasets({1, 3})},
      {{"--sss", "--dataset", "1a3"}, datasets({1, 3})},
      {{"--sss", "--dataset", "1,"}, datasets({1})},
      {{"--score", "--dataset", "1e3|2/4;5_6"}, datasets({1, 2, 3, 4, 5, 6})},
      {{"--sss", "--dataset", "4294967295"}, datasets({4294967295u})},
      {{"--sss", "--prior-std", "0.1,0.2"}, priorVar({0.01, 0.04})},
      {{"--sss", "--prior-std", "0.2,0.1"}, priorVar({0.04, 0.01})},
      {{"--sss", "--prior-std", "0.1,"}, priorVar({0.01})},
      {{"--sss", "--prior-std", "0.1,0.10"}, priorVar({0.01, 0.01})},
      {{"--sss", "--prior-std", "0.1 0.2"}, priorVar({0.01, 0.04})},
      {{"--config", "--rsids", "rs1,rs2"}, rsids({"rs1", "rs2"})},
      {{"--config", "--rsids", "rs1,,rs2"}, rsids({"rs1", "", "rs2"})},
      {{"--config", "--rsids", "rs1, rs2,"}, rsids({"rs1", " rs2"})},
      {{"--config", "--rsids", "--log"}, rsids({"--log"})},
      // Combinations the rules let through.
      {{"--score", "--dataset", "2", "--collinear-tol", "0.5", "--n_snps_top_corr", "3",
        "--config-file", "--write-config-indexes", "--prior-snps"},
       [](auto& v) { EXPECT_EQ(v.collinearTol, 0.5); }},
      {{"--config", "--rsids", "rs1", "--std-effects", "--flip-beta", "--force-n-samples"},
       rsids({"rs1"})},
      {{"--cond", "--prior-snps", "--n-causal-snps", "2"},
       [](auto& v) { EXPECT_EQ(v.nCausalSnps, 2u); }},
  };
  // Inserts "--in-files @" right after the mode flag. A config case whose second argument is not
  // --rsids gets "--rsids a" appended.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--in-files", "@"});
    if (args[0] == "--config" && c.args[1] != "--rsids") args.insert(args.end(), {"--rsids", "a"});
    // Names the failing case by its first two arguments after the mode.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    c.check(parsed(args).values);
  }
}

// The SETTINGS block keeps the real values in the log, whatever format an
// earlier dataset left in the log stream, and hands that format back.
TEST(Flag, SettingsInLogUseTheDefaultFormat) {
  const std::string path = scratchDir("settings") + "/a.log";
  // --prob-conv-sss-tol 0.0001 must show as 0.0001 in the block, not in the fixed 3-digit form the
  // log is left in below.
  Flag flag = parsed({"--sss", "--in-files", "@", "--prob-conv-sss-tol", "0.0001", "--prior-k"});
  {
    Log log;
    log.open(path);
    // Puts the stream in fixed notation with 3 digits before the block. The block still prints
    // 0.95, not 0.950, and after it 0.25 prints as 0.250, proving the format was put back.
    log << std::fixed << std::setprecision(3) << 0.5 << "\n";
    flag.print(log);
    log << 0.25 << "\n";
    EXPECT_EQ(log.stream.precision(), 3);
    EXPECT_TRUE(log.stream.flags() & std::ios_base::fixed);
  }
  EXPECT_EQ(readFile(path),
            "0.500\n"
            "--------\nSETTINGS\n--------\n"
            "- dataset            : all\n"
            "- corr-config        : 0.95\n"
            "- n-configs-top      : 50000\n"
            "- n-conv-sss         : 100\n"
            "- n-iter             : 100000\n"
            "- n-threads          : 1\n"
            "- prior-k0           : 0\n"
            "- prior-std          : 0.05 \n"
            "- prob-conv-sss-tol  : 0.0001\n"
            "- prob-cred-set      : 0.95\n\n"
            "0.250\n");
  // A closed log receives nothing.
  Log closed;
  // Printing to a Log that was never opened must not open it.
  flag.print(closed);
  EXPECT_FALSE(closed.stream.is_open());
}

// print() with no argument writes to standard output, so each case runs in a child whose output is
// captured. Keys are padded to the longest key shown. Score mode prints only the header and a
// blank line.
TEST(Flag, SettingsOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string block;
  };
  const std::string head = "--------\nSETTINGS\n--------\n";
  const std::vector<Case> cases = {
      {{"--score", "--in-files", "@"}, head + "\n"},
      {{"--config", "--in-files", "@", "--rsids", "rs1", "--dataset", "2,10", "--corr-config",
        "0.5"},
       head + "- dataset     : 2 10 \n- corr-config : 0.5\n- prior-std   : 0.05 \n\n"},
      {{"--sss", "--in-files", "@", "--prior-k", "--n-threads", "3"},
       head + "- dataset            : all\n"
              "- corr-config        : 0.95\n"
              "- n-configs-top      : 50000\n"
              "- n-conv-sss         : 100\n"
              "- n-iter             : 100000\n"
              "- n-threads          : 3\n"
              "- prior-k0           : 0\n"
              "- prior-std          : 0.05 \n"
              "- prob-conv-sss-tol  : 0.001\n"
              "- prob-cred-set      : 0.95\n\n"},
  };
  for (const Case& c : cases) {
    // Status 0 means printing the block never ends the process with an error.
    RunResult r = runInChild([&] { parsed(c.args).print(); });
    EXPECT_EQ(r.out, c.block);
    EXPECT_EQ(r.status, 0);
  }
}
