#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace db {

// A prepared SQL statement. Parameters are numbered from 1, as SQLite numbers
// them, result columns from 0. Every bind returns the statement so binds chain.
// Values from outside reach SQL only through these binds, never as SQL text.
class SQLStatement {
public:
  SQLStatement() = default;
  SQLStatement(const SQLStatement&) = delete;
  SQLStatement& operator=(const SQLStatement&) = delete;
  virtual ~SQLStatement() = default;

  // Steps to the next row; false when there is none.
  virtual bool step() = 0;
  // True before the first step and after the step past the last row.
  virtual bool empty() const = 0;
  virtual bool is_null(int column) const = 0;
  virtual int get_number_of_columns() const = 0;
  virtual std::string get_name_of_column(uint64_t column) const = 0;

  virtual SQLStatement& bind(uint64_t index, int32_t value) = 0;
  virtual SQLStatement& bind(uint64_t index, uint32_t value) = 0;
  virtual SQLStatement& bind(uint64_t index, int64_t value) = 0;
  virtual SQLStatement& bind(uint64_t index, uint64_t value) = 0;
  virtual SQLStatement& bind(uint64_t index, double value) = 0;
  virtual SQLStatement& bind(uint64_t index, const std::string& value) = 0;
  virtual SQLStatement& bind(uint64_t index, const char* begin, const char* end) = 0;
  virtual SQLStatement& bind(uint64_t index, const uint8_t* begin, const uint8_t* end) = 0;
  virtual SQLStatement& bind_NULL(uint64_t index) = 0;
  // Rewinds the statement; its bindings stay.
  virtual SQLStatement& reset() = 0;
  virtual std::string get_sql() const = 0;

  virtual int get_column_int(int column) const = 0;
  virtual int64_t get_column_int64(int column) const = 0;
  virtual double get_column_double(int column) const = 0;
  // The text up to its first zero byte; empty for NULL.
  virtual std::string get_column_string(int column) const = 0;
  // The first character of the text; '\0' for NULL or empty text.
  virtual char get_column_char(int column) const = 0;
  // The bytes of the value; empty for NULL or an empty value.
  virtual std::vector<uint8_t> get_column_blob(int column) const = 0;

  template <typename T>
  T get_column(int column) const;

  // A zero-terminated text; a null pointer binds NULL.
  SQLStatement& bind(uint64_t index, const char* text);
};

template <>
inline int SQLStatement::get_column<int>(int column) const {
  return get_column_int(column);
}
template <>
inline int64_t SQLStatement::get_column<int64_t>(int column) const {
  return get_column_int64(column);
}
template <>
inline double SQLStatement::get_column<double>(int column) const {
  return get_column_double(column);
}
template <>
inline std::string SQLStatement::get_column<std::string>(int column) const {
  return get_column_string(column);
}
template <>
inline char SQLStatement::get_column<char>(int column) const {
  return get_column_char(column);
}
template <>
inline std::vector<uint8_t> SQLStatement::get_column<std::vector<uint8_t>>(int column) const {
  return get_column_blob(column);
}

}  // namespace db
