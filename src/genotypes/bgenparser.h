#pragma once
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bgen/bgen.h"
#include "genotypes/bgenindex.h"
#include "genotypes/dosagerows.h"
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
// faults side by side; no single thread zeroes it all beforehand.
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
    double mean[DosageRows::kGroup], sd[DosageRows::kGroup];  // of the rows' group
    std::size_t present[DosageRows::kGroup];
    std::string scratch;
    Meta meta;
  };
  // SNPs first .. first + count - 1, read and standardised together.
  struct Group {
    uint32_t first = 0, count = 0;
  };

  // Opens the file and reads its header; throws BGenError.
  void initBgen(genfile::bgen::Context* fileContext, std::ifstream* stream) const;
  // Reads one variant identifying block (every allele, no warning).
  void readMeta(Reader* reader, Meta* meta) const;
  // Raw dosages of the included samples of the next variant into `row`.
  void computeDose(Reader* reader, double* row) const;
  // Reads and decodes the next variant's genotype block, as far as needed to
  // fill a row from `source` (which points into the reader's buffers): into
  // values per BGEN sample, or, when `takePairs` is set, 8-bit pairs may be
  // left undecoded.
  void readDose(Reader* reader, bool takePairs, DosageRows::Source* source) const;
  // Mean and standard deviation over the present values of a row, counting
  // not-a-number entries as missing (n counts every included sample).
  void computeMeanSD(double* mean, double* sd, const double* row, uint32_t* missing) const;
  // Standardises a row in place; missing entries become 0.
  void imputeStandardDosages(double* row, uint32_t* missing) const;

  // Rows standardised together.
  static constexpr uint32_t kGroup = DosageRows::kGroup;
  void initDosageBuffer();
  void initMissingnessBuffer();
  void printStatus(uint32_t done) const;

private:
  // The steps of parseBgen, in order.
  // Reads the header and checks the sample positions and SNP offsets against
  // the file; returns the file's number of samples.
  uint32_t checkAgainstFile() const;
  // The BGEN position of every included sample, and whether they are every
  // sample of the file in file order.
  void indexSamples(uint32_t nFileSamples);
  // Reads every SNP on a team of up to nThreads threads; returns the report of
  // the failure at the SNP listed first, empty when none failed.
  std::string readOnTeam(uint32_t nThreads, std::atomic<uint32_t>* counter);
  // Every thread of the team: its own stream and groups taken from `groups`
  // until none is left or a thread has failed; returns its failure report and
  // sets `r` to the SNP it failed on (the number of SNPs when none).
  std::string readThreadShare(const std::atomic<bool>& failed, std::atomic<uint64_t>* groups,
                              std::atomic<uint32_t>* counter, uint32_t* r);

  // Reads SNP r up to its row's source; `current` follows the SNP being read,
  // for error messages.
  void readRow(uint32_t r, Reader* reader, std::atomic<uint32_t>* counter, uint32_t* current,
               DosageRows::Source* source) const;
  // Means and SDs of the group whose raw rows the reader holds.
  void groupMeanSD(const Group& group, Reader* reader) const;
  // One thread's groups, taken from `nextGroup` until it gives an empty one:
  // the rows of one group are standardised while the next one's come in.
  void parseShare(const std::function<Group()>& nextGroup, Reader* reader,
                  std::atomic<uint32_t>* counter, uint32_t* current);

  bool inFileOrder_ = false;           // the sample list is every sample in file order
  std::vector<uint32_t> sampleIndex_;  // BGEN position of every included sample
  DosageRows rowPasses_;               // sums and standardising of rows
};

std::string convertByteToHumanReadableCount(double bytes);
