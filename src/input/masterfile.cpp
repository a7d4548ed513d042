#include "input/masterfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/textfile.h"
#include "input/regionfiles.h"

void Masterfile::init(const FlagMap& flags, const FlagValues& vals) {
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
  checkOutputsAreNotInputs();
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

namespace {

namespace fs = std::filesystem;

// What makes two names one file: its device and inode when it exists, else its
// absolute name with the folder part resolved through the folder's real path.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  bool operator<(const FileId& other) const {
    return std::tie(exists, dev, ino, path) <
           std::tie(other.exists, other.dev, other.ino, other.path);
  }
};

// The name a link at the end of `name` leads to, through any chain of links:
// writing through a link to a file that does not exist yet creates that file.
std::string followLinks(std::string name) {
  for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit on a chain of links
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    const fs::path target = fs::read_symlink(name, ec);
    if (ec) break;
    name =
        target.is_absolute() ? target.string() : (fs::path(name).parent_path() / target).string();
  }
  return name;
}

FileId fileId(const std::string& name) {
  FileId id;
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  std::error_code ec;
  const fs::path path = fs::absolute(followLinks(name), ec);
  fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) folder = path.parent_path();
  id.path = (folder / path.filename()).lexically_normal().string();
  return id;
}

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

void Masterfile::checkOutputsAreNotInputs() const {
  const bool cond = flagMap.has("cond"), results = cond || flagMap.has("sss");
  const bool log = flagMap.has("log"), priorK = flagMap.has("prior-k");
  // An entry of the master file: line 0 stands for the master file itself.
  struct Entry {
    std::string name, column;
    uint32_t line;
    bool output;
  };
  const std::vector<uint32_t> numbers(values.datasets.begin(), values.datasets.end());
  std::map<FileId, Entry> seen;

  seen.emplace(fileId(masterFile), Entry{masterFile, "", 0, false});
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const char* column : {"z", "ld", "bcor", "k"}) {
      const auto it = files[i].find(column);
      if (it == files[i].end()) continue;
      seen.emplace(fileId(it->second), Entry{it->second, column, numbers[i] + 1, false});
    }
  }

  auto describe = [&](const Entry& e) {
    if (e.line == 0) return "master file '" + masterFile + "'";
    return std::string(e.output ? "output" : "input") + " file '" + e.name + "' (column '" +
           e.column + "', line " + std::to_string(e.line) + ") of master file '" + masterFile + "'";
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& map = files[i];
    const uint32_t line = numbers[i] + 1;
    auto add = [&](const std::string& name, const std::string& column) {
      const FileId id = fileId(name);
      const auto it = seen.find(id);
      if (it != seen.end()) {
        Error{"Output file '" + name + "' (column '" + column + "', line " + std::to_string(line) +
              ") is the same file as " + describe(it->second) + "!"};
      }
      seen.emplace(id, Entry{name, column, line, true});
    };
    if (results) {
      add(map.at("snp"), "snp");
      add(map.at("config"), "config");
      const std::string& cred = map.at("cred");
      // A credible-set file for every k that the dataset's posterior on k may
      // retain: 0 up to the largest number of causal SNPs.
      uint32_t K = values.nCausalSnps;
      if (priorK && map.count("k") != 0) K = std::max(K, countKFileValues(map.at("k")));
      for (uint32_t k = 0; k <= (cond ? 0 : K); ++k) {
        add(Regionfiles::credFileName(cond, cred, k), "cred");
        add(Regionfiles::bfFileName(cond, cred, k), "cred");
      }
    }
    if (log && map.count("log") != 0) add(map.at("log"), "log");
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
