#pragma once
// Opening text files and splitting their lines into single-blank-separated
// fields. Every reader of the program's files goes through these helpers, so
// the field rule (no trimming, two blanks enclose an empty field, one blank at
// the end of a line adds no field) holds everywhere.
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/outfile.h"

// Cursor over the fields of one line held in memory. `next` fails only when
// the cursor already stands at the end of the text.
struct FieldCursor {
  const char* pos;
  const char* end;

  explicit FieldCursor(std::string_view line) : pos(line.data()), end(line.data() + line.size()) {}

  bool next(std::string_view& field) {
    if (pos == end) return false;
    const char* start = pos;
    while (pos != end && *pos != ' ') ++pos;
    field = std::string_view(start, static_cast<size_t>(pos - start));
    if (pos != end) ++pos;  // the blank that ends the field is consumed
    return true;
  }
};

inline uint32_t countFields(std::string_view line) {
  FieldCursor cursor(line);
  std::string_view field;
  uint32_t n = 0;
  while (cursor.next(field)) ++n;
  return n;
}

// All fields of a text cut at `sep` by the same rule: every separator ends a
// field, the text after the last one is a field only when it is not empty.
// Serves the master file (";") and the list-valued command-line options.
std::vector<std::string> splitFields(const std::string& text, char sep);

// What an existing input path is when it is not a regular file (or a link to
// one), else nullptr. Inputs are read whole, so a directory, an endless device,
// a FIFO without a writer or a socket is refused before it is opened: opening
// a FIFO alone can block for ever.
inline const char* notRegularFile(const std::string& name) {
  struct stat st;
  if (name.empty() || stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "a special file";
}

inline std::ifstream openIFile(const std::string& name) {
  if (name.empty()) Error("No filename is specified!");
  if (const char* kind = notRegularFile(name)) {
    Error("File '" + name + "' is " + kind + ", not a regular file!");
  }
  std::ifstream in(name);
  if (!in.is_open()) Error("File '" + name + "' cannot be opened!");
  return in;
}

// A stream that failed while reading (EIO and the like) sets its bad state;
// reading must not pass that off as the end of the file.
inline void checkRead(const std::istream& in, const std::string& name) {
  if (in.bad()) Error("\n\n", "File '" + name + "' cannot be read: a read error occurred!");
}

// Raw bytes from a file's buffer; a read error (thrown by the buffer) ends the
// run with a message naming the file.
inline std::streamsize readRaw(std::streambuf* sb, char* dst, std::streamsize n,
                               const std::string& name) {
  try {
    return sb->sgetn(dst, n);
  } catch (const std::exception&) {
    reportError("\n\n", "File '" + name + "' cannot be read: a read error occurred!");
  }
}

// Writers end with `close`, which stops the run when any write failed.
inline OutFile openOFile(const std::string& name) { return OutFile(name); }

std::string readString(const std::string& file, uint32_t line, uint32_t column,
                       std::stringstream* ss);

namespace textfile_detail {
inline uint32_t headerFieldCount(std::ifstream& in, const std::string& file) {
  std::string line;
  std::getline(in, line);
  checkRead(in, file);
  uint32_t n = countFields(line);
  in.clear();
  return n;
}
}  // namespace textfile_detail

inline void checkNumOfCols(std::ifstream& in, const std::string& file, uint32_t n) {
  if (textfile_detail::headerFieldCount(in, file) != n) {
    Error("\n\n", "File '" + file + "' must contain " + std::to_string(n) + " column(s)!");
  }
  in.seekg(0, std::ios::beg);
}

inline void checkMinNumOfCols(std::ifstream& in, const std::string& file, uint32_t n) {
  if (textfile_detail::headerFieldCount(in, file) < n) {
    Error("\n\n", "File '" + file + "' must contain at least " + std::to_string(n) + " column(s)!");
  }
  in.seekg(0, std::ios::beg);
}

void checkLine(std::ifstream& in, const std::string& file, const std::vector<std::string>& names);
