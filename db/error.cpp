/*
 * Turns SQLite result codes into report text and builds the database layer's error types. Each
 * public constructor first delegates to the storing constructor and then calls report(), which
 * writes the description and ends the process. A subclass's own fields are therefore set before
 * the report runs.
 */
#include "db/error.h"

#include <boost/lexical_cast.hpp>
#include <cstdint>

#include "base/error.h"

namespace db {

// Codes 0 to 26 index the table directly, for example 5 gives "The database file is locked". Codes
// 100 and 101 are SQLite's row-ready and done codes. Any other code, including the larger extended
// codes, gives empty text.
std::string resultCodeText(int code) {
  // clang-format off
  static const char* const texts[] = {
      "",
      "SQL error or missing database",
      "Internal logic error in SQLite",
      "Access permission denied",
      "Callback routine requested an abort",
      "The database file is locked",
      "A table in the database is locked",
      "A malloc() failed",
      "Attempt to write a readonly database",
      "Operation terminated by sqlite3_interrupt()",
      "Some kind of disk I/O error occurred",
      "The database disk image is malformed",
      "NOT USED. Table or record not found",
      "Insertion failed because database is full",
      "Unable to open the database file",
      "Database lock protocol error",
      "Database is empty",
      "The database schema changed",
      "String or BLOB exceeds size limit",
      "Abort due to constraint violation",
      "Data type mismatch",
      "Library used incorrectly",
      "Uses OS features not supported on host",
      "Authorization denied",
      "Auxiliary database format error",
      "2nd parameter to sqlite3_bind out of range",
      "File opened that is not a database file",
  };
  // clang-format on
  if (code >= 0 && code < static_cast<int>(sizeof(texts) / sizeof(texts[0]))) return texts[code];
  if (code == 100) return "sqlite3_step() has another row ready";
  if (code == 101) return "sqlite3_step() has finished executing";
  return "";
}

Error::Error(const std::string& caller_, const std::string& dbFile_, int code_,
             const std::string& sql_)
    : Error(StoreOnly{}, caller_, dbFile_, code_, sql_) {
  report();
}

Error::Error(StoreOnly, const std::string& caller_, const std::string& dbFile_, int code_,
             const std::string& sql_)
    : caller(caller_), dbFile(dbFile_), code(code_), sql(sql_) {}

// Only the type name: the details are in description() and the stored fields.
const char* Error::what() const noexcept { return "db::Error"; }

std::string Error::description() const {
  // The caller and SQL fields do not appear here. For example, code 14 with file "x.bgi" gives
  // "Unable to open the database file (using BGEN index file 'x.bgi')!". Code 0 gives a
  // description that starts with the space.
  return resultCodeText(code) + " (using BGEN index file '" + dbFile + "')!";
}

// The report has the form of every other fatal error of the program.
void Error::report() const { reportError(description()); }

TransactionError::TransactionError(const std::string& caller_, const std::string& dbFile_,
                                   int code_, const std::string& sql_)
    : Error(StoreOnly{}, caller_, dbFile_, code_, sql_) {
  report();
}

const char* TransactionError::what() const noexcept { return "db::TransactionError"; }

StatementStepError::StatementStepError(const std::string& caller_, const std::string& dbFile_,
                                       int code_, const std::string& sql_)
    : Error(StoreOnly{}, caller_, dbFile_, code_, sql_) {
  report();
}

ValueBindError::ValueBindError(const std::string& caller_, const std::string& dbFile_, int code_,
                               uint64_t parameterIndex)
    : Error(StoreOnly{}, caller_, dbFile_, code_, "(unknown)"),
      parameter_index(boost::lexical_cast<std::string>(parameterIndex)) {
  report();
}

const char* ValueBindError::what() const noexcept { return "db::ValueBindError"; }

}  // namespace db
