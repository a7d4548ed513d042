#pragma once
// A region's Data filled straight from a simulated region, with no files: the
// summary statistics, the SNP records, the correlation triangle and the prior.
// Header-only so that the benchmarks can use it without the test library.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/hugepages.h"
#include "input/data.h"
#include "simregion.h"

namespace fixture {

// What the callers set differently; the defaults are the program's own.
struct DataOptions {
  uint32_t K = 5;                        // values.nCausalSnps and the prior on k
  std::vector<double> priorVar{0.0025};  // values.priorVar
  bool smallEffects = true;
  bool zFromBeta = false;          // z as beta / se, so that an altered beta shows
  double corrConfig = 0.95;        // values.corrConfig
  double maxCorr = 0.95;           // corrData.maxCorr
  std::vector<std::string> flags;  // flags set; with prior-snps no prior on k
  bool sampleEntry = false;        // region files carry n_samples
  bool setSd = true;               // Meta.sd from the MAF
  bool useAll = true;              // every SNP in usedSNPs
  bool countUsed = false;          // nUsedSNPs set to the SNP count
  std::vector<double> snpPriors;   // per-SNP priors in place of the prior on k
};

inline std::unique_ptr<Data> regionData(const sim::SimRegion& region, const DataOptions& o) {
  FlagMap flagMap;
  for (const std::string& f : o.flags) flagMap.insert(f, FlagMap::Entry{1, ""});
  FlagValues values;
  values.nCausalSnps = o.K;
  values.priorVar = o.priorVar;
  values.corrConfig = o.corrConfig;
  const Regionfiles files =
      o.sampleEntry ? Regionfiles({{"n_samples", std::to_string(region.nSamples)}}) : Regionfiles();
  auto data = std::make_unique<Data>(flagMap, values, files);
  const uint32_t m = region.nSnps();
  data->nSamples = region.nSamples;
  data->nSNPs = m;
  data->smallEffects = o.smallEffects;
  data->sumStatsData.stats.resize(m);
  for (uint32_t i = 0; i < m; ++i) {
    const double z = o.zFromBeta ? region.beta[i] / region.se[i] : region.z[i];
    data->sumStatsData.stats[i] = {region.beta[i], region.se[i], z};
    Meta meta;
    meta.rsid = region.rsid[i];
    meta.chromosome = region.chromosome[i];
    meta.position = region.position[i];
    meta.alleles = {region.allele1[i], region.allele2[i]};
    meta.maf = region.maf[i];
    if (o.setSd) meta.sd = std::sqrt(2 * meta.maf * (1 - meta.maf));
    data->sumStatsData.meta.insert(MetaMap::value_type(meta, i));
  }
  CorrData& corr = data->corrData;
  corr.nSNPs = m;
  corr.nPairs = CorrData::pairCount(m);
  corr.maxCorr = o.maxCorr;
  // as the readers do: large triangles on huge pages
  reserveHuge(corr.corr, corr.nPairs);
  corr.corr.resize(corr.nPairs);
  // by rows, so that a region too large for a dense matrix still fits
  std::vector<double> row(m);
  for (uint32_t i = 0; i < m; ++i) {
    region.corrRow(i, row.data());
    for (uint32_t j = i + 1; j < m; ++j) corr.corr[corr.getIndex(i, j)] = row[j];
  }
  if (!o.snpPriors.empty()) {
    for (double p : o.snpPriors) {
      data->priork.logP.push_back(std::log(p));
      data->priork.log1mP.push_back(std::log1p(-p));
    }
    data->priork.setSnpPriors();
  } else if (!flagMap.has("prior-snps")) {
    data->priork.computePrior(m, o.K);
  }
  if (o.useAll) {
    for (uint32_t i = 0; i < m; ++i) data->usedSNPs.insert(i);
  }
  if (o.countUsed) data->nUsedSNPs = m;
  return data;
}

}  // namespace fixture
