#pragma once
// Region simulator, the file writers: a simulated region in the program's
// input formats (Z, LD, BCOR, K and master files), correct or deliberately
// broken, and text edits for malformed-file tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "simregion.h"

namespace sim {

// Shortest text that reads back as exactly the same double (digits == 0),
// printf's %.<digits>g (digits > 0), or fixed notation with -digits decimals
// like the LD files of common tools (digits < 0, e.g. -6 gives "0.012346").
// Never writes a negative zero.
std::string formatNumber(double value, int digits = 0);

// ---------------------------------------------------------------- Z file
struct ZFileOptions {
  std::vector<double> prob;   // when non-empty: a "prob" column, one value per SNP
  std::vector<uint8_t> flip;  // when non-empty: a "flip" column, one 0/1 per SNP
  // A flipped SNP is written with -beta, so that a reader applying the flips
  // recovers the region's beta and z.
  std::vector<std::string> extraColumns;  // further header names (fields "x")
  int digits = 0;                         // number format, see formatNumber
};
std::string zFileText(const SimRegion& region, const ZFileOptions& options = {});
void writeZFile(const SimRegion& region, const std::string& path, const ZFileOptions& options = {});

// ---------------------------------------------------------------- LD file
// n rows of n blank-separated values, the full symmetric matrix with "1" on
// the diagonal. digits as in formatNumber (0 = exact round-trip).
std::string ldFileText(const SimRegion& region, int digits = 0);
void writeLdFile(const SimRegion& region, const std::string& path, int digits = 0);

// ---------------------------------------------------------------- BCOR file
// Value width codes: 0 = 16-bit, 1 = 32-bit, 2 = 64-bit codes. A correlation r
// is stored as x = round((r + 1) * 2^s), s = 14, 30 or 62; not-a-number is the
// code 0xd000, 0xd0000000 or 0xd000000000000000.
uint64_t encodeBcorValue(double r, int widthCode);
// The inverse as a reader computes it (single precision), for test references.
double decodeBcorValue(uint64_t x, int widthCode);
// Bytes per stored value of a width code (2 for codes above 2).
int bcorValueBytes(int widthCode);

struct BcorOptions {
  int widthCode = 0;  // written as given; codes above 2 store 2-byte values
  // Region SNP indexes in file order; may omit or repeat SNPs. Empty: all SNPs
  // in region order.
  std::vector<uint32_t> order;
  // SNPs the Z file does not have, appended after `order` (their correlations
  // with everything are 0).
  uint32_t nExtraSnps = 0;
  int64_t nSamples = -1;          // header sample count; -1: region.nSamples
  std::string magic = "bcor1.1";  // written as 7 bytes (cut or padded with 0)
  int64_t snpCount = -1;          // header SNP count; -1: the records written
  // Length field written for record `lengthRecord` (-1: none altered).
  int64_t lengthRecord = -1;
  uint32_t lengthValue = 0;
  // Rsid length field written for record `rsidLengthRecord` (-1: none).
  int64_t rsidLengthRecord = -1;
  uint16_t rsidLengthValue = 0;
  // Stored codes replacing the computed ones, by position in the file's
  // triangle (row by row over the file's SNP order).
  std::vector<std::pair<uint64_t, uint64_t>> rawValues;
  int64_t truncateTo = -1;  // cut the file to this many bytes (-1: no cut)
};
// Writes the file and returns its size in bytes (before any cut).
uint64_t writeBcorFile(const SimRegion& region, const std::string& path,
                       const BcorOptions& options);
uint64_t writeBcorFile(const SimRegion& region, const std::string& path, int widthCode = 0);

enum class BcorFault {
  BadMagic,           // "bcor1.0"
  WrongSampleCount,   // header sample count n + 1
  WidthCode3,         // width code 3
  TruncatedHeader,    // file ends inside the fixed header
  TruncatedRecords,   // file ends inside the SNP records
  TruncatedValues,    // file ends inside the value triangle
  RecordTooLong,      // last record's length runs far past the end of the file
  RecordTextOverrun,  // first record's rsid length runs past the record
  SnpCountTooLarge,   // header SNP count larger than the records and values present
  DuplicateRecord,    // the first SNP's record appears twice
  MissingSnp,         // the record of SNP 1 (0-based) is left out
};
uint64_t writeBrokenBcorFile(const SimRegion& region, const std::string& path, BcorFault fault,
                             int widthCode = 0);

// ---------------------------------------------------------------- text edits
// For malformed-file tests built from zFileText / ldFileText: replace a whole
// line, or one single-blank-separated field of it (line and column 1-based;
// the line must exist, a column one past the last appends a field).
std::string replaceLine(const std::string& text, size_t line, const std::string& replacement);
std::string replaceField(const std::string& text, size_t line, size_t column,
                         const std::string& value);

// ---------------------------------------------------------------- K file
// One line of prior probabilities for k = 1, 2, ... separated by single blanks.
void writeKFile(const std::string& path, const std::vector<double>& probs, int digits = 0);

// ---------------------------------------------------------------- master file
// Header of column names and data lines, fields joined by ";", each line ended
// by "\n".
void writeMasterFile(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<std::vector<std::string>>& rows);

// One dataset written under a path prefix: prefix.z and prefix.ld and/or
// prefix.bcor; the result names the files (the output entries prefix.snp,
// prefix.config, prefix.cred, prefix.k, prefix.log are only named) so that
// masterRow can lay them out for any header.
struct DatasetFiles {
  std::string z, ld, bcor, snp, config, cred, k, log;
  uint32_t nSamples = 0;
  std::string entry(const std::string& column) const;  // "" for an unknown column
};
struct DatasetOptions {
  bool ld = true;
  bool bcor = false;
  int bcorWidth = 0;
  int ldDigits = 0;
  ZFileOptions z;
};
DatasetFiles writeDataset(const SimRegion& region, const std::string& prefix,
                          const DatasetOptions& options = {});
std::vector<std::string> masterRow(const DatasetFiles& files,
                                   const std::vector<std::string>& columns);

}  // namespace sim
