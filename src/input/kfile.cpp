/*
 * Splits the first line of a K file into fields, then scans the later lines until one holds more
 * than spaces, tabs or carriage returns.
 */
#include "input/kfile.h"

#include <string_view>

#include "base/textfile.h"

KFileText readKFile(std::istream& in) {
  KFileText text;
  std::string line;
  if (!std::getline(in, line) || in.bad()) return text;
  FieldCursor cursor(line);
  for (std::string_view field; cursor.next(field);) text.fields.emplace_back(field);
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      text.moreLines = true;
      break;
    }
  }
  return text;
}
