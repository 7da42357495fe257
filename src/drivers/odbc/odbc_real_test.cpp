// odbc_real_test.cpp - the ODBC back end over unixODBC against real data sources: a SQLite
// file (the embedded default) and a private PostgreSQL server, with test-owned odbc.ini and
// odbcinst.ini. The PostgreSQL cases skip (with the reason) only when the server cannot start.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "driver/fake/conformance.h"
#include "drivers/odbc/odbc_test_util.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "drivers/odbc/odbc_lsan_testutil.h"

namespace vtr {
namespace {

// False comes back with the reason filled in, and the caller decides what that means: the fixture
// and the connect tests skip, while SetUpSqlite fails.
bool EnsureIni(bool withPg, std::string* reason) {
  return odbcini_ProcessConfig(withPg, reason);
}
// Holds a reference, not a copy, so a change made through it, such as
// odbcini_UseNoDefault(Env().ini), acts on the configuration that the whole process shares.
struct EnvView {
  OdbcIniConfig& ini = odbcini_Process();
};
EnvView Env() {
  return EnvView{};
}

// One test parameter: what to connect to, and which dialect the test speaks. Tests branch on pg
// for column types, SQL text and expected answers. The three connect strings go to the session as
// they stand, nulls included.
struct Backend {
  const char* name;
  const char* database;  // null: the default data source
  const char* user;
  const char* password;
  bool pg;
};
// With no database named, the connect lands on the default data source; the catalog test checks
// this by reading "default" back as the data source name.
const Backend kSqlite{"SQLite", nullptr, nullptr, nullptr, false};
const Backend kPg{"Pg", "pg", "postgres", kPgFixturePassword, true};

// unixODBC, with SQLExtendedFetch hidden from the probe (the row-by-row path).
SQLRETURN NoExtendedFetch(SQLHDBC hdbc, SQLUSMALLINT fn, SQLUSMALLINT* supported) {
  // The real call comes first because it writes *supported; the answer is overwritten afterwards
  // for this one function. The return code and the answers for other functions pass through
  // unchanged.
  SQLRETURN rc = ::SQLGetFunctions(hdbc, fn, supported);
  if (fn == SQL_API_SQLEXTENDEDFETCH) *supported = SQL_FALSE;
  return rc;
}
const OdbcApi* RowFetchApi() {
  // Static, so the pointer given to odbc_Configure stays valid after the return. Only the copy is
  // altered: the library's own table keeps its real GetFunctions, and tests configured with null
  // are unaffected.
  static OdbcApi api = [] {
    OdbcApi a = *odbc_LibApi();
    a.GetFunctions = &NoExtendedFetch;
    return a;
  }();
  return &api;
}

// Gives each test a freshly reset and configured back end with one session. SetUp does not
// connect, so a test can change odbc_Settings() first. Tests then work through ops(), the
// session's driver table, and create and drop tables of their own.
class OdbcReal : public ::testing::TestWithParam<const Backend*> {
 protected:
  void SetUp() override {
    b_ = GetParam();
    std::string reason;
    // A skip in SetUp returns at once and the test body does not run, but GoogleTest still calls
    // TearDown. The close and reset there therefore also meet a session that was never
    // initialised.
    if (!EnsureIni(b_->pg, &reason)) GTEST_SKIP() << reason;
    odbc_Reset();
    ASSERT_EQ(odbc_Configure(nullptr), ERR_SUCCESS);
    s_.Init();
  }
  void TearDown() override {
    s_.Close();
    odbc_Reset();
  }
  // Without out, the tests reach the new connection as s_.conn_. With out, the handle goes to the
  // caller, who passes it to s_.Cursor; the tests doing so disconnect it themselves, which lets
  // several connections be open in one test.
  ErrorCode Connect(ConnHandle* out = nullptr, bool readOnly = false) {
    return s_.Connect(b_->database, b_->user, b_->password, readOnly, out);
  }
  // Runs statements, failing the test on an error.
  void Exec(CursorHandle c, std::initializer_list<const char*> sqls, bool ignoreErrors = false) {
    // Callers pass c_str() of temporary strings in the list. These live until the end of the
    // calling expression, so the pointers hold for the whole loop, but must not be kept beyond it.
    for (const char* sql : sqls) {
      ErrorCode rc = ops()->Prepare(c, sql);
      // Execute runs only after a good Prepare, so rc is the first failure of the two. A failed
      // statement does not stop the loop: the ones after it still run.
      if (rc == ERR_SUCCESS) rc = ops()->Execute(c);
      if (!ignoreErrors) {
        EXPECT_EQ(rc, ERR_SUCCESS)
            << sql << ": " << (s_.Messages(c).empty() ? "" : s_.Messages(c)[0]);
      } else {
        // Tests look at the cursor's messages later, one of them to see that there are none, so
        // the text of an ignored failure is read here and dropped.
        s_.Messages(c);
      }
    }
  }
  std::string Table(const char* base) const {
    // The process ID keeps test processes that run at the same time on one database out of each
    // other's tables. The base differs from test to test for the same reason.
    return std::string(base) + "_" + std::to_string(::getpid());
  }
  const DriverOps* ops() { return s_.ops_; }

  const Backend* b_ = nullptr;
  OdbcSession s_;
};

// Writes seven rows through bound parameters, reads them in blocks, then reads them again over a
// new connection that cannot use the extended fetch. Both readings must agree cell for cell.
TEST_P(OdbcReal, TinyintTextAndBinaryOfVaryingLengthsInBlocksAndRowByRow) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  std::string t = Table("tb");
  // PostgreSQL has neither TINYINT nor BLOB, so SMALLINT and BYTEA stand in for them there.
  std::string create = "CREATE TABLE " + t + " (id INTEGER, ti " +
                       (b_->pg ? "SMALLINT" : "TINYINT") + ", txt VARCHAR(40), bin " +
                       (b_->pg ? "BYTEA" : "BLOB") + ")";
  // A table of this name may be left from an earlier run that ended early, since process IDs come
  // round again. Normally there is none and the drop fails, hence ignoreErrors.
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {create.c_str()});
  std::string insert = "INSERT INTO " + t + " VALUES (?, ?, ?, ?)";
  ASSERT_EQ(ops()->Prepare(c, insert.c_str()), ERR_SUCCESS) << s_.Messages(c)[0];
  // Both ends of the signed byte and several negatives are here to show a lost sign: -5 read as
  // unsigned would come back as 251.
  const int8_t tis[] = {-5, 7, -1, 0, 127, -128, 3};
  // The fifth text is exactly 40 characters, the full width of the column and of its parameter
  // cell; the first is empty and must come back as an empty string.
  const char* texts[] = {
      "", "a", "hello world", "x", "0123456789012345678901234567890123456789", "mid", "end"};
  for (int i = 0; i < 7; ++i) {
    RowSet* p = MakeParams({{CT_INTEGER, 0}, {CT_TINYINT, 0}, {CT_VARCHAR2, 40}, {CT_VARBIN2, 20}});
    int32_t id = i;
    SetCell(p, 0, &id, 4);
    SetCell(p, 1, &tis[i], 1);
    ASSERT_EQ(RS_SetString(p, 0, 2, texts[i]), ERR_SUCCESS);
    // Lengths run 0, 3, 6 up to 18, inside the 20-byte cell.
    std::string bytes(static_cast<size_t>(i * 3), '\0');
    // The pattern gives 1, 38, 75 and so on, passing 127 at k = 4 and wrapping from 260 to 4 at k
    // = 7. None of the 18 bytes used is zero, so the zero fill checked below cannot be mistaken
    // for data.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 37 + 1);
    ASSERT_EQ(RS_SetBytes(p, 0, 3, bytes.data(), bytes.size()), ERR_SUCCESS);
    ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
    ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS) << s_.Messages(c)[0];
  }
  std::string select = "SELECT id, ti, txt, bin FROM " + t + " ORDER BY id";
  std::vector<std::vector<std::string>> block, rows;
  // Seven rows do not divide evenly by 3, so the last block is only partly filled.
  ASSERT_EQ(s_.Query(c, select.c_str(), &block, 3), ERR_SUCCESS);
  ASSERT_EQ(block.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(block[i][0], std::to_string(i));
    EXPECT_EQ(block[i][1], std::to_string(tis[i]));
    EXPECT_EQ(block[i][2], texts[i]);
    std::string bytes(static_cast<size_t>(i * 3), '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 37 + 1);
    if (b_->pg) {
      EXPECT_EQ(block[i][3], bytes);
    } else {
      // This driver describes BLOB as fixed-width BINARY: the cell holds the value and zeros.
      ASSERT_GE(block[i][3].size(), bytes.size());
      EXPECT_EQ(block[i][3].substr(0, bytes.size()), bytes);
      // The search starts just behind the value, so npos means that the rest of the cell is all
      // zeros. For row 0, whose value is empty, this covers the whole cell.
      EXPECT_EQ(block[i][3].find_first_not_of('\0', bytes.size()), std::string::npos);
    }
  }
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops()->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  // Has to stop the test on a mismatch, because d[1] and d[3] are read next.
  ASSERT_EQ(n, 4);
  // SQLite keeps any value in a TINYINT column: its numbers travel as the driver's text.
  EXPECT_EQ(d[1].storageType, b_->pg ? CT_SMALLINT : CT_CSTRING);
  EXPECT_GT(d[3].storageWidth, 0u) << "binary of unknown length takes the cut";
  RS_FreeColDescs(d, n);
  // The same rows through SQLFetch, one row per call.
  s_.Close();
  odbc_Reset();
  // The function table is swapped between sessions, so a new connection and a new cursor are
  // needed; the old c belonged to the closed session. The table itself lives in the database and
  // is still there.
  ASSERT_EQ(odbc_Configure(RowFetchApi()), ERR_SUCCESS);
  s_.Init();
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  // Shows that the substitute probe took effect. Without this check the comparison below could
  // pass by reading in blocks twice.
  EXPECT_EQ(odbc_HasCapability(s_.conn_, ODBC_CAP_EXTENDED_FETCH), 0);
  c = s_.Cursor();
  ASSERT_EQ(s_.Query(c, select.c_str(), &rows, 4), ERR_SUCCESS);
  EXPECT_EQ(rows, block);
  Exec(c, {("DROP TABLE " + t).c_str()});
}

// Values longer than their described cells (a SQLite VARCHAR(40) holds any length; long
// texts and bytes beyond the cut) are read whole and arrive as long cells.
TEST_P(OdbcReal, ValuesLongerThanTheirCellsArriveWhole) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  std::string t = Table("lv");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  std::string create = "CREATE TABLE " + t + " (id INTEGER, txt " +
                       (b_->pg ? "TEXT" : "VARCHAR(40)") + ", bin " +
                       (b_->pg ? "BYTEA" : "BLOB") + ")";
  Exec(c, {create.c_str()});
  // Row 1: short values; row 2: 1000 characters and 70000 bytes; row 3: 100000 characters.
  std::string fill =
      b_->pg ? "INSERT INTO " + t + " VALUES (1, 'short', '\\x0102'), "
                   "(2, repeat('a', 1000), convert_to(repeat('z', 70000), 'UTF8')), "
                   "(3, repeat('b', 100000), NULL)"
             : "INSERT INTO " + t + " VALUES (1, 'short', x'0102'), "
                   "(2, replace(hex(zeroblob(500)), '0', 'a'), "
                   "CAST(replace(hex(zeroblob(35000)), '0', 'z') AS BLOB)), "
                   "(3, replace(hex(zeroblob(50000)), '0', 'b'), NULL)";
  // For SQLite, hex(zeroblob(n)) yields 2n characters '0', which replace() turns into the wanted
  // letter: 500 gives 1000 'a', 35000 gives 70000 'z', 50000 gives 100000 'b'. PostgreSQL builds
  // the same values with repeat().
  Exec(c, {fill.c_str()});
  std::vector<std::vector<std::string>> rows;
  std::string select = "SELECT id, txt, bin FROM " + t + " ORDER BY id";
  ASSERT_EQ(s_.Query(c, select.c_str(), &rows, 10), ERR_SUCCESS) << s_.Messages(c)[0];
  ASSERT_EQ(rows.size(), 3u);
  // Compared whole, reported by size (the values are too long to print).
  EXPECT_EQ(rows[0][1], "short");
  EXPECT_EQ(rows[1][1].size(), 1000u);
  EXPECT_TRUE(rows[1][1] == std::string(1000, 'a'));
  EXPECT_EQ(rows[2][1].size(), 100000u);
  EXPECT_TRUE(rows[2][1] == std::string(100000, 'b'));
  EXPECT_EQ(rows[1][2].size(), 70000u);
  EXPECT_TRUE(rows[1][2] == std::string(70000, 'z'));
  // Only the first two bytes are compared, because the SQLite driver's BLOB cells are filled up
  // with zeros behind the value.
  EXPECT_EQ(rows[0][2].substr(0, 2), "\x01\x02");
  // Reading the oversized values must leave nothing behind on the cursor, such as a truncation
  // warning.
  EXPECT_TRUE(s_.Messages(c).empty());
  Exec(c, {("DROP TABLE " + t).c_str()});
}

TEST_P(OdbcReal, ShortFixedTextParameterPassesItsOwnLength) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  std::string t = Table("tf");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {("CREATE TABLE " + t + " (txt VARCHAR(20))").c_str()});
  ASSERT_EQ(ops()->Prepare(c, ("INSERT INTO " + t + " VALUES (?)").c_str()), ERR_SUCCESS);
  RowSet* p = MakeParams({{CT_CHAR, 12}});
  // "abc" and nine zeros fill the 12-byte CT_CHAR cell. The parameter must go out as 3 characters,
  // not 12; PostgreSQL text cannot hold zero bytes at all.
  SetCell(p, 0, "abc\0\0\0\0\0\0\0\0\0", 12);
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS) << s_.Messages(c)[0];
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, ("SELECT txt, LENGTH(txt) FROM " + t).c_str(), &rows), ERR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "abc");
  // Asks the database for its own count, so the check does not rest on how the client reads the
  // text back.
  EXPECT_EQ(rows[0][1], "3");
  Exec(c, {("DROP TABLE " + t).c_str()});
}

TEST_P(OdbcReal, MaxRowsTenOverTwentyFiveRows) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  std::string t = Table("tm");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {("CREATE TABLE " + t + " (i INTEGER)").c_str()});
  for (int i = 0; i < 25; ++i) {
    Exec(c, {("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ")").c_str()});
  }
  // Set before the Prepare and put back to 0 once the fetches are done, so the limit covers just
  // this query.
  odbc_Settings().maxRows = 10;
  ASSERT_EQ(ops()->Prepare(c, ("SELECT i FROM " + t + " ORDER BY i").c_str()), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  std::vector<uint16_t> counts;
  for (int k = 0; k < 4; ++k) {
    // A new, empty row set for each fetch, freed before the next one.
    RowSet rs{};
    ASSERT_EQ(ops()->Fetch(c, 4, &rs), ERR_SUCCESS);
    counts.push_back(rs.rowCount);
    RS_Free(&rs);
  }
  // The limit counts across fetches: 4 and 4 make 8, the third fetch is cut to 2 at the limit of
  // 10, and the fourth succeeds with no rows, which is how the end shows. The other 15 rows are
  // never delivered.
  EXPECT_EQ(counts, (std::vector<uint16_t>{4, 4, 2, 0}));
  odbc_Settings().maxRows = 0;
  Exec(c, {("DROP TABLE " + t).c_str()});
}

TEST_P(OdbcReal, ReadOnlyConnectionRefusesInsertAndServesSelect) {
  ConnHandle ro = 0;
  ASSERT_EQ(Connect(&ro, true), ERR_SUCCESS);
  CursorHandle c = s_.Cursor(ro);
  EXPECT_EQ(ops()->Prepare(c, "CREATE TABLE never_made (a INTEGER)"), ERR_IM916);
  // The table does not exist, yet the answer is the read-only code and not a missing table, and it
  // comes from Prepare, before anything is executed.
  EXPECT_EQ(ops()->Prepare(c, "INSERT INTO never_made VALUES (1)"), ERR_IM916);
  auto m = s_.Messages(c);
  // Two statements were refused but one message is expected: the first refusal's text must not
  // pile up under the second's.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("IM916"), std::string::npos);
  std::vector<std::vector<std::string>> rows;
  // The same cursor must still be usable after the refusals.
  EXPECT_EQ(s_.Query(c, "SELECT 1", &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1"}}));
  ops()->Disconnect(ro);
}

// The database's own read-only mode is set at connect: a write handed to the data source
// past the statement check (straight on the connection's HDBC) is refused by the database,
// on a read-only connection only; a SQLite connection of either kind cannot load an extension.
TEST_P(OdbcReal, ReadOnlyConnectionPutsTheDatabaseInReadOnlyMode) {
  // The writable connection comes first because it has to create the table that both connections
  // then write to.
  ConnHandle rw = 0;
  ASSERT_EQ(Connect(&rw), ERR_SUCCESS);
  CursorHandle c = s_.Cursor(rw);
  const std::string t = Table("tro");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {("CREATE TABLE " + t + " (a INTEGER)").c_str()});
  ConnHandle ro = 0;
  ASSERT_EQ(Connect(&ro, true), ERR_SUCCESS);
  const std::string insert = "INSERT INTO " + t + " VALUES (1)";
  // Runs sql on a statement handle of its own, made straight from the connection's HDBC, so
  // neither ops()->Prepare nor its read-only check is involved. Returns the ODBC return code with
  // the diagnostic text, which stays empty when there is none.
  auto direct = [&](ConnHandle conn, const std::string& sql) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocStmt(odbc_ConnHdbc(conn), &h), SQL_SUCCESS);
    SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                 SQL_NTS);
    SQLCHAR state[8] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Must come before SQLFreeStmt: dropping the statement discards its diagnostics with it.
    SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, h, state, &native, text, sizeof text - 1, &length);
    SQLFreeStmt(h, SQL_DROP);
    return std::make_pair(rc, std::string(reinterpret_cast<char*>(text)));
  };
  auto [roRc, roText] = direct(ro, insert);
  EXPECT_EQ(roRc, SQL_ERROR) << roText;
  // The two databases spell it differently: PostgreSQL speaks of a "read-only transaction", SQLite
  // of a "readonly database".
  EXPECT_TRUE(roText.find("read-only") != std::string::npos ||
              roText.find("readonly") != std::string::npos)
      << roText;
  // The same insert succeeds on the writable connection, which shows that the refusal above came
  // from the connection's mode and not from the statement or the table.
  EXPECT_EQ(direct(rw, insert).first, SQL_SUCCESS);
  if (std::string(GetParam()->name) == "SQLite") {
    for (ConnHandle conn : {rw, ro}) {
      auto [rc, text] = direct(conn, "SELECT load_extension('/nonexistent/x.so')");
      EXPECT_EQ(rc, SQL_ERROR);
      // The text matters more than the error, since the file does not exist and loading would fail
      // anyway. "not authorized" is SQLite's answer when extension loading is switched off, given
      // before it looks for the file.
      EXPECT_NE(text.find("not authorized"), std::string::npos) << text;
    }
  }
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  ops()->Disconnect(ro);
  ops()->Disconnect(rw);
}

TEST_P(OdbcReal, DisconnectWithPendingWorkLetsTheNextConnectionWrite) {
  ConnHandle setup = 0;
  ASSERT_EQ(Connect(&setup), ERR_SUCCESS);
  CursorHandle c = s_.Cursor(setup);
  std::string t = Table("tp");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {("CREATE TABLE " + t + " (a INTEGER)").c_str()});
  ops()->Disconnect(setup);

  // Switched on only after the setup connection is gone, so the table was created under
  // auto-commit and stays; only the first connection's insert is left pending.
  odbc_Settings().noAutoCommit = true;
  ConnHandle first = 0;
  ASSERT_EQ(Connect(&first), ERR_SUCCESS);
  c = s_.Cursor(first);
  Exec(c, {("INSERT INTO " + t + " VALUES (1)").c_str()});
  // The insert of 1 is still uncommitted here. The disconnect must succeed and roll it back; a
  // transaction left open would keep SQLite's write lock and block the second connection's insert.
  EXPECT_EQ(ops()->Disconnect(first), ERR_SUCCESS);
  odbc_Settings().noAutoCommit = false;

  ConnHandle second = 0;
  ASSERT_EQ(Connect(&second), ERR_SUCCESS);
  c = s_.Cursor(second);
  Exec(c, {("INSERT INTO " + t + " VALUES (2)").c_str()});
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, ("SELECT a FROM " + t).c_str(), &rows), ERR_SUCCESS);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"2"}})) << "the first insert rolled back";
  Exec(c, {("DROP TABLE " + t).c_str()});
  ops()->Disconnect(second);
}

TEST_P(OdbcReal, TransactionsCommitAndRollBack) {
  // Has to precede Connect, so that the connection starts with auto-commit off.
  odbc_Settings().noAutoCommit = true;
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  std::string t = Table("tt");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {("CREATE TABLE " + t + " (a INTEGER)").c_str()});
  // Creating a table is part of the transaction in both databases. Committed here, it is out of
  // reach of the rollback further down.
  ASSERT_EQ(ops()->Commit(s_.conn_), ERR_SUCCESS);
  Exec(c, {("INSERT INTO " + t + " VALUES (1)").c_str()});
  ASSERT_EQ(ops()->Commit(s_.conn_), ERR_SUCCESS);
  Exec(c, {("INSERT INTO " + t + " VALUES (2)").c_str()});
  ASSERT_EQ(ops()->Rollback(s_.conn_), ERR_SUCCESS);
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, ("SELECT a FROM " + t).c_str(), &rows), ERR_SUCCESS);
  // Row 1 was committed and row 2 rolled back; finding exactly row 1 proves both calls at once.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1"}}));
  Exec(c, {("DROP TABLE " + t).c_str()});
  // Auto-commit is off, so without this commit the drop would be undone when the connection closes
  // and the table would stay behind.
  ops()->Commit(s_.conn_);
}

TEST_P(OdbcReal, SyntaxErrorsLeaveTheDataSourcesText) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  ErrorCode rc = ops()->Prepare(c, "SELEKT nothing FROM nowhere");
  if (rc == ERR_SUCCESS) rc = ops()->Execute(c);  // some drivers prepare lazily
  // Either call may be the one that fails; the test asks only that the error surfaces by the end
  // of Execute.
  EXPECT_NE(rc, ERR_SUCCESS);
  auto m = s_.Messages(c);
  ASSERT_FALSE(m.empty());
  EXPECT_NE(m[0].find("SQLSTATE:"), std::string::npos) << m[0];
}

// What the drivers report for a duplicate key and a syntax error, as this system's states:
// PostgreSQL's 23505 and 42601 are 23000 and 37000; the SQLite driver reports S1000 for both
// (with its text), which stands.
TEST_P(OdbcReal, ConstraintAndSyntaxErrorsCarryTheirOdbc2States) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  std::string t = Table("ts");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  // The list runs in order, so the table exists by the time the row goes in. That row is the one
  // the first case below duplicates.
  Exec(c, {("CREATE TABLE " + t + " (a INTEGER PRIMARY KEY)").c_str(),
           ("INSERT INTO " + t + " VALUES (1)").c_str()});
  const struct {
    std::string sql;
    const char* pgTag;
    const char* pgText;
    const char* sqliteText;
  } cases[] = {
      {"INSERT INTO " + t + " VALUES (1)", "[SQLSTATE:23000]", "duplicate key",
       "UNIQUE constraint failed"},
      {"SELEC a FROM " + t, "[SQLSTATE:37000]", "syntax error", "syntax error"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sql);
    ErrorCode rc = ops()->Prepare(c, tc.sql.c_str());
    // The duplicate key can only show when the insert runs, while the syntax error may show at
    // either call, so both cases go through the same two steps.
    if (rc == ERR_SUCCESS) rc = ops()->Execute(c);
    EXPECT_NE(rc, ERR_SUCCESS);
    auto m = s_.Messages(c);
    ASSERT_FALSE(m.empty());
    EXPECT_NE(m[0].find(b_->pg ? tc.pgText : tc.sqliteText), std::string::npos) << m[0];
    // The state is looked for together with its tag and brackets, so digits elsewhere in the
    // message cannot match by accident.
    EXPECT_NE(m[0].find(b_->pg ? tc.pgTag : "[SQLSTATE:S1000]"), std::string::npos) << m[0];
  }
  Exec(c, {("DROP TABLE " + t).c_str()});
}

TEST_P(OdbcReal, CatalogInformationAndNativeSql) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  std::string t = Table("tc");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {("CREATE TABLE " + t + " (a INTEGER PRIMARY KEY, b VARCHAR(10))").c_str()});
  CatalogArgs4 all{nullptr, nullptr, nullptr, nullptr};  // none given: every table
  ASSERT_EQ(ops()->DDTables(c, &all), ERR_SUCCESS) << s_.Messages(c)[0];
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.FetchAll(c, &rows, 50), ERR_SUCCESS);
  bool found = false;
  // The third column of an ODBC table list is the table name. The size test guards the index
  // against a shorter row.
  for (const auto& r : rows) found = found || (r.size() > 2 && r[2] == t);
  EXPECT_TRUE(found) << "every table listed, " << t << " among them (" << rows.size() << " rows)";
  CatalogArgs4 cols{nullptr, nullptr, const_cast<char*>(t.c_str()), nullptr};
  rows.clear();
  ASSERT_EQ(ops()->DDColumns(c, &cols), ERR_SUCCESS);
  ASSERT_EQ(s_.FetchAll(c, &rows), ERR_SUCCESS);
  // One row for each of the table's two columns.
  EXPECT_EQ(rows.size(), 2u);
  rows.clear();
  ASSERT_EQ(ops()->DDTypeInfo(c, 0), ERR_SUCCESS);
  ASSERT_EQ(s_.FetchAll(c, &rows, 20), ERR_SUCCESS);
  EXPECT_GT(rows.size(), 3u);
  // The whole keyword list, as long as the data source's own answer.
  SQLCHAR direct[8192] = {};
  SQLSMALLINT directLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(
      ::SQLGetInfo(odbc_ConnHdbc(s_.conn_), SQL_KEYWORDS, direct, sizeof direct, &directLength)));
  std::string keywords(8192, '\0');
  uint16_t length = 0;
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcText(SQL_KEYWORDS), keywords.data(), 8192, &length),
            ERR_SUCCESS);
  EXPECT_EQ(length, directLength);
  EXPECT_STREQ(keywords.c_str(), reinterpret_cast<char*>(direct));
  // The largest buffer the agent protocol carries is more than SQLGetInfo's length takes.
  std::string whole(65535, '\0');
  // SQLGetInfo takes its buffer length as a signed 16-bit number, at most 32767; 65535 passed on
  // as it is would turn into -1. The answer must equal the one read into the smaller buffer.
  ASSERT_EQ(ops()->GetInfo(s_.conn_, INFO_OdbcText(SQL_KEYWORDS), whole.data(), 65535, &length),
            ERR_SUCCESS)
      << testing::PrintToString(s_.Messages(s_.conn_));
  EXPECT_EQ(length, directLength);
  EXPECT_STREQ(whole.c_str(), reinterpret_cast<char*>(direct));
  char name[64] = {};
  ASSERT_EQ(
      ops()->GetInfo(s_.conn_, INFO_OdbcText(SQL_DATA_SOURCE_NAME), name, sizeof name, &length),
      ERR_SUCCESS);
  EXPECT_STREQ(name, b_->pg ? "pg" : "default");
  // {fn UCASE(...)} is ODBC's escape syntax, which a driver rewrites into its own SQL. The
  // rewritten text differs by driver, so only its presence is checked.
  char native[256] = {};
  ErrorCode rc =
      ops()->NativeSql(s_.conn_, "SELECT {fn UCASE('a')}", native, sizeof native, &length);
  if (b_->pg) {
    EXPECT_EQ(rc, ERR_SUCCESS);
    EXPECT_GT(length, 0);
  } else {
    EXPECT_EQ(rc, ERR_S1C00);  // this driver's SQLNativeSql ends its caller
  }
  Exec(c, {("DROP TABLE " + t).c_str()});
}

TEST_P(OdbcReal, InitialSqlFileRunsOnConnect) {
  std::string t = Table("ti");
  // The backend's name is part of the file name because both runs of this test share the folder.
  std::string path = Env().ini.folder + "/init-" + b_->name + ".sql";
  {
    std::ofstream f(path);
    // Covers what the file reader has to handle: a # comment line, CRLF and LF endings, a
    // statement spread over two lines, a query whose rows nobody fetches, and a last statement
    // without its semicolon. The file is closed at the end of this block, so its text is on disk
    // before the connect.
    f << "# made by the initial SQL file\r\nCREATE TABLE " << t << "\n (a INTEGER);\r\n"
      << "SELECT COUNT(*) FROM " << t << ";\n"
      << "INSERT INTO " << t << " VALUES (7);\n"
      << "INSERT INTO " << t << " VALUES (8)";  // unterminated, no final newline
  }
  // Cuts off the four characters ".sql": the setting takes the path without the extension, so
  // "init-Pg.sql" is given as "init-Pg".
  std::string option = path.substr(0, path.size() - 4);
  odbc_Settings().initSql = option;
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  // Cleared right after the connect, so a later connection does not run the file and its CREATE
  // TABLE again.
  odbc_Settings().initSql.clear();
  CursorHandle c = s_.Cursor();
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, ("SELECT a FROM " + t).c_str(), &rows), ERR_SUCCESS) << s_.Messages(c)[0];
  // 7 shows that the statements after the query still ran; the missing 8 shows that the
  // unterminated last statement is not executed.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"7"}}));
  Exec(c, {("DROP TABLE " + t).c_str()});
}

// SQLite keeps any value in any column: numbers reach the client as the driver's text (the
// least 64-bit integer, a text in an INTEGER column, the largest double's own digits), a
// timestamp with its fraction in its cell, and a TIMESTAMP column holding a time travels as
// the texts of its rows; a 64-bit integer parameter reaches SQLite as an integer.
class OdbcRealSqlite : public OdbcReal {};

TEST_P(OdbcRealSqlite, ValuesTravelAsTheDriverGivesThem) {
  ASSERT_EQ(Connect(), ERR_SUCCESS);
  CursorHandle c = s_.Cursor();
  const std::string t = Table("sv");
  Exec(c, {("DROP TABLE " + t).c_str()}, true);
  Exec(c, {("CREATE TABLE " + t + " (k INTEGER, i INTEGER, d DOUBLE, ts TIMESTAMP)").c_str(),
           ("INSERT INTO " + t + " VALUES (1, -9223372036854775808, 1.7976931348623157e308, " +
            "'1999-12-31 00:00:01.398758')").c_str(),
           ("INSERT INTO " + t + " VALUES (2, 'abc', 0.25, '2001-01-02 03:04:05')").c_str()});
  // k sets the order without being selected, so in the row set column 0 is i, 1 is d and 2 is ts.
  ASSERT_EQ(ops()->Prepare(c, ("SELECT i, d, ts FROM " + t + " ORDER BY k").c_str()),
            ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS);
  RowSet rs{};
  ASSERT_EQ(ops()->Fetch(c, 5, &rs), ERR_SUCCESS);
  ASSERT_EQ(rs.rowCount, 2);
  EXPECT_EQ(CellText(rs, 0, 0), "-9223372036854775808");
  EXPECT_EQ(CellText(rs, 1, 0), "abc");
  // Fifteen digits round the largest double up. Read back as a number this text would overflow,
  // which is why it has to reach the client as text.
  EXPECT_EQ(CellText(rs, 0, 1), "1.79769313486232e+308");
  EXPECT_EQ(CellText(rs, 1, 1), "0.25");
  ASSERT_EQ(rs.columns[2].type, CT_TIMESTAMP);
  RsTimestamp ts{};
  // Copied out of the cell's raw bytes into a proper structure, so the cell's alignment does not
  // matter.
  std::memcpy(&ts, RS_Cell(&rs, 0, 2), sizeof ts);
  EXPECT_EQ(ts.year, 1999);
  EXPECT_EQ(ts.second, 1);
  // The fraction counts billionths of a second: .398758 is 398758000.
  EXPECT_EQ(ts.fraction, 398758000u);
  RS_Free(&rs);

  // One value that is not a timestamp changes how the whole column travels: the untouched second
  // row now arrives as text too, not as a timestamp cell.
  Exec(c, {("UPDATE " + t + " SET ts = '12:34:56' WHERE k = 1").c_str()});
  std::vector<std::vector<std::string>> rows;
  ASSERT_EQ(s_.Query(c, ("SELECT ts FROM " + t + " ORDER BY k").c_str(), &rows, 5), ERR_SUCCESS);
  const std::vector<std::vector<std::string>> texts = {{"12:34:56"}, {"2001-01-02 03:04:05"}};
  EXPECT_EQ(rows, texts);
  // A text longer than any timestamp comes whole.
  const std::string longText(300, 'x');
  Exec(c, {("UPDATE " + t + " SET ts = '" + longText + "' WHERE k = 2").c_str()});
  // rows is reused for each query and emptied first, so that it holds the new result alone.
  rows.clear();
  ASSERT_EQ(s_.Query(c, ("SELECT ts FROM " + t + " ORDER BY k").c_str(), &rows, 5), ERR_SUCCESS);
  const std::vector<std::vector<std::string>> whole = {{"12:34:56"}, {longText}};
  EXPECT_EQ(rows, whole);

  ASSERT_EQ(ops()->Prepare(c, "SELECT typeof(?), ?"), ERR_SUCCESS);
  // The client's value is a text cell, and the binding says it is to be passed as a 64-bit integer
  // of up to 19 digits. typeof(?) then reports what SQLite actually received.
  const ParamBinding big[] = {{SQL_BIGINT, SQL_C_SBIGINT, 19, 0, PB_INPUT},
                              {SQL_BIGINT, SQL_C_SBIGINT, 19, 0, PB_INPUT}};
  ASSERT_EQ(ops()->BindParams(c, 2, big), ERR_SUCCESS);
  RowSet* p = MakeParams({{CT_CSTRING, 24}, {CT_CSTRING, 24}});
  // This is 2^53 + 1, the first whole number a double cannot hold. A detour through floating point
  // would return 9007199254740992.
  ASSERT_EQ(RS_SetString(p, 0, 0, "9007199254740993"), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(p, 0, 1, "9007199254740993"), ERR_SUCCESS);
  ASSERT_EQ(ops()->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops()->Execute(c), ERR_SUCCESS) << s_.Messages(c)[0];
  rows.clear();
  ASSERT_EQ(s_.FetchAll(c, &rows), ERR_SUCCESS);
  const std::vector<std::vector<std::string>> integer = {{"integer", "9007199254740993"}};
  EXPECT_EQ(rows, integer);
  Exec(c, {("DROP TABLE " + t).c_str()});
}

// PostgreSQL holds its columns to their types: the SQLite driver's rows only.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcRealSqlite, ::testing::Values(&kSqlite),
                         [](const ::testing::TestParamInfo<const Backend*>& i) {
                           return std::string(i.param->name);
                         });
// Parameterised tests belong to the class they are written for, so OdbcRealSqlite does not run
// these again although it derives from OdbcReal.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcReal, ::testing::Values(&kSqlite, &kPg),
                         [](const ::testing::TestParamInfo<const Backend*>& p) {
                           return std::string(p.param->name);
                         });

// --- connect failures ---

TEST(OdbcRealConnect, UnknownDataSourceAnswersIm002WithoutADefault) {
  std::string reason;
  if (!EnsureIni(false, &reason)) GTEST_SKIP() << reason;
  // unixODBC keeps what it read of odbc.ini for the life of the process, so the case without
  // [default] runs in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "threadsafe" style starts the binary anew and runs this test from its top, so the child
  // makes its own ini files and removes them itself before _exit, which skips the normal clean-up.
  // Status 0 means that both the code and the text matched; the line on stderr shows what came
  // instead.
  EXPECT_EXIT(
      {
        odbcini_UseNoDefault(Env().ini);
        odbc_Reset();
        OdbcSession s;
        s.Init();
        ErrorCode rc = s.Connect("no_such_source");
        auto m = s.Messages(s.env_);
        bool text = !m.empty() && m[0].find("IM002") != std::string::npos;
        std::fprintf(stderr, "code %d text %s\n", rc, m.empty() ? "" : m[0].c_str());
        s.Close();
        odbc_Reset();
        odbcini_Remove(&Env().ini);  // this process's own copy of the files
        ::_exit(rc == ERR_IM002 && text ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "code 2 text");
  // With [default], unixODBC serves an unknown name with it.
  odbc_Reset();
  // Back in the parent process, whose files still have [default]: the same unknown name must now
  // connect.
  OdbcSession s;
  s.Init();
  EXPECT_EQ(s.Connect("no_such_source"), ERR_SUCCESS);
  s.Close();
  odbc_Reset();
}

TEST(OdbcRealConnect, WrongPostgresPasswordAnswersItsCodeWithTheTextOnTheEnvironment) {
  std::string reason;
  if (!EnsureIni(true, &reason)) GTEST_SKIP() << reason;
  odbc_Reset();
  OdbcSession s;
  s.Init();
  ErrorCode rc = s.Connect("pg", "postgres", "wrong-password");
  EXPECT_NE(rc, ERR_SUCCESS);
  EXPECT_TRUE(rc == ERR_08001 || rc == ERR_28000 || rc == ERR_08004) << rc;
  // A failed connect leaves no connection to ask, so the text is read from the environment handle.
  auto m = s.Messages(s.env_);
  ASSERT_FALSE(m.empty());
  EXPECT_NE(m[0].find("password"), std::string::npos) << m[0];
  s.Close();
  odbc_Reset();
}

TEST(OdbcRealShutdown, HookEndsThePostgresBackends) {
  std::string reason;
  if (!EnsureIni(true, &reason)) GTEST_SKIP() << reason;
  PgServer* pg = pgfix_Shared();
  odbc_Reset();
  OdbcSession s;
  s.Init();
  ConnHandle a = 0, b = 0;
  ASSERT_EQ(s.Connect("pg", "postgres", kPgFixturePassword, false, &a), ERR_SUCCESS);
  ASSERT_EQ(s.Connect("pg", "postgres", kPgFixturePassword, false, &b), ERR_SUCCESS);
  // Counts client sessions and leaves out the one asking, since each psql call opens a backend of
  // its own that would otherwise be in the figure.
  const std::string count =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
      "AND pid <> pg_backend_pid()";
  std::string before, after;
  // Taken after both connects, so the figure includes their two backends and the hook must bring
  // it down by exactly 2.
  ASSERT_TRUE(pgfix_Psql(*pg, count, &before));
  odbc_ShutdownHook();
  // Backends end asynchronously after the disconnect; wait a bounded while.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(pgfix_Psql(*pg, count, &after));
    if (std::stoi(after) <= std::stoi(before) - 2) break;
    ::usleep(50000);
  }
  EXPECT_EQ(std::stoi(after), std::stoi(before) - 2) << before << " -> " << after;
  // The session is closed in the usual way even though the hook has already ended its connections.
  s.Close();
  odbc_Reset();
}

// --- the contract conformance suite on both drivers ---

void FillSqlite(ConnectParams*) {}
// Each field gets a copy made for it, not a pointer to a literal. FillSqlite sets nothing, which
// leads to the default data source.
void FillPg(ConnectParams* p) {
  p->database = ut_TryStrDup("pg");
  p->user = ut_TryStrDup("postgres");
  p->password = ut_TryStrDup(kPgFixturePassword);
}
void SetUpSqlite() {
  std::string reason;
  // Fails instead of skipping: the SQLite driver is required for these tests, PostgreSQL is not.
  ASSERT_TRUE(EnsureIni(false, &reason)) << reason;
  odbc_Reset();
  odbc_Configure(nullptr);
}
// Written by SetUpPg and read by FillPgOrDefault, so the set-up has to run before the parameters
// are filled. SetUpPg assigns it anew on each call.
bool g_pgSkipped = false;
void SetUpPg() {
  std::string reason;
  g_pgSkipped = !EnsureIni(true, &reason);
  if (g_pgSkipped) {
    // The suite's set-up still connects; it reaches the SQLite default, and the skip
    // recorded here keeps the test body from running.
    EnsureIni(false, &reason);
    // Takes the reason from the server fixture, because the second EnsureIni call was handed the
    // same string and may have changed it.
    GTEST_SKIP() << "PostgreSQL could not start: " << pgfix_Shared()->reason;
  }
  odbc_Reset();
  odbc_Configure(nullptr);
}
void FillPgOrDefault(ConnectParams* p) {
  // After a skip the parameters stay as they came, so the suite's connect does not ask for the
  // PostgreSQL source that could not be started.
  if (!g_pgSkipped) FillPg(p);
}
void TearDownOdbc() {
  odbc_Reset();
}

// The shared suite knows a back end only through this record: it gets the driver table, the set-up
// and tear-down, and the function that fills the connect parameters.
const ConformanceTarget kConformSqlite = {"OdbcSqlite",  &odbc_Ops,   &SetUpSqlite,
                                          &TearDownOdbc, &FillSqlite, false};
const ConformanceTarget kConformPg = {"OdbcPostgres", &odbc_Ops,        &SetUpPg,
                                      &TearDownOdbc,  &FillPgOrDefault, false};
INSTANTIATE_TEST_SUITE_P(Odbc, DriverConformance, ::testing::Values(&kConformSqlite, &kConformPg),
                         ConformanceName);

}  // namespace
}  // namespace vtr
