#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/intset.h"

// The prior over causal configurations of one region: either a prior on the
// number k of causal SNPs (binomial, or read from a K file) with every
// configuration of a size equally likely, or independent per-SNP inclusion
// probabilities. Filled once during the dataset input, read-only afterwards,
// so its const operations may run on every thread of the search at once.
class Priork {
public:
  bool snpPriors = false;
  double logBase = 0.0;                // sum of log1mP (per-SNP priors only)
  std::vector<double> logP;            // log p per SNP index (per-SNP priors only)
  std::vector<double> log1mP;          // log(1 - p) per SNP index (per-SNP priors only)
  std::vector<double> logPriorK;       // normalised log prior of k = 1 .. K at 0 .. K-1
  std::vector<double> logPriorConfig;  // log prior of one configuration of size k = 0 .. K
  int32_t state = 0;                   // 0 unset, 1 prior on k, 2 per-SNP priors

  // Binomial(m, 1/m) prior restricted to k = 1 .. K and renormalised.
  void computePrior(uint32_t m, uint32_t K);
  // Prior on k from a K file of one line (blank lines may follow); returns the
  // number of values.
  uint32_t readK(const std::string& path, uint32_t m);
  // Finishes the per-SNP priors once logP and log1mP are filled: sets logBase,
  // snpPriors and state 2, and prepares the handling of SNPs with p = 1.
  void setSnpPriors();

  void computePriorK(uint32_t m, uint32_t K);
  void computePriorConfigs(uint32_t m, uint32_t K);

  // Log prior of a configuration. Under a prior on k a configuration larger
  // than K has prior 0 (minus infinity).
  double getProbConfig(const IntSet& config) const;
  double getProbConfigSNPs(const IntSet& config) const;
  // Log prior of k = 1 .. K rescaled so that these values and k0 sum to 1.
  std::vector<double> getProbsK(double k0) const;
  // The SNPs of prior probability 1 (per-SNP priors only): every
  // configuration of prior above 0 holds them all.
  const IntSet& certainSnps() const { return certainSnps_; }

  // Part of the interface; not called by the program.
  // Subtracts the log-sum-exp of logPriorK from every entry.
  void normPriorK();
  // Log prior of the one-SNP configuration {snp}.
  double getProbConfigSNPs(uint32_t snp) const;

private:
  // Per-SNP priors with p = 1: such SNPs must be in every configuration with a
  // prior above 0. logBaseRest is the sum of log(1 - p) over the other SNPs.
  IntSet certainSnps_;
  double logBaseRest_ = 0.0;
  bool certainPrepared_ = false;
};

// One probability field of a K file: a finite number strictly between 0 and 1
// that fills the whole field; stops the run otherwise.
double stringToProbStrict(std::string_view text, const std::string& path, uint32_t line,
                          uint32_t column);
