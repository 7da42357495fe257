// db2cli_test.cpp - the DB2 call-level interface stand-in alone, over unixODBC and the SQLite
// ODBC driver with this process's own odbcinst.ini / odbc.ini (a [Default] among them):
// aliases, the local SQLNativeSql, the graphic, LOB and decimal descriptions, what typed
// columns refuse, the concurrency call, catalog names in any case, the trace and the faults.
#include "db2cli/db2cli.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
    std::ofstream(dir_ + "/odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\nDontDLClose=1\n";
    std::ofstream(dir_ + "/odbc.ini")
        << "[SAMPLE]\nDriver=SQLite3\nDatabase=" << sample << "\n\n"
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
      {"(16, 1.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL)", "22018"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.values);
    const std::string sql = std::string("INSERT INTO typed VALUES ") + tc.values;
    SQLRETURN rc = cli::SQLExecDirect(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (*tc.state == '\0') {
      EXPECT_EQ(rc, SQL_SUCCESS) << Diag(stmt_).second;
      continue;
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(Diag(stmt_).first, tc.state);
  }
  // A too long parameter is refused as the literal is, the column named as DB2 names it.
  ASSERT_EQ(cli::SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO typed (k, v) VALUES (20, ?)", SQL_NTS),
            SQL_SUCCESS);
  char text[] = "abcdefgh";
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(cli::SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text,
                                  sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_EQ(cli::SQLExecute(stmt_), SQL_ERROR);
  const auto diag = Diag(stmt_);
  EXPECT_EQ(diag.first, "22001");
  EXPECT_NE(diag.second.find("column V"), std::string::npos) << diag.second;
  cli::SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(cli::SQLExecDirect(stmt_, (SQLCHAR*)"SELECT k FROM typed ORDER BY k", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1", "2"}));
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

}  // namespace
}  // namespace vtr::sim::db2cli
