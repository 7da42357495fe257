// odbc_system_test.cpp - real ODBC applications through the three tiers: unixODBC isql and
// python3 pyodbc load libvtrodbc.so from a test-owned odbcinst.ini, which reaches vtrbroker
// (foreground, 127.0.0.1, a fixture rulebook) and odbc_agent on SQLite, and on a private
// PostgreSQL when one can be started. ODBCSYSINI, ODBCINI, HOME and the driver's settings
// file point into the broker's temporary folder; nothing under /etc is read or changed.
//
// In the sanitizer build each application runs with the sanitizer runtime preloaded (an
// instrumented library can only be loaded into a process whose first library is that
// runtime), leak checking on, and the suppressions of lsan_applications.supp for what the
// applications themselves keep at exit; a sanitizer report fails the command.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "util/env.h"

namespace vtr {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kCommandSeconds = 60;
constexpr int kSanitizerExit = 86;  // the status of an application the sanitizers stopped

struct Outcome {
  int status = -1;
  std::string output;
};

class OdbcSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v isql >/dev/null 2>&1") != 0) GTEST_SKIP() << "no isql";
    if (VTR_SANITIZED) ASSERT_EQ(access(VTR_ASAN_RUNTIME, R_OK), 0) << VTR_ASAN_RUNTIME;
    ASSERT_FALSE(odbcini_SqliteDriverPath().empty()) << "the SQLite ODBC driver is missing";
    dir_ = broker_.Dir();
    ASSERT_FALSE(dir_.empty());
  }

  // Writes the rulebook (SQLite agent section; a PostgreSQL one when pg is given), starts
  // the broker, and writes the driver's files for its port.
  void StartAll(const PgServer* pg = nullptr, const std::string& settingsExtra = "") {
    bt::Rulebook book;
    book.mappings = "sqlite = accept SQLite Agent\n";
    book.sections =
        "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") + "\nReUse = ifsame user\n";
    std::string inst = "[Vantorel]\nDriver=" VTR_ODBC_SO "\nSetup=" VTR_ODBC_SO
                       "\nThreading=3\nDontDLClose=1\n\n[SQLite3]\nDriver=" +
                       odbcini_SqliteDriverPath() + "\n";
    std::string ini =
        "[vtr]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\n"
        "Database=lite\n\n[lite]\nDriver=SQLite3\nDatabase=" +
        dir_ + "/lite.db\nTimeout=2000\n\n";
    if (pg) {
      book.mappings += "pg = accept PG Agent\n";
      book.sections +=
          "\n[PG Agent]\nProgram = " + bt::ProgramPath("odbc_agent") + "\nReUse = ifsame user\n";
      inst += "\n[PostgreSQL]\nDriver=" + odbcini_PostgresDriverPath() + "\n";
      ini +=
          "[vtrpg]\nDriver=Vantorel\nServerType=pg\nHost=127.0.0.1\nDatabase=pgsrc\n\n"
          "[pgsrc]\nDriver=PostgreSQL\nServername=" +
          pg->socketDir + "\nPort=" + std::to_string(pg->port) + "\nDatabase=postgres\n\n";
    }
    // The agents inherit the broker's environment: the files and variables come first.
    bt::WriteFile(dir_ + "/odbcinst.ini", inst);
    bt::WriteFile(dir_ + "/odbc.ini", ini);
    ut_SetEnv("ODBCSYSINI", dir_.c_str());
    ut_SetEnv("ODBCINI", (dir_ + "/odbc.ini").c_str());
    ut_SetEnv("HOME", dir_.c_str());
    ASSERT_TRUE(broker_.Start(book, 20)) << broker_.Output() << broker_.Log();
    bt::WriteFile(dir_ + "/vantorel.ini",
                  "[Protocol TCP]\nBrokerPort = " + std::to_string(broker_.UdpPort()) +
                      "\n[Communications]\nBrokerTimeout = 10\n[ODBC]\nDebugFile = " + dir_ +
                      "/trace.log\n" + settingsExtra);
    ut_SetEnv("VANTORELINI", (dir_ + "/vantorel.ini").c_str());
  }

  // What an application command starts with: in the sanitizer build, the runtime preloaded
  // and the sanitizers' settings (a report ends the application with kSanitizerExit). The
  // interpreter has no frame pointers, so a leak's stack ends in it wherever the leak is:
  // leaks are looked for in isql, whose stacks name the driver's frames, and not in python.
  static std::string ApplicationEnv(const std::string& command) {
    if (!VTR_SANITIZED) return "";
    bool leaks = command.rfind(kPython, 0) != 0;
    return std::string("env LD_PRELOAD=") + VTR_ASAN_RUNTIME +
           " ASAN_OPTIONS=detect_leaks=" + (leaks ? "1" : "0") +
           ":exitcode=" + std::to_string(kSanitizerExit) +
           " LSAN_OPTIONS=exitcode=" + std::to_string(kSanitizerExit) +
           ":suppressions=" VTR_LSAN_SUPPRESSIONS ":print_suppressions=0" +
           " UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=" +
           std::to_string(kSanitizerExit) + " ";
  }

  // Runs an application command with input on standard input; bounded in time.
  Outcome Run(const std::string& command, const std::string& input = "") {
    bt::WriteFile(dir_ + "/in.txt", input);
    std::string line = "timeout " + std::to_string(kCommandSeconds) + " " +
                       ApplicationEnv(command) + command + " < " + dir_ + "/in.txt > " + dir_ +
                       "/out.txt 2>&1";
    Outcome o;
    int rc = std::system(line.c_str());
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.output = bt::ReadFile(dir_ + "/out.txt");
    return o;
  }

  std::string Trace() { return bt::ReadFile(dir_ + "/trace.log"); }

  bt::Broker broker_;
  std::string dir_;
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
  StartAll();
  Outcome o = Run("isql -v -k 'DSN=vtr;UID=alice;PWD=pw;ServerType=nosuch'", "");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.output.find("[ISQL]ERROR: Could not SQLDriverConnect"), std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("[Vantorel][ODBC]"), std::string::npos) << o.output;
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

}  // namespace
}  // namespace vtr
