#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The files that the master file names, gathered so that a run can refuse,
// before anything is created or emptied, a file it would write that is not an
// ordinary file (or a character device such as /dev/null), or that is the
// same file as another entry: an input of any line, the master file itself, a
// file that a line the run does not select writes (another job of an array
// over the same master file writes it), or another file the run writes.
//
// Two names are one file when they reach the same inode or, for a file that
// does not exist yet, the same path once the links of its folder and of its
// own name are followed. Character devices are never one file with another
// entry. A numbered series (a stem with k = 0 .. last appended) is compared by
// its stem and range and by the numbered names already in its folder, so the
// cost does not grow with the series' length.
class WrittenFiles {
public:
  enum class Role { Read, WrittenByOtherLine, Written };
  struct Entry {
    std::string name;
    std::string column;
    uint32_t line = 0;  // in the master file; 0 for the master file itself
    Role role = Role::Read;
  };

  explicit WrittenFiles(std::string masterFile) : masterFile_(std::move(masterFile)) {}

  void add(Entry entry) { entries_.push_back(std::move(entry)); }
  // The files `stem` + k for k = 0 .. last (the role is the stem's).
  void addSeries(Entry stem, uint32_t last) { series_.push_back({std::move(stem), last}); }

  // Stops the run at the first written file that is refused, naming its entry
  // (and the entry it is the same file as).
  void check() const;

private:
  struct Series {
    Entry stem;
    uint32_t last;
    Entry member(uint32_t k) const;
  };

  std::string describe(const Entry& e) const;
  [[noreturn]] void clash(const Entry& written, const Entry& other) const;

  std::string masterFile_;
  std::vector<Entry> entries_;
  std::vector<Series> series_;
};
