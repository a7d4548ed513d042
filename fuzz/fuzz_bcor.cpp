// BCOR reader: byte 0 chooses which of the file's SNPs the Z file has and in
// what order, the rest is the file. A file that is read must give the
// triangle of an independent decoding of its records and values.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "input/corrdata.h"
#include "input/corrparser.h"
#include "input/meta.h"
#include "input/regionfiles.h"

namespace {

// Little-endian reads that report running past the end.
struct Bytes {
  const uint8_t* p;
  size_t size, at = 0;
  bool ok = true;
  uint64_t le(size_t n) {
    if (!ok || at > size || n > size - at) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t b = 0; b < n; ++b) v |= uint64_t(p[at + b]) << (8 * b);
    at += n;
    return v;
  }
};

// The identity of a record, or false when its fields run past it.
bool recordMeta(const uint8_t* p, size_t length, Meta& m) {
  Bytes r{p, length};
  r.at = 4;
  if (length < 4) return false;
  auto text = [&](size_t n, std::string& s) {
    if (!r.ok || n > r.size - r.at) return r.ok = false;
    s.assign(reinterpret_cast<const char*>(p + r.at), n);
    r.at += n;
    return true;
  };
  const size_t a = r.le(2);
  if (!text(a, m.rsid)) return false;
  m.position = uint32_t(r.le(4));
  const size_t b = r.le(2);
  if (!text(b, m.chromosome)) return false;
  m.alleles.resize(2);
  for (int e = 0; e < 2; ++e) {
    const size_t c = r.le(4);
    if (!text(c, m.alleles[e])) return false;
  }
  return r.ok;
}

double decode(uint64_t x, int width) {
  const int s = width == 2 ? 14 : width == 4 ? 30 : 62;
  const uint64_t nanCode = uint64_t(0xd) << (8 * width - 4);
  if (x == nanCode) return std::nan("");
  const float scale = 1.0f / static_cast<float>(uint64_t(1) << s);
  return static_cast<double>(static_cast<float>(x) * scale - 1.0f);
}

bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUp();
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  const std::string path = fuzz::writeScratch("region.bcor", file, fileSize);

  // Independent reading of the header and the records.
  Bytes in{file, fileSize};
  in.at = 15;
  const uint64_t samples = in.le(4), m = in.le(4), code = in.le(1);
  in.le(8);
  std::vector<Meta> records;
  bool wellFormed = in.ok && fileSize >= 7 && std::memcmp(file, "bcor1.1", 7) == 0 && code <= 2;
  for (uint64_t k = 0; wellFormed && k < m && k < 4096; ++k) {
    const uint64_t length = in.le(4);
    if (!in.ok || length > fileSize - in.at) {
      wellFormed = false;
      break;
    }
    Meta meta;
    wellFormed = recordMeta(file + in.at, length, meta);
    if (!wellFormed) break;
    records.push_back(meta);
    in.at += length;
  }
  wellFormed = wellFormed && records.size() == m;

  // The Z file's SNPs: the records (reversed, or with one left out, as byte 0
  // says), each identity once.
  MetaMap meta;
  std::vector<uint32_t> toZ(records.size(), CorrParser::kNone);
  const size_t leftOut = (choice >> 2) % (records.size() + 1);
  for (size_t t = 0; t < records.size(); ++t) {
    const size_t k = (choice & 1) ? records.size() - 1 - t : t;
    if (k == leftOut) continue;
    const uint32_t z = uint32_t(meta.size());
    if (meta.left.insert(MetaMap::left_value_type(records[k], z)).second) toZ[k] = z;
  }
  const uint32_t n = uint32_t(meta.size());

  CorrData corr;
  CorrParser parser;
  corr.nSNPs = parser.nSNPs = n;
  corr.nPairs = parser.nPairs = CorrData::pairCount(n);
  parser.nSamples = (choice & 2) ? uint32_t(samples) : 1000;
  parser.regionfiles = Regionfiles({{"bcor", path}, {"z", "region.z"}, {"master", "master"}});
  parser.state = 2;
  try {
    parser.readBCOR(false, meta, &corr);
  } catch (const fuzz::Reported&) {
    return 0;
  }

  if (!wellFormed) fuzz::fail("a malformed file was read");
  const int width = code == 0 ? 2 : code == 1 ? 4 : 8;
  std::vector<double> expected(corr.nPairs, 0.0);
  for (uint64_t i = 0; i < m; ++i) {
    for (uint64_t j = i + 1; j < m; ++j) {
      const uint64_t x = in.le(width);
      if (!in.ok) fuzz::fail("a short triangle was read");
      const uint32_t a = toZ[i], b = toZ[j];
      if (a == CorrParser::kNone || b == CorrParser::kNone) continue;
      const double v = decode(x, width);
      if (v > 1.0) fuzz::fail("a correlation above 1 was read");
      const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
      expected[uint64_t(lo) * (2 * uint64_t(n) - lo - 1) / 2 + (hi - lo - 1)] = v;
    }
  }
  if (corr.corr.size() != expected.size()) fuzz::fail("triangle size");
  for (size_t t = 0; t < expected.size(); ++t) {
    if (!sameValue(corr.corr[t], expected[t])) fuzz::fail("triangle differs from the decoding");
  }
  return 0;
}
