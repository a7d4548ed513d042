#pragma once
#include <Eigen/Dense>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/numeric.h"
#include "base/sumdata.h"
#include "model/chol.h"

// Result of a Bayes-factor evaluation. An evaluator writes logBF on success
// and status on failure, never both.
struct BF {
  static constexpr int kSuccess = 0;
  static constexpr int kResidualVariance = 2;  // residual variance not positive
  static constexpr int kNotPosDef = 3;         // correlation matrix not positive definite
  int status = kSuccess;
  double logBF = kMinusInf;
};

// Maximum-likelihood estimates of one configuration, in configuration order.
// logLik stays not-a-number (and the vectors empty) when no estimate exists.
struct ML {
  Eigen::VectorXd beta;
  Eigen::VectorXd se;
  Eigen::VectorXd z;
  Eigen::VectorXd p;  // two-sided p-values of z
  double logLik = kNaN;
};

// Evaluator of a causal configuration's natural-log Bayes factors (against no
// causal SNP), log-likelihoods and maximum-likelihood effects. Immutable; all
// operations are const, take no lock and, for configurations of up to
// kStackK SNPs, allocate nothing (except computeML), so every thread of the
// search may call them at once.
class Config {
public:
  // Configurations up to this size are evaluated in stack storage.
  static constexpr int kStackK = 10;
  // Work storage that binds to the Ref arguments below without a copy and
  // without heap allocation for up to kStackK SNPs.
  using SmallMatrix =
      Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, kStackK, kStackK>;
  using SmallVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, kStackK, 1>;
  using VectorRef = Eigen::Ref<const Eigen::VectorXd>;
  using MatrixRef = Eigen::Ref<const Eigen::MatrixXd>;

  Config(uint32_t nSamples, const std::vector<double>& priorVar)
      : nSamples(nSamples), priorVar(priorVar), nPriorVar(static_cast<uint32_t>(priorVar.size())) {}

  uint32_t nSamples;             // GWAS sample size n
  std::vector<double> priorVar;  // prior variances t_1..t_T of the effect sizes
  uint32_t nPriorVar;            // T

  // The one-SNP Bayes factor of a region: the small form with small effects,
  // the large form otherwise.
  void singleSNP_BF(double z, bool smallEffects, BF* bf) const {
    if (smallEffects) {
      singleSNP_BF_small(z, bf);
    } else {
      singleSNP_BF_large(z, bf);
    }
  }

  // Small effects (residual variance 1, first prior variance only).
  void singleSNP_BF_small(double z, BF* bf) const;
  // Status 3 when R (or M = I/t_1 + n R) is not positive definite or holds a
  // value that is not finite.
  void multipleSNPs_BF_small4(const VectorRef& z, const MatrixRef& R, BF* bf) const;
  // From a ready Cholesky summary; minus infinity when it is invalid.
  double multipleSNPs_BF_smallChol(const Chol::SummaryBF& s) const;
  // The configuration of s plus one SNP with z-score zNew and correlations r
  // (configuration order) with the configuration's SNPs; s is not changed.
  double multipleSNPs_BF_smallAdd(double zNew, const VectorRef& r, const Chol::SummaryBF& s) const;
  // The configuration with z-vector z whose factor the caller has already put
  // into s->L (see Chol::extract); also stores its v and logDet in s.
  double multipleSNPs_BF_smallDelete(const VectorRef& z, Chol::SummaryBF* s) const;

  // Large effects: residual variance estimated from the configuration, Bayes
  // factor averaged over all prior variances. Status 2: residual variance not
  // positive; status 3: R not positive definite, its determinant too small, or
  // a value of R that is not finite.
  void singleSNP_BF_large(double z, BF* bf) const;
  void multipleSNPs_BF_large(const VectorRef& z, const MatrixRef& R, BF* bf) const;

  // Log-likelihoods (minus infinity when not computable).
  double singleSNP_loglik(double z) const;
  double multipleSNPs_loglik(const VectorRef& z, const MatrixRef& R) const;

  // Maximum-likelihood effects; with stdEffects false they are divided by the
  // SNPs' dosage standard deviations sd. Returns BF::kSuccess, or, leaving ml
  // untouched, why no estimate exists: BF::kNotPosDef (R not positive
  // definite) or BF::kResidualVariance (z'R^-1 z >= n).
  int computeML(const VectorRef& z, const MatrixRef& R, const VectorRef& sd, bool stdEffects,
                ML* ml) const;

  // Part of the interface; not called by the program.
  // The one-SNP log-likelihood for a one-SNP slice, the several-SNP one
  // otherwise.
  double computeLogLik(const SumData& d) const;

private:
  void checkPreconditions() const;
  bool settledBeforeFactoring(const VectorRef& z, const MatrixRef& R, BF* bf) const;
  double averageOverPriorVar(const double* l) const;
};
