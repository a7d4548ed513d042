// Speed of the dosage reader: standardised dosages of 1,000 SNPs x 10,000
// samples (layout 2, 8 bits, zlib and zstd) on 1 and 8 threads, beside the
// bare decompression of the same blocks in the same run:
//   "read+decompress": each block read from the file and decompressed, one thread;
//   "decompress":      the blocks held in memory, decompression alone, on one
//                      and on 8 threads (the scaling the machine allows), with
//                      the decompression state kept from block to block as the
//                      reader keeps it, and on one thread with a new state per
//                      block (the reference of earlier figures).
// Dosages are read by one reader per team size across the repeats (its result
// set aside once) and, on 8 threads, by a new reader each time, as in a run.
// Two floors of the one-thread reader, in the same run: writing the 80 MB
// result alone (streaming stores into memory already touched), and the bare
// decompression of every block followed by writing its row.
// A hash of the dosage matrix shows that a change kept every value.
//
//   bench_bgen [folder] [repeats]      (default /tmp/quellar_bench_bgen, 5)
//
// Every measurement is repeated; the minimum, median and maximum are printed.
#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bgen/bgen.h"
#include "common/bgen_fixture.h"
#include "genotypes/bgenparser.h"

namespace {

constexpr uint32_t kSnps = 1000;
constexpr uint32_t kSamples = 10000;

double seconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Imputed-looking genotypes: Hardy-Weinberg calls at a random allele
// frequency, four in five of them certain, the rest spread around the call.
std::vector<bgenfix::Variant> variants(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<bgenfix::Variant> out(kSnps);
  for (uint32_t v = 0; v < kSnps; ++v) {
    out[v].rsid = "rs" + std::to_string(v);
    out[v].position = 1000 + v;
    const double f = 0.02 + 0.48 * unit(rng);
    out[v].samples.reserve(kSamples);
    for (uint32_t s = 0; s < kSamples; ++s) {
      const double u = unit(rng);
      const int g = u < (1 - f) * (1 - f) ? 0 : u < 1 - f * f ? 1 : 2;
      double p[3] = {0, 0, 0};
      if (unit(rng) < 0.8) {
        p[g] = 1;
      } else {
        const double keep = 0.5 + 0.5 * unit(rng);
        const double other = (1 - keep) * unit(rng);
        p[g] = keep;
        p[(g + 1) % 3] = other;
        p[(g + 2) % 3] = 1 - keep - other;
      }
      out[v].samples.push_back(bgenfix::diploid(p[0], p[1], p[2]));
    }
  }
  return out;
}

// FNV-1a over the bits of the dosage matrix: a change of the reader must keep
// every double as it was.
template <typename Dosages>
uint64_t hashDosages(const Dosages& dosages) {
  uint64_t h = 1469598103934665603ull;
  for (const double d : dosages) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ull;
  }
  return h;
}

// Writes a row to the result as the reader's last pass does, without its
// arithmetic: streaming stores of two values at a time.
void writeRow(const double* row, std::size_t n, double* out) {
  std::size_t j = 0;
#ifdef __SSE2__
  for (; j + 2 <= n; j += 2) _mm_stream_pd(out + j, _mm_loadu_pd(row + j));
  _mm_sfence();
#endif
  for (; j < n; ++j) out[j] = row[j];
}

struct Stats {
  std::vector<double> t;
  std::string text() const {
    std::vector<double> s = t;
    std::sort(s.begin(), s.end());
    char buf[128];
    std::snprintf(buf, sizeof(buf), "%8.1f ms  (median %.1f, max %.1f)", 1e3 * s.front(),
                  1e3 * s[s.size() / 2], 1e3 * s.back());
    return buf;
  }
  double median() const {
    std::vector<double> s = t;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/quellar_bench_bgen";
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  mkdir(dir.c_str(), 0755);
  std::mt19937 rng(3);
  const std::vector<bgenfix::Variant> vars = variants(rng);

  for (uint32_t compression : {1u, 2u}) {
    const std::string name = compression == 1 ? "zlib" : "zstd";
    const std::string file = dir + "/bench_" + name + ".bgen";
    bgenfix::FileSpec fileSpec;
    fileSpec.compression = compression;
    bgenfix::Layout at;
    {
      const std::string bytes = bgenfix::build(fileSpec, vars, &at);
      std::ofstream(file, std::ios::binary) << bytes;
      std::cout << name << ": " << bytes.size() / 1e6 << " MB for " << kSnps << " SNPs x "
                << kSamples << " samples" << std::endl;
    }
    std::vector<BgenIndex> index;
    for (uint32_t v = 0; v < kSnps; ++v) {
      index.push_back({vars[v].rsid, vars[v].position, at.variantStarts[v], at.recordSizes[v]});
    }
    BgenParser::SampleList samples;
    for (uint32_t s = 0; s < kSamples; ++s) samples.emplace_back(s, "");

    genfile::bgen::Context ctx;
    std::vector<std::vector<genfile::byte_t>> blocks(kSnps);
    {
      std::ifstream in(file, std::ios::binary);
      uint32_t offset;
      genfile::bgen::read_offset(in, &offset);
      genfile::bgen::read_header_block(in, &ctx);
      for (uint32_t v = 0; v < kSnps; ++v) {
        in.seekg(at.blockStarts[v]);
        genfile::bgen::read_genotype_data_block(in, ctx, &blocks[v]);
      }
    }

    Stats fileDecompress, memDecompress, memDecompressEight, memDecompressNew, one, eight, eightNew,
        writeOnly, decompressWrite;
    // the result of the floors, touched once beforehand as the reader's is
    std::vector<double> result(std::size_t(kSnps) * kSamples, 1.0);
    const std::vector<double> row(kSamples, 0.5);
    // one parser per team size across the repeats: the first call also sets
    // aside and first touches the 80 MB result, later calls reuse it
    BgenParser parserOne(file), parserEight(file);
    std::vector<genfile::byte_t> block, data;
    // the references decompress as the reader does, with one state kept
    // from block to block
    genfile::bgen::Decompressor decompressor;
    double checksum = 0;
    for (int rep = 0; rep < repeats; ++rep) {
      fileDecompress.t.push_back(seconds([&] {
        std::ifstream in(file, std::ios::binary);
        for (uint32_t v = 0; v < kSnps; ++v) {
          in.seekg(at.blockStarts[v]);
          genfile::bgen::read_genotype_data_block(in, ctx, &block);
          decompressor.uncompress(ctx, block, &data);
          checksum += data[100];
        }
      }));
      memDecompress.t.push_back(seconds([&] {
        for (uint32_t v = 0; v < kSnps; ++v) {
          decompressor.uncompress(ctx, blocks[v], &data);
          checksum += data[100];
        }
      }));
      memDecompressNew.t.push_back(seconds([&] {
        for (uint32_t v = 0; v < kSnps; ++v) {
          genfile::bgen::uncompress_probability_data(ctx, blocks[v], &data);
          checksum += data[100];
        }
      }));
      memDecompressEight.t.push_back(seconds([&] {
        double sum = 0;
#pragma omp parallel num_threads(8) reduction(+ : sum)
        {
          genfile::bgen::Decompressor own;
          std::vector<genfile::byte_t> out;
#pragma omp for schedule(dynamic, 4)
          for (uint32_t v = 0; v < kSnps; ++v) {
            own.uncompress(ctx, blocks[v], &out);
            sum += out[100];
          }
        }
        checksum += sum;
      }));
      writeOnly.t.push_back(seconds([&] {
        for (uint32_t v = 0; v < kSnps; ++v) {
          writeRow(row.data(), kSamples, result.data() + std::size_t(v) * kSamples);
        }
      }));
      decompressWrite.t.push_back(seconds([&] {
        for (uint32_t v = 0; v < kSnps; ++v) {
          decompressor.uncompress(ctx, blocks[v], &data);
          writeRow(row.data(), kSamples, result.data() + std::size_t(v) * kSamples);
        }
      }));
      checksum += result[12345];
      // as in a run, where every region's reader sets its result aside anew
      eightNew.t.push_back(seconds([&] {
        BgenParser parser(file);
        parser.parseBgen(index, samples, 8);
        checksum += parser.dosages[12345];
      }));
      for (uint32_t threads : {1u, 8u}) {
        BgenParser& parser = threads == 1 ? parserOne : parserEight;
        const double t = seconds([&] { parser.parseBgen(index, samples, threads); });
        checksum += parser.dosages[12345];
        (threads == 1 ? one : eight).t.push_back(t);
      }
    }
    std::cout << "\n"
              << name << " (" << repeats << " repeats, min then median and max)\n"
              << "  decompress (blocks in memory), 1 thread : " << memDecompress.text() << "\n"
              << "  decompress (blocks in memory), 8 threads: " << memDecompressEight.text() << "\n"
              << "  decompress, new state per block, 1 thread: " << memDecompressNew.text() << "\n"
              << "  read+decompress,               1 thread : " << fileDecompress.text() << "\n"
              << "  floor: write the 80 MB result, 1 thread  : " << writeOnly.text() << "\n"
              << "  floor: decompress + write rows, 1 thread : " << decompressWrite.text() << "\n"
              << "  dosages,                       1 thread : " << one.text() << "\n"
              << "  dosages,                       8 threads: " << eight.text() << "\n"
              << "  dosages, new reader each time, 8 threads: " << eightNew.text() << "\n"
              << "  dosages 1 thread / read+decompress : " << one.median() / fileDecompress.median()
              << " (median)\n"
              << "  dosages 1 thread / decompress      : " << one.median() / memDecompress.median()
              << " (median)\n"
              << "  floor (decompress + write) / decompress : "
              << decompressWrite.median() / memDecompress.median() << " (median)\n"
              << "  dosages 1 thread / decompress, new state per block: "
              << one.median() / memDecompressNew.median() << " (median)\n"
              << "  8 threads speed-up                 : " << one.median() / eight.median()
              << " (median)\n"
              << "  8 threads speed-up of decompression: "
              << memDecompress.median() / memDecompressEight.median() << " (median)\n"
              << "  checksum " << checksum << "\n"
              << "  dosage hash, 1 and 8 threads       : " << std::hex
              << hashDosages(parserOne.dosages) << " " << hashDosages(parserEight.dosages)
              << std::dec << std::endl;
  }
  return 0;
}
