// Speed of the Bayes-factor forms, Cholesky summaries and factor downdates
// for configurations of k = 1..10 SNPs (one core).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <random>
#include <vector>

#include "model/chol.h"
#include "model/config.h"

namespace {

constexpr uint32_t kN = 10000;
const std::vector<double> kSmallPrior{0.0025};
const std::vector<double> kLargePrior{0.0025, 0.01, 0.04, 0.16};

// A correlation matrix of k SNPs from simulated genotype-like data with
// neighbouring columns correlated, and z-scores of moderate size.
struct Fixture {
  Eigen::MatrixXd R;
  Eigen::VectorXd z;
  explicit Fixture(int k, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd;
    const int rows = 200;
    Eigen::MatrixXd X(rows, k);
    for (int i = 0; i < rows; ++i) {
      double prev = nd(gen);
      for (int j = 0; j < k; ++j) {
        prev = 0.5 * prev + nd(gen);
        X(i, j) = prev;
      }
    }
    X.rowwise() -= X.colwise().mean();
    Eigen::VectorXd norms = X.colwise().norm();
    for (int j = 0; j < k; ++j) X.col(j) /= norms(j);
    R = X.transpose() * X;
    z.resize(k);
    for (int j = 0; j < k; ++j) z(j) = 2.0 + nd(gen);
  }
};

SumData sumData(const Fixture& f) {
  SumData d;
  d.z = f.z;
  d.R = f.R;
  return d;
}

void BM_singleSNP_BF_small(benchmark::State& st) {
  Config cfg(kN, kSmallPrior);
  double z = 3.0;
  for (auto _ : st) {
    BF bf;
    benchmark::DoNotOptimize(z);
    cfg.singleSNP_BF_small(z, &bf);
    benchmark::DoNotOptimize(bf);
  }
}
BENCHMARK(BM_singleSNP_BF_small);

void BM_singleSNP_BF_large(benchmark::State& st) {
  Config cfg(kN, kLargePrior);
  double z = 3.0;
  for (auto _ : st) {
    BF bf;
    benchmark::DoNotOptimize(z);
    cfg.singleSNP_BF_large(z, &bf);
    benchmark::DoNotOptimize(bf);
  }
}
BENCHMARK(BM_singleSNP_BF_large);

void BM_multipleSNPs_BF_small4(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  Config cfg(kN, kSmallPrior);
  for (auto _ : st) {
    BF bf;
    cfg.multipleSNPs_BF_small4(f.z, f.R, &bf);
    benchmark::DoNotOptimize(bf);
  }
}
BENCHMARK(BM_multipleSNPs_BF_small4)->DenseRange(1, 10);

void BM_multipleSNPs_BF_large(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  Config cfg(kN, kLargePrior);
  for (auto _ : st) {
    BF bf;
    cfg.multipleSNPs_BF_large(f.z, f.R, &bf);
    benchmark::DoNotOptimize(bf);
  }
}
BENCHMARK(BM_multipleSNPs_BF_large)->DenseRange(1, 10);

void BM_multipleSNPs_BF_smallChol(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  Config cfg(kN, kSmallPrior);
  Chol chol;
  Chol::SummaryBF s;
  chol.getSummaryBF(false, sumData(f), kN, kSmallPrior[0], &s);
  for (auto _ : st) benchmark::DoNotOptimize(cfg.multipleSNPs_BF_smallChol(s));
}
BENCHMARK(BM_multipleSNPs_BF_smallChol)->DenseRange(1, 10);

// Scores the configuration of k SNPs plus one, from the summary of k SNPs.
void BM_multipleSNPs_BF_smallAdd(benchmark::State& st) {
  const int k = static_cast<int>(st.range(0));
  Fixture f(k + 1);
  Config cfg(kN, kSmallPrior);
  Chol chol;
  Chol::SummaryBF s;
  SumData d;
  d.z = f.z.head(k);
  d.R = f.R.topLeftCorner(k, k);
  chol.getSummaryBF(false, d, kN, kSmallPrior[0], &s);
  Eigen::VectorXd r = f.R.col(k).head(k);
  const double zNew = f.z(k);
  for (auto _ : st) benchmark::DoNotOptimize(cfg.multipleSNPs_BF_smallAdd(zNew, r, s));
}
BENCHMARK(BM_multipleSNPs_BF_smallAdd)->DenseRange(1, 10);

// Scores the configuration of k SNPs from the factor of k + 1 SNPs reduced by
// one (the reduction itself is in BM_extract).
void BM_multipleSNPs_BF_smallDelete(benchmark::State& st) {
  const int k = static_cast<int>(st.range(0));
  Fixture f(k);
  Config cfg(kN, kSmallPrior);
  Chol chol;
  Chol::SummaryBF s;
  chol.getSummaryBF(false, sumData(f), kN, kSmallPrior[0], &s);
  for (auto _ : st) benchmark::DoNotOptimize(cfg.multipleSNPs_BF_smallDelete(f.z, &s));
}
BENCHMARK(BM_multipleSNPs_BF_smallDelete)->DenseRange(1, 10);

void BM_getSummaryBF(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  SumData d = sumData(f);
  Chol chol;
  Chol::SummaryBF s;
  for (auto _ : st) {
    chol.getSummaryBF(false, d, kN, kSmallPrior[0], &s);
    benchmark::DoNotOptimize(s.logDet);
  }
}
BENCHMARK(BM_getSummaryBF)->DenseRange(1, 10);

// Removal of the first variable (the most rotations) from a k x k factor,
// including the copy of the factor that the caller's work space needs.
void BM_extract(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  Chol chol;
  Chol::SummaryBF s;
  chol.getSummaryBF(false, sumData(f), kN, kSmallPrior[0], &s);
  Eigen::MatrixXd work(s.L.rows(), s.L.cols());
  Eigen::MatrixXd reduced;
  std::vector<double> rot;
  for (auto _ : st) {
    work = s.L;
    chol.extract(0, work, &reduced, &rot);
    benchmark::DoNotOptimize(reduced.data());
  }
}
BENCHMARK(BM_extract)->DenseRange(1, 10);

void BM_multipleSNPs_loglik(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  Config cfg(kN, kSmallPrior);
  for (auto _ : st) benchmark::DoNotOptimize(cfg.multipleSNPs_loglik(f.z, f.R));
}
BENCHMARK(BM_multipleSNPs_loglik)->DenseRange(1, 10);

}  // namespace

BENCHMARK_MAIN();
