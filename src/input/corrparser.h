#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "input/corrdata.h"
#include "input/meta.h"
#include "input/regionfiles.h"

// Fills a region's CorrData from its text LD file (rows in Z-file order) or
// its BCOR file (binary, SNPs matched to the Z file by identity). One parser
// reads one file in its life: the region data assembly sets the counts and the
// file set (state 0 -> 1 -> 2), a reader runs in state 2 and leaves state 3.
class CorrParser {
public:
  CorrParser() = default;

  uint8_t compression = 0;  // BCOR value width code
  Regionfiles regionfiles;
  uint32_t nSamples = 0;
  uint64_t nPairs = 0;  // n (n - 1) / 2, as CorrData::nPairs
  uint32_t nSNPs = 0;   // n, the Z file's SNP count
  uint32_t nSNPsBcor = 0;
  uint64_t column = 0;   // 0-based field of the LD row being read
  uint64_t nParsed = 0;  // correlations read so far
  uint32_t row = 0;      // rows read so far
  // BCOR SNP index -> Z-file SNP index, kNone for a BCOR SNP the Z file lacks.
  std::vector<uint32_t> bcorToZ;
  uint32_t state = 0;

  static constexpr uint32_t kNone = 0xffffffffu;
  // Bytes read from the file at a time (the memory of the reading buffer).
  // 64 kB stay in the core's cache while they are parsed: the copy from the
  // page cache costs about a third less than with 1 MB (bench_input,
  // 2026-12-13).
  size_t chunkSize = size_t(1) << 16;

  // Text LD file of the entry "ld".
  void readCorr(CorrData* corrData);
  void checkNumOfSNPsLine(uint64_t count) const;
  // True for r in [-1, 1]; stops the run otherwise (not-a-number included).
  bool checkRange(uint32_t i, uint32_t j, double r, const std::string& key) const;
  // Progress line before every 1000th row.
  void printStatus(const std::string& label) const;

  // BCOR file of the entry "bcor"; meta is the Z file's identity map.
  void readBCOR(bool force, const MetaMap& meta, CorrData* corrData);
  void readMagicNumber(std::ifstream& file);
  void readNumSamplesSNPs(bool force, std::ifstream& file);
  void readMeta(std::ifstream& file, const MetaMap& meta);
  void bufferToMeta(uint32_t k, const MetaMap& meta, std::vector<char>&& record);
  void readCorrBlock(std::ifstream& file, CorrData* corrData);

private:
  // LD text: the rows are read in fixed-size chunks; a block always ends
  // right after a blank or a line end, so no field is split across blocks.
  void parseBlock(const char* p, const char* end, CorrData* corrData);
  void openLine();
  void closeLine();

  // BCOR: every read is checked against the file's real size first.
  void need(uint64_t bytes, const std::string& what) const;
  void readBytes(std::ifstream& file, void* dst, uint64_t bytes, const std::string& what);
  [[noreturn]] void reportMissing(const MetaMap& meta) const;

  std::string ldFile_;
  bool lineOpen_ = false;
  uint64_t skip_ = 0;        // fields left of and on the diagonal still to pass
  uint64_t count_ = 0;       // field count of the open row
  std::vector<double> run_;  // values of a run before they join the triangle

  std::string bcorFile_;
  uint64_t fileSize_ = 0;
  uint64_t offset_ = 0;
  uint32_t nMatched_ = 0;
  std::vector<uint32_t> zToBcor_;
};
