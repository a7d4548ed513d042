#pragma once
// Region simulator, the region model: makes fine-mapping inputs (GWAS summary
// statistics and SNP correlations of one genomic region) that are
// deterministic from a seed. simwriters.h writes them in the program's input
// formats.
//
// Two ways to make a region:
//  - genotype mode (default): haplotypes are copied from a small set of founder
//    haplotypes with switches along the region (a copying model), so
//    neighbouring SNPs are correlated, some almost perfectly; n individuals
//    get two haplotypes each, a phenotype is drawn from a few causal SNPs plus
//    normal noise, and beta, se and maf come from per-SNP least-squares
//    regressions on the minor-allele dosage. R is the sample correlation of
//    the same dosages, so the allele coding of beta and R agree.
//  - direct mode (SimParams::direct): no individuals. The SNPs follow a
//    first-order autoregressive chain with per-step correlations rho[k]
//    (blocks of strong, sometimes near-perfect LD separated by weak steps), so
//    corr(i, j) = rho[i+1] * ... * rho[j]. This matrix is positive definite
//    whenever every |rho| < 1, and its Cholesky factor is bidiagonal, so
//    z = sqrt(n) R b + N(0, R) costs O(m) per causal SNP: the noise is the
//    chain itself. Regions of tens of thousands of SNPs take well under a
//    second; the dense R is kept only for small regions, the writers compute
//    rows on the fly.
//
// All random draws come from std::mt19937_64 through the simulator's own
// uniform and normal transforms, not the library's distribution classes, so a
// seed gives the same region with every standard library (up to last-bit
// differences of log, sin, cos and exp between math libraries).
#include <Eigen/Dense>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SimParams {
  uint32_t nSamples = 5000;  // GWAS sample size n
  uint32_t nSnps = 200;      // SNPs m in the region
  uint32_t nCausal = 2;      // causal SNPs (ignored when `causal` is given)
  // Effects are in standard-deviation units (per SD of the dosage, the noise
  // having variance 1), so a causal SNP's z is about sqrt(n) * effect.
  double effectSize = 0.05;
  // Makes the first causal SNP's effect `largeEffectSize`, so that its z^2/n
  // is well above 0.0101 (1 / (z^2/n + 1) < 0.99).
  bool largeEffects = false;
  double largeEffectSize = 0.25;
  std::vector<uint32_t> causal;  // explicit causal SNP indexes (0-based), optional
  std::vector<double> effects;   // explicit effects, one per causal SNP, optional
  uint64_t seed = 1;
  bool direct = false;  // autoregressive-chain mode, no individuals
  // Keep the n x m dosage matrix and the phenotype in the region (genotype mode).
  bool keepGenotypes = false;
  // Genotype mode: founder haplotypes, chance per SNP that a haplotype switches
  // founder, chance per copied allele that it mutates, chance that a SNP
  // repeats the previous SNP's founder alleles with no switch in between
  // (near-perfect LD), chance that it repeats them with one or two founders
  // changed (strong LD).
  uint32_t nFounders = 24;
  double switchRate = 0.02;
  double mutationRate = 0.001;
  double duplicateRate = 0.15;
  double similarRate = 0.3;
  // Direct mode: keep the dense R when m is at most this.
  uint32_t denseLimit = 2000;
  std::string chromosome = "1";
  uint32_t firstPosition = 1000000;
  std::string rsidPrefix = "rs";  // rsid i is rsidPrefix + (firstRsid + i)
  uint32_t firstRsid = 1000;
};

struct SimRegion {
  uint32_t nSamples = 0;
  std::vector<std::string> rsid, chromosome, allele1, allele2;
  std::vector<uint32_t> position;
  // Per SNP: frequency of allele2 (the counted, minor allele), in (0, 0.5];
  // marginal effect of one copy of allele2, its standard error, z = beta / se
  // (exactly that quotient of the two doubles).
  Eigen::VectorXd maf, beta, se, z;
  std::vector<uint32_t> causal;   // causal SNP indexes, ascending
  Eigen::VectorXd causalEffects;  // standardised effects in the order of `causal`
  // Correlation matrix of the allele2 dosages (unit diagonal). Empty in direct
  // mode above SimParams::denseLimit; use corr() / corrRow() then.
  Eigen::MatrixXd R;
  // Direct mode: rho[k] = corr(k - 1, k) (rho[0] unused); corr(i, j) is
  // chainSign[i] * chainSign[j] * exp(-|chainLog[j] - chainLog[i]|) with the
  // prefix sums chainLog[k] = sum of log|rho[1..k]| and prefix sign products
  // chainSign, which is the product of the steps between i and j and exactly
  // symmetric.
  Eigen::VectorXd rho, chainLog, chainSign;
  Eigen::MatrixXd genotypes;  // n x m allele2 dosages, with keepGenotypes
  Eigen::VectorXd phenotype;  // n, with keepGenotypes

  uint32_t nSnps() const { return static_cast<uint32_t>(rsid.size()); }
  double corr(uint32_t i, uint32_t j) const;
  // Row i of R into out[0 .. m-1].
  void corrRow(uint32_t i, double* out) const;
};

SimRegion simulateRegion(const SimParams& params);

}  // namespace sim
