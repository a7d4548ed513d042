#include "input/data.h"

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "base/convert.h"
#include "base/error.h"
#include "base/numeric.h"

namespace {

const char* const kDone = "done!   ";

// The sample size as the master file gives it, truncated toward zero.
uint32_t sampleSize(const std::string& text) {
  const double n = std::strtod(text.c_str(), nullptr);
  // The master-file reader has checked the entry; a value that a 32-bit count
  // cannot hold must still never reach the conversion.
  if (!(n >= 1.0 && n < 4294967296.0)) {
    Error("\n\n",
          "Expected a positive integer value smaller than or equal to 4,294,967,295 as "
          "the number of samples, not '" +
              text + "'!");
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

Data::Data(const FlagMap& flagMap, const FlagValues& values, const Regionfiles& regionfiles)
    : flagMap(flagMap), values(values), regionfiles(regionfiles) {}

void Data::init(const FlagMap& flagMap_, const FlagValues& values_,
                const Regionfiles& regionfiles_) {
  flagMap = flagMap_;
  values = values_;
  regionfiles = regionfiles_;
  nSamples = sampleSize(regionfiles.get("n_samples"));
  corrData.maxCorr = values.corrConfig;
}

void Data::init(Log& log) {
  nSamples = sampleSize(regionfiles.get("n_samples"));
  corrData.maxCorr = values.corrConfig;

  readSumStats();
  std::cout << "\r- Reading summary stats            : " << kDone << std::flush;
  readCorrAscii();
  std::cout << "\r- Reading SNP correlations         : " << kDone << std::flush;

  if (flagMap.has("pvalue-snps")) {
    const double t = 2.0 * boost::math::gamma_q_inv(0.5, values.pvalueSnps);
    usedSNPs = sumStatsData.filterSNPs(t, &nUsedSNPs);
    // The search needs at least one SNP to start from.
    if (usedSNPs.empty()) {
      Error("\n\n", "No SNP in file '" + regionfiles.get("z") +
                        "' passes the p-value threshold of '--pvalue-snps' (" +
                        floatToString(values.pvalueSnps, 6) + ")!");
    }
  } else {
    usedSNPs.clear();
    usedSNPs.reserve(nSNPs);
    for (uint32_t i = 0; i < nSNPs; ++i) usedSNPs.insert(usedSNPs.end(), i);
  }

  if (flagMap.has("prior-k") && regionfiles.files.count("k") != 0) {
    values.nCausalSnps = priork.readK(regionfiles.get("k"), nSNPs);
  } else if (!flagMap.has("prior-snps")) {
    priork.computePrior(nSNPs, values.nCausalSnps);
  } else {
    // No configuration holds more SNPs than the region has; a larger
    // '--n-causal-snps' (up to 4294967295) would only size tables by k.
    values.nCausalSnps = std::min(values.nCausalSnps, nSNPs);
  }

  // Only the searches weigh configurations by their prior.
  if (flagMap.has("sss") || flagMap.has("cond")) {
    if (flagMap.has("prior-snps")) checkPositivePriors();
    checkCertainSnps();
  }

  std::cout << "\r- Reading input                    : " << kDone << std::endl;

  estSigmaSqJoint(usedSNPs);
  printPriorVar(log);
}

// A configuration holding a SNP of prior 0 has prior 0: when every SNP that
// the search may use has prior 0, no configuration has a posterior, and no
// credible set either.
void Data::checkPositivePriors() const {
  const auto positive = [](double logP) { return logP > kMinusInf; };
  const std::vector<double>& logP = priork.logP;
  if (std::any_of(usedSNPs.begin(), usedSNPs.end(),
                  [&](uint32_t snp) { return positive(logP[snp]); })) {
    return;
  }
  const std::string file = regionfiles.get("z");
  // The SNPs of positive prior all fail the p-value threshold.
  if (std::any_of(logP.begin(), logP.end(), positive)) {
    Error("\n\n", "File '" + file +
                      "' gives prior probability 0 in column 'prob' to every SNP that passes the "
                      "p-value threshold of '--pvalue-snps' (" +
                      floatToString(values.pvalueSnps, 6) + ")!");
  }
  Error("\n\n", "File '" + file + "' gives prior probability 0 to every SNP in column 'prob'!");
}

// Every configuration of prior above 0 holds all SNPs of prior probability 1.
// The stepwise search chooses its SNPs by their fit alone and would not hold
// them, so '--cond' refuses them. For the shotgun stochastic search, when no
// such configuration can exist (too many such SNPs, one of them not
// selected, or a pair of them above the correlation threshold), the region
// is refused here rather than left to a search that has nowhere to go. A K
// file never meets per-SNP priors (the command line refuses the two
// together), so the limit on their number is '--n-causal-snps'.
void Data::checkCertainSnps() const {
  const IntSet& certain = priork.certainSnps();
  if (certain.empty()) return;
  const std::string file = regionfiles.get("z");
  const auto rsid = [this](uint32_t snp) { return sumStatsData.meta.right.at(snp).rsid; };
  if (flagMap.has("cond")) {
    Error("\n\n", "SNP '" + rsid(*certain.begin()) + "' has prior probability 1 in file '" + file +
                      "', which '--cond' does not take: the stepwise search does not hold it!");
  }
  if (certain.size() > values.nCausalSnps) {
    Error("\n\n", "File '" + file + "' gives prior probability 1 to " +
                      std::to_string(certain.size()) +
                      " SNPs, more than the maximum number of causal SNPs set by "
                      "'--n-causal-snps' (" +
                      std::to_string(values.nCausalSnps) + ")!");
  }
  for (uint32_t s : certain) {
    if (usedSNPs.count(s) == 0) {
      Error("\n\n", "SNP '" + rsid(s) + "' has prior probability 1 in file '" + file +
                        "' but does not pass the p-value threshold of '--pvalue-snps' (" +
                        floatToString(values.pvalueSnps, 6) + ")!");
    }
  }
  for (auto a = certain.begin(); a != certain.end(); ++a) {
    for (auto b = std::next(a); b != certain.end(); ++b) {
      if (std::fabs(corrData.getOneR(*a, *b)) > corrData.maxCorr) {
        Error("\n\n", "SNPs '" + rsid(*a) + "' and '" + rsid(*b) +
                          "' both have prior probability 1 in file '" + file +
                          "' but their absolute correlation is above '--corr-config' (" +
                          floatToString(corrData.maxCorr, 6) + ")!");
      }
    }
  }
}

void Data::readSumStats() {
  sumStatsParser.regionfiles = regionfiles;
  nSNPs = sumStatsParser.readSumStats(flagMap.has("prior-snps"), flagMap.has("flip-beta"),
                                      &sumStatsData, &priork);
  if (flagMap.has("prior-snps")) {
    if (priork.logP.empty() || priork.log1mP.empty()) {
      Error("Buffer with prior probabilities that SNPs are (not) causal have not yet been set!");
    }
    if (priork.logP.size() != priork.log1mP.size()) {
      Error(
          "Buffers with prior probabilities that SNPs are causal/not causal do not have the same "
          "size!");
    }
    priork.setSnpPriors();
  }
}

void Data::readCorrAscii() {
  if (nSNPs == 0) Error("Number of SNPs has not yet been set!");
  if (corrParser.state != 0) Error("SNP correlations parser is not uninitialized!");
  corrParser.nSNPs = nSNPs;
  corrData.nSNPs = nSNPs;
  corrParser.state = 1;
  // Counted in 64 bits: 92,683 SNPs and more would wrap a 32-bit count and
  // leave the store too small for its own positions.
  const uint64_t nPairs = CorrData::pairCount(nSNPs);
  corrData.nPairs = nPairs;
  corrParser.nPairs = nPairs;
  corrParser.nSamples = nSamples;
  corrParser.regionfiles = regionfiles;
  corrParser.state = 2;
  if (regionfiles.files.count("bcor") != 0) {
    corrParser.readBCOR(flagMap.has("force-n-samples"), sumStatsData.meta, &corrData);
  } else {
    corrParser.readCorr(&corrData);
  }
}

void Data::estSigmaSqJoint(const IntSet& snps) {
  std::vector<uint32_t> large = sumStatsData.estSigmaSqPerSNP(false, snps, nSamples);
  if (large.empty()) return;
  smallEffects = false;
  sumStatsData.estSigmaSqPerSNP(true, snps, nSamples);
  sumStatsData.getIndexSortedZ(&large);
  std::cout << std::endl;

  const double n = static_cast<double>(nSamples);
  double sigmaSq = 1.0;
  for (uint32_t pass = 1; pass <= 10; ++pass) {
    const uint32_t m = 10 - pass;
    if (pass == 5) std::cout << "\r- Estimating residual variance     : +" << std::flush;
    if (pass == 10) std::cout << "\r- Estimating residual variance     : -" << std::flush;
    const double t = m * 0.1 + 0.05;
    std::vector<uint32_t> tags = large;
    corrData.getTags(t, tags);
    SumData S;
    sumStatsData.getZ(tags, &S);
    corrData.getR(t, &S);
    sigmaSq = computeSigmaSqJoint(S);
    if (!std::isnan(sigmaSq) && sigmaSq > 0.0) break;
    if (pass == 10) {
      // Neither not-a-number nor a residual variance at or below 0 is usable:
      // fall back to the strongest SNP on its own, which is always in (0, 1].
      SumData one = sumStatsData.getStats(large.front());
      const double z = one.beta[0] / one.se[0];
      sigmaSq = residualVarianceOne(z, n);
    }
  }

  if (!flagMap.has("prior-std")) updatePriorVar(findMaxPriorVar(sigmaSq));
}

double Data::computeSigmaSqJoint(const SumData& S) const {
  if (S.z.size() == 0) return 1.0;
  const Eigen::MatrixXd Rinv = S.R.partialPivLu().inverse();
  const Eigen::RowVectorXd zR = S.z.transpose() * Rinv;
  const double q = zR * S.z;
  return residualVarianceJoint(q, static_cast<double>(nSamples));
}

double Data::findMaxPriorVar(double sigmaSq) const {
  return std::pow(std::sqrt(1.0 - sigmaSq) / 1.959964, 2.0);
}

void Data::updatePriorVar(double maxPriorVar) {
  values.priorVar.clear();
  if (maxPriorVar > 0.0025) {
    const double b = std::pow(0.0025 / maxPriorVar, 0.3333333333333333);
    for (int e = 3; e >= 0; --e) values.priorVar.push_back(std::pow(b, e) * maxPriorVar);
  } else {
    values.priorVar.push_back(0.0025);
  }
}

void Data::printSummaryData(Log& log) const {
  auto line = [&log](const std::string& text) {
    std::cout << text << std::endl;
    log << text << "\n";
  };
  line("");
  if (flagMap.has("sss")) {
    line("- Number of GWAS samples           : " + std::to_string(nSamples));
    if (flagMap.has("pvalue-snps")) {
      line("- Number of used SNPs              : " + std::to_string(usedSNPs.size()) + "/" +
           std::to_string(nSNPs));
    } else {
      line("- Number of SNPs                   : " + std::to_string(nSNPs));
    }
    if (!flagMap.has("prior-snps")) {
      std::string text = "- Prior-Pr(# of causal SNPs is k)  : \n  (0 -> " +
                         floatToString(values.priorK0, 3) + ")";
      for (size_t k = 1; k <= priork.logPriorK.size(); ++k) {
        text += "\n   " + std::to_string(k) + " -> " +
                floatToString(std::exp(priork.logPriorK[k - 1]), 3);
      }
      line(text);
    }
  }
  if (flagMap.has("cond")) {
    line("- Number of GWAS samples           : " + std::to_string(nSamples));
    line("- Number of SNPs                   : " + std::to_string(nSNPs));
    line("");
  }
}

void Data::printPriorVar(Log& log) const {
  if (flagMap.has("prior-std") || values.priorVar.size() == 1) return;
  std::string sds;
  for (double v : values.priorVar) sds += floatToString(std::sqrt(v), 3) + " ";
  std::cout << "\r- Updated prior SD of effect sizes : " << sds << std::endl;
  log << "\n- Updated prior SD of effect sizes : " << sds << "\n";
}
