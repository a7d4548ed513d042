/*
 * Implements the connection on SQLite. It opens the file in the requested mode, prepares and steps
 * statements on behalf of the statement objects, and finalises every open statement before closing
 * the handle. Each failed SQLite call constructs db::Error, which ends the process, so callers
 * only ever receive results from successful calls. The nested Transaction guard brackets its
 * lifetime between BEGIN IMMEDIATE and COMMIT.
 */
#include "db/sqlite3connection.h"

#include <iostream>

#include "db/error.h"
#include "db/sqlite3statement.h"

namespace db {

// SQLite passes how many times the handler has already run for this wait. Returning 1 retries, so
// counts 0 to 10 retry, and at count 11 the call fails with SQLITE_BUSY.
int sqlite3_busy_callback(void*, int count) { return count <= 10 ? 1 : 0; }

void sqlite3_trace_callback(void*, const char* sql) {
  std::cerr << "SQLite3 trace: SQL = \"" << (sql ? sql : "") << "\"." << std::endl;
}

SQLite3Connection::SQLite3Connection(const std::string& filename_, bool create,
                                     const std::string& mode)
    : filename(filename_), db_handle(nullptr), managed(true) {
  open_db_connection(filename_, create, mode);
}

SQLite3Connection::~SQLite3Connection() { close_db_connection_if_necessary(); }

void SQLite3Connection::open_db_connection(const std::string& name, bool create,
                                           const std::string& mode) {
  int flags = 0;  // refused by SQLite with code 21
  if (mode == "r") {
    flags = SQLITE_OPEN_READONLY;
  } else if (mode == "rw") {
    // Without create, "rw" fails on a missing file instead of creating it.
    flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
  }
  int code = sqlite3_open_v2(name.c_str(), &db_handle, flags, nullptr);
  if (code != SQLITE_OK) {
    Error("SQLite3Connection::open_db_connection()", get_spec(), code, "(unknown)");
  }
  sqlite3_busy_handler(db_handle, sqlite3_busy_callback, nullptr);
}

std::unique_ptr<SQLStatement> SQLite3Connection::get_statement(const std::string& sql) {
  return std::make_unique<SQLite3Statement>(this, sql);
}

std::string SQLite3Connection::get_spec() const { return filename; }

int64_t SQLite3Connection::get_last_insert_row_id() const {
  return sqlite3_last_insert_rowid(db_handle);
}

std::unique_ptr<db::Transaction> SQLite3Connection::open_transaction(double) {
  // A failed "BEGIN" ends the process in the step report, after the busy
  // handler's retries, so there is nothing left to retry here.
  return std::make_unique<Transaction>(this);
}

sqlite3_stmt* SQLite3Connection::prepare_sql(const std::string& sql) const {
  sqlite3_stmt* statement = nullptr;
  // The byte count includes the terminating zero that c_str() provides. Because the tail pointer
  // is null, any text after the first statement is ignored.
  int code = sqlite3_prepare_v2(db_handle, sql.c_str(), static_cast<int>(sql.size()) + 1,
                                &statement, nullptr);
  if (code != SQLITE_OK) {
    Error("SQLite3Connection::prepare_sql()", get_spec(), code, "(unknown)");
  }
  return statement;
}

bool SQLite3Connection::step_statement(sqlite3_stmt* statement) const {
  int code = sqlite3_step(statement);
  // Returns true for each row and false once the statement is done. Any other code ends the
  // process.
  if (code == SQLITE_ROW) return true;
  if (code != SQLITE_DONE) {
    Error("SQLite3Connection::step_statement()", get_spec(), code, "(unknown)");
  }
  return false;
}

void SQLite3Connection::finalise_statement(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

void SQLite3Connection::finalise_prepared_statements() {
  // Asking for the first statement each time works because finalising removes it from the handle's
  // list. sqlite3_close refuses a handle that still has statements.
  while (sqlite3_stmt* statement = sqlite3_next_stmt(db_handle, nullptr)) {
    finalise_statement(statement);
  }
}

void SQLite3Connection::close_db_connection_if_necessary() {
  if (managed && db_handle != nullptr) {
    finalise_prepared_statements();
    sqlite3_close(db_handle);
    // Resetting the handle makes a second call, such as the destructor's, do nothing.
    db_handle = nullptr;
  }
}

SQLite3Connection::Transaction::Transaction(SQLite3Connection* connection_)
    : connection(connection_) {
  // IMMEDIATE takes the write lock at once, so a competing writer is met here, with busy retries,
  // rather than at a later write.
  connection->run_statement("BEGIN IMMEDIATE TRANSACTION");
}

// Leaving scope always commits; a failed COMMIT ends the process.
SQLite3Connection::Transaction::~Transaction() { connection->run_statement("COMMIT"); }

}  // namespace db
