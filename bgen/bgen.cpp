/*
 * Reads and writes BGEN genotype files: the header, the sample-identifier block and the
 * per-variant blocks, plus zlib or zstd compression of genotype data. A reader starts with the
 * header, and read_header_block fills the Context that every later call takes. Then, for each
 * variant, it reads the identifying data and either reads or skips the genotype block.
 * Decompressor::uncompress turns a compressed block into probability data, reusing one zlib stream
 * and one zstd context across calls. It holds the decoded length to what the block states and what
 * the samples can use. The v12 helpers size and pack layout-2 probability data bit by bit, and the
 * write functions emit the header fields little-endian.
 */
#include "bgen/bgen.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <new>
#include <numeric>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit unpacking loads words in host order");

namespace genfile {

// Prints a missing value as the text NA, whatever the value holds.
std::ostream& operator<<(std::ostream& out, const MissingValue&) { return out << "NA"; }

// Writes the compressed bytes after the first offset bytes of destination, which keep their
// content; the vector is first grown to zlib's worst-case bound, then cut to the size compress2
// reports back through compressed.
void zlib_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* destination,
                   std::size_t offset, int level) {
  const uLong length = static_cast<uLong>(end - begin);
  uLongf compressed = compressBound(length);
  destination->resize(offset + compressed);
  if (compress2(destination->data() + offset, &compressed, begin, length, level) != Z_OK) {
    throw bgen::BGenError("zlib could not compress a genotype data block!");
  }
  destination->resize(offset + compressed);
}

// Same scheme with zstd: room for ZSTD_compressBound past offset, then trimmed to the size
// ZSTD_compress returns; an error code from it throws.
void zstd_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* destination,
                   std::size_t offset, int level) {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  destination->resize(offset + ZSTD_compressBound(length));
  const std::size_t compressed = ZSTD_compress(destination->data() + offset,
                                               destination->size() - offset, begin, length, level);
  if (ZSTD_isError(compressed)) {
    throw bgen::BGenError("zstd could not compress a genotype data block!");
  }
  destination->resize(offset + compressed);
}

namespace bgen {

const char* const kIntegerError = "Could not read integer value from BGEN file!";
const char* const kStringError = "Could not read string from BGEN file!";
const char* const kParseError = "Could not parse probability data in BGEN file!";

namespace {

const char* const kSampleCountError = "Encountered problem with number of samples in BGEN file!";
const char* const kIdentifyingError = "Could not read variant identifying block from BGEN file!";
const char* const kBlockError = "Could not read genotype data block from BGEN file!";

// Largest step by which a buffer grows past its capacity before the bytes
// behind it have been read: a length field of a small file costs at most this.
constexpr uint64_t kReadChunk = uint64_t(1) << 16;

// Reads exactly n bytes into buffer, returning false if the stream ends early. Each step is at
// most the bytes already read, or 64 KiB, so for n = 300000 into an empty buffer the steps are
// 65536, 65536, 131072 and 37856 bytes. A length field that overstates a short file therefore
// allocates little before the read fails.
template <typename Buffer>
bool readExact(std::istream& in, uint64_t n, Buffer* buffer) {
  uint64_t done = 0;
  // a buffer reused from a read as long takes the bytes at once
  if (n <= std::max<uint64_t>(kReadChunk, buffer->capacity())) {
    buffer->resize(n);
  } else {
    buffer->clear();
  }
  while (done < n) {
    const uint64_t step = std::min(n - done, std::max(done, kReadChunk));
    if (buffer->size() < done + step) buffer->resize(done + step);
    in.read(reinterpret_cast<char*>(&(*buffer)[0]) + done, static_cast<std::streamsize>(step));
    const uint64_t got = static_cast<uint64_t>(in.gcount());
    // A short read leaves gcount below step; the buffer is cut to the bytes that really arrived
    // before returning false.
    if (got != step) {
      buffer->resize(done + got);
      return false;
    }
    done += step;
  }
  return true;
}

// Throws for compression type 3 and for any layout above 2; called before every parse that depends
// on the layout.
void checkLayoutAndCompression(const Context& context) {
  if (context.compression() == e_CompressedSNPBlocks) {
    throw BGenError("BGEN files with compression type 3 are not supported!");
  }
  if (context.layout() > 2) {
    throw BGenError("BGEN files with layout " + std::to_string(context.layout()) +
                    " are not supported!");
  }
}

// Skips n bytes in chunks of at most 2^30 bytes and throws message as soon as one chunk skips
// fewer bytes than asked, as at end of file.
void skipExact(std::istream& in, uint64_t n, const char* message) {
  while (n > 0) {
    const uint64_t step = std::min<uint64_t>(n, uint64_t(1) << 30);
    in.ignore(static_cast<std::streamsize>(step));
    if (static_cast<uint64_t>(in.gcount()) != step) throw BGenError(message);
    n -= step;
  }
}

// Reads a length of type LengthType, followed by that many bytes, into data; callers use 16-bit
// lengths for identifiers and 32-bit lengths for alleles.
template <typename LengthType>
void readString(std::istream& in, std::string* data) {
  LengthType length;
  read_length_followed_by_data(in, &length, data);
}

// Turns a layout-0 chromosome code into two characters: 1 to 22 become zero-padded numbers (7
// gives "07"), 23 and 24 give "0X" and "0Y", 253 gives "XY", 254 gives "MT", and any other code
// gives "NA".
std::string chromosomeText(uint32_t code) {
  if (code >= 1 && code <= 22) {
    return std::string(1, char('0' + code / 10)) + char('0' + code % 10);
  }
  switch (code) {
    case 23:
      return "0X";
    case 24:
      return "0Y";
    case 253:
      return "XY";
    case 254:
      return "MT";
    default:
      return "NA";
  }
}

// Genotype blocks decompress to at most about 1032 times their size with zlib,
// and with zstd to 128 KiB per 4-byte block (a run of one byte).
constexpr uint64_t kZlibMaxRatio = 1032;
constexpr uint64_t kZstdMaxRatio = 32768;

}  // namespace

// Wrappers that expose readExact for string and byte-vector buffers.
bool read_exact(std::istream& in, uint64_t n, std::string* buffer) {
  return readExact(in, n, buffer);
}
bool read_exact(std::istream& in, uint64_t n, std::vector<byte_t>* buffer) {
  return readExact(in, n, buffer);
}

// Reads the 4-byte little-endian offset; check_sample_count takes the variant data to begin offset
// + 4 bytes into the file.
void read_offset(std::istream& in, uint32_t* offset) { read_little_endian_integer(in, offset); }

// Reads the header block into context and returns its stated length. The fixed fields are length,
// variant count, sample count, magic and flags, 20 bytes in all, so length - 20 bytes of free data
// sit between magic and flags.
uint32_t read_header_block(std::istream& in, Context* context) {
  uint32_t length, variants, samples, flags;
  read_little_endian_integer(in, &length);
  read_little_endian_integer(in, &variants);
  read_little_endian_integer(in, &samples);
  // Checked before the free data are read, so length - 20 cannot wrap around to a huge unsigned
  // size.
  if (length < 20) {
    throw BGenError("The BGEN header block is " + std::to_string(length) +
                    " bytes long, shorter than its 20 fixed bytes!");
  }
  std::string magic, freeData;
  // a file that ends inside these is reported when the flags are read
  read_exact(in, 4, &magic);
  read_exact(in, length - 20, &freeData);
  read_little_endian_integer(in, &flags);
  // The magic must be either four zero bytes or "bgen".
  const bool zeros = magic == std::string(4, '\0');
  if (!zeros && magic != "bgen") throw BGenError("This is not a BGEN file");
  if (!in) throw BGenError("this is not a BGEN file");
  // Built in a local Context and copied out only after the layout and compression check, so a
  // refused file leaves *context unchanged.
  Context read;
  read.number_of_samples = samples;
  read.number_of_variants = variants;
  read.magic = magic;
  read.free_data = freeData;
  read.flags = flags;
  checkLayoutAndCompression(read);
  *context = read;
  return length;
}

// Rejects a header whose sample count cannot fit in a file of fileSize bytes. The
// sample-identifier block, if flagged, must end by offset. If there are variants, the smallest
// possible first genotype block must fit after offset + 4.
void check_sample_count(const Context& context, uint32_t offset, uint64_t fileSize) {
  const uint64_t n = context.number_of_samples;
  const uint64_t start = uint64_t(offset) + 4;
  // a sample-identifier block holds 8 bytes and at least 2 per sample, before the variants
  bool fits = (context.flags & e_SampleIdentifiers) == 0 ||
              uint64_t(context.header_size()) + 8 + 2 * n <= offset;
  if (context.number_of_variants > 0) {
    // one genotype block: its data take at least 10 + N bytes (6 N in
    // layouts 0 and 1), which a codec shrinks at most by its largest ratio
    uint64_t data = context.layout() == 2 ? 10 + n : 6 * n;
    // Example: layout 2 with zlib and n = 1000000 needs 1000010 bytes uncompressed, so at least
    // ceil(1000010 / 1032) = 970 compressed bytes must follow start.
    if (context.compression() == e_ZlibCompression) {
      data = (data + kZlibMaxRatio - 1) / kZlibMaxRatio;
    } else if (context.compression() == e_ZstdCompression) {
      data = (data + kZstdMaxRatio - 1) / kZstdMaxRatio;
    }
    // start <= fileSize is tested first, so fileSize - start cannot wrap.
    fits = fits && start <= fileSize && fileSize - start >= data;
  }
  if (!fits) {
    throw BGenError("The header states " + std::to_string(n) + " samples, more than the file's " +
                    std::to_string(fileSize) + " bytes can hold!");
  }
}

namespace impl {

// Only prints a warning to standard error; a variant with other than two alleles is still read.
void check_for_two_alleles(uint32_t numberOfAlleles) {
  if (numberOfAlleles != 2) {
    std::cerr << "genfile::bgen::impl::check_for_two_alleles: only biallelic variants are "
                 "currently supported."
              << std::endl;
  }
}

// Multiplies, returning UINT64_MAX instead of wrapping when the product would overflow.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Builds the binomial coefficient by multiplying, then dividing, which keeps each step an integer:
// C(5, 2) runs 1 * 4 / 1 = 4, then 4 * 5 / 2 = 10. Returns 0 when k > n, and UINT64_MAX once an
// intermediate product saturates.
uint64_t n_choose_k(uint64_t n, uint64_t k) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  // C(n, i) = C(n, i - 1) (n - i + 1) / i stays exact; past 2^63 it saturates
  uint64_t result = 1;
  for (uint64_t i = 1; i <= k; ++i) {
    const uint64_t product = saturating_mul(result, n - k + i);
    if (product == UINT64_MAX) return UINT64_MAX;
    result = product / i;
  }
  return result;
}

// Throws only when the stated uncompressed length exceeds need, the bytes the samples can use; an
// equal or shorter length passes.
void check_stated_length(uint64_t length, uint64_t nSamples, uint64_t need) {
  if (length <= need) return;
  throw BGenError("A genotype data block states " + std::to_string(length) +
                  " bytes uncompressed, more than its " + std::to_string(nSamples) +
                  " samples need (" + std::to_string(need) + " bytes)!");
}

}  // namespace impl

// Reads one variant's identifying block and passes layout 0 to v10. Returns false when the first
// field cannot be read, which marks the end of the variants; any later failure throws. Layout 1
// repeats the sample count, which must match the header. Layout 2 states an allele count, while
// layout 1 always has two.
bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid,
                               std::string* rsid, std::string* chromosome, uint32_t* position,
                               std::string* allele1, std::string* allele2) {
  checkLayoutAndCompression(context);
  const uint32_t layout = context.layout();
  if (layout == 0) {
    return v10::read_snp_identifying_data(in, context, snpid, rsid, chromosome, position, allele1,
                                          allele2);
  }
  uint32_t samples = context.number_of_samples;
  // the first field tells a clean end of the variants from a broken block
  try {
    if (layout == 1) read_little_endian_integer(in, &samples);
    readString<uint16_t>(in, snpid);
  } catch (const BGenError&) {
    return false;
  }
  if (samples != context.number_of_samples) throw BGenError(kSampleCountError);
  readString<uint16_t>(in, rsid);
  readString<uint16_t>(in, chromosome);
  read_little_endian_integer(in, position);
  uint16_t alleles = 2;
  if (layout == 2) {
    read_little_endian_integer(in, &alleles);
    impl::check_for_two_alleles(alleles);
  }
  std::string dropped;
  // Alleles past the second are read into a scratch string, so the stream ends up past the whole
  // block.
  for (uint32_t k = 0; k < alleles; ++k) {
    readString<uint32_t>(in, k == 0 ? allele1 : k == 1 ? allele2 : &dropped);
  }
  if (!in) throw BGenError(kIdentifyingError);
  return true;
}

namespace v10 {

// Reads a layout-0 identifying block: the sample count, one maximum-length byte, snpid and rsid
// each padded to that maximum, a chromosome code byte, the position, and two alleles with 8-bit
// lengths.
bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid,
                               std::string* rsid, std::string* chromosome, uint32_t* position,
                               std::string* allele1, std::string* allele2) {
  uint32_t samples;
  read_little_endian_integer(in, &samples);
  if (samples != context.number_of_samples) throw BGenError(kSampleCountError);
  uint8_t maxLength;
  read_little_endian_integer(in, &maxLength);
  for (std::string* id : {snpid, rsid}) {
    uint8_t length;
    read_length_followed_by_data(in, &length, id);
    if (length > maxLength) {
      throw BGenError("A variant identifier is longer than its block's maximum length!");
    }
    // Skips the padding: with maxLength 16, an identifier of 10 bytes leaves 6 bytes to skip.
    skipExact(in, maxLength - length, kIdentifyingError);
  }
  uint8_t code;
  read_little_endian_integer(in, &code);
  *chromosome = chromosomeText(code);
  read_little_endian_integer(in, position);
  readString<uint8_t>(in, allele1);
  readString<uint8_t>(in, allele2);
  if (!in) throw BGenError(kIdentifyingError);
  return true;
}

}  // namespace v10

namespace {

// Bytes of the genotype block that starts at in: stated in front of it, except
// in uncompressed layout-1 files, where it is six per sample.
uint64_t genotypeBlockLength(std::istream& in, const Context& context) {
  checkLayoutAndCompression(context);
  // Uncompressed blocks in layouts 0 and 1 carry no length field; in every other case a 4-byte
  // length is read first, which advances the stream.
  if (context.layout() != 2 && context.compression() == e_NoCompression) {
    return 6 * uint64_t(context.number_of_samples);
  }
  uint32_t stated = 0;
  read_little_endian_integer(in, &stated);
  return stated;
}

}  // namespace

// Reads the whole genotype block, with its stated or implied length, into buffer; throws if the
// file ends first.
void read_genotype_data_block(std::istream& in, const Context& context,
                              std::vector<byte_t>* buffer) {
  const uint64_t length = genotypeBlockLength(in, context);
  if (!read_exact(in, length, buffer)) throw BGenError(kBlockError);
}

// Skips the genotype block without storing it, using the same length rules as the read.
void ignore_genotype_data_block(std::istream& in, const Context& context) {
  skipExact(in, genotypeBlockLength(in, context), kBlockError);
}

// Holds decoder state across uncompress calls. The zlib stream is initialised on first zlib use
// and reset after that; the zstd context is created on first zstd use. The destructor ends the
// zlib stream only if it was initialised.
struct Decompressor::State {
  z_stream zlib{};
  bool zlibReady = false;
  ZSTD_DCtx* zstd = nullptr;

  ~State() {
    if (zlibReady) inflateEnd(&zlib);
    ZSTD_freeDCtx(zstd);
  }
};

Decompressor::Decompressor() : state_(std::make_unique<State>()) {}
Decompressor::~Decompressor() = default;

namespace {

// Output grows only as far as the data come in: what the buffer has room for
// already, else at least 64 KiB, else twice what has come, and never past the
// stated length. A small block that states a huge length so costs nothing.
constexpr uint64_t kFirstGrant = uint64_t(1) << 16;

// Example: with an empty buffer and length 1000000, the first call sizes the output to 65536; once
// that is full, to max(capacity, 131072), so each step at most doubles and never goes past length.
void growOutput(uint64_t produced, uint64_t length, std::vector<byte_t>* output) {
  const uint64_t room = std::max<uint64_t>(output->capacity(), kFirstGrant);
  output->resize(static_cast<std::size_t>(std::min(length, std::max(room, 2 * produced))));
}

// The free space of the output as one decoder call takes it; past the stated
// length a spare byte shows data that should not be there.
struct Space {
  byte_t* at;
  uint64_t size;
};
// When the output is full, the decoder gets one spare byte, and any byte written there means the
// stream holds more than the stated length. Each call gets at most 2^30 bytes of room.
Space freeSpace(uint64_t produced, std::vector<byte_t>* output, byte_t* spare) {
  if (produced == output->size()) return {spare, 1};
  return {output->data() + produced,
          std::min<uint64_t>(output->size() - produced, uint64_t(1) << 30)};
}

}  // namespace

// Decompresses block into output; on return, output holds exactly the expected length, otherwise
// the call throws. Layout 1 expects 6 bytes per sample; the other layouts read a 4-byte length
// first. Uncompressed blocks are copied whole.
void Decompressor::uncompress(const Context& context, const std::vector<byte_t>& block,
                              std::vector<byte_t>* output) {
  checkLayoutAndCompression(context);
  if (context.compression() == e_NoCompression) {
    output->assign(block.begin(), block.end());
    return;
  }
  const byte_t* source = block.data();
  uint64_t sourceLength = block.size();
  // layout 1 implies the length; the others state it in front of the data
  const bool implied = context.layout() == 1;
  const uint64_t n = context.number_of_samples;
  uint64_t length = 6 * n;
  if (!implied) {
    if (sourceLength < 4) {
      throw BGenError("A compressed genotype data block is shorter than its 4-byte length!");
    }
    length = impl::load_u32(source);
    source += 4;
    sourceLength -= 4;
  }
  // Layout 1 gets a generic parse error, since no length was stated; otherwise the message names
  // the stated length.
  const auto mismatch = [&] {
    return implied ? BGenError(kParseError)
                   : BGenError("A genotype data block does not decompress to its stated " +
                               std::to_string(length) + " bytes!");
  };
  if (context.layout() != 2) impl::check_stated_length(length, n, 6 * n);
  // the stated length is held against what the samples need as soon as the
  // data's own header has come (layout 2: N, K, ploidies, phasing, bits)
  bool checked = context.layout() != 2;
  // Runs the check at most once, as soon as produced covers the 10 + n bytes that data_size reads.
  const auto checkOnce = [&](uint64_t produced) {
    if (checked || produced < 10 + n) return;
    checked = true;
    impl::check_stated_length(length, n, v12::impl::data_size(output->data(), context));
  };
  byte_t spare = 0;
  uint64_t produced = 0;
  growOutput(0, length, output);

  if (context.compression() == e_ZlibCompression) {
    // Rejects, before any decoding, a length that zlib could not reach from this many input bytes,
    // allowing 64 bytes of slack.
    if (length > impl::saturating_mul(sourceLength, kZlibMaxRatio) + 64) throw mismatch();
    z_stream& z = state_->zlib;
    if (!state_->zlibReady) {
      const int status = inflateInit(&z);
      if (status != Z_OK) {
        throw BGenError("zlib could not decompress a genotype data block (" +
                        std::string(zError(status)) + ")!");
      }
      state_->zlibReady = true;
    } else {
      inflateReset(&z);
    }
    z.next_in = const_cast<byte_t*>(source);
    z.avail_in = static_cast<uInt>(sourceLength);
    for (;;) {
      // Grows the output only when the previous call filled it and more bytes are expected.
      if (produced == output->size() && produced < length) growOutput(produced, length, output);
      const Space space = freeSpace(produced, output, &spare);
      z.next_out = space.at;
      z.avail_out = static_cast<uInt>(space.size);
      int status = inflate(&z, Z_NO_FLUSH);
      const uint64_t wrote = space.size - z.avail_out;
      if (space.at == &spare && wrote > 0) throw mismatch();
      produced += wrote;
      checkOnce(produced);
      if (status == Z_STREAM_END) {
        // A finished stream must have produced exactly the stated length, so a short stream fails
        // here.
        if (produced != length) throw mismatch();
        return;
      }
      if (status == Z_OK) continue;
      // no progress with room to write: the input ended before the stream did
      if (status == Z_BUF_ERROR || status == Z_NEED_DICT) status = Z_DATA_ERROR;
      throw BGenError("zlib could not decompress a genotype data block (" +
                      std::string(zError(status)) + ")!");
    }
  }

  // Takes the size recorded in the zstd frame header, if any, and compares it with the stated
  // length before decoding.
  const unsigned long long stated = ZSTD_getFrameContentSize(source, sourceLength);
  if (stated == ZSTD_CONTENTSIZE_ERROR) {
    throw BGenError("zstd could not decompress a genotype data block (not a zstd frame)!");
  }
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != length) throw mismatch();
  // without a stated size the frame is trusted only as far as zstd's own
  // largest expansion (a 3-byte block header per 128 KiB of output)
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN &&
      length > impl::saturating_mul(sourceLength, 1 << 16) + (1 << 17)) {
    throw mismatch();
  }
  if (state_->zstd == nullptr) {
    state_->zstd = ZSTD_createDCtx();
    if (state_->zstd == nullptr) throw std::bad_alloc();
  }
  // The session reset drops any partial frame left by an earlier call that threw.
  ZSTD_DCtx_reset(state_->zstd, ZSTD_reset_session_only);
  ZSTD_inBuffer in{source, static_cast<std::size_t>(sourceLength), 0};
  for (;;) {
    if (produced == output->size() && produced < length) growOutput(produced, length, output);
    const Space space = freeSpace(produced, output, &spare);
    ZSTD_outBuffer out{space.at, static_cast<std::size_t>(space.size), 0};
    const std::size_t left = ZSTD_decompressStream(state_->zstd, &out, &in);
    if (space.at == &spare && out.pos > 0) throw mismatch();
    produced += out.pos;
    checkOnce(produced);
    if (ZSTD_isError(left)) {
      throw BGenError("zstd could not decompress a genotype data block (" +
                      std::string(ZSTD_getErrorName(left)) + ")!");
    }
    // left == 0 means the frame is fully decoded and flushed.
    if (left == 0) {
      if (produced != length) throw mismatch();
      return;
    }
    // No output while all input is used up means the frame is cut short; without this check the
    // loop would never end.
    if (out.pos == 0 && in.pos == in.size) {
      throw BGenError(
          "zstd could not decompress a genotype data block (the data end inside "
          "the frame)!");
    }
  }
}

// Builds a fresh Decompressor for each call, so no decoder state is reused between blocks.
void uncompress_probability_data(const Context& context, const std::vector<byte_t>& block,
                                 std::vector<byte_t>* output) {
  Decompressor().uncompress(context, block, output);
}

namespace v11 {

// Returns the divisor for layout-0 and layout-1 probabilities, taking the layout from the flag
// bits under e_Layout shifted down by two; -1 marks any other layout.
double get_probability_conversion_factor(uint32_t flags) {
  const uint32_t layout = (flags & e_Layout) >> 2;
  if (layout == 0) return 10000.0;
  if (layout == 1) return 32768.0;
  return -1.0;
}

}  // namespace v11

namespace v12 {
namespace impl {

// Example: ploidy 2 with 2 alleles gives 3 values and 2 stored when unphased, and 4 values and 2
// stored when phased.
void value_counts(uint32_t ploidy, uint32_t nAlleles, bool phased, uint64_t* nValues,
                  uint64_t* nStored) {
  if (phased) {
    *nValues = uint64_t(ploidy) * nAlleles;
    *nStored = uint64_t(ploidy) * (nAlleles - 1);
  } else {
    *nValues = bgen::impl::n_choose_k(uint64_t(ploidy) + nAlleles - 1, nAlleles - 1);
    *nStored = *nValues - 1;
  }
}

// Computes the full size of decompressed layout-2 data from its header: 10 fixed bytes, one ploidy
// byte per sample, then the stored values packed at bits each and rounded up to whole bytes.
// Example: 1000 diploid unphased samples with 2 alleles at 8 bits take 16 bits each, 2000 bytes,
// so 3010 in all. Throws if the sample count differs from the header.
uint64_t data_size(const byte_t* data, const Context& context) {
  const uint32_t n = bgen::impl::load_u32(data);
  if (n != context.number_of_samples) throw BGenError(kParseError);
  const uint32_t nAlleles = uint32_t(data[4]) | uint32_t(data[5]) << 8;
  const bool phased = (data[8 + uint64_t(n)] & 1) != 0;
  const uint32_t bits = data[9 + uint64_t(n)];
  // the parser refuses these with their own message
  if (bits < 1 || bits > 32 || nAlleles == 0) return UINT64_MAX;
  // counts per ploidy once per block; capped so that no sum of two overflows
  constexpr uint64_t kMost = uint64_t(1) << 62;
  // Indexed by the low 6 bits of each ploidy byte, so ploidies 0 to 63 each have an entry.
  uint64_t storedBits[64];
  for (uint32_t p = 0; p < 64; ++p) {
    uint64_t values, stored;
    value_counts(p, nAlleles, phased, &values, &stored);
    storedBits[p] = std::min(bgen::impl::saturating_mul(stored, bits), kMost);
  }
  uint64_t total = 0;
  for (uint64_t s = 0; s < n; ++s) total = std::min(total + storedBits[data[8 + s] & 63], kMost);
  return 10 + uint64_t(n) + (total + 7) / 8;
}

// Scales each value to the integer range of bits and rounds so the results sum to the rounded sum
// of the fractional parts added back. The roundUp values with the largest fractional parts go up
// and the others go down, with ties kept in index order. Example: {0.5, 0.3, 0.2} with bits 1
// gives fractions summing to 1, so only the first rounds up, giving {1, 0, 0}.
void compute_approximate_probabilities(double* values, std::size_t* order, std::size_t n,
                                       uint32_t bits) {
  const double scale = double((uint64_t(1) << bits) - 1);
  double fractions = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    values[i] *= scale;
    fractions += values[i] - std::floor(values[i]);
    order[i] = i;
  }
  const std::size_t roundUp = static_cast<std::size_t>(std::floor(fractions + 0.5));
  std::stable_sort(order, order + n, [values](std::size_t a, std::size_t b) {
    return values[a] - std::floor(values[a]) > values[b] - std::floor(values[b]);
  });
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = order[k];
    values[i] = k < roundUp ? std::ceil(values[i]) : std::floor(values[i]);
  }
}

// Packs all but the last of the n values, each bits wide, into accumulator above bitCount. It
// writes a little-endian 32-bit word whenever more than 31 bits are pending; with bits 8 and an
// empty start, the fourth value emits four bytes. The leftover bits stay in accumulator and
// bitCount for the next call. Returns the advanced output pointer.
byte_t* write_scaled_probs(uint64_t* accumulator, std::size_t* bitCount, const double* values,
                           std::size_t n, uint32_t bits, byte_t* output) {
  for (std::size_t i = 0; i + 1 < n; ++i) {
    *accumulator |= static_cast<uint64_t>(values[i]) << *bitCount;
    *bitCount += bits;
    if (*bitCount > 31) {
      for (int b = 0; b < 4; ++b) *output++ = static_cast<byte_t>(*accumulator >> (8 * b));
      *accumulator >>= 32;
      *bitCount -= 32;
    }
  }
  return output;
}

}  // namespace impl
}  // namespace v12

namespace {
// Writes v as four little-endian bytes, whatever the host order.
void writeU32(std::ostream& out, uint32_t v) {
  const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                         char((v >> 24) & 0xff)};
  out.write(bytes, 4);
}
}  // namespace

void write_offset(std::ostream& out, uint32_t offset) { writeU32(out, offset); }

// Writes the header in the order read_header_block reads it, with header_size() as the length; a
// magic longer than four bytes is cut to four.
void write_header_block(std::ostream& out, const Context& context) {
  writeU32(out, context.header_size());
  writeU32(out, context.number_of_variants);
  writeU32(out, context.number_of_samples);
  out.write(context.magic.data(),
            static_cast<std::streamsize>(std::min<std::size_t>(4, context.magic.size())));
  out.write(context.free_data.data(), static_cast<std::streamsize>(context.free_data.size()));
  writeU32(out, context.flags);
}

// Writes the sample-identifier block: its total length (8, plus 2 and the size of each id), the
// header's sample count, then each id after a 2-byte little-endian length. Returns the length
// written.
uint32_t write_sample_identifier_block(std::ostream& out, const Context& context,
                                       const std::vector<std::string>& sampleIds) {
  uint32_t length = 8;
  for (const std::string& id : sampleIds) length += static_cast<uint32_t>(id.size()) + 2;
  writeU32(out, length);
  writeU32(out, context.number_of_samples);
  for (const std::string& id : sampleIds) {
    const uint16_t n = static_cast<uint16_t>(id.size());
    const char bytes[2] = {char(n & 0xff), char(n >> 8)};
    out.write(bytes, 2);
    out.write(id.data(), n);
  }
  return length;
}

}  // namespace bgen
}  // namespace genfile
