/*
 * Builds a region's Data straight from a simulated region through the shared data fixture, scores
 * every configuration of up to K SNPs with the same Bayes factor forms the search uses to give an
 * exact ranked reference, runs the result stages, and splits their space-separated output into
 * fields. runSummaries must come before writeResults, because writeResults writes d.postk.postK,
 * which runSummaries computes.
 */
#pragma once
// Shared fixture code of the posterior-summary tests: a region's Data filled
// straight from a simulated region, exhaustive enumeration of its
// configurations, and readers of the result files.
#include <omp.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/convert.h"
#include "common/data_fixture.h"
#include "input/data.h"
#include "model/config.h"
#include "simregion.h"
#include "summary/snps.h"
#include "summary/topconfigs.h"

namespace summ {

inline std::unique_ptr<Data> makeData(const sim::SimRegion& r, uint32_t K,
                                      std::vector<double> priorVar,
                                      const std::vector<std::string>& flags,
                                      bool smallEffects = true) {
  fixture::DataOptions o;
  o.K = K;
  o.priorVar = std::move(priorVar);
  o.smallEffects = smallEffects;
  o.zFromBeta = true;
  o.maxCorr = 0.99;
  o.flags = flags;
  o.sampleEntry = true;
  return fixture::regionData(r, o);
}

// A set of one SNP keeps the 1 x 1 identity and never reaches getR; larger sets get their
// correlations filled in over the identity.
inline Eigen::MatrixXd corrOf(const Data& d, const IntSet& s) {
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(s.size(), s.size());
  if (s.size() > 1) d.corrData.getR(s, false, R);
  return R;
}

inline Eigen::VectorXd zOf(const Data& d, const IntSet& s) {
  Eigen::VectorXd z(s.size());
  d.sumStatsData.getZ(s, z);
  return z;
}

// Every configuration of 1 .. K SNPs with a finite log posterior, scored with
// the program's Bayes factors and prior, best first.
inline std::vector<ConfigStats> enumerate(const Data& d) {
  std::vector<ConfigStats> all;
  const uint32_t m = d.nSNPs, K = d.values.nCausalSnps;
  Config cfg(d.nSamples, d.values.priorVar);
  std::vector<uint32_t> pick;
  // Each call records the current pick, then extends it only by indices above the last one, so
  // every set of 1 .. K SNPs is met exactly once; for m = 3 and K = 2 the order is {0}, {0,1},
  // {0,2}, {1}, {1,2}, {2}.
  std::function<void(uint32_t)> rec = [&](uint32_t from) {
    if (!pick.empty()) {
      ConfigStats c;
      c.snps.insert(pick.begin(), pick.end());
      BF bf;
      const Eigen::VectorXd z = zOf(d, c.snps);
      const Eigen::MatrixXd R = corrOf(d, c.snps);
      // the forms the search itself uses for each size
      if (pick.size() == 1) {
        if (d.smallEffects) {
          cfg.singleSNP_BF_small(z[0], &bf);
        } else {
          cfg.singleSNP_BF_large(z[0], &bf);
        }
      } else if (d.smallEffects) {
        cfg.multipleSNPs_BF_small4(z, R, &bf);
      } else {
        cfg.multipleSNPs_BF_large(z, R, &bf);
      }
      c.logBF = bf.logBF;
      c.logPost = bf.logBF + d.priork.getProbConfig(c.snps);
      // A non-finite log posterior leaves the set out of the list altogether.
      if (std::isfinite(c.logPost)) all.push_back(c);
    }
    if (pick.size() == K) return;
    for (uint32_t j = from; j < m; ++j) {
      pick.push_back(j);
      rec(j + 1);
      pick.pop_back();
    }
  };
  rec(0);
  // std::sort is not stable, so configurations with equal log posteriors may come in any order.
  std::sort(all.begin(), all.end(),
            [](const ConfigStats& a, const ConfigStats& b) { return a.logPost > b.logPost; });
  return all;
}

// The result stages of a region, with the summaries on nThreads threads.
inline void runSummaries(Data& d, Topconfigs& top, SNPs& snps, Log& log, int nThreads) {
  snps.init(d.sumStatsData.meta);
#pragma omp parallel num_threads(nThreads)
  {
    // Every thread of the team enters computeStats; one thread alone computes postk, and the
    // barrier at the end of single holds the team until it is done.
    top.computeStats(&d, &log, &snps);
#pragma omp single
    d.postk.compute(log);
  }
}

inline void writeResults(Data& d, Topconfigs& top, SNPs& snps, const std::string& configFile,
                         const std::string& snpFile) {
  top.writeStats(d.flagMap.has("write-config-indexes"), configFile, snps.getRsIDs(), d.postk.postK);
  snps.expProb(static_cast<uint32_t>(top.configs.size()));
  // With prior-snps set, the per-SNP log Bayes factors are not computed before the BMA step.
  if (!d.flagMap.has("prior-snps")) snps.computeLogBF(d.values.nCausalSnps, d.priork.logPriorK);
  snps.computeBMA();
  snps.writeStats(snpFile, d.sumStatsData);
}

// Splits each line at every single blank, so two blanks in a row give an empty field and an empty
// line gives an empty row; "a  b" becomes {"a", "", "b"}.
inline std::vector<std::vector<std::string>> readTable(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream ls(line);
    std::string f;
    while (std::getline(ls, f, ' ')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

inline double num(const std::string& s) {
  // Other text goes through strtod, which gives 0 where no number starts the string.
  if (s == "NA") return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace summ
