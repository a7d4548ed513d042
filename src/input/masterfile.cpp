#include "input/masterfile.h"

#include <iostream>

#include "driver/error.h"
#include "driver/log.h"
#include "driver/textfile.h"
#include "input/regionfiles.h"

void Masterfile::init(const FlagMap& flags, const Flag::Values& vals) {
  flagMap = flags;
  values = vals;
  masterFile = flagMap.text("in-files");
}

void Masterfile::parse() {
  std::ifstream in = openIFile(masterFile);
  Regionfiles working;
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
    }
    ++n;
  }
  checkRead(in, masterFile);
  nRegions = n == 0 ? 0 : n - 1;
  checkNumOfRegions(nRegions);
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

void Masterfile::setFiles(uint32_t number, const std::map<std::string, std::string>& map) {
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

void Masterfile::checkInputFile(const std::map<std::string, std::string>& map,
                                const std::string& column) const {
  const auto it = map.find(column);
  if (it == map.end()) return;
  if (const char* kind = notRegularFile(it->second)) {
    Error("File '" + it->second + "' in column '" + column + "' of master file '" + masterFile +
          "' is " + kind + ", not a regular file!");
  }
}

void Masterfile::checkReadWrite() const {
  const bool results = flagMap.has("cond") || flagMap.has("sss");
  for (const auto& map : files) {
    checkInputFile(map, "z");
    openIFile(map.at("z"));
    if (results) {
      openOFile(map.at("snp"));
      openOFile(map.at("config"));
    }
    checkInputFile(map, "ld");
    if (map.count("ld") != 0) openIFile(map.at("ld"));
    // The BCOR file is opened only when its dataset is read, but what it is
    // can be told now, before any work.
    if (map.count("ld") == 0) checkInputFile(map, "bcor");
    if (flagMap.has("prior-k")) checkInputFile(map, "k");
    if (flagMap.has("prior-k") && map.count("k") != 0) openIFile(map.at("k"));
    if (flagMap.has("log") && map.count("log") != 0) openOFile(map.at("log"));
  }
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
