/*
 * Turns one master-file data line into a dataset's file map. parse builds a position-to-column
 * table from the header and checks each field against its column: n_samples as a whole number, any
 * other non-empty field by its extension. checkFilenamesSet then decides, from the flags, which
 * entries are required and moves the ones this run leaves out from `files` to `unread`. The
 * header, flags and master-file name must be set before parse, and each call clears the previous
 * line's results.
 */
#include "input/regionfiles.h"

#include <cmath>
#include <vector>

#include "base/convert.h"
#include "base/error.h"
#include "base/textfile.h"

uint32_t Regionfiles::parse(uint32_t lineNo, const std::string& text) {
  files.clear();
  unread.clear();
  files["master"] = masterFile;
  lineNumber = lineNo;
  line = text;

  // Column name by position; a name the header repeats keeps only its last position.
  std::vector<const std::string*> names;
  for (const auto& [name, position] : header) {
    if (position >= names.size()) names.resize(position + 1, nullptr);
    names[position] = &name;
  }

  const std::vector<std::string> fields = splitFields(line, ';');
  for (uint32_t i = 0; i < fields.size(); ++i) {
    const std::string* name = i < names.size() ? names[i] : nullptr;
    // A header position without a name, or a field past the header's last column, stops the run.
    // An empty field of a named column is skipped here and is refused only if checkFilenamesSet
    // requires that column.
    if (name == nullptr || name->empty()) {
      Error("Master file '" + masterFile + "' includes more entries in line " +
            std::to_string(lineNumber) + " than there are entries in the header!");
    }
    if (*name == "n_samples") {
      setPosIntColumn(*name, fields[i]);
    } else if (!fields[i].empty()) {
      setFilename(*name, fields[i]);
    }
  }
  checkFilenamesSet();

  // checkFilenamesSet has required n_samples, and setPosIntColumn bounded it to a whole number in
  // 1..4294967295, so the cast keeps the value exactly.
  double n = 0.0;
  parseNumber(files["n_samples"], n);
  return static_cast<uint32_t>(n);
}

std::string Regionfiles::get(const std::string& key) const {
  auto it = files.find(key);
  if (it == files.end()) Error("Cannot find file with extension '" + key + "'!");
  return it->second;
}

std::string Regionfiles::credFileName(bool cond, const std::string& path, uint32_t k) {
  return cond ? path : path + std::to_string(k);
}

std::string Regionfiles::bfFileName(bool cond, const std::string& path, uint32_t k) {
  const std::size_t dot = path.rfind('.');
  const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
  return stem + ".bf" + (cond ? std::string() : std::to_string(k));
}

void Regionfiles::setFilename(const std::string& column, const std::string& entry) {
  // The extension is the text after the last '.', or the whole entry when there is none. "r1.z" in
  // column "z" is kept, "r1.ld" in column "bcor" is refused as another column's file, and "r1.txt"
  // is refused as an extension the header lacks.
  const std::size_t dot = entry.rfind('.');
  const std::string ext = dot == std::string::npos ? entry : entry.substr(dot + 1);
  // The column is the one at the entry's position, so an extension that is
  // not its name is either no column of the header or another one.
  if (ext != column) {
    if (header.count(ext) == 0) {
      Error("Extension '" + ext + "' of file '" + entry + "' in line " +
            std::to_string(lineNumber) + " cannot be found in the header of the master file '" +
            masterFile + "'!");
    }
    Error("File '" + entry + "' in line " + std::to_string(lineNumber) + " with extension '" + ext +
          "' is in column '" + column + "' of the master file '" + masterFile + "'!");
  }
  files[column] = entry;
}

void Regionfiles::setPosIntColumn(const std::string& column, const std::string& entry) {
  double v = 0.0;
  // !(v > 0.0) also refuses NaN, and ceil(v) != v refuses fractions (2.5 rounds up to 3). The
  // entry is stored as written, and parse reads it again for its result.
  if (!parseNumber(entry, v) || !(v > 0.0) || std::ceil(v) != v) {
    Error("Expected a positive integer value in line " + std::to_string(lineNumber) + " column '" +
          column + "' of the master file '" + masterFile + "'!");
  }
  if (!(v <= 4294967295.0)) {
    Error("Expected a positive integer value in line " + std::to_string(lineNumber) + " column '" +
          column + "' of the master file '" + masterFile +
          " smaller than or equal to 4,294,967,295!");
  }
  files[column] = entry;
}

void Regionfiles::checkFilenamesSet() {
  const bool results = flagMap.has("cond") || flagMap.has("sss");
  isSet("z", true);
  isSetBcorLD();
  isSet("snp", results);
  isSet("config", results);
  isSet("cred", results);
  isSet("n_samples", true);
  // Without --prior-k, any K entry is moved to `unread`. With it, a missing entry is allowed. The
  // log entry follows the same rule under --log.
  isSet("k", flagMap.has("prior-k") && files.count("k") != 0);
  const bool log = flagMap.has("log") && files.count("log") != 0;
  isSet("log", log);
  if (log) setLogfile();
}

void Regionfiles::isSet(const std::string& name, bool required) {
  if (!required) {
    leaveOut(name);
  } else if (files.count(name) == 0) {
    Error("Master file '" + masterFile + "' is missing an entry in line " +
          std::to_string(lineNumber) + " column '" + name + "'!");
  }
}

void Regionfiles::isSetBcorLD() {
  const bool bcorColumn = header.count("bcor") != 0, ldColumn = header.count("ld") != 0;
  const bool bcor = files.count("bcor") != 0, ld = files.count("ld") != 0;
  std::string missing;
  if (bcorColumn && ldColumn) {
    if (bcor && ld) leaveOut("bcor");  // the LD file wins
    if (!bcor && !ld) missing = "'bcor' or 'ld'";
  } else if (bcorColumn) {
    if (!bcor) missing = "'bcor'";
  } else if (ldColumn) {
    if (!ld) missing = "'ld'";
  }
  if (!missing.empty()) {
    Error("Master file '" + masterFile + "' is missing an entry in line " +
          std::to_string(lineNumber) + " column " + missing + "!");
  }
}

void Regionfiles::leaveOut(const std::string& name) {
  const auto it = files.find(name);
  if (it == files.end()) return;
  // The node is moved with extract, so the entry leaves `files` for `unread` without a copy. parse
  // cleared `unread`, so the key cannot already be there.
  unread.insert(files.extract(it));
}

// The extension is replaced by one naming the mode, and --sss is tested before --config.
// "out/r1.log" with --sss becomes "out/r1.log_sss"; with neither flag it ends in ".log_cond".
void Regionfiles::setLogfile() {
  std::string& name = files["log"];
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (flagMap.has("sss")) {
    name += ".log_sss";
  } else if (flagMap.has("config")) {
    name += ".log_config";
  } else {
    name += ".log_cond";
  }
}
