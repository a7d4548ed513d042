#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/flagvalues.h"

class Log;
class Regionfiles;
class WrittenFiles;

// The parsed master file: the header's column positions and, per kept dataset
// in master-file order, its column-to-file map. A dataset's position is its
// index in `files`; `values.datasets` holds the kept dataset numbers in the
// same order.
class Masterfile {
public:
  using FileMap = std::map<std::string, std::string>;

  void init(const FlagMap& flags, const FlagValues& vals);
  // Reads and checks the master file, selects the datasets, refuses a file the
  // run would write that it cannot write without harm (see WrittenFiles), and
  // opens every kept dataset's inputs once (a K file while its values are
  // counted), so that no later pass meets an unusable file; it creates and
  // empties nothing.
  void parse();

  // The entry of the kept dataset at `position`, or the empty text.
  std::string getRegionFile(uint32_t position, std::string key) const;
  bool findDatasetFile(uint32_t position, std::string key) const;
  // The dataset's file list, to standard output and the log.
  void print(uint32_t position, Log& log) const;

  // Number of kept datasets (the passes of a mode loop).
  uint32_t size() const { return static_cast<uint32_t>(files.size()); }

  FlagMap flagMap;
  FlagValues values;
  std::string masterFile;
  std::map<std::string, uint32_t> header;
  std::vector<FileMap> files;
  uint32_t nRegions = 0;

private:
  void setHeader(const std::string& line);
  void isHeaderEntrySet(const std::string& name, bool required) const;
  void setFiles(uint32_t number, const FileMap& map);
  void checkNumOfRegions(uint32_t count) const;
  // Hands the line's entries (every input entry, read or not, and the files
  // the run writes from it) to the check of the files a run writes.
  void addEntries(uint32_t number, const Regionfiles& line, WrittenFiles* written);
  // The number of prior probabilities on the first line of a K file, which
  // sets how many numbered credible-set files its dataset gets; 0 when it
  // cannot be opened as a regular file, which the opening of the inputs
  // reports.
  uint32_t countKFileValues(const std::string& name);
  // Opens every kept dataset's inputs once; a K file that the count opened
  // is not opened again.
  void openInputs() const;
  // Refuses an input entry of the column that is not a regular file.
  void checkInputFile(const FileMap& map, const std::string& column) const;

  // The value counts of the K files that the count opened, by entry: the
  // opening of the inputs leaves these alone, so a run opens a K file at most
  // twice (while the master file is checked and when its dataset is read).
  std::map<std::string, uint32_t> kFileValues_;
};
