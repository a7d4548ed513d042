// Prior over causal configurations: binomial prior on k, K files, per-SNP
// priors; and the posterior on k.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/convert.h"
#include "common/testutil.h"
#include "model/priork.h"
#include "summary/postk.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Builds an IntSet from a braced list through its iterator-range constructor.
IntSet setOf(std::initializer_list<uint32_t> v) { return IntSet(v.begin(), v.end()); }

// Binomial(m, 1/m) probability of k written out with plain doubles.
double binom(uint32_t m, uint32_t k) {
  // c builds up m choose k as a running product, for example 10, then 10*9/2 = 45 for m = 10 and k
  // = 2. That gives 45 * 0.01 * 0.9^8 = 0.1937.
  double c = 1.0;
  for (uint32_t i = 0; i < k; ++i) c = c * (m - i) / (i + 1);
  // For m = 1 and k = 1 the second power is pow(0, 0) = 1, so the single-SNP region gets
  // probability 1.
  return c * std::pow(1.0 / m, k) * std::pow(1.0 - 1.0 / m, m - k);
}

// Gives the number of configurations of size k, which the prior of k is split across.
double choose(uint32_t m, uint32_t k) {
  double c = 1.0;
  for (uint32_t i = 0; i < k; ++i) c = c * (m - i) / (i + 1);
  return c;
}

// Runs over cases that include m = 1, m = K and m = 10000, where each raw binomial term is tiny;
// the stored prior on k must still sum to 1 over k = 1..K.
TEST(Priork, BinomialPriorRenormalisedOverOneToK) {
  struct Case {
    uint32_t m, K;
  };
  for (Case c : {Case{10, 2}, Case{1, 1}, Case{3, 3}, Case{50, 5}, Case{10000, 5}, Case{7, 1}}) {
    SCOPED_TRACE("m=" + std::to_string(c.m) + " K=" + std::to_string(c.K));
    Priork p;
    p.computePrior(c.m, c.K);
    EXPECT_EQ(p.state, 1);
    // logPriorK is indexed from 0 for k = 1, while logPriorConfig is indexed by k itself and keeps
    // slot 0 for the empty configuration, whose log prior is 0.
    ASSERT_EQ(p.logPriorK.size(), c.K);
    ASSERT_EQ(p.logPriorConfig.size(), c.K + 1u);
    EXPECT_EQ(p.logPriorConfig[0], 0.0);
    double total = 0.0;
    // The renormaliser excludes k = 0. So for m = 10 and K = 2 it is 0.3874 + 0.1937, and the
    // priors become 2/3 and 1/3.
    for (uint32_t k = 1; k <= c.K; ++k) total += binom(c.m, k);
    for (uint32_t k = 1; k <= c.K; ++k) {
      const double want = binom(c.m, k) / total;
      EXPECT_NEAR(std::exp(p.logPriorK[k - 1]), want, 1e-9 * want);
      // every configuration of size k shares the prior of k equally
      EXPECT_NEAR(p.logPriorConfig[k], std::log(want) - std::log(choose(c.m, k)), 1e-6);
      IntSet config;
      for (uint32_t s = 0; s < k; ++s) config.insert(s);
      // getProbConfig depends only on the size of the set, so the first k SNPs stand for any
      // configuration of that size, and equality is exact.
      EXPECT_EQ(p.getProbConfig(config), p.logPriorConfig[k]);
    }
  }
}

TEST(Priork, BinomialExampleValues) {
  Priork p;
  p.computePrior(10, 2);
  // Overwrites the renormalised values with the raw binomial terms, for example 10 * 0.1 * 0.9^9 =
  // 0.3874 for k = 1.
  p.computePriorK(10, 2);  // raw, not renormalised
  EXPECT_NEAR(std::exp(p.logPriorK[0]), 0.3874, 1e-4);
  EXPECT_NEAR(std::exp(p.logPriorK[1]), 0.1937, 1e-4);
  Priork q;
  q.computePrior(10, 2);
  EXPECT_NEAR(std::exp(q.logPriorK[0]), 2.0 / 3, 1e-12);
  EXPECT_NEAR(std::exp(q.logPriorK[1]), 1.0 / 3, 1e-12);
  // There are 10 one-SNP configurations, so each gets log(2/3) - log(10).
  EXPECT_NEAR(q.getProbConfig(setOf({4})), std::log(2.0 / 3) - std::log(10.0), 1e-12);
  // There are 45 pairs among 10 SNPs, and they share the prior of k = 2.
  EXPECT_NEAR(q.getProbConfig(setOf({1, 7})), std::log(1.0 / 3) - std::log(45.0), 1e-12);
  EXPECT_EQ(q.getProbConfig(IntSet()), 0.0);
  // a configuration larger than K has prior 0
  EXPECT_EQ(q.getProbConfig(setOf({1, 2, 3})), -kInf);
  Priork one;
  one.computePrior(1, 1);
  // With one SNP and K = 1, the only non-empty configuration has prior 1, which is log 0.
  EXPECT_EQ(one.logPriorK, std::vector<double>{0.0});
  EXPECT_EQ(one.logPriorConfig, (std::vector<double>{0.0, 0.0}));
}

TEST(Priork, ProbsKRescaledByPriorOnEmptyModel) {
  Priork p;
  p.computePrior(20, 4);
  // With no mass on the empty model, the log priors of k come back unchanged.
  std::vector<double> same = p.getProbsK(0.0);
  ASSERT_EQ(same.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(same[i], p.logPriorK[i], 1e-12);
  double s = 0.0;
  // With mass 0.5 on the empty model, the priors of k = 1..K are scaled to sum to 1 - 0.5.
  for (double x : p.getProbsK(0.5)) s += std::exp(x);
  EXPECT_NEAR(s, 0.5, 1e-12);
  // A Priork with no prior set returns an empty vector.
  EXPECT_TRUE(Priork().getProbsK(0.3).empty());
}

TEST(Priork, SetterErrors) {
  struct Case {
    std::string name;
    std::function<void()> fn;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"m zero", [] { Priork().computePrior(0, 1); }, "There are 0 SNPs in the region!"},
      {"K zero", [] { Priork().computePrior(5, 0); }, "Cannot specify 0 causal SNPs!"},
      {"K above m", [] { Priork().computePrior(3, 5); },
       "Cannot specify 5 causal SNPs using '--n-causal-snps' if there are 3 SNPs in the region!"},
      {"set twice",
       [] {
         Priork p;
         p.computePrior(5, 2);
         p.computePrior(5, 2);
       },
       "Priork object is not uninitialized!"},
      {"readK after prior",
       [] {
         Priork p;
         p.computePrior(5, 2);
         p.readK("/nonexistent", 5);
       },
       "Priork object is not uninitialized!"},
      {"readK m zero", [] { Priork().readK("/nonexistent", 0); },
       "There are 0 SNPs in the region!"},
      {"readK no file", [] { Priork().readK("/nonexistent/k.k", 3); },
       "File '/nonexistent/k.k' cannot be opened!"},
      {"readK empty name", [] { Priork().readK("", 3); }, "No filename is specified!"},
      {"prior not set", [] { Priork().getProbConfig(IntSet()); },
       "Cannot get prior probability of causal configuration because the buffer with prior "
       "probabilities has not yet been set!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each failing call exits the process, so it runs in a child whose exit status and standard
    // error are captured.
    RunResult r = runInChild(c.fn);
    EXPECT_EQ(r.status, 1);
    // Only a substring is checked here, framed by the "Error : " prefix and two trailing newlines.
    EXPECT_NE(r.err.find("Error : " + c.message + "\n\n"), std::string::npos) << r.err;
  }
}

TEST(Priork, KFileTable) {
  const std::string dir = scratchDir("priork_kfile");
  const std::string bad = "Expected a floating point value greater than 0.0 and smaller than 1.0 ";
  const std::string layout =
      "a K file gives the prior probabilities of 1, 2, ... causal SNPs on its first line!";
  const std::string more = "File '@' holds more than one line: " + layout;
  struct Case {
    std::string content;
    uint32_t m;
    std::vector<double> probs;  // expected prior of k = 1 .. K when accepted
    std::string message;        // expected message when refused (path = @)
  };
  const std::vector<Case> cases = {
      {"0.2 0.6\n", 5, {0.25, 0.75}, ""},
      {"0.5 0.5 \n", 5, {0.5, 0.5}, ""},              // a trailing blank adds no field
      {"0.3", 2, {1.0}, ""},                          // no final line end
      {"0.2 0.6\n\n \t\r\n  ", 5, {0.25, 0.75}, ""},  // blanks may follow
      {"1e-1 2.5E-1\n", 2, {0.1 / 0.35, 0.25 / 0.35}, ""},
      {"0.5  0.5\n", 5, {}, bad + "in line 1 column 2 of file '@'!"},
      {" 0.5 0.5\n", 5, {}, bad + "in line 1 column 1 of file '@'!"},
      {"1 0.5\n", 5, {}, bad + "in line 1 column 1 of file '@'!"},
      {"0.5 0\n", 5, {}, bad + "in line 1 column 2 of file '@'!"},
      {"0.5 -0.1\n", 5, {}, bad + "in line 1 column 2 of file '@'!"},
      {"0.5 nan\n", 5, {}, bad + "in line 1 column 2 of file '@'!"},
      {"inf\n", 5, {}, bad + "in line 1 column 1 of file '@'!"},
      {"0.5 0.4x\n", 5, {}, bad + "in line 1 column 2 of file '@'!"},
      {"0.5 0.5\r\n", 5, {}, bad + "in line 1 column 2 of file '@'!"},
      {"0.5 NA\n", 5, {}, bad + "in line 1 column 2 of file '@'!"},
      {"", 5, {}, "File '@' is empty!"},
      {"\n", 5, {}, "File '@' is empty!"},
      {"\n \n\t\r\n", 5, {}, "File '@' is empty!"},
      // Values below an empty first line.
      {"\n0.5\n", 5, {}, "File '@' has an empty first line: " + layout},
      {"\n\n0.6 0.4", 5, {}, "File '@' has an empty first line: " + layout},
      // A column export of the prior, and anything but blanks after the first line.
      {"0.6\n0.3\n0.1\n", 5, {}, more},
      {"0.2 0.6\n0.2", 5, {}, more},
      {"0.2 0.6\n\n\tx\n", 5, {}, more},
      {"0.2 0.3 0.4\n",
       2,
       {},
       "File '@' contains prior probabilities for 3 causal SNPs but there are 2 SNPs in the "
       "region!"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file, so one case's content cannot leak into another.
    const std::string path = dir + "/case" + std::to_string(n++) + ".k";
    SCOPED_TRACE(path + ": '" + c.content + "'");
    writeFile(path, c.content);
    if (c.message.empty()) {
      Priork p;
      // readK returns the number of values read, which becomes K.
      EXPECT_EQ(p.readK(path, c.m), c.probs.size());
      EXPECT_EQ(p.state, 1);
      ASSERT_EQ(p.logPriorK.size(), c.probs.size());
      ASSERT_EQ(p.logPriorConfig.size(), c.probs.size() + 1);
      for (size_t k = 1; k <= c.probs.size(); ++k) {
        EXPECT_NEAR(std::exp(p.logPriorK[k - 1]), c.probs[k - 1], 1e-12);
        EXPECT_NEAR(p.logPriorConfig[k], std::log(c.probs[k - 1]) - std::log(choose(c.m, k)), 1e-9);
      }
    } else {
      RunResult r = runInChild([&] { Priork().readK(path, c.m); });
      std::string msg = c.message;
      // Error messages name the file, so '@' is replaced by this case's path before comparing.
      msg.replace(msg.find('@'), 1, path);
      EXPECT_EQ(r.status, 1);
      // On a refusal, the whole of standard error is compared, leading blank lines included.
      EXPECT_EQ(r.err, "\n\nError : " + msg + "\n\n");
    }
  }
}

TEST(Priork, PerSnpPriors) {
  Priork p;
  for (double x : {0.5, 0.1}) {
    // The per-SNP fields are filled directly; setSnpPriors then derives logBase from them.
    p.logP.push_back(std::log(x));
    p.log1mP.push_back(std::log1p(-x));
  }
  p.setSnpPriors();
  EXPECT_EQ(p.state, 2);
  EXPECT_TRUE(p.snpPriors);
  // logBase is the sum of log1mP, so it is the log prior of the empty configuration.
  EXPECT_DOUBLE_EQ(p.logBase, std::log(0.5) + std::log(0.9));
  // Adding SNP 1 swaps its log(0.9) for log(0.1) in logBase, which gives log 0.5 + log 0.1.
  EXPECT_NEAR(p.getProbConfig(setOf({1})), std::log(0.5) + std::log(0.1), 1e-12);
  EXPECT_NEAR(p.getProbConfig(IntSet()), std::log(0.5) + std::log(0.9), 1e-12);
  EXPECT_NEAR(p.getProbConfig(setOf({0, 1})), std::log(0.5) + std::log(0.1), 1e-12);
  // The result equals the log prior of the configuration holding only SNP 0, here 0.5 * 0.9.
  EXPECT_NEAR(p.getProbConfigSNPs(0u), std::log(0.5) + std::log(0.9), 1e-12);
}

// A prior of 1 makes log1mP minus infinity, so logBase is minus infinity. Subtracting one infinite
// term from another would give NaN, so these cases must still come out as exact values.
TEST(Priork, PerSnpPriorOfZeroOrOneGivesExactLogPrior) {
  // p = (0.2, 1, 0, 0.5): SNP 1 is always causal, SNP 2 never.
  const std::vector<double> probs{0.2, 1.0, 0.0, 0.5};
  auto fill = [&](Priork& p) {
    for (double x : probs) {
      // A prior of 0 is written as minus infinity explicitly.
      p.logP.push_back(x == 0 ? -kInf : std::log(x));
      p.log1mP.push_back(std::log1p(-x));
    }
  };
  auto direct = [&](const IntSet& c) {
    double x = 1.0;
    // This reference multiplies p for SNPs in the set and 1 - p for the others, then takes the
    // log. Sets without SNP 1, or with SNP 2, give log 0.
    for (uint32_t s = 0; s < probs.size(); ++s) x *= c.count(s) ? probs[s] : 1.0 - probs[s];
    return std::log(x);
  };
  Priork prepared;
  fill(prepared);
  prepared.setSnpPriors();
  EXPECT_EQ(prepared.logBase, -kInf);
  // the same fields filled by hand, as a reader may do, take the slow exact path
  Priork byHand;
  fill(byHand);
  // Sets the fields setSnpPriors would set, without calling it; both objects must then give the
  // same answers.
  byHand.logBase = -kInf;
  byHand.snpPriors = true;
  byHand.state = 2;
  for (const Priork* p : {&prepared, &byHand}) {
    for (IntSet c : {IntSet(), setOf({0}), setOf({1}), setOf({0, 1}), setOf({1, 3}),
                     setOf({0, 1, 3}), setOf({1, 2}), setOf({3})}) {
      const double got = p->getProbConfig(c);
      EXPECT_FALSE(std::isnan(got));
      const double want = direct(c);
      if (std::isinf(want)) {
        EXPECT_EQ(got, want);
      } else {
        EXPECT_NEAR(got, want, 1e-12);
      }
    }
    EXPECT_FALSE(std::isnan(p->getProbConfigSNPs(1u)));
    // For SNP 1 alone the product is 0.8 * 1 * (1 - 0) * 0.5.
    EXPECT_NEAR(p->getProbConfigSNPs(1u), std::log(0.8 * 1.0 * 1.0 * 0.5), 1e-12);
    // The configuration of SNP 0 alone leaves out SNP 1, whose prior is 1, so its prior is 0.
    EXPECT_EQ(p->getProbConfigSNPs(0u), -kInf);
  }
}

TEST(Postk, ComputeNormalisesAndPrints) {
  Postk pk;
  // masses of k = 1, 2 in ratio 3 : 1; no prior on the empty model
  pk.init(false, 0.0, {123.0, std::log(3.0) - 700.0, -700.0});
  EXPECT_EQ(pk.postK[0], -kInf);
  Log log;
  RunResult r = runInChild([&] {
    pk.compute(log);
    // After compute, postK holds plain probabilities, so 0.75 and 0.25 are printed.
    std::cout << pk.postK[0] << " " << pk.postK[1] << " " << pk.postK[2];
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "- Post-Pr(# of causal SNPs is k)   : \n  (0 -> 0)\n   1 -> 0.75\n   2 -> 0.25\n"
            "0 0.75 0.25");
  // with a prior on the empty model, entry 0 weighs against the masses of k >= 1
  Postk withK0;
  withK0.init(true, 0.25, {0.0, std::log(0.75)});
  // Exponentiates postK in place. Entry 0 carries 0.25 and the masses for k >= 1 carry the
  // remaining 0.75.
  withK0.convertLogProb(&withK0.postK);
  EXPECT_NEAR(withK0.postK[0], 0.25, 1e-15);
  EXPECT_NEAR(withK0.postK[1], 0.75, 1e-15);
}

TEST(Priork, NormalisingTheLogPriorOnK) {
  Priork p;
  p.logPriorK = {std::log(2.0), std::log(6.0)};
  // Normalises in log space: 2 and 6 become 2/8 and 6/8.
  p.normPriorK();
  EXPECT_NEAR(p.logPriorK[0], std::log(0.25), 1e-15);
  EXPECT_NEAR(p.logPriorK[1], std::log(0.75), 1e-15);
}

TEST(Postk, MaximumAndShiftedNormaliser) {
  const Postk pk;
  const std::vector<double> v = {-1.0, 2.0, 0.5};
  EXPECT_EQ(pk.getMax(&v), 2.0);
  const std::vector<double> none;
  // The maximum of an empty vector is NaN, not an exception.
  EXPECT_TRUE(std::isnan(pk.getMax(&none)));
  const double want = std::log(std::exp(-1.0) + std::exp(2.0) + std::exp(0.5));
  // The normaliser is log-sum-exp over the vector, so the chosen shift must not change it.
  for (double shift : {2.0, -1.0}) EXPECT_NEAR(pk.getNormConstant(shift, &v), want, 1e-12);
  // An empty vector has log mass minus infinity.
  EXPECT_EQ(pk.getNormConstant(0.0, &none), -kInf);
}

TEST(Postk, PrintWritesLogAndNA) {
  const std::string dir = scratchDir("postk_log");
  Log log;
  log.open(dir + "/x.log_sss");
  Postk pk;
  RunResult r = runInChild([&] {
    // NaN prints as NA, values print with three significant digits, and entry 0 is printed in
    // parentheses.
    pk.print({0.0, std::nan(""), 0.123456}, log);
    // Flushes before the child exits, so the log file holds the text when it is read.
    log.stream.flush();
  });
  const std::string want =
      "- Post-Pr(# of causal SNPs is k)   : \n  (0 -> 0)\n   1 -> NA\n   2 -> 0.123\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(readFile(dir + "/x.log_sss"), want);
}

TEST(Postk, SortedRenormalisedOverPositiveK) {
  using P = std::vector<std::pair<uint32_t, double>>;
  Postk pk;
  pk.postK = {0.2, 0.5, 0.3};
  // The mass of k = 0 is dropped and the rest renormalised: 0.5/0.8 = 0.625 and 0.3/0.8 = 0.375.
  // The pair (0, 0) is then placed after the positive ones.
  P got = pk.getSorted(false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 1u);
  EXPECT_NEAR(got[0].second, 0.625, 1e-15);
  EXPECT_EQ(got[1].first, 2u);
  EXPECT_NEAR(got[1].second, 0.375, 1e-15);
  EXPECT_EQ(got[2], (std::pair<uint32_t, double>{0, 0.0}));
  // ties keep the smaller k first, zero-probability k after (0, 0)
  pk.postK = {0.0, 0.25, 0.5, 0.0, 0.25};
  EXPECT_EQ(pk.getSorted(true), (P{{2, 0.5}, {1, 0.25}, {4, 0.25}, {0, 0.0}, {3, 0.0}}));
}

}  // namespace
