#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/configstats.h"

struct RNG;

// Posterior effects and heritability of one configuration at a time: for each
// prior variance t of the grid, V_t = (I/t + (n/s2) R)^-1 and
// mu_t = (sqrt(n)/s2) V_t z, their averages over the grid (rescaled to the
// Z file's effect scale unless effects stay standardised), and the
// heritability beta' R beta: its mean, and the SD and 95% interval of 1000
// draws averaged over the grid.
//
// One kernel serves one thread; it keeps scratch storage per configuration
// size, so that after the first configuration of each size the work allocates
// nothing but the result fields of the record (and, beyond Config::kStackK
// SNPs, one work vector of the eigen solver).
class PostPar {
public:
  static constexpr int kDraws = 1000;

  PostPar(std::vector<double> priorVar, uint32_t nSamples, bool stdEffects);
  ~PostPar();
  PostPar(const PostPar&) = delete;
  PostPar& operator=(const PostPar&) = delete;

  // Residual variance 1 - z'R^-1 z / n (R^-1 the dense LU inverse); 1 for the
  // empty configuration.
  double residualVariance(const Eigen::Ref<const Eigen::MatrixXd>& R,
                          const Eigen::Ref<const Eigen::VectorXd>& z);

  // Fills config's postVcovs and postMeans (appended, one per prior variance,
  // standardised scale), postVcov and postMean (grid averages, divided by the
  // dosage SDs sd unless effects stay standardised) and h2, h2Sd, h2Lower,
  // h2Upper. z, sd and R belong to config's SNPs in ascending index order; the
  // k x 1000 normal draws come from rng, draw by draw.
  void compute(const Eigen::Ref<const Eigen::VectorXd>& z,
               const Eigen::Ref<const Eigen::VectorXd>& sd,
               const Eigen::Ref<const Eigen::MatrixXd>& R, double s2, RNG* rng,
               ConfigStats* config);

  // The kernel's own storage for one configuration's z-scores, dosage SDs and
  // correlations, for callers that slice the region for each configuration.
  struct Slice {
    Eigen::VectorXd z, sd;
    Eigen::MatrixXd R;
  };
  Slice& slice(Eigen::Index k);

  struct Scratch;

private:
  Scratch& scratch(Eigen::Index k);

  void computePostCov(const Eigen::Ref<const Eigen::MatrixXd>& R, double s2, Scratch& ws,
                      ConfigStats* config) const;
  void computePostMean(const Eigen::Ref<const Eigen::VectorXd>& z, double s2, Scratch& ws,
                       ConfigStats* config) const;
  void averagePostMeanVcov(const Eigen::Ref<const Eigen::VectorXd>& sd, ConfigStats* config) const;
  void computeHerit(const Eigen::Ref<const Eigen::MatrixXd>& R, RNG* rng, Scratch& ws,
                    ConfigStats* config) const;
  bool sampleHerit(const Eigen::Ref<const Eigen::MatrixXd>& R, RNG* rng, Scratch& ws,
                   const ConfigStats& config, double* expected) const;

  std::vector<double> priorVar_;
  double n_;
  bool stdEffects_;
  std::vector<std::unique_ptr<Scratch>> byK_;
  std::vector<double> draws_;  // the heritability draws and their work space
};

// Sample standard deviation by two passes (divisor n - 1); 0 for fewer
// than two values.
double sampleSd(const double* x, size_t n);

// The element at 0-based position index (below n) of values[0 .. n) in
// ascending order; values and work (n values) are overwritten.
double selectAt(double* values, size_t n, size_t index, double* work);

// The element at 0-based position floor(n p) of the values in ascending
// order (not-a-number for none).
double percentile(const double* values, size_t n, double p);

// What percentile gives for pLow and for pHigh (a short tail at each end,
// such as 0.025 and 0.975), from one pass over x, which stays as it is;
// work holds 3n values.
void tailPercentiles(const double* x, size_t n, double pLow, double pHigh, double* work,
                     double* low, double* high);
