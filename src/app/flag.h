#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/flagvalues.h"

class Log;

// The command line: the arguments, the recorded flags and the typed option
// values. `init` and `parse` run once at start-up; afterwards the run driver
// hands copies of `flagMap` and `values` to every stage.
class Flag {
public:
  // The option values; the stages below the command line name them `FlagValues`.
  using Values = FlagValues;

  // Keeps every argument but the program name; stops the run when there is none.
  void init(const std::vector<std::string>& all);
  // Records every known flag, then applies the flag rules and converts the values.
  void parse();
  void setFlag(uint32_t position, const std::string& key);
  void checkFlags();
  void setValues();
  void doesFileExist(const std::string& key) const;
  template <typename T>
  void setFloat(const std::string& key, T& value);
  template <typename T>
  void setPositiveInteger(const std::string& key, T& value);
  void setDataset(const std::string& key);
  void setPriorVar(const std::string& key);
  void setRSIDs();

  // The SETTINGS block: to standard output, or into the log.
  void print() const;
  void print(Log& log) const;
  // The help text, to standard output.
  void help() const;

  uint32_t nArgs = 0;
  std::vector<std::string> args;
  FlagMap flagMap;
  Values values;
};
