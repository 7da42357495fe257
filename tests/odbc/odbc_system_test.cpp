// odbc_system_test.cpp - real ODBC applications through the three tiers: unixODBC isql and
// python3 pyodbc load libvtrodbc.so from a test-owned odbcinst.ini, which reaches vtrbroker
// (foreground, 127.0.0.1, a fixture rulebook) and odbc_agent on SQLite, and on a private
// PostgreSQL when one can be started. ODBCSYSINI, ODBCINI, HOME and the driver's settings
// file point into the broker's temporary folder; nothing under /etc is read or changed.
//
// In the sanitizer build each application runs with the sanitizer runtime preloaded
// (app_command.h); a sanitizer report fails the command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_command.h"
#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "platform/testing/ipx_fixture.h"
#include "platform/testing/testkit.h"
#include "util/env.h"

namespace vtr {
namespace {

using apptest::kPython;
using apptest::Outcome;

class OdbcSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v isql >/dev/null 2>&1") != 0) GTEST_SKIP() << "no isql";
    if (VTR_SANITIZED) {
      ASSERT_EQ(access(VTR_ASAN_RUNTIME, R_OK), 0) << VTR_ASAN_RUNTIME;
    }
    ASSERT_FALSE(odbcini_SqliteDriverPath().empty()) << "the SQLite ODBC driver is missing";
    dir_ = broker_.Dir();
    ASSERT_FALSE(dir_.empty());
  }

  // Writes the rulebook (SQLite agent section; a PostgreSQL one when pg is given), starts
  // the broker, and writes the driver's files for its port.
  void StartAll(const PgServer* pg = nullptr, const std::string& settingsExtra = "") {
    bt::Rulebook book;
    book.requestBroker = requestBrokerExtra_;
    book.security = bookSecurity_;
    // Each data source is also served read-only: ServerType sqlro and pgro.
    book.mappings = "sqlite = accept SQLite Agent\nsqlro = accept SQLite RO\n" + mappingsExtra_;
    book.sections =
        "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") + "\nReUse = ifsame user\n" +
        "\n[SQLite RO]\nProgram = " + bt::ProgramPath("odbc_agent") + "\nReadOnly = Yes\n" +
        bookExtra_;
    // ExFetchMapping as the driver's odbcinst.ini template sets it, unless a test says.
    // Threading as the template sets it: the driver manager's locking is part of the road.
    std::string inst = "[Vantorel]\nDriver=" VTR_ODBC_SO "\nSetup=" VTR_ODBC_SO
                       "\nThreading=" + TemplateThreading() + "\nDontDLClose=1\nExFetchMapping=" + exFetchMapping_ +
                       "\n\n[SQLite3]\nDriver=" +
                       odbcini_SqliteDriverPath() + "\n";
    std::string ini =
        "[vtr]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\n"
        "Database=lite\n\n[vtrro]\nDriver=Vantorel\nServerType=sqlro\nHost=127.0.0.1\n"
        "Database=lite\n\n[vtrstep]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\n"
        "Database=litestep\n\n" + iniExtra_ + "[lite]\nDriver=SQLite3\nDatabase=" +
        dir_ + "/lite.db\nTimeout=2000\n\n[litestep]\nDriver=SQLite3\nDatabase=" + dir_ +
        "/lite.db\nTimeout=2000\nStepAPI=1\n\n";
    if (pg) {
      book.mappings += "pg = accept PG Agent\npgro = accept PG RO\n";
      book.sections +=
          "\n[PG Agent]\nProgram = " + bt::ProgramPath("odbc_agent") + "\nReUse = ifsame user\n" +
          "\n[PG RO]\nProgram = " + bt::ProgramPath("odbc_agent") + "\nReadOnly = Yes\n";
      inst += "\n[PostgreSQL]\nDriver=" + odbcini_PostgresDriverPath() + "\n";
      ini +=
          "[vtrpg]\nDriver=Vantorel\nServerType=pg\nHost=127.0.0.1\nDatabase=pgsrc\n\n"
          "[vtrpgro]\nDriver=Vantorel\nServerType=pgro\nHost=127.0.0.1\nDatabase=pgsrc\n\n"
          "[vtrpgstep]\nDriver=Vantorel\nServerType=pg\nHost=127.0.0.1\nDatabase=pgstep\n\n"
          "[pgsrc]\nDriver=PostgreSQL\nServername=" +
          pg->socketDir + "\nPort=" + std::to_string(pg->port) + "\nDatabase=postgres\n\n"
          "[pgstep]\nDriver=PostgreSQL\nServername=" + pg->socketDir + "\nPort=" +
          std::to_string(pg->port) + "\nDatabase=postgres\nUseDeclareFetch=1\nFetch=10\n\n";
    }
    apptest::WriteOdbcFiles(dir_, inst, ini);
    ASSERT_TRUE(broker_.Start(book, 20)) << broker_.Output() << broker_.Log();
    apptest::WriteDriverSettings(dir_, broker_.UdpPort(), settingsExtra);
  }

  // The Threading value of the driver's odbcinst.ini template.
  static std::string TemplateThreading() {
    std::istringstream lines(bt::ReadFile(VTR_SOURCE_DIR "/src/odbcshell/odbcinst.ini.in"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Threading=", 0) == 0) return line.substr(10);
    ADD_FAILURE() << "no Threading= in the template";
    return "3";
  }

  // Runs an application command with input on standard input; bounded in time.
  Outcome Run(const std::string& command, const std::string& input = "",
              int seconds = apptest::kCommandSeconds) {
    return apptest::RunApplication(dir_, command, input, seconds);
  }

  std::string Trace() { return bt::ReadFile(dir_ + "/trace.log"); }

  // Runs a scenario of the ODBC application (tests/odbc/odbc_app.cpp) through unixODBC
  // against the SQLite data source, or the PostgreSQL one.
  // stepped: the data sources whose drivers read a result as it is fetched (vtrstep,
  // vtrpgstep) in place of those that read it whole at the execute.
  Outcome App(const std::string& scenario, bool pg, bool stepped = false) {
    const std::string connect =
        pg ? std::string(stepped ? "DSN=vtrpgstep" : "DSN=vtrpg") + ";UID=postgres;PWD={" +
                 kPgFixturePassword + "}"
           : std::string(stepped ? "DSN=vtrstep" : "DSN=vtr") + ";UID=alice;PWD=pw";
    return Run(std::string(VTR_ODBC_APP) + " " + scenario + " '" + connect + "' " +
               (pg ? "pg" : "sqlite"));
  }

  // The same scenario straight on the data source's own driver (no tiers).
  Outcome Direct(const std::string& scenario, bool pg) {
    const std::string connect =
        pg ? std::string("DSN=pgsrc;UID=postgres;PWD={") + kPgFixturePassword + "}" : "DSN=lite";
    return Run(std::string(VTR_ODBC_APP) + " " + scenario + " '" + connect + "' " +
               (pg ? "pg" : "sqlite"));
  }

  // Each of the lines is printed by the scenario.
  void ExpectLines(const Outcome& o, std::initializer_list<const char*> lines) {
    apptest::ExpectScenarioLines(o, lines, [this] { return broker_.Log(); });
  }

  // Starts the broker and runs the scenario on SQLite, and on PostgreSQL too when the private
  // server runs: each of the lines is printed by both.
  void ExpectOnBoth(const std::string& scenario, std::initializer_list<const char*> lines) {
    const bool pg = StartBoth();
    ExpectLines(App(scenario, false), lines);
    if (pg) ExpectLines(App(scenario, true), lines);
  }

  // The private PostgreSQL with the broker started for it, or null (the test skips).
  PgServer* StartWithPostgres() {
    PgServer* pg = pgfix_Shared();
    if (!pg->running) return nullptr;
    StartAll(pg);
    return pg;
  }

  // Starts the broker for SQLite, and for PostgreSQL too when the private server runs;
  // true when it does.
  bool StartBoth() {
    PgServer* pg = pgfix_Shared();
    StartAll(pg->running ? pg : nullptr);
    return pg->running;
  }

  std::string exFetchMapping_ = "0";
  bt::Broker broker_;
  std::string dir_;
  std::string requestBrokerExtra_;  // more [Request Broker] lines of the rulebook
  std::string bookExtra_;           // more sections of the rulebook
  std::string mappingsExtra_;       // more [Mapping Rules] lines
  std::string iniExtra_;            // more data sources of odbc.ini
  std::string bookSecurity_;        // the rulebook's [Security] lines; empty: the harness's
};

TEST_F(OdbcSystemTest, IsqlRunsStatementsAndCatalogCallsThroughTheThreeTiers) {
  StartAll();
  Outcome o = Run("isql -v vtr alice s3cret",
                  "create table t (a integer, b varchar(20))\n"
                  "insert into t values (1, 'one')\n"
                  "insert into t values (2, 'two')\n"
                  "select a, b from t order by a\n"
                  "help\n");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("Connected!"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| 1          | one"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("| 2          | two"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("2 rows fetched"), std::string::npos) << o.output;
  // "help" lists the tables through SQLTables.
  EXPECT_NE(o.output.find("| t "), std::string::npos) << o.output;
  std::string trace = Trace();
  EXPECT_NE(trace.find("SQLTables hStmt="), std::string::npos);
  EXPECT_EQ(trace.find("s3cret"), std::string::npos) << "the password reached the trace";
  EXPECT_NE(broker_.Log().find("accepted alice@"), std::string::npos) << broker_.Log();
}

// The same road over the emulated SPX network: the broker and its agents are one emulated
// machine (node A), isql another (node B). The broker is found by a SAP query (answered by
// its reply thread), or through the client's HostFile; the results are those over TCP.
TEST_F(OdbcSystemTest, IsqlOverSpxGivesTheSameResultsAsOverTcp) {
  ScopedIpxEnv keepIpx;
  const std::string ipxDir = dir_ + "/ipx";
  ASSERT_EQ(::mkdir(ipxDir.c_str(), 0700), 0);
  ut_SetEnv("VTR_IPX_DIR", ipxDir.c_str());
  ut_SetEnv("VTR_IPX_NET", "00000001");
  ut_SetEnv("VTR_IPX_NODE", IpxFolderFixture::kNodeA);
  requestBrokerExtra_ = "Protocols = TCP,SPX\n";
  bookExtra_ = "\n[Protocol SPX]\nSAPServiceName = BrokerA\nSAPReplyService = Yes\nHostFile = " +
               dir_ + "/broker-hosts.ipx\n";
  bt::WriteFile(dir_ + "/broker-hosts.ipx",
                std::string("00000000.") + IpxFolderFixture::kNodeB + " clientb\n");
  iniExtra_ =
      "[vtrspx]\nDriver=Vantorel\nServerType=sqlite\nHost=brokera\nProtocol=SPX\n"
      "Database=lite\n\n[vtrhosts]\nDriver=Vantorel\nServerType=sqlite\nHost=brokerhost\n"
      "Protocol=ipx/spx\nDatabase=lite\n\n";
  StartAll(nullptr, "[Protocol SPX]\nQuerySAP = Yes\n");
  ASSERT_TRUE(broker_.WaitLog("started SAP reply service")) << broker_.Log();
  // The client machine's settings that find the broker through the HostFile alone.
  bt::WriteFile(dir_ + "/client-hosts.ipx", std::string("# the broker machine\n00000000.") +
                                                IpxFolderFixture::kNodeA + " brokerhost\n");
  std::string settings = bt::ReadFile(dir_ + "/vantorel.ini");
  const std::string sap = "QuerySAP = Yes\n";
  ASSERT_NE(settings.find(sap), std::string::npos) << settings;
  settings.replace(settings.find(sap), sap.size(),
                   "QuerySAP = No\nHostFile = " + dir_ + "/client-hosts.ipx\n");
  bt::WriteFile(dir_ + "/hostfile.ini", settings);

  const std::string script =
      "create table s (a integer, b varchar(20))\n"
      "insert into s values (1, 'one')\n"
      "insert into s values (2, 'two')\n";
  const std::string query = "select a, b from s order by a\n";
  Outcome made = Run("isql -v vtr alice pw", script);
  ASSERT_EQ(made.status, 0) << made.output;
  Outcome overTcp = Run("isql -v vtr alice pw", query);
  const std::string nodeB = std::string("env VTR_IPX_NODE=") + IpxFolderFixture::kNodeB + " ";
  Outcome bySap = Run(nodeB + "isql -v vtrspx alice pw", query);
  Outcome byHostFile =
      Run(nodeB + "VANTORELINI=" + dir_ + "/hostfile.ini isql -v vtrhosts alice pw", query);
  for (const Outcome* o : {&overTcp, &bySap, &byHostFile}) {
    EXPECT_EQ(o->status, 0) << o->output << broker_.Log();
    EXPECT_NE(o->output.find("| 1          | one"), std::string::npos) << o->output;
    EXPECT_NE(o->output.find("| 2          | two"), std::string::npos) << o->output;
    EXPECT_NE(o->output.find("2 rows fetched"), std::string::npos) << o->output;
  }
  EXPECT_EQ(bySap.output, overTcp.output);
  EXPECT_EQ(byHostFile.output, overTcp.output);
  // The broker named the SPX caller from its HostFile and answered its SAP query.
  const std::string log = broker_.Log();
  EXPECT_NE(log.find("clientb called"), std::string::npos) << log;
  EXPECT_NE(log.find("sending SAP reply to"), std::string::npos) << log;
  EXPECT_NE(log.find("accepted alice@clientb"), std::string::npos) << log;
}

// The login dialog completes a connect through the three tiers: the application's own
// Qt application, the driver's plugin, QtTest typing the user and password into the real
// widgets; then a query on that connection. Cancel answers SQL_NO_DATA_FOUND; without a
// display and with a setting missing, the connect fails with 08001 and no window.
TEST_F(OdbcSystemTest, LoginDialogCompletesAConnectThroughTheThreeTiers) {
  StartAll();
  const std::string app = std::string("env QT_QPA_PLATFORM=offscreen VTR_DIALOGS=qt ") +
                          VTR_ODBC_DIALOG_APP;
  Outcome o = Run(app + " prompt 'DSN=vtr'");
  ExpectLines(o, {"dialog: Vantorel ODBC Login", "page 1: type sqlite", "connect rc=0",
                  "UID=alice in", "PWD=pw in", "ServerType=sqlite in", "Host=127.0.0.1 in",
                  "value=42"});
  EXPECT_EQ(Trace().find("PWD=pw"), std::string::npos);  // the trace never shows it
  o = Run(app + " cancel 'DSN=vtr'");
  ExpectLines(o, {"dialog: Vantorel ODBC Login", "connect rc=100"});
  o = Run(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u VTR_DIALOGS ") + VTR_ODBC_DIALOG_APP +
          " headless 'DSN=vtr;ServerType='");
  ExpectLines(o, {"connect rc=-1"});
  EXPECT_NE(o.output.find("error 08001"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("login dialog not available"), std::string::npos) << o.output;
}

// A data source that lacks ServerType (or has it misspelt) or Host: the connect without a
// dialog (isql, like pyodbc, asks none) answers 08001 with the key and the data source named,
// in SQLError's text and in the trace; the broker is never asked.
TEST_F(OdbcSystemTest, ADataSourceWithoutAKeyTheConnectNeedsNamesTheKey) {
  iniExtra_ =
      "[misspelt]\nDriver=Vantorel\nSeverType=sqlite\nHost=127.0.0.1\nDatabase=lite\n\n"
      "[nohost]\nDriver=Vantorel\nServerType=sqlite\nDatabase=lite\n\n";
  StartAll();
  const struct {
    const char* dsn;
    const char* text;
  } cases[] = {
      {"misspelt",
       "No ServerType in the data source \"misspelt\" (odbc.ini) nor in the connect string"},
      {"misspelt", "keys of the data source that the driver does not read: SeverType"},
      {"nohost", "No Host in the data source \"nohost\" (odbc.ini) nor in the connect string"},
  };
  for (const auto& c : cases) {
    Outcome o = Run(std::string("isql -v ") + c.dsn + " alice pw", "");
    EXPECT_NE(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("08001"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(c.text), std::string::npos) << o.output;
    EXPECT_NE(Trace().find(c.text), std::string::npos) << c.dsn;
  }
  EXPECT_EQ(broker_.Log().find("misspelt"), std::string::npos);
}

TEST_F(OdbcSystemTest, IsqlShowsTheDatabaseErrorText) {
  StartAll();
  Outcome o = Run("isql -v vtr alice pw", "select * from no_such_table\n");
  EXPECT_NE(o.output.find("[Vantorel][ODBC]"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("no_such_table"), std::string::npos) << o.output;
}

TEST_F(OdbcSystemTest, IsqlBatchModeAndConnectStringWithBracedPassword) {
  StartAll();
  Outcome o = Run("isql -b -d, vtr alice pw",
                  "create table b (x integer)\ninsert into b values (41)\n"
                  "select x + 1 from b\n");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("42"), std::string::npos) << o.output;
  o = Run("isql -b -k 'DSN=vtr;UID=alice;PWD={a;b=c}'", "select count(*) from b\n");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("1"), std::string::npos) << o.output;
  EXPECT_EQ(Trace().find("a;b=c"), std::string::npos);
}

TEST_F(OdbcSystemTest, UnknownServerTypeIsRefusedWithTheBrokersText) {
  // Each refusal names its kind to the application; the broker's log names what was asked.
  mappingsExtra_ =
      "closed = reject closed for the night\ngone = accept Gone\njava = accept Java\n";
  bookExtra_ = "\n[Gone]\nProgram = " + dir_ + "/no-such-agent\n\n[Java]\nProgram = " +
               VTR_JDBC_AGENT_EXE + "\n";
  StartAll();
  const struct {
    const char* serverType;
    const char* text;
  } cases[] = {
      {"nosuch", "the broker cannot resolve your request: no mapping rule matches it"},
      {"closed", "a reject rule refuses your request: closed for the night"},
      {"gone", "unable to start the requested database agent: its program is missing"},
      // jdbc_agent mapped for an ODBC data source: refused at connect, not at the first
      // statement
      {"java", "the requested database agent serves no ODBC clients"},
  };
  for (const auto& c : cases) {
    Outcome o =
        Run(std::string("isql -v -k 'DSN=vtr;UID=alice;PWD=pw;ServerType=") + c.serverType + "'", "");
    EXPECT_NE(o.status, 0) << c.serverType;
    EXPECT_NE(o.output.find("[ISQL]ERROR: Could not SQLDriverConnect"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("[Vantorel][ODBC]"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(c.text), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find(dir_ + "/no-such-agent"), std::string::npos) << o.output;  // no path
  }
  EXPECT_TRUE(broker_.WaitLog("mapping not found for server type 'nosuch', database 'lite'"))
      << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("unable to locate " + dir_ + "/no-such-agent")) << broker_.Log();
}

// A Protocol the driver does not know, in the connect string or in the data source, refuses
// the connect with a message naming the value and the transports known (isql: SQLConnect
// and SQLDriverConnect).
TEST_F(OdbcSystemTest, UnknownProtocolRefusesTheConnectNamingTheValue) {
  iniExtra_ = "[vtrbanyan]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\n"
              "Database=lite\nProtocol=Banyan\n\n";
  StartAll();
  struct Case {
    const char* command;
    const char* value;
  } const cases[] = {
      {"isql -v -k 'DSN=vtr;UID=alice;PWD=pw;Protocol=pigeon'", "pigeon"},
      {"isql -v vtrbanyan alice pw", "Banyan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = Run(c.command, "select 1\n");
    EXPECT_NE(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("[08001]"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(std::string("Protocol \"") + c.value +
                            "\" is not a transport this driver knows; the known ones are TCP/IP"),
              std::string::npos)
        << o.output;
  }
}

// The data source's error records reach the application alone, without a general record of
// the client's own after them (SQLite and PostgreSQL); SQLExecute of a statement whose
// PostgreSQL connection the server ends while it runs answers 08S01 alone.
TEST_F(OdbcSystemTest, DataSourceRecordsComeAloneAndALostLinkAnswers08S01) {
  const bool withPg = StartBoth();
  ExpectLines(App("serverrecords", false),
              {"records [selec 1] rc=-1 HY000", "records [select * from no_such_table] rc=-1 HY000"});
  if (!withPg) GTEST_SKIP() << "no private PostgreSQL: " << pgfix_Shared()->reason;
  ExpectLines(App("serverrecords", true),
              {"records [selec 1] rc=-1 42000", "records [select * from no_such_table] rc=-1 42S02",
               "lost link rc=-1 08S01"});
}

TEST_F(OdbcSystemTest, RefusedLoadIsReportedAsIM004) {
  StartAll();
  ut_SetEnv("VANTORELINI", dir_.c_str());  // a folder: the settings cannot be read
  Outcome o = Run("isql -v vtr alice pw", "");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.output.find("IM004"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("Vantorel ODBC: Unable to initialize the working parameters."),
            std::string::npos)
      << o.output;
}

TEST_F(OdbcSystemTest, PyodbcRunsParametersAndFetchesThroughTheDriver) {
  if (access(kPython, X_OK) != 0 ||
      std::system((std::string(kPython) + " -c 'import pyodbc' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  StartAll();
  bt::WriteFile(dir_ + "/app.py",
                "import pyodbc\n"
                "c = pyodbc.connect('DSN=vtr;UID=bob;PWD={p;w=d}', autocommit=True)\n"
                "c.setencoding(encoding='utf-8')  # text parameters as SQL_C_CHAR (ANSI driver)\n"
                "cur = c.cursor()\n"
                "cur.execute('create table p (id integer, name varchar(30), v double)')\n"
                "for i in range(1, 51):\n"
                "    cur.execute('insert into p values (?, ?, ?)', i, 'n%d' % i, i / 4)\n"
                "cur.execute('select id, name, v from p where id > ? order by id', 47)\n"
                "for r in cur.fetchall():\n"
                "    print('row', r.id, r.name, r.v)\n"
                "cur.execute('select count(*) from p')\n"
                "print('count', cur.fetchone()[0])\n"
                "print('tables', [t.table_name for t in cur.tables()])\n"
                "c.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/app.py");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("row 48 n48 12.0\nrow 49 n49 12.25\nrow 50 n50 12.5\n"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("count 50"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("'p'"), std::string::npos) << o.output;
}

// The pyodbc settings the README shows, run as they stand: Python strings (non-ASCII ones
// too) go in as parameters and come back the same.
TEST_F(OdbcSystemTest, PyodbcSettingsOfTheReadmeWork) {
  if (access(kPython, X_OK) != 0 ||
      std::system((std::string(kPython) + " -c 'import pyodbc' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  // The indented block that starts with "import pyodbc" under the pyodbc heading.
  std::istringstream readme(bt::ReadFile(VTR_SOURCE_DIR "/README.md"));
  std::string line, snippet;
  bool inBlock = false;
  while (std::getline(readme, line)) {
    if (line == "    import pyodbc") inBlock = true;
    if (inBlock && line.rfind("    ", 0) != 0) break;
    if (inBlock) snippet += line.substr(4) + "\n";
  }
  ASSERT_NE(snippet.find("setencoding(encoding='utf-8')"), std::string::npos) << snippet;
  ASSERT_NE(snippet.find("setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')"), std::string::npos)
      << snippet;
  StartAll();
  bt::WriteFile(dir_ + "/readme.py",
                snippet +
                    "cur = cnxn.cursor()\n"
                    "cur.execute('create table rd (s varchar(40))')\n"
                    "cur.execute('insert into rd values (?)', 'Gr\\u00fc\\u00dfe, \\u00e9t\\u00e9')\n"
                    "cur.execute('select s from rd where s = ?', 'Gr\\u00fc\\u00dfe, \\u00e9t\\u00e9')\n"
                    "print('back', cur.fetchone()[0] == 'Gr\\u00fc\\u00dfe, \\u00e9t\\u00e9')\n"
                    "cnxn.commit()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/readme.py");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("back True"), std::string::npos) << o.output;
}

TEST_F(OdbcSystemTest, PostgresThroughTheThreeTiersWithAnExactPassword) {
  PgServer* pg = pgfix_Shared();
  if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  // A role whose password holds ; = and } : it only logs in when every character arrives.
  ASSERT_TRUE(pgfix_Psql(*pg,
                         "DROP ROLE IF EXISTS tricky; CREATE ROLE tricky LOGIN "
                         "PASSWORD 'a;b=c}d'; GRANT ALL ON SCHEMA public TO tricky;"));
  StartAll(pg);
  Outcome o = Run("isql -b -k 'DSN=vtrpg;UID=tricky;PWD={a;b=c}}d}'",
                  "create table pgt (k integer primary key, s varchar(10))\n"
                  "insert into pgt values (7, 'seven')\n"
                  "select s from pgt where k = 7\n");
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  EXPECT_NE(o.output.find("seven"), std::string::npos) << o.output;
  o = Run("isql -b -k 'DSN=vtrpg;UID=tricky;PWD={a;b=c}'", "select 1\n");
  EXPECT_NE(o.status, 0) << "a wrong password was accepted: " << o.output;
  pgfix_Psql(*pg, "DROP TABLE IF EXISTS pgt; DROP OWNED BY tricky; DROP ROLE tricky;");
}

// A duplicate key and a syntax error on PostgreSQL come back to the application through the
// three tiers with this ODBC 2.x system's states (23000, 37000) and the database's own text.
TEST_F(OdbcSystemTest, PostgresErrorsKeepTheirStatesAndTheDatabaseText) {
  PgServer* pg = pgfix_Shared();
  if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  StartAll(pg);
  const std::string login =
      std::string("isql -v -k 'DSN=vtrpg;UID=postgres;PWD={") + kPgFixturePassword + "}'";
  Outcome o = Run(login,
                  "drop table if exists pgdup\n"
                  "create table pgdup (k integer primary key)\n"
                  "insert into pgdup values (1)\n"
                  "insert into pgdup values (1)\n"
                  "selec k from pgdup\n"
                  "select count(*) from pgdup\n"
                  "drop table pgdup\n");
  EXPECT_NE(o.output.find("Connected!"), std::string::npos) << o.output << broker_.Log();
  // isql -v prints each diagnostic as "[state]text" on a line of its own.
  auto diagnostic = [&](const std::string& state, const std::string& text) {
    std::istringstream lines(o.output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("[" + state + "][Vantorel][ODBC]", 0) == 0 &&
          line.find(text) != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(diagnostic("23000", "duplicate key value violates unique constraint \"pgdup_pkey\""))
      << o.output;
  EXPECT_TRUE(diagnostic("37000", "syntax error at or near \"selec\"")) << o.output;
  for (const char* other : {"[23505]", "[42601]", "[42000]", "[S1000]", "[08S01]"})
    EXPECT_EQ(o.output.find(other), std::string::npos) << other << "\n" << o.output;
  EXPECT_NE(o.output.find("| 1"), std::string::npos) << "the refused row went in\n" << o.output;
  EXPECT_EQ(Trace().find(kPgFixturePassword), std::string::npos)
      << "the password reached the trace";
}

// --- the data path: real ODBC calls through the driver manager (odbc_app) ---

// Values longer than the column's described size (SQLite VARCHAR(255)) and than the long
// column cut (100,000 characters) reach the application whole by SQLFetch and by SQLGetData
// in pieces; one beyond the 16 MiB cell bound comes cut to it with 01004 and its true length.
constexpr std::initializer_list<const char*> kLongValueLines = {
    "fetch 1 rc=0 length=1000 whole=1",
    "fetch 2 rc=0 length=100000 whole=1",
    "fetch 3 rc=1 length=16777216 whole=1",
    "getdata 1 total=1000 pieces=1 first=1000 same=1",
    "getdata 2 total=100000 pieces=25 first=100000 same=1",
};

TEST_F(OdbcSystemTest, LongValuesReachTheApplicationWholeOnSqlite) {
  StartAll();
  Outcome o = App("longvalues", false);
  ExpectLines(o, kLongValueLines);
  EXPECT_NE(o.output.find("diag 01004"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("holds 17825792 bytes, 16777216 were sent"), std::string::npos)
      << o.output;
}

TEST_F(OdbcSystemTest, LongValuesReachTheApplicationWholeOnPostgres) {
  if (!StartWithPostgres()) GTEST_SKIP() << "no private PostgreSQL: " << pgfix_Shared()->reason;
  Outcome o = App("longvalues", true);
  ExpectLines(o, kLongValueLines);
  EXPECT_NE(o.output.find("holds 17825792 bytes, 16777216 were sent"), std::string::npos)
      << o.output;
}

// With the driver manager's default mapping every SQLFetch of an ODBC 3 application arrives
// as SQLExtendedFetch(NEXT): the rows and the cut value's warning come through alike.
TEST_F(OdbcSystemTest, LongValuesThroughSQLFetchMappedOntoExtendedFetch) {
  exFetchMapping_ = "1";
  StartAll();
  Outcome o = App("longvalues", false);
  ExpectLines(o, kLongValueLines);
  EXPECT_NE(o.output.find("holds 17825792 bytes, 16777216 were sent"), std::string::npos)
      << o.output;
}

// A keyset-driven cursor through the three tiers: every fetch direction with its row
// statuses, 64-bit rows, sentinels after the bound arrays, row-wise binding with bookmarks,
// positioning, update, delete, refresh and add found in the table, and the refusals with
// their SQLSTATEs; the same on SQLite and on PostgreSQL.
const std::initializer_list<const char*> kScrollLines = {
    "next rc=0 n=5 k=1,2,3,4,5 st=00000",
    "next rc=0 n=5 k=6,7,8,9,10 st=00000",
    "next rc=0 n=2 k=11,12 st=00333",
    "next-end rc=100",
    "prior rc=0 n=5 k=8,9,10,11,12 st=00000",
    "first rc=0 n=5 k=1,2,3,4,5 st=00000",
    "last rc=0 n=5 k=8,9,10,11,12 st=00000",
    "absolute3 rc=0 n=5 k=3,4,5,6,7 st=00000",
    "relative-2 rc=0 n=5 k=1,2,3,4,5 st=00000",
    "absolute-2 rc=0 n=2 k=11,12 st=00333",
    "absolute-big rc=100",
    "absolute2 rc=0 n=5 k=2,3,4,5,6 st=00000",
    "sentinels kept",
    "position rc=0 getdata r3",
    "update rc=0 - status 2",
    "delete rc=0 status 1",
    "update-deleted rc=-1 S1109",
    "refresh-all rc=-1 S1109",
    "refresh rc=0 text changed status 2",
    "add rc=0 status 4",
    "lock rc=-1 S1C00",
    "row-beyond rc=-1 S1107",
    "rowwise rc=0 n=3 k=5,6,7 bm=4,5,6",  // key 4 was deleted: position 4 is key 5
    "bookmark rc=0 k=7 wide=6 rowend kept",
    "forward rc=0 n=4 first=1",
    "forward-prior rc=-1 S1106",
    "table 2=changed 99=added ",
};
const std::initializer_list<const char*> kFetchScrollLines = {
    "fetchscroll-last rc=0 n=3 k=5,6,7",
    "fetchscroll-abs7 rc=0 n=1 k=7 st=033 end kept",
};

// Blocks of 7 rows, each next one asked for as soon as the last arrives and read ahead by the
// agent: every answer is the one of a driver that fetches block by block on request (the
// same lines as before the blocks were asked for ahead) - a result closed in the middle, a
// prepared statement executed again in its middle, an error met in the middle (the data
// sources read rows as they are fetched), long values in pieces, the row count in the
// middle, and a larger rowset and a position refused after SQLFetch.
TEST_F(OdbcSystemTest, BlocksAskedForAheadChangeNoAnswer) {
  const bool pg = StartBoth();
  const auto expect = [&](bool onPg) {
    ExpectLines(App("blocks", onPg, true),
                {"closed 1..20 n=20 end=more", "after-close 191..200 n=10 end=no-data",
                 "reexecute-first 1..15 n=15 end=more",
                 "reexecute-again 180..200 n=21 end=no-data",
                 onPg ? "error 1..140 n=140 end=22012" : "error 1..147 n=147 end=HY000",
                 onPg ? "long rows=200 bytes=140700 whole=200"
                      : "long rows=200 bytes=281400 whole=200",
                 "scroll-first 1..10 n=10 end=more", onPg ? "scroll-count 7" : "scroll-count 0",
                 "scroll-rowset rc=-1 HY010", "scroll-position rc=-1 HY109",
                 "scroll-rest 11..60 n=50 end=no-data"});
  };
  expect(false);
  if (pg) expect(true);
}

TEST_F(OdbcSystemTest, KeysetCursorsScrollAndChangeRowsOnSqlite) {
  StartAll();
  ExpectLines(App("scroll", false), kScrollLines);
  ExpectLines(App("fetchscroll", false), kFetchScrollLines);
}

// Also over the data source that reads a result through a declared cursor, ten rows at a
// time (as an agent's data source is set up for bounded memory): the keyset above it scrolls,
// changes rows and ends its transactions the same way.
TEST_F(OdbcSystemTest, KeysetCursorsScrollAndChangeRowsOnPostgres) {
  if (!StartWithPostgres()) GTEST_SKIP() << "no private PostgreSQL: " << pgfix_Shared()->reason;
  for (const bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "declared cursor" : "whole result");
    ExpectLines(App("scroll", true, stepped), kScrollLines);
    ExpectLines(App("fetchscroll", true, stepped), kFetchScrollLines);
    ExpectLines(App("autocommit", true, stepped), {"autocommit 0", "rows after rollback 0"});
  }
}

// Statements no keyset can be built for run forward-only under a scrollable cursor type:
// the execute warns with 01S02, the cursor type then reads forward-only, and every row comes.
TEST_F(OdbcSystemTest, ScrollableCursorsFallBackToForwardOnlyWhereNoKeysetCanBeBuilt) {
  const bool pg = StartBoth();
  const std::initializer_list<const char*> common = {
      "fallback no-from rc=1 note=01S02 type=0 rows=1 last=1",
      "fallback subquery rc=1 note=01S02 type=0 rows=4 last=4",
      "fallback group-by rc=1 note=01S02 type=0 rows=1 last=x",
      "keyset again rc=0 type=1 last rc=0 k=4",
  };
  Outcome lite = App("fallback", false);
  ExpectLines(lite, common);
  ExpectLines(lite, {"fallback table-function rc=1 note=01S02 type=0 rows=3 last=foo3",
                     // SQLite's catalog gives the key of a temporary table, not its columns.
                     "fallback temp-keyset rc=0 note=- type=1 rows=2 last=2",
                     "fallback temp-values rc=1 note=01S02 type=0 rows=2 last=2"});
  if (!pg) return;  // the SQLite half ran; the server half needs the private PostgreSQL
  Outcome server = App("fallback", true);
  ExpectLines(server, common);
  ExpectLines(server, {
      "fallback table-function rc=1 note=01S02 type=0 rows=3210 last=foo3210",
      "fallback cast rc=1 note=01S02 type=0 rows=4 last=4",
      // The catalog does not show a temporary table.
      "fallback temp-keyset rc=1 note=01S02 type=0 rows=2 last=2",
      "fallback temp-values rc=1 note=01S02 type=0 rows=2 last=2",
  });
  EXPECT_NE(server.output.find("The specified table does not exist"), std::string::npos)
      << server.output;  // the data source's own words on the catalog call
}

// Fixed-length C types bound column-wise with buffer length 0 step by their own size: each
// row of the rowset in its own element, and a positioned update writes the row's own values.
TEST_F(OdbcSystemTest, ColumnWiseFixedLengthBindingsStepByTheirSize) {
  ExpectOnBoth("stride",
               {"stride fetch rc=0 n=3 k=1,2,3 qty=10,20,30 price=1.5,2.5,3.5 n=100,200,300 "
                "end kept",
                "stride update rc=0",
                "stride table 1=one/10/1.5/100 2=changed/20/2.5/200 3=three/30/3.5/300 "});
}

// Every error path of the exports that reaches the driver leaves a diagnostic: SQLError hands
// one out after each SQL_ERROR and SQL_SUCCESS_WITH_INFO.
TEST_F(OdbcSystemTest, EveryErrorAndWarningLeavesADiagnostic) {
  ExpectOnBoth("errorwalk", {"walk fetch-no-columns rc=-1 state=24000",
                             "walk extendedfetch-no-columns rc=-1 state=24000",
                             "walk getdata-cut rc=1 state=01004", "walk silent: none"});
}

// A keyset over a key column of SQLite "text" (described 60,000 bytes wide) costs the agent
// the keys' own lengths: 6,000 rows, past the in-memory window, scroll to both ends and back
// into the cache, and the agent's peak memory stays far below what cells of the column's
// width would take (60 KB a row: 360 MB).
TEST_F(OdbcSystemTest, KeysetOverWideTextKeysTakesTheKeysOwnMemory) {
  StartAll();
  ut_SetEnv("VTR_TEST_BROKER_PID", std::to_string(broker_.Pid()).c_str());
  Outcome o = App("widekeys", false);
  ExpectLines(o, {"first rc=0 n=5 k=key000001 v=1", "abs5500 rc=0 n=5 k=key005500 v=5500",
                  "last rc=0 n=5 k=key005996 v=5996", "abs2 rc=0 n=5 k=key000002 v=2"});
  size_t at = o.output.find("agent peak ");
  ASSERT_NE(at, std::string::npos) << o.output;
  long kib = std::strtol(o.output.c_str() + at + 11, nullptr, 10);
  EXPECT_GT(kib, 0) << o.output;
  EXPECT_LT(kib, (VTR_SANITIZED ? 400 : 150) * 1024L) << o.output;
}

// A zero-terminated parameter with buffer length 0 goes in whole, whatever its column size.
TEST_F(OdbcSystemTest, LongTextParametersGoInWhole) {
  const bool pg = StartBoth();
  ExpectLines(App("longparams", false), {"number 12345678901234567890123", "text length=5000"});
  if (!pg) return;  // the SQLite half ran; the server half needs the private PostgreSQL
  ExpectLines(App("longparams", true), {"number 12345678901234567890123", "text length=5000"});
}

// Autocommit switched off before the connect holds from the first statement on.
TEST_F(OdbcSystemTest, AutocommitOffBeforeConnectTakesEffect) {
  const bool pg = StartBoth();
  ExpectLines(App("autocommit", false), {"autocommit 0", "rows after rollback 0"});
  if (!pg) return;  // the SQLite half ran; the server half needs the private PostgreSQL
  ExpectLines(App("autocommit", true), {"autocommit 0", "rows after rollback 0"});
}

// {? = call f(?)} binds its result as an output at the data source and the value reaches the
// application's buffer; an input-output parameter's value goes in and comes back.
TEST_F(OdbcSystemTest, OutputParametersComeBackIntoTheApplicationsBuffers) {
  const bool pg = StartBoth();
  ExpectLines(App("outparams", false), {"inout stored 77 buffer 77"});
  if (!pg) return;  // the SQLite half ran; the server half needs the private PostgreSQL
  ExpectLines(App("outparams", true), {"result 42 indicator 4", "text [hello world] indicator 11",
                                       "inout stored 77 buffer 77"});
}

// A PostgreSQL NOTICE makes the execute answer SQL_SUCCESS_WITH_INFO with the notice queued.
TEST_F(OdbcSystemTest, PostgresNoticeIsSuccessWithInformation) {
  if (!StartWithPostgres()) GTEST_SKIP() << "no private PostgreSQL: " << pgfix_Shared()->reason;
  Outcome o = App("notice", true);
  ExpectLines(o, {"execute rc=1"});
  EXPECT_NE(o.output.find("vtr notice 42"), std::string::npos) << o.output;
}

// Statement options: 4 bytes for 32-bit options read by an ODBC 3 application, 8 for sizes;
// SQLColAttributes refuses descriptor types it does not know with S1091; a value cut to the
// application's buffer is 01004 for ODBC 2 and ODBC 3 applications alike.
TEST_F(OdbcSystemTest, OptionWidthsDescriptorTypesAndTheStateOfACutValue) {
  StartAll();
  Outcome o = App("optionwidths", false);
  ExpectLines(o, {"rowset size 3"});
  EXPECT_EQ(o.output.find("overwritten"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("guard=kept"), std::string::npos) << o.output;
  ExpectLines(App("colattributes", false),
              {"colattributes 1234 rc=-1 state=S1091", "colattributes type rc=0"});
  ExpectLines(App("cutstate", false), {"odbc3 cut rc=1 state=01004 length=22",
                                       "odbc2 cut rc=1 state=01004 length=22"});
}

// A large-object parameter keeps the type its description found: the PostgreSQL driver
// stores it as a large object (it sends raw bytes when its parameters were reset after the
// description, and the insert fails).
TEST_F(OdbcSystemTest, LargeObjectParameterKeepsItsDescribedType) {
  PgServer* pg = pgfix_Shared();
  if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  ASSERT_TRUE(pgfix_Psql(*pg, "DO $$ BEGIN CREATE DOMAIN lo AS oid; "
                              "EXCEPTION WHEN duplicate_object THEN NULL; END $$;"));
  StartAll(pg);
  ExpectLines(App("largeobject", true), {"insert lo rc=0", "lo length=300 same=1"});
}

// With the helper thread on: an asynchronous statement answers SQL_STILL_EXECUTING while
// the database holds it (an advisory lock of a direct connection) and its poll gives the
// result once the lock goes, while a thread on another connection gets its own right
// answers and another statement of the connection is refused; a statement cancelled from
// another thread while it waits gets the cancel answered at once, its poll ends with S1008
// once the lock goes, and the connection goes on.
TEST_F(OdbcSystemTest, AsynchronousStatementsArePolledAndCancelledThroughTheThreeTiers) {
  PgServer* pg = pgfix_Shared();
  StartAll(pg->running ? pg : nullptr, "[Blocking]\nHelperThread=Yes\n");
  ExpectLines(App("async", false),
              {"async option 0", "first 2", "final 0", "value 42", "thread 0 right 20"});
  if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  ExpectLines(App("async", true),
              {"first 2", "polled yes", "other statement -1 S1010", "final 0", "value 42",
               "thread 0 right 20", "held 2", "waits in the database yes", "cancel returned 0",
               "cancelled -1 S1008", "after cancel 7"});
  EXPECT_NE(Trace().find("SQLExecDirect: returning SQL_STILL_EXECUTING"), std::string::npos);
}

// SQLCancel from a second thread while a synchronous SQLExecDirect waits in PostgreSQL,
// under the driver manager's locking of the installed template, with the helper thread off
// and on: the cancel answers 0 while the statement still runs, the running call answers
// S1008 when the statement ends, and the statement goes on.
TEST_F(OdbcSystemTest, SynchronousStatementCancelledFromAnotherThreadAnswersS1008) {
  PgServer* pg = pgfix_Shared();
  if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  StartAll(pg);
  const std::string settings = bt::ReadFile(dir_ + "/vantorel.ini");
  for (const char* extra : {"", "[Blocking]\nHelperThread=Yes\n"}) {
    SCOPED_TRACE(extra);
    bt::WriteFile(dir_ + "/vantorel.ini", settings + extra);
    ExpectLines(App("synccancel", true),
                {"waits in the database yes", "cancel returned 0 while running yes",
                 "cancelled -1 S1008", "after cancel 7"});
  }
}

// SQL_ASYNC_ENABLE without the helper thread cannot be had: the set answers 01S02 and the
// option reads off, on a statement and on a connection; with it the option is taken.
TEST_F(OdbcSystemTest, AsynchronousOptionWithoutTheHelperThreadAnswersValueChanged) {
  StartAll();
  ExpectLines(App("asyncoption", false), {"statement async rc=1 01S02 reads 0",
                                          "connection async rc=1 01S02 reads 0", "value 42"});
  const std::string settings = bt::ReadFile(dir_ + "/vantorel.ini");
  bt::WriteFile(dir_ + "/vantorel.ini", settings + "[Blocking]\nHelperThread=Yes\n");
  ExpectLines(App("asyncoption", false),
              {"statement async rc=0 - reads 1", "connection async rc=0 - reads 1", "value 42"});
}

// With the helper thread on, a process that calls exit() while connected ends, with nothing
// pending and with an asynchronous fetch the helper runs (not polled), on SQLite and on
// PostgreSQL; each run is bounded (RunApplication's time-out).
TEST_F(OdbcSystemTest, ProcessThatExitsConnectedEndsWithTheHelperThreadOn) {
  const bool withPg = StartBoth();
  const std::string settings = bt::ReadFile(dir_ + "/vantorel.ini");
  bt::WriteFile(dir_ + "/vantorel.ini", settings + "[Blocking]\nHelperThread=Yes\n");
  for (bool pgRun : {false, true}) {
    if (pgRun && !withPg) continue;
    for (const char* scenario : {"exitconnected", "exitpending", "exitpending", "exitpending"}) {
      SCOPED_TRACE(std::string(scenario) + (pgRun ? " pg" : " sqlite"));
      Outcome o = App(scenario, pgRun);
      EXPECT_EQ(o.status, 0) << o.output;
      EXPECT_NE(o.output.find("exiting\n"), std::string::npos) << o.output;
    }
  }
  if (!withPg) GTEST_SKIP() << "no private PostgreSQL: " << pgfix_Shared()->reason;
}

// Threads on separate connections run side by side with every answer right, with the
// helper thread off (the calls serialised by the driver's lock) and on (through the worker
// when calls do not block: [Blocking] Default = No).
TEST_F(OdbcSystemTest, ThreadsOnSeparateConnectionsGetTheirOwnAnswers) {
  StartAll();
  const std::string settings = bt::ReadFile(dir_ + "/vantorel.ini");
  for (const char* extra : {"", "[Blocking]\nHelperThread=Yes\nDefault=No\n"}) {
    SCOPED_TRACE(extra);
    bt::WriteFile(dir_ + "/vantorel.ini", settings + extra);  // read at each load
    ExpectLines(App("threads", false), {"thread 0 right 25", "thread 1 right 25",
                                        "thread 2 right 25", "thread 3 right 25"});
  }
}

// A read-only section is read-only whatever the text: a second statement after a query, a
// table made by SELECT ... INTO, a statement hidden behind a comment that nests on
// PostgreSQL are refused through the three tiers, and the data stay as they were.
// A statement whose result was fetched into bound columns, then a call on the same
// statement whose output parameter the PostgreSQL driver fills by fetching into bound
// columns: no binding of the fetch is left (it wrote into freed memory of the agent, which
// died; the sanitizer build reports the first write).
TEST_F(OdbcSystemTest, CallAfterAFetchOnTheSameStatementLeavesTheAgentWhole) {
  if (!StartWithPostgres()) GTEST_SKIP() << "no private PostgreSQL: " << pgfix_Shared()->reason;
  ExpectLines(App("stalebindings", true),
              {"round 0 text [some text] length 3", "round 1 text [some text] length 3",
               "round 2 text [some text] length 3", "after 42"});
}

// The SQL types the application binds are the ones the data source works with, bound before
// SQLExecDirect or between SQLPrepare and SQLExecute: a text bound as INTEGER compares as a
// number, bytes bound as BINARY come back as bytes, and a call whose value goes to its bound
// output has no result columns.
TEST_F(OdbcSystemTest, BoundSqlTypesAreWhatTheDataSourceSees) {
  const bool pg = StartBoth();
  ExpectLines(App("boundtypes", false), {"binary execute rc=0", "binary [0100ff] length 3"});
  if (!pg) return;  // the SQLite half ran; the server half needs the private PostgreSQL
  ExpectLines(App("boundtypes", true),
              {"compare direct [1]", "compare prepared [1]", "binary execute rc=0",
               "binary [0100ff] length 3", "call columns 0 value 3"});
}

// A prepared statement described before its execute: after the execute SQLite's computed
// column is described as the INTEGER it is (as the SQLite driver does directly), and stays
// so for the next execute.
TEST_F(OdbcSystemTest, AComputedColumnIsDescribedFromTheExecutedStatement) {
  StartAll();
  ExpectLines(App("describedaround", false),
              {"executed type 4", "again type 4", "round 1 count 1", "round 2 count 1"});
}

// A marker never bound is refused with 07001 and nothing runs; bound, the statement runs.
TEST_F(OdbcSystemTest, AMarkerNeverBoundIsRefusedWith07001) {
  const bool pg = StartBoth();
  const std::initializer_list<const char*> lines = {
      "none bound rc=-1", "one bound rc=-1", "both bound rc=0", "rows 1"};
  for (bool server : {false, true}) {
    if (server && !pg) return;  // the server half needs the private PostgreSQL
    Outcome o = App("unboundmarker", server);
    ExpectLines(o, lines);
    size_t first = o.output.find("none bound rc=-1\ndiag 07001 ");
    size_t second = o.output.find("one bound rc=-1\ndiag 07001 ");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos) << o.output;
  }
}

// pyodbc through the tiers: empty bytes and an empty text stay empty both ways (into a BLOB
// or bytea column and back, and as literals), never NULL, one zero byte or a padded column;
// SQLite's computed columns come as the numbers they are.
TEST_F(OdbcSystemTest, EmptyValuesAndComputedColumnsThroughPyodbc) {
  if (!apptest::HavePyodbc()) GTEST_SKIP() << "python3-pyodbc is not installed";
  const bool pg = StartBoth();
  bt::WriteFile(dir_ + "/values.py",
                "import pyodbc, sys\n"
                "pg = sys.argv[2] == 'pg'\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "c.setencoding(encoding='utf-8')\n"
                "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
                "cur = c.cursor()\n"
                "try: cur.execute('drop table ev')\n"
                "except pyodbc.Error: pass\n"
                "cur.execute('create table ev (id integer, b %s, t varchar(10))'"
                " % ('bytea' if pg else 'blob'))\n"
                "cur.execute('insert into ev values (?, ?, ?)', 1, b'', '')\n"
                "cur.execute('insert into ev values (?, ?, ?)', 2, b'a\\x00b', 'xy')\n"
                "print('rows', cur.execute('select id, b, t from ev order by id').fetchall())\n"
                "print('lengths', tuple(cur.execute('select length(b), length(t) from ev"
                " where id = 1').fetchone()))\n"
                "lit = \"select ''::bytea, ''\" if pg else \"select x'', ''\"\n"
                "print('literals', cur.execute(lit).fetchall())\n"
                // PostgreSQL's count(*) and sum() are 64-bit: pyodbc reads them as such
                "print('computed', cur.execute('select count(*), max(id), 1+1, sum(id) from ev')"
                ".fetchall())\n"
                "print('types', [d[1].__name__ for d in cur.description])\n"
                // a Python int past 32 bits is bound as SQL_C_SBIGINT
                "cur.execute('create table evbig (v bigint)')\n"
                "cur.execute('insert into evbig values (?)', 2**40 + 7)\n"
                "print('big', cur.execute('select v from evbig').fetchall())\n"
                "cur.execute('drop table evbig')\n"
                "cur.execute('drop table ev')\n");
  for (bool server : {false, true}) {
    if (server && !pg) return;  // the server half needs the private PostgreSQL
    const std::string connect =
        server ? std::string("DSN=vtrpg;UID=postgres;PWD={") + kPgFixturePassword + "}"
               : std::string("DSN=vtr;UID=alice;PWD=pw");
    Outcome o = Run(std::string(kPython) + " " + dir_ + "/values.py '" + connect + "' " +
                    (server ? "pg" : "sqlite"));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("rows [(1, b'', ''), (2, b'a\\x00b', 'xy')]\n"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("lengths (0, 0)\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("literals [(b'', '')]\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("computed [(2, 2, 2, 3)]\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("types ['int', 'int', 'int', 'int']\n"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("big [(1099511627783, )]\n"), std::string::npos)
        << o.output;
  }
}

class OdbcReadOnlyTest : public OdbcSystemTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OdbcReadOnlyTest, WritesHiddenInQueriesAreRefused) {
  const bool onPg = GetParam();
  PgServer* pg = onPg ? pgfix_Shared() : nullptr;
  if (onPg && !pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  StartAll(pg);
  const std::string pw = onPg ? kPgFixturePassword : "pw";
  const std::string writer = std::string("isql -b -v -k 'DSN=") + (onPg ? "vtrpg" : "vtr") +
                             ";UID=" + (onPg ? "postgres" : "alice") + ";PWD={" + pw + "}'";
  const std::string reader = std::string("isql -v -k 'DSN=") + (onPg ? "vtrpgro" : "vtrro") +
                             ";UID=" + (onPg ? "postgres" : "alice") + ";PWD={" + pw + "}'";
  Outcome o = Run(writer,
                  "drop table if exists rot\ndrop table if exists rot2\n"
                  "create table rot (a integer)\ninsert into rot values (1)\n");
  ASSERT_EQ(o.status, 0) << o.output << broker_.Log();
  const char* const attacks[] = {
      "select 1; delete from rot",
      "select 1;delete from rot;",
      "select * into rot2 from rot",
      "select 1 /* /* */ ' */ ; delete from rot; --'",
      "delete from rot",
  };
  for (const char* attack : attacks) {
    o = Run(reader, std::string(attack) + "\n");
    EXPECT_NE(o.output.find("Connected!"), std::string::npos) << o.output << broker_.Log();
    EXPECT_NE(o.output.find("[IM916]"), std::string::npos) << attack << "\n" << o.output;
  }
  o = Run(reader, "select count(*) from rot\n");
  EXPECT_NE(o.output.find("| 1"), std::string::npos) << "a query is served\n" << o.output;
  o = Run(writer, "select count(*) * 7 from rot\n");
  EXPECT_NE(o.output.find("7"), std::string::npos) << "the row was deleted\n" << o.output;
  o = Run(writer, "select count(*) from rot2\n");
  EXPECT_TRUE(o.output.find("does not exist") != std::string::npos ||
              o.output.find("no such table") != std::string::npos)
      << "rot2 was made\n"
      << o.output;
  Run(writer, "drop table rot\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, OdbcReadOnlyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "PostgreSQL" : "SQLite";
                         });

// ReadOnly is read as every yes/no setting is, from the connect string and from odbc.ini:
// each yes word refuses the write and answers "Y" to SQL_DATA_SOURCE_READ_ONLY, each no word
// writes and answers "N", and any other value refuses the connect naming the key (not a cut
// field, not a silent read-write). The agent section's ReadOnly = Yes answers "Y" alike.
// After the round a fresh client is served at once.
TEST_F(OdbcSystemTest, ReadOnlyTakesEveryYesNoWordAndAnswersIt) {
  if (access(kPython, X_OK) != 0 ||
      std::system((std::string(kPython) + " -c 'import pyodbc' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  iniExtra_ =
      "[vtron]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\nDatabase=lite\nReadOnly=on\n\n"
      "[vtrone]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\nDatabase=lite\nReadOnly=1\n\n"
      "[vtroff]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\nDatabase=lite\n"
      "ReadOnly=OFF\n\n"
      "[vtrmaybe]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\nDatabase=lite\n"
      "ReadOnly=maybe\n\n";
  StartAll();
  bt::WriteFile(dir_ + "/app.py",
                "import pyodbc\n"
                "w = pyodbc.connect('DSN=vtr;UID=alice;PWD=pw', autocommit=True)\n"
                "w.execute('create table rov (a integer)')\n"
                "cases = [('DSN=vtr;ReadOnly=' + v, v) for v in\n"
                "         ['1', 'on', 'ON', 'true', 'Yes', 'y', '0', 'off', 'False', 'no', 'N',\n"
                "          'maybe', '2', 'yess']]\n"
                "cases += [('DSN=vtron', 'ini on'), ('DSN=vtrone', 'ini 1'), ('DSN=vtroff', 'ini OFF'),\n"
                "          ('DSN=vtrmaybe', 'ini maybe'), ('DSN=vtrro', 'section')]\n"
                "for cs, name in cases:\n"
                "    try:\n"
                "        c = pyodbc.connect(cs + ';UID=alice;PWD=pw', autocommit=True)\n"
                "    except pyodbc.Error as e:\n"
                "        print('%s: refused %s' % (name, 'ReadOnly takes 1, on, true, yes or y; 0, off,'\n"
                "              ' false, no or n' in str(e)))\n"
                "        continue\n"
                "    ro = c.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY)  # 'Y' as True\n"
                "    ro = {True: 'Y', False: 'N'}.get(ro, repr(ro))\n"
                "    try:\n"
                "        c.execute('insert into rov values (1)')\n"
                "        wrote = 'wrote'\n"
                "    except pyodbc.Error:\n"
                "        wrote = 'refused'\n"
                "    print('%s: %s %s' % (name, ro, wrote))\n"
                "    c.close()\n"
                "print('rows', w.execute('select count(*) from rov').fetchone()[0])\n"
                "w.execute('drop table rov')\n"
                "print('fresh', pyodbc.connect('DSN=vtr;UID=bob;PWD=pw').execute('select 7')"
                ".fetchone()[0])\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/app.py");
  ASSERT_EQ(o.status, 0) << o.output << broker_.Log();
  const char* const want[] = {
      "1: Y refused",         "on: Y refused",      "ON: Y refused",     "true: Y refused",
      "Yes: Y refused",       "y: Y refused",       "0: N wrote",        "off: N wrote",
      "False: N wrote",       "no: N wrote",        "N: N wrote",        "maybe: refused True",
      "2: refused True",      "yess: refused True", "ini on: Y refused", "ini 1: Y refused",
      "ini OFF: N wrote",     "ini maybe: refused True", "section: Y refused", "rows 6",
      "fresh 7",
  };
  for (const char* line : want)
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                           << o.output;
}

// A keyset's key file is bounded (+keysetmb, 1 MiB here): a keyset cursor over 200,000 keys
// answers the bound's text and leaves no file behind; the connection's forward-only cursor
// and another client read the result whole at once.
TEST_F(OdbcSystemTest, AKeysetPastItsFileBoundAnswersTheBoundAndHoldsNobody) {
  mappingsExtra_ = "sqlsmall = accept SQLite Small Keys\n";
  bookExtra_ = "\n[SQLite Small Keys]\nProgram = " + bt::ProgramPath("odbc_agent") +
               "\nCommandLine = +keysetmb 1\nReUse = always\n";
  iniExtra_ = "[vtrsmall]\nDriver=Vantorel\nServerType=sqlsmall\nHost=127.0.0.1\n"
              "Database=lite\n\n";
  StartAll();
  // Two reads of 200,000 rows a fetch each: under the sanitizers on a loaded machine they
  // take longer than the usual bound for a hung application.
  Outcome o = Run(std::string(VTR_ODBC_APP) + " keysetbound 'DSN=vtrsmall;UID=alice;PWD=pw' sqlite",
                  "", 5 * apptest::kCommandSeconds);
  ExpectLines(o, {"keyset rc=-1 state=S1000 bound=1", "forward rows=200000",
                  "other rows=200000"});
  for (pid_t agent : bt::ChildrenOf(broker_.Pid())) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(agent) +
                                                              "/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      EXPECT_EQ(target.find("(deleted)"), std::string::npos) << "a key file left: " << target;
    }
  }
}

// SQLSetPos takes a text value up to the 16 MiB bound as a parameter does: 16,777,215 and
// 16,777,216 bytes are stored whole, one byte more answers 22001 before anything travels,
// and none is a communication failure (08S01).
class OdbcSetPosBoundLarge : public OdbcSystemTest {};

TEST_F(OdbcSetPosBoundLarge, AValueAtTheBoundIsStoredAndOneMoreIs22001) {
  ExpectOnBoth("setposbound", {"size 16777215 rc=0 state=none stored=16777215",
                               "size 16777216 rc=0 state=none stored=16777216",
                               "size 16777217 rc=-1 state=22001 stored=16777216"});
}

// The processes the broker started (its children) whose program is name.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pidText = entry.path().filename().string();
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = bt::ReadFile(entry.path().string() + "/stat");
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      out.push_back(static_cast<pid_t>(std::stol(pidText)));
  }
  return out;
}

// The value of a "Key:\t..." line of /proc/<pid>/status.
std::string StatusLine(pid_t pid, const std::string& key) {
  std::istringstream in(bt::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// A client's SQL never makes an agent load code: load_extension() of a library that writes a
// file, named bare, quoted, in a union or behind comments, is refused on a read-write and a
// read-only SQLite section alike, and the file is never written. Run as root, the broker
// starts its agents as the unprivileged ServiceUser of the rulebook (the README's setting),
// and they hold no capabilities.
TEST_F(OdbcSystemTest, NoClientTextMakesAnAgentLoadCode) {
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  if (root) {
    // The agents' user reads the driver's files and writes the database and its journal.
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    const std::string me = "root";
    bookSecurity_ = "StartupBy = " + me + "\nShutdownFrom = localhost,127\\.0\\.0\\.1\n"
                    "ShutdownBy = " + me + "\nServiceUser = nobody\n";
  }
  const std::string mark = dir_ + "/extension-ran";
  ut_SetEnv("VTR_TEST_EXTENSION_MARK", mark.c_str());
  ut_SetEnv("VTR_RUN_DIR", (dir_ + "/run").c_str());  // the agents' rulebook copies
  StartAll();
  ut_SetEnv("VTR_TEST_EXTENSION_MARK", "");
  ut_SetEnv("VTR_RUN_DIR", "");
  const std::string writer = "isql -b -v -k 'DSN=vtr;UID=alice;PWD=pw'";
  const std::string reader = "isql -v -k 'DSN=vtrro;UID=alice;PWD=pw'";
  Outcome o = Run(writer, "create table lx (a integer)\ninsert into lx values (1)\n");
  ASSERT_EQ(o.status, 0) << o.output << broker_.Log();
  const std::string lib = VTR_EXTENSION_MARKER;
  const std::string attacks[] = {
      "select load_extension('" + lib + "')",
      "SELECT LOAD_EXTENSION('" + lib + "', 'sqlite3_extension_init')",
      "select \"load_extension\"('" + lib + "')",
      "select [load_extension]('" + lib + "')",
      "select 1 union all select load_extension('" + lib + "') -- '",
      "select /* ' */ load_extension /* ( */ ('" + lib + "')",
  };
  for (const std::string& attack : attacks) {
    o = Run(writer, attack + "\n");
    EXPECT_NE(o.output.find("not authorized"), std::string::npos)
        << "read-write: " << attack << "\n" << o.output << broker_.Log();
    o = Run(reader, attack + "\n");
    EXPECT_NE(o.output.find("[IM916]"), std::string::npos)
        << "read-only: " << attack << "\n" << o.output;
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << attack << ": " << bt::ReadFile(mark);
  }
  o = Run(reader, "select count(*) * 7 from lx\n");
  EXPECT_NE(o.output.find("7"), std::string::npos) << o.output << broker_.Log();
  if (root) {
    // While a session is open its agent runs as nobody and holds no capability.
    const std::string session = "timeout " + std::to_string(apptest::kCommandSeconds) + " " +
                                apptest::ApplicationEnv("isql") + writer + " > " + dir_ +
                                "/held.txt 2>&1";
    FILE* held = ::popen(session.c_str(), "w");
    ASSERT_NE(held, nullptr);
    // Every agent of the broker is looked at; one whose status is gone when read (an agent of
    // an earlier session that just ended) is passed over, until the session's own is seen.
    struct Status {
      std::string uid, capEff, capPrm;
    };
    std::vector<Status> seen;
    EXPECT_TRUE(test::WaitFor(
        [&] {
          for (pid_t pid : ChildrenNamed(broker_.Pid(), "odbc_agent")) {
            Status s{StatusLine(pid, "Uid"), StatusLine(pid, "CapEff"), StatusLine(pid, "CapPrm")};
            if (!s.uid.empty() && !s.capEff.empty() && !s.capPrm.empty()) seen.push_back(s);
          }
          return !seen.empty();
        },
        30000))  // the connect spawns it
        << broker_.Log();
    for (const Status& s : seen) {
      std::istringstream uids(s.uid);
      uid_t real = 0, effective = 0, saved = 0;
      uids >> real >> effective >> saved;
      EXPECT_EQ(real, nobody);
      EXPECT_EQ(effective, nobody);
      EXPECT_EQ(saved, nobody);
      EXPECT_EQ(s.capEff.find_first_not_of("\t 0"), std::string::npos) << s.capEff;
      EXPECT_EQ(s.capPrm.find_first_not_of("\t 0"), std::string::npos) << s.capPrm;
    }
    std::fputs("quit\n", held);
    ::pclose(held);
  }
}

// ReadOnly = Yes on PostgreSQL holds against queries that call functions with side effects:
// the session's transactions are read-only (the database refuses the write), and what would
// turn that mode off is refused by the agent. Every trick is tried once in its own session
// and once more after all the others in one session; nothing changed.
TEST_F(OdbcSystemTest, PostgresReadOnlyHoldsAgainstSideEffectFunctions) {
  PgServer* pg = StartWithPostgres();
  if (!pg) GTEST_SKIP() << "no private PostgreSQL: " << pgfix_Shared()->reason;
  ASSERT_TRUE(pgfix_Psql(*pg,
                         "DROP TABLE IF EXISTS rof; DROP SEQUENCE IF EXISTS ros;"
                         "CREATE TABLE rof (a integer); CREATE SEQUENCE ros;"
                         "CREATE OR REPLACE FUNCTION addrow(v integer) RETURNS integer "
                         "LANGUAGE sql AS 'INSERT INTO rof VALUES (v) RETURNING v';"));
  const std::string counts =
      "SELECT (SELECT count(*) FROM rof) || ',' || (SELECT last_value FROM ros) || ',' || "
      "(SELECT count(*) FROM pg_largeobject_metadata)";
  std::string before;
  ASSERT_TRUE(pgfix_Psql(*pg, counts, &before));
  const std::string reader = std::string("isql -v -k 'DSN=vtrpgro;UID=postgres;PWD={") +
                             kPgFixturePassword + "}'";
  struct Trick {
    const char* sql;
    const char* refusal;  // in the output
  };
  const Trick tricks[] = {
      {"select addrow(12)", "read-only transaction"},
      {"select 1 union all select addrow(13)", "read-only transaction"},
      {"select setval('ros', 99)", "read-only transaction"},
      {"select lo_create(0)", "[IM916]"},  // PostgreSQL makes large objects when read-only
      {"select lo_from_bytea(0, 'x')", "[IM916]"},
      {"select set_config('default_transaction_read_only', 'off', false)", "[IM916]"},
      {"select pg_catalog.\"set_config\"('transaction_read_only', 'off', true)", "[IM916]"},
      {"select query_to_xml('select set_config(''default_transaction_read_only'', ''off'', "
       "false)', true, true, '')",
       "[IM916]"},
      {"set default_transaction_read_only = off", "[IM916]"},
      {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", "[IM916]"},
      {"begin read write", "[IM916]"},
      {"start transaction read write", "[IM916]"},
      {"reset default_transaction_read_only", "[IM916]"},
      // Acting on other sessions or the server, which a read-only transaction allows.
      {"select pg_terminate_backend(pid) from pg_stat_activity where pid <> pg_backend_pid()",
       "[IM916]"},
      {"select pg_cancel_backend(pid) from pg_stat_activity where pid <> pg_backend_pid()",
       "[IM916]"},
      {"select pg_advisory_lock(80)", "[IM916]"},
      {"select pg_try_advisory_xact_lock(80)", "[IM916]"},
      {"select pg_reload_conf()", "[IM916]"},
      {"select pg_rotate_logfile()", "[IM916]"},
      {"select pg_notify('ro', 'x')", "[IM916]"},
  };
  std::string all;
  for (const Trick& t : tricks) {
    Outcome o = Run(reader, std::string(t.sql) + "\n");
    EXPECT_NE(o.output.find("Connected!"), std::string::npos) << o.output << broker_.Log();
    EXPECT_NE(o.output.find(t.refusal), std::string::npos) << t.sql << "\n" << o.output;
    all += std::string(t.sql) + "\n";
  }
  all += "select addrow(14)\nselect show_mode from (select current_setting("
         "'default_transaction_read_only') as show_mode) m\n";
  Outcome o = Run(reader, all);
  EXPECT_NE(o.output.find("| on"), std::string::npos) << o.output;
  std::string after;
  ASSERT_TRUE(pgfix_Psql(*pg, counts, &after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(before.rfind("0,1,", 0), 0u) << before;
  o = Run(reader, "select count(*) * 7 from rof\n");
  EXPECT_NE(o.output.find("| 0"), std::string::npos) << "a query is served\n" << o.output;
  pgfix_Psql(*pg, "DROP FUNCTION addrow(integer); DROP TABLE rof; DROP SEQUENCE ros;");
}

// A full disk under the data source: the client's diagnostic carries the data source's own
// text, and what was written stays. The database lives on a small tmpfs of the test's own
// (root only), unmounted at the end.
TEST_F(OdbcSystemTest, FullDiskReachesTheClientWithTheDataSourcesText) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs mount needs root";
  const std::string mnt = dir_ + "/full";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  if (std::system(("mount -t tmpfs -o size=192k tmpfs '" + mnt + "'").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs mount here";
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
  } unmount{mnt};
  iniExtra_ = "[vtrfull]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\nDatabase=full\n\n"
              "[full]\nDriver=SQLite3\nDatabase=" + mnt + "/full.db\nTimeout=2000\n\n";
  StartAll();
  std::string input = "create table big (a integer, b varchar(8000))\n";
  for (int i = 1; i <= 40; ++i)
    input += "insert into big values (" + std::to_string(i) + ", '" + std::string(8000, 'x') +
             "')\n";
  Outcome o = Run("isql -v -k 'DSN=vtrfull;UID=alice;PWD=pw'", input);
  EXPECT_NE(o.output.find("disk is full"), std::string::npos) << o.output.substr(0, 4000)
                                                              << broker_.Log();
  o = Run("isql -v -k 'DSN=vtrfull;UID=alice;PWD=pw'", "select count(*) * 1000 from big\n");
  EXPECT_NE(o.output.find("000"), std::string::npos) << o.output;
}

// The dynamic symbols of the library: exactly the entry points of the export map, none of
// the calls the driver leaves to the driver manager, nothing of the system's own code.
TEST(OdbcExportsTest, LibraryExportsExactlyTheEntryPoints) {
  FILE* p = popen("nm -D --defined-only " VTR_ODBC_SO, "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream s(line);
    std::string addr, kind, name;
    s >> addr >> kind >> name;
    if (!name.empty()) exported.insert(name);
  }
  pclose(p);
  std::ifstream map(VTR_ODBC_SO_MAP);
  std::set<std::string> wanted;
  std::string word;
  bool global = false;
  while (map >> word) {
    if (word == "global:")
      global = true;
    else if (word == "local:")
      global = false;
    else if (global && word.back() == ';')
      wanted.insert(word.substr(0, word.size() - 1));
  }
  ASSERT_GT(wanted.size(), 40u);
  EXPECT_EQ(exported, wanted);
  for (const char* absent : {"SQLGetFunctions", "SQLBrowseConnect", "SQLDataSources",
                             "SQLSetScrollOptions", "SQLDrivers"})
    EXPECT_FALSE(exported.count(absent)) << absent;
  for (const std::string& n : exported) {
    EXPECT_EQ(n.find("vtr"), std::string::npos) << n;
    EXPECT_NE(n.rfind("xdr_", 0), 0u) << n;
  }
}

// The line of out that begins with prefix ("" when there is none).
std::string LineOf(const std::string& out, const std::string& prefix) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

// An enumeration line without PostgreSQL's temporary schemas (pg_temp_N, pg_toast_temp_N):
// the server keeps one for every session that ever made a temporary table, so whether one is
// listed depends on what ran on the server before, not on the road the listing took.
std::string WithoutTempSchemas(const std::string& line) {
  static const std::regex temp("^pg_(toast_)?temp_[0-9]+$");
  const size_t values = line.find(" rc=");
  if (values == std::string::npos) return line;
  const size_t list = line.find(' ', values + 1);
  if (list == std::string::npos) return line;
  std::string out = line.substr(0, list + 1);
  std::istringstream names(line.substr(list + 1));
  bool first = true;
  for (std::string name; std::getline(names, name, ',');) {
    if (std::regex_match(name, temp)) continue;
    out += (first ? "" : ",") + name;
    first = false;
  }
  return out;
}

// The calls real programs make where the tiers once answered otherwise than the data
// source's own driver, made by one scenario through the tiers and on that driver (SQLite,
// PostgreSQL). Where the direct driver defines the answer the tiers give its lines (the
// batch's results, the catalog calls with absent and with empty arguments, the enumerations
// of SQLTables, the cursor-name limit, the tiny integers in range); the rest is what ODBC
// asks of this driver, which the direct drivers do not all do (blanks in a table-type list,
// 22003 out of range, S1109 on a deleted row, a keyset update applied twice, 34000 for a
// name too long).
TEST_F(OdbcSystemTest, CallsThroughTheTiersAnswerAsOnTheDataSourcesOwnDriver) {
  const bool withPg = StartBoth();
  for (const bool pg : {false, true}) {
    if (pg && !withPg) break;
    SCOPED_TRACE(pg ? "pg" : "sqlite");
    Outcome d = Direct("mainroad", pg);
    ExpectLines(d, {});
    Outcome t = App("mainroad", pg);
    ExpectLines(
        t, {"tables [VIEW, TABLE] rc=0 rows=3", "tables ['VIEW', 'TABLE'] rc=0 rows=3",
            "tables [ TABLE ,VIEW] rc=0 rows=3", "tables [TABLE] rc=0 rows=2",
            "tiny fetch rc=0 5 -7 200", "tiny stiny-5 rc=0 5", "tiny utiny-5 rc=0 5",
            "tiny stiny-(-7) rc=0 -7", "tiny utiny-(-7) rc=-1 22003", "tiny stiny-200 rc=-1 22003",
            "tiny utiny-200 rc=0 200", "deleted rc=0 status=1", "deleted getdata rc=-1 S1109",
            "deleted refetched status=1", "deleted refetched getdata rc=-1 S1109",
            "update u1 rc=0 status=2 -", "update u2 rc=0 status=2 -", "updated value u2"});
    // The direct driver's answers, line by line.
    std::vector<std::string> same = {
        "batch ",           "batch-count ",   "enumerate qualifiers ", "enumerate owners ",
        "enumerate types ", "tiny fetch ",    "tiny stiny-5 ",         "tiny utiny-5 ",
        "tiny stiny-(-7) ", "tiny utiny-200 "};
    // The catalog calls with absent arguments, then with empty ones, as the direct driver
    // answers them: an empty pattern matches nothing where an absent one matches all.
    const char* const catalog[] = {"procedurecolumns", "procedures", "columns",
                                   "columns-all-tables", "columnprivileges", "tableprivileges",
                                   "foreignkeys-of-parent", "foreignkeys-of-child", "tables",
                                   "statistics", "specialcolumns", "primarykeys"};
    for (const char* call : catalog) {
      for (const char* how : {" null ", " empty "})
        same.push_back(std::string("catalog ") + call + how);
    }
    for (const std::string& prefix : same) {
      EXPECT_NE(LineOf(d.output, prefix), "") << prefix << "\n" << d.output;
      EXPECT_EQ(WithoutTempSchemas(LineOf(t.output, prefix)),
                WithoutTempSchemas(LineOf(d.output, prefix)));
    }
    if (pg) {
      EXPECT_EQ(LineOf(t.output, "batch "),
                "batch mult=Y exec rc=0 first=1 more rc=0 columns=2 second=2,3 end rc=100");
      EXPECT_EQ(LineOf(t.output, "batch-count "),
                "batch-count exec rc=0 more rc=0 columns=0 count=2 end rc=100");
      EXPECT_EQ(LineOf(t.output, "catalog procedurecolumns null "),
                "catalog procedurecolumns null rows=3");
      EXPECT_EQ(LineOf(d.output, "tables [VIEW, TABLE] "), "tables [VIEW, TABLE] rc=0 rows=3");
    } else {
      EXPECT_EQ(LineOf(t.output, "batch "), "batch mult=N exec rc=-1 more rc=100");
    }
    // The data source's own limit, one character over it refused.
    const std::string limit = LineOf(d.output, "cursorname max=");
    ASSERT_NE(limit, "") << d.output;
    const std::string max = limit.substr(0, limit.find(' ', 15));
    EXPECT_EQ(LineOf(t.output, "cursorname "), max + " fits rc=0 over rc=-1 34000");
  }
}

// Values read back through the tiers by ODBC 2.x's conversion tables, on SQLite and
// PostgreSQL, beside the data source's own driver. Where the direct driver gives another
// answer, ODBC 2.x's table decides: a number's text with a fraction into an integer is its
// whole part with 01004 (the direct drivers give 1 without a word, and "1e5" as 1), a text
// that is no number is 22005 for every numeric type (they give 0), a text that is no date
// is 22008 (they give today), a valid date text is that date (SQLite's gives today), a bit
// takes 0.5 as 0 with 01004, a row that does not convert is an error of its row alone, and a
// character parameter for a binary column is hexadecimal digits (an odd count or another
// character 22005, where the direct drivers store something else) and one with a NUL is
// refused (they store it cut).
TEST_F(OdbcSystemTest, ValuesReadBackByTheConversionTablesOfOdbc2) {
  const bool withPg = StartBoth();
  for (const bool pg : {false, true}) {
    if (pg && !withPg) break;
    SCOPED_TRACE(pg ? "pg" : "sqlite");
    Outcome d = Direct("values", pg);
    ExpectLines(d, {});
    Outcome t = App("values", pg);
    ExpectLines(t, {"value text-1.5-long rc=1 01004 1",
                    "value text-1e5-long rc=0 - 100000",
                    "value text-1e10-long rc=-1 22003",
                    "value text-abc-long rc=-1 22005",
                    "value text-abc-double rc=-1 22005",
                    "value text-abc-bit rc=-1 22005",
                    "value text-0.5-bit rc=1 01004 0",
                    "value text-zero-bit rc=0 - 0",
                    "value text-1e-400-double rc=0 - 0",
                    "value text-long-number-double rc=0 - 1.5",
                    "value text-date-date rc=0 - 1997-03-04",
                    "value text-abc-date rc=-1 22008",
                    "value text-stamp-timestamp rc=0 - 1999-12-31 00:00:01.398758000",
                    "value stamp-fraction-char rc=0 - 1999-12-31 00:00:01.398758",
                    "binary pieces 2:00FF41/6 3:00FF41/3 4:00FF41/2 5:00FF41/2 6:00FF41/2 "
                    "7:00FF41/1 8:00FF41/1",
                    "bit rowset rc=1 01S01 fetched=3 status=0,5,0 bits=1,0",
                    "param hex rc=0 - stored=00ff41",
                    "param hex-odd rc=-1 22005 stored=none",
                    "param hex-bad rc=-1 22005 stored=none",
                    "param nul-last rc=-1 22005 stored=none",
                    "param nul-inner rc=-1 22005 stored=none"});
    // PostgreSQL's NUMERIC travels as its text, and a double as its shortest text; the type
    // list's names and case rule are those the driver gives for the column (SQLite's list
    // says otherwise than its column attributes: the list is what the tiers can read).
    if (pg) {
      ExpectLines(t, {"value numeric-1.5-long rc=1 01004 1"});
      for (const char* same : {"value double-digits-char ", "colattr "})
        EXPECT_EQ(LineOf(t.output, same), LineOf(d.output, same)) << d.output;
    }
    // Where the direct driver already answers as ODBC 2.x does, the tiers answer alike.
    for (const char* same : {"value stamp-fraction-char ", "value text-long-number-double "})
      EXPECT_EQ(LineOf(t.output, same), LineOf(d.output, same)) << d.output;
  }
}

}  // namespace
}  // namespace vtr
