#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "base/intset.h"
#include "input/meta.h"
#include "model/hashtable.h"
#include "model/neighborhood.h"

class Config;
class CorrData;
class Data;

// The credible sets of one region, for each retained number of causal SNPs:
// for every SNP of an entry's configuration, the SNPs that could take its
// place given the others, kept up to the credible probability.
class Cred {
public:
  // (SNP index, rsid, probability, log Bayes-factor difference)
  using Member = std::tuple<uint32_t, std::string, double, double>;
  // Most probable member first. An empty set marks a configuration position
  // whose neighbours could not be normalised (no credible set there).
  using CredSet = std::vector<Member>;

  // Per entry, by credible-set position: log BF of the signal (not-a-number
  // for a position without a set).
  std::vector<std::vector<double>> logBFSignal;
  // Per entry, m x L: log BF of (C without c_l, plus j) minus that of C without c_l.
  std::vector<Eigen::MatrixXd> bfMatrix;
  std::vector<TopConfigK> inputs;
  bool stable = false;
  // Per entry, 3 x (number of sets): min, mean and median |r| among the members.
  std::vector<Eigen::MatrixXd> ldSummary;
  // Per entry, one credible set per configuration position.
  std::vector<std::vector<CredSet>> sets;
  MetaMap meta;
  uint32_t nCandidates = 0;
  IntSet candidates;

  void compute(double probCred, const Data* data);
  // Refinement passes over a configuration: startPass(configuration at the
  // pass start), then step(position, SNP) for each of its SNPs in ascending
  // order, which returns the SNP's replacement (applied at once). Passes repeat
  // until one leaves the configuration unchanged (returns true) or it repeats a
  // configuration met before (restores the last pass's start; returns false).
  static bool runPasses(IntSet& config, const std::function<void(const IntSet&)>& startPass,
                        const std::function<uint32_t(uint32_t, uint32_t)>& step);
  void computeCredSet(uint32_t r, uint32_t s, double probCred, const Data* data,
                      Eigen::Ref<Eigen::VectorXd> probCol, Eigen::Ref<Eigen::VectorXd> bfCol);
  double processMove(const IntSet& base, const Data* data, Eigen::Ref<Eigen::VectorXd> probCol,
                     Neighborhood& nbh) const;
  double computeStats(const IntSet& C, const Config& config, const Data* data) const;
  double computeStats(IntSet& C, const Config& config, const Data* data) const;
  double computeStats(uint32_t snp, const Config& config, const Data* data) const;
  // Credible-set positions by descending signal log BF; positions without a set last.
  std::vector<uint32_t> sortCredSets(uint32_t r) const;
  IntSet getSNPs(uint32_t r) const;

  // One .cred and one .bf file per entry (k appended to the names unless cond).
  void write(bool cond, const std::string& path) const;
  void writeBF(bool cond, const std::string& path, const MetaMap& meta) const;
  void writeCorrSummary(std::ostream& out, uint32_t r, uint32_t row,
                        const std::vector<uint32_t>& order, const std::string& label) const;

private:
  // Scoring work storage of one thread: a neighbourhood's configurations all
  // have one size, so scoring them allocates nothing after the first.
  struct Scratch {
    Eigen::VectorXd z;
    Eigen::MatrixXd R;
  };
  double score(const IntSet& C, const Config& config, const Data* data, Scratch& work) const;
  // One per thread of the team that shares the scoring; sized by processMove
  // (one thread) before the threads use their own.
  mutable std::vector<Scratch> scratch_;
  // The steps' neighbourhood and candidate list, reused so that their records
  // keep their storage from step to step.
  Neighborhood nbh_;
  IntSet others_;
};
