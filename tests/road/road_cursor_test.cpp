// road_cursor_test.cpp - cursors through the whole road, by road_app: what each agent claims
// for SQLGetData in a block and for SQL_POSITION, and what a forward-only cursor then does;
// block fetches as an ODBC 3 application (through the driver's entry for it) and as an ODBC 2
// application ask for them; positioned updates under values concurrency on a table with a
// timestamp; keyset-driven cursors on names the data source folds; and the classes of the
// data source's own error states.
#include <string>
#include <vector>

#include "road_rows.h"

namespace vtr {
namespace roadtest {
namespace {

// The road's rows, with the PostgreSQL table filled as the fixtures fill theirs (K 1..10,
// NAME 'r<K>').
class RoadCursorTest : public RoadSystemTest {
 protected:
  void BeforeStart() override {
    if (!a_->postgres) return;
    ASSERT_TRUE(pgfix_Psql(*pgfix_Shared(),
                           "INSERT INTO ROAD (K, NAME) SELECT g, 'r' || g FROM "
                           "generate_series(1, 10) g",
                           nullptr, "road"));
  }
  Outcome AppOn(const char* scenario, const char* dsn) {
    return Run(std::string(VTR_ROAD_APP) + " " + scenario + " 'DSN=" + dsn + ";UID=" + a_->user +
               ";PWD=" + a_->password + "'");
  }
  void Expect(const Outcome& o, std::initializer_list<const char*> lines) { ExpectLines(o, lines); }
};

// Every agent that claims SQL_GD_BLOCK claims SQL_POS_POSITION, and each does what it claims
// on the default forward-only cursor: SQLSetPos(SQL_POSITION) on a row of the rowset held,
// SQLGetData of that row, S1107 past the rowset. (odbc_agent passes on its data source's
// SQL_GETDATA_EXTENSIONS, with SQL_GD_BLOCK on PostgreSQL and without it on SQLite; of the
// product agents the Transact-SQL and Progress ones claim none.)
class RoadPositionTest : public RoadCursorTest {};

TEST_P(RoadPositionTest, AForwardOnlyRowsetIsPositionedWithinAsClaimed) {
  const Outcome o = App("positions");
  const bool block = o.output.find("claims block=1 ") != std::string::npos;
  const bool position = o.output.find(" position=1\n") != std::string::npos;
  EXPECT_TRUE(position || !block) << "SQL_GD_BLOCK claimed without SQL_POSITION\n" << o.output;
  ASSERT_TRUE(position) << o.output;
  Expect(o, {"position 1.2 rc=0 k=2 r2", "position 1.3 rc=0 k=3 r3", "position 1.1 rc=0 k=1 r1",
             "position 1.4 rc=-1 S1107", "position 2.2 rc=0 k=5 r5", "position 2.3 rc=0 k=6 r6",
             "position 2.1 rc=0 k=4 r4", "position 2.4 rc=-1 S1107"});
}

std::vector<const RoadAgent*> EveryRowAndPostgres() {
  std::vector<const RoadAgent*> rows = EveryRoadAgent();
  rows.push_back(&kPostgresAgent);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadPositionTest, ::testing::ValuesIn(EveryRowAndPostgres()),
                         AgentName);

// Both kinds of caller get the rows they ask for: an ODBC 3 application's SQLFetch of
// SQL_ATTR_ROW_ARRAY_SIZE 3 gets blocks of 3 and 2 rows with their statuses and count through
// the entry "Vantorel ODBC 3"; an ODBC 2 application's SQLFetch gets one row a call whatever
// its rowset size, nothing written behind its buffers, and its SQLExtendedFetch the rowsets,
// through the entry "Vantorel".
class RoadBlockFetchTest : public RoadCursorTest {};

TEST_P(RoadBlockFetchTest, EachKindOfCallerGetsTheRowsItAsksFor) {
  // The harness's two entries are the driver's template's (the build's odbcinst.ini).
  std::string so = VTR_ODBC_SO;
  const std::string entries = bt::ReadFile(so.substr(0, so.rfind('/')) + "/odbcinst.ini");
  const size_t odbc2 = entries.find("[Vantorel]\n"), odbc3 = entries.find("[Vantorel ODBC 3]\n");
  ASSERT_NE(odbc2, std::string::npos) << entries;
  ASSERT_NE(odbc3, std::string::npos) << entries;
  const std::string first = entries.substr(odbc2, odbc3 > odbc2 ? odbc3 - odbc2 : std::string::npos);
  const std::string second = entries.substr(odbc3, odbc2 > odbc3 ? odbc2 - odbc3 : std::string::npos);
  EXPECT_NE(first.find("\nExFetchMapping=0\n"), std::string::npos) << entries;
  EXPECT_NE(second.find("\nExFetchMapping=1\n"), std::string::npos) << entries;
  Expect(AppOn("blocks3", "vroad3"),
         {"odbc3 n=3 k=1/0,2/0,3/0", "odbc3 n=2 k=4/0,5/0", "odbc3 end rc=100"});
  Expect(AppOn("blocks2", "vroad"),
         {"odbc2 k=1 k=2 k=3 k=4 k=5 rc=100 guard intact", "odbc2 extended n=3 k=1,2,3",
          "odbc2 extended n=2 k=4,5", "odbc2 extended end rc=100"});
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadBlockFetchTest,
                         ::testing::Values(&kOdbcAgent, &kPostgresAgent), AgentName);

// Values concurrency compares the columns the cursor reads, bound as the result describes
// them: a TIMESTAMP holding a time of day that the select leaves out never refuses a change,
// nor one selected that was written by a bound SQL_C_TIMESTAMP. On SQLite a timestamp
// written as a literal without a fraction and selected is the README's known case: the SQLite
// driver sends it back with ".000", another text (01S03).
struct ValuesRow {
  const char* agent;
  const char* literalSelected;  // the answer for the literal's row with TS selected
};
constexpr ValuesRow kValuesRows[] = {
    {"odbc_agent", "values K, NAME, TS update 2 rc=1 01S03"},
    {"odbc_agent_pg", "values K, NAME, TS update 2 rc=0 -"},
    {"db2_agent", "values K, NAME, TS update 2 rc=1 01S03"},
};

class RoadValuesCompareTest : public RoadCursorTest {};

TEST_P(RoadValuesCompareTest, AChangeComparesWhatTheCursorRead) {
  const ValuesRow* row = nullptr;
  for (const ValuesRow& r : kValuesRows)
    if (std::string(r.agent) == a_->name) row = &r;
  ASSERT_NE(row, nullptr) << a_->name;
  const bool sqlite = std::string(row->literalSelected).find("01S03") != std::string::npos;
  Expect(App("values"),
         {"values K, NAME execute rc=0 -", "values K, NAME update 1 rc=0 -",
          "values K, NAME update 2 rc=0 -", "values K, NAME, TS execute rc=0 -",
          "values K, NAME, TS update 1 rc=0 -", row->literalSelected,
          sqlite ? "values table 1:one2 2:two1" : "values table 1:one2 2:two2"});
}

std::vector<const RoadAgent*> ValuesAgents() {
  std::vector<const RoadAgent*> rows = {&kOdbcAgent, &kPostgresAgent};
#ifdef VTR_DB2_AGENT_EXE
  rows.push_back(&kDb2Agent);
#endif
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadValuesCompareTest, ::testing::ValuesIn(ValuesAgents()),
                         AgentName);

// A keyset is built over the catalog's rows of the table as the data source names it: an
// unquoted SP1 or sp1 is PostgreSQL's sp1 (SQL_IC_LOWER), a quoted "Sp2" stays Sp2; each
// cursor stays keyset-driven (type 1) without a note and scrolls.
class RoadFoldedNamesTest : public RoadCursorTest {};

TEST_P(RoadFoldedNamesTest, AKeysetFindsATableByTheNameTheDataSourceKeeps) {
  std::vector<std::string> lines;
  for (const char* select : {"SELECT id, s FROM SP1 ORDER BY id", "SELECT id, s FROM sp1 ORDER BY id",
                             "SELECT ID, S FROM \"Sp2\" ORDER BY ID"}) {
    lines.push_back(std::string("folded ") + select + " execute rc=0 - type=1");
    lines.push_back(std::string("folded ") + select + " absolute 2 rc=0 s2");
  }
  const Outcome o = App("folded");
  ExpectLines(o, {});
  for (const std::string& line : lines)
    EXPECT_NE(o.output.find(line + "\n"), std::string::npos) << line << "\n" << o.output;
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadFoldedNamesTest,
                         ::testing::Values(&kOdbcAgent, &kPostgresAgent), AgentName);

// The data source's own states arrive in their ODBC 2 classes (as pyodbc, an ODBC 3
// application, reads them: S0002 is 42S02): PostgreSQL's undefined table (42P01), undefined
// column (42703), duplicate table (42P07), unique violation (23505) and text that is no
// integer (22P02); the SQLite driver gives HY000 for each.
struct StatesRow {
  const char* agent;
  const char* states;  // the five states, in the script's order
};
constexpr StatesRow kStatesRows[] = {
    {"odbc_agent", "HY000 HY000 HY000 HY000 HY000"},
    {"odbc_agent_pg", "42S02 42S22 42S01 23000 22018"},
};

constexpr char kStatesScript[] = R"PY(
import pyodbc, sys
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute('CREATE TABLE STATES (K INTEGER NOT NULL PRIMARY KEY)')
cur.execute('INSERT INTO STATES (K) VALUES (1)')
seen = []
for sql in ('SELECT K FROM NOSUCHTAB', 'SELECT NOSUCHCOL FROM STATES',
            'CREATE TABLE STATES (K INTEGER)', 'INSERT INTO STATES (K) VALUES (1)',
            "INSERT INTO STATES (K) VALUES ('x')"):
    try:
        cur.execute(sql)
        seen.append('ok')
    except pyodbc.Error as e:
        seen.append(e.args[0])
print('states', ' '.join(seen))
)PY";

class RoadStatesTest : public RoadCursorTest {};

TEST_P(RoadStatesTest, TheDataSourcesStatesArriveInTheirOdbc2Classes) {
  const StatesRow* row = nullptr;
  for (const StatesRow& r : kStatesRows)
    if (std::string(r.agent) == a_->name) row = &r;
  ASSERT_NE(row, nullptr) << a_->name;
  const Outcome o = RunPython("states.py", kStatesScript);
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find(std::string("states ") + row->states + "\n"), std::string::npos)
      << o.output;
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadStatesTest, ::testing::Values(&kOdbcAgent, &kPostgresAgent),
                         AgentName);

}  // namespace
}  // namespace roadtest
}  // namespace vtr
