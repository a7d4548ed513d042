#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The files that the master file names, gathered so that a run can refuse,
// before anything is created or emptied, a file it would write that it cannot
// write without harm: one that is not an ordinary file (or a character device
// such as /dev/null), the program's standard output or error, the same file
// as another entry (an input of any line, read or not, the master file
// itself, a file that a line the run does not select writes, since another
// job of an array over the same master file writes it, or another file the
// run writes), or one that cannot be opened or created in its folder.
//
// The selected lines' files are compared exactly: two names are one file when
// they reach the same inode or, for a file that does not exist yet, the same
// name once the links of its folder and of its own name are followed. The
// other lines' names are compared by name, each folder resolved once, and none
// of their files is opened, so that a job of a large array spends little on
// the lines it does not run (a link named on another line is not followed);
// an output with more than one hard link is compared by inode with their
// files and with the members of their series that exist (each folder listed
// once). A numbered series (a stem with k appended) is compared by its stem
// and by its members that exist, so the cost does not grow with the range.
class WrittenFiles {
public:
  struct Entry {
    std::string name;
    std::string column;  // for line 0: "" for the master file, else a standard stream
    uint32_t line = 0;   // in the master file
    bool written = false;
  };

  explicit WrittenFiles(std::string masterFile) : masterFile_(std::move(masterFile)) {}

  // An entry of a line; `selected` when the run processes that line.
  void add(Entry entry, bool selected) {
    (selected ? entries_ : others_).push_back(std::move(entry));
  }
  // The files `stem` + k for k = 0 .. last; for a line not selected, any k.
  void addSeries(Entry stem, uint32_t last, bool selected) {
    (selected ? series_ : otherSeries_).push_back({std::move(stem), last});
  }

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
  [[noreturn]] void refuse(const Entry& written, const std::string& why) const;
  [[noreturn]] void clash(const Entry& written, const Entry& other) const;

  std::string masterFile_;
  std::vector<Entry> entries_, others_;
  std::vector<Series> series_, otherSeries_;
};
