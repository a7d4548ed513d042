/*
 * Turns a simulated region into the program's text and binary input files, and into deliberately
 * malformed variants for tests. Every number goes through putNumber, which gives round-trip,
 * significant-digit or fixed text. Text writers build their content in memory, open the file with
 * openOut and close it with finish, so a failed open or write throws runtime_error naming the
 * path. The BCOR writer assembles a 32-byte header and length-prefixed SNP records, then streams
 * the upper triangle of correlation codes row by row from corrRow; its options override single
 * fields or codes, and writeBrokenBcorFile only fills those options. writeDataset writes one set
 * under a prefix, and masterRow lays out its names for any header.
 */
#include "simwriters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>

namespace sim {

namespace {

// Appends the number without a temporary string (the LD writers call this
// for every pair).
void putNumber(std::string& out, double value, int digits) {
  char buf[400];  // fixed notation of large values is long
  std::to_chars_result res;
  // Negative zero compares equal to 0.0, so the assignment below swaps it for positive zero in
  // both the round-trip and the significant-digit modes.
  if (digits >= 0) {
    if (value == 0.0) value = 0.0;  // no "-0"
    // digits > 0 gives the same text as printf's %.<digits>g, several times faster
    res = digits == 0
              ? std::to_chars(buf, buf + sizeof(buf), value)
              : std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, digits);
  } else {
    // values that round to zero are written as a plain zero, never "-0.000"
    if (std::abs(value) < 0.5 * std::pow(10.0, digits)) value = 0.0;
    // With digits -6 the cutoff is 0.5e-6: -0.0000004 becomes 0 and prints "0.000000", while
    // -0.0000006 still prints "-0.000001".
    res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, -digits);
  }
  // res.ptr marks the end of the written characters; no terminating zero is written or needed.
  out.append(buf, res.ptr);
}

// Little-endian writers into a byte buffer.
void put8(std::string& b, uint8_t v) { b.push_back(static_cast<char>(v)); }
// Least significant byte first, the byte order of every BCOR integer field.
void put16(std::string& b, uint16_t v) {
  for (int s = 0; s < 16; s += 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}
void put32(std::string& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}
void put64(std::string& b, uint64_t v) {
  for (int s = 0; s < 64; s += 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}

// Text mode unless binary is set, so the BCOR bytes are never subject to newline translation; the
// stream is returned by move.
std::ofstream openOut(const std::string& path, bool binary = false) {
  std::ofstream out(path, binary ? std::ios::binary | std::ios::out : std::ios::out);
  if (!out) throw std::runtime_error("cannot write '" + path + "'");
  return out;
}

// Closing flushes buffered data, so a failed write may only show up here; checking the stream
// after close catches it.
void finish(std::ofstream& out, const std::string& path) {
  out.close();
  if (!out) throw std::runtime_error("writing '" + path + "' failed");
}

// Width code 1 gives 30, code 2 gives 62, and every other code, 3 included, gives 14, in step with
// bcorValueBytes storing 2 bytes for them.
int bcorShift(int widthCode) { return widthCode == 1 ? 30 : widthCode == 2 ? 62 : 14; }
uint64_t bcorNaNCode(int widthCode) {
  return widthCode == 1 ? 0xd0000000ull : widthCode == 2 ? 0xd000000000000000ull : 0xd000ull;
}

}  // namespace

std::string formatNumber(double value, int digits) {
  std::string out;
  putNumber(out, value, digits);
  return out;
}

// ---------------------------------------------------------------- Z file

std::string zFileText(const SimRegion& region, const ZFileOptions& options) {
  const uint32_t m = region.nSnps();
  // Each optional column is either absent (empty vector) or has exactly one value per SNP.
  if (!options.prob.empty() && options.prob.size() != m)
    throw std::invalid_argument("one prob value per SNP");
  if (!options.flip.empty() && options.flip.size() != m)
    throw std::invalid_argument("one flip value per SNP");
  std::string out = "rsid chromosome position allele1 allele2 maf beta se";
  if (!options.prob.empty()) out += " prob";
  if (!options.flip.empty()) out += " flip";
  for (const auto& name : options.extraColumns) out += " " + name;
  out += '\n';
  for (uint32_t j = 0; j < m; ++j) {
    // Any nonzero flip entry counts as flipped and is written as " 1".
    const bool flipped = !options.flip.empty() && options.flip[j];
    out += region.rsid[j] + ' ' + region.chromosome[j] + ' ' + std::to_string(region.position[j]) +
           ' ' + region.allele1[j] + ' ' + region.allele2[j] + ' ';
    putNumber(out, region.maf[j], options.digits);
    out += ' ';
    // Only beta changes sign; maf and se are written unchanged for a flipped SNP.
    putNumber(out, flipped ? -region.beta[j] : region.beta[j], options.digits);
    out += ' ';
    putNumber(out, region.se[j], options.digits);
    if (!options.prob.empty()) {
      out += ' ';
      putNumber(out, options.prob[j], options.digits);
    }
    if (!options.flip.empty()) out += flipped ? " 1" : " 0";
    // Each extra header name gets a literal "x" field, so every data line has as many fields as
    // the header.
    for (size_t e = 0; e < options.extraColumns.size(); ++e) out += " x";
    out += '\n';
  }
  return out;
}

void writeZFile(const SimRegion& region, const std::string& path, const ZFileOptions& options) {
  auto out = openOut(path);
  out << zFileText(region, options);
  finish(out, path);
}

// ---------------------------------------------------------------- LD file

namespace {
// Fetches one row at a time through corrRow into a reused buffer, so the dense R is not needed and
// memory stays O(m) plus one line; the sink receives each finished line, newline included.
template <class Sink>
void forEachLdRow(const SimRegion& region, int digits, Sink&& sink) {
  const uint32_t m = region.nSnps();
  std::vector<double> row(m);
  std::string line;
  for (uint32_t i = 0; i < m; ++i) {
    region.corrRow(i, row.data());
    line.clear();
    for (uint32_t j = 0; j < m; ++j) {
      if (j > 0) line += ' ';
      // The diagonal is the literal "1" whatever the row holds and whatever digits asks for.
      if (j == i)
        line += '1';
      else
        putNumber(line, row[j], digits);
    }
    line += '\n';
    sink(line);
  }
}
}  // namespace

std::string ldFileText(const SimRegion& region, int digits) {
  std::string out;
  // Holds the whole m x m text in memory; writeLdFile streams the same lines instead.
  forEachLdRow(region, digits, [&](const std::string& line) { out += line; });
  return out;
}

void writeLdFile(const SimRegion& region, const std::string& path, int digits) {
  auto out = openOut(path);
  forEachLdRow(region, digits,
               [&](const std::string& line) { out.write(line.data(), line.size()); });
  finish(out, path);
}

// ---------------------------------------------------------------- BCOR file

int bcorValueBytes(int widthCode) { return widthCode == 1 ? 4 : widthCode == 2 ? 8 : 2; }

// Example, width 0: r = 0.5 gives (1.5) * 16384 = 24576; r = -1 gives 0 and r = 1 gives 32768,
// which is also top. The clamp keeps out-of-range r inside [0, 2^(s+1)], and nearbyint rounds
// halves to even under the default rounding mode.
uint64_t encodeBcorValue(double r, int widthCode) {
  if (std::isnan(r)) return bcorNaNCode(widthCode);
  const int s = bcorShift(widthCode);
  const double top = std::ldexp(1.0, s + 1);
  const double x = std::clamp(std::nearbyint((r + 1.0) * std::ldexp(1.0, s)), 0.0, top);
  return static_cast<uint64_t>(x);
}

// Width 0, code 24576: 24576 * 2^-14 = 1.5, minus 1 gives 0.5. Working in float reproduces the
// reader's rounding, so 64-bit codes lose their low bits here.
double decodeBcorValue(uint64_t x, int widthCode) {
  if (x == bcorNaNCode(widthCode)) return std::numeric_limits<double>::quiet_NaN();
  const float scaled = static_cast<float>(x) * std::ldexp(1.0f, -bcorShift(widthCode));
  const float r = scaled - 1.0f;
  return static_cast<double>(r);
}

uint64_t writeBcorFile(const SimRegion& region, const std::string& path,
                       const BcorOptions& options) {
  const uint32_t m = region.nSnps();
  std::vector<uint32_t> order = options.order;
  // No order given: every region SNP once, in region order.
  if (order.empty() && m > 0) {
    order.resize(m);
    for (uint32_t j = 0; j < m; ++j) order[j] = j;
  }
  for (uint32_t j : order)
    if (j >= m) throw std::invalid_argument("BCOR order names a SNP outside the region");
  // file SNP k: region SNP order[k], or an extra SNP (marked m + e)
  std::vector<uint32_t> fileSnps = order;
  // Extra SNPs are marked by indexes from m upwards, which the record and value loops tell apart
  // from region SNPs.
  for (uint32_t e = 0; e < options.nExtraSnps; ++e) fileSnps.push_back(m + e);
  const uint64_t nFile = fileSnps.size();

  std::string records;
  // Each record: a uint32 length counting the bytes after it, the file index, a uint16 rsid length
  // and text, the position, a uint16 chromosome length and text, then uint32-length-prefixed
  // allele1 and allele2.
  for (uint64_t k = 0; k < nFile; ++k) {
    const uint32_t j = fileSnps[k];
    std::string rsid, chrom, a1, a2;
    uint32_t pos;
    if (j < m) {
      rsid = region.rsid[j];
      chrom = region.chromosome[j];
      a1 = region.allele1[j];
      a2 = region.allele2[j];
      pos = region.position[j];
    } else {
      // Extra SNP e is named "extra<e>", sits at position e + 1 on the first region SNP's
      // chromosome, with alleles A and G.
      rsid = "extra" + std::to_string(j - m);
      chrom = m > 0 ? region.chromosome[0] : "1";
      a1 = "A";
      a2 = "G";
      pos = 1 + (j - m);
    }
    std::string rec;
    // The index field is the file position k, so a repeated region SNP gets a new index.
    put32(rec, static_cast<uint32_t>(k));
    put16(rec, static_cast<int64_t>(k) == options.rsidLengthRecord
                   ? options.rsidLengthValue
                   : static_cast<uint16_t>(rsid.size()));
    rec += rsid;
    put32(rec, pos);
    put16(rec, static_cast<uint16_t>(chrom.size()));
    rec += chrom;
    put32(rec, static_cast<uint32_t>(a1.size()));
    rec += a1;
    put32(rec, static_cast<uint32_t>(a2.size()));
    rec += a2;
    // The overridden length is written only into the field; the record bytes that follow keep
    // their real size.
    put32(records, static_cast<int64_t>(k) == options.lengthRecord
                       ? options.lengthValue
                       : static_cast<uint32_t>(rec.size()));
    records += rec;
  }

  const int width = options.widthCode;
  const int bytes = bcorValueBytes(width);
  // Pairs above the diagonal, e.g. 5 file SNPs give 10; the guard keeps nFile - 1 from wrapping
  // when nFile is 0.
  const uint64_t nPairs = nFile * (nFile - (nFile > 0 ? 1 : 0)) / 2;
  // The header is 32 bytes: 7 magic, 8 file size, 4 samples, 4 SNP count, 1 width code, 8 triangle
  // offset.
  const uint64_t triangleOffset = 32 + records.size();
  const uint64_t fileSize = triangleOffset + nPairs * bytes;

  std::string head;
  std::string magic = options.magic;
  magic.resize(7, '\0');
  head += magic;
  // The full untruncated size is recorded even when truncateTo later cuts the file.
  put64(head, fileSize);
  put32(head, options.nSamples < 0 ? region.nSamples : static_cast<uint32_t>(options.nSamples));
  put32(head, options.snpCount < 0 ? static_cast<uint32_t>(nFile)
                                   : static_cast<uint32_t>(options.snpCount));
  put8(head, static_cast<uint8_t>(width));
  put64(head, triangleOffset);

  auto out = openOut(path, true);
  out.write(head.data(), head.size());
  out.write(records.data(), records.size());

  std::vector<std::pair<uint64_t, uint64_t>> raw = options.rawValues;
  // Sorted by position so one forward pass consumes the overrides; among duplicates of one
  // position the smallest code, first after sorting, is used.
  std::sort(raw.begin(), raw.end());
  size_t nextRaw = 0;
  uint64_t pairPos = 0;
  std::vector<double> regionRow(m);
  std::string buf;
  // Row a holds pairs (a, b) for b > a, so the last file SNP has no row.
  for (uint64_t a = 0; a + 1 < nFile; ++a) {
    const uint32_t ja = fileSnps[a];
    if (ja < m) region.corrRow(ja, regionRow.data());
    buf.clear();
    for (uint64_t b = a + 1; b < nFile; ++b, ++pairPos) {
      const uint32_t jb = fileSnps[b];
      double r = 0.0;
      // Pairs with an extra SNP stay 0; a region SNP appearing twice in the order correlates 1.0
      // with itself.
      if (ja < m && jb < m) r = ja == jb ? 1.0 : regionRow[jb];
      uint64_t code = encodeBcorValue(r, width);
      while (nextRaw < raw.size() && raw[nextRaw].first < pairPos) ++nextRaw;
      if (nextRaw < raw.size() && raw[nextRaw].first == pairPos) code = raw[nextRaw].second;
      for (int s = 0; s < bytes; ++s) buf.push_back(static_cast<char>((code >> (8 * s)) & 0xff));
    }
    out.write(buf.data(), buf.size());
  }
  finish(out, path);
  // The cut happens after the stream is closed and only ever shortens the file.
  if (options.truncateTo >= 0 && static_cast<uint64_t>(options.truncateTo) < fileSize)
    std::filesystem::resize_file(path, static_cast<uint64_t>(options.truncateTo));
  return fileSize;
}

uint64_t writeBcorFile(const SimRegion& region, const std::string& path, int widthCode) {
  BcorOptions options;
  options.widthCode = widthCode;
  return writeBcorFile(region, path, options);
}

// Recomputes the correct file's layout with the same field sizes writeBcorFile uses for the
// default order, then sets exactly one option per fault.
uint64_t writeBrokenBcorFile(const SimRegion& region, const std::string& path, BcorFault fault,
                             int widthCode) {
  const uint32_t m = region.nSnps();
  BcorOptions o;
  o.widthCode = widthCode;
  // Sizes of the correct file, to place the cuts.
  uint64_t firstRecord = 4 + 4 + 2 + region.rsid[0].size() + 4 + 2 + region.chromosome[0].size() +
                         4 + region.allele1[0].size() + 4 + region.allele2[0].size();
  uint64_t recordsEnd = 32;
  for (uint32_t j = 0; j < m; ++j)
    recordsEnd += 4 + 4 + 2 + region.rsid[j].size() + 4 + 2 + region.chromosome[j].size() + 4 +
                  region.allele1[j].size() + 4 + region.allele2[j].size();
  // m * (m - 1) / 2 pairs times the bytes per value.
  const uint64_t valuesBytes = static_cast<uint64_t>(m) * (m - 1) / 2 * bcorValueBytes(widthCode);
  switch (fault) {
    case BcorFault::BadMagic:
      o.magic = "bcor1.0";
      break;
    case BcorFault::WrongSampleCount:
      o.nSamples = static_cast<int64_t>(region.nSamples) + 1;
      break;
    case BcorFault::WidthCode3:
      o.widthCode = 3;
      break;
    case BcorFault::TruncatedHeader:
      // 20 bytes keep the magic, file size and sample count (19 bytes) plus one byte of the SNP
      // count.
      o.truncateTo = 20;
      break;
    case BcorFault::TruncatedRecords:
      // Cuts halfway through the records after the first one, so the first record stays whole.
      o.truncateTo = static_cast<int64_t>(32 + firstRecord + (recordsEnd - 32 - firstRecord) / 2);
      break;
    case BcorFault::TruncatedValues:
      // One byte past the middle of the value triangle.
      o.truncateTo = static_cast<int64_t>(recordsEnd + valuesBytes / 2 + 1);
      break;
    case BcorFault::RecordTooLong:
      o.lengthRecord = m - 1;
      // Far larger than any file this writes, so the length runs past the end.
      o.lengthValue = 0xfffffff0u;
      break;
    case BcorFault::RecordTextOverrun:
      o.rsidLengthRecord = 0;
      o.rsidLengthValue = static_cast<uint16_t>(firstRecord);  // longer than the record itself
      break;
    case BcorFault::SnpCountTooLarge:
      // 2m + 10 is more records than the file holds.
      o.snpCount = 2 * static_cast<int64_t>(m) + 10;
      break;
    case BcorFault::DuplicateRecord:
      for (uint32_t j = 0; j < m; ++j) o.order.push_back(j);
      o.order.push_back(0);
      break;
    case BcorFault::MissingSnp:
      for (uint32_t j = 0; j < m; ++j)
        if (j != 1) o.order.push_back(j);
      break;
  }
  return writeBcorFile(region, path, o);
}

// ---------------------------------------------------------------- text edits

namespace {
// Start and end (exclusive, without "\n") of a 1-based line.
std::pair<size_t, size_t> lineSpan(const std::string& text, size_t line) {
  if (line == 0) throw std::invalid_argument("lines are numbered from 1");
  size_t start = 0;
  for (size_t l = 1; l < line; ++l) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) throw std::invalid_argument("no such line");
    start = nl + 1;
  }
  if (start >= text.size() && line > 1) throw std::invalid_argument("no such line");
  size_t end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  return {start, end};
}
}  // namespace

std::string replaceLine(const std::string& text, size_t line, const std::string& replacement) {
  const auto [start, end] = lineSpan(text, line);
  return text.substr(0, start) + replacement + text.substr(end);
}

std::string replaceField(const std::string& text, size_t line, size_t column,
                         const std::string& value) {
  const auto [start, end] = lineSpan(text, line);
  std::vector<std::string> fields;
  size_t p = start;
  // Splits on single blanks, so two adjacent blanks yield an empty field and the rejoin reproduces
  // them; an empty line has no fields, so only column 1 (append) is accepted.
  while (p < end) {
    size_t blank = text.find(' ', p);
    if (blank == std::string::npos || blank > end) blank = end;
    fields.push_back(text.substr(p, blank - p));
    p = blank + 1;
  }
  if (column == 0 || column > fields.size() + 1) throw std::invalid_argument("no such column");
  // Example: line "a b c", column 4 appends to give "a b c v"; column 2 gives "a v c".
  if (column == fields.size() + 1)
    fields.push_back(value);
  else
    fields[column - 1] = value;
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) joined += (i ? " " : "") + fields[i];
  return text.substr(0, start) + joined + text.substr(end);
}

// ---------------------------------------------------------------- K and master files

void writeKFile(const std::string& path, const std::vector<double>& probs, int digits) {
  // Writes one line ended by "\n"; empty probs give a file holding only the newline.
  std::string line;
  for (size_t i = 0; i < probs.size(); ++i) {
    if (i > 0) line += ' ';
    putNumber(line, probs[i], digits);
  }
  auto out = openOut(path);
  out << line << '\n';
  finish(out, path);
}

void writeMasterFile(const std::string& path, const std::vector<std::string>& columns,
                     const std::vector<std::vector<std::string>>& rows) {
  // Fields are joined as given, with no quoting, so a field containing ";" reads back as two.
  auto joined = [](const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ';';
      line += fields[i];
    }
    return line + '\n';
  };
  auto out = openOut(path);
  out << joined(columns);
  for (const auto& row : rows) out << joined(row);
  finish(out, path);
}

std::string DatasetFiles::entry(const std::string& column) const {
  if (column == "z") return z;
  if (column == "ld") return ld;
  if (column == "bcor") return bcor;
  if (column == "snp") return snp;
  if (column == "config") return config;
  if (column == "cred") return cred;
  if (column == "k") return k;
  if (column == "log") return log;
  // Column names match case-sensitively; "n_samples" yields the count as decimal text.
  if (column == "n_samples") return std::to_string(nSamples);
  return "";
}

DatasetFiles writeDataset(const SimRegion& region, const std::string& prefix,
                          const DatasetOptions& options) {
  // The Z file is always written, LD only when options.ld is set (the default) and BCOR only when
  // options.bcor is set, with all other BCOR options left at their defaults. The snp, config,
  // cred, k and log names are only set, no files are created, and skipped ld or bcor entries stay
  // empty.
  DatasetFiles f;
  f.nSamples = region.nSamples;
  f.z = prefix + ".z";
  writeZFile(region, f.z, options.z);
  if (options.ld) {
    f.ld = prefix + ".ld";
    writeLdFile(region, f.ld, options.ldDigits);
  }
  if (options.bcor) {
    f.bcor = prefix + ".bcor";
    writeBcorFile(region, f.bcor, options.bcorWidth);
  }
  f.snp = prefix + ".snp";
  f.config = prefix + ".config";
  f.cred = prefix + ".cred";
  f.k = prefix + ".k";
  f.log = prefix + ".log";
  return f;
}

std::vector<std::string> masterRow(const DatasetFiles& files,
                                   const std::vector<std::string>& columns) {
  // One entry per column in header order; unknown columns become empty fields.
  std::vector<std::string> row;
  row.reserve(columns.size());
  for (const auto& c : columns) row.push_back(files.entry(c));
  return row;
}

}  // namespace sim
