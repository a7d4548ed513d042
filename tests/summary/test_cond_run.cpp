// The binary's --cond pass on the example data: its closing lines and the
// layouts of the conditional .config, .snp, .cred and .bf files.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <filesystem>

#include "common/search_fixture.h"
#include "common/summaries_fixture.h"
#include "common/testutil.h"
#include "simwriters.h"

using namespace summ;

TEST(CondRun, ExampleData) {
  const std::string dir = scratchDir("cond_example");
  copyExampleInputs(std::string(QUELLAR_SOURCE_DIR) + "/example", dir + "/example");
  const RunResult r = runQuellar({"--cond", "--in-files", "example/data", "--log"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // region1's second signal (true z 3.8) stays below the threshold; region2's
  // three causal SNPs are all found.
  const std::string closing1 =
      "\r- 1 configurations evaluated (1/5)\r- 2 configurations evaluated (2/5) : converged "
      "after 1 causal SNPs\n- Computing credible sets          : ";
  const std::string closing2 =
      "\r- 1 configurations evaluated (1/5)\r- 4 configurations evaluated (4/5) : converged "
      "after 3 causal SNPs\n- Computing credible sets          : ";
  EXPECT_NE(r.out.find(closing1), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(closing2), std::string::npos) << r.out;
  EXPECT_NE(readFile(dir + "/example/region2.log_cond")
                .find("\n- 4 configurations evaluated (4/5) : converged after 3 causal SNPs\n"),
            std::string::npos);

  const std::string base = dir + "/example/region2";
  // .config: the empty configuration, then one line per selected SNP.
  const auto config = readTable(readFile(base + ".config"));
  ASSERT_EQ(config.size(), 5u);
  EXPECT_EQ(config[0], (std::vector<std::string>{"rank", "config", "loglik", "chisq", "pvalue"}));
  const double n = 10000;
  EXPECT_EQ(config[1][0], "1");
  EXPECT_EQ(config[1][1], "null");
  EXPECT_NEAR(num(config[1][2]), -0.5 * n * 1.837877176675133 - 0.5 * n, 0.1);
  EXPECT_EQ(config[1][3], "nan");
  EXPECT_EQ(config[1][4], "nan");
  const char* sets[] = {"rs78", "rs78,rs181", "rs78,rs98,rs181"};
  for (size_t i = 2; i < config.size(); ++i) {
    ASSERT_EQ(config[i].size(), 5u);
    EXPECT_EQ(config[i][0], std::to_string(i));
    EXPECT_EQ(config[i][1], sets[i - 2]);
    const double chisq = num(config[i][3]);
    EXPECT_NEAR(chisq, 2 * (num(config[i][2]) - num(config[i - 1][2])), 0.2);  // 6 digits
    EXPECT_GE(chisq, 29.71679);
    EXPECT_NEAR(num(config[i][4]), boost::math::gamma_q(0.5, chisq / 2), 1e-3 * num(config[i][4]));
  }

  // .snp: the selected SNPs, the conditioning set of each column, one row per SNP.
  const std::string snp = readFile(base + ".snp");
  EXPECT_EQ(snp.rfind("#config NA rs78 rs98 rs181\n"
                      "#cond NA rs98 rs78 rs78\n"
                      "#cond NA rs181 rs181 rs98\n"
                      "rsid z z_resid z_resid z_resid\n",
                      0),
            0u);
  const auto rows = readTable(snp);
  ASSERT_EQ(rows.size(), 4u + 400u);
  for (size_t j = 0; j < 400; ++j) {
    const auto& row = rows[4 + j];
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], "rs" + std::to_string(1 + j));
    // a conditioning SNP's own row is 0 in its columns
    const size_t id = j;
    if (id == 97 || id == 180) {
      EXPECT_EQ(row[2], "0");
    }
    if (id == 77 || id == 180) {
      EXPECT_EQ(row[3], "0");
    }
    if (id == 77 || id == 97) {
      EXPECT_EQ(row[4], "0");
    }
  }

  // One .cred/.bf pair without a number, holding the three selected SNPs' sets.
  EXPECT_FALSE(fileExists(base + ".cred3"));
  const std::string cred = readFile(base + ".cred");
  EXPECT_EQ(cred.rfind("#log10bf ", 0), 0u) << cred;
  EXPECT_NE(cred.find("\nindex cred1 prob1 cred2 prob2 cred3 prob3\n"), std::string::npos);
  const auto bf = readTable(readFile(base + ".bf"));
  ASSERT_EQ(bf.size(), 401u);
  EXPECT_EQ(bf[0], (std::vector<std::string>{"index", "rsid", "bf1", "bf2", "bf3"}));

  // region1: the lead alone.
  const auto config1 = readTable(readFile(dir + "/example/region1.config"));
  ASSERT_EQ(config1.size(), 3u);
  EXPECT_EQ(config1[2][1], "rs36");
  EXPECT_EQ(readFile(dir + "/example/region1.snp")
                .rfind("#config NA rs36\n#cond NA rs36\n"
                       "rsid z z_resid\n",
                       0),
            0u);
}

// A SNP of prior 0 is in no configuration of positive prior: the stepwise
// search never selects one, however strong its signal, and the credible sets
// hold SNPs of positive prior alone; the conditional z-scores still cover
// every SNP.
TEST(CondRun, SnpsOfPriorZeroAreNeverSelected) {
  struct Case {
    const char* what;
    sim::SimRegion region;
    std::vector<double> prob;
    std::vector<std::string> selected;  // the .config's configurations after "null"
  };
  // rs8 (z = 6) has prior 0; rs3 (z = 0.1, r = 0.03 with rs8) is the one SNP
  // of positive prior.
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(8, 8);
  R(2, 7) = R(7, 2) = 0.03;
  const sim::SimRegion hand =
      searchtest::handRegion({0.5, -0.4, 0.1, 0.3, -0.2, 0.6, -0.1, 6.0}, R, 5000);
  // A simulated region whose causal SNPs, and every third SNP, have prior 0.
  sim::SimParams p;
  p.direct = true;
  p.nSnps = 60;
  p.nCausal = 3;
  p.effectSize = 0.08;
  p.seed = 21;
  const sim::SimRegion simulated = sim::simulateRegion(p);
  std::vector<double> simProb(60, 0.2);
  for (size_t j = 0; j < simProb.size(); j += 3) simProb[j] = 0.0;
  for (uint32_t c : simulated.causal) simProb[c] = 0.0;
  const std::vector<Case> cases = {
      {"one SNP of positive prior", hand, {0, 0, 0.5, 0, 0, 0, 0, 0}, {"rs3"}},
      {"simulated", simulated, simProb, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = scratchDir("cond_prior0");
    sim::DatasetOptions options;
    options.z.prob = c.prob;
    sim::DatasetFiles f = sim::writeDataset(c.region, dir + "/r", options);
    const std::vector<std::string> columns{"z", "ld", "snp", "config", "cred", "n_samples"};
    sim::writeMasterFile(dir + "/master", columns, {sim::masterRow(f, columns)});
    const RunResult r = runQuellar({"--cond", "--prior-snps", "--in-files", "master"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, bool> positive;
    for (size_t j = 0; j < c.prob.size(); ++j) positive[c.region.rsid[j]] = c.prob[j] > 0;

    const auto config = readTable(readFile(dir + "/r.config"));
    ASSERT_GE(config.size(), 3u);
    EXPECT_EQ(config[1][1], "null");
    std::vector<std::string> selected;
    for (size_t i = 2; i < config.size(); ++i) {
      selected.push_back(config[i][1]);
      std::istringstream snps(config[i][1]);
      for (std::string rsid; std::getline(snps, rsid, ',');) EXPECT_TRUE(positive.at(rsid)) << rsid;
    }
    if (!c.selected.empty()) {
      EXPECT_EQ(selected, c.selected);
    }

    // Credible-set rows: index, then an (rsid, probability) pair per set.
    size_t members = 0;
    for (const auto& row : readTable(readFile(dir + "/r.cred"))) {
      if (row.empty() || row[0][0] == '#' || row[0] == "index") continue;
      for (size_t col = 1; col + 1 < row.size(); col += 2) {
        if (row[col] == "NA") continue;
        EXPECT_TRUE(positive.at(row[col])) << row[col];
        ++members;
      }
    }
    EXPECT_GT(members, 0u);
    // After the '#' lines, the column names and one row per SNP.
    size_t snpRows = 0;
    for (const auto& row : readTable(readFile(dir + "/r.snp"))) snpRows += row[0][0] != '#';
    EXPECT_EQ(snpRows, 1 + c.prob.size());
  }
}
