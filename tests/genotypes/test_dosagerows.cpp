// The dosage reader's row passes: the same doubles as the plain computation,
// bit for bit, over random and edge values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "genotypes/dosagerows.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kGroup = DosageRows::kGroup;

uint64_t bitsOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  return bits;
}

// Equal as bit patterns, except that any two not-a-numbers are equal.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

double plainQuotient(double x, double mean, double sd) {
  return std::isnan(x) ? 0.0 : (x - mean) / sd;
}

// Standardises into a buffer at `offset` doubles past a 32-byte boundary, so
// that the aligned middle and the unaligned ends are all used.
std::vector<double> standardised(const DosageRows& rows, const std::vector<double>& x, double mean,
                                 double sd, std::size_t offset) {
  std::vector<double> buffer(x.size() + 8);
  double* out = buffer.data();
  while (reinterpret_cast<std::uintptr_t>(out) % 32 != 0) ++out;
  out += offset;
  rows.standardise(x.data(), x.size(), mean, sd, out);
  return std::vector<double>(out, out + x.size());
}

TEST(DosageRows, QuotientsAreTheCorrectlyRoundedDivision) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  const auto anyDouble = [&] {
    const double x = std::ldexp(unit(rng), exponent(rng));
    return rng() % 2 ? x : -x;
  };
  // divisors at and around 2^-400 and 2^400, with all-ones significands, from
  // the dosages' own range, and random ones
  std::vector<double> sds = {1.0,
                             0.7071067811865476,
                             std::nextafter(2.0, 0.0),
                             std::nextafter(1.0, 2.0),
                             0x1p-400,
                             std::nextafter(0x1p-400, 0.0),
                             0x1p400,
                             std::nextafter(0x1p400, 1e300),
                             1e-300,
                             1e300,
                             0.0,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::infinity(),
                             kNaN,
                             -0.5};
  for (int i = 0; i < 40; ++i) sds.push_back(std::fabs(anyDouble()));
  for (int i = 0; i < 40; ++i) sds.push_back(0.05 + 1.5 * (unit(rng) - 1.0));
  // values: zeros of both signs, tiny, huge, infinite, missing, near the bounds
  // and at the top of a binade, dosage-like ones, and random ones
  std::vector<double> x = {0.0,
                           -0.0,
                           1e-310,
                           -1e-310,
                           0x1p-400,
                           -0x1p-400,
                           0x1p400,
                           1e308,
                           -1e308,
                           kNaN,
                           std::numeric_limits<double>::infinity(),
                           2.0,
                           1.0,
                           0.5,
                           std::nextafter(2.0, 0.0)};
  for (int i = 0; i < 4000; ++i) x.push_back(anyDouble());
  for (int i = 0; i < 4000; ++i) x.push_back(2.0 * (unit(rng) - 1.0));
  const DosageRows rows;
  for (double sd : sds) {
    // mean 0 divides the values themselves; the others shift them first
    for (double mean : {0.0, 0.9137254901960784, -3.5}) {
      const std::vector<double> got = standardised(rows, x, mean, sd, sd == 1.0 ? 1 : 0);
      int wrong = 0;
      for (std::size_t j = 0; j < x.size() && wrong < 5; ++j) {
        const double want = plainQuotient(x[j], mean, sd);
        if (!same(got[j], want)) {
          ++wrong;
          ADD_FAILURE() << "(" << x[j] << " - " << mean << ") / " << sd << " gave " << got[j]
                        << ", not " << want;
        }
      }
    }
  }
}

// Means and SDs of rows taken one at a time in sample order.
void plainMeanSD(const std::vector<double>& row, double* mean, double* sd, std::size_t* present) {
  double sum = 0.0, squares = 0.0;
  std::size_t count = 0;
  for (double x : row) {
    if (std::isnan(x)) continue;
    sum += x;
    ++count;
  }
  if (count > 0) *mean = sum / static_cast<double>(count);
  for (double x : row) {
    const double d = std::isnan(x) ? 0.0 : x - *mean;
    squares += d * d;
  }
  const std::size_t n = row.size();
  *sd = n <= 1 ? 0.0 : std::sqrt((count > 1 ? squares : 0.0) / static_cast<double>(n - 1));
  *present = count;
}

TEST(DosageRows, GroupSumsEqualEachRowOnItsOwn) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> dose(0.0, 2.0);
  // lengths around the two-sample step; rows without any present value, with
  // one, with every value equal, and mixed ones
  for (std::size_t n : {0u, 1u, 2u, 3u, 8u, 9u, 64u, 1001u}) {
    std::vector<std::vector<double>> group(kGroup, std::vector<double>(n));
    for (std::size_t k = 0; k < kGroup; ++k) {
      for (std::size_t j = 0; j < n; ++j) {
        switch (k) {
          case 0:
            group[k][j] = kNaN;
            break;
          case 1:
            group[k][j] = j == n / 2 ? 1.5 : kNaN;
            break;
          case 2:
            group[k][j] = 1.0;
            break;
          case 3:
            group[k][j] = rng() % 5 == 0 ? kNaN : dose(rng);
            break;
          default:
            group[k][j] = k % 2 ? dose(rng) : std::ldexp(dose(rng), int(k) * 100 - 500);
        }
      }
    }
    // and the same rows with every missing value replaced
    std::vector<std::vector<double>> full = group;
    for (auto& row : full) {
      for (double& x : row) x = std::isnan(x) ? 0.75 : x;
    }
    for (bool complete : {false, true}) {
      const auto& rowsOf = complete ? full : group;
      const double* rowPointers[kGroup];
      for (std::size_t k = 0; k < kGroup; ++k) rowPointers[k] = rowsOf[k].data();
      double mean[kGroup], sd[kGroup];
      std::size_t present[kGroup];
      for (std::size_t k = 0; k < kGroup; ++k) mean[k] = 0.25;  // kept without a present value
      DosageRows().meanSD(rowPointers, n, mean, sd, present);
      for (std::size_t k = 0; k < kGroup; ++k) {
        double wantMean = 0.25, wantSD;
        std::size_t wantPresent;
        plainMeanSD(rowsOf[k], &wantMean, &wantSD, &wantPresent);
        const std::string where = std::string(complete ? "complete " : "") + "n " +
                                  std::to_string(n) + " row " + std::to_string(k);
        EXPECT_TRUE(same(mean[k], wantMean)) << where << ": " << mean[k] << " " << wantMean;
        EXPECT_TRUE(same(sd[k], wantSD)) << where << ": " << sd[k] << " " << wantSD;
        EXPECT_EQ(present[k], wantPresent) << where;
      }
    }
  }
}

TEST(DosageRows, StandardiseAndFillEqualsTheTwoPasses) {
  // a row's standardised values go out while the next row's raw values come
  // in from each kind of source: 8-bit pairs with and without missing
  // samples, values in their own order, values by an index
  std::mt19937_64 rng(29);
  const std::size_t nBgen = 40;
  std::vector<double> table(1 << 16);
  for (double& t : table) t = std::uniform_real_distribution<double>(0.0, 2.0)(rng);
  std::vector<unsigned char> pairs(2 * nBgen), codes(nBgen, 2);
  for (unsigned char& p : pairs) p = static_cast<unsigned char>(rng());
  for (std::size_t s = 3; s < nBgen; s += 7) codes[s] |= 128;
  std::vector<double> values(nBgen);
  for (double& v : values) v = rng() % 6 == 0 ? kNaN : std::ldexp(double(rng() % 1000), -9);
  std::vector<uint32_t> index;
  for (uint32_t s = nBgen; s-- > 0;) {
    if (s % 3 != 1) index.push_back(s);
  }

  struct Kind {
    const char* name;
    DosageRows::Source source;
    std::size_t n;
  };
  std::vector<Kind> kinds(4);
  kinds[0] = {"pairs", {}, nBgen};
  kinds[0].source.table = table.data();
  kinds[0].source.pairs = pairs.data();
  kinds[1] = kinds[0];
  kinds[1].name = "pairs with missing samples";
  kinds[1].source.codes = codes.data();
  kinds[2] = {"values", {}, nBgen};
  kinds[2].source.values = values.data();
  kinds[3] = {"values by index", {}, index.size()};
  kinds[3].source.values = values.data();
  kinds[3].source.index = index.data();

  const DosageRows rows;
  for (const Kind& kind : kinds) {
    // rows of a positive standard deviation and of none
    for (double sd : {0.6, 0.0}) {
      for (std::size_t offset : {0u, 1u, 3u}) {
        const std::size_t n = kind.n;
        std::vector<double> row(n);
        for (double& x : row) x = rng() % 9 == 0 ? kNaN : 2.0 * double(rng() % 256) / 255.0;
        // the two passes one after the other
        std::vector<double> wantOut = standardised(rows, row, 0.8, sd, offset);
        std::vector<double> wantRow(n);
        rows.fill(kind.source, n, wantRow.data());
        // and fused
        std::vector<double> buffer(n + 8);
        double* out = buffer.data();
        while (reinterpret_cast<std::uintptr_t>(out) % 32 != 0) ++out;
        out += offset;
        rows.standardiseAndFill(row.data(), n, 0.8, sd, out, kind.source);
        const std::string where = std::string(kind.name) + " sd " + std::to_string(sd) +
                                  " offset " + std::to_string(offset);
        for (std::size_t j = 0; j < n; ++j) {
          EXPECT_TRUE(same(out[j], wantOut[j])) << where << " column " << j;
          EXPECT_TRUE(same(row[j], wantRow[j])) << where << " column " << j;
        }
      }
    }
  }
  // the sources themselves: looked-up pairs, missing samples, indexed values
  std::vector<double> got(nBgen);
  rows.fill(kinds[1].source, nBgen, got.data());
  for (std::size_t s = 0; s < nBgen; ++s) {
    const double want = (codes[s] & 128) ? kNaN : table[pairs[2 * s] | pairs[2 * s + 1] << 8];
    EXPECT_TRUE(same(got[s], want)) << "sample " << s;
  }
  rows.fill(kinds[3].source, index.size(), got.data());
  for (std::size_t j = 0; j < index.size(); ++j) EXPECT_TRUE(same(got[j], values[index[j]]));
}

}  // namespace
