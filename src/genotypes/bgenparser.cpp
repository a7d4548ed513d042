/*
 * Reads the dosages of the listed SNPs from a BGEN file on an OpenMP team and standardises them
 * into one shared buffer, a row per SNP. parseBgen first probes the header to check sample
 * positions and SNP offsets against the file, notes whether the samples are the whole file in file
 * order, and sizes the dosage and missingness buffers. Each thread then opens its own stream and
 * takes groups of kGroup SNPs from a shared atomic counter. It seeks each SNP by its index offset,
 * decodes the genotype block through DosageSetter and writes standardised rows at the SNP's row.
 * Failures come back as message strings and are reported once by the calling thread.
 */
#include "genotypes/bgenparser.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/convert.h"
#include "base/error.h"
#include "base/hugepages.h"

namespace {

using genfile::bgen::BGenError;

// A file that cannot be opened is reported in its own words, without the
// file prefix of the reader's messages.
struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Receives the probabilities of one variant and keeps only each sample's
// dosage, the expected count of the second allele; a missing sample gets
// not-a-number. Only unphased biallelic diploid samples have a dosage.
// The values are sized when the parser hands over the block's own sample
// count, checked against the data, never from the header's count alone.
struct DosageSetter {
  // The caller's per-BGEN-sample buffer; dose points into it only after initialise has sized it.
  std::vector<double>* values;
  double* dose = nullptr;
  DosageRows::Source* pairs = nullptr;  // when set, takes 8-bit blocks undecoded
  // The sample whose probabilities are arriving, and its first two values, held until the third
  // completes the dosage.
  uint32_t sample = 0;
  bool missing = false;
  double p0 = 0.0, p1 = 0.0;

  explicit DosageSetter(std::vector<double>* out) : values(out) {}
  // The buffer is sized before the allele and phasing checks, so dose is valid for any later call.
  // A rejected variant throws BGenError, which readThreadShare reports with that variant's byte
  // offset.
  void initialise(uint32_t nSamples, uint32_t nAlleles, bool phased, uint64_t) {
    values->resize(nSamples);
    dose = values->data();
    if (nAlleles != 2) {
      throw BGenError("Allelic dosages need biallelic variants, but a variant has " +
                      std::to_string(nAlleles) + " alleles!");
    }
    if (phased) throw BGenError("Allelic dosages need unphased genotype probabilities!");
  }
  // Only a missing sample is written here; a present one is written when its third value arrives.
  // Three values is the count for two alleles at ploidy 2, so any other count throws.
  void set_sample(uint32_t s, uint32_t ploidy, bool isMissing, uint64_t nValues) {
    sample = s;
    missing = isMissing;
    if (missing) {
      dose[s] = std::numeric_limits<double>::quiet_NaN();
    } else if (nValues != 3) {
      throw BGenError("Allelic dosages need diploid samples, but sample " + std::to_string(s + 1) +
                      " has ploidy " + std::to_string(ploidy) + "!");
    }
  }
  // Relies on each sample's values arriving as entries 0, 1, 2 in that order.
  void set_value(uint64_t entry, double value) {
    if (missing) return;
    if (entry == 0) {
      p0 = value;
    } else if (entry == 1) {
      p1 = value;
    } else {
      dose[sample] = diploid_value(p0, p1, value);
    }
  }
  // Divides by the sum so that probabilities not adding to 1 are rescaled: 0.1, 0.3, 0.6 gives
  // (0.6 + 0.6 + 0.3) / 1.0 = 1.5, and 0.2, 0.2, 0.2 gives 0.6 / 0.6 = 1.
  static double diploid_value(double pAA, double pAB, double pBB) {
    return (pBB + pBB + pAB) / ((pAA + pAB) + pBB);
  }
  double* diploid_values() { return dose; }
  // With pairs set, records the 8-bit table, packed pairs and per-sample codes in the caller's
  // Source and returns true, leaving the block undecoded per sample; without pairs it returns
  // false.
  bool diploid_pairs8(const double* table, const genfile::byte_t* data,
                      const genfile::byte_t* codes) {
    if (pairs == nullptr) return false;
    pairs->table = table;
    pairs->pairs = data;
    pairs->codes = codes;
    return true;
  }
  void set_missing(uint32_t s) { dose[s] = std::numeric_limits<double>::quiet_NaN(); }
  void finalise() {}
};

// A negative `at` leaves the offset out: ("x.bgen", "bad", 120) gives "File 'x.bgen', variant at
// byte 120: bad".
std::string fileMessage(const std::string& file, const std::string& message, int64_t at) {
  std::string where = "File '" + file + "'";
  if (at >= 0) where += ", variant at byte " + std::to_string(at);
  return where + ": " + message;
}

}  // namespace

// The variants start at byte offset + 4, so a header longer than offset would overlap them. The
// file size comes from seeking to the end, and the stream is then left at the first variant.
void BgenParser::initBgen(genfile::bgen::Context* fileContext, std::ifstream* stream) const {
  stream->open(bgenFile, std::ios::in | std::ios::binary);
  if (!stream->is_open()) throw OpenError("File '" + bgenFile + "' cannot be opened!");
  uint32_t offset;
  genfile::bgen::read_offset(*stream, &offset);
  const uint32_t headerLength = genfile::bgen::read_header_block(*stream, fileContext);
  if (headerLength > offset) {
    throw BGenError("The header block (" + std::to_string(headerLength) +
                    " bytes) reaches past the start of the variants at byte " +
                    std::to_string(uint64_t(offset) + 4) + "!");
  }
  stream->seekg(0, std::ios::end);
  genfile::bgen::check_sample_count(*fileContext, offset, static_cast<uint64_t>(stream->tellg()));
  stream->seekg(std::streamoff(offset) + 4);
}

// An open failure is reported in its own words; a format failure gets the file prefix.
void BgenParser::initBgen() {
  bgenStream = std::make_unique<std::ifstream>();
  try {
    initBgen(&context, bgenStream.get());
  } catch (const OpenError& e) {
    Error(std::string(e.what()));
  } catch (const BGenError& e) {
    Error(fileMessage(bgenFile, e.what(), -1));
  }
}

// The fail state is cleared before and after the read, so a short file leaves the remaining bytes
// 0 and the stream usable. An n of 0 or less gives an empty vector.
std::vector<genfile::byte_t> BgenParser::readFirstBytes(int64_t n) {
  std::vector<genfile::byte_t> bytes(n > 0 ? static_cast<std::size_t>(n) : 0, 0);
  if (!bgenStream || bytes.empty()) return bytes;
  bgenStream->clear();
  bgenStream->seekg(0);
  bgenStream->read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  bgenStream->clear();
  return bytes;
}

// The product saturates instead of wrapping, so an oversized request fails the max_size check and
// is reported like any failed allocation. Clearing first drops the old contents before
// reserveHuge, and the allocator leaves resized cells unset. For example, 10,000 SNPs by 500,000
// samples is 5e9 cells, reported as about 40 GB.
void BgenParser::initDosageBuffer() {
  const uint64_t cells =
      genfile::bgen::impl::saturating_mul(bgenIndexes.size(), uint64_t(samples.size()));
  try {
    if (cells > dosages.max_size()) throw std::bad_alloc();
    // on huge pages where granted: a fault per 2 MB rather than per 4 kB
    if (cells > dosages.capacity()) {
      dosages.clear();
      reserveHuge(dosages, static_cast<std::size_t>(cells));
    }
    dosages.resize(static_cast<std::size_t>(cells));
  } catch (const std::bad_alloc&) {
    Error("Cannot allocate buffer for storing allelic dosages!. At least " +
          convertByteToHumanReadableCount(8.0 * static_cast<double>(cells)) +
          " memory are required.");
  }
}

// Only new entries start at 0; counts already present are kept.
void BgenParser::initMissingnessBuffer() { nMissing.resize(bgenIndexes.size(), 0); }

// With no SNPs, 100% is shown rather than dividing by zero.
void BgenParser::printStatus(uint32_t done) const {
  const double percent = bgenIndexes.empty() ? 100.0 : 100.0 * done / bgenIndexes.size();
  std::cout << "\r- Parsing dosages       : " << std::fixed << std::setprecision(3) << percent
            << "%" << std::flush;
}

// Layout 0 goes through the v1.0 reader. Layout 1 repeats the sample count in each variant, and it
// must match the header. Only layout 2 stores an allele count; the others assume two. The stream
// is checked once at the end, so a short read anywhere throws there.
void BgenParser::readMeta(Reader* reader, Meta* meta) const {
  using namespace genfile::bgen;
  std::istream& in = reader->stream;
  const Context& ctx = reader->context;
  meta->alleles.resize(2);
  if (ctx.layout() == 0) {
    std::string snpid;
    v10::read_snp_identifying_data(in, ctx, &snpid, &meta->rsid, &meta->chromosome, &meta->position,
                                   &meta->alleles[0], &meta->alleles[1]);
    return;
  }
  if (ctx.layout() == 1) {
    uint32_t n;
    read_little_endian_integer(in, &n);
    if (n != ctx.number_of_samples) {
      throw BGenError("Encountered problem with number of samples in BGEN file!");
    }
  }
  uint16_t length;
  // The identifier goes to the reader's scratch string and is not kept.
  read_length_followed_by_data(in, &length, &reader->scratch);  // the SNP identifier
  read_length_followed_by_data(in, &length, &meta->rsid);
  read_length_followed_by_data(in, &length, &meta->chromosome);
  read_little_endian_integer(in, &meta->position);
  uint16_t nAlleles = 2;
  if (ctx.layout() == 2) read_little_endian_integer(in, &nAlleles);
  meta->alleles.resize(nAlleles);
  for (std::string& allele : meta->alleles) {
    uint32_t alleleLength;
    read_length_followed_by_data(in, &alleleLength, &allele);
  }
  if (!in) throw BGenError("Could not read variant identifying block from BGEN file!");
}

// The source is reset first. If the setter took 8-bit pairs, table is set and values stays null;
// otherwise values points at the decoded per-sample dosages.
void BgenParser::readDose(Reader* reader, bool takePairs, DosageRows::Source* source) const {
  using namespace genfile::bgen;
  const Context& ctx = reader->context;
  read_genotype_data_block(reader->stream, ctx, &reader->block);
  const std::vector<genfile::byte_t>* data = &reader->block;
  if (ctx.compression() != e_NoCompression) {
    reader->decompressor.uncompress(ctx, reader->block, &reader->data);
    data = &reader->data;
  }
  *source = DosageRows::Source();
  DosageSetter setter(&reader->dose);
  if (takePairs) setter.pairs = source;
  const genfile::byte_t* begin = data->data();
  const genfile::byte_t* end = begin + data->size();
  if (ctx.layout() == 2) {
    v12::parse_probability_data(begin, end, ctx, setter);
  } else {
    v11::parse_probability_data(begin, end, ctx, setter);
  }
  if (source->table == nullptr) source->values = reader->dose.data();
}

// Picks the included samples by BGEN position; a position beyond the block's sample count throws.
void BgenParser::computeDose(Reader* reader, double* row) const {
  DosageRows::Source source;
  readDose(reader, false, &source);
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const uint32_t s = samples[j].first;
    if (s >= reader->dose.size()) {
      throw genfile::bgen::BGenError("Sample position " + std::to_string(s + 1) +
                                     " is beyond the samples of the file!");
    }
    row[j] = reader->dose[s];
  }
}

// meanSD works on kGroup rows at once, so the one row fills every slot and only slot 0 is read
// back. *mean is the starting value because finishMean leaves a mean unchanged when no value is
// present.
void BgenParser::computeMeanSD(double* mean, double* sd, const double* row,
                               uint32_t* missing) const {
  const double* rows[kGroup];
  double means[kGroup], sds[kGroup];
  std::size_t present[kGroup];
  for (std::size_t k = 0; k < kGroup; ++k) {
    rows[k] = row;
    means[k] = *mean;
  }
  rowPasses_.meanSD(rows, samples.size(), means, sds, present);
  *missing += static_cast<uint32_t>(samples.size() - present[0]);
  *mean = means[0];
  *sd = sds[0];
}

void BgenParser::imputeStandardDosages(double* row, uint32_t* missing) const {
  double mean = 0.0, sd = 0.0;
  computeMeanSD(&mean, &sd, row, missing);
  rowPasses_.standardise(row, samples.size(), mean, sd, row);
}

// current is set first so that an error while reading names this SNP. Clearing resets an earlier
// end-of-file before the seek. counter counts SNPs whose identifying block was read.
void BgenParser::readRow(uint32_t r, Reader* reader, std::atomic<uint32_t>* counter,
                         uint32_t* current, DosageRows::Source* source) const {
  *current = r;
  reader->stream.clear();
  reader->stream.seekg(bgenIndexes[r].file_start_position);
  readMeta(reader, &reader->meta);
  counter->fetch_add(1, std::memory_order_relaxed);
  // 8-bit pairs in file order are looked up straight into the row later
  readDose(reader, inFileOrder_, source);
  // An index is attached only when the samples are not the file in order; otherwise column j is
  // BGEN sample j.
  if (source->values != nullptr && !inFileOrder_) source->index = sampleIndex_.data();
}

// For example, with count 3 every slot from 3 on reads row 2. Means start at 0, so a row with no
// present value keeps mean 0.
void BgenParser::groupMeanSD(const Group& group, Reader* reader) const {
  const std::size_t n = samples.size();
  const double* rows[kGroup];
  for (uint32_t k = 0; k < kGroup; ++k) {
    // a short group repeats its last row; only its own rows are kept
    rows[k] = reader->rows.data() + std::min(k, group.count - 1) * n;
  }
  std::fill(reader->mean, reader->mean + kGroup, 0.0);
  rowPasses_.meanSD(rows, n, reader->mean, reader->sd, reader->present);
}

void BgenParser::parseShare(const std::function<Group()>& nextGroup, Reader* reader,
                            std::atomic<uint32_t>* counter, uint32_t* current) {
  const std::size_t n = samples.size();
  const auto row = [reader, n](uint32_t k) { return reader->rows.data() + k * n; };
  DosageRows::Source source;
  Group group = nextGroup();
  // The source points into the reader's buffers, so each row is filled before the next readRow
  // overwrites them.
  for (uint32_t k = 0; k < group.count; ++k) {
    readRow(group.first + k, reader, counter, current, &source);
    rowPasses_.fill(source, n, row(k));
  }
  if (group.count > 0) groupMeanSD(group, reader);
  // Each pass over a row writes its standardised values to the result and
  // takes in the next group's raw values in their place. Only the last group
  // is short, so a next group never has more rows than this one.
  while (group.count > 0) {
    const Group next = nextGroup();
    for (uint32_t k = 0; k < group.count; ++k) {
      // The next group's row k is read before this group's row k is written. standardiseAndFill
      // then reads row(k) into the result before refilling it with the new raw values.
      if (k < next.count) readRow(next.first + k, reader, counter, current, &source);
      // 64-bit, because SNP 100,000 times 500,000 samples is 5e10 cells, past 32 bits.
      double* out = dosages.data() + uint64_t(group.first + k) * n;
      if (k >= next.count) {
        rowPasses_.standardise(row(k), n, reader->mean[k], reader->sd[k], out);
      } else {
        rowPasses_.standardiseAndFill(row(k), n, reader->mean[k], reader->sd[k], out, source);
      }
    }
    for (uint32_t k = 0; k < group.count; ++k) {
      nMissing[group.first + k] += static_cast<uint32_t>(n - reader->present[k]);
    }
    group = next;
    if (group.count > 0) groupMeanSD(group, reader);
  }
}

// The probe stream closes at the end of its block; each fault ends the run through Error.
uint32_t BgenParser::checkAgainstFile() const {
  // The header is read here first, so that the sample positions and the SNP
  // offsets are checked before any memory is set aside.
  genfile::bgen::Context fileContext;
  int64_t fileSize = 0;
  {
    std::ifstream probe;
    try {
      initBgen(&fileContext, &probe);
    } catch (const OpenError& e) {
      Error(std::string(e.what()));
    } catch (const BGenError& e) {
      Error(fileMessage(bgenFile, e.what(), -1));
    }
    probe.seekg(0, std::ios::end);
    fileSize = static_cast<int64_t>(probe.tellg());
  }
  for (const auto& sample : samples) {
    if (sample.first >= fileContext.number_of_samples) {
      Error("Sample '" + sample.second + "' is at position " + std::to_string(sample.first + 1) +
            " but file '" + bgenFile + "' contains " +
            std::to_string(fileContext.number_of_samples) + " samples!");
    }
  }
  for (const BgenIndex& snp : bgenIndexes) {
    if (snp.file_start_position < 0 || snp.file_start_position >= fileSize) {
      Error("SNP '" + snp.rsid + "' is indexed at byte " + std::to_string(snp.file_start_position) +
            ", outside file '" + bgenFile + "' of " + std::to_string(fileSize) + " bytes!");
    }
  }
  return fileContext.number_of_samples;
}

// True only when the list has the file's sample count and sample j sits at position j: positions
// 0, 1, 2 of a 3-sample file give true, while 0, 2, 1 or 0, 1 give false.
void BgenParser::indexSamples(uint32_t nFileSamples) {
  inFileOrder_ = samples.size() == nFileSamples;
  sampleIndex_.resize(samples.size());
  for (std::size_t j = 0; j < samples.size(); ++j) {
    sampleIndex_[j] = samples[j].first;
    inFileOrder_ = inFileOrder_ && samples[j].first == j;
  }
}

// Every error is caught and returned as text, so no exception leaves the OpenMP region.
std::string BgenParser::readThreadShare(const std::atomic<bool>& failed,
                                        std::atomic<uint64_t>* groups,
                                        std::atomic<uint32_t>* counter, uint32_t* r) {
  const uint32_t nSnps = static_cast<uint32_t>(bgenIndexes.size());
  const uint32_t t = static_cast<uint32_t>(omp_get_thread_num());
  try {
    Reader reader;
    initBgen(&reader.context, &reader.stream);
    reader.rows.resize(kGroup * samples.size());
    // Starting at the epoch makes the first status show at once.
    auto lastPrint = std::chrono::steady_clock::time_point();
    const auto nextGroup = [&]() -> Group {
      // A failure in any thread stops the others at their next group.
      if (failed.load(std::memory_order_relaxed)) return Group();
      // 64-bit, so the counter can run past nSnps by several kGroup steps without wrapping.
      const uint64_t next = groups->fetch_add(kGroup, std::memory_order_relaxed);
      if (next >= nSnps) return Group();
      // progress at most ten times a second: a line per SNP would cost
      // a write for every few microseconds of work
      if (t == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPrint > std::chrono::milliseconds(100)) {
          printStatus(counter->load(std::memory_order_relaxed));
          lastPrint = now;
        }
      }
      const uint32_t first = static_cast<uint32_t>(next);
      // For example, with 10 SNPs and first 8, count is the smaller of kGroup and 2.
      return Group{first, std::min(kGroup, nSnps - first)};
    };
    parseShare(nextGroup, &reader, counter, r);
    *r = nSnps;
  } catch (const OpenError& e) {
    return e.what();
  } catch (const BGenError& e) {
    return fileMessage(bgenFile, e.what(),
                       *r < nSnps ? bgenIndexes[*r].file_start_position : int64_t(-1));
  } catch (const std::bad_alloc&) {
    return "Not enough memory to read file '" + bgenFile + "'!";
  } catch (const std::exception& e) {
    return fileMessage(bgenFile, e.what(), -1);
  }
  return "";
}

std::string BgenParser::readOnTeam(uint32_t nThreads, std::atomic<uint32_t>* counter) {
  const uint32_t nSnps = static_cast<uint32_t>(bgenIndexes.size());
  std::string failure;
  if (nSnps == 0) return failure;
  // No more threads than SNPs; a request of 0 takes the runtime's default.
  uint32_t teamSize = std::min(nThreads, nSnps);
  if (teamSize == 0) teamSize = static_cast<uint32_t>(omp_get_max_threads());
  // groups handed out in turn rather than a fixed share per thread: a
  // thread that the machine holds back does not hold up the others
  std::atomic<uint64_t> groups{0};
  std::atomic<bool> failed{false};
  uint32_t failedAt = nSnps;
#pragma omp parallel num_threads(teamSize)
  {
    uint32_t r = nSnps;
    const std::string message = readThreadShare(failed, &groups, counter, &r);
    if (!message.empty()) {
      failed.store(true);
      // the failure at the SNP listed first is the one reported
#pragma omp critical(bgen_failure)
      if (failure.empty() || r < failedAt) {
        failure = message;
        failedAt = r;
      }
    }
  }
  return failure;
}

void BgenParser::parseBgen(const std::vector<BgenIndex>& snps, const SampleList& sampleList,
                           uint32_t nThreads) {
  bgenIndexes = snps;
  samples = sampleList;
  // The file is checked before the buffers are allocated, so a bad index fails without setting
  // memory aside.
  indexSamples(checkAgainstFile());
  initDosageBuffer();
  initMissingnessBuffer();
  std::atomic<uint32_t> counter{0};
  const std::string failure = readOnTeam(nThreads, &counter);
  // reported once, by the calling thread, after the team has ended
  if (!failure.empty()) Error("\n\n", failure);
  // A count short of the SNP list also ends the run, naming the SNP file.
  if (counter.load() != bgenIndexes.size()) {
    Error("\n\n", "Could not parse all SNPs from file '" + snpFile + "'!");
  }
  std::cout << "\r- Parsing dosages       : done!   " << std::endl;
}

// Uses decimal units: 2.5e9 bytes gives floatToString(2.5, 3) + " GB", and below 1000, 512 gives
// "512.000000 Bytes".
std::string convertByteToHumanReadableCount(double bytes) {
  const char* units[] = {" TB", " GB", " MB", " KB"};
  const double scales[] = {1e12, 1e9, 1e6, 1e3};
  for (int i = 0; i < 4; ++i) {
    if (bytes >= scales[i]) return floatToString(bytes / scales[i], 3) + units[i];
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%f", bytes);
  return std::string(text) + " Bytes";
}
