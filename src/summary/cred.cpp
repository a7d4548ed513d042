/*
 * Builds the credible sets for each retained entry (a configuration of k SNPs). For each position,
 * the SNP is dropped, every candidate that could stand in its place given the rest is scored, the
 * scores are normalised into probabilities, and the neighbours are kept up to the credible
 * probability. compute repeats these steps in passes through runPasses, replacing each SNP by its
 * most probable neighbour, until the configuration stops changing or a cycle appears. It then
 * orders each set and derives each signal's log BF and LD summary. write and writeBF emit
 * per-entry files with positions ordered by signal log BF. Neighbour scoring may be shared across
 * the current OpenMP team, each thread using its own Scratch from scratch_.
 */
#include "summary/cred.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>

#include "base/error.h"
#include "base/numeric.h"
#include "base/textfile.h"
#include "input/corrdata.h"
#include "input/data.h"
#include "input/regionfiles.h"
#include "model/chol.h"
#include "model/config.h"
#include "summary/snps.h"

namespace {

// Writes a value as the stream does, or "NA" for a position without a set.
void put(std::ostream& out, double v) {
  // Not-a-number is how compute marks the values of a position without a set.
  if (std::isnan(v))
    out << "NA";
  else
    out << v;
}

// Throws std::out_of_range for an index missing from the map rather than dereferencing the end
// iterator.
const std::string& rsidOf(const MetaMap& meta, uint32_t index) {
  auto it = meta.right.find(index);
  if (it == meta.right.end()) throw std::out_of_range("SNP index not in the identity map");
  return it->second.rsid;
}

}  // namespace

// Selects the scratch of the calling thread, growing scratch_ when its thread number is beyond the
// current size.
double Cred::computeStats(const IntSet& C, const Config& config, const Data* data) const {
  const std::size_t thread = static_cast<std::size_t>(omp_get_thread_num());
  if (scratch_.size() <= thread) scratch_.resize(thread + 1);
  return score(C, config, data, scratch_[thread]);
}

// Gives the log BF of C against the empty configuration. Zero SNPs give 0, one SNP uses its stored
// z directly, and larger configurations gather z and R into work before using the small- or
// large-effects form.
double Cred::score(const IntSet& C, const Config& config, const Data* data, Scratch& work) const {
  if (config.nSamples == 0) Error("Number of samples has not yet been set!");
  if (config.nPriorVar == 0) Error("Prior variance for effect sizes has not yet been set!");
  const Eigen::Index k = static_cast<Eigen::Index>(C.size());
  if (k == 0) return 0.0;  // the empty configuration is the reference itself
  BF bf;
  bf.logBF = kMinusInf;
  if (k == 1) {
    // stats.at throws for an index outside the summary statistics.
    config.singleSNP_BF(data->sumStatsData.stats.at(*C.begin()).z, data->smallEffects, &bf);
    return bf.logBF;
  }
  work.z.resize(k);
  work.R.resize(k, k);
  data->sumStatsData.getZ(C, work.z);
  // The diagonal is set here; getR writes the off-diagonal correlations and signals an
  // over-threshold pair through R(0,0), which the next check reads.
  work.R.diagonal().setOnes();
  data->corrData.getR(C, true, work.R);
  if (std::isnan(work.R(0, 0))) return kMinusInf;  // a pair above the correlation threshold
  if (data->smallEffects) {
    // Excluded as in the search; the large form refuses such a configuration itself.
    if (!Chol::admissible(work.R, work.z, config.nSamples)) return kMinusInf;
    config.multipleSNPs_BF_small4(work.z, work.R, &bf);
  } else {
    config.multipleSNPs_BF_large(work.z, work.R, &bf);
  }
  return bf.logBF;
}

// Overloads forward to the const-reference form; the single-SNP one wraps the index in a
// one-element set.
double Cred::computeStats(IntSet& C, const Config& config, const Data* data) const {
  return computeStats(static_cast<const IntSet&>(C), config, data);
}

double Cred::computeStats(uint32_t snp, const Config& config, const Data* data) const {
  return computeStats(IntSet{snp}, config, data);
}

// Scores every configuration in nbh.configs and writes its log posterior into probCol at the row
// of the SNP it adds to base. probCol is then normalised into probabilities in place, and the
// function returns base's log BF as the reference. Rows it never writes keep the caller's values,
// which compute sets to minus infinity, so they end at 0.
double Cred::processMove(const IntSet& base, const Data* data, Eigen::Ref<Eigen::VectorXd> probCol,
                         Neighborhood& nbh) const {
  const Config config(data->nSamples, data->values.priorVar);
  // An empty base gets 0, the same value score gives the empty configuration.
  const double refLogBF = base.empty() ? 0.0 : computeStats(base, config, data);
  std::vector<ConfigStats>& list = nbh.configs;
  // Each neighbour's score is its own: the threads waiting at the credible
  // sets' barrier share them in chunks. The normaliser below sums on this
  // thread in SNP order, so the results do not depend on the team.
  auto scoreRange = [&](std::size_t from, std::size_t to, Scratch& work) {
    for (std::size_t i = from; i < to; ++i) {
      ConfigStats& e = list[i];
      // The prior log probability of the configuration is stored in logLik; logPost adds it to the
      // log BF.
      e.logLik = data->priork.getProbConfig(e.snps);
      e.logBF = score(e.snps, config, data, work);
      e.logPost = e.logBF + e.logLik;
      // j is the first SNP not already in base; if every SNP is in base it stays 0. The record is
      // then cut down to that single SNP.
      uint32_t j = 0;
      for (uint32_t s : e.snps)
        if (!base.count(s)) {
          j = s;
          break;
        }
      e.snps.clear();
      e.snps.insert(j);
      probCol[j] = e.logPost;
    }
  };
  const std::size_t n = list.size();
  // Outside a parallel region the team is this thread alone.
  const std::size_t team = omp_in_parallel() ? static_cast<std::size_t>(omp_get_num_threads()) : 1;
  // Grown on this thread before any task runs, so no task resizes the vector while others index
  // it.
  if (scratch_.size() < team) scratch_.resize(team);
  constexpr std::size_t kChunk = 512;
  // Short lists or a lone thread are scored inline. Otherwise each chunk of 512 becomes a task;
  // for example, n = 1300 gives [0,512), [512,1024) and [1024,1300).
  if (team == 1 || n <= kChunk) {
    scoreRange(0, n, scratch_[static_cast<std::size_t>(omp_get_thread_num())]);
  } else {
#pragma omp taskloop grainsize(1) default(shared)
    // A taskloop waits for all its tasks at its end, so every probCol entry is written before the
    // normaliser; each task uses the scratch of the thread that runs it.
    for (std::size_t c = 0; c < (n + kChunk - 1) / kChunk; ++c)
      scoreRange(c * kChunk, std::min(n, (c + 1) * kChunk),
                 scratch_[static_cast<std::size_t>(omp_get_thread_num())]);
  }
  // N is the log of the summed masses; subtracting it makes the entries sum to 1, and
  // minus-infinity entries give exactly 0.
  const double N = logSumExp(probCol.data(), static_cast<std::size_t>(probCol.size()));
  for (Eigen::Index i = 0; i < probCol.size(); ++i) probCol[i] = std::exp(probCol[i] - N);
  return refLogBF;
}

// Appends one credible set for position s of entry r. The base is entry r's configuration without
// s, and the neighbourhood holds base plus each candidate outside base, s included.
void Cred::computeCredSet(uint32_t r, uint32_t s, double probCred, const Data* data,
                          Eigen::Ref<Eigen::VectorXd> probCol, Eigen::Ref<Eigen::VectorXd> bfCol) {
  SNPs scratch;
  // A copy, so entry r's own configuration is left unchanged here.
  IntSet base = inputs.at(r).config;
  base.erase(s);
  others_.clear();
  for (uint32_t c : candidates)
    if (!base.count(c)) others_.insert(others_.end(), c);
  // nbh_ is sized to one record per candidate in others_, then loaded from base and that list.
  nbh_.resize(static_cast<uint32_t>(others_.size()), base);
  nbh_.changeSNPs(base, others_, 0);
  const double refLogBF = processMove(base, data, probCol, nbh_);
  // getCredSet returns true on failure, and on success leaves the members in scratch.
  const bool failed = nbh_.getCredSet(base, refLogBF, probCred, bfCol, &scratch);
  // A position whose neighbours cannot be normalised keeps an empty set, so
  // the sets stay aligned with the configuration's positions.
  sets.at(r).push_back(failed ? CredSet() : scratch.getIndexesRsIDsProbs(meta));
}

bool Cred::runPasses(IntSet& config, const std::function<void(const IntSet&)>& startPass,
                     const std::function<uint32_t(uint32_t, uint32_t)>& step) {
  // Every configuration found at the start of a pass, used to detect cycles.
  std::set<IntSet> seen;
  while (true) {
    const IntSet old = config;
    seen.insert(old);
    startPass(old);
    uint32_t l = 0;
    // Walks the copy taken at the pass start, so replacements made in config do not disturb the
    // loop; l counts positions from 0.
    for (uint32_t s : old) {
      const uint32_t w = step(l++, s);
      // If w is already in config, the insert adds nothing and the configuration loses a SNP.
      if (w != s) {
        config.erase(s);
        config.insert(w);
      }
    }
    if (config == old) return true;
    // A configuration met before would repeat the same passes forever: stop
    // at the configuration that this pass's results describe.
    if (seen.count(config)) {
      config = old;
      return false;
    }
  }
}

void Cred::compute(double probCred, const Data* data) {
  if (inputs.empty()) return;
  // m rows, one per SNP, in Q and in the Bayes-factor matrices.
  const Eigen::Index m = static_cast<Eigen::Index>(data->nSNPs);
  // sets, bfMatrix, logBFSignal and ldSummary must have at least as many entries as inputs, or
  // their at calls throw.
  for (uint32_t r = 0; r < inputs.size(); ++r) {
    IntSet& config = inputs[r].config;
    Eigen::MatrixXd Q;
    auto startPass = [&](const IntSet& old) {
      sets.at(r).clear();
      const Eigen::Index L = static_cast<Eigen::Index>(old.size());
      // Reset for each pass, one column per position; rows never scored stay at minus infinity.
      Q = Eigen::MatrixXd::Constant(m, L, kMinusInf);
      bfMatrix.at(r) = Eigen::MatrixXd::Constant(m, L, kMinusInf);
    };
    auto step = [&](uint32_t l, uint32_t s) {
      const Eigen::Index col = static_cast<Eigen::Index>(l);
      computeCredSet(r, s, probCred, data, Q.col(col), bfMatrix[r].col(col));
      if (sets[r].back().empty()) return s;  // without a set the SNP stays
      // Argmax over the position's column, where ties keep the lower index: equal probabilities at
      // rows 3 and 7 pick 3.
      Eigen::Index best = 0;
      for (Eigen::Index i = 1; i < m; ++i)
        if (Q(i, col) > Q(best, col)) best = i;
      return static_cast<uint32_t>(best);
    };
    // Overwritten for each entry, so it holds the outcome for the last entry processed.
    stable = runPasses(config, startPass, step);
    // Most probable member first; the stable sort keeps the earlier order among equal
    // probabilities.
    for (CredSet& set : sets[r])
      std::stable_sort(set.begin(), set.end(), [](const Member& a, const Member& b) {
        return std::get<2>(a) > std::get<2>(b);
      });

    const std::size_t nSets = sets[r].size();
    // Each set's value is accumulated with lae from minus infinity over its members' fourth
    // fields.
    logBFSignal.at(r).assign(nSets, kMinusInf);
    ldSummary.at(r).resize(3, static_cast<Eigen::Index>(nSets));
    for (std::size_t n = 0; n < nSets; ++n) {
      const CredSet& set = sets[r][n];
      const Eigen::Index col = static_cast<Eigen::Index>(n);
      // A position without a set gets not-a-number in both summaries, which sortCredSets and the
      // writers treat as missing.
      if (set.empty()) {
        logBFSignal[r][n] = kNaN;
        ldSummary[r].col(col).setConstant(kNaN);
        continue;
      }
      for (const Member& member : set)
        logBFSignal[r][n] = lae(logBFSignal[r][n], std::get<3>(member));
      if (set.size() > 1) {
        std::vector<uint32_t> members;
        for (const Member& member : set) members.push_back(std::get<0>(member));
        // ordered_unique_range requires sorted, distinct input, hence the sort.
        std::sort(members.begin(), members.end());
        const IntSet snps(boost::container::ordered_unique_range, members.begin(), members.end());
        // The three values fill the min, mean and median rows.
        const std::vector<double> s = data->corrData.getSummaryR(snps);
        ldSummary[r].col(col) = Eigen::Vector3d(s[0], s[1], s[2]);
      } else {
        // A one-member set has all three LD values set to 1.
        ldSummary[r].col(col).setOnes();
      }
    }
  }
}

// Position indexes ordered by logPostGreater on the signal log BF; the stable sort keeps position
// order among ties.
std::vector<uint32_t> Cred::sortCredSets(uint32_t r) const {
  const std::vector<double>& lb = logBFSignal.at(r);
  std::vector<uint32_t> order(lb.size());
  for (uint32_t p = 0; p < order.size(); ++p) order[p] = p;
  std::stable_sort(order.begin(), order.end(),
                   [&lb](uint32_t a, uint32_t b) { return logPostGreater(lb[a], lb[b]); });
  return order;
}

// The union of the members of all of entry r's sets.
IntSet Cred::getSNPs(uint32_t r) const {
  IntSet out;
  for (const CredSet& set : sets.at(r))
    for (const Member& member : set) out.insert(std::get<0>(member));
  return out;
}

// Row 0, 1 or 2 selects the min, mean or median line. Each value is followed by an NA for the
// neighbouring probability column, so the line matches the cred/prob header pairs.
void Cred::writeCorrSummary(std::ostream& out, uint32_t r, uint32_t row,
                            const std::vector<uint32_t>& order, const std::string& label) const {
  out << label;
  for (std::size_t i = 0; i < order.size(); ++i) {
    put(out, ldSummary.at(r)(row, order[i]));
    out << (i + 1 == order.size() ? " NA" : " NA ");
  }
  out << '\n';
}

// Each file may start with a posterior-on-k header (left out when cond is set), followed by the
// log10 BF line, three LD lines and the column header. Rows t = 1 up to the largest set size then
// follow, and shorter sets are padded with "NA NA".
void Cred::write(bool cond, const std::string& path) const {
  for (uint32_t r = 0; r < inputs.size(); ++r) {
    OutFile out = openOFile(Regionfiles::credFileName(cond, path, inputs[r].k));
    const std::vector<uint32_t> order = sortCredSets(r);
    const std::vector<CredSet>& entrySets = sets.at(r);
    if (!cond)
      out << "# Post-Pr(# of causal SNPs is " << inputs[r].k << ") = " << inputs[r].pK << '\n';
    out << "#log10bf ";
    for (std::size_t i = 0; i < order.size(); ++i) {
      put(out, logBFSignal[r][order[i]] / kLn10);
      out << (i + 1 == order.size() ? " NA" : " NA ");
    }
    out << '\n';
    writeCorrSummary(out, r, 0, order, "#min(|ld|) ");
    writeCorrSummary(out, r, 1, order, "#mean(|ld|) ");
    writeCorrSummary(out, r, 2, order, "#median(|ld|) ");
    const std::size_t K = inputs[r].config.size();
    out << "index ";
    // For K = 2 the header reads "index cred1 prob1 cred2 prob2".
    for (std::size_t i = 1; i <= K; ++i) out << "cred" << i << " prob" << i << (i == K ? "" : " ");
    out << '\n';
    std::size_t rows = 0;
    for (const CredSet& set : entrySets) rows = std::max(rows, set.size());
    for (std::size_t t = 1; t <= rows; ++t) {
      out << t << " ";
      for (std::size_t i = 0; i < order.size(); ++i) {
        const CredSet& set = entrySets[order[i]];
        if (set.size() >= t)
          out << std::get<1>(set[t - 1]) << " " << std::get<2>(set[t - 1]);
        else
          out << "NA NA";
        if (i + 1 != order.size()) out << " ";
      }
      out << '\n';
    }
    out.close();
  }
}

// One row per candidate index from 0 below nCandidates, printed 1-based with its rsid from meta,
// then the log10 BF of each position in sorted order.
void Cred::writeBF(bool cond, const std::string& path, const MetaMap& meta) const {
  for (uint32_t r = 0; r < inputs.size(); ++r) {
    OutFile out = openOFile(Regionfiles::bfFileName(cond, path, inputs[r].k));
    const std::vector<uint32_t> order = sortCredSets(r);
    const std::size_t K = inputs[r].config.size();
    out << "index rsid ";
    for (std::size_t i = 1; i <= K; ++i) out << "bf" << i << (i == K ? "" : " ");
    out << '\n';
    const Eigen::MatrixXd& bf = bfMatrix.at(r);
    const std::vector<CredSet>& entrySets = sets.at(r);
    for (uint32_t j = 0; j < nCandidates; ++j) {
      // Widened before adding 1, so the largest uint32_t index does not wrap to 0.
      out << (static_cast<uint64_t>(j) + 1) << " " << rsidOf(meta, j) << " ";
      for (uint32_t p : order) {
        // A position without a set has no neighbourhood to report.
        if (entrySets[p].empty())
          out << "NA";
        else
          out << bf(j, p) / kLn10;
        out << " ";
      }
      out << '\n';
    }
    out.close();
  }
}
