// End-to-end tests of the command line: the real binary on small master files,
// checking standard output, standard error, exit status and files.
// GCC 12 with the sanitizers reports uninitialised members inside std::regex
// that are set before use; the report is wrong, so it is silenced here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "common/testutil.h"

namespace {

// Built by the same welcomeBanner call the binary uses, so the tests compare it byte for byte.
// Every run below, successful or refused, is expected to start its standard output with exactly
// this text.
const std::string kBanner = welcomeBanner(kVersion);

// Six SNPs with an autoregressive correlation 0.3^|i-j|: small enough for any
// mode to run quickly on it.
std::string zText() {
  // The region's summary statistics: a header line and one row per SNP, with columns separated by
  // single spaces.
  std::string text = "rsid chromosome position allele1 allele2 maf beta se\n";
  const char* beta[] = {"0.08", "0.02", "-0.01", "0.05", "0.0", "-0.03"};
  for (int i = 0; i < 6; ++i) {
    // The rsid, position and maf all come from the loop index. For i = 0 the row is "rs1 1 1000 A
    // G 0.01 0.08 0.02", and the maf runs from 0.01 to 0.06. The standard error is 0.02 in every
    // row.
    text += "rs" + std::to_string(i + 1) + " 1 " + std::to_string(1000 + i) + " A G 0.0" +
            std::to_string(i + 1) + " " + beta[i] + " 0.02\n";
  }
  return text;
}

// A 6 x 6 correlation matrix, one row per line and values separated by spaces, matching the six
// SNPs of zText.
std::string ldText() {
  std::ostringstream out;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      double r = 1.0;
      // Multiplies by 0.3 once per step of distance between i and j. The diagonal therefore stays
      // 1.0, and i = 0, j = 2 gives 0.3 * 0.3 = 0.09.
      for (int k = 0; k < std::abs(i - j); ++k) r *= 0.3;
      // The separator is written only before columns after the first, so no line starts with a
      // space. The default stream precision of six significant digits prints the smallest entry,
      // 0.3^5, as 0.00243.
      out << (j ? " " : "") << r;
    }
    out << "\n";
  }
  return out.str();
}

// The master file's header as semicolon-separated column names. The data lines from
// Workspace::line follow this column order.
const char* const kHeader = "z;ld;snp;config;cred;k;log;n_samples";

// A scratch folder holding region files r1 .. r3 and the master file "master"
// naming all three (the second without a log file).
struct Workspace {
  // Initialised before the constructor body runs, so path() already points into the scratch folder
  // when the region files are written.
  std::string dir = scratchDir("cli");

  // Gives all three regions identical z and ld contents, so any difference between their passes
  // comes from the master file alone.
  Workspace() {
    for (const char* r : {"r1", "r2", "r3"}) {
      writeFile(path(std::string(r) + ".z"), zText());
      writeFile(path(std::string(r) + ".ld"), ldText());
    }
    master(std::string(kHeader) + "\n" + line("r1", true) + line("r2", false) + line("r3", true));
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The k column is always left empty, and the log column is empty when `log` is false. For
  // example, line("r2", false) gives "r2.z;r2.ld;r2.snp;r2.config;r2.cred;;;5000", while
  // line("r1", true) gives "r1.cred;;r1.log;5000" at its end.
  static std::string line(const std::string& r, bool log) {
    return r + ".z;" + r + ".ld;" + r + ".snp;" + r + ".config;" + r + ".cred;;" +
           (log ? r + ".log" : "") + ";5000\n";
  }
  // Overwrites any earlier file of the same name. A test can therefore replace the default master
  // with one line, or write a separate master such as "m" next to it.
  void master(const std::string& text, const std::string& name = "master") const {
    writeFile(path(name), text);
  }
  // Runs the binary with the scratch folder as its working directory, so relative names in the
  // master file resolve against it.
  RunResult run(const std::vector<std::string>& args) const { return runQuellar(args, dir); }
};

// The SETTINGS block --sss prints with default options. `dataset` is passed in as the run prints
// it: "all" without --dataset, otherwise each number followed by a space, as in "2 " or "1 2 3 ".
// The prior-std value carries the same trailing space.
std::string settingsSss(const std::string& dataset = "all") {
  return "--------\nSETTINGS\n--------\n"
         "- dataset            : " +
         dataset +
         "\n"
         "- corr-config        : 0.95\n"
         "- n-causal-snps      : 5\n"
         "- n-configs-top      : 50000\n"
         "- n-conv-sss         : 100\n"
         "- n-iter             : 100000\n"
         "- n-threads          : 1\n"
         "- prior-k0           : 0\n"
         "- prior-std          : 0.05 \n"
         "- prob-conv-sss-tol  : 0.001\n"
         "- prob-cred-set      : 0.95\n\n";
}

// The file list printed under each FINE-MAPPING heading. The log line is added only when `log` is
// true.
std::string fileListSss(const std::string& r, bool log) {
  std::string text = "- GWAS summary stats               : " + r +
                     ".z\n"
                     "- SNP correlations                 : " +
                     r +
                     ".ld\n"
                     "- Causal SNP stats                 : " +
                     r +
                     ".snp\n"
                     "- Causal configurations            : " +
                     r +
                     ".config\n"
                     "- Credible sets                    : " +
                     r + ".cred\n";
  // The run adds the mode's suffix to the name in the log column, so r1.log is expected to appear
  // as r1.log_sss.
  if (log) text += "- Log file                         : " + r + ".log_sss\n";
  return text;
}

// Matches the closing run-time line of a pass together with the blank line after it. The tests
// check that nothing follows this match to prove it ends the output.
const std::regex kRunTime(
    "- Run time                         : \\d+ hours, \\d+ minutes, "
    "\\d+ seconds\n\n");

// The text with every run time replaced by "H hours, M minutes, S seconds": a
// pass on a loaded machine may take a second or more.
std::string withoutRunTimes(const std::string& text) {
  // Compiled once and reused by every call because it is static. It masks only the three numbers,
  // keeping the run-time line's wording under test.
  static const std::regex pattern("\\d+ hours, \\d+ minutes, \\d+ seconds");
  return std::regex_replace(text, pattern, "H hours, M minutes, S seconds");
}

bool startsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares only its own characters, which differ in length from
  // the prefix, so the result is false rather than an out-of-range access.
  return text.compare(0, prefix.size(), prefix) == 0;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // Each search restarts one character past the previous hit, so overlapping hits are counted. For
  // example, "aa" is found 3 times in "aaaa".
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  // Splits on '\n'. getline yields nothing after a trailing newline, so "\na\n\n" gives {"", "a",
  // ""}. This is how the banner's leading and closing blank lines show up as l[0] and l[9].
  std::vector<std::string> out;
  std::istringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- start-up

TEST(Cli, NoArgumentPrintsBannerThenError) {
  // Even with no flags the banner reaches standard output first. The error then goes to standard
  // error followed by a blank line, with exit status 1.
  RunResult r = runQuellar({});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "Error : No flags detected!\n\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, BannerIsBoxed) {
  const std::vector<std::string> l = lines(kBanner);
  // Ten lines: an empty line, eight boxed lines and a closing empty line.
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[2], "| Welcome to QUELLAR v1.4.2            |");
  EXPECT_EQ(l[6], "| - ./quellar --help                   |");
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(l[i].size(), 40u) << i;
  EXPECT_EQ(l[1], "|" + std::string(38, '-') + "|");
  EXPECT_EQ(l[3], "|" + std::string(38, ' ') + "|");
  EXPECT_EQ(l[9], "");
}

TEST(Cli, HelpText) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"-help"}, {"--help", "extra"}}) {
    RunResult r = runQuellar(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(startsWith(r.out, kBanner));
    // Everything after the banner is the help text. The exact count of 79 lines pins its layout,
    // so adding or rewrapping any option changes this number and the line indexes below.
    const std::vector<std::string> l = lines(r.out.substr(kBanner.size()));
    ASSERT_EQ(l.size(), 79u);
    EXPECT_EQ(r.out.back(), '\n');
    // The heading's rule is as long as "COMMAND-LINE PARAMETERS", which is 23 characters.
    EXPECT_EQ(l[0], std::string(23, '-'));
    EXPECT_EQ(l[1], "COMMAND-LINE PARAMETERS");
    EXPECT_EQ(l[3], "");
    EXPECT_EQ(l[4],
              "--collinear-tol     Option to set the tolerance for collinearity in stepwise  "
              "Default is 0.9. With --cond");
    EXPECT_EQ(l[5],
              std::string(20, ' ') + "conditional search between already selected SNPs and the  ");
    // Continuation lines of an option are indented by 20 spaces, the width of the flag field, so
    // descriptions line up under each other.
    EXPECT_EQ(l[19], std::string(20, ' ') +
                         "indicators specifying if the direction of the "
                         "estimated   and --sss");
    EXPECT_EQ(l[23], std::string(20, ' ') + "sample size" + std::string(54, ' '));
    // The master file's columns, each with the modes and flags that need it.
    const std::vector<std::string> inFiles(l.begin() + 24, l.begin() + 30);
    const std::vector<std::string> expectedInFiles = {
        "--in-files          Option to specify a semicolon separated master file with  "
        "With --cond, --config",
        std::string(20, ' ') +
            "columns 'z', 'ld' or 'bcor' and 'n_samples' (always),     and --sss",
        std::string(20, ' ') + "'snp', 'config' and 'cred' (with --cond or --sss), 'k'    ",
        std::string(20, ' ') + "(with --prior-k) and 'log' (with --log). Each line is a   ",
        std::string(20, ' ') + "dataset with file extensions corresponding with column    ",
        std::string(20, ' ') + "names. The column 'n_samples' is the GWAS sample size     "};
    EXPECT_EQ(inFiles, expectedInFiles);
    EXPECT_EQ(l[30],
              "--log               Option to write output to log files specified in column   "
              "No log files are written by  ");
    EXPECT_EQ(l[35],
              "--n-conv-sss        Option to set the number of iterations that the added     "
              "Default is 100");
    EXPECT_EQ(l[38], std::string(20, ' ') + "search is terminated" + std::string(45, ' '));
    EXPECT_EQ(l[44], std::string(20, ' ') +
                         "the master file                                           "
                         "1/(# of SNPs in the region)  ");
    EXPECT_EQ(l[49],
              "--prior-snps        Option to read a column 'prob' in the Z file with prior   ");
    EXPECT_EQ(l[64],
              "--sss               Fine-mapping with shotgun stochastic search               "
              "Subprogram");
    // Flags in order, each at the start of its first line.
    std::vector<std::string> flags;
    for (std::size_t i = 4; i < 67; ++i) {
      if (l[i][0] != ' ') flags.push_back(l[i].substr(0, l[i].find(' ')));
    }
    // The 25 flags in alphabetical order, each listed exactly once.
    const std::vector<std::string> expected = {
        "--collinear-tol", "--cond",        "--cond-pvalue",   "--config",
        "--corr-config",   "--dataset",     "--flip-beta",     "--force-n-samples",
        "--in-files",      "--log",         "--n-causal-snps", "--n-configs-top",
        "--n-conv-sss",    "--n-iter",      "--n-threads",     "--prior-k",
        "--prior-k0",      "--prior-snps",  "--prior-std",     "--prob-conv-sss-tol",
        "--prob-cred-set", "--pvalue-snps", "--rsids",         "--sss",
        "--std-effects"};
    EXPECT_EQ(flags, expected);
    const std::vector<std::string> tail(l.end() - 12, l.end());
    // The last 12 lines hold the two usage examples. Each heading's dash rule has the heading's
    // length: 20 characters for "FINE-MAPPING EXAMPLE" and 28 for "CAUSAL CONFIGURATION EXAMPLE".
    const std::vector<std::string> expectedTail = {
        "",
        std::string(20, '-'),
        "FINE-MAPPING EXAMPLE",
        std::string(20, '-'),
        "./quellar --sss  --in-files example/data",
        "./quellar --cond --in-files example/data",
        "",
        std::string(28, '-'),
        "CAUSAL CONFIGURATION EXAMPLE",
        std::string(28, '-'),
        "./quellar --config --in-files example/data --rsids rs30,rs11",
        ""};
    EXPECT_EQ(tail, expectedTail);
  }
}

// ---------------------------------------------------------------- passes

TEST(Cli, FineMappingPassPrintsHeaderFileListAndRunTime) {
  Workspace ws;
  // Leaves only r1 in the master file, so the single pass is numbered "(1/1)".
  ws.master(std::string(kHeader) + "\n" + Workspace::line("r1", true));
  RunResult r = ws.run({"--sss", "--in-files", "master"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The master file names r1.log, yet the expected list has no log line because --log is not
  // given.
  const std::string head = kBanner + settingsSss() +
                           "------------\nFINE-MAPPING (1/1)\n------------\n" +
                           fileListSss("r1", false);
  EXPECT_TRUE(startsWith(r.out, head)) << r.out;
  std::smatch m;
  // regex_search finds the first run-time line. An empty suffix after it shows that this line ends
  // standard output.
  EXPECT_TRUE(std::regex_search(r.out, m, kRunTime)) << r.out;
  EXPECT_EQ(m.suffix().str(), "");
  // Without --log no log file is written, although the master file names one.
  EXPECT_FALSE(fileExists(ws.path("r1.log_sss")));
  // The result files exist from the start of the run.
  EXPECT_TRUE(fileExists(ws.path("r1.snp")));
  EXPECT_TRUE(fileExists(ws.path("r1.config")));
}

TEST(Cli, DatasetSelectionNumbersPassesByPosition) {
  Workspace ws;
  // "2" selects the second data line of the master file, r2. The SETTINGS block echoes it as "2 "
  // and the pass is still numbered "(1/1)".
  RunResult r = ws.run({"--sss", "--in-files", "master", "--dataset", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = kBanner + settingsSss("2 ") +
                           "------------\nFINE-MAPPING (1/1)\n------------\n" +
                           fileListSss("r2", false);
  EXPECT_TRUE(startsWith(r.out, head)) << r.out;
  // Only one pass ran, so the heading appears exactly once.
  EXPECT_EQ(count(r.out, "FINE-MAPPING"), 1);
  // Only the selected dataset's result files are created.
  EXPECT_TRUE(fileExists(ws.path("r2.snp")));
  EXPECT_FALSE(fileExists(ws.path("r1.snp")));
  EXPECT_FALSE(fileExists(ws.path("r3.snp")));
}

TEST(Cli, LogFilesPerDatasetAndCarriedOver) {
  Workspace ws;
  // Three passes into per-dataset logs. r2's master line has no log entry.
  RunResult r = ws.run({"--sss", "--in-files", "master", "--log", "--dataset", "1,2,3"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* h : {"FINE-MAPPING (1/3)", "FINE-MAPPING (2/3)", "FINE-MAPPING (3/3)"}) {
    EXPECT_EQ(count(r.out, h), 1) << h;
  }
  EXPECT_EQ(count(r.out, "- Run time"), 3);
  // The SETTINGS block is printed once on standard output, whereas each pass's log gets its own
  // copy.
  EXPECT_EQ(count(r.out, "SETTINGS"), 1);
  // Dataset 2 names no log file: its pass goes on in dataset 1's log.
  const std::string log1 = readFile(ws.path("r1.log_sss"));
  const std::string log3 = readFile(ws.path("r3.log_sss"));
  const std::string settings = settingsSss("1 2 3 ");
  EXPECT_TRUE(startsWith(log1, kBanner + settings + "------------\nFINE-MAPPING (1/3)\n" +
                                   "------------\n" + fileListSss("r1", true)))
      << log1;
  // Each pass written to a log starts with the banner and settings again. Two passes in r1's log
  // therefore give two banners.
  EXPECT_EQ(count(log1, kBanner), 2);
  EXPECT_EQ(count(log1, "FINE-MAPPING (2/3)"), 1);
  // The second pass inside r1's log lists r2's files without a log line.
  EXPECT_NE(log1.find(kBanner + settings + "------------\nFINE-MAPPING (2/3)\n------------\n" +
                      fileListSss("r2", false)),
            std::string::npos);
  EXPECT_EQ(count(log1, "- Run time"), 2);
  EXPECT_EQ(count(log1, "FINE-MAPPING (3/3)"), 0);
  EXPECT_TRUE(startsWith(log3, kBanner + settings + "------------\nFINE-MAPPING (3/3)\n" +
                                   "------------\n" + fileListSss("r3", true)));
  EXPECT_EQ(count(log3, "- Run time"), 1);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(log3, m, kRunTime));
  EXPECT_EQ(m.suffix().str(), "");
}

TEST(Cli, ScorePrintsHeaderAndRunTimeOnly) {
  Workspace ws;
  // '/' separates dataset numbers just as ',' does, so "1/3" selects datasets 1 and 3 and gives
  // two passes.
  RunResult r = ws.run({"--score", "--in-files", "master", "--dataset", "1/3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string pass =
      "------------------\nGENETIC RISK SCORE\n------------------\n"
      "- Run time                         : H hours, M minutes, S seconds\n\n";
  // After masking the run times, the whole output is compared exactly. --score prints an empty
  // SETTINGS block and, per pass, only its heading and run time.
  EXPECT_EQ(withoutRunTimes(r.out), kBanner + "--------\nSETTINGS\n--------\n\n" + pass + pass);
  // No result file is touched with --score.
  EXPECT_FALSE(fileExists(ws.path("r1.snp")));
}

TEST(Cli, ConditioningAndConfigurationHeadersAndFileLists) {
  Workspace ws;
  // --cond on dataset 3 alone. Its SETTINGS block has fields of its own, such as cond-pvalue, and
  // a narrower label column than --sss.
  RunResult cond = ws.run({"--cond", "--in-files", "master", "--log", "--dataset", "3"});
  EXPECT_EQ(cond.status, 0) << cond.err;
  EXPECT_EQ(cond.err, "");
  // Under --cond the snp file is labelled as conditional z-scores, and the log name gets the
  // suffix "_cond".
  const std::string condHead = kBanner +
                               "--------\nSETTINGS\n--------\n"
                               "- dataset       : 3 \n"
                               "- cond-pvalue   : 5e-08\n"
                               "- corr-config   : 0.95\n"
                               "- n-causal-snps : 5\n"
                               "- prior-std     : 0.05 \n"
                               "- prob-cred-set : 0.95\n\n"
                               "------------\nCONDITIONING (1/1)\n------------\n"
                               "- GWAS summary stats               : r3.z\n"
                               "- SNP correlations                 : r3.ld\n"
                               "- Conditional SNP z-scores         : r3.snp\n"
                               "- Causal configurations            : r3.config\n"
                               "- Credible sets                    : r3.cred\n"
                               "- Log file                         : r3.log_cond\n";
  EXPECT_TRUE(startsWith(cond.out, condHead)) << cond.out;
  // The log's block has no prob-cred-set line.
  const std::string condLog = readFile(ws.path("r3.log_cond"));
  EXPECT_TRUE(startsWith(condLog, kBanner + "--------\nSETTINGS\n--------\n"
                                            "- dataset       : 3 \n"
                                            "- cond-pvalue   : 5e-08\n"
                                            "- corr-config   : 0.95\n"
                                            "- n-causal-snps : 5\n"
                                            "- prior-std     : 0.05 \n\n"
                                            "------------\nCONDITIONING (1/1)\n"))
      << condLog;

  // Without --dataset every dataset runs. The two prior standard deviations are echoed as "0.1 0.2
  // ", each followed by a space.
  RunResult config = ws.run({"--config", "--in-files", "master", "--rsids", "rs1,rs4", "--log",
                             "--prior-std", "0.1,0.2"});
  EXPECT_EQ(config.status, 0) << config.err;
  EXPECT_EQ(config.err, "");
  // --config headings carry no pass number. The file list names only the z and ld files and, where
  // the dataset has one, the log with suffix "_config".
  const std::string configHead = kBanner +
                                 "--------\nSETTINGS\n--------\n"
                                 "- dataset     : all\n"
                                 "- corr-config : 0.95\n"
                                 "- prior-std   : 0.1 0.2 \n\n"
                                 "--------------------\nCAUSAL CONFIGURATION\n"
                                 "--------------------\n"
                                 "- GWAS summary stats               : r1.z\n"
                                 "- SNP correlations                 : r1.ld\n"
                                 "- Log file                         : r1.log_config\n";
  EXPECT_TRUE(startsWith(config.out, configHead)) << config.out;
  // One heading per dataset of the three-line default master.
  EXPECT_EQ(count(config.out, "--------------------\nCAUSAL CONFIGURATION\n--------------------\n"),
            3);
  // --config writes no result file.
  EXPECT_FALSE(fileExists(ws.path("r1.snp")));
}

// ---------------------------------------------------------------- faults

struct FaultCase {
  // The message is held without the "Error : " prefix and the trailing blank line; the loop below
  // adds both.
  std::vector<std::string> args;
  std::string message;
};

// Faults of the command line: nothing but the banner reaches standard output.
TEST(Cli, CommandLineFaults) {
  Workspace ws;
  // A folder passed to --in-files is expected to be refused as not being a filename.
  const std::string dir = ws.dir;
  // Within each group only the first fault found is reported. With all four mode flags, only the
  // --cond and --config pair is named. An unknown flag is reported before a repeated one. An
  // unopenable master file is reported before a bad --n-iter value. When the master opens, the
  // --corr-config value is the one reported, although --n-iter 0 comes first on the line.
  const std::vector<FaultCase> cases = {
      // parsing
      {{"--SSS"}, "Cannot recognize flag '--SSS'!"},
      {{"--sss=1"}, "Cannot recognize flag '--sss=1'!"},
      {{"--"}, "Cannot recognize flag '--'!"},
      {{"--sss", "--sss"}, "Command-line flag 'sss' with value ' has already be!"},
      {{"--help", "-h"}, "Command-line flag 'help' with value ' has already be!"},
      {{"--bogus", "--sss", "--sss"}, "Cannot recognize flag '--bogus'!"},
      {{"--dataset", "1", "--sss", "--dataset", "2"},
       "Command-line flag 'dataset' with value '2 has already be!"},
      // flag rules, in rule order
      {{"--in-files", "master"}, "'--cond', '--config', '--score' or '--sss' must be used!"},
      {{"-x", "n"}, "'--cond', '--config', '--score' or '--sss' must be used!"},
      {{"--cond", "--config", "--score", "--sss"},
       "'--cond' and '--config' cannot be used together!"},
      {{"--cond", "--score"}, "'--cond' and '--score' cannot be used together!"},
      {{"--help", "--cond", "--sss"}, "'--cond' and '--sss' cannot be used together!"},
      {{"--config", "--score"}, "'--config' and '--score' cannot be used together!"},
      {{"--config", "--sss"}, "'--config' and '--sss' cannot be used together!"},
      {{"--score", "--sss"}, "'--score' and '--sss' cannot be used together!"},
      {{"--help", "--sss"}, "'--help' cannot be used together with other options!"},
      {{"--help", "--in-files", "master"}, "'--help' cannot be used together with other options!"},
      {{"--score", "--corr-config", "0.5"},
       "'--corr-config' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--score", "--flip-beta"},
       "'--flip-beta' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--score", "--force-n-samples"},
       "'--force-n-samples' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--sss"}, "'--in-files' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--config", "--rsids", "rs1"},
       "'--in-files' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--score", "--in-files", "master", "--log"},
       "'--log' must be used together with '--cond', 'config' or '--sss'!"},
      {{"--config", "--in-files", "master", "--rsids", "rs1", "--n-causal-snps", "2"},
       "'--n-causal-snps' must be used together with '--cond' or '--sss'!"},
      {{"--cond", "--in-files", "master", "--prior-k", "--n-causal-snps", "3"},
       "'--n-causal-snps' cannot be used together with '--prior-k'!"},
      {{"--score", "--prior-std", "0.1"},
       "'--prior-std' must be used together with '--cond', '--config' or '--sss'!"},
      {{"--config", "--in-files", "master", "--rsids", "rs1", "--prob-cred-set", "0.9"},
       "'--prob-cred-set' must be used together with '--cond' or '--sss'!"},
      {{"--cond", "--in-files", "master", "--std-effects"},
       "'--std-effects' must be used together with '-cond' or '--sss'!"},
      {{"--sss", "--in-files", "master", "--rsids", "rs1"},
       "'--rsids' must be used together with '--config'!"},
      {{"--config", "--in-files", "master"}, "'--rsids' must be used together with '--config'!"},
      {{"--cond", "--in-files", "master", "--n-configs-top", "5"},
       "'--n-configs-top' must be used together together with '--sss'!"},
      {{"--cond", "--in-files", "master", "--n-conv-sss", "5"},
       "'--n-conv-sss' must be used together with '--sss'!"},
      {{"--cond", "--in-files", "master", "--corr-config", "2", "--n-iter", "10"},
       "'--n-iter' must be used together with '--sss'!"},
      {{"--score", "--n-threads", "2"}, "'--n-threads' must be used together with '--sss'!"},
      {{"--cond", "--in-files", "master", "--prior-k"},
       "'--prior-k' must be used together with '--sss'!"},
      {{"--cond", "--in-files", "master", "--prior-k0", "0.1"},
       "'--prior-k0' must be used together with '--cond' or '--sss'!"},
      {{"--sss", "--in-files", "master", "--prior-k", "--prior-snps"},
       "'--prior-k' cannot be used together with '--prior-snps'!"},
      {{"--cond", "--in-files", "master", "--prob-conv-sss-tol", "0.1"},
       "'--prob-conv-sss-tol' must be used together with '--sss'!"},
      {{"--cond", "--in-files", "master", "--pvalue-snps", "0.1"},
       "'--pvalue-snps' must be used together with '--sss'!"},
      {{"--sss", "--in-files", "master", "--cond-pvalue", "1e-6"},
       "'--cond-pvalue' must be used together with '--cond'!"},
      // option values
      {{"--score"}, "'--in-files' must be followed by a filename!"},
      {{"--sss", "--in-files"}, "'--in-files' must be followed by a filename!"},
      {{"--sss", "--in-files", dir}, "'--in-files' must be followed by a filename!"},
      {{"--sss", "--in-files", "missing.txt"}, "File 'missing.txt' cannot be opened!"},
      {{"--sss", "--in-files", "missing.txt", "--n-iter", "0"},
       "File 'missing.txt' cannot be opened!"},
      {{"--sss", "--in-files", "master", "--n-iter", "0", "--corr-config", "2"},
       "'--corr-config' must be followed by a floating point value between 0.0 and 1.0!"},
      {{"--in-files", "master", "--n-iter", "--sss"},
       "'--n-iter' must be followed by a positive integer value!"},
      {{"--sss", "--in-files", "master", "--n-iter"},
       "'--n-iter' must be followed by a positive integer value!"},
      {{"--dataset", "--sss", "--in-files", "master"},
       "'--dataset' must be followed by delimiter-separated positive integer values for instance "
       "by ',' or '/'!"},
      {{"--sss", "--in-files", "master", "--prior-k0", "-0.5"},
       "'--prior-k0' must be followed by a floating point value between 0.0 and 1.0!"},
  };
  for (const FaultCase& c : cases) {
    // Each case runs in the scratch folder. Standard error must match exactly, standard output
    // must be the banner alone, and the exit status must be 1.
    RunResult r = ws.run(c.args);
    std::string label;
    // Joins the arguments into a label, so a failing expectation shows which command line caused
    // it.
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.err, "Error : " + c.message + "\n\n") << label;
    EXPECT_EQ(r.out, kBanner) << label;
    EXPECT_EQ(r.status, 1) << label;
  }
}

// Every option value's refusals, by the message the option gives.
TEST(Cli, OptionValueFaults) {
  Workspace ws;
  // Builders for the three refusal messages that options share. Each fills in the flag name after
  // "--".
  auto fraction = [](const std::string& key) {
    return "'--" + key + "' must be followed by a floating point value between 0.0 and 1.0!";
  };
  auto integer = [](const std::string& key) {
    return "'--" + key + "' must be followed by a positive integer value!";
  };
  auto limit = [](const std::string& key) {
    return "'--" + key +
           "' must be followed by a positive integer value smaller than or equal to "
           "4,294,967,295!";
  };
  const std::string dataset =
      "'--dataset' must be followed by delimiter-separated positive integer values for instance "
      "by ',' or '/'!";
  const std::string prior =
      "'--prior-std' must be followed by comma-separated positive float values!";

  struct Case {
    std::string mode, key, value, message;
  };
  std::vector<Case> cases;
  // Both bounds are refused, so --corr-config accepts only values strictly between 0 and 1.
  // Trailing characters or a space, nan, inf, an empty value and non-numbers are refused with the
  // same message.
  for (const char* v : {"0", "1", "1.0", "-0.5", "0.5x", "0.5 ", "nan", "inf", "", "x"}) {
    cases.push_back({"--sss", "corr-config", v, fraction("corr-config")});
  }
  cases.push_back({"--cond", "collinear-tol", "1", fraction("collinear-tol")});
  cases.push_back({"--cond", "cond-pvalue", "0", fraction("cond-pvalue")});
  cases.push_back({"--sss", "prior-k0", "-0.5", fraction("prior-k0")});
  cases.push_back({"--sss", "prob-conv-sss-tol", "1e3", fraction("prob-conv-sss-tol")});
  cases.push_back({"--sss", "prob-cred-set", "NA", fraction("prob-cred-set")});
  cases.push_back({"--sss", "pvalue-snps", "1", fraction("pvalue-snps")});
  // Fractions, zero, negatives, non-finite values and malformed text all get the positive-integer
  // message from --n-threads.
  for (const char* v : {"2.5", "0", "-1", "nan", "", "1e", "-inf"}) {
    cases.push_back({"--sss", "n-threads", v, integer("n-threads")});
  }
  // Values above 4,294,967,295 (2^32 - 1) get the limit message instead. This includes 4294967296,
  // inf and 1e10, which are read as too large rather than malformed.
  for (const char* v : {"4294967296", "inf", "1e10"}) {
    cases.push_back({"--sss", "n-threads", v, limit("n-threads")});
  }
  cases.push_back({"--sss", "n_snps_top_corr", "0", integer("n_snps_top_corr")});
  cases.push_back({"--sss", "n-causal-snps", "1.5", integer("n-causal-snps")});
  cases.push_back({"--sss", "n-configs-top", "4294967296", limit("n-configs-top")});
  cases.push_back({"--sss", "n-conv-sss", "x", integer("n-conv-sss")});
  // A fractional value just above the limit is refused with the integer message, not the limit
  // message.
  cases.push_back({"--sss", "n-iter", "4294967295.5", integer("n-iter")});
  // Dataset lists are refused for an empty item, a leading comma, zero (including "00"), a sign, a
  // space after a comma, an empty value and non-digits.
  for (const char* v : {"1,,2", ",1", "0", "00", "x", "-1", "+1", "1, 2", ""}) {
    cases.push_back({"--sss", "dataset", v, dataset});
  }
  // A range or a decimal would silently skip the datasets between its numbers.
  const struct {
    const char* value;
    const char* held;
    const char* reading;
  } ranges[] = {{"1-3", "-", "a range"},          {"1:3", ":", "a range"},
                {"2,4-6", "-", "a range"},        {"1-", "-", "a range"},
                {"1.3", ".", "a decimal number"}, {"1.0", ".", "a decimal number"},
                {"1,2.", ".", "a decimal number"}};
  // Each range or decimal form gets a message naming the character found. For example, "2,4-6" is
  // reported as holding '-', "which would read as a range". These cases use --score, which takes
  // --dataset as well.
  for (const auto& r : ranges) {
    cases.push_back({"--score", "dataset", r.value,
                     "'--dataset' must be followed by a list of dataset numbers such as 1,2,3: '" +
                         std::string(r.value) + "' holds '" + r.held + "', which would read as " +
                         r.reading + "!"});
  }
  // 4294967296 is one above the largest accepted number, 4,294,967,295.
  cases.push_back({"--sss", "dataset", "4294967296",
                   "'--dataset' must be followed by a positive integer values smaller than or "
                   "equal to 4,294,967,295!"});
  // Entries are compared as numbers, so "02" repeats 2. '|' also works as a separator, so "1|1"
  // repeats 1.
  cases.push_back({"--sss", "dataset", "2,02", "'--dataset' contains a duplicated entry!"});
  cases.push_back({"--score", "dataset", "1|1", "'--dataset' contains a duplicated entry!"});
  // Standard deviations whose square is no finite positive number are refused too.
  for (const char* v :
       {"0.1,,0.2", "0", "-0.1", "nan", "", ",0.1", "inf", "1e200", "1e-200", "0.1x"}) {
    // Squares that fall outside the finite positive range are refused. (1e200)^2 = 1e400 overflows
    // the double range (about 1.8e308), and (1e-200)^2 = 1e-400 underflows to 0 below the smallest
    // subnormal (about 4.9e-324).
    cases.push_back({"--sss", "prior-std", v, prior});
  }
  cases.push_back({"--sss", "prior-std", "0.1,0.1", "'--prior-std' contains a duplicated entry!"});
  cases.push_back(
      {"--config", "rsids", "", "'--rsids' must be followed by comma-separated values!"});
  cases.push_back({"--config", "rsids", "rs1,rs1", "'--rsids' contains a duplicated entry!"});
  // "rs1,,rs2,," splits into rs1, an empty entry, rs2 and two more empty entries. The repeated
  // empty entry is what gets reported as a duplicate.
  cases.push_back({"--config", "rsids", "rs1,,rs2,,", "'--rsids' contains a duplicated entry!"});

  for (const Case& c : cases) {
    std::vector<std::string> args = {c.mode, "--in-files", "master"};
    // --config also requires --rsids. Adding "--rsids rs1" keeps that rule from being the reported
    // fault, except in the cases that test --rsids itself.
    if (c.mode == "--config" && c.key != "rsids") args.insert(args.end(), {"--rsids", "rs1"});
    args.push_back("--" + c.key);
    args.push_back(c.value);
    RunResult r = ws.run(args);
    const std::string label = c.key + " '" + c.value + "'";
    EXPECT_EQ(r.err, "Error : " + c.message + "\n\n") << label;
    EXPECT_EQ(r.out, kBanner) << label;
    EXPECT_EQ(r.status, 1) << label;
  }
}

// Faults of the master file come after the SETTINGS block.
TEST(Cli, MasterFileFaults) {
  Workspace ws;
  // One well-formed data line matching the six columns of `full`, used to fill otherwise valid
  // masters.
  const std::string z = "r1.z;r1.ld;r1.snp;r1.config;r1.cred;5000\n";
  const std::string full = "z;ld;snp;config;cred;n_samples\n";
  struct Case {
    std::string text;
    std::vector<std::string> extra;  // further arguments after --sss --in-files m
    std::string message;
  };
  // A header-only or empty master file counts as 0 datasets, even with --dataset 1. A header
  // ending in "\r\n" leaves "\r" on its last name, so 'n_samples' is reported missing. When
  // neither 'bcor' nor 'ld' is present, the message names both columns.
  const std::vector<Case> cases = {
      {"", {}, "Master file 'm' contains 0 datasets!"},
      {full, {}, "Master file 'm' contains 0 datasets!"},
      {full, {"--dataset", "1"}, "Master file 'm' contains 0 datasets!"},
      {"ld;snp;config;cred;n_samples\n", {}, "Master file 'm' is missing column 'z'!"},
      {"z;ld;n_samples\nr1.z;r1.ld;5000\n", {}, "Master file 'm' is missing column 'snp'!"},
      {"z;ld;snp;cred;n_samples\n", {}, "Master file 'm' is missing column 'config'!"},
      {"z;ld;snp;config;n_samples\n", {}, "Master file 'm' is missing column 'cred'!"},
      {full + z, {"--prior-k"}, "Master file 'm' is missing column 'k'!"},
      {full + z, {"--log"}, "Master file 'm' is missing column 'log'!"},
      {"z;ld;snp;config;cred\n", {}, "Master file 'm' is missing column 'n_samples'!"},
      {"z;ld;snp;config;cred;n_samples\r\n", {}, "Master file 'm' is missing column 'n_samples'!"},
      {"z;snp;config;cred;n_samples\n", {}, "Master file 'm' is missing column 'bcor' or 'ld'!"},
      {full + z + z + z,
       {"--dataset", "1,4"},
       "Requested dataset #4 but there are 3 dataset(s) in the master file 'm'!"},
      {full + z + z + z,
       {"--dataset", "4,5"},
       "Requested dataset #5 but there are 3 dataset(s) in the master file 'm'!"},
      // data lines
      {"z;ld;snp;config;cred;n_samples;z\n" + z,
       {},
       "Master file 'm' includes more entries in line 2 than there are entries in the header!"},
      {full + "r1.z;r1.ld;r1.snp;r1.config;r1.cred;5000;x\n",
       {},
       "Master file 'm' includes more entries in line 2 than there are entries in the header!"},
      {full + "r1.z;r1.ld;r1.snp;r1.config;r1.cred;5000;;\n",
       {},
       "Master file 'm' includes more entries in line 2 than there are entries in the header!"},
      {full + z + "r1.z;r1.ld;r1.snp;r1.config;r1.cred;12.5\n",
       {"--dataset", "1"},
       "Expected a positive integer value in line 3 column 'n_samples' of the master file 'm'!"},
      {full + "r1.z;r1.ld;r1.snp;r1.config;r1.cred;5000\r\n",
       {},
       "Expected a positive integer value in line 2 column 'n_samples' of the master file 'm'!"},
      {full + "r1.z;r1.ld;r1.snp;r1.config;r1.cred;\n",
       {},
       "Master file 'm' is missing an entry in line 2 column 'n_samples'!"},
      {"n_samples;z;ld;snp;config;cred\n;r1.z;r1.ld;r1.snp;r1.config;r1.cred\n",
       {},
       "Expected a positive integer value in line 2 column 'n_samples' of the master file 'm'!"},
      {full + "r1.z;r1.ld;r1.snp;r1.config;r1.cred;4294967296\n",
       {},
       "Expected a positive integer value in line 2 column 'n_samples' of the master file 'm "
       "smaller than or equal to 4,294,967,295!"},
      {full + "dir.old/file;r1.ld;r1.snp;r1.config;r1.cred;5000\n",
       {},
       "Extension 'old/file' of file 'dir.old/file' in line 2 cannot be found in the header of "
       "the master file 'm'!"},
      {full + "a.ld;r1.ld;r1.snp;r1.config;r1.cred;5000\n",
       {},
       "File 'a.ld' in line 2 with extension 'ld' is in column 'z' of the master file 'm'!"},
      {full + "\n", {}, "Master file 'm' is missing an entry in line 2 column 'z'!"},
      {full + z + "\n", {}, "Master file 'm' is missing an entry in line 3 column 'z'!"},
      {full + "r1.z;;r1.snp;r1.config;r1.cred;5000\n",
       {},
       "Master file 'm' is missing an entry in line 2 column 'ld'!"},
      {"z;bcor;snp;config;cred;n_samples\nr1.z;;r1.snp;r1.config;r1.cred;5000\n",
       {},
       "Master file 'm' is missing an entry in line 2 column 'bcor'!"},
      {"z;bcor;ld;snp;config;cred;n_samples\nr1.z;;;r1.snp;r1.config;r1.cred;5000\n",
       {},
       "Master file 'm' is missing an entry in line 2 column 'bcor' or 'ld'!"},
      {full + "r1.z;r1.ld;;r1.config;r1.cred;5000\n",
       {},
       "Master file 'm' is missing an entry in line 2 column 'snp'!"},
      {full + "r1.z;r1.ld;r1.snp;r1.config;;5000\n",
       {},
       "Master file 'm' is missing an entry in line 2 column 'cred'!"},
      // early opening
      {full + "r9.z;r1.ld;r1.snp;r1.config;r1.cred;5000\n", {}, "File 'r9.z' cannot be opened!"},
      {full + "r1.z;r9.ld;r1.snp;r1.config;r1.cred;5000\n", {}, "File 'r9.ld' cannot be opened!"},
      {full + z + "r1.z;r1.ld;no/r2.snp;r2.config;r2.cred;5000\n",
       {},
       "File 'no/r2.snp' cannot be opened!"},
      {"z;ld;snp;config;cred;k;n_samples\nr1.z;r1.ld;r1.snp;r1.config;r1.cred;r9.k;5000\n",
       {"--prior-k"},
       "File 'r9.k' cannot be opened!"},
      {"z;ld;snp;config;cred;log;n_samples\nr1.z;r1.ld;r1.snp;r1.config;r1.cred;no/a.log;5000\n",
       {"--log"},
       "File 'no/a.log_sss' cannot be opened!"},
  };
  for (const Case& c : cases) {
    ws.master(c.text, "m");
    // Every case runs --sss on master "m", followed by the case's extra arguments.
    std::vector<std::string> args = {"--sss", "--in-files", "m"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = ws.run(args);
    EXPECT_EQ(r.err, "Error : " + c.message + "\n\n") << c.text;
    EXPECT_TRUE(startsWith(r.out, kBanner + "--------\nSETTINGS\n--------\n")) << c.text;
    // Output ends with the SETTINGS block's closing blank line: no pass heading or file list
    // follows it.
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n") << c.text;  // the block, nothing after it
    EXPECT_EQ(count(r.out, "FINE-MAPPING"), 0) << c.text;
    EXPECT_EQ(r.status, 1) << c.text;
  }
}

TEST(Cli, ModeDecidesWhichColumnsAreNeeded) {
  Workspace ws;
  // --config and --score need no result columns; they drop result entries.
  ws.master("z;ld;n_samples\nr1.z;r1.ld;5000\n", "m");
  RunResult score = ws.run({"--score", "--in-files", "m"});
  EXPECT_EQ(score.status, 0) << score.err;
  RunResult config = ws.run({"--config", "--in-files", "m", "--rsids", "rs1"});
  EXPECT_EQ(config.status, 0) << config.err;
  EXPECT_NE(config.out.find("- GWAS summary stats               : r1.z\n"
                            "- SNP correlations                 : r1.ld\n"),
            std::string::npos);
}

TEST(Cli, EarlyOpeningStopsBeforeTheFirstPass) {
  Workspace ws;
  writeFile(ws.path("r1.snp"), "old results\n");
  // Only r3's snp path points into a folder that does not exist, so the run must fail while
  // opening files, before any pass.
  ws.master(std::string("z;ld;snp;config;cred;n_samples\n") +
                "r1.z;r1.ld;r1.snp;r1.config;r1.cred;5000\n"
                "r2.z;r2.ld;r2.snp;r2.config;r2.cred;5000\n"
                "r3.z;r3.ld;no/r3.snp;r3.config;r3.cred;5000\n",
            "m");
  RunResult r = ws.run({"--sss", "--in-files", "m"});
  EXPECT_EQ(r.err, "Error : File 'no/r3.snp' cannot be opened!\n\n");
  EXPECT_EQ(r.status, 1);
  // No result file was created or emptied.
  EXPECT_EQ(readFile(ws.path("r1.snp")), "old results\n");
  // None of the other result files listed here may exist after the refused run.
  for (const char* f : {"r1.config", "r2.snp", "r2.config", "r1.cred1", "r2.cred1", "r3.config"}) {
    EXPECT_FALSE(fileExists(ws.path(f))) << f;
  }
}

TEST(Cli, ShippedExample) {
  const std::string dir = scratchDir("example");
  const std::string src = std::string(QUELLAR_SOURCE_DIR) + "/example";
  // Copies the shipped example master file and its z and ld files into a fresh scratch folder. The
  // run then writes its result files there instead of into the source tree.
  ASSERT_EQ(system(("mkdir " + dir + "/example && cp " + src + "/data " + src + "/*.z " + src +
                    "/*.ld " + dir + "/example/")
                       .c_str()),
            0);
  // The master file's entries carry the "example/" prefix, which resolves against the scratch
  // folder used as the working directory.
  RunResult r = runQuellar({"--sss", "--in-files", "example/data"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto files = [](const std::string& region) {
    const std::string p = "example/" + region;
    return "- GWAS summary stats               : " + p + ".z\n" +
           "- SNP correlations                 : " + p + ".ld\n" +
           "- Causal SNP stats                 : " + p + ".snp\n" +
           "- Causal configurations            : " + p + ".config\n" +
           "- Credible sets                    : " + p + ".cred\n";
  };
  // Two regions, region1 and region2, run as passes 1 and 2 with the default --sss settings.
  EXPECT_TRUE(startsWith(r.out, kBanner + settingsSss() +
                                    "------------\nFINE-MAPPING (1/2)\n------------\n" +
                                    files("region1")))
      << r.out;
  EXPECT_NE(r.out.find("------------\nFINE-MAPPING (2/2)\n------------\n" + files("region2")),
            std::string::npos);
  EXPECT_EQ(count(r.out, "- Run time"), 2);
  std::smatch m;
  // Checks only that a run-time line is present; its numbers vary from run to run.
  EXPECT_TRUE(std::regex_search(r.out, m, kRunTime));
}
