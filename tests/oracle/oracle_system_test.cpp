// oracle_system_test.cpp - oracle_agent behind the broker: unixODBC isql, python3 pyodbc and
// a small ODBC program load libvtrodbc.so from a test-owned odbcinst.ini, which reaches
// vtrbroker (foreground, 127.0.0.1, a fixture rulebook whose agent sections carry the agent
// options and whose [Environment] names the stand-in's root) and oracle_agent on the
// stand-in database T1 (each test's own copy of a fixture template that vtrsimload made at
// build time). Statements, NUMBER, DATE, LONG and RAW columns, catalog calls, procedure
// calls with outputs, parameter arrays, a refused login, a read-only data source, the
// agent's row ceiling, and peers that do not read their replies.
//
// In the sanitizer build each application runs with the sanitizer runtime preloaded
// (app_command.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_command.h"
#include "broker_harness.h"
#include "testing/fixture.h"
#include "util/env.h"
#include "wire/agent_records.h"

namespace vtr {
namespace {

using apptest::kPython;
using apptest::Outcome;

class OracleSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VTR_SANITIZED) {
      ASSERT_EQ(access(VTR_ASAN_RUNTIME, R_OK), 0) << VTR_ASAN_RUNTIME;
    }
    dir_ = broker_.Dir();
    ASSERT_FALSE(dir_.empty());
    root_ = simtest::FreshRoot("ora_driver");  // T1 from t1.sql and ora_more.sql
    ASSERT_FALSE(root_.empty());
    StartAll();
  }

  void StartAll() {
    const std::string agent = VTR_ORACLE_AGENT_EXE;
    bt::Rulebook book;
    book.mappings = "ora = accept Oracle Agent\noraro = accept Oracle RO\n"
                    "oramax = accept Oracle Max\n";
    book.sections = "[Oracle Agent]\nProgram = " + agent +
                    "\nEnvironment = ora\nCommandLine = +loglevel 7 +logfile " + dir_ +
                    "/agent.log\n\n" +
                    "[Oracle RO]\nProgram = " + agent + "\nEnvironment = ora\nReadOnly = Yes\n\n" +
                    "[Oracle Max]\nProgram = " + agent +
                    "\nEnvironment = ora\nCommandLine = +maxrows 2\n\n" +
                    "[Environment ora]\nVTR_SIM_ROOT = " + root_ + "\n\n";
    std::string inst = "[Vantorel]\nDriver=" VTR_ODBC_SO "\nSetup=" VTR_ODBC_SO
                       "\nThreading=3\nDontDLClose=1\nExFetchMapping=0\n";
    std::string ini;
    for (const char* dsn : {"ora", "oraro", "oramax"}) {
      ini += std::string("[v") + dsn + "]\nDriver=Vantorel\nServerType=" + dsn +
             "\nHost=127.0.0.1\nDatabase=T1\n\n";
    }
    apptest::WriteOdbcFiles(dir_, inst, ini);
    ASSERT_TRUE(broker_.Start(book, scale_)) << broker_.Output() << broker_.Log();
    apptest::WriteDriverSettings(dir_, broker_.UdpPort());
  }

  Outcome Run(const std::string& command, const std::string& input = "",
              int seconds = apptest::kCommandSeconds) {
    return apptest::RunApplication(dir_, command, input, seconds);
  }

  Outcome App(const char* scenario, int seconds = apptest::kCommandSeconds) {
    return Run(std::string(VTR_ORACLE_APP) + " " + scenario + " 'DSN=vora;UID=SCOTT;PWD=TIGER'",
               "", seconds);
  }

  void ExpectLines(const Outcome& o, std::initializer_list<const char*> lines) {
    apptest::ExpectScenarioLines(o, lines, [this] { return broker_.Log(); });
  }

  int scale_ = 20;  // VTR_TIMEOUT_SCALE of the broker and its agents
  bt::Broker broker_;
  std::string dir_, root_;
};

// The agent at its full time-outs: a loop that waited for a peer to read would hold the good
// client up for 35 s and drop the peer long before the test's waits end.
class OracleFullTimeouts : public OracleSystemTest {
 protected:
  OracleFullTimeouts() { scale_ = 100; }
};

// Peers that pipeline GetInfo on handle 0 (no credentials) and never read the replies hold
// up neither the client of the same oracle_agent nor each other's replies.
TEST_F(OracleFullTimeouts, PeersThatDoNotReadTheirRepliesHoldUpNobody) {
  bt::Client broker;
  ASSERT_TRUE(broker.Open(broker_.UdpPort()));
  bt::ConnectRequest rq;
  rq.domain = "ora";
  rq.database = "T1";
  rq.user = "SCOTT";
  rq.password = "TIGER";
  bt::ConnectOutcome co = broker.Connect(rq);
  ASSERT_EQ(co.status, 0) << co.message << broker_.Log();
  bt::AgentSession session(co.port);
  ASSERT_TRUE(session.Valid());
  auto served = [&] {
    for (int q = 0; q < 3; ++q) {
      int32_t code = -1;
      int rows = 0;
      if (session.Query(co.agentConnection, "SELECT ENAME FROM EMP", &code, &rows) != 0 ||
          rows < 1)
        return false;
    }
    return true;
  };
  ASSERT_TRUE(served());
  EXPECT_EQ(bt::CheckNonReadingPeers(co.port,
                                     bt::CallRecord(VTR_PROGRAM, AGENT_VERSION, AGENT_GETINFO,
                                                    {0, 0}),
                                     dir_ + "/agent.log", served),
            "")
      << bt::ReadFile(dir_ + "/agent.log");
  int32_t status = -1;
  EXPECT_TRUE(broker.Release(co.connectionId, &status));
}

TEST_F(OracleSystemTest, IsqlRunsStatementsAndCatalogCalls) {
  Outcome o = Run("isql -v vora SCOTT TIGER",
                  "SELECT EMPNO, ENAME, HIREDATE, NOTES, PHOTO FROM EMP ORDER BY EMPNO\n"
                  "SELECT {fn ucase(ENAME)}, SAL * 2 FROM EMP WHERE EMPNO = 7499\n"
                  "help\n"
                  "help EMP\n");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("Connected!"), std::string::npos) << o.output << broker_.Log();
  EXPECT_NE(o.output.find("| 7369"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| SMITH"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("1980-12-17 00:00:00"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| first"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("4 rows fetched"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| ALLEN"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("3201"), std::string::npos) << o.output;
  // "help" lists the tables (SQLTables), "help EMP" the columns (SQLColumns).
  EXPECT_NE(o.output.find("| EMP "), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| HIREDATE"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| DATE"), std::string::npos) << o.output;
  std::string trace = bt::ReadFile(dir_ + "/trace.log");
  EXPECT_NE(trace.find("SQLColumns"), std::string::npos);
  EXPECT_EQ(trace.find("TIGER"), std::string::npos) << "the password reached the trace";
}

TEST_F(OracleSystemTest, IsqlBatchAndTheAgentsRowCeiling) {
  Outcome o = Run("isql -b -d, vora SCOTT TIGER",
                  "SELECT COUNT(*) FROM EMP\nSELECT ENAME, JOB FROM EMP WHERE EMPNO = 7521\n");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("4\n"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("WARD,SALESMAN"), std::string::npos) << o.output;
  o = Run("isql -b -d, voramax SCOTT TIGER", "SELECT N FROM NUMS ORDER BY N\n");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("1\n2\n"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("3\n"), std::string::npos) << o.output;
}

TEST_F(OracleSystemTest, RefusedLoginAndReadOnlyDataSource) {
  Outcome o = Run("isql -v vora SCOTT wrong", "");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.output.find("08004"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("ORA-01017"), std::string::npos) << o.output;
  EXPECT_EQ(bt::ReadFile(dir_ + "/trace.log").find("wrong"), std::string::npos);
  o = Run("isql -v voraro SCOTT TIGER",
          "INSERT INTO DEPT VALUES (50, 'X')\nSELECT DNAME FROM DEPT\n");
  EXPECT_NE(o.output.find("IM916"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("ACCOUNTING"), std::string::npos) << o.output;
}

TEST_F(OracleSystemTest, ProcedureCallsArraysAndCatalogFromAnOdbcProgram) {
  ExpectLines(App("calls"), {"name ALLEN 5", "double 42", "raised 2500"});
  ExpectLines(App("arrays"), {"inserted 3", "sum 306"});
  ExpectLines(App("catalog"),
              {"procedure SCOTT GET_NAME", "procedure SCOTT GET_SAL", "special 2 ROWID 1",
               "types CHAR VARCHAR2 NUMBER FLOAT RAW DATE LONG VARCHAR LONG RAW"});
  Outcome o = App("catalog");
  EXPECT_NE(o.output.find("WHILE,WRITE\n"), std::string::npos) << o.output;
}

TEST_F(OracleSystemTest, KeysetCursorScrollsAndChangesRowsByPosition) {
  ExpectLines(App("scroll"), {"next rc=0 k=1,2,3,4", "last rc=0 k=7,8,9,10",
                              "prior rc=0 k=3,4,5,6", "absolute3 rc=0 k=3,4,5,6",
                              "relative2 rc=0 k=5,6,7,8", "update rc=0 status 2",
                              "delete rc=0 status 1", "locked rc=0 n=4 first=2",
                              "table 5:changed 6:r6 8:r8"});
}

// A LONG value longer than the 16 MiB cell is cut to it as odbc_agent cuts one: the fetch
// succeeds with information (01004, the value's true length) and the rows around it arrive.
TEST_F(OracleSystemTest, LongValueBeyondTheCellBoundIsCutAndItsRowKept) {
  Outcome o = App("longcut");
  ExpectLines(o, {"fetch 1 rc=0 length=6 whole=1", "fetch 2 rc=1 length=16777216 whole=1",
                  "fetch 3 rc=0 length=5 whole=1"});
  EXPECT_NE(o.output.find("diag 01004"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("holds 17825792 bytes, 16777216 were sent"), std::string::npos)
      << o.output;
}

// Open cursors cost the agent what they have fetched, not their results: four cursors of a
// million rows each in one session (held whole, some 400 MB) keep the agent's peak small, a
// cursor read to its end gives every row, writes of the session go through while the others
// are open (also after another session's commit) and they go on from where they were, and
// once they are closed the agent's memory is small again.
TEST_F(OracleSystemTest, OpenCursorsHoldOnlyWhatWasFetched) {
  ut_SetEnv("VTR_TEST_BROKER_PID", std::to_string(broker_.Pid()).c_str());
  // The sanitizer build reads a tenth of the rows, within the application's time bound.
  ut_SetEnv("VTR_TEST_TENTH", VTR_SANITIZED ? "1" : "0");
  // Millions of rows cross the three tiers: the bound only ends a hang, and is sized for a
  // slow machine (the test's own limit is 300 s).
  Outcome o = App("cursors", 240);
  ExpectLines(o, {"first 1 1 1 1",
                  VTR_SANITIZED ? "read 100000 last 100000" : "read 1000000 last 1000000",
                  "after write 2", "after the other's commit 2 left 0"});
  const long bound = (VTR_SANITIZED ? 400 : 150) * 1024L;
  // The sanitizers' allocator keeps what is freed (its quarantine): memory given back shows
  // in the plain build only.
  std::vector<const char*> labels = {"open peak "};
  if (!VTR_SANITIZED) labels.push_back("dropped now ");
  for (const char* label : labels) {
    size_t at = o.output.find(label);
    ASSERT_NE(at, std::string::npos) << o.output;
    long kib = std::strtol(o.output.c_str() + at + std::strlen(label), nullptr, 10);
    EXPECT_GT(kib, 0) << o.output;
    EXPECT_LT(kib, bound) << label << o.output;
  }
}

// SYS's tables are shared by every user of the database: a user's statement may read them
// but not change them, by any spelling, and DUAL keeps its one row for everybody.
TEST_F(OracleSystemTest, SysTablesAreReadOnlyToUsers) {
  const char* const writes[] = {
      "INSERT INTO SYS.DUAL VALUES ('Y')",
      "INSERT INTO DUAL VALUES ('Y')",
      "insert into sys.dual select dummy from dual",
      "UPDATE DUAL SET DUMMY = 'Z'",
      "DELETE FROM SYS.DUAL",
      "CREATE INDEX SYS.DUAL_I ON DUAL (DUMMY)",
      "DROP TABLE SYS.DUAL",
  };
  for (const char* user : {"SCOTT TIGER", "ADAMS 'secret pw'"}) {
    for (const char* sql : writes) {
      Outcome o = Run(std::string("isql -v vora ") + user, std::string(sql) + "\n");
      EXPECT_EQ(o.output.find("SQLRowCount returns 1"), std::string::npos) << sql << o.output;
      EXPECT_NE(o.output.find("[ISQL]ERROR"), std::string::npos) << sql << "\n" << o.output;
    }
  }
  for (const char* user : {"SCOTT TIGER", "ADAMS 'secret pw'"}) {
    Outcome o = Run(std::string("isql -b -d, vora ") + user,
                    "SELECT DUMMY FROM DUAL\nSELECT COUNT(*) FROM SYS.DUAL\n");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output, "X\n1\n") << o.output;
  }
}

TEST_F(OracleSystemTest, PyodbcRunsParametersAndCatalogCalls) {
  if (!apptest::HavePyodbc()) GTEST_SKIP() << "python3-pyodbc is not installed";
  bt::WriteFile(dir_ + "/app.py",
                "import pyodbc\n"
                "c = pyodbc.connect('DSN=vora;UID=SCOTT;PWD=TIGER', autocommit=True)\n"
                "c.setencoding(encoding='utf-8')\n"
                "cur = c.cursor()\n"
                "cur.execute('select ENAME, SAL from EMP where EMPNO = ?', 7566)\n"
                "print('row', *cur.fetchone())\n"
                "cur.executemany('insert into DEPT values (?, ?)', [(60, 'A'), (70, 'B')])\n"
                "cur.execute('select count(*) from DEPT')\n"
                "print('depts', cur.fetchone()[0])\n"
                "cur.execute('delete from DEPT where DEPTNO > 50')\n"
                "print('tables', sorted(t.table_name for t in cur.tables(schema='SCOTT')))\n"
                "print('columns', [(r.column_name, r.data_type) for r in "
                "cur.columns(table='DEPT')])\n"
                "print('keys', [r.column_name for r in cur.primaryKeys('EMP')])\n"
                "print('indexes', sorted(str(r.index_name) for r in cur.statistics('EMP')))\n"
                "print('procs', sorted(r.procedure_name for r in cur.procedures(schema='SCOTT')))\n"
                "print('keywords', len(c.getinfo(pyodbc.SQL_KEYWORDS)) > 1300)\n"
                "c.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/app.py");
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  EXPECT_NE(o.output.find("row JONES 2975"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("depts 3"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("'DEPT', 'EMP'"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("columns [('DEPTNO', "), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("keys ['EMPNO']"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("'EMP_NAME'"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("'GET_SAL'"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("keywords True"), std::string::npos) << o.output;
}

}  // namespace
}  // namespace vtr
