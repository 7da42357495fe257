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

#include "app_command.h"
#include "broker_harness.h"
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
  const char* environment;  // [Environment road] lines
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
  // A fragment of the diagnostic the server's refusal of an unknown column gives (road_app
  // message); null: not checked for this row.
  const char* serverMessage = nullptr;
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
    "[SQL Server]Invalid column name 'NOSUCH'.",
};

const RoadAgent kSybaseAgent = {
    "sybase_agent",
    VTR_SYBASE_AGENT_EXE,
    "road_tds",
    "VTR_SIM_ROOT = @ROOT@\nDSQUERY = ROAD\n",
    "",
    "",
    "ROAD",
    "RIDER",
    "SADDLE",
    "ROAD",
    "wrong",
    "[Sybase Server]Login failed.",
    false,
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

    const std::string program = a_->program;
    const std::string env = Replace(a_->environment, "@ROOT@", root);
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
  EXPECT_EQ(o.output, "2,r2\n70\nr1\nr2\nr4\n10\n") << bt::ReadFile(dir_ + "/agent.log");
  std::string trace = bt::ReadFile(dir_ + "/trace.log");
  EXPECT_NE(trace.find("SQLPrepare"), std::string::npos);
  EXPECT_EQ(trace.find(a_->password), std::string::npos) << "the password reached the trace";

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
  for (std::string line :
       {std::string("row r4 40"), std::string("added 2"), std::string("tables ['ROAD']"),
        std::string("columns ['K', 'NAME', 'QTY', 'PRICE', 'DAY']"),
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
INSTANTIATE_TEST_SUITE_P(Agents, RoadSystemTest, ::testing::Values(&kOdbcAgent, &kOracleAgent,
                                                                   &kSqlServerAgent,
                                                                   &kSybaseAgent),
                         AgentName);

}  // namespace
}  // namespace vtr
