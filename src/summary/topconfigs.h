#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sumdata.h"
#include "model/configstats.h"

class Data;
class Log;
class SNPs;
struct RNG;
class PostPar;

// Posterior statistics of a region's top configurations: probabilities, the
// posterior on k, inclusion probabilities, effect moments and heritability,
// and the .config writers.
class Topconfigs : private virtual Error {
public:
  // Every thread of the team. The region-wide sums (posterior on k,
  // inclusion probabilities, effect moments, heritability) are added in list
  // order by one thread, so they are the same for any team size.
  void computeStats(Data* data, Log* log, SNPs* snps);
  // One configuration's mass into logPostK and its normalised log posterior
  // into logPIP; one thread.
  void computePostK(const ConfigStats& config, Data* data);
  void computeProbSNP(const ConfigStats& config);
  void printRegionalStats(double logNorm, double expectedK, Log* log) const;

  // Effects and heritability of one configuration (the work itself is
  // PostPar's). The first form is the summaries' own: it slices the region's
  // data and adds the weighted results into the region-wide sums. The second
  // serves a single configuration whose slice the caller built, with the
  // residual variance 1 under small effects, a clock-seeded engine, and no
  // additions into the sums.
  void computePostPar(Data* data, ConfigStats* config, SNPs* snps, RNG* rng);
  void computePostPar(const SumData& sumData, Data* data, ConfigStats* config);

  // Refuses the region when a number of the .config file (a probability, a
  // Bayes factor, the heritability) could not be computed, rather than write
  // "nan"; called before any result file is emptied. `snps` names the SNPs
  // of a refused configuration.
  void checkStats(const std::string& fileName, const SNPs& snps,
                  const std::vector<double>& probK) const;
  void writeStats(bool writeIndexes, const std::string& fileName,
                  const std::vector<std::string>& rsids, const std::vector<double>& probK) const;
  void writeHeader(std::ostream& out) const;
  static double probWithinK(double p, double probK);
  void writeLine(std::ostream& out, bool writeIndexes, const std::vector<std::string>& rsids,
                 const ConfigStats& config, double probK, uint32_t* lineNumber) const;
  // The conditional search's file: one line per step (the empty configuration,
  // the lead SNP, each accepted step) with its log-likelihood, likelihood-ratio
  // statistic and p-value.
  void writeStats_cond(const std::string& fileName, const std::vector<ConfigStats>& steps,
                       const std::vector<std::string>& rsids) const;
  void writeHeader_cond(std::ostream& out) const;
  void writeLine_cond(std::ostream& out, const std::vector<std::string>& rsids,
                      const ConfigStats& config, uint32_t* lineNumber) const;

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

  // Part of the interface; not called by the program.
  // Reads a .config file and prints one digest line per configuration.
  void readStats(const std::string& fileName) const;

private:
  // The steps of computeStats. One thread: the region-wide sums sized and
  // cleared, and the dosage SDs by SNP index.
  void initSums(const Data& data);
  // One thread: log posteriors into probabilities, in list order, with the
  // log-domain sums (posterior on k, inclusion probabilities).
  void toProbabilities(double logNorm, Data* data);
  // Every thread of the team, no barrier at the end: effects and heritability
  // of every configuration, shared out on demand.
  void computeEffects(const Data& data, RNG* rng, PostPar* kernel);
  // One thread: the weighted effects and heritability into the sums, in list
  // order, then the per-SNP table, the posterior on k and the report.
  void finishSums(double logNorm, Data* data, Log* log, SNPs* snps);
  // One configuration's slice of the region through the thread's kernel;
  // sdBySnp holds the dosage SD of every SNP index the configuration uses.
  void postPar(const Data& data, const std::vector<double>& sdBySnp, ConfigStats* config, RNG* rng,
               PostPar* kernel);
  // The configuration's weighted effects and heritability into the sums.
  void addToSums(const ConfigStats& config);

  // Shared between the threads of one computeStats call.
  std::vector<double> sdBySnp_;
};
