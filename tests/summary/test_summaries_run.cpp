// The binary's --sss result files: complete on the example data, and on a small
// region equal to an exhaustive enumeration of its configurations.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "common/summaries_fixture.h"
#include "common/testutil.h"
#include "simwriters.h"

using namespace summ;

namespace {

const std::vector<std::string> kColumns = {"z", "ld", "snp", "config", "cred", "log", "n_samples"};

size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(SummariesRun, ExampleDataWritesCompleteFiles) {
  for (const char* threads : {"1", "4"}) {
    const std::string dir = scratchDir("summ_example");
    copyExampleInputs(std::string(QUELLAR_SOURCE_DIR) + "/example", dir + "/example");
    const RunResult r =
        runQuellar({"--sss", "--in-files", "example/data", "--n-threads", threads, "--log"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("- Writing output                   : done!   "), std::string::npos);
    for (const std::string region : {"region1", "region2"}) {
      const std::string base = dir + "/example/" + region;
      const size_t m = lineCount(readFile(base + ".z")) - 1;
      const auto snp = readTable(readFile(base + ".snp"));
      ASSERT_EQ(snp.size(), m + 1) << region << " " << threads;
      std::vector<bool> seen(m, false);
      for (size_t i = 1; i < snp.size(); ++i) {
        ASSERT_EQ(snp[i].size(), 16u);
        seen.at(std::stoul(snp[i][0]) - 1) = true;
      }
      EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(m));
      const auto config = readTable(readFile(base + ".config"));
      ASSERT_GT(config.size(), 1u);
      EXPECT_EQ(config[0].size(), 11u);
      double total = 0.0;
      for (size_t i = 1; i < config.size(); ++i) {
        ASSERT_EQ(config[i].size(), 11u);
        EXPECT_EQ(config[i][0], std::to_string(i));
        total += num(config[i][2]);
      }
      EXPECT_NEAR(total, 1.0, 1e-3);
      const std::string log = readFile(base + ".log_sss");
      EXPECT_NE(log.find("- Regional SNP heritability        : "), std::string::npos);
      EXPECT_NE(log.find("- Post-expected # of causal SNPs   : "), std::string::npos);
    }
  }
}

struct RunCase {
  bool large;
  const char* threads;
};

class SummariesRunEnumeration : public ::testing::TestWithParam<RunCase> {};

// The search visits every configuration of a 10-SNP region that carries mass,
// so its files must agree with the enumeration computed here from the same
// region input.
TEST_P(SummariesRunEnumeration, SearchAndSummariesMatchEnumeration) {
  const RunCase c = GetParam();
  sim::SimParams p;
  p.nSnps = 10;
  p.nSamples = 4000;
  p.nCausal = 2;
  p.effectSize = 0.07;
  p.largeEffects = c.large;
  p.seed = 17;
  p.duplicateRate = 0.0;
  const sim::SimRegion region = sim::simulateRegion(p);
  const std::string dir = scratchDir("summ_run_enum");
  const sim::DatasetFiles files = sim::writeDataset(region, dir + "/r");
  sim::writeMasterFile(dir + "/master", kColumns, {sim::masterRow(files, kColumns)});
  // The binary seeds its engines from the clock, so the coverage must not hang on the
  // draws. Under the default stopping rule about one run in seventy (small effects) stops
  // with up to 0.6% of the mass unvisited. Hence 1000 iterations that the rule cannot cut
  // short: the share of seeds that need more than t iterations to pass 1 - 1e-3 falls
  // about fivefold per 50 beyond t = 150 (1.2e-5 at 350; none of 10^6 needed 500),
  // which puts the chance of a failure near 1e-14.
  const RunResult r =
      runQuellar({"--sss", "--in-files", dir + "/master", "--n-causal-snps", "3", "--n-threads",
                  c.threads, "--n-iter", "1000", "--n-conv-sss", "1000"},
                 dir);
  ASSERT_EQ(r.status, 0) << r.err;

  // The region input exactly as the run read it.
  FlagMap flagMap;
  flagMap.insert("sss", FlagMap::Entry{1, ""});
  flagMap.insert("n-causal-snps", FlagMap::Entry{2, "3"});
  FlagValues values;
  values.nCausalSnps = 3;
  std::map<std::string, std::string> fileMap;
  for (const std::string& col : kColumns) fileMap[col] = files.entry(col);
  fileMap["n_samples"] = std::to_string(region.nSamples);
  Data data(flagMap, values, Regionfiles(fileMap));
  Log log;
  data.init(log);
  EXPECT_EQ(data.smallEffects, !c.large);
  const std::vector<ConfigStats> all = enumerate(data);
  std::map<std::string, ConfigStats> byText;
  const std::vector<std::string> rsids(region.rsid);
  for (const ConfigStats& s : all) byText[s.setToString(rsids)] = s;

  // The search may leave out configurations of negligible mass; the summaries
  // normalise over what it stored, so the expectation is taken over the
  // configurations of the .config file with the enumeration's scores.
  const auto config = readTable(readFile(files.config));
  ASSERT_GT(config.size(), 1u);
  std::vector<const ConfigStats*> stored;
  for (size_t i = 1; i < config.size(); ++i) {
    ASSERT_TRUE(byText.count(config[i][1])) << config[i][1];
    stored.push_back(&byText.at(config[i][1]));
  }
  const double top = all[0].logPost;
  double totalAll = 0.0, totalStored = 0.0;
  for (const ConfigStats& s : all) totalAll += std::exp(s.logPost - top);
  for (const ConfigStats* s : stored) totalStored += std::exp(s->logPost - top);
  EXPECT_GT(totalStored / totalAll, 1.0 - 1e-3);  // the search found the mass

  std::vector<double> pip(data.nSNPs, 0.0), postK(4, 0.0);
  for (const ConfigStats* s : stored) {
    const double ps = std::exp(s->logPost - top) / totalStored;
    for (uint32_t j : s->snps) pip[j] += ps;
    postK[s->snps.size()] += ps;
  }
  for (size_t i = 1; i < config.size(); ++i) {
    const ConfigStats& s = *stored[i - 1];
    const double ps = std::exp(s.logPost - top) / totalStored;
    EXPECT_NEAR(num(config[i][2]), ps, 1e-4) << config[i][1];
    const double bf = s.logBF / std::log(10.0);
    EXPECT_NEAR(num(config[i][3]), bf, 5e-6 * std::fabs(bf) + 1e-6) << config[i][1];
    // prob / prob_norm_k is the posterior probability of the size
    const size_t k = s.snps.size();
    EXPECT_EQ(config[i][5], std::to_string(k));
    if (ps > 1e-3) {
      EXPECT_NEAR(ps / num(config[i][6]), postK[k], 1e-4) << k;
    }
  }
  const auto snp = readTable(readFile(files.snp));
  ASSERT_EQ(snp.size(), data.nSNPs + 1u);
  for (size_t i = 1; i < snp.size(); ++i) {
    const uint32_t idx = static_cast<uint32_t>(std::stoul(snp[i][0]) - 1);
    EXPECT_NEAR(num(snp[i][10]), pip[idx], 1e-4) << snp[i][1];
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, SummariesRunEnumeration,
                         ::testing::Values(RunCase{false, "1"}, RunCase{false, "4"},
                                           RunCase{true, "1"}, RunCase{true, "4"}));

}  // namespace
