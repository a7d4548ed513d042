/*
 * Reads sample IDs from a sample file, or from a given list, into a set looked up by ID, and maps
 * the IDs of an inclusion file onto their BGEN positions. readSampleFile checks the two header
 * lines, rejects duplicate IDs and compares the sample count with the BGEN count. readIncl looks
 * up each inclusion ID in that set, rejects duplicate and unknown IDs, and compares its count with
 * nIncluded. The readSample overloads choose whether the caller gets every sample-file entry or
 * only the included ones, in inclusion-file order.
 */
#include "genotypes/sampleparser.h"

#include <iostream>
#include <sstream>

#include "base/error.h"
#include "base/textfile.h"

namespace {

// Turning sign on every fifth line: "+" on multiples of ten, "-" between.
void showProgress(const char* label, uint64_t count) {
  // Multiples of ten are tested first because they are also multiples of five: 10 prints "+", 15
  // prints "-" and 12 prints nothing.
  if (count % 10 == 0) {
    std::cout << label << "+      " << std::flush;
  } else if (count % 5 == 0) {
    std::cout << label << "-      " << std::flush;
  }
}

const char* const kSampleLabel = "\r- Reading sample IDs    : ";
const char* const kInclLabel = "\r- Reading inclusions    : ";

}  // namespace

void SampleParser::setSamples(uint32_t n, SampleList* samples) const {
  for (uint32_t i = 0; i < n; ++i) samples->emplace_back(i, std::string());
}

void SampleParser::readSampleFile(const std::string& sampleFile, const std::string& bgenFile,
                                  uint32_t nBgenSamples, std::set<Sample>* known,
                                  SampleList* samples) const {
  std::ifstream in = openIFile(sampleFile);
  checkMinNumOfCols(in, sampleFile, 2);
  checkLine(in, sampleFile, {"ID_1", "ID_2"});
  checkLine(in, sampleFile, {"0", "0"});
  std::string line;
  uint64_t lineNumber = 2;
  while (std::getline(in, line)) {
    ++lineNumber;
    showProgress(kSampleLabel, lineNumber - 1);
    std::stringstream ss(line);
    const std::string id = readString(sampleFile, static_cast<uint32_t>(lineNumber), 1, &ss);
    const uint32_t position = static_cast<uint32_t>(lineNumber - 3);
    // Sample compares IDs only, so an ID seen before fails to insert whatever its position.
    if (!known->insert(Sample{position, id}).second) {
      Error("\n\n", "File '" + sampleFile + "' with sample IDs contains a duplicate '" + id +
                        "' in line " + std::to_string(lineNumber) + "!");
    }
    // The list is null when only the lookup set is wanted (the inclusion overload).
    if (samples) samples->emplace_back(position, id);
  }
  // Five data lines leave lineNumber at 7, which gives a count of 5; an empty body gives 0.
  const uint64_t count = lineNumber - 2;
  if (count != nBgenSamples) {
    Error("\n\n", "File '" + sampleFile + "' with sample IDs contains " + std::to_string(count) +
                      " samples but file '" + bgenFile + "' contains " +
                      std::to_string(nBgenSamples) + " samples!");
  }
}

void SampleParser::readSample(const std::string&, const std::string& sampleFile,
                              const std::string& bgenFile, uint32_t nBgenSamples, uint32_t,
                              SampleList* samples) const {
  std::set<Sample> known;
  readSampleFile(sampleFile, bgenFile, nBgenSamples, &known, samples);
}

void SampleParser::readSample(const std::string& countFile, const std::string& sampleFile,
                              const std::string& inclFile, const std::string& bgenFile,
                              uint32_t nBgenSamples, uint32_t nIncluded,
                              SampleList* samples) const {
  std::set<Sample> known;
  // A null list here means the sample file only fills the lookup set; the output comes from
  // readIncl in inclusion order.
  readSampleFile(sampleFile, bgenFile, nBgenSamples, &known, nullptr);
  readIncl(countFile, sampleFile, inclFile, nIncluded, known, samples);
}

void SampleParser::readSample(const std::string& countFile, const std::string& inclFile,
                              const std::string& givenFile, uint32_t, uint32_t nIncluded,
                              const SampleList& given, SampleList* samples) const {
  std::set<Sample> known;
  for (const auto& sample : given) {
    // A repeated ID would make the later lookup by ID ambiguous, so it is refused.
    if (!known.insert(Sample{sample.first, sample.second}).second) {
      Error("\n\n",
            "File '" + givenFile + "' contains a duplicate sample '" + sample.second + "'!");
    }
  }
  readIncl(countFile, givenFile, inclFile, nIncluded, known, samples);
}

void SampleParser::readIncl(const std::string& countFile, const std::string& knownFile,
                            const std::string& inclFile, uint32_t nIncluded,
                            const std::set<Sample>& known, SampleList* samples) const {
  std::ifstream in = openIFile(inclFile);
  checkNumOfCols(in, inclFile, 1);
  std::set<Sample> seen;
  std::string line;
  uint64_t count = 0;
  while (std::getline(in, line)) {
    // The count before the increment is shown, so the first line (count 0) already prints "+".
    showProgress(kInclLabel, count);
    const uint32_t lineNumber = static_cast<uint32_t>(count + 1);
    std::stringstream ss(line);
    const std::string id = readString(inclFile, lineNumber, 1, &ss);
    // The index stored here is the 1-based line number; only the ID decides whether it is a
    // duplicate.
    if (!seen.insert(Sample{lineNumber, id}).second) {
      Error("\n\n", "File '" + inclFile + "' with sample inclusions contains a duplicate '" + id +
                        "' in line " + std::to_string(lineNumber) + "!");
    }
    // The 0 is ignored by the lookup, which compares IDs only; found->index carries the known BGEN
    // position.
    const auto found = known.find(Sample{0, id});
    if (found == known.end()) {
      Error("\n\n", "File '" + inclFile + "' with sample inclusions contains a sample '" + id +
                        "' in line " + std::to_string(lineNumber) + " that is missing from file '" +
                        knownFile + "'!");
    }
    samples->emplace_back(found->index, id);
    ++count;
  }
  // The count is compared only after every line has been read, so duplicate or unknown IDs are
  // reported before a count mismatch.
  if (count != nIncluded) {
    Error("\n\n", "File '" + inclFile + "' with sample inclusions contains " +
                      std::to_string(count) + " samples but file '" + countFile + "' contains " +
                      std::to_string(nIncluded) + " samples!");
  }
  std::cout << "\r- Reading inclusions    : done!" << std::endl;
}
