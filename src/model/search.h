#pragma once
#include <cstdint>
#include <vector>

#include "driver/flag.h"
#include "driver/log.h"
#include "input/regionfiles.h"
#include "model/configstats.h"
#include "model/hashtable.h"
#include "model/intset.h"
#include "model/move.h"
#include "model/neighborhood.h"
#include "model/rng.h"
#include "summary/cred.h"
#include "summary/snps.h"
#include "summary/topconfigs.h"

class Data;
class Masterfile;

// One region's search object: the shotgun stochastic search on the thread
// team, and the state that the result stages read afterwards.
class Search {
public:
  Search(const FlagMap& flagMap, const Flag::Values& values, const Masterfile& masterfile,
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

  // Posterior summaries of the stored configurations; every thread calls it.
  void computeStats(Log* log);
  // The .config and .snp files; one thread.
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
  Data& data;
  Regionfiles regionfiles;
  FlagMap flagMap;
  uint32_t convCount = 0;
  RNG rng;
  SNPs snps;
  IntSet candidates;
  Flag::Values values;

private:
  void printIterLine(uint32_t i);
  void printClosingK1(Log& log);
  bool searchEnded_ = false;  // nothing can be proposed after the one-SNP stage
  void nextStep();
  uint32_t iter_ = 0;         // iterations done
  bool stop_ = false;         // the search loop ends
  double prevLogNorm_ = 0.0;  // the store's log normaliser before the step
};
