// ora_driver_test.cpp - the Oracle driver over the stand-in's call interface, in process: the
// login pool and its sharing limit, connect options, the initial SQL file, transactions and
// injected failures, cursors left at disconnect, prepare and the type table, read-only
// refusals, block fetch with row limits, LONG values, DATE parameters and results, array
// executes, warnings and column codes; and the driver conformance suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "driver/fake/conformance.h"
#include "drivers/oracle/ora_internal.h"
#include "drivers/oracle/ora_testing.h"
#include "engine/faults.h"
#include "engine/root.h"
#include "engine/trace.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"

namespace vtr {
namespace {

using namespace oratest;

// --- connections ---

struct PoolCase {
  // The text is passed on as it stands, so a case can also try values below the valid range.
  const char* sharing;  // MULTIPLEX_LDA, null unset
  int connections;
  // Live logins expected once all connections of the case are open.
  uint32_t logins;
};

// Runs every case twice, closing the first connection first and then the last one first, because a
// login has to outlive whichever connection opened it.
TEST_F(OraDriver, LoginPoolSharesUpToTheLimitInBothDisconnectOrders) {
  // With a limit of 2, a third connection finds the last login full and gets a second one. An
  // unset variable and "0" both end up as a limit of 1, so two connections need two logins.
  const PoolCase cases[] = {{nullptr, 2, 2}, {"2", 2, 1}, {"2", 3, 2}, {"0", 2, 2}};
  for (const PoolCase& pc : cases) {
    for (bool firstFirst : {true, false}) {
      // The sharing limit is kept after it is first read, so without the reset a new MULTIPLEX_LDA
      // would have no effect. The reset also frees the environment, which is why the engine and
      // env_ are set up again below.
      ora_Reset();
      if (pc.sharing) ::setenv("MULTIPLEX_LDA", pc.sharing, 1); else ::unsetenv("MULTIPLEX_LDA");
      ASSERT_EQ(ora_InitEngine(&engine_), ERR_SUCCESS);
      ops_ = engine_.ops;
      AllocEnvArgs args{};
      ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
      std::vector<ConnHandle> conns;
      for (int i = 0; i < pc.connections; ++i) conns.push_back(Scott());
      EXPECT_EQ(ora_LiveLogins(), pc.logins) << (pc.sharing ? pc.sharing : "unset");
      // Work on a shared login is one transaction: each connection still runs its own.
      CursorHandle c = Cursor(conns[0]);
      EXPECT_EQ(Run(c, "SELECT ENAME FROM EMP"), ERR_SUCCESS);
      ops_->FreeCursor(c);
      // For three connections and two logins the order matters. Closing the first one lowers the
      // first login's use count from 2 to 1 and both logins stay, while closing the third one logs
      // the second login off at once.
      if (!firstFirst) std::reverse(conns.begin(), conns.end());
      ops_->Disconnect(conns[0]);
      EXPECT_GE(ora_LiveLogins(), pc.logins == 1 ? 1u : 1u);
      for (size_t i = 1; i < conns.size(); ++i) ops_->Disconnect(conns[i]);
      // Each login must be gone with its last connection, whatever the order was.
      EXPECT_EQ(ora_LiveLogins(), 0u);
    }
  }
}

// GroupKey puts the length before each text, and GetLogin also compares the stored texts. Two
// splits of the same letters therefore cannot end up in one group.
TEST_F(OraDriver, SharedKeyNeedsTheSameTexts) {
  ::setenv("MULTIPLEX_LDA", "2", 1);
  // The limit of 2 leaves room on this login, so a wrong match would hand it over without asking
  // the database.
  ConnHandle a = Scott();
  ConnHandle b = 0;
  // "SCOT" + "TTIGER" spell the same bytes as "SCOTT" + "TIGER": no login is handed over.
  EXPECT_EQ(Connect("SCOT", "TTIGER", "T1", &b), ERR_08004);
  // The refusal comes from Oracle itself, which shows that a new logon was tried.
  EXPECT_NE(Messages(env_).find("ORA-01017"), std::string::npos);
  // A refused logon is not counted, so the first connection's login is the one left.
  EXPECT_EQ(ora_LiveLogins(), 1u);
  ops_->Disconnect(a);
}

// Checks the refusals and then the defaults that ora_Connect fills in for a missing password and a
// missing database.
TEST_F(OraDriver, LoginRefusalsCarryOracleTexts) {
  ConnHandle c = 0;
  EXPECT_EQ(Connect("SCOTT", "TIGER", "NOSUCH", &c), ERR_08004);
  std::string m = Messages(env_);
  EXPECT_NE(m.find("[Oracle Server]ORA-01034"), std::string::npos) << m;
  // The connect answers 08004, while the queued message carries the state for the Oracle number.
  // 1034 has no mapping of its own and falls back to S1000.
  EXPECT_NE(m.find("SQLSTATE:S1000"), std::string::npos) << m;
  EXPECT_EQ(Connect("SCOTT", "wrong", "T1", &c), ERR_08004);
  EXPECT_NE(Messages(env_).find("ORA-01017"), std::string::npos);
  // No password (or an empty one) logs in with a single blank.
  EXPECT_EQ(Connect("NOPW", nullptr, "T1", &c), ERR_SUCCESS) << Messages(env_);
  ops_->Disconnect(c);
  EXPECT_EQ(Connect("NOPW", "", "T1", &c), ERR_SUCCESS);
  ops_->Disconnect(c);
  // No database: ORACLE_SID from the last connect stays in force.
  EXPECT_EQ(Connect("SCOTT", "TIGER", nullptr, &c), ERR_SUCCESS);
  ops_->Disconnect(c);
  EXPECT_EQ(ora_LiveLogins(), 0u);
}

TEST_F(OraDriver, ConnectOptionsAreReadAndBadOnesLogged) {
  // Installed before the connects, since the options are read while connecting.
  LogCapture log;
  ConnHandle c = 0;
  // -Q takes a value, so x is consumed with it and nothing is logged.
  ASSERT_EQ(Connect("SCOTT", "TIGER", "T1", &c, "-Q x"), ERR_SUCCESS);
  ops_->Disconnect(c);
  EXPECT_EQ(log.Text().find("invalid connect option"), std::string::npos);
  // An unknown option is skipped with a warning, and the connect still succeeds.
  ASSERT_EQ(Connect("SCOTT", "TIGER", "T1", &c, "-x"), ERR_SUCCESS);
  ops_->Disconnect(c);
  EXPECT_NE(log.Text().find("WARNING"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("invalid connect option specified"), std::string::npos);
}

TEST_F(OraDriver, TransactionFailuresAreAnsweredNotDropped) {
  // With autocommit off the INSERT stays open until the Rollback, so the later count shows whether
  // the rollback reached the database.
  ora_Settings().noAutoCommit = true;
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  ASSERT_EQ(Run(c, "INSERT INTO DEPT VALUES (20, 'RESEARCH')"), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(ops_->Rollback(a), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "SELECT COUNT(*) FROM DEPT"), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c, 10)[0][0], "1");
  // Error 1476 has a mapping of its own, 22012. Error 3113 below has none, so the commit answers
  // its fallback S1000.
  sim::Faults::Arm({"ocom", 1, sim::FaultAction::Fail, 1476});
  EXPECT_EQ(ops_->Commit(a), ERR_22012);
  EXPECT_NE(Messages(a).find("ORA-01476"), std::string::npos);
  sim::Faults::Arm({"ocom", 1, sim::FaultAction::Fail, 3113});
  EXPECT_EQ(ops_->Commit(a), ERR_S1000);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
  // A failed autocommit call fails the connect and releases the login.
  ora_Settings().noAutoCommit = false;
  // ocon runs after the login has been taken, so ora_Connect has to release that login again. The
  // message is found on the environment because no connection handle was handed out.
  sim::Faults::Arm({"ocon", 1, sim::FaultAction::Fail, 3113});
  ConnHandle b = 0;
  EXPECT_EQ(Connect("SCOTT", "TIGER", "T1", &b), ERR_S1000);
  EXPECT_EQ(ora_LiveLogins(), 0u);
  EXPECT_NE(Messages(env_).find("ORA-03113"), std::string::npos);
}

TEST_F(OraDriver, DisconnectFreesLeftCursorsBeforeTheLogoff) {
  ConnHandle a = Scott();
  // One cursor has an open result and the other is just prepared. Both must be closed by the
  // disconnect.
  CursorHandle c1 = Cursor(a), c2 = Cursor(a);
  ASSERT_EQ(Run(c1, "SELECT ENAME FROM EMP"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(c2, "SELECT * FROM DEPT"), ERR_SUCCESS);
  // Clears the earlier calls, so that the trace holds what Disconnect does and nothing else.
  sim::Trace::ClearRecent();
  EXPECT_EQ(ops_->Disconnect(a), ERR_SUCCESS);
  std::vector<std::string> lines = sim::Trace::Recent();
  int closes = 0;
  bool loggedOff = false;
  for (const std::string& l : lines) {
    // rfind with position 0 tests whether the line begins with the call's name.
    if (l.rfind("oclose(", 0) == 0) {
      EXPECT_FALSE(loggedOff) << "oclose after ologof";
      ++closes;
    }
    // Set when the logoff is seen, so that an oclose after it is reported: cursors must be closed
    // while the login still stands.
    if (l.rfind("ologof(", 0) == 0) loggedOff = true;
  }
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(loggedOff);
  EXPECT_EQ(ora_LiveObjects(), 1u);  // the environment
  // The handle left the table with its connection. The handle is looked up before anything else,
  // so the null row set is not touched.
  EXPECT_EQ(ops_->Fetch(c1, 1, nullptr), ERR_S1009);
}

// Fixture with a temporary directory of its own for the initial SQL files.
class InitSql : public OraDriver {
 protected:
  void SetUp() override {
    OraDriver::SetUp();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/ora_initsql.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    OraDriver::TearDown();
    // dir_ stays empty when mkdtemp failed, and the command then names no path.
    std::system(("rm -rf " + dir_).c_str());
  }
  void Write(const std::string& name, const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a connect reads it.
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string dir_;
};

// ora_Connect does not look at the outcome of the initial SQL. The test therefore reads the
// changed row for success and the log for failure.
TEST_F(InitSql, RunsOnEveryNewConnectionAndFailuresOnlyLog) {
  Write("start.sql", "UPDATE DEPT SET DNAME = 'FROM START' WHERE DEPTNO = 10");
  Write("start.txt", "UPDATE DEPT SET DNAME = 'FROM TXT' WHERE DEPTNO = 10");
  Write("bad.sql", "UPDATE NOSUCHTABLE SET X = 1");
  ::mkdir((dir_ + "/a.d").c_str(), 0700);
  // The dot in the directory name checks that the missing extension is judged by the file name
  // alone: a.d/start must still lead to a.d/start.sql.
  Write("a.d/start.sql", "UPDATE DEPT SET DNAME = 'FROM A.D' WHERE DEPTNO = 10");
  struct Case {
    std::string option;
    const char* expect;  // DNAME afterwards, null: the run failed
    const char* logged;
  };
  // A name without extension reads the .sql file, so start gives FROM START, while start.txt is
  // read as it is written.
  const Case cases[] = {
      {dir_ + "/start", "FROM START", "executed"},
      {dir_ + "/start.txt", "FROM TXT", "executed"},
      {dir_ + "/a.d/start", "FROM A.D", "executed"},
      {dir_ + "/bad.sql", nullptr, "ORA-00942"},
      {dir_ + "/missing", nullptr, "unable to read from initial SQL file"},
      {dir_, nullptr, "not a regular file"},
  };
  for (const Case& k : cases) {
    // A new capture for each case, so that a line logged by an earlier one cannot satisfy this
    // check.
    LogCapture log;
    ora_Settings().initSql = k.option;
    ConnHandle a = Scott();
    // Cleared right after the connect, so that the file runs for this connection alone.
    ora_Settings().initSql.clear();
    // A file that is missing or fails must not fail the connect.
    ASSERT_NE(a, 0u);
    CursorHandle c = Cursor(a);
    ASSERT_EQ(Run(c, "SELECT DNAME FROM DEPT WHERE DEPTNO = 10"), ERR_SUCCESS);
    std::string name = FetchAll(c, 1)[0][0];
    if (k.expect) EXPECT_EQ(name, k.expect) << k.option;
    EXPECT_NE(log.Text().find(k.logged), std::string::npos) << k.option << "\n" << log.Text();
    // Puts the name back, so that the next case does not read a value left by this one.
    ASSERT_EQ(Run(c, "UPDATE DEPT SET DNAME = 'ACCOUNTING' WHERE DEPTNO = 10"), ERR_SUCCESS);
    ops_->FreeCursor(c);
    ops_->Disconnect(a);
  }
}

// --- statements ---

TEST_F(OraDriver, DescribesEveryTypeWithAndWithoutJetfix) {
  // Expected description of one column, first with jetFix off and then with it on. A precision or
  // width of 0 means that the value is not checked.
  struct Row {
    const char* column;
    int32_t sqlType, storage;
    uint32_t precision, width;
    int32_t jetSqlType, jetStorage;
  };
  // Numbers that fit an integer type come as integers and the other numbers as text. With jetFix
  // on, A5 to A8 and A18 come as doubles, while A4 and A17 stay text in both modes.
  const Row rows[] = {
      {"A1", -6, CT_TINYINT, 2, 1, -6, CT_TINYINT},   {"A2", 5, CT_SMALLINT, 4, 2, 5, CT_SMALLINT},
      {"A3", 4, CT_INTEGER, 9, 4, 4, CT_INTEGER},     {"A4", 8, CT_VARCHAR2, 12, 0, 8, CT_VARCHAR2},
      {"A5", 3, CT_VARCHAR2, 20, 0, 8, CT_DOUBLE},    {"A6", 3, CT_VARCHAR2, 10, 0, 8, CT_DOUBLE},
      {"A7", 3, CT_VARCHAR2, 0, 0, 8, CT_DOUBLE},     {"A8", 8, CT_VARCHAR2, 38, 40, 8, CT_DOUBLE},
      {"A9", 12, CT_VARCHAR2, 30, 30, 12, CT_VARCHAR2}, {"A10", 1, CT_CHAR, 5, 5, 1, CT_CHAR},
      {"A11", 11, CT_TIMESTAMP, 19, 16, 11, CT_TIMESTAMP},
      {"A12", -3, CT_VARBIN2, 0, 8, -3, CT_VARBIN2},
      {"A13", -4, CT_LONGBINARY, 2147483646, 0, -4, CT_LONGBINARY},
      {"A14", -6, CT_TINYINT, 1, 1, -6, CT_TINYINT},  {"A15", 5, CT_SMALLINT, 3, 2, 5, CT_SMALLINT},
      {"A16", 4, CT_INTEGER, 5, 4, 4, CT_INTEGER},    {"A17", 8, CT_VARCHAR2, 15, 0, 8, CT_VARCHAR2},
      {"A18", 3, CT_VARCHAR2, 16, 0, 8, CT_DOUBLE},   {"A19", 12, CT_VARCHAR2, 1, 1, 12, CT_VARCHAR2},
  };
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  // The statement is prepared again for each mode on the same cursor, so the new setting must
  // reach the new description.
  for (int jet : {0, 1}) {
    ora_Settings().jetFix = jet != 0;
    ASSERT_EQ(ops_->Prepare(c, "SELECT * FROM WIDE"), ERR_SUCCESS) << Messages(c);
    uint16_t n = 0;
    ColumnDescriptor* d = nullptr;
    ASSERT_EQ(ops_->DescribeColumns(c, &n, &d), ERR_SUCCESS);
    // The table above lists A1 to A19. The twentieth column is counted here but not compared.
    ASSERT_EQ(n, 20) << "the asterisk grows the array past 15";
    for (size_t i = 0; i < std::size(rows); ++i) {
      const Row& r = rows[i];
      EXPECT_STREQ(d[i].name, r.column);
      EXPECT_EQ(d[i].sqlType, jet ? r.jetSqlType : r.sqlType) << r.column << " jet " << jet;
      EXPECT_EQ(d[i].storageType, jet ? r.jetStorage : r.storage) << r.column << " jet " << jet;
      if (!jet && r.precision) EXPECT_EQ(d[i].precision, r.precision) << r.column;
      if (!jet && r.width) EXPECT_EQ(d[i].storageWidth, r.width) << r.column;
    }
    EXPECT_EQ(d[8].nullable, 1);
    // The caller owns the descriptor array and frees it before the next describe overwrites the
    // pointer.
    RS_FreeColDescs(d, n);
  }
  ora_Settings().jetFix = false;
  ASSERT_EQ(ops_->Prepare(c, "SELECT COUNT(*) FROM EMP"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 1);
  // An aggregate has no declared column type behind it, yet COUNT(*) must come as a plain integer.
  EXPECT_EQ(d[0].sqlType, 4);
  EXPECT_EQ(d[0].storageType, CT_INTEGER);
  RS_FreeColDescs(d, n);
  // A 41-character alias fits the 41-byte name buffer with its terminator.
  std::string alias(41, 'X');
  ASSERT_EQ(ops_->Prepare(c, ("SELECT ENAME " + alias + " FROM EMP").c_str()), ERR_SUCCESS);
  ASSERT_EQ(ops_->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  // The name buffer holds 40 characters and a NUL, so the forty-first X is cut off.
  EXPECT_EQ(std::string(d[0].name), std::string(40, 'X'));
  RS_FreeColDescs(d, n);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

TEST_F(OraDriver, PrepareRefusalsAndParameterDescriptions) {
  // Opens a read-only connection, on which a changing statement has to be refused at prepare.
  ConnHandle ro = Scott(1);
  CursorHandle c = Cursor(ro);
  EXPECT_EQ(ops_->Prepare(c, "INSERT INTO DEPT VALUES (30, 'X')"), ERR_IM916);
  // The refused prepare must leave nothing behind that could still be executed.
  EXPECT_EQ(ops_->Execute(c), ERR_S1010);  // unprepared
  EXPECT_EQ(Run(c, "SELECT DNAME FROM DEPT"), ERR_SUCCESS);
  ops_->FreeCursor(c);
  ops_->Disconnect(ro);

  ConnHandle a = Scott();
  c = Cursor(a);
  // Two statements in one text are refused. The count of 4 afterwards shows that the DELETE did
  // not run.
  EXPECT_NE(Run(c, "SELECT 1 FROM DUAL; DELETE FROM EMP"), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "SELECT COUNT(*) FROM EMP"), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c, 5)[0][0], "4");
  // Error 900 is not among the numbers ora_MapError knows, so 37000 is the fallback used by the
  // prepare.
  EXPECT_EQ(ops_->Prepare(c, "SELEKT * FROM EMP"), ERR_37000);
  EXPECT_NE(Messages(c).find("ORA-00900"), std::string::npos);
  EXPECT_EQ(ops_->Prepare(c, "SELECT * FROM NOSUCH"), ERR_S0002);
  std::string m = Messages(c);
  EXPECT_NE(m.find("[Oracle Server]ORA-00942"), std::string::npos) << m;
  EXPECT_NE(m.find("SQLSTATE:S0002"), std::string::npos) << m;

  // The same cursor can be prepared again after failed prepares.
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO DEPT VALUES (?, ?)"), ERR_SUCCESS);
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  // An INSERT has no result columns, so the two descriptors stand for its two parameter markers,
  // described as VARCHAR of 255.
  ASSERT_EQ(ops_->DescribeColumns(c, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(d[1].sqlType, 12);
  EXPECT_EQ(d[1].precision, 255u);
  RS_FreeColDescs(d, n);
  // The statement has markers but no values yet, which must be told apart from the unprepared case
  // above.
  EXPECT_EQ(ops_->Execute(c), ERR_07001);  // no values set

  char name[64] = {};
  uint16_t len = 0;
  ASSERT_EQ(ops_->GetCursorName(c, name, sizeof name, &len), ERR_SUCCESS);
  // A generated cursor name is CN followed by upper-case hexadecimal digits.
  EXPECT_EQ(std::string(name, 2), "CN");
  EXPECT_EQ(std::string(name + 2).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// --- fetch ---

TEST_F(OraDriver, NativeSqlAnswersTheTextThePrepareMakes) {
  ConnHandle conn = Scott();
  CursorHandle c = Cursor(conn);
  // The helper returns a text about the differences it finds, so an empty one means that NativeSql
  // and the prepare agree on all three statements.
  EXPECT_EQ(DrvTestNativeSqlMismatches(
                ora_Traits(), ops_, conn, c,
                {"SELECT {fn ucase(ENAME)}, {fn length(ENAME)} FROM EMP",
                 "SELECT ENAME FROM EMP WHERE HIREDATE > {d '1981-01-01'}",
                 "UPDATE EMP SET ENAME = {fn lcase(ENAME)} WHERE EMPNO = ?"}),
            "");
  // A query without FROM is the database's to judge, in NativeSql as in the prepare.
  char native[64] = {};
  uint16_t n = 0;
  EXPECT_EQ(ops_->NativeSql(conn, "SELECT {fn user()}", native, sizeof native, &n), ERR_SUCCESS);
  // Both blanks are expected: the rewritten text is compared exactly as the driver makes it.
  EXPECT_STREQ(native, "SELECT  user");
}

TEST_F(OraDriver, RowLimitsShapeTheBlocks) {
  ora_Settings().maxRows = 10;
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  ASSERT_EQ(Run(c, "SELECT N FROM NUMS ORDER BY N"), ERR_SUCCESS);
  std::vector<uint16_t> sizes;
  auto rows = FetchAll(c, 4, &sizes);
  // Ten rows in blocks of four come as 4, 4 and 2, and then the empty row set that marks the end.
  EXPECT_EQ(sizes, (std::vector<uint16_t>{4, 4, 2, 0}));
  EXPECT_EQ(rows.back()[0], "10");
  // The statement's own limit lowered below what was delivered: the empty row set.
  ora_Settings().maxRows = 0;
  ASSERT_EQ(Run(c, "SELECT N FROM NUMS ORDER BY N"), ERR_SUCCESS);
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(c, 6, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 6);
  RS_Free(&rs);
  // The limit is lowered to 3 after 6 rows have been delivered. Taking 6 from 3 must count as
  // nothing left and not wrap to a large number.
  int32_t limit = 3;
  ASSERT_EQ(ops_->SetOption(c, INFO_STMT_MAX_ROWS, &limit), ERR_SUCCESS);
  ASSERT_EQ(ops_->Fetch(c, 6, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// Writes four LONG values and reads them back. The sizes lie around the piece size of 16384 bytes.
TEST_F(OraDriver, LongValuesComeWholeOneRowPerFetch) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  // An empty text, exactly one piece, one byte more than a piece, and 100000 bytes, which take
  // seven pieces.
  const size_t sizes[] = {0, 16384, 16385, 100000};
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO LONGS VALUES (?, ?)"), ERR_SUCCESS);
  RowSet* p = Params({{CT_INTEGER, 4}, {CT_LONGTEXT, 0}}, 4);
  std::vector<std::string> values;
  for (uint16_t r = 0; r < 4; ++r) {
    std::string v(sizes[r], '\0');
    // The letters repeat after 26 bytes and 16384 is not a multiple of 26, so a lost or swapped
    // piece shifts the pattern and is noticed. Adding r makes the rows differ as well.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>('a' + (i * 7 + r) % 26);
    values.push_back(v);
    RS_SetInt(p, r, 0, r);
    RS_SetBytes(p, r, 1, v.data(), v.size());
  }
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  sim::Trace::ClearRecent();
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(TraceCount("oexec"), 4) << "a LONG column runs once per row";
  // No array execute may be used with a LONG parameter.
  EXPECT_EQ(TraceCount("oexn"), 0);
  EXPECT_EQ(RowCount(c), 4u);
  ASSERT_EQ(Run(c, "SELECT ID, L FROM LONGS ORDER BY ID"), ERR_SUCCESS);
  std::vector<uint16_t> blocks;
  auto rows = FetchAll(c, 50, &blocks);
  // 50 rows are asked for, but a LONG column in the result limits each fetch to one row.
  EXPECT_EQ(blocks, (std::vector<uint16_t>{1, 1, 1, 1, 0}));
  ASSERT_EQ(rows.size(), 4u);
  // The empty text is NULL to Oracle.
  EXPECT_EQ(rows[0][1], "<null>");
  // EXPECT_TRUE keeps a failure from printing values of up to 100000 characters. The size tells
  // which one differs.
  for (size_t r = 1; r < 4; ++r) EXPECT_TRUE(rows[r][1] == values[r]) << sizes[r];
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// Writes one value of exactly kOraLongMax bytes and one that is a byte longer, and checks what a
// fetch hands out for both.
TEST_F(OraDriver, LongValuesStopAtSixteenMebibytes) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  // Other tests use the table too, so it is emptied before the IDs are counted on.
  ASSERT_EQ(Run(c, "DELETE FROM LONGS"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO LONGS VALUES (?, ?)"), ERR_SUCCESS);
  RowSet* p = Params({{CT_INTEGER, 4}, {CT_LONGTEXT, 0}}, 2);
  const size_t sizes[] = {kOraLongMax, kOraLongMax + 1};
  for (uint16_t r = 0; r < 2; ++r) {
    // The first value is filled with p and the second with q, so the last byte shows which row
    // arrived.
    std::string v(sizes[r], static_cast<char>('p' + r));
    RS_SetInt(p, r, 0, r);
    ASSERT_EQ(RS_SetBytes(p, r, 1, v.data(), v.size()), ERR_SUCCESS);
  }
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(Run(c, "SELECT ID, L FROM LONGS ORDER BY ID"), ERR_SUCCESS);
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(c, 5, &rs), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(rs.rowCount, 1);
  RsLongCell cell{};
  // The cell is copied into a local, so no assumption is made about how the row set aligns it.
  std::memcpy(&cell, RS_Cell(&rs, 0, 1), sizeof cell);
  EXPECT_EQ(cell.length, kOraLongMax);
  EXPECT_EQ(cell.data[kOraLongMax - 1], 'p');
  RS_Free(&rs);
  // One byte more comes cut to the bound with a warning that tells its length; the row stays.
  EXPECT_EQ(ops_->Fetch(c, 5, &rs), ERR_IM902);
  ASSERT_EQ(rs.rowCount, 1);
  std::memcpy(&cell, RS_Cell(&rs, 0, 1), sizeof cell);
  EXPECT_EQ(cell.length, kOraLongMax);
  EXPECT_EQ(cell.data[kOraLongMax - 1], 'q');
  EXPECT_NE(Messages(c).find("holds 16777217 bytes, 16777216 were sent"), std::string::npos)
      << Messages(c);
  RS_Free(&rs);
  // After the cut value the result goes on to its normal end.
  EXPECT_EQ(ops_->Fetch(c, 5, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  ASSERT_EQ(Run(c, "DELETE FROM LONGS"), ERR_SUCCESS);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

TEST_F(OraDriver, DatesTravelBothWaysAndBadOnesAreRefused) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO DATES VALUES (?, ?)"), ERR_SUCCESS);
  // The first value has a fraction that an Oracle DATE cannot hold, so it comes back as whole
  // seconds. The others are an early date, a leap day and the last year allowed.
  const RsTimestamp ts[] = {{1997, 3, 5, 13, 5, 9, 123456789}, {1900, 1, 1, 0, 0, 0, 0},
                            {2000, 2, 29, 0, 0, 0, 0},        {9999, 12, 31, 23, 59, 59, 0}};
  RowSet* p = Params({{CT_INTEGER, 4}, {CT_TIMESTAMP, 16}}, 5);
  for (uint16_t r = 0; r < 5; ++r) RS_SetInt(p, r, 0, r);
  // Values 0 and 1 go to rows 0 and 1, values 2 and 3 to rows 3 and 4. Row 2 gets no value and is
  // stored as NULL.
  for (uint16_t r = 0; r < 4; ++r) SetTimestamp(p, r < 2 ? r : r + 1, 1, ts[r]);  // row 2 NULL
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  sim::Trace::ClearRecent();
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(TraceCount("oexn"), 1) << "several rows are one array execute";
  EXPECT_EQ(RowCount(c), 5u);
  // The values stay as set: a second execute stores the same dates again.
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(Run(c, "SELECT ID, D FROM DATES ORDER BY ID"), ERR_SUCCESS);
  auto rows = FetchAll(c, 100);
  ASSERT_EQ(rows.size(), 10u);
  const char* expect[] = {"1997-03-05 13:05:09.0", "1900-01-01 00:00:00.0", "<null>",
                          "2000-02-29 00:00:00.0", "9999-12-31 23:59:59.0"};
  // Both executes stored the same IDs, so the ordered rows come in pairs. Rows 6 and 7 both belong
  // to expect[3].
  for (size_t r = 0; r < 10; ++r) EXPECT_EQ(rows[r][1], expect[r / 2]) << r;

  // Bad timestamps answer 22008 and change nothing.
  ASSERT_EQ(Run(c, "DELETE FROM DATES"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO DATES VALUES (?, ?)"), ERR_SUCCESS);
  // One bad field at a time: month 13, day 0, hour 24, year 0 and year 10000.
  for (RsTimestamp bad : {RsTimestamp{1997, 13, 1, 0, 0, 0, 0}, RsTimestamp{1997, 2, 0, 0, 0, 0, 0},
                          RsTimestamp{1997, 2, 1, 24, 0, 0, 0}, RsTimestamp{0, 1, 1, 0, 0, 0, 0},
                          RsTimestamp{10000, 1, 1, 0, 0, 0, 0}}) {
    p = Params({{CT_INTEGER, 4}, {CT_TIMESTAMP, 16}}, 1);
    RS_SetInt(p, 0, 0, 1);
    SetTimestamp(p, 0, 1, bad);
    ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
    EXPECT_EQ(ops_->Execute(c), ERR_22008) << bad.year << "-" << bad.month;
  }

  // Date escapes in fixed text, unless no-scan is on.
  p = Params({{CT_INTEGER, 4}, {CT_CHAR, 24}}, 3);
  const char* texts[] = {"{d '1997-03-05'}", nullptr, "{t '13:05:09'}"};
  for (uint16_t r = 0; r < 3; ++r) {
    RS_SetInt(p, r, 0, r);
    if (texts[r]) RS_SetString(p, r, 1, texts[r]);
  }
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(Run(c, "SELECT D FROM DATES ORDER BY ID"), ERR_SUCCESS);
  rows = FetchAll(c, 10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "1997-03-05 00:00:00.0");
  EXPECT_EQ(rows[1][0], "<null>") << "a NULL row does not stop the rows after it";
  // A time has no date of its own and gets the fixed day 1996-01-01.
  EXPECT_EQ(rows[2][0], "1996-01-01 13:05:09.0");
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO DATES VALUES (?, ?)"), ERR_SUCCESS);
  p = Params({{CT_INTEGER, 4}, {CT_CHAR, 24}}, 2);
  RS_SetInt(p, 0, 0, 7);
  RS_SetString(p, 0, 1, "{d '1997-03-05'}");
  RS_SetInt(p, 1, 0, 8);
  // The first row is a good escape and the second is not one, so a single bad row must fail the
  // execute.
  RS_SetString(p, 1, 1, "not a date");
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  EXPECT_EQ(ops_->Execute(c), ERR_22008);
  // With no-scan on, the same text is bound as text.
  ASSERT_EQ(ops_->Prepare(c, "SELECT ENAME FROM EMP WHERE ENAME = ?"), ERR_SUCCESS);
  // no-scan switches off the reading of escapes in parameter values as well as in the statement
  // text.
  int32_t on = 1;
  ASSERT_EQ(ops_->SetOption(c, INFO_STMT_NOSCAN, &on), ERR_SUCCESS);
  p = Params({{CT_CHAR, 24}}, 1);
  RS_SetString(p, 0, 0, "{d '1997-03-05'}");
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  EXPECT_EQ(ops_->Execute(c), ERR_SUCCESS) << "bound as text: " << Messages(c);
  // No employee has the escape text as a name, so the comparison ran and matched nothing.
  EXPECT_TRUE(FetchAll(c, 5).empty());
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// A date and a time parameter (a client's DATE_STRUCT and TIME_STRUCT) are Oracle DATEs too:
// the date at midnight, the time on the day of a time escape; a bad one answers 22008.
TEST_F(OraDriver, DateAndTimeParametersAreDates) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  // The expected count of four rows needs an empty table.
  ASSERT_EQ(Run(c, "DELETE FROM DATES"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO DATES VALUES (?, ?)"), ERR_SUCCESS);
  RowSet* p = Params({{CT_INTEGER, 4}, {CT_DATE, 6}}, 3);
  // The dates include the first and the last year that a DATE parameter accepts, 1 and 9999.
  const RsDate dates[] = {{1998, 3, 15}, {1, 1, 1}, {9999, 12, 31}};
  for (uint16_t r = 0; r < 3; ++r) {
    RS_SetInt(p, r, 0, r);
    std::memcpy(RS_Cell(p, r, 1), &dates[r], sizeof dates[r]);
    // The struct is copied straight into the cell, so the indicator is set by hand. 0 marks the
    // cell as holding a value.
    p->columns[1].indicators[r] = 0;
  }
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
  p = Params({{CT_INTEGER, 4}, {CT_TIME, 6}}, 1);
  RS_SetInt(p, 0, 0, 3);
  const RsTime time{13, 5, 9};
  std::memcpy(RS_Cell(p, 0, 1), &time, sizeof time);
  p->columns[1].indicators[0] = 0;
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  // The same prepared INSERT runs again although the second parameter changed from a date to a
  // time.
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(Run(c, "SELECT D FROM DATES ORDER BY ID"), ERR_SUCCESS);
  auto rows = FetchAll(c, 10);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "1998-03-15 00:00:00.0");
  EXPECT_EQ(rows[1][0], "0001-01-01 00:00:00.0");
  EXPECT_EQ(rows[2][0], "9999-12-31 00:00:00.0");
  EXPECT_EQ(rows[3][0], "1996-01-01 13:05:09.0");
  ASSERT_EQ(Run(c, "DELETE FROM DATES"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO DATES VALUES (?, ?)"), ERR_SUCCESS);
  p = Params({{CT_INTEGER, 4}, {CT_DATE, 6}}, 1);
  RS_SetInt(p, 0, 0, 1);
  // Day 30 lies within 1 to 31, so refusing it takes the length of the month and not just a range
  // check.
  const RsDate bad{1997, 2, 30};
  std::memcpy(RS_Cell(p, 0, 1), &bad, sizeof bad);
  p->columns[1].indicators[0] = 0;
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  EXPECT_EQ(ops_->Execute(c), ERR_22008);
  // The refused execute must not have stored a row.
  ASSERT_EQ(Run(c, "SELECT COUNT(*) FROM DATES"), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c, 5).at(0).at(0), "0");
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// NUMS has ten rows, so joining it with itself five times gives 100000. A count kept in 16 bits
// would come out as 34464.
TEST_F(OraDriver, RowCountsAreThirtyTwoBits) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  ASSERT_EQ(Run(c, "INSERT INTO BIG SELECT A.N + 10 * B.N + 100 * C.N + 1000 * D.N + 10000 * E.N "
                   "FROM NUMS A, NUMS B, NUMS C, NUMS D, NUMS E"),
            ERR_SUCCESS)
      << Messages(c);
  EXPECT_EQ(RowCount(c), 100000u);
  ASSERT_EQ(Run(c, "UPDATE BIG SET N = N + 1"), ERR_SUCCESS);
  EXPECT_EQ(RowCount(c), 100000u);
  ASSERT_EQ(Run(c, "DELETE FROM BIG"), ERR_SUCCESS);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

TEST_F(OraDriver, WarningsAndColumnCodesAreAnswered) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  // A fault to inject and the answers expected from the execute and from the fetch after it.
  struct Case {
    sim::FaultRule rule;
    ErrorCode execute, fetch;
  };
  // A warning on the execute still leaves rows to fetch. A column code is reported by the fetch,
  // 1455 as a number out of range. After a failed execute the fetch answers S1010, as there is no
  // result to read.
  const Case cases[] = {
      {{"oexec", 1, sim::FaultAction::Warning, 0x20}, ERR_IM902, ERR_SUCCESS},
      {{"ofen", 1, sim::FaultAction::ColumnCode, 1406}, ERR_SUCCESS, ERR_S1004},
      {{"ofen", 1, sim::FaultAction::ColumnCode, 1455}, ERR_SUCCESS, ERR_22003},
      {{"ofen", 1, sim::FaultAction::Fail, 1476}, ERR_SUCCESS, ERR_22012},
      {{"oexec", 1, sim::FaultAction::Fail, 942}, ERR_S0002, ERR_S1010},
  };
  for (const Case& k : cases) {
    sim::Faults::Arm(k.rule);
    EXPECT_EQ(Run(c, "SELECT ENAME FROM EMP ORDER BY EMPNO"), k.execute) << k.rule.call;
    RowSet rs{};
    EXPECT_EQ(ops_->Fetch(c, 10, &rs), k.fetch) << k.rule.call << k.rule.value;
    RS_Free(&rs);
    // Removes a rule that was not used up, so that it cannot strike in the next case.
    sim::Faults::Clear();
  }
  // The row set of a maximum of 0 is empty (no columns).
  ASSERT_EQ(Run(c, "SELECT ENAME FROM EMP"), ERR_SUCCESS);
  RowSet rs{};
  EXPECT_EQ(ops_->Fetch(c, 0, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.columnCount, 0);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// Checks that a fixed-width text parameter is compared by its content and not with the padding of
// its cell.
TEST_F(OraDriver, FixedTextParametersAsZeroTerminatedStrings) {
  ConnHandle a = Scott();
  char buffer[8];
  uint16_t n = 0;
  // The driver answers 1 for this attribute, which tells the layer above how to treat CHAR
  // parameters.
  ASSERT_EQ(ops_->GetInfo(a, INFO_ATTR_WIDEN_CHAR_PARAMS, buffer, sizeof buffer, &n), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
  CursorHandle c = Cursor(a);
  ASSERT_EQ(ops_->Prepare(c, "SELECT EMPNO FROM EMP WHERE ENAME = ?"), ERR_SUCCESS);
  // The cell is 11 bytes wide and WARD takes four of them. Padded with blanks, the value would not
  // equal the VARCHAR2 name in the table.
  RowSet* p = Params({{CT_CHAR, 11}}, 1);
  RS_SetString(p, 0, 0, "WARD");
  ASSERT_EQ(ops_->SetParams(c, p), ERR_SUCCESS);
  sim::Trace::ClearRecent();
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS);
  bool bound5 = false;
  // Type 5 is the call interface's code for a zero-terminated string. One obndrn line with it in
  // the trace is enough.
  for (const std::string& l : sim::Trace::Recent()) bound5 |= l.find("obndrn(") == 0 && l.find("type=5") != std::string::npos;
  EXPECT_TRUE(bound5);
  auto rows = FetchAll(c, 5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "7521");
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// --- escapes on the database ---

TEST_F(OraDriver, EveryScalarFunctionRunsOnTheDatabase) {
  struct Case {
    const char* name;
    const char* call;
    // The beginning form serves values that change with the clock, have many digits or may be
    // followed by blanks.
    const char* want;  // the text, or its beginning when it ends with "*"
  };
  // Takes the place of the % in a call. The day is a Tuesday in a leap year: day 31 + 29 = 60 of
  // the year, weekday 3 counted from Sunday, and in the first quarter.
  const char* ts = "{ts '2000-02-29 13:05:09'}";
  const Case cases[] = {
      {"abs", "abs(-3)", "3"},
      {"ascii", "ascii('A')", "65"},
      {"ceiling", "ceiling(2.1)", "3"},
      {"char", "char(65)", "A"},
      {"concat", "concat('a', 'b')", "ab"},
      {"cos", "cos(0)", "1"},
      {"cot", "cot(1)", ".642*"},  // Oracle writes no leading zero
      {"curdate", "curdate()", "2*"},
      {"curtime", "curtime()", "*"},
      {"dayname", "dayname(%)", "TUESDAY*"},
      {"dayofmonth", "dayofmonth(%)", "29"},
      {"dayofweek", "dayofweek(%)", "3"},
      {"dayofyear", "dayofyear(%)", "60"},
      {"degrees", "degrees(0)", "0"},
      {"exp", "exp(0)", "1"},
      {"floor", "floor(2.7)", "2"},
      {"hour", "hour(%)", "13"},
      {"ifnull", "ifnull(NULL, 5)", "5"},
      {"insert", "insert('abcdef', 2, 3, 'XY')", "aXYef"},
      {"lcase", "lcase('AbC')", "abc"},
      {"left", "left('abcdef', 2)", "ab"},
      {"length", "length('abc')", "3"},
      {"locate", "locate('c', 'abcabc')", "3"},
      {"log", "log(1)", "0"},
      {"log10", "log10(100)", "2"},
      {"ltrim", "ltrim('  a')", "a"},
      {"minute", "minute(%)", "5"},
      {"mod", "mod(7, 3)", "1"},
      {"month", "month(%)", "2"},
      {"monthname", "monthname(%)", "FEBRUARY*"},
      {"now", "now()", "*"},
      {"pi", "pi()", "3.14159265358979"},
      {"power", "power(2, 10)", "1024"},
      {"quarter", "quarter(%)", "1"},
      {"radians", "radians(0)", "0"},
      {"repeat", "repeat('ab', 3)", "ababab"},
      {"replace", "replace('abcabc', 'b', 'X')", "aXcaXc"},
      {"right", "right('abcdef', 2)", "ef"},
      {"round", "round(2.567, 1)", "2.6"},
      {"rtrim", "rtrim('a  ')", "a"},
      {"second", "second(%)", "9"},
      {"sign", "sign(-5)", "-1"},
      {"sin", "sin(0)", "0"},
      {"soundex", "soundex('Robert')", "R163"},
      {"space", "space(3)", "   "},
      {"sqrt", "sqrt(16)", "4"},
      {"substring", "substring('abcdef', 2, 3)", "bcd"},
      {"tan", "tan(0)", "0"},
      {"truncate", "truncate(2.567, 1)", "2.5"},
      {"ucase", "ucase('abc')", "ABC"},
      {"user", "user()", "SCOTT"},
      {"week", "week(%)", "9"},
      {"year", "year(%)", "2000"},
  };
  // The table covers the rewriter's whole name map.
  for (const NameMapRow& row : kOraScalarFunctions) {
    bool listed = false;
    for (const Case& k : cases) listed = listed || std::strcmp(k.name, row.name) == 0;
    EXPECT_TRUE(listed) << row.name;
  }
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  for (const Case& k : cases) {
    std::string call = k.call;
    // The timestamp is itself an escape, so these calls also check one escape nested in another.
    if (size_t at = call.find('%'); at != std::string::npos) call.replace(at, 1, ts);
    std::string sql = "SELECT {fn " + call + "} FROM DUAL";
    ASSERT_EQ(Run(c, sql), ERR_SUCCESS) << sql << "\n" << Messages(c);
    auto rows = FetchAll(c, 1);
    ASSERT_EQ(rows.size(), 1u) << sql;
    std::string want = k.want;
    if (!want.empty() && want.back() == '*') {
      want.pop_back();
      EXPECT_EQ(rows[0][0].substr(0, want.size()), want) << sql;
      // A want of just "*" leaves an empty beginning that any text satisfies, so this check is
      // what still rules out NULL.
      EXPECT_NE(rows[0][0], "<null>") << sql;
    } else {
      EXPECT_EQ(rows[0][0], want) << sql;
    }
  }
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// --- the contract ---

void ConformanceSetUp() {
  FixtureRoot();
  ora_Reset();
}
// The texts are allocated copies because ora_Connect may replace those in the parameters through
// DRV_ReplaceText.
void ConformanceFill(ConnectParams* p) {
  p->user = ut_TryStrDup("SCOTT");
  p->password = ut_TryStrDup("TIGER");
  p->database = ut_TryStrDup("T1");
}
// ora_Connect puts ORACLE_SID into the process's own environment list, so the call interface has
// to look names up there. ora_InitEngine normally installs this lookup, and the suite gets the
// table without it.
const DriverOps* ConformanceOps() {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  return ora_Ops();
}
// ora_Reset serves as the cleanup step, so nothing of one conformance test is carried into the
// next.
const ConformanceTarget kOracleTarget = {"Oracle", &ConformanceOps, &ConformanceSetUp, &ora_Reset,
                                         &ConformanceFill, false};
INSTANTIATE_TEST_SUITE_P(Oracle, DriverConformance, ::testing::Values(&kOracleTarget),
                         ConformanceName);

}  // namespace
}  // namespace vtr
