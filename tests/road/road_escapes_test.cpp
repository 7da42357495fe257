// road_escapes_test.cpp - scalar-function and date escapes through the real road (pyodbc,
// libvtrodbc.so, the broker, the agent): each string function the driver claims in
// SQL_STRING_FUNCTIONS gives its value on the ROAD table, and a function the driver does
// not know is refused with a syntax error (37000, which the driver manager may hand an ODBC 3
// application as 42000) whose text names the function, the connection usable after it; a
// date, time or timestamp escape that names no real one is refused with 22008.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/testkit.h"
#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

using RoadEscapesTest = RoadSystemTest;

TEST_P(RoadEscapesTest, ClaimedStringEscapesWorkAndUnknownOnesAreRefusedByName) {
  Outcome o = RunPython("escapes.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "claimed = c.getinfo(pyodbc.SQL_STRING_FUNCTIONS)\n"
                        "cases = [(0x1000, 'ucase', '{fn ucase(NAME)}', 'R1'),\n"
                        "         (0x40, 'lcase', \"{fn lcase('R1')}\", 'r1'),\n"
                        "         (0x10, 'length', '{fn length(NAME)}', 2)]\n"
                        "tried = 0\n"
                        "for bit, name, call, want in cases:\n"
                        "    if (claimed & bit) == 0:\n"
                        "        continue\n"
                        "    tried += 1\n"
                        "    try:\n"
                        "        cur.execute('select ' + call + ' from ROAD where K = 1')\n"
                        "        got = cur.fetchone()[0]\n"
                        "        print(name, str(got).rstrip() == str(want), repr(got))\n"
                        "    except pyodbc.Error as e:\n"
                        "        print(name, False, e.args)\n"
                        "print('tried', tried > 0)\n"
                        "try:\n"
                        "    cur.execute('select {fn nosuchfn(1)} from ROAD where K = 1')\n"
                        "    print('refused', False, cur.fetchall())\n"
                        "except pyodbc.Error as e:\n"
                        "    print('refused', e.args[0] in ('37000', '42000'), e.args[0])\n"
                        "    print('named', 'nosuchfn' in e.args[1], e.args[1])\n"
                        "cur.execute('select count(*) from ROAD')\n"
                        "print('after', cur.fetchone()[0])\n"
                        "c.close()\n"
                        "print('done')\n");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_EQ(o.output.find(" False "), std::string::npos)
      << o.output << bt::ReadFile(dir_ + "/agent.log");
  ExpectLines(o, {"tried True", "after 10"});
  EXPECT_NE(o.output.find("refused True"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("named True"), std::string::npos) << o.output;
}

// A date, time or timestamp escape that names no real one (a five-digit year, a day or a
// minute of three digits, month 13, 30 February, hour 25) is refused with 22008, never sent
// as another value; a real one is taken; the statement handle serves on after each.
TEST_P(RoadEscapesTest, DateEscapesThatNameNoRealDateAreRefusedWith22008) {
  Outcome o = RunPython("dates.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "bad = [\"{d '12345-01-02'}\", \"{d '1997-02-101'}\", \"{d '1997-13-01'}\",\n"
                        "       \"{d '1997-02-30'}\", \"{t '10:105:00'}\", \"{t '10:05:100'}\",\n"
                        "       \"{t '25:00:00'}\", \"{ts '1997-02-01 10:05:100'}\",\n"
                        "       \"{ts '1997-02-30 10:05:00'}\"]\n"
                        "for e in bad:\n"
                        "    try:\n"
                        "        cur.execute('select count(*) from ROAD where DAY < ' + e)\n"
                        "        print('refused', False, e, cur.fetchall())\n"
                        "    except pyodbc.Error as x:\n"
                        "        print('refused', x.args[0] == '22008', e, x.args)\n"
                        "    cur.execute('select count(*) from ROAD')\n"
                        "    print('after', cur.fetchone()[0] == 10)\n"
                        "cur.execute(\"select count(*) from ROAD where DAY < {d '2001-01-03'}\")\n"
                        "print('real date', cur.fetchone()[0])\n"
                        "c.close()\n"
                        "print('done')\n");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_EQ(o.output.find(" False"), std::string::npos) << o.output;
  ExpectLines(o, {"real date 2", "done"});
}

// The agents whose drivers refuse a function escape they do not know (a length may come
// back as a number or as its digits).
INSTANTIATE_TEST_SUITE_P(Oracle, RoadEscapesTest, ::testing::Values(&kOracleAgent), AgentName);
INSTANTIATE_TEST_SUITE_P(Informix, RoadEscapesTest,
                         ::testing::Values(&kInformix7Agent, &kInformix5Agent), AgentName);
INSTANTIATE_TEST_SUITE_P(Tsql, RoadEscapesTest,
                         ::testing::Values(&kSqlServerAgent, &kSybaseAgent), AgentName);
INSTANTIATE_TEST_SUITE_P(Progress, RoadEscapesTest, ::testing::Values(&kProgressAgent),
                         AgentName);
#ifdef VTR_INGRES_AGENT_EXE
INSTANTIATE_TEST_SUITE_P(Ingres, RoadEscapesTest, ::testing::Values(&kIngresAgent), AgentName);
#endif

}  // namespace
}  // namespace vtr
