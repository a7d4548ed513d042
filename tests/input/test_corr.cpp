// Correlation store and the text LD-file reader.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <numeric>
#include <random>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/numeric.h"
#include "common/testutil.h"
#include "input/corrdata.h"
#include "input/corrparser.h"
#include "model/corrrows.h"

namespace {

// A store over n SNPs whose pair (i, j) holds r(i, j).
template <typename F>
CorrData makeStore(uint32_t n, F r) {
  CorrData c;
  c.nSNPs = n;
  c.nPairs = CorrData::pairCount(n);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) c.corr.push_back(r(i, j));
  }
  return c;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CorrData, TrianglePositions) {
  CorrData c;
  c.nSNPs = 4;
  struct Case {
    uint32_t i, j;
    int64_t at;
  };
  for (const Case& k : std::vector<Case>{{0, 1, 0}, {0, 3, 2}, {1, 2, 3}, {2, 1, 3}, {2, 3, 5}}) {
    EXPECT_EQ(c.getIndex(k.i, k.j), k.at) << k.i << "," << k.j;
  }
  // Beyond 92,682 SNPs the positions pass 2^32 without wrapping.
  c.nSNPs = 100000;
  const uint64_t pairs = CorrData::pairCount(100000);
  EXPECT_EQ(pairs, 4999950000ull);
  EXPECT_EQ(c.getIndex(99999, 99998), int64_t(pairs - 1));
  EXPECT_EQ(c.getIndex(0, 99999), 99998);
  EXPECT_EQ(c.getIndex(50000, 50001), int64_t(pairs - CorrData::pairCount(50000)));
  EXPECT_EQ(CorrData::pairCount(92683), 4295022903ull);
  // A SNP with itself is 1 without touching the (empty) triangle.
  EXPECT_EQ(c.getOneR_fromLD(3, 3), 1.0);
  EXPECT_EQ(c.getOneR(7, 7), 1.0);
}

TEST(CorrData, SetMatrixWithStopFlag) {
  // r(0,1) equals the threshold (kept), r(0,2) just exceeds it (stop).
  CorrData c = makeStore(4, [](uint32_t i, uint32_t j) {
    if (i == 0 && j == 1) return 0.5;
    if (i == 0 && j == 2) return -(0.5 + 1e-12);
    if (i == 1 && j == 3) return kNaN;
    return 0.25;
  });
  c.maxCorr = 0.5;
  SumData one;
  one.snps = {2};
  c.getR(&one);
  EXPECT_EQ(one.R, Eigen::MatrixXd::Identity(1, 1));
  EXPECT_FALSE(one.corrExceeded);

  SumData s;
  s.snps = {0, 1, 2};
  c.getR(&s);
  EXPECT_TRUE(s.corrExceeded);
  Eigen::MatrixXd expect(3, 3);
  expect << 1, 0.5, 0, 0.5, 1, 0, 0, 0, 1;  // later pairs keep 0
  EXPECT_EQ(s.R, expect);

  // A wider threshold through the explicit form; not-a-number never exceeds.
  SumData t;
  t.snps = {0, 1, 2, 3};
  const CorrData& cc = c;
  cc.getR(0.9, &t);
  EXPECT_FALSE(t.corrExceeded);
  EXPECT_EQ(t.R(2, 0), -(0.5 + 1e-12));
  EXPECT_EQ(t.R(0, 2), -(0.5 + 1e-12));
  EXPECT_TRUE(std::isnan(t.R(3, 1)));
  EXPECT_TRUE(std::isnan(t.R(1, 3)));

  // A slice that arrives flagged gets the identity.
  SumData flagged;
  flagged.snps = {0, 3};
  flagged.corrExceeded = true;
  c.getR(&flagged);
  EXPECT_EQ(flagged.R, Eigen::MatrixXd::Identity(2, 2));
  EXPECT_TRUE(flagged.corrExceeded);
}

TEST(CorrData, CallerSizedForms) {
  CorrData c = makeStore(
      5, [](uint32_t i, uint32_t j) { return (j == 4 && i == 1) ? 0.99 : 0.1 * (i + j); });
  c.maxCorr = 0.95;

  // Matrix of a set into a caller-sized matrix.
  Eigen::MatrixXd M = Eigen::MatrixXd::Identity(3, 3);
  c.getR(IntSet{0, 2, 3}, true, M);
  EXPECT_EQ(M(1, 0), 0.2);
  EXPECT_EQ(M(0, 1), 0.2);
  EXPECT_EQ(M(2, 1), 0.5);
  EXPECT_EQ(M(1, 2), 0.5);
  EXPECT_EQ(M(0, 0), 1.0);
  M = Eigen::MatrixXd::Identity(3, 3);
  c.getR(IntSet{0, 1, 4}, true, M);
  EXPECT_TRUE(std::isnan(M(0, 0)));
  EXPECT_EQ(M(2, 0), 0.4);
  EXPECT_EQ(M(2, 1), 0.0);  // the exceeding pair and later ones are not written
  EXPECT_EQ(M(0, 2), 0.4);  // the upper triangle mirrors the lower one
  M = Eigen::MatrixXd::Identity(3, 3);
  c.getR(IntSet{0, 1, 4}, false, M);
  EXPECT_EQ(M(2, 1), 0.99);

  // One SNP against a set.
  Eigen::VectorXd r = Eigen::VectorXd::Constant(4, -5.0);
  EXPECT_FALSE(c.getR(2u, IntSet{0, 1, 3}, r));
  EXPECT_EQ(r, (Eigen::VectorXd(4) << 0.2, 0.30000000000000004, 0.5, -5.0).finished());
  r.setConstant(-5.0);
  EXPECT_TRUE(c.getR(1u, IntSet{0, 4, 3}, r));  // 0.99 at the set's 3rd member (4)
  EXPECT_EQ(r, (Eigen::VectorXd(4) << 0.1, 0.4, -5.0, -5.0).finished());
  EXPECT_TRUE(c.getR(3u, IntSet{0, 3}, r));  // the SNP itself exceeds any threshold below 1
  EXPECT_FALSE(c.getR(3u, IntSet{}, r));

  // Cross block: only the column with an exceeding value is marked.
  Eigen::MatrixXd X = Eigen::MatrixXd::Constant(2, 3, -5.0);
  c.getR(IntSet{1, 2}, IntSet{0, 3, 4}, true, X);
  EXPECT_EQ(X(0, 0), 0.1);
  EXPECT_EQ(X(1, 0), 0.2);
  EXPECT_EQ(X(0, 1), 0.4);
  EXPECT_EQ(X(1, 1), 0.5);
  EXPECT_TRUE(std::isnan(X(0, 2)));
  EXPECT_EQ(X(1, 2), -5.0);
  X.setConstant(-5.0);
  c.getR(IntSet{1, 2}, IntSet{0, 3, 4}, false, X);
  EXPECT_EQ(X(0, 2), 0.99);
  X.setConstant(-5.0);
  c.getR(IntSet{}, IntSet{0, 3}, true, X);
  c.getR(IntSet{1}, IntSet{}, true, X);
  EXPECT_TRUE((X.array() == -5.0).all());
}

TEST(CorrData, SummaryOfAbsoluteCorrelations) {
  // 3 SNPs: pairs (1,0) 0.25, (2,0) 0.75, (2,1) 0.5.
  CorrData c3 = makeStore(3, [](uint32_t i, uint32_t j) {
    return (i == 0 && j == 1) ? -0.25 : (i == 0 ? 0.75 : -0.5);
  });
  EXPECT_EQ(c3.getSummaryR(IntSet{0, 1, 2}), (std::vector<double>{0.25, 0.5, 0.5}));
  // 4 SNPs, 6 pairs: even count, the median averages the two middle values.
  const std::vector<double> v = {0.75, -0.125, 0.5, 0.375, -0.625, 0.25};
  size_t at = 0;
  CorrData c4 = makeStore(4, [&](uint32_t, uint32_t) { return v[at++]; });
  EXPECT_EQ(c4.getSummaryR(IntSet{0, 1, 2, 3}), (std::vector<double>{0.125, 0.4375, 0.4375}));
  // Not-a-number: the minimum skips it, the mean carries it, and the median
  // orders it after every number (no undefined behaviour in the selection).
  CorrData cn =
      makeStore(3, [](uint32_t i, uint32_t j) { return i == 0 && j == 1 ? kNaN : 0.5 * (i + 1); });
  std::vector<double> s = cn.getSummaryR(IntSet{0, 1, 2});
  EXPECT_EQ(s[0], 0.5);
  EXPECT_TRUE(std::isnan(s[1]));
  EXPECT_EQ(s[2], 1.0);
  CorrData all = makeStore(2, [](uint32_t, uint32_t) { return kNaN; });
  s = all.getSummaryR(IntSet{0, 1});
  EXPECT_TRUE(std::isnan(s[0]) && std::isnan(s[1]) && std::isnan(s[2]));
}

TEST(CorrData, SummaryInLinearMemory) {
  // Correlations of a 600-SNP region: random values, a block of equal values
  // (more than the collecting limit in one bin), and not-a-number pairs.
  const uint32_t m = 600;
  CorrData corr;
  corr.nSNPs = m;
  corr.nPairs = CorrData::pairCount(m);
  corr.corr.assign(corr.nPairs, 0.0);
  std::mt19937 gen(5);
  std::uniform_real_distribution<> u(-1, 1);
  for (uint32_t i = 0; i < m; ++i)
    for (uint32_t j = i + 1; j < m; ++j) {
      double v = u(gen);
      if (i >= 200) v = (j % 2 ? 0.5 : -0.5);  // 79,800 pairs of |r| = 0.5
      if (i == 3 && j < 10) v = kNaN;
      corr.corr[corr.getIndex(i, j)] = v;
    }
  // Every pair held and sorted, missing values last.
  auto direct = [&](const IntSet& set) {
    std::vector<double> r;
    for (auto a = set.begin(); a != set.end(); ++a)
      for (auto b = a + 1; b != set.end(); ++b) r.push_back(std::fabs(corr.getOneR_fromLD(*a, *b)));
    std::sort(r.begin(), r.end(),
              [](double x, double y) { return !std::isnan(x) && (std::isnan(y) || x < y); });
    const std::size_t n = r.size();
    const double median = n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
    return std::vector<double>{r.front(), std::accumulate(r.begin(), r.end(), 0.0) / n, median};
  };
  std::vector<IntSet> sets = {{1, 2}, {1, 2, 3}, {0, 3, 4, 5, 11}};
  IntSet all, block, mixed;
  for (uint32_t i = 0; i < m; ++i) all.insert(i);
  for (uint32_t i = 200; i < m; ++i) block.insert(i);
  for (uint32_t i = 150; i < 500; ++i) mixed.insert(i);
  sets.insert(sets.end(), {all, block, mixed});
  // Inside a thread team (the credible sets run in a single section) large
  // sets are scanned in pieces by the waiting threads; every bit must match the
  // calling thread alone, the mean's too (its sum keeps the pair order).
  auto inTeam = [&corr](const IntSet& s, int threads) {
    std::vector<double> out;
#pragma omp parallel num_threads(threads)
#pragma omp single
    out = corr.getSummaryR(s);
    return out;
  };
  auto bits = [](const std::vector<double>& v) {
    std::vector<uint64_t> b(v.size());
    std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
    return b;
  };
  for (const IntSet& s : sets) {
    const std::vector<double> got = corr.getSummaryR(s);
    const std::vector<double> want = direct(s);
    for (int threads : {2, 5}) EXPECT_EQ(bits(inTeam(s, threads)), bits(got)) << s.size();
    EXPECT_EQ(got[0], want[0]) << s.size();
    if (std::isnan(want[1]))
      EXPECT_TRUE(std::isnan(got[1])) << s.size();
    else
      EXPECT_NEAR(got[1], want[1], 1e-12) << s.size();
    EXPECT_EQ(got[2], want[2]) << s.size();
  }
  // The only pair is missing: nothing but not-a-number.
  for (double v : corr.getSummaryR({3, 4})) EXPECT_TRUE(std::isnan(v));

  // The two middle values lie in different groups of equal values: few pairs,
  // and more equal pairs than are ever collected.
  for (uint32_t n : {4u, 800u}) {
    CorrData halves;
    halves.nSNPs = n;
    halves.nPairs = CorrData::pairCount(n);
    halves.corr.resize(halves.nPairs);
    for (uint64_t k = 0; k < halves.nPairs; ++k)
      halves.corr[k] = k < halves.nPairs / 2 ? -0.5 : 0.75;
    IntSet everyone;
    for (uint32_t i = 0; i < n; ++i) everyone.insert(i);
    const std::vector<double> got = halves.getSummaryR(everyone);
    std::vector<double> team;
#pragma omp parallel num_threads(3)
#pragma omp single
    team = halves.getSummaryR(everyone);
    EXPECT_EQ(bits(team), bits(got)) << n;
    EXPECT_EQ(got[0], 0.5) << n;
    EXPECT_NEAR(got[1], 0.625, 1e-12) << n;
    EXPECT_EQ(got[2], 0.625) << n;
  }
}

TEST(CorrData, FriendsAndGreedyPruning) {
  // Strong pairs: (5,7) and (0,2); everything else weak.
  CorrData c = makeStore(9, [](uint32_t i, uint32_t j) {
    if (i == 5 && j == 7) return -0.9;
    if (i == 0 && j == 2) return 0.8;
    return 0.1;
  });
  EXPECT_EQ(c.getFriends(7, 0.5), IntSet{5});
  EXPECT_EQ(c.getFriends(2, 0.5), IntSet{0});
  EXPECT_EQ(c.getFriends(1, 0.05), (IntSet{0, 2, 3, 4, 5, 6, 7, 8}));  // whole region, not itself

  std::vector<uint32_t> list = {5, 2, 5, 7};
  c.getTags(0.5, list);
  EXPECT_EQ(list, (std::vector<uint32_t>{5, 2}));
  list = {7, 0, 2, 5, 8};
  c.getTags(0.5, list);
  EXPECT_EQ(list, (std::vector<uint32_t>{7, 0, 8}));
  list = {};
  c.getTags(0.5, list);
  EXPECT_TRUE(list.empty());
}

TEST(CorrData, CopiesReadTheirOwnTriangle) {
  CorrData* original =
      new CorrData(makeStore(3, [](uint32_t i, uint32_t j) { return 0.1 * (i + j); }));
  CorrData copy = *original;
  delete original;
  EXPECT_EQ(copy.getOneR(2, 1), 0.30000000000000004);
  CorrData assigned;
  assigned = copy;
  copy.corr.assign(3, 0.0);
  EXPECT_EQ(assigned.getOneR(0, 2), 0.2);
  // The function object is what every form reads.
  assigned.getOneR = [](uint32_t, uint32_t) { return 0.96; };
  SumData s;
  s.snps = {0, 1};
  assigned.getR(&s);
  EXPECT_TRUE(s.corrExceeded);
}

// ------------------------------------------------------------ kept rows

// A walk of configurations through two stores: rows are written by teams of
// several sizes, kept while their SNP stays, reused after it leaves, replaced
// once more SNPs have passed than there are spare rows, and dropped with
// their store. Every row read must be the store's row, bit for bit.
TEST(CorrRows, RowsAreTheStoresWhateverTheWalk) {
  const CorrData a =
      makeStore(37, [](uint32_t i, uint32_t j) { return std::sin(7.0 * i + 3.0 * j); });
  const CorrData b = makeStore(50, [](uint32_t i, uint32_t j) { return std::cos(5.0 * i - j); });
  struct Step {
    const CorrData* store;
    IntSet C;
  };
  std::vector<Step> walk = {{&a, {3}},     {&a, {3, 20}}, {&a, {3, 20, 36}}, {&a, {20, 36}},
                            {&a, {0, 20}}, {&a, {0, 20}}, {&a, {3, 20}}};
  // More distinct SNPs than spare rows, then the first ones a second time.
  for (uint32_t s = 4; s < 4 + CorrRows::kSpare + 3; ++s) walk.push_back({&a, {s, 20}});
  walk.push_back({&a, {3, 36}});
  walk.push_back({&b, {36, 49}});
  walk.push_back({&a, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}});
  for (int threads : {1, 3, 8}) {
    CorrRows rows;
    for (std::size_t w = 0; w < walk.size(); ++w) {
      const Step& step = walk[w];
#pragma omp parallel num_threads(threads)
      {
#pragma omp single
        rows.plan(step.C, *step.store);
        rows.fill(*step.store);
      }
      const uint32_t n = step.store->nSNPs;
      for (uint32_t s = 0; s < n; ++s) {
        const double* row = rows.row(s);
        if (!step.C.count(s)) {
          EXPECT_EQ(row, nullptr) << threads << " threads, step " << w << ", SNP " << s;
          continue;
        }
        ASSERT_NE(row, nullptr) << threads << " threads, step " << w << ", SNP " << s;
        for (uint32_t j = 0; j < n; ++j) {
          ASSERT_TRUE(sameBits(row[j], step.store->getOneR(s, j)))
              << threads << " threads, step " << w << ", SNP " << s << ", position " << j;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- LD file

struct LdRead {
  CorrData data;
  CorrParser parser;
};

// chunk 0 keeps the reader's buffer size.
void readLd(const std::string& path, uint32_t n, LdRead* out, size_t chunk = 0) {
  out->data.nSNPs = out->parser.nSNPs = n;
  out->data.nPairs = out->parser.nPairs = CorrData::pairCount(n);
  out->parser.regionfiles = Regionfiles({{"ld", path}, {"z", "region.z"}});
  out->parser.state = 2;
  if (chunk != 0) out->parser.chunkSize = chunk;
  out->parser.readCorr(&out->data);
}

std::string ldFile(const std::string& text) {
  std::string path = scratchDir("corr") + "/region.ld";
  writeFile(path, text);
  return path;
}

const std::string kProgress = "\r- Reading SNP correlations         : ";

TEST(LdFile, ReadsOnlyTheUpperTriangle) {
  std::string path = ldFile("1 0.5 -0.25\n0.5 1 0.1\nthree words here\n");
  RunResult r = runInChild([&] {
    LdRead ld;
    readLd(path, 3, &ld);
    if (ld.data.corr != std::vector<double>{0.5, -0.25, 0.1} || ld.parser.state != 3) std::exit(3);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kProgress + "0.000%");
  // Anything on or left of the diagonal, a carriage return on the last row,
  // no line end at the end, and the bounds -1 and 1.
  LdRead ld;
  readLd(ldFile("NA -1 1\nNA NA 1e-1\n- x y\r"), 3, &ld);
  EXPECT_EQ(ld.data.corr, (std::vector<double>{-1, 1, 0.1}));
}

TEST(LdFile, ValuesAreStrtodsWhateverTheChunkSize) {
  const std::vector<std::string> texts = {
      "0.1",
      "-0.3333333333333333",
      "1e-5",
      "+0.5",
      "0x1p-1",
      "\t0.25",
      "5e-324",
      "1e-400",
      "-0",
      "0.1000000000000000055511151231257827021181583404541015625",
      "9.999999999999999e-1",
      ".5",
      "-.5",
      "1.",
      "0.30000000000000004",
      "2.2250738585072011e-308",
      "1E0",
      "-1",
      "0.000" + std::string(300, '0') + "1",
      "0." + std::string(400, '9'),
      "-0.99999999999999994448884876874217"};
  const uint32_t n = static_cast<uint32_t>(texts.size()) + 1;
  std::string text = "1";
  for (const std::string& t : texts) text += " " + t;
  text += "\n";
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j)
      text += (j <= i ? "x" : "0.5") + std::string(j + 1 < n ? " " : "\n");
  }
  std::string path = ldFile(text);
  for (size_t chunk : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(64), size_t(1000)}) {
    SCOPED_TRACE(chunk);
    LdRead ld;
    readLd(path, n, &ld, chunk);
    ASSERT_EQ(ld.data.corr.size(), CorrData::pairCount(n));
    for (size_t k = 0; k < texts.size(); ++k) {
      double expect = std::strtod(texts[k].c_str(), nullptr);
      EXPECT_TRUE(sameBits(ld.data.corr[k], expect)) << texts[k] << " " << ld.data.corr[k];
    }
    for (size_t k = texts.size(); k < ld.data.corr.size(); ++k) ASSERT_EQ(ld.data.corr[k], 0.5);
  }
}

TEST(LdFile, RandomDecimalsReadAsStrtodReadsThem) {
  // Decimal texts of every length up to 20 digits, with and without exponent,
  // all in [-1, 1]: the stored doubles are bit for bit strtod's.
  std::mt19937_64 rng(5);
  auto digits = [&](int count) {
    std::string d;
    for (int k = 0; k < count; ++k) d += char('0' + rng() % 10);
    return d;
  };
  const uint32_t n = 200;
  std::vector<std::string> texts;
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      std::string t = "x";
      if (j > i) {
        const int len = 1 + int(rng() % 20);
        switch (rng() % 4) {
          case 0:
            t = "0." + digits(len);
            break;
          case 1:
            t = digits(1) + "." + digits(len) + "e-" + std::to_string(1 + rng() % 40);
            break;
          case 2:
            t = digits(len) + "E-" + std::to_string(len + rng() % 20);
            break;
          default:
            t = "." + digits(len) + "e+0";
            break;
        }
        if (rng() % 2) t = "-" + t;
        texts.push_back(t);
      }
      text += t + (j + 1 < n ? " " : "\n");
    }
  }
  LdRead ld;
  readLd(ldFile(text), n, &ld);
  ASSERT_EQ(ld.data.corr.size(), texts.size());
  for (size_t k = 0; k < texts.size(); ++k) {
    ASSERT_TRUE(sameBits(ld.data.corr[k], std::strtod(texts[k].c_str(), nullptr))) << texts[k];
  }
}

// An n-SNP LD text whose fields right of the diagonal are value(i, j) (kept
// in file order in `values`), "1" on the diagonal and "x" left of it (never
// read); the last line ends with a line end when lastLineEnd.
struct TextTriangle {
  std::string text;
  std::vector<std::string> values;
};
template <class F>
TextTriangle textTriangle(uint32_t n, F value, bool lastLineEnd) {
  TextTriangle t;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      if (j > i) {
        t.values.push_back(value(i, j));
        t.text += t.values.back();
      } else {
        t.text += j == i ? "1" : "x";
      }
      if (j + 1 < n) t.text += ' ';
    }
    if (i + 1 < n || lastLineEnd) t.text += '\n';
  }
  return t;
}

// The read triangle is strtod's reading of the values, bit for bit.
void expectStrtodTriangle(const LdRead& ld, const std::vector<std::string>& values) {
  ASSERT_EQ(ld.data.corr.size(), values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    ASSERT_TRUE(sameBits(ld.data.corr[k], std::strtod(values[k].c_str(), nullptr))) << values[k];
  }
}

TEST(LdFile, LongRowsOfEveryWrittenFormReadAsStrtodReadsThem) {
  // Rows far longer than the reader's run of values, in the forms exports and
  // the simulator write: the triangle is strtod's, bit for bit.
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const char* formats[] = {"%.6g", "%.17g", "%.15g", "%.4f"};
  const uint32_t n = 1030;
  const TextTriangle t = textTriangle(
      n,
      [&](uint32_t, uint32_t) {
        char buf[64];
        const double v = unit(rng) * std::pow(10.0, -static_cast<double>(rng() % 330));
        std::snprintf(buf, sizeof buf, formats[rng() % 4], v);
        return std::string(buf);
      },
      true);
  LdRead ld;
  readLd(ldFile(t.text), n, &ld);
  expectStrtodTriangle(ld, t.values);
}

TEST(LdFile, ChunksOfAnySizeGiveStrtodsTriangle) {
  // Full-precision rows over many small chunks (fields across every chunk
  // edge), a field longer than a chunk in the middle (the buffer grows for
  // it), and no line end at the end: strtod's triangle every time.
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const uint32_t n = 400;
  const TextTriangle t = textTriangle(
      n,
      [&](uint32_t i, uint32_t j) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", unit(rng) * std::pow(10.0, -double(rng() % 40)));
        return i == 300 && j == 350 ? "0." + std::string(9000, '0') + "1" : std::string(buf);
      },
      false);
  const std::string path = ldFile(t.text);
  for (size_t chunk : {size_t(0), size_t(1), size_t(8192), size_t(12288)}) {
    SCOPED_TRACE(chunk);
    LdRead ld;
    readLd(path, n, &ld, chunk);
    expectStrtodTriangle(ld, t.values);
  }
}

TEST(LdFile, FaultsStopWithTheirMessage) {
  struct Case {
    std::string name;
    uint32_t n;
    std::string text;
    std::string err;  // F stands for the LD file's name
  };
  const std::string P = "\n\nError : ";
  const std::string rows7 =
      "x 0 0 0 0 0 0\nx x 0 0 0 0 0\nx x x 0 0 0 0\nx x x x 0 0 0\nx x x x x 0 0\n";
  const std::string rows5 = "x 1 0 0 0\nx x 1 0 0\nx x x 1 0\nx x x x 1\n";
  // A row longer than the reader's run of values, with one outside [-1, 1]
  // far into it.
  std::string row600 = "1";
  for (int j = 1; j < 600; ++j) row600 += j == 559 ? " -1.5" : " 0.5";
  // 210 rows of which the 200th ends after 150 fields, inside the part left
  // of the diagonal that is passed over 64 bytes at a time.
  std::string rows210;
  for (int i = 0; i < 210; ++i) {
    const int fields = i == 199 ? 150 : 210;
    for (int j = 0; j < fields; ++j) rows210 += j < i ? "x " : j == i ? "1 " : "0 ";
    rows210.back() = '\n';
  }
  // Files of many chunks with a fault deep inside one.
  std::string rows300, short300;
  for (int i = 0; i < 300; ++i) {
    for (int j = 0; j < 300; ++j) {
      rows300 += j < i ? "x" : j == i ? "1" : i == 250 && j == 280 ? "-1.5" : "0.25";
      if (i != 270 || j < 290) short300 += j < i ? "x " : j == i ? "1 " : "0.25 ";
      rows300 += j + 1 < 300 ? ' ' : '\n';
    }
    short300.back() = '\n';
  }
  const std::vector<Case> cases = {
      {"outside inside a run, before a bad field", 5, "1 0.1 1.5 x 0.2\n" + rows5,
       P + "Correlation 1.5000 between SNP 1 and SNP 3 in file 'F' is not between -1.0 and "
           "1.0!\n\n"},
      {"bad field inside a run, before an outside one", 5, "1 0.1 x 1.5 0.2\n" + rows5,
       P + "Expected a floating point value in line 1 column 3 of file 'F'!\n\n"},
      {"outside far into a long row", 600, row600 + "\n",
       P + "Correlation -1.5000 between SNP 1 and SNP 560 in file 'F' is not between -1.0 and "
           "1.0!\n\n"},
      {"NA right of the diagonal", 2, "1 NA\nx 1\n",
       P + "Missing floating point value in line 1 column 2 of file 'F'!\n\n"},
      {"above 1", 2, "1 1.00001\nx 1\n",
       P + "Correlation 1.0000 between SNP 1 and SNP 2 in file 'F' is not between -1.0 and "
           "1.0!\n\n"},
      {"below -1", 3, "1 0 0\nx 1 -1.25\nx x 1\n",
       P + "Correlation -1.2500 between SNP 2 and SNP 3 in file 'F' is not between -1.0 and "
           "1.0!\n\n"},
      {"not a number", 2, "1 nan\nx 1\n",
       P + "Expected a floating point value in line 1 column 2 of file 'F'!\n\n"},
      {"infinite", 2, "1 -inf\nx 1\n",
       P + "Expected a floating point value in line 1 column 2 of file 'F'!\n\n"},
      {"overflow", 2, "1 1e999\nx 1\n",
       P + "Expected a floating point value in line 1 column 2 of file 'F'!\n\n"},
      {"trailing text", 2, "1 0.5x\nx 1\n",
       P + "Expected a floating point value in line 1 column 2 of file 'F'!\n\n"},
      {"double blank right", 3, "1  0.5 0.2\nx 1 0\nx x 1\n",
       P + "Expected a floating point value in line 1 column 2 of file 'F'!\n\n"},
      {"double blank left shifts", 3, "1 0 0\nx 1 0\na  b c\n",
       P + "Expected a floating point value in line 3 column 4 of file 'F'!\n\n"},
      {"carriage return before the last row", 3, "1 0.5 0.2\r\nx 1 0\nx x 1\n",
       P + "Expected a floating point value in line 1 column 3 of file 'F'!\n\n"},
      {"row 6 of 7 has 4 fields", 7, rows7 + "x x x x\nx x x x x x x\n",
       P + "Different number of SNPs in file 'region.z' (7 SNPs) and file 'F'. Expected 7 SNPs "
           "in row 6 in file 'F' but encountered only 6 SNPs!\n\n"},
      {"row 200 of 210 ends in its skipped part", 210, rows210,
       P + "Different number of SNPs in file 'region.z' (210 SNPs) and file 'F'. Expected 210 "
           "SNPs in row 200 in file 'F' but encountered only 200 SNPs!\n\n"},
      {"row with n + 2 fields", 3, "1 0 0 0.5 0.5\nx 1 0\nx x 1\n",
       P + "Different number of SNPs in file 'region.z' (3 SNPs) and file 'F'. Expected 3 SNPs "
           "in row 1 in file 'F' but encountered only 5 SNPs!\n\n"},
      {"extra fields are checked first", 3, "1 0 0 0.5 2\nx 1 0\nx x 1\n",
       P + "Correlation 2.0000 between SNP 1 and SNP 5 in file 'F' is not between -1.0 and "
           "1.0!\n\n"},
      {"too few rows", 3, "1 0 0\nx 1 0\n",
       P + "Different number of SNPs in file 'region.z' (3 SNPs) and file 'F' (2 SNPs)!\n\n"},
      {"outside deep in a file of many chunks", 300, rows300,
       P + "Correlation -1.5000 between SNP 251 and SNP 281 in file 'F' is not between -1.0 "
           "and 1.0!\n\n"},
      {"short row deep in a file of many chunks", 300, short300,
       P + "Different number of SNPs in file 'region.z' (300 SNPs) and file 'F'. Expected 300 "
           "SNPs in row 271 in file 'F' but encountered only 290 SNPs!\n\n"},
      {"extra empty line", 2, "1 0\nx 1\n\n",
       P + "Different number of SNPs in file 'region.z' (2 SNPs) and file 'F'. Expected 2 SNPs "
           "in row 3 in file 'F' but encountered only 3 SNPs!\n\n"},
      {"empty file", 2, "",
       P + "Different number of SNPs in file 'region.z' (2 SNPs) and file 'F' (0 SNPs)!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = ldFile(c.text);
    for (size_t chunk : {size_t(0), size_t(3)}) {
      RunResult r = runInChild([&] {
        LdRead ld;
        readLd(path, c.n, &ld, chunk);
      });
      std::string err = c.err;
      for (size_t at; (at = err.find("'F'")) != std::string::npos;) err.replace(at + 1, 1, path);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, err);
      if (c.text.empty()) {
        EXPECT_EQ(r.out, "");
      }
    }
  }
}

// Standard output that shortens a file to `keep` bytes at its first write:
// the reader's progress line before row 0, once its first bytes are read.
class ShortenOnFirstWrite : public std::streambuf {
public:
  ShortenOnFirstWrite(std::string path, off_t keep) : path_(std::move(path)), keep_(keep) {}

protected:
  int overflow(int c) override {
    if (!done_ && truncate(path_.c_str(), keep_) != 0) std::exit(4);
    done_ = true;
    return c == EOF ? 0 : c;
  }

private:
  std::string path_;
  off_t keep_;
  bool done_ = false;
};

TEST(LdFile, ShortenedWhileReadStopsWithTheReadError) {
  // Cut inside a row and right after one: the run stops with the read error,
  // not with a message about the rows that the shorter file holds.
  const uint32_t n = 150;
  const TextTriangle t = textTriangle(
      n, [](uint32_t, uint32_t) { return "0.25"; }, true);
  const size_t rowEnd = t.text.find('\n', 30000) + 1;
  for (const size_t keep : {size_t(30000), rowEnd}) {
    SCOPED_TRACE(keep);
    const std::string path = ldFile(t.text);
    const RunResult r = runInChild([&] {
      ShortenOnFirstWrite out(path, static_cast<off_t>(keep));
      std::streambuf* const console = std::cout.rdbuf(&out);
      LdRead ld;
      readLd(path, n, &ld, 1000);
      std::cout.rdbuf(console);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n\nError : File '" + path + "' cannot be read: a read error occurred!\n\n");
  }
}

TEST(LdFile, ParserStateFileSetAndOpening) {
  RunResult r = runInChild([] {
    LdRead ld;
    ld.parser.readCorr(&ld.data);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\n\nError : LD file has not been set in SNP correlations parser!\n\n");
  r = runInChild([] {
    CorrData data;
    CorrParser parser;
    parser.state = 2;
    parser.regionfiles = Regionfiles(std::map<std::string, std::string>{{"z", "region.z"}});
    parser.readCorr(&data);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot find file with extension 'ld'!"), std::string::npos) << r.err;
  r = runInChild([] {
    LdRead ld;
    readLd("/nonexistent/region.ld", 2, &ld);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error : File '/nonexistent/region.ld' cannot be opened!\n\n");
}

TEST(LdFile, TriangleThatCannotBeAllocated) {
  // 316,228 SNPs need 400 GB of triangle; the (sparse) file is large enough
  // to ask for it, and the run stops with a message, not an exception.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on a failed allocation";
#endif
  std::ifstream mode("/proc/sys/vm/overcommit_memory");
  int overcommit = 0;
  mode >> overcommit;
  if (overcommit == 1) GTEST_SKIP() << "the system grants any allocation";
  std::string path = scratchDir("corr") + "/huge.ld";
  writeFile(path, "1\n");
  ASSERT_EQ(truncate(path.c_str(), 200LL << 30), 0);
  RunResult r = runInChild([&] {
    LdRead ld;
    readLd(path, 316228, &ld);
  });
  unlink(path.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\n\nError : Cannot allocate memory for the 49999915878 correlations of the "
            "316228 SNPs in file '" +
                path + "'!\n\n");
}

TEST(LdFile, ProgressEveryThousandRows) {
  const uint32_t n = 2001;
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) text += j + 1 < n ? "0 " : "0\n";
  }
  std::string path = ldFile(text);
  RunResult r = runInChild([&] {
    LdRead ld;
    readLd(path, n, &ld);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kProgress + "0.000%" + kProgress + "74.988%" + kProgress + "100.000%");
}

}  // namespace
