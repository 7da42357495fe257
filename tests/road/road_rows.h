// road_rows.h - the rows of the road test and the fixture every road test file starts from:
// per agent its program, its stand-in fixture, its rulebook environment and data sources, its
// login and the one the database refuses, and what the row's database can do. RoadSystemTest
// starts one vtrbroker per test (foreground, a free port of 127.0.0.1, its own rulebook) with
// odbcinst.ini, odbc.ini and the driver's settings in the broker's temporary folder, on a fresh
// copy of the row's fixture. A road test file derives its suite from RoadSystemTest and
// instantiates it over the rows it holds every agent to (EveryRoadAgent()).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_command.h"
#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "platform/testing/testkit.h"
#include "testing/fixture.h"
#include "util/check.h"

namespace vtr {
namespace roadtest {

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
  // More agent options for the agent section's CommandLine ("+maxstatements 8"); null: none.
  const char* agentOptions = nullptr;
  // The data source is a database of the test binary's private PostgreSQL server, made afresh
  // per test with the fixture's ROAD table (@PG@ in odbcIni: its server lines, @PGDRIVER@ in
  // odbcInst: the PostgreSQL ODBC driver's library).
  bool postgres = false;
};

inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

inline const RoadAgent kOdbcAgent = {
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

// odbc_agent over PostgreSQL, the reference row of the tables that hold it (PostgreSQL keeps
// what the SQL standard says a column keeps). Its data source reads a result through a
// declared cursor, a few rows at a time, as an agent's data source is set up (bench/README.md):
// every case holds with the result read in pages.
inline const RoadAgent kPostgresAgent = [] {
  RoadAgent a = kOdbcAgent;
  a.name = "odbc_agent_pg";
  a.odbcInst = "[PostgreSQL]\nDriver=@PGDRIVER@\n";
  a.odbcIni = "[road]\nDriver=PostgreSQL\n@PG@Database=road\nUseDeclareFetch=1\nFetch=10\n\n"
              "[roadgone]\nDriver=PostgreSQL\n@PG@Database=nosuch\n\n";
  a.user = "postgres";
  a.password = kPgFixturePassword;
  a.refusedText = "nosuch";
  a.postgres = true;
  return a;
}();

inline const RoadAgent kSqlServerAgent = {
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
inline const RoadAgent kSybaseAgent = {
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

inline const RoadAgent kOracleAgent = {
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
inline constexpr char kIfxModeSources[] =
    "[vroadnl]\nDriver=Vantorel\nServerType=road\nHost=127.0.0.1\nDatabase=roadnl\n\n"
    "[vroadansi]\nDriver=Vantorel\nServerType=road\nHost=127.0.0.1\nDatabase=roadansi\n\n";
inline const RoadAgent kInformix7Agent = {
    "informix7_agent", VTR_INFORMIX7_AGENT_EXE, "road_ifx", "VTR_SIM_ROOT = @ROOT@\n", "",
    kIfxModeSources, "road", "rider", "saddle", "road", "wrong", "(-951)",
    false, true, false, false, true,
};
inline const RoadAgent kInformix5Agent = {
    "informix5_agent", VTR_INFORMIX5_AGENT_EXE, "road_ifx", "VTR_SIM_ROOT = @ROOT@\n", "",
    kIfxModeSources, "road", "rider", "saddle", "road", "wrong", "(-951)",
    false, true, false, false, true,
};
#ifdef VTR_DB2_AGENT_EXE
// The DB2 row: the same SQLite schema as odbc_agent's row (the alias in capitals, as DB2 names
// them), and the graphic and LOB columns of its LOBS table fetched in blocks: the graphic and
// binary kinds as their bytes in hex (GRAPHIC(4) fixed at 2 x 4 + 2 bytes), CLOB as text,
// TINYINT as a number.
inline const RoadAgent kDb2Agent = {
    "db2_agent",
    VTR_DB2_AGENT_EXE,
    "road_db2",
    "ODBCSYSINI = @DIR@\nODBCINI = @DIR@/odbc.ini\n",
    "[SQLite3]\nDriver=@SQLITE@\n",
    // As the README's data source: StepAPI has the driver step a result, not read it whole.
    "[road]\nDriver=SQLite3\nDatabase=@ROOT@/road.db\nTimeout=2000\nStepAPI=1\n\n"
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
inline const RoadAgent kIngresAgent = {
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
inline const RoadAgent kProgressAgent = {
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
// The same with a TableView file for the tables and columns catalog calls (no keysets there).
inline const RoadAgent kProgressTableViewAgent = [] {
  RoadAgent a = kProgressAgent;
  a.name = "progress_agent_tableview";
  a.environment = "VTR_SIM_ROOT = @ROOT@\nDEADLOCK_TIMEOUT = 60\nTABLEVIEW = @ROOT@/road.tv\n";
  a.keysets = false;
  return a;
}();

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
    // The bounds the row's processes pass (the broker's agents and the applications inherit
    // it): ReachedBound.
    ASSERT_EQ(::setenv("VTR_BOUNDS_FILE", (dir_ + "/bounds").c_str(), 1), 0);
    const std::string root = simtest::FreshRoot(a_->fixture);
    ASSERT_FALSE(root.empty()) << a_->fixture;
    root_ = root;

    const std::string program = a_->program;
    const std::string env = Replace(Replace(a_->environment, "@ROOT@", root), "@DIR@", dir_);
    const std::string envLine = env.empty() ? "" : "Environment = road\n";
    bt::Rulebook book;
    book.security = BookSecurity();
    book.mappings = "road = accept Road Agent\nroadro = accept Road RO\n";
    book.sections = "[Road Agent]\nProgram = " + program + "\n" + envLine +
                    "CommandLine = +loglevel 7 +logfile " + dir_ + "/agent.log" +
                    (a_->agentOptions ? std::string(" ") + a_->agentOptions : std::string()) +
                    "\n\n" +
                    "[Road RO]\nProgram = " + program + "\n" + envLine + "ReadOnly = Yes\n\n";
    if (!env.empty()) book.sections += "[Environment road]\n" + env + "\n";
    std::string inst = "[Vantorel]\nDriver=" VTR_ODBC_SO "\nSetup=" VTR_ODBC_SO
                       "\nThreading=3\nDontDLClose=1\nExFetchMapping=0\n\n"
                       "[Vantorel ODBC 3]\nDriver=" VTR_ODBC_SO "\nThreading=3\nDontDLClose=1\n"
                       "ExFetchMapping=1\n\n" +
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
    // vroad3: the same through the driver's entry for ODBC 3 applications.
    ini += std::string("[vroad3]\nDriver=Vantorel ODBC 3\nServerType=road\nHost=127.0.0.1\nDatabase=") +
           a_->database + "\n\n";
    std::string pgServer;
    if (a_->postgres) {
      PgServer* pg = pgfix_Shared();
      if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
      pgfix_Psql(*pg, "DROP DATABASE IF EXISTS road");
      ASSERT_TRUE(pgfix_Psql(*pg, "CREATE DATABASE road"));
      ASSERT_TRUE(pgfix_Psql(*pg, "CREATE TABLE ROAD (K INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))",
                             nullptr, "road"));
      pgServer = "Servername=" + pg->socketDir + "\nPort=" + std::to_string(pg->port) + "\n";
      inst = Replace(inst, "@PGDRIVER@", odbcini_PostgresDriverPath());
    }
    ini += Replace(Replace(a_->odbcIni, "@ROOT@", root), "@PG@", pgServer);
    apptest::WriteOdbcFiles(dir_, inst, ini);
    BeforeStart();
    ASSERT_TRUE(broker_.Start(book, 20)) << broker_.Output() << broker_.Log();
    apptest::WriteDriverSettings(dir_, broker_.UdpPort());
  }

  void TearDown() override { ::unsetenv("VTR_BOUNDS_FILE"); }

  // Whether a process of this test passed the bound `name` (VTR_BOUND); with checks off no
  // process marks any, so a table asserts its bounds only where ut_ChecksOn().
  bool ReachedBound(const std::string& name) const {
    return ("\n" + bt::ReadFile(dir_ + "/bounds")).find("\n" + name + "\n") != std::string::npos;
  }

  // A suite's [Security] lines of the rulebook (empty: the harness's), and its changes to the
  // row's folders once they are made, before the broker starts.
  virtual std::string BookSecurity() const { return {}; }
  virtual void BeforeStart() {}

  Outcome Run(const std::string& command, const std::string& input = "",
              int seconds = apptest::kCommandSeconds) {
    return apptest::RunApplication(dir_, command, input, seconds);
  }
  // Writes script to the test's folder as name and runs it with python3 (pyodbc): sys.argv[1]
  // is the row's connect string, then args; ended after `seconds` if it hangs.
  Outcome RunPython(const std::string& name, const std::string& script,
                    const std::string& args = "", int seconds = apptest::kCommandSeconds) {
    bt::WriteFile(dir_ + "/" + name, script);
    return Run(std::string(kPython) + " " + dir_ + "/" + name + " '" + ConnectString() + "'" +
                   (args.empty() ? "" : " " + args),
               "", seconds);
  }
  std::string Login() const { return std::string(a_->user) + " " + a_->password; }
  std::string ConnectString() const {
    return std::string("DSN=vroad;UID=") + a_->user + ";PWD=" + a_->password;
  }
  void ExpectLines(const Outcome& o, std::initializer_list<const char*> lines) {
    apptest::ExpectScenarioLines(
        o, lines, [this] { return broker_.Log() + bt::ReadFile(dir_ + "/agent.log"); });
  }
  Outcome App(const char* scenario) {
    return Run(std::string(VTR_ROAD_APP) + " " + scenario + " '" + ConnectString() + "'");
  }

  const RoadAgent* a_ = nullptr;
  bt::Broker broker_;
  std::string dir_;
  std::string root_;  // the row's copy of its fixture
};

inline std::string AgentName(const ::testing::TestParamInfo<const RoadAgent*>& row) {
  return row.param->name;
}

// Every agent's main row, in road order: the rows a shared road table is instantiated over.
inline const std::vector<const RoadAgent*>& EveryRoadAgent() {
  static const std::vector<const RoadAgent*> rows = {
      &kOdbcAgent, &kOracleAgent, &kInformix7Agent, &kInformix5Agent, &kSqlServerAgent,
      &kSybaseAgent, &kProgressAgent,
#ifdef VTR_DB2_AGENT_EXE
      &kDb2Agent,
#endif
#ifdef VTR_INGRES_AGENT_EXE
      &kIngresAgent,
#endif
  };
  return rows;
}

}  // namespace roadtest
}  // namespace vtr
