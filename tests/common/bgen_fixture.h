/*
 * Assembles a complete BGEN file as a byte string: build fills a Context from the FileSpec, writes
 * the offset, header and optional sample-identifier block, then appends each variant's identifying
 * block followed by its genotype block. The genotype block comes from layout2Data or layout01Data
 * and is then optionally compressed. When a Layout is passed, build records where each piece
 * starts. zstdFrameStating stands apart and produces a deliberately short zstd frame for the
 * decompression tests.
 */
#pragma once
// Builds BGEN files in memory with the project's own writers (header, sample
// identifiers, probability packing, compression), for the tests and
// benchmarks of the genotype readers. Tests break the returned bytes by hand
// where they need a malformed file.
#include <cmath>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "bgen/bgen.h"

namespace bgenfix {

struct SampleProbs {
  uint32_t ploidy = 2;
  bool missing = false;
  // Never read for a missing sample: layout 2 writes zeros and layouts 0 and 1 write 0.0 in their
  // place.
  std::vector<double> probs;  // every value of the sample, as the reader gives them back
};

// Layout 0 uses chromosomeCode and writes only the first two alleles; layouts 1 and 2 use
// chromosome and every allele.
struct Variant {
  std::string snpid = "snp";
  std::string rsid = "rs";
  std::string chromosome = "01";  // layouts 1 and 2
  uint8_t chromosomeCode = 1;     // layout 0
  uint32_t position = 0;
  std::vector<std::string> alleles = {"A", "G"};
  bool phased = false;
  std::vector<SampleProbs> samples;
};

struct FileSpec {
  uint32_t layout = 2;
  uint32_t compression = 0;  // 0 none, 1 zlib, 2 zstd
  uint32_t bits = 8;         // layout 2
  std::string freeData;
  std::vector<std::string> sampleIds;  // a sample-identifier block when not empty
  // Only the header takes this count; each variant's own n is still its samples.size(), so a test
  // can make the two disagree.
  uint32_t nSamples = UINT32_MAX;      // UINT32_MAX: the first variant's count
};

// Where the pieces of the built file lie.
struct Layout {
  std::vector<int64_t> variantStarts;  // identifying blocks
  std::vector<int64_t> blockStarts;    // genotype data blocks (their length field, if any)
  // Taken after the genotype block is appended, so it includes any length fields in front of that
  // block.
  std::vector<int64_t> recordSizes;    // identifying block plus genotype block
};

// Unphased diploid biallelic sample from its three genotype probabilities.
inline SampleProbs diploid(double p0, double p1, double p2) { return {2, false, {p0, p1, p2}}; }
// The -1 values are never packed, because every writer checks missing first.
inline SampleProbs missingDiploid() { return {2, true, {-1, -1, -1}}; }

namespace detail {

// Appends the low sizeof(T) bytes of v, least significant first, i.e. little-endian.
template <typename T>
void put(std::string& out, T v) {
  for (std::size_t b = 0; b < sizeof(T); ++b)
    out += static_cast<char>((uint64_t(v) >> (8 * b)) & 0xff);
}

inline std::string layout2Data(const Variant& v, uint32_t n, uint32_t bits) {
  using namespace genfile::bgen;
  std::string out;
  put<uint32_t>(out, n);
  put<uint16_t>(out, static_cast<uint16_t>(v.alleles.size()));
  // For ploidies {2, 2, 3} this writes min 2 and max 3; with no samples the minimum is written as
  // 0 instead of 63.
  uint32_t minPloidy = 63, maxPloidy = 0;
  for (const SampleProbs& s : v.samples) {
    minPloidy = std::min(minPloidy, s.ploidy);
    maxPloidy = std::max(maxPloidy, s.ploidy);
  }
  put<uint8_t>(out, static_cast<uint8_t>(v.samples.empty() ? 0 : minPloidy));
  put<uint8_t>(out, static_cast<uint8_t>(maxPloidy));
  for (const SampleProbs& s : v.samples)
    put<uint8_t>(out, uint8_t(s.ploidy | (s.missing ? 128 : 0)));
  put<uint8_t>(out, v.phased ? 1 : 0);
  put<uint8_t>(out, static_cast<uint8_t>(bits));
  const uint32_t k = static_cast<uint32_t>(v.alleles.size());
  uint64_t storedBits = 0;
  for (const SampleProbs& s : v.samples) {
    uint64_t nValues, nStored;
    v12::impl::value_counts(s.ploidy, k, v.phased, &nValues, &nStored);
    storedBits += nStored * bits;
  }
  // Sized from the total stored bits, plus 16 bytes of slack for what the accumulator flushes.
  std::vector<genfile::byte_t> packed(storedBits / 8 + 16, 0);
  genfile::byte_t* pos = packed.data();
  uint64_t acc = 0;
  std::size_t held = 0;
  for (const SampleProbs& s : v.samples) {
    uint64_t nValues, nStored;
    v12::impl::value_counts(s.ploidy, k, v.phased, &nValues, &nStored);
    // Phased data packs one group of k allele probabilities per haplotype. Unphased data packs a
    // single group of nValues genotype probabilities. For example, phased diploid biallelic gives
    // 2 groups of 2 values.
    const std::size_t group = v.phased ? k : static_cast<std::size_t>(nValues);
    const std::size_t groups = v.phased ? s.ploidy : 1;
    for (std::size_t g = 0; g < groups; ++g) {
      std::vector<double> values(group, 0.0);
      std::vector<std::size_t> order(group);
      // A missing sample still takes its bit width, as zeros, without the rounding step.
      if (!s.missing) {
        for (std::size_t i = 0; i < group; ++i) values[i] = s.probs.at(g * group + i);
        v12::impl::compute_approximate_probabilities(values.data(), order.data(), group, bits);
      }
      pos = v12::impl::write_scaled_probs(&acc, &held, values.data(), group, bits, pos);
    }
  }
  // Flushes the bits still held, rounded up to whole bytes: 5 held bits give one byte and 12 give
  // two.
  for (std::size_t b = 0; b * 8 < held; ++b) *pos++ = static_cast<genfile::byte_t>(acc >> (8 * b));
  out.append(reinterpret_cast<const char*>(packed.data()),
             static_cast<std::size_t>(pos - packed.data()));
  return out;
}

inline std::string layout01Data(const Variant& v, uint32_t layout) {
  // Layout 0 scales by 10000 and layout 1 by 32768, so p = 0.5 becomes 5000 or 16384 after lround.
  const double factor = layout == 0 ? 10000.0 : 32768.0;
  std::string out;
  for (const SampleProbs& s : v.samples) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Exactly three values are written per sample, so this suits biallelic diploid data only;
      // at() throws if probs is shorter.
      const double p = s.missing ? 0.0 : s.probs.at(i);
      put<uint16_t>(out, static_cast<uint16_t>(std::lround(p * factor)));
    }
  }
  return out;
}

// Any compression code other than 1 or 2 yields an empty string; build calls this only when
// compression is nonzero.
inline std::string compressed(const std::string& data, uint32_t compression) {
  std::vector<genfile::byte_t> out;
  const auto* begin = reinterpret_cast<const genfile::byte_t*>(data.data());
  if (compression == 1) genfile::zlib_compress(begin, begin + data.size(), &out, 0);
  if (compression == 2) genfile::zstd_compress(begin, begin + data.size(), &out, 0, 3);
  return std::string(out.begin(), out.end());
}

}  // namespace detail

// A zstd frame that states `contentSize` bytes but holds only `data`, in one
// raw block that is not its last: a reader that trusts the statement sets the
// whole size aside before it finds the frame short.
inline std::string zstdFrameStating(const std::string& data, uint64_t contentSize) {
  using detail::put;
  std::string frame;
  put<uint32_t>(frame, 0xFD2FB528u);  // magic
  put<uint8_t>(frame, 0xC0);          // 8-byte content size, window descriptor follows
  put<uint8_t>(frame, 10 << 3);       // window of 2^20 bytes
  put<uint64_t>(frame, contentSize);
  // The size shifted left by 3 leaves the last-block bit and the two type bits at zero, which
  // marks the block as raw and not last.
  const uint32_t blockHeader = static_cast<uint32_t>(data.size()) << 3;  // raw, not last
  for (int b = 0; b < 3; ++b) frame += static_cast<char>((blockHeader >> (8 * b)) & 0xff);
  return frame + data;
}

inline std::string build(const FileSpec& fileSpec, const std::vector<Variant>& variants,
                         Layout* where = nullptr) {
  using namespace genfile::bgen;
  using detail::put;
  Context ctx;
  // With the default UINT32_MAX, the header count comes from the first variant, or 0 when there
  // are no variants.
  ctx.number_of_samples =
      fileSpec.nSamples != UINT32_MAX
          ? fileSpec.nSamples
          : (variants.empty() ? 0 : static_cast<uint32_t>(variants[0].samples.size()));
  ctx.number_of_variants = static_cast<uint32_t>(variants.size());
  ctx.free_data = fileSpec.freeData;
  // The compression code fills the low two flag bits and the layout starts at bit 2.
  ctx.flags = fileSpec.compression | (fileSpec.layout << 2) |
              (fileSpec.sampleIds.empty() ? 0u : uint32_t(e_SampleIdentifiers));
  std::ostringstream header;
  write_header_block(header, ctx);
  std::ostringstream ids;
  if (!fileSpec.sampleIds.empty()) write_sample_identifier_block(ids, ctx, fileSpec.sampleIds);
  std::ostringstream file;
  // The offset counts the header and sample-identifier bytes, not the 4-byte offset field itself.
  write_offset(file, static_cast<uint32_t>(header.str().size() + ids.str().size()));
  file << header.str() << ids.str();
  std::string out = file.str();
  for (const Variant& v : variants) {
    if (where) where->variantStarts.push_back(static_cast<int64_t>(out.size()));
    const uint32_t n = static_cast<uint32_t>(v.samples.size());
    if (fileSpec.layout == 0) {
      put<uint32_t>(out, n);
      // Layout 0 pads both identifiers with spaces to the longer one's width, but stores each true
      // length before its padded text.
      const std::size_t width = std::max(v.snpid.size(), v.rsid.size());
      put<uint8_t>(out, static_cast<uint8_t>(width));
      for (const std::string* id : {&v.snpid, &v.rsid}) {
        put<uint8_t>(out, static_cast<uint8_t>(id->size()));
        out += *id + std::string(width - id->size(), ' ');
      }
      put<uint8_t>(out, v.chromosomeCode);
      put<uint32_t>(out, v.position);
      for (std::size_t a = 0; a < 2; ++a) {
        put<uint8_t>(out, static_cast<uint8_t>(v.alleles.at(a).size()));
        out += v.alleles[a];
      }
    } else {
      // Only layout 1 repeats the sample count here, and only layout 2 stores an allele count.
      if (fileSpec.layout == 1) put<uint32_t>(out, n);
      for (const std::string* s : {&v.snpid, &v.rsid, &v.chromosome}) {
        put<uint16_t>(out, static_cast<uint16_t>(s->size()));
        out += *s;
      }
      put<uint32_t>(out, v.position);
      if (fileSpec.layout == 2) put<uint16_t>(out, static_cast<uint16_t>(v.alleles.size()));
      for (const std::string& a : v.alleles) {
        put<uint32_t>(out, static_cast<uint32_t>(a.size()));
        out += a;
      }
    }
    // Taken before any length field, so it points at the first length field, or at the data itself
    // for uncompressed layouts 0 and 1.
    if (where) where->blockStarts.push_back(static_cast<int64_t>(out.size()));
    const std::string data = fileSpec.layout == 2 ? detail::layout2Data(v, n, fileSpec.bits)
                                                  : detail::layout01Data(v, fileSpec.layout);
    if (fileSpec.compression == 0) {
      // Uncompressed layout 2 carries a length field; layouts 0 and 1 are written bare.
      if (fileSpec.layout == 2) put<uint32_t>(out, static_cast<uint32_t>(data.size()));
      out += data;
    } else {
      std::string block;
      // Layout 1 omits the decompressed length. Layouts 0 and 2 store it inside the block, so the
      // outer length covers those four bytes plus the compressed data.
      if (fileSpec.layout != 1) put<uint32_t>(block, static_cast<uint32_t>(data.size()));
      block += detail::compressed(data, fileSpec.compression);
      put<uint32_t>(out, static_cast<uint32_t>(block.size()));
      out += block;
    }
    if (where) {
      where->recordSizes.push_back(static_cast<int64_t>(out.size()) - where->variantStarts.back());
    }
  }
  return out;
}

}  // namespace bgenfix
