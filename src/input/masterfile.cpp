/*
 * Reads a master file whose first line names its columns, separated by semicolons, and whose later
 * lines each list one dataset's files. parse drives the work: setHeader maps column names to
 * positions and checks the required columns. One shared Regionfiles then parses each later line;
 * setFiles keeps the line's files, and addEntries registers its input and output names with
 * WrittenFiles. After reading, the dataset count is checked against the requested datasets,
 * WrittenFiles checks what it collected, and openInputs opens each kept input. init must run
 * before parse, and the accessors index only the kept lines.
 */
#include "input/masterfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/textfile.h"
#include "input/kfile.h"
#include "input/regionfiles.h"
#include "input/writtenfiles.h"

void Masterfile::init(const FlagMap& flags, const FlagValues& vals) {
  flagMap = flags;
  values = vals;
  masterFile = flagMap.text("in-files");
}

void Masterfile::parse() {
  std::ifstream in = openIFile(masterFile);
  Regionfiles working;
  WrittenFiles written(masterFile);
  // The K file counts are cached by name, so clearing them makes a repeated parse read the files
  // again.
  kFileValues_.clear();
  uint32_t n = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (n == 0) {
      setHeader(line);
      working.flagMap = flagMap;
      working.masterFile = masterFile;
      working.header = header;
    } else {
      working.parse(n + 1, line);
      setFiles(n, working.files);
      addEntries(n, working, &written);
    }
    ++n;
  }
  checkRead(in, masterFile);
  // The header is no dataset: 3 lines read give 2 regions, and an empty file gives 0, which
  // checkNumOfRegions rejects.
  nRegions = n == 0 ? 0 : n - 1;
  checkNumOfRegions(nRegions);
  written.check();
  openInputs();
}

// A repeated column name keeps its last position. Only z, n_samples and one of ld or bcor are
// always required; snp, config and cred are required with --cond or --sss, and k and log only with
// their flags.
void Masterfile::setHeader(const std::string& line) {
  const std::vector<std::string> names = splitFields(line, ';');
  for (uint32_t i = 0; i < names.size(); ++i) header[names[i]] = i;

  const bool results = flagMap.has("cond") || flagMap.has("sss");
  isHeaderEntrySet("z", true);
  isHeaderEntrySet("snp", results);
  isHeaderEntrySet("config", results);
  isHeaderEntrySet("cred", results);
  isHeaderEntrySet("k", flagMap.has("prior-k"));
  isHeaderEntrySet("log", flagMap.has("log"));
  isHeaderEntrySet("n_samples", true);
  if (header.count("ld") == 0 && header.count("bcor") == 0) {
    Error("Master file '" + masterFile + "' is missing column 'bcor' or 'ld'!");
  }
}

// Raises Error only for a required column that the header lacks; an absent optional column passes.
void Masterfile::isHeaderEntrySet(const std::string& name, bool required) const {
  if (required && header.count(name) == 0) {
    Error("Master file '" + masterFile + "' is missing column '" + name + "'!");
  }
}

// With --dataset only requested numbers are kept, so position i in files is the i-th requested
// dataset in line order, not line i. Without it every line is kept and its number is added to
// datasets, so the count check sees them all.
void Masterfile::setFiles(uint32_t number, const FileMap& map) {
  if (flagMap.has("dataset")) {
    if (values.datasets.count(number) != 0) files.push_back(map);
  } else {
    values.datasets.insert(number);
    files.push_back(map);
  }
}

void Masterfile::checkNumOfRegions(uint32_t count) const {
  if (count == 0 || values.datasets.empty()) {
    Error("Master file '" + masterFile + "' contains 0 datasets!");
  }
  // The last element of datasets is taken as the largest; with 3 dataset lines, a request for
  // dataset 5 fails.
  const uint32_t largest = *values.datasets.rbegin();
  if (count < largest) {
    Error("Requested dataset #" + std::to_string(largest) + " but there are " +
          std::to_string(count) + " dataset(s) in the master file '" + masterFile + "'!");
  }
}

void Masterfile::checkInputFile(const FileMap& map, const std::string& column) const {
  const auto it = map.find(column);
  if (it == map.end()) return;
  // A non-null kind from notRegularFile is put into the message as what the path is instead of a
  // regular file.
  if (const char* kind = notRegularFile(it->second)) {
    Error("File '" + it->second + "' in column '" + column + "' of master file '" + masterFile +
          "' is " + kind + ", not a regular file!");
  }
}

// Counts the fields of the K file's first line, cached by name. A path that is missing, not a
// regular file or not openable gives 0 and is not cached, so a later call tries it again.
uint32_t Masterfile::countKFileValues(const std::string& name) {
  const auto known = kFileValues_.find(name);
  if (known != kFileValues_.end()) return known->second;
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::ifstream in(name);
  if (!in.is_open()) return 0;
  const uint32_t n = static_cast<uint32_t>(readKFile(in).fields.size());
  kFileValues_[name] = n;
  return n;
}

void Masterfile::addEntries(uint32_t number, const Regionfiles& line, WrittenFiles* written) {
  const bool cond = flagMap.has("cond"), results = cond || flagMap.has("sss");
  const bool selected = values.datasets.count(number) != 0;
  const FileMap& map = line.files;
  const uint32_t lineNo = number + 1;  // after the header
  // An input entry is protected whether or not this run reads it.
  for (const FileMap* entries : {&map, &line.unread}) {
    for (const auto& [column, name] : *entries) {
      const std::string_view c = column;
      if (c == "z" || c == "ld" || c == "bcor" || c == "k") {
        // The last field, false here and true for outputs below, marks an input; selected tells
        // WrittenFiles whether this run uses the line.
        written->add({name, column, lineNo, false}, selected);
      }
    }
  }
  auto output = [&](const std::string& column, const std::string& name) {
    written->add({name, column, lineNo, true}, selected);
  };
  if (results) {
    output("snp", map.at("snp"));
    output("config", map.at("config"));
    // With --cond one .cred/.bf pair; with --sss one for every k that the
    // dataset's posterior on k may retain, 0 up to the largest number of
    // causal SNPs, named by appending k to the unnumbered names.
    const std::string& entry = map.at("cred");
    const std::string bf = Regionfiles::bfFileName(true, entry, 0);
    if (cond) {
      output("cred", entry);
      output("cred", bf);
    } else {
      // Only the selected lines' K files are read: another line's series
      // is compared for any k.
      uint32_t K = values.nCausalSnps;
      if (selected && map.count("k") != 0) K = std::max(K, countKFileValues(map.at("k")));
      written->addSeries({entry, "cred", lineNo, true}, K, selected);
      written->addSeries({bf, "cred", lineNo, true}, K, selected);
    }
  }
  // The log column is registered as an output whether or not --log is given.
  if (map.count("log") != 0) output("log", map.at("log"));
}

// Checks and opens the inputs of kept lines only; the stream openIFile returns is not kept.
void Masterfile::openInputs() const {
  for (const auto& map : files) {
    for (const char* column : {"z", "ld", "bcor", "k"}) {
      if (map.count(column) == 0) continue;
      checkInputFile(map, column);
      // A K file that the count has opened is not opened again.
      if (column == std::string_view("k") && kFileValues_.count(map.at(column)) != 0) continue;
      openIFile(map.at(column));
    }
  }
}

// position indexes the kept lines; out of range it raises Error, and a column the line lacks gives
// an empty string.
std::string Masterfile::getRegionFile(uint32_t position, std::string key) const {
  if (position >= files.size()) {
    Error("Cannot request file with extension '" + key + "' for dataset #" +
          std::to_string(position) + " because " + std::to_string(files.size()) +
          " dataset(s) in the master file '" + masterFile + "' were parsed!");
  }
  auto it = files[position].find(key);
  return it == files[position].end() ? std::string() : it->second;
}

bool Masterfile::findDatasetFile(uint32_t position, std::string key) const {
  if (position >= files.size()) {
    Error("Cannot find file with extension '" + key + "' for dataset #" + std::to_string(position) +
          " because " + std::to_string(files.size()) + " dataset(s) in the master file '" +
          masterFile + "' were parsed!");
  }
  return files[position].count(key) != 0;
}

// Prints to standard output and the log. With both --sss and --cond neither of the first two
// blocks runs. --config repeats the z, bcor and ld lines when --sss or --cond also prints them.
void Masterfile::print(uint32_t position, Log& log) const {
  const bool sss = flagMap.has("sss"), cond = flagMap.has("cond");
  const auto& map = files.at(position);
  auto line = [&](const char* label, const std::string& key) {
    // at throws for a column the line lacks, so line is used only for columns the header checks
    // require.
    std::cout << label << map.at(key) << std::endl;
    log << label << map.at(key) << "\n";
  };
  auto optional = [&](const char* label, const std::string& key) {
    if (findDatasetFile(position, key)) line(label, key);
  };
  auto common = [&]() {
    line("- GWAS summary stats               : ", "z");
    optional("- Binary SNP correlations          : ", "bcor");
    optional("- SNP correlations                 : ", "ld");
  };
  auto logLine = [&]() {
    if (flagMap.has("log")) optional("- Log file                         : ", "log");
  };

  if (sss && !cond) {
    common();
    if (flagMap.has("prior-k")) optional("- Prior for # of causal SNPs       : ", "k");
    line("- Causal SNP stats                 : ", "snp");
    line("- Causal configurations            : ", "config");
    line("- Credible sets                    : ", "cred");
    logLine();
  }
  if (cond && !sss) {
    common();
    line("- Conditional SNP z-scores         : ", "snp");
    line("- Causal configurations            : ", "config");
    line("- Credible sets                    : ", "cred");
    logLine();
  }
  if (flagMap.has("config")) {
    common();
    logLine();
  }
}
