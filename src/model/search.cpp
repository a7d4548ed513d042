#include "model/search.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <iostream>

#include "input/data.h"
#include "model/config.h"
#include "model/team.h"

Search::Search(const FlagMap& flagMap, const Flag::Values& values, const Masterfile& masterfile,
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
  processSingleSNPs();

  const uint32_t K = data.values.nCausalSnps;
  // With fewer than two candidates no configuration beyond the one-SNP ones
  // can be proposed: the search ends after the one-SNP stage.
  if (K > 1 && candidates.size() >= 2) {
    if (omp_get_thread_num() == 0) {
      std::cout << "\r- " << hashtable.nConfigs << " configurations evaluated (0.000/100%)";
    }
    const uint32_t i = performSSS(log);
    if (omp_get_thread_num() == 0) printAfterConv(i, log);
  } else if (omp_get_thread_num() == 0) {
    printClosingK1(log);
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
    BF bf;
    const double z = data.sumStatsData.stats.at(*e.snps.begin()).z;
    if (data.smallEffects) {
      cfg.singleSNP_BF_small(z, &bf);
    } else {
      cfg.singleSNP_BF_large(z, &bf);
    }
    e.logBF = bf.logBF;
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
  barrier.wait([&] {
    current.clear();
    const uint32_t N = static_cast<uint32_t>(candidates.size());
    for (uint32_t i = 0; i < N; ++i) {
      const double u = rng.uniform(rng.engine);
      if (u * (N - i) >= 1.0) continue;
      current.insert(*(candidates.begin() + i));
      break;
    }
    iter_ = 0;
    nextStep();
  });
  while (!stop_) {
    move.score(current, candidates, data, hashtable);
    barrier.wait([&] {
      move.close(current, &hashtable);
      current = move.sampleConfig(data);
      if (iter_ % 50 == 0) printIterLine(iter_);
      checkConv(prevLogNorm_);
      checkCurrentConfig();
      ++iter_;
      nextStep();
    });
  }
  return iter_;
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

void Search::computeStats(Log* log) {
#pragma omp single
  topconfigs.configs = hashtable.getTopConfigs();
  topconfigs.computeStats(&data, log, &snps);
}

// The shotgun search's files; the conditional search's writers come with it.
void Search::writeStats(Log&) {
  const std::vector<double> probK = data.postk.postK;
  const std::vector<std::string> rsids = snps.getRsIDs();
  topconfigs.writeStats(flagMap.has("write-config-indexes"), regionfiles.get("config"), rsids,
                        probK);
  snps.expProb(static_cast<uint32_t>(topconfigs.configs.size()));
  if (!flagMap.has("prior-snps")) {
    snps.computeLogBF(data.values.nCausalSnps, data.priork.logPriorK);
  }
  snps.computeBMA();
  snps.writeStats(regionfiles.get("snp"), data.sumStatsData);
  std::cout << "\r- Writing output                   : done!   " << std::endl;
}
