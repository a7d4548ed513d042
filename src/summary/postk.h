#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "base/log.h"

// The posterior on the number of causal SNPs k = 0 .. K of one region: log
// masses after init, probabilities after compute.
class Postk {
public:
  std::vector<double> postK;

  // Copies the log masses; entry 0 becomes log(priorK0) with a prior on the
  // empty model, minus infinity otherwise.
  void init(bool hasPriorK0, double priorK0, const std::vector<double>& logPostK);
  // Normalises log masses into probabilities in place.
  void convertLogProb(std::vector<double>* v);
  // Normalises postK and prints the posterior-on-k lines.
  void compute(Log& log);
  void print(const std::vector<double>& p, Log& log) const;
  // (k, probability) pairs, probabilities renormalised over k >= 1 (k = 0 gets
  // 0), sorted by probability descending, smaller k first among ties.
  std::vector<std::pair<uint32_t, double>> getSorted(bool unused = false) const;

  // Part of the interface; not called by the program.
  // The largest element of a non-empty v (not-a-number for an empty one).
  double getMax(const std::vector<double>* v) const;
  // shift + log sum exp(v_i - shift).
  double getNormConstant(double shift, const std::vector<double>* v) const;
};
