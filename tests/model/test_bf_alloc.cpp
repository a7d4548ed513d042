// The search calls the Bayes-factor forms millions of times from every
// thread: for the usual configuration sizes they must not touch the heap.
// Heap use is counted by wrapping the C allocator of this test program
// (not possible under the address sanitizer, which owns the allocator).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "common/bf_util.h"
#include "common/search_fixture.h"
#include "model/chol.h"
#include "model/config.h"
#include "model/hashtable.h"
#include "model/move.h"

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
bool gCounting = false;
long gAllocations = 0;
void note() {
  if (gCounting) ++gAllocations;
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(size_t m, size_t n) {
  note();
  return __libc_calloc(m, n);
}
void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
int posix_memalign(void** p, size_t alignment, size_t n) {
  note();
  *p = __libc_memalign(alignment, n);
  return *p ? 0 : ENOMEM;
}
void* aligned_alloc(size_t alignment, size_t n) {
  note();
  return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
  note();
  return __libc_memalign(alignment, n);
}
}

// Number of heap allocations made while fn runs.
template <class Fn>
long allocationsDuring(Fn&& fn) {
  gAllocations = 0;
  gCounting = true;
  fn();
  gCounting = false;
  return gAllocations;
}
#endif

TEST(BayesFactorHeap, HotFormsAllocateNothingUpToTheStackSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
  // The counter sees both kinds of heap use.
  ASSERT_GT(allocationsDuring([] { std::vector<double> v(100); }), 0);
  ASSERT_GT(allocationsDuring([] { Eigen::MatrixXd m(3, 3); }), 0);

  const uint32_t n = 10000;
  const Config small(n, {0.0025});
  const Config large(n, {0.0025, 0.01, 0.04, 0.16});
  for (int k = 1; k <= Config::kStackK; ++k) {
    SCOPED_TRACE(k);
    const Eigen::MatrixXd Rall = bftest::randomCorr(k + 1, k);
    const Eigen::VectorXd zall = bftest::randomZ(k + 1, k);
    // The caller's work storage: exact-size, stack-sized, and blocks of both.
    const Eigen::MatrixXd R = Rall.topLeftCorner(k, k);
    const Eigen::VectorXd z = zall.head(k);
    const Config::SmallMatrix Rs = R;
    const Config::SmallVector zs = z;
    SumData d;
    d.z = z;
    d.R = R;
    Chol::SummaryBF s;
    Chol().getSummaryBF(false, d, n, 0.0025, &s);
    ASSERT_FALSE(s.invalid);
    const Eigen::VectorXd r = Rall.col(k).head(k);
    double sink = 0.0;
    const long count = allocationsDuring([&] {
      BF a, b, c, e, f, g;
      small.singleSNP_BF_small(z(0), &a);
      large.singleSNP_BF_large(z(0), &b);
      small.multipleSNPs_BF_small4(z, R, &c);
      small.multipleSNPs_BF_small4(zs, Rs, &c);
      small.multipleSNPs_BF_small4(zall.head(k), Rall.topLeftCorner(k, k), &c);
      large.multipleSNPs_BF_large(z, R, &e);
      large.multipleSNPs_BF_large(zs, Rs, &f);
      large.multipleSNPs_BF_large(zall.head(k), Rall.topLeftCorner(k, k), &g);
      sink += a.logBF + b.logBF + c.logBF + e.logBF + f.logBF + g.logBF;
      sink += small.multipleSNPs_BF_smallChol(s);
      sink += small.multipleSNPs_BF_smallAdd(zall(k), r, s);
      sink += small.multipleSNPs_BF_smallAdd(zall(k), Rall.col(k).head(k), s);
      sink += small.multipleSNPs_BF_smallDelete(z, &s);
      sink += small.multipleSNPs_loglik(z, R) + small.singleSNP_loglik(z(0));
    });
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(std::isfinite(sink));
  }
#endif
}

// A search step scores its delete neighbours in its serial preparation and
// the others on the team, then draws its proposals and offers the rest to
// the store. Once a first step at the same configuration has given the work
// storage its room (and the store its neighbours), a step allocates only per
// step, on every path, however many neighbours it scores: preparing it at
// most once (the step's evaluator, with its copy of the prior variances),
// and the whole step once more per drawn proposal (its set), besides what the
// OpenMP runtime allocates for the parallel region itself.
TEST(BayesFactorHeap, SearchStepAllocatesNothingPerNeighbour) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
  struct Case {
    const char* name;
    bool large;
    IntSet C;
    uint32_t K;
  };
  const Case cases[] = {
      {"full matrix, small effects", false, {2, 9, 17}, 5},
      {"full matrix, large effects", true, {2, 9, 17, 25, 33}, 6},
      {"Cholesky updates", false, {2, 9, 17, 25, 33}, 6},
      {"Cholesky updates, no add move", false, {2, 9, 17, 25, 33, 38}, 6},
  };
  searchtest::RegionSpec shape;
  shape.nSnps = 40;
  shape.seed = 3;
  const sim::SimRegion region = searchtest::simulate(shape);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = searchtest::makeData(region, c.K, c.large);
    IntSet S;
    for (uint32_t s = 0; s < 40; ++s) S.insert(s);
    Move move;
    Hashtable ht;
#pragma omp parallel num_threads(1)
    move(c.C, S, *data, &ht);
    const long count = allocationsDuring([&] { move.prepare(c.C, S, *data, ht); });
    EXPECT_LE(count, 1);
    EXPECT_EQ(move.nDel, c.C.size());
    int scored = 0;
    for (double v : move.deleteNbh.logPost) scored += std::isfinite(v) ? 1 : 0;
    EXPECT_EQ(scored, static_cast<int>(c.C.size()));
    // The whole step (preparation, scoring of every neighbour, draws and
    // offers) at the same configuration: its neighbours are held already.
    // A region with no work (its thread passes a barrier) for the runtime's part.
    const long runtime = allocationsDuring([&] {
#pragma omp parallel num_threads(1)
      move.barrier.wait();
    });
    const long wholeStep = allocationsDuring([&] {
#pragma omp parallel num_threads(1)
      move(c.C, S, *data, &ht);
    });
    EXPECT_LE(wholeStep - runtime, 1 + static_cast<long>(move.proposals.configs.size()));
  }
#endif
}
