#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace db {

class SQLStatement;

// Guard of an open transaction: the transaction ends (is committed) when the
// guard is destroyed.
class Transaction {
public:
  virtual ~Transaction() = default;
};

// A connection to one database. Every failure is reported through db::Error,
// which ends the process, so every result handed out is valid.
class Connection {
public:
  // Opens filename with mode "r" (read-only) or "rw" (read-write, created
  // when missing); the caller becomes the sole owner.
  static std::unique_ptr<Connection> create(const std::string& filename, const std::string& mode);

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  // A prepared statement of the first SQL statement in sql.
  virtual std::unique_ptr<SQLStatement> get_statement(const std::string& sql) = 0;
  // Prepares sql, steps it once (discarding a row, if any) and destroys it:
  // for statements that return no rows.
  virtual void run_statement(const std::string& sql);
  // The name of the database in error reports.
  virtual std::string get_spec() const = 0;
  virtual int64_t get_last_insert_row_id() const = 0;
  virtual std::unique_ptr<Transaction> open_transaction(double seconds) = 0;
};

}  // namespace db
