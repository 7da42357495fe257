// db2cli_test.cpp - the DB2 call-level interface stand-in alone, over unixODBC and the SQLite
// ODBC driver with this process's own odbcinst.ini / odbc.ini (a [Default] among them):
// aliases, the local SQLNativeSql, the graphic, LOB and decimal descriptions, what typed
// columns refuse, the concurrency call, catalog names in any case, the trace and the faults;
// and open results side by side on one connection of a data source that steps one query at a
// time: each read as it reads alone, whatever runs between its fetches.
#include "db2cli/db2cli.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db2cli/db2cli_internal.h"
#include "drivers/odbc/odbc_lsan_testutil.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "engine/faults.h"
#include "engine/trace.h"

namespace vtr::sim::db2cli {
namespace {

namespace cli = ::vtr::sim::db2cli;

// Each call of the face has the driver manager's prototype.
static_assert(std::is_same_v<decltype(&cli::SQLConnect), decltype(&::SQLConnect)>);
static_assert(std::is_same_v<decltype(&cli::SQLExtendedFetch), decltype(&::SQLExtendedFetch)>);
static_assert(std::is_same_v<decltype(&cli::SQLNativeSql), decltype(&::SQLNativeSql)>);

bool Exec(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The process's data sources: [SAMPLE] with table t and the graphic and LOB table, and a
// [Default] on another file that an unknown alias must never reach.
class Db2Cli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string driver = odbcini_SqliteDriverPath();
    if (driver.empty()) return;
    char tmpl[] = "/tmp/db2cli_test_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const std::string sample = dir_ + "/sample.db", other = dir_ + "/other.db";
    ASSERT_TRUE(Exec(sample,
                     "CREATE TABLE t (a INTEGER, b VARCHAR(10));"
                     "INSERT INTO t VALUES (1, 'one');"
                     "CREATE TABLE lobs (g GRAPHIC(4), vg VARGRAPHIC(20), lvg LONG VARGRAPHIC,"
                     " bl BLOB, cl CLOB(1048576), dbc DBCLOB(1024), i INTEGER);"));
    ASSERT_TRUE(Exec(other, "CREATE TABLE elsewhere (x INTEGER);"));
    // [STEPPED]'s table of every kind of value: texts with zero bytes, empty, NULL; texts of
    // 70,000 bytes (the results pass the row store's block in memory); decimals, dates, bytes.
    ASSERT_TRUE(Exec(
        dir_ + "/open.db",
        "CREATE TABLE v (k INTEGER, amt DECIMAL(12,2), t VARCHAR(40), l CLOB(1048576), n INTEGER,"
        " day DATE, b BLOB);"
        "CREATE TABLE w (x INTEGER);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 400)"
        " INSERT INTO v SELECT i, i * 37.25 - 1000,"
        " CASE WHEN i % 11 = 0 THEN NULL WHEN i % 13 = 0 THEN '' WHEN i % 7 = 0"
        "  THEN 'ab' || char(0) || 'cd' || i ELSE 'text ' || i END,"
        " CASE WHEN i % 50 = 0 THEN replace(hex(zeroblob(35000)), '0', 'x') || i"
        "  ELSE 'clob ' || i END,"
        " CASE WHEN i % 5 = 0 THEN NULL ELSE i * i END,"
        " CASE WHEN i % 9 = 0 THEN NULL ELSE date('2001-01-01', '+' || i || ' days') END,"
        " CASE WHEN i % 4 = 0 THEN NULL WHEN i % 4 = 1 THEN X'' ELSE"
        "  CAST(X'00FF7F01' || zeroblob(i % 30) AS BLOB) END FROM s;"));
    std::ofstream(dir_ + "/odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\nDontDLClose=1\n";
    std::ofstream(dir_ + "/odbc.ini")
        << "[SAMPLE]\nDriver=SQLite3\nDatabase=" << sample << "\n\n"
        << "[STEPPED]\nDriver=SQLite3\nDatabase=" << dir_ << "/open.db\nStepAPI=1\n\n"
        << "[Default]\nDriver=SQLite3\nDatabase=" << other << "\n";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) odbcini_RemoveTree(dir_);
  }
  void SetUp() override {
    // No skip: scripts/setup installs the driver, and a missing one must fail the run.
    ASSERT_FALSE(dir_.empty())
        << "no SQLite ODBC driver (libsqliteodbc, installed by scripts/setup) or no temporary folder";
    Faults::Clear();
    ASSERT_EQ(cli::SQLAllocEnv(&env_), SQL_SUCCESS);
    ASSERT_EQ(cli::SQLAllocConnect(env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_) cli::SQLFreeStmt(stmt_, SQL_DROP);
    if (connected_) cli::SQLDisconnect(dbc_);
    if (dbc_) cli::SQLFreeConnect(dbc_);
    if (env_) cli::SQLFreeEnv(env_);
    Faults::Clear();
  }
  SQLRETURN Connect(const char* alias, const char* password = "secret") {
    SQLRETURN rc = cli::SQLConnect(dbc_, (SQLCHAR*)alias, SQL_NTS, (SQLCHAR*)"rider", SQL_NTS,
                                   (SQLCHAR*)password, SQL_NTS);
    connected_ = SQL_SUCCEEDED(rc);
    return rc;
  }
  void Statement() {
    ASSERT_EQ(Connect("SAMPLE"), SQL_SUCCESS);
    ASSERT_EQ(cli::SQLAllocStmt(dbc_, &stmt_), SQL_SUCCESS);
  }
  // First diagnostic of a handle (statement, else connection): state and text.
  std::pair<std::string, std::string> Diag(SQLHSTMT stmt = SQL_NULL_HSTMT) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (cli::SQLError(env_, dbc_, stmt, state, &native, text, sizeof text, &length) !=
        SQL_SUCCESS)
      return {};
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)};
  }
  // Runs sql on the statement: taken when state is "", else refused with that state.
  void ExpectTakenOrRefused(const std::string& sql, const char* state) {
    SQLRETURN rc = cli::SQLExecDirect(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (*state == '\0') {
      EXPECT_EQ(rc, SQL_SUCCESS) << Diag(stmt_).second;
      return;
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(Diag(stmt_).first, state);
  }
  // Prepares sql and executes it with its one marker bound to text as sqlType (size, digits);
  // the binding stays until the caller resets the parameters.
  SQLRETURN ExecuteWithText(const char* sql, const char* text, SQLSMALLINT sqlType, SQLULEN size,
                            SQLSMALLINT digits) {
    bound_ = text;
    boundLength_ = SQL_NTS;
    SQLRETURN rc = cli::SQLPrepare(stmt_, (SQLCHAR*)sql, SQL_NTS);
    if (rc == SQL_SUCCESS)
      rc = cli::SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, size, digits,
                                 bound_.data(), static_cast<SQLLEN>(bound_.size() + 1),
                                 &boundLength_);
    if (rc == SQL_SUCCESS) rc = cli::SQLExecute(stmt_);
    return rc;
  }
  // SQLDescribeCol's type, precision and scale of result column c of stmt_ (type 0 when the
  // call fails).
  struct Described {
    SQLSMALLINT type = 0;
    SQLULEN precision = 0;
    SQLSMALLINT scale = -1;
  };
  Described Describe(SQLUSMALLINT c) {
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, nullable = 0;
    Described d;
    if (!SQL_SUCCEEDED(cli::SQLDescribeCol(stmt_, c, name, sizeof name, &nameLength, &d.type,
                                           &d.precision, &d.scale, &nullable)))
      d.type = 0;
    return d;
  }
  // The first column of every row of a catalog or query result.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    while (SQL_SUCCEEDED(cli::SQLFetch(stmt_))) {
      char v[256] = {};
      SQLLEN n = 0;
      cli::SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, v, sizeof v, &n);
      out.push_back(n == SQL_NULL_DATA ? "<null>" : v);
    }
    cli::SQLFreeStmt(stmt_, SQL_CLOSE);
    return out;
  }

  static inline std::string dir_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::string bound_;  // ExecuteWithText's value and length
  SQLLEN boundLength_ = 0;
  bool connected_ = false;
};

TEST_F(Db2Cli, OnlyListedDataSourcesConnectNeverTheDefault) {
  const struct {
    const char* alias;
    bool connects;
  } cases[] = {{"NOSUCH", false}, {"", false}, {"Default ", false}, {"sample", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.alias);
    SQLRETURN rc = Connect(tc.alias);
    if (!tc.connects) {
      EXPECT_EQ(rc, SQL_ERROR);
      auto [state, text] = Diag();
      EXPECT_EQ(state, "08001");
      EXPECT_NE(text.find("is not a data source"), std::string::npos) << text;
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    ASSERT_EQ(cli::SQLAllocStmt(dbc_, &stmt_), SQL_SUCCESS);
    ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT b FROM t", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Column(1), std::vector<std::string>{"one"});
  }
}

TEST_F(Db2Cli, NativeSqlIsAnsweredHereWithTheDriverLoaded) {
  Statement();
  const char* text = "SELECT {fn UCASE(b)} FROM t WHERE a = ?";
  char out[128] = {};
  SQLINTEGER length = 0;
  Trace::ClearRecent();
  ASSERT_EQ(cli::SQLNativeSql(dbc_, (SQLCHAR*)text, SQL_NTS, (SQLCHAR*)out, sizeof out, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(out, text);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(text)));
  EXPECT_EQ(Trace::Recent().size(), 1u);  // one call, nothing forwarded to trace again
  // Cut to the buffer, with the full length and 01004.
  ASSERT_EQ(cli::SQLNativeSql(dbc_, (SQLCHAR*)text, SQL_NTS, (SQLCHAR*)out, 7, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(out, "SELECT");
  EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(text)));
  EXPECT_EQ(Diag().first, "01004");
  // The connection still works.
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT a FROM t", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Column(1), std::vector<std::string>{"1"});
}

TEST_F(Db2Cli, GraphicAndLobColumnsAreDescribedByTheirDeclaredTypes) {
  Statement();
  ASSERT_EQ(cli::SQLPrepare(stmt_, (SQLCHAR*)"SELECT * FROM lobs", SQL_NTS), SQL_SUCCESS);
  const struct {
    SQLSMALLINT type;
    SQLULEN precision;
  } want[] = {{-95, 4},          {-96, 20},      {-97, 2147483647}, {-98, 2147483647},
              {-99, 1048576},    {-350, 1024},   {SQL_INTEGER, 0}};
  for (SQLUSMALLINT c = 1; c <= 7; ++c) {
    SCOPED_TRACE(c);
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(cli::SQLDescribeCol(stmt_, c, name, sizeof name, &nameLength,
                                                  &type, &precision, &scale, &nullable)));
    EXPECT_EQ(type, want[c - 1].type);
    if (want[c - 1].type != SQL_INTEGER) EXPECT_EQ(precision, want[c - 1].precision);
    SQLLEN number = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        cli::SQLColAttributes(stmt_, c, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number)));
    EXPECT_EQ(number, want[c - 1].type);
  }
}

// A table made through the interface takes what DB2 takes and refuses the rest at the write,
// by literal and by parameter, with DB2's SQLSTATE and nothing stored.
TEST_F(Db2Cli, TypedColumnsRefuseWhatTheyCannotHold) {
  Statement();
  ASSERT_EQ(cli::SQLExecDirect(stmt_,
                               (SQLCHAR*)"CREATE TABLE typed (k INTEGER, s SMALLINT, "
                                         "v VARCHAR(5), c CHAR(3), n DECIMAL(5,2), d DATE, "
                                         "tm TIME, ts TIMESTAMP, \"Odd\" VARCHAR(2))",
                               SQL_NTS),
            SQL_SUCCESS);
  const struct {
    const char* values;  // of (k, s, v, c, n, d, tm, ts, "Odd")
    const char* state;   // "" when taken
  } cases[] = {
      {"(1, 32767, 'abcde', 'abc', 999.99, '2024-02-29', '23:59:59', '2001-02-03 04:05:06', NULL)",
       ""},
      {"(2, -32768, NULL, NULL, -999.99, NULL, NULL, NULL, 'ab')", ""},
      {"(3, 32768, NULL, NULL, NULL, NULL, NULL, NULL, NULL)", "22003"},
      {"(4, NULL, 'abcdef', NULL, NULL, NULL, NULL, NULL, NULL)", "22001"},
      {"(5, NULL, NULL, 'abcd', NULL, NULL, NULL, NULL, NULL)", "22001"},
      {"(6, NULL, NULL, NULL, 1000, NULL, NULL, NULL, NULL)", "22003"},
      {"(7, '12abc', NULL, NULL, NULL, NULL, NULL, NULL, NULL)", "22018"},
      {"(8, NULL, NULL, NULL, NULL, '2001-13-40', NULL, NULL, NULL)", "22008"},
      {"(9, NULL, NULL, NULL, NULL, '12345-01-01', NULL, NULL, NULL)", "22008"},
      {"(10, NULL, NULL, NULL, NULL, '2001-02-30', NULL, NULL, NULL)", "22008"},
      {"(11, NULL, NULL, NULL, NULL, NULL, '25:00:00', NULL, NULL)", "22008"},
      {"(12, NULL, NULL, NULL, NULL, NULL, NULL, '2001-02-30 10:00:00', NULL)", "22008"},
      {"(13, 2147483648, NULL, NULL, NULL, NULL, NULL, NULL, NULL)", "22003"},
      {"(14, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'abc')", "22001"},
      {"(15, 11111111111111111111111111111111111111111111111111, NULL, NULL, NULL, NULL, NULL,"
       " NULL, NULL)",
       "22003"},
      // A fraction into an integer column is cut toward zero, as DB2 assigns it (17 and -1).
      {"(17.9, -1.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL)", ""},
      {"(18, 32767.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL)", ""},
      {"(19, 32768.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL)", "22003"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.values);
    ExpectTakenOrRefused(std::string("INSERT INTO typed VALUES ") + tc.values, tc.state);
  }
  // A too long parameter is refused as the literal is, the column named as DB2 names it.
  EXPECT_EQ(ExecuteWithText("INSERT INTO typed (k, v) VALUES (20, ?)", "abcdefgh", SQL_VARCHAR, 8, 0),
            SQL_ERROR);
  const auto diag = Diag(stmt_);
  EXPECT_EQ(diag.first, "22001");
  EXPECT_NE(diag.second.find("column V"), std::string::npos) << diag.second;
  cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT k, s FROM typed ORDER BY k", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1", "2", "17", "18"}));
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT s FROM typed WHERE k >= 17 ORDER BY k", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"-1", "32767"}));
  cli::SQLFreeStmt(stmt_, SQL_CLOSE);
  // A large object holds at most its length, 1 MiB when the type gives none: a longer one is
  // refused, never stored to be read back cut.
  ASSERT_EQ(cli::SQLExecDirect(stmt_,
                               (SQLCHAR*)"CREATE TABLE sized (k INTEGER, l CLOB(4), b BLOB(2), "
                                         "m CLOB)",
                               SQL_NTS),
            SQL_SUCCESS)
      << Diag(stmt_).second;
  const std::string mib(size_t{1} << 20, 'm');
  const struct {
    std::string values;  // of (k, l, b, m)
    const char* state;   // "" when taken
  } lobs[] = {
      {"(1, 'abcd', X'0102', '" + mib + "')", ""},
      {"(2, 'abcde', NULL, NULL)", "22001"},
      {"(3, NULL, X'010203', NULL)", "22001"},
      {"(4, NULL, NULL, '" + mib + "x')", "22001"},
  };
  for (const auto& tc : lobs) {
    SCOPED_TRACE(tc.values.substr(0, 40));
    ExpectTakenOrRefused("INSERT INTO sized VALUES " + tc.values, tc.state);
  }
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT k FROM sized ORDER BY k", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1"}));
}

// A key column takes no NULL (given or left out: 23000, SQL0407N) and no number the client
// did not send; a DECIMAL keeps its scale's digits and cuts the rest toward zero, as DB2
// stores it, by literal, by parameter and by UPDATE, the CREATE prepared or executed at once.
TEST_F(Db2Cli, KeysTakeNoNullAndDecimalsAreCutToTheirScale) {
  Statement();
  ASSERT_EQ(cli::SQLPrepare(stmt_,
                            (SQLCHAR*)"CREATE TABLE keyed (id INTEGER NOT NULL PRIMARY KEY, "
                                      "n DECIMAL(6,2), m DECIMAL(5))",
                            SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLExecute(stmt_), SQL_SUCCESS) << Diag(stmt_).second;
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"CREATE TABLE pair (a INTEGER, b INTEGER, "
                                                "n NUMERIC(4,1), PRIMARY KEY (a, b))",
                               SQL_NTS),
            SQL_SUCCESS);
  for (const char* bad : {"INSERT INTO keyed (n) VALUES (1)", "INSERT INTO keyed VALUES (NULL, 1, 1)",
                          "INSERT INTO pair (a, n) VALUES (1, 1)"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)bad, SQL_NTS), SQL_ERROR);
    const auto diag = Diag(stmt_);
    EXPECT_EQ(diag.first, "23000");
    EXPECT_NE(diag.second.find("SQL0407N"), std::string::npos) << diag.second;
  }
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"INSERT INTO keyed VALUES (7, 1.005, 2.7)", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"INSERT INTO pair VALUES (1, 2, -0.29)", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(ExecuteWithText("INSERT INTO keyed VALUES (8, ?, -9.99)", "-1.999", SQL_DECIMAL, 6, 3),
            SQL_SUCCESS)
      << Diag(stmt_).second;
  cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"INSERT INTO keyed VALUES (9, 0.29, 12)", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"UPDATE keyed SET n = 3.456 WHERE id = 9", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_,
                               (SQLCHAR*)"SELECT id || ' ' || printf('%.2f', n) || ' ' || m FROM "
                                         "keyed UNION ALL SELECT a || ' ' || b || ' ' || n FROM pair "
                                         "ORDER BY 1",
                               SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1 2 -0.2", "7 1.00 2", "8 -1.99 -9", "9 3.45 12"}));

  // A decimal's text keeps every digit of its scale as DB2 gives it, read whole, in pieces
  // or bound; a DECIMAL(5) has none.
  const char* kSelect = "SELECT n, m FROM keyed ORDER BY id";
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1.00", "-1.99", "3.45"}));
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"2", "-9", "12"}));
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLFetch(stmt_), SQL_SUCCESS);
  std::string pieces;
  SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
  std::vector<SQLLEN> lengths;
  for (int guard = 0; guard < 10 && rc == SQL_SUCCESS_WITH_INFO; ++guard) {
    char v[3] = {};
    SQLLEN n = 0;
    rc = cli::SQLGetData(stmt_, 1, SQL_C_CHAR, v, sizeof v, &n);
    if (SQL_SUCCEEDED(rc)) pieces += v;
    lengths.push_back(n);
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(pieces, "1.00");
  EXPECT_EQ(lengths, (std::vector<SQLLEN>{4, 2}));
  char after[8] = {};
  SQLLEN afterLength = 0;
  EXPECT_EQ(cli::SQLGetData(stmt_, 1, SQL_C_CHAR, after, sizeof after, &afterLength), SQL_NO_DATA_FOUND);
  cli::SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)kSelect, SQL_NTS), SQL_SUCCESS);
  char bound[2][16] = {};
  SQLLEN boundLengths[2] = {};
  ASSERT_EQ(cli::SQLBindCol(stmt_, 1, SQL_C_CHAR, bound, sizeof bound[0], boundLengths), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, 2), SQL_SUCCESS);
  SQLULEN got = 0;
  SQLUSMALLINT statuses[2] = {};
  ASSERT_EQ(cli::SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &got, statuses), SQL_SUCCESS);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(std::string(bound[0]) + "|" + bound[1], "1.00|-1.99");
  EXPECT_EQ(boundLengths[0], 4);
  EXPECT_EQ(boundLengths[1], 5);
  cli::SQLFreeStmt(stmt_, SQL_UNBIND);
  cli::SQLFreeStmt(stmt_, SQL_CLOSE);
  cli::SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, 1);
}

// A DECIMAL of more digits than a double keeps holds every digit of its precision: written
// and bound, cut past its scale as DB2 assigns, refused past its whole digits (22003,
// SQL0413N) or when no number (22018) with nothing stored; compared, ordered and its MIN and
// MAX taken as numbers, never as texts.
TEST_F(Db2Cli, WideDecimalsKeepEveryDigitAndCompareAsNumbers) {
  Statement();
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"CREATE TABLE wide (k INTEGER, d DECIMAL(31,2))", SQL_NTS),
            SQL_SUCCESS)
      << Diag(stmt_).second;
  struct Case {
    int k;
    const char* value;  // a literal, or bound as text when bound
    bool bound;
    const char* stored;  // or the state of the refusal
  };
  const Case cases[] = {
      {1, "12345678901234567890123456789.99", false, "12345678901234567890123456789.99"},
      {2, "-12345678901234567890.129", false, "-12345678901234567890.12"},
      {3, "99999999999999999999999.995", true, "99999999999999999999999.99"},
      {4, "1e28", true, "10000000000000000000000000000.00"},
      {5, "-0.001", true, "0.00"},
      {6, "900", false, "900.00"},
      {7, "1e29", false, "22003"},
      {8, "123456789012345678901234567890", true, "22003"},
      {9, "abc", true, "22018"},
  };
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string literal = "INSERT INTO wide VALUES (" + std::to_string(c.k) + ", " + c.value + ")";
    const std::string marker = "INSERT INTO wide VALUES (" + std::to_string(c.k) + ", ?)";
    const SQLRETURN rc =
        c.bound ? ExecuteWithText(marker.c_str(), c.value, SQL_DECIMAL, 31, 3)
                : cli::SQLExecDirect(stmt_, (SQLCHAR*)literal.c_str(), SQL_NTS);
    if (std::strlen(c.stored) == 5) {
      EXPECT_EQ(rc, SQL_ERROR);
      const auto diag = Diag(stmt_);
      EXPECT_EQ(diag.first, c.stored) << diag.second;
      if (std::string(c.stored) == "22003") EXPECT_NE(diag.second.find("SQL0413N"), std::string::npos) << diag.second;
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS) << Diag(stmt_).second;
      kept.push_back(c.stored);
    }
    cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  }
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT d FROM wide ORDER BY k", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Column(1), kept);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT k FROM wide ORDER BY d DESC", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1", "4", "3", "6", "5", "2"}));
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT k FROM wide WHERE d > 1000 ORDER BY k", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1", "3", "4"}));
  ASSERT_EQ(ExecuteWithText("SELECT k FROM wide WHERE d = ?", "99999999999999999999999.99", SQL_DECIMAL, 31, 2),
            SQL_SUCCESS)
      << Diag(stmt_).second;
  EXPECT_EQ(Column(1), (std::vector<std::string>{"3"}));
  cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT k FROM wide WHERE d = 12345678901234567890123456789.99", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1"}));
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT min(d), max(d) FROM wide", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLFetch(stmt_), SQL_SUCCESS);
  char v[2][64] = {};
  SQLLEN n = 0;
  cli::SQLGetData(stmt_, 1, SQL_C_CHAR, v[0], sizeof v[0], &n);
  cli::SQLGetData(stmt_, 2, SQL_C_CHAR, v[1], sizeof v[1], &n);
  EXPECT_EQ(std::string(v[0]) + "|" + v[1], "-12345678901234567890.12|12345678901234567890123456789.99");
  cli::SQLFreeStmt(stmt_, SQL_CLOSE);
  // An update is cut and refused as an insert.
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"UPDATE wide SET d = -7.777 WHERE k = 6", SQL_NTS), SQL_SUCCESS);
  ExpectTakenOrRefused("UPDATE wide SET d = 1e30 WHERE k = 6", "22003");
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT d FROM wide WHERE k = 6", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"-7.77"}));
}

// The text a wide DECIMAL stores, by DB2's assignment: cut toward zero past the scale.
TEST(Db2CliDecimals, StoredTextIsCutTowardZero) {
  struct Case {
    const char* number;
    int precision, scale;
    DecimalFit fit;
    const char* out;
  };
  const Case cases[] = {
      {"1.999", 5, 2, DecimalFit::Fits, "1.99"},          {"-1.999", 5, 2, DecimalFit::Fits, "-1.99"},
      {"-0.001", 5, 2, DecimalFit::Fits, "0.00"},         {"1e-300", 31, 2, DecimalFit::Fits, "0.00"},
      {"9.999e2", 3, 0, DecimalFit::Fits, "999"},         {"999.9", 3, 0, DecimalFit::Fits, "999"},
      {"1000", 3, 0, DecimalFit::TooWide, ""},            {"12.59E-1", 3, 1, DecimalFit::Fits, "1.2"},
      {" 7 ", 3, 0, DecimalFit::Fits, "7"},               {"x", 3, 0, DecimalFit::NotANumber, ""},
      {"1.2345678901234567e+19", 31, 0, DecimalFit::Fits, "12345678901234567000"},
      {"-99999999999999999999999999999.999", 31, 2, DecimalFit::Fits, "-99999999999999999999999999999.99"},
      {"1e29", 31, 2, DecimalFit::TooWide, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::string out;
    EXPECT_EQ(cli::StoredDecimalCut(c.number, c.precision, c.scale, out), c.fit);
    if (c.fit == DecimalFit::Fits) EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(cli::WithExactLiterals("INSERT INTO t VALUES (12345678901234567890, -1234567890123456789012.5, "
                                   "3 - 12345678901234567890, 1.5, 123456789012345678)"),
            "INSERT INTO t VALUES ('12345678901234567890', '-1234567890123456789012.5', "
            "3 - '12345678901234567890', 1.5, 123456789012345678)");
  const std::string create = "CREATE TABLE t (d DECIMAL(31,2) CHECK (d < 12345678901234567890))";
  EXPECT_EQ(cli::WithExactLiterals(create), create);
}

// Aggregates are described as DB2 types them: COUNT an INTEGER, MAX and MIN the column's
// type, SUM of an integer column an INTEGER and of a decimal one a DECIMAL(31,s); any other
// expression as the driver behind describes it.
TEST_F(Db2Cli, AggregatesAreDescribedAsDb2TypesThem) {
  Statement();
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"CREATE TABLE agg (i INTEGER, s SMALLINT, "
                                                "n DECIMAL(8,2), v VARCHAR(5))",
                               SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"INSERT INTO agg VALUES (4, 2, 1.5, 'a')", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLPrepare(stmt_,
                            (SQLCHAR*)"SELECT count(*), sum(i), MAX(agg.i), min(s) AS m, sum(s), "
                                      "max(n), sum(DISTINCT n), count(v), max(v) FROM agg",
                            SQL_NTS),
            SQL_SUCCESS);
  const struct {
    SQLSMALLINT type;
    SQLULEN precision;
    SQLSMALLINT scale;
  } want[] = {{SQL_INTEGER, 10, 0},  {SQL_INTEGER, 10, 0}, {SQL_INTEGER, 10, 0},
              {SQL_SMALLINT, 5, 0},  {SQL_INTEGER, 10, 0}, {SQL_DECIMAL, 8, 2},
              {SQL_DECIMAL, 31, 2},  {SQL_INTEGER, 10, 0}};
  for (SQLUSMALLINT c = 1; c <= 9; ++c) {
    SCOPED_TRACE(c);
    const Described got = Describe(c);
    ASSERT_NE(got.type, 0);
    if (c == 9) {
      EXPECT_NE(got.type, SQL_INTEGER);  // max of a text stays a text
      continue;
    }
    EXPECT_EQ(got.type, want[c - 1].type);
    EXPECT_EQ(got.precision, want[c - 1].precision);
    EXPECT_EQ(got.scale, want[c - 1].scale);
  }
}

// DECIMAL and NUMERIC columns are described with their declared precision and scale, each
// by its own name (a catalog pattern's "_" matches any character), and listed so by the
// catalog; DB2's DECIMAL(5,0) for one declared without.
TEST_F(Db2Cli, DecimalColumnsAreDescribedWithTheirPrecisionAndScale) {
  Statement();
  ASSERT_EQ(cli::SQLExecDirect(stmt_,
                               (SQLCHAR*)"CREATE TABLE dec_t (nx2 DECIMAL(9,1), n_2 NUMERIC(7,3), "
                                         "d DECIMAL)",
                               SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLPrepare(stmt_, (SQLCHAR*)"SELECT n_2, nx2, d FROM dec_t", SQL_NTS),
            SQL_SUCCESS);
  const struct {
    SQLSMALLINT type;
    SQLULEN precision;
    SQLSMALLINT scale;
  } want[] = {{SQL_NUMERIC, 7, 3}, {SQL_DECIMAL, 9, 1}, {SQL_DECIMAL, 5, 0}};
  for (SQLUSMALLINT c = 1; c <= 3; ++c) {
    SCOPED_TRACE(c);
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, scale = -1, nullable = 0;
    SQLULEN precision = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(cli::SQLDescribeCol(stmt_, c, name, sizeof name, &nameLength, &type,
                                                  &precision, &scale, &nullable)));
    EXPECT_EQ(type, want[c - 1].type);
    EXPECT_EQ(precision, want[c - 1].precision);
    EXPECT_EQ(scale, want[c - 1].scale);
    SQLLEN number = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        cli::SQLColAttributes(stmt_, c, SQL_COLUMN_SCALE, nullptr, 0, nullptr, &number)));
    EXPECT_EQ(number, want[c - 1].scale);
  }
  // The catalog lists them alike, in the bound cells of its rows.
  cli::SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(cli::SQLColumns(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"dec_t", SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  SQLSMALLINT dataType = 0, scale = 0;
  SQLINTEGER precision = 0;
  char typeName[32] = {};
  SQLLEN lengths[4] = {};
  ASSERT_EQ(cli::SQLBindCol(stmt_, 5, SQL_C_SSHORT, &dataType, 0, &lengths[0]), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLBindCol(stmt_, 6, SQL_C_CHAR, typeName, sizeof typeName, &lengths[1]),
            SQL_SUCCESS);
  ASSERT_EQ(cli::SQLBindCol(stmt_, 7, SQL_C_SLONG, &precision, 0, &lengths[2]), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLBindCol(stmt_, 9, SQL_C_SSHORT, &scale, 0, &lengths[3]), SQL_SUCCESS);
  std::vector<std::string> rows;
  while (SQL_SUCCEEDED(cli::SQLFetch(stmt_))) {
    rows.push_back(std::string(typeName) + " " + std::to_string(dataType) + " " +
                   std::to_string(precision) + " " + std::to_string(scale));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"DECIMAL 3 9 1", "NUMERIC 2 7 3", "DECIMAL 3 5 0"}));
  cli::SQLFreeStmt(stmt_, SQL_UNBIND);
}

TEST(Db2CliTypes, DeclaredTypeNames) {
  const struct {
    const char* declared;
    bool db2;
    SQLSMALLINT type;
    SQLULEN precision;
  } cases[] = {
      {"GRAPHIC(4)", true, -95, 4},
      {"vargraphic ( 20 )", true, -96, 20},
      {"LONG VARGRAPHIC", true, -97, 2147483647},
      {"long varchar", true, SQL_LONGVARCHAR, 32700},
      {"CLOB(1M)", true, -99, 1048576},
      {"BLOB(3G)", true, -98, 2147483647},  // longer than a precision holds
      {"DBCLOB(2K)", true, -350, 2048},
      {"BLOB", true, -98, 2147483647},
      {"GRAPHICS", false, 0, 0},
      {"CLOB(", false, 0, 0},
      {"CLOB(x)", false, 0, 0},
      {"VARCHAR(10)", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.declared);
    SQLSMALLINT type = 0;
    SQLULEN precision = 0;
    ASSERT_EQ(Db2TypeOf(tc.declared, &type, &precision), tc.db2);
    if (!tc.db2) continue;
    EXPECT_EQ(type, tc.type);
    EXPECT_EQ(precision, tc.precision);
  }
  EXPECT_FALSE(Db2TypeOf(nullptr, nullptr, nullptr));
}

// The column each marker of an INSERT or UPDATE writes: by name, by place, or none.
TEST(Db2CliMarkers, EachMarkerNamesTheColumnItWrites) {
  const struct {
    const char* sql;
    const char* table;
    const char* targets;  // per marker: its column, "#n" for a place, "-" for none
  } cases[] = {
      {"INSERT INTO t (a, b) VALUES (?, ?)", "T", "A B"},
      {"insert into s.t (a, \"B c\") values (1, ?)", "T", "B c"},
      {"INSERT INTO t VALUES (?, 'x', ?)", "T", "#1 #3"},
      {"INSERT INTO t (a, b) VALUES (? || 'x', ?)", "T", "- B"},
      {"UPDATE t SET a = ?, b = upper(?) WHERE c = ?", "T", "A - -"},
      {"UPDATE t SET b = 1, a = ? WHERE k = ?", "T", "A -"},
      {"SELECT a FROM t WHERE a = ?", "", ""},
      {"DELETE FROM t WHERE a = ?", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const cli::MarkerTargets m = cli::ReadMarkerTargets(c.sql);
    std::string got;
    for (const auto& t : m.markers) {
      if (!got.empty()) got += ' ';
      got += !t.column.empty() ? t.column : t.ordinal > 0 ? "#" + std::to_string(t.ordinal) : "-";
    }
    EXPECT_EQ(m.markers.empty() ? std::string() : m.table, c.table);
    EXPECT_EQ(got, c.targets);
  }
}

// A table the data source's own tools made carries no CHECK of the interface, yet a bound text
// longer than its column is refused with 22001 and nothing stored, by INSERT (named or by
// place) and by UPDATE; one that fits is stored.
TEST_F(Db2Cli, ABoundTextLongerThanItsColumnIsRefusedWhoeverMadeTheTable) {
  Statement();
  ASSERT_TRUE(SQL_SUCCEEDED(::SQLExecDirect(
      stmt_, (SQLCHAR*)"CREATE TABLE outside (k INTEGER, v VARCHAR(5), c CHAR(2))", SQL_NTS)))
      << Diag(stmt_).second;
  for (const char* sql : {"INSERT INTO outside (k, v) VALUES (1, ?)", "INSERT INTO outside VALUES (1, ?, NULL)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ExecuteWithText(sql, "abcdefgh", SQL_VARCHAR, 8, 0), SQL_ERROR);
    const auto diag = Diag(stmt_);
    EXPECT_EQ(diag.first, "22001");
    EXPECT_NE(diag.second.find("column V"), std::string::npos) << diag.second;
    cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  }
  EXPECT_EQ(ExecuteWithText("INSERT INTO outside (k, v) VALUES (2, ?)", "abcde", SQL_VARCHAR, 5, 0), SQL_SUCCESS);
  cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  EXPECT_EQ(ExecuteWithText("UPDATE outside SET c = ? WHERE k = 2", "abc", SQL_VARCHAR, 3, 0), SQL_ERROR);
  EXPECT_EQ(Diag(stmt_).first, "22001");
  cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT k, v, c FROM outside ORDER BY k", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"2"}));
}

TEST_F(Db2Cli, LockConcurrencyIsTakenAndCatalogNamesMatchInAnyCase) {
  Statement();
  SQLRETURN rc = cli::SQLSetStmtOption(stmt_, SQL_CONCURRENCY, SQL_CONCUR_LOCK);
  ASSERT_TRUE(SQL_SUCCEEDED(rc));
  if (rc == SQL_SUCCESS_WITH_INFO) EXPECT_EQ(Diag(stmt_).first, "01S02");
  Trace::ClearRecent();
  ASSERT_EQ(cli::SQLTables(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  std::vector<std::string> trace = Trace::Recent();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "SQLTables(<null>|<null>|\"T\"|<null>) = 0");
  EXPECT_EQ(Column(3), std::vector<std::string>{"t"});
  ASSERT_EQ(cli::SQLColumns(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS,
                            (SQLCHAR*)"%", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(4), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Db2Cli, TraceHidesThePasswordAndFaultsFireOnce) {
  Trace::ClearRecent();
  ASSERT_EQ(Connect("SAMPLE", "saddle"), SQL_SUCCESS);
  std::vector<std::string> trace = Trace::Recent();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "SQLConnect(\"SAMPLE\"|\"rider\"|***) = 0");
  ASSERT_EQ(cli::SQLAllocStmt(dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_TRUE(Faults::Parse("SQLExecDirect=-911;SQLFetch=k"));
  EXPECT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT a FROM t", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Diag(stmt_).first, "40001");
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT a FROM t", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(cli::SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(Diag(stmt_).first, "08S01");
  EXPECT_EQ(cli::SQLFetch(stmt_), SQL_SUCCESS);
}

// --- open results side by side ---

// What an application sees of one result, call by call: a block reader (SQLExtendedFetch of
// kBlock rows into cells too narrow for the long values, as the DB2 back end binds them, then
// SQLSetPos onto a cut row as it does) or a row reader (SQLFetch, then each value in pieces of
// a few bytes with SQLGetData, and one read past its end).
class ResultReader {
 public:
  static constexpr SQLULEN kBlock = 7;
  static constexpr SQLLEN kCell = 24;

  ResultReader(SQLHSTMT stmt, bool block) : stmt_(stmt), block_(block) {}
  bool done() const { return done_; }
  const std::string& seen() const { return seen_; }

  // Describes the result (before its first fetch) and reads one block or one row.
  void Step() {
    if (types_.empty()) Describe();
    if (block_) {
      Block();
    } else {
      Row();
    }
  }

 private:
  void Describe() {
    SQLSMALLINT n = 0;
    Note("cols", cli::SQLNumResultCols(stmt_, &n));
    seen_ += std::to_string(n) + "\n";
    for (SQLUSMALLINT c = 1; c <= n; ++c) {
      SQLCHAR name[64] = {};
      SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
      SQLULEN precision = 0;
      Note("describe", cli::SQLDescribeCol(stmt_, c, name, sizeof name, &nameLength, &type,
                                           &precision, &scale, &nullable));
      seen_ += reinterpret_cast<char*>(name) +
               (" " + std::to_string(type) + " " + std::to_string(precision) + " " +
                std::to_string(scale) + "\n");
      types_.push_back(SetAsideCType(type));
    }
    SQLLEN count = 0;
    Note("rowcount", cli::SQLRowCount(stmt_, &count));
    seen_ += std::to_string(count) + "\n";
  }
  static size_t Width(SQLSMALLINT cType) {
    switch (cType) {
      case SQL_C_CHAR:
      case SQL_C_BINARY:
        return kCell;
      case SQL_C_SLONG:
        return 4;
      case SQL_C_SSHORT:
        return 2;
      case SQL_C_DOUBLE:
        return 8;
      case SQL_C_DATE:
        return 6;
      default:
        return 16;
    }
  }
  void Note(const char* call, SQLRETURN rc) {
    seen_ += std::string(call) + "=" + std::to_string(rc);
    for (int i = 0; i < 8; ++i) {
      SQLCHAR state[6] = {}, text[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      if (cli::SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt_, state, &native, text, sizeof text,
                        &length) != SQL_SUCCESS)
        break;
      seen_ += std::string(" ") + reinterpret_cast<char*>(state) + "/" + std::to_string(native);
    }
    seen_ += " ";
  }
  void Value(const char* bytes, SQLLEN length, size_t room) {
    seen_ += "[" + std::to_string(length) + ":";
    if (length > 0) seen_.append(bytes, std::min(static_cast<size_t>(length), room));
    seen_ += "]";
  }
  void Block() {
    cli::SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, kBlock);
    cli::SQLFreeStmt(stmt_, SQL_UNBIND);
    std::vector<std::vector<char>> cells(types_.size());
    std::vector<std::vector<SQLLEN>> lengths(types_.size(), std::vector<SQLLEN>(kBlock, -7));
    for (size_t c = 0; c < types_.size(); ++c) {
      cells[c].assign(Width(types_[c]) * kBlock, '\x5a');
      const SQLLEN size = static_cast<SQLLEN>(Width(types_[c]));
      EXPECT_EQ(cli::SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(c + 1), types_[c], cells[c].data(),
                                size, lengths[c].data()),
                SQL_SUCCESS);
    }
    SQLULEN rows = 99;
    SQLUSMALLINT statuses[kBlock];
    std::fill(statuses, statuses + kBlock, 99);
    const SQLRETURN rc = cli::SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &rows, statuses);
    Note("xfetch", rc);
    cli::SQLFreeStmt(stmt_, SQL_UNBIND);
    done_ = !SQL_SUCCEEDED(rc) || rows < kBlock;
    if (!SQL_SUCCEEDED(rc)) return;
    seen_ += std::to_string(rows) + "\n";
    for (SQLULEN r = 0; r < kBlock; ++r) {
      seen_ += " st" + std::to_string(statuses[r]);
      if (r >= rows) continue;
      bool cut = false;
      for (size_t c = 0; c < types_.size(); ++c) {
        const size_t width = Width(types_[c]);
        const SQLLEN length = lengths[c][r];
        const bool varying = types_[c] == SQL_C_CHAR || types_[c] == SQL_C_BINARY;
        Value(cells[c].data() + r * width, varying ? length : (length > 0 ? width : length),
              varying && types_[c] == SQL_C_CHAR ? width - 1 : width);
        cut = cut || (varying && length > static_cast<SQLLEN>(width) - 1);
      }
      // A cut row: positioned on, as the back end does before it reads the value whole (the
      // data source behind refuses it; only that it refuses counts).
      if (cut)
        seen_ += " setpos=" +
                 std::to_string(cli::SQLSetPos(stmt_, r + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
      Drop();
      seen_ += "\n";
    }
  }
  void Row() {
    cli::SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, 1);
    const SQLRETURN rc = cli::SQLFetch(stmt_);
    Note("fetch", rc);
    seen_ += "\n";
    done_ = !SQL_SUCCEEDED(rc);
    if (done_) return;
    for (size_t c = 0; c < types_.size(); ++c) {
      const bool varying = types_[c] == SQL_C_CHAR || types_[c] == SQL_C_BINARY;
      for (int piece = 0; piece < 40000; ++piece) {
        char buffer[8];
        std::memset(buffer, '\x5a', sizeof buffer);
        SQLLEN length = -7;
        const SQLRETURN got = cli::SQLGetData(stmt_, static_cast<SQLUSMALLINT>(c + 1), types_[c],
                                              buffer, varying ? 7 : sizeof buffer, &length);
        seen_ += " g" + std::to_string(got);
        if (got == SQL_NO_DATA) break;
        Value(buffer, varying ? length : (length > 0 ? Width(types_[c]) : length),
              types_[c] == SQL_C_CHAR ? 6
              : varying               ? 7
                                      : Width(types_[c]));
        Drop();
        if (!SQL_SUCCEEDED(got) || (!varying && piece == 1) ||
            (varying && length == SQL_NULL_DATA && piece == 1))
          break;
      }
      seen_ += "\n";
    }
  }
  void Drop() {
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT length;
    while (cli::SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt_, state, &native, text, sizeof text,
                         &length) == SQL_SUCCESS) {
    }
  }

  SQLHSTMT stmt_;
  bool block_;
  bool done_ = false;
  std::string seen_;
  std::vector<SQLSMALLINT> types_;
};

// Up to three results on one connection of [STEPPED], whose driver steps one query of a
// connection at a time.
class Db2CliOpenResults : public Db2Cli {
 protected:
  void SetUp() override {
    Db2Cli::SetUp();
    ASSERT_EQ(Connect("STEPPED"), SQL_SUCCESS);
    for (SQLHSTMT& h : held_) ASSERT_EQ(cli::SQLAllocStmt(dbc_, &h), SQL_SUCCESS);
  }
  void TearDown() override {
    for (SQLHSTMT h : held_) cli::SQLFreeStmt(h, SQL_DROP);
    SetAsideBound(0);
    Db2Cli::TearDown();
  }
  SQLRETURN Run(SQLHSTMT h, const char* sql) {
    return cli::SQLExecDirect(h, (SQLCHAR*)sql, SQL_NTS);
  }
  // The transcript of query read alone to its end, the one statement of its connection.
  std::string Alone(const char* sql, bool block) {
    EXPECT_EQ(Run(held_[0], sql), SQL_SUCCESS) << sql;
    ResultReader reader(held_[0], block);
    for (int i = 0; i < 100000 && !reader.done(); ++i) reader.Step();
    EXPECT_EQ(cli::SQLFreeStmt(held_[0], SQL_CLOSE), SQL_SUCCESS);
    return reader.seen();
  }

  SQLHSTMT held_[3] = {};
};

constexpr const char* kEveryKind = "SELECT k, amt, t, l, n, day, b FROM v ORDER BY k";
constexpr const char* kEvenRows = "SELECT b, day, n, l, t, amt, k FROM v WHERE k % 2 = 0";
constexpr const char* kCrossJoin =
    "SELECT a.k, b.t, a.day FROM v a, v b WHERE a.k <= 40 AND b.k <= 40";

// Three results open at once, each executed after a first read of the one before, then read
// in turn a block or a row at a time to their ends: every answer (descriptions, row counts,
// values, lengths, NULLs, cut values, statuses, return codes and SQLSTATEs) is what it is when
// the result is read alone.
TEST_F(Db2CliOpenResults, InterleavedResultsReadAsTheyReadAlone) {
  const struct {
    bool blocks[3];
  } cases[] = {{{true, false, true}}, {{false, true, false}}, {{true, true, true}}};
  const char* queries[3] = {kEveryKind, kEvenRows, kCrossJoin};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.blocks[0]) + std::to_string(tc.blocks[1]) +
                 std::to_string(tc.blocks[2]));
    std::string alone[3];
    for (int i = 0; i < 3; ++i) alone[i] = Alone(queries[i], tc.blocks[i]);
    std::vector<ResultReader> readers;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Run(held_[i], queries[i]), SQL_SUCCESS);
      readers.emplace_back(held_[i], tc.blocks[i]);
      readers.back().Step();
    }
    for (int round = 0; round < 100000; ++round) {
      bool any = false;
      for (ResultReader& r : readers) {
        if (r.done()) continue;
        r.Step();
        any = true;
      }
      if (!any) break;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(readers[i].done());
      EXPECT_EQ(readers[i].seen(), alone[i]) << "result " << i;
      EXPECT_EQ(cli::SQLFreeStmt(held_[i], SQL_CLOSE), SQL_SUCCESS);
    }
  }
}

// A result read ahead keeps its statement's state: the row it stood on still reads (the rest
// of a value read in part goes on), a new execution or preparation of it is refused until it
// is closed (24000, as for any open cursor), fetch calls do not mix (S1010), it reads forward
// only; column attributes and positioning are refused (S1C00), and a value asked for in
// another C type than it was read in is refused (07006), never converted wrongly. Closed, the
// statement runs anew from the first row.
TEST_F(Db2CliOpenResults, AResultReadAheadKeepsItsStateAndRefusesWhatItCannotAnswer) {
  SQLHSTMT a = held_[0], b = held_[1];
  ASSERT_EQ(Run(a, "SELECT k, l FROM v WHERE k >= 50 ORDER BY k"), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLFetch(a), SQL_SUCCESS);
  char piece[11] = {};
  SQLLEN length = 0;
  ASSERT_EQ(cli::SQLGetData(a, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "xxxxxxxxxx");
  EXPECT_EQ(length, 70002);
  EXPECT_EQ(Run(a, "SELECT 1"), SQL_ERROR);  // refused: the result stays, to be read ahead
  ASSERT_EQ(Run(b, "SELECT x FROM w"), SQL_SUCCESS);  // a's result is read ahead here
  std::string rest(80000, '\0');
  ASSERT_EQ(cli::SQLGetData(a, 2, SQL_C_CHAR, rest.data(), rest.size(), &length), SQL_SUCCESS);
  EXPECT_EQ(length, 69992);
  EXPECT_TRUE(rest.substr(0, static_cast<size_t>(length)) == std::string(69990, 'x') + "50");
  EXPECT_EQ(cli::SQLGetData(a, 2, SQL_C_CHAR, rest.data(), rest.size(), &length), SQL_NO_DATA);
  SQLINTEGER k = 0;
  ASSERT_EQ(cli::SQLGetData(a, 1, SQL_C_SLONG, &k, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(k, 50);
  SQLULEN number = 0;
  ASSERT_EQ(cli::SQLGetStmtOption(a, SQL_ROW_NUMBER, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 1u);
  const struct {
    const char* call;
    std::function<SQLRETURN()> run;
    const char* state;
  } refused[] = {
      {"execute", [&] { return Run(a, "SELECT 1"); }, "24000"},
      {"prepare", [&] { return cli::SQLPrepare(a, (SQLCHAR*)"SELECT 1", SQL_NTS); }, "24000"},
      {"tables", [&] { return cli::SQLTables(a, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       "24000"},
      {"extended", [&] { return cli::SQLExtendedFetch(a, SQL_FETCH_NEXT, 0, nullptr, nullptr); },
       "S1010"},
      {"attributes",
       [&] { return cli::SQLColAttributes(a, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, nullptr); },
       "S1C00"},
      {"setpos", [&] { return cli::SQLSetPos(a, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); }, "S1C00"},
      {"as text", [&] { return cli::SQLGetData(a, 1, SQL_C_CHAR, piece, sizeof piece, &length); },
       "07006"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.call);
    EXPECT_EQ(r.run(), SQL_ERROR);
    EXPECT_EQ(Diag(a).first, r.state);
  }
  ASSERT_EQ(cli::SQLFetch(a), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLGetData(a, 1, SQL_C_SLONG, &k, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(k, 51);
  ASSERT_EQ(cli::SQLGetStmtOption(a, SQL_ROW_NUMBER, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 2u);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(cli::SQLNumResultCols(a, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 2);
  ASSERT_EQ(cli::SQLFreeStmt(a, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(Run(a, "SELECT k FROM v WHERE k >= 50 ORDER BY k"), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLFetch(a), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLGetData(a, 1, SQL_C_SLONG, &k, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(k, 50);
  // A block reader of a result read ahead reads forward only.
  ASSERT_EQ(cli::SQLExtendedFetch(b, SQL_FETCH_NEXT, 0, nullptr, nullptr), SQL_NO_DATA);
  ASSERT_EQ(cli::SQLFreeStmt(b, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(Run(b, kEveryKind), SQL_SUCCESS);
  SQLULEN rows = 0;
  SQLUSMALLINT statuses[1];
  ASSERT_EQ(cli::SQLExtendedFetch(b, SQL_FETCH_NEXT, 0, &rows, statuses), SQL_SUCCESS);
  ASSERT_EQ(Run(held_[2], "SELECT 1"), SQL_SUCCESS);
  EXPECT_EQ(cli::SQLExtendedFetch(b, SQL_FETCH_PRIOR, 0, &rows, statuses), SQL_ERROR);
  EXPECT_EQ(Diag(b).first, "S1106");
  EXPECT_EQ(cli::SQLFetch(b), SQL_ERROR);
  EXPECT_EQ(Diag(b).first, "S1010");
}

// The results read ahead see the connection's own uncommitted writes, and a write goes on
// while they are open (a second connection would see neither the one nor let the other be).
TEST_F(Db2CliOpenResults, ResultsReadAheadShareTheConnectionsTransaction) {
  ASSERT_EQ(cli::SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  ASSERT_EQ(Run(held_[0], "INSERT INTO w VALUES (7)"), SQL_SUCCESS);
  ASSERT_EQ(Run(held_[0], "SELECT x FROM w"), SQL_SUCCESS);
  ASSERT_EQ(Run(held_[1], "INSERT INTO w VALUES (8)"), SQL_SUCCESS);
  ASSERT_EQ(Run(held_[2], "SELECT count(*) FROM w"), SQL_SUCCESS);
  SQLINTEGER x = 0;
  SQLLEN length = 0;
  ASSERT_EQ(cli::SQLFetch(held_[2]), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLGetData(held_[2], 1, SQL_C_SLONG, &x, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(x, 2);
  ASSERT_EQ(cli::SQLFetch(held_[0]), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLGetData(held_[0], 1, SQL_C_SLONG, &x, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(cli::SQLFetch(held_[0]), SQL_NO_DATA);
  ASSERT_EQ(cli::SQLTransact(env_, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_EQ(cli::SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
}

// Past the bound of what one result read ahead may hold, the rows before it still read as
// they do alone, and the fetch that reaches the cut answers DB2's storage error (57011,
// -930) each time, never a short or empty end.
TEST_F(Db2CliOpenResults, AResultPastTheBoundAnswersTheStorageErrorWhereItWasCut) {
  const std::string alone = Alone(kEveryKind, false);
  SetAsideBound(200 << 10);  // the first 150 rows of the 400, three long ones among them
  ASSERT_EQ(Run(held_[0], kEveryKind), SQL_SUCCESS);
  ResultReader reader(held_[0], false);
  reader.Step();
  ASSERT_EQ(Run(held_[1], "SELECT 1"), SQL_SUCCESS);
  for (int i = 0; i < 1000 && !reader.done(); ++i) reader.Step();
  const std::string& seen = reader.seen();
  const size_t cut = seen.find("fetch=-1 57011/-930");
  ASSERT_NE(cut, std::string::npos) << seen.substr(seen.size() - 400);
  EXPECT_EQ(seen.substr(0, cut), alone.substr(0, cut));
  EXPECT_GT(std::count(seen.begin(), seen.end(), '\n'), 149 * 8);
  EXPECT_EQ(cli::SQLFetch(held_[0]), SQL_ERROR);
  EXPECT_EQ(Diag(held_[0]).first, "57011");
}

}  // namespace
}  // namespace vtr::sim::db2cli
