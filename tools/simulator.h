#pragma once
// Region simulator: makes fine-mapping inputs (GWAS summary statistics and SNP
// correlations of one genomic region) that are deterministic from a seed, and
// writes them in the program's input formats, correct or deliberately broken.
//
// Two ways to make a region:
//  - genotype mode (default): haplotypes are copied from a small set of founder
//    haplotypes with switches along the region (a copying model), so
//    neighbouring SNPs are correlated, some almost perfectly; n individuals
//    get two haplotypes each, a phenotype is drawn from a few causal SNPs plus
//    normal noise, and beta, se and maf come from per-SNP least-squares
//    regressions on the minor-allele dosage. R is the sample correlation of
//    the same dosages, so the allele coding of beta and R agree.
//  - direct mode (SimParams::direct): no individuals. The SNPs follow a
//    first-order autoregressive chain with per-step correlations rho[k]
//    (blocks of strong, sometimes near-perfect LD separated by weak steps), so
//    corr(i, j) = rho[i+1] * ... * rho[j]. This matrix is positive definite
//    whenever every |rho| < 1, and its Cholesky factor is bidiagonal, so
//    z = sqrt(n) R b + N(0, R) costs O(m) per causal SNP: the noise is the
//    chain itself. Regions of tens of thousands of SNPs take well under a
//    second; the dense R is kept only for small regions, the writers compute
//    rows on the fly.
//
// All random draws come from std::mt19937_64 through the simulator's own
// uniform and normal transforms, not the library's distribution classes, so a
// seed gives the same region with every standard library (up to last-bit
// differences of log, sin, cos and exp between math libraries).
#include <Eigen/Dense>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SimParams {
  uint32_t nSamples = 5000;  // GWAS sample size n
  uint32_t nSnps = 200;      // SNPs m in the region
  uint32_t nCausal = 2;      // causal SNPs (ignored when `causal` is given)
  // Effects are in standard-deviation units (per SD of the dosage, the noise
  // having variance 1), so a causal SNP's z is about sqrt(n) * effect.
  double effectSize = 0.05;
  // Makes the first causal SNP's effect `largeEffectSize`, so that its z^2/n
  // is well above 0.0101 (1 / (z^2/n + 1) < 0.99).
  bool largeEffects = false;
  double largeEffectSize = 0.25;
  std::vector<uint32_t> causal;  // explicit causal SNP indexes (0-based), optional
  std::vector<double> effects;   // explicit effects, one per causal SNP, optional
  uint64_t seed = 1;
  bool direct = false;  // autoregressive-chain mode, no individuals
  // Keep the n x m dosage matrix and the phenotype in the region (genotype mode).
  bool keepGenotypes = false;
  // Genotype mode: founder haplotypes, chance per SNP that a haplotype switches
  // founder, chance per copied allele that it mutates, chance that a SNP
  // repeats the previous SNP's founder alleles with no switch in between
  // (near-perfect LD), chance that it repeats them with one or two founders
  // changed (strong LD).
  uint32_t nFounders = 24;
  double switchRate = 0.02;
  double mutationRate = 0.001;
  double duplicateRate = 0.15;
  double similarRate = 0.3;
  // Direct mode: keep the dense R when m is at most this.
  uint32_t denseLimit = 2000;
  std::string chromosome = "1";
  uint32_t firstPosition = 1000000;
  std::string rsidPrefix = "rs";  // rsid i is rsidPrefix + (firstRsid + i)
  uint32_t firstRsid = 1000;
};

struct SimRegion {
  uint32_t nSamples = 0;
  std::vector<std::string> rsid, chromosome, allele1, allele2;
  std::vector<uint32_t> position;
  // Per SNP: frequency of allele2 (the counted, minor allele), in (0, 0.5];
  // marginal effect of one copy of allele2, its standard error, z = beta / se
  // (exactly that quotient of the two doubles).
  Eigen::VectorXd maf, beta, se, z;
  std::vector<uint32_t> causal;   // causal SNP indexes, ascending
  Eigen::VectorXd causalEffects;  // standardised effects in the order of `causal`
  // Correlation matrix of the allele2 dosages (unit diagonal). Empty in direct
  // mode above SimParams::denseLimit; use corr() / corrRow() then.
  Eigen::MatrixXd R;
  // Direct mode: rho[k] = corr(k - 1, k) (rho[0] unused); corr(i, j) is
  // chainSign[i] * chainSign[j] * exp(-|chainLog[j] - chainLog[i]|) with the
  // prefix sums chainLog[k] = sum of log|rho[1..k]| and prefix sign products
  // chainSign, which is the product of the steps between i and j and exactly
  // symmetric.
  Eigen::VectorXd rho, chainLog, chainSign;
  Eigen::MatrixXd genotypes;  // n x m allele2 dosages, with keepGenotypes
  Eigen::VectorXd phenotype;  // n, with keepGenotypes

  uint32_t nSnps() const { return static_cast<uint32_t>(rsid.size()); }
  double corr(uint32_t i, uint32_t j) const;
  // Row i of R into out[0 .. m-1].
  void corrRow(uint32_t i, double* out) const;
};

SimRegion simulateRegion(const SimParams& params);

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
