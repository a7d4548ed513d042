/*
 * FlagMap stores one entry per flag name. A repeated name is a fatal error, and lookups of an
 * absent flag give an empty text or a null pointer.
 */
#include "base/flagvalues.h"

#include "base/error.h"

void FlagMap::insert(const std::string& key, const Entry& entry) {
  if (map_.count(key) != 0) {
    Error("Command-line flag '" + key + "' with value '" + entry.value + " has already be!");
  }
  map_.emplace(key, entry);
}

const std::string& FlagMap::text(const std::string& key) const {
  // Static, so the returned reference stays valid for absent flags.
  static const std::string kEmpty;
  auto it = map_.find(key);
  return it == map_.end() ? kEmpty : it->second.value;
}

const FlagMap::Entry* FlagMap::find(const std::string& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}
