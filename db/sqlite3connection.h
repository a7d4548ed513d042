#pragma once
#include <sqlite3.h>

#include <memory>
#include <string>

#include "db/connection.h"

namespace db {

// Busy handler: asks SQLite to retry a locked database at once, 11 times in
// all, after which the call that met the lock fails with code 5.
int sqlite3_busy_callback(void* context, int count);
// Statement-trace hook for debugging; nothing registers it.
void sqlite3_trace_callback(void* context, const char* sql);

class SQLite3Connection : public Connection {
public:
  class Transaction : public db::Transaction {
  public:
    // Runs "BEGIN IMMEDIATE TRANSACTION"; the destructor runs "COMMIT".
    explicit Transaction(SQLite3Connection* connection);
    ~Transaction() override;

  private:
    SQLite3Connection* connection;  // not owned
  };

  // mode "r" opens read-only, "rw" read-write (created when create is true);
  // any other mode is refused by SQLite and reported.
  SQLite3Connection(const std::string& filename, bool create, const std::string& mode);
  ~SQLite3Connection() override;

  std::unique_ptr<SQLStatement> get_statement(const std::string& sql) override;
  std::string get_spec() const override;
  int64_t get_last_insert_row_id() const override;
  std::unique_ptr<db::Transaction> open_transaction(double seconds) override;

  void open_db_connection(const std::string& filename, bool create, const std::string& mode);
  // Compiles the first statement of sql.
  sqlite3_stmt* prepare_sql(const std::string& sql) const;
  // True when the step delivered a row, false when the statement is done.
  bool step_statement(sqlite3_stmt* statement) const;
  void finalise_statement(sqlite3_stmt* statement) const;
  void finalise_prepared_statements();
  void close_db_connection_if_necessary();

private:
  std::string filename;  // also the dbFile of the reports
  sqlite3* db_handle;
  bool managed;
};

}  // namespace db
