#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/flagvalues.h"
#include "base/intset.h"
#include "base/log.h"
#include "input/regionfiles.h"
#include "model/condz.h"
#include "model/configstats.h"
#include "model/hashtable.h"
#include "model/move.h"
#include "model/neighborhood.h"
#include "model/rng.h"
#include "summary/cred.h"
#include "summary/snps.h"
#include "summary/topconfigs.h"

class Config;
class Data;
class Masterfile;

// One region's search object: the shotgun stochastic search on the thread
// team, and the state that the result stages read afterwards.
class Search {
public:
  Search(const FlagMap& flagMap, const FlagValues& values, const Masterfile& masterfile,
         const Regionfiles& regionfiles, Data& data);
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Shotgun stochastic search; every thread of the team calls it.
  void run(Log& log);
  void processSingleSNPs();
  uint32_t performSSS(Log& log);
  void checkConv(double prevLogNorm);
  void checkCurrentConfig();
  void printIter(uint32_t i);
  void printAfterConv(uint32_t i, Log& log);

  // Credible sets of the best configuration of each retained k (or, with
  // cond, of the conditional search's final configuration); one thread.
  void computeCredSets(bool cond, bool print);
  // The .cred and .bf files; one thread; nothing goes to the log.
  void writeCredSets(Log& log) const;

  // Stepwise conditional search: from the candidate with the largest |z|,
  // add the candidate that most raises the log-likelihood while the
  // likelihood-ratio statistic reaches chiSqThreshold and fewer than K SNPs
  // are selected; SNPs of prior 0 are no candidates. Main thread, outside any
  // parallel region.
  void runCond(Log& log);
  // The candidate with the largest |z| and the first two step records.
  void processLeadSNP();
  // Steps 2 .. K; the number of the last step run.
  uint32_t performCond();
  // One step; true when the search has converged (nothing changed).
  bool addMove();
  // The best extension current + {s} over the SNPs s of newSNPs (none of them
  // in current) and its log-likelihood; minus infinity and current itself
  // when every extension is excluded.
  std::pair<IntSet, double> processMove_cond(const IntSet& newSNPs);
  // Log-likelihood of the one-SNP configuration {snp}, in the several-SNP
  // form that scores every extension.
  double computeLogLik(uint32_t snp, const Config& config) const;
  // Log-likelihood of current + {added}, given the inverse of current's
  // correlation matrix; minus infinity when the extension is excluded.
  double computeLogLik(uint32_t added, const Eigen::MatrixXd& RCInv, const Config& config);
  void printAfterConvCond(uint32_t a, Log& log) const;
  // Conditional z-scores of every SNP given the final configuration; run after
  // computeCredSets, which makes every SNP a candidate. Main thread.
  void computeCondZ();

  // Posterior summaries of the stored configurations; every thread calls it.
  void computeStats(Log* log);
  // Natural-log Bayes factor of the one-SNP configuration {snp}; the one-SNP
  // stage of the search scores every candidate through it. Any thread.
  double computeStats(uint32_t snp, const Config& config) const;
  // One thread, before any result file: the per-SNP results that the .snp
  // file shows (inclusion probabilities, log10 Bayes factors, averaged
  // effects), and the refusal of a .config number that cannot be computed,
  // so that nothing refuses the data once a result file is emptied.
  void completeStats();
  // One thread, once every result is computed and right before the first is
  // written: creates or empties the .snp and .config files, so that a run
  // stopped while writing leaves no earlier .snp or .config beside new
  // credible sets.
  void createResults() const;
  // The .config and .snp files (after completeStats, or computeCondZ under
  // --cond); one thread.
  void writeStats(Log& log);

  Move move;
  Neighborhood singleNbh;
  double condLogLik = 0.0;
  std::vector<ConfigStats> condSteps;
  double chiSqThreshold = 29.71679;
  bool converged = false;
  IntSet current;
  Hashtable hashtable;
  Topconfigs topconfigs;
  Cred cred;
  Condz condz;
  Data& data;
  Regionfiles regionfiles;
  FlagMap flagMap;
  uint32_t convCount = 0;
  RNG rng;
  SNPs snps;
  IntSet candidates;
  FlagValues values;

private:
  void writeStats_cond();
  // Scratch of the conditional steps, sized once per step: the members of an
  // extension in ascending order, its z-scores and correlation matrix, the
  // correlations of the new SNP with current, and current's own matrix.
  std::vector<uint32_t> extSNPs_;
  Eigen::VectorXd extZ_;
  Eigen::MatrixXd extR_;
  Eigen::VectorXd rNew_;
  Eigen::MatrixXd RC_;
  void printIterLine(uint32_t i);
  void printClosingK1(Log& log);
  bool searchEnded_ = false;  // nothing can be proposed after the one-SNP stage
  void nextStep();
  void storeCertain();
  bool nothingLeftToReach() const;
  uint32_t iter_ = 0;         // iterations done
  bool stop_ = false;         // the search loop ends
  double prevLogNorm_ = 0.0;  // the store's log normaliser before the step
};
