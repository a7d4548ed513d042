#pragma once
// Comma-separated text of a vector of numbers, for the report of one
// configuration; apart from the other converters so that only its users
// compile Eigen for it.
#include <Eigen/Dense>
#include <string>

#include "base/convert.h"

inline std::string vectorToString(const Eigen::VectorXd& v) {
  std::string out;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    out += floatToString(v[i], 6);
  }
  return out;
}
