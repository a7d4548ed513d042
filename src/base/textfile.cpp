#include "base/textfile.h"

#include <sstream>

std::vector<std::string> splitFields(const std::string& text, char sep) {
  std::vector<std::string> fields;
  std::istringstream ss(text);
  std::string field;
  while (std::getline(ss, field, sep)) fields.push_back(field);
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
