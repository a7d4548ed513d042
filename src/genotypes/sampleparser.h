#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One sample's identity, found by its ID alone (compared byte by byte).
struct Sample {
  uint32_t index = 0;  // BGEN position; a 1-based line number in the inclusion file's own set
  std::string id;
  bool operator<(const Sample& other) const { return id < other.id; }
};

// Decides which samples of a BGEN file are used and in which order, from a
// sample file (the BGEN file's sample IDs in file order) and an inclusion file
// (the IDs to use, one per line). Results are (BGEN position, sample ID) pairs
// appended to the caller's list.
class SampleParser {
public:
  using SampleList = std::vector<std::pair<uint32_t, std::string>>;

  // (i, "") for i = 0 .. n - 1: every sample, without IDs.
  void setSamples(uint32_t n, SampleList* samples) const;
  // Every sample of the sample file, in file order.
  void readSample(const std::string& unused, const std::string& sampleFile,
                  const std::string& bgenFile, uint32_t nBgenSamples, uint32_t unusedCount,
                  SampleList* samples) const;
  // The samples of the inclusion file, in its order, found in the sample file.
  void readSample(const std::string& countFile, const std::string& sampleFile,
                  const std::string& inclFile, const std::string& bgenFile, uint32_t nBgenSamples,
                  uint32_t nIncluded, SampleList* samples) const;
  // The samples of the inclusion file, in its order, found among given ones.
  void readSample(const std::string& countFile, const std::string& inclFile,
                  const std::string& givenFile, uint32_t unusedCount, uint32_t nIncluded,
                  const SampleList& given, SampleList* samples) const;
  void readIncl(const std::string& countFile, const std::string& knownFile,
                const std::string& inclFile, uint32_t nIncluded, const std::set<Sample>& known,
                SampleList* samples) const;

private:
  void readSampleFile(const std::string& sampleFile, const std::string& bgenFile,
                      uint32_t nBgenSamples, std::set<Sample>* known, SampleList* samples) const;
};
