/*
 * Builds a comma-joined string; an empty set yields an empty string.
 */
#include "model/configstats.h"

std::string ConfigStats::setToString(const std::vector<std::string>& rsids) const {
  std::string out;
  bool first = true;
  for (uint32_t s : snps) {
    if (!first) out += ',';
    out += rsids.at(s);
    first = false;
  }
  return out;
}
