/*
 * Splits separated text into fields and reads blank-separated fields from a stream, ending the run
 * on a missing field or on a header line that differs from the expected names.
 */
#include "base/textfile.h"

#include <algorithm>
#include <sstream>

std::vector<std::string> splitFields(const std::string& text, char sep) {
  std::vector<std::string> fields;
  // Each separator ends at most one field and at most one field follows the last, so this capacity
  // is enough and the vector does not reallocate.
  fields.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), sep)) + 1);
  for (std::size_t start = 0; start < text.size();) {
    // With no separator left, find returns npos and the field runs to the end of the text: "a;;b"
    // gives "a", "", "b", while "a;" gives only "a" and an empty text gives no field.
    const std::size_t end = std::min(text.find(sep, start), text.size());
    fields.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return fields;
}

std::string readString(const std::string& file, uint32_t line, uint32_t column,
                       std::stringstream* ss) {
  std::string field;
  if (!std::getline(*ss, field, ' ')) {
    Error("\n\n", "File '" + file + "' contains a missing value in line " + std::to_string(line) +
                      " column " + std::to_string(column) + "!");
  }
  return field;
}

void checkLine(std::ifstream& in, const std::string& file, const std::vector<std::string>& names) {
  std::string line;
  std::getline(in, line);
  checkRead(in, file);
  std::stringstream ss(line);
  for (uint32_t i = 0; i < names.size(); ++i) {
    std::string field = readString(file, 1, i + 1, &ss);
    if (field != names[i]) {
      Error("\n", "Expected '" + names[i] + "' in line 1 column " + std::to_string(i + 1) +
                      " of file '" + file + "'!");
    }
  }
}
