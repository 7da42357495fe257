// road_system_test.cpp - the road test: every agent end to end, one row each. Per row one
// vtrbroker (foreground, a free port of 127.0.0.1, its own rulebook) with odbcinst.ini and
// odbc.ini in the broker's temporary folder (ODBCSYSINI, ODBCINI; the broker hands its agents
// VTRCONFIG naming its rulebook): nothing of the machine's ODBC set-up or of another run is
// read or changed. Through libvtrodbc.so and the broker to the row's agent run unixODBC isql
// (statements and escapes), python3 pyodbc (parameters, executemany, tables(), columns(),
// procedures()) and road_app (the scenarios the row's capabilities allow), then a refused
// login and a read-only data source.
//
// Each row's fixture (road_rows.h), a copy of a template the build made (FreshRoot), holds the
// same ROAD table and rows in its database's own DDL (src/driver/fake/road_*.sql). In the sanitizer
// build each application runs with the sanitizer runtime preloaded (app_command.h); every
// command and wait is bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/session.h"
#include "platform/testing/testkit.h"
#include "road_rows.h"
#include "testing/fixture.h"
#include "util/env.h"

namespace vtr {
namespace {

using namespace roadtest;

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

// The records of a connect the data source refuses as each application gets them: the
// database's own record and the client's 08004 that repeats its text as the reason. The
// unixODBC driver manager keeps a failed connect's records ordered by SQLSTATE, the highest
// first, whatever order the driver answers them in; so 08004 comes first only where the
// database's state is a lower one (08001 of an unknown DB2 alias), after it otherwise (28000,
// S1000 or HY000).
TEST_P(RoadSystemTest, ARefusedConnectShowsTheDatabaseRecordAndThe08004ThatNamesIt) {
  struct Record {
    std::string state, text;
  };
  const auto parse = [](const std::string& output, const std::string& tag) {
    std::vector<Record> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // isql: "[STATE]" and the text, which the driver manager marks "[unixODBC]" first.
      if (tag.empty() && line.size() > 7 && line[0] == '[' && line[6] == ']') {
        std::string text = line.substr(7);
        if (text.rfind("[unixODBC]", 0) == 0) text.erase(0, 10);
        records.push_back({line.substr(1, 5), text});
      }
      if (!tag.empty() && line.rfind(tag, 0) == 0 && line.size() > tag.size() + 6)
        records.push_back({line.substr(tag.size(), 5), line.substr(tag.size() + 6)});
    }
    return records;
  };
  struct Refusal {
    std::string connect;  // road_app's connect string
    std::string isql;     // isql's arguments for the same connect
    const char* reason;   // a fragment of the database's text
    bool rejectedFirst;   // 08004 is the first record (the database's state is a lower one)
  };
  const std::string login = std::string("UID=") + a_->user + ";PWD=";
  std::vector<Refusal> refusals = {
      {"DSN=vroadbad;" + login + a_->refusedPassword,
       std::string("vroadbad ") + a_->user + " " + a_->refusedPassword, a_->refusedText,
       false}};
  if (std::string(a_->name) == "db2_agent") {
    const std::string alias = "DSN=vroad;DATABASE=NOSUCH;" + login + a_->password;
    refusals.push_back({alias, "-k '" + alias + "'",
                        "the database alias \"NOSUCH\" is not a data source", true});
  }
  const std::string prefix = "[Vantorel][ODBC]";
  const std::string rejected = prefix + "Connection rejected by data source: ";
  for (const Refusal& r : refusals) {
    const Outcome app = Run(std::string(VTR_ROAD_APP) + " refused '" + r.connect + "'");
    EXPECT_NE(app.output.find("refused odbc2 rc=-1\n"), std::string::npos) << app.output;
    EXPECT_NE(app.output.find("refused odbc3 rc=-1\n"), std::string::npos) << app.output;
    const Outcome isql = Run("isql -v " + r.isql, "");
    EXPECT_NE(isql.status, 0) << isql.output;
    const struct {
      const char* application;
      std::vector<Record> records;
    } seen[] = {{"odbc2", parse(app.output, "record odbc2 ")},
                {"odbc3", parse(app.output, "record odbc3 ")},
                {"isql", parse(isql.output, "")}};
    for (const auto& s : seen) {
      const std::string shown = std::string(s.application) + "\n" + app.output + isql.output;
      ASSERT_GE(s.records.size(), 2u) << shown;
      size_t at08004 = s.records.size();
      for (size_t i = 0; i < s.records.size(); ++i) {
        if (s.records[i].state == "08004") {
          EXPECT_EQ(at08004, s.records.size()) << "a second 08004\n" << shown;
          at08004 = i;
        }
        if (i > 0) {
          EXPECT_GE(s.records[i - 1].state, s.records[i].state) << shown;
        }
      }
      ASSERT_LT(at08004, s.records.size()) << shown;
      EXPECT_EQ(at08004 == 0, r.rejectedFirst) << shown;
      const std::string& text = s.records[at08004].text;
      ASSERT_EQ(text.rfind(rejected, 0), 0u) << shown;
      const std::string reason = text.substr(rejected.size());
      bool named = false;
      for (size_t i = 0; i < s.records.size(); ++i) {
        if (i == at08004) continue;
        EXPECT_EQ(s.records[i].text.rfind(prefix, 0), 0u) << shown;
        named = named || s.records[i].text == prefix + reason;
      }
      EXPECT_TRUE(named) << "08004 names no record of the database\n" << shown;
      EXPECT_NE(reason.find(r.reason), std::string::npos) << shown;
    }
  }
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
// a log (logged, ANSI) and stays where it has none, where manual commit is refused; the
// transaction capability says which.
class RoadInformixModes : public RoadSystemTest {};

TEST_P(RoadInformixModes, OuterJoinsAndTransactionsInEachDatabaseMode) {
  const std::string join =
      "SELECT R.K, S.NOTE FROM {oj ROAD R LEFT OUTER JOIN ROADSIDE S ON R.K = S.K} "
      "WHERE R.K = 1 OR R.K = 3 ORDER BY R.K\n"
      "SELECT R.K, S.NOTE FROM {oj ROADSIDE S RIGHT OUTER JOIN ROAD R ON S.K = R.K} "
      "WHERE R.K < 4 ORDER BY R.K\n";
  bt::WriteFile(dir_ + "/modes.py",
                "import pyodbc, sys\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "try:\n"
                "    c.autocommit = False\n"
                "    print('manual taken')\n"
                "except pyodbc.Error as e:\n"
                "    print('manual refused', e.args[0])\n"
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
    const char* manual;  // without a log manual commit is refused
  } modes[] = {{"vroad", "1", "r5", "manual taken"},
               {"vroadnl", "0", "undone", "manual refused HYC00"},  // S1C00 to ODBC 3
               {"vroadansi", "1", "r5", "manual taken"}};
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
                             std::string("other kept"), std::string(m.manual)}) {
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
  Outcome o =
      RunPython("ing.py",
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
                "cur.execute('update ROAD set DAY = ? where K = 3', datetime.datetime(2005, 12, "
                "31, 23, 59, 58))\n"
                "cur.execute('select DAY from ROAD where DAY = ?', datetime.datetime(2005, 12, 31, "
                "23, 59, 58))\n"
                "print('set', cur.fetchone()[0])\n"
                "cur.execute('select count(*) from ROAD where DAY < {d \\'2001-01-05\\'}')\n"
                "print('before', cur.fetchone()[0])\n"
                "c.close()\n");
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
  Outcome o = RunPython("cat.py",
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
  Outcome o = RunPython("syb.py",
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
