/*
 * Builds the zero-terminated text bind on the other binds.
 */
#include "db/sqlstatement.h"

namespace db {

SQLStatement& SQLStatement::bind(uint64_t index, const char* text) {
  if (text == nullptr) return bind_NULL(index);
  return bind(index, std::string(text));
}

}  // namespace db
