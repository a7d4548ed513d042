#include "input/writtenfiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <tuple>

#include "base/error.h"

namespace {

namespace fs = std::filesystem;

// What makes two names one file: its device and inode when it exists, else
// its absolute name with the folder part resolved through the folder's real
// path. `mode` (0 when it does not exist) is not compared.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  mode_t mode = 0;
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

// The absolute name with its folder resolved; a link at the end is kept.
std::string inRealFolder(const std::string& name) {
  std::error_code ec;
  const fs::path path = fs::absolute(name, ec);
  fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) folder = path.parent_path();
  return (folder / path.filename()).lexically_normal().string();
}

FileId fileId(const std::string& name) {
  FileId id;
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.mode = st.st_mode;
    return id;
  }
  id.path = inRealFolder(followLinks(name));
  return id;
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
  return std::string(e.role == Role::Read ? "input" : "output") + " file '" + e.name +
         "' (column '" + e.column + "', line " + std::to_string(e.line) + ") of master file '" +
         masterFile_ + "'";
}

void WrittenFiles::clash(const Entry& written, const Entry& other) const {
  reportError("Output file '" + written.name + "' (column '" + written.column + "', line " +
              std::to_string(written.line) + ") is the same file as " + describe(other) + "!");
}

void WrittenFiles::check() const {
  std::map<FileId, Entry> seen;
  seen.emplace(fileId(masterFile_), Entry{masterFile_, "", 0, Role::Read});
  for (const Entry& e : entries_) {
    if (e.role != Role::Written) seen.emplace(fileId(e.name), e);
  }

  // The series by their stems; two that share one write the same files.
  std::map<std::string, const Series*> stems;
  for (const Series& s : series_) {
    if (s.stem.role != Role::Written) stems.emplace(inRealFolder(s.stem.name), &s);
  }
  for (const Series& s : series_) {
    if (s.stem.role != Role::Written) continue;
    const auto [it, fresh] = stems.emplace(inRealFolder(s.stem.name), &s);
    if (!fresh) clash(s.member(0), it->second->member(0));
  }
  // The member of a series that a path stands for.
  auto memberAt = [&](const std::string& path, const Series** series, uint32_t* k) {
    std::string stem;
    if (!splitNumber(path, &stem, k)) return false;
    const auto it = stems.find(stem);
    if (it == stems.end() || *k > it->second->last) return false;
    *series = it->second;
    return true;
  };

  // Numbered names already in the series' folders, each folder listed once.
  std::map<const Series*, std::map<uint32_t, Entry>> onDisk;
  std::set<std::string> listed;
  for (const auto& stem : stems) {
    const fs::path folder = fs::path(stem.first).parent_path();
    if (!listed.insert(folder.string()).second) continue;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const Series* series = nullptr;
      uint32_t k = 0;
      const std::string path = (folder / it->path().filename()).lexically_normal().string();
      if (memberAt(path, &series, &k)) onDisk[series].emplace(k, series->member(k));
    }
  }
  for (const Series& s : series_) {
    if (s.stem.role == Role::Written) continue;
    for (const auto& [k, member] : onDisk[&s]) seen.emplace(fileId(member.name), member);
  }

  // A name that another entry reaches through a link, which a series of the
  // run will write.
  for (const auto& [id, e] : seen) {
    const Series* series = nullptr;
    uint32_t k = 0;
    if (!id.exists && memberAt(id.path, &series, &k) && series->stem.role == Role::Written) {
      clash(series->member(k), e);
    }
  }

  auto written = [&](const Entry& e, const Series* series, uint32_t k) {
    const FileId id = fileId(e.name);
    const char* kind = S_ISFIFO(id.mode)   ? "a FIFO"
                       : S_ISSOCK(id.mode) ? "a socket"
                       : S_ISDIR(id.mode)  ? "a directory"
                       : S_ISBLK(id.mode)  ? "a block device"
                                           : nullptr;
    if (id.exists && kind != nullptr) {
      Error{"Output file '" + e.name + "' (column '" + e.column + "', line " +
            std::to_string(e.line) + ") of master file '" + masterFile_ + "' is " + kind +
            ", not a regular file!"};
    }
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
  };
  for (const Series& s : series_) {
    if (s.stem.role != Role::Written) continue;
    for (const auto& [k, member] : onDisk[&s]) written(member, &s, k);
  }
  for (const Entry& e : entries_) {
    if (e.role == Role::Written) written(e, nullptr, 0);
  }
}
