// road_limits_test.cpp - what one client can make an agent hold or show, through the real
// road (pyodbc, libvtrodbc.so, the broker, the agent): the statements one connection may hold
// open (+maxstatements; S1001 past it, the connection and the agent's other connections go on),
// a table type no agent knows (nothing listed), catalog arguments that try to end the catalog
// query, the stand-in user table's password digests, and who may create tables in a
// Transact-SQL database; and that an open result holds about a block of rows in the agent,
// whatever its length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/testkit.h"
#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

using RoadLimitsTest = RoadSystemTest;

// Every agent's main row with a small statement bound.
constexpr int kStatementBound = 8;
// 2,500 rounds of four calls through the tiers: minutes under the sanitizers on busy cores.
constexpr int kRoundsSeconds = 900;
const std::vector<const RoadAgent*>& BoundedRows() {
  static const std::vector<RoadAgent> copies = [] {
    std::vector<RoadAgent> v;
    for (const RoadAgent* a : EveryRoadAgent()) {
      RoadAgent c = *a;
      c.agentOptions = "+maxstatements 8";
      v.push_back(c);
    }
    return v;
  }();
  static const std::vector<const RoadAgent*> rows = [] {
    std::vector<const RoadAgent*> v;
    for (const RoadAgent& a : copies) v.push_back(&a);
    return v;
  }();
  return rows;
}

bool Has(const std::string& output, const std::string& line) {
  return output.find(line + "\n") != std::string::npos;
}

TEST_P(RoadLimitsTest, StatementsPerConnectionAreBoundedAndUnknownTableTypesListNothing) {
  const std::string road = a_->lowerCaseNames ? "road" : "ROAD";
  bt::WriteFile(dir_ + "/limits.py",
                "import pyodbc, sys\n"
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "held, state = [], None\n"
                "while len(held) < 50:\n"
                "    try:\n"
                "        held.append(c.cursor())\n"
                "    except pyodbc.Error as e:\n"
                "        state = e.args[0]\n"
                "        break\n"
                "print('held', len(held))\n"
                "print('refused', state in ('S1001', 'HY001'), state)\n"
                "held[0].execute('select count(*) from ROAD')\n"
                "print('still', held[0].fetchone()[0])\n"
                "held.pop().close()\n"
                "again = c.cursor()\n"
                "again.execute('select count(*) from ROAD')\n"
                "print('again', again.fetchone()[0])\n"
                "d = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "other = d.cursor()\n"
                "other.execute('select count(*) from ROAD')\n"
                "print('other', other.fetchone()[0])\n"
                "for t in ['NOSUCH', \"'NOSUCH'\", 'NOSUCH,ALSONOT']:\n"
                "    print('type', t, len(other.tables(tableType=t).fetchall()))\n"
                "print('tables', [r[2] for r in other.tables(table='" + road +
                    "', tableType='TABLE')])\n"
                "d.close()\n"
                "c.close()\n");
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/limits.py '" + ConnectString() + "'");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const std::string& line :
       {"held " + std::to_string(kStatementBound), std::string("still 10"),
        std::string("again 10"), std::string("other 10"), std::string("type NOSUCH 0"),
        std::string("type 'NOSUCH' 0"), std::string("type NOSUCH,ALSONOT 0"),
        "tables ['" + road + "']"}) {
    EXPECT_TRUE(Has(o.output, line)) << line << "\n" << o.output;
  }
  EXPECT_NE(o.output.find("refused True"), std::string::npos) << o.output;
  EXPECT_NE(bt::ReadFile(dir_ + "/agent.log").find("the most allowed"), std::string::npos);
}

// The head of a script that reads the resident set of each agent the broker (argv[2]) started.
constexpr const char* kResidentPy =
    "import pyodbc, sys, os\n"
    "def resident():\n"
    "    kb = []\n"
    "    for p in os.listdir('/proc'):\n"
    "        try:\n"
    "            st = open('/proc/%s/status' % p).read() if p.isdigit() else ''\n"
    "        except OSError:\n"
    "            continue\n"
    "        f = dict(l.split(':', 1) for l in st.splitlines() if ':' in l)\n"
    "        if f.get('PPid', '').strip() == sys.argv[2]:\n"
    "            kb.append(int(f['VmRSS'].split()[0]))\n"
    "    return kb\n";

// Nothing in the agent grows per statement executed and freed: after a warm-up, 2,000 more
// rounds of allocate, execute a query, fetch all and free on one connection leave the agent's
// resident set where it was (a few hundred bytes kept per statement would be most of a MiB).
// The sanitizers keep freed memory in their quarantine, so only the plain build measures;
// the sanitizer build runs a tenth of the rounds for what it checks (every call answered, one
// agent throughout, nothing it reports).
constexpr int kWarmUpRounds = VTR_SANITIZED ? 50 : 500;
constexpr int kMeasuredRounds = VTR_SANITIZED ? 200 : 2000;

TEST_P(RoadLimitsTest, StatementsExecutedAndFreedLeaveNothingBehind) {
  Outcome o = RunPython(
      "rounds.py",
      std::string(kResidentPy) +
      "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
      "def rounds(n):\n"
      "    for i in range(n):\n"
      "        k = c.cursor()\n"
      "        k.execute('select K, QTY from ROAD where K = 1')\n"
      "        k.fetchall()\n"
      "        k.close()\n"
      "rounds(" + std::to_string(kWarmUpRounds) + ")\n"
      "before = resident()\n"
      "rounds(" + std::to_string(kMeasuredRounds) + ")\n"
      "after = resident()\n"
      "print('agents', len(before), len(after))\n"
      "grown = after[0] - before[0]\n"
      "print('grown', grown, 'KiB', 'flat' if grown < 512 else 'growing')\n"
      "c.close()\n",
      std::to_string(broker_.Pid()), kRoundsSeconds);
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_TRUE(Has(o.output, "agents 1 1")) << o.output;
  if (!VTR_SANITIZED) {
    EXPECT_NE(o.output.find(" KiB flat\n"), std::string::npos) << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, RoadLimitsTest, ::testing::ValuesIn(BoundedRows()), AgentName);

// Progress: an owner argument that would end the catalog query as a comment lists nothing,
// and no client statement reads the user table's password digests.
using ProgressLimitsTest = RoadSystemTest;

TEST_P(ProgressLimitsTest, CatalogOwnersStayNamesAndPasswordDigestsStayUnread) {
  Outcome o = RunPython("pro.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "for owner in ['_File--', '_File-- x', 'a--b', '--', \"x' or '1'='1\"]:\n"
                        "    print('owner', repr(owner), [r[2] for r in "
                        "cur.tables(table='%', schema=owner)])\n"
                        "print('plain', [r[2] for r in cur.tables(table='%')])\n"
                        "for sql in ['select * from _User', 'select _Password from _User',\n"
                        "            \"select _Userid from _User where _Password like '%'\"]:\n"
                        "    try:\n"
                        "        cur.execute(sql)\n"
                        "        print('read', sql, cur.fetchall())\n"
                        "    except pyodbc.Error as e:\n"
                        "        print('refused', sql)\n"
                        "cur.execute('select _Userid from _User')\n"
                        "print('users', [r[0].strip() for r in cur.fetchall()])\n"
                        "c.close()\n");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {
           "owner '_File--' []",
           "owner '_File-- x' []",
           "owner 'a--b' []",
           "owner '--' []",
           "owner \"x' or '1'='1\" []",
           "plain ['ROAD']",
           "refused select * from _User",
           "refused select _Password from _User",
           "refused select _Userid from _User where _Password like '%'",
           "users ['RIDER']",
       }) {
    EXPECT_TRUE(Has(o.output, line)) << line << "\n" << o.output;
  }
  EXPECT_EQ(o.output.find("read "), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressLimitsTest, ::testing::Values(&kProgressAgent),
                         AgentName);

// Transact-SQL: the owner of a database creates tables in it; an ordinary login gets the
// server's permission error 262 in MASTER, and nothing is made there.
using TsqlLimitsTest = RoadSystemTest;

TEST_P(TsqlLimitsTest, OnlyTheDatabaseOwnerCreatesTablesInIt) {
  Outcome o = RunPython("tds.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "cur.execute('create table OWNED (a int null)')\n"
                        "cur.execute('insert into OWNED values (1)')\n"
                        "print('owned', cur.execute('select count(*) from OWNED').fetchone()[0])\n"
                        "def in_master():\n"
                        "    k = c.cursor()\n"
                        "    k.execute('use master')\n"
                        "    return k\n"
                        "for sql in ['create table TAKEN (a int null)',\n"
                        "            'create view SEEN as select 1 as a']:\n"
                        "    try:\n"
                        "        in_master().execute(sql)\n"
                        "        print('made', sql)\n"
                        "    except pyodbc.Error as e:\n"
                        "        print('refused', sql, 'permission denied in database' in str(e),\n"
                        "              '262' in str(e) or 'MASTER' in str(e))\n"
                        "print('listed', [r[2] for r in in_master().tables(table='TAKEN')])\n"
                        "c.close()\n");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  for (const char* line : {
           "owned 1",
           "refused create table TAKEN (a int null) True True",
           "refused create view SEEN as select 1 as a True True",
           "listed []",
       }) {
    EXPECT_TRUE(Has(o.output, line)) << line << "\n" << o.output;
  }
  EXPECT_EQ(o.output.find("made "), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Tsql, TsqlLimitsTest,
                         ::testing::Values(&kSqlServerAgent, &kSybaseAgent), AgentName);

// An open result holds a block of rows whatever its length: three cursors over a cross join
// of 10^5 rows, one row read from each, grow the agent's resident set by a few blocks, never
// by the results (some 25 MB a cursor when a result is held in memory whole; the Transact-SQL
// faces, which read a result whole, keep all but its first block in a temporary file, and so
// does the DB2 interface with an open result that a later statement of its connection
// displaces from a data source that steps one query at a time).
using StreamingLimitsTest = RoadSystemTest;
constexpr int kStreamingSeconds = 600;

TEST_P(StreamingLimitsTest, OpenResultsHoldABlockWhateverTheirLength) {
  // A Transact-SQL face reads each of the three results whole before the first row: under the
  // sanitizers on two busy cores that is minutes, not seconds, so the bound on a hang is wider.
  Outcome o =
      RunPython("rss.py",
                std::string(kResidentPy) +
                "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                "c.cursor().execute('select count(*) from ROAD').fetchone()\n"
                "before = resident()\n"
                "held = []\n"
                "for i in range(3):\n"
                "    k = c.cursor()\n"
                "    k.execute('select a.K, b.K, c.K, d.K, e.K from ROAD a, ROAD b, ROAD c, '\n"
                "              'ROAD d, ROAD e')\n"
                "    print('first', k.fetchone() is not None)\n"
                "    held.append(k)\n"
                "after = resident()\n"
                "print('agents', len(before), len(after))\n"
                "grown = after[0] - before[0]\n"
                "print('grown', grown, 'KiB', 'small' if grown < 16384 else 'large')\n"
                "c.close()\n",
                std::to_string(broker_.Pid()), kStreamingSeconds);
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_TRUE(Has(o.output, "agents 1 1")) << o.output;
  EXPECT_EQ(o.output.find("first False"), std::string::npos) << o.output;
  // The sanitizers keep freed memory in their quarantine (some 256 MB), so there the resident
  // set says nothing of what the results hold: only the plain build checks it.
  if (!VTR_SANITIZED) {
    EXPECT_NE(o.output.find(" KiB small\n"), std::string::npos) << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Streaming, StreamingLimitsTest,
                         ::testing::Values(&kOracleAgent, &kInformix7Agent, &kInformix5Agent,
                                           &kSqlServerAgent, &kSybaseAgent, &kProgressAgent
#ifdef VTR_DB2_AGENT_EXE
                                           , &kDb2Agent
#endif
#ifdef VTR_INGRES_AGENT_EXE
                                           , &kIngresAgent
#endif
                                           ),
                         AgentName);

}  // namespace
}  // namespace vtr
