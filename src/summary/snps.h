#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/intset.h"
#include "base/sumdata.h"
#include "input/meta.h"

class SumStatsData;

// One SNP's identity and its posterior results.
struct SNP {
  uint32_t index = 0;
  std::string rsid;
  std::string chromosome;
  uint32_t position = 0;
  std::vector<std::string> alleles{std::string(), std::string()};
  double maf = 0.0;
  double sd = 0.0;
  double log10bf;  // not-a-number until the per-SNP Bayes factors are computed
  double logPIP;   // minus infinity until posterior mass arrives
  double prob = 0.0;
  double logBFdiff = 0.0;
  double mean = 0.0;
  double meanIncl = 0.0;
  double var = 0.0;  // second moment until computeBMA turns it into a variance
  double varIncl = 0.0;

  SNP();
};

// The per-SNP result table of one region (keys: SNP indexes 0 .. m-1), and the
// short-lived scratch tables of the credible-set steps.
class SNPs {
public:
  void init(const MetaMap& meta);
  void expProb(uint32_t nTopConfigs);
  void computeLogBF(uint32_t K, const std::vector<double>& logPriorK);
  void computeBMA();
  double computeExpec() const;
  double computePriorProb(const std::vector<double>& logPriorK) const;

  std::vector<std::string> getRsIDs() const;
  std::vector<SNP> sortProb() const;
  std::vector<std::tuple<uint32_t, std::string, double, double>> getIndexesRsIDsProbs(
      const MetaMap& meta) const;
  MetaMap getMeta() const;

  void writeHeader(std::ostream& out) const;
  void writeLine(std::ostream& out, const SNP& snp, const SumData& stats) const;
  void writeStats(const std::string& path, const SumStatsData& stats) const;
  // The conditional search's file: every SNP's z-score and its z-scores
  // conditional on the selected SNPs config (one column per selected SNP, as
  // computed by Condz); the table's records are not used.
  void writeHeader_cond(std::ostream& out, const IntSet& config, const MetaMap& meta) const;
  void writeStats_cond(const std::string& path, const IntSet& config, const MetaMap& meta,
                       const SumStatsData& stats, const Eigen::MatrixXd& condZ) const;

  std::unordered_map<uint32_t, SNP> table;
  double eps = 1e-10;

  // Part of the interface; not called by the program.
  // p / (1 - p), with p capped at 1 - eps.
  double computePriorOdds(double p) const;
  // rsid -> SNP index; of two records with one rsid the smaller index is kept.
  std::map<std::string, uint32_t> getRsIDsIndexes() const;
};
