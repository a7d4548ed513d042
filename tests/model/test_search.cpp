// Shotgun stochastic search and its neighbourhood moves on simulated regions,
// checked against an exhaustive enumeration of all configurations.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "base/log.h"
#include "common/search_fixture.h"
#include "common/testutil.h"
#include "input/masterfile.h"
#include "model/hashtable.h"
#include "model/move.h"
#include "model/search.h"
#include "simwriters.h"

using namespace searchtest;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool near(double a, double b, double rel) {
  if (a == b) return true;
  return std::fabs(a - b) <= rel * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

void runSearch(Search& search, Log& log, int threads) {
#pragma omp parallel num_threads(threads)
  search.run(log);
}

// A search of exactly nIter iterations (no convergence stop), seeded so that
// it repeats for a team size; its progress lines are swallowed.
std::unique_ptr<Search> fixedSearch(Data& data, uint32_t nIter, uint32_t seed, int threads) {
  FlagValues values = data.values;
  values.nIter = nIter;
  values.nConvSss = 1000000;
  values.probConvSssTol = 0.0;
  const Masterfile masterfile;
  auto search = std::make_unique<Search>(FlagMap(), values, masterfile, Regionfiles(), data);
  seedSearch(*search, seed);
  Log log;
  testing::internal::CaptureStdout();
  runSearch(*search, log, threads);
  testing::internal::GetCapturedStdout();
  return search;
}

// Log posterior of a delete neighbour: always the several-SNP forms.
double referenceMulti(const Data& data, const IntSet& set) {
  const Config cfg(data.nSamples, data.values.priorVar);
  SumData d;
  data.sumStatsData.getZ(set, &d);
  data.corrData.getR(&d);
  if (d.corrExceeded || !corrAdmissible(data, set)) return -kInf;
  BF bf;
  if (data.smallEffects) {
    cfg.multipleSNPs_BF_small4(d.z, d.R, &bf);
  } else {
    cfg.multipleSNPs_BF_large(d.z, d.R, &bf);
  }
  return std::isfinite(bf.logBF) ? bf.logBF + data.priork.getProbConfig(set) : -kInf;
}

void runMove(Move& move, const IntSet& C, const IntSet& S, const Data& data, Hashtable* ht,
             int threads) {
#pragma omp parallel num_threads(threads)
  move(C, S, data, ht);
}

IntSet allSnps(uint32_t m) {
  IntSet s;
  for (uint32_t i = 0; i < m; ++i) s.insert(i);
  return s;
}

// A configuration of k SNPs whose pairs all pass the threshold, spread over the region.
IntSet spreadConfig(const Data& data, uint32_t k) {
  IntSet C;
  const uint32_t m = data.nSNPs;
  for (uint32_t s = 0; s < m && C.size() < k; s += 1) {
    bool ok = true;
    for (uint32_t c : C) ok = ok && std::fabs(data.corrData.getOneR(s, c)) < 0.5;
    if (ok) C.insert(s);
  }
  return C;
}

}  // namespace

// ---------------------------------------------------------------------------
// The store after a search holds every configuration that matters.

struct EnumCase {
  const char* name;
  uint32_t nSnps, nCausal, K;
  bool large;
  double effect;
  int threads;
  uint32_t minSizeStored;  // a stored configuration this large proves the path taken
};

class SearchEnumeration : public ::testing::TestWithParam<EnumCase> {};

TEST_P(SearchEnumeration, StoreHoldsEveryConfigurationWithPosteriorShareAbove1e6) {
  const EnumCase& c = GetParam();
  RegionSpec shape;
  shape.nSnps = c.nSnps;
  shape.nCausal = c.nCausal;
  shape.K = c.K;
  shape.large = c.large;
  shape.effect = c.effect;
  shape.seed = 11 + c.nSnps;
  const sim::SimRegion region = simulate(shape);
  auto data = makeData(region, c.K, c.large);

  // Exhaustive enumeration.
  std::vector<std::pair<IntSet, double>> all;
  double logZ = -kInf;
  forEachConfig(c.nSnps, c.K, [&](const IntSet& set) {
    const double lp = referenceLogPost(*data, set);
    all.emplace_back(set, lp);
    if (std::isfinite(lp)) logZ = lae(logZ, lp);
  });
  ASSERT_TRUE(std::isfinite(logZ));

  // Whether 1500 iterations reach every such configuration depends on the
  // draws: on the large-effect regions about one seed in a hundred still
  // misses one of share near 1e-5. A fixed seed makes the run repeat exactly;
  // with this one all six cases hold from 100 iterations on.
  const auto search = fixedSearch(*data, 1500, 3, c.threads);
  const Hashtable& ht = search->hashtable;
  std::map<IntSet, double> stored;
  uint32_t largest = 0;
  for (const ConfigStats& r : ht.heap) {
    stored[r.snps] = r.logPost;
    largest = std::max<uint32_t>(largest, static_cast<uint32_t>(r.snps.size()));
  }
  EXPECT_GE(largest, c.minSizeStored);
  int checked = 0;
  for (const auto& [set, lp] : all) {
    auto it = stored.find(set);
    if (it != stored.end()) {
      EXPECT_TRUE(near(it->second, lp, 1e-8)) << it->second << " vs " << lp;
    }
    if (!std::isfinite(lp) || std::exp(lp - logZ) <= 1e-6) continue;
    ++checked;
    EXPECT_NE(it, stored.end()) << "missing configuration of share " << std::exp(lp - logZ);
  }
  EXPECT_GT(checked, 3);
  EXPECT_TRUE(near(ht.logNorm, logZ, 1e-6)) << ht.logNorm << " vs " << logZ;
  EXPECT_EQ(ht.nConfigs, ht.heap.size());
}

INSTANTIATE_TEST_SUITE_P(Regions, SearchEnumeration,
                         ::testing::Values(EnumCase{"small_1", 20, 3, 3, false, 0.08, 1, 3},
                                           EnumCase{"small_4", 20, 3, 3, false, 0.08, 4, 3},
                                           EnumCase{"large_1", 20, 3, 3, true, 0.08, 1, 3},
                                           EnumCase{"large_4", 20, 3, 3, true, 0.08, 4, 3},
                                           // K = 6 and strong signals drive the search to 5 and 6
                                           // SNPs, which small effects score on the Cholesky path.
                                           EnumCase{"chol_1", 12, 6, 6, false, 0.09, 1, 6},
                                           EnumCase{"chol_4", 12, 6, 6, false, 0.09, 4, 6}),
                         [](const ::testing::TestParamInfo<EnumCase>& p) {
                           return std::string(p.param.name);
                         });

// Weak signals without LD (10 SNPs, prior SD 0.001): every pair scores below
// the weakest one-SNP configuration, yet together the 45 pairs hold a third of
// the posterior. A store with room takes them all the same, so the posterior
// on k of the stored configurations is the enumeration's.
TEST(SearchStore, StoreWithRoomTakesNeighboursBelowItsLowest) {
  RegionSpec shape;
  shape.nSnps = 10;
  sim::SimRegion region = simulate(shape);
  const double z[10] = {0.3, -0.5, 0.8, -1.1, 0.2, 1.3, -0.7, 0.9, -0.4, 0.6};
  region.R = Eigen::MatrixXd::Identity(10, 10);
  region.z = Eigen::Map<const Eigen::VectorXd>(z, 10);
  region.se.setConstant(10, 0.01);
  region.beta = region.z * 0.01;
  fixture::DataOptions o;
  o.K = 2;
  o.priorVar = {1e-6};
  o.countUsed = true;
  auto data = fixture::regionData(region, o);
  ASSERT_EQ(data->nSNPs, 10u);

  double logZ = -kInf, lowestSingle = kInf, highestPair = -kInf;
  std::vector<double> massK(3, -kInf);
  forEachConfig(10, 2, [&](const IntSet& set) {
    const double lp = referenceLogPost(*data, set);
    ASSERT_TRUE(std::isfinite(lp));
    logZ = lae(logZ, lp);
    massK[set.size()] = lae(massK[set.size()], lp);
    if (set.size() == 1) lowestSingle = std::min(lowestSingle, lp);
    if (set.size() == 2) highestPair = std::max(highestPair, lp);
  });
  ASSERT_LT(highestPair, lowestSingle);
  const double pairs = std::exp(massK[2] - logZ);
  ASSERT_GT(pairs, 0.3);

  // The progress lines leave standard output in fixed notation, which the
  // tests that print through it in this process do not expect.
  std::ios format(nullptr);
  format.copyfmt(std::cout);
  for (int threads : {1, 4}) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, seed " + std::to_string(seed));
      const auto search = fixedSearch(*data, 100, seed, threads);
      const Hashtable& ht = search->hashtable;
      EXPECT_EQ(ht.heap.size(), 55u);
      double stored = 0.0;
      for (const ConfigStats& r : ht.heap) {
        if (r.snps.size() == 2) stored += std::exp(r.logPost - ht.logNorm);
      }
      EXPECT_NEAR(stored, pairs, 1e-12);
      EXPECT_TRUE(near(ht.logNorm, logZ, 1e-12)) << ht.logNorm << " vs " << logZ;
    }
  }
  std::cout.copyfmt(format);
}

// ---------------------------------------------------------------------------
// Every neighbour of one move gets the score of its own configuration.

struct MoveCase {
  const char* name;
  bool large;
  uint32_t k, K;
  int threads;
  double corrConfig;
  bool snpPriors = false;  // a prior per SNP instead of one per size
};

class MoveScores : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveScores, EveryNeighbourScoredAsItsConfiguration) {
  const MoveCase& c = GetParam();
  RegionSpec shape;
  shape.nSnps = 40;
  shape.nCausal = 4;
  shape.large = c.large;
  shape.seed = 3;
  const sim::SimRegion region = simulate(shape);
  std::vector<double> priors;
  for (uint32_t s = 0; c.snpPriors && s < shape.nSnps; ++s) priors.push_back(0.005 + 0.001 * s);
  auto data = makeData(region, c.K, c.large, c.corrConfig, priors);
  const IntSet C = spreadConfig(*data, c.k);
  ASSERT_EQ(C.size(), c.k);
  const IntSet S = allSnps(data->nSNPs);

  Move move;
  Hashtable ht;
  runMove(move, C, S, *data, &ht, c.threads);

  const uint32_t k = c.k;
  const uint32_t nA = data->nSNPs - k;
  int finite = 0, skipped = 0;
  auto check = [&](Move::Kind kind, const Move::Scores& sc, uint32_t n, bool multi) {
    ASSERT_EQ(sc.size(), n);
    IntSet set;
    for (uint32_t e = 0; e < n; ++e) {
      move.entrySet(kind, e, C, &set);
      const double ref = multi ? referenceMulti(*data, set) : referenceLogPost(*data, set);
      if (std::isfinite(ref)) {
        ++finite;
        EXPECT_TRUE(near(sc.logPost[e], ref, 1e-8)) << e << ": " << sc.logPost[e] << " vs " << ref;
      } else {
        ++skipped;
        EXPECT_EQ(sc.logPost[e], -kInf) << e;
      }
    }
  };
  if (k > 1) check(Move::Kind::Delete, move.deleteNbh, k, true);
  check(Move::Kind::Change, move.changeNbh, k * nA, false);
  if (k < c.K) check(Move::Kind::Add, move.addNbh, nA, false);
  EXPECT_GT(finite, 0);
  if (c.corrConfig < 0.95) {
    EXPECT_GT(skipped, 0);
  }

  // Proposals: one per neighbourhood, delete then change then add.
  std::vector<size_t> sizes;
  for (const ConfigStats& r : move.proposals.configs) sizes.push_back(r.snps.size());
  std::vector<size_t> expected;
  if (k > 1) expected.push_back(k - 1);
  expected.push_back(k);
  if (k < c.K) expected.push_back(k + 1);
  EXPECT_EQ(sizes, expected);

  // The Cholesky path leaves the summary of C behind.
  if (!c.large && k > 4) {
    EXPECT_FALSE(move.summary.invalid);
    Move fresh;
    fresh.getSummaryBF(false, C, *data);
    EXPECT_TRUE(move.summary.L.isApprox(fresh.summary.L, 1e-12));
    EXPECT_TRUE(move.summary.v.isApprox(fresh.summary.v, 1e-12));
    EXPECT_DOUBLE_EQ(move.summary.logDet, fresh.summary.logDet);
  }
  EXPECT_EQ(move.nEvaluated(), (k > 1 ? k : 0) + k * nA + (k < c.K ? nA : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MoveScores,
    ::testing::Values(MoveCase{"one_snp", false, 1, 5, 3, 0.95},
                      MoveCase{"one_snp_snp_priors", false, 1, 5, 3, 0.95, true},
                      MoveCase{"three_snp_priors", true, 3, 5, 3, 0.95, true},
                      MoveCase{"one_snp_large", true, 1, 5, 2, 0.95},
                      MoveCase{"two_large", true, 2, 5, 3, 0.95},
                      MoveCase{"four_small_full", false, 4, 6, 3, 0.95},
                      MoveCase{"five_small_chol", false, 5, 6, 3, 0.95},
                      MoveCase{"five_small_chol_threshold", false, 5, 6, 4, 0.6},
                      MoveCase{"five_large_full", true, 5, 6, 3, 0.6},
                      MoveCase{"max_size_chol", false, 6, 6, 5, 0.95},
                      MoveCase{"max_size_large", true, 3, 3, 1, 0.95}),
    [](const ::testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.name); });

// A correlation exactly at the threshold is accepted on both paths.
// The add candidates are the candidate SNPs outside the current
// configuration, in ascending order, whatever the previous step left.
TEST(MoveScores, AddCandidatesAreTheCandidatesOutsideTheConfiguration) {
  struct Case {
    IntSet C, S, expected;
  };
  const Case cases[] = {
      {{2, 5}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 3, 4, 6, 7}},
      {{0, 1, 2}, {0, 1, 2}, {}},
      {{9}, {3, 9, 40, 41}, {3, 40, 41}},
      {{0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  Move move;  // one object throughout, as in a search
  for (const Case& c : cases) {
    move.setDiff(c.C, c.S);
    EXPECT_EQ(move.addCandidates, c.expected);
  }
}

// The same during a step, where the team writes them block by block: SNPs of
// C at the ends and inside blocks, a gap in the candidates, sizes that change
// from step to step, teams larger than some blocks.
TEST(MoveScores, StepsWriteTheAddCandidatesOnTheTeam) {
  RegionSpec shape;
  shape.nSnps = 50;
  shape.direct = true;
  shape.seed = 8;
  const sim::SimRegion region = simulate(shape);
  auto data = makeData(region, 4, false);
  IntSet S = allSnps(data->nSNPs);
  for (uint32_t s = 20; s < 25; ++s) S.erase(s);
  const IntSet configs[] = {{0}, {49}, {0, 1, 2}, {10, 11, 30}, {5, 48, 49}, {19, 25}, {7}};
  for (int threads : {1, 3, 8}) {
    Move move;
    for (const IntSet& C : configs) {
      Hashtable ht;
      runMove(move, C, S, *data, &ht, threads);
      IntSet expected;
      std::set_difference(S.begin(), S.end(), C.begin(), C.end(),
                          std::inserter(expected, expected.end()));
      EXPECT_EQ(move.addCandidates, expected) << threads << " threads";
    }
  }
}

TEST(MoveScores, SetHelpersAndProposalPrinting) {
  EXPECT_EQ(Move::deleteSNP(1, {3, 5, 9}), (IntSet{3, 9}));
  EXPECT_EQ(Move::deleteSNP(0, {4}), IntSet{});
  EXPECT_EQ(Move::getDiff({1, 4, 7}, {1, 7}), 4u);
  EXPECT_EQ(Move::getDiff({2, 8}, {}), 2u);

  RegionSpec shape;
  shape.nSnps = 6;
  shape.direct = true;
  const sim::SimRegion region = simulate(shape);
  auto data = makeData(region, 3, false);
  Move move;
  for (const IntSet& s : {IntSet{1}, IntSet{1, 4}, IntSet{1, 2, 5}}) {
    ConfigStats r;
    r.snps = s;
    r.logBF = 1.5;
    r.logPost = -2.25;
    move.proposals.configs.push_back(r);
  }
  const RunResult out = runInChild([&] { move.printConfig({1, 2}, *data); });
  const std::string& rs = region.rsid[1];
  EXPECT_EQ(out.out, "Delete config    : " + rs + " | log-bf = 1.5 log-unnorm-prob = -2.25\n" +
                         "Change config    : " + rs + "," + region.rsid[4] +
                         " | log-bf = 1.5 log-unnorm-prob = -2.25\n" + "Add config       : " + rs +
                         "," + region.rsid[2] + "," + region.rsid[5] +
                         " | log-bf = 1.5 log-unnorm-prob = -2.25\n");
}

TEST(MoveScores, CorrelationEqualToThresholdIsAccepted) {
  for (uint32_t k : {3u, 5u}) {
    RegionSpec shape;
    shape.nSnps = 30;
    shape.seed = 5;
    const sim::SimRegion region = simulate(shape);
    auto probe = makeData(region, 6, false);
    const IntSet C = spreadConfig(*probe, k);
    // The largest |r| between C and a candidate becomes the threshold.
    double top = 0;
    uint32_t best = 0;
    for (uint32_t s = 0; s < probe->nSNPs; ++s) {
      if (C.count(s)) continue;
      for (uint32_t c : C) {
        const double v = std::fabs(probe->corrData.getOneR(s, c));
        if (v > top) top = v, best = s;
      }
    }
    auto data = makeData(region, 6, false, top);
    Move move;
    Hashtable ht;
    runMove(move, C, allSnps(data->nSNPs), *data, &ht, 2);
    IntSet set;
    bool found = false;
    for (uint32_t e = 0; e < move.addNbh.size(); ++e) {
      move.entrySet(Move::Kind::Add, e, C, &set);
      if (set.count(best)) {
        found = true;
        EXPECT_TRUE(std::isfinite(move.addNbh.logPost[e])) << "k = " << k;
      }
    }
    EXPECT_TRUE(found);
  }
}

// With the most-correlated selection, each change block holds the chosen
// candidates' neighbours first and unscored records after them.
TEST(MoveScores, MostCorrelatedChangeCandidates) {
  RegionSpec shape;
  shape.nSnps = 30;
  shape.seed = 9;
  const sim::SimRegion region = simulate(shape);
  auto data = makeData(region, 5, false);
  data->flagMap.insert("n_snps_top_corr", {1, "4"});
  data->values.nSnpsTopCorr = 4;
  const IntSet C = spreadConfig(*data, 3);
  const IntSet S = allSnps(data->nSNPs);
  Move move;
  Hashtable ht;
  runMove(move, C, S, *data, &ht, 3);
  const uint32_t nA = data->nSNPs - 3;
  IntSet set, A;
  std::set_difference(S.begin(), S.end(), C.begin(), C.end(), std::inserter(A, A.end()));
  for (uint32_t i = 0; i < 3; ++i) {
    // Reference choice: largest |z_a - r_aR R_RR^-1 z_R| / sqrt(n).
    IntSet R = C;
    R.erase(R.begin() + i);
    std::vector<std::pair<double, uint32_t>> scored;
    Eigen::MatrixXd RR(2, 2);
    RR << 1, data->corrData.getOneR(*R.begin(), *R.rbegin()),
        data->corrData.getOneR(*R.begin(), *R.rbegin()), 1;
    Eigen::Vector2d zR(data->sumStatsData.stats[*R.begin()].z,
                       data->sumStatsData.stats[*R.rbegin()].z);
    const Eigen::Vector2d w = RR.inverse() * zR;
    for (uint32_t a : A) {
      const double pred = data->corrData.getOneR(a, *R.begin()) * w[0] +
                          data->corrData.getOneR(a, *R.rbegin()) * w[1];
      scored.emplace_back(-std::fabs(data->sumStatsData.stats[a].z - pred), a);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    IntSet chosen;
    for (int m = 0; m < 4; ++m) chosen.insert(scored[m].second);
    for (uint32_t m = 0; m < nA; ++m) {
      const uint32_t e = i * nA + m;
      if (m < 4) {
        move.entrySet(Move::Kind::Change, e, C, &set);
        IntSet added;
        std::set_difference(set.begin(), set.end(), R.begin(), R.end(),
                            std::inserter(added, added.end()));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(chosen.count(*added.begin())) << "position " << i;
        EXPECT_TRUE(near(move.changeNbh.logPost[e], referenceLogPost(*data, set), 1e-8));
      } else {
        EXPECT_EQ(move.changeNbh.logPost[e], -kInf);
      }
    }
  }
}

// A step without a proposal. Around the one SNP of positive prior every
// neighbour has prior 0 (the search ends there as converged); around a
// configuration whose neighbours of positive prior each hold a pair above
// --corr-config the step stops the run. SNPs 0, 1 and 2 are correlated at
// 0.97, the others not at all.
TEST(MoveScores, StepWithoutProposalTellsPriorZeroFromCorrelatedPairs) {
  RegionSpec shape;
  shape.nSnps = 8;
  sim::SimRegion region = simulate(shape);
  region.R = Eigen::MatrixXd::Identity(8, 8);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j) region.R(i, j) = 0.97;
  region.z.resize(8);
  for (int i = 0; i < 8; ++i) region.z[i] = 2.0 + 0.1 * i;
  region.se.setConstant(8, 0.01);
  region.beta = region.z * 0.01;
  struct Case {
    const char* name;
    IntSet C;
    std::vector<double> priors;  // per SNP; empty: the prior on k
    bool topCorr;                // two change candidates per position
    bool empty, priorZero;
  };
  const std::vector<double> one{0, 0, 0, 0.5, 0, 0, 0, 0};
  const std::vector<double> two{0, 0, 0, 0.5, 0, 0, 0.5, 0};
  const Case cases[] = {
      {"the one SNP of positive prior", {3}, one, false, true, true},
      {"two SNPs of positive prior", {3}, two, false, false, false},
      {"SNPs of prior 0, chosen change candidates", {4, 5}, one, true, true, true},
      {"pairs above --corr-config", {0, 1, 2}, {}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = makeData(region, 4, false, 0.95, c.priors);
    if (c.topCorr) {
      data->flagMap.insert("n_snps_top_corr", {1, "2"});
      data->values.nSnpsTopCorr = 2;
    }
    Move move;
    Hashtable ht;
    runMove(move, c.C, allSnps(8), *data, &ht, 3);
    EXPECT_EQ(move.proposals.configs.empty(), c.empty);
    EXPECT_EQ(move.everyNeighbourHasPriorZero(c.C, *data), c.priorZero);
    if (!c.empty || c.priorZero) continue;
    const RunResult r = runInChild([&] { move.sampleConfig(*data); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error : Cannot continue shotgun stochastic search because of empty "
                         "neighborhood! This could happen if all causal configurations in the "
                         "neighborhood include too correlated pairs of SNPs."),
              std::string::npos)
        << r.err;
  }
}

// ---------------------------------------------------------------------------
// The offers to the store are those of the sorted neighbourhood lists.

struct OfferCase {
  const char* name;
  uint32_t capacity;
  double corrConfig;
  bool bestOnly = false;  // the store starts with the best one-SNP configuration alone
  uint32_t nSnps = 60;    // 400: neighbourhoods gathered in many chunks
  bool empty = false;     // the store starts empty
};

class MoveOffers : public ::testing::TestWithParam<OfferCase> {};

TEST_P(MoveOffers, StoreChangesAsWithSortedListsOfferedBestFirst) {
  const OfferCase& c = GetParam();
  RegionSpec shape;
  shape.nSnps = c.nSnps;
  shape.direct = true;
  shape.seed = 21;
  const sim::SimRegion region = simulate(shape);
  auto data = makeData(region, 4, false, c.corrConfig);
  const IntSet S = allSnps(data->nSNPs);
  const IntSet C = spreadConfig(*data, 2);

  // A store holding some one-SNP configurations.
  Hashtable ht;
  ht.capacity = c.capacity;
  std::vector<ConfigStats> singles;
  for (uint32_t s = 0; s < data->nSNPs; s += 3) {
    ConfigStats r;
    r.snps.insert(s);
    r.logPost = referenceLogPost(*data, r.snps);
    r.logBF = r.logPost;
    singles.push_back(r);
  }
  if (c.empty) singles.clear();
  if (c.bestOnly) {
    std::sort(singles.begin(), singles.end(),
              [](const ConfigStats& a, const ConfigStats& b) { return a.logPost > b.logPost; });
    singles.resize(1);
  }
  ht.insert(singles);
  Hashtable ref = ht;

  Move move;
  runMove(move, C, S, *data, &ht, 3);

  const Move::Kind kinds[] = {Move::Kind::Delete, Move::Kind::Change, Move::Kind::Add};
  const Move::Scores* scores[] = {&move.deleteNbh, &move.changeNbh, &move.addNbh};
  for (int q = 0; q < 3; ++q) {
    Neighborhood nbh;
    for (uint32_t e = 0; e < scores[q]->size(); ++e) {
      ConfigStats r;
      move.entrySet(kinds[q], e, C, &r.snps);
      r.logBF = scores[q]->logBF[e];
      r.logPost = scores[q]->logPost[e];
      nbh.configs.push_back(r);
    }
    nbh.sort();
    // Best first: every scored neighbour while the store has room, those
    // that reach its lowest once it is full.
    if (ref.heap.size() < ref.capacity) {
      ref.insert(nbh.configs);
    } else {
      ref.insert(nbh.getTopConfigs(ref.minLogPost()));
    }
  }
  EXPECT_EQ(ht.nConfigs, ref.nConfigs);
  EXPECT_TRUE(near(ht.logNorm, ref.logNorm, 1e-12));
  EXPECT_EQ(ht.keys, ref.keys);
  EXPECT_EQ(ht.heap.size(), ref.heap.size());
  // The held records themselves, not only their sets.
  std::map<IntSet, std::pair<double, double>> held, want;
  for (const ConfigStats& r : ht.heap) held[r.snps] = {r.logBF, r.logPost};
  for (const ConfigStats& r : ref.heap) want[r.snps] = {r.logBF, r.logPost};
  EXPECT_EQ(held, want);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, MoveOffers,
    ::testing::Values(OfferCase{"full", 15, 0.95}, OfferCase{"not_full", 5000, 0.95},
                      // skipped neighbours form an unscored tail
                      OfferCase{"not_full_tail", 5000, 0.3}, OfferCase{"full_tail", 15, 0.3},
                      // the store fills in the middle of the step's offers
                      OfferCase{"fills", 60, 0.95}, OfferCase{"fills_tail", 40, 0.3},
                      OfferCase{"fills_tail_late", 120, 0.3},
                      // most neighbours lie below the store's lowest while it has room
                      OfferCase{"high_min", 5000, 0.95, true},
                      OfferCase{"high_min_tail", 5000, 0.15, true},
                      OfferCase{"high_min_fills", 30, 0.15, true},
                      OfferCase{"chunks_not_full", 50000, 0.95, false, 400},
                      OfferCase{"chunks_full", 150, 0.95, false, 400},
                      OfferCase{"chunks_fills_tail", 300, 0.3, false, 400},
                      // the store's lowest changes from none to the first offer's
                      OfferCase{"empty_tail", 5000, 0.3, false, 60, true},
                      OfferCase{"empty_chunks_tail", 50000, 0.3, false, 400, true}),
    [](const ::testing::TestParamInfo<OfferCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Many runs on 8 threads: every one ends, with a consistent store.

TEST(SearchThreads, RepeatedRunsOnEightThreadsEndWithConsistentStore) {
  RegionSpec shape;
  shape.nSnps = 24;
  shape.seed = 4;
  const sim::SimRegion region = simulate(shape);
  for (int rep = 0; rep < 60; ++rep) {
    const bool large = rep % 2 == 1;
    auto data = makeData(region, rep % 3 == 0 ? 6 : 3, large);
    FlagValues values = data->values;
    values.nIter = 40 + rep % 7;
    values.nConvSss = 20;
    values.nConfigsTop = rep % 4 == 0 ? 30 : 50000;
    Masterfile masterfile;
    Search search(FlagMap(), values, masterfile, Regionfiles(), *data);
    seedSearch(search, 100 + rep);  // a failing repetition can be replayed
    Log log;
    testing::internal::CaptureStdout();
    runSearch(search, log, 8);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(out.find("configurations evaluated ("), std::string::npos);
    const Hashtable& ht = search.hashtable;
    ASSERT_LE(ht.heap.size(), values.nConfigsTop);
    ASSERT_EQ(ht.keys.size(), ht.heap.size());
    for (const ConfigStats& r : ht.heap) {
      ASSERT_TRUE(ht.keys.count(r.snps));
      ASSERT_TRUE(near(r.logPost, referenceLogPost(*data, r.snps), 1e-8));
    }
    ASSERT_FALSE(search.current.empty());
    ASSERT_LE(search.current.size(), data->values.nCausalSnps);
  }
}

// ---------------------------------------------------------------------------
// A configuration that the search does not score is never scored, stored or
// drawn: SNPs 0, 1 and 2 together, whose correlation matrix is not positive
// definite (indefiniteRegion), or whose z-scores it cannot produce
// (overfitRegion).

namespace {

struct TripleRegion {
  const char* name;
  sim::SimRegion (*region)();
  std::vector<double> smallGrid, largeGrid;
  const char* priorStd;  // --prior-std of smallGrid, for the program
  double minLog10BF;     // the small form's score of the three, untested
};

const TripleRegion kTriples[] = {
    {"indefinite", indefiniteRegion, {0.0004}, {0.0004, 0.0025}, "0.02", 50.0},
    {"overfit", overfitRegion, {0.0025}, {0.0025, 0.01}, "0.05", 28.0},
};

std::unique_ptr<Data> tripleData(const TripleRegion& t, uint32_t K, bool large) {
  fixture::DataOptions o;
  o.K = K;
  o.priorVar = large ? t.largeGrid : t.smallGrid;
  o.smallEffects = !large;
  o.countUsed = true;
  return fixture::regionData(t.region(), o);
}

bool holdsTriple(const IntSet& set) { return set.count(0) && set.count(1) && set.count(2); }

// overfitRegion at n = 29000, where the three fit (z'R^-1 z = 28884), with
// the z-score of SNP 3, which is uncorrelated with them, raised to 14: the
// three with SNP 3 reach 29080 and are refused. Of the tests of an added SNP
// only the exact one, after the bound that passes most candidates, sees it.
sim::SimRegion marginRegion() {
  sim::SimRegion reg = overfitRegion();
  reg.nSamples = 29000;
  reg.z[3] = 14.0;
  reg.beta[3] = 0.14;
  return reg;
}

const TripleRegion kMargin = {"overfit at the margin", marginRegion, {0.0025}, {0.0025}, "", 0.0};

}  // namespace

TEST(RefusedTriple, FixturesScoreTheTripleWithoutTheTest) {
  // Without a test the small form scores the triple far above any other
  // configuration.
  for (const TripleRegion& t : kTriples) {
    SCOPED_TRACE(t.name);
    auto data = tripleData(t, 5, false);
    const IntSet triple{0, 1, 2};
    SumData d;
    data->sumStatsData.getZ(triple, &d);
    data->corrData.getR(&d);
    BF bf;
    Config(data->nSamples, data->values.priorVar).multipleSNPs_BF_small4(d.z, d.R, &bf);
    ASSERT_TRUE(std::isfinite(bf.logBF));
    EXPECT_GT(bf.logBF / std::log(10.0), t.minLog10BF);
    EXPECT_EQ(referenceLogPost(*data, triple), -kInf);
    forEachConfig(10, 5, [&](const IntSet& set) {
      EXPECT_EQ(corrAdmissible(*data, set), !holdsTriple(set)) << set.size();
    });
  }
}

// Every neighbour of a step gets its own configuration's score, the refused
// ones (all that hold the triple in the first two regions) minus infinity, on
// each path.
TEST(RefusedTriple, EveryNeighbourScoredAsItsConfiguration) {
  struct Case {
    const char* name;
    IntSet C;
    uint32_t K;
    bool large;
    int threads;
  };
  const Case common[] = {
      {"pair, full matrix", {0, 1}, 5, false, 3},
      {"pair, large effects", {0, 1}, 5, true, 2},
      {"four, full matrix", {0, 1, 3, 4}, 6, false, 4},
      {"five, Cholesky updates", {0, 1, 3, 4, 5}, 6, false, 3},
      {"five at the limit", {0, 2, 3, 4, 5}, 5, false, 2},
      // A current configuration that is itself refused takes the full-matrix
      // path, which tests every neighbour.
      {"five holding the triple", {0, 1, 2, 4, 5}, 6, false, 3},
  };
  std::vector<std::pair<const TripleRegion*, Case>> cases;
  for (const TripleRegion& t : kTriples)
    for (const Case& c : common) cases.emplace_back(&t, c);
  cases.emplace_back(&kMargin, Case{"the triple, full matrix", {0, 1, 2}, 5, false, 3});
  cases.emplace_back(&kMargin, Case{"five, Cholesky updates", {0, 1, 2, 4, 5}, 6, false, 2});
  for (const auto& [t, c] : cases) {
    SCOPED_TRACE(std::string(t->name) + ": " + c.name);
    auto data = tripleData(*t, c.K, c.large);
    const IntSet S = allSnps(10);
    Move move;
    Hashtable ht;
    runMove(move, c.C, S, *data, &ht, c.threads);
    const uint32_t k = static_cast<uint32_t>(c.C.size());
    const uint32_t nA = 10 - k;
    int refused = 0, finite = 0;
    auto check = [&](Move::Kind kind, const Move::Scores& sc, uint32_t n, bool multi) {
      IntSet set;
      for (uint32_t e = 0; e < n; ++e) {
        move.entrySet(kind, e, c.C, &set);
        const double ref = multi ? referenceMulti(*data, set) : referenceLogPost(*data, set);
        if (t != &kMargin) {
          EXPECT_EQ(ref == -kInf, holdsTriple(set)) << e;
        }
        if (ref == -kInf) {
          ++refused;
          EXPECT_EQ(sc.logPost[e], -kInf) << e;
          EXPECT_EQ(sc.logBF[e], -kInf) << e;
        } else {
          ++finite;
          EXPECT_TRUE(near(sc.logPost[e], ref, 1e-8))
              << e << ": " << sc.logPost[e] << " vs " << ref;
        }
      }
    };
    check(Move::Kind::Delete, move.deleteNbh, k, true);
    check(Move::Kind::Change, move.changeNbh, k * nA, false);
    if (k < c.K) check(Move::Kind::Add, move.addNbh, nA, false);
    EXPECT_GT(refused, 0);
    EXPECT_GT(finite, 0);
    for (const ConfigStats& r : move.proposals.configs) EXPECT_TRUE(corrAdmissible(*data, r.snps));
    for (const ConfigStats& r : ht.heap) EXPECT_TRUE(corrAdmissible(*data, r.snps));
  }
}

// Seeded searches on several team sizes store no configuration holding the
// triple and agree with the enumeration that leaves such configurations out.
TEST(RefusedTriple, SearchesMatchTheEnumerationWithoutTheTriple) {
  for (const TripleRegion& t : kTriples) {
    auto data = tripleData(t, 5, false);
    std::vector<std::pair<IntSet, double>> all;
    double logZ = -kInf;
    forEachConfig(10, 5, [&](const IntSet& set) {
      const double lp = referenceLogPost(*data, set);
      all.emplace_back(set, lp);
      if (std::isfinite(lp)) logZ = lae(logZ, lp);
    });
    for (uint32_t seed : {1u, 2u, 3u}) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(t.name) + ", seed " + std::to_string(seed) + ", " +
                     std::to_string(threads) + " threads");
        const auto search = fixedSearch(*data, 600, seed, threads);
        const Hashtable& ht = search->hashtable;
        std::map<IntSet, double> stored;
        uint32_t largest = 0;
        for (const ConfigStats& r : ht.heap) {
          EXPECT_FALSE(holdsTriple(r.snps));
          stored[r.snps] = r.logPost;
          largest = std::max<uint32_t>(largest, static_cast<uint32_t>(r.snps.size()));
        }
        EXPECT_EQ(largest, 5u);  // the Cholesky path was taken
        // The walk stays near the strongest configurations: the ones far
        // from them, each of a small share, are not all visited.
        for (const auto& [set, lp] : all) {
          auto it = stored.find(set);
          if (it != stored.end()) {
            EXPECT_TRUE(near(it->second, lp, 1e-8));
          }
          if (std::isfinite(lp) && std::exp(lp - logZ) > 1e-3) {
            EXPECT_NE(it, stored.end()) << "missing configuration of share " << std::exp(lp - logZ);
          }
        }
        EXPECT_LT(logZ - ht.logNorm, 0.05) << ht.logNorm << " vs " << logZ;
      }
    }
  }
}

// The real program on the fixtures' files, on several team sizes, twice each
// (each run seeds itself from the clock): it ends normally, writes .snp and
// .config, reports no configuration holding the triple, sane Bayes factors
// and every heritability inside its interval.
TEST(RefusedTriple, ProgramRunsNeverReportTheTriple) {
  for (const TripleRegion& t : kTriples) {
    const sim::SimRegion region = t.region();
    const std::string dir = scratchDir("refused_triple");
    const sim::DatasetFiles files = sim::writeDataset(region, dir + "/r");
    const std::vector<std::string> cols{"z", "ld", "snp", "config", "cred", "n_samples"};
    sim::writeMasterFile(dir + "/master", cols, {sim::masterRow(files, cols)});
    for (const char* threads : {"1", "1", "4", "4", "8", "8"}) {
      SCOPED_TRACE(std::string(t.name) + ", " + threads + " threads");
      const RunResult run = runQuellar({"--sss", "--in-files", dir + "/master", "--prior-std",
                                        t.priorStd, "--n-threads", threads});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      std::istringstream config(readFile(files.config));
      std::string line;
      std::getline(config, line);  // header
      int lines = 0;
      while (std::getline(config, line)) {
        ++lines;
        std::istringstream f(line);
        std::string rank, set, prob, log10bf, odds, k, probK, h2, ci;
        f >> rank >> set >> prob >> log10bf >> odds >> k >> probK >> h2 >> ci;
        const std::string in = "," + set + ",";
        EXPECT_FALSE(in.find("," + region.rsid[0] + ",") != std::string::npos &&
                     in.find("," + region.rsid[1] + ",") != std::string::npos &&
                     in.find("," + region.rsid[2] + ",") != std::string::npos)
            << line;
        EXPECT_LT(std::stod(log10bf), 20.0) << line;
        const double lower = std::stod(ci.substr(0, ci.find(',')));
        const double upper = std::stod(ci.substr(ci.find(',') + 1));
        EXPECT_GE(std::stod(h2), 0.0) << line;
        EXPECT_LE(lower, std::stod(h2)) << line;
        EXPECT_GE(upper, std::stod(h2)) << line;
      }
      EXPECT_GT(lines, 10);
      const std::string snp = readFile(files.snp);
      EXPECT_EQ(std::count(snp.begin(), snp.end(), '\n'), 11) << snp;  // header and ten SNPs
    }
  }
}
