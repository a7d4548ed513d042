#include "model/priork.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "base/convert.h"
#include "base/error.h"
#include "base/numeric.h"
#include "base/textfile.h"
#include "input/kfile.h"

namespace {

// What a K file holds, for the refusals of its layout.
const char* const kKFileLayout =
    ": a K file gives the prior probabilities of 1, 2, ... causal SNPs on its first line!";

void checkUnset(int32_t state) {
  if (state != 0) Error("\n\n", "Priork object is not uninitialized!");
}

}  // namespace

double stringToProbStrict(std::string_view text, const std::string& path, uint32_t line,
                          uint32_t column) {
  double v = 0.0;
  // Not-a-number and infinities are refused along with everything outside (0, 1):
  // a prior on k must be a real probability.
  if (!parseNumber(text, v) || !(v > 0.0 && v < 1.0)) {
    Error("\n\n", "Expected a floating point value greater than 0.0 and smaller than 1.0 in line " +
                      std::to_string(line) + " column " + std::to_string(column) + " of file '" +
                      path + "'!");
  }
  return v;
}

void Priork::computePrior(uint32_t m, uint32_t K) {
  checkUnset(state);
  if (m == 0) Error("\n\n", "There are 0 SNPs in the region!");
  if (K == 0) Error("\n\n", "Cannot specify 0 causal SNPs!");
  if (K > m) {
    Error("\n\n", "Cannot specify " + std::to_string(K) +
                      " causal SNPs using '--n-causal-snps' if there are " + std::to_string(m) +
                      " SNPs in the region!");
  }
  computePriorK(m, K);
  const double A = logSumExp(logPriorK);
  for (double& x : logPriorK) x -= A;
  computePriorConfigs(m, K);
  state = 1;
}

void Priork::computePriorK(uint32_t m, uint32_t K) {
  logPriorK.assign(K, 0.0);
  const double logM = std::log(static_cast<double>(m));
  const double logM1 = std::log(static_cast<double>(m) - 1.0);
  for (uint32_t j = 1; j <= K; ++j) {
    double x;
    if (j == m) {
      // (1 - 1/m)^0 = 1 and C(m, m) = 1; also avoids 0 * log(0) when m = 1.
      x = -static_cast<double>(j) * logM;
    } else {
      x = static_cast<double>(m - j) * (logM1 - logM) + (-static_cast<double>(j) * logM);
      x += logChoose(m, j);
    }
    logPriorK[j - 1] = x;
  }
}

void Priork::computePriorConfigs(uint32_t m, uint32_t K) {
  logPriorConfig.resize(static_cast<size_t>(K) + 1, 0.0);
  for (uint32_t k = 1; k <= K; ++k) logPriorConfig[k] = logPriorK[k - 1] - logChoose(m, k);
}

void Priork::normPriorK() {
  const double A = logSumExp(logPriorK);
  for (double& x : logPriorK) x -= A;
}

uint32_t Priork::readK(const std::string& path, uint32_t m) {
  checkUnset(state);
  if (m == 0) Error("\n\n", "There are 0 SNPs in the region!");
  std::ifstream in = openIFile(path);
  const KFileText text = readKFile(in);
  if (text.fields.empty()) {
    checkRead(in, path);  // a failed read does not show whether the file is empty
    // Values on a later line are refused as such, not as an empty file.
    if (text.moreLines) {
      Error("\n\n", "File '" + path + "' has an empty first line" + kKFileLayout);
    }
    Error("\n\n", "File '" + path + "' is empty!");
  }
  std::vector<double> values;
  values.reserve(text.fields.size());
  for (const std::string& field : text.fields) {
    values.push_back(stringToProbStrict(field, path, 1, static_cast<uint32_t>(values.size()) + 1));
  }
  const uint32_t K = static_cast<uint32_t>(values.size());
  // The prior is the first line alone: a column of values (one per line) is
  // refused rather than read as K = 1.
  if (text.moreLines) {
    Error("\n\n", "File '" + path + "' holds more than one line" + kKFileLayout);
  }
  checkRead(in, path);
  if (K > m) {
    Error("\n\n", "File '" + path + "' contains prior probabilities for " + std::to_string(K) +
                      " causal SNPs but there are " + std::to_string(m) + " SNPs in the region!");
  }
  logPriorK.clear();
  for (double v : values) logPriorK.push_back(std::log(v));
  const double A = logSumExp(logPriorK);
  for (double& x : logPriorK) x -= A;
  computePriorConfigs(m, K);
  state = 1;
  return K;
}

void Priork::setSnpPriors() {
  logBase = 0.0;
  logBaseRest_ = 0.0;
  certainSnps_.clear();
  for (size_t s = 0; s < log1mP.size(); ++s) {
    logBase += log1mP[s];
    if (std::isinf(log1mP[s]) && log1mP[s] < 0) {
      certainSnps_.insert(static_cast<uint32_t>(s));
    } else {
      logBaseRest_ += log1mP[s];
    }
  }
  certainPrepared_ = true;
  snpPriors = true;
  state = 2;
}

double Priork::getProbConfig(const IntSet& config) const {
  if (state == 0) {
    Error(
        "Cannot get prior probability of causal configuration because the buffer with prior "
        "probabilities has not yet been set!");
  }
  if (snpPriors) return getProbConfigSNPs(config);
  if (config.size() >= logPriorConfig.size()) return kMinusInf;
  return logPriorConfig[config.size()];
}

double Priork::getProbConfigSNPs(const IntSet& config) const {
  if (!std::isinf(logBase)) {
    double x = logBase;
    for (uint32_t s : config) x += logP[s] - log1mP[s];
    return x;
  }
  // Some SNP has p = 1 (log(1 - p) = -inf): the configuration has prior 0
  // unless it holds every such SNP. Summing the formula directly would give
  // -inf + inf = not-a-number.
  if (!certainPrepared_) {
    // Fields filled without setSnpPriors: sum the definition directly.
    double x = 0.0;
    auto it = config.begin();
    for (size_t s = 0; s < log1mP.size(); ++s) {
      if (it != config.end() && *it == s) {
        x += logP[s];
        ++it;
      } else {
        x += log1mP[s];
      }
    }
    return x;
  }
  size_t certainIn = 0;
  double x = logBaseRest_;
  for (uint32_t s : config) {
    if (certainSnps_.count(s) != 0) {
      ++certainIn;
      x += logP[s];
    } else {
      x += logP[s] - log1mP[s];
    }
  }
  if (certainIn != certainSnps_.size()) return kMinusInf;
  return x;
}

double Priork::getProbConfigSNPs(uint32_t snp) const {
  if (!std::isinf(logBase)) return logBase - log1mP[snp] + logP[snp];
  IntSet one;
  one.insert(snp);
  return getProbConfigSNPs(one);
}

std::vector<double> Priork::getProbsK(double k0) const {
  std::vector<double> out = logPriorK;
  if (out.empty()) return out;
  const double L = logSumExp(out);
  for (double& x : out) x = std::log(1.0 - k0) - L + x;
  return out;
}
