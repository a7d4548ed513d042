/*
 * Unit tests for the configuration model: ConfigStats records and log-add, Configs lists (sorting,
 * thresholds, normalising, sampling, SNP rewriting), Neighborhood, RNG, the Hashtable
 * top-configuration store, IntSetHasher and KeySet. The helpers build lists where entry i holds
 * the single SNP i, so after any reordering a record's SNP still names its starting position. The
 * store tests run Hashtable beside small reference models (a std::map, or a std::set ordered by
 * rank) over random offers. After each batch they compare the held sets, the eviction front, the
 * accepted count and the log normaliser. Fatal paths run in a child process through runInChild,
 * and the test checks the exit status and the captured error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "common/testutil.h"
#include "model/configs.h"
#include "model/hashtable.h"
#include "model/keyset.h"
#include "model/neighborhood.h"
#include "model/rng.h"

namespace {

// Minus infinity is the "no value" marker: default scores, the minimum of an empty store and the
// normaliser of an empty list are all expected to equal -kInf.
const double kInf = std::numeric_limits<double>::infinity();

// logBF is set equal to logPost, so a test that reads either field sees the same value. Every
// other field keeps its ConfigStats default.
ConfigStats rec(IntSet snps, double logPost) {
  ConfigStats c;
  c.snps = std::move(snps);
  c.logPost = logPost;
  c.logBF = logPost;
  return c;
}

// A list whose entry i holds the single SNP i and the given log posterior.
Configs listOf(const std::vector<double>& logPosts) {
  Configs list;
  for (std::size_t i = 0; i < logPosts.size(); ++i)
    list.configs.push_back(rec({static_cast<uint32_t>(i)}, logPosts[i]));
  return list;
}

// Returns log posteriors in list order; tests compare them after sort, order or sampling to check
// the resulting order.
std::vector<double> logPosts(const Configs& list) {
  std::vector<double> out;
  for (const ConfigStats& c : list.configs) out.push_back(c.logPost);
  return out;
}

// Compares with NaN equal to NaN.
void expectSameValues(const std::vector<double>& got, const std::vector<double>& want) {
  // ASSERT_EQ returns from this void helper on a size mismatch, so the loop never indexes past the
  // shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN compares unequal to itself, so EXPECT_DOUBLE_EQ would fail on it; NaN positions get
    // their own check, and the index is streamed to name the failing entry.
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << i;
    else
      EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
  }
}

}  // namespace

// The test expects a copy to be independent of its source: changing the copy's set and its Eigen
// vector leaves the original's size 2 and value 1.
TEST(ConfigStats, DefaultsCopiesAndNames) {
  ConfigStats c;
  EXPECT_TRUE(c.snps.empty());
  EXPECT_EQ(c.logBF, -kInf);
  EXPECT_EQ(c.logPost, -kInf);
  EXPECT_EQ(c.h2, 0.0);
  EXPECT_EQ(c.h2Lower, 0.0);
  EXPECT_EQ(c.h2Upper, 0.0);

  c.snps = {0, 2};
  c.postMeans.push_back(Eigen::VectorXd::Ones(2));
  ConfigStats d = c;
  d.snps.insert(1);
  d.postMeans[0](0) = 5;
  EXPECT_EQ(c.snps.size(), 2u);
  EXPECT_EQ(c.postMeans[0](0), 1.0);

  const std::vector<std::string> rsids{"rs1", "rs2", "rs3"};
  // setToString maps each index to rsids[index] and joins with commas, so {0,2} becomes "rs1,rs3".
  // Index 3 with only three rsids is expected to throw out_of_range.
  EXPECT_EQ(c.setToString(rsids), "rs1,rs3");
  EXPECT_EQ(ConfigStats().setToString(rsids), "");
  c.snps.insert(3);
  EXPECT_THROW(c.setToString(rsids), std::out_of_range);
}

// lae computes log(e^a + e^b), and minus infinity acts as its identity.
TEST(ConfigStats, LogAdd) {
  EXPECT_EQ(lae(-kInf, 2.0), 2.0);
  EXPECT_EQ(lae(-kInf, -kInf), -kInf);
  EXPECT_EQ(lae(3.0, -kInf), 3.0);
  EXPECT_NEAR(lae(1.0, 2.0), std::log(std::exp(1.0) + std::exp(2.0)), 1e-14);
  // exp(1000) overflows a double, so the 1000 + log 2 result requires the larger term to be
  // factored out before exponentiating.
  EXPECT_NEAR(lae(1000.0, 1000.0), 1000.0 + std::log(2.0), 1e-12);  // no overflow
}

// The expected sort is descending by log posterior, with -inf after the finite values and every
// NaN last; sorting also sets the sorted flag.
TEST(Configs, SortPutsNotANumberLast) {
  Configs list = listOf({kNaN, 1, -kInf, 3, kNaN, 2});
  list.sort();
  EXPECT_TRUE(list.sorted);
  expectSameValues(logPosts(list), {3, 2, 1, -kInf, kNaN, kNaN});

  // Long lists with scattered not-a-numbers sort consistently (an inconsistent
  // comparison could run past the range here).
  std::mt19937 gen(7);
  std::vector<double> v;
  // Every 7th entry is NaN (including i = 0). Every 11th entry that is not NaN is -inf, so i = 77
  // is NaN. All the rest are standard normal.
  for (int i = 0; i < 500; ++i)
    v.push_back(i % 7 == 0 ? kNaN : (i % 11 == 0 ? -kInf : std::normal_distribution<>()(gen)));
  Configs big = listOf(v);
  big.sort();
  const std::vector<double> got = logPosts(big);
  // firstNaN is the position of the first NaN, or the size when there is none.
  std::size_t firstNaN =
      std::find_if(got.begin(), got.end(), [](double x) { return std::isnan(x); }) - got.begin();
  // No NaN comes before firstNaN, and the tail length equals the total NaN count, so the tail
  // holds only NaNs.
  EXPECT_EQ(got.size() - firstNaN,
            static_cast<std::size_t>(
                std::count_if(v.begin(), v.end(), [](double x) { return std::isnan(x); })));
  // std::greater treats -inf as the smallest value, so the non-NaN prefix must be descending with
  // the -inf entries at its end.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.begin() + firstNaN, std::greater<double>()));
}

// Each case gives a descending list, a threshold and the expected index. An empty list gives 0,
// and a NaN threshold gives the full length.
TEST(Configs, FindThreshold) {
  struct Case {
    std::vector<double> logPosts;
    double threshold;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {{5, 3, -kInf, -kInf, -kInf}, 4, 5},  // the infinite tail always sends right
      {{5, 3, 1, -kInf, -kInf}, 2, 2},
      {{}, 1, 0},
      {{5, 4, 3}, 3, 3},  // equality is kept
      {{5, 4, 3}, 6, 0},
      {{5, 4, 3}, -10, 3},
      {{5, 4, 3}, kNaN, 3},
      {{5, 4, kNaN, kNaN}, 4.5, 4},  // a not-a-number tail counts like -inf
  };
  for (const Case& c : cases)
    EXPECT_EQ(listOf(c.logPosts).findThreshold(c.threshold), c.want)
        << c.logPosts.size() << " entries, threshold " << c.threshold;
}

// normalize returns true when it fails. On success, each slot receives exp(logPost - log
// normaliser). On failure, probs keeps its -1 fill and getNormConst reports NaN.
TEST(Configs, Normalize) {
  struct Case {
    std::vector<double> logPosts;
    bool failed;
    std::vector<double> probs;  // expected when not failed
  };
  // Adding 50 to all three logs leaves their ratios unchanged, so the expected probabilities stay
  // 0.7, 0.2 and 0.1.
  const double l1 = std::log(0.7), l2 = std::log(0.2), l3 = std::log(0.1);
  // exp(-800) underflows to 0 in a double, so the {-800, -800} case can only give 0.5 each if the
  // values are shifted before exponentiating.
  const std::vector<Case> cases = {
      {{0, 0}, false, {0.5, 0.5}},
      {{1, 1, -kInf}, false, {0.5, 0.5, 0}},
      {{l1 + 50, l2 + 50, l3 + 50}, false, {0.7, 0.2, 0.1}},
      {{-800, -800}, false, {0.5, 0.5}},  // far below exp's range
      {{-kInf, 0}, true, {}},             // unsorted: the shift is minus infinity
      {{0, kNaN}, true, {}},
      {{}, false, {}},  // nothing to write; the normaliser is -inf
  };
  for (const Case& c : cases) {
    Configs list = listOf(c.logPosts);
    std::vector<double> probs(c.logPosts.size(), -1.0);
    const bool failed = list.normalize(probs);
    EXPECT_EQ(failed, c.failed) << c.logPosts.size();
    if (failed) {
      for (double p : probs) EXPECT_EQ(p, -1.0);  // untouched
      EXPECT_TRUE(std::isnan(list.getNormConst()));
    } else {
      for (std::size_t i = 0; i < probs.size(); ++i) EXPECT_NEAR(probs[i], c.probs[i], 1e-12);
    }
  }

  // After sorting, the list is {0, -inf}, so the probabilities come out in sorted order as 1 and
  // 0.
  Configs sorted = listOf({-kInf, 0});
  sorted.sort();
  std::vector<double> probs(2);
  ASSERT_FALSE(sorted.normalize(probs));
  EXPECT_EQ(probs, (std::vector<double>{1, 0}));

  // The field form over the first entries of logLik.
  Configs lik = listOf({0, 0, 0});
  lik.configs[0].logLik = 2;
  lik.configs[1].logLik = 2;
  lik.configs[2].logLik = 100;
  std::vector<double> out(3, -1);
  // This overload normalises only the first n entries by the given member. The logLik values are 2
  // and 2, so the normaliser is 2 + log 2 and each gets 0.5. Entry 2 (logLik 100) is left at -1.
  lik.normalize(2, &ConfigStats::logLik, out);
  EXPECT_NEAR(out[0], 0.5, 1e-15);
  EXPECT_NEAR(out[1], 0.5, 1e-15);
  EXPECT_EQ(out[2], -1);
  EXPECT_NEAR(lik.getNormConst(2, &ConfigStats::logLik), 2 + std::log(2.0), 1e-15);
  // With zero entries the sum is empty, so its log is -inf.
  EXPECT_EQ(lik.getNormConst(0, &ConfigStats::logLik), -kInf);
  EXPECT_EQ(Configs().getNormConst(), -kInf);
}

// The expected error lists the record's SNPs joined by commas and then " (+1)". An empty set
// prints as "{}".
TEST(Configs, NormalizeStopsOnProbabilityNotANumber) {
  // An infinite log posterior makes its own probability exp(inf - inf).
  RunResult r = runInChild([] {
    // The normaliser of {0, inf} is inf, so the second entry's probability is exp(inf - inf),
    // which is NaN.
    Configs list = listOf({0, kInf});
    list.configs[1].snps = {4, 12};
    std::vector<double> probs(2);
    list.normalize(probs);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\n\nError : Posterior probability of configuration with SNPs '4,12 (+1)' is NA!\n\n");

  r = runInChild([] {
    Configs list = listOf({0, kInf});
    list.configs[1].snps.clear();
    std::vector<double> probs(2);
    list.normalize(probs);
  });
  EXPECT_NE(r.err.find("SNPs '{} (+1)' is NA!"), std::string::npos) << r.err;
}

// sortedAfter says whether sampleConfig sorted the list before finding nothing to draw. When it
// did not, the list order must match the starting order exactly.
TEST(Configs, SampleConfigWithoutUsableEntries) {
  // Nothing to draw: the default record, and the list keeps its order.
  struct Case {
    std::vector<double> logPosts;
    bool sortedAfter;
  };
  const std::vector<Case> cases = {
      {{}, false},           {{-kInf, -kInf}, false}, {{-kInf, kInf}, false},
      {{kNaN, -kInf}, true},  // sorted, but a not-a-number normaliser offers no draw
      {{1, kNaN, 2}, true},  {{1, kInf, 2}, true},
  };
  for (const Case& c : cases) {
    Configs list = listOf(c.logPosts);
    // A fixed seed makes any draw repeatable from run to run.
    RNG rng;
    rng.engine.seed(3);
    const std::vector<double> before = logPosts(list);
    ConfigStats r = list.sampleConfig(rng);
    EXPECT_TRUE(r.snps.empty()) << c.logPosts.size();
    EXPECT_EQ(r.logBF, -kInf);
    EXPECT_EQ(r.logPost, -kInf);
    EXPECT_EQ(list.sorted, c.sortedAfter);
    if (!c.sortedAfter) expectSameValues(logPosts(list), before);
  }
}

// A single-entry list is expected to be returned directly and marked sorted. The engine must
// compare equal to its copy afterwards, so no random number was consumed.
TEST(Configs, SampleConfigDrawsByPosterior) {
  // A one-entry list: returned without touching the engine.
  {
    Configs list = listOf({2.5});
    RNG rng;
    rng.engine.seed(11);
    const std::mt19937 copy = rng.engine;
    ConfigStats r = list.sampleConfig(rng);
    EXPECT_EQ(r.snps, IntSet({0}));
    EXPECT_EQ(r.logPost, 2.5);
    EXPECT_TRUE(rng.engine == copy);
    EXPECT_TRUE(list.sorted);
  }
  // Frequencies follow the posterior; -inf is never drawn; the list stays sorted.
  Configs list = listOf({std::log(0.1), -kInf, std::log(0.7) + 0, std::log(0.2)});
  RNG rng;
  rng.engine.seed(12345);
  std::map<uint32_t, int> counts;
  const int draws = 40000;
  for (int i = 0; i < draws; ++i) counts[*list.sampleConfig(rng).snps.begin()]++;
  expectSameValues(logPosts(list), {std::log(0.7), std::log(0.2), std::log(0.1), -kInf});
  EXPECT_EQ(counts.count(1), 0u);
  EXPECT_NEAR(counts[2] / double(draws), 0.7, 0.01);
  EXPECT_NEAR(counts[3] / double(draws), 0.2, 0.01);
  EXPECT_NEAR(counts[0] / double(draws), 0.1, 0.01);
}

// Additions are visited in ascending set order (3, 5, 9) from position 1: entry 1 gets {1,5}+3,
// entry 2 gets {1,5}+5 and entry 3 gets {1,5}+9. Entries 0 and 4 stay untouched, and empty
// additions change nothing.
TEST(Configs, ChangeSNPs) {
  Configs list = listOf({0, 0, 0, 0, 0});
  list.configs[0].snps = {77};
  list.changeSNPs({1, 5}, {9, 3, 5}, 1);
  EXPECT_EQ(list.configs[0].snps, IntSet({77}));
  EXPECT_EQ(list.configs[1].snps, IntSet({1, 3, 5}));
  EXPECT_EQ(list.configs[2].snps, IntSet({1, 5}));  // already in base
  EXPECT_EQ(list.configs[3].snps, IntSet({1, 5, 9}));
  EXPECT_EQ(list.configs[4].snps, IntSet({4}));
  list.changeSNPs({1}, {}, 4);
  EXPECT_EQ(list.configs[4].snps, IntSet({4}));
}

// resize refills every entry with the given set and -inf scores, discarding earlier values.
TEST(Neighborhood, ResizeAccessorsAndTopConfigs) {
  Neighborhood nbh;
  nbh.resize(4, {2, 6});
  ASSERT_EQ(nbh.configs.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(nbh.getSNPs(i), IntSet({2, 6}));
    EXPECT_EQ(nbh.getLogBF(i), -kInf);
    EXPECT_EQ(nbh.getConfig(i).logPost, -kInf);
  }
  const double lp[] = {1.0, 4.0, -kInf, 3.0};
  for (uint32_t i = 0; i < 4; ++i) {
    // logBF is kept one below logPost, so the two setters write values that can be told apart.
    nbh.setLogBF(i, lp[i] - 1);
    nbh.setLogPost(i, lp[i]);
  }
  nbh.resize(2, {1});  // refills from scratch
  EXPECT_EQ(nbh.getLogBF(1), -kInf);
  EXPECT_EQ(nbh.getSNPs(1), IntSet({1}));

  nbh.resize(4, {0});
  for (uint32_t i = 0; i < 4; ++i) nbh.setLogPost(i, lp[i]);
  nbh.sort();
  // getTopConfigs keeps the sorted entries whose log posterior is not below the threshold. With
  // 2.0 that leaves 4 and 3; with -inf all four are kept, including the -inf entry.
  std::vector<ConfigStats> top = nbh.getTopConfigs(2.0);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].logPost, 4.0);
  EXPECT_EQ(top[1].logPost, 3.0);
  EXPECT_EQ(nbh.getTopConfigs(-kInf).size(), 4u);  // no store front yet: offer all
}

// Each accessor and setter called with index 3 on a three-entry neighborhood must end the process
// with status 1. The message reports the position one-based (4) and the size (3).
TEST(Neighborhood, BoundsStopTheRun) {
  const std::vector<std::function<void(Neighborhood&)>> calls = {
      [](Neighborhood& n) { n.getConfig(3); }, [](Neighborhood& n) { n.getSNPs(3); },
      [](Neighborhood& n) { n.getLogBF(3); }, [](Neighborhood& n) { n.setLogBF(3, 0); },
      [](Neighborhood& n) { n.setLogPost(3, 0); }};
  for (const auto& call : calls) {
    RunResult r = runInChild([&call] {
      Neighborhood nbh;
      nbh.resize(3, {1});
      call(nbh);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error : Cannot get 4 causal configuration from neighborhood because it includes 3 "
              "causal configurations!\n\n");
  }
}

TEST(Neighborhood, AccumProbUntilAndOrder) {
  Neighborhood nbh;
  const std::vector<double> probs{0.5, 0.3, 0.2};
  // accumProbUntil returns the index where the running sum first reaches the target, or the size
  // if it never does. For 0.9, the sums are 0.5, 0.8 and 1.0, reaching it at index 2.
  EXPECT_EQ(nbh.accumProbUntil(0.9, probs), 2u);
  EXPECT_EQ(nbh.accumProbUntil(0.8, probs), 1u);  // equality reaches
  EXPECT_EQ(nbh.accumProbUntil(1.5, probs), 3u);
  EXPECT_EQ(nbh.accumProbUntil(0.0, probs), 0u);
  EXPECT_EQ(nbh.accumProbUntil(0.5, {}), 0u);

  nbh.configs = {rec({1}, 1), rec({1, 2, 3}, 2), rec({4, 5}, 3), rec({6, 7, 8}, 4)};
  // The logPosts are assigned so that the result reveals the order: larger sets come first
  // ({1,2,3} then {6,7,8}, then {4,5}, then {1}).
  nbh.order();
  expectSameValues(logPosts(nbh), {2, 4, 3, 1});
}

// Two engines with the same seed must give identical uniform and normal sequences, and every
// uniform draw must lie in [0, 1).
TEST(RNG, SameSeedSameDraws) {
  RNG a, b;
  a.engine.seed(424242);
  b.engine.seed(424242);
  for (int i = 0; i < 100; ++i) {
    const double u = a.uniform(a.engine);
    EXPECT_EQ(u, b.uniform(b.engine));
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    EXPECT_EQ(a.normal(a.engine), b.normal(b.engine));
  }
}

// ---------------------------------------------------------------------------
// Top-configuration store

namespace {

// A set and its log posterior; recs turns each Offer into a record through rec.
struct Offer {
  IntSet snps;
  double logPost;
};

std::vector<ConfigStats> recs(const std::vector<Offer>& offers) {
  std::vector<ConfigStats> out;
  for (const Offer& o : offers) out.push_back(rec(o.snps, o.logPost));
  return out;
}

std::set<IntSet> heldSets(const Hashtable& h) {
  std::set<IntSet> out;
  for (const ConfigStats& c : h.heap) out.insert(c.snps);
  return out;
}

// The store's invariants: the size stays within capacity, and minLogPost equals the lowest held
// value (or -inf when empty). The keys also mirror the heap one-to-one, and every held log
// posterior is finite.
void expectConsistent(const Hashtable& h) {
  ASSERT_LE(h.heap.size(), h.capacity);
  double lowest = -kInf;
  if (!h.heap.empty()) {
    lowest = std::min_element(h.heap.begin(), h.heap.end(), [](auto& a, auto& b) {
               return a.logPost < b.logPost;
             })->logPost;
  }
  EXPECT_EQ(h.minLogPost(), lowest);
  EXPECT_EQ(h.keys.size(), h.heap.size());
  for (const ConfigStats& c : h.heap) {
    EXPECT_EQ(h.keys.count(c.snps), 1u);
    EXPECT_TRUE(std::isfinite(c.logPost));
  }
  EXPECT_EQ(heldSets(h).size(), h.heap.size());
}

}  // namespace

// Worked case "evicts the weakest" (capacity 3). Offers 1, 2 and 3 fill the store. 0.5 is not
// above the front (1), so it is rejected. 4 evicts {1} and is stored under {5}. That leaves
// {2},{3},{5}, four accepted offers, a normaliser of log(e+e²+e³+e⁴) and a front of 2.
TEST(Hashtable, CapacityEvictionDuplicatesAndNormaliser) {
  struct Case {
    const char* name;
    uint32_t capacity;
    std::vector<std::vector<Offer>> batches;
    std::set<IntSet> held;
    uint32_t nConfigs;
    std::vector<double> accepted;  // log posteriors summed into logNorm
    double front;
  };
  const std::vector<Case> cases = {
      {"evicts the weakest",
       3,
       {{{{1}, 1}, {{2}, 2}, {{3}, 3}, {{4}, 0.5}, {{5}, 4}}},
       {{2}, {3}, {5}},
       4,
       {1, 2, 3, 4},
       2},
      {"equal to the front is rejected when full",
       2,
       {{{{1}, 1}, {{2}, 2}, {{3}, 1}}},
       {{1}, {2}},
       2,
       {1, 2},
       1},
      {"held duplicate keeps its values",
       3,
       {{{{1, 2}, 1}}, {{{1, 2}, 5}, {{1, 2}, -3}}},
       {{1, 2}},
       1,
       {1},
       1},
      {"duplicate inside one list", 5, {{{{7}, 1}, {{7}, 2}, {{8}, 0}}}, {{7}, {8}}, 2, {1, 0}, 0},
      {"evicted then offered again counts twice",
       2,
       {{{{1}, 1}, {{2}, 2}, {{3}, 3}}, {{{1}, 2.5}}},
       {{3}, {1}},
       4,
       {1, 2, 3, 2.5},
       2.5},
      {"below the minimum while not full still enters",
       3,
       {{{{1}, 5}, {{2}, -100}}},
       {{1}, {2}},
       2,
       {5, -100},
       -100},
      {"non-finite log posteriors leave no trace",
       2,
       {{{{1}, -kInf}, {{2}, kNaN}, {{3}, kInf}, {{4}, 0}}},
       {{4}},
       1,
       {0},
       0},
      {"capacity one", 1, {{{{1}, 1}, {{2}, 0}, {{3}, 2}, {{3}, 9}}}, {{3}}, 2, {1, 2}, 2},
      {"a full store offered a held set above the front",
       2,
       {{{{1}, 1}, {{2}, 2}, {{2}, 3}}},
       {{1}, {2}},
       2,
       {1, 2},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hashtable h;
    EXPECT_EQ(h.minLogPost(), -kInf);
    h.capacity = c.capacity;
    for (const auto& batch : c.batches) h.insert(recs(batch));
    expectConsistent(h);
    EXPECT_EQ(heldSets(h), c.held);
    EXPECT_EQ(h.nConfigs, c.nConfigs);
    // The normaliser sums every accepted offer, including records evicted later, and excludes
    // rejected offers and repeats of a held set.
    double sum = 0;
    for (double a : c.accepted) sum += std::exp(a);
    EXPECT_NEAR(h.logNorm, std::log(sum), 1e-12);
    EXPECT_EQ(h.minLogPost(), c.front);
  }
}

TEST(Hashtable, MatchesSimpleModelOverManyOffers) {
  // A slow but obvious model of the store: a map from set to log posterior.
  std::mt19937 gen(99);
  Hashtable h;
  h.capacity = 40;
  std::map<IntSet, double> model;
  uint32_t accepted = 0;
  double sum = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<Offer> batch;
    for (int i = 0; i < 10; ++i) {
      // Two draws from [0, 30); equal draws collapse into a one-element set, so sets have one or
      // two members.
      IntSet s{static_cast<uint32_t>(gen() % 30), static_cast<uint32_t>(gen() % 30)};
      // continuous values: no ties at the minimum, so the evicted set is unique
      batch.push_back({s, std::normal_distribution<>(0, 3)(gen)});
    }
    for (const Offer& o : batch) {
      // A set already held is skipped whatever its new value, matching the store keeping a held
      // duplicate's values.
      if (model.count(o.snps)) continue;
      if (model.size() < h.capacity) {
        model[o.snps] = o.logPost;
      } else {
        auto weakest = std::min_element(model.begin(), model.end(),
                                        [](auto& a, auto& b) { return a.second < b.second; });
        // The comparison is strict, so an offer equal to the weakest held value is rejected when
        // the store is full.
        if (!(o.logPost > weakest->second)) continue;
        model.erase(weakest);
        model[o.snps] = o.logPost;
      }
      ++accepted;
      sum += std::exp(o.logPost);
    }
    h.insert(recs(batch));
    std::map<IntSet, double> held;
    for (const ConfigStats& c : h.heap) held[c.snps] = c.logPost;
    ASSERT_EQ(held, model) << round;
  }
  expectConsistent(h);
  EXPECT_EQ(h.nConfigs, accepted);
  EXPECT_NEAR(h.logNorm, std::log(sum), 1e-9);
}

TEST(Hashtable, TiesFollowTheExplicitOrder) {
  // Among equal log posteriors the lexicographically smaller set ranks first
  // and the last-ranked record is evicted first, so the held records and
  // their sorted order depend on the offers' values, not on the store's
  // internal moves. The reference keeps the held records in that order in
  // a std::set and evicts its last element.
  const auto ranks = [](const Offer& a, const Offer& b) {
    return a.logPost > b.logPost || (a.logPost == b.logPost && a.snps < b.snps);
  };
  struct Case {
    uint32_t capacity;
    int distinct;  // log posteriors drawn from this many values; 0: continuous
  };
  for (const Case& c : std::vector<Case>{{1, 2}, {2, 3}, {3, 0}, {8, 2}, {64, 4}, {200, 3}}) {
    SCOPED_TRACE(c.capacity);
    Hashtable h;
    h.capacity = c.capacity;
    // ref is ordered best first by ranks, so its last element is the record the store must evict
    // next.
    std::set<Offer, decltype(ranks)> ref(ranks);
    std::set<IntSet> held;
    std::mt19937 gen(c.capacity * 31 + static_cast<uint32_t>(c.distinct));
    for (int round = 0; round < 30; ++round) {
      std::vector<Offer> batch;
      for (int i = 0; i < 40; ++i) {
        IntSet s{static_cast<uint32_t>(gen() % 40), static_cast<uint32_t>(gen() % 40)};
        // With distinct > 0, values are integers in [0, distinct), which makes ties at the front
        // frequent.
        const double v = c.distinct > 0 ? static_cast<double>(gen() % c.distinct)
                                        : std::normal_distribution<>(0, 3)(gen);
        batch.push_back({s, v});
      }
      for (const Offer& o : batch) {
        if (held.count(o.snps)) continue;
        if (ref.size() == c.capacity) {
          if (!(o.logPost > std::prev(ref.end())->logPost)) continue;
          held.erase(std::prev(ref.end())->snps);
          ref.erase(std::prev(ref.end()));
        }
        ref.insert(o);
        held.insert(o.snps);
      }
      h.insert(recs(batch));
      // getTopConfigs must list the held records in exactly the rank order kept by ref.
      const std::vector<ConfigStats> top = h.getTopConfigs();
      ASSERT_EQ(top.size(), ref.size()) << round;
      std::size_t i = 0;
      for (const Offer& o : ref) {
        ASSERT_EQ(top[i].snps, o.snps) << round << " " << i;
        ASSERT_EQ(top[i].logPost, o.logPost);
        ++i;
      }
      ASSERT_EQ(h.minLogPost(), std::prev(ref.end())->logPost);
    }
    expectConsistent(h);
  }

  // The same tied records offered in any order: the same sorted list, and the
  // same best record of each size.
  const std::vector<Offer> tied{{{5, 9}, 1}, {{2}, 1}, {{1, 7}, 1},
                                {{3}, 2},    {{4}, 1}, {{1, 8}, 1}};
  // {3} has the higher value 2. The value-1 sets follow in std::set order, which is lexicographic,
  // so {1,8} comes before {2}.
  const std::vector<IntSet> sorted{{3}, {1, 7}, {1, 8}, {2}, {4}, {5, 9}};
  std::vector<std::size_t> perm{0, 1, 2, 3, 4, 5};
  std::mt19937 gen(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(perm.begin(), perm.end(), gen);
    std::vector<Offer> batch;
    for (std::size_t p : perm) batch.push_back(tied[p]);
    Hashtable h;
    h.insert(recs(batch));
    // Among size-2 sets tied at 1, {1,7} is the lexicographically smallest; the only size-1 set
    // with value 2 is {3}.
    const std::vector<TopConfigK> perK = h.getTopConfigsK(1.0, {{2, 0.5}, {1, 0.5}});
    EXPECT_EQ(perK[0].config, IntSet({1, 7}));
    EXPECT_EQ(perK[1].config, IntSet({3}));
    // A braced list evaluates its elements left to right, so getTopConfigs reads the store before
    // takeTopConfigs trims it.
    for (const std::vector<ConfigStats>& top : {h.getTopConfigs(), h.takeTopConfigs()}) {
      ASSERT_EQ(top.size(), sorted.size());
      for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(top[i].snps, sorted[i]) << i;
    }
  }
}

// After the take, the store keeps one record per set size. Size 1 keeps {2} (2 over 1), and size 2
// keeps {0,9}, which ties {7,8} at 4 and is smaller. Size 3 keeps {1,2,3}, which sets the front to
// -1.
TEST(Hashtable, TakeTopConfigsKeepsTheBestOfEachSize) {
  Hashtable h;
  h.insert(recs({{{4}, 1}, {{1, 5}, 3}, {{2}, 2}, {{0, 9}, 4}, {{7, 8}, 4}, {{1, 2, 3}, -1}}));
  const std::vector<ConfigStats> top = h.takeTopConfigs();
  // The records are wrapped in a Configs so the logPosts helper can read them.
  expectSameValues(logPosts(Configs{top, false}), {4, 4, 3, 2, 1, -1});
  std::map<IntSet, double> kept;
  for (const ConfigStats& c : h.heap) kept[c.snps] = c.logPost;
  EXPECT_EQ(kept, (std::map<IntSet, double>{{{2}, 2}, {{0, 9}, 4}, {{1, 2, 3}, -1}}));
  EXPECT_EQ(h.minLogPost(), -1);
  const std::vector<TopConfigK> perK = h.getTopConfigsK(1.0, {{2, 0.5}, {1, 0.3}, {3, 0.2}});
  ASSERT_EQ(perK.size(), 3u);
  EXPECT_EQ(perK[0].config, IntSet({0, 9}));
  EXPECT_EQ(perK[1].config, IntSet({2}));
  EXPECT_EQ(perK[2].config, IntSet({1, 2, 3}));
  EXPECT_TRUE(Hashtable().takeTopConfigs().empty());
}

TEST(Hashtable, TopConfigs) {
  Hashtable h;
  EXPECT_TRUE(h.getTopConfigs().empty());
  h.insert(recs({{{1}, 0.5}, {{2}, 3}, {{3}, -1}, {{1, 2}, 2}}));
  std::vector<ConfigStats> top = h.getTopConfigs();
  expectSameValues(logPosts(Configs{top, false}), {3, 2, 0.5, -1});
  EXPECT_EQ(top[0].snps, IntSet({2}));
  EXPECT_EQ(h.heap.size(), 4u);  // the store keeps its records
  expectConsistent(h);
}

TEST(Hashtable, TopConfigsPerK) {
  Hashtable h;
  h.insert(recs({{{4}, 1}, {{1, 5}, 3}, {{2}, 2}, {{0, 9}, 4}, {{7, 8}, 4}}));
  const std::vector<std::pair<uint32_t, double>> pairs{{2, 0.5}, {1, 0.25}, {3, 0.25}};
  struct Case {
    double probability;
    std::vector<uint32_t> ks;
  };
  for (const Case& c : std::vector<Case>{
           {0.5, {2}}, {0.75, {2, 1}}, {0.95, {2, 1, 3}}, {0.0, {2}}, {2.0, {2, 1, 3}}}) {
    // The result length is the accumProbUntil index plus one, capped at the pair count. For 0.75
    // the sums 0.5 and 0.75 reach the target at index 1, giving two entries; 0.0 still gives one.
    std::vector<TopConfigK> got = h.getTopConfigsK(c.probability, pairs);
    ASSERT_EQ(got.size(), c.ks.size()) << c.probability;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].k, c.ks[i]);
      EXPECT_EQ(got[i].pK, pairs[i].second);
    }
  }
  std::vector<TopConfigK> got = h.getTopConfigsK(0.95, pairs);
  // Two pairs share the best log posterior: the lexicographically smaller wins.
  EXPECT_EQ(got[0].config, IntSet({0, 9}));
  EXPECT_EQ(got[1].config, IntSet({2}));
  EXPECT_TRUE(got[2].config.empty());  // no stored configuration of size 3

  EXPECT_TRUE(h.getTopConfigsK(0.95, {}).empty());
  // A repeated k: its first position gets the configuration.
  got = h.getTopConfigsK(1.0, {{1, 0.5}, {1, 0.5}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].config, IntSet({2}));
  EXPECT_TRUE(got[1].config.empty());
  // k = 0 never has a configuration.
  got = h.getTopConfigsK(0.5, {{0, 0.9}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].config.empty());
}

TEST(Hashtable, AccumProbUntilAndAddLogProb) {
  Hashtable h;
  const std::vector<std::pair<uint32_t, double>> pairs{{2, 0.5}, {1, 0.25}, {3, 0.25}};
  // Here the sums reach 0.75 at index 1, and 1.5 is never reached, so the result is the full count
  // 3.
  EXPECT_EQ(h.accumProbUntil(0.75, pairs), 1u);
  EXPECT_EQ(h.accumProbUntil(1.5, pairs), 3u);
  // addLogProb folds a value into a running log total that starts at -inf and returns the new
  // total: 1, then log(2e) = 1 + log 2.
  EXPECT_EQ(h.addLogProb(1.0), 1.0);
  EXPECT_NEAR(h.addLogProb(1.0), 1.0 + std::log(2.0), 1e-15);
}

// The one-record offer, from many threads at once, keeps what the list offer keeps.
TEST(Hashtable, OneRecordOffersFromManyThreads) {
  std::vector<ConfigStats> all;
  // The set {i % 50, 100 + i/50} is distinct for each i, and the log posteriors 0.01·i are
  // distinct too, so the 60 best (i = 140…199) are unique.
  for (uint32_t i = 0; i < 200; ++i) all.push_back(rec({i % 50, 100 + i / 50}, 0.01 * i));
  Hashtable one, list;
  one.capacity = list.capacity = 60;
  list.insert(all);
#pragma omp parallel for num_threads(4)
  for (int i = 0; i < 200; ++i) one.insert(all[static_cast<std::size_t>(i)]);
  EXPECT_EQ(heldSets(one), heldSets(list));  // the 60 best, whatever the order
}

TEST(IntSetHasher, CombinesElementsInOrder) {
  // The reference folds elements in set iteration order (ascending): each element is multiplied,
  // shift-xored and multiplied again, then xored into the hash, which is multiplied and added to.
  // An empty set stays 0.
  auto reference = [](const IntSet& s) {
    uint64_t h = 0;
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    for (uint32_t e : s) {
      uint64_t k = e;
      k *= m;
      k ^= k >> 47;
      k *= m;
      h ^= k;
      h *= m;
      h += 0xe6546b64;
    }
    return h;
  };
  IntSetHasher hasher;
  EXPECT_EQ(hasher(IntSet()), 0u);
  for (const IntSet& s : {IntSet{0}, IntSet{1, 2, 3}, IntSet{4000000000u, 7}, IntSet{9, 1, 5}})
    EXPECT_EQ(hasher(s), reference(s));
  EXPECT_EQ(hasher(IntSet{3, 1, 2}), hasher(IntSet{1, 2, 3}));
  const uint32_t members[] = {1, 2, 3};
  // The array is in ascending order, the order a set iterates in, and a length of 0 gives the
  // empty-set hash.
  EXPECT_EQ(IntSetHasher::of(members, 3), hasher(IntSet{1, 2, 3}));
  EXPECT_EQ(IntSetHasher::of(members, 0), 0u);
}

// The store's key set against an ordered reference over random inserts and
// erases: small tables (probe runs that wrap around the end), growth, sets
// kept in the slot and longer ones kept apart, and the empty set.
TEST(KeySet, MatchesReferenceSet) {
  struct Case {
    const char* name;
    // universe and maxSize set how likely collisions are; live caps how many sets are held before
    // the loop only erases.
    uint32_t universe;  // SNP indexes drawn from [0, universe)
    uint32_t maxSize;   // set sizes drawn from [0, maxSize]
    std::size_t live;   // erase instead of insert above this many held sets
    std::size_t reserve;
  };
  const Case cases[] = {
      {"tiny_table_wraps", 6, 2, 7, 0},        {"grows_from_empty", 40, 3, 3000, 0},
      {"reserved", 40, 3, 3000, 5000},         {"long_sets", 20, 20, 60, 0},
      {"mixed_lengths_churn", 12, 16, 200, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(7);
    KeySet keys;
    keys.reserve(c.reserve);
    std::set<IntSet> ref;
    auto draw = [&] {
      IntSet s;
      // The target size is capped at the universe, so the loop that fills the set always ends.
      const uint32_t n = gen() % (c.maxSize + 1);
      while (s.size() < std::min(n, c.universe)) s.insert(gen() % c.universe);
      return s;
    };
    for (int op = 0; op < 20000; ++op) {
      const IntSet s = draw();
      // The loop erases whenever more than live sets are held, and otherwise about one time in
      // three.
      if (ref.size() > c.live || gen() % 3 == 0) {
        // erase must report whether a set was removed, and insert whether it was new, just as the
        // reference reports.
        ASSERT_EQ(keys.erase(s), ref.erase(s) == 1) << op;
      } else {
        ASSERT_EQ(keys.insert(s), ref.insert(s).second) << op;
      }
      ASSERT_EQ(keys.size(), ref.size()) << op;
      ASSERT_EQ(keys.count(s), ref.count(s)) << op;
      // Every 1000 operations, every held set is looked up again, to catch entries lost while
      // probe runs shift or the table grows.
      if (op % 1000 == 0) {
        for (const IntSet& held : ref) ASSERT_EQ(keys.count(held), 1u) << op;
      }
    }
    // The reference's sets are found, and a draw is found exactly when held.
    for (const IntSet& held : ref) EXPECT_EQ(keys.count(held), 1u);
    // The same answers for members given as a plain array.
    for (int i = 0; i < 2000; ++i) {
      const IntSet s = draw();
      EXPECT_EQ(keys.count(s), ref.count(s));
      const std::vector<uint32_t> members(s.begin(), s.end());
      // This count overload takes a member array, its length and a hash computed beforehand.
      EXPECT_EQ(
          keys.count(members.data(), static_cast<uint32_t>(members.size()), IntSetHasher()(s)),
          ref.count(s));
    }
  }
}

TEST(KeySet, EqualityIgnoresOrderAndRoom) {
  // The list covers the empty set, short sets and a fifteen-element set.
  const std::vector<IntSet> sets = {
      {}, {1}, {1, 2}, {2, 7, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
  KeySet a, b;
  b.reserve(1000);
  for (const IntSet& s : sets) a.insert(s);
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) b.insert(*it);
  // Insertion order and reserved room differ between a and b, yet they must compare equal.
  EXPECT_TRUE(a == b);
  b.erase(IntSet{2, 7, 9});
  EXPECT_TRUE(a != b);
  // Swapping in a different set of the same size keeps the sizes equal, so equality must compare
  // contents.
  b.insert(IntSet{2, 7, 8});
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a != b);
}
