#pragma once
#include <string>
#include <vector>

// Genotype reader held by every region's data. Nothing in a run reaches it:
// it is built and destroyed with its owner, opens no file and is never called.
class BgenParser {
public:
  BgenParser();
  BgenParser(const BgenParser&) = delete;
  BgenParser& operator=(const BgenParser&) = delete;

  std::string bgenFile;
  std::string indexFile;
  std::vector<std::string> samples;
  std::vector<std::string> rsids;
};
