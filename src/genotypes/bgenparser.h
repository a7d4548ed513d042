#pragma once
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bgen/bgen.h"
#include "genotypes/bgenindex.h"
#include "input/meta.h"

// Standardised allelic dosages of listed SNPs from a BGEN file: per SNP and
// included sample the expected count of the second allele, standardised over
// the included samples to mean 0 and standard deviation 1, missing ones set
// to 0. A team of threads of its own reads the SNPs, each thread with its own
// stream and one genotype block in memory at a time.
//
// Every region's data holds one; nothing in a run calls it.
// Leaves the elements that a resize adds uninitialised: the dosage reader's
// threads write every cell of their result, and so also take its first page
// faults side by side instead of one thread zeroing it all beforehand.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  explicit UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class BgenParser {
public:
  using SampleList = std::vector<std::pair<uint32_t, std::string>>;

  BgenParser() : bgenFile("test") {}
  explicit BgenParser(std::string bgenFileName, std::string snpFileName = "")
      : bgenFile(std::move(bgenFileName)), snpFile(std::move(snpFileName)) {}
  BgenParser(const BgenParser&) = delete;
  BgenParser& operator=(const BgenParser&) = delete;

  // Reads the listed SNPs for the listed (BGEN position, ID) samples on up to
  // nThreads threads (0: the runtime's default); row r of `dosages` holds SNP
  // r. Any fault stops the run with one message naming the file.
  void parseBgen(const std::vector<BgenIndex>& snps, const SampleList& sampleList,
                 uint32_t nThreads);

  // Opens the file into `bgenStream` and reads its header into `context`.
  void initBgen();
  // The first n bytes of the file opened by initBgen (missing bytes are 0).
  std::vector<genfile::byte_t> readFirstBytes(int64_t n);

  std::vector<BgenIndex> bgenIndexes;
  std::string bgenFile;
  std::string snpFile;
  std::vector<uint32_t> nMissing;
  std::unique_ptr<std::ifstream> bgenStream;
  genfile::bgen::Context context;
  SampleList samples;
  std::vector<double, UninitialisedAllocator<double>> dosages;  // S rows of N' values

  // One thread's stream and block buffers, reused from SNP to SNP.
  struct Reader {
    std::ifstream stream;
    genfile::bgen::Context context;
    std::vector<genfile::byte_t> block;
    std::vector<genfile::byte_t> data;
    genfile::bgen::Decompressor decompressor;
    std::vector<double> dose;  // per BGEN sample
    std::vector<double> rows;  // kGroup rows of raw dosages, standardised into the result
    std::string scratch;
    Meta meta;
  };

  // Opens the file and reads its header; throws BGenError.
  void initBgen(genfile::bgen::Context* fileContext, std::ifstream* stream) const;
  // Reads one variant identifying block (every allele, no warning).
  void readMeta(Reader* reader, Meta* meta) const;
  // Raw dosages of the included samples of the next variant into `row`.
  void computeDose(Reader* reader, double* row) const;
  // Mean and standard deviation over the present values of a row, counting
  // not-a-number entries as missing (n counts every included sample).
  void computeMeanSD(double* mean, double* sd, const double* row, uint32_t* missing) const;
  // Standardises a row in place; missing entries become 0.
  void imputeStandardDosages(double* row, uint32_t* missing) const;

  // Rows standardised together.
  static constexpr uint32_t kGroup = 4;
  // computeMeanSD for kGroup rows at once: `mean` keeps its value for a row
  // without a present entry; `present` receives the rows' present counts.
  void groupMeanSD(const double* const* rows, double* mean, double* sd, std::size_t* present) const;
  // Writes a row standardised with its mean and SD to `out` (which may be the
  // row itself); missing entries become 0.
  void standardise(const double* row, double mean, double sd, double* out) const;
  void initDosageBuffer();
  void initMissingnessBuffer();
  void printStatus(uint32_t done) const;

private:
  // Reads and standardises SNPs first .. first + count - 1 (count at most
  // kGroup); `current` follows the SNP being read, for error messages.
  void parseGroup(uint32_t first, uint32_t count, Reader* reader, std::atomic<uint32_t>* counter,
                  uint32_t* current);

  bool inFileOrder_ = false;  // the sample list is every sample in file order
};

std::string convertByteToHumanReadableCount(double bytes);
