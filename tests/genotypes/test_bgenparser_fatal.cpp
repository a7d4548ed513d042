// Files the dosage reader must stop on: one report naming the file, from the
// calling thread after the team. Kept apart from the other dosage tests so
// that no thread team exists in this process before the children fork.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/bgen_fixture.h"
#include "common/testutil.h"
#include "genotypes/bgenparser.h"

namespace {

using bgenfix::Variant;

// One malformed-file case. `variants` builds the records, `patch` rewrites the built bytes using
// the Layout offsets of the unpatched build, `samples` go to parseBgen, and the placeholders V0 to
// V3 in `message` are replaced by the matching variant's start byte before the text is searched
// for in stderr.
struct Fatal {
  const char* name;
  std::vector<Variant> (*variants)();
  std::string (*patch)(std::string bytes, const bgenfix::Layout& at);
  BgenParser::SampleList samples;
  std::string message;  // after "Error : File '<file>'"
};

// Four variants, each with the same two diploid samples: by dosage = (2*p2 + p1) / sum, their
// dosages are 0.5 and 1.5, so every row has a nonzero SD.
std::vector<Variant> fourDiploid() {
  std::vector<Variant> v(4);
  for (Variant& var : v) {
    var.samples = {bgenfix::diploid(0.5, 0.5, 0), bgenfix::diploid(0, 0.5, 0.5)};
  }
  return v;
}

TEST(BgenDosagesFatal, FaultsStopTheRunOnceWithTheFileName) {
  using S = BgenParser::SampleList;
  // Leaves the built bytes unchanged, for cases whose fault is written into the variants
  // themselves.
  const auto same = [](std::string b, const bgenfix::Layout&) { return b; };
  // clang-format off
  const std::vector<Fatal> cases = {
    {"truncated last block", fourDiploid,
     [](std::string b, const bgenfix::Layout& at) { return b.substr(0, std::size_t(at.blockStarts[3] + 6)); },
     S{{0, ""}, {1, ""}}, ", variant at byte V3: Could not read genotype data block from BGEN file!"},
    {"not a BGEN file", fourDiploid,
     [](std::string b, const bgenfix::Layout&) { b[16] = 'x'; return b; },
     S{{0, ""}}, ": This is not a BGEN file"},
    {"header past the variants", fourDiploid,
     [](std::string b, const bgenfix::Layout&) { b[0] = 10; return b; },
     S{{0, ""}}, ": The header block (20 bytes) reaches past the start of the variants at byte 14!"},
    {"phased data",
     [] { auto v = fourDiploid(); v[2].phased = true;
          // A phased record holds two probabilities per haplotype, so a diploid biallelic sample
          // carries four values here.
          for (auto& s : v[2].samples) { s.probs = {1, 0, 0, 1}; } return v; },
     same, S{{0, ""}}, ", variant at byte V2: Allelic dosages need unphased genotype probabilities!"},
    {"three alleles",
     [] { auto v = fourDiploid(); v[1].alleles = {"A", "C", "G"};
          // An unphased diploid sample with three alleles has six genotype probabilities, one per
          // unordered pair.
          for (auto& s : v[1].samples) { s.probs = {1, 0, 0, 0, 0, 0}; } return v; },
     same, S{{0, ""}}, ", variant at byte V1: Allelic dosages need biallelic variants, but a variant has 3 alleles!"},
    {"haploid sample",
     [] { auto v = fourDiploid(); v[0].samples[1] = {1, false, {0.5, 0.5}}; return v; },
     same, S{{0, ""}}, ", variant at byte V0: Allelic dosages need diploid samples, but sample 2 has ploidy 1!"},
  };
  // clang-format on
  const std::string dir = scratchDir("bgen_faults");
  // Every case reuses the path f.bgen, so each write replaces the last case's file before its
  // child reads it.
  for (const Fatal& c : cases) {
    bgenfix::Layout at;
    bgenfix::FileSpec fileSpec;
    fileSpec.compression = 1;
    const std::string file = dir + "/f.bgen";
    // The patch sees the Layout of the unpatched build; these cases edit bytes in place or cut the
    // tail, so every start offset still points to its variant.
    writeFile(file, c.patch(bgenfix::build(fileSpec, c.variants(), &at), at));
    std::vector<BgenIndex> index;
    // Record sizes are given as 0, and every variant the build reports is indexed.
    for (int64_t start : at.variantStarts) index.push_back({"rs", 0, start, 0});
    std::string message = "Error : File '" + file + "'" + c.message;
    // Replacing two characters fits "V" plus a single digit, which suffices for four variants.
    for (int v = 0; v < 4; ++v) {
      const std::string key = "V" + std::to_string(v);
      const auto pos = message.find(key);
      if (pos != std::string::npos) message.replace(pos, 2, std::to_string(at.variantStarts[v]));
    }
    // The faults end the process, so parseBgen runs in a forked child whose exit status and stderr
    // are returned.
    const RunResult r = runInChild([&] {
      BgenParser parser(file);
      parser.parseBgen(index, c.samples, 3);
    });
    EXPECT_EQ(r.status, 1) << c.name;
    // Together with the find-versus-rfind check below, the report must appear exactly once.
    EXPECT_NE(r.err.find(message), std::string::npos) << c.name << ": " << r.err;
    // one report, also when several threads fail
    EXPECT_EQ(r.err.find("Error : "), r.err.rfind("Error : ")) << c.name;
  }

  // checked before any memory is set aside
  bgenfix::Layout at;
  // A well-formed file, so the faults below come from the arguments or the path rather than the
  // bytes.
  const std::string file = dir + "/ok.bgen";
  writeFile(file, bgenfix::build(bgenfix::FileSpec(), fourDiploid(), &at));
  struct Early {
    std::vector<BgenIndex> index;
    BgenParser::SampleList samples;
    std::string file, message;
  };
  // Sample position 2 is reported one-based as 3 against the file's 2 samples; 1 << 20 is byte
  // 1048576; the last case names a file never written.
  const std::vector<Early> early = {
      {{{"rs", 0, at.variantStarts[0], 0}},
       {{2, "c"}},
       file,
       "Error : Sample 'c' is at position 3 but file '" + file + "' contains 2 samples!"},
      {{{"rs9", 0, 1 << 20, 0}},
       {{0, "a"}},
       file,
       "Error : SNP 'rs9' is indexed at byte 1048576, outside file '" + file + "' of " +
           std::to_string(readFile(file).size()) + " bytes!"},
      {{}, {}, dir + "/none.bgen", "Error : File '" + dir + "/none.bgen' cannot be opened!"},
  };
  // Each case runs in its own child and must exit with status 1 and print its report.
  for (const Early& e : early) {
    const RunResult r = runInChild([&] {
      BgenParser parser(e.file);
      parser.parseBgen(e.index, e.samples, 2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
  }
}

// Whether the address sanitizer runs: it reserves terabytes of address space
// and so cannot run under a limit on it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, while GCC defines __SANITIZE_ADDRESS__.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
// Without either way of telling, the limit is applied.
constexpr bool kSanitized = false;
#endif

// Limits the process's address space to what it holds now plus `extra` bytes.
void limitAddressSpace(uint64_t extra) {
  // The first field of /proc/self/statm is the process's total virtual size in pages.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  // For example, 50000 pages of 4096 bytes plus 256 MiB give 204800000 + 268435456 = 473235456
  // bytes.
  const uint64_t limit = pages * uint64_t(sysconf(_SC_PAGESIZE)) + extra;
  const rlimit r{limit, limit};
  // Soft and hard limits are both set, so the process cannot raise the soft one again.
  setrlimit(RLIMIT_AS, &r);
}

// The uncompressed layout-2 data of one variant with two diploid samples, the 16 bytes that the
// reports below name.
std::string twoSampleBlock() {
  Variant v;
  v.samples = {bgenfix::diploid(0.5, 0.5, 0), bgenfix::diploid(0, 0.5, 0.5)};
  return bgenfix::detail::layout2Data(v, 2, 8);
}

// Packs `data` into a zstd frame through genfile's zstd_compress, so the block holds real,
// decodable content.
std::string zstdFrame(const std::string& data) {
  std::vector<genfile::byte_t> out;
  const auto* begin = reinterpret_cast<const genfile::byte_t*>(data.data());
  genfile::zstd_compress(begin, begin + data.size(), &out, 0, 3);
  return std::string(out.begin(), out.end());
}

// The file with its first genotype block replaced by a zstd frame, stated to
// hold `stated` bytes (the later variants move).
std::string withZstdBlock(const std::string& bytes, const bgenfix::Layout& at, uint32_t stated,
                          const std::string& frame) {
  // Keeps everything up to the first genotype block, including the first variant's identifying
  // fields.
  std::string out = bytes.substr(0, std::size_t(at.blockStarts[0]));
  // The block's length field counts the 4-byte uncompressed-size field plus the frame.
  bgenfix::detail::put<uint32_t>(out, uint32_t(4 + frame.size()));
  bgenfix::detail::put<uint32_t>(out, stated);
  // Resumes at the second variant, so only the first block changes; the later variants shift and
  // their Layout offsets no longer hold.
  return out + frame + bytes.substr(std::size_t(at.variantStarts[1]));
}

// Files that state more than they hold: refused with a report and status 1,
// without setting aside what they state (the child may not grow by 256 MB).
TEST(BgenDosagesFatal, StatedSizesBeyondTheFileAreRefusedWithoutAllocatingThem) {
  struct Case {
    const char* name;
    uint32_t compression;
    std::string (*patch)(std::string bytes, const bgenfix::Layout& at);
    std::size_t indexed;  // variants indexed (where the patch moves none)
    std::string message;  // after "Error : File '<file>'"
  };
  // clang-format off
  const std::vector<Case> cases = {
    {"zstd block stating 3 GiB", 2,
     [](std::string b, const bgenfix::Layout& at) {
       // 3u << 30 = 3221225472 is stated both in the block header and inside the frame, against
       // the 16 bytes that two samples need.
       return withZstdBlock(b, at, 3u << 30, bgenfix::zstdFrameStating(twoSampleBlock(), 3u << 30)); }, 1,
     ", variant at byte V0: A genotype data block states 3221225472 bytes uncompressed, more "
     "than its 2 samples need (16 bytes)!"},
    {"zlib block stating more than its samples need", 1,
     [](std::string b, const bgenfix::Layout& at) {
       // The four bytes after the third block's length field are its stated uncompressed size;
       // little-endian 00 27 00 00 reads as 0x2700 = 9984.
       for (int k = 0; k < 4; ++k) b[std::size_t(at.blockStarts[2] + 4 + k)] = char(k == 1 ? 0x27 : 0);
       // An in-place edit moves no variant, so all four are indexed.
       return b; }, 4,
     ", variant at byte V2: A genotype data block states 9984 bytes uncompressed, more than its 2 "
     "samples need (16 bytes)!"},
    {"header stating 2^32 - 1 samples", 2,
     [](std::string b, const bgenfix::Layout&) {
       // Bytes 12 to 15 of the header hold the sample count; all 0xff reads as 4294967295.
       for (int k = 0; k < 4; ++k) b[std::size_t(12 + k)] = char(0xff);
       return b; }, 4,
     ": The header states 4294967295 samples, more than the file's FILESIZE bytes can hold!"},
    {"block with a sample count other than the header's", 2,
     [](std::string b, const bgenfix::Layout& at) {
       // 2^31 samples fit a zstd file of 65 KB; the block holds two
       for (int k = 0; k < 4; ++k) b[std::size_t(12 + k)] = char(k == 3 ? 0x80 : 0);
       // The block states its true 16 bytes, and the 70000 zero bytes make the file large enough
       // for 2^31 samples, so the mismatch surfaces only while the block is parsed.
       return withZstdBlock(b, at, 16, zstdFrame(twoSampleBlock())) + std::string(70000, '\0'); }, 1,
     ", variant at byte V0: Could not parse probability data in BGEN file!"},
  };
  // clang-format on
  const std::string dir = scratchDir("bgen_stated");
  for (const Case& c : cases) {
    bgenfix::Layout at;
    bgenfix::FileSpec fileSpec;
    fileSpec.compression = c.compression;
    const std::string file = dir + "/f.bgen";
    const std::string bytes = c.patch(bgenfix::build(fileSpec, fourDiploid(), &at), at);
    writeFile(file, bytes);
    std::vector<BgenIndex> index;
    // Only the first `indexed` variants are listed, because offsets past a moved block would point
    // into the wrong bytes.
    for (std::size_t v = 0; v < c.indexed; ++v) index.push_back({"rs", 0, at.variantStarts[v], 0});
    std::string message = "Error : File '" + file + "'" + c.message;
    for (int v = 0; v < 4; ++v) {
      const std::string key = "V" + std::to_string(v);
      const auto pos = message.find(key);
      if (pos != std::string::npos) message.replace(pos, 2, std::to_string(at.variantStarts[v]));
    }
    const auto size = message.find("FILESIZE");
    // "FILESIZE" is eight characters, replaced by the patched file's byte count.
    if (size != std::string::npos) message.replace(size, 8, std::to_string(bytes.size()));
    const RunResult r = runInChild([&] {
      // The limit is set inside the child before the parser exists, so an allocation of the stated
      // size fails rather than succeeds.
      if (!kSanitized) limitAddressSpace(uint64_t(256) << 20);
      BgenParser parser(file);
      // Two samples, matching the "2 samples" that the reports name.
      parser.parseBgen(index, {{0, "a"}, {1, "b"}}, 2);
    });
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(message), std::string::npos) << c.name << ": " << r.err;
  }
}

}  // namespace
