#pragma once
// Reader and writers of BGEN genotype files: the offset, the header block, the
// variant identifying blocks and the genotype data blocks of layouts 0, 1 and
// 2, uncompressed or compressed with zlib or zstd.
//
// The functions keep no state: everything later calls need about an open file
// travels in a Context. Every length, count and offset taken from a file is
// checked against what the file or block holds before it is used or
// allocated; a fault throws BGenError with a message, which the caller reports
// together with the file's name.
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace genfile {

using byte_t = unsigned char;

// Stands for a missing value: prints as "NA", and any two are equal.
struct MissingValue {};
std::ostream& operator<<(std::ostream& out, const MissingValue&);
inline bool operator==(const MissingValue&, const MissingValue&) { return true; }
inline bool operator<=(const MissingValue&, const MissingValue&) { return true; }
inline bool operator<(const MissingValue&, const MissingValue&) { return false; }

// Appends the compressed input to `destination` after its first `offset` bytes.
void zlib_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* destination,
                   std::size_t offset, int level = 9);
void zstd_compress(const byte_t* begin, const byte_t* end, std::vector<byte_t>* destination,
                   std::size_t offset, int level);

namespace bgen {

class BGenError : public virtual std::exception {
public:
  explicit BGenError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// Flag values of the header.
enum : uint32_t {
  e_NoCompression = 0,
  e_ZlibCompression = 1,
  e_ZstdCompression = 2,
  e_CompressedSNPBlocks = 3,
  e_Layout0 = 0,
  e_Layout1 = 4,
  e_Layout2 = 8,
  e_Layout = 0x3C,
  e_SampleIdentifiers = 0x80000000u
};

struct Context {
  uint32_t number_of_samples = 0;
  uint32_t number_of_variants = 0;
  std::string magic = "bgen";
  std::string free_data;
  uint32_t flags = 0;

  uint32_t header_size() const { return static_cast<uint32_t>(free_data.size()) + 20; }
  uint32_t compression() const { return flags & e_CompressedSNPBlocks; }
  uint32_t layout() const { return (flags & e_Layout) >> 2; }
};

// The three messages the reader shares with its callers' tests.
extern const char* const kIntegerError;
extern const char* const kStringError;
extern const char* const kParseError;

template <typename T>
void read_little_endian_integer(std::istream& in, T* value) {
  byte_t bytes[sizeof(T)];
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof(T))) throw BGenError(kIntegerError);
  T v = 0;
  for (std::size_t b = 0; b < sizeof(T); ++b) v = static_cast<T>(v | (T(bytes[b]) << (8 * b)));
  *value = v;
}

// Reads exactly n bytes into the buffer (replacing its content); memory grows
// only with the bytes actually read, so a huge length in a short file costs
// nothing. Returns false when the stream ends first.
bool read_exact(std::istream& in, uint64_t n, std::string* buffer);
bool read_exact(std::istream& in, uint64_t n, std::vector<byte_t>* buffer);

template <typename LengthType>
void read_length_followed_by_data(std::istream& in, LengthType* length, std::string* data) {
  read_little_endian_integer(in, length);
  if (!read_exact(in, *length, data)) throw BGenError(kStringError);
}

void read_offset(std::istream& in, uint32_t* offset);
// Refuses a header whose sample count a file of `fileSize` bytes cannot hold:
// every sample takes 2 bytes of a sample-identifier block, and a byte (6 in
// layouts 0 and 1) of every genotype block before compression. Call it before
// anything is sized by the count.
void check_sample_count(const Context& context, uint32_t offset, uint64_t fileSize);
// Reads the header block into the context and returns its length. Refuses
// a wrong magic, a length below 20, layouts above 2 and compression 3.
uint32_t read_header_block(std::istream& in, Context* context);

// Layouts 1 and 2 (layout 0 is handed on); writes a warning to standard error
// for a variant without exactly two alleles and reads all of its alleles.
bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid,
                               std::string* rsid, std::string* chromosome, uint32_t* position,
                               std::string* allele1, std::string* allele2);
namespace v10 {
bool read_snp_identifying_data(std::istream& in, const Context& context, std::string* snpid,
                               std::string* rsid, std::string* chromosome, uint32_t* position,
                               std::string* allele1, std::string* allele2);
}

void read_genotype_data_block(std::istream& in, const Context& context,
                              std::vector<byte_t>* buffer);
void ignore_genotype_data_block(std::istream& in, const Context& context);

// Decompresses genotype blocks one after another, keeping zlib's inflate state
// and zstd's decompression context from block to block, so they are set up once,
// not for every block (one per thread: it is not shared).
class Decompressor {
public:
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // The result is checked for its announced length, and that length against
  // what the block's samples need before the output grows past what has come.
  void uncompress(const Context& context, const std::vector<byte_t>& block,
                  std::vector<byte_t>* output);

private:
  struct State;
  std::unique_ptr<State> state_;
};
// Decompresses one block on its own.
void uncompress_probability_data(const Context& context, const std::vector<byte_t>& block,
                                 std::vector<byte_t>* output);

namespace impl {
void check_for_two_alleles(uint32_t numberOfAlleles);
// Binomial coefficient; saturates at UINT64_MAX, never overflows.
uint64_t n_choose_k(uint64_t n, uint64_t k);
uint64_t saturating_mul(uint64_t a, uint64_t b);
// Refuses a block whose stated uncompressed length exceeds what its samples need.
void check_stated_length(uint64_t length, uint64_t nSamples, uint64_t need);
inline uint32_t load_u32(const byte_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace impl

// The probability parsers hand their results to a receiver with this shape:
//   void initialise(uint32_t nSamples, uint32_t nAlleles, bool phased, uint64_t maxValues);
//   void set_sample(uint32_t sample, uint32_t ploidy, bool missing, uint64_t nValues);
//   void set_value(uint64_t entry, double value);   // single-precision value
//   void finalise();
// A receiver that keeps one value per sample, a function of the probabilities
// of an unphased biallelic diploid sample, may also offer
//   static double diploid_value(double p0, double p1, double p2);
//   double* diploid_values();          // sample s's value goes to [s]
//   void set_missing(uint32_t sample);
// and then receives blocks of that shape at 8 or 16 bits through these
// instead, with the values it would have been given one by one. It may also
// take 8-bit blocks of that shape undecoded, when it returns true from
//   bool diploid_pairs8(const double* table, const byte_t* pairs, const byte_t* codes);
// sample s's value is then impl::diploid_pair8(table, pairs, s), or missing
// when `codes` is not null and codes[s] has bit 7 set (the pointers last
// until the block's data buffer changes).
// ProbSetter keeps every sample's values; the dosage reader uses its own.
struct ProbSetter {
  std::vector<std::vector<double>>* probs = nullptr;
  uint64_t sampleIndex = 0;
  uint64_t entryIndex = 0;

  explicit ProbSetter(std::vector<std::vector<double>>* result) : probs(result) {}
  void initialise(uint32_t nSamples, uint32_t, bool, uint64_t) {
    probs->clear();
    probs->resize(nSamples);
  }
  // sized to the sample's own count, which the parser has checked against the
  // data: a declared maximum ploidy alone could ask for any amount of memory
  void set_sample(uint32_t sample, uint32_t, bool, uint64_t nValues) {
    sampleIndex = sample;
    entryIndex = 0;
    probs->at(sample).resize(nValues);
  }
  void set_value(uint64_t entry, double value) { probs->at(sampleIndex).at(entry) = value; }
  void finalise() {}
};

namespace v11 {
// Conversion factor of layouts 0 and 1 (10000 and 32768), -1 otherwise.
double get_probability_conversion_factor(uint32_t flags);

template <typename Setter>
void parse_probability_data(const byte_t* begin, const byte_t* end, const Context& context,
                            Setter& setter) {
  const uint32_t n = context.number_of_samples;
  if (uint64_t(end - begin) != 6 * uint64_t(n)) throw BGenError(kParseError);
  const double factor = get_probability_conversion_factor(context.flags);
  if (factor < 0) throw BGenError(kParseError);
  setter.initialise(n, 2, false, 3);
  const byte_t* p = begin;
  for (uint32_t s = 0; s < n; ++s, p += 6) {
    setter.set_sample(s, 2, false, 3);
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t raw = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
      setter.set_value(i, static_cast<float>(raw / factor));
    }
  }
  setter.finalise();
}
}  // namespace v11

namespace v12 {
namespace impl {
// Number of values a sample has and how many of them the file stores.
void value_counts(uint32_t ploidy, uint32_t nAlleles, bool phased, uint64_t* nValues,
                  uint64_t* nStored);
// The bytes that layout-2 probability data need for their samples (the
// header, the ploidies and every sample's stored bits), read from the data's
// first 10 + N bytes; UINT64_MAX when their bits or alleles are invalid.
// Refuses a sample count other than the context's.
uint64_t data_size(const byte_t* data, const Context& context);

// The B-bit value at bit position `bit` of the data; the caller has checked
// that it lies inside.
inline uint64_t read_bits_from_buffer(const byte_t* data, uint64_t size, uint64_t bit,
                                      uint32_t bits) {
  const uint64_t first = bit >> 3;
  uint64_t word = 0;
  if (first + 8 <= size) {
    std::memcpy(&word, data + first, 8);  // little-endian hosts only, see bgen.cpp
  } else {
    for (uint64_t b = first; b < size; ++b) word |= uint64_t(data[b]) << (8 * (b - first));
  }
  return (word >> (bit & 7)) & ((uint64_t(1) << bits) - 1);
}

// Divides by 2^B - 1; a table replaces the division for narrow widths
// (bench_bgen: the division was most of the decoding time at 8 bits).
struct Scale {
  double denominator;
  bool useTable;
  double table[1 << 10];
  explicit Scale(uint32_t bits) {
    denominator = double((uint64_t(1) << bits) - 1);
    useTable = bits <= 10;
    if (useTable) {
      for (uint32_t x = 0; x < (1u << bits); ++x) table[x] = x / denominator;
    }
  }
  double parse_bit_representation(uint64_t x) const {
    return useTable ? table[x] : double(x) / denominator;
  }
};

// Whether every sample is diploid, missing or not, and whether any is missing.
inline void diploid_shape(const byte_t* codes, uint32_t n, bool* allDiploid, bool* anyMissing) {
  // eight bytes at a time: the low seven bits of each must read 2
  constexpr uint64_t kLow = 0x7f7f7f7f7f7f7f7full, kTwo = 0x0202020202020202ull;
  uint64_t other = 0, missing = 0;
  uint64_t s = 0;
  for (; s + 8 <= n; s += 8) {
    uint64_t word;
    std::memcpy(&word, codes + s, 8);
    other |= (word & kLow) ^ kTwo;
    missing |= word & ~kLow;
  }
  for (; s < n; ++s) {
    other |= (codes[s] & 127u) ^ 2u;
    missing |= codes[s] & 128u;
  }
  *allDiploid = other == 0;
  *anyMissing = missing != 0;
}

template <typename Setter, typename = void>
struct keeps_diploid_value : std::false_type {};
template <typename Setter>
struct keeps_diploid_value<Setter, std::void_t<decltype(Setter::diploid_value(0.0, 0.0, 0.0))>>
    : std::true_type {};

// The probabilities of a sample as the general path hands them on: q0, q1 and
// 1 - (q0 + q1), each rounded to single precision.
template <typename Setter>
double diploid_value(double q0, double q1) {
  return Setter::diploid_value(static_cast<float>(q0), static_cast<float>(q1),
                               static_cast<float>(1.0 - (q0 + q1)));
}

// The value of every pair of 8-bit probabilities (first + 256 second), made
// once per receiver type: 512 KiB.
template <typename Setter>
const double* diploid_table8() {
  static const std::vector<double> table = [] {
    const Scale scale(8);
    std::vector<double> values(1 << 16);
    for (uint32_t x1 = 0; x1 < 256; ++x1) {
      for (uint32_t x0 = 0; x0 < 256; ++x0) {
        values[x0 | x1 << 8] = diploid_value<Setter>(scale.table[x0], scale.table[x1]);
      }
    }
    return values;
  }();
  return table.data();
}

template <typename Setter, typename = void>
struct takes_diploid_pairs8 : std::false_type {};
template <typename Setter>
struct takes_diploid_pairs8<Setter, std::void_t<decltype(std::declval<Setter&>().diploid_pairs8(
                                        nullptr, nullptr, nullptr))>> : std::true_type {};

// The value of sample s from its two 8-bit probabilities: the pair read as one
// little-endian 16-bit word is the table's index.
inline double diploid_pair8(const double* table, const byte_t* pairs, uint64_t s) {
  uint16_t pair;
  std::memcpy(&pair, pairs + 2 * s, 2);
  return table[pair];
}

// Unphased biallelic diploid samples at 8 or 16 bits, for a receiver that
// keeps one value per sample: no call, branch or bit arithmetic per value
// (bench_bgen: the per-value path took about 6.5 ns a sample, the 8-bit
// table lookup about 1 ns; 2026-12-13). `codes` is null when no sample is missing.
template <uint32_t Bits, typename Setter>
void parse_diploid(const byte_t* codes, const byte_t* data, uint32_t n, const Scale& scale,
                   Setter& setter) {
  double* out = setter.diploid_values();
  if (Bits == 8) {
    const double* table = diploid_table8<Setter>();
    for (uint32_t s = 0; s < n; ++s) out[s] = diploid_pair8(table, data, s);
  } else {
    for (uint32_t s = 0; s < n; ++s) {
      const byte_t* x = data + 4 * uint64_t(s);
      const double q0 = double(uint32_t(x[0]) | uint32_t(x[1]) << 8) / scale.denominator;
      const double q1 = double(uint32_t(x[2]) | uint32_t(x[3]) << 8) / scale.denominator;
      out[s] = diploid_value<Setter>(q0, q1);
    }
  }
  if (codes == nullptr) return;
  for (uint32_t s = 0; s < n; ++s) {
    if ((codes[s] & 128) != 0) setter.set_missing(s);
  }
}
}  // namespace impl

template <typename Setter>
void parse_probability_data(const byte_t* begin, const byte_t* end, const Context& context,
                            Setter& setter) {
  const uint64_t size = uint64_t(end - begin);
  if (size < 8) throw BGenError("Genotype probability data are shorter than 8 bytes!");
  const uint32_t n = bgen::impl::load_u32(begin);
  const uint32_t nAlleles = uint32_t(begin[4]) | uint32_t(begin[5]) << 8;
  const uint32_t maxPloidy = begin[7];
  if (n != context.number_of_samples) throw BGenError(kParseError);
  if (size < uint64_t(n) + 10) throw BGenError(kParseError);
  const bool phased = (begin[8 + n] & 1) != 0;
  const uint32_t bits = begin[9 + n];
  if (bits < 1 || bits > 32) {
    throw BGenError("Bits per probability must be between 1 and 32 but are " +
                    std::to_string(bits) + "!");
  }
  if (nAlleles == 0) throw BGenError("Genotype data block has 0 alleles!");

  const byte_t* data = begin + 10 + n;
  const uint64_t dataSize = size - 10 - n;
  const uint64_t dataBits = dataSize * 8;
  {
    const uint32_t largest = maxPloidy > 63 ? 63 : maxPloidy;
    uint64_t values, stored;
    impl::value_counts(largest, nAlleles, phased, &values, &stored);
    // room for the largest sample only when the data could hold one
    setter.initialise(n, nAlleles, phased,
                      bgen::impl::saturating_mul(stored, bits) > dataBits ? 0 : values);
  }
  if constexpr (impl::keeps_diploid_value<Setter>::value) {
    const byte_t* codes = begin + 8;
    bool allDiploid = false, anyMissing = true;
    if (!phased && nAlleles == 2 && (bits == 8 || bits == 16) && dataSize / (bits / 4) >= n) {
      impl::diploid_shape(codes, n, &allDiploid, &anyMissing);
    }
    if (allDiploid) {
      const byte_t* missingCodes = anyMissing ? codes : nullptr;
      bool taken = false;
      if constexpr (impl::takes_diploid_pairs8<Setter>::value) {
        if (bits == 8) {
          taken = setter.diploid_pairs8(impl::diploid_table8<Setter>(), data, missingCodes);
        }
      }
      if (!taken) {
        const impl::Scale scale(bits);
        if (bits == 8) {
          impl::parse_diploid<8>(missingCodes, data, n, scale, setter);
        } else {
          impl::parse_diploid<16>(missingCodes, data, n, scale, setter);
        }
      }
      setter.finalise();
      return;
    }
  }
  // counts per ploidy, worked out once per variant rather than per sample
  uint64_t nValues[64], storedBits[64];
  for (uint32_t p = 0; p < 64; ++p) {
    uint64_t stored;
    impl::value_counts(p, nAlleles, phased, &nValues[p], &stored);
    storedBits[p] = bgen::impl::saturating_mul(stored, bits);
  }
  const impl::Scale scale(bits);
  const uint64_t groupStored = phased ? nAlleles - 1 : 0;

  uint64_t bit = 0;
  for (uint32_t s = 0; s < n; ++s) {
    const byte_t code = begin[8 + s];
    const uint32_t ploidy = code & 63;
    const bool missing = (code & 128) != 0;
    if (storedBits[ploidy] > dataBits - bit) {
      throw BGenError("Genotype probabilities run past the end of their data block!");
    }
    setter.set_sample(s, ploidy, missing, nValues[ploidy]);
    if (missing) {
      for (uint64_t i = 0; i < nValues[ploidy]; ++i) setter.set_value(i, -1.0);
      bit += storedBits[ploidy];
      continue;
    }
    // every group (one haplotype, or the whole unphased sample) stores all
    // but its last value, which makes the group sum to one
    const uint64_t perGroup = phased ? groupStored : nValues[ploidy] - 1;
    const uint64_t groups = phased ? ploidy : 1;
    uint64_t entry = 0;
    for (uint64_t g = 0; g < groups; ++g) {
      double sum = 0.0;
      for (uint64_t i = 0; i < perGroup; ++i) {
        const double q =
            scale.parse_bit_representation(impl::read_bits_from_buffer(data, dataSize, bit, bits));
        bit += bits;
        sum += q;
        setter.set_value(entry++, static_cast<float>(q));
      }
      setter.set_value(entry++, static_cast<float>(1.0 - sum));
    }
  }
  setter.finalise();
}

namespace impl {
// Rounds n probabilities scaled by 2^B - 1 to integers that keep their rounded
// total; `order` receives the indices by falling fractional part.
void compute_approximate_probabilities(double* values, std::size_t* order, std::size_t n,
                                       uint32_t bits);
// Packs the first n - 1 of the n scaled values, B bits each, lowest first.
byte_t* write_scaled_probs(uint64_t* accumulator, std::size_t* bitCount, const double* values,
                           std::size_t n, uint32_t bits, byte_t* output);
}  // namespace impl
}  // namespace v12

void write_offset(std::ostream& out, uint32_t offset);
void write_header_block(std::ostream& out, const Context& context);
uint32_t write_sample_identifier_block(std::ostream& out, const Context& context,
                                       const std::vector<std::string>& sampleIds);

}  // namespace bgen
}  // namespace genfile
