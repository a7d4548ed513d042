#pragma once
// The reading of a K file, which the master file's count of its values (the
// numbered credible-set files a run may write) and the prior's reader share,
// so that both see the same first line, fields and following lines.
#include <istream>
#include <string>
#include <vector>

// A K file gives the prior probabilities of 1, 2, ... causal SNPs on its first
// line, separated by single blanks; only blank lines may follow.
struct KFileText {
  std::vector<std::string> fields;  // of the first line (none when it cannot be read)
  bool moreLines = false;           // a later line holds more than blanks
};

// Reads the first line of an open K file and the lines after it up to the
// first that holds more than blanks. A failed read leaves the stream bad and
// ends the reading; a failure on the first line leaves no fields.
KFileText readKFile(std::istream& in);
