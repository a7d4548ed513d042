#pragma once
#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/configs.h"

class SNPs;

// A list of neighbouring configurations with index-checked accessors.
// The entries are the inherited `configs` list.
class Neighborhood : public Configs {
public:
  // Replaces the list by count default records holding a copy of snps.
  void resize(uint32_t count, const IntSet& snps);
  IntSet getSNPs(uint32_t i) const;
  // First i with value <= probs[0] + ... + probs[i]; probs.size() when none.
  std::size_t accumProbUntil(double value, const std::vector<double>& probs) const;
  // Credible-set step: each entry holds one candidate SNP in snps, its logBF,
  // logPost and (in logLik) its log prior. Returns true when the log normaliser
  // is not a number (after sorting, before any other effect).
  bool getCredSet(const IntSet& base, double refLogBF, double probCred,
                  Eigen::Ref<Eigen::VectorXd> logBFs, SNPs* snps);

  // Part of the interface; not called by the program.
  // Copies of the leading entries down to findThreshold(threshold), in list order.
  std::vector<ConfigStats> getTopConfigs(double threshold) const;
  ConfigStats getConfig(uint32_t i) const;
  double getLogBF(uint32_t i) const;
  void setLogBF(uint32_t i, double value);
  void setLogPost(uint32_t i, double value);
  // Stable sort by configuration size, largest first.
  void order();

private:
  void checkIndex(uint32_t i) const;
};
