/*
 * Turns a region's list of scored causal configurations into probabilities, per-configuration
 * effects and heritability, and region-wide sums, then writes them out. Inside a parallel region
 * computeStats must be called by every thread of the team: initSums sets up the per-SNP and
 * per-size accumulators, one thread normalises the log posteriors while all threads run PostPar on
 * their share, and finishSums adds the weighted effects in list order and hands PIPs, moments and
 * the size posterior on. After toProbabilities, logPost holds a plain probability and logBF a
 * log10 value, and addToSums and the writers rely on both.
 */
#include "summary/topconfigs.h"

#include <omp.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "base/convert.h"
#include "base/log.h"
#include "base/numeric.h"
#include "base/textfile.h"
#include "input/data.h"
#include "model/rng.h"
#include "summary/postpar.h"
#include "summary/snps.h"

void Topconfigs::computeStats(Data* data, Log* log, SNPs* snps) {
  // configs was filled in a single section followed by a barrier, so every
  // thread sees the same list; one thread reports an empty one for all.
#pragma omp single
  {
    if (configs.empty()) Error("\n\n", "Causal configurations have not been set!");
  }

  // Each thread has its own RNG and kernel, since PostPar reuses its scratch storage across calls
  // and cannot be copied.
  RNG rng;
  PostPar kernel(data->values.priorVar, data->nSamples, data->flagMap.has("std-effects"));

#pragma omp single
  initSums(*data);

  // Every thread computes the same normaliser from the still unchanged log posteriors, with
  // configs[0].logPost as the shift; it is later printed, divided by kLn10, as the log10 Bayes
  // factor of at least one causal SNP.
  const double logNorm = logSumExpShifted(configs[0].logPost, configs.size(),
                                          [this](size_t i) { return configs[i].logPost; });
  // The probabilities below overwrite log posteriors that other threads are
  // summing.
#pragma omp barrier

  // One thread turns the scores into probabilities and adds the log-domain
  // sums in list order while the others start on the effects, which read
  // neither the log posterior nor the Bayes factor: every sum then comes out
  // the same for any team size and any split of the work.
#pragma omp single nowait
  toProbabilities(logNorm, data);

  computeEffects(*data, &rng, &kernel);
#pragma omp barrier

#pragma omp single
  finishSums(logNorm, data, log, snps);
}

void Topconfigs::initSums(const Data& data) {
  const uint32_t m = data.nSNPs;
  const uint32_t K = data.values.nCausalSnps;
  // With prior-snps the size prior is cleared and computePostK takes each log posterior as it
  // stands; otherwise entry k - 1 holds the log prior of size k.
  if (data.flagMap.has("prior-snps")) {
    logPriorK.clear();
  } else if (data.flagMap.has("prior-k0")) {
    logPriorK = data.priork.getProbsK(data.values.priorK0);
  } else {
    logPriorK = data.priork.logPriorK;
  }
  // There is one slot per size 0 .. K and one per SNP, all starting at minus infinity for lae
  // accumulation; resize leaves any existing entries as they are.
  logPostK.resize(K + 1, kMinusInf);
  logPIP.resize(m, kMinusInf);
  sumMean.resize(m, 0.0);
  sumSecond.resize(m, 0.0);
  // SNPs without a meta record keep a not-a-number SD, and meta indexes at or beyond m are
  // ignored.
  sdBySnp_.assign(m, kNaN);
  for (const auto& entry : data.sumStatsData.meta) {
    if (entry.right < m) sdBySnp_[entry.right] = entry.left.sd;
  }
}

void Topconfigs::toProbabilities(double logNorm, Data* data) {
  for (ConfigStats& config : configs) {
    // The order matters: computePostK needs logBF in natural log and the unnormalised logPost,
    // computeProbSNP needs the normalised log posterior, and only after both is logPost replaced
    // by its probability.
    computePostK(config, data);
    config.logBF /= kLn10;
    config.logPost -= logNorm;
    computeProbSNP(config);
    config.logPost = std::exp(config.logPost);
  }
}

void Topconfigs::computeEffects(const Data& data, RNG* rng, PostPar* kernel) {
  const size_t N = configs.size();
  ConfigStats* const list = configs.data();
  const int tid = omp_get_thread_num();
  const double nDouble = static_cast<double>(N);
  // The store is sorted by posterior, which groups configurations by size and
  // so by cost; small chunks handed out on demand keep every thread busy.
#pragma omp for schedule(dynamic, 16) nowait
  for (size_t i = 0; i < N; ++i) {
    // Only thread 0 prints, and only when the shared count it reads is a multiple of 50, so some
    // steps can be passed over while other threads add to it.
    if (tid == 0) {
      uint32_t seen;
#pragma omp atomic read
      seen = progress;
      if (seen % 50 == 0) {
        std::cout << "\r- Computing causal SNP statistics  : " << std::fixed << std::setprecision(3)
                  << (static_cast<double>(seen) + 1.0) * 100.0 / nDouble << "%" << std::flush;
      }
    }
#pragma omp atomic update
    progress += 1;
    postPar(data, sdBySnp_, &list[i], rng, kernel);
  }
}

void Topconfigs::finishSums(double logNorm, Data* data, Log* log, SNPs* snps) {
  // the weighted effects and heritability, in list order
  for (const ConfigStats& config : configs) addToSums(config);
  std::cout << "\r- Computing causal SNP statistics  : done!   " << std::endl;
  // var receives the second-moment sum, which computeBMA later turns into a variance; logPIP.at
  // throws for a table key not below m.
  for (auto& entry : snps->table) {
    const uint32_t j = entry.first;
    entry.second.logPIP = logPIP.at(j);
    entry.second.mean = sumMean.at(j);
    entry.second.var = sumSecond.at(j);
  }
  data->postk.init(data->flagMap.has("prior-k0"), data->values.priorK0, logPostK);
  printRegionalStats(logNorm, snps->computeExpec(), log);
}

void Topconfigs::computePostK(const ConfigStats& config, Data* data) {
  const uint32_t k = static_cast<uint32_t>(config.snps.size());
  double x;
  if (data->flagMap.has("prior-snps")) {
    x = config.logPost;
  } else {
    // The size's log prior plus the log Bayes factor minus logChoose(m, k): m = 100, k = 2, prior
    // 0.3 and logBF 5 give -1.204 + 5 - 8.507, about -4.71. Sizes must lie in 1 .. K, or an .at
    // call throws.
    x = logPriorK.at(k - 1) + config.logBF - logChoose(data->nSNPs, k);
  }
  logPostK.at(k) = lae(logPostK.at(k), x);
}

void Topconfigs::computeProbSNP(const ConfigStats& config) {
  // exp(logPIP[j]) ends up as the summed probability of the configurations that contain SNP j.
  for (uint32_t j : config.snps) logPIP[j] = lae(logPIP[j], config.logPost);
}

void Topconfigs::printRegionalStats(double logNorm, double expectedK, Log* log) const {
  std::cout << "- Regional SNP heritability        : " << floatToString(regionH2, 3)
            << " (SD: " << floatToString(regionH2Sd, 3) << " ; 95% CI: ["
            << floatToString(regionH2Lower, 3) << "," << floatToString(regionH2Upper, 3) << "])"
            << std::endl;
  *log << "- Regional SNP heritability        : " << std::defaultfloat << regionH2
       << " (SD: " << regionH2Sd << " ; 95% CI: [" << regionH2Lower << "," << regionH2Upper
       << "])\n";
  std::cout << "- Log10-BF of >= one causal SNP    : " << floatToString(logNorm / kLn10, 3)
            << std::endl;
  *log << "- Log10-BF of >= one causal SNP    : " << floatToString(logNorm / kLn10, 6) << "\n";
  std::cout << "- Post-expected # of causal SNPs   : " << floatToString(expectedK, 3) << std::endl;
  *log << "- Post-expected # of causal SNPs   : " << floatToString(expectedK, 3) << "\n";
}

// Handles a single configuration outside the parallel pass, with SDs only for its own SNPs. Its
// share is weighted by config->logPost, which must already be a probability, and goes into sums
// that initSums has sized.
void Topconfigs::computePostPar(Data* data, ConfigStats* config, SNPs* /*snps*/, RNG* rng) {
  PostPar kernel(data->values.priorVar, data->nSamples, data->flagMap.has("std-effects"));
  std::vector<double> sdBySnp(data->nSNPs, kNaN);
  for (uint32_t j : config->snps) sdBySnp.at(j) = data->sumStatsData.meta.right.at(j).sd;
  postPar(*data, sdBySnp, config, rng, &kernel);
  addToSums(*config);
}

void Topconfigs::computePostPar(const SumData& sumData, Data* data, ConfigStats* config) {
  PostPar kernel(data->values.priorVar, data->nSamples, data->flagMap.has("std-effects"));
  // Unlike postPar, the small-effects setting fixes s2 at 1 here; the RNG is new on each call and
  // nothing is added to the region sums.
  const double s2 = data->smallEffects ? 1.0 : kernel.residualVariance(sumData.R, sumData.z);
  RNG rng;
  kernel.compute(sumData.z, sumData.sd, sumData.R, s2, &rng, config);
}

void Topconfigs::postPar(const Data& data, const std::vector<double>& sdBySnp, ConfigStats* config,
                         RNG* rng, PostPar* kernel) {
  const Eigen::Index k = static_cast<Eigen::Index>(config->snps.size());
  PostPar::Slice& slice = kernel->slice(k);
  Eigen::VectorXd& z = slice.z;
  Eigen::VectorXd& sd = slice.sd;
  Eigen::MatrixXd& R = slice.R;
  // For k = 0, R is 0 x 0 and z and sd stay empty, so residualVariance returns 1 and computeHerit
  // writes zeros.
  R.setIdentity();
  if (k > 0) {
    data.sumStatsData.getZ(config->snps, z);
    data.corrData.getR(config->snps, false, R);
    Eigen::Index u = 0;
    for (uint32_t j : config->snps) sd[u++] = sdBySnp[j];
  }
  const double s2 = kernel->residualVariance(R, z);
  kernel->compute(z, sd, R, s2, rng, config);
}

void Topconfigs::addToSums(const ConfigStats& config) {
  // p is the configuration's probability. The region's heritability SD and bounds are
  // probability-weighted averages of each configuration's own values, and any not-a-number carries
  // into them.
  const double p = config.logPost;
  regionH2 += config.h2 * p;
  regionH2Sd += config.h2Sd * p;
  regionH2Lower += config.h2Lower * p;
  regionH2Upper += p * config.h2Upper;
  Eigen::Index u = 0;
  for (uint32_t j : config.snps) {
    const double mean = config.postMean(u);
    sumMean[j] += mean * p;
    // E[beta^2] = mean^2 + variance: p = 0.2, mean 0.5 and variance 0.04 add 0.1 to sumMean and
    // 0.058 to sumSecond.
    sumSecond[j] += (mean * mean + config.postVcov(u, u)) * p;
    ++u;
  }
}

namespace {

// The progress line of the .config writers, every 50 lines.
void printWriteProgress(uint32_t lineNumber, size_t nLines) {
  if (lineNumber % 50 != 0) return;
  std::cout << "\r- Writing causal configurations    : " << std::fixed << std::setprecision(3)
            << (static_cast<double>(lineNumber) + 1.0) * 100.0 / static_cast<double>(nLines) << "%"
            << std::flush;
}

}  // namespace

double Topconfigs::standardDev(std::vector<double> x) const { return sampleSd(x.data(), x.size()); }

double Topconfigs::getNormConst(double ConfigStats::*member) const {
  // Computes the log normaliser of any double member chosen by pointer, with the first
  // configuration's value as the shift; an empty list throws through configs.at(0).
  return logSumExpShifted(configs.at(0).*member, configs.size(),
                          [this, member](size_t i) { return configs[i].*member; });
}

namespace {

// prob_norm_k is the probability within its size: when k = 0 carries prior
// mass, the posterior on k is first renormalised over k >= 1.
double massAboveZero(const std::vector<double>& probK) {
  // When k = 0 carries no prior mass (or probK is empty, or its first entry is not-a-number), no
  // renormalisation is needed. probK = {0.1, 0.6, 0.3} gives mass 0.9, so configurations of size 1
  // get 0.6 / 0.9, about 0.667.
  if (probK.empty() || !(probK[0] > 0.0)) return 1.0;
  double mass = 0.0;
  for (size_t k = 1; k < probK.size(); ++k) mass += probK[k];
  return mass;
}

// The posterior probability of a configuration's size, renormalised by mass.
double probOfSize(const ConfigStats& config, const std::vector<double>& probK, double mass) {
  const double pk = probK.at(config.snps.size());
  return mass != 1.0 ? pk / mass : pk;
}

}  // namespace

void Topconfigs::checkStats(const std::string& fileName, const SNPs& snps,
                            const std::vector<double>& probK) const {
  const double mass = massAboveZero(probK);
  for (const ConfigStats& config : configs) {
    const double pk = probOfSize(config, probK, mass);
    const char* what = nullptr;
    // Later checks overwrite earlier ones, so the last failing check names the problem; h2Sd is
    // not checked.
    if (!std::isfinite(config.logPost)) what = "posterior probability";
    if (!std::isfinite(config.logBF)) what = "Bayes factor";
    if (!std::isfinite(probWithinK(config.logPost, pk))) what = "probability within its size";
    if (!std::isfinite(config.h2) || !std::isfinite(config.h2Lower) ||
        !std::isfinite(config.h2Upper)) {
      what = "regional heritability";
    }
    if (what == nullptr) continue;
    // The rsid list is built only once a configuration fails, and the first failing configuration
    // in list order is the one passed to Error.
    const std::vector<std::string> rsids = snps.getRsIDs();
    std::string names;
    for (uint32_t j : config.snps) names += (names.empty() ? "" : ",") + rsids.at(j);
    Error("\n\n", std::string("The ") + what + " of configuration '" + names +
                      "' cannot be computed: no result is written to file '" + fileName + "'!");
  }
}

void Topconfigs::writeStats(bool writeIndexes, const std::string& fileName,
                            const std::vector<std::string>& rsids,
                            const std::vector<double>& probK) const {
  const double mass = massAboveZero(probK);
  OutFile out = openOFile(fileName);
  writeHeader(out);
  uint32_t lineNumber = 0;
  for (const ConfigStats& config : configs) {
    printWriteProgress(lineNumber, configs.size());
    writeLine(out, writeIndexes, rsids, config, probOfSize(config, probK, mass), &lineNumber);
  }
  out.close();
}

// A configuration of probability 0 has probability 0 within its size, also
// when the whole size has (numerically) none.
double Topconfigs::probWithinK(double p, double probK) { return p == 0.0 ? 0.0 : p / probK; }

void Topconfigs::writeHeader(std::ostream& out) const {
  out << "rank config prob log10bf odds k prob_norm_k h2 h2_0.95CI mean sd\n";
}

// Numbers as a stream of precision 6 writes them, except that the effect
// lists show a not-a-number as "NA".
void Topconfigs::writeLine(std::ostream& out, bool writeIndexes,
                           const std::vector<std::string>& rsids, const ConfigStats& config,
                           double probK, uint32_t* lineNumber) const {
  *lineNumber += 1;
  std::string line = std::to_string(*lineNumber);
  line += ' ';
  bool first = true;
  for (uint32_t j : config.snps) {
    if (!first) line += ',';
    first = false;
    if (writeIndexes) {
      line += std::to_string(static_cast<uint64_t>(j) + 1);
    } else {
      line += rsids.at(j);
    }
  }
  line += ' ';

  const double p = config.logPost;
  // The odds are the first listed configuration's probability over this one's, so 0.4 against 0.1
  // gives 4; probabilities below 1e-10 get infinite odds.
  const double odds =
      p < 1e-10 ? std::numeric_limits<double>::infinity() : configs.at(0).logPost / p;
  const auto number = [&line](double x, char after) {
    appendFloat(line, x, 6);
    line += after;
  };
  number(p, ' ');
  number(config.logBF, ' ');
  number(odds, ' ');
  line += std::to_string(config.snps.size());
  line += ' ';
  number(probWithinK(p, probK), ' ');
  number(config.h2, ' ');
  number(config.h2Lower, ',');
  number(config.h2Upper, ' ');
  const auto list = [&line](Eigen::Index n, const auto& value) {
    for (Eigen::Index i = 0; i < n; ++i) {
      if (i > 0) line += ',';
      const double x = value(i);
      if (std::isnan(x)) {
        line += "NA";
      } else {
        appendFloat(line, x, 6);
      }
    }
  };
  // An empty configuration leaves the mean and sd fields empty; sd is the square root of each
  // diagonal posterior variance.
  list(config.postMean.size(), [&config](Eigen::Index i) { return config.postMean[i]; });
  line += ' ';
  const Eigen::Index nDiag = std::min(config.postVcov.rows(), config.postVcov.cols());
  list(nDiag, [&config](Eigen::Index i) { return std::sqrt(config.postVcov(i, i)); });
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void Topconfigs::readStats(const std::string& fileName) const {
  std::ifstream in = openIFile(fileName);
  // Expects 13 named columns and reads the first 11 fields of each line after them; field 3 is
  // parsed as the probability, and config, prob, mean and sd are echoed to the console.
  checkNumOfCols(in, fileName, 13);
  checkLine(in, fileName,
            {"rank", "config", "prob", "log10bf", "odds", "k", "prob_norm_k", "h2", "h2_0.95CI",
             "mean", "sd", "mean_incl", "sd_incl"});
  std::string line;
  uint32_t i = 0;
  while (std::getline(in, line)) {
    ++i;
    std::stringstream ss(line);
    std::vector<std::string> fields;
    for (uint32_t c = 1; c <= 11; ++c) fields.push_back(readString(fileName, i, c, &ss));
    const double prob = stringToFloat(fields[2], fileName, i, 3);
    std::cout << "rsids = " << fields[1] << " prob = " << prob << " mean = " << fields[9]
              << " sd = " << fields[10] << "\n";
  }
  checkRead(in, fileName);
}

void Topconfigs::writeStats_cond(const std::string& fileName, const std::vector<ConfigStats>& steps,
                                 const std::vector<std::string>& rsids) const {
  OutFile out = openOFile(fileName);
  writeHeader_cond(out);
  uint32_t lineNumber = 0;
  for (const ConfigStats& step : steps) {
    printWriteProgress(lineNumber, steps.size());
    writeLine_cond(out, rsids, step, &lineNumber);
  }
  out.close();
}

void Topconfigs::writeHeader_cond(std::ostream& out) const {
  out << "rank config loglik chisq pvalue" << std::endl;
}

namespace {

// The empty configuration has no test: its statistic and p-value are written
// as "nan" whatever the sign bit of the value.
void writeNumberOrNan(std::ostream& out, double x) {
  if (std::isnan(x)) {
    out << "nan";
  } else {
    out << x;
  }
}

}  // namespace

void Topconfigs::writeLine_cond(std::ostream& out, const std::vector<std::string>& rsids,
                                const ConfigStats& config, uint32_t* lineNumber) const {
  const std::string text = config.snps.empty() ? "null" : config.setToString(rsids);
  *lineNumber += 1;
  // upper tail of a chi-square with one degree of freedom
  double pvalue = kNaN;
  // An infinite chiSq gives 0, and a negative or not-a-number one leaves not-a-number. gamma_q is
  // the regularised upper incomplete gamma, so chiSq = 3.841 gives about 0.05.
  if (config.chiSq == std::numeric_limits<double>::infinity()) {
    pvalue = 0.0;
  } else if (config.chiSq >= 0.0) {
    pvalue = boost::math::gamma_q(0.5, 0.5 * config.chiSq);
  }
  out << *lineNumber << " " << text << " " << std::defaultfloat << std::setprecision(6);
  writeNumberOrNan(out, config.logLik);
  out << " ";
  writeNumberOrNan(out, config.chiSq);
  out << " ";
  writeNumberOrNan(out, pvalue);
  out << std::endl;
}
