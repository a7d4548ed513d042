// The SQLite layer: opening, statements, binds, transactions and its reports.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/sqlite3connection.h"
#include "db/sqlstatement.h"

namespace {

std::string report(const std::string& text, const std::string& file) {
  return "Error : " + text + " (using BGEN index file '" + file + "')!\n\n";
}

// Database errors end the process, so each case runs in a child and must leave only the report on
// standard error, with status 1.
void expectReport(const std::function<void()>& fn, const std::string& err) {
  RunResult r = runInChild(fn);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace

TEST(DbError, ReportNamesResultCodeAndFile) {
  struct Case {
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, "SQL error or missing database"},
      {5, "The database file is locked"},
      {14, "Unable to open the database file"},
      {25, "2nd parameter to sqlite3_bind out of range"},
      {26, "File opened that is not a database file"},
      {101, "sqlite3_step() has finished executing"},
      {0, ""},  // no text: two blanks before the parenthesis
      {27, ""},
  };
  for (const Case& c : cases) {
    expectReport([&] { db::Error("caller()", "a.idx", c.code, "(unknown)"); },
                 report(c.text, "a.idx"));
  }
  // The expected reports hold only the text of the result code and the file name, not the last
  // arguments (7 and "BEGIN").
  expectReport([] { db::ValueBindError("SQLite3Statement::bind()", "b.idx", 25, 7); },
               report("2nd parameter to sqlite3_bind out of range", "b.idx"));
  expectReport([] { db::TransactionError("open_transaction()", "c.idx", 5, "BEGIN"); },
               report("The database file is locked", "c.idx"));
}

TEST(DbConnection, OpeningFailures) {
  const std::string dir = scratchDir("db_open");
  const std::string junk = dir + "/junk.idx";
  writeFile(junk, std::string(2048, 'x'));
  const std::string good = dir + "/good.idx";
  db::Connection::create(good, "rw")->run_statement("CREATE TABLE t (x INT)");

  struct Case {
    std::function<void()> run;
    std::string err;
  };
  // A missing file opened read-only, the mode "w" alone, a file that is not a database, a missing
  // table and a write through a read-only connection each end with their own SQLite text.
  const std::vector<Case> cases = {
      {[&] { db::Connection::create(dir + "/none.idx", "r"); },
       report("Unable to open the database file", dir + "/none.idx")},
      {[&] { db::Connection::create(good, "w"); }, report("Library used incorrectly", good)},
      // SQLite opens lazily: a file that is not a database fails at its first statement
      {[&] { db::Connection::create(junk, "r")->get_statement("SELECT * FROM t"); },
       report("File opened that is not a database file", junk)},
      {[&] { db::Connection::create(good, "r")->get_statement("SELECT * FROM VARIANT"); },
       report("SQL error or missing database", good)},
      {[&] { db::Connection::create(good, "r")->run_statement("INSERT INTO t VALUES (1)"); },
       report("Attempt to write a readonly database", good)},
  };
  for (const Case& c : cases) expectReport(c.run, c.err);
}

TEST(DbStatement, BindsAndGettersRoundTrip) {
  const std::string file = scratchDir("db_rw") + "/v.db";
  auto conn = db::Connection::create(file, "rw");
  conn->run_statement("CREATE TABLE v (a, b, c, d, e, f, g, h, i, j)");
  auto insert = conn->get_statement("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  const std::string chars("ab\0c", 4);
  const std::vector<uint8_t> bytes = {0, 255, 7};
  // Each bind returns the statement, so the calls chain; column 7 is a char range holding a zero
  // byte and column 8 a byte range.
  insert->bind(1, int32_t{-5})
      .bind(2, uint32_t{3000000000u})  // beyond int: arrives negative
      .bind(3, int64_t{-6000000000})
      .bind(4, uint64_t{6000000000u})
      .bind(5, 0.25)
      .bind(6, std::string("text"))
      .bind(7, chars.data(), chars.data() + chars.size())
      .bind(8, bytes.data(), bytes.data() + bytes.size())
      .bind_NULL(9)
      .bind(10, "zero-terminated");
  EXPECT_FALSE(insert->step());
  // The insert yields no row, so step returns false; the new row's id is 1 in the fresh table.
  EXPECT_EQ(conn->get_last_insert_row_id(), 1);

  auto select = conn->get_statement("SELECT * FROM v");
  EXPECT_EQ(select->get_sql(), "SELECT * FROM v");
  EXPECT_EQ(select->get_number_of_columns(), 10);
  EXPECT_EQ(select->get_name_of_column(5), "f");
  // empty holds before the first step and again once step has run past the last row.
  EXPECT_TRUE(select->empty());
  ASSERT_TRUE(select->step());
  EXPECT_FALSE(select->empty());
  EXPECT_EQ(select->get_column_int(0), -5);
  // The bound 3000000000 is read back as 3000000000 - 2^32 = -1294967296.
  EXPECT_EQ(select->get_column<int>(1), static_cast<int>(3000000000u - 4294967296u));
  EXPECT_EQ(select->get_column_int64(2), -6000000000);
  EXPECT_EQ(select->get_column<int64_t>(3), 6000000000);
  EXPECT_EQ(select->get_column<double>(4), 0.25);
  EXPECT_EQ(select->get_column<std::string>(5), "text");
  EXPECT_EQ(select->get_column_char(5), 't');
  EXPECT_EQ(select->get_column<std::vector<uint8_t>>(6),
            std::vector<uint8_t>(chars.begin(), chars.end()));
  EXPECT_EQ(select->get_column_string(6), "ab");  // text reads stop at a zero byte
  EXPECT_EQ(select->get_column_blob(7), bytes);
  EXPECT_TRUE(select->is_null(8));
  EXPECT_FALSE(select->is_null(7));
  // A NULL column reads as an empty blob, an empty string and the zero character.
  EXPECT_TRUE(select->get_column_blob(8).empty());
  EXPECT_EQ(select->get_column_string(8), "");
  EXPECT_EQ(select->get_column_char(8), '\0');
  EXPECT_EQ(select->get_column<std::string>(9), "zero-terminated");
  EXPECT_FALSE(select->step());
  EXPECT_TRUE(select->empty());
}

TEST(DbStatement, ResetKeepsBindings) {
  const std::string file = scratchDir("db_reset") + "/r.db";
  auto conn = db::Connection::create(file, "rw");
  conn->run_statement("CREATE TABLE t (x INT)");
  auto insert = conn->get_statement("INSERT INTO t VALUES (?)");
  // The insert is rebound on each pass and reset after its step, so it can run again.
  for (int x : {1, 2, 3}) {
    insert->bind(1, x).step();
    insert->reset();
  }
  auto select = conn->get_statement("SELECT x FROM t WHERE x >= ? ORDER BY x");
  select->bind(1, 2);
  // Bound once, the select gives {2, 3} on both passes: reset rewinds it but keeps the value 2.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> seen;
    while (select->step()) seen.push_back(select->get_column_int(0));
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    select->reset();
  }
}

TEST(DbStatement, RunStatementRunsOnlyTheFirstStatementOnce) {
  const std::string file = scratchDir("db_run") + "/s.db";
  auto conn = db::Connection::create(file, "rw");
  // Only CREATE TABLE a runs, so the count of tables named a or b below is 1.
  conn->run_statement("CREATE TABLE a (x); CREATE TABLE b (y)");
  conn->run_statement("INSERT INTO a VALUES (1)");
  conn->run_statement("SELECT * FROM a");  // a row is stepped to and dropped
  auto count = conn->get_statement(
      "SELECT count(*) FROM sqlite_master WHERE type == 'table' AND name IN ('a', 'b')");
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->get_column_int(0), 1);
}

TEST(DbStatement, BadParameterIndexIsReported) {
  const std::string file = scratchDir("db_bind") + "/b.db";
  db::Connection::create(file, "rw")->run_statement("CREATE TABLE t (x)");
  const std::string err = report("2nd parameter to sqlite3_bind out of range", file);
  // Indices 0 and 2 lie outside the single parameter; (2^32) + 1 would become the valid index 1 if
  // cut to 32 bits, and the report expected for it shows it is refused instead.
  for (uint64_t index : {uint64_t{0}, uint64_t{2}, (uint64_t{1} << 32) + 1}) {
    expectReport(
        [&] {
          auto conn = db::Connection::create(file, "rw");
          conn->get_statement("INSERT INTO t VALUES (?)")->bind(index, 1);
        },
        err);
  }
}

TEST(DbTransaction, GuardCommitsWhenDestroyed) {
  const std::string file = scratchDir("db_tx") + "/t.db";
  auto conn = db::Connection::create(file, "rw");
  conn->run_statement("CREATE TABLE t (x)");
  // A second connection reads the table, so its count shows only what has been committed.
  auto reader = db::Connection::create(file, "r");
  auto count = reader->get_statement("SELECT count(*) FROM t");
  {
    auto guard = conn->open_transaction(1.0);
    conn->run_statement("INSERT INTO t VALUES (1)");
    count->step();
    EXPECT_EQ(count->get_column_int(0), 0);  // not committed yet
    count->reset();
  }
  // The guard's destructor at the close of the block commits the row, and the reset count now sees
  // it.
  count->step();
  EXPECT_EQ(count->get_column_int(0), 1);
}

TEST(DbConnection, LockedDatabaseGivesUpAfterElevenRetries) {
  // The busy handler asks for another try while its count is 0 .. 10 and gives up at 11, eleven
  // retries in all.
  EXPECT_EQ(db::sqlite3_busy_callback(nullptr, 0), 1);
  EXPECT_EQ(db::sqlite3_busy_callback(nullptr, 10), 1);
  EXPECT_EQ(db::sqlite3_busy_callback(nullptr, 11), 0);

  const std::string file = scratchDir("db_lock") + "/l.db";
  db::Connection::create(file, "rw")->run_statement("CREATE TABLE t (x)");
  expectReport(
      [&] {
        auto writer = db::Connection::create(file, "rw");
        // The writer holds an exclusive lock, so the read-only connection's first statement meets
        // a locked file until the handler gives up.
        writer->run_statement("BEGIN EXCLUSIVE");
        db::Connection::create(file, "r")->get_statement("SELECT * FROM t");
      },
      report("The database file is locked", file));
}
