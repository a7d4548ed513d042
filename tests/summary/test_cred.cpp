/*
 * Tests of the credible-set stage. A region's Data is built straight from a simulated region, and
 * Cred is run on one entry the way the search hands it over. Its sets, per-set Bayes factors,
 * Bayes-factor matrix and LD summaries are then compared with expectedSet, which rebuilds each set
 * from scratch from the reference small-effect Bayes factor and the prior. Further tests cover how
 * the refinement passes stop, the exact .cred/.bf layouts and names, the normalisation inside
 * Neighborhood::getCredSet, how Search gathers entries from its store or from the conditional
 * steps, and full runs of the binary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "common/bf_util.h"
#include "common/data_fixture.h"
#include "common/search_fixture.h"
#include "common/testutil.h"
#include "input/data.h"
#include "input/masterfile.h"
#include "input/regionfiles.h"
#include "model/search.h"
#include "simwriters.h"
#include "summary/cred.h"
#include "summary/snps.h"

namespace {

// Unscorable configurations and the base's own SNPs are marked with minus infinity, and the tests
// compare that value exactly rather than with a tolerance.
const double kInf = std::numeric_limits<double>::infinity();

// A region's Data filled directly from a simulated region (small effects,
// prior on k of K causal SNPs, or per-SNP priors when given).
std::unique_ptr<Data> makeData(const sim::SimRegion& reg, uint32_t K, double priorVar,
                               const std::vector<double>& snpPriors = {}) {
  // K bounds the number of causal SNPs in the prior; a single prior variance is given; an empty
  // snpPriors vector leaves the prior on k in use.
  fixture::DataOptions o;
  o.K = K;
  o.priorVar = {priorVar};
  o.snpPriors = snpPriors;
  return fixture::regionData(reg, o);
}

// The small-effect log Bayes factor as a ratio of multivariate normal
// densities of z, under R + n t R R against R, through eigen-decompositions.
double logBFIndependent(const sim::SimRegion& reg, const IntSet& C, double t) {
  const int k = static_cast<int>(C.size());
  // The empty configuration scores 0, so a one-SNP configuration's base has reference 0 and its
  // column holds plain log Bayes factors.
  if (k == 0) return 0.0;
  std::vector<uint32_t> s(C.begin(), C.end());
  Eigen::VectorXd z(k);
  Eigen::MatrixXd R(k, k);
  for (int a = 0; a < k; ++a) {
    z(a) = reg.z(s[a]);
    for (int b = 0; b < k; ++b) {
      R(a, b) = reg.corr(s[a], s[b]);
      // A pair above 0.95 makes the configuration unscorable, matching the binary's default
      // correlation threshold; the check runs while R is filled, so the reference is never called
      // for such a set.
      if (a != b && std::fabs(R(a, b)) > 0.95) return -kInf;
    }
  }
  // Natural-log Bayes factor, with the sample count and the prior variance t.
  return bftest::smallBFReference(z, R, reg.nSamples, t);
}

// Everything Cred reports for one position, recomputed for comparison.
struct ExpectedSet {
  std::vector<std::pair<uint32_t, double>> members;  // most probable first
  double logBFSignal;
  Eigen::VectorXd bfColumn;  // natural log, -inf for the base's SNPs
  // The SNP with the highest log posterior when it stands in for the removed one.
  uint32_t best;
};

// The credible set of SNP s of configuration C computed from scratch.
ExpectedSet expectedSet(const sim::SimRegion& reg, const Data& data, const IntSet& C, uint32_t s,
                        double t, double probCred) {
  const uint32_t m = reg.nSnps();
  // The base is C without s; every SNP outside the base, s included, is tried as the replacement.
  IntSet base = C;
  base.erase(s);
  // All bfColumn entries are relative to this reference: log BF(base plus j) minus log BF(base).
  const double ref = logBFIndependent(reg, base, t);
  std::vector<uint32_t> js;
  std::vector<double> lb, lp, prior;
  ExpectedSet out;
  out.bfColumn = Eigen::VectorXd::Constant(m, -kInf);
  for (uint32_t j = 0; j < m; ++j) {
    // Base SNPs are no candidate, so their column entry stays minus infinity.
    if (base.count(j)) continue;
    IntSet c = base;
    c.insert(j);
    js.push_back(j);
    lb.push_back(logBFIndependent(reg, c, t));
    // getProbConfig gives a log prior: it is added to a log Bayes factor here and exponentiated
    // below.
    prior.push_back(data.priork.getProbConfig(c));
    lp.push_back(lb.back() + prior.back());
    out.bfColumn(j) = lb.back() - ref;
  }
  // Log-sum-exp with the maximum subtracted; an unscorable neighbour adds exp(-inf) = 0 to the
  // sum.
  const double mx = *std::max_element(lp.begin(), lp.end());
  double sum = 0;
  for (double v : lp) sum += std::exp(v - mx);
  std::vector<std::size_t> order(js.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps ascending SNP order among equal posteriors, so ties come out in a fixed
  // order.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return lp[a] > lp[b]; });
  double cum = 0, priorSum = 0;
  std::vector<std::size_t> kept;
  // The SNP that makes the cumulative posterior reach probCred is kept: with posteriors 0.6, 0.3,
  // 0.1 and probCred 0.85, 0.6 falls short and 0.9 stops the loop with two members.
  for (std::size_t o : order) {
    kept.push_back(o);
    cum += std::exp(lp[o] - mx) / sum;
    if (cum >= probCred) break;
  }
  // Priors are renormalised over the kept members only.
  for (std::size_t o : kept) priorSum += std::exp(prior[o]);
  double signal = 0;
  for (std::size_t o : kept) {
    out.members.push_back({js[o], std::exp(lp[o] - mx) / sum});
    // The signal's Bayes factor is the prior-weighted mean of the members' Bayes factors against
    // the base.
    signal += std::exp(lb[o] - ref) * std::exp(prior[o]) / priorSum;
  }
  out.logBFSignal = std::log(signal);
  // order[0] is the neighbour with the highest log posterior.
  out.best = js[order[0]];
  return out;
}

// Every causal SNP gets the same effect; the sample count is fixed at 4000.
sim::SimRegion simulate(uint32_t m, std::vector<uint32_t> causal, double effect, uint64_t seed) {
  sim::SimParams p;
  p.nSnps = m;
  p.nSamples = 4000;
  p.causal = causal;
  p.effects.assign(causal.size(), effect);
  p.seed = seed;
  return sim::simulateRegion(p);
}

// Runs the credible sets of one entry as the search hands it over.
Cred runCred(const Data& data, const IntSet& config, uint32_t k, double probCred) {
  // A single entry of weight 1 and size k, with every SNP a candidate; the per-entry output
  // vectors are sized to that one entry before compute runs.
  Cred cred;
  cred.inputs = {TopConfigK{config, 1.0, k}};
  for (uint32_t j = 0; j < data.nSNPs; ++j) cred.candidates.insert(j);
  cred.nCandidates = data.nSNPs;
  cred.meta = data.sumStatsData.meta;
  cred.logBFSignal.resize(1);
  cred.bfMatrix.resize(1);
  cred.ldSummary.resize(1);
  cred.sets.resize(1);
  cred.compute(probCred, &data);
  return cred;
}

void checkAgainstIndependent(const sim::SimRegion& reg, const Data& data, const Cred& cred,
                             double t, double probCred) {
  // C is the configuration after refinement, not the one runCred was started from.
  const IntSet& C = cred.inputs[0].config;
  // The comparison only holds when the passes ended on a configuration that no longer changes.
  ASSERT_TRUE(cred.stable);
  ASSERT_EQ(cred.sets[0].size(), C.size());
  uint32_t l = 0;
  // Positions l follow C's ascending order, as do the sets and the matrix columns.
  for (uint32_t s : C) {
    SCOPED_TRACE("position " + std::to_string(l));
    ExpectedSet want = expectedSet(reg, data, C, s, t, probCred);
    EXPECT_EQ(want.best, s);  // the refined configuration is a fixed point
    const Cred::CredSet& got = cred.sets[0][l];
    ASSERT_EQ(got.size(), want.members.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::get<0>(got[i]), want.members[i].first) << i;
      EXPECT_EQ(std::get<1>(got[i]), reg.rsid[want.members[i].first]);
      EXPECT_NEAR(std::get<2>(got[i]), want.members[i].second, 1e-9);
    }
    EXPECT_NEAR(cred.logBFSignal[0][l], want.logBFSignal, 1e-7);
    for (uint32_t j = 0; j < data.nSNPs; ++j) {
      // Infinite entries are compared exactly, since EXPECT_NEAR cannot handle infinity.
      if (std::isinf(want.bfColumn(j)))
        EXPECT_EQ(cred.bfMatrix[0](j, l), want.bfColumn(j)) << j;
      else
        EXPECT_NEAR(cred.bfMatrix[0](j, l), want.bfColumn(j), 1e-7) << j;
    }
    ++l;
  }
}

}  // namespace

TEST(Cred, OneSignalMovesToTheBestSnpAndMatchesIndependentSets) {
  const sim::SimRegion reg = simulate(40, {17}, 0.07, 5);
  const double t = 0.05 * 0.05;
  auto data = makeData(reg, 3, t);
  // Start away from the signal: the refinement moves to the best one-SNP
  // configuration and a second pass confirms it.
  Cred cred = runCred(*data, {2}, 1, 0.95);
  const IntSet& C = cred.inputs[0].config;
  ASSERT_EQ(C.size(), 1u);
  // For a one-SNP configuration the base is empty, so expectedSet gives the same best SNP
  // whichever start SNP is removed.
  EXPECT_EQ(*C.begin(), expectedSet(reg, *data, {2}, 2, t, 0.95).best);
  checkAgainstIndependent(reg, *data, cred, t, 0.95);
  // The true causal SNP is in the set.
  bool found = false;
  for (const auto& member : cred.sets[0][0]) found |= std::get<0>(member) == 17;
  EXPECT_TRUE(found);
}

TEST(Cred, TwoSignalsWithPerSnpPriors) {
  const std::vector<uint32_t> causal{8, 30};
  for (uint64_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    const sim::SimRegion reg = simulate(45, causal, 0.08, seed);
    const double t = 0.1 * 0.1;
    // Uneven per-SNP priors make the members' prior weights in the signal's
    // Bayes factor differ.
    std::vector<double> priors(45);
    // Priors cycle through 0.005 to 0.011 with period 7.
    for (uint32_t i = 0; i < 45; ++i) priors[i] = 0.005 + 0.001 * (i % 7);
    for (bool snpPriors : {false, true}) {
      // The same region is run once with the prior on k and once with per-SNP priors.
      auto data = makeData(reg, 4, t, snpPriors ? priors : std::vector<double>{});
      // Each start SNP sits one position away from a causal SNP, so the refinement has to move
      // both.
      Cred cred = runCred(*data, {causal[0] + 1, causal[1] - 1}, 2, 0.9);
      checkAgainstIndependent(reg, *data, cred, t, 0.9);
      for (uint32_t c : causal) {
        bool found = false;
        for (const auto& set : cred.sets[0])
          for (const auto& member : set) found |= std::get<0>(member) == c;
        EXPECT_TRUE(found) << "causal SNP " << c;
      }
      // LD summary of each set from its members' correlations.
      for (std::size_t n = 0; n < cred.sets[0].size(); ++n) {
        const auto& set = cred.sets[0][n];
        std::vector<double> r;
        for (std::size_t a = 0; a < set.size(); ++a)
          for (std::size_t b = a + 1; b < set.size(); ++b)
            r.push_back(std::fabs(reg.corr(std::get<0>(set[a]), std::get<0>(set[b]))));
        // A one-member set has no pairs, and its summary column is all ones.
        if (r.empty()) {
          EXPECT_EQ(cred.ldSummary[0].col(n), Eigen::Vector3d::Ones());
          continue;
        }
        std::sort(r.begin(), r.end());
        // With an even count the median is the mean of the two middle values.
        const double median =
            r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
        // Row 0 is the minimum, row 1 the mean and row 2 the median; the minimum and median are
        // chosen values, so they must match exactly.
        EXPECT_EQ(cred.ldSummary[0](0, n), r.front());
        EXPECT_NEAR(cred.ldSummary[0](1, n), std::accumulate(r.begin(), r.end(), 0.0) / r.size(),
                    1e-12);
        EXPECT_EQ(cred.ldSummary[0](2, n), median);
      }
    }
  }
}

TEST(Cred, TeamWaitingAtTheBarrierGivesTheSameBits) {
  // A weak signal in a long region: thousands of neighbours per step and
  // credible sets of hundreds of members, so the scoring and the LD summary
  // are shared by the team as tasks; every result must be bit for bit the one
  // of a thread alone.
  const sim::SimRegion reg = simulate(1500, {300, 1100}, 0.03, 4);
  const double t = 0.05 * 0.05;
  auto data = makeData(reg, 3, t);
  const Cred alone = runCred(*data, {290, 1110}, 2, 0.95);
  std::size_t largest = 0;
  for (const auto& set : alone.sets[0]) largest = std::max(largest, set.size());
  ASSERT_GT(largest, 400u);  // above the pair count that the team shares
  // memcmp compares the doubles byte for byte, so even a last-bit rounding difference between team
  // and single thread fails.
  auto sameBits = [](const auto& a, const auto& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  for (int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    // parallel plus single: one thread calls runCred while the rest of the team is free to take
    // the tasks it creates.
    Cred team;
#pragma omp parallel num_threads(threads)
#pragma omp single
    team = runCred(*data, {290, 1110}, 2, 0.95);
    EXPECT_EQ(team.inputs[0].config, alone.inputs[0].config);
    EXPECT_EQ(team.sets[0], alone.sets[0]);
    EXPECT_TRUE(sameBits(team.logBFSignal[0], alone.logBFSignal[0]));
    EXPECT_TRUE(sameBits(team.bfMatrix[0], alone.bfMatrix[0]));
    EXPECT_TRUE(sameBits(team.ldSummary[0], alone.ldSummary[0]));
  }
}

TEST(Cred, PositionWithoutScoreableNeighboursKeepsItsSnp) {
  // Every pair of the three SNPs is above the correlation threshold, so no
  // two-SNP configuration can be scored: both positions keep their SNP (not
  // SNP 0) and have no set; their columns are "NA" in both files.
  sim::SimRegion reg = simulate(3, {0}, 0.05, 3);
  // R is replaced by a matrix in which every pair is above the 0.95 threshold.
  reg.R.resize(3, 3);
  reg.R << 1, 0.97, 0.96, 0.97, 1, 0.97, 0.96, 0.97, 1;
  auto data = makeData(reg, 2, 0.0025);
  // k = 2 starting from {1, 2}; no neighbour can replace either SNP.
  Cred cred = runCred(*data, {1, 2}, 2, 0.95);
  EXPECT_EQ(cred.inputs[0].config, IntSet({1, 2}));
  EXPECT_TRUE(cred.stable);
  ASSERT_EQ(cred.sets[0].size(), 2u);
  EXPECT_TRUE(cred.sets[0][0].empty());
  EXPECT_TRUE(cred.sets[0][1].empty());

  const std::string dir = scratchDir("cred_na");
  // Outside the conditional mode the written names get k appended: r.cred2 and r.bf2.
  cred.write(false, dir + "/r.cred");
  cred.writeBF(false, dir + "/r.cred", data->sumStatsData.meta);
  // The probability line shows the pK of 1 that runCred sets.
  EXPECT_EQ(readFile(dir + "/r.cred2"),
            "# Post-Pr(# of causal SNPs is 2) = 1\n"
            "#log10bf NA NA NA NA\n"
            "#min(|ld|) NA NA NA NA\n"
            "#mean(|ld|) NA NA NA NA\n"
            "#median(|ld|) NA NA NA NA\n"
            "index cred1 prob1 cred2 prob2\n");
  // Each .bf row, NA-only ones included, ends with a blank.
  EXPECT_EQ(readFile(dir + "/r.bf2"), "index rsid bf1 bf2\n1 " + reg.rsid[0] + " NA NA \n2 " +
                                          reg.rsid[1] + " NA NA \n3 " + reg.rsid[2] + " NA NA \n");
}

// A configuration that the search does not score (a correlation matrix that
// is not positive definite, or z-scores that it cannot produce) is left out
// of a credible set's neighbourhood, as the search leaves it out: SNP 2 never
// joins SNPs 0 and 1.
TEST(Cred, RefusedNeighbourIsNotScored) {
  struct Case {
    const char* name;
    sim::SimRegion region;
    double priorVar;
  };
  const Case cases[] = {
      {"not positive definite", searchtest::indefiniteRegion(), 0.0004},
      {"z-scores the correlations cannot produce", searchtest::overfitRegion(), 0.0025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = makeData(c.region, 3, c.priorVar);
    // The scorer's settings: sample count and prior variance.
    const Config config(data->nSamples, data->values.priorVar);
    Cred alone;
    // {0, 1, 2} is the one refused configuration, while sets holding just two of those SNPs still
    // score finite.
    EXPECT_EQ(alone.computeStats(IntSet{0, 1, 2}, config, data.get()), -kInf);
    EXPECT_TRUE(std::isfinite(alone.computeStats(IntSet{0, 1, 3}, config, data.get())));
    EXPECT_TRUE(std::isfinite(alone.computeStats(IntSet{1, 2, 5}, config, data.get())));

    Cred cred = runCred(*data, {0, 1, 5}, 3, 0.95);
    ASSERT_TRUE(cred.stable);
    const IntSet& C = cred.inputs[0].config;
    ASSERT_EQ(C.size(), 3u);
    int checked = 0;
    uint32_t l = 0;
    for (uint32_t s : C) {
      IntSet base = C;
      base.erase(s);
      // Only a base holding both 0 and 1 could place SNP 2 next to them; with three SNPs in C,
      // exactly one position has such a base.
      if (base.count(0) && base.count(1)) {
        ++checked;
        EXPECT_EQ(cred.bfMatrix[0](2, l), -kInf);
        for (const auto& member : cred.sets[0][l]) EXPECT_NE(std::get<0>(member), 2u);
      }
      for (uint32_t j = 0; j < data->nSNPs; ++j) {
        if (base.count(j) || j == s) continue;
        IntSet with = base;
        with.insert(j);
        // A neighbour's entry is finite unless the neighbour is the whole refused set {0, 1, 2}.
        EXPECT_EQ(std::isfinite(cred.bfMatrix[0](j, l)),
                  !(with.count(0) && with.count(1) && with.count(2)))
            << j << " at " << l;
      }
      ++l;
    }
    EXPECT_EQ(checked, 1);
  }
}

TEST(Cred, EmptyConfigurationHasNoSets) {
  const sim::SimRegion reg = simulate(5, {1}, 0.05, 4);
  auto data = makeData(reg, 2, 0.0025);
  // An empty configuration with k = 3 gives zero sets and an LD summary of three rows and no
  // columns.
  Cred cred = runCred(*data, {}, 3, 0.95);
  EXPECT_TRUE(cred.stable);
  EXPECT_TRUE(cred.sets[0].empty());
  EXPECT_TRUE(cred.logBFSignal[0].empty());
  EXPECT_EQ(cred.ldSummary[0].rows(), 3);
  EXPECT_EQ(cred.ldSummary[0].cols(), 0);
  const std::string dir = scratchDir("cred_empty");
  // pK is set by hand so the probability line shows a value other than 1.
  cred.inputs[0].pK = 0.25;
  cred.write(false, dir + "/x.cred");
  cred.writeBF(false, dir + "/x.cred", data->sumStatsData.meta);
  EXPECT_EQ(readFile(dir + "/x.cred3"),
            "# Post-Pr(# of causal SNPs is 3) = 0.25\n#log10bf \n#min(|ld|) \n#mean(|ld|) \n"
            "#median(|ld|) \nindex \n");
  const std::string bf = readFile(dir + "/x.bf3");
  // Only the header and the first SNP row are compared: the substring ends at the first newline
  // after offset 12.
  EXPECT_EQ(bf.substr(0, bf.find('\n', 12) + 1), "index rsid \n1 " + reg.rsid[0] + " \n");
}

TEST(Cred, PassesStopWhenAConfigurationRepeats) {
  struct Case {
    const char* name;
    IntSet start;
    std::vector<std::vector<uint32_t>> replacements;  // per pass, per position
    IntSet final;
    bool stable;
    int passes;
  };
  const std::vector<Case> cases = {
      {"unchanged at once", {1, 2}, {{1, 2}}, {1, 2}, true, 1},
      {"one move then stable", {1, 2}, {{3, 2}, {2, 3}}, {2, 3}, true, 2},
      // {1,2} -> {2,3} -> {1,2}: a cycle; stop at the last pass's start {2,3}
      {"two-cycle", {1, 2}, {{3, 2}, {2, 1}}, {2, 3}, false, 2},
      {"three-cycle", {5}, {{6}, {7}, {5}}, {7}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntSet config = c.start;
    // pass starts at -1 so the first pass-start callback makes it 0, the index into replacements.
    int pass = -1;
    std::vector<IntSet> starts;
    // The first callback receives each pass's starting configuration; the second receives a
    // position and its SNP and returns the replacement.
    const bool stable = Cred::runPasses(
        config,
        [&](const IntSet& old) {
          ++pass;
          starts.push_back(old);
        },
        [&](uint32_t l, uint32_t s) {
          EXPECT_EQ(*(starts.back().begin() + l), s);  // ascending positions of the pass start
          return c.replacements.at(pass).at(l);
        });
    // In the one-move case pass 1 starts at {2, 3} and keeps both SNPs, so it is stable after two
    // passes; in the three-cycle, {5} -> {6} -> {7} -> {5} repeats the first start and stops
    // unstable at {7}.
    EXPECT_EQ(stable, c.stable);
    EXPECT_EQ(config, c.final);
    EXPECT_EQ(pass + 1, c.passes);
  }
}

TEST(CredFiles, ExactLayoutsAndNames) {
  Cred cred;
  // One entry of three SNPs for k = 3, with posterior probability 0.625 on that k.
  cred.inputs = {TopConfigK{{4, 7, 9}, 0.625, 3}};
  cred.nCandidates = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    Meta m;
    m.rsid = "rs" + std::to_string(i + 1);
    m.chromosome = "1";
    m.position = i;
    m.alleles = {"A", "G"};
    // Meta records are keyed by SNP and map to the SNP's index.
    cred.meta.insert(MetaMap::value_type(m, i));
  }
  // Three sets whose natural-log Bayes factors are 2, 9 and 5: columns in the
  // order second, third, first.
  cred.logBFSignal = {{2 * kLn10, 9 * kLn10, 5 * kLn10}};
  // Each member is a tuple whose first three fields are index, rsid and posterior probability;
  // members are listed most probable first.
  cred.sets = {{{{0, "rs1", 0.5, 0.0}, {1, "rs2", 0.3, 0.0}, {2, "rs3", 0.2, 0.0}},
                {{1, "rs2", 1.0, 0.0}},
                {{2, "rs3", 0.75, 0.0}, {0, "rs1", 0.25, 0.0}}}};
  cred.ldSummary = {Eigen::MatrixXd(3, 3)};
  cred.ldSummary[0] << 0.1, 1, 0.3, 0.2, 1, 0.4, 0.25, 1, 0.5;
  cred.bfMatrix = {Eigen::MatrixXd(3, 3)};
  // Rows are SNPs and columns are sets, in natural log, with minus infinity where a SNP is in the
  // set's base.
  cred.bfMatrix[0] << 1 * kLn10, -kInf, 3 * kLn10, 0.5 * kLn10, 2 * kLn10, -kInf, -kInf, 7 * kLn10,
      0;
  // Sets are ordered by Bayes factor, highest first: 9 for set 1, then 5 for set 2, then 2 for set
  // 0.
  EXPECT_EQ(cred.sortCredSets(0), (std::vector<uint32_t>{1, 2, 0}));

  const std::string dir = scratchDir("cred_files");
  cred.write(false, dir + "/r1.cred");
  cred.writeBF(false, dir + "/r1.cred", cred.meta);
  // Columns follow the sorted order and values are printed in log10. Each summary line has NA in
  // the probability slot, and shorter sets are padded with NA down to the longest set.
  EXPECT_EQ(readFile(dir + "/r1.cred3"),
            "# Post-Pr(# of causal SNPs is 3) = 0.625\n"
            "#log10bf 9 NA 5 NA 2 NA\n"
            "#min(|ld|) 1 NA 0.3 NA 0.1 NA\n"
            "#mean(|ld|) 1 NA 0.4 NA 0.2 NA\n"
            "#median(|ld|) 1 NA 0.5 NA 0.25 NA\n"
            "index cred1 prob1 cred2 prob2 cred3 prob3\n"
            "1 rs2 1 rs3 0.75 rs1 0.5\n"
            "2 NA NA rs1 0.25 rs2 0.3\n"
            "3 NA NA NA NA rs3 0.2\n");
  // The .bf columns are reordered too: rs1's row (1, -inf, 3) becomes (-inf, 3, 1).
  EXPECT_EQ(readFile(dir + "/r1.bf3"),
            "index rsid bf1 bf2 bf3\n"
            "1 rs1 -inf 3 1 \n"
            "2 rs2 2 -inf 0.5 \n"
            "3 rs3 7 0 -inf \n");

  // The conditional mode: no number, no probability line.
  cred.write(true, dir + "/c.cred");
  cred.writeBF(true, dir + "/c.cred", cred.meta);
  EXPECT_EQ(readFile(dir + "/c.cred").substr(0, 9), "#log10bf ");
  EXPECT_TRUE(fileExists(dir + "/c.bf"));

  struct Name {
    bool cond;
    std::string path;
    uint32_t k;
    std::string cred, bf;
  };
  for (const Name& n : std::vector<Name>{{false, "r1.cred", 2, "r1.cred2", "r1.bf2"},
                                         {false, "out/cred", 2, "out/cred2", "out/cred.bf2"},
                                         {false, "run.1/cred", 2, "run.1/cred2", "run.bf2"},
                                         {true, "r1.cred", 4, "r1.cred", "r1.bf"}}) {
    // The .cred name appends k to the given path. The .bf name replaces the text from the path's
    // last dot, wherever it lies, with .bf plus k ("run.1/cred" gives "run.bf2"), or appends it
    // when there is no dot. The conditional mode adds no number.
    EXPECT_EQ(Regionfiles::credFileName(n.cond, n.path, n.k), n.cred);
    EXPECT_EQ(Regionfiles::bfFileName(n.cond, n.path, n.k), n.bf);
  }
}

TEST(CredSets, GetCredSetKeepsUpToTheCredibleMass) {
  struct Case {
    double probCred;
    std::size_t kept;
  };
  // Posterior 0.6, 0.3, 0.1 (unsorted on entry); log priors 0 and log 3.
  for (const Case& c : std::vector<Case>{{0.5, 1}, {0.6, 1}, {0.85, 2}, {0.95, 3}, {2.0, 3}}) {
    Neighborhood nbh;
    const IntSet base{1};
    const std::vector<std::tuple<uint32_t, double, double>> entries{
        {5, std::log(0.3), std::log(3.0)}, {0, std::log(0.6), 0.0}, {9, std::log(0.1), 0.0}};
    for (auto [snp, lp, prior] : entries) {
      ConfigStats e;
      e.snps = {snp};
      e.logLik = prior;
      // The offset 7 in logPost must cancel out when the posteriors are normalised.
      e.logPost = lp + 7;
      e.logBF = e.logPost - prior;
      nbh.configs.push_back(e);
    }
    Eigen::VectorXd logBFs = Eigen::VectorXd::Constant(10, -kInf);
    SNPs scratch;
    // A false return means success; base {1} and reference 2.0.
    ASSERT_FALSE(nbh.getCredSet(base, 2.0, c.probCred, logBFs, &scratch));
    // The table is keyed by SNP index and holds only the kept members.
    ASSERT_EQ(scratch.table.size(), c.kept) << c.probCred;
    const uint32_t order[] = {0, 5, 9};
    const double probs[] = {0.6, 0.3, 0.1};
    const double priors[] = {0.0, std::log(3.0), 0.0};
    double logPriorNorm = -kInf;
    for (std::size_t j = 0; j < c.kept; ++j) logPriorNorm = lae(logPriorNorm, priors[j]);
    for (std::size_t j = 0; j < c.kept; ++j) {
      const SNP& rec = scratch.table.at(order[j]);
      EXPECT_EQ(rec.index, order[j]);
      EXPECT_NEAR(rec.prob, probs[j], 1e-12);
      const double logBF = std::log(probs[j]) + 7 - priors[j];
      // A member's logBFdiff is its log BF plus its log prior, minus the log of the kept members'
      // summed priors and the reference 2.0.
      EXPECT_NEAR(rec.logBFdiff, logBF + priors[j] - logPriorNorm - 2.0, 1e-12);
    }
    for (std::size_t j = 0; j < 3; ++j)
      EXPECT_NEAR(logBFs(order[j]), std::log(probs[j]) + 7 - priors[j] - 2.0, 1e-12);
    // The base SNP's entry is left at minus infinity.
    EXPECT_EQ(logBFs(1), -kInf);
  }

  // Every neighbour at minus infinity: nothing can be normalised.
  Neighborhood nbh;
  // Two neighbours left at their default scores, which this test treats as minus infinity.
  nbh.resize(2, {3});
  nbh.configs[0].snps = {0};
  nbh.configs[1].snps = {1};
  Eigen::VectorXd logBFs = Eigen::VectorXd::Constant(4, 5.0);
  SNPs scratch;
  // A true return marks the failure; no set is made and logBFs keeps its input values.
  EXPECT_TRUE(nbh.getCredSet({3}, 0.0, 0.95, logBFs, &scratch));
  EXPECT_TRUE(scratch.table.empty());
  EXPECT_EQ(logBFs, Eigen::VectorXd::Constant(4, 5.0));
}

TEST(CredSearchStages, EntriesFromTheStoreOrTheConditionalSearch) {
  const sim::SimRegion reg = simulate(30, {6, 20}, 0.08, 21);
  auto data = makeData(reg, 3, 0.01);
  // Only three SNPs were searched, but the credible sets must range over all 30.
  data->usedSNPs = {1, 6, 20};  // the search's candidates; the sets widen to all SNPs
  const std::string dir = scratchDir("cred_search");
  Masterfile masterfile;
  const Regionfiles files(std::map<std::string, std::string>{{"cred", dir + "/r.cred"}});
  auto config = [](IntSet snps, double logPost) {
    ConfigStats c;
    c.snps = std::move(snps);
    c.logPost = logPost;
    return c;
  };

  {
    Search search(FlagMap(), FlagValues(), masterfile, files, *data);
    search.hashtable.insert(std::vector<ConfigStats>{config({6}, 5), config({20}, 6),
                                                     config({6, 20}, 9), config({1, 6}, 7)});
    // The summaries take the store's records; what the store keeps must give
    // the entries that the full store gives.
    const std::vector<std::pair<uint32_t, double>> pairs = {{2, 0.6}, {1, 0.3}, {0, 0.1}};
    const std::vector<TopConfigK> before = search.hashtable.getTopConfigsK(0.99, pairs);
    const std::vector<ConfigStats> sorted = search.hashtable.getTopConfigs();
    Log summaries;
    // computeStats copies the store's records into topconfigs in getTopConfigs order.
    search.computeStats(&summaries);
    ASSERT_EQ(search.topconfigs.configs.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
      EXPECT_EQ(search.topconfigs.configs[i].snps, sorted[i].snps) << i;
    const std::vector<TopConfigK> after = search.hashtable.getTopConfigsK(0.99, pairs);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].config, before[i].config);
    // postK is indexed by k; k = 0 is dropped and the rest renormalised: 0.6 / (0.3 + 0.6) =
    // 0.666667 for k = 2.
    data->postk.postK = {0.1, 0.3, 0.6};  // k = 2 first, then k = 1; k = 0 dropped
    search.computeCredSets(false, false);
    EXPECT_EQ(search.candidates.size(), 30u);
    ASSERT_EQ(search.cred.inputs.size(), 2u);
    EXPECT_EQ(search.cred.inputs[0].k, 2u);
    EXPECT_NEAR(search.cred.inputs[0].pK, 0.6 / 0.9, 1e-15);
    EXPECT_EQ(search.cred.inputs[1].k, 1u);
    EXPECT_EQ(search.cred.nCandidates, 30u);
    EXPECT_EQ(search.cred.sets[0].size(), 2u);
    EXPECT_EQ(search.cred.sets[1].size(), 1u);
    Log log;
    search.writeCredSets(log);
    for (const char* name : {"/r.cred1", "/r.bf1", "/r.cred2", "/r.bf2"})
      EXPECT_TRUE(fileExists(dir + name)) << name;
    const std::string text = readFile(dir + "/r.cred2");
    EXPECT_EQ(text.substr(0, text.find('\n')), "# Post-Pr(# of causal SNPs is 2) = 0.666667");
  }
  {
    FlagMap flags;
    flags.insert("cond", {1, ""});
    Search search(flags, FlagValues(), masterfile, files, *data);
    ConfigStats step;
    step.snps = {6, 20};
    // In the conditional mode the last step, {6, 20}, becomes the one entry, with pK 1 and k = 2.
    search.condSteps = {config({6}, 1), step};
    search.computeCredSets(true, false);
    ASSERT_EQ(search.cred.inputs.size(), 1u);
    EXPECT_EQ(search.cred.inputs[0].pK, 1.0);
    EXPECT_EQ(search.cred.inputs[0].k, 2u);
    Log log;
    search.writeCredSets(log);
    EXPECT_EQ(readFile(dir + "/r.cred").substr(0, 9), "#log10bf ");
    EXPECT_TRUE(fileExists(dir + "/r.bf"));
  }
}

TEST(CredEndToEnd, SssWritesCredAndBfFilesPerRetainedK) {
  const std::string dir = scratchDir("cred_e2e");
  sim::SimParams p;
  p.nSnps = 50;
  p.nSamples = 5000;
  p.causal = {10, 35};
  p.effects = {0.09, 0.09};
  p.seed = 31;
  const sim::SimRegion region = sim::simulateRegion(p);
  const sim::DatasetFiles files = sim::writeDataset(region, dir + "/r");
  const std::vector<std::string> cols{"z", "ld", "snp", "config", "cred", "n_samples"};
  sim::writeMasterFile(dir + "/master", cols, {sim::masterRow(files, cols)});
  // Stochastic search with up to three causal SNPs on two threads.
  const RunResult run = runQuellar(
      {"--sss", "--in-files", dir + "/master", "--n-causal-snps", "3", "--n-threads", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("- Computing credible sets          : "), std::string::npos);
  EXPECT_TRUE(fileExists(files.snp));
  EXPECT_TRUE(fileExists(files.config));

  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  };
  auto fields = [](const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
      const std::size_t end = line.find(' ', at);
      out.push_back(line.substr(at, end - at));
      if (end == std::string::npos) return out;
      at = end + 1;
    }
  };
  int written = 0;
  for (uint32_t k = 1; k <= 3; ++k) {
    const std::string cred = files.cred + std::to_string(k);
    const std::string bf = dir + "/r.bf" + std::to_string(k);
    // A .cred file and its .bf partner are written together or not at all.
    ASSERT_EQ(fileExists(cred), fileExists(bf)) << k;
    if (!fileExists(cred)) continue;
    ++written;
    const std::vector<std::string> c = split(readFile(cred));
    ASSERT_GE(c.size(), 6u);
    const std::string prefix = "# Post-Pr(# of causal SNPs is " + std::to_string(k) + ") = ";
    EXPECT_EQ(c[0].substr(0, prefix.size()), prefix);
    const char* labels[] = {"#log10bf ", "#min(|ld|) ", "#mean(|ld|) ", "#median(|ld|) "};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c[1 + i].substr(0, std::string(labels[i]).size()), labels[i]);
      // Each summary line has its label plus a value and an NA for each of the k sets.
      EXPECT_EQ(fields(c[1 + i]).size(), 1 + 2 * k) << c[1 + i];
    }
    std::string header = "index";
    for (uint32_t i = 1; i <= k; ++i)
      header += " cred" + std::to_string(i) + " prob" + std::to_string(i);
    EXPECT_EQ(c[5], header);
    for (std::size_t t = 6; t < c.size(); ++t) {
      EXPECT_EQ(fields(c[t]).size(), 1 + 2 * k) << c[t];
      EXPECT_EQ(fields(c[t])[0], std::to_string(t - 5));
    }
    const std::vector<std::string> b = split(readFile(bf));
    // A header and 50 SNP rows; split yields no empty line after the final newline.
    ASSERT_EQ(b.size(), 51u);
    std::string bfHeader = "index rsid ";
    for (uint32_t i = 1; i <= k; ++i) bfHeader += "bf" + std::to_string(i) + (i == k ? "" : " ");
    EXPECT_EQ(b[0], bfHeader);
    for (uint32_t j = 1; j <= 50; ++j) {
      EXPECT_EQ(b[j].back(), ' ');
      const std::vector<std::string> f = fields(b[j]);
      EXPECT_EQ(f.size(), 3 + k);  // the trailing blank leaves an empty last field
      EXPECT_EQ(f[0], std::to_string(j));
      EXPECT_EQ(f[1], region.rsid[j - 1]);
    }
    if (k == 2) {
      // Both true causal SNPs are members of the two-SNP credible sets.
      std::string members;
      for (std::size_t t = 6; t < c.size(); ++t) members += " " + c[t] + " ";
      for (uint32_t s : p.causal)
        EXPECT_NE(members.find(" " + region.rsid[s] + " "), std::string::npos);
    }
  }
  EXPECT_GE(written, 1);
  EXPECT_TRUE(fileExists(files.cred + "2"));
}

// End to end: a BCOR file whose pair of two credible-set members holds the
// missing-value code. The .cred file's minimum skips it, the mean is missing
// and the median orders it after every number.
TEST(CredFiles, MissingCorrelationInTheLdSummary) {
  sim::SimParams p;
  p.nSnps = 30;
  p.nSamples = 3000;
  p.causal = {12};
  p.effects = {0.06};
  p.seed = 8;
  const sim::SimRegion reg = sim::simulateRegion(p);
  const std::string dir = scratchDir("cred_bcor_missing");
  const std::vector<std::string> columns = {"z",    "bcor", "snp",      "config",
                                            "cred", "log",  "n_samples"};
  sim::DatasetOptions opt;
  opt.ld = false;
  opt.bcor = true;
  const sim::DatasetFiles files = sim::writeDataset(reg, dir + "/r", opt);
  sim::writeMasterFile(dir + "/master", columns, {sim::masterRow(files, columns)});
  // Reruns the binary and splits .cred1 into blank-separated fields per line.
  auto run = [&] {
    const RunResult r =
        runQuellar({"--sss", "--in-files", dir + "/master", "--n-causal-snps", "1"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(readFile(files.cred + "1"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream ls(line);
      for (std::string f; std::getline(ls, f, ' ');) fields.push_back(f);
      lines.push_back(fields);
    }
    return lines;
  };
  // The members of the one credible set, most probable first.
  const auto clean = run();
  ASSERT_GT(clean.size(), 6u);
  std::vector<uint32_t> members;
  for (std::size_t t = 6; t < clean.size(); ++t) {
    const auto at = std::find(reg.rsid.begin(), reg.rsid.end(), clean[t][1]);
    ASSERT_NE(at, reg.rsid.end());
    members.push_back(static_cast<uint32_t>(at - reg.rsid.begin()));
  }
  ASSERT_GE(members.size(), 3u);

  // The pair of the two most probable members becomes missing.
  const uint32_t a = std::min(members[0], members[1]), b = std::max(members[0], members[1]);
  sim::BcorOptions bopt;
  // Index of pair (a, b), a < b, in row-major order of the upper triangle without the diagonal:
  // a(2m - a - 1)/2 + (b - a - 1), so for m = 30, (0, 1) gives 0 and (1, 2) gives 29.
  bopt.rawValues = {{uint64_t{a} * (2 * p.nSnps - a - 1) / 2 + (b - a - 1), 0xd000}};
  sim::writeBcorFile(reg, files.bcor, bopt);
  const auto missing = run();
  ASSERT_EQ(missing.size(), clean.size());
  // The members and their order do not change when the correlation is missing.
  for (std::size_t t = 6; t < clean.size(); ++t) EXPECT_EQ(missing[t][1], clean[t][1]);

  std::vector<double> r;
  for (std::size_t i = 0; i < members.size(); ++i)
    for (std::size_t j = i + 1; j < members.size(); ++j)
      if (!(i == 0 && j == 1))
        r.push_back(std::fabs(
            sim::decodeBcorValue(sim::encodeBcorValue(reg.corr(members[i], members[j]), 0), 0)));
  std::sort(r.begin(), r.end());
  // NaN is appended after sorting, so it sits last when the median is taken and the minimum
  // ignores it.
  r.push_back(kNaN);  // the missing pair orders last
  const std::size_t n = r.size();
  const double median = n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  ASSERT_EQ(missing[2][0], "#min(|ld|)");
  EXPECT_NEAR(std::stod(missing[2][1]), r.front(), 1e-5);
  EXPECT_EQ(missing[3][0], "#mean(|ld|)");
  EXPECT_EQ(missing[3][1], "NA");
  EXPECT_NE(clean[3][1], "NA");
  EXPECT_EQ(missing[4][0], "#median(|ld|)");
  EXPECT_NEAR(std::stod(missing[4][1]), median, 1e-5);
}
