/*
 * Turns the argument list into recorded flags and typed option values, and prints the SETTINGS
 * block and the help text. init drops the program name; parse records every known flag together
 * with the argument that follows it, then checkFlags enforces which subprograms and options may be
 * combined, and setValues converts and range-checks the given values into `values`. Every
 * rejection goes through Error. The print overloads write the block for the chosen subprogram, and
 * help prints the fixed kHelp table.
 */
#include "app/flag.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iostream>

#include "base/convert.h"
#include "base/error.h"
#include "base/log.h"
#include "base/textfile.h"

// ---------------------------------------------------------------- parsing

namespace {

// Every flag the program knows, as typed; the key is the name without "--".
const char* const kFlags[] = {"--collinear-tol",
                              "--cond",
                              "--cond-pvalue",
                              "--config",
                              "--config-file",
                              "--corr-config",
                              "--dataset",
                              "--flip-beta",
                              "--force-n-samples",
                              "--in-files",
                              "--log",
                              "--n_snps_top_corr",
                              "--n-causal-snps",
                              "--n-configs-top",
                              "--n-conv-sss",
                              "--n-iter",
                              "--n-threads",
                              "--prior-k",
                              "--prior-k0",
                              "--prior-snps",
                              "--prior-std",
                              "--prob-conv-sss-tol",
                              "--prob-cred-set",
                              "--pvalue-snps",
                              "--rsids",
                              "--score",
                              "--sss",
                              "--std-effects",
                              "--write-config-indexes"};

// The three help spellings all map to "help", and a known flag maps to its name without "--".
// Matching is exact, so "--sss=1" or "--SSS" is unknown; on false, key is left untouched.
bool keyOf(const std::string& arg, std::string& key) {
  if (arg == "-h" || arg == "-help" || arg == "--help") {
    key = "help";
    return true;
  }
  for (const char* flag : kFlags) {
    if (arg == flag) {
      key = arg.substr(2);
      return true;
    }
  }
  return false;
}

}  // namespace

// At least one argument besides the program name is required; nArgs counts the arguments that
// remain after it.
void Flag::init(const std::vector<std::string>& all) {
  if (all.size() <= 1) Error("No flags detected!");
  args.assign(all.begin() + 1, all.end());
  nArgs = static_cast<uint32_t>(args.size());
}

// Only arguments that start with "--" and are unknown are refused. Values and single-dash words
// pass silently: in "--in-files master", "master" was already taken as the value of in-files. The
// rules and conversions run only after every flag is recorded, so they see the whole set.
void Flag::parse() {
  for (uint32_t n = 0; n < nArgs; ++n) {
    const std::string& arg = args[n];
    std::string key;
    if (keyOf(arg, key)) {
      setFlag(n, key);
    } else if (arg.compare(0, 2, "--") == 0) {
      Error("Cannot recognize flag '" + arg + "'!");
    }
  }
  checkFlags();
  setValues();
}

// The value is simply the next argument, even when that is another flag: in "--sss --log", sss
// gets "--log" as its value. A flag in last place gets an empty value.
void Flag::setFlag(uint32_t position, const std::string& key) {
  FlagMap::Entry entry;
  entry.position = position;
  if (position + 1 < nArgs) entry.value = args[position + 1];
  flagMap.insert(key, entry);
}

// ---------------------------------------------------------------- flag rules

void Flag::checkFlags() {
  auto has = [this](const char* key) { return flagMap.has(key); };
  const bool help = has("help"), cond = has("cond"), config = has("config"), score = has("score"),
             sss = has("sss");
  // mapped covers the three subprograms that require --in-files; --score alone is not among them.
  const bool mapped = cond || config || sss;

  // At least one subprogram, or help, must be given; the six pair checks that follow then allow at
  // most one subprogram.
  if (!help && !cond && !config && !score && !sss) {
    Error("'--cond', '--config', '--score' or '--sss' must be used!");
  }
  if (cond && config) Error("'--cond' and '--config' cannot be used together!");
  if (cond && score) Error("'--cond' and '--score' cannot be used together!");
  if (cond && sss) Error("'--cond' and '--sss' cannot be used together!");
  if (config && score) Error("'--config' and '--score' cannot be used together!");
  if (config && sss) Error("'--config' and '--sss' cannot be used together!");
  if (score && sss) Error("'--score' and '--sss' cannot be used together!");
  // flagMap.size() counts help itself, so help is accepted only when it is the sole flag.
  if (help && flagMap.size() > 1) Error("'--help' cannot be used together with other options!");
  if (has("corr-config") && !mapped) {
    Error("'--corr-config' must be used together with '--cond', '--config' or '--sss'!");
  }
  if (has("flip-beta") && !mapped) {
    Error("'--flip-beta' must be used together with '--cond', '--config' or '--sss'!");
  }
  if (has("force-n-samples") && !mapped) {
    Error("'--force-n-samples' must be used together with '--cond', '--config' or '--sss'!");
  }
  if (mapped && !has("in-files")) {
    Error("'--in-files' must be used together with '--cond', '--config' or '--sss'!");
  }
  if (has("log") && !mapped) {
    Error("'--log' must be used together with '--cond', 'config' or '--sss'!");
  }
  if (has("n-causal-snps") && !cond && !sss) {
    Error("'--n-causal-snps' must be used together with '--cond' or '--sss'!");
  }
  // Within cond or sss, a fixed causal count and K-file priors exclude each other.
  if ((cond || sss) && has("n-causal-snps") && has("prior-k")) {
    Error("'--n-causal-snps' cannot be used together with '--prior-k'!");
  }
  if (has("prior-std") && !mapped) {
    Error("'--prior-std' must be used together with '--cond', '--config' or '--sss'!");
  }
  if (has("prob-cred-set") && !cond && !sss) {
    Error("'--prob-cred-set' must be used together with '--cond' or '--sss'!");
  }
  if (has("std-effects") && !config && !sss) {
    Error("'--std-effects' must be used together with '-cond' or '--sss'!");
  }
  // Together with the next line, this makes --rsids and --config require each other.
  if (has("rsids") && !config) Error("'--rsids' must be used together with '--config'!");
  if (config && !has("rsids")) Error("'--rsids' must be used together with '--config'!");
  if (has("n-configs-top") && !sss) {
    Error("'--n-configs-top' must be used together together with '--sss'!");
  }
  if (has("n-conv-sss") && !sss) Error("'--n-conv-sss' must be used together with '--sss'!");
  if (has("n-iter") && !sss) Error("'--n-iter' must be used together with '--sss'!");
  if (has("n-threads") && !sss) Error("'--n-threads' must be used together with '--sss'!");
  if (has("prior-k") && !sss) Error("'--prior-k' must be used together with '--sss'!");
  if (has("prior-k0") && !sss) {
    Error("'--prior-k0' must be used together with '--cond' or '--sss'!");
  }
  // Under sss, K-file priors and per-SNP priors exclude each other.
  if (sss && has("prior-k") && has("prior-snps")) {
    Error("'--prior-k' cannot be used together with '--prior-snps'!");
  }
  if (has("prob-conv-sss-tol") && !sss) {
    Error("'--prob-conv-sss-tol' must be used together with '--sss'!");
  }
  if (has("pvalue-snps") && !sss) Error("'--pvalue-snps' must be used together with '--sss'!");
  if (has("cond-pvalue") && !cond) Error("'--cond-pvalue' must be used together with '--cond'!");
}

// ---------------------------------------------------------------- option values

void Flag::setValues() {
  // With help, no value is converted and no file is checked.
  if (flagMap.has("help")) return;
  // The master file is checked before any option value is converted; an option that is not given
  // is not converted and keeps whatever `values` already holds.
  doesFileExist("in-files");
  if (flagMap.has("collinear-tol")) setFloat("collinear-tol", values.collinearTol);
  if (flagMap.has("cond-pvalue")) setFloat("cond-pvalue", values.condPvalue);
  if (flagMap.has("corr-config")) setFloat("corr-config", values.corrConfig);
  if (flagMap.has("dataset")) setDataset("dataset");
  if (flagMap.has("n_snps_top_corr")) setPositiveInteger("n_snps_top_corr", values.nSnpsTopCorr);
  if (flagMap.has("n-causal-snps")) setPositiveInteger("n-causal-snps", values.nCausalSnps);
  if (flagMap.has("n-configs-top")) setPositiveInteger("n-configs-top", values.nConfigsTop);
  if (flagMap.has("n-conv-sss")) setPositiveInteger("n-conv-sss", values.nConvSss);
  if (flagMap.has("n-iter")) setPositiveInteger("n-iter", values.nIter);
  if (flagMap.has("n-threads")) setPositiveInteger("n-threads", values.nThreads);
  if (flagMap.has("prior-k0")) setFloat("prior-k0", values.priorK0);
  if (flagMap.has("prior-std")) setPriorVar("prior-std");
  if (flagMap.has("prob-conv-sss-tol")) setFloat("prob-conv-sss-tol", values.probConvSssTol);
  if (flagMap.has("prob-cred-set")) setFloat("prob-cred-set", values.probCredSet);
  if (flagMap.has("pvalue-snps")) setFloat("pvalue-snps", values.pvalueSnps);
  if (flagMap.has("rsids")) setRSIDs();
}

// The checks run in a fixed order: directory, empty, not a regular file, cannot be opened. So
// "--in-files /tmp" gets the filename message rather than the regular-file one. Opening only tests
// readability; the stream closes on return.
void Flag::doesFileExist(const std::string& key) const {
  const std::string& path = flagMap.text(key);
  struct stat st;
  if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    Error("'--in-files' must be followed by a filename!");
  }
  if (path.empty()) Error("'--in-files' must be followed by a filename!");
  if (const char* kind = notRegularFile(path)) {
    Error("File '" + path + "' is " + kind + ", not a regular file!");
  }
  std::ifstream in(path);
  if (!in.is_open()) Error("File '" + path + "' cannot be opened!");
}

// Accepts only the open interval (0, 1): "0.95" passes, while "0", "1" and NaN are refused, since
// every comparison with NaN is false.
template <typename T>
void Flag::setFloat(const std::string& key, T& value) {
  double v = 0.0;
  if (!parseNumber(flagMap.text(key), v) || !(v > 0.0 && v < 1.0)) {
    Error("'--" + key + "' must be followed by a floating point value between 0.0 and 1.0!");
  }
  value = static_cast<T>(v);
}

template <typename T>
void Flag::setPositiveInteger(const std::string& key, T& value) {
  double v = 0.0;
  // ceil(v) != v refuses fractions such as "2.5"; "3.0" is accepted as 3 if parseNumber reads it.
  if (!parseNumber(flagMap.text(key), v) || !(v > 0.0) || std::ceil(v) != v) {
    Error("'--" + key + "' must be followed by a positive integer value!");
  }
  // Infinity passes the fraction test, because ceil(inf) == inf, and is stopped here. The cast
  // below therefore only ever sees integers in the uint32_t range.
  if (!(v <= 4294967295.0)) {
    Error("'--" + key +
          "' must be followed by a positive integer value smaller than or equal to "
          "4,294,967,295!");
  }
  value = static_cast<T>(v);
}

// The templates are defined in this file, so these two instantiations let other translation units
// call them with double and uint32_t.
template void Flag::setFloat<double>(const std::string&, double&);
template void Flag::setPositiveInteger<uint32_t>(const std::string&, uint32_t&);

void Flag::setDataset(const std::string& key) {
  const char* const kMessage =
      "'--dataset' must be followed by delimiter-separated positive integer values for instance "
      "by ',' or '/'!";
  // A copy, because the loop below rewrites its characters in place.
  std::string text = flagMap.text(key);
  if (text.empty()) Error{kMessage};
  // A '-', ':' or '.' after a number reads as a range or a decimal, which would
  // split into two numbers and skip those between: a job array passing "1-3"
  // would never fine-map dataset 2. Before the first digit one leaves an empty
  // number, refused below.
  const std::size_t at = text.find_first_of("-:.", text.find_first_of("0123456789"));
  // When the text holds no digit, the search starts at npos and finds nothing, so text such as "-"
  // or ":" skips this message and reaches the token loop.
  if (at != std::string::npos) {
    Error{"'--dataset' must be followed by a list of dataset numbers such as 1,2,3: '" + text +
          "' holds '" + text[at] + "', which would read as " +
          (text[at] == '.' ? "a decimal number!" : "a range!")};
  }
  // Any other non-digit separates numbers, so "1,3", "1/3" and "1|3" all mean 1 and 3.
  for (char& c : text) {
    // For example, "1,3" becomes "1 3", which splits into "1" and "3".
    if (c < '0' || c > '9') c = ' ';
  }
  for (const std::string& token : splitFields(text, ' ')) {
    // Tokens hold digits only, so they parse unless empty (which reads as 0).
    double v = 0.0;
    if (!token.empty()) parseNumber(token, v);
    if (!(v > 0.0)) Error{kMessage};
    if (!(v <= 4294967295.0)) {
      Error(
          "'--dataset' must be followed by a positive integer values smaller than or equal to "
          "4,294,967,295!");
    }
    // v is a whole number at most 4294967295, so the cast is exact. Leading zeros are dropped
    // here, so "1,01" yields 1 twice and is refused as a duplicate.
    const uint32_t number = static_cast<uint32_t>(v);
    if (values.datasets.count(number) != 0) Error("'--dataset' contains a duplicated entry!");
    values.datasets.insert(number);
  }
}

// Only commas and blanks separate entries. The list replaces the earlier contents of priorVar
// rather than adding to them, and each standard deviation is stored as its square: "0.05,0.1"
// gives 0.0025 and 0.01.
void Flag::setPriorVar(const std::string& key) {
  const char* const kMessage =
      "'--prior-std' must be followed by comma-separated positive float values!";
  std::string text = flagMap.text(key);
  if (text.empty()) Error{kMessage};
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  values.priorVar.clear();
  std::vector<std::string> seen;
  for (const std::string& token : splitFields(text, ' ')) {
    double v = 0.0;
    // The variance must be a normal positive double too: a standard deviation
    // whose square overflows or underflows would poison every Bayes factor.
    if (!parseNumber(token, v) || !(v > 0.0)) Error{kMessage};
    const double var = v * v;
    // For example, "1e200" squares to infinity and "1e-200" squares to below the normal range;
    // both are refused.
    if (!std::isnormal(var)) Error{kMessage};
    for (const std::string& earlier : seen) {
      // Duplicates are compared as typed, so "0.05" and "0.050" are both kept.
      if (earlier == token) Error("'--prior-std' contains a duplicated entry!");
    }
    seen.push_back(token);
    values.priorVar.push_back(var);
  }
}

void Flag::setRSIDs() {
  const std::string& text = flagMap.text("rsids");
  if (text.empty()) Error("'--rsids' must be followed by comma-separated values!");
  for (const std::string& entry : splitFields(text, ',')) {
    // An entry is refused when the set already holds the same text; entries are kept exactly as
    // written.
    if (!values.rsids.insert(entry).second) Error("'--rsids' contains a duplicated entry!");
  }
}

// ---------------------------------------------------------------- printouts

namespace {

// Pads the name to width before the colon, so label("n-iter", 19) gives "- n-iter", then 13
// blanks, then ": ". A name at or over the width gets no padding.
std::string label(const std::string& name, std::size_t width) {
  return "- " + name + std::string(width > name.size() ? width - name.size() : 0, ' ') + ": ";
}

// Writes the SETTINGS block into any stream; `toLog` drops the lines that
// only standard output shows.
template <typename Out>
void writeSettings(Out& out, const FlagMap& flagMap, const Flag::Values& values, bool toLog,
                   std::ostream& (*end)(std::ostream&)) {
  // Prints the chosen dataset numbers in the container's iteration order, or "all" when --dataset
  // was not given.
  auto datasets = [&](std::size_t width) {
    out << label("dataset", width);
    if (flagMap.has("dataset")) {
      for (uint32_t d : values.datasets) out << d << " ";
    } else {
      out << "all";
    }
    out << end;
  };
  auto priorStd = [&](std::size_t width) {
    out << label("prior-std", width);
    // priorVar holds variances, so sqrt gives back the standard deviations as given: 0.0025 prints
    // as 0.05.
    for (double var : values.priorVar) out << std::sqrt(var) << " ";
    out << end;
  };

  // end is the line terminator passed in: std::endl, which flushes each line, for standard output,
  // and newline, which does not, for the log.
  out << std::string(8, '-') << end << "SETTINGS" << end << std::string(8, '-') << end;
  // Each subprogram has its own block and label width; --score gets only the heading and the
  // closing blank line.
  if (flagMap.has("sss")) {
    const std::size_t w = 19;
    datasets(w);
    out << label("corr-config", w) << values.corrConfig << end;
    // The causal count is shown only when no K file sets the prior, matching the rule that sss
    // forbids --n-causal-snps with --prior-k.
    if (!flagMap.has("prior-k")) out << label("n-causal-snps", w) << values.nCausalSnps << end;
    out << label("n-configs-top", w) << values.nConfigsTop << end;
    out << label("n-conv-sss", w) << values.nConvSss << end;
    out << label("n-iter", w) << values.nIter << end;
    out << label("n-threads", w) << values.nThreads << end;
    out << label("prior-k0", w) << values.priorK0 << end;
    priorStd(w);
    out << label("prob-conv-sss-tol", w) << values.probConvSssTol << end;
    out << label("prob-cred-set", w) << values.probCredSet << end;
  }
  // The !sss test keeps this block from following the sss one; checkFlags already refuses the two
  // flags together.
  if (flagMap.has("cond") && !flagMap.has("sss")) {
    const std::size_t w = 14;
    datasets(w);
    out << label("cond-pvalue", w) << values.condPvalue << end;
    out << label("corr-config", w) << values.corrConfig << end;
    out << label("n-causal-snps", w) << values.nCausalSnps << end;
    priorStd(w);
    // The credible-set probability of --cond appears on standard output only.
    if (!toLog) out << label("prob-cred-set", w) << values.probCredSet << end;
  }
  if (flagMap.has("config")) {
    const std::size_t w = 12;
    datasets(w);
    out << label("corr-config", w) << values.corrConfig << end;
    priorStd(w);
  }
  out << end;
}

// A terminator for the log lines that writes '\n' without flushing.
std::ostream& newline(std::ostream& os) { return os << '\n'; }

}  // namespace

// Standard output gets the full block, including its stdout-only lines, with a flush after each
// line.
void Flag::print() const { writeSettings(std::cout, flagMap, values, false, std::endl); }

void Flag::print(Log& log) const {
  // Nothing is written when the log file is not open.
  if (!log.isOpen) return;
  // The block shows its values in the default format whatever an earlier
  // writer left in the log stream, and hands the stream back unchanged.
  const std::ios_base::fmtflags flags = log.stream.flags();
  const std::streamsize precision = log.stream.precision();
  log.stream.unsetf(std::ios_base::floatfield);
  log.stream.precision(6);
  writeSettings(log, flagMap, values, true, newline);
  log.stream.flags(flags);
  log.stream.precision(precision);
}

namespace {

// One row of the help table; a long description continues on rows whose flag is empty.
struct HelpLine {
  const char* flag;         // empty on continuation lines
  const char* description;  // one line of the description
  const char* note;         // nullptr: the line has no note
};

// Flag column 20 wide, description column 58 wide, then the note.
const HelpLine kHelp[] = {
    {"--collinear-tol", "Option to set the tolerance for collinearity in stepwise",
     "Default is 0.9. With --cond"},
    {"", "conditional search between already selected SNPs and the", nullptr},
    {"", "tested SNP", nullptr},
    {"--cond", "Fine-mapping with stepwise conditional search", "Subprogram"},
    {"--cond-pvalue", "Option to set the p-value threshold for declaring genome-",
     "Default is 5 x 10 ^ -8"},
    {"", "wide significance", nullptr},
    {"--config", "Evaluate a single causal configuration without perform-", "Subprogram"},
    {"", "ing shotgun stochastic search", nullptr},
    {"--corr-config", "Option to set the posterior probability of a causal con-",
     "Default is 0.95"},
    {"", "figuration to zero if it includes a pair of SNPs with", nullptr},
    {"", "absolute correlation above this threshold", nullptr},
    {"--dataset", "Option to specify a delimiter-separated list of datasets", "All by default"},
    {"", "for fine-mapping as given in the master file", nullptr},
    {"", "(e.g. 1,2 or 1|2)", nullptr},
    {"--flip-beta", "Option to read a column 'flip' in the Z file with binary",
     "With --cond, --config"},
    {"", "indicators specifying if the direction of the estimated", "and --sss"},
    {"", "SNP effect sizes needs to be flipped", nullptr},
    {"--force-n-samples", "Option to allow correlations in a BCOR file to be com-",
     "With --cond, --config"},
    {"", "puted on a set of samples with different size than GWAS", "and --sss"},
    {"", "sample size", nullptr},
    {"--in-files", "Option to specify a semicolon separated master file with",
     "With --cond, --config"},
    {"", "columns 'z', 'ld' or 'bcor' and 'n_samples' (always),", "and --sss"},
    {"", "'snp', 'config' and 'cred' (with --cond or --sss), 'k'", nullptr},
    {"", "(with --prior-k) and 'log' (with --log). Each line is a", nullptr},
    {"", "dataset with file extensions corresponding with column", nullptr},
    {"", "names. The column 'n_samples' is the GWAS sample size", nullptr},
    {"--log", "Option to write output to log files specified in column",
     "No log files are written by  "},
    {"", "'log' in the master file", "default"},
    {"--n-causal-snps", "Option to set the maximum number of allowed causal SNPs", "Default is 5"},
    {"--n-configs-top", "Option to set the number of top causal configurations",
     "Default is 50000"},
    {"", "to be saved", nullptr},
    {"--n-conv-sss", "Option to set the number of iterations that the added", "Default is 100"},
    {"", "probability mass is required to be below the specified", nullptr},
    {"", "threshold (--prob-conv-sss-tol) before shotgun stochastic", nullptr},
    {"", "search is terminated", nullptr},
    {"--n-iter", "Option to set the maximum number of iterations before", "Default is 100000"},
    {"", "shotgun stochastic search is terminated", nullptr},
    {"--n-threads", "Option to specify the number of parallel threads", "Default is 1"},
    {"--prior-k", "Option to use prior probabilities for the number of",
     "SNPs are by default assumed  "},
    {"", "causal SNPs from K files as specified in column 'k' in", "to be causal with probability"},
    {"", "the master file", "1/(# of SNPs in the region)  "},
    {"--prior-k0", "Option to set the prior probability that there is no", "Default is 0.0"},
    {"", "causal SNP in the genomic region. Only used when com-", nullptr},
    {"", "puting posterior probabilities for the number of causal", nullptr},
    {"", "SNPs but not during fine-mapping itself", nullptr},
    {"--prior-snps", "Option to read a column 'prob' in the Z file with prior", nullptr},
    {"", "probabilities that a SNP is causal in order to define the", nullptr},
    {"", "prior probability for each causal configuration", nullptr},
    {"--prior-std", "Option to specify a comma-separated list of prior stan-", "Default is 0.05"},
    {"", "dard deviations of effect sizes.", nullptr},
    {"--prob-conv-sss-tol", "Option to set the tolerance at which the added probabil-",
     "Default is 0.001"},
    {"", "ity mass (over --n-conv-sss iterations) is considered", nullptr},
    {"", "small enough to terminate shotgun stochastic search", nullptr},
    {"--prob-cred-set", "Option to set the probability at which the credible in-",
     "Default is 0.95"},
    {"", "terval includes a causal SNP", nullptr},
    {"--pvalue-snps", "Option to set a p-value threshold at which SNPs are in-", "Default is 1.0"},
    {"", "cluded", nullptr},
    {"--rsids", "Option to specify a comma-separated list of SNP identi-",
     "Required with --config"},
    {"", "fiers corresponding with the 'rsid' column in Z files as", nullptr},
    {"", "specified in column 'z' in the master file", nullptr},
    {"--sss", "Fine-mapping with shotgun stochastic search", "Subprogram"},
    {"--std-effects", "Option to print mean and standard deviation of the post-",
     "Default is allele dosage"},
    {"", "erior effect size distribution for standardized dosages", nullptr},
};

// Text at or over the width is returned unchanged, so a longer entry pushes the following columns
// to the right.
std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// Each row prints the flag padded to 20 characters, the description padded to 58 (or 65 for the
// two rows named below), then the note if there is one.
void Flag::help() const {
  std::ostream& out = std::cout;
  out << std::string(23, '-') << std::endl
      << "COMMAND-LINE PARAMETERS" << std::endl
      << std::string(23, '-') << std::endl
      << std::endl;
  for (const HelpLine& line : kHelp) {
    const std::string description = line.description;
    // Two last lines carry no note and are padded wider.
    const bool wide = description == "sample size" || description == "search is terminated";
    out << padded(line.flag, 20) << padded(description, wide ? 65 : 58);
    if (line.note != nullptr) out << line.note;
    out << std::endl;
  }
  // Fixed example command lines follow the table; nothing in them depends on the parsed flags.
  out << std::endl
      << std::string(20, '-') << std::endl
      << "FINE-MAPPING EXAMPLE" << std::endl
      << std::string(20, '-') << std::endl
      << "./quellar --sss  --in-files example/data" << std::endl
      << "./quellar --cond --in-files example/data" << std::endl
      << std::endl
      << std::string(28, '-') << std::endl
      << "CAUSAL CONFIGURATION EXAMPLE" << std::endl
      << std::string(28, '-') << std::endl
      << "./quellar --config --in-files example/data --rsids rs30,rs11" << std::endl
      << std::endl;
}
