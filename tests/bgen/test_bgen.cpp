// BGEN format reader: round trips through the project's writers, exact
// decoding of hand-built probability data, and malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bgen/bgen.h"
#include "common/bgen_fixture.h"

namespace {

using namespace genfile::bgen;
using bgenfix::SampleProbs;
using bgenfix::Variant;

// Probabilities of `n` values that the packing at `bits` bits stores exactly.
std::vector<double> randomGroup(std::mt19937& rng, std::size_t n, double scale) {
  // Draws n non-negative integer counts that sum to scale, then divides each by scale. Every value
  // is thus a multiple of 1/scale and the group sums to 1. Each count is the floor of a uniform
  // draw in [0, left + 1), clamped to what is left, and the last count takes the rest. Example
  // with scale 3: draws 2 and 1 leave 0, giving 2/3, 1/3 and 0.
  std::vector<double> counts(n);
  double left = scale;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    counts[i] = std::floor(std::uniform_real_distribution<double>(0, left + 1)(rng));
    if (counts[i] > left) counts[i] = left;
    left -= counts[i];
  }
  counts[n - 1] = left;
  for (double& c : counts) c /= scale;
  return counts;
}

// value_counts gives the number of probabilities for this ploidy and allele count. Phased samples
// get one group of k values per haplotype. Unphased samples get a single group of all nValues, for
// example 3 for a biallelic diploid. nStored is not used here.
SampleProbs randomSample(std::mt19937& rng, uint32_t ploidy, uint32_t k, bool phased,
                         double scale) {
  SampleProbs s;
  s.ploidy = ploidy;
  uint64_t nValues, nStored;
  v12::impl::value_counts(ploidy, k, phased, &nValues, &nStored);
  const std::size_t groups = phased ? ploidy : 1;
  const std::size_t group = phased ? k : static_cast<std::size_t>(nValues);
  for (std::size_t g = 0; g < groups; ++g) {
    for (double p : randomGroup(rng, group, scale)) s.probs.push_back(p);
  }
  return s;
}

// Everything readAll recovers from a file: the header context, the identifying fields, the
// positions, and the probabilities indexed by variant, sample and value.
struct Read {
  Context ctx;
  std::vector<std::string> ids;  // rsid, chromosome, allele1, allele2 per variant
  std::vector<uint32_t> positions;
  std::vector<std::vector<std::vector<double>>> probs;
};

// readAll reads the offset and the header, then jumps to the variant data. For each variant it
// reads the identifying data, the raw block, the uncompressed data and the parsed probabilities.
// Layout 2 uses the v12 parser, and layouts 0 and 1 the v11 parser. A BGenError from any step
// propagates to the caller.
Read readAll(const std::string& bytes) {
  std::istringstream in(bytes);
  Read r;
  uint32_t offset;
  read_offset(in, &offset);
  read_header_block(in, &r.ctx);
  // The offset counts from the end of its own 4-byte field, so the variant data start at offset +
  // 4.
  in.seekg(offset + 4);
  std::string snpid, rsid, chr, a1, a2;
  uint32_t pos;
  std::vector<genfile::byte_t> block, data;
  for (uint32_t v = 0; v < r.ctx.number_of_variants; ++v) {
    // A false result means the stream ended before all stated variants were read, so reading stops
    // with what was gathered.
    if (!read_snp_identifying_data(in, r.ctx, &snpid, &rsid, &chr, &pos, &a1, &a2)) break;
    r.ids.insert(r.ids.end(), {rsid, chr, a1, a2});
    r.positions.push_back(pos);
    read_genotype_data_block(in, r.ctx, &block);
    uncompress_probability_data(r.ctx, block, &data);
    std::vector<std::vector<double>> probs;
    // ProbSetter stores one vector of probabilities per sample into probs.
    ProbSetter setter(&probs);
    if (r.ctx.layout() == 2) {
      v12::parse_probability_data(data.data(), data.data() + data.size(), r.ctx, setter);
    } else {
      v11::parse_probability_data(data.data(), data.data() + data.size(), r.ctx, setter);
    }
    r.probs.push_back(probs);
  }
  return r;
}

// What the reader must give back for a written sample: missing samples hold
// -1 everywhere, the rest their probabilities in single precision.
void expectSample(const SampleProbs& want, const std::vector<double>& got, double tol,
                  const std::string& where) {
  ASSERT_EQ(got.size(), want.probs.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A missing sample is expected as -1 in every value, whatever probabilities were written for
    // it.
    const double expected = want.missing ? -1.0 : want.probs[i];
    EXPECT_NEAR(got[i], expected, tol) << where << " value " << i;
    // Each value must be exactly representable as a float, which shows the reader yields single
    // precision.
    EXPECT_EQ(got[i], double(float(got[i]))) << where;
  }
}

struct RoundTrip {
  uint32_t layout, compression, bits;
  const char* shape;  // "diploid", "mixed" (ploidy 0-4, missing), "phased", "triallelic"
};

TEST(BgenFormat, RoundTripsOverLayoutsCompressionsWidthsAndShapes) {
  // clang-format off
  const std::vector<RoundTrip> cases = {
    {0, 0, 0, "diploid"}, {0, 1, 0, "diploid"}, {0, 2, 0, "diploid"},
    {1, 0, 0, "diploid"}, {1, 1, 0, "diploid"}, {1, 2, 0, "diploid"},
    {2, 0, 8, "diploid"}, {2, 1, 8, "diploid"}, {2, 2, 8, "diploid"},
    {2, 0, 1, "mixed"}, {2, 1, 3, "mixed"}, {2, 2, 7, "mixed"}, {2, 0, 16, "mixed"},
    {2, 1, 23, "phased"}, {2, 2, 32, "phased"}, {2, 0, 5, "phased"},
    {2, 1, 12, "triallelic"}, {2, 0, 31, "triallelic"},
  };
  // clang-format on
  std::mt19937 rng(7);
  for (const RoundTrip& c : cases) {
    const std::string where = "layout " + std::to_string(c.layout) + " compression " +
                              std::to_string(c.compression) + " bits " + std::to_string(c.bits) +
                              " " + c.shape;
    const std::string shape = c.shape;
    // The grid of stored values per layout: layout 0 uses steps of 1/10000, layout 1 steps of
    // 1/32768, and layout 2 has 2^bits − 1 steps. For example, bits 3 give 7 steps and bits 32
    // give 4294967295. The 64-bit shift keeps 32 bits from overflowing.
    const double scale = c.layout == 0   ? 10000.0
                         : c.layout == 1 ? 32768.0
                                         : double((uint64_t(1) << c.bits) - 1);
    std::vector<Variant> variants(3);
    for (std::size_t v = 0; v < variants.size(); ++v) {
      Variant& var = variants[v];
      var.rsid = "rs" + std::to_string(v);
      var.snpid = "id" + std::to_string(v);
      var.position = 1000 + uint32_t(v);
      var.chromosome = "01";
      var.phased = shape == "phased";
      if (shape == "triallelic") var.alleles = {"A", "C", "TTT"};
      const uint32_t k = uint32_t(var.alleles.size());
      for (uint32_t s = 0; s < 9; ++s) {
        // Shapes other than diploid cycle the ploidy through 0 to 4 by (s + v) % 5, so each
        // variant holds every ploidy.
        const uint32_t ploidy = shape == "diploid" ? 2 : (s + v) % 5;
        SampleProbs sample = randomSample(rng, ploidy, k, var.phased, scale);
        // layouts 0 and 1 cannot flag a missing sample
        sample.missing = c.layout == 2 && s % 4 == 1;
        var.samples.push_back(sample);
      }
    }
    bgenfix::FileSpec fileSpec;
    fileSpec.layout = c.layout;
    fileSpec.compression = c.compression;
    fileSpec.bits = c.bits;
    fileSpec.freeData = "free";
    fileSpec.sampleIds = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    const Read r = readAll(bgenfix::build(fileSpec, variants));
    EXPECT_EQ(r.ctx.number_of_samples, 9u) << where;
    EXPECT_EQ(r.ctx.number_of_variants, 3u) << where;
    EXPECT_EQ(r.ctx.free_data, "free") << where;
    // 24 is the 20 fixed header bytes plus the 4-byte free data "free".
    EXPECT_EQ(r.ctx.header_size(), 24u) << where;
    ASSERT_EQ(r.probs.size(), 3u) << where;
    for (std::size_t v = 0; v < 3; ++v) {
      // ids holds four strings per variant. Index 4v is the rsid, 4v + 1 the chromosome and 4v + 3
      // the second allele.
      EXPECT_EQ(r.ids[4 * v], "rs" + std::to_string(v)) << where;
      EXPECT_EQ(r.ids[4 * v + 1], "01") << where;
      EXPECT_EQ(r.ids[4 * v + 3], variants[v].alleles[1]) << where;
      EXPECT_EQ(r.positions[v], 1000 + v) << where;
      // the values were chosen on the stored grid: only single precision is lost
      for (std::size_t s = 0; s < 9; ++s) {
        // The tolerance of 1e-6 covers the rounding to float. Everything else must come back
        // exactly, because the values lie on the stored grid.
        expectSample(variants[v].samples[s], r.probs[v][s], 1e-6,
                     where + " variant " + std::to_string(v) + " sample " + std::to_string(s));
      }
    }
  }
}

// Probability data of one layout-2 variant written byte by byte.
std::string layout2Data(uint32_t n, uint16_t k, const std::vector<uint8_t>& ploidies, bool phased,
                        uint8_t bits, const std::vector<uint8_t>& packed) {
  // Builds raw layout-2 probability data for the parser: N as uint32, K as uint16, two fixed
  // ploidy bytes (both 2), one ploidy byte per sample, the phased flag, the bit width, then the
  // packed values.
  std::string d;
  bgenfix::detail::put<uint32_t>(d, n);
  bgenfix::detail::put<uint16_t>(d, k);
  d += char(2);
  d += char(2);
  for (uint8_t p : ploidies) d += char(p);
  d += char(phased ? 1 : 0);
  d += char(bits);
  for (uint8_t b : packed) d += char(b);
  return d;
}

// Parses one uncompressed layout-2 data string directly, with a context holding only the sample
// count and the layout flag.
std::vector<std::vector<double>> parse2(const std::string& d, uint32_t n) {
  Context ctx;
  ctx.number_of_samples = n;
  ctx.flags = e_Layout2;
  std::vector<std::vector<double>> probs;
  ProbSetter setter(&probs);
  const auto* p = reinterpret_cast<const genfile::byte_t*>(d.data());
  v12::parse_probability_data(p, p + d.size(), ctx, setter);
  return probs;
}

TEST(BgenFormat, DecodesHandBuiltProbabilityBits) {
  // unphased diploid, 8 bits: 255 and 0 give 1, 0, 0
  auto probs = parse2(layout2Data(1, 2, {2}, false, 8, {255, 0}), 1);
  // With 8 bits, 255 stands for 1, and the third value is what the stored two leave: 1 − 1 − 0 =
  // 0.
  EXPECT_EQ(probs[0], (std::vector<double>{1, 0, 0}));
  // phased diploid, 4 bits a = 3/15, b = 12/15 in one byte (low nibble first)
  probs = parse2(layout2Data(1, 2, {2}, true, 4, {0xC3}), 1);
  const std::vector<double> phased = {float(3 / 15.0), float(1 - 3 / 15.0), float(12 / 15.0),
                                      float(1 - 12 / 15.0)};
  // A phased haplotype stores one value, and its partner is 1 minus that value. All four results
  // are compared as floats.
  EXPECT_EQ(probs[0], phased);
  // a missing sample's stored bits are skipped: the next sample starts after them
  probs = parse2(layout2Data(2, 2, {0x82, 2}, false, 8, {9, 9, 0, 255}), 2);
  EXPECT_EQ(probs[0], (std::vector<double>{-1, -1, -1}));
  // The second sample's bytes 0 and 255 give 0 and 1, and the third value is 1 − 0 − 1 = 0.
  EXPECT_EQ(probs[1], (std::vector<double>{0, 1, 0}));
  // 3-bit values straddle bytes: 5, 2, 3, 1 packed lowest first
  probs = parse2(layout2Data(2, 2, {2, 2}, false, 3, {0xD5, 0x02}), 2);
  EXPECT_EQ(probs[0][0], double(float(5 / 7.0)));
  EXPECT_EQ(probs[0][1], double(float(2 / 7.0)));
  // The third value takes the top two bits of the first byte and the lowest bit of the second,
  // which shows values are read across byte boundaries.
  EXPECT_EQ(probs[1][0], double(float(3 / 7.0)));
  EXPECT_EQ(probs[1][1], double(float(1 / 7.0)));
}

// Writes the header in the standard's order: offset (the header length unless one is given),
// header length, one variant, one sample, magic, free data and flags.
std::string header(uint32_t length, const std::string& magic, const std::string& freeData,
                   uint32_t flags, uint32_t offset = 0) {
  std::string h;
  bgenfix::detail::put<uint32_t>(h, offset ? offset : length);
  bgenfix::detail::put<uint32_t>(h, length);
  bgenfix::detail::put<uint32_t>(h, 1);
  bgenfix::detail::put<uint32_t>(h, 1);
  h += magic + freeData;
  bgenfix::detail::put<uint32_t>(h, flags);
  return h;
}

// Returns the message of the BGenError raised while reading the offset and the header, or an empty
// string when both reads succeed.
std::string headerError(const std::string& bytes) {
  std::istringstream in(bytes);
  Context ctx;
  uint32_t offset;
  try {
    read_offset(in, &offset);
    read_header_block(in, &ctx);
  } catch (const BGenError& e) {
    return e.what();
  }
  return "";
}

TEST(BgenFormat, HeaderChecks) {
  EXPECT_EQ(headerError(header(20, std::string(4, '\0'), "", 8)), "");
  // A length of 23 is the 20 fixed bytes plus the 3 bytes of free data "abc".
  EXPECT_EQ(headerError(header(23, "bgen", "abc", 8)), "");
  struct Case {
    std::string bytes, message;
  };
  // In the flags, the low two bits hold the compression and the next bits the layout. So 8 is
  // layout 2 uncompressed, 3 is compression 3, and 12 is layout 3.
  const std::string full = header(24, "bgen", "free", 8);
  // clang-format off
  const std::vector<Case> cases = {
    {header(20, "bgem", "", 8), "This is not a BGEN file"},
    {header(20, "xgen", "", 8), "This is not a BGEN file"},
    {full.substr(0, 20), kIntegerError},  // ends inside the free data
    {full.substr(0, 6), kIntegerError},
    {header(19, "bgen", "", 8), "The BGEN header block is 19 bytes long, shorter than its 20 fixed bytes!"},
    {header(20, "bgen", "", 3), "BGEN files with compression type 3 are not supported!"},
    {header(20, "bgen", "", 12), "BGEN files with layout 3 are not supported!"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(headerError(c.bytes), c.message);
}

// check_sample_count rejects a header whose sample count could not fit in a file of the given
// size. Each case pairs a size that fits with a size one byte short of it.
TEST(BgenFormat, SampleCountMustFitTheFile) {
  struct Case {
    const char* name;
    uint32_t flags, samples, variants, offset;
    uint64_t fileSize;
    bool fits;
  };
  // kMost is 2^32 − 1, the largest count a 32-bit field can state.
  constexpr uint32_t kIds = e_SampleIdentifiers, kMost = 0xFFFFFFFFu;
  // the variants start at offset + 4 = 24; zstd data of 2^32 + 9 bytes shrink
  // to at least 131073, zlib data of 6 * 103200 bytes to 600
  // clang-format off
  const std::vector<Case> cases = {
    {"2^32 - 1 samples in 148 bytes", e_Layout2, kMost, 1, 20, 148, false},
    {"2^32 - 1 samples without variants", e_Layout2, kMost, 0, 20, 148, true},
    {"uncompressed layout 2 block", e_Layout2, 100, 1, 20, 24 + 110, true},
    {"uncompressed layout 2 block, a byte short", e_Layout2, 100, 1, 20, 24 + 109, false},
    {"zstd block at its largest ratio", e_Layout2 | 2, kMost, 1, 20, 24 + 131073, true},
    {"zstd block, a byte short", e_Layout2 | 2, kMost, 1, 20, 24 + 131072, false},
    {"zlib layout 1 block", e_Layout1 | 1, 103200, 1, 20, 24 + 600, true},
    {"zlib layout 1 block, a byte short", e_Layout1 | 1, 103200, 1, 20, 24 + 599, false},
    {"variants start past the end", e_Layout2, 1, 1, 200, 100, false},
    {"sample identifiers", e_Layout2 | kIds, 100, 0, 20 + 8 + 200, 1000, true},
    {"sample identifiers past the variants", e_Layout2 | kIds, 100, 0, 20 + 8 + 199, 1000, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    Context ctx;
    ctx.flags = c.flags;
    ctx.number_of_samples = c.samples;
    ctx.number_of_variants = c.variants;
    std::string message;
    try {
      // A count that fits returns without throwing, which leaves the message empty.
      check_sample_count(ctx, c.offset, c.fileSize);
    } catch (const BGenError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.fits ? ""
                              : "The header states " + std::to_string(c.samples) +
                                    " samples, more than the file's " + std::to_string(c.fileSize) +
                                    " bytes can hold!")
        << c.name;
  }
}

// One variant's bytes after the identifying block start, broken on purpose.
struct Broken {
  const char* name;
  uint32_t layout, compression;
  // patch receives its own copy of the good file and the positions of its blocks, and returns the
  // broken bytes.
  std::string (*patch)(std::string bytes, const bgenfix::Layout& at);
  std::string message;
};

// Writes v little-endian into four bytes already present in s. Nothing is appended.
void setU32(std::string& s, int64_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) s[std::size_t(at + b)] = char((v >> (8 * b)) & 0xff);
}
void setU16(std::string& s, int64_t at, uint16_t v) {
  s[std::size_t(at)] = char(v & 0xff);
  s[std::size_t(at + 1)] = char(v >> 8);
}

// Returns the message with which readAll stops, or an empty string if the whole file reads.
std::string readError(const std::string& bytes) {
  try {
    readAll(bytes);
  } catch (const BGenError& e) {
    return e.what();
  }
  return "";
}

// The probability data of the two samples of the malformed-block cases, and
// the file with its first genotype block replaced by a compressed one that
// states `stated` bytes.
std::string twoSampleData() {
  // Two diploid samples at 8 bits need 10 + 2 + 2 × 2 = 16 bytes. This is the need quoted in the
  // messages of the malformed-block cases.
  Variant v;
  v.samples = {bgenfix::diploid(0.2, 0.4, 0.4), bgenfix::diploid(0, 0, 1)};
  return bgenfix::detail::layout2Data(v, 2, 8);
}
std::string withBlock(const std::string& bytes, const bgenfix::Layout& at, uint32_t stated,
                      const std::string& compressed) {
  // Keeps the bytes up to the first block's length field and drops the rest. The single-variant
  // files have nothing after that block.
  std::string out = bytes.substr(0, std::size_t(at.blockStarts[0]));
  // The block length counts the 4-byte stated-length field as well as the compressed bytes.
  bgenfix::detail::put<uint32_t>(out, uint32_t(4 + compressed.size()));
  bgenfix::detail::put<uint32_t>(out, stated);
  return out + compressed;
}

TEST(BgenFormat, MalformedBlocksAreStoppedWithTheirMessage) {
  // The identifying block of layout 2 holds snpid "snp" (2+3 bytes), rsid "rs" (2+2),
  // chromosome "01" (2+2), position (4) and K (2): the first allele's length is at byte 19.
  // The probability data of two samples follow the block length (and the stated length
  // when compressed): N (4), K (2), ploidies (1+1, then 2 samples), phased (1), bits (1).
  // clang-format off
  const std::vector<Broken> cases = {
    {"block longer than the file", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0], 1u << 30); return b; },
     "Could not read genotype data block from BGEN file!"},
    {"allele longer than the file", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.variantStarts[0] + 19, 0xFFFFFFFFu); return b; },
     kStringError},
    {"truncated inside the identifying block", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { return b.substr(0, std::size_t(at.variantStarts[0] + 8)); },
     kStringError},
    {"stated uncompressed length wrong", 2, 1,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0] + 4, 14); return b; },
     "A genotype data block does not decompress to its stated 14 bytes!"},
    {"stated uncompressed length beyond the samples' need", 2, 1,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0] + 4, 10000); return b; },
     "A genotype data block states 10000 bytes uncompressed, more than its 2 samples need (16 bytes)!"},
    {"zstd frame stating 3 GiB", 2, 2,
     [](std::string b, const bgenfix::Layout& at) {
       // The frame's header claims 3u << 30 = 3221225472 bytes but holds only 16. The stated size
       // must be refused against the 16 bytes two samples need, before any decompression.
       return withBlock(b, at, 3u << 30, bgenfix::zstdFrameStating(twoSampleData(), 3u << 30)); },
     "A genotype data block states 3221225472 bytes uncompressed, more than its 2 samples need (16 bytes)!"},
    {"zstd data with a sample count of their own", 2, 2,
     [](std::string b, const bgenfix::Layout& at) {
       std::string data = twoSampleData();
       // The data's own sample count becomes 3, which disagrees with the header's 2.
       data[0] = 3;
       return withBlock(b, at, 3u << 30, bgenfix::zstdFrameStating(data, 3u << 30)); },
     kParseError},
    {"layout 0 stated length beyond 6 N", 0, 1,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0] + 4, 13); return b; },
     "A genotype data block states 13 bytes uncompressed, more than its 2 samples need (12 bytes)!"},
    {"stated uncompressed length huge", 2, 1,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0] + 4, 0xFFFFFFF0u); return b; },
     "A genotype data block does not decompress to its stated 4294967280 bytes!"},
    {"zlib data corrupt", 2, 1,
     [](std::string b, const bgenfix::Layout& at) { b[std::size_t(at.blockStarts[0] + 8)] ^= 0x55; return b; },
     "zlib could not decompress a genotype data block (data error)!"},
    {"zstd data corrupt", 2, 2,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0] + 8, 0); return b; },
     "zstd could not decompress a genotype data block (not a zstd frame)!"},
    {"zstd stated length wrong", 2, 2,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0] + 4, 17); return b; },
     "A genotype data block does not decompress to its stated 17 bytes!"},
    {"compressed block without its length", 2, 1,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0], 2); return b; },
     "A compressed genotype data block is shorter than its 4-byte length!"},
    {"sample count in the data", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0] + 4, 3); return b; },
     kParseError},
    {"data shorter than their header", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0], 6); return b; },
     "Genotype probability data are shorter than 8 bytes!"},
    {"data shorter than the ploidy bytes", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.blockStarts[0], 11); return b; },
     kParseError},
    {"zero bits", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { b[std::size_t(at.blockStarts[0] + 4 + 11)] = 0; return b; },
     "Bits per probability must be between 1 and 32 but are 0!"},
    {"33 bits", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { b[std::size_t(at.blockStarts[0] + 4 + 11)] = 33; return b; },
     "Bits per probability must be between 1 and 32 but are 33!"},
    {"no alleles", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { setU16(b, at.blockStarts[0] + 4 + 4, 0); return b; },
     "Genotype data block has 0 alleles!"},
    {"ploidy beyond the data", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { b[std::size_t(at.blockStarts[0] + 4 + 9)] = 63; return b; },
     "Genotype probabilities run past the end of their data block!"},
    {"alleles beyond any count", 2, 0,
     [](std::string b, const bgenfix::Layout& at) { setU16(b, at.blockStarts[0] + 4 + 4, 65535);
                                                     // 65535 alleles with a ploidy of 63 ask for more
                                                     // values than the block could hold, and this is
                                                     // reported like any overrun.
                                                     b[std::size_t(at.blockStarts[0] + 4 + 8)] = 63; return b; },
     "Genotype probabilities run past the end of their data block!"},
    {"layout 1 sample count", 1, 0,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.variantStarts[0], 5); return b; },
     "Encountered problem with number of samples in BGEN file!"},
    {"layout 0 sample count", 0, 0,
     [](std::string b, const bgenfix::Layout& at) { setU32(b, at.variantStarts[0], 5); return b; },
     "Encountered problem with number of samples in BGEN file!"},
    {"layout 1 block decompresses short", 1, 1,
     [](std::string b, const bgenfix::Layout& at) {
       // Layout 1 has no stated-length field, so the block is just its length and the zlib output
       // of five bytes. Five bytes are far too few for two samples.
       std::vector<genfile::byte_t> z;
       const genfile::byte_t five[5] = {1, 2, 3, 4, 5};
       genfile::zlib_compress(five, five + 5, &z, 0);
       std::string block(z.begin(), z.end());
       std::string out = b.substr(0, std::size_t(at.blockStarts[0]));
       bgenfix::detail::put<uint32_t>(out, uint32_t(block.size()));
       return out + block; },
     kParseError},
  };
  // clang-format on
  for (const Broken& c : cases) {
    // Every case starts from a valid one-variant file with two diploid samples. The file must
    // first read cleanly, so the message comes from the patch alone.
    std::vector<Variant> variants(1);
    variants[0].samples = {bgenfix::diploid(0.2, 0.4, 0.4), bgenfix::diploid(0, 0, 1)};
    bgenfix::FileSpec fileSpec;
    fileSpec.layout = c.layout;
    fileSpec.compression = c.compression;
    bgenfix::Layout at;
    // build also fills in the byte positions of the variant and block starts that the patches use.
    const std::string good = bgenfix::build(fileSpec, variants, &at);
    ASSERT_EQ(readError(good), "") << c.name;
    EXPECT_EQ(readError(c.patch(good, at)), c.message) << c.name;
  }
}

// The result of decompressing a block: its bytes, or the message it stops with.
std::string decompressed(Decompressor* d, const Context& ctx,
                         const std::vector<genfile::byte_t>& b) {
  // With a null decompressor the free function is used. An error becomes "error: " followed by its
  // message, so the two paths can be compared as strings.
  std::vector<genfile::byte_t> out;
  try {
    if (d != nullptr) {
      d->uncompress(ctx, b, &out);
    } else {
      uncompress_probability_data(ctx, b, &out);
    }
  } catch (const BGenError& e) {
    return std::string("error: ") + e.what();
  }
  return std::string(out.begin(), out.end());
}

TEST(BgenFormat, OneDecompressorServesBlockAfterBlockThroughFaults) {
  // blocks of stated length + compressed bytes, good and broken in turn; the
  // data of 598 diploid samples at 16 bits need 10 + 598 + 598 * 4 = 3000 bytes
  std::vector<genfile::byte_t> plain(3000);
  // An arbitrary filler pattern, overwritten by the data header below.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = genfile::byte_t(i * i % 7);
  // N = 598 is written little-endian as 598 & 0xff and 598 >> 8, followed by K = 2 and the two
  // ploidy bytes 2 and 2.
  const genfile::byte_t head[8] = {598 & 0xff, 598 >> 8, 0, 0, 2, 0, 2, 2};
  std::copy(head, head + 8, plain.begin());
  std::fill(plain.begin() + 8, plain.begin() + 8 + 598, genfile::byte_t(2));
  plain[8 + 598] = 0;
  // Each diploid sample stores two 16-bit values, that is 4 bytes. So 10 + 598 + 598 × 4 = 3000.
  plain[9 + 598] = 16;
  for (uint32_t compression : {1u, 2u}) {
    Context ctx;
    ctx.number_of_samples = 598;
    ctx.flags = e_Layout2 | compression;
    // The first 4 bytes are reserved for the stated length. The compressed data are appended after
    // them.
    std::vector<genfile::byte_t> good(4);
    if (compression == 1) {
      genfile::zlib_compress(plain.data(), plain.data() + plain.size(), &good, 4);
    } else {
      genfile::zstd_compress(plain.data(), plain.data() + plain.size(), &good, 4, 3);
    }
    // stated(n) copies the good block with n written little-endian into its first 4 bytes.
    const auto stated = [&](uint32_t n) {
      std::vector<genfile::byte_t> b = good;
      for (int k = 0; k < 4; ++k) b[k] = genfile::byte_t(n >> (8 * k));
      return b;
    };
    std::vector<genfile::byte_t> corrupt = stated(3000), cut = stated(3000);
    // Flipping a compressed byte corrupts the data. Halving the block cuts the data off.
    corrupt[8] ^= 0x55;
    cut.resize(cut.size() / 2);
    const std::string whole(plain.begin(), plain.end());
    // a wrong stated length either way, an empty one, corrupt and cut data,
    // each between good blocks
    const std::vector<std::pair<std::vector<genfile::byte_t>, std::string>> sequence = {
        {stated(3000), whole},
        {corrupt, ""},
        {stated(3000), whole},
        {cut, ""},
        {stated(2999),
         "error: A genotype data block does not decompress to its stated 2999 bytes!"},
        {stated(3000), whole},
        {stated(3001),
         compression == 1
             ? "error: A genotype data block states 3001 bytes uncompressed, more than its 598 "
               "samples need (3000 bytes)!"
             // the frame's own stated size tells first
             : "error: A genotype data block does not decompress to its stated 3001 bytes!"},
        {stated(0), "error: A genotype data block does not decompress to its stated 0 bytes!"},
        {stated(3000), whole}};
    Decompressor kept;
    // One Decompressor serves every block in turn, including blocks after failed ones. It must
    // match a fresh call each time, so a fault may not leave state behind.
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      const std::string where =
          "compression " + std::to_string(compression) + " block " + std::to_string(i);
      const std::string got = decompressed(&kept, ctx, sequence[i].first);
      EXPECT_EQ(got, decompressed(nullptr, ctx, sequence[i].first)) << where;
      if (sequence[i].second.empty()) {
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << where << ": " << got;
      } else {
        EXPECT_EQ(got, sequence[i].second) << where;
      }
    }
  }
}

TEST(BgenFormat, BlocksBeyondTheFirstGrantGrowTheirOutputToTheStatedLength) {
  // 40,000 diploid samples at 16 bits need 10 + 40,000 + 4 * 40,000 bytes, well
  // past the output's first grant: the output grows while the data come out
  constexpr uint32_t n = 40000;
  // 10 + 5 × 40000 = 200010 bytes of data.
  std::vector<genfile::byte_t> plain(10 + 5 * std::size_t(n));
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = genfile::byte_t(i * i % 251);
  // 40000 fits in two bytes, so the upper two bytes of N are zero.
  const genfile::byte_t head[8] = {n & 0xff, n >> 8, 0, 0, 2, 0, 2, 2};
  std::copy(head, head + 8, plain.begin());
  std::fill(plain.begin() + 8, plain.begin() + 8 + n, genfile::byte_t(2));
  plain[8 + n] = 0;
  plain[9 + n] = 16;
  const std::string whole(plain.begin(), plain.end());
  for (uint32_t compression : {1u, 2u}) {
    Context ctx;
    ctx.number_of_samples = n;
    ctx.flags = e_Layout2 | compression;
    std::vector<genfile::byte_t> block(4);
    if (compression == 1) {
      genfile::zlib_compress(plain.data(), plain.data() + plain.size(), &block, 4);
    } else {
      genfile::zstd_compress(plain.data(), plain.data() + plain.size(), &block, 4, 3);
    }
    // The stated length is the full 200010 bytes.
    for (int k = 0; k < 4; ++k) block[k] = genfile::byte_t(plain.size() >> (8 * k));
    // a fresh output first, then the same one again, with room for all of it
    Decompressor kept;
    // out is reused. The second pass starts with an output already sized by the first, and must
    // still give the same bytes.
    std::vector<genfile::byte_t> out;
    for (int pass = 0; pass < 2; ++pass) {
      kept.uncompress(ctx, block, &out);
      EXPECT_EQ(std::string(out.begin(), out.end()), whole)
          << "compression " << compression << " pass " << pass;
    }
  }
}

TEST(BgenFormat, ReaderHelpers) {
  // a third allele is read and dropped with one warning
  std::vector<Variant> variants(2);
  variants[0].alleles = {"A", "C", "GG"};
  // Three alleles at ploidy 2 unphased have 6 values.
  variants[0].samples = {bgenfix::SampleProbs{2, false, {1, 0, 0, 0, 0, 0}}};
  variants[1].rsid = "second";
  variants[1].samples = {bgenfix::diploid(1, 0, 0)};
  bgenfix::FileSpec fileSpec;
  const std::string bytes = bgenfix::build(fileSpec, variants);
  std::istringstream in(bytes);
  Context ctx;
  uint32_t offset;
  read_offset(in, &offset);
  read_header_block(in, &ctx);
  in.seekg(offset + 4);
  std::string snpid, rsid, chr, a1, a2;
  uint32_t pos;
  // Captures standard error to check the warning text issued for a third allele.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(read_snp_identifying_data(in, ctx, &snpid, &rsid, &chr, &pos, &a1, &a2));
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warning,
            "genfile::bgen::impl::check_for_two_alleles: only biallelic variants are currently "
            "supported.\n");
  // Only the first two alleles are returned.
  EXPECT_EQ(a1 + a2, "AC");
  // Skips the genotype block so the stream stands at the next variant.
  ignore_genotype_data_block(in, ctx);
  ASSERT_TRUE(read_snp_identifying_data(in, ctx, &snpid, &rsid, &chr, &pos, &a1, &a2));
  EXPECT_EQ(rsid, "second");
  ignore_genotype_data_block(in, ctx);
  // After the last variant, the read returns false instead of throwing.
  EXPECT_FALSE(read_snp_identifying_data(in, ctx, &snpid, &rsid, &chr, &pos, &a1, &a2));

  // layout-0 chromosome codes
  const std::vector<std::pair<uint8_t, std::string>> codes = {
      {1, "01"}, {22, "22"}, {23, "0X"}, {24, "0Y"}, {253, "XY"}, {254, "MT"}, {0, "NA"}};
  for (const auto& code : codes) {
    std::vector<Variant> one(1);
    one[0].chromosomeCode = code.first;
    one[0].samples = {bgenfix::diploid(0, 1, 0)};
    bgenfix::FileSpec s0;
    s0.layout = 0;
    // ids[1] is the chromosome of the single variant.
    EXPECT_EQ(readAll(bgenfix::build(s0, one)).ids[1], code.second);
  }

  EXPECT_EQ(impl::n_choose_k(5, 2), 10u);
  // A result too large for 64 bits saturates at UINT64_MAX instead of wrapping.
  EXPECT_EQ(impl::n_choose_k(65535 + 62, 63), UINT64_MAX);
  std::ostringstream na;
  // MissingValue prints as "NA", equals itself and is not less than itself.
  na << genfile::MissingValue();
  EXPECT_EQ(na.str(), "NA");
  EXPECT_TRUE(genfile::MissingValue() == genfile::MissingValue());
  EXPECT_FALSE(genfile::MissingValue() < genfile::MissingValue());

  // rounding keeps the total: 1/3 each at 2 bits is 1, 1, 1 of 3
  double values[3] = {1 / 3.0, 1 / 3.0, 1 / 3.0};
  std::size_t order[3];
  // With 2 bits the grid has 3 steps, so each 1/3 becomes 1 step and the three values still total
  // 3. The results are in grid units, not fractions.
  v12::impl::compute_approximate_probabilities(values, order, 3, 2);
  EXPECT_EQ(values[0] + values[1] + values[2], 3.0);
}

}  // namespace
