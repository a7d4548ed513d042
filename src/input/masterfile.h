#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/flagvalues.h"

class Log;

// The parsed master file: the header's column positions and, per kept dataset
// in master-file order, its column-to-file map. A dataset's position is its
// index in `files`; `values.datasets` holds the kept dataset numbers in the
// same order.
class Masterfile {
public:
  using FileMap = std::map<std::string, std::string>;

  void init(const FlagMap& flags, const FlagValues& vals);
  // Reads and checks the master file, selects the datasets, refuses a file the
  // run would write that another entry of any line names, and opens every kept
  // dataset's files once, so that no later pass meets an unusable file.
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
  // Refuses a file that the run writes when it is a FIFO, socket, directory or
  // block device, or the same file as the master file, an entry of any of
  // `lines` (every data line: the lines not selected are other jobs' work) or
  // another file the run writes; runs before anything is created or emptied.
  void checkOutputsAreNotInputs(const std::vector<FileMap>& lines) const;
  // Opens every kept dataset's inputs, then creates or empties its outputs.
  void checkReadWrite() const;
  // Refuses an input entry of the column that is not a regular file.
  void checkInputFile(const FileMap& map, const std::string& column) const;
};
