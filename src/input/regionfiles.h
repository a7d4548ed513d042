#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "base/flagvalues.h"

// One dataset's file set: master-file column name to file name, plus
// "master" (the master file's name) and "n_samples" (the sample size as
// written). The master-file reader parses each data line with one working
// file set; every later user builds one from a kept dataset's map.
class Regionfiles {
public:
  Regionfiles() = default;
  explicit Regionfiles(std::map<std::string, std::string> fileMap) : files(std::move(fileMap)) {}

  // Checks one data line and fills `files`; returns the line's sample size.
  uint32_t parse(uint32_t lineNo, const std::string& text);
  // The entry stored under the key; stops the run when there is none.
  std::string get(const std::string& key) const;

  // Names of the credible-set files written from the "cred" entry `path` for k
  // causal SNPs: the .cred file is the entry with k appended, the .bf file the
  // entry up to its last "." followed by ".bf" and k; with `cond` k is left out.
  // The writers and the master-file reader's check of what a run writes share them.
  static std::string credFileName(bool cond, const std::string& path, uint32_t k);
  static std::string bfFileName(bool cond, const std::string& path, uint32_t k);

  // Set by the master-file reader before the first data line.
  FlagMap flagMap;
  uint32_t lineNumber = 0;
  std::string line;
  std::string masterFile;
  std::map<std::string, uint32_t> header;
  std::map<std::string, std::string> files;
  // The entries of the line that this run leaves out of `files` (a BCOR file
  // beside an LD file, a K file without --prior-k, a column the mode does not
  // write): what the line names is protected whether or not it is read.
  std::map<std::string, std::string> unread;

private:
  void setFilename(const std::string& column, const std::string& entry);
  void setPosIntColumn(const std::string& column, const std::string& entry);
  void checkFilenamesSet();
  void isSet(const std::string& name, bool required);
  void isSetBcorLD();
  void leaveOut(const std::string& name);
  void setLogfile();
};
