#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace db {

// Failure of the database layer. Constructing one stores what failed, writes
// "Error : ", the text of the SQLite result code and the name of the database
// to standard error and ends the process with exit status 1: no failure is
// ever thrown to, or seen by, a caller.
class Error : public std::exception {
public:
  [[noreturn]] Error(const std::string& caller, const std::string& dbFile, int code,
                     const std::string& sql);

  const char* what() const noexcept override;
  // The result code's text, then " (using BGEN index file '<dbFile>')!".
  std::string description() const;

  const std::string caller;  // the failing operation
  const std::string dbFile;  // the database file name
  const int code;            // the SQLite result code
  const std::string sql;     // the SQL text concerned, or "(unknown)"

protected:
  struct StoreOnly {};
  // Stores the fields without reporting, so a subclass can store its own
  // before it calls report().
  Error(StoreOnly, const std::string& caller, const std::string& dbFile, int code,
        const std::string& sql);
  [[noreturn]] void report() const;
};

// Text of an SQLite result code as the reports show it; empty for a code
// without a text of its own.
std::string resultCodeText(int code);

class TransactionError : public Error {
public:
  [[noreturn]] TransactionError(const std::string& caller, const std::string& dbFile, int code,
                                const std::string& sql);
  const char* what() const noexcept override;
};

// Kept for the transaction guard's interface; the layer reports a failed step
// as a plain Error, so nothing raises this one.
class StatementStepError : public Error {
public:
  [[noreturn]] StatementStepError(const std::string& caller, const std::string& dbFile, int code,
                                  const std::string& sql);
};

class ValueBindError : public Error {
public:
  [[noreturn]] ValueBindError(const std::string& caller, const std::string& dbFile, int code,
                              uint64_t parameterIndex);
  const char* what() const noexcept override;

  std::string parameter_index;  // decimal text of the parameter that failed
};

}  // namespace db
