#include "model/search.h"

#include <omp.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <iostream>
#include <limits>

#include "base/error.h"
#include "base/numeric.h"
#include "base/outfile.h"
#include "base/textfile.h"
#include "input/data.h"
#include "model/config.h"
#include "model/team.h"

Search::Search(const FlagMap& flagMap, const FlagValues& values, const Masterfile& masterfile,
               const Regionfiles& regionfiles, Data& data)
    : data(data), regionfiles(regionfiles), flagMap(flagMap), values(values) {
  (void)masterfile;
  candidates = data.usedSNPs;
  snps.init(data.sumStatsData.meta);
}

void Search::run(Log& log) {
#pragma omp single
  {
    std::cout << "0 configurations evaluated (0.000/100%)" << std::flush;
    hashtable.capacity = values.nConfigsTop;
    // Room for the first records up front, so that the serial offers do not
    // move the records or rehash the keys while the store fills.
    const std::size_t room = std::min<std::size_t>(hashtable.capacity, std::size_t{1} << 16);
    hashtable.heap.reserve(room);
    hashtable.keys.reserve(room);
    converged = false;
    convCount = 0;
    searchEnded_ = false;
  }
  // With SNPs of prior probability 1 every one-SNP configuration but theirs
  // has prior 0: the search starts from them instead (performSSS).
  const bool certain = !data.priork.certainSnps().empty();
  if (!certain) processSingleSNPs();

  const uint32_t K = data.values.nCausalSnps;
  // With fewer than two candidates no configuration beyond the one-SNP ones
  // can be proposed: the search ends after the one-SNP stage.
  if (K > 1 && candidates.size() >= 2) {
    if (omp_get_thread_num() == 0) {
      std::cout << "\r- " << hashtable.nConfigs << " configurations evaluated (0.000/100%)";
    }
    const uint32_t i = performSSS(log);
    if (omp_get_thread_num() == 0) printAfterConv(i, log);
  } else {
    if (certain) {
#pragma omp single
      storeCertain();
    }
    if (omp_get_thread_num() == 0) printClosingK1(log);
  }
}

void Search::processSingleSNPs() {
  const uint32_t N = static_cast<uint32_t>(candidates.size());
#pragma omp single
  {
    singleNbh.resize(N, IntSet());
    singleNbh.changeSNPs(IntSet(), candidates, 0);
  }
  const Config cfg(data.nSamples, data.values.priorVar);
  uint32_t begin, end;
  blockRange(N, &begin, &end);
  for (uint32_t j = begin; j < end; ++j) {
    ConfigStats& e = singleNbh.configs[j];
    e.logBF = computeStats(*e.snps.begin(), cfg);
    e.logPost = e.logBF + data.priork.getProbConfig(e.snps);
  }
#pragma omp barrier
#pragma omp single
  hashtable.insert(singleNbh.configs);
}

// Each iteration costs the team two barriers: one after the team has written
// the step's candidates and correlation rows, one after it has scored the
// neighbourhoods. The serial work between iterations (the close, the draw of
// the next configuration, the progress line, the convergence test and the
// preparation of the next step) runs on the last thread to reach the second.
uint32_t Search::performSSS(Log& log) {
  (void)log;
  TeamBarrier& barrier = move.barrier;
  const IntSet& certain = data.priork.certainSnps();
  barrier.wait([&] {
    current.clear();
    if (!certain.empty()) {
      current = certain;
    } else {
      const uint32_t N = static_cast<uint32_t>(candidates.size());
      for (uint32_t i = 0; i < N; ++i) {
        const double u = rng.uniform(rng.engine);
        if (u * (N - i) >= 1.0) continue;
        current.insert(*(candidates.begin() + i));
        break;
      }
    }
    iter_ = 0;
    nextStep();
  });
  while (!stop_) {
    move.score(current, candidates, data, hashtable);
    barrier.wait([&] {
      move.close(current, &hashtable);
      // The first step's offers went to an empty store, which takes every
      // neighbour that scores; only then is the start itself stored.
      if (iter_ == 0 && !certain.empty()) storeCertain();
      if (nothingLeftToReach()) {
        converged = true;
      } else {
        current = move.sampleConfig(data);
      }
      if (iter_ % 50 == 0) printIterLine(iter_);
      checkConv(prevLogNorm_);
      checkCurrentConfig();
      ++iter_;
      nextStep();
    });
  }
  return iter_;
}

// One thread. Every configuration of prior above 0 holds the SNPs of prior
// probability 1, so the search starts from them, and the start's neighbours
// are the first offers to the store: were the start held already, a store
// that it filled would take only the neighbours scoring above it. The data
// input has checked that the SNPs fit into one configuration; this stores it
// after the first step (or alone when no step runs), and stops when it
// cannot be scored.
void Search::storeCertain() {
  const IntSet& set = data.priork.certainSnps();
  const Config cfg(data.nSamples, data.values.priorVar);
  std::vector<ConfigStats> start(1);
  start[0].snps = set;
  // Scored as the one-SNP stage or the delete neighbours would score it.
  start[0].logBF =
      set.size() == 1 ? computeStats(*set.begin(), cfg) : move.logBFFull(set, data, cfg);
  start[0].logPost = finiteOrMinusInf(data.priork.getProbConfig(set) + start[0].logBF);
  if (start[0].logPost == kMinusInf) {
    Error{"The SNPs of prior probability 1 in file '" + regionfiles.get("z") +
          "' cannot be scored together: their correlation matrix is not positive definite or "
          "leaves no positive residual variance!"};
  }
  hashtable.insert(start);
}

// One thread, after a step closed: whether a step without a proposal ends
// the search as converged. With SNPs of prior probability 1 that happens only
// around the start (a larger configuration holding it has a delete neighbour
// that holds it too and scores, being part of a configuration that scores),
// whose neighbours then all have prior 0 or are left out (a pair above the
// threshold, a matrix that cannot be scored): the search has found all it
// can. Without such SNPs it ends the search only when every neighbour has
// prior 0, as around the one SNP of positive prior of a region whose other
// SNPs have prior 0; when a neighbour of positive prior could not be scored,
// sampleConfig stops the run.
bool Search::nothingLeftToReach() const {
  if (!move.proposals.configs.empty()) return false;
  return !data.priork.certainSnps().empty() || move.everyNeighbourHasPriorZero(current, data);
}

// One thread: ends the search or prepares the step of iteration iter_.
void Search::nextStep() {
  stop_ = iter_ >= values.nIter || converged;
  if (stop_) return;
  prevLogNorm_ = hashtable.logNorm;
  move.prepare(current, candidates, data, hashtable);
}

void Search::checkConv(double prevLogNorm) {
  const double added = 1.0 - std::exp(prevLogNorm - hashtable.logNorm);
  if (values.probConvSssTol > added) {
    ++convCount;
  } else {
    convCount = 0;
  }
  if (convCount == values.nConvSss) converged = true;
}

void Search::checkCurrentConfig() {}

void Search::printIter(uint32_t i) {
  if (omp_get_thread_num() == 0 && i % 50 == 0) printIterLine(i);
}

void Search::printIterLine(uint32_t i) {
  std::cout << "\r- " << hashtable.nConfigs << " configurations evaluated (" << std::fixed
            << std::setprecision(3) << 100.0 * i / values.nIter << "/100%)" << std::flush;
}

void Search::printAfterConv(uint32_t i, Log& log) {
  if (omp_get_thread_num() != 0) return;
  const double pct = 100.0 * i / values.nIter;
  std::cout << "\r- " << hashtable.nConfigs << " configurations evaluated (" << std::fixed
            << std::setprecision(3) << pct << "/100%)";
  log << "- " << hashtable.nConfigs << " configurations evaluated (" << std::fixed
      << std::setprecision(3) << pct << "/100%)";
  if (converged) {
    std::cout << " : converged after " << i << " iterations" << std::endl;
    log << " : converged after " << i << " iterations\n";
  } else {
    std::cout << " : reached maximum number of iterations" << std::endl;
    log << " : reached maximum number of iterations\n";
  }
}

void Search::printClosingK1(Log& log) {
  std::cout << "\r- " << hashtable.nConfigs << " configurations evaluated             "
            << std::endl;
  log << "- " << hashtable.nConfigs << " configurations evaluated             \n";
}

void Search::computeCredSets(bool cond, bool print) {
  for (uint32_t i = 0; i < data.nSNPs; ++i) candidates.insert(i);
  std::vector<TopConfigK> entries;
  if (cond) {
    // A conditional search that selected nothing hands over an empty configuration.
    const IntSet last = condSteps.empty() ? IntSet() : condSteps.back().snps;
    entries.push_back(TopConfigK{last, 1.0, static_cast<uint32_t>(last.size())});
  } else {
    entries = hashtable.getTopConfigsK(values.probCredSet, data.postk.getSorted(false));
  }
  cred.inputs = entries;
  cred.candidates = candidates;
  cred.nCandidates = static_cast<uint32_t>(candidates.size());
  cred.meta = data.sumStatsData.meta;
  cred.logBFSignal.resize(entries.size());
  cred.bfMatrix.resize(entries.size());
  cred.ldSummary.resize(entries.size());
  cred.sets.resize(entries.size());
  if (print) std::cout << "- Computing credible sets          : " << std::flush;
  cred.compute(values.probCredSet, &data);
}

void Search::writeCredSets(Log&) const {
  const bool cond = flagMap.has("cond");
  const std::string name = regionfiles.get("cred");
  cred.write(cond, name);
  cred.writeBF(cond, name, data.sumStatsData.meta);
}

double Search::computeStats(uint32_t snp, const Config& config) const {
  BF bf;
  config.singleSNP_BF(data.sumStatsData.stats.at(snp).z, data.smallEffects, &bf);
  return bf.logBF;
}

void Search::computeStats(Log* log) {
#pragma omp single
  {
    // The stored records move to the summaries uncopied: the whole-run peak
    // is here.
    topconfigs.configs = hashtable.takeTopConfigs();
  }
  topconfigs.computeStats(&data, log, &snps);
}

void Search::completeStats() {
  topconfigs.checkStats(regionfiles.get("config"), snps, data.postk.postK);
  snps.expProb(static_cast<uint32_t>(topconfigs.configs.size()));
  if (!flagMap.has("prior-snps")) {
    snps.computeLogBF(data.values.nCausalSnps, data.priork.logPriorK);
  }
  snps.computeBMA();
}

void Search::createResults() const {
  for (const char* column : {"snp", "config"}) {
    OutFile created(regionfiles.get(column));
    created.close();
  }
}

void Search::writeStats(Log&) {
  if (flagMap.has("cond") && !flagMap.has("sss")) {
    writeStats_cond();
    return;
  }
  const std::vector<double> probK = data.postk.postK;
  const std::vector<std::string> rsids = snps.getRsIDs();
  topconfigs.writeStats(flagMap.has("write-config-indexes"), regionfiles.get("config"), rsids,
                        probK);
  snps.writeStats(regionfiles.get("snp"), data.sumStatsData);
  std::cout << "\r- Writing output                   : done!   " << std::endl;
}

// ---------------------------------------------------------------------------
// Stepwise conditional search

void Search::runCond(Log& log) {
  if (flagMap.has("cond-pvalue")) {
    // x with P(chi-square_1 > x) = p
    chiSqThreshold = 2.0 * boost::math::gamma_q_inv(0.5, values.condPvalue);
  }
  converged = false;
  // The region's bound, at most its SNP count.
  const uint32_t K = data.values.nCausalSnps;
  condSteps.clear();
  condSteps.reserve(static_cast<std::size_t>(K) + 1);
  // A SNP of prior 0 is in no configuration of positive prior: the search
  // neither starts from one nor adds one, as the shotgun search never holds
  // one. The data input has refused a region without a SNP of positive prior;
  // the conditional z-scores still cover every SNP (computeCredSets makes
  // every SNP a candidate again).
  if (data.priork.snpPriors) {
    IntSet positive;
    positive.reserve(candidates.size());
    for (uint32_t s : candidates) {
      if (data.priork.logP[s] > kMinusInf) positive.insert(positive.end(), s);
    }
    candidates.swap(positive);
  }
  processLeadSNP();
  uint32_t a = 1;
  if (K >= 2) {
    std::cout << "\r- 1 configurations evaluated (1/" << K << ")";
    a = performCond();
  }
  printAfterConvCond(a, log);
}

void Search::processLeadSNP() {
  const Config config(data.nSamples, data.values.priorVar);
  const uint32_t lead = data.sumStatsData.getIndexLargestZ(candidates);
  current.clear();
  current.insert(lead);
  const double ll1 = computeLogLik(lead, config);
  // The lead's residual variance 1 - z^2/n is positive only for z^2 < n; a
  // larger z-score does not fit the sample size, and no step could follow it.
  if (!(ll1 > kMinusInf)) {
    Error{"The z-score of SNP '" + data.sumStatsData.meta.right.at(lead).rsid + "' in file '" +
          regionfiles.get("z") + "' is too large for the sample size " +
          std::to_string(data.nSamples) + "!"};
  }
  condLogLik = ll1;
  const double n = data.nSamples;
  const double ll0 = -0.5 * n * kLogTwoPi - 0.5 * n;
  ConfigStats empty;
  empty.logLik = ll0;
  empty.chiSq = kNaN;
  condSteps.push_back(empty);
  ConfigStats first;
  first.snps = current;
  first.logLik = ll1;
  first.chiSq = 2.0 * (ll1 - ll0);
  condSteps.push_back(first);
}

uint32_t Search::performCond() {
  const uint32_t K = data.values.nCausalSnps;
  uint32_t last = 1;
  for (uint32_t i = 2; i <= K && !converged; ++i) {
    converged = addMove();
    last = i;
    printIter(i);
  }
  return last;
}

bool Search::addMove() {
  IntSet newSNPs;
  newSNPs.reserve(candidates.size());
  for (uint32_t s : candidates)
    if (current.count(s) == 0) newSNPs.insert(newSNPs.end(), s);
  // Every candidate already selected: nothing left to add.
  if (newSNPs.empty()) return true;
  const std::pair<IntSet, double> best = processMove_cond(newSNPs);
  const double U = 2.0 * (best.second - condLogLik);
  // Minus infinity (every extension excluded) and not-a-number fail too.
  if (!(U >= chiSqThreshold)) return true;
  condLogLik = best.second;
  current = best.first;
  ConfigStats step;
  step.snps = current;
  step.logLik = best.second;
  step.chiSq = U;
  condSteps.push_back(step);
  return false;
}

std::pair<IntSet, double> Search::processMove_cond(const IntSet& newSNPs) {
  const Config config(data.nSamples, data.values.priorVar);
  const auto k = static_cast<Eigen::Index>(current.size());
  RC_.setIdentity(k, k);
  data.corrData.getR(current, false, RC_);
  const Eigen::MatrixXd RCInv = RC_.partialPivLu().inverse();
  extSNPs_.resize(static_cast<std::size_t>(k) + 1);
  extZ_.resize(k + 1);
  extR_.resize(k + 1, k + 1);
  rNew_.resize(k);

  // The first extension with the strictly largest log-likelihood; one that
  // is not a number is never chosen.
  uint32_t bestSNP = 0;
  double bestLL = kMinusInf;
  bool found = false;
  for (uint32_t s : newSNPs) {
    const double ll = computeLogLik(s, RCInv, config);
    if (ll > bestLL) {
      bestLL = ll;
      bestSNP = s;
      found = true;
    }
  }
  IntSet best = current;
  if (found) best.insert(bestSNP);
  return {best, bestLL};
}

// The lead takes the likelihood of its extensions (residual variance
// 1 - z'R^-1 z / n), so that the statistic of the second step compares two
// fits of one model; the one-SNP form 1 / (1 + z^2/n) would add
// -n ln(1 - (z^2/n)^2) to it.
double Search::computeLogLik(uint32_t snp, const Config& config) const {
  SumData d;
  data.sumStatsData.getZ(IntSet{snp}, &d);
  data.corrData.getR(&d);
  return config.multipleSNPs_loglik(d.z, d.R);
}

// q = r' R_C^-1 r is the squared multiple correlation of the new SNP on the
// selected ones: above --collinear-tol the new SNP adds little beyond them and
// the joint fit becomes unstable. A pair above --corr-config excludes the
// extension as it excludes a configuration everywhere else.
double Search::computeLogLik(uint32_t added, const Eigen::MatrixXd& RCInv, const Config& config) {
  const CorrData& corr = data.corrData;
  const auto k = static_cast<Eigen::Index>(current.size());
  if (corr.getR(added, current, rNew_)) return kMinusInf;
  const double q = rNew_.dot(RCInv * rNew_);
  if (!(q <= values.collinearTol)) return kMinusInf;

  // The extension's members in ascending order, with its z-scores and matrix.
  Eigen::Index pos = 0;
  const uint32_t* c = setData(current);
  for (Eigen::Index i = 0; i < k; ++i) {
    if (pos == i && c[i] > added) extSNPs_[static_cast<std::size_t>(pos++)] = added;
    extSNPs_[static_cast<std::size_t>(pos++)] = c[i];
  }
  if (pos == k) extSNPs_[static_cast<std::size_t>(pos)] = added;
  const std::vector<SumStatsData::Stats>& stats = data.sumStatsData.stats;
  for (Eigen::Index i = 0; i <= k; ++i) {
    const uint32_t a = extSNPs_[static_cast<std::size_t>(i)];
    extZ_[i] = stats[a].z;
    extR_(i, i) = 1.0;
    for (Eigen::Index j = 0; j < i; ++j) {
      extR_(i, j) = extR_(j, i) = corr.getOneR(a, extSNPs_[static_cast<std::size_t>(j)]);
    }
  }
  return config.multipleSNPs_loglik(extZ_, extR_);
}

void Search::printAfterConvCond(uint32_t a, Log& log) const {
  const uint32_t K = data.values.nCausalSnps;
  std::string text = std::to_string(condSteps.size()) + " configurations evaluated (" +
                     std::to_string(a) + "/" + std::to_string(K) + ")";
  if (converged) {
    text += " : converged after " + std::to_string(a - 1) + " causal SNPs";
  } else {
    text += " : reached maximum number of allowed causal SNPs";
  }
  std::cout << "\r- " << text << std::endl;
  log << "- " << text << "\n";
}

void Search::computeCondZ() {
  condz.config = condSteps.empty() ? IntSet() : condSteps.back().snps;
  const auto k = static_cast<Eigen::Index>(condz.config.size());
  const auto m = static_cast<Eigen::Index>(data.nSNPs);
  condz.count = k == 1 ? 1u : static_cast<uint32_t>(k - 1);
  const auto count = static_cast<Eigen::Index>(condz.count);
  condz.condZ.setConstant(m, k, kNaN);
  condz.z.resize(m);
  condz.zS.resize(count);
  condz.rAllS.resize(m, count);
  condz.rSS.setIdentity(count, count);
  if (k == 0) return;
  condz.compute(candidates, &data);
  // A score that cannot be computed (data whose correlations do not fit their
  // z-scores) would reach the file as a not-a-number: stop with its SNP.
  for (Eigen::Index c = 0; c < k; ++c) {
    for (Eigen::Index j = 0; j < m; ++j) {
      if (std::isfinite(condz.condZ(j, c))) continue;
      const auto snp = static_cast<uint32_t>(j);
      Error{"The z-score of SNP '" + data.sumStatsData.meta.right.at(snp).rsid +
            "' conditional on the SNPs selected for the summary statistics in file '" +
            regionfiles.get("z") + "' cannot be computed!"};
    }
  }
}

void Search::writeStats_cond() {
  const IntSet config = condSteps.empty() ? IntSet() : condSteps.back().snps;
  snps.writeStats_cond(regionfiles.get("snp"), config, data.sumStatsData.meta, data.sumStatsData,
                       condz.condZ);
  const std::vector<std::string> rsids = snps.getRsIDs();
  topconfigs.writeStats_cond(regionfiles.get("config"), condSteps, rsids);
  std::cout << "\r- Writing output                   : done!   " << std::endl;
}
