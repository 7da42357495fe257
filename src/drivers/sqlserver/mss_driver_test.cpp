// mss_driver_test.cpp - the SQL Server driver against the DB-Library face on a copy of the
// server T1 (sim/tds/testdata/t1.sql with testdata/mss_more.sql), read through its call
// trace and injected faults: logins and connect options, the database switch, the transaction
// texts and their failures, disconnect with live statements, messages by severity,
// parameters that must stay values, batches, the row limit counted at fetch, types, read
// failures, read-only refusals, catalog call texts, type information and information items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "driver/fake/claims.h"
#include "driver/fake/conformance.h"
#include "driver/fake/drv_testing.h"
#include "drivers/sqlserver/mss_internal.h"
#include "drivers/tsql/tsql_escape.h"
#include "drivers/tsql/tsql_testing.h"
#include "engine/faults.h"
#include "engine/trace.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

using sim::Faults;
using sim::Trace;
using Rows = std::vector<std::vector<std::string>>;

// Turns one cell into text, so that rows can be compared as lists of strings. The null test comes
// first because a null cell's bytes mean nothing; its text "<null>" also tells it apart from an
// empty string. Storage types without a case of their own go through RS_GetInt, and one that has
// no integer form shows as "?".
std::string Cell(const RowSet& rs, uint16_t r, uint16_t k) {
  if (RS_IsNull(&rs, r, k)) return "<null>";
  const RowSetColumn& c = rs.columns[k];
  const uint8_t* cell = RS_Cell(&rs, r, k);
  switch (c.type) {
    case CT_CSTRING: return std::string(reinterpret_cast<const char*>(cell));
    // The cell holds a two-byte length and then the characters. The length is copied out with
    // memcpy because the cell need not be aligned for a uint16_t, and it bounds the string, so no
    // terminator is needed.
    case CT_VARCHAR2: {
      uint16_t n = 0;
      std::memcpy(&n, cell, 2);
      return std::string(reinterpret_cast<const char*>(cell + 2), n);
    }
    // The cell holds a record with a pointer and a length, not the characters themselves. The text
    // has to be copied out here, while the row set is still alive; Fetch frees it straight after
    // the conversion.
    case CT_LONGTEXT: {
      RsLongCell lc{};
      std::memcpy(&lc, cell, sizeof lc);
      return std::string(lc.data ? lc.data : "", lc.length);
    }
    case CT_BIT:
    case CT_UTINYINT: return std::to_string(cell[0]);
    default: {
      int64_t v = 0;
      return RS_GetInt(&rs, r, k, &v) ? std::to_string(v) : "?";
    }
  }
}

// Gives each test a fresh data root, a reset driver and one environment handle, and wraps the
// operation table in short helpers. The calls go through ops_, as the agent's do; only a few
// checks reach into the driver itself (mss_Settings, Proc, mss_LiveObjects). Since the environment
// is a live object too, a test without connections counts 1 object, not 0.
class MssDriver : public ::testing::Test {
 protected:
  // The order matters: the root and the server name are set before the driver is initialised, so
  // nothing can open against the data of an earlier test. The reset and the cleared faults drop
  // what such a test may have left behind.
  void SetUp() override {
    root_ = simtest::FreshRoot("mss_driver");
    ASSERT_FALSE(root_.empty());
    ut_SetEnv("VTR_SIM_ROOT", root_.c_str());
    ut_SetEnv("DSQUERY", "T1");
    mss_Reset();
    Faults::Clear();
    ASSERT_EQ(mss_InitEngine(&engine_), ERR_SUCCESS);
    ops_ = engine_.ops;
    AllocEnvArgs args{};
    ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
  }
  // Faults are cleared before the reset, so that an injected fault which no call has used up
  // cannot strike while the records are being freed.
  void TearDown() override {
    Faults::Clear();
    mss_Reset();
  }

  // Connects through the operation table with strings allocated for this one call. The defaults
  // are the login that works; a test changes just the argument it is about. Null options stay
  // null, and mss_Connect then skips the option parser.
  ErrorCode Connect(ConnHandle* out, const char* db = "pubs", const char* options = nullptr,
                    bool readOnly = false, const char* user = "scott",
                    const char* pw = "tiger") {
    ConnectParams p{};
    p.user = ut_TryStrDup(user);
    p.password = ut_TryStrDup(pw);
    p.database = ut_TryStrDup(db);
    p.options = options ? ut_TryStrDup(options) : nullptr;
    p.readOnly = readOnly;
    ErrorCode rc = ops_->Connect(env_, &p, out);
    // The strings can go as soon as the call returns, whether it succeeded or not: mss_Connect
    // duplicates the user and the database name for its record and does not keep params.
    for (char* t : {p.user, p.password, p.database, p.options}) ut_Free(t);
    return rc;
  }
  // EXPECT is used because the fatal ASSERT forms need a function that returns void. After a
  // failed connect the test therefore goes on with handle 0, which the driver's lookups refuse.
  ConnHandle Conn(bool readOnly = false) {
    ConnHandle h = 0;
    EXPECT_EQ(Connect(&h, "pubs", nullptr, readOnly), ERR_SUCCESS) << Messages(env_);
    return h;
  }
  // Each statement opens a DB-Library connection of its own, so two cursors of one connection
  // handle are two sessions at the server, with separate transactions and locks. The tests on
  // disconnect and on lock waits rely on this.
  CursorHandle Cursor(ConnHandle conn) {
    CursorHandle c = 0;
    EXPECT_EQ(ops_->Cursor(conn, &c), ERR_SUCCESS) << Messages(env_);
    return c;
  }
  // For a cursor this reads the statement's own list. For a connection or an environment handle it
  // reads the one global list, so Messages(h) and Messages(env_) look at the same messages.
  std::string Messages(Handle h) { return DrvTestMessages(ops_, h); }
  // Prepares, sets values, binds and executes, and stops at the first step that fails. The value
  // set is destroyed here only when the prepare fails, because SetParams was not reached; once it
  // has been passed on, this method does not touch it again. One binding is sent, for marker 1, so
  // a bound text has a single marker.
  ErrorCode Run(CursorHandle c, const std::string& sql, RowSet* values = nullptr,
                const ParamBinding* binding = nullptr) {
    ErrorCode rc = ops_->Prepare(c, sql.c_str());
    if (rc != ERR_SUCCESS) {
      RS_Destroy(values);
      return rc;
    }
    if (values && (rc = ops_->SetParams(c, values)) != ERR_SUCCESS) return rc;
    if (binding && (rc = ops_->BindParams(c, 1, binding)) != ERR_SUCCESS) return rc;
    return ops_->Execute(c);
  }
  // Reads blocks until one is empty or a call fails; a short block does not end the loop. Ten rows
  // in blocks of 4 come as 4, 4 and 2, and a fourth call finds the end. The guard stops a driver
  // that never reports an end after 1000 blocks. The code of the last call goes to last, if given.
  Rows Fetch(CursorHandle c, uint16_t block = 7, ErrorCode* last = nullptr) {
    Rows rows;
    for (int guard = 0; guard < 1000; ++guard) {
      RowSet rs{};
      ErrorCode rc = ops_->Fetch(c, block, &rs);
      if (last) *last = rc;
      // Rows are taken over before the code is looked at, so rows delivered along with an error
      // are kept. They are copied as text, and the count is saved below, because RS_Free ends the
      // row set.
      DrvTestAppendRows(rs, &rows, Cell);
      uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (n == 0 || rc != ERR_SUCCESS) break;
    }
    return rows;
  }
  std::string One(CursorHandle c, const std::string& sql) {
    EXPECT_EQ(Run(c, sql), ERR_SUCCESS) << sql << "\n" << Messages(c);
    Rows rows = Fetch(c);
    ops_->CloseCursor(c);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }
  // Builds a parameter set of one row and one text column. The width counts the terminator, so
  // "SMITH" needs 6 bytes. The caller owns the set and normally hands it straight to Run.
  static RowSet* TextValue(const char* text) {
    ColumnDescriptor d{};
    d.storageType = CT_CSTRING;
    d.storageWidth = static_cast<uint32_t>(std::strlen(text) + 1);
    RowSet* rs = RS_New();
    RS_FromColDescs(&d, 1, 1, rs);
    rs->rowCount = 1;
    RS_SetString(rs, 0, 0, text);
    return rs;
  }
  // The texts sent (dbcmd) since the trace was cleared.
  static std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // For the trace line dbcmd("commit transaction") = 1, the text starts at index 7, after the
    // opening quote, and the closing parenthesis is at 26; dropping the quote before it leaves 18
    // characters. The end is searched from the right because SQL such as "where (a) = 1" contains
    // the same mark.
    for (const std::string& line : Trace::Recent())
      if (line.rfind("dbcmd(", 0) == 0) {
        // The text between the call's parentheses, without the quotes around it.
        size_t from = line.find_first_not_of('"', 6), to = line.rfind(") = ");
        // A line whose start or end mark is not found is passed over, since substr would otherwise
        // get a position outside the line.
        if (from == std::string::npos || to == std::string::npos || to < from) continue;
        while (to > from && line[to - 1] == '"') --to;
        out.push_back(line.substr(from, to - from));
      }
    return out;
  }
  // Compares whole texts. "begin transaction" is thus not found in "commit transaction begin
  // transaction", which lets the tests tell a lone begin from the combined text. TraceHas is the
  // one that looks for fragments, in the lines of all calls.
  static bool SentText(const std::string& text) {
    auto s = Sent();
    return std::find(s.begin(), s.end(), text) != s.end();
  }
  static std::string TraceText() {
    std::string all;
    for (const std::string& line : Trace::Recent()) all += line + "\n";
    return all;
  }
  static bool TraceHas(const std::string& fragment) {
    for (const std::string& line : Trace::Recent())
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  }
  // The cursor must be live, because the looked-up record is used without a test. The process
  // stays the statement's own and must not be closed by the test.
  DBPROCESS* Proc(CursorHandle c) { return mss_LookupCursor(c)->proc; }

  std::string root_;
  // The driver keeps the address of this record from mss_InitEngine on, as a disconnect frees
  // cursors through it. It must therefore outlive every connection of the test; TearDown resets
  // the driver while it still exists.
  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
};

TEST_F(MssDriver, ConnectOptionsDatabasesAndRefusedLogins) {
  struct Case {
    const char* what;
    const char* database;
    const char* options;
    const char* password;
    ErrorCode rc;
    const char* message;  // fragment of the global list's text, or null
    const char* traced;   // a trace fragment that must (or, with !, must not) be there
  };
  // The refusals fail at different points. The unknown server and the wrong password fail in
  // mss_Open, the unknown database at dbuse on the trial connection. The name with a second
  // statement is turned down before anything is opened, so "delete" must not occur in the trace at
  // all.
  const Case cases[] = {
      {"options", "pubs", "-S T1 -L us_english -H myhost -C x", "tiger", ERR_SUCCESS, nullptr,
       "us_english"},
      {"quoted server", "pubs", "-S 'T1'", "tiger", ERR_SUCCESS, nullptr, "dbopen("},
      {"unknown letter goes on", "pubs", "-Q x", "tiger", ERR_SUCCESS, nullptr, nullptr},
      {"no character set on the login", "pubs", nullptr, "tiger", ERR_SUCCESS, nullptr,
       "dbsetlname(9, null) = 1"},
      {"empty database: no switch", "", nullptr, "tiger", ERR_SUCCESS, nullptr, "!dbuse("},
      {"unknown server", "pubs", "-S NOPE", "tiger", ERR_08004, "[SQL Server]", nullptr},
      {"refused login", "pubs", nullptr, "wrong", ERR_08004,
       "[SQL Server]Login failed.[SQLSTATE:28000]", nullptr},
      {"unknown database", "nodb", nullptr, "tiger", ERR_08004, "[SQL Server]", nullptr},
      {"a second statement in the name", "pubs delete from emp", nullptr, "tiger", ERR_08004,
       "not a plain identifier", "!delete"},
  };
  for (const Case& c : cases) {
    // Without this, a call traced for an earlier case could satisfy the fragment of this one, or
    // break a case that forbids it.
    Trace::ClearRecent();
    ConnHandle h = 0;
    EXPECT_EQ(Connect(&h, c.database, c.options, false, "scott", c.password), c.rc) << c.what;
    // A refused connect leaves no connection handle, so its messages are read through the
    // environment, which shares the global list.
    std::string messages = Messages(env_);
    if (c.message) EXPECT_NE(messages.find(c.message), std::string::npos) << c.what << messages;
    if (c.traced && c.traced[0] == '!')
      EXPECT_FALSE(TraceHas(c.traced + 1)) << c.what;
    else if (c.traced)
      EXPECT_TRUE(TraceHas(c.traced)) << c.what << "\n" << TraceText();
    if (h) EXPECT_EQ(ops_->Disconnect(h), ERR_SUCCESS);
  }
  // The library's echo of the server's refusal (10007) is not among the messages, and the
  // trial connection is gone.
  ConnHandle refused = 0;
  ASSERT_EQ(Connect(&refused, "pubs", nullptr, false, "scott", "wrong"), ERR_08004);
  EXPECT_EQ(Messages(env_).find("General SQL Server error"), std::string::npos);
  // The environment is the one object left: the connections made in the loop were disconnected,
  // and a failed connect frees its record before it could enter the table.
  EXPECT_EQ(mss_LiveObjects(), 1u);
  std::string qualifier = "pubs; drop table emp";
  ConnHandle h = Conn();
  // The name is refused before any statement is switched. The plain name after it is accepted;
  // with no statement open yet, it only replaces the database recorded for later statements.
  EXPECT_EQ(ops_->SetOption(h, INFO_CURRENT_QUALIFIER, qualifier.c_str()), ERR_S1009);
  EXPECT_EQ(ops_->SetOption(h, INFO_CURRENT_QUALIFIER, "master"), ERR_SUCCESS);
}

TEST_F(MssDriver, ManualCommitTextsRollbackAndTheirFailures) {
  // This has to be set before the connect, because mss_Connect turns it into the connection's
  // autocommit flag once. Clearing it further down changes new connections only; h stays in manual
  // commit.
  mss_Settings().noAutoCommit = true;
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  EXPECT_TRUE(SentText("begin transaction")) << TraceText();
  EXPECT_EQ(sim::tds::DbTrancount(Proc(c)), 1);
  // Only SELECTs: a commit sends nothing.
  EXPECT_EQ(One(c, "select count(*) from emp"), "3");
  Trace::ClearRecent();
  // The transaction is open, but no work is pending after a SELECT, so mss_TransactionEvent
  // returns without sending a text.
  EXPECT_EQ(ops_->Commit(h), ERR_SUCCESS);
  EXPECT_TRUE(Sent().empty());
  // A change rolled back before the statement is closed is gone.
  ASSERT_EQ(Run(c, "update emp set job = 'GONE' where empno = 7369"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Rollback(h), ERR_SUCCESS);
  // The rollback and the next begin travel in one text, so the statement is in a transaction again
  // at once and its open mark stays set.
  EXPECT_TRUE(SentText("rollback transaction begin transaction"));
  EXPECT_EQ(One(c, "select job from emp where empno = 7369"), "CLERK    ");  // char(9)
  // A commit the server refuses answers 15, with the reason on the connection.
  ASSERT_EQ(Run(c, "update emp set job = 'KEPT' where empno = 7369"), ERR_SUCCESS);
  // The fault delivers message 3902 with severity 16 at the next dbsqlexec. The mark it leaves
  // makes mss_SendText fail, and EachStatement copies the statement's message to the global list,
  // where the check through h finds it.
  ASSERT_TRUE(Faults::Parse("dbsqlexec=m3902/16/the commit was refused"));
  EXPECT_EQ(ops_->Commit(h), ERR_S1000);
  EXPECT_NE(Messages(h).find("the commit was refused"), std::string::npos);
  // Closing leaves the work to the connection: the other connection sees it once the
  // connection commits, and a rollback after a close undoes it.
  ASSERT_EQ(Run(c, "update emp set job = 'GONE' where empno = 7499"), ERR_SUCCESS)
      << Messages(c) << TraceText();
  Trace::ClearRecent();
  EXPECT_EQ(ops_->CloseCursor(c), ERR_SUCCESS);
  EXPECT_TRUE(Sent().empty()) << TraceText();
  // The pending mark survives the close, which is why this rollback still has something to send.
  // If the close had dropped the mark, the change would stay in the open transaction.
  EXPECT_EQ(ops_->Rollback(h), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "update emp set job = 'CLOSED' where empno = 7499"), ERR_SUCCESS)
      << Messages(c) << TraceText();
  EXPECT_EQ(ops_->CloseCursor(c), ERR_SUCCESS);
  mss_Settings().noAutoCommit = false;
  ConnHandle other = Conn();
  CursorHandle o = Cursor(other);
  EXPECT_EQ(One(o, "select job from emp where empno = 7499"), "SALESMAN ");
  EXPECT_EQ(ops_->Commit(h), ERR_SUCCESS);
  EXPECT_EQ(One(o, "select job from emp where empno = 7499"), "CLOSED   ");
  // A commit text sent while a result is open ends that result: its next fetch says so.
  ASSERT_EQ(Run(c, "update emp set job = 'NEXT' where empno = 7521 select empno from emp"),
            ERR_SUCCESS);
  // The update in the batch is what gives this commit work to do. After a plain SELECT it would
  // send nothing, and the result would stay open.
  EXPECT_EQ(ops_->Commit(h), ERR_SUCCESS);
  RowSet ended{};
  EXPECT_EQ(ops_->Fetch(c, 5, &ended), ERR_24000);
  RS_Free(&ended);
  // Autocommit on ends the open transaction with a commit.
  Trace::ClearRecent();
  const int32_t on = 1;
  EXPECT_EQ(ops_->SetOption(h, INFO_OPT_AUTOCOMMIT, &on), ERR_SUCCESS);
  // Switching autocommit on runs the End event, which looks only at whether a transaction is open,
  // not at pending work. Its text has no begin after the commit, so the transaction count falls to
  // 0.
  EXPECT_TRUE(SentText("commit transaction"));
  EXPECT_EQ(sim::tds::DbTrancount(Proc(c)), 0);
}

// Data definition runs outside a transaction: in manual-commit mode the open one is committed
// before it, and the next statement of another kind begins a new one.
TEST_F(MssDriver, DefinitionsInAManualCommitTransactionCommitItFirst) {
  mss_Settings().noAutoCommit = true;
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  ASSERT_EQ(Run(c, "update emp set job = 'BEFORE' where empno = 7369"), ERR_SUCCESS)
      << Messages(c);
  Trace::ClearRecent();
  ASSERT_EQ(Run(c, "CREATE TABLE ddl1 (a int)"), ERR_SUCCESS) << Messages(c);
  // Since whole texts are compared, an ordinary commit, "commit transaction begin transaction",
  // would not pass here. The definition needs the plain commit, which leaves no transaction open.
  EXPECT_TRUE(SentText("commit transaction")) << TraceText();
  EXPECT_FALSE(SentText("begin transaction")) << TraceText();
  EXPECT_EQ(sim::tds::DbTrancount(Proc(c)), 0);
  // The change before the definition was committed: another connection sees it.
  mss_Settings().noAutoCommit = false;
  ConnHandle other = Conn();
  CursorHandle o = Cursor(other);
  EXPECT_EQ(One(o, "select job from emp where empno = 7369"), "BEFORE   ");
  // The next change begins a new transaction, which a rollback undoes.
  Trace::ClearRecent();
  ASSERT_EQ(Run(c, "insert into ddl1 values (1)"), ERR_SUCCESS) << Messages(c);
  EXPECT_TRUE(SentText("begin transaction")) << TraceText();
  EXPECT_EQ(sim::tds::DbTrancount(Proc(c)), 1);
  EXPECT_EQ(ops_->Rollback(h), ERR_SUCCESS);
  // The answer shows two things: the inserted row is gone, and the table is still there, so its
  // creation was not part of the transaction that was rolled back.
  EXPECT_EQ(One(o, "select count(*) from ddl1"), "0");
}

TEST_F(MssDriver, DisconnectRollsBackEveryLiveStatementAndFreesThem) {
  mss_Settings().noAutoCommit = true;
  ConnHandle h = Conn();
  // Both statements have an open transaction, and b also has an unread result when the disconnect
  // comes. mss_SendText must close that result before it can send the rollback on b's connection.
  CursorHandle a = Cursor(h), b = Cursor(h);
  // (The stand-in locks a database for its first writer: one statement writes.)
  ASSERT_EQ(Run(a, "update emp set job = 'A' where empno = 7369"), ERR_SUCCESS);
  ASSERT_EQ(Run(a, "update dept set dname = 'B' where deptno = 10"), ERR_SUCCESS);
  ASSERT_EQ(Run(b, "select 1 select 2"), ERR_SUCCESS);  // a result still open
  EXPECT_EQ(ops_->Disconnect(h), ERR_SUCCESS);
  EXPECT_EQ(mss_LiveObjects(), 1u);  // the environment alone
  mss_Settings().noAutoCommit = false;
  ConnHandle other = Conn();
  CursorHandle o = Cursor(other);
  // The old values show that the rollback came before the statements were freed. Freeing first
  // would have committed the changes and given "A" and "B" here.
  EXPECT_EQ(One(o, "select job from emp where empno = 7369"), "CLERK    ");
  EXPECT_EQ(One(o, "select dname from dept where deptno = 10"), "ACCOUNTING");
}

TEST_F(MssDriver, MessagesBySeverity) {
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  struct Case {
    const char* fault;
    const char* sql;
    ErrorCode rc;
    const char* message;  // null: no message
  };
  // A fault text gives number, severity and message. Severity 10 is listed although the statement
  // succeeds, severity 0 is dropped, and the last two rows are errors the server raises itself,
  // which also fail the statement.
  const Case cases[] = {
      {"dbsqlexec=m50000/10/only a note", "select 1", ERR_SUCCESS, "only a note"},
      {"dbsqlexec=m50000/0/never seen", "select 1", ERR_SUCCESS, nullptr},
      {nullptr, "select nosuch from emp", ERR_37000, "[SQL Server]Invalid column name"},
      {nullptr, "update emp set deptno = 99 where empno = 7369", ERR_37000, "[SQL Server]"},
  };
  for (const Case& k : cases) {
    // Clears a fault that the previous case may not have used up, so that it cannot hit a case
    // that names none.
    Faults::Clear();
    if (k.fault) ASSERT_TRUE(Faults::Parse(k.fault));
    EXPECT_EQ(Run(c, k.sql), k.rc) << k.sql << Messages(c);
    std::string m = Messages(c);
    if (k.message)
      EXPECT_NE(m.find(k.message), std::string::npos) << k.sql << m;
    else
      EXPECT_EQ(m, "") << k.sql;
    ops_->CloseCursor(c);
  }
}

TEST_F(MssDriver, ParametersStayValues) {
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  struct Case {
    const char* value;
    int32_t sqlType;
    const char* sql;
    const char* expected;
  };
  // Each value has to arrive as one literal. If the quote in the second value ended the string,
  // the condition would hold for all 3 rows instead of 0. The first must not run as a second
  // statement, which the count of 3 after the loop confirms. "7,369" must still match the number
  // 7369.
  const Case cases[] = {
      {"1 delete from emp", 2, "select count(*) from emp where ename = ?", "0"},
      {"x' or 'a'='a", 12, "select count(*) from emp where ename = ?", "0"},
      {"7,369", 3, "select ename from emp where empno = ?", "SMITH"},
      {"SMITH", 12, "select empno from emp where ename = ?", "7369"},
  };
  for (const Case& k : cases) {
    ParamBinding b{k.sqlType, 1, 10, 0, PB_INPUT};
    ASSERT_EQ(Run(c, k.sql, TextValue(k.value), &b), ERR_SUCCESS) << k.value << Messages(c);
    Rows rows = Fetch(c);
    // This one is fatal, because the next line indexes the first row.
    ASSERT_FALSE(rows.empty()) << k.value;
    EXPECT_EQ(rows[0][0], k.expected) << k.value;
    ops_->CloseCursor(c);
  }
  EXPECT_EQ(One(c, "select count(*) from emp"), "3");
  // No parameters for a marker: 07001 (a fresh statement: values stay across prepares).
  CursorHandle fresh = Cursor(h);
  ASSERT_EQ(ops_->Prepare(fresh, "select ename from emp where empno = ?"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Execute(fresh), ERR_07001);
  // A text of 100 KB goes and comes back whole (the text size is set).
  std::string big(100000, 'q');
  ASSERT_EQ(Run(c, "update emp set notes = ? where empno = 7369", TextValue(big.c_str())),
            ERR_SUCCESS)
      << Messages(c);
  EXPECT_EQ(One(c, "select notes from emp where empno = 7369").size(), big.size());
}

TEST_F(MssDriver, NativeSqlAnswersTheTextThePrepareMakes) {
  ConnHandle conn = Conn();
  CursorHandle c = Cursor(conn);
  EXPECT_EQ(DrvTestNativeSqlMismatches(mss_Traits(), ops_, conn, c,
                                       {"CREATE TABLE N1 (a int, b char(5) not null, c bit)",
                                        "SELECT {fn ucase(dname)}, {fn curdate()} FROM dept",
                                        "UPDATE dept SET dname = {fn lcase('X')} WHERE deptno = ?"}),
            "");
}

TEST_F(MssDriver, UnnamedResultColumnsAreNumberedExpressions) {
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  ASSERT_EQ(Run(c, "select empno, empno + 1, ename, empno * 2 from emp"), ERR_SUCCESS) << Messages(c);
  uint16_t count = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(c, &count, &d), ERR_SUCCESS);
  std::vector<std::string> names;
  for (uint16_t k = 0; k < count; ++k) names.push_back(d[k].name);
  RS_FreeColDescs(d, count);
  // The number is the column's position in the result, not a count of the unnamed columns: the
  // second expression is column 4 and so becomes EXPR_4, not EXPR_2.
  EXPECT_EQ(names, (std::vector<std::string>{"empno", "EXPR_2", "ename", "EXPR_4"}));
}

TEST_F(MssDriver, BatchesTypesAndTheRowLimit) {
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  // Two results of one batch, then the end.
  ASSERT_EQ(Run(c, "select dname from dept where deptno = 10 select ename from emp where empno = 7499"),
            ERR_SUCCESS);
  // Fetch reads the first result to its end and does not run on into the second; only MoreResults
  // moves on. Its ERR_IM901 is the normal answer when the batch has no further result.
  EXPECT_EQ(Fetch(c), (Rows{{"ACCOUNTING"}}));
  EXPECT_EQ(ops_->MoreResults(c), ERR_SUCCESS);
  EXPECT_EQ(Fetch(c), (Rows{{"ALLEN"}}));
  EXPECT_EQ(ops_->MoreResults(c), ERR_IM901);
  ops_->CloseCursor(c);
  // A SELECT without markers runs at prepare; the first execute sends nothing again.
  Trace::ClearRecent();
  ASSERT_EQ(ops_->Prepare(c, "select deptno from dept"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS);
  EXPECT_EQ(Sent().size(), 1u);
  ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS);
  // The result made at prepare serves one execute only. The second execute has to send the text
  // again, which makes two.
  EXPECT_EQ(Sent().size(), 2u);
  ops_->CloseCursor(c);
  // tinyint 200 is 200; money is text in a cell of 32 bytes.
  ASSERT_EQ(Run(c, "update vals set t = 200, m = 12.34 where id = 1"), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "select t, m from vals where id = 1"), ERR_SUCCESS);
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(c, 5, &rs), ERR_SUCCESS);
  ASSERT_EQ(rs.rowCount, 1);
  EXPECT_EQ(Cell(rs, 0, 0), "200");
  EXPECT_EQ(rs.columns[1].width, 32u);
  // Only the start is compared, because the money text may carry more decimals than the value that
  // was stored.
  EXPECT_EQ(Cell(rs, 0, 1).rfind("12.34", 0), 0u) << Cell(rs, 0, 1);
  RS_Free(&rs);
  ops_->CloseCursor(c);
  // The row limit stops a SELECT at 10 rows and changes no UPDATE.
  mss_Settings().maxRows = 10;
  ASSERT_EQ(Run(c, "select n from nums order by n"), ERR_SUCCESS);
  // The block size does not divide the limit, so the limit falls inside the third block: 4, 4,
  // then 2 of 4 rows.
  EXPECT_EQ(Fetch(c, 4).size(), 10u);
  ops_->CloseCursor(c);
  ASSERT_EQ(Run(c, "update nums set tag = 'x'"), ERR_SUCCESS);
  char buffer[4] = {};
  uint16_t n = 0;
  ASSERT_EQ(ops_->GetInfo(c, INFO_ROW_COUNT, buffer, sizeof buffer, &n), ERR_SUCCESS);
  // All 50 rows are counted, five times the limit, so the limit did not cut the UPDATE short.
  EXPECT_EQ(INFO_GetInt(buffer), 50);
  ops_->CloseCursor(c);
  EXPECT_EQ(One(c, "select count(*) from nums where tag = 'x'"), "50");
}

TEST_F(MssDriver, AReadFailureDeliversTheRowsReadThenAnswers15) {
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  ASSERT_EQ(Run(c, "select n from nums order by n"), ERR_SUCCESS);
  // The third row read fails. The first fetch still succeeds with the 2 rows already read, and the
  // failure is held back for the next fetch, so no row is lost.
  ASSERT_TRUE(Faults::Parse("dbnextrow#3=k"));
  RowSet rs{};
  EXPECT_EQ(ops_->Fetch(c, 5, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 2);
  RS_Free(&rs);
  EXPECT_EQ(ops_->Fetch(c, 5, &rs), ERR_S1000);
  // The message is on the statement's list although its connection is dead: TargetOf still finds
  // the statement through the connection's user data.
  EXPECT_NE(Messages(c).find("dead"), std::string::npos);
  RS_Free(&rs);
}

TEST_F(MssDriver, AReadOnlyConnectionAnswersAutocommitOffWhateverItIsAsked) {
  // A statement on each connection: the switch sends its texts on the statements.
  TsqlCheckReadOnlyAutocommit(
      ops_,
      [this](bool readOnly) {
        ConnHandle h = Conn(readOnly);
        Cursor(h);
        return h;
      },
      [] {
        // Tells whether any text was sent since the last time it was asked. Clearing the trace
        // afterwards makes each answer cover one step only.
        const bool any = !Sent().empty();
        Trace::ClearRecent();
        return any;
      });
}

TEST_F(MssDriver, ReadOnlyConnectionsRefuseAllButOneQuery) {
  ConnHandle h = Conn(true);
  CursorHandle c = Cursor(h);
  // Three of these begin with "select", so looking at the first word is not enough; the whole
  // batch has to be examined before it may run.
  for (const char* sql : {"insert into dept values (30, 'X')", "select 1 delete from emp",
                          "select * into copy from emp", "select 1 select 2 drop table emp"}) {
    EXPECT_EQ(Run(c, sql), ERR_IM916) << sql;
  }
  EXPECT_EQ(One(c, "select count(*) from dept"), "2");
  // Catalog calls are the driver's own texts and run.
  std::string table = "emp";
  CatalogArgs4 args{nullptr, nullptr, table.data(), nullptr};
  EXPECT_EQ(ops_->DDColumns(c, &args), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(Fetch(c).size(), 15u);
}

TEST_F(MssDriver, CatalogCallTexts) {
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  // The argument records take pointers to writable characters, hence strings rather than literals.
  // The cases hold them by reference, so they must live until the loop below has made its calls.
  std::string escaped = "a\\_b", quote = "o'x", empty, emp = "emp", pct = "%", dept = "dept",
              dbo = "dbo", proc = "by\\_name", column = "e\\_%";
  struct Case {
    std::function<ErrorCode()> call;
    const char* text;
  };
  const Case cases[] = {
      {[&] {
         // The backslash escapes the underscore in the caller's pattern; Transact-SQL writes that
         // as [_]. An unescaped % stays a wildcard, as in the last case, where e\_% becomes e[_]%.
         CatalogArgs4 a{nullptr, nullptr, escaped.data(), nullptr};
         return ops_->DDTables(c, &a);
       },
       "sp_tables 'a[_]b',NULL,NULL,NULL"},
      {[&] {
         // An empty qualifier is sent as NULL, just like a null pointer, and the quote in the
         // owner is doubled.
         CatalogArgs4 a{empty.data(), quote.data(), emp.data(), pct.data()};
         return ops_->DDColumns(c, &a);
       },
       "sp_columns 'emp','o''x',NULL,'%'"},
      {[&] {
         // The three numbers become letters: here 2, 0, 1 give V, C, U, and in the later case 1,
         // 2, 0 give R, T, O. The two cases together show that each number is mapped on its own.
         SpecialColumnsArgs a{nullptr, nullptr, emp.data(), 2, 0, 1};
         return ops_->DDSpecialColumns(c, &a);
       },
       "sp_special_columns 'emp',NULL,NULL,'V','C','U'"},
      {[&] {
         StatisticsArgs a{nullptr, nullptr, emp.data(), 1, 0};
         return ops_->DDStatistics(c, &a);
       },
       "sp_statistics 'emp',NULL,NULL,'%','N','Q'"},
      {[&] {
         SpecialColumnsArgs a{nullptr, dbo.data(), emp.data(), 1, 2, 0};
         return ops_->DDSpecialColumns(c, &a);
       },
       "sp_special_columns 'emp','dbo',NULL,'R','T','O'"},
      {[&] {
         StatisticsArgs a{nullptr, nullptr, emp.data(), 0, 1};
         return ops_->DDStatistics(c, &a);
       },
       "sp_statistics 'emp',NULL,NULL,'%','Y','E'"},
      {[&] {
         // The record starts with the qualifier, but the procedure takes it third, after name and
         // owner. Using "dbo" for it alone makes a mix-up of the order visible.
         CatalogArgs4 a{dbo.data(), quote.data(), quote.data(), quote.data()};
         return ops_->DDTables(c, &a);
       },
       "sp_tables 'o''x','o''x','dbo','o''x'"},
      {[&] {
         CatalogArgs3 a{nullptr, nullptr, emp.data()};
         return ops_->DDPrimaryKeys(c, &a);
       },
       "sp_pkeys 'emp',NULL,NULL"},
      {[&] {
         // The arguments are two groups of three, one for each table, and each group is sent in
         // reverse order: name, owner, qualifier.
         CatalogArgs6 a{nullptr, quote.data(), emp.data(), empty.data(), nullptr, dept.data()};
         return ops_->DDForeignKeys(c, &a);
       },
       "sp_fkeys 'emp','o''x',NULL,'dept',NULL,NULL"},
      {[&] {
         CatalogArgs4 a{nullptr, nullptr, proc.data(), pct.data()};
         return ops_->DDProcedureColumns(c, &a);
       },
       "sp_sproc_columns 'by[_]name',NULL,NULL,'%'"},
      {[&] {
         CatalogArgs3 a{empty.data(), dbo.data(), proc.data()};
         return ops_->DDProcedures(c, &a);
       },
       "sp_stored_procedures 'by[_]name','dbo',NULL"},
      {[&] {
         CatalogArgs3 a{nullptr, quote.data(), emp.data()};
         return ops_->DDTablePrivileges(c, &a);
       },
       "sp_table_privileges 'emp','o''x',NULL"},
      {[&] {
         CatalogArgs4 a{nullptr, nullptr, emp.data(), column.data()};
         return ops_->DDColumnPrivileges(c, &a);
       },
       "sp_column_privileges 'emp',NULL,NULL,'e[_]%'"},
  };
  for (const Case& k : cases) {
    Trace::ClearRecent();
    EXPECT_EQ(k.call(), ERR_SUCCESS) << k.text << Messages(c);
    EXPECT_TRUE(SentText(k.text)) << k.text;
    ops_->CloseCursor(c);
  }
  // No argument record: 21, nothing sent.
  Trace::ClearRecent();
  EXPECT_EQ(ops_->DDSpecialColumns(c, nullptr), ERR_S1009);
  EXPECT_EQ(ops_->DDTables(c, nullptr), ERR_S1009);
  EXPECT_TRUE(Sent().empty()) << TraceText();
  CatalogArgs3 pk{nullptr, nullptr, emp.data()};
  ASSERT_EQ(ops_->DDPrimaryKeys(c, &pk), ERR_SUCCESS);
  Rows keys = Fetch(c);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0][3], "empno");
}

TEST_F(MssDriver, ClaimedFunctionEscapesTranslateAndOthersAreRefusedByName) {
  ConnHandle h = 0;
  ASSERT_EQ(Connect(&h, ""), ERR_SUCCESS);
  std::vector<std::string> claimed = DrvTestClaimedFunctions(ops_, h);
  EXPECT_FALSE(claimed.empty());
  for (const std::string& name : claimed) {
    // Functions whose names begin with "timestamp" take an interval keyword first and three
    // arguments in all; the others are tried with two plain numbers.
    std::string args = name.rfind("timestamp", 0) == 0 ? "(SQL_TSI_DAY, 1, d)" : "(1, 2)";
    StmtText t{};
    EXPECT_EQ(ESC_Translate(&t, ("SELECT {fn " + name + args + "} FROM t").c_str(),
                            syb_RewriteEscapes, syb_Classify),
              ERR_SUCCESS)
        << name;
    ESC_FreeText(&t);
  }
  CursorHandle c = Cursor(h);
  EXPECT_EQ(ops_->Prepare(c, "SELECT {fn nosuchfn(1)} FROM t"), ERR_37000);
  EXPECT_NE(Messages(c).find("Unknown escape function nosuchfn"), std::string::npos)
      << Messages(c);
}

TEST_F(MssDriver, TypeInformationAndInformationItems) {
  ConnHandle h = 0;
  ASSERT_EQ(Connect(&h, ""), ERR_SUCCESS);
  CursorHandle c = Cursor(h);
  struct TypeCase {
    int16_t type;
    size_t rows;
    const char* first;
  };
  // Type 0 asks for all types. A type the server does not have is no error: the call succeeds with
  // an empty result, so type 10 expects 0 rows.
  for (const TypeCase& k : {TypeCase{0, 18, "char"}, TypeCase{12, 1, "varchar"},
                            TypeCase{10, 0, nullptr}, TypeCase{9, 1, "datetime"}}) {
    ASSERT_EQ(ops_->DDTypeInfo(c, k.type), ERR_SUCCESS);
    Rows rows = Fetch(c, 100);
    EXPECT_EQ(rows.size(), k.rows) << k.type;
    if (k.first && !rows.empty()) EXPECT_EQ(rows[0][0], k.first) << k.type;
  }
  ASSERT_EQ(ops_->DDTypeInfo(c, -7), ERR_SUCCESS);
  Rows bit = Fetch(c, 100);
  ASSERT_EQ(bit.size(), 1u);
  EXPECT_EQ(bit[0][6], "<null>");   // NULLABLE 0
  EXPECT_EQ(bit[0][10], "<null>");  // MONEY 0

  struct InfoCase {
    InfoId id;
    ErrorCode rc;
    const char* text;  // for kind-1 ids
    int32_t number;    // for kind-2 ids
  };
  // The same item number can be asked in text and in integer form, with different answers: 104 is
  // an empty text but the number 1962. A refused item is checked by its code alone, since its
  // buffer holds no answer.
  const InfoCase cases[] = {
      {INFO_OdbcText(6), ERR_SUCCESS, "sqlserver_agent.EXE", 0},
      {INFO_OdbcInt(6), ERR_SUCCESS, nullptr, 0},
      {INFO_OdbcText(104), ERR_SUCCESS, "", 0},
      {INFO_OdbcInt(104), ERR_SUCCESS, nullptr, 1962},
      {INFO_OdbcText(16), ERR_SUCCESS, "T1", 0},  // no database: DSQUERY
      {INFO_OdbcText(47), ERR_SUCCESS, "scott", 0},
      {INFO_OdbcInt(115), ERR_IM001, nullptr, 0},
      {INFO_OdbcInt(65003), ERR_SUCCESS, nullptr, 59},
      {INFO_OdbcInt(114), ERR_SUCCESS, nullptr, 1},
      {INFO_ATTR_DRIVER, ERR_SUCCESS, nullptr, 0x0022098F},
      {INFO_ATTR_LOCK_BY_UPDATE, ERR_IM001, nullptr, 0},
  };
  for (const InfoCase& k : cases) {
    char buffer[64] = {};
    uint16_t n = 0;
    EXPECT_EQ(ops_->GetInfo(h, k.id, buffer, sizeof buffer, &n), k.rc) << std::hex << k.id;
    if (k.rc != ERR_SUCCESS) continue;
    if (INFO_Kind(k.id) == INFO_KIND_TEXT)
      EXPECT_STREQ(buffer, k.text) << std::hex << k.id;
    else
      EXPECT_EQ(INFO_GetInt(buffer), k.number) << std::hex << k.id;
  }
  char small[4] = {};
  uint16_t n = 0;
  // The name does not fit into 4 bytes; the call must fail rather than hand out a shortened text.
  EXPECT_EQ(ops_->GetInfo(h, INFO_OdbcText(6), small, sizeof small, &n), ERR_S1004);
  // The agent attributes in the integer form only, 5 not among them.
  TsqlCheckAgentAttributes(ops_, h, false, false);
  // Descriptions leave as copies the caller frees.
  ASSERT_EQ(Run(c, "select ename, sal from emp"), ERR_SUCCESS);
  // The second round shows that freeing the first copy did not touch the driver's own description.
  for (int i = 0; i < 2; ++i) {
    uint16_t count = 0;
    ColumnDescriptor* d = nullptr;
    ASSERT_EQ(ops_->DescribeColumns(c, &count, &d), ERR_SUCCESS);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(d[0].name, "ename");
    EXPECT_EQ(d[1].storageType, CT_CSTRING);
    RS_FreeColDescs(d, count);
  }
}

// The initial SQL file runs on every statement connection, escapes translated; a file that
// cannot be read leaves the statement working.
TEST_F(MssDriver, TheInitialSqlFileRunsOnEachStatementConnection) {
  const std::string file = root_ + "/init.sql";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("update vals set c = {fn UCASE('made')} where id = 1", f);
  // The file is closed before any statement opens, so that the buffered text is on disk when the
  // driver reads it.
  std::fclose(f);
  mss_Settings().initSql = root_ + "/init";  // ".sql" is added
  ConnHandle h = Conn();
  CursorHandle c = Cursor(h);
  EXPECT_EQ(One(c, "select c from vals where id = 1"), "MADE");
  mss_Settings().initSql = root_ + "/missing.sql";
  CursorHandle other = Cursor(h);
  EXPECT_EQ(One(other, "select count(*) from vals"), "1");
}

// Two statements of one agent: B waits for the row A holds; the query time-out ends the wait
// with an error instead of holding the agent.
TEST_F(MssDriver, ALockWaitEndsAtTheQueryTimeoutRealTime) {
  // Has to come before the cursors, because a statement connection takes the time-out when it is
  // opened.
  mss_SetDefaultQueryTimeout(1);
  // Manual commit keeps a's transaction, and with it the lock, open after the update. With
  // autocommit the lock would end with the statement and b would not have to wait.
  mss_Settings().noAutoCommit = true;
  ConnHandle h = Conn();
  CursorHandle a = Cursor(h), b = Cursor(h);
  ASSERT_EQ(Run(a, "update emp set job = 'A' where empno = 7369"), ERR_SUCCESS);
  EXPECT_NE(Run(b, "update emp set job = 'B' where empno = 7369"), ERR_SUCCESS);
  EXPECT_NE(Messages(b), "");
}


void ConformanceSetUp() {
  // Being static, the root is made once and shared by all conformance tests of the process, unlike
  // the fixture's, which is new for each test. Data changed by one of these tests is still there
  // for the next.
  static const std::string root = simtest::FreshRoot("mss_driver");
  ut_SetEnv("VTR_SIM_ROOT", root.c_str());
  ut_SetEnv("DSQUERY", "T1");
  mss_Reset();
}
void FillScott(ConnectParams* p) {
  p->user = ut_TryStrDup("scott");
  p->password = ut_TryStrDup("tiger");
  p->database = ut_TryStrDup("pubs");
}
const ConformanceTarget kConformance = {"SqlServer", &mss_Ops, &ConformanceSetUp, &mss_Reset,
                                        &FillScott, true, "select count(*) from emp"};
INSTANTIATE_TEST_SUITE_P(SqlServer, DriverConformance, ::testing::Values(&kConformance),
                         ConformanceName);

}  // namespace
}  // namespace vtr
