// BGEN header and block readers: the input is a whole file. Every variant the
// header announces (at most 64) is read through its identifying block, its
// genotype block, the decompression and the probability parser of the file's
// layout (for layout 2 also with receivers that keep one value per diploid
// sample, decoded or as undecoded 8-bit pairs), and then by the dosage reader;
// each reader either gives a result or refuses with its message. With
// QUELLAR_FUZZ_SEEDS set to a folder, the first call writes seed files there,
// built by the project's own writers.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/common/bgen_fixture.h"
#include "bgen/bgen.h"
#include "genotypes/bgenparser.h"
#include "harness.h"

namespace {

using namespace genfile::bgen;

void writeSeeds(const std::string& dir) {
  std::vector<bgenfix::Variant> variants(2);
  variants[0].rsid = "rs1";
  variants[0].samples = {bgenfix::diploid(1, 0, 0), bgenfix::diploid(0.2, 0.5, 0.3),
                         bgenfix::missingDiploid()};
  variants[1].rsid = "rs2";
  variants[1].samples = {bgenfix::diploid(0, 0, 1), bgenfix::diploid(0, 1, 0),
                         bgenfix::diploid(0.5, 0.25, 0.25)};
  struct Seed {
    const char* name;
    uint32_t layout, compression, bits;
  };
  const Seed seeds[] = {{"l2none8", 2, 0, 8},
                        {"l2zlib3", 2, 1, 3},
                        {"l2zstd16", 2, 2, 16},
                        {"l1zlib", 1, 1, 16},
                        {"l1none", 1, 0, 16}};
  for (const Seed& s : seeds) {
    bgenfix::FileSpec fileSpec;
    fileSpec.layout = s.layout;
    fileSpec.compression = s.compression;
    fileSpec.bits = s.bits;
    if (s.layout == 2) fileSpec.sampleIds = {"a", "b", "c"};
    const std::string bytes = bgenfix::build(fileSpec, variants);
    std::ofstream(dir + "/" + s.name, std::ios::binary) << bytes;
  }
}

// Keeps one value per diploid sample, which takes the decoder's diploid path.
struct ValueSetter {
  std::vector<double> values;
  void initialise(uint32_t nSamples, uint32_t, bool, uint64_t) { values.assign(nSamples, 0.0); }
  void set_sample(uint32_t, uint32_t, bool, uint64_t) {}
  void set_value(uint64_t, double) {}
  void finalise() {}
  static double diploid_value(double p0, double p1, double p2) { return p0 - p1 * p2; }
  double* diploid_values() { return values.data(); }
  void set_missing(uint32_t sample) { values.at(sample) = -1.0; }
};

// Takes 8-bit diploid blocks undecoded, as the dosage reader does in sample
// order, and looks every sample up at once.
struct PairSetter : ValueSetter {
  bool diploid_pairs8(const double* table, const genfile::byte_t* pairs,
                      const genfile::byte_t* codes) {
    for (std::size_t s = 0; s < values.size(); ++s) {
      values[s] = (codes != nullptr && (codes[s] & 128) != 0)
                      ? -1.0
                      : v12::impl::diploid_pair8(table, pairs, s);
    }
    return true;
  }
};

// Reads the file as the format reader's caller would; `starts` receives where
// each variant's identifying block starts, `nSamples` the header's count.
void readAll(const std::string& path, std::vector<int64_t>* starts, uint32_t* nSamples) {
  std::ifstream in(path, std::ios::binary);
  uint32_t offset = 0;
  read_offset(in, &offset);
  Context context;
  const uint32_t headerSize = read_header_block(in, &context);
  if (offset < headerSize) throw BGenError("header beyond the first variant");
  *nSamples = context.number_of_samples;
  in.seekg(0, std::ios::end);
  check_sample_count(context, offset, static_cast<uint64_t>(in.tellg()));
  in.seekg(static_cast<std::streamoff>(offset) + 4);
  std::string snpid, rsid, chromosome, allele1, allele2;
  uint32_t position = 0;
  std::vector<genfile::byte_t> block, data;
  std::vector<std::vector<double>> probs;
  ProbSetter setter(&probs);
  Decompressor decompressor;  // kept from block to block, as the dosage reader does
  for (uint32_t v = 0; v < context.number_of_variants && v < 64; ++v) {
    starts->push_back(static_cast<int64_t>(in.tellg()));
    if (!read_snp_identifying_data(in, context, &snpid, &rsid, &chromosome, &position, &allele1,
                                   &allele2)) {
      return;
    }
    read_genotype_data_block(in, context, &block);
    decompressor.uncompress(context, block, &data);
    const genfile::byte_t* begin = data.data();
    const genfile::byte_t* end = begin + data.size();
    if (context.layout() == 2) {
      ValueSetter values;
      v12::parse_probability_data(begin, end, context, values);
      PairSetter pairs;
      v12::parse_probability_data(begin, end, context, pairs);
      v12::parse_probability_data(begin, end, context, setter);
    } else {
      v11::parse_probability_data(begin, end, context, setter);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  static const bool seeded = [] {
    if (const char* dir = std::getenv("QUELLAR_FUZZ_SEEDS")) writeSeeds(dir);
    return true;
  }();
  static_cast<void>(seeded);
  const std::string path = fuzz::writeScratch("bgen", data, size);
  std::vector<int64_t> starts;
  uint32_t nSamples = 0;
  try {
    readAll(path, &starts, &nSamples);
  } catch (const BGenError&) {
  } catch (const fuzz::Reported&) {
  }
  // the dosage reader on the variants found and the first samples, on one
  // thread: it reads the rows or ends the run with a report
  std::vector<BgenIndex> index;
  for (int64_t start : starts) index.push_back({"rs", 0, start, 0});
  BgenParser::SampleList samples;
  for (uint32_t s = 0; s < 4 && s < nSamples; ++s) samples.push_back({s, "s" + std::to_string(s)});
  try {
    BgenParser parser(path, "index");
    parser.parseBgen(index, samples, 1);
  } catch (const fuzz::Reported&) {
  }
  return 0;
}
