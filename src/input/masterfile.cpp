#include "input/masterfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/textfile.h"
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
  uint32_t n = 0;
  std::vector<FileMap> lines;  // every data line, selected or not
  std::string line;
  while (std::getline(in, line)) {
    if (n == 0) {
      setHeader(line);
      working.flagMap = flagMap;
      working.masterFile = masterFile;
      working.header = header;
    } else {
      working.parse(n + 1, line);
      lines.push_back(working.files);
      setFiles(n, working.files);
    }
    ++n;
  }
  checkRead(in, masterFile);
  nRegions = n == 0 ? 0 : n - 1;
  checkNumOfRegions(nRegions);
  checkOutputsAreNotInputs(lines);
  checkReadWrite();
}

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

void Masterfile::isHeaderEntrySet(const std::string& name, bool required) const {
  if (required && header.count(name) == 0) {
    Error("Master file '" + masterFile + "' is missing column '" + name + "'!");
  }
}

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
  const uint32_t largest = *values.datasets.rbegin();
  if (count < largest) {
    Error("Requested dataset #" + std::to_string(largest) + " but there are " +
          std::to_string(count) + " dataset(s) in the master file '" + masterFile + "'!");
  }
}

void Masterfile::checkInputFile(const FileMap& map, const std::string& column) const {
  const auto it = map.find(column);
  if (it == map.end()) return;
  if (const char* kind = notRegularFile(it->second)) {
    Error("File '" + it->second + "' in column '" + column + "' of master file '" + masterFile +
          "' is " + kind + ", not a regular file!");
  }
}

namespace {

// The number of prior probabilities on the first line of a K file (0 when it
// cannot be read as a regular file): a K file sets how many numbered
// credible-set files its dataset gets.
uint32_t countKFileValues(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::ifstream in(name);
  std::string line;
  if (!in.is_open() || !std::getline(in, line)) return 0;
  return countFields(line);
}

}  // namespace

void Masterfile::checkOutputsAreNotInputs(const std::vector<FileMap>& lines) const {
  using Role = WrittenFiles::Role;
  const bool cond = flagMap.has("cond"), results = cond || flagMap.has("sss");
  const bool log = flagMap.has("log"), priorK = flagMap.has("prior-k");
  WrittenFiles check(masterFile);
  for (uint32_t i = 0; i < lines.size(); ++i) {
    const FileMap& map = lines[i];
    const uint32_t line = i + 2;  // dataset i + 1, after the header
    const Role out = values.datasets.count(i + 1) != 0 ? Role::Written : Role::WrittenByOtherLine;
    for (const char* column : {"z", "ld", "bcor", "k"}) {
      if (map.count(column) != 0) check.add({map.at(column), column, line, Role::Read});
    }
    if (results) {
      check.add({map.at("snp"), "snp", line, out});
      check.add({map.at("config"), "config", line, out});
      // With --cond one .cred/.bf pair; with --sss one for every k that the
      // dataset's posterior on k may retain, 0 up to the largest number of
      // causal SNPs, named by appending k to the unnumbered names.
      const std::string& entry = map.at("cred");
      const WrittenFiles::Entry cred{Regionfiles::credFileName(true, entry, 0), "cred", line, out};
      const WrittenFiles::Entry bf{Regionfiles::bfFileName(true, entry, 0), "cred", line, out};
      if (cond) {
        check.add(cred);
        check.add(bf);
      } else {
        uint32_t K = values.nCausalSnps;
        if (priorK && map.count("k") != 0) K = std::max(K, countKFileValues(map.at("k")));
        check.addSeries(cred, K);
        check.addSeries(bf, K);
      }
    }
    if (log && map.count("log") != 0) check.add({map.at("log"), "log", line, out});
  }
  check.check();
}

void Masterfile::checkReadWrite() const {
  // Every input first, so that a missing one stops the run with every
  // existing file as it was.
  auto input = [&](const FileMap& map, const char* column) {
    if (map.count(column) == 0) return;
    checkInputFile(map, column);
    openIFile(map.at(column));
  };
  for (const auto& map : files) {
    input(map, "z");
    input(map, "ld");
    input(map, "k");  // kept only with --prior-k
    // The BCOR file is opened only when its dataset is read, but what it is
    // can be told now, before any work.
    if (map.count("ld") == 0) checkInputFile(map, "bcor");
  }
  std::vector<std::string> outputs;
  for (const auto& map : files) {
    if (flagMap.has("cond") || flagMap.has("sss")) {
      outputs.push_back(map.at("snp"));
      outputs.push_back(map.at("config"));
    }
    if (flagMap.has("log") && map.count("log") != 0) outputs.push_back(map.at("log"));
  }
  // Each output is opened once without emptying it, so that one that cannot
  // be written stops the run before any is emptied; then all are emptied.
  for (const std::string& name : outputs) {
    if (!canOpenWithoutEmptying(name)) Error("File '" + name + "' cannot be opened!");
  }
  for (const std::string& name : outputs) openOFile(name);
}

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

void Masterfile::print(uint32_t position, Log& log) const {
  const bool sss = flagMap.has("sss"), cond = flagMap.has("cond");
  const auto& map = files.at(position);
  auto line = [&](const char* label, const std::string& key) {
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
