#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "driver/error.h"
#include "model/configstats.h"
#include "model/sumdata.h"

class Data;
class Log;
class SNPs;
struct RNG;

// Posterior statistics of a region's top configurations: probabilities, the
// posterior on k, inclusion probabilities, effect moments and heritability,
// and the .config writers.
class Topconfigs : private virtual Error {
public:
  static constexpr int kDraws = 1000;

  // Scratch storage for one configuration size, reused across configurations
  // so the per-configuration work allocates nothing but its results.
  struct Workspace;

  void computeStats(Data* data, Log* log, SNPs* snps);
  void computePostK(const ConfigStats& config, Data* data);
  void computeProbSNP(const ConfigStats& config);
  void printRegionalStats(double logNorm, double expectedK, Log* log) const;

  void computePostPar(Data* data, ConfigStats* config, SNPs* snps, RNG* rng);
  void computePostPar(const SumData& sumData, Data* data, ConfigStats* config);
  void computePostCov(const Eigen::MatrixXd& R, std::vector<double> priorVars, double s2,
                      uint32_t n, std::vector<Eigen::MatrixXd>* vcovs) const;
  void computePostMean(const Eigen::VectorXd& z, const std::vector<Eigen::MatrixXd>& vcovs,
                       double s2, uint32_t n, std::vector<Eigen::VectorXd>* means) const;
  void averagePostMeanVcov(ConfigStats* config) const;
  void computeHerit(const Eigen::MatrixXd& R, ConfigStats* config, RNG* rng);
  void sampleHerit(const Eigen::MatrixXd& Z, const Eigen::MatrixXd& R,
                   const std::vector<Eigen::MatrixXd>& factors, ConfigStats* config);
  double percentile(std::vector<double> values, double p) const;

  void writeStats(bool writeIndexes, const std::string& fileName,
                  const std::vector<std::string>& rsids, const std::vector<double>& probK) const;
  void writeHeader(std::ofstream& out) const;
  static double probWithinK(double p, double probK);
  void writeLine(std::ofstream& out, bool writeIndexes, const std::vector<std::string>& rsids,
                 const ConfigStats& config, double probK, uint32_t* lineNumber) const;
  void readStats(const std::string& fileName) const;

  double getNormConst(double ConfigStats::*member) const;
  double standardDev(std::vector<double> x) const;

  std::vector<double> logPriorK;
  std::vector<double> logPostK;
  std::vector<double> logPIP;
  std::vector<double> sumMean;
  std::vector<double> sumSecond;
  uint32_t progress = 0;
  std::vector<ConfigStats> configs;
  double regionH2Lower = 0.0;
  double regionH2Upper = 0.0;
  double regionH2 = 0.0;
  double regionH2Sd = 0.0;

private:
  // The effect and heritability work for one configuration, on the given
  // scratch; addToSums adds the weighted results into the shared sums.
  void postParCore(const Eigen::Ref<const Eigen::VectorXd>& z,
                   const Eigen::Ref<const Eigen::VectorXd>& sd,
                   const Eigen::Ref<const Eigen::MatrixXd>& R, double s2, const Data& data,
                   ConfigStats* config, RNG* rng, Workspace& ws, bool addToSums);

  // Shared between the threads of one computeStats call.
  std::vector<double> sdBySnp_;
};
