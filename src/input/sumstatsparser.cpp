/*
 * Reads a Z file, one line per SNP, into SumStatsData and, with --prior-snps, into the prior's log
 * vectors. Each line's identity is inserted first so a duplicate is reported early. Then come maf,
 * beta and se, then the optional prob and flip columns, and last z = beta / se. The SNP index line
 * - 2 equals the SNP's slot in `stats`, because lines are pushed in order and any fault stops the
 * run.
 */
#include "input/sumstatsparser.h"

#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

#include "base/convert.h"
#include "base/error.h"
#include "base/textfile.h"
#include "model/priork.h"

namespace {
const std::vector<std::string> kColumns = {"rsid",    "chromosome", "position", "allele1",
                                           "allele2", "maf",        "beta",     "se"};
}

std::string_view SumStatsParser::next(FieldCursor& fields, uint32_t column) {
  std::string_view field;
  if (!fields.next(field)) {
    Error("\n\n", "File '" + file_ + "' contains a missing value in line " + std::to_string(line) +
                      " column " + std::to_string(column) + "!");
  }
  return field;
}

// With both optional columns the file must have exactly 10 columns. Otherwise it needs at least 8,
// or 9 with one of them.
void SumStatsParser::checkHeader(std::ifstream& in, bool prob, bool flip) {
  line = 0;
  if (prob && flip) {
    checkNumOfCols(in, file_, 10);
  } else {
    checkMinNumOfCols(in, file_, (prob || flip) ? 9 : 8);
  }
  std::vector<std::string> names = kColumns;
  if (prob) names.push_back("prob");
  if (flip) names.push_back("flip");
  checkLine(in, file_, names);
}

void SumStatsParser::parseMeta(FieldCursor& fields, Meta& m) {
  m.rsid = next(fields, 1);
  m.chromosome = next(fields, 2);
  m.position = stringToPosInt(next(fields, 3), file_, line, 3);
  m.alleles.resize(2);
  m.alleles[0] = next(fields, 4);
  m.alleles[1] = next(fields, 5);
}

MetaMap::left_iterator SumStatsParser::insertMeta(Meta&& m, SumStatsData* store) {
  // The index is new on every line, so a refused insert means all five identity fields were seen
  // before. The same rsid with other alleles counts as a different SNP.
  auto res = store->meta.left.insert(MetaMap::left_value_type(std::move(m), line - 2));
  if (!res.second) {
    Error("\n\n", "File '" + file_ + "' contains a duplicated SNP with rsID '" +
                      res.first->first.rsid + "' in line " + std::to_string(line) + "!");
  }
  return res.first;
}

void SumStatsParser::parseSumStats(FieldCursor& fields, Meta& m, SumStatsData::Stats& s) {
  m.maf = stringToMAF(next(fields, 6), file_, line, 6);
  // maf 0.1 gives sd = sqrt(0.18) ≈ 0.424, and maf 0.5 gives the largest value, sqrt(0.5) ≈ 0.707.
  m.sd = std::sqrt(2.0 * m.maf * (1.0 - m.maf));
  // Effects reach the Z file's scale divided by sd, their variances by sd^2:
  // a maf so small (subnormal) that 1 / sd^2 overflows would write infinite
  // effect sizes.
  if (!std::isfinite(1.0 / (m.sd * m.sd))) {
    Error("\n\n", "File '" + file_ +
                      "' contains a minor allele frequency (maf) whose allele scale "
                      "1 / (2 maf (1 - maf)) is not finite in line " +
                      std::to_string(line) + "!");
  }
  s.beta = stringToFloat(next(fields, 7), file_, line, 7);
  s.se = stringToPosFloat(next(fields, 8), file_, line, 8);
}

void SumStatsParser::parseFlipProb(FieldCursor& fields, bool prob, bool flip, Priork* prior,
                                   SumStatsData::Stats& s) {
  if (prob) {
    double p = stringToProb(next(fields, 9), file_, line, 9);
    // log1p(-p) keeps log(1 - p) accurate for small p.
    prior->logP.push_back(std::log(p));
    prior->log1mP.push_back(std::log1p(-p));
  }
  if (flip) {
    // flip sits in column 9 when prob is absent, matching the header checkHeader demands. Negating
    // beta before readSumStats divides makes z flip too.
    uint32_t column = prob ? 10 : 9;
    if (stringToBool(next(fields, column), file_, line, column)) s.beta = -s.beta;
  }
}

void SumStatsParser::printStatus() {
  // Every fifth line, the character alternates between '+' and '-' on the same terminal line.
  ++progress_;
  if (progress_ == 5) {
    std::cout << "\r- Reading summary statistics       : +" << std::flush;
  } else if (progress_ == 10) {
    std::cout << "\r- Reading summary statistics       : -" << std::flush;
    progress_ = 0;
  }
}

void SumStatsParser::checkNumOfSNPs() const {
  // After the loop, line is 1 plus the number of data lines.
  if (line == 1) Error("\n\n", "File '" + file_ + "' contains no SNPs!");
  if (line == 2) Error("\n\n", "File '" + file_ + "' contains only 1 SNP!");
}

uint32_t SumStatsParser::readSumStats(bool prob, bool flip, SumStatsData* store, Priork* prior) {
  file_ = regionfiles.get("z");
  std::ifstream in = openIFile(file_);
  checkHeader(in, prob, flip);
  line = 1;
  progress_ = 0;

  std::string text;
  while (std::getline(in, text)) {
    printStatus();
    ++line;
    FieldCursor fields(text);
    Meta m;
    parseMeta(fields, m);
    auto it = insertMeta(std::move(m), store);
    // Map keys are const, so maf and sd are parsed into a separate Meta and copied in through
    // modify_key.
    Meta parsed;  // receives maf and sd
    SumStatsData::Stats s{};
    parseSumStats(fields, parsed, s);
    parseFlipProb(fields, prob, flip, prior, s);
    s.z = s.beta / s.se;
    // beta and se are finite, but their quotient can still overflow.
    if (!std::isfinite(s.z)) {
      Error("\n\n", "File '" + file_ +
                        "' contains a z-score (beta / se) that is not finite in line " +
                        std::to_string(line) + "!");
    }
    // Its square is what the model uses.
    if (!std::isfinite(s.z * s.z)) {
      Error("\n\n", "File '" + file_ +
                        "' contains a z-score (beta / se) whose square is not finite in line " +
                        std::to_string(line) + "!");
    }
    store->stats.push_back(s);
    const double maf = parsed.maf, sd = parsed.sd;
    // maf and sd take no part in the order, so the element keeps its place and modify_key does not
    // erase it.
    store->meta.left.modify_key(it, [maf, sd](Meta& key) {
      key.maf = maf;
      key.sd = sd;
    });
  }
  checkRead(in, file_);
  checkNumOfSNPs();
  return line - 1;
}
