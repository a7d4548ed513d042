/*
 * Declares the SQLite form of SQLStatement. It holds a prepared statement handle, the connection
 * that prepares, steps and finalises it, and whether the last step delivered a row. Binds take the
 * interface's unsigned 64-bit index and send every failed result code to checkBind.
 */
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/sqlstatement.h"

namespace db {

class SQLite3Connection;

class SQLite3Statement : public SQLStatement {
public:
  // Prepares the first statement of sql on the connection, which must outlive
  // the statement.
  SQLite3Statement(SQLite3Connection* connection, const std::string& sql);
  // Finalises the handle through the connection.
  ~SQLite3Statement() override;

  bool step() override;
  bool empty() const override;
  bool is_null(int column) const override;
  int get_number_of_columns() const override;
  std::string get_name_of_column(uint64_t column) const override;

  using SQLStatement::bind;
  SQLStatement& bind(uint64_t index, int32_t value) override;
  SQLStatement& bind(uint64_t index, uint32_t value) override;
  SQLStatement& bind(uint64_t index, int64_t value) override;
  SQLStatement& bind(uint64_t index, uint64_t value) override;
  SQLStatement& bind(uint64_t index, double value) override;
  SQLStatement& bind(uint64_t index, const std::string& value) override;
  SQLStatement& bind(uint64_t index, const char* begin, const char* end) override;
  SQLStatement& bind(uint64_t index, const uint8_t* begin, const uint8_t* end) override;
  SQLStatement& bind_NULL(uint64_t index) override;
  SQLStatement& reset() override;
  std::string get_sql() const override;

  int get_column_int(int column) const override;
  int64_t get_column_int64(int column) const override;
  double get_column_double(int column) const override;
  std::string get_column_string(int column) const override;
  char get_column_char(int column) const override;
  std::vector<uint8_t> get_column_blob(int column) const override;

  // The non-virtual count that get_number_of_columns forwards to.
  int get_column_count() const;

private:
  // Reports a failed bind; returns the statement otherwise.
  SQLStatement& checkBind(int code, uint64_t index);

  // Owned by this statement and finalised in the destructor; the base class deletes copying, so
  // one statement holds each handle.
  sqlite3_stmt* statement_handle;
  SQLite3Connection* connection;  // not owned
  // False until a step delivers a row.
  bool have_row;
};

}  // namespace db
