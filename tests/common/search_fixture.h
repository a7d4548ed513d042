#pragma once
// Region data for the search tests, assembled in memory from a simulated region
// (no files), and the exhaustive enumeration of a small region's configurations.
#include <omp.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "common/data_fixture.h"
#include "input/data.h"
#include "model/config.h"
#include "model/search.h"
#include "simregion.h"

namespace searchtest {

struct RegionSpec {
  uint32_t nSnps = 30;
  uint32_t nCausal = 3;
  uint32_t K = 3;
  bool large = false;  // large effects: the large-effect forms over a prior grid
  uint64_t seed = 7;
  uint32_t nSamples = 5000;
  double effect = 0.05;
  double corrConfig = 0.95;
  bool direct = false;
};

inline std::unique_ptr<Data> makeData(const sim::SimRegion& region, uint32_t K, bool large,
                                      double corrConfig = 0.95,
                                      const std::vector<double>& snpPriors = {}) {
  fixture::DataOptions o;
  o.snpPriors = snpPriors;
  o.K = K;
  if (large) o.priorVar = {0.0025, 0.01, 0.04};
  o.smallEffects = !large;
  o.corrConfig = o.maxCorr = corrConfig;
  o.countUsed = true;
  return fixture::regionData(region, o);
}

// A search seeds its engines (the starting SNP and the proposal draws) from the
// clock; tests seed both so that a run, and what it visits, repeats exactly for
// a given team size.
inline void seedSearch(Search& search, uint32_t seed) {
  search.rng.engine.seed(seed);
  search.move.rng.engine.seed(seed + 1);
}

inline sim::SimRegion simulate(const RegionSpec& shape) {
  sim::SimParams p;
  p.nSamples = shape.nSamples;
  p.nSnps = shape.nSnps;
  p.nCausal = shape.nCausal;
  p.effectSize = shape.effect;
  p.largeEffects = shape.large;
  p.seed = shape.seed;
  p.direct = shape.direct;
  return sim::simulateRegion(p);
}

// A region made by hand: the given z-scores (beta = z, se = 1) and correlations.
inline sim::SimRegion handRegion(const std::vector<double>& z, const Eigen::MatrixXd& R,
                                 uint32_t n = 10000) {
  sim::SimRegion r;
  r.nSamples = n;
  const auto m = static_cast<Eigen::Index>(z.size());
  r.maf.setConstant(m, 0.3);
  r.se.setOnes(m);
  r.z = Eigen::Map<const Eigen::VectorXd>(z.data(), m);
  r.beta = r.z;
  for (Eigen::Index i = 0; i < m; ++i) {
    r.rsid.push_back("rs" + std::to_string(i + 1));
    r.chromosome.push_back("1");
    r.allele1.push_back("A");
    r.allele2.push_back("G");
    r.position.push_back(static_cast<uint32_t>(100 + i));
  }
  r.R = R;
  return r;
}

// Ten SNPs whose first three have correlations r(0,1) = r(1,2) = 0.9 and
// r(0,2) = -0.9: every pair passes the default threshold, but the three
// together have a correlation matrix that is not positive definite (its
// smallest eigenvalue is -0.8), as an LD matrix from a reference panel can
// be. Their z-scores (|z| <= 3) lie along that eigenvector. With n = 3000 and
// prior variance 0.0004 (--prior-std 0.02), I/t + n R stays positive
// definite, so only a test of R itself keeps the three out. The other pairs
// have |r| <= 0.05, and every set without all three is positive definite.
inline sim::SimRegion indefiniteRegion() {
  sim::SimParams p;
  p.nSnps = 10;
  p.nSamples = 3000;
  p.seed = 5;
  sim::SimRegion reg = sim::simulateRegion(p);
  const double z[10] = {3.0, -3.0, 3.0, 3.0, -2.9, 2.8, -3.0, 2.7, -2.6, 3.0};
  reg.R.resize(10, 10);
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) reg.R(i, j) = i == j ? 1.0 : ((i + j) % 2 == 0 ? 0.05 : -0.03);
    reg.se[i] = 0.01;
    reg.beta[i] = z[i] * 0.01;
    reg.z[i] = z[i];
  }
  reg.R(0, 1) = reg.R(1, 0) = 0.9;
  reg.R(1, 2) = reg.R(2, 1) = 0.9;
  reg.R(0, 2) = reg.R(2, 0) = -0.9;
  return reg;
}

// Ten SNPs whose first three have correlations r(0,1) = r(1,2) = 0.9 and
// r(0,2) = 0.621: a positive definite correlation matrix (its smallest
// eigenvalue is 0.00038), but their z-scores (2, -2, 2) lie along its weak
// direction, so that z'R^-1 z = 28884 is far above n = 5000: a residual
// variance below 0, z-scores that these correlations cannot produce, as LD
// from a reference panel that does not quite fit the GWAS can give. With the
// prior variance 0.0025 (the default --prior-std 0.05) the small form scores
// the three at a log10 Bayes factor of 28.7. The three are uncorrelated with
// the other seven (|r| <= 0.05 among those), so every set holding the three
// is positive definite, and every set without all three has z'R^-1 z below
// 200.
inline sim::SimRegion overfitRegion() {
  sim::SimParams p;
  p.nSnps = 10;
  p.nSamples = 5000;
  p.seed = 6;
  sim::SimRegion reg = sim::simulateRegion(p);
  reg.R.resize(10, 10);
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const bool inTriple = i < 3 || j < 3;
      reg.R(i, j) = i == j ? 1.0 : (inTriple ? 0.0 : ((i + j) % 2 == 0 ? 0.05 : -0.03));
    }
    reg.z[i] = i % 2 == 0 ? 2.0 : -2.0;
    reg.se[i] = 0.01;
    reg.beta[i] = reg.z[i] * 0.01;
  }
  reg.R(0, 1) = reg.R(1, 0) = 0.9;
  reg.R(1, 2) = reg.R(2, 1) = 0.9;
  reg.R(0, 2) = reg.R(2, 0) = 0.621;
  return reg;
}

// Whether the search scores a set (independently of the program's
// factorisation): its correlation matrix is positive definite and
// z'R^-1 z is below n, from the eigenvalues.
inline bool corrAdmissible(const Data& data, const IntSet& set) {
  const Eigen::Index k = static_cast<Eigen::Index>(set.size());
  if (k == 0) return true;
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(k, k);
  data.corrData.getR(set, false, R);
  Eigen::VectorXd z(k);
  data.sumStatsData.getZ(set, z);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(R);
  if (!(es.eigenvalues().minCoeff() > 0)) return false;
  const Eigen::VectorXd p = es.eigenvectors().transpose() * z;
  return (p.array().square() / es.eigenvalues().array()).sum() < data.nSamples;
}

// Log posterior of a configuration as the search scores it: one-SNP sets by
// the one-SNP forms, larger ones by the several-SNP forms on their z-scores and
// correlation matrix (minus infinity for a pair above the threshold or a set
// that corrAdmissible refuses).
inline double referenceLogPost(const Data& data, const IntSet& set) {
  const Config cfg(data.nSamples, data.values.priorVar);
  BF bf;
  if (set.size() == 1) {
    const double z = data.sumStatsData.stats.at(*set.begin()).z;
    if (data.smallEffects) {
      cfg.singleSNP_BF_small(z, &bf);
    } else {
      cfg.singleSNP_BF_large(z, &bf);
    }
  } else {
    SumData d;
    data.sumStatsData.getZ(set, &d);
    data.corrData.getR(&d);
    if (d.corrExceeded || !corrAdmissible(data, set)) {
      return -std::numeric_limits<double>::infinity();
    }
    if (data.smallEffects) {
      cfg.multipleSNPs_BF_small4(d.z, d.R, &bf);
    } else {
      cfg.multipleSNPs_BF_large(d.z, d.R, &bf);
    }
  }
  if (!std::isfinite(bf.logBF)) return -std::numeric_limits<double>::infinity();
  return bf.logBF + data.priork.getProbConfig(set);
}

// Every configuration of 1 .. K of the region's SNPs.
inline void forEachConfig(uint32_t m, uint32_t K, const std::function<void(const IntSet&)>& fn) {
  std::vector<uint32_t> idx;
  std::function<void(uint32_t)> rec = [&](uint32_t from) {
    if (!idx.empty()) fn(IntSet(idx.begin(), idx.end()));
    if (idx.size() == K) return;
    for (uint32_t s = from; s < m; ++s) {
      idx.push_back(s);
      rec(s + 1);
      idx.pop_back();
    }
  };
  rec(0);
}

}  // namespace searchtest
