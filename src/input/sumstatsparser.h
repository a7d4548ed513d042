#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "base/textfile.h"
#include "input/meta.h"
#include "input/regionfiles.h"
#include "input/sumstatsdata.h"

class Priork;

// Reads one dataset's Z file into the region's SumStatsData and, with per-SNP
// priors, the "prob" column into Priork. The owner assigns `regionfiles`
// before the read; the Z file is its entry "z".
class SumStatsParser {
public:
  Regionfiles regionfiles;
  uint32_t line = 0;  // number of the line being read; the header is line 1

  // prob: the "prob" column is required and read (--prior-snps); flip: the
  // "flip" column is (--flip-beta). store and prior are empty on entry.
  // Returns the number of SNPs (at least 2); every fault stops the run.
  uint32_t readSumStats(bool prob, bool flip, SumStatsData* store, Priork* prior);

  void checkHeader(std::ifstream& in, bool prob, bool flip);
  void parseMeta(FieldCursor& fields, Meta& m);
  // Stops the run when the identity is already in the map; otherwise inserts
  // it under index line - 2 (maf and sd are set once column 6 is read).
  MetaMap::left_iterator insertMeta(Meta&& m, SumStatsData* store);
  void parseSumStats(FieldCursor& fields, Meta& m, SumStatsData::Stats& s);
  void parseFlipProb(FieldCursor& fields, bool prob, bool flip, Priork* prior,
                     SumStatsData::Stats& s);
  void printStatus();
  void checkNumOfSNPs() const;

private:
  std::string_view next(FieldCursor& fields, uint32_t column);
  std::string file_;
  uint32_t progress_ = 0;
};
