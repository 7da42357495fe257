// road_system_test.cpp - the road test: every agent end to end, one row each. Per row one
// vtrbroker (foreground, a free port of 127.0.0.1, its own rulebook) with odbcinst.ini and
// odbc.ini in the broker's temporary folder (ODBCSYSINI, ODBCINI; the broker hands its agents
// VTRCONFIG naming its rulebook): nothing of the machine's ODBC set-up or of another run is
// read or changed. Through libvtrodbc.so and the broker to the row's agent run unixODBC isql
// (statements and escapes), python3 pyodbc (parameters, executemany, tables(), columns(),
// procedures()) and road_app (the scenarios the row's capabilities allow), then a refused
// login and a read-only data source.
//
// Each row's fixture, a copy of a template the build made (FreshRoot), holds the same ROAD
// table and rows in its database's own DDL (src/driver/fake/road_*.sql). In the sanitizer
// build each application runs with the sanitizer runtime preloaded (app_command.h); every
// command and wait is bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "app_command.h"
#include "broker_harness.h"
#include "engine/session.h"
#include "platform/testing/testkit.h"
#include "testing/fixture.h"
#include "util/env.h"

namespace vtr {
namespace {

using apptest::kPython;
using apptest::Outcome;

// One agent on the road.
struct RoadAgent {
  const char* name;
  const char* program;
  const char* fixture;      // the template of its ROAD database (a copy per test: @ROOT@)
  const char* environment;  // [Environment road] lines (@DIR@: the folder of the ODBC files)
  const char* odbcInst;     // more odbcinst.ini sections (the agent's own drivers); @SQLITE@
                            // is the SQLite ODBC driver's library
  const char* odbcIni;      // more odbc.ini sections (the agent's own data sources)
  const char* database;     // Database of the data sources
  const char* user;
  const char* password;
  // A login the database refuses, and a fragment of its own text for it.
  const char* refusedDatabase;
  const char* refusedPassword;
  const char* refusedText;
  bool procedures;      // procedures with outputs (ROAD_NAME, ROAD_TWICE)
  bool keysets;         // keyset-driven cursors, changed by position
  bool severalResults;  // a statement may give several results
  bool paramArrays;     // parameter arrays (SQLParamOptions)
  bool lowerCaseNames = false;  // the catalog keeps names in lower case (road, k, name, ...)
  // A fragment of the diagnostic the server's refusal of an unknown column gives (road_app
  // message); null: not checked for this row.
  const char* serverMessage = nullptr;
  // More isql statements the row's database answers, and the exact output.
  const char* moreIsql = nullptr;
  const char* moreIsqlOutput = nullptr;
  // The isql lines of the shared statements when the row's database gives others.
  const char* isqlOutput = nullptr;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const RoadAgent kOdbcAgent = {
    "odbc_agent",
    VTR_ODBC_AGENT_EXE,
    "road_sqlite",
    "",
    "[SQLite3]\nDriver=@SQLITE@\n",
    "[road]\nDriver=SQLite3\nDatabase=@ROOT@/road.db\nTimeout=2000\n\n"
    "[roadgone]\nDriver=SQLite3\nDatabase=@ROOT@/no/such/folder/road.db\n\n",
    "road",
    "rider",
    "saddle",
    "roadgone",
    "saddle",
    "[SQLite]connect failed",
    false,
    true,
    false,
    false,
};

const RoadAgent kSqlServerAgent = {
    "sqlserver_agent",
    VTR_SQLSERVER_AGENT_EXE,
    "road_tds",
    "VTR_SIM_ROOT = @ROOT@\nDSQUERY = ROAD\n",
    "",
    "",
    "ROAD",
    "RIDER",
    "SADDLE",
    "ROAD",
    "wrong",
    "[SQL Server]Login failed.",
    false,
    true,
    true,
    false,
    false,
    "[SQL Server]Invalid column name 'NOSUCH'.",
};

// The Sybase row runs on the ROAD database with the procedures of the calls; the face's
// command log (VTR_SIM_TRACE) shows which route each statement took (SybaseRoadTest).
const RoadAgent kSybaseAgent = {
    "sybase_agent",
    VTR_SYBASE_AGENT_EXE,
    "road_tds_calls",
    "VTR_SIM_ROOT = @ROOT@\nDSQUERY = ROAD\nVTR_SIM_TRACE = @DIR@/face.log\n",
    "",
    "",
    "ROAD",
    "RIDER",
    "SADDLE",
    "ROAD",
    "wrong",
    "[Sybase Server]Login failed.",
    true,
    true,
    true,
    false,
    false,
    "[Sybase Server]Invalid column name 'NOSUCH'.",
};

const RoadAgent kOracleAgent = {
    "oracle_agent",
    VTR_ORACLE_AGENT_EXE,
    "road_ora",
    "VTR_SIM_ROOT = @ROOT@\n",
    "",
    "",
    "ROAD",
    "RIDER",
    "SADDLE",
    "ROAD",
    "wrong",
    "ORA-01017",
    true,
    true,
    false,
    true,
};

// The Informix agents, on the logged ROAD database; roadnl (no log) and roadansi (ANSI) are
// the same fixture in the face's other two modes (RoadInformixModes).
const char kIfxModeSources[] =
    "[vroadnl]\nDriver=Vantorel\nServerType=road\nHost=127.0.0.1\nDatabase=roadnl\n\n"
    "[vroadansi]\nDriver=Vantorel\nServerType=road\nHost=127.0.0.1\nDatabase=roadansi\n\n";
const RoadAgent kInformix7Agent = {
    "informix7_agent", VTR_INFORMIX7_AGENT_EXE, "road_ifx", "VTR_SIM_ROOT = @ROOT@\n", "",
    kIfxModeSources, "road", "rider", "saddle", "road", "wrong", "(-951)",
    false, true, false, false, true,
};
const RoadAgent kInformix5Agent = {
    "informix5_agent", VTR_INFORMIX5_AGENT_EXE, "road_ifx", "VTR_SIM_ROOT = @ROOT@\n", "",
    kIfxModeSources, "road", "rider", "saddle", "road", "wrong", "(-951)",
    false, true, false, false, true,
};
#ifdef VTR_DB2_AGENT_EXE
// The DB2 row: the same SQLite schema as odbc_agent's row (the alias in capitals, as DB2 names
// them), and the graphic and LOB columns of its LOBS table fetched in blocks: the graphic and
// binary kinds as their bytes in hex (GRAPHIC(4) fixed at 2 x 4 + 2 bytes), CLOB as text,
// TINYINT as a number.
const RoadAgent kDb2Agent = {
    "db2_agent",
    VTR_DB2_AGENT_EXE,
    "road_db2",
    "ODBCSYSINI = @DIR@\nODBCINI = @DIR@/odbc.ini\n",
    "[SQLite3]\nDriver=@SQLITE@\n",
    "[road]\nDriver=SQLite3\nDatabase=@ROOT@/road.db\nTimeout=2000\n\n"
    "[roadgone]\nDriver=SQLite3\nDatabase=@ROOT@/no/such/folder/road.db\n\n",
    "ROAD",
    "rider",
    "saddle",
    "ROADGONE",
    "saddle",
    "[SQLite]connect failed",
    false,
    true,
    false,
    false,
    false,
    nullptr,
    "SELECT K, G, VG, LVG, DBC, BL, CL, TI FROM LOBS ORDER BY K\n",
    "1,61626364000000000000,,6C31,,,c,-5\n"
    "2,7778797A000000000000,766732,6C6F6E672074776F,64622074776F,00FF7F01,,7\n"
    "3,,76617267726170686963207468726565,,6433,41,clob three,\n"
    "4,65666768000000000000,7634,6C34,6462636C6F6220666F7572,DEADBEEF,clob four,0\n"
    "5,696A6B6C000000000000,7635,6C35,6435,0000,c5,1\n",
};
#endif
#ifdef VTR_INGRES_AGENT_EXE
// The OpenIngres agent runs under its own identity; a database that does not exist is refused.
const RoadAgent kIngresAgent = {
    "ingres_agent",
    VTR_INGRES_AGENT_EXE,
    "road_ing",
    "VTR_SIM_ROOT = @ROOT@\n",
    "",
    "",
    "road",
    "rider",
    "saddle",
    "nosuch",
    "saddle",
    "does not exist",
    false,
    false,
    false,
    false,
};
#endif

// Progress: a timestamp escape is a date (its time dropped), so "before 2001-01-02 00:00:01"
// is before 2001-01-02. DEADLOCK_TIMEOUT turns the driver's lock callback on.
const RoadAgent kProgressAgent = {
    "progress_agent",
    VTR_PROGRESS_AGENT_EXE,
    "road_pro",
    "VTR_SIM_ROOT = @ROOT@\nDEADLOCK_TIMEOUT = 60\n",
    "",
    "",
    "ROAD",
    "RIDER",
    "SADDLE",
    "ROAD",
    "wrong",
    "Userid/password is incorrect",
    false,
    true,
    false,
    false,
    false,
    nullptr,
    nullptr,
    nullptr,
    "2,r2\n70\nr1\nr4\n10\n",
};
// The same with a TableView file for the tables and columns catalog calls.
const RoadAgent kProgressTableViewAgent = {
    "progress_agent_tableview",
    VTR_PROGRESS_AGENT_EXE,
    "road_pro",
    "VTR_SIM_ROOT = @ROOT@\nDEADLOCK_TIMEOUT = 60\nTABLEVIEW = @ROOT@/road.tv\n",
    "",
    "",
    "ROAD",
    "RIDER",
    "SADDLE",
    "ROAD",
    "wrong",
    "Userid/password is incorrect",
    false,
    false,
    false,
    false,
    false,
    nullptr,
    nullptr,
    nullptr,
    "2,r2\n70\nr1\nr4\n10\n",
};

class RoadSystemTest : public ::testing::TestWithParam<const RoadAgent*> {
 protected:
  void SetUp() override {
    a_ = GetParam();
    ASSERT_EQ(std::system("command -v isql >/dev/null 2>&1"), 0) << "no isql";
    ASSERT_TRUE(apptest::HavePyodbc()) << "python3-pyodbc is missing (scripts/setup)";
    if (VTR_SANITIZED) {
      ASSERT_EQ(access(VTR_ASAN_RUNTIME, R_OK), 0) << VTR_ASAN_RUNTIME;
    }
    dir_ = broker_.Dir();
    ASSERT_FALSE(dir_.empty());
    const std::string root = simtest::FreshRoot(a_->fixture);
    ASSERT_FALSE(root.empty()) << a_->fixture;
    root_ = root;

    const std::string program = a_->program;
    const std::string env = Replace(Replace(a_->environment, "@ROOT@", root), "@DIR@", dir_);
    const std::string envLine = env.empty() ? "" : "Environment = road\n";
    bt::Rulebook book;
    book.mappings = "road = accept Road Agent\nroadro = accept Road RO\n";
    book.sections = "[Road Agent]\nProgram = " + program + "\n" + envLine +
                    "CommandLine = +loglevel 7 +logfile " + dir_ + "/agent.log\n\n" +
                    "[Road RO]\nProgram = " + program + "\n" + envLine + "ReadOnly = Yes\n\n";
    if (!env.empty()) book.sections += "[Environment road]\n" + env + "\n";
    std::string inst = "[Vantorel]\nDriver=" VTR_ODBC_SO "\nSetup=" VTR_ODBC_SO
                       "\nThreading=3\nDontDLClose=1\nExFetchMapping=0\n\n" +
                       Replace(a_->odbcInst, "@SQLITE@", bt::SqliteOdbcDriver());
    std::string ini;
    const struct {
      const char* dsn;
      const char* serverType;
      const char* database;
    } sources[] = {{"vroad", "road", a_->database},
                   {"vroadro", "roadro", a_->database},
                   {"vroadbad", "road", a_->refusedDatabase}};
    for (const auto& s : sources) {
      ini += std::string("[") + s.dsn + "]\nDriver=Vantorel\nServerType=" + s.serverType +
             "\nHost=127.0.0.1\nDatabase=" + s.database + "\n\n";
    }
    ini += Replace(a_->odbcIni, "@ROOT@", root);
    apptest::WriteOdbcFiles(dir_, inst, ini);
    ASSERT_TRUE(broker_.Start(book, 20)) << broker_.Output() << broker_.Log();
    apptest::WriteDriverSettings(dir_, broker_.UdpPort());
  }

  Outcome Run(const std::string& command, const std::string& input = "") {
    return apptest::RunApplication(dir_, command, input);
  }
  std::string Login() const { return std::string(a_->user) + " " + a_->password; }
  std::string ConnectString() const {
    return std::string("DSN=vroad;UID=") + a_->user + ";PWD=" + a_->password;
  }
  void ExpectLines(const Outcome& o, std::initializer_list<const char*> lines) {
    EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
    EXPECT_NE(o.output.find("done\n"), std::string::npos) << o.output;
    for (const char* line : lines)
      EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
          << "missing: " << line << "\n" << o.output << bt::ReadFile(dir_ + "/agent.log");
  }
  Outcome App(const char* scenario) {
    return Run(std::string(VTR_ROAD_APP) + " " + scenario + " '" + ConnectString() + "'");
  }

  const RoadAgent* a_ = nullptr;
  bt::Broker broker_;
  std::string dir_;
  std::string root_;  // the row's copy of its fixture
};

TEST_P(RoadSystemTest, IsqlPyodbcAndTheRoadAppReachTheAgent) {
  // isql: statements and escapes, each row as the agent's database gives it.
  Outcome o = Run("isql -b -d, vroad " + Login(),
                  "SELECT K, NAME FROM ROAD WHERE K = 2\n"
                  "SELECT {fn ABS(QTY - 100)} FROM ROAD WHERE K = 3\n"
                  "SELECT NAME FROM ROAD WHERE DAY < {ts '2001-01-02 00:00:01'} ORDER BY K\n"
                  "SELECT NAME FROM ROAD WHERE NAME <> '{fn x}' AND K = 4\n"
                  "SELECT COUNT(*) FROM ROAD\n");
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  EXPECT_EQ(o.output, a_->isqlOutput ? a_->isqlOutput : "2,r2\n70\nr1\nr2\nr4\n10\n")
      << bt::ReadFile(dir_ + "/agent.log");
  std::string trace = bt::ReadFile(dir_ + "/trace.log");
  EXPECT_NE(trace.find("SQLPrepare"), std::string::npos);
  EXPECT_EQ(trace.find(a_->password), std::string::npos) << "the password reached the trace";

  if (a_->moreIsql != nullptr) {
    o = Run("isql -b -d, vroad " + Login(), a_->moreIsql);
    EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
    EXPECT_EQ(o.output, a_->moreIsqlOutput) << bt::ReadFile(dir_ + "/agent.log");
  }

  // pyodbc: parameters, an array of them, and the catalog.
  bt::WriteFile(dir_ + "/app.py",
                "import pyodbc, sys\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "c.setencoding(encoding='utf-8')\n"
                "cur = c.cursor()\n"
                "cur.execute('select NAME, QTY from ROAD where K = ?', 4)\n"
                "print('row', *cur.fetchone())\n"
                "cur.executemany('insert into ROAD (K, NAME) values (?, ?)', "
                "[(201, 'p1'), (202, None)])\n"
                "cur.execute('select count(*) from ROAD where K > 200')\n"
                "print('added', cur.fetchone()[0])\n"
                "cur.execute('delete from ROAD where K > 200')\n"
                "print('tables', [t.table_name for t in cur.tables(table='ROAD')])\n"
                "print('columns', [r.column_name for r in cur.columns(table='ROAD')])\n"
                "print('procs', sorted(r.procedure_name for r in "
                "cur.procedures(procedure='ROAD%')))\n"
                "c.close()\n");
  o = Run(std::string(kPython) + " " + dir_ + "/app.py '" + ConnectString() + "'");
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  const bool lower = a_->lowerCaseNames;
  for (std::string line :
       {std::string("row r4 40"), std::string("added 2"),
        std::string(lower ? "tables ['road']" : "tables ['ROAD']"),
        std::string(lower ? "columns ['k', 'name', 'qty', 'price', 'day']"
                          : "columns ['K', 'NAME', 'QTY', 'PRICE', 'DAY']"),
        std::string(a_->procedures ? "procs ['ROAD_NAME', 'ROAD_TWICE']" : "procs []")}) {
    EXPECT_NE(o.output.find(line + "\n"), std::string::npos) << line << "\n" << o.output;
  }

  // road_app: what the row's capabilities allow.
  if (a_->keysets) {
    ExpectLines(App("scroll"), {"next rc=0 k=1,2,3,4", "last rc=0 k=7,8,9,10",
                                "prior rc=0 k=3,4,5,6", "absolute3 rc=0 k=3,4,5,6",
                                "relative2 rc=0 k=5,6,7,8", "update rc=0 status 2",
                                "delete rc=0 status 1", "table 5:changed 6:r6 8:r8"});
  }
  if (a_->procedures) ExpectLines(App("calls"), {"name r4 2", "twice 42"});
  if (a_->paramArrays) {
    ExpectLines(App("arrays"), {"inserted 3 processed 3", "sum 306", "nulls 1", "left 0"});
  } else {
    ExpectLines(App("arrays"), {"paramoptions refused rc=-1 IM001"});
  }
  if (!a_->severalResults) ExpectLines(App("results"), {"more rc=100"});
  if (a_->severalResults)
    ExpectLines(App("batch"), {"first 1", "more rc=0", "second r2", "more rc=100"});
  if (a_->serverMessage != nullptr) {
    o = App("message");
    EXPECT_NE(o.output.find("message rc=-1\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(a_->serverMessage), std::string::npos) << o.output;
  }

  // A login the database refuses: its state and its own text reach the application.
  o = Run(std::string("isql -v vroadbad ") + a_->user + " " + a_->refusedPassword, "");
  EXPECT_NE(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("08004"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find(a_->refusedText), std::string::npos) << o.output;

  // A read-only data source: the write is refused, the read answered.
  o = Run("isql -v vroadro " + Login(),
          "INSERT INTO ROAD (K, NAME) VALUES (99, 'x')\nSELECT NAME FROM ROAD WHERE K = 1\n");
  EXPECT_NE(o.output.find("IM916"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| r1"), std::string::npos) << o.output;
}

std::string AgentName(const ::testing::TestParamInfo<const RoadAgent*>& row) {
  return row.param->name;
}
INSTANTIATE_TEST_SUITE_P(Agents, RoadSystemTest,
                         ::testing::Values(&kOdbcAgent, &kOracleAgent, &kInformix7Agent,
                                           &kInformix5Agent, &kSqlServerAgent, &kSybaseAgent,
                                           &kProgressAgent),
                         AgentName);
#ifdef VTR_DB2_AGENT_EXE
INSTANTIATE_TEST_SUITE_P(Db2, RoadSystemTest, ::testing::Values(&kDb2Agent), AgentName);
#endif

// The Informix agents on their database's three modes: an outer join whose WHERE has an OR
// keeps the rows without a partner, and a rolled-back change is gone where the database has
// a log (logged, ANSI) and stays where it has none; the transaction capability says which.
class RoadInformixModes : public RoadSystemTest {};

TEST_P(RoadInformixModes, OuterJoinsAndTransactionsInEachDatabaseMode) {
  const std::string join =
      "SELECT R.K, S.NOTE FROM {oj ROAD R LEFT OUTER JOIN ROADSIDE S ON R.K = S.K} "
      "WHERE R.K = 1 OR R.K = 3 ORDER BY R.K\n"
      "SELECT R.K, S.NOTE FROM {oj ROADSIDE S RIGHT OUTER JOIN ROAD R ON S.K = R.K} "
      "WHERE R.K < 4 ORDER BY R.K\n";
  bt::WriteFile(dir_ + "/modes.py",
                "import pyodbc, sys\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=False)\n"
                "cur = c.cursor()\n"
                "print('capable', c.getinfo(pyodbc.SQL_TXN_CAPABLE))\n"
                "cur.execute(\"update ROAD set NAME = 'undone' where K = 5\")\n"
                "c.rollback()\n"
                "cur.execute('select NAME from ROAD where K = 5')\n"
                "print('after rollback', cur.fetchone()[0])\n"
                "cur.execute(\"update ROAD set NAME = 'kept' where K = 6\")\n"
                "c.commit()\n"
                "c.close()\n"
                "d = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "print('other', d.cursor().execute('select NAME from ROAD where K = 6').fetchone()[0])\n"
                "d.close()\n");
  const struct {
    const char* dsn;
    const char* capable;
    const char* afterRollback;
  } modes[] = {{"vroad", "1", "r5"}, {"vroadnl", "0", "undone"}, {"vroadansi", "1", "r5"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.dsn);
    Outcome o = Run(std::string("isql -b -d, ") + m.dsn + " " + Login(), join);
    EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
    EXPECT_EQ(o.output, "1,inn\n3,\n1,inn\n2,well\n3,\n") << bt::ReadFile(dir_ + "/agent.log");
    const std::string connect = std::string("DSN=") + m.dsn + ";UID=" + a_->user +
                                ";PWD=" + a_->password;
    o = Run(std::string(kPython) + " " + dir_ + "/modes.py '" + connect + "'");
    EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
    for (std::string line : {std::string("capable ") + m.capable,
                             std::string("after rollback ") + m.afterRollback,
                             std::string("other kept")}) {
      EXPECT_NE(o.output.find(line + "\n"), std::string::npos) << line << "\n" << o.output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Informix, RoadInformixModes,
                         ::testing::Values(&kInformix7Agent, &kInformix5Agent), AgentName);
#ifdef VTR_INGRES_AGENT_EXE
INSTANTIATE_TEST_SUITE_P(Ingres, RoadSystemTest, ::testing::Values(&kIngresAgent), AgentName);

// The same agent with the server's dates written day first (the driver reads every layout).
const RoadAgent kIngresGerman = [] {
  RoadAgent a = kIngresAgent;
  a.name = "ingres_agent_german";
  a.environment = "VTR_SIM_ROOT = @ROOT@\nII_DATE_FORMAT = GERMAN\n";
  return a;
}();

// What only the OpenIngres agent does end to end: long values of several segments sent and
// read through pyodbc, and dates read and written whatever II_DATE_FORMAT the agent runs with.
class IngresRoadTest : public RoadSystemTest {};

TEST_P(IngresRoadTest, LongValuesInSegmentsAndDateFormats) {
  bt::WriteFile(dir_ + "/ing.py",
                "import pyodbc, sys, datetime\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "c.setencoding(encoding='utf-8')\n"
                "cur = c.cursor()\n"
                "v = ''.join(chr(97 + i % 26) for i in range(40000))\n"
                "cur.execute('insert into LONGDOC (K, BODY) values (?, ?)', 2, v)\n"
                "for k in (1, 2):\n"
                "    cur.execute('select BODY from LONGDOC where K = ?', k)\n"
                "    b = cur.fetchone()[0]\n"
                "    print('long', k, len(b), b == ('x' * 70000 if k == 1 else v))\n"
                "cur.execute('select DAY from ROAD where K = 2')\n"
                "print('day', cur.fetchone()[0])\n"
                "cur.execute('update ROAD set DAY = ? where K = 3', datetime.datetime(2005, 12, 31, 23, 59, 58))\n"
                "cur.execute('select DAY from ROAD where DAY = ?', datetime.datetime(2005, 12, 31, 23, 59, 58))\n"
                "print('set', cur.fetchone()[0])\n"
                "cur.execute('select count(*) from ROAD where DAY < {d \\'2001-01-05\\'}')\n"
                "print('before', cur.fetchone()[0])\n"
                "c.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/ing.py '" + ConnectString() + "'");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {"long 1 70000 True", "long 2 40000 True", "day 2001-01-02 00:00:00",
                           "set 2005-12-31 23:59:58", "before 3"}) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << o.output;
  }
}
INSTANTIATE_TEST_SUITE_P(Ingres, IngresRoadTest, ::testing::Values(&kIngresAgent, &kIngresGerman),
                         AgentName);
#endif

}  // namespace
// Progress alone: a record-lock wait that ends when the holder commits, and the catalog calls
// answered from the schema tables and from a TableView file.
using ProgressRoadTest = RoadSystemTest;

TEST_P(ProgressRoadTest, LockWaitEndsWhenTheHolderCommits) {
  sim::Error err;
  auto holder = sim::Session::Open(root_ + "/pro/ROAD/ROAD.db", false, err);
  ASSERT_TRUE(holder) << err.message;
  ASSERT_TRUE(holder->BeginWrite(err)) << err.message;
  Outcome o;
  std::thread app([&] {
    o = Run("isql -b -d, vroad " + Login(),
            "UPDATE ROAD SET NAME = 'waited' WHERE K = 5\n"
            "SELECT NAME FROM ROAD WHERE K = 5\n");
  });
  // The agent logs the wait as it begins; only then does the holder commit.
  bool waiting = test::WaitFor(
      [&] { return bt::ReadFile(dir_ + "/agent.log").find("has a record locked") != std::string::npos; },
      30000);
  EXPECT_TRUE(holder->Commit(err)) << err.message;
  app.join();
  ASSERT_TRUE(waiting) << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(o.output, "waited\n") << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_NE(bt::ReadFile(dir_ + "/agent.log").find("seconds to get a lock"), std::string::npos);
}

TEST_P(ProgressRoadTest, CatalogCallsFromTheSchemaTablesAndATableView) {
  bt::WriteFile(root_ + "/road.tv",
                "L RIDERS\n"
                "T |ROAD|the road table\n"
                "F |K|4|4|5|0|no|key\n"
                "F |NAME|1|20|0|0|yes|\n"
                ".\n"
                "V |ROUTES|\n"
                "F |STOP|1|8|0|0|yes|\n"
                ".\n"
                ".\n");
  bt::WriteFile(dir_ + "/cat.py",
                "import pyodbc, sys\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "cur = c.cursor()\n"
                "print('tables', [(t[1], t[2], t[3]) for t in "
                "cur.tables(table='R%')])\n"
                "print('columns', [(r[3], r[4], r[6]) for r in "
                "cur.columns(table='ROAD')])\n"
                "print('keys', [(r[3], r[4]) for r in cur.primaryKeys('ROAD')])\n"
                "print('best', [r[1] for r in cur.rowIdColumns('ROAD')])\n"
                "print('stats', [(r[5], r[8]) for r in cur.statistics('ROAD') if r[5]])\n"
                "c.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/cat.py '" + ConnectString() + "'");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {
           "tables [('RIDERS', 'ROAD', 'TABLE'), ('RIDERS', 'ROUTES', 'VIEW')]",
           "columns [('K', 4, 5), ('NAME', 12, 20)]",
           "keys [('K', 1)]",
           "best ['K']",
           "stats [('primary', 'K')]",
       }) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressRoadTest, ::testing::Values(&kProgressTableViewAgent),
                         AgentName);

// Sybase alone: each statement route end to end, told apart by the face's command log: a
// SELECT through a cursor on its dynamic statement, a SELECT with a text column by the
// dynamic statement executed, a change as a language command with its values written in,
// another statement with markers by the dynamic statement, and calls as remote procedure
// calls (rows; an output and an input-output parameter through road_app).
using SybaseRoadTest = RoadSystemTest;

// The ct_send lines of a command log.
std::string Sends(const std::string& log) {
  std::string out;
  for (size_t at = log.find("ct_send("); at != std::string::npos; at = log.find("ct_send(", at + 1))
    out += log.substr(at, log.find('\n', at) - at) + "\n";
  return out;
}
// True when the ct_send lines hold a command of kind ("cursor 701", "rpc", ...) whose line
// holds text.
bool SentAs(const std::string& sends, const std::string& kind, const std::string& text) {
  for (size_t at = 0; at < sends.size();) {
    const size_t end = sends.find('\n', at);
    const std::string line = sends.substr(at, end - at);
    if (line.rfind("ct_send(" + kind, 0) == 0 && line.find(text) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

TEST_P(SybaseRoadTest, EachStatementRouteAndCallsWithOutputs) {
  bt::WriteFile(dir_ + "/syb.py",
                "import pyodbc, sys\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "cur = c.cursor()\n"
                "cur.execute('select NAME from ROAD where K = ?', 3)\n"
                "print('cursor', cur.fetchone()[0])\n"
                "cur.execute('select BODY from NOTES where K = ?', 2)\n"
                "print('text', cur.fetchone()[0])\n"
                "cur.execute('update ROAD set QTY = ? where K = 5', 55)\n"
                "print('changed', cur.rowcount)\n"
                "cur.execute('exec TRIP_ROWS ?', 2)\n"
                "print('dynamic', [r[0] for r in cur.fetchall()])\n"
                "cur.execute('{call TRIP_ROWS(?)}', 3)\n"
                "print('call', [r[0] for r in cur.fetchall()])\n"
                "cur.execute('select QTY from ROAD where K = 5')\n"
                "print('qty', cur.fetchone()[0])\n"
                "c.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/syb.py '" + ConnectString() + "'");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {"cursor r3", "text second note", "changed 1", "dynamic ['r1', 'r2']",
                           "call ['r1', 'r2', 'r3']", "qty 55"}) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << o.output;
  }
  ExpectLines(App("calls"), {"name r4 2", "twice 42"});
  const std::string log = bt::ReadFile(dir_ + "/face.log");
  const std::string sends = Sends(log);
  const struct {
    const char* kind;
    const char* text;
  } routes[] = {
      {"dynamic 717", "select NAME from ROAD where K = ?"},  // prepared, then
      {"dynamic 700", "CN"},                                 // a cursor declared on it
      {"cursor 701", "(3)"},                                 // and opened with the value
      {"dynamic 717", "select BODY from NOTES where K = ?"},
      {"dynamic 718", "(2)"},  // a text column: the statement executed
      {"language", "update ROAD set QTY = 55 where K = 5"},
      {"dynamic 717", "exec TRIP_ROWS ?"},
      {"rpc", "TRIP_ROWS"},
      {"rpc", "ROAD_NAME"},
      {"rpc", "ROAD_TWICE"},
  };
  for (const auto& r : routes)
    EXPECT_TRUE(SentAs(sends, r.kind, r.text)) << r.kind << " " << r.text << "\n" << sends;
  EXPECT_EQ(log.find(a_->password), std::string::npos) << "the password reached the command log";
}

INSTANTIATE_TEST_SUITE_P(Sybase, SybaseRoadTest, ::testing::Values(&kSybaseAgent), AgentName);

}  // namespace vtr
