/*
 * Wraps one SQLite prepared statement behind SQLStatement. The constructor has the connection
 * compile the SQL, and step records whether a row came back so that empty can answer without
 * stepping again. Each bind passes its value to the matching SQLite bind call and hands the result
 * code to checkBind, and the column getters read from the row the last step delivered. The
 * connection also steps and finalises the handle, so every call here goes through it.
 */
#include "db/sqlite3statement.h"

#include <climits>

#include "db/error.h"
#include "db/sqlite3connection.h"

namespace db {

namespace {

// SQLite numbers parameters with an int; an index beyond that range is sent as
// 0, which SQLite refuses as out of range; it never wraps onto a real one.
int parameterIndex(uint64_t index) {
  // For example, 2147483647 passes unchanged, while 2147483648 becomes 0.
  return index <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(index) : 0;
}

}  // namespace

SQLite3Statement::SQLite3Statement(SQLite3Connection* connection_, const std::string& sql)
    : statement_handle(nullptr), connection(connection_), have_row(false) {
  statement_handle = connection->prepare_sql(sql);
}

SQLite3Statement::~SQLite3Statement() { connection->finalise_statement(statement_handle); }

bool SQLite3Statement::step() {
  // Kept so that empty() answers from the last step; it turns false again once a step goes past
  // the last row.
  have_row = connection->step_statement(statement_handle);
  return have_row;
}

// The constructor sets have_row to false, so a statement that has never been stepped counts as
// empty.
bool SQLite3Statement::empty() const { return !have_row; }

bool SQLite3Statement::is_null(int column) const {
  // The column type has meaning only after a step that delivered a row.
  return sqlite3_column_type(statement_handle, column) == SQLITE_NULL;
}

// The column count is fixed when the statement is prepared, so this holds before any step.
int SQLite3Statement::get_number_of_columns() const { return get_column_count(); }

int SQLite3Statement::get_column_count() const { return sqlite3_column_count(statement_handle); }

std::string SQLite3Statement::get_name_of_column(uint64_t column) const {
  // A larger index would be cut down by the int cast, and no such column can exist, so its name is
  // empty.
  if (column > static_cast<uint64_t>(INT_MAX)) return "";
  const char* name = sqlite3_column_name(statement_handle, static_cast<int>(column));
  // SQLite gives a null name for an index outside the columns, which is turned into an empty
  // string.
  return name ? name : "";
}

SQLStatement& SQLite3Statement::checkBind(int code, uint64_t index) {
  if (code != SQLITE_OK) {
    // The report carries the caller's index, not the converted one, so an index sent as 0 still
    // shows its real value.
    ValueBindError("SQLite3Statement::bind()", connection->get_spec(), code, index);
  }
  return *this;
}

SQLStatement& SQLite3Statement::bind(uint64_t index, int32_t value) {
  return checkBind(sqlite3_bind_int(statement_handle, parameterIndex(index), value), index);
}

SQLStatement& SQLite3Statement::bind(uint64_t index, uint32_t value) {
  // The bits are kept, so values above INT32_MAX are stored as negative; for example, 4294967295
  // is stored as -1.
  return checkBind(
      sqlite3_bind_int(statement_handle, parameterIndex(index), static_cast<int32_t>(value)),
      index);
}

SQLStatement& SQLite3Statement::bind(uint64_t index, int64_t value) {
  return checkBind(sqlite3_bind_int64(statement_handle, parameterIndex(index), value), index);
}

SQLStatement& SQLite3Statement::bind(uint64_t index, uint64_t value) {
  // As with the 32-bit form, values above INT64_MAX are stored as negative; for example, 2^64-1 is
  // stored as -1.
  return checkBind(
      sqlite3_bind_int64(statement_handle, parameterIndex(index), static_cast<int64_t>(value)),
      index);
}

SQLStatement& SQLite3Statement::bind(uint64_t index, double value) {
  return checkBind(sqlite3_bind_double(statement_handle, parameterIndex(index), value), index);
}

SQLStatement& SQLite3Statement::bind(uint64_t index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so value may go away
  // afterwards. The explicit size keeps any zero bytes inside the text.
  return checkBind(sqlite3_bind_text64(statement_handle, parameterIndex(index), value.data(),
                                       value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                   index);
}

SQLStatement& SQLite3Statement::bind(uint64_t index, const char* begin, const char* end) {
  // The length is end - begin, so end must not come before begin. The bytes are copied, as with
  // text.
  return checkBind(sqlite3_bind_blob64(statement_handle, parameterIndex(index), begin,
                                       static_cast<sqlite3_uint64>(end - begin), SQLITE_TRANSIENT),
                   index);
}

SQLStatement& SQLite3Statement::bind(uint64_t index, const uint8_t* begin, const uint8_t* end) {
  return checkBind(sqlite3_bind_blob64(statement_handle, parameterIndex(index), begin,
                                       static_cast<sqlite3_uint64>(end - begin), SQLITE_TRANSIENT),
                   index);
}

SQLStatement& SQLite3Statement::bind_NULL(uint64_t index) {
  return checkBind(sqlite3_bind_null(statement_handle, parameterIndex(index)), index);
}

SQLStatement& SQLite3Statement::reset() {
  // sqlite3_reset also returns the error of a failed last step, so such a failure surfaces here as
  // well.
  int code = sqlite3_reset(statement_handle);
  if (code != SQLITE_OK) {
    Error("SQLite3Statement::reset()", connection->get_spec(), code, "(unknown)");
  }
  return *this;
}

std::string SQLite3Statement::get_sql() const {
  // SQLite may give no text; that case becomes an empty string.
  const char* sql = sqlite3_sql(statement_handle);
  return sql ? sql : "";
}

int SQLite3Statement::get_column_int(int column) const {
  // SQLite converts whatever is stored by its own rules; NULL reads as 0.
  return sqlite3_column_int(statement_handle, column);
}

int64_t SQLite3Statement::get_column_int64(int column) const {
  return sqlite3_column_int64(statement_handle, column);
}

double SQLite3Statement::get_column_double(int column) const {
  return sqlite3_column_double(statement_handle, column);
}

std::string SQLite3Statement::get_column_string(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_handle, column);
  // The pointer lasts only until the next step, reset or conversion of this column, so the text is
  // copied into the string at once.
  return text ? reinterpret_cast<const char*>(text) : "";
}

char SQLite3Statement::get_column_char(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_handle, column);
  // Empty text still gives a pointer to a zero byte, so text[0] is '\0'.
  return text ? static_cast<char>(text[0]) : '\0';
}

std::vector<uint8_t> SQLite3Statement::get_column_blob(int column) const {
  // The blob is fetched before its byte count, the order in which the count matches the returned
  // pointer.
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_handle, column));
  const int count = sqlite3_column_bytes(statement_handle, column);
  // SQLite returns a null pointer for an empty blob, so NULL and empty values both give an empty
  // vector.
  if (bytes == nullptr || count <= 0) return {};
  return std::vector<uint8_t>(bytes, bytes + count);
}

}  // namespace db
