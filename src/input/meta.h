#pragma once
#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>
#include <cstdint>
#include <string>
#include <vector>

// A SNP's identity (rsid, chromosome, position, allele1, allele2) and its
// allele-frequency data. Only the five identity fields take part in the order
// and in equality; maf and sd are carried along.
struct Meta {
  std::string rsid;
  std::string chromosome;
  uint32_t position = 0;
  std::vector<std::string> alleles;  // exactly two: allele1, allele2
  double maf = 0.0;
  double sd = 0.0;  // sqrt(2 maf (1 - maf)), the dosage standard deviation

  // Byte-wise text comparison (a proper prefix first), then the unsigned
  // position, then the alleles; the allele order matters.
  bool operator<(const Meta& other) const;
};

// The one-to-one map between a SNP's identity (left) and its SNP index
// (right), both sides unique and ordered.
using MetaMap = boost::bimap<boost::bimaps::set_of<Meta>, boost::bimaps::set_of<uint32_t>>;
