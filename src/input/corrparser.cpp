#include "input/corrparser.h"

#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>

#include "base/console.h"
#include "base/convert.h"
#include "base/error.h"
#include "base/hugepages.h"
#include "base/log.h"
#include "base/numeric.h"
#include "base/textfile.h"
#include "input/decimal.h"

// What the LD and BCOR readers guarantee, and why:
// - Files are read in fixed chunks (chunkSize bytes), never whole, so memory
//   beyond the triangle stays small whatever the file's size.
// - LD text: a chunk is cut after its last delimiter (blank or line end) and
//   the unfinished field after it moves to the front of the next chunk, so no
//   field is ever split across two blocks and parseBlock sees whole fields
//   only; a field longer than the buffer grows the buffer for it alone, and a
//   last line without its line end gets one.
// - LD text: a file that ends before the size it had when it was opened
//   (shortened by another process meanwhile) stops the run with the read
//   error message, not with a message about its rows.
// - BCOR: every binary read is bounds-checked against the file's size before
//   it is made (need): the header's SNP count against the bytes its records
//   take, each record's length against what is left, and the whole value
//   triangle against the rest of the file before any room is made for it.
//   Chunks are a multiple of the value width, so no value is split between
//   two reads.
// - Room for the triangle is bounded by what the file can hold (an LD value
//   takes at least two bytes of text), so a short or inconsistent file never
//   makes the program reserve a whole triangle.
// - The triangle is backed by huge pages where the system grants them: it is
//   filled once and then read at random places by every thread of the search,
//   and one translation entry per 2 MB removes most translation misses from
//   both.

namespace {

const std::string kLabel = "- Reading SNP correlations         : ";

// Size of an open file, or -1 when it cannot be told (a pipe, say).
int64_t streamSize(std::ifstream& in) {
  std::streambuf* sb = in.rdbuf();
  std::streamoff end = sb->pubseekoff(0, std::ios::end, std::ios::in);
  if (end < 0) return -1;
  sb->pubseekpos(0, std::ios::in);
  return static_cast<int64_t>(end);
}

// Set bits of a mask (the target machine may lack the instruction).
inline unsigned bitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// One window of `width` bytes at p whose blanks are the set bits of `blanks`:
// when it holds fewer blanks than fields are left, p passes the whole window;
// otherwise the fields-th blank ends the last field to pass, and p goes past it.
inline void passWindow(uint64_t blanks, unsigned width, const char*& p, uint64_t& fields) {
  const unsigned count = bitCount(blanks);
  if (count < fields) {
    fields -= count;
    p += width;
    return;
  }
  for (uint64_t i = 1; i < fields; ++i) blanks &= blanks - 1;
  p += __builtin_ctzll(blanks) + 1;
  fields = 0;
}

// Passes over `fields` blank-ended fields at p, 64 bytes at a time and then
// 16; stops early, before the line end, at a line end among them. Returns
// the position after the last blank passed and lowers fields by the count.
// With this pass and the runs of parseBlock, callgrind counts 290 million
// instructions outside the number reader for bench_input's 5,000-SNP file,
// 750 million without them (2026-12-13).
const char* skipFields(const char* p, const char* end, uint64_t& fields) {
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  // While more fields are left than the next bytes can end, their blanks are
  // only counted, in the bytes of a sum over up to 63 blocks of 64 bytes,
  // then added up by one psadbw; the least byte of the blocks tells whether
  // a line end (or another control byte) was among them, and the exact pass
  // below then takes these bytes. Callgrind, bench_input's 5,000-SNP
  // full-precision file, 2026-12-13: 27 instructions per 64 bytes, against
  // 46 in the exact pass.
  uint64_t left = fields;
  while (left > 64 && end - p >= 64) {
    uint64_t blocks = std::min<uint64_t>({(left - 1) / 64, uint64_t(end - p) / 64, 63});
    const char* const from = p;
    __m128i count = _mm_setzero_si128();  // each byte: blanks at its place
    __m128i least = _mm_set1_epi8(-1);
    for (; blocks != 0; --blocks, p += 64) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
      const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
      least = _mm_min_epu8(_mm_min_epu8(least, v0), _mm_min_epu8(v1, _mm_min_epu8(v2, v3)));
      count = _mm_sub_epi8(
          count, _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(v0, blank), _mm_cmpeq_epi8(v1, blank)),
                              _mm_add_epi8(_mm_cmpeq_epi8(v2, blank), _mm_cmpeq_epi8(v3, blank))));
    }
    if (_mm_movemask_epi8(_mm_cmplt_epi8(least, _mm_set1_epi8(' '))) != 0) {
      p = from;
      break;
    }
    const __m128i sums = _mm_sad_epu8(count, _mm_setzero_si128());
    left -= static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  fields = left;
  while (fields != 0 && end - p >= 64) {
    uint64_t blanks = 0, lines = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      blanks |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank))))
                << (16 * k);
      lines |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))))
               << (16 * k);
    }
    if (lines != 0) break;
    passWindow(blanks, 64, p, fields);
  }
  while (fields != 0 && end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)) != 0) break;
    passWindow(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank))), 16, p, fields);
  }
  return p;
}

// True when one of the n values at r is outside [-1, 1] or not a number: two
// at a time, |r| compared with 1 (not-a-number compares as outside).
bool outsideOne(const double* r, size_t n) {
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  const __m128d one = _mm_set1_pd(1.0);
  __m128d outside = _mm_setzero_pd();
  size_t t = 0;
  for (; t + 2 <= n; t += 2) {
    const __m128d v = _mm_and_pd(_mm_loadu_pd(r + t), magnitude);
    outside = _mm_or_pd(outside, _mm_cmpnle_pd(v, one));
  }
  bool any = _mm_movemask_pd(outside) != 0;
  if (t < n) any |= !(std::fabs(r[t]) <= 1.0);
  return any;
}

// Decodes n stored BCOR values of type T (scale 2^-S) into dst: the code in
// single precision, scaled, minus 1 in single precision; the not-a-number code
// becomes not-a-number. Returns the position of the first value that decodes
// above 1 (no code decodes below -1), or n.
template <typename T, int S>
size_t decodeValues(const unsigned char* src, size_t n, double* dst);

template <typename T>
T loadLE(const unsigned char* p) {
  T v;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&v, p, sizeof(T));
#else
  v = 0;
  for (size_t b = 0; b < sizeof(T); ++b) v |= static_cast<T>(p[b]) << (8 * b);
#endif
  return v;
}

template <typename T, int S>
size_t decodeValues(const unsigned char* src, size_t n, double* dst) {
  constexpr T kNaNCode = T(0xd) << (8 * sizeof(T) - 4);
  constexpr T kOne = T(1) << (S + 1);  // codes up to here decode to at most 1
  const float scale = 1.0f / static_cast<float>(uint64_t(1) << S);
  bool suspect = false;
  for (size_t t = 0; t < n; ++t) {
    const T x = loadLE<T>(src + sizeof(T) * t);
    dst[t] = static_cast<double>(static_cast<float>(x) * scale - 1.0f);
    suspect |= x > kOne;
  }
  if (!suspect) return n;
  size_t bad = n;
  for (size_t t = 0; t < n; ++t) {
    if (loadLE<T>(src + sizeof(T) * t) == kNaNCode) {
      dst[t] = kNaN;
    } else if (bad == n && dst[t] > 1.0) {
      bad = t;
    }
  }
  return bad;
}

// Room for `count` of the region's correlations, asked for before any is read. Large
// triangles are backed by huge pages where the system offers them, which
// makes filling them several times cheaper (bench_input, 2026-12-12).
void makeRoom(std::vector<double>& corr, uint64_t count, uint64_t nPairs, uint32_t nSNPs,
              const std::string& file) {
  try {
    reserveHuge(corr, count);
  } catch (const std::exception&) {
    Error("\n\n", "Cannot allocate memory for the " + std::to_string(nPairs) +
                      " correlations of the " + std::to_string(nSNPs) + " SNPs in file '" + file +
                      "'!");
  }
}

}  // namespace

bool CorrParser::checkRange(uint32_t i, uint32_t j, double r, const std::string& key) const {
  if (r >= -1.0 && r <= 1.0) return true;
  std::ostringstream ss;
  ss.imbue(std::locale::classic());
  ss << std::fixed << std::setprecision(4) << r;
  reportError("\n\n", "Correlation " + ss.str() + " between SNP " +
                          std::to_string(uint64_t(i) + 1) + " and SNP " +
                          std::to_string(uint64_t(j) + 1) + " in file '" + regionfiles.get(key) +
                          "' is not between -1.0 and 1.0!");
}

void CorrParser::printStatus(const std::string& label) const {
  if (row % 1000 != 0) return;
  std::cout << "\r" << label << std::fixed << std::setprecision(3)
            << static_cast<double>(nParsed) * 100.0 / static_cast<double>(nPairs) << "%"
            << std::flush;
}

void CorrParser::checkNumOfSNPsLine(uint64_t count) const {
  if (count == nSNPs) return;
  const std::string ld = regionfiles.get("ld");
  Error("\n\n", "Different number of SNPs in file '" + regionfiles.get("z") + "' (" +
                    std::to_string(nSNPs) + " SNPs) and file '" + ld + "'. Expected " +
                    std::to_string(nSNPs) + " SNPs in row " + std::to_string(uint64_t(row) + 1) +
                    " in file '" + ld + "' but encountered only " + std::to_string(count) +
                    " SNPs!");
}

// ---------------------------------------------------------------- LD text

void CorrParser::openLine() {
  printStatus(kLabel);
  lineOpen_ = true;
  column = 0;
  count_ = uint64_t(row) + 1;  // fields on and left of the diagonal count unread
  skip_ = uint64_t(row) + 1;
}

void CorrParser::closeLine() {
  checkNumOfSNPsLine(count_);
  ++row;
  lineOpen_ = false;
}

// [p, end) holds whole fields only: end[-1] is a blank or a line end.
void CorrParser::parseBlock(const char* p, const char* end, CorrData* corrData) {
  std::vector<double>& corr = corrData->corr;
  while (p != end) {
    if (!lineOpen_) openLine();
    // Fields on and left of the diagonal: pass their blanks unread.
    if (skip_ != 0) {
      const uint64_t before = skip_;
      p = skipFields(p, end, skip_);
      column += before - skip_;
    }
    while (skip_ != 0) {
      const char* q = p;
      while (q != end && *q != ' ' && *q != '\n') ++q;
      if (q == end) return;  // cannot happen: blocks end at a delimiter
      if (*q == '\n') {
        closeLine();
        p = q + 1;
        break;
      }
      ++column;
      --skip_;
      p = q + 1;
    }
    if (!lineOpen_) continue;
    if (skip_ != 0) return;
    // Fields right of the diagonal.
    while (p != end) {
      if (*p == '\n') {
        closeLine();
        ++p;
        break;
      }
      // A run of blank-ended values of the written forms: read into a small
      // buffer, checked and appended at once.
      if (row < nSNPs && column < nSNPs) {
        const size_t room = static_cast<size_t>(std::min<uint64_t>(run_.size(), nSNPs - column));
        const size_t n = readDecimalRun(p, end, run_.data(), room);
        if (n != 0) {
          const double* r = run_.data();
          if (outsideOne(r, n)) {
            for (size_t t = 0; t < n; ++t) checkRange(row, uint32_t(column + t), r[t], "ld");
          }
          corr.insert(corr.end(), r, r + n);
          count_ += n;
          nParsed += n;
          column += n;
          continue;
        }
      }
      double v;
      const char* q = readDecimal(p, v);
      bool whole = q != nullptr && (*q == ' ' || *q == '\n');
      if (!whole) {
        auto res = std::from_chars(p, end, v, std::chars_format::general);
        q = res.ptr;
        whole = res.ec == std::errc() && (*q == ' ' || *q == '\n') && std::isfinite(v);
      }
      if (!whole) {
        // Text that from_chars does not take whole (leading white space, a
        // plus sign, hexadecimal, overflow...): the shared converter decides.
        const char* f = p;
        while (f != end && *f != ' ' && *f != '\n') ++f;
        q = f;
        v = stringToFloat(std::string_view(p, size_t(q - p)), ldFile_,
                          static_cast<uint32_t>(row + 1), static_cast<uint32_t>(column + 1));
      }
      if (!(v >= -1.0 && v <= 1.0)) {
        checkRange(row, static_cast<uint32_t>(column), v, "ld");
      }
      // Fields beyond the n-th are checked but never stored: the row is
      // refused at its end anyway.
      if (column < nSNPs && row < nSNPs) corr.push_back(v);
      ++count_;
      ++nParsed;
      ++column;
      if (*q == '\n') {
        closeLine();
        p = q + 1;
        break;
      }
      p = q + 1;
    }
  }
}

void CorrParser::readCorr(CorrData* corrData) {
  if (state != 2) Error("\n\n", "LD file has not been set in SNP correlations parser!");
  ldFile_ = regionfiles.get("ld");
  std::ifstream in = openIFile(ldFile_);

  // Every stored value takes at least two bytes of text (a blank and a digit),
  // so a short file never makes room for a whole triangle.
  const int64_t size = streamSize(in);
  uint64_t room = nPairs;
  if (size >= 0) room = std::min<uint64_t>(room, static_cast<uint64_t>(size) / 2);
  makeRoom(corrData->corr, room, nPairs, nSNPs, ldFile_);
  const BackgroundFaults faults(corrData->corr.data(), room * sizeof(double));

  std::streambuf* sb = in.rdbuf();
  run_.resize(512);
  // One byte kept for a closing line end, and readable bytes behind the
  // text for the number reader's 16-byte loads.
  constexpr size_t kPad = 32;
  std::vector<char> buf(std::max<size_t>(chunkSize, 1) + 1 + kPad);
  size_t carry = 0;    // bytes of an unfinished field at the front
  uint64_t total = 0;  // bytes read from the file
  for (;;) {
    const size_t got = static_cast<size_t>(
        readRaw(sb, buf.data() + carry, std::streamsize(buf.size() - 1 - kPad - carry), ldFile_));
    total += got;
    size_t end = carry + got;
    if (got == 0) {
      if (size >= 0 && total < static_cast<uint64_t>(size)) {
        Error("\n\n", "File '" + ldFile_ + "' cannot be read: a read error occurred!");
      }
      if (carry > 0 || lineOpen_) {
        buf[end++] = '\n';  // a last line without its line end
        parseBlock(buf.data(), buf.data() + end, corrData);
      }
      break;
    }
    size_t cut = end;
    while (cut > 0 && buf[cut - 1] != ' ' && buf[cut - 1] != '\n') --cut;
    if (cut == 0) {
      // One field longer than the buffer: grow for it alone.
      if (end == buf.size() - 1 - kPad) buf.resize(2 * buf.size());
      carry = end;
      continue;
    }
    parseBlock(buf.data(), buf.data() + cut, corrData);
    std::memmove(buf.data(), buf.data() + cut, end - cut);
    carry = end - cut;
  }

  if (row != nSNPs) {
    Error("\n\n", "Different number of SNPs in file '" + regionfiles.get("z") + "' (" +
                      std::to_string(nSNPs) + " SNPs) and file '" + ldFile_ + "' (" +
                      std::to_string(row) + " SNPs)!");
  }
  state = 3;
}

// ---------------------------------------------------------------- BCOR

void CorrParser::need(uint64_t bytes, const std::string& what) const {
  if (bytes > fileSize_ - offset_) {
    Error("\n\n", "File '" + bcorFile_ + "' is truncated or inconsistent: reading " + what +
                      " at offset " + std::to_string(offset_) + " requires " +
                      std::to_string(bytes) + " bytes, but the file holds only " +
                      std::to_string(fileSize_) + " bytes!");
  }
}

void CorrParser::readBytes(std::ifstream& file, void* dst, uint64_t bytes,
                           const std::string& what) {
  need(bytes, what);
  auto got = readRaw(file.rdbuf(), static_cast<char*>(dst), static_cast<std::streamsize>(bytes),
                     bcorFile_);
  if (static_cast<uint64_t>(got) != bytes) {
    Error("\n\n", "File '" + bcorFile_ + "' ended while reading " + what + " at offset " +
                      std::to_string(offset_) + "!");
  }
  offset_ += bytes;
}

void CorrParser::readMagicNumber(std::ifstream& file) {
  char magic[7] = {0};
  if (fileSize_ - offset_ < 7) Error("File '" + bcorFile_ + "' is not a file from Morvane!");
  readBytes(file, magic, 7, "the magic number");
  if (std::memcmp(magic, "bcor1.1", 7) != 0) {
    Error("File '" + bcorFile_ + "' is not a file from Morvane!");
  }
}

void CorrParser::readNumSamplesSNPs(bool force, std::ifstream& file) {
  unsigned char b[8];
  readBytes(file, b, 8, "the header");
  const uint32_t samples = loadLE<uint32_t>(b);
  nSNPsBcor = loadLE<uint32_t>(b + 4);
  if (!force && samples != nSamples) {
    Error("\n\n", "Different number of samples in file '" + bcorFile_ + "' (" +
                      std::to_string(samples) + " samples) and file '" + regionfiles.get("master") +
                      "' (" + std::to_string(nSamples) + " samples)!");
  }
}

void CorrParser::bufferToMeta(uint32_t k, const MetaMap& meta, std::vector<char>&& record) {
  const auto* p = reinterpret_cast<const unsigned char*>(record.data());
  const uint64_t L = record.size();
  uint64_t at = 4;  // the first 4 bytes are not read
  auto take = [&](uint64_t n) {
    if (at > L || n > L - at) {
      Error("\n\n", "File '" + bcorFile_ + "' contains an inconsistent SNP record " +
                        std::to_string(uint64_t(k) + 1) + ": its fields run past its length of " +
                        std::to_string(L) + " bytes!");
    }
    const unsigned char* q = p + at;
    at += n;
    return q;
  };
  Meta m;
  const uint16_t a = loadLE<uint16_t>(take(2));
  m.rsid.assign(reinterpret_cast<const char*>(take(a)), a);
  m.position = loadLE<uint32_t>(take(4));
  const uint16_t b = loadLE<uint16_t>(take(2));
  m.chromosome.assign(reinterpret_cast<const char*>(take(b)), b);
  m.alleles.resize(2);
  for (int e = 0; e < 2; ++e) {
    const uint32_t c = loadLE<uint32_t>(take(4));
    m.alleles[e].assign(reinterpret_cast<const char*>(take(c)), c);
  }
  auto it = meta.left.find(m);
  if (it == meta.left.end()) return;
  const uint32_t z = it->second;
  if (z >= zToBcor_.size()) return;  // not an index of this region
  if (zToBcor_[z] != kNone) {
    Error("\n\n", "File '" + bcorFile_ + "' contains the SNP with rsID '" + m.rsid +
                      "' twice (SNP records " + std::to_string(uint64_t(zToBcor_[z]) + 1) +
                      " and " + std::to_string(uint64_t(k) + 1) + ")!");
  }
  zToBcor_[z] = k;
  bcorToZ[k] = z;
  ++nMatched_;
}

void CorrParser::readMeta(std::ifstream& file, const MetaMap& meta) {
  // A record takes at least 24 bytes (its length field and 20 bytes of fixed
  // fields), so the file's size bounds what the header may claim.
  need(uint64_t(nSNPsBcor) * 24, "the " + std::to_string(nSNPsBcor) + " SNP records");
  bcorToZ.assign(nSNPsBcor, kNone);
  zToBcor_.assign(nSNPs, kNone);
  std::vector<char> record;
  for (uint32_t k = 0; k < nSNPsBcor; ++k) {
    unsigned char b[4];
    const std::string what = "SNP record " + std::to_string(uint64_t(k) + 1);
    readBytes(file, b, 4, what);
    const uint32_t L = loadLE<uint32_t>(b);
    need(L, what);
    record.resize(L);
    readBytes(file, record.data(), L, what);
    bufferToMeta(k, meta, std::move(record));
    record = std::vector<char>();
  }
  if (nMatched_ != nSNPs) reportMissing(meta);
}

void CorrParser::reportMissing(const MetaMap& meta) const {
  const std::string z = regionfiles.get("z");
  std::cout << "\n\nMatched " << nMatched_ << " SNPs in file '" << bcorFile_ << " with " << nSNPs
            << " SNPs in file '" << z << "'! The following SNPs in '" << z
            << "' are missing from file '" << bcorFile_ << "':\n\n";
  for (uint32_t i = 0; i < nSNPs; ++i) {
    if (zToBcor_[i] != kNone) continue;
    auto it = meta.right.find(i);
    if (it == meta.right.end()) continue;
    const Meta& m = it->second;
    std::cout << "Line " << i << " " << m.rsid << " " << m.chromosome << " " << m.position << " "
              << m.alleles.at(0) << " " << m.alleles.at(1) << std::endl;
  }
  std::cout << std::endl;
  // The list stays on standard output; standard error names the fault too,
  // for a run whose standard output nobody reads.
  reportError("File '" + bcorFile_ + "' lacks " + std::to_string(nSNPs - nMatched_) + " of the " +
              std::to_string(nSNPs) + " SNPs in file '" + z + "' (listed on standard output)!");
}

void CorrParser::readCorrBlock(std::ifstream& file, CorrData* corrData) {
  const uint32_t width = compression == 0 ? 2 : compression == 1 ? 4 : 8;
  const uint64_t M = nSNPsBcor;
  std::vector<double>& corr = corrData->corr;

  // Start of each Z row in the triangle.
  std::vector<uint64_t> base(nSNPs);
  for (uint32_t z = 0; z < nSNPs; ++z) base[z] = uint64_t(z) * (2 * uint64_t(nSNPs) - z - 1) / 2;
  // The same SNPs in the same order: the file's triangle is the store's, so
  // the values are appended as they come.
  bool identity = M == nSNPs;
  for (uint64_t k = 0; identity && k < M; ++k) identity = bcorToZ[k] == k;
  if (!identity) corr.assign(nPairs, 0.0);
  double* out = corr.data();

  // A multiple of the value width, so no value is split between two reads.
  std::vector<unsigned char> chunk(std::max<size_t>(chunkSize / 8, 1) * 8);
  size_t pos = 0, len = 0;
  std::streambuf* sb = file.rdbuf();
  auto refill = [&]() {
    const uint64_t left = fileSize_ - offset_;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), left));
    need(want == 0 ? width : want, "the correlations");
    len = static_cast<size_t>(
        readRaw(sb, reinterpret_cast<char*>(chunk.data()), std::streamsize(want), bcorFile_));
    if (len != want || len % width != 0) {
      Error("\n\n", "File '" + bcorFile_ + "' ended while reading the correlations at offset " +
                        std::to_string(offset_) + "!");
    }
    offset_ += len;
    pos = 0;
  };

  std::vector<double> values(4096);
  for (uint64_t i = 0; i + 1 < M; ++i) {
    printStatus(kLabel);
    const uint32_t zi = bcorToZ[i];
    uint64_t j = i + 1;
    while (j < M) {
      if (pos == len) refill();
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>({M - j, (len - pos) / width, values.size()}));
      const unsigned char* src = chunk.data() + pos;
      pos += n * width;
      if (zi == kNone) {  // a row of a SNP the Z file lacks: dropped
        j += n;
        continue;
      }
      double* v = values.data();
      const size_t bad = width == 2   ? decodeValues<uint16_t, 14>(src, n, v)
                         : width == 4 ? decodeValues<uint32_t, 30>(src, n, v)
                                      : decodeValues<uint64_t, 62>(src, n, v);
      if (identity) {
        if (bad < n) checkRange(zi, uint32_t(j + bad), v[bad], "bcor");
        corr.insert(corr.end(), v, v + n);
        nParsed += n;
      } else {
        for (size_t t = 0; t < n; ++t) {
          const uint32_t zj = bcorToZ[j + t];
          if (zj == kNone) continue;
          if (v[t] > 1.0) checkRange(zi, zj, v[t], "bcor");
          out[zi < zj ? base[zi] + (zj - zi - 1) : base[zj] + (zi - zj - 1)] = v[t];
          ++nParsed;
        }
      }
      j += n;
    }
    ++row;
  }

  if (nParsed != nPairs) {
    Error("\n\n", "Parsed " + std::to_string(nParsed) + " correlations from file '" + bcorFile_ +
                      "' but " + std::to_string(nPairs) + " correlations are required for " +
                      std::to_string(nSNPs) + " SNPs in file '" + regionfiles.get("z") + "!");
  }
}

void CorrParser::readBCOR(bool force, const MetaMap& meta, CorrData* corrData) {
  if (state != 2) Error("\n\n", "LD file has not been set in SNP correlations parser!");
  bcorFile_ = regionfiles.get("bcor");
  std::ifstream file = openIFile(bcorFile_);
  const int64_t size = streamSize(file);
  if (size < 0) Error("\n\n", "The size of file '" + bcorFile_ + "' cannot be determined!");
  fileSize_ = static_cast<uint64_t>(size);
  offset_ = 0;

  readMagicNumber(file);
  unsigned char skip[8];
  readBytes(file, skip, 8, "the header");
  readNumSamplesSNPs(force, file);
  readBytes(file, &compression, 1, "the header");
  if (compression > 2) Error("Invalid compression setting!");
  readBytes(file, skip, 8, "the header");
  readMeta(file, meta);

  // The whole value triangle must be in the file before room is made for it.
  const uint32_t width = compression == 0 ? 2 : compression == 1 ? 4 : 8;
  const unsigned __int128 values =
      static_cast<unsigned __int128>(nSNPsBcor) * (nSNPsBcor - (nSNPsBcor > 0)) / 2;
  const unsigned __int128 bytes = values * width;
  if (bytes > fileSize_ - offset_) {
    Error("\n\n", "File '" + bcorFile_ +
                      "' is truncated or inconsistent: the correlations of its " +
                      std::to_string(nSNPsBcor) + " SNPs need " +
                      std::to_string(static_cast<uint64_t>(values)) + " values of " +
                      std::to_string(width) + " bytes but only " +
                      std::to_string(fileSize_ - offset_) + " bytes remain!");
  }
  // Bytes after the triangle are of no use to the reader: they are not read.
  fileSize_ = offset_ + static_cast<uint64_t>(bytes);
  makeRoom(corrData->corr, nPairs, nPairs, nSNPs, bcorFile_);
  const BackgroundFaults faults(corrData->corr.data(), nPairs * sizeof(double));
  readCorrBlock(file, corrData);
  state = 3;
}
