/*
 * Scores one user-named causal configuration and prints its statistics. readData must run first.
 * It loads the region files of one masterfile entry, reads summary statistics and correlations,
 * and sets the prior-variance grid from every SNP. run then turns the --rsids list into SNP
 * indexes and copies their z slice and correlation slice into sumData. From that slice it computes
 * the Bayes factor (single-SNP, small-effects or large-effects form), the maximum-likelihood
 * estimates, and the posterior effects and heritability through the inherited computePostPar. A
 * missing or ambiguous rsid, an over-threshold correlation or a failed Bayes factor stops with an
 * Error.
 */
#include "summary/configparser.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <iterator>

#include "base/convert.h"
#include "base/log.h"
#include "base/numeric.h"
#include "base/vectortext.h"
#include "input/sumstatsdata.h"
#include "model/config.h"

namespace {

// Rule printed between the blocks of run's report; it ends in a space.
const char* const kSeparator = "------------------------------------ ";

// Square roots of the diagonal over the leading square part of m; a negative diagonal entry gives
// not-a-number.
Eigen::VectorXd sqrtDiagonal(const Eigen::MatrixXd& m) {
  const Eigen::Index n = std::min(m.rows(), m.cols());
  Eigen::VectorXd out(n);
  for (Eigen::Index i = 0; i < n; ++i) out[i] = std::sqrt(m(i, i));
  return out;
}

// True when another SNP of the map carries the rsid of SNP `index`. The
// identities are ordered by rsid first, so such a SNP is a neighbour.
bool sharesRsid(const MetaMap& meta, uint32_t index) {
  // Requires index to be in the map's right view; project_left turns that entry into the same
  // record in the rsid-ordered left view.
  const auto at = meta.project_left(meta.right.find(index));
  const std::string& rsid = at->first.rsid;
  // Checked against begin before stepping back, so the first identity never steps before the
  // start.
  if (at != meta.left.begin() && std::prev(at)->first.rsid == rsid) return true;
  const auto next = std::next(at);
  return next != meta.left.end() && next->first.rsid == rsid;
}

}  // namespace

// data is built with empty region files here; readData re-initialises it with the real files, so
// nothing in data is usable before readData.
ConfigParser::ConfigParser(const FlagMap& flagMap_, const FlagValues& values_,
                           const Masterfile& masterfile_)
    : flagMap(flagMap_),
      values(values_),
      masterfile(masterfile_),
      data(flagMap_, values_, Regionfiles()) {}

void ConfigParser::readData(uint32_t position, Log& log) {
  // at throws std::out_of_range when position is past the masterfile's list.
  regionfiles = Regionfiles(masterfile.files.at(position));
  data.init(flagMap, values, regionfiles);
  data.readSumStats();
  // The leading carriage return overwrites the previous progress line on a terminal; only the last
  // line ends it.
  std::cout << "\r- Reading summary stats            : done!   " << std::flush;
  data.readCorr();
  std::cout << "\r- Reading SNP correlations         : done!   " << std::flush;
  std::cout << "\r- Reading input                    : done!   " << std::endl;

  // Every SNP of the Z file takes part here: no p-value filter, no prior on k.
  allSNPs.clear();
  // Inserting 0 .. nSNPs-1 in ascending order always appends at the end of the sorted set, and the
  // reserve keeps it to one allocation.
  allSNPs.reserve(data.nSNPs);
  for (uint32_t i = 0; i < data.nSNPs; ++i) allSNPs.insert(allSNPs.end(), i);
  // Needs both the summary statistics and the correlations read above.
  data.estSigmaSqJoint(allSNPs);
  data.printPriorVar(log);
}

// Adds the index of each --rsids entry to snps; a repeated rsid adds nothing more, since snps is a
// set.
void ConfigParser::findIndexByRSID(const std::map<std::string, uint32_t>& index) {
  for (const std::string& rsid : values.rsids) {
    const auto it = index.find(rsid);
    if (it == index.end()) {
      Error("\n", "Encountered SNP with rsID '" + rsid +
                      "' in '--rsids' but it is not included in file '" + regionfiles.get("z") +
                      "'!");
    }
    // A Z file may give one rsid to SNPs at several positions; the rsid then
    // does not say which of them is meant.
    if (sharesRsid(data.sumStatsData.meta, it->second)) {
      Error("\n", "Encountered SNP with rsID '" + rsid + "' in '--rsids' but file '" +
                      regionfiles.get("z") + "' contains more than one SNP with this rsID!");
    }
    // Stored as the index of the Z-file SNP, which later calls use to slice z and R.
    snps.insert(it->second);
  }
}

// Must follow readData. It fills snps, prints the configuration, then rebuilds sumData from the z
// values and correlations of exactly those SNPs.
void ConfigParser::getIndexByRSID(Log& log) {
  findIndexByRSID(data.sumStatsData.getRsIDsIndex());
  const std::string text = setToString(snps, data.sumStatsData.meta);
  std::cout << "\n- SNPs in causal configuration     : " << text << std::endl;
  log << "\n- SNPs in causal configuration     : " << text << "\n";
  // Reset so that nothing from an earlier call stays in sumData before getZ and getR fill it.
  sumData = SumData();
  data.sumStatsData.getZ(snps, &sumData);
  // getR fills the correlation slice; run then reads sumData.corrExceeded from it.
  data.corrData.getR(&sumData);
}

void ConfigParser::run(Log& log) {
  getIndexByRSID(log);

  const Config config(data.nSamples, data.values.priorVar);
  if (data.nSamples == 0) Error("Number of samples has not yet been set!");
  if (data.values.priorVar.empty()) Error("Prior variance for effect sizes has not yet been set!");
  if (sumData.corrExceeded) {
    Error("\n",
          "Cannot evaluate causal configuration because it includes a pair of SNPs with absolute "
          "correlation above the threshold " +
              floatToString(values.corrConfig) + "!");
  }

  BF bf;
  // One SNP uses its single z and the effects flag; two or more pick the small-effects or
  // large-effects form by data.smallEffects.
  if (snps.size() == 1) {
    config.singleSNP_BF(sumData.z[0], data.smallEffects, &bf);
  } else if (data.smallEffects) {
    config.multipleSNPs_BF_small4(sumData.z, sumData.R, &bf);
  } else {
    config.multipleSNPs_BF_large(sumData.z, sumData.R, &bf);
  }
  // A failed Bayes factor stops the run, while a failed maximum-likelihood step below only prints
  // a note.
  if (bf.status == BF::kResidualVariance) {
    Error("\n",
          "Cannot evaluate causal configuration because the residual variance is not positive!");
  }
  if (bf.status == BF::kNotPosDef) {
    Error("\n",
          "Cannot evaluate causal configuration because the correlation matrix is not positive "
          "definite!");
  }

  ML ml;
  // Its status selects which block of the report is printed; the std-effects flag is passed on.
  const int mlStatus =
      config.computeML(sumData.z, sumData.R, sumData.sd, flagMap.has("std-effects"), &ml);

  // Reset, then filled with the fields computePostPar reads; the heritability fields start at zero
  // until it overwrites them.
  configStats = ConfigStats();
  configStats.snps = snps;
  configStats.logBF = bf.logBF;
  configStats.logPost = 1.0;  // the only configuration carries all the weight
  configStats.logLik = 0.0;
  configStats.chiSq = 0.0;
  configStats.h2 = configStats.h2Sd = configStats.h2Lower = configStats.h2Upper = 0.0;
  computePostPar(sumData, &data, &configStats);

  // Natural log to log10, for example logBF 4.6052 gives 2.0.
  const double log10BF = bf.logBF / kLn10;
  const std::string mean = vectorToString(configStats.postMean);
  // Posterior SD of each effect, from the diagonal of the posterior covariance.
  const std::string sd = vectorToString(sqrtDiagonal(configStats.postVcov));
  // Reads as "h2 (SD: sd ; 95% CI: [lower,upper])", each value written by floatToString with
  // argument 3.
  const std::string h2 = floatToString(configStats.h2, 3) +
                         " (SD: " + floatToString(configStats.h2Sd, 3) + " ; 95% CI: [" +
                         floatToString(configStats.h2Lower, 3) + "," +
                         floatToString(configStats.h2Upper, 3) + "])";

  // Numbers written straight into a stream keep its notation: standard output
  // is in fixed notation from the progress lines, so these get 6 decimals.
  std::cout << kSeparator << std::endl;
  if (mlStatus == BF::kSuccess) {
    std::cout << "- Log-Likelihood of configuration  : " << std::setprecision(6) << ml.logLik
              << std::endl;
    std::cout << "- ML causal effect estimates       : " << vectorToString(ml.beta) << std::endl;
    std::cout << "- SE of ML causal effect estimates : " << vectorToString(ml.se) << std::endl;
    std::cout << "- Z-scores for causal effects      : " << vectorToString(ml.z) << std::endl;
    std::cout << "- P-values for causal effects      : " << vectorToString(ml.p) << std::endl;
  } else if (mlStatus == BF::kResidualVariance) {
    // z'R^-1 z >= n: the residual variance is not positive.
    std::cout << "- Cannot perform maximum likeli-     " << std::endl;
    std::cout << "  hood estimation because the cor-   " << std::endl;
    std::cout << "  relations cannot produce these     " << std::endl;
    std::cout << "  z-scores!                          " << std::endl;
  } else {
    // Any other status is reported as a correlation matrix that is not positive definite.
    std::cout << "- Cannot perform maximum likeli-     " << std::endl;
    std::cout << "  hood estimation because the cor-   " << std::endl;
    std::cout << "  relation matrix is not positive    " << std::endl;
    std::cout << "  definite!                          " << std::endl;
  }
  std::cout << kSeparator << std::endl;
  std::cout << "- Log10-BF of configuration        : " << log10BF << std::endl;
  std::cout << "- Posterior mean of causal effects : " << mean << std::endl;
  std::cout << "- Posterior SD of causal effects   : " << sd << std::endl;
  std::cout << kSeparator << std::endl;
  std::cout << "- Regional SNP heritability        : " << h2 << std::endl;
  std::cout << std::endl;

  // The log lines are written whatever mlStatus is, so they carry ml as computeML left it; the log
  // has no z-score line.
  log << "- Log-Likelihood of configuration  : " << std::setprecision(6) << ml.logLik << "\n";
  log << "- Log10-BF of configuration        : " << log10BF << "\n";
  log << "- ML causal effect estimates       : " << vectorToString(ml.beta) << "\n";
  log << "- SE of ML causal effect estimates : " << ml.se << "\n";
  log << "- P-values for causal effects      : " << vectorToString(ml.p) << "\n";
  log << "- Posterior mean of causal effects : " << mean << "\n";
  log << "- Posterior SD of causal effects   : " << sd << "\n";
  log << "- Regional SNP heritability        : " << h2 << "\n";
}
