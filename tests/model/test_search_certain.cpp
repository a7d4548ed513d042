// SNPs of prior probability 1 or 0 (the Z file's "prob" column under
// --prior-snps): the real program on a 6-SNP region. The search seeds itself
// from the clock, so every case runs several times, on different team sizes,
// and must end the same way each time.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"

namespace {

// z = 6 and 4 for rs1 and rs2, |z| <= 1.5 for the others; every |r| <= 0.3.
const double kBeta[6] = {0.12, 0.08, 0.01, 0.02, -0.01, 0.03};
const char* const kLD =
    "1 0.2 0.1 0 0.3 -0.1\n"
    "0.2 1 0 0.1 0 0.2\n"
    "0.1 0 1 0.3 0.1 0\n"
    "0 0.1 0.3 1 0 0.1\n"
    "0.3 0 0.1 0 1 0.2\n"
    "-0.1 0.2 0 0.1 0.2 1\n";
// rs1 and rs2 above the default --corr-config of 0.95.
const char* const kLDPairAbove =
    "1 0.97 0.1 0 0.3 -0.1\n"
    "0.97 1 0 0.1 0 0.2\n"
    "0.1 0 1 0.3 0.1 0\n"
    "0 0.1 0.3 1 0 0.1\n"
    "0.3 0 0.1 0 1 0.2\n"
    "-0.1 0.2 0 0.1 0.2 1\n";
// rs1 above the default --corr-config with every SNP but rs2.
const char* const kLDBlocked =
    "1 0.2 0.97 0.97 0.97 0.97\n"
    "0.2 1 0 0.1 0 0.2\n"
    "0.97 0 1 0.3 0.1 0\n"
    "0.97 0.1 0.3 1 0 0.1\n"
    "0.97 0 0.1 0 1 0.2\n"
    "0.97 0.2 0 0.1 0.2 1\n";
// rs1, rs2, rs3: every pair below the threshold, the three together not
// positive definite.
const char* const kLDIndefinite =
    "1 0.9 -0.9 0 0.3 -0.1\n"
    "0.9 1 0.9 0.1 0 0.2\n"
    "-0.9 0.9 1 0.3 0.1 0\n"
    "0 0.1 0.3 1 0 0.1\n"
    "0.3 0 0.1 0 1 0.2\n"
    "-0.1 0.2 0 0.1 0.2 1\n";

std::string rsid(int i) { return "rs" + std::to_string(i + 1); }

// Writes the region (prior probabilities probs) and its master file into dir.
void writeRegion(const std::string& dir, const std::vector<std::string>& probs, const char* ld,
                 const char* nSamples) {
  std::string z = "rsid chromosome position allele1 allele2 maf beta se prob\n";
  for (int i = 0; i < 6; ++i) {
    std::ostringstream line;
    line << rsid(i) << " 1 " << 100 * (i + 1) << " A G 0.3 " << kBeta[i] << " 0.02 " << probs[i]
         << "\n";
    z += line.str();
  }
  writeFile(dir + "/r.z", z);
  writeFile(dir + "/r.ld", ld);
  writeFile(dir + "/master", std::string("z;ld;snp;config;cred;n_samples\n") + dir + "/r.z;" + dir +
                                 "/r.ld;" + dir + "/r.snp;" + dir + "/r.config;" + dir +
                                 "/r.cred;" + nSamples + "\n");
}

std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    out.emplace_back();
    for (std::string field; f >> field;) out.back().push_back(field);
  }
  return out;
}

std::set<std::string> split(const std::string& list) {
  std::set<std::string> out;
  std::istringstream in(list);
  for (std::string s; std::getline(in, s, ',');) out.insert(s);
  return out;
}

}  // namespace

TEST(CertainSnps, EveryRunEndsTheSameWay) {
  const std::vector<std::string> twoCertain{"1", "1", "0.1", "0.1", "0.1", "0.1"};
  const std::vector<std::string> oneCertain{"1", "0.1", "0.1", "0.1", "0.1", "0.1"};
  const std::vector<std::string> threeCertain{"1", "1", "1", "0.1", "0.1", "0.1"};
  const std::vector<std::string> fiveCertain{"1", "1", "1", "1", "1", "0.2"};
  const std::vector<std::string> onePositive{"0", "0", "0.5", "0", "0", "0"};
  const std::vector<std::string> twoPositive{"0.5", "0", "0.5", "0", "0", "0"};
  const std::vector<std::string> allZero{"0", "0", "0", "0", "0", "0"};
  const std::vector<std::string> certainAmongZero{"1", "0", "0", "0", "0", "0"};
  struct Case {
    const char* name;
    std::vector<std::string> probs;
    const char* ld;
    const char* nSamples;
    std::vector<std::string> args;
    int status;
    std::string message;  // the report on standard error, when status is 1
    size_t minConfigs, maxConfigs;
  };
  const std::string tooMany =
      "File '%/r.z' gives prior probability 1 to 2 SNPs, more than the maximum number of causal "
      "SNPs set by '--n-causal-snps' (1)!";
  const std::string notSelected =
      "SNP 'rs2' has prior probability 1 in file '%/r.z' but does not pass the p-value threshold "
      "of '--pvalue-snps' (1e-05)!";
  const std::string pairAbove =
      "SNPs 'rs1' and 'rs2' both have prior probability 1 in file '%/r.z' but their absolute "
      "correlation is above '--corr-config' (0.95)!";
  const std::string notScored =
      "The SNPs of prior probability 1 in file '%/r.z' cannot be scored together: their "
      "correlation matrix is not positive definite or leaves no positive residual variance!";
  const std::string noneAboveZero =
      "File '%/r.z' gives prior probability 0 to every SNP in column 'prob'!";
  const std::string usedAtZero =
      "File '%/r.z' gives prior probability 0 in column 'prob' to every SNP that passes the "
      "p-value threshold of '--pvalue-snps' (1e-05)!";
  // clang-format off
  const Case cases[] = {
      {"two certain, room for one", twoCertain, kLD, "5000", {"--n-causal-snps", "1"}, 1, tooMany, 0, 0},
      // every neighbour of the start lacks one of them: converged at once
      {"two certain, room for two", twoCertain, kLD, "5000", {"--n-causal-snps", "2"}, 0, "", 1, 1},
      // the start and its four extensions: every configuration of prior above 0
      {"two certain, room for three", twoCertain, kLD, "5000", {"--n-causal-snps", "3"}, 0, "", 5, 5},
      {"two certain, room for five", twoCertain, kLD, "5000", {"--n-causal-snps", "5"}, 0, "", 5, 16},
      // every extension holds a pair above --corr-config: the start alone
      {"two certain, no extension allowed", twoCertain, kLDBlocked, "5000", {"--n-causal-snps", "3"}, 0, "", 1, 1},
      {"two certain, chosen change candidates", twoCertain, kLD, "5000",
       {"--n-causal-snps", "2", "--n_snps_top_corr", "2"}, 0, "", 1, 1},
      {"two certain, large effects", twoCertain, kLD, "1000", {"--n-causal-snps", "3"}, 0, "", 5, 5},
      {"one certain, room for one", oneCertain, kLD, "5000", {"--n-causal-snps", "1"}, 0, "", 1, 1},
      {"one certain, room for three", oneCertain, kLD, "5000", {"--n-causal-snps", "3"}, 0, "", 6, 16},
      // the start's neighbours score by Cholesky updates; its one extension,
      // below it, is stored all the same
      {"five certain, room for six", fiveCertain, kLD, "5000", {"--n-causal-snps", "6"}, 0, "", 2, 2},
      {"certain SNP not selected", twoCertain, kLD, "5000", {"--pvalue-snps", "1e-5"}, 1, notSelected, 0, 0},
      {"certain pair above --corr-config", twoCertain, kLDPairAbove, "5000", {}, 1, pairAbove, 0, 0},
      {"certain SNPs not positive definite", threeCertain, kLDIndefinite, "5000", {}, 1, notScored, 0, 0},
      // every neighbour of rs3 has prior 0: converged there
      {"one SNP above 0", onePositive, kLD, "5000", {}, 0, "", 1, 1},
      {"one SNP above 0, room for two", onePositive, kLD, "5000", {"--n-causal-snps", "2"}, 0, "", 1, 1},
      {"two SNPs above 0", twoPositive, kLD, "5000", {}, 0, "", 3, 3},
      {"one certain, the others 0", certainAmongZero, kLD, "5000", {}, 0, "", 1, 1},
      {"every SNP at 0", allZero, kLD, "5000", {}, 1, noneAboveZero, 0, 0},
      {"the SNP above 0 not selected", onePositive, kLD, "5000", {"--pvalue-snps", "1e-5"}, 1, usedAtZero, 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string dir = scratchDir("certain");
    writeRegion(dir, c.probs, c.ld, c.nSamples);
    std::string message = c.message;
    if (message.find('%') != std::string::npos) message.replace(message.find('%'), 1, dir);
    for (const char* threads : {"1", "4", "8", "4"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
      std::vector<std::string> args{"--sss",         "--prior-snps", "--in-files",
                                    dir + "/master", "--n-threads",  threads};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult run = runQuellar(args);
      EXPECT_EQ(run.status, c.status) << run.err;
      if (run.status != c.status) continue;
      if (c.status != 0) {
        EXPECT_NE(run.err.find("Error : " + message + "\n"), std::string::npos) << run.err;
        continue;
      }
      EXPECT_EQ(run.err, "");
      std::set<std::string> certain, impossible;
      for (int i = 0; i < 6; ++i) {
        if (c.probs[i] == "1") certain.insert(rsid(i));
        if (c.probs[i] == "0") impossible.insert(rsid(i));
      }
      const auto configs = rows(readFile(dir + "/r.config"));
      EXPECT_GE(configs.size(), c.minConfigs);
      EXPECT_LE(configs.size(), c.maxConfigs);
      for (const auto& line : configs) {
        const std::set<std::string> set = split(line.at(1));
        for (const std::string& s : certain) EXPECT_EQ(set.count(s), 1u) << line.at(1);
        for (const std::string& s : impossible) EXPECT_EQ(set.count(s), 0u) << line.at(1);
      }
      size_t seen = 0;
      for (const auto& line : rows(readFile(dir + "/r.snp"))) {
        if (impossible.count(line.at(1)) != 0) {
          EXPECT_EQ(std::stod(line.at(10)), 0.0) << line.at(1);
        }
        if (certain.count(line.at(1)) == 0) continue;
        ++seen;
        EXPECT_NEAR(std::stod(line.at(10)), 1.0, 1e-9) << line.at(1);
      }
      EXPECT_EQ(seen, certain.size());
    }
  }
}
