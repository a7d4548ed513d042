/*
 * Holds one region's per-SNP results, keyed by SNP index, and turns the region's configuration
 * sums into them. init copies identity fields from the meta map, and finishSums in topconfigs then
 * fills logPIP, mean and the second moment. The fields need a set order of calls: computeLogBF
 * reads prob, so expProb must come first, and computeBMA reads prob and the moments and overwrites
 * var, so it runs once, after both. The writers emit the table sorted by probability, or the
 * conditional z-score file, and lookups by position through table.at(i) need keys exactly 0 ..
 * size-1.
 */
#include "summary/snps.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>

#include "base/convert.h"
#include "base/numeric.h"
#include "base/textfile.h"
#include "input/sumstatsdata.h"
#include "model/configstats.h"

SNP::SNP() : log10bf(kNaN), logPIP(kMinusInf) {}

void SNPs::init(const MetaMap& meta) {
  for (const auto& entry : meta) {
    // operator[] creates the record when the index is new, and an index met again overwrites it;
    // alleles.at throws when a record lists fewer than two alleles.
    SNP& snp = table[entry.right];
    const Meta& m = entry.left;
    snp.index = entry.right;
    snp.rsid = m.rsid;
    snp.chromosome = m.chromosome;
    snp.position = m.position;
    snp.alleles = {m.alleles.at(0), m.alleles.at(1)};
    snp.maf = m.maf;
    snp.sd = m.sd;
  }
}

void SNPs::expProb(uint32_t /*nTopConfigs*/) {
  // A SNP in no configuration keeps logPIP at minus infinity and gets prob 0; the argument is not
  // used.
  for (auto& entry : table) entry.second.prob = std::exp(entry.second.logPIP);
}

double SNPs::computePriorProb(const std::vector<double>& logPriorK) const {
  const double m = static_cast<double>(table.size());
  double q = 0.0;
  // Sums, over sizes j = 1 .. K, j / m times the prior probability of size j, which is stored at j
  // - 1: with m = 100 and probabilities 0.6 and 0.4 for sizes 1 and 2, q = 0.006 + 0.008 = 0.014.
  // An empty logPriorK gives 0.
  for (size_t j = 1; j <= logPriorK.size(); ++j) {
    q += (static_cast<double>(j) / m) * std::exp(logPriorK[j - 1]);
  }
  return q;
}

double SNPs::computePriorOdds(double p) const {
  // Subtracting eps keeps 1 - p positive, so p = 1 gives odds near 1e10.
  if (p > 1.0 - eps) p -= eps;
  return p / (1.0 - p);
}

void SNPs::computeLogBF(uint32_t /*K*/, const std::vector<double>& logPriorK) {
  double q = computePriorProb(logPriorK);
  if (q > 1.0 - eps) q -= eps;
  const double priorOdds = q / (1.0 - q);
  // Each SNP's log10 Bayes factor is its posterior odds over the shared prior odds: q = 0.014 and
  // prob 0.5 give log10(1 / 0.0142), about 1.85.
  for (auto& entry : table) {
    double d = entry.second.prob;
    if (d > 1.0 - eps) d -= eps;
    entry.second.log10bf = std::log10((d / (1.0 - d)) / priorOdds);
  }
}

void SNPs::computeBMA() {
  for (auto& entry : table) {
    SNP& snp = entry.second;
    // mean and var arrive as probability-weighted sums of the configurations' posterior means E1
    // and second moments E2; var becomes E2 - E1^2, so a second call would misread it.
    const double P = snp.prob, E1 = snp.mean, E2 = snp.var;
    snp.var = E2 - E1 * E1;
    // Dividing by P gives the moments given inclusion; a SNP with P = 0 keeps its earlier meanIncl
    // and varIncl.
    if (P != 0.0) {
      snp.meanIncl = E1 / P;
      snp.varIncl = E2 / P - (E1 / P) * (E1 / P);
    }
  }
}

double SNPs::computeExpec() const {
  double L = kMinusInf;
  // The PIPs are summed in the log domain through lae, starting from minus infinity; finishSums
  // prints the result as the posterior expected number of causal SNPs.
  for (const auto& entry : table) L = lae(L, entry.second.logPIP);
  return std::exp(L);
}

std::vector<std::string> SNPs::getRsIDs() const {
  std::vector<std::string> rsids;
  rsids.reserve(table.size());
  // Position i holds the rsid of SNP index i; table.at throws if any index in 0 .. size-1 is
  // absent.
  for (uint32_t i = 0; i < table.size(); ++i) rsids.push_back(table.at(i).rsid);
  return rsids;
}

std::map<std::string, uint32_t> SNPs::getRsIDsIndexes() const {
  std::map<std::string, uint32_t> out;
  for (uint32_t i = 0; i < table.size(); ++i) {
    const SNP& snp = table.at(i);
    out.emplace(snp.rsid, snp.index);
  }
  return out;
}

std::vector<SNP> SNPs::sortProb() const {
  std::vector<SNP> rows;
  rows.reserve(table.size());
  for (uint32_t i = 0; i < table.size(); ++i) rows.push_back(table.at(i));
  // std::sort is not stable, so the order among equal probabilities is unspecified.
  std::sort(rows.begin(), rows.end(), [](const SNP& a, const SNP& b) { return a.prob > b.prob; });
  return rows;
}

std::vector<std::tuple<uint32_t, std::string, double, double>> SNPs::getIndexesRsIDsProbs(
    const MetaMap& meta) const {
  std::vector<std::tuple<uint32_t, std::string, double, double>> out;
  out.reserve(table.size());
  // Rows follow the unordered map's iteration order, and each rsid comes from meta, which must
  // hold every index.
  for (const auto& entry : table) {
    const SNP& snp = entry.second;
    out.emplace_back(snp.index, meta.right.at(snp.index).rsid, snp.prob, snp.logBFdiff);
  }
  return out;
}

MetaMap SNPs::getMeta() const {
  MetaMap meta;
  for (uint32_t i = 0; i < table.size(); ++i) {
    const SNP& snp = table.at(i);
    Meta m;
    m.rsid = snp.rsid;
    m.chromosome = snp.chromosome;
    m.position = snp.position;
    m.alleles = snp.alleles;
    m.maf = snp.maf;
    m.sd = snp.sd;
    meta.insert(MetaMap::value_type(m, snp.index));
  }
  return meta;
}

void SNPs::writeHeader(std::ostream& out) const {
  out << "index rsid chromosome position allele1 allele2 maf beta se z prob log10bf mean sd "
         "mean_incl sd_incl\n";
}

void SNPs::writeLine(std::ostream& out, const SNP& snp, const SumData& stats) const {
  const double beta = stats.beta[0];
  const double se = stats.se[0];
  // The index is written 1-based, widened so the largest uint32_t does not wrap; beta and se are
  // the first entries of the SNP's SumData, z is their ratio, and both sd columns are square roots
  // of the variances that computeBMA left.
  out << static_cast<uint64_t>(snp.index) + 1 << " " << snp.rsid << " " << snp.chromosome << " "
      << snp.position << " " << snp.alleles.at(0) << " " << snp.alleles.at(1) << " "
      << floatToString(snp.maf) << " " << floatToString(beta) << " " << floatToString(se) << " "
      << floatToString(beta / se) << " " << floatToString(snp.prob) << " "
      << floatToString(snp.log10bf) << " " << floatToString(snp.mean) << " "
      << floatToString(std::sqrt(snp.var)) << " " << floatToString(snp.meanIncl) << " "
      << floatToString(std::sqrt(snp.varIncl)) << '\n';
}

void SNPs::writeStats(const std::string& path, const SumStatsData& stats) const {
  OutFile out = openOFile(path);
  writeHeader(out);
  const std::vector<SNP> rows = sortProb();
  const size_t n = rows.size();
  for (size_t b = 1; b <= n; ++b) {
    // Progress is shown on rows 1, 11, 21 and so on; an empty table writes only the header.
    if (b % 10 == 1) {
      std::cout << "\r- Writing causal SNP statistics    : " << std::fixed << std::setprecision(3)
                << static_cast<double>(b) * 100.0 / static_cast<double>(n) << "%" << std::flush;
    }
    const SNP& snp = rows[b - 1];
    writeLine(out, snp, stats.getStats(snp.index));
  }
  out.close();
}

// The lines above the column names name the selected SNPs ("#config") and,
// column by column, the SNPs each column's z-scores are conditioned on
// ("#cond"): all selected SNPs but the column's own, or the single one.
void SNPs::writeHeader_cond(std::ostream& out, const IntSet& config, const MetaMap& meta) const {
  const size_t k = config.size();
  out << "#config NA";
  for (uint32_t s : config) out << " " << meta.right.at(s).rsid;
  out << std::endl;
  // One #cond line per remaining member: for config {a, b, c} there are two lines, and down them
  // column a lists b, c, column b lists a, c and column c lists a, b. k = 0 still writes one #cond
  // line, with no names.
  const size_t lines = k > 1 ? k - 1 : 1;
  for (size_t i = 0; i < lines; ++i) {
    out << "#cond NA";
    for (size_t c = 0; c < k; ++c) {
      // the i-th member of config without its c-th member (config itself when k = 1)
      const size_t pos = k > 1 && i >= c ? i + 1 : i;
      out << " " << meta.right.at(*(config.begin() + static_cast<std::ptrdiff_t>(pos))).rsid;
    }
    out << std::endl;
  }
  out << "rsid z";
  for (size_t c = 0; c < k; ++c) out << " z_resid";
  out << std::endl;
}

void SNPs::writeStats_cond(const std::string& path, const IntSet& config, const MetaMap& meta,
                           const SumStatsData& stats, const Eigen::MatrixXd& condZ) const {
  OutFile out = openOFile(path);
  writeHeader_cond(out, config, meta);
  const size_t n = meta.size();
  for (size_t j = 0; j < n; ++j) {
    if (j % 10 == 0) {
      std::cout << "\r- Writing conditional z-scores     : " << std::fixed << std::setprecision(3)
                << static_cast<double>(j + 1) * 100.0 / static_cast<double>(n) << "%" << std::flush;
    }
    const auto index = static_cast<uint32_t>(j);
    out << meta.right.at(index).rsid << " " << stats.stats.at(j).z;
    // Row j of condZ belongs to SNP index j. The rows carry condZ.cols() values after z while the
    // header names k z_resid columns, so they line up when condZ has one column per member of
    // config.
    for (Eigen::Index c = 0; c < condZ.cols(); ++c)
      out << " " << condZ(static_cast<Eigen::Index>(j), c);
    out << std::endl;
  }
  out.close();
}
