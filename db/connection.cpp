/*
 * Opens the SQLite-backed connection and runs statements that return no rows.
 */
#include "db/connection.h"

#include "db/sqlite3connection.h"
#include "db/sqlstatement.h"

namespace db {

std::unique_ptr<Connection> Connection::create(const std::string& filename,
                                               const std::string& mode) {
  // Always allows creation, so mode "rw" makes a missing file.
  return std::make_unique<SQLite3Connection>(filename, true, mode);
}

void Connection::run_statement(const std::string& sql) { get_statement(sql)->step(); }

}  // namespace db
