// Command-line front end of the region simulator: writes one or more simulated
// regions (Z file, LD and/or BCOR file, optionally a K file) and a master file
// naming them.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "simwriters.h"

namespace {

void usage() {
  std::cerr
      << "usage: simulate [options] --out PREFIX\n"
         "  --out PREFIX          files PREFIX<r>.z, .ld, .bcor, .k for region r = 1, 2, ...\n"
         "                        (names are written into the master file as given, so\n"
         "                        relative to the folder the program will run in)\n"
         "  --master PATH         master file (default PREFIX)\n"
         "  --regions N           number of regions (default 1); region r uses seed + r - 1\n"
         "  --n-snps M[,M2..]     SNPs per region (default 200)\n"
         "  --n-samples N[,N2..]  GWAS sample size (default 5000)\n"
         "  --n-causal C[,C2..]   causal SNPs per region (default 2)\n"
         "  --effect E[,E2..]     standardised effect of each causal SNP (default 0.05)\n"
         "                        (list options take one value for all regions or one each)\n"
         "  --large-effects       the first causal SNP gets a large effect (0.25)\n"
         "  --seed S              random seed (default 1)\n"
         "  --first-rsid R        number of the first SNP's rsid (default 1000: rs1000, ..)\n"
         "  --direct              autoregressive correlation model without individuals\n"
         "                        (fast for regions of many thousand SNPs)\n"
         "  --no-ld               write no LD files (needs --bcor)\n"
         "  --bcor W              also write BCOR files with value width code W (0, 1, 2)\n"
         "  --digits D            significant digits of every written number (default:\n"
         "                        shortest text that reads back exactly); a negative D\n"
         "                        writes fixed notation with -D decimals\n"
         "  --ld-digits D         the same for the LD files only\n"
         "  --k P1,P2,..          also write a K file per region and a k column\n"
         "  --log                 give the master file a log column\n";
}

// Splits at every comma and keeps empty pieces: "5,,6" gives "5", "", "6", and an empty string
// gives one empty piece, which the converters then reject.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t p = s.find(',', start);
    out.push_back(s.substr(start, p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// A per-region list option: one value for every region, or one each.
template <class T>
struct PerRegion {
  std::vector<T> values;
  // A single value serves every region; otherwise values.at(r) is used, after main has already
  // required one value per region.
  T at(uint32_t r) const { return values.size() == 1 ? values[0] : values.at(r); }
};

// std::stoul throws when the text starts with no digits. The used check rejects trailing text such
// as "12x", and the bound keeps the value within 32 bits.
uint32_t toCount(const std::string& s) {
  size_t used = 0;
  const unsigned long v = std::stoul(s, &used);
  if (used != s.size() || v > 0xffffffffUL) throw std::invalid_argument("bad count '" + s + "'");
  return static_cast<uint32_t>(v);
}

// std::stod throws on text with no number, and the used check rejects anything left after it, so
// "0.05x" fails.
double toReal(const std::string& s) {
  size_t used = 0;
  const double v = std::stod(s, &used);
  if (used != s.size()) throw std::invalid_argument("bad number '" + s + "'");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimParams params;
  std::string out, master;
  uint32_t regions = 1;
  // List options start from the SimParams defaults, so a region takes the default when the option
  // is never given.
  PerRegion<uint32_t> snps{{params.nSnps}}, samples{{params.nSamples}}, causal{{params.nCausal}};
  PerRegion<double> effect{{params.effectSize}};
  bool ld = true, log = false;
  // bcor stays -1 unless --bcor is given; a value of 0 or more both turns BCOR output on and
  // becomes the width code passed to the writer.
  int bcor = -1, digits = 0;
  bool ldDigitsSet = false;
  int ldDigits = 0;
  std::vector<double> kProbs;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Consumes the next argument by advancing the loop index, so that argument is never read as
      // an option; a final option with nothing after it throws.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument("missing value after " + a);
        return argv[++i];
      };
      auto counts = [&](PerRegion<uint32_t>& list) {
        // Clearing first makes a repeated list option replace the earlier one.
        list.values.clear();
        for (const auto& s : split(value())) list.values.push_back(toCount(s));
      };
      if (a == "--out") {
        out = value();
      } else if (a == "--master") {
        master = value();
      } else if (a == "--regions") {
        regions = toCount(value());
      } else if (a == "--n-snps") {
        counts(snps);
      } else if (a == "--n-samples") {
        counts(samples);
      } else if (a == "--n-causal") {
        counts(causal);
      } else if (a == "--effect") {
        effect.values.clear();
        for (const auto& s : split(value())) effect.values.push_back(toReal(s));
      } else if (a == "--large-effects") {
        params.largeEffects = true;
      } else if (a == "--seed") {
        params.seed = std::stoull(value());
      } else if (a == "--first-rsid") {
        params.firstRsid = toCount(value());
      } else if (a == "--direct") {
        params.direct = true;
      } else if (a == "--no-ld") {
        ld = false;
      } else if (a == "--bcor") {
        bcor = std::stoi(value());
      } else if (a == "--digits") {
        digits = std::stoi(value());
      } else if (a == "--ld-digits") {
        ldDigits = std::stoi(value());
        ldDigitsSet = true;
      } else if (a == "--k") {
        // Unlike the list options, --k does not clear, so repeating it appends to the
        // probabilities already given.
        for (const auto& s : split(value())) kProbs.push_back(toReal(s));
      } else if (a == "--log") {
        log = true;
      } else if (a == "-h" || a == "--help") {
        usage();
        return 0;
      } else {
        throw std::invalid_argument("unknown option " + a);
      }
    }
    if (out.empty()) throw std::invalid_argument("--out is required");
    if (master.empty()) master = out;
    if (!ld && bcor < 0) throw std::invalid_argument("--no-ld needs --bcor");
    if (regions == 0) throw std::invalid_argument("--regions must be at least 1");
    // Runs after all options are read, so the order of --regions and the list options on the
    // command line does not matter.
    for (size_t n :
         {snps.values.size(), samples.values.size(), causal.values.size(), effect.values.size()})
      if (n != 1 && n != regions)
        throw std::invalid_argument("a list option needs one value or one per region");

    // This order fixes both the master file header and, through masterRow, the order of each
    // region's entries.
    std::vector<std::string> columns{"z"};
    if (ld) columns.push_back("ld");
    if (bcor >= 0) columns.push_back("bcor");
    for (const char* c : {"snp", "config", "cred"}) columns.push_back(c);
    if (!kProbs.empty()) columns.push_back("k");
    if (log) columns.push_back("log");
    columns.push_back("n_samples");

    std::vector<std::vector<std::string>> rows;
    // params.seed is overwritten per region below, so the base is saved here; 0-based region r
    // uses seed + r.
    const uint64_t seed = params.seed;
    for (uint32_t r = 0; r < regions; ++r) {
      // The same params object serves every region; only these fields and the seed change, and
      // flags set by options carry over.
      params.nSnps = snps.at(r);
      params.nSamples = samples.at(r);
      params.nCausal = causal.at(r);
      params.effectSize = effect.at(r);
      params.seed = seed + r;
      const sim::SimRegion region = sim::simulateRegion(params);
      sim::DatasetOptions options;
      options.ld = ld;
      // --ld-digits overrides --digits for the LD files only; without it, they share the Z file's
      // digits.
      options.ldDigits = ldDigitsSet ? ldDigits : digits;
      options.z.digits = digits;
      options.bcor = bcor >= 0;
      options.bcorWidth = bcor;
      const sim::DatasetFiles files =
          sim::writeDataset(region, out + std::to_string(r + 1), options);
      // writeDataset only names the K file, so it is written here, and only when --k gave
      // probabilities; the k column exists under the same condition.
      if (!kProbs.empty()) sim::writeKFile(files.k, kProbs, digits);
      rows.push_back(sim::masterRow(files, columns));
      std::cout << "region " << r + 1 << ": " << region.nSnps() << " SNPs, n = " << region.nSamples
                << ", causal";
      for (size_t c = 0; c < region.causal.size(); ++c)
        std::cout << ' ' << region.rsid[region.causal[c]] << " (z " << region.z[region.causal[c]]
                  << ")";
      std::cout << '\n';
    }
    // Written once, after every region has succeeded; an exception in a later region leaves the
    // earlier region files with no master file.
    sim::writeMasterFile(master, columns, rows);
  } catch (const std::exception& e) {
    // Conversion errors from std::stoi, std::stoull and std::stod are std::exceptions too, so they
    // end here with the usage text and exit status 1.
    std::cerr << "simulate: " << e.what() << "\n";
    usage();
    return 1;
  }
  return 0;
}
