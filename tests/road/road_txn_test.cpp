// road_txn_test.cpp - transactions, statement handles, procedure outputs and error states
// through the road, every agent a row: manual commit over two statements of one connection
// and over two executes of one statement (commit keeps both, rollback undoes both, an agent
// killed before the commit leaves neither); a second connection joining and leaving ends
// nothing of the first's work, also where the connections share one database and one agent;
// a statement handle runs its next statement after a failure, a close and a prepare never
// executed; a call with an output or a return value is filled or refused before it runs; each
// kind of refused statement, login and cursor name answers its class with the database's own
// number and text; a result read ahead block by block answers each fetch as one read in turn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

// The road fixture, and the broker started again with its agent section changed: a ReUse rule
// given (empty: none) and the row's environment with one text replaced.
class RoadTxnBase : public RoadSystemTest {
 protected:
  void Restart(const std::string& reuse, const std::string& from = "",
               const std::string& to = "", const std::string& options = "") {
    ASSERT_EQ(broker_.Stop(), 0) << broker_.Log();
    std::string env = Replace(Replace(a_->environment, "@ROOT@", root_), "@DIR@", dir_);
    if (!from.empty()) env = Replace(env, from, to);
    bt::Rulebook book;
    book.mappings = "road = accept Road Agent\n";
    book.sections = std::string("[Road Agent]\nProgram = ") + a_->program + "\n" +
                    (env.empty() ? "" : "Environment = road\n") +
                    (reuse.empty() ? "" : "ReUse = " + reuse + "\n") +
                    "CommandLine = +loglevel 7 +logfile " + dir_ + "/agent.log" +
                    (options.empty() ? "" : " " + options) + "\n\n";
    if (!env.empty()) book.sections += "[Environment road]\n" + env + "\n";
    ASSERT_TRUE(broker_.Start(book, 20)) << broker_.Output() << broker_.Log();
    apptest::WriteDriverSettings(dir_, broker_.UdpPort());
  }
};

using RoadTxnTest = RoadTxnBase;

// The pyodbc prelude of the transaction scripts: connect(autocommit), the QTY of keys read
// through a connection, and the agents of the broker (its children) killed.
constexpr char kTxnPrelude[] =
    "import os, pyodbc, signal, sys\n"
    "def connect(auto):\n"
    "    return pyodbc.connect(sys.argv[1], autocommit=auto)\n"
    "def qty(c, *keys):\n"
    "    cur = c.cursor()\n"
    "    got = []\n"
    "    for k in keys:\n"
    "        cur.execute('select QTY from ROAD where K = %d' % k)\n"
    "        got.append(str(cur.fetchone()[0]))\n"
    "    cur.close()\n"
    "    return ' '.join(got)\n"
    "def agents():\n"
    "    broker, found = int(sys.argv[2]), []\n"
    "    for p in os.listdir('/proc'):\n"
    "        if not p.isdigit():\n"
    "            continue\n"
    "        try:\n"
    "            stat = open('/proc/%s/stat' % p).read()\n"
    "        except OSError:\n"
    "            continue\n"
    "        if int(stat.rsplit(')', 1)[1].split()[1]) == broker:\n"
    "            found.append(int(p))\n"
    "    return found\n"
    "def kill_agents():\n"
    "    for p in agents():\n"
    "        try:\n"
    "            os.kill(p, signal.SIGKILL)\n"
    "        except ProcessLookupError:\n"
    "            pass  # an agent of an earlier connection that ended meanwhile\n";

// sqlserver_agent gives each statement its own server connection: two statements of one
// connection that both change the table wait for each other's locks (the README says so).
bool WaitsApart(const RoadAgent* a) {
  return std::string(a->name) == "sqlserver_agent";
}

TEST_P(RoadTxnTest, ManualCommitKeepsOrUndoesAllWorkOfTheConnection) {
  bt::WriteFile(dir_ + "/txn.py",
                std::string(kTxnPrelude) +
                    "c = connect(False)\n"
                    // Two statements of one connection.
                    "a, b = c.cursor(), c.cursor()\n"
                    "if sys.argv[3] == 'shared':\n"
                    "    a.execute('update ROAD set QTY = 333 where K = 3')\n"
                    "    b.execute('update ROAD set QTY = 444 where K = 4')\n"
                    "    c.rollback()\n"
                    "    print('two statements rolled back', qty(c, 3, 4))\n"
                    "    a.execute('update ROAD set QTY = 333 where K = 3')\n"
                    "    b.execute('update ROAD set QTY = 444 where K = 4')\n"
                    "    c.commit()\n"
                    "    print('two statements committed', qty(c, 3, 4))\n"
                    "a.close()\n"
                    "b.close()\n"
                    // Two executes on one statement (pyodbc closes the cursor before each).
                    "k = c.cursor()\n"
                    "k.execute('update ROAD set QTY = 555 where K = 5')\n"
                    "k.execute('update ROAD set QTY = 666 where K = 6')\n"
                    "c.rollback()\n"
                    "print('one statement rolled back', qty(c, 5, 6))\n"
                    "k.execute('update ROAD set QTY = 555 where K = 5')\n"
                    "k.execute('update ROAD set QTY = 666 where K = 6')\n"
                    "c.commit()\n"
                    "print('one statement committed', qty(c, 5, 6))\n"
                    // A second connection joins and leaves: the first's work is still its own.
                    "k.execute('update ROAD set QTY = 222 where K = 2')\n"
                    "d = connect(True)\n"
                    "print('joined', qty(d, 1))\n"
                    "d.close()\n"
                    "c.rollback()\n"
                    "print('rolled back after a join', qty(c, 2))\n"
                    "k.execute('update ROAD set QTY = 222 where K = 2')\n"
                    "d = connect(True)\n"
                    "d.close()\n"
                    "c.commit()\n"
                    "print('committed after a join', qty(c, 2))\n"
                    // The agent killed before the commit: neither change stays.
                    "k.execute('update ROAD set QTY = 777 where K = 7')\n"
                    "k.execute('update ROAD set QTY = 888 where K = 8')\n"
                    "kill_agents()\n"
                    "try:\n"
                    "    c.close()\n"
                    "except pyodbc.Error:\n"
                    "    pass\n"
                    "d = connect(True)\n"
                    "print('agent killed', qty(d, 7, 8))\n"
                    "d.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/txn.py '" + ConnectString() + "' " +
                  std::to_string(broker_.Pid()) + (WaitsApart(a_) ? " apart" : " shared"));
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  std::vector<const char*> lines = {"one statement rolled back 50 60",
                                    "one statement committed 555 666", "joined 10",
                                    "rolled back after a join 20", "committed after a join 222",
                                    "agent killed 70 80"};
  if (!WaitsApart(a_)) {
    lines.push_back("two statements rolled back 30 40");
    lines.push_back("two statements committed 333 444");
  }
  for (const char* line : lines) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output << bt::ReadFile(dir_ + "/agent.log");
  }
}

TEST_P(RoadTxnTest, AStatementHandleRunsAfterAFailureACloseAndAnUnexecutedPrepare) {
  const Outcome o = App("reuse");
  ExpectLines(o, {"failed rc=-1", "after failure rc=0 r1", "after close rc=0 r2",
                  "after half read rc=0 r3", "after prepare rc=0 r4", "after bad value rc=0 r5",
                  "after extra parameter rc=0 r8"});
  // sqlserver_agent refuses both (its statement handle used to stay busy after each).
  if (std::string(a_->name) == "sqlserver_agent") {
    for (const char* line : {"bad value rc=-1\n", "extra parameter rc=-1\n"})
      EXPECT_NE(o.output.find(line), std::string::npos) << line << o.output;
  }
}

// A call's output is filled, or the call is refused with S1C00 before it runs; never a
// success (with or without information) that left the output buffer as it was. Each row's
// calls: "r4" and the like, the value a call that ran put in its output; "S1C00", refused
// before it ran; "absent", the procedure is not in the row's fixture, for the reason given.
struct CallRow {
  const char* agent;
  const char* output;     // {call ROAD_NAME(?, ?)}, the output second
  const char* ret;        // {? = call NAME_OF(?)}
  const char* rowOutput;  // {call QTY_OF(?)}, its marker bound as an output
  const char* rowReturn;  // {? = call QTY_OF(?)}
  const char* why;        // why a call is absent
};
constexpr CallRow kCallRows[] = {
    {"odbc_agent", "absent", "absent", "absent", "absent", "SQLite has no procedures"},
    {"db2_agent", "absent", "absent", "absent", "absent", "SQLite has no procedures"},
    {"oracle_agent", "r4", "r4", "absent", "absent",
     "its procedures hand their values back through outputs; none answers a row"},
    {"informix7_agent", "absent", "S1C00", "S1C00", "S1C00",
     "its procedures have no outputs: their values come back as rows (QTY_OF)"},
    {"informix5_agent", "absent", "S1C00", "S1C00", "S1C00",
     "its procedures have no outputs: their values come back as rows (QTY_OF)"},
    {"sqlserver_agent", "S1C00", "S1C00", "S1C00", "S1C00", ""},
    {"sybase_agent", "r4", "7", "absent", "absent",
     "its procedures hand their values back through outputs; none answers a row"},
    {"progress_agent", "S1C00", "S1C00", "S1C00", "S1C00", ""},
    {"ingres_agent", "S1C00", "S1C00", "S1C00", "S1C00", ""},
};

TEST_P(RoadTxnTest, CallOutputsAreFilledOrRefused) {
  const CallRow* row = nullptr;
  for (const CallRow& r : kCallRows)
    if (std::string(r.agent) == a_->name) row = &r;
  ASSERT_NE(row, nullptr) << a_->name << " has no row of calls";
  Outcome o = App("outputs");
  EXPECT_EQ(o.status, 0) << o.output;
  const struct {
    const char* label;
    const char* expected;
  } calls[] = {{"output", row->output},
               {"return", row->ret},
               {"row output", row->rowOutput},
               {"row return", row->rowReturn}};
  for (const auto& c : calls) {
    const std::string label = c.label;
    const size_t at = o.output.find(label + " rc=");
    ASSERT_NE(at, std::string::npos) << label << "\n" << o.output;
    const std::string line = o.output.substr(at, o.output.find('\n', at) - at);
    const std::string expected = c.expected;
    if (expected == "S1C00") {
      EXPECT_EQ(line, label + " rc=-1 S1C00 unchanged") << o.output;
    } else if (expected == "absent") {
      EXPECT_TRUE(line.rfind(label + " rc=-1 ", 0) == 0 && line.size() > 10 &&
                  line.compare(line.size() - 10, 10, " unchanged") == 0)
          << line << "\n" << o.output;
      RecordProperty(std::string("absent_") + c.label, row->why);
    } else {
      EXPECT_EQ(line, label + " rc=0  " + expected) << o.output;
    }
  }
}

// A line "<label> rc=N STATE NATIVE text" of road_app.
struct Refusal {
  std::string rc, state, text;
  long native = 0;
};
Refusal RefusalOf(const std::string& output, const std::string& label) {
  Refusal r;
  const size_t at = output.find(label + " rc=");
  if (at == std::string::npos) return r;
  std::istringstream line(output.substr(at, output.find('\n', at) - at));
  std::string ignored;
  line >> ignored >> r.rc >> r.state >> r.native;
  std::getline(line, r.text);
  return r;
}

// Each kind of refused statement answers its ODBC 2 class with the database's own number and
// text; a value a row's database takes without complaint is allowed only where the row says
// why (TakenValue). odbc_agent and db2_agent hand on the states of the ODBC driver beneath
// them (here SQLite's), so only the number and text are checked there.
const char* TakenValue(const std::string& name, const std::string& label) {
  if (name == "odbc_agent" || name == "db2_agent")
    return "SQLite keeps any value in any column, whatever its declared type";
  if (name == "oracle_agent" && label == "date")
    return "the Oracle stand-in takes a text no date format reads into a DATE";
  return nullptr;
}

TEST_P(RoadTxnTest, ErrorStatesNativeNumbersAndTexts) {
  Outcome o = App("states");
  EXPECT_EQ(o.status, 0) << o.output;
  const std::string name = a_->name;
  const bool passThrough = name == "odbc_agent" || name == "db2_agent";
  const struct {
    const char* label;
    std::vector<std::string> states;  // the classes the case may answer
    bool always;                      // every database refuses it
  } cases[] = {
      {"syntax", {"37000"}, true},
      {"table", {"S0002"}, true},
      {"column", {"S0022"}, true},
      {"duplicate", {"23000"}, true},
      {"conversion", {"22005"}, false},
      {"range", {"22003"}, false},
      {"length", {"22001"}, false},
      {"date", {"22008"}, false},
  };
  for (const auto& c : cases) {
    const size_t at = o.output.find(std::string(c.label) + " rc=");
    ASSERT_NE(at, std::string::npos) << c.label << "\n" << o.output;
    std::istringstream line(o.output.substr(at, o.output.find('\n', at) - at));
    std::string label, rc, state, text;
    long native = 0;
    line >> label >> rc >> state >> native;
    std::getline(line, text);
    const char* taken = c.always ? nullptr : TakenValue(name, c.label);
    if (taken != nullptr && rc == "rc=0") {
      RecordProperty(std::string("taken_") + c.label, taken);
      continue;
    }
    EXPECT_EQ(rc, "rc=-1") << c.label << "\n" << o.output;
    EXPECT_NE(native, 0) << c.label << "\n" << o.output;
    EXPECT_NE(text.find(" Server]"), std::string::npos) << c.label << "\n" << o.output;
    if (!passThrough) {
      EXPECT_NE(std::find(c.states.begin(), c.states.end(), state), c.states.end())
          << c.label << ": " << state << "\n" << o.output;
    }
  }
  // A refused password: 28000 with the database's own text, before the broker's 08004.
  if (std::string(a_->refusedPassword) != a_->password) {
    const Outcome login =
        Run(std::string("isql -v vroadbad ") + a_->user + " " + a_->refusedPassword, "");
    const size_t at = login.output.find("[28000]");
    ASSERT_NE(at, std::string::npos) << login.output;
    EXPECT_NE(login.output.substr(at, login.output.find('\n', at) - at).find(a_->refusedText),
              std::string::npos)
        << login.output;
  }
  // A database alias that is not a data source: the client's 08004 carries the reason the
  // data source gave (what an application showing one record sees), and the data source's
  // own record follows.
  if (name == "db2_agent") {
    const std::string connect = std::string("DSN=vroad;DATABASE=NOSUCH;UID=") + a_->user +
                                ";PWD=" + a_->password;
    const Outcome shown = Run(std::string(kPython) +
                              " -c 'import pyodbc, sys\n"
                              "try:\n"
                              "    pyodbc.connect(sys.argv[1])\n"
                              "except pyodbc.Error as e:\n"
                              "    print(\"refused\", e.args[1])' '" + connect + "'");
    EXPECT_NE(shown.output.find("refused [08004]"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("alias \"NOSUCH\" is not a data source"), std::string::npos)
        << shown.output << broker_.Log();
    const Outcome all = Run("isql -v -k '" + connect + "'");
    EXPECT_NE(all.output.find("[08001]"), std::string::npos) << all.output;
  }
  // A cursor name that is not a plain identifier is refused where it is set.
  for (int i = 0; i < 4; ++i) {
    const std::string line = "cursor " + std::to_string(i) + " rc=-1 34000\n";
    EXPECT_NE(o.output.find(line), std::string::npos) << line << o.output;
  }
}

// Why a row's database gives no refusal of a lock wait that the test can wait for; null
// where it does.
const char* NoLockRefusal(const std::string& name) {
  if (name == "sybase_agent")
    return "a lock wait lasts the server's 30 s, and the driver sets no query time-out";
  if (name == "ingres_agent") return "a lock wait lasts the runtime's cap of 60 s";
  return nullptr;
}

// A change that waits for another connection's lock is refused with 40001 once the wait ends
// (a database's own lock time-out, or a query time-out of one second set by the test); a
// call on a connection whose agent was killed answers 08S01.
TEST_P(RoadTxnTest, ALockWaitAndALostConnectionAnswerTheirClasses) {
  const std::string name = a_->name;
  if (name.rfind("progress_agent", 0) == 0)  // its lock wait: DEADLOCK_TIMEOUT seconds
    Restart("", "DEADLOCK_TIMEOUT = 60", "DEADLOCK_TIMEOUT = 1");
  if (const char* why = NoLockRefusal(name)) {
    RecordProperty("lock_wait_not_checked", why);
  } else {
    Outcome o = App("locked");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("after the lock 10\n"), std::string::npos) << o.output;
    const Refusal r = RefusalOf(o.output, "locked");
    EXPECT_EQ(r.rc, "rc=-1") << o.output << bt::ReadFile(dir_ + "/agent.log");
    EXPECT_NE(r.native, 0) << o.output;
    // odbc_agent and db2_agent hand on the state of SQLite's driver (a general error).
    if (name != "odbc_agent" && name != "db2_agent") {
      EXPECT_EQ(r.state, "40001") << o.output;
    }
  }
  Outcome o = Run("env VTR_TEST_BROKER_PID=" + std::to_string(broker_.Pid()) + " " VTR_ROAD_APP
                  " lost '" + ConnectString() + "'");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("before 10\n"), std::string::npos) << o.output;
  const Refusal r = RefusalOf(o.output, "lost");
  EXPECT_EQ(r.rc, "rc=-1") << o.output;
  EXPECT_EQ(r.state, "08S01") << o.output;
}

// In autocommit a change leaves no lock behind, whatever it matched: after an update and a
// delete that match no row, and after one that matches, another agent's change runs at once
// (the lock wait of a held lock ends in a refusal, never in success).
TEST_P(RoadTxnTest, AnAutocommittedChangeLeavesNoLockWhateverItMatched) {
  if (std::string(a_->name).rfind("progress_agent", 0) == 0)  // a held lock: 1 s, then 40001
    Restart("", "DEADLOCK_TIMEOUT = 60", "DEADLOCK_TIMEOUT = 1");
  Outcome o = RunPython("nolock.py",
                        std::string(kTxnPrelude) +
                            "a = connect(True)\n"
                            "b = connect(True)\n"
                            "k = a.cursor()\n"
                            "other = b.cursor()\n"
                            "for i, sql in enumerate(['update ROAD set QTY = 1 where K = 999',\n"
                            "                         'delete from ROAD where K = 999',\n"
                            "                         'update ROAD set QTY = 91 where K = 9']):\n"
                            "    k.execute(sql)\n"
                            "    try:\n"
                            "        other.execute('update ROAD set QTY = %d where K = 10' % (i + 1))\n"
                            "        print('other ran after', sql.split()[0], qty(b, 10))\n"
                            "    except pyodbc.Error as e:\n"
                            "        print('other refused after', sql.split()[0], e)\n"
                            "print('kept', qty(b, 9))\n"
                            "a.close()\n"
                            "b.close()\n",
                        std::to_string(broker_.Pid()));
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {"other ran after update 1", "other ran after delete 2",
                           "other ran after update 3", "kept 91"}) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output << bt::ReadFile(dir_ + "/agent.log");
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadTxnTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

// A transaction the database rolls back itself (its disk full): the failed statement says the
// transaction is gone, the commit after it answers class 40 or 08 and never success, and
// nothing of the transaction is stored. The stand-in root lives on a small tmpfs of the test's
// own (root only), sized to what the row's files take and a little more, so that the
// transaction's rows fill it before the commit; unmounted at the end.
struct FillRow {
  const char* agent;
  const char* ddl;  // FILLS (K, and `columns` texts of `width`)
  int columns;
  int width;
};
constexpr FillRow kFillRows[] = {
    {"oracle_agent", "CREATE TABLE FILLS (K NUMBER(10), B VARCHAR2(2000))", 1, 2000},
    {"informix7_agent", "CREATE TABLE FILLS (K INTEGER, B CHAR(2000))", 1, 2000},
    {"informix5_agent", "CREATE TABLE FILLS (K INTEGER, B CHAR(2000))", 1, 2000},
    {"sqlserver_agent",
     "CREATE TABLE FILLS (K INT, B1 VARCHAR(250) NULL, B2 VARCHAR(250) NULL, B3 VARCHAR(250) "
     "NULL, B4 VARCHAR(250) NULL, B5 VARCHAR(250) NULL, B6 VARCHAR(250) NULL, B7 VARCHAR(250) "
     "NULL, B8 VARCHAR(250) NULL)",
     8, 250},
    {"sybase_agent",
     "CREATE TABLE FILLS (K INT, B1 VARCHAR(250) NULL, B2 VARCHAR(250) NULL, B3 VARCHAR(250) "
     "NULL, B4 VARCHAR(250) NULL, B5 VARCHAR(250) NULL, B6 VARCHAR(250) NULL, B7 VARCHAR(250) "
     "NULL, B8 VARCHAR(250) NULL)",
     8, 250},
    {"progress_agent", "CREATE TABLE FILLS (K INTEGER, B CHARACTER(2000))", 1, 2000},
    {"ingres_agent", "CREATE TABLE FILLS (K INTEGER, B VARCHAR(2000))", 1, 2000},
};

const std::vector<const RoadAgent*>& StandInRows() {
  static const std::vector<const RoadAgent*> rows = [] {
    std::vector<const RoadAgent*> v;
    for (const RoadAgent* a : EveryRoadAgent())
      for (const FillRow& f : kFillRows)
        if (std::string(a->name) == f.agent) v.push_back(a);
    return v;
  }();
  return rows;
}

using RoadFullDiskTest = RoadTxnBase;
constexpr int kFullDiskSeconds = 600;

TEST_P(RoadFullDiskTest, ATransactionTheDatabaseRolledBackNeverCommits) {
  const FillRow* fill = nullptr;
  for (const FillRow& f : kFillRows)
    if (std::string(a_->name) == f.agent) fill = &f;
  ASSERT_NE(fill, nullptr);
  if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs mount needs root";
  const std::string mnt = dir_ + "/full";
  ASSERT_EQ(std::system(("mkdir '" + mnt + "'").c_str()), 0);
  // The row's files and 512 KiB: far less than the two MiB of pages SQLite keeps in memory
  // before it writes a transaction's changes, so the disk fills inside the transaction.
  uintmax_t bytes = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root_))
    if (f.is_regular_file()) bytes += f.file_size();
  const uintmax_t size = bytes / 1024 + 512;
  if (std::system(("mount -t tmpfs -o size=" + std::to_string(size) + "k tmpfs '" + mnt + "'")
                      .c_str()) != 0)
    GTEST_SKIP() << "no tmpfs mount here";
  struct Unmount {
    bt::Broker& broker;
    std::string at;
    ~Unmount() {
      broker.Stop();
      std::system(("umount -l '" + at + "'").c_str());
    }
  } unmount{broker_, mnt};
  ASSERT_EQ(std::system(("cp -a '" + root_ + "'/. '" + mnt + "'/").c_str()), 0);
  Restart("", root_, mnt);
  Outcome o = RunPython(
      "full.py",
      std::string(kTxnPrelude) +
          "ddl, columns, width = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])\n"
          "def state(e):\n"
          "    return e.args[0] if e.args else '?'\n"
          "c = connect(False)\n"
          "k = c.cursor()\n"
          "k.execute(ddl)\n"
          "c.commit()\n"
          "text = ', '.join([\"'\" + 'x' * width + \"'\"] * columns)\n"
          "failed = None\n"
          "for n in range(6000):\n"
          "    try:\n"
          "        k.execute('insert into FILLS values (%d, %s)' % (n, text))\n"
          "    except pyodbc.Error as e:\n"
          "        failed = e\n"
          "        break\n"
          "print('inserted', n, 'failed', failed is not None)\n"
          "if failed is not None:\n"
          "    print('failure says rolled back', 'rolled back' in str(failed).lower(), failed)\n"
          "try:\n"
          "    c.commit()\n"
          "    print('commit answered success')\n"
          "except pyodbc.Error as e:\n"
          "    print('commit refused', state(e)[:2] in ('40', '08'), e)\n"
          "print('stored', k.execute('select count(*) from FILLS').fetchone()[0])\n"
          "c.close()\n"
          "try:\n"
          "    connect(True).close()\n"
          "    print('login taken')\n"
          "except pyodbc.Error as e:\n"
          "    print('login refused for what failed', 'Login failed' not in str(e), e)\n",
      std::to_string(broker_.Pid()) + " '" + fill->ddl + "' " + std::to_string(fill->columns) +
          " " + std::to_string(fill->width),
      kFullDiskSeconds);
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_NE(o.output.find("commit refused True"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("commit answered success"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("stored 0\n"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("login refused for what failed False"), std::string::npos) << o.output;
  if (o.output.find("failed True") != std::string::npos) {
    EXPECT_NE(o.output.find("failure says rolled back True"), std::string::npos) << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadFullDiskTest, ::testing::ValuesIn(StandInRows()),
                         AgentName);

// odbc_agent on a data source that steps through a result row by row (StepAPI), so that a
// row's failure reaches the fetch of that row and not the execute.
inline const RoadAgent kOdbcSteppedAgent = [] {
  RoadAgent a = kOdbcAgent;
  a.name = "odbc_agent_stepped";
  a.odbcIni = "[road]\nDriver=SQLite3\nDatabase=@ROOT@/road.db\nTimeout=2000\nStepAPI=1\n\n";
  return a;
}();

using RoadReadAheadTest = RoadTxnBase;

// Blocks of two rows (so that the ten rows come in several blocks, each read ahead by the
// agent while the one before travels) answer every fetch as an agent reading each block
// when it is asked (+noreadahead) does: a failure met ahead at the fetch that reaches it,
// with its own state and text; a result closed, executed again, replaced by another
// statement, scrolled on the same handle after forward reads, or read across a commit or a
// rollback, each as it was.
TEST_P(RoadReadAheadTest, ABlockReadAheadAnswersEveryFetchAsReadingInTurnDoes) {
  const std::string app =
      std::string(VTR_ROAD_APP) + " ahead '" + ConnectString() + ";FetchBufferSize=2'";
  const Outcome ahead = Run(app);
  ExpectLines(ahead, {"closed first 1 2 3 rc=0", "closed again 5 6 7 8 9 10 rc=100",
                      "replaced first 1 2 3 rc=0", "replaced by 10 9 8 7 6 5 4 3 2 1 rc=100",
                      "static after forward 1 2 3 rc=0",
                      "manual first 1 2 3 rc=0", "manual before rollback 1 2 3 rc=0"});
  if (std::string(a_->name) == kOdbcSteppedAgent.name) {
    // SQLite computes each row as it is stepped to: the seventh fails after six good ones.
    ExpectLines(ahead, {"mid execute rc=0", "mid fetch 6 rc=0 6", "mid fetch 7 rc=-1",
                        "static scrolled 1 2 8 7 1 10 rc=0", "manual after commit 4 5 6 7 8 9 10 rc=100"});
    EXPECT_NE(ahead.output.find("integer overflow"), std::string::npos) << ahead.output;
  }
  Restart("", "", "", "+noreadahead");
  const Outcome inTurn = Run(app);
  EXPECT_EQ(inTurn.status, 0) << inTurn.output;
  EXPECT_EQ(ahead.output, inTurn.output);
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadReadAheadTest, ::testing::ValuesIn(EveryRoadAgent()),
                         AgentName);
INSTANTIATE_TEST_SUITE_P(Stepped, RoadReadAheadTest, ::testing::Values(&kOdbcSteppedAgent),
                         AgentName);

// sqlserver_agent gives each statement a server connection of its own (a descriptor): one
// client's statements, on an agent whose descriptor limit is 160, stop where the agent keeps
// its last descriptors for its other connections, with a refusal that says so; another
// client of the same agent then connects and is served at once.
using RoadDescriptorTest = RoadTxnBase;

TEST_P(RoadDescriptorTest, OneClientsStatementsLeaveTheAgentsLastDescriptorsToOthers) {
  Restart("ifsame user");
  Outcome o = RunPython(
      "statements.py",
      std::string(kTxnPrelude) +
          "import resource\n"
          "a = connect(True)\n"
          "for p in agents():\n"
          "    resource.prlimit(p, resource.RLIMIT_NOFILE, (160, 160))\n"
          "held, refused = [], None\n"
          "for i in range(400):\n"
          "    try:\n"
          "        k = a.cursor()\n"
          "        k.execute('select K from ROAD where K = 1')\n"
          "        held.append(k)\n"
          "    except pyodbc.Error as e:\n"
          "        refused = e\n"
          "        break\n"
          "print('held', len(held) > 0, 'refused', refused is not None)\n"
          "print('says why', refused is not None and 'no descriptor left' in str(refused), refused)\n"
          "b = connect(True)\n"
          "print('other served', qty(b, 1), 'agents', len(agents()))\n",
      std::to_string(broker_.Pid()));
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {"held True refused True", "says why True", "other served 10 agents 1"})
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
}

INSTANTIATE_TEST_SUITE_P(SqlServer, RoadDescriptorTest, ::testing::Values(&kSqlServerAgent),
                         AgentName);

// The agents whose connections share one database and its transaction, behind a section that
// hands a second connection of the same user to the same agent: B joins in autocommit, reads,
// and leaves; A's rollback undoes A's update, A's commit keeps it. B's own autocommitted change
// commits the shared transaction, A's work with it (the README says so).
class RoadSharedTxnTest : public RoadTxnBase {
 protected:
  void RestartReusing(const std::string& reuse = "ifsame database, ifsame user") {
    Restart(reuse);
  }
};

TEST_P(RoadSharedTxnTest, AConnectionJoiningAndLeavingEndsNothingOfAnothersWork) {
  RestartReusing();
  bt::WriteFile(dir_ + "/shared.py",
                std::string(kTxnPrelude) +
                    "a = connect(False)\n"
                    "k = a.cursor()\n"
                    "k.execute('update ROAD set QTY = 555 where K = 2')\n"
                    "b = connect(True)\n"
                    "print('joined', qty(b, 1), 'agents', len(agents()))\n"
                    "b.close()\n"
                    "a.rollback()\n"
                    "print('rolled back after a join', qty(a, 2))\n"
                    "k.execute('update ROAD set QTY = 556 where K = 2')\n"
                    "a.rollback()\n"
                    "print('rolled back after a leave', qty(a, 2))\n"
                    "k.execute('update ROAD set QTY = 557 where K = 2')\n"
                    "a.commit()\n"
                    "print('committed', qty(a, 2))\n"
                    "k.execute('update ROAD set QTY = 558 where K = 3')\n"
                    "b = connect(True)\n"
                    "b.cursor().execute('update ROAD set QTY = 41 where K = 4')\n"
                    "b.close()\n"
                    "a.rollback()\n"
                    "print('committed by the other', qty(a, 3, 4))\n"
                    "a.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/shared.py '" + ConnectString() + "' " +
                  std::to_string(broker_.Pid()));
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  // "agents 1": one agent served both connections.
  for (const char* line : {"joined 10 agents 1", "rolled back after a join 20",
                           "rolled back after a leave 20", "committed 557",
                           "committed by the other 558 41"}) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output << bt::ReadFile(dir_ + "/agent.log");
  }
}

// The same through road_app, with B's autocommit set on explicitly (an application may send
// the option although the connection already has it; pyodbc never does): B's option ends
// nothing of A's work, nor A's result being read.
TEST_P(RoadSharedTxnTest, AJoiningConnectionsAutocommitOptionEndsNothingOfAnothersWork) {
  RestartReusing();
  ExpectLines(App("joined"), {"autocommit on rc=0", "joined sees 10",
                              "autocommit off rc=0 on rc=0", "still reading rc=0 2",
                              "rolled back 20"});
}

// A's result being read when B ends the shared transaction (an autocommitted update, a commit,
// a rollback): A's next fetches answer as an agent reading each block when it is asked
// (+noreadahead) answers them, never the rows the agent read ahead before that end, nor
// those the client fetched ahead; A in manual commit and in autocommit mode. Blocks of two
// rows, so that the agent holds one while A reads.
TEST_P(RoadSharedTxnTest, AnotherConnectionsEndOfTheTransactionIsMetByTheNextFetch) {
  RestartReusing();
  bt::WriteFile(dir_ + "/ended.py",
                std::string(kTxnPrelude) +
                    "for auto, end in [(auto, end) for auto in (False, True)\n"
                    "                  for end in ('update', 'commit', 'rollback')]:\n"
                    "    a = connect(auto)\n"
                    "    k = a.cursor()\n"
                    "    k.execute('select K from ROAD order by K')\n"
                    "    got = [k.fetchone()[0] for _ in range(4 if auto else 3)]\n"
                    "    b = connect(end == 'update')\n"
                    "    if end == 'update':\n"
                    "        b.cursor().execute('update ROAD set QTY = 41 where K = 4')\n"
                    "    elif end == 'commit':\n"
                    "        b.commit()\n"
                    "    else:\n"
                    "        b.rollback()\n"
                    "    try:\n"
                    "        while True:\n"
                    "            row = k.fetchone()\n"
                    "            if row is None:\n"
                    "                break\n"
                    "            got.append(row[0])\n"
                    "        print('auto' if auto else 'manual', end, 'read', got)\n"
                    "    except pyodbc.Error as e:\n"
                    "        print('auto' if auto else 'manual', end, 'read', got, 'then', e.args[0])\n"
                    "    b.close()\n"
                    "    a.close()\n");
  const std::string run = std::string(kPython) + " " + dir_ + "/ended.py '" + ConnectString() +
                          ";FetchBufferSize=2' " + std::to_string(broker_.Pid());
  const Outcome ahead = Run(run);
  EXPECT_EQ(ahead.status, 0) << ahead.output << bt::ReadFile(dir_ + "/agent.log");
  Restart("ifsame database, ifsame user", "", "", "+noreadahead");
  const Outcome inTurn = Run(run);
  EXPECT_EQ(inTurn.status, 0) << inTurn.output;
  EXPECT_EQ(ahead.output, inTurn.output);
  // In autocommit mode the client asks for the next block while the application reads one
  // (fetch-ahead; never in manual commit mode): after four rows, two whole blocks, the
  // next fetches answer as the manual connection's do.
  for (const char* end : {"update", "commit", "rollback"}) {
    auto line = [&](const char* mode) {
      const std::string head = std::string(mode) + " " + end + " read ";
      const size_t at = ahead.output.find(head);
      if (at == std::string::npos) return std::string("missing ") + head;
      return ahead.output.substr(at + head.size(),
                                 ahead.output.find('\n', at) - at - head.size());
    };
    EXPECT_EQ(line("auto"), line("manual")) << ahead.output;
  }
  // Health: a fresh client is served at once after it.
  EXPECT_NE(App("joined").output.find("joined sees 10"), std::string::npos);
}

// Behind a section that reuses an agent for the same user alone, a user's second connection
// goes to the agent that holds the first database open: when it asks for another database the
// refusal tells the client why and what the section needs.
TEST_P(RoadSharedTxnTest, ASecondDatabaseRefusedOnOneAgentSaysWhy) {
  RestartReusing("ifsame user");
  const bool informix = std::string(a_->name).rfind("informix", 0) == 0;
  bt::WriteFile(dir_ + "/second.py",
                "import pyodbc, sys\n"
                "a = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "try:\n"
                "    b = pyodbc.connect(sys.argv[2], autocommit=True)\n"
                "    print('second taken')\n"
                "    b.close()\n"
                "except pyodbc.Error as e:\n"
                "    print('second refused', e)\n"
                "a.close()\n");
  const std::string second = std::string("DSN=") + (informix ? "vroadnl" : "vroadbad") +
                             ";UID=" + a_->user + ";PWD=" + a_->password;
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/second.py '" + ConnectString() + "' '" +
                  second + "'");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_NE(o.output.find("second refused"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("ReUse = ifsame database, ifsame user"), std::string::npos)
      << o.output;
}

const std::vector<const RoadAgent*>& SharedDatabaseAgents() {
  static const std::vector<const RoadAgent*> rows = {
      &kInformix7Agent, &kInformix5Agent,
#ifdef VTR_INGRES_AGENT_EXE
      &kIngresAgent,
#endif
  };
  return rows;
}
INSTANTIATE_TEST_SUITE_P(Shared, RoadSharedTxnTest, ::testing::ValuesIn(SharedDatabaseAgents()),
                         AgentName);

// Progress: one runtime transaction holds all the connections of an agent, so behind a section
// that hands every connection to the same agent (ReUse = always) a connection as another user
// is refused, as the agents of one shared database refuse it, and sees nothing of the first's
// uncommitted work, which a rollback still undoes; the same user joins.
using ProgressJoinTest = RoadTxnBase;

TEST_P(ProgressJoinTest, AnotherUsersConnectionNeverJoinsTheAgentsTransaction) {
  Restart("always");
  Outcome o = RunPython(
      "join.py",
      std::string(kTxnPrelude) +
          "a = connect(False)\n"
          "a.cursor().execute('update ROAD set QTY = 555 where K = 2')\n"
          "other = sys.argv[1].replace('UID=RIDER', 'UID=PLAIN').replace('PWD=SADDLE', 'PWD=plain')\n"
          "try:\n"
          "    b = pyodbc.connect(other, autocommit=True)\n"
          "    print('other user joined', qty(b, 2))\n"
          "    b.close()\n"
          "except pyodbc.Error as e:\n"
          "    print('other user refused', e)\n"
          "a.rollback()\n"
          "print('rolled back', qty(a, 2))\n"
          "s = connect(True)\n"
          "print('same user joined', qty(s, 1), 'agents', len(agents()))\n"
          "s.close()\n"
          "a.close()\n",
      std::to_string(broker_.Pid()));
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_NE(o.output.find("other user refused"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("the agent holds database ROAD open (another user)"), std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("other user joined"), std::string::npos) << o.output;
  for (const char* line : {"same user joined 10 agents 1", "rolled back 20"})
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << o.output;
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressJoinTest, ::testing::Values(&kProgressAgent),
                         AgentName);

}  // namespace
}  // namespace vtr
