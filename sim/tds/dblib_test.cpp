// dblib_test.cpp - the DB-Library face on a copy of the fixture server T1 (made once at build
// time by vtrsimload from testdata/t1.sql): logins, batches, results, types and binding,
// messages, transactions, procedures run from a batch, the ten catalog procedures, the trace
// and every fault hook.
#include "tds/dblib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/faults.h"
#include "engine/session.h"
#include "engine/trace.h"
#include "tds/tds_conn.h"
#include "testing/fixture.h"

namespace {

using vtr::sim::Faults;
using vtr::sim::Trace;

using Table = std::vector<std::vector<std::string>>;

// Shared by every connection a test opens. The first three lists grow together, so one index
// describes one message. Tests assign DbSeen{} just before the step they judge, because the lists
// otherwise keep what earlier steps left.
struct DbSeen {
  std::vector<int> messages;  // server message numbers (severity above 0)
  std::vector<int> severities;
  std::vector<std::string> texts;
  std::vector<int> errors;  // library error numbers
};
// Global because DB-Library handlers are plain functions that get no caller's pointer.
DbSeen g_dbSeen;

// Severity 0 is dropped so that purely informational messages do not disturb tests that want an
// empty list. A notice of severity 5, as one fault rule sends, is still recorded.
int OnMessage(DBPROCESS*, DBINT no, int, int severity, char* text, char*, char*, int) {
  if (severity > 0) {
    g_dbSeen.messages.push_back(no);
    g_dbSeen.severities.push_back(severity);
    g_dbSeen.texts.push_back(text);
  }
  return 0;
}

int OnError(DBPROCESS*, int, int dberr, int, char*, char*) {
  g_dbSeen.errors.push_back(dberr);
  // INT_CANCEL makes the failing DB-Library call return FAIL to its caller instead of ending the
  // program, which lets the tests look at return codes after an error.
  return INT_CANCEL;
}

// One statement's outcome: dbresults' answer, the rows as text, dbcount.
struct Out {
  // The answer of dbresults alone. A fetch that fails later does not change it and shows up in
  // g_dbSeen.errors instead.
  RETCODE rc;
  Table rows;
  DBINT count;
};

// Renders one cell of the current row through dbconvert, so the expected tables can be written as
// plain text. Columns count from 1. A null data pointer becomes the word NULL, which a real string
// 'NULL' would look like too.
std::string CellText(DBPROCESS* p, int c) {
  BYTE* d = dbdata(p, c);
  if (!d) return "NULL";
  char buf[512];
  DBINT n = dbconvert(p, dbcoltype(p, c), d, dbdatlen(p, c), DBT_CHAR, reinterpret_cast<BYTE*>(buf),
                      sizeof buf);
  // dbconvert answers the number of bytes written, or a negative number on failure. The string is
  // built from that length and does not rely on a closing zero.
  return n < 0 ? "<bad>" : std::string(buf, static_cast<size_t>(n));
}

// Gives each test its own server root and a connection p_ logged in as scott. Tests count on the
// fixture's starting rows: one expects two dept rows although others insert more, so state must
// not carry over from test to test.
class DbLib : public ::testing::Test {
 protected:
  // The order matters. The environment has to name the root and the server before a login, the
  // handlers have to be in place so that login messages are recorded, and the case rule has to be
  // set before Open because a connection keeps the dialect it was opened with.
  void SetUp() override {
    root_ = vtr::simtest::FreshRoot("tds_t1");
    // A failed assertion here skips the test body, but TearDown still runs; it then finds opened_
    // empty and closes nothing.
    ASSERT_FALSE(root_.empty());
    setenv("VTR_SIM_ROOT", root_.c_str(), 1);
    // Open passes a null server by default, and DSQUERY then supplies the name.
    setenv("DSQUERY", "T1", 1);
    vtr::sim::SetBusyTimeoutForTests(200);
    Faults::Clear();
    vtr::sim::tds::DbSetCaseSensitiveForTests(false);
    g_dbSeen = DbSeen{};
    ASSERT_EQ(dbinit(), SUCCEED);
    dbmsghandle(OnMessage);
    dberrhandle(OnError);
    p_ = Open("scott", "tiger");
    ASSERT_NE(p_, nullptr);
  }
  // Closes what Open recorded, including a connection the test has killed. The fault rules are
  // cleared so that one which never fired cannot hit the next test's login.
  void TearDown() override {
    for (DBPROCESS* p : opened_) dbclose(p);
    Faults::Clear();
    vtr::sim::SetBusyTimeoutForTests(0);
  }
  // Logs in with a fresh LOGINREC, which is freed whether or not dbopen worked. A successful
  // connection is recorded for TearDown. A refused login gives a null pointer, which is not
  // recorded, so callers must test the result.
  DBPROCESS* Open(const char* user, const char* pw, const char* server = nullptr) {
    LOGINREC* l = dblogin();
    dbsetlname(l, user, DBSETUSER);
    dbsetlname(l, pw, DBSETPWD);
    dbsetlname(l, "tests", DBSETAPP);
    DBPROCESS* p = dbopen(l, server);
    dbloginfree(l);
    if (p) opened_.push_back(p);
    return p;
  }
  // Sends a batch and reads every result; exec holds dbsqlexec's answer.
  std::vector<Out> Batch(const std::string& sql, DBPROCESS* p = nullptr, RETCODE* exec = nullptr) {
    // Without an explicit connection the batch goes to p_.
    p = p ? p : p_;
    std::vector<Out> out;
    dbcmd(p, sql.c_str());
    RETCODE rc = dbsqlexec(p);
    if (exec) *exec = rc;
    // A batch refused as a whole has no results to read, so the caller gets an empty vector. A
    // batch that ran but had a failing statement gives a nonempty one with FAIL in it.
    if (rc != SUCCEED) return out;
    for (;;) {
      RETCODE r = dbresults(p);
      // FAIL from dbresults does not end the loop: it stands for one failed statement, and the
      // results of later statements follow it. An insert of a duplicate key before a select gives
      // {FAIL, SUCCEED}.
      if (r == NO_MORE_RESULTS) break;
      Out o{r, {}, 0};
      // Anything other than REG_ROW ends the rows, the normal end and a failed fetch alike. Rows
      // read before a failure are kept.
      while (dbnextrow(p) == REG_ROW) {
        std::vector<std::string> row;
        for (int c = 1; c <= dbnumcols(p); ++c) row.push_back(CellText(p, c));
        o.rows.push_back(row);
      }
      // Read after the rows are used up, when dbcount has the full number for a select.
      o.count = dbcount(p);
      out.push_back(o);
      // A connection that dies in mid-batch may answer FAIL without ever reaching NO_MORE_RESULTS.
      // Once 65 results are collected, a FAIL ends the loop so that the test cannot hang.
      if (r == FAIL && out.size() > 64) break;
    }
    return out;
  }
  // Keeps the rows of the last result, so a batch such as "update ... select ..." yields what its
  // select returned. A refused batch yields an empty table.
  Table Rows(const std::string& sql, DBPROCESS* p = nullptr) {
    auto out = Batch(sql, p);
    return out.empty() ? Table{} : out.back().rows;
  }
  std::string One(const std::string& sql, DBPROCESS* p = nullptr) {
    Table t = Rows(sql, p);
    return t.empty() || t[0].empty() ? "<none>" : t[0][0];
  }
  // True if the number came at any time since g_dbSeen was last reset, from any connection.
  bool SawMessage(int n) const {
    return std::find(g_dbSeen.messages.begin(), g_dbSeen.messages.end(), n) != g_dbSeen.messages.end();
  }
  bool SawError(int n) const {
    return std::find(g_dbSeen.errors.begin(), g_dbSeen.errors.end(), n) != g_dbSeen.errors.end();
  }

  std::string root_;
  // Also held in opened_, so a test must not close it without taking it out of there.
  DBPROCESS* p_ = nullptr;
  std::vector<DBPROCESS*> opened_;
};

// Tries a table of logins, then looks at the login record, at switching databases, at the files on
// disk and at the trace. The refused names include paths, which must end as an error and leave no
// file.
TEST_F(DbLib, LoginsCheckNamesPasswordsServersAndDatabases) {
  struct Case {
    const char* user;
    const char* pw;
    const char* server;
    int message;  // server message expected, 0 none
    int error;    // library error expected, 0 none
  };
  const Case cases[] = {
      {"scott", "tiger", nullptr, 0, 0},  // DSQUERY names the server
      {"SCOTT", "tiger", "t1", 0, 0},     // names without regard to case
      {"adams", "secret pw", "T1", 0, 0},
      {"scott", "wrong", nullptr, 4002, 0},  // wrong password and unknown login answer alike
      {"nobody", "tiger", nullptr, 4002, 0},
      {"../x", "tiger", nullptr, 4002, 0},
      {"scott", "tiger", "../x", 0, 10018},  // a server name never becomes a path outside the root
      {"scott", "tiger", "a/b", 0, 10018},
      {"scott", "tiger", "NOPE", 0, 10018},
      {"scott", "tiger", "S234567890123456789012345678901", 0, 10018},  // 31 characters
      {"scott", "tiger", "1T", 0, 10018},                               // a leading digit
  };
  for (const auto& c : cases) {
    // Each case starts with empty lists, or the 4002 of one bad login would satisfy the next.
    g_dbSeen = DbSeen{};
    DBPROCESS* p = Open(c.user, c.pw, c.server);
    // A login is expected to work exactly when the case names neither a message nor an error.
    bool ok = c.message == 0 && c.error == 0;
    EXPECT_EQ(p != nullptr, ok) << c.user << "@" << (c.server ? c.server : "-");
    if (c.message) {
      EXPECT_TRUE(SawMessage(c.message)) << c.user;
    }
    if (c.error) {
      EXPECT_TRUE(SawError(c.error)) << (c.server ? c.server : "-");
    }
  }
  std::string server, user, db;
  ASSERT_TRUE(vtr::sim::tds::DbLoginRecord(p_, server, user, db));
  // Open sent "scott" in lower case; the record holds it in upper case.
  EXPECT_EQ(server + "/" + user + "/" + db, "T1/SCOTT/PUBS");  // scott's default database
  // No login and no "use" ever makes a file.
  struct stat st;
  // stat answering nonzero means that there is no such file, so the login to NOPE above did not
  // create a server directory.
  EXPECT_NE(stat((root_ + "/tds/NOPE").c_str(), &st), 0);
  g_dbSeen = DbSeen{};
  EXPECT_EQ(dbuse(p_, "nodb"), FAIL);
  EXPECT_TRUE(SawMessage(911));
  EXPECT_EQ(dbuse(p_, "../x"), FAIL);
  EXPECT_EQ(dbuse(p_, "master"), SUCCEED);
  // The refused dbuse calls did not spoil the connection, and the successful one really moved it.
  EXPECT_EQ(One("select db_name()"), "MASTER");
  EXPECT_NE(stat((root_ + "/tds/T1/NODB.db").c_str(), &st), 0);
  // The password never reaches the trace.
  bool masked = false;
  // Looks for the password in each recent line and also for the masked call that carried it.
  for (const auto& line : Trace::Recent()) {
    EXPECT_EQ(line.find("tiger"), std::string::npos) << line;
    if (line.find("dbsetlname(3, ***)") != std::string::npos) masked = true;
  }
  // Without this the loop above would pass on an empty trace and prove nothing.
  EXPECT_TRUE(masked);
}

// These batches use SQLite's own statements or objects, which the server language does not have
// and which could open or write files. T-SQL needs no separator between statements, so several
// batches hide the foreign part behind a valid select: looking at the first word alone would let
// them through.
TEST_F(DbLib, EngineOnlyStatementsAreRefusedAndMakeNoFile) {
  // Lies inside this test's root, so that a batch which did get through would leave its file where
  // the stat below finds it.
  std::string made = root_ + "/made.db";
  const std::string batches[] = {
      "ATTACH 'file:" + made + "?mode=rwc' AS x",
      "select 1 attach '" + made + "' as x",
      "VACUUM INTO '" + made + "'",
      "select 1 vacuum into '" + made + "'",
      "PRAGMA writable_schema = 1",
      "select load_extension('x')",
      "select * from sqlite_master; savepoint x",
      "create table t2 (a int) detach main",
  };
  for (const auto& b : batches) {
    g_dbSeen = DbSeen{};
    RETCODE exec;
    auto out = Batch(b, p_, &exec);
    // The refusal may come from dbsqlexec for the whole batch or as FAIL from one result; either
    // counts.
    bool failed = exec == FAIL;
    for (const auto& o : out) failed = failed || o.rc == FAIL;
    EXPECT_TRUE(failed) << b;
    EXPECT_FALSE(g_dbSeen.messages.empty()) << b;
    struct stat st;
    // Checked after each batch, so that a failure names the batch that made the file.
    EXPECT_NE(stat(made.c_str(), &st), 0) << b;
  }
  EXPECT_EQ(One("select count(*) from sysobjects_missing_or_t2"), "<none>");
  g_dbSeen = DbSeen{};
  Batch("select count(*) from t2");
  EXPECT_TRUE(SawMessage(208));  // t2 was never made: its batch did not run
}

// Separates two kinds of error. A syntax error refuses the batch before any statement runs, so
// dbsqlexec fails and there are no results. A run-time error fails one statement while its
// neighbours run, so dbsqlexec succeeds and dbresults tells them apart.
TEST_F(DbLib, ABatchIsOneUnit) {
  struct Case {
    const char* batch;
    int exec;                  // dbsqlexec's answer
    // One entry for each statement, also for those without rows: create, insert and select give
    // three SUCCEED. Empty when dbsqlexec fails, because Batch then returns before reading.
    std::vector<RETCODE> rcs;  // each result's dbresults answer
    int message;               // a message seen, or 0
  };
  // The cases run in order on one database. Each syntax error follows a valid insert of department
  // 30; if a batch ran up to its error, that row would stay and the count after the loop would be
  // 3 rather than 2.
  const Case cases[] = {
      // a syntax error anywhere: nothing of the batch runs
      {"insert into dept values (30, 'A') insert into dept values (40", FAIL, {}, 102},
      {"insert into dept values (30, 'A') selec * from dept", FAIL, {}, 102},
      {"insert into dept values (30, 'A') select 'open", FAIL, {}, 105},
      {"insert into dept values (30, 'A') /* open /* nested */", FAIL, {}, 113},
      {"insert into dept values (30, 'A') if 1 = 1 select 1", FAIL, {}, 156},
      {"insert into dept values (30, 'A') select ?", FAIL, {}, 102},
      // a table made early is there for the statements after it
      {"create table t (a int, b varchar(5) null) insert into t values (1, 'x') select a, b from t",
       SUCCEED,
       {SUCCEED, SUCCEED, SUCCEED},
       0},
      // a run-time error ends its statement only
      {"insert into dept values (10, 'DUP') select count(*) from dept",
       SUCCEED,
       {FAIL, SUCCEED},
       2627},
      {"insert into dept (deptno, dname) values (NULL, 'N'); select 1",
       SUCCEED,
       {FAIL, SUCCEED},
       515},
      {"insert into emp (empno, active, deptno) values (1, 1, 99) select 2",
       SUCCEED,
       {FAIL, SUCCEED},
       547},
      {"select nosuch from dept select 3", SUCCEED, {FAIL, SUCCEED}, 207},
      {"exec nosuch 1 select 4", SUCCEED, {FAIL, SUCCEED}, 2812},
  };
  for (const auto& c : cases) {
    g_dbSeen = DbSeen{};
    RETCODE exec;
    auto out = Batch(c.batch, p_, &exec);
    EXPECT_EQ(exec, c.exec) << c.batch;
    std::vector<RETCODE> rcs;
    for (const auto& o : out) rcs.push_back(o.rc);
    EXPECT_EQ(rcs, c.rcs) << c.batch;
    if (c.message) {
      EXPECT_TRUE(SawMessage(c.message)) << c.batch;
    }
    // The second condition avoids a second failure report when no server message arrived at all,
    // which the test above already shows.
    if (c.message && g_dbSeen.severities.size()) {
      EXPECT_TRUE(SawError(10007)) << "10007 follows a server error: " << c.batch;
    }
  }
  EXPECT_EQ(One("select count(*) from dept"), "2");  // neither 30 nor the duplicates went in
  // Table t outlives the batch that created it, and its row is still there after the failing
  // batches.
  EXPECT_EQ(Rows("select a, b from t"), (Table{{"1", "x"}}));
}

// A duplicate key names what SQL Server names: a key's constraint (its own name, or the one
// the server gave it) and the table; a unique index made by CREATE INDEX is 2601.
TEST_F(DbLib, ADuplicateKeyNamesItsConstraintOrIndex) {
  // The create text runs first, then two inserts in one batch, of which the second collides. In
  // the k3 and k4 cases the values of a differ (1 and 2) and b is 5 in both rows, so only the
  // constraint or index on b can answer.
  struct Case {
    const char* create;
    const char* duplicate;
    int number;
    const char* text;
  } cases[] = {
      {"create table k1 (a int, b int null, constraint PK_K1 primary key (a))",
       "insert into k1 values (1, 1) insert into k1 values (1, 2)", 2627,
       "Violation of PRIMARY KEY constraint 'PK_K1': Attempt to insert duplicate key in object 'k1'."},
      {"create table k2 (a int primary key, b int null)",
       "insert into k2 values (1, 1) insert into k2 values (1, 2)", 2627,
       "Violation of PRIMARY KEY constraint 'PK__k2__1': Attempt to insert duplicate key in object 'k2'."},
      {"create table k3 (a int, b int null, constraint UQ_K3 unique (b))",
       "insert into k3 values (1, 5) insert into k3 values (2, 5)", 2627,
       "Violation of UNIQUE KEY constraint 'UQ_K3': Attempt to insert duplicate key in object 'k3'."},
      {"create table k4 (a int, b int null) create unique index K4B on k4 (b)",
       "insert into k4 values (1, 5) insert into k4 values (2, 5)", 2601,
       "Cannot insert duplicate key row in object 'k4' with unique index 'K4B'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    Batch(c.create);
    // Reset after the create, so the lists cover the two inserts alone.
    g_dbSeen = DbSeen{};
    Batch(c.duplicate);
    // Compares the whole list: the first insert has to be silent and the second has to give
    // exactly one message.
    ASSERT_EQ(g_dbSeen.messages, std::vector<int>{c.number});
    EXPECT_EQ(g_dbSeen.texts, std::vector<std::string>{c.text});
  }
}

// Follows one connection through its states: filling the buffer, executing, results pending,
// cancelled and finally killed. The steps build on each other, so their order cannot be changed.
TEST_F(DbLib, CommandBufferResultsPendingAndDeadProcesses) {
  // dbcmd appends; after dbsqlexec the buffer stays and dbsqlexec alone sends it again.
  ASSERT_EQ(dbcmd(p_, "insert into dept "), SUCCEED);
  // The pieces are joined as they stand, and the blank at the end of the first one keeps "dept"
  // and "values" apart.
  ASSERT_EQ(dbcmd(p_, "values (50, 'X')"), SUCCEED);
  ASSERT_EQ(dbsqlexec(p_), SUCCEED);
  // With results pending a new execute is refused.
  g_dbSeen = DbSeen{};
  EXPECT_EQ(dbsqlexec(p_), FAIL);
  EXPECT_TRUE(SawError(10038));
  // Reading to the end clears the pending state; until then dbsqlexec keeps refusing.
  while (dbresults(p_) != NO_MORE_RESULTS) {
  }
  g_dbSeen = DbSeen{};
  ASSERT_EQ(dbsqlexec(p_), SUCCEED);  // the same text again: a duplicate key now
  // The duplicate key is a run-time error, so it appears here and not in dbsqlexec's answer.
  EXPECT_EQ(dbresults(p_), FAIL);
  // (the row's name is a duplicate in dept's unique index dept_name too, which answers)
  EXPECT_TRUE(SawMessage(2601));
  EXPECT_TRUE(SawError(10007));
  EXPECT_EQ(dbresults(p_), NO_MORE_RESULTS);
  // The next dbcmd starts a new buffer.
  EXPECT_EQ(One("select count(*) from dept where deptno = 50"), "1");
  // dbcancel drops what was not read; a new batch can go at once.
  dbcmd(p_, "select * from emp select * from dept");
  ASSERT_EQ(dbsqlexec(p_), SUCCEED);
  // Opens the first of two results and reads none of its rows, so dbcancel has both unread rows
  // and a whole unread result to drop.
  ASSERT_EQ(dbresults(p_), SUCCEED);
  EXPECT_EQ(dbcancel(p_), SUCCEED);
  EXPECT_EQ(One("select 7"), "7");
  // A killed connection is dead: every call after it fails with 10005.
  vtr::sim::tds::DbKill(p_);
  EXPECT_TRUE(dbdead(p_));
  g_dbSeen = DbSeen{};
  EXPECT_EQ(dbcmd(p_, "select 1"), FAIL);
  EXPECT_TRUE(SawError(10005));
  // A closed or forged token is found nowhere.
  DBPROCESS* other = Open("adams", "secret pw");
  ASSERT_NE(other, nullptr);
  dbclose(other);
  // Open pushed this connection last, so pop_back removes it and TearDown does not close it a
  // second time.
  opened_.pop_back();
  EXPECT_TRUE(dbdead(other));
  EXPECT_EQ(dbcmd(other, "select 1"), FAIL);
  // The library has to look the handle up among its own connections. Reading through this pointer
  // would crash the test instead of giving FAIL.
  EXPECT_EQ(dbcmd(reinterpret_cast<DBPROCESS*>(uintptr_t{0x1234}), "select 1"), FAIL);
}

// Checks the column description after dbresults and before any dbnextrow: the types must be known
// without reading a row.
TEST_F(DbLib, DescribeEveryColumnType) {
  dbcmd(p_,
        "select empno, ename, job, sal, comm, hired, seen, rate, grade, active, photo, notes, big, "
        "small, "
        "count(*), max(small), min(emp.sal) AS low from emp group by empno");
  ASSERT_EQ(dbsqlexec(p_), SUCCEED);
  ASSERT_EQ(dbresults(p_), SUCCEED);
  // Precision and scale are 0 except for numeric and decimal. Those two report length 35 whatever
  // their precision: numeric(38,10) and decimal(7,2) alike.
  struct Col {
    const char* name;
    int type;
    DBINT len;
    int prec, scale;
  };
  // In the order of the select list. An aggregate without an alias has an empty name, while "AS
  // low" names its column.
  const Col cols[] = {
      {"empno", DBT_INT, 4, 0, 0},
      {"ename", DBT_VARCHAR, 10, 0, 0},
      {"job", DBT_CHAR, 9, 0, 0},
      {"sal", DBT_MONEY, 8, 0, 0},
      {"comm", DBT_SMALLMONEY, 4, 0, 0},
      {"hired", DBT_DATETIME, 8, 0, 0},
      {"seen", DBT_SMALLDATETIME, 4, 0, 0},
      {"rate", DBT_FLOAT, 8, 0, 0},
      {"grade", DBT_TINYINT, 1, 0, 0},
      {"active", DBT_BIT, 1, 0, 0},
      {"photo", DBT_VARBINARY, 8, 0, 0},
      {"notes", DBT_TEXT, 4096, 0, 0},
      {"big", DBT_NUMERIC, 35, 38, 10},
      {"small", DBT_DECIMAL, 35, 7, 2},
      {"", DBT_INT, 4, 0, 0},
      // MIN and MAX of a column have its type.
      {"", DBT_DECIMAL, 35, 7, 2},
      {"low", DBT_MONEY, 8, 0, 0},
  };
  // Asserted before the loop, because the loop runs to dbnumcols and uses the same index into
  // cols.
  ASSERT_EQ(dbnumcols(p_), static_cast<int>(std::size(cols)));
  for (int i = 0; i < dbnumcols(p_); ++i) {
    const Col& c = cols[i];
    EXPECT_STREQ(dbcolname(p_, i + 1), c.name) << i;
    EXPECT_EQ(dbcoltype(p_, i + 1), c.type) << c.name;
    EXPECT_EQ(dbcollen(p_, i + 1), c.len) << c.name;
    DBCOL info{};
    // dbcolinfo expects the caller to fill in the structure's size before the call.
    info.SizeOfStruct = sizeof info;
    ASSERT_EQ(dbcolinfo(p_, CI_REGULAR, i + 1, 0, &info), SUCCEED);
    EXPECT_EQ(info.Precision, c.prec) << c.name;
    EXPECT_EQ(info.Scale, c.scale) << c.name;
  }
  // A column number past the end is answered with -1.
  EXPECT_EQ(dbcoltype(p_, 99), -1);
  dbcancel(p_);
}

// Writes values at and just past the edge of each type and reads them back as text. A value is
// stored with its type's own rounding or refused with a message, and a refused insert leaves no
// row. The later parts put INSERT ... SELECT, UPDATE and arithmetic through the same demands.
TEST_F(DbLib, ValuesAreStoredExactlyOrRefused) {
  // Each column allows NULL, so that a case can insert one column and leave the others out.
  ASSERT_EQ(
      Batch("create table v (m money null, s smallmoney null, n numeric(38,10) null, d "
            "decimal(5,2) null, "
            "t datetime null, sd smalldatetime null, ti tinyint null, i int null, c char(5) null, "
            "b varbinary(2) null)")[0]
          .rc,
      SUCCEED);
  struct Case {
    const char* column;
    const char* value;
    const char* stored;  // read back as text; null: refused
    int message;
  };
  // Money is a 64-bit count of ten-thousandths, so its top is 9223372036854775807 / 10000 =
  // 922337203685477.5807; smallmoney is the 32-bit form with 214748.3647. Datetime counts 1/300
  // second: .005 s is 1.5 ticks, rounded to 2, shown as .007; .001 s is 0.3 tick, rounded to 0;
  // 23:59:59.999 is 299.7 ticks in its last second, rounded to 300, which carries into the next
  // day.
  const Case cases[] = {
      {"m", "922337203685477.5807", "922337203685477.5807", 0},
      {"m", "-922337203685477.5808", "-922337203685477.5808", 0},
      {"m", "922337203685477.5808", nullptr, 8115},
      {"m", "12.34565", "12.3457", 0},  // money keeps four places, rounded
      {"s", "214748.3647", "214748.3647", 0},
      {"s", "214748.3648", nullptr, 8115},
      {"n", "123456789012345678901234567.0123456789", "123456789012345678901234567.0123456789", 0},
      {"n", "-0.00000000005", "-0.0000000001", 0},
      {"n", "12345678901234567890123456789.0", nullptr, 8115},  // 29 digits before the point
      {"d", "999.99", "999.99", 0},
      {"d", "1000", nullptr, 8115},
      {"t", "'1997-03-05 10:11:12.005'", "1997-03-05 10:11:12.007", 0},  // 1/300 s
      {"t", "'1997-03-05 10:11:12.001'", "1997-03-05 10:11:12.000", 0},
      {"t", "'1997-03-05 23:59:59.999'", "1997-03-06 00:00:00.000", 0},
      {"t", "'1997-02-30'", nullptr, 241},
      {"t", "'not a date'", nullptr, 241},
      {"sd", "'2000-01-01 10:11:30'", "2000-01-01 10:12:00", 0},
      {"sd", "'2079-06-07'", nullptr, 241},
      {"ti", "255", "255", 0},
      {"ti", "256", nullptr, 220},
      {"ti", "-1", nullptr, 220},
      {"i", "2147483648", nullptr, 8115},
      {"i", "'abc'", nullptr, 8114},
      {"c", "'toolong'", nullptr, 8152},
      {"b", "0x010203", nullptr, 8152},
      {"b", "'text'", nullptr, 257},
  };
  for (const auto& c : cases) {
    g_dbSeen = DbSeen{};
    // The table must be empty, because One below reads the first row and has to find this case's
    // value or nothing.
    Batch("delete from v");
    auto out = Batch(std::string("insert into v (") + c.column + ") values (" + c.value + ")");
    // One statement gives one result, also when it fails. An empty vector would mean that the
    // batch was refused for its syntax, which is not what is tested here.
    ASSERT_EQ(out.size(), 1u) << c.value;
    EXPECT_EQ(out[0].rc == SUCCEED, c.stored != nullptr) << c.column << " " << c.value;
    if (c.message) {
      EXPECT_TRUE(SawMessage(c.message)) << c.column << " " << c.value;
    }
    std::string got = One(std::string("select ") + c.column + " from v");
    EXPECT_EQ(got, c.stored ? c.stored : "<none>") << c.column << " " << c.value;
  }
  // INSERT ... SELECT stores through the same rules, also from a money column of another table.
  Batch("delete from v");
  EXPECT_EQ(Batch("insert into v (m, i) select sal, 5 from emp where empno = 7499")[0].rc, SUCCEED);
  EXPECT_EQ(Rows("select m, i from v"), (Table{{"1600.5000", "5"}}));
  EXPECT_EQ(Batch("insert into v (m) select 5")[0].rc, SUCCEED);
  EXPECT_EQ(One("select count(*) from v where m = 5"), "1");
  // UPDATE stores through the same rules.
  Batch("delete from v insert into v (m) values (1)");
  EXPECT_EQ(Batch("update v set m = 2.5")[0].rc, SUCCEED);
  EXPECT_EQ(One("select m from v"), "2.5000");
  // The new value is computed from the stored one, 2.5 * 3 = 7.5. The count of 1 shows that the
  // comparison with 2.5 found the row.
  EXPECT_EQ(Batch("update v set m = m * 3 where m = 2.5")[0].count, 1);
  EXPECT_EQ(One("select m from v"), "7.5000");
  g_dbSeen = DbSeen{};
  EXPECT_EQ(Batch("update v set m = 'x'")[0].rc, FAIL);
  EXPECT_TRUE(SawMessage(8114));
  // Arithmetic on money and numeric is exact, or refused (8115) where a value or a result
  // has more digits than it can carry: never a rounded value.
  struct Arith {
    const char* batch;
    const char* want;  // the first value; "<none>": refused
  };
  // The rows are inserted below, after this table: m = 1600.5 with d = 0.1 and m = 0.2 with d =
  // 0.2. Binary floating point would miss these results: 1600.5 - 1600.4 and 1600.5 * 3 - 4801.4
  // must be exactly 0.1. The product 1975925909.5455 has 14 digits and is carried;
  // 197592590814250.17 has 17 and is refused. The order counts, because the updates change the
  // rows that the last two cases read.
  const Arith ariths[] = {
      {"select m - 1600.4 from v where d = 0.1", "0.1"},
      {"select m * 3 - 4801.4 from v where d = 0.1", "0.1"},
      {"select sum(m) - 1600.6 from v", "0.1"},
      {"select sum(d) * 10 - 2.9 from v", "0.1"},
      {"select m * 1234567.891 from v where d = 0.1", "1975925909.5455"},
      {"select m * 123456789012.34 from v where d = 0.1", "<none>"},  // 17 digits
      {"select -m * -123456789012.34 from v where d = 0.1", "<none>"},
      {"select m * m * m * m from v where d = 0.1", "<none>"},
      {"update v set m = m - 1600.4 where d = 0.1 select m from v where d = 0.1", "0.1000"},
      {"update v set m = 922337203685477.5807 where d = 0.2", "<none>"},
      {"select m - 0.0001 from v where d = 0.2", "<none>"},  // 19 digits stored
      {"select sum(m) from v", "<none>"},
  };
  Batch("delete from v insert into v (m, d) values (1600.5, 0.1) insert into v (m, d) values "
        "(0.2, 0.2)");
  for (const auto& c : ariths) {
    g_dbSeen = DbSeen{};
    EXPECT_EQ(One(c.batch), c.want) << c.batch;
    if (std::string(c.want) == "<none>" && std::string(c.batch).rfind("update", 0) != 0) {
      EXPECT_TRUE(SawMessage(8115)) << c.batch;
    }
  }
  // dbdatecrack answers months 1-12.
  DBDATETIME dt{};
  // 23 is the length of the text, which is passed without counting a closing zero. The answer 8 is
  // the size of the DBDATETIME written.
  ASSERT_EQ(dbconvert(p_, DBT_CHAR, reinterpret_cast<const BYTE*>("1997-12-31 13:05:09.003"), 23,
                      DBT_DATETIME, reinterpret_cast<BYTE*>(&dt), sizeof dt),
            8);
  DBDATEREC rec{};
  ASSERT_EQ(dbdatecrack(p_, &rec, &dt), SUCCEED);
  // Packs three fields into one number so that a single comparison covers them: 1997 * 10000 + 12
  // * 100 + 31.
  EXPECT_EQ(rec.year * 10000 + rec.month * 100 + rec.day, 19971231);
  EXPECT_EQ(rec.hour * 10000 + rec.minute * 100 + rec.second, 130509);
  EXPECT_EQ(rec.millisecond, 3);
  EXPECT_EQ(rec.dayofyear, 365);
  // The days count from 1 for Sunday.
  EXPECT_EQ(rec.weekday, 4);  // a Wednesday
}

// Binds one column at a time, fetches it for both employees and compares the raw bytes. The rest
// of the buffer must stay untouched. Then come binds that must be refused and a value that does
// not fit its variable.
TEST_F(DbLib, EveryBindTypeWithNullAndTruncation) {
  // SMITH has every bound column set; WARD has NULLs.
  struct Case {
    const char* column;
    int vartype;
    DBINT varlen;
    std::string smith;  // the bytes written, as the test reads them back
    std::string ward;
  };
  // Takes an explicit length, because the values contain zero bytes.
  auto bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
  int32_t i7369 = 7369;
  int16_t s1 = 1;
  double f800 = 800;
  float r1 = 1;
  // Money is a high and a low half counting ten-thousandths: 800 * 10000 = 8000000, which fits in
  // the low half.
  DBMONEY m800{0, 8000000};
  DBMONEY4 m4{8000000};
  DBDATETIME d1980{};
  ASSERT_EQ(dbconvert(p_, DBT_CHAR, reinterpret_cast<const BYTE*>("1980-12-17"), 10, DBT_DATETIME,
                      reinterpret_cast<BYTE*>(&d1980), 8),
            8);
  std::string zero8(8, '\0'), zero4(4, '\0');
  // NULL writes zeros for the numeric and date types, an empty string for NTBSTRINGBIND and length
  // 0 for VARYBINBIND. MONEYBIND with length 4 writes the short money form. NTBSTRINGBIND with
  // length 4 has room for "SMI" and its zero, while VARYCHARBIND with length 3 writes a two-byte
  // length and then three characters, five bytes in all.
  const Case cases[] = {
      {"grade", TINYBIND, 0, std::string(1, '\1'), std::string(1, '\0')},
      {"grade", SMALLBIND, 0, bytes(&s1, 2), std::string(2, '\0')},
      {"empno", INTBIND, 0, bytes(&i7369, 4), bytes(&(const int32_t&)7521, 4)},
      {"active", BITBIND, 0, std::string(1, '\1'), std::string(1, '\1')},
      {"sal", FLT8BIND, 0, bytes(&f800, 8), bytes(&(const double&)1250.0, 8)},
      {"grade", REALBIND, 0, bytes(&r1, 4), zero4},
      {"sal", MONEYBIND, 0, bytes(&m800, 8), bytes(&(const DBMONEY&)DBMONEY{0, 12500000}, 8)},
      {"sal", MONEYBIND, 4, bytes(&m4, 4), bytes(&(const DBMONEY4&)DBMONEY4{12500000}, 4)},
      {"hired", DATETIMEBIND, 0, bytes(&d1980, 8), zero8},
      {"ename", NTBSTRINGBIND, 4, std::string("SMI\0", 4),
       std::string("WAR\0", 4)},  // cut with its zero
      {"notes", NTBSTRINGBIND, 6, std::string("first\0", 6), std::string("\0", 1)},
      {"ename", VARYCHARBIND, 3, std::string("\3\0SMI", 5), std::string("\3\0WAR", 5)},
      {"photo", VARYBINBIND, 1, std::string("\1\0\1", 3), std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    for (const char* who : {"7369", "7521"}) {
      dbcmd(p_, (std::string("select ") + c.column + " from emp where empno = " + who).c_str());
      ASSERT_EQ(dbsqlexec(p_), SUCCEED);
      ASSERT_EQ(dbresults(p_), SUCCEED);
      // The filler 0xEE reveals any byte the library writes, and 64 bytes leave plenty of room
      // after the longest bind.
      std::vector<BYTE> buf(64, 0xEE);
      // A bind belongs to the current result, so it comes after dbresults and before the dbnextrow
      // that fills the buffer.
      ASSERT_EQ(dbbind(p_, 1, c.vartype, c.varlen, buf.data()), SUCCEED)
          << c.column << " " << c.vartype;
      ASSERT_EQ(dbnextrow(p_), REG_ROW) << c.column << " " << c.vartype;
      const std::string& want = std::string(who) == "7369" ? c.smith : c.ward;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), want.size()), want)
          << c.column << " " << c.vartype << " " << who;
      // Nothing past what the bind may write.
      size_t room = c.vartype == VARYCHARBIND || c.vartype == VARYBINBIND
                        ? 2 + static_cast<size_t>(c.varlen)
                    : c.varlen ? static_cast<size_t>(c.varlen)
                               : want.size();
      // Starts at what the bind is allowed to use, not at what was compared: a NULL in a six-byte
      // string bind is compared in one byte, but the library may fill all six.
      for (size_t k = room; k < buf.size(); ++k)
        ASSERT_EQ(buf[k], 0xEE) << c.column << " " << c.vartype << " at " << k;
      EXPECT_EQ(dbnextrow(p_), NO_MORE_ROWS);
      // Results have to be read to the end, or the next dbsqlexec is refused.
      while (dbresults(p_) != NO_MORE_RESULTS) {
      }
    }
  }
  // Binds that could write past the caller's length, or cannot convert, are refused.
  dbcmd(p_, "select ename, photo from emp");
  ASSERT_EQ(dbsqlexec(p_), SUCCEED);
  ASSERT_EQ(dbresults(p_), SUCCEED);
  BYTE small[2];
  // In order: a string without a buffer length, an int with a length that is not its size, binary
  // data into an int, a column past the last one, and an unknown bind type. No row is fetched, so
  // the two-byte buffer is not written even if one of them were accepted.
  EXPECT_EQ(dbbind(p_, 1, NTBSTRINGBIND, 0, small), FAIL);
  EXPECT_EQ(dbbind(p_, 1, INTBIND, 2, small), FAIL);
  EXPECT_EQ(dbbind(p_, 2, INTBIND, 0, small), FAIL);
  EXPECT_EQ(dbbind(p_, 3, INTBIND, 0, small), FAIL);
  EXPECT_EQ(dbbind(p_, 1, 99, 0, small), FAIL);
  dbcancel(p_);
  // A value that does not fit the bound type fails the fetch, never wraps.
  dbcmd(p_, "select 300");
  ASSERT_EQ(dbsqlexec(p_), SUCCEED);
  ASSERT_EQ(dbresults(p_), SUCCEED);
  BYTE tiny = 0;
  // The bind is accepted because an int can convert to a tinyint in general. Only the value 300
  // fails, at the fetch; wrapping would have stored 300 - 256 = 44.
  ASSERT_EQ(dbbind(p_, 1, TINYBIND, 0, &tiny), SUCCEED);
  g_dbSeen = DbSeen{};
  EXPECT_EQ(dbnextrow(p_), FAIL);
  EXPECT_TRUE(SawError(10010));
  // The failed fetch must leave the variable as it was.
  EXPECT_EQ(tiny, 0);
  dbcancel(p_);
}

// The cases share one connection, so a limit set by one case lasts into the next until something
// changes it, and the delete reduces the rows for those after it.
TEST_F(DbLib, RowLimitsAndTextSize) {
  struct Case {
    const char* batch;
    int option;  // DBROWCOUNT through dbsetopt, or 0
    const char* value;
    DBINT count;  // dbcount of the last result
  };
  // From three employees, the delete under rowcount 1 matches two and removes one, leaving two.
  // The limit of 1 set through dbsetopt still holds although that batch begins with "set rowcount
  // 0". Setting the option to "0" then lets both remaining rows through.
  const Case cases[] = {
      {"select empno from emp", 0, nullptr, 3},
      {"set rowcount 2 select empno from emp", 0, nullptr, 2},
      {"set rowcount 1 update emp set grade = 9", 0, nullptr, 1},  // UPDATE too, as the server does
      {"set rowcount 0 update emp set grade = 8", 0, nullptr, 3},
      {"set rowcount 1 delete from emp where empno = 7521 or empno = 7499", 0, nullptr, 1},
      {"set rowcount 0 select empno from emp", DBROWCOUNT, "1", 1},
      {"select empno from emp", DBROWCOUNT, "0", 2},
  };
  for (const auto& c : cases) {
    if (c.option) {
      ASSERT_EQ(dbsetopt(p_, c.option, c.value, 0), SUCCEED);
    }
    auto out = Batch(c.batch);
    ASSERT_FALSE(out.empty()) << c.batch;
    // The last result is the select, update or delete; a leading "set" may give a result of its
    // own.
    EXPECT_EQ(out.back().count, c.count) << c.batch;
  }
  EXPECT_EQ(One("select notes from emp where empno = 7369"), "first of the staff");
  // Text is cut to five bytes. Employee 7369 is used because the delete above could not have
  // removed that row.
  EXPECT_EQ(One("set textsize 5 select notes from emp where empno = 7369"), "first");
  EXPECT_EQ(dbsetopt(p_, DBROWCOUNT, "many", 0), FAIL);
  EXPECT_EQ(dbsetopt(p_, 99, "1", 0), FAIL);
}

// Runs short queries whose answers differ between the server's language and plain SQLite, first in
// the default dialect and later on a connection that distinguishes case.
TEST_F(DbLib, DialectOfTheQueries) {
  struct Case {
    const char* select;
    const char* want;
  };
  // Job is char(9), so 'CLERK' comes back with four blanks. WARD's hired is NULL, so "<>" does not
  // return it. ALLEN was hired at 13:05:09.000: a literal ending in .002 rounds to one tick and is
  // later than that, while one ending in .001 rounds to zero ticks and is equal.
  const Case cases[] = {
      {"select 'a' + 'b'", "ab"},  // concatenation, never a sum
      {"select ename + '/' + job from emp where empno = 7369", "SMITH/CLERK    "},
      {"select count(*) from emp where job = 'CLERK'", "1"},    // trailing blanks ignored
      {"select count(*) from emp where ename = 'smith'", "1"},  // and case
      {"select count(*) from emp where ename like 'S[L-N]%'", "1"},
      {"select count(*) from emp where ename like 'W_RD'", "1"},
      {"select count(*) from emp where ename like '%\\%'", "0"},  // no default escape
      {"select [ename] from [emp] where empno = 7499", "ALLEN"},
      {"select \"x\"", "x"},  // quoted_identifier off: a string
      {"select datalength(0x0a0b0c)", "3"},
      {"select len('ab  ')", "2"},
      {"select charindex('c', 'abc')", "3"},
      {"select datepart(month, '1997-03-05')", "3"},
      {"select datename(weekday, '1997-03-05')", "Wednesday"},
      {"select dateadd(day, 1, '1997-02-28')", "1997-03-01 00:00:00.000"},
      {"select datediff(day, '1997-02-28', '1997-03-01')", "1"},
      {"select convert(int, '12')", "12"},
      {"select convert(money, 12.5)", "12.5000"},
      {"select isnull(NULL, 'z')", "z"},
      {"select upper(substring('abcdef', 2, 3))", "BCD"},
      {"select db_name()", "PUBS"},
      {"select user_name()", "SCOTT"},
      {"select replicate('ab', 3) + space(1) + right('xyz', 2)", "ababab yz"},
      {"select index_col('emp', 1, 1)", "deptno"},
      // money and numeric read through their value inside expressions
      {"select count(*) from emp where sal = 800", "1"},
      {"select count(*) from emp where e.sal > 1000 and 1 = 1", "<none>"},  // no such qualifier
      {"select count(*) from emp e where e.sal > 1000", "2"},
      {"select sum(sal) from emp", "3650.5"},
      {"select ename from emp where sal * 2 = 3201", "ALLEN"},
      // a datetime column compares as a datetime with every spelling of one
      {"select ename from emp where hired = '1980-12-17'", "SMITH"},
      {"select ename from emp where '1997/03/05T13:05:09' = hired", "ALLEN"},
      {"select ename from emp where hired <> '1980-12-17 00:00'", "ALLEN"},
      {"select ename from emp where hired > '1980-12-17' and hired < '1997-03-05 13:05:09.002'",
       "ALLEN"},
      {"select count(*) from emp where hired between '1980-12-17' and '1997-03-05 13:05:09'", "2"},
      {"select count(*) from emp e where e.hired in ('1980-12-17', '1997-03-05 13:05:09.001')",
       "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(One(c.select), c.want) << c.select;
  EXPECT_EQ(One("select count(*) from emp where hired = 'yesterday'"), "<none>");
  EXPECT_TRUE(SawMessage(241));
  // quoted_identifier on: "..." names a column.
  EXPECT_EQ(One("set quoted_identifier on"), "<none>");
  // The setting made by the previous batch stays in force on this connection.
  EXPECT_EQ(One("select \"ename\" from emp where empno = 7521"), "WARD");
  // getdate() follows the clock hook.
  vtr::sim::tds::SetClockForTests(86400 * 365);
  // 365 days after the start of 1970, which was not a leap year, is the first day of 1971.
  std::string now = One("select getdate()");
  // The hook is put back before the result is judged, so a failure cannot leave the clock fixed.
  vtr::sim::tds::SetClockForTests(0);
  EXPECT_EQ(now.substr(0, 4), "1971");
  // The case-sensitive dialect: case counts in comparisons and LIKE, trailing blanks do not.
  vtr::sim::tds::DbSetCaseSensitiveForTests(true);
  DBPROCESS* cs = Open("scott", "tiger");
  // A connection takes its dialect when it is opened, so the switch can go back at once. Doing it
  // before the assertion keeps a failed login from leaving it on.
  vtr::sim::tds::DbSetCaseSensitiveForTests(false);
  ASSERT_NE(cs, nullptr);
  // With case counting, 'ward' matches no employee, so "<>" returns all three.
  const Case binary[] = {
      {"select count(*) from emp where ename = 'smith'", "0"},
      {"select count(*) from emp where ename = 'SMITH'", "1"},
      {"select count(*) from emp where job = 'CLERK'", "1"},
      {"select count(*) from emp where ename <> 'ward'", "3"},
      {"select count(*) from emp where ename like 's%'", "0"},
      {"select count(*) from emp where ename like 'S[L-N]%'", "1"},
  };
  for (const auto& c : binary) EXPECT_EQ(One(c.select, cs), c.want) << c.select;
  // the connection opened before the switch keeps its own dialect
  EXPECT_EQ(One("select count(*) from emp where ename = 'smith'"), "1");
}

// Runs a list of steps on one connection, each starting from the level the last one left.
TEST_F(DbLib, TransactionsNestCountAndSavepoints) {
  struct Step {
    const char* batch;
    int trancount;  // after it
    int message;    // 0 none
  };
  // Only the outermost commit stores anything: the inner one takes the level from 2 to 1. Rolling
  // back to s1 removes department 70 and keeps 60, which was inserted before the savepoint. "use"
  // inside a transaction is refused and leaves the level as it was.
  const Step steps[] = {
      {"commit", 0, 3902},
      {"rollback", 0, 3903},
      {"save tran s0", 0, 628},
      {"begin tran", 1, 0},
      {"begin transaction inner_one", 2, 0},
      {"insert into dept values (60, 'SIXTY')", 2, 0},
      {"commit tran", 1, 0},  // inner: only counts
      {"save tran s1", 1, 0},
      {"insert into dept values (70, 'SEVENTY')", 1, 0},
      {"rollback tran s1", 1, 0},  // back to the savepoint; still in the transaction
      {"use master", 1, 226},
      {"commit", 0, 0},
  };
  for (const auto& s : steps) {
    g_dbSeen = DbSeen{};
    Batch(s.batch);
    EXPECT_EQ(vtr::sim::tds::DbTrancount(p_), s.trancount) << s.batch;
    // The library's own counter and the value the client can select must agree. This query runs
    // before the messages are checked, so it has to be silent too.
    EXPECT_EQ(One("select @@trancount"), std::to_string(s.trancount)) << s.batch;
    if (s.message) {
      EXPECT_TRUE(SawMessage(s.message)) << s.batch;
    } else
      EXPECT_TRUE(g_dbSeen.messages.empty())
          << s.batch << " " << (g_dbSeen.texts.empty() ? "" : g_dbSeen.texts[0]);
  }
  EXPECT_EQ(Rows("select deptno from dept where deptno >= 60"), (Table{{"60"}}));
  // A rollback ends every level.
  Batch("begin tran begin tran insert into dept values (80, 'E') rollback");
  // Two begins and one rollback end at 0, not at 1.
  EXPECT_EQ(vtr::sim::tds::DbTrancount(p_), 0);
  EXPECT_EQ(One("select count(*) from dept where deptno = 80"), "0");
  // Client text that would reach SQLite's own transaction statements is refused.
  g_dbSeen = DbSeen{};
  auto out = Batch("select 1 savepoint x");
  EXPECT_TRUE(out.empty() || out[0].rc == FAIL);
}

// One connection holds an uncommitted insert while another with a one-second limit tries to write.
// The wait has to end as a library error, and the same insert has to work once the first
// transaction commits.
TEST_F(DbLib, ASecondWriterFailsAfterTheQueryTimeout) {
  DBPROCESS* other = Open("adams", "secret pw", "T1");
  ASSERT_NE(other, nullptr);
  // Puts both connections in the same database, without which they would not compete for a lock.
  ASSERT_EQ(dbuse(other, "pubs"), SUCCEED);
  ASSERT_EQ(dbsetopt(other, DBSETTIME, "1", 0), SUCCEED);
  Batch("begin tran insert into dept values (90, 'LOCK')");
  // Confirms that the transaction is really open; otherwise the second insert would succeed and
  // the failure would be hard to explain.
  ASSERT_EQ(vtr::sim::tds::DbTrancount(p_), 1);
  g_dbSeen = DbSeen{};
  RETCODE exec;
  auto out = Batch("insert into dept values (91, 'WAIT')", other, &exec);
  // The timeout fails the whole execute and does not appear as one failed result.
  EXPECT_EQ(exec, FAIL);
  EXPECT_TRUE(SawError(10024));
  Batch("commit");
  // at(0) throws on an empty vector, so a batch that is refused again fails the test rather than
  // reading past the end.
  EXPECT_EQ(Batch("insert into dept values (91, 'WAIT')", other).at(0).rc, SUCCEED);
  EXPECT_EQ(One("select count(*) from dept where deptno >= 90"), "2");
}

// "begin transaction" takes no lock: a second connection's transaction begins and writes
// while the first holds one that only read; two writers of one row still wait.
TEST_F(DbLib, ABegunTransactionLocksAtItsFirstChange) {
  DBPROCESS* other = Open("scott", "tiger");
  ASSERT_NE(other, nullptr);
  RETCODE exec = FAIL;
  // Left open on purpose: this transaction has read but not changed anything.
  Batch("begin transaction select count(*) from emp", other, &exec);
  ASSERT_EQ(exec, SUCCEED);
  g_dbSeen = DbSeen{};
  Batch("begin transaction update dept set dname = 'X' where deptno = 10", p_, &exec);
  EXPECT_EQ(exec, SUCCEED);
  EXPECT_FALSE(SawError(10024));
  EXPECT_EQ(vtr::sim::tds::DbTrancount(p_), 1);
  // The same row is still held by p_'s uncommitted update, so this one has to give up with 10024.
  Batch("update dept set dname = 'Y' where deptno = 10", other, &exec);
  EXPECT_TRUE(SawError(10024));
  Batch("commit transaction", p_);
  // The value is 'X', so the update that gave up left nothing behind and the other connection sees
  // the committed change.
  EXPECT_EQ(One("select dname from dept where deptno = 10", other), "X");
}

// Calls procedures as plain batch text, with and without "exec", by position and by name. Rows,
// return status and messages are judged separately: check_emp returns a row, a negative status and
// a server message in one call.
TEST_F(DbLib, ProceduresRunFromABatch) {
  struct Case {
    const char* batch;
    Table rows;  // of the first result
    // Whether a return status exists at all. A call that is refused before the procedure runs has
    // none, and the status is then not read.
    bool status;
    DBINT retstat;
    int message;
  };
  const Case cases[] = {
      {"get_sal 7369", {{"SMITH", "800.0000"}}, true, 0, 0},  // the driver's form of {call p(...)}
      {"exec get_sal @empno = 7499, @sal = NULL output", {{"ALLEN", "1600.5000"}}, true, 0, 0},
      {"execute check_emp 1", {{"0"}}, true, -4, 50001},
      {"noargs", {{"ACCOUNTING"}, {"RESEARCH"}}, true, 7, 0},
      {"exec get_sal", {}, false, 0, 201},
      {"exec get_sal 1, 2, 3", {}, false, 0, 8144},
      {"exec get_sal 'x'", {}, false, 0, 8114},
      {"exec nosuch", {}, false, 0, 2812},
  };
  for (const auto& c : cases) {
    g_dbSeen = DbSeen{};
    auto out = Batch(c.batch);
    ASSERT_FALSE(out.empty()) << c.batch;
    EXPECT_EQ(out[0].rows, c.rows) << c.batch;
    // Asked after Batch has read every result, since the return status comes behind the
    // procedure's rows.
    EXPECT_EQ(dbhasretstat(p_) != 0, c.status) << c.batch;
    if (c.status) {
      EXPECT_EQ(dbretstatus(p_), c.retstat) << c.batch;
    }
    if (c.message) {
      EXPECT_TRUE(SawMessage(c.message)) << c.batch;
    }
  }
  // Arguments are bound, never pasted: a quote in one is only data.
  EXPECT_EQ(Batch("exec check_emp '1; drop table emp'").size(), 1u);
  EXPECT_EQ(One("select count(*) from emp"), "3");
}

// Compares the leading columns of each procedure's rows, then follows the catalog through DDL that
// is committed, rolled back and still open.
TEST_F(DbLib, TheTenCatalogProcedures) {
  struct Case {
    const char* call;
    Table rows;  // the leading columns of each row
    size_t width;
  };
  // The name arguments are patterns: '%' matches any run and '_' one character, so 'e_p' finds emp
  // but not emp_sal. The table type is a quoted list inside the argument, hence the double quotes
  // around it. With 'Y' sp_statistics lists unique indexes only, which leaves emp_dept out; with
  // 'N' it is found.
  const Case cases[] = {
      {"sp_tables NULL, NULL, NULL, \"'TABLE'\"",
       {{"PUBS", "dbo", "dept", "TABLE"}, {"PUBS", "dbo", "emp", "TABLE"}},
       4},
      {"sp_tables 'emp%'",
       {{"PUBS", "dbo", "emp", "TABLE"}, {"PUBS", "dbo", "emp_sal", "VIEW"}},
       4},
      {"sp_tables 'e_p'", {{"PUBS", "dbo", "emp", "TABLE"}}, 4},
      {"sp_tables NULL, 'nobody'", {}, 4},
      {"sp_columns 'dept'",
       {{"PUBS", "dbo", "dept", "deptno", "4", "int", "10", "4", "0", "10", "0"},
        {"PUBS", "dbo", "dept", "dname", "12", "varchar", "14", "14", "NULL", "NULL", "1"}},
       11},
      {"sp_columns 'emp', NULL, NULL, 'sa%'",
       {{"PUBS", "dbo", "emp", "sal", "3", "money", "19", "21", "4"}},
       9},
      {"sp_pkeys 'emp'", {{"PUBS", "dbo", "emp", "empno", "1"}}, 5},
      {"sp_fkeys 'dept'",
       {{"PUBS", "dbo", "dept", "deptno", "PUBS", "dbo", "emp", "deptno", "1"}},
       9},
      {"sp_fkeys NULL, NULL, NULL, 'emp'",
       {{"PUBS", "dbo", "dept", "deptno", "PUBS", "dbo", "emp", "deptno", "1"}},
       9},
      {"sp_statistics 'emp', NULL, NULL, '%', 'Y'",
       {{"PUBS", "dbo", "emp", "NULL", "NULL", "NULL", "0", "NULL", "NULL"},
        {"PUBS", "dbo", "emp", "0", "emp", "PK__emp__1", "3", "1", "empno"},
        {"PUBS", "dbo", "emp", "0", "emp", "emp_name", "3", "1", "ename"}},
       9},
      {"sp_statistics 'emp', NULL, NULL, 'emp_dept', 'N'",
       {{"PUBS", "dbo", "emp", "NULL", "NULL", "NULL", "0", "NULL", "NULL"},
        {"PUBS", "dbo", "emp", "1", "emp", "emp_dept", "1", "1", "deptno"}},
       9},  // clustered
      {"sp_special_columns 'emp', NULL, NULL, 'R'", {{"0", "empno", "4", "int"}}, 4},
      {"sp_special_columns 'emp', NULL, NULL, 'V'", {}, 4},
      {"sp_table_privileges 'emp'", {{"PUBS", "dbo", "emp", "dbo", "adams", "SELECT", "NO"}}, 7},
      {"sp_column_privileges 'emp', NULL, NULL, 'sal'",
       {{"PUBS", "dbo", "emp", "sal", "dbo", "adams", "SELECT", "NO"},
        {"PUBS", "dbo", "emp", "sal", "dbo", "adams", "UPDATE", "NO"}},
       8},
      {"sp_stored_procedures 'get%'", {{"PUBS", "dbo", "GET_SAL", "1", "1", "-1"}}, 6},
      {"sp_sproc_columns 'GET_SAL'",
       {{"PUBS", "dbo", "GET_SAL", "@RETURN_VALUE", "5", "4"},
        {"PUBS", "dbo", "GET_SAL", "@EMPNO", "1", "4"},
        {"PUBS", "dbo", "GET_SAL", "@SAL", "2", "3"}},
       6},
  };
  // Cuts each row to the columns a case lists; min keeps this within a shorter row. For the
  // privilege procedures the last four columns are grantor, grantee, privilege and grantable, so
  // counting from the end finds the first two in both layouts. Rows that dbo granted to dbo are
  // dropped, while {..., "dbo", "adams", "SELECT", "NO"} stays.
  auto lead = [](const Table& t, size_t width, bool grantsOnly) {
    Table out;
    for (const auto& r : t) {
      if (grantsOnly && r.size() > 4 && r[r.size() - 3] == "dbo" && r[r.size() - 4] == "dbo")
        continue;  // the owner's own
      out.emplace_back(r.begin(), r.begin() + static_cast<long>(std::min(width, r.size())));
    }
    return out;
  };
  for (const auto& c : cases) {
    bool grants = std::string(c.call).find("privileges") != std::string::npos;
    EXPECT_EQ(lead(Rows(c.call), c.width, grants), c.rows) << c.call;
  }
  // The owner's privileges are there too.
  EXPECT_EQ(Rows("sp_table_privileges 'dept'").size(), 5u);
  // After DDL the catalog follows; a rolled-back DDL leaves nothing behind.
  Batch("create table later (a int)");
  EXPECT_EQ(lead(Rows("sp_tables 'later'"), 3, false), (Table{{"PUBS", "dbo", "later"}}));
  Batch("begin tran create table gone (a int) rollback");
  EXPECT_EQ(Rows("sp_tables 'gone'"), Table{});
  Batch("begin tran create table gone2 (a int)");
  // The connection sees its own new table before the transaction ends; the rollback below must
  // take it out of the catalog again.
  EXPECT_EQ(Rows("sp_tables 'gone2'").size(), 1u);
  Batch("rollback");
  EXPECT_EQ(Rows("sp_tables 'gone2'"), Table{});
  // Side tables never show.
  EXPECT_EQ(Rows("sp_tables '[_]sa%'"), Table{});
  // Too many arguments, or a named one, is refused.
  g_dbSeen = DbSeen{};
  Batch("sp_pkeys 'a', 'b', 'c', 'd'");
  EXPECT_FALSE(g_dbSeen.messages.empty());
}

// Sets one rule at a time and runs a harmless batch, so whatever is reported comes from the rule.
// The part before the equals sign names the call that is hit.
TEST_F(DbLib, EveryFaultHookFires) {
  struct Case {
    const char* spec;
    const char* batch;
    // In this column and the next one, 0 means that the number is not checked. It does not claim
    // that nothing was reported.
    int error;    // library error seen, or 0
    int message;  // server message seen, or 0
    bool dead;
  };
  // An injected message of severity 16 is followed by library error 10007, as a real server error
  // is. The k rule leaves the connection dead.
  const Case cases[] = {
      {"dbsqlexec=20001", "select 1", 20001, 0, false},
      {"dbresults=20002", "select 1", 20002, 0, false},
      {"dbnextrow=20003", "select 1", 20003, 0, false},
      {"dbsqlexec=m50010/16/injected", "select 1", 10007, 50010, false},
      {"dbsqlexec=m50011/5/notice", "select 1", 0, 50011, false},
      {"dbsqlexec=d20", "select 1", 0, 0, false},
      {"dbnextrow=k", "select 1", 10005, 0, true},
  };
  for (const auto& c : cases) {
    // A new connection for each case, since a rule may kill it. It is opened before the rule is
    // set, so the login cannot trigger it.
    DBPROCESS* p = Open("scott", "tiger");
    ASSERT_NE(p, nullptr);
    Faults::Clear();
    ASSERT_TRUE(Faults::Parse(c.spec)) << c.spec;
    g_dbSeen = DbSeen{};
    Batch(c.batch, p);
    if (c.error) {
      EXPECT_TRUE(SawError(c.error)) << c.spec;
    }
    if (c.message) {
      EXPECT_TRUE(SawMessage(c.message)) << c.spec;
    }
    EXPECT_EQ(dbdead(p) != 0, c.dead) << c.spec;
    if (!c.dead) {
      // A rule fires once, and the failed batch is not sent again with the next one.
      std::vector<Out> next = Batch("select 5", p);
      // Exactly one result: had the failed text stayed in the command buffer, "select 1" would
      // have been sent again in front of this one.
      ASSERT_EQ(next.size(), 1u) << c.spec;
      EXPECT_EQ(next[0].rows, (Table{{"5"}})) << c.spec;
    }
  }
  Faults::Clear();
  ASSERT_TRUE(Faults::Parse("dbopen=20004"));
  g_dbSeen = DbSeen{};
  // Open returns null and records nothing, so TearDown has nothing extra to close.
  EXPECT_EQ(Open("scott", "tiger"), nullptr);
  EXPECT_TRUE(SawError(20004));
  ASSERT_TRUE(Faults::Parse("dbuse=20005"));
  EXPECT_EQ(dbuse(p_, "master"), FAIL);
  // The rule was used up by the call before, so the same call now works.
  EXPECT_EQ(dbuse(p_, "master"), SUCCEED);
}

// Looks at the database files directly, while the fixture's connection is still open, and then
// runs the loader with names it must refuse.
TEST_F(DbLib, FixtureFilesAreIntactAndPrivate) {
  for (const char* f : {"MASTER.db", "PUBS.db"}) {
    std::string path = root_ + "/tds/T1/" + f;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // Masked to the permission bits: the owner may read and write, and nobody else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    // Needs the sqlite3 command on the path. The shell returns the status of grep, which is 0 only
    // if a line reads exactly "ok".
    std::string cmd = "sqlite3 '" + path + "' 'PRAGMA integrity_check' | grep -qx ok";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
  }
  // The loader refuses names that are not plain names, and makes nothing for them.
  for (const char* bad : {"../x", "a/b", "1ABC", "S234567890123456789012345678901"}) {
    std::string cmd =
        std::string(VTR_SIMLOAD) + " --face tds " + root_ + " '" + bad + "' /dev/null 2>/dev/null";
    // A nonzero exit status is the refusal; the loader's error text is thrown away.
    EXPECT_NE(std::system(cmd.c_str()), 0) << bad;
  }
  struct stat st;
  // Joined to the tds directory, "../x" would land here, one level up.
  EXPECT_NE(stat((root_ + "/x").c_str(), &st), 0);
}

}  // namespace
