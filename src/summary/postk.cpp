/*
 * Holds the posterior on the number of causal SNPs for one region. init stores log masses and sets
 * entry 0 from the prior on the empty model. compute normalises them into probabilities and prints
 * them to standard output and the log. getSorted reads postK on the probability scale, so it needs
 * compute to have run first.
 */
#include "summary/postk.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "base/numeric.h"

namespace {

// Three significant digits in the classic locale, so 0.123456 gives "0.123" and 0.00001 gives
// "1e-05"; not-a-number gives "NA".
std::string fmt(double x) {
  if (std::isnan(x)) return "NA";
  std::ostringstream ss;
  ss.imbue(std::locale::classic());
  ss.precision(3);
  ss << x;
  return ss.str();
}

}  // namespace

void Postk::init(bool hasPriorK0, double priorK0, const std::vector<double>& logPostK) {
  postK = logPostK;
  // An empty input still gets the k = 0 entry.
  if (postK.empty()) postK.resize(1);
  // Minus infinity becomes probability 0 after normalising.
  postK[0] = hasPriorK0 ? std::log(priorK0) : kMinusInf;
}

void Postk::convertLogProb(std::vector<double>* v) {
  if (v->empty()) return;
  // Subtracting the log sum first: {log 1, log 3} becomes {0.25, 0.75}.
  const double L = logSumExp(*v);
  for (double& x : *v) x = std::exp(x - L);
}

void Postk::compute(Log& log) {
  convertLogProb(&postK);
  print(postK, log);
}

void Postk::print(const std::vector<double>& p, Log& log) const {
  const char* label = "- Post-Pr(# of causal SNPs is k)   : ";
  std::cout << label;
  log << label;
  std::string first = "\n  (0 -> " + fmt(p.at(0)) + ")";
  std::cout << first;
  log << first;
  for (size_t k = 1; k < p.size(); ++k) {
    std::string entry = "\n   " + std::to_string(k) + " -> " + fmt(p.at(k));
    std::cout << entry;
    log << entry;
  }
  std::cout << std::endl;
  log << "\n";
}

std::vector<std::pair<uint32_t, double>> Postk::getSorted(bool /*unused*/) const {
  std::vector<std::pair<uint32_t, double>> out;
  if (postK.empty()) return out;
  std::vector<double> q = postK;
  // Drops k = 0 and rescales the rest, so {0.5, 0.3, 0.2} gives {0, 0.6, 0.4}; an all-zero rest
  // gives not-a-number.
  q[0] = 0.0;
  double t = 0.0;
  for (double x : q) t += x;
  for (double& x : q) x /= t;
  out.reserve(q.size());
  // k = 0 is always listed with probability 0.
  out.emplace_back(0u, 0.0);
  for (size_t k = 1; k < q.size(); ++k) out.emplace_back(static_cast<uint32_t>(k), q[k]);
  // Not-a-number sorts last, so the order stays a strict weak one.
  auto key = [](double p) { return std::isnan(p) ? kMinusInf : p; };
  std::stable_sort(
      out.begin(), out.end(),
      [&key](const std::pair<uint32_t, double>& a, const std::pair<uint32_t, double>& b) {
        return key(a.second) > key(b.second);
      });
  return out;
}

double Postk::getMax(const std::vector<double>* v) const {
  if (v->empty()) return kNaN;
  return *std::max_element(v->begin(), v->end());
}

double Postk::getNormConstant(double shift, const std::vector<double>* v) const {
  // Computes shift + log sum exp(v_i - shift) over v.
  return logSumExpShifted(shift, v->size(), [v](std::size_t i) { return (*v)[i]; });
}
