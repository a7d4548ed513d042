#pragma once
#include <cstdint>
#include <vector>

#include "base/flagvalues.h"
#include "base/intset.h"
#include "base/log.h"
#include "base/sumdata.h"
#include "genotypes/bgenparser.h"
#include "input/corrdata.h"
#include "input/corrparser.h"
#include "input/regionfiles.h"
#include "input/sumstatsdata.h"
#include "input/sumstatsparser.h"
#include "model/priork.h"
#include "summary/postk.h"

// One region's assembled input: summary statistics, correlations, the SNPs
// that take part, the prior over configurations, the residual-variance check
// and the prior-variance grid. Read-only once assembled, except that the
// posterior on k is filled after the search. Never copied: the correlation
// store refers to itself.
class Data {
public:
  Data(const FlagMap& flagMap, const FlagValues& values, const Regionfiles& regionfiles);
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // Full assembly for the search modes.
  void init(Log& log);
  // Set-up for the single-configuration mode; reads nothing.
  void init(const FlagMap& flagMap, const FlagValues& values, const Regionfiles& regionfiles);

  void readSumStats();
  void readCorrAscii();
  void readCorr() { readCorrAscii(); }

  // Large-effect check, z shrinkage, joint residual variance and, unless the
  // prior SDs were given, the prior-variance grid.
  void estSigmaSqJoint(const IntSet& snps);
  double computeSigmaSqJoint(const SumData& sumData) const;
  double findMaxPriorVar(double sigmaSq) const;
  void updatePriorVar(double maxPriorVar);

  void printSummaryData(Log& log) const;
  void printPriorVar(Log& log) const;

  bool smallEffects = true;
  FlagMap flagMap;
  FlagValues values;
  Regionfiles regionfiles;
  BgenParser bgenParser;
  SumStatsParser sumStatsParser;
  SumStatsData sumStatsData;
  CorrParser corrParser;
  CorrData corrData;
  Priork priork;
  Postk postk;
  uint32_t nSamples = 0;
  uint32_t nSNPs = 0;
  uint32_t nUsedSNPs = 0;
  IntSet usedSNPs;

private:
  void checkPositivePriors() const;
  void checkCertainSnps() const;
};
