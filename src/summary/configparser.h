#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "base/flagvalues.h"
#include "base/intset.h"
#include "base/sumdata.h"
#include "input/data.h"
#include "input/masterfile.h"
#include "input/regionfiles.h"
#include "model/configstats.h"
#include "summary/topconfigs.h"

class Log;

// The single-configuration mode: one dataset read over all its SNPs, the
// configuration named by --rsids scored and reported on standard output and
// in the log. Writes no result file. The posterior effects and heritability
// come from the same per-configuration computation as the search's summaries.
class ConfigParser : private virtual Error, private Topconfigs {
public:
  ConfigParser(const FlagMap& flagMap, const FlagValues& values, const Masterfile& masterfile);
  ConfigParser(const ConfigParser&) = delete;
  ConfigParser& operator=(const ConfigParser&) = delete;

  // Reads the kept dataset at `position`: summary statistics, correlations,
  // large-effect check and prior-variance grid over every SNP of the Z file.
  void readData(uint32_t position, Log& log);
  // Builds, scores and reports the configuration.
  void run(Log& log);

  // The --rsids list as SNP indexes, the configuration line and its slice.
  void getIndexByRSID(Log& log);
  void findIndexByRSID(const std::map<std::string, uint32_t>& index);

private:
  FlagMap flagMap;
  FlagValues values;
  Masterfile masterfile;
  Regionfiles regionfiles;
  Data data;
  SumData sumData;
  IntSet snps;
  ConfigStats configStats;
  IntSet allSNPs;
};
