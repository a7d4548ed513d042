#include "input/meta.h"

bool Meta::operator<(const Meta& other) const {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values and a proper prefix first.
  if (int c = rsid.compare(other.rsid)) return c < 0;
  if (int c = chromosome.compare(other.chromosome)) return c < 0;
  if (position != other.position) return position < other.position;
  if (int c = alleles.at(0).compare(other.alleles.at(0))) return c < 0;
  return alleles.at(1).compare(other.alleles.at(1)) < 0;
}
