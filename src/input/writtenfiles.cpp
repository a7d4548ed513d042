#include "input/writtenfiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "base/error.h"
#include "base/outfile.h"

namespace {

namespace fs = std::filesystem;

// What makes two names one file: its device and inode when it exists, else
// its resolved name after any link at its end. `mode` and `links` (the count
// of hard links) are not compared.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  mode_t mode = 0;
  nlink_t links = 0;
  bool operator<(const FileId& other) const {
    return std::tie(exists, dev, ino, path) <
           std::tie(other.exists, other.dev, other.ino, other.path);
  }
};

FileId fromStat(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, "", st.st_mode, st.st_nlink};
}

// Splits a name that ends in a number as the series write it (decimal, no
// leading zero, at most 4294967295) into the text before it and the number.
// The stems end in a letter, so the number is the whole run of digits.
bool splitNumber(const std::string& name, std::string* stem, uint32_t* k) {
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  const std::size_t digits = name.size() - start;
  if (digits == 0 || digits > 10 || (digits > 1 && name[start] == '0')) return false;
  const unsigned long long value = std::stoull(name.substr(start));
  if (value > 4294967295ULL) return false;
  *stem = name.substr(0, start);
  *k = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

WrittenFiles::Entry WrittenFiles::Series::member(uint32_t k) const {
  Entry e = stem;
  e.name += std::to_string(k);
  return e;
}

std::string WrittenFiles::describe(const Entry& e) const {
  if (e.line == 0) return "master file '" + masterFile_ + "'";
  return std::string(e.written ? "output" : "input") + " file '" + e.name + "' (column '" +
         e.column + "', line " + std::to_string(e.line) + ") of master file '" + masterFile_ + "'";
}

void WrittenFiles::refuse(const Entry& written, const std::string& why) const {
  reportError("Output file '" + written.name + "' (column '" + written.column + "', line " +
              std::to_string(written.line) + ") of master file '" + masterFile_ + "' " + why + "!");
}

void WrittenFiles::clash(const Entry& written, const Entry& other) const {
  if (other.line == 0 && !other.column.empty()) refuse(written, "is the program's " + other.column);
  reportError("Output file '" + written.name + "' (column '" + written.column + "', line " +
              std::to_string(written.line) + ") is the same file as " + describe(other) + "!");
}

void WrittenFiles::check() const {
  // Names with their folder resolved to its real path, each folder text once;
  // a folder that does not exist keeps its text ("nodir/.." is no folder).
  std::map<std::string, std::string> folders;
  auto real = [&folders](const std::string& name) {
    const std::string folder = folderOf(name);
    auto it = folders.find(folder);
    if (it == folders.end()) {
      char* resolved = realpath(folder.c_str(), nullptr);
      std::error_code ec;
      std::string path = resolved != nullptr ? resolved : fs::absolute(folder, ec).string();
      std::free(resolved);
      it = folders.emplace(folder, path.empty() || path.back() != '/' ? path + '/' : path).first;
    }
    return it->second + name.substr(name.rfind('/') + 1);
  };
  auto fileId = [&real](const std::string& name) {
    struct stat st;
    FileId id;
    if (stat(name.c_str(), &st) == 0) return fromStat(st);
    id.path = real(followLinks(name));
    return id;
  };

  // The files compared exactly: the master file, the standard streams (a
  // terminal or /dev/null is a character device, which never clashes), the
  // selected lines' inputs, then every written file as it is checked.
  std::map<FileId, Entry> seen;
  seen.emplace(fileId(masterFile_), Entry{masterFile_, "", 0, false});
  for (const int fd : {1, 2}) {
    struct stat st;
    const char* stream = fd == 1 ? "standard output" : "standard error";
    if (fstat(fd, &st) == 0) seen.emplace(fromStat(st), Entry{"", stream, 0, false});
  }
  for (const Entry& e : entries_) {
    if (!e.written) seen.emplace(fileId(e.name), e);
  }

  // The series by their stems; two that share one write the same files (named
  // by member 1, which is in every run's range and, unlike member 0, can carry
  // posterior mass).
  std::map<std::string, const Series*> stems;
  for (const Series& s : series_) {
    const auto [it, fresh] = stems.emplace(real(s.stem.name), &s);
    if (!fresh) clash(s.member(1), it->second->member(1));
  }
  // The member of a series that a resolved name stands for.
  auto memberAt = [&](const std::string& path, const Series** series, uint32_t* k) {
    std::string stem;
    if (!splitNumber(path, &stem, k)) return false;
    const auto it = stems.find(stem);
    if (it == stems.end() || *k > it->second->last) return false;
    *series = it->second;
    return true;
  };
  // Calls `found(series, k, path)` for each name in `folder` (resolved, with
  // its final '/') that is member k, any k, of a series of `byStem`.
  auto eachListedMember = [](const std::string& folder,
                             const std::map<std::string, const Series*>& byStem, auto&& found) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string stem;
      uint32_t k = 0;
      const std::string path = folder + it->path().filename().string();
      if (!splitNumber(path, &stem, &k)) continue;
      const auto s = byStem.find(stem);
      if (s != byStem.end()) found(*s->second, k, path);
    }
  };

  std::vector<Entry> outputs;
  std::map<std::string, Entry> byName;  // resolved names, and where their links lead
  std::vector<std::pair<FileId, Entry>> hardLinked;
  auto written = [&](const Entry& e, const Series* series, uint32_t k) {
    const FileId id = fileId(e.name);
    const char* kind = S_ISFIFO(id.mode)   ? "a FIFO"
                       : S_ISSOCK(id.mode) ? "a socket"
                       : S_ISDIR(id.mode)  ? "a directory"
                       : S_ISBLK(id.mode)  ? "a block device"
                                           : nullptr;
    if (id.exists && kind != nullptr) refuse(e, "is " + std::string(kind) + ", not a regular file");
    outputs.push_back(e);
    // /dev/null and the like take any number of writers.
    if (id.exists && S_ISCHR(id.mode)) return;
    const auto it = seen.find(id);
    if (it != seen.end()) clash(e, it->second);
    const Series* other = nullptr;
    uint32_t otherK = 0;
    if (!id.exists && memberAt(id.path, &other, &otherK) && (other != series || otherK != k)) {
      clash(e, other->member(otherK));
    }
    seen.emplace(id, e);
    byName.emplace(real(e.name), e);
    const std::string target = followLinks(e.name);
    if (target != e.name) byName.emplace(real(target), e);
    if (id.exists && id.links > 1) hardLinked.emplace_back(id, e);
  };
  // The members that exist: each name of a short series is tried; for a long
  // one (a rare range) the folder is listed once, which a large folder (common
  // in an array) makes slow.
  constexpr uint32_t kTriedUpTo = 100;
  std::set<std::string> listed;
  for (const auto& [stem, series] : stems) {
    struct stat st;
    for (uint32_t k = 0; series->last < kTriedUpTo && k <= series->last; ++k) {
      if (lstat(series->member(k).name.c_str(), &st) == 0) written(series->member(k), series, k);
    }
    const std::string folder = stem.substr(0, stem.rfind('/') + 1);
    if (series->last < kTriedUpTo || !listed.insert(folder).second) continue;
    eachListedMember(folder, stems, [&](const Series& s, uint32_t k, const std::string&) {
      if (k <= s.last && s.last >= kTriedUpTo) written(s.member(k), &s, k);
    });
  }
  for (const Entry& e : entries_) {
    if (e.written) written(e, nullptr, 0);
  }

  // The other lines' names by name, their series by stem for any k: a stem
  // of this run, or the text before the number of a name it writes, with the
  // member to name. Only a name that ends as one of these does is resolved.
  std::map<std::string, std::pair<Entry, uint32_t>> byStem;
  for (const auto& [stem, series] : stems)
    byStem.emplace(stem, std::make_pair(series->member(1), 1));
  for (const auto& [name, e] : byName) {
    std::string stem;
    uint32_t k = 0;
    if (splitNumber(name, &stem, &k)) byStem.emplace(stem, std::make_pair(e, k));
  }
  const auto lastPart = [](const std::string& name) {
    return std::string_view(name).substr(name.rfind('/') + 1);  // npos + 1 is 0
  };
  std::unordered_set<std::string_view> lastParts;  // views of the maps' keys
  for (const auto& named : byName) lastParts.insert(lastPart(named.first));
  for (const auto& named : byStem) lastParts.insert(lastPart(named.first));
  for (const Entry& o : others_) {
    if (lastParts.count(lastPart(o.name)) == 0) continue;
    const auto it = byName.find(real(o.name));
    if (it != byName.end()) clash(it->second, o);
  }
  for (const Series& s : otherSeries_) {
    if (lastParts.count(lastPart(s.stem.name)) == 0) continue;
    const auto it = byStem.find(real(s.stem.name));
    if (it != byStem.end()) clash(it->second.first, s.member(it->second.second));
  }
  // An output with other hard links (rare: only then are the other lines'
  // files stat'ed and their folders listed): every other line's file, by
  // inode, and the members that exist of their series, each folder once.
  if (!hardLinked.empty()) {
    auto byInode = [&hardLinked, this](const std::string& name, const Entry& other) {
      struct stat st;
      if (stat(name.c_str(), &st) != 0) return;
      for (const auto& [id, e] : hardLinked) {
        if (st.st_dev == id.dev && st.st_ino == id.ino) clash(e, other);
      }
    };
    for (const Entry& o : others_) byInode(o.name, o);
    std::map<std::string, const Series*> otherStems;
    for (const Series& s : otherSeries_) otherStems.emplace(real(s.stem.name), &s);
    std::set<std::string> otherFolders;
    for (const auto& named : otherStems) {
      const std::string folder = named.first.substr(0, named.first.rfind('/') + 1);
      if (!otherFolders.insert(folder).second) continue;
      eachListedMember(folder, otherStems,
                       [&](const Series& s, uint32_t k, const std::string& path) {
                         byInode(path, s.member(k));
                       });
    }
  }

  // Every file can be written, and every series' folder takes new files. An
  // unnumbered credible-set file (--cond) is named as a series is, by its
  // entry and folder, when that folder is what stops it.
  auto inFolder = [this](const Entry& e, const std::string& name) {
    const std::string folder = folderOf(name);
    if (!folderTakesNewFiles(folder)) {
      refuse(e, "cannot be created: its folder '" + folder + "' does not exist or is not writable");
    }
  };
  for (const Series& s : series_) inFolder(s.member(1), s.stem.name);
  for (const Entry& e : outputs) {
    if (canOpenWithoutEmptying(e.name)) continue;
    if (e.column == "cred") inFolder(e, e.name);
    Error{"File '" + e.name + "' cannot be opened!"};
  }
}
