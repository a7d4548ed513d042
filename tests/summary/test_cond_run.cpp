// The binary's --cond pass on the example data: its closing lines and the
// layouts of the conditional .config, .snp, .cred and .bf files.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <filesystem>

#include "common/summaries_fixture.h"
#include "common/testutil.h"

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
