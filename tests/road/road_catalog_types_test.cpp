// road_catalog_types_test.cpp - table-type lists through the whole road, one pyodbc run per
// agent: the list goes to SQLTables as the application writes it (TABLE as pyodbc users write
// it, or 'TABLE' with its quotes, in any case, several items), and every agent lists the
// ROAD table for a list that names tables and leaves it out for one of views only; an absent
// catalog argument means all.
#include <string>
#include <vector>

#include "road_rows.h"

namespace vtr {
namespace roadtest {
namespace {

class RoadTableTypesTest : public RoadSystemTest {};

TEST_P(RoadTableTypesTest, TypeListsAreReadWithAndWithoutQuotes) {
  const std::string table = a_->lowerCaseNames ? "road" : "ROAD";
  Outcome o = RunPython("types.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "for t in sys.argv[3:]:\n"
                        "    names = sorted(r[2].upper() for r in cur.tables(table=sys.argv[2], "
                        "tableType=t))\n"
                        "    print(t, names)\n"
                        "c.close()\n",
                        table + " TABLE \"'TABLE'\" table VIEW,TABLE VIEW");
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  for (const char* line : {
           "TABLE ['ROAD']",
           "'TABLE' ['ROAD']",
           "table ['ROAD']",
           "VIEW,TABLE ['ROAD']",
       }) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output;
  }
  EXPECT_NE(o.output.find("VIEW []\n"), std::string::npos) << o.output;
}

// An absent (NULL) catalog argument means "all": every catalog call that pyodbc makes with
// None where ODBC lets the argument be absent finds the ROAD table's rows (its columns, its
// key, its index, the columns that identify a row), and the procedures with their columns on
// the rows that have procedures.
TEST_P(RoadTableTypesTest, AbsentArgumentsMeanAll) {
  const bool lower = a_->lowerCaseNames;
  const std::string table = lower ? "road" : "ROAD";
  Outcome o = RunPython("absent.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "t, k, p = sys.argv[2:5]\n"
                        "def count(name, rows):\n"
                        "    print(name, 'some' if len(rows) > 0 else 'none')\n"
                        "count('tables', [r for r in cur.tables(table=t).fetchall()])\n"
                        "count('tables-all', [r for r in cur.tables().fetchall() "
                        "if r[2].upper() == 'ROAD'])\n"
                        "count('columns', cur.columns(table=t).fetchall())\n"
                        "count('columns-all-tables', [r for r in cur.columns(column=k).fetchall() "
                        "if r[2].upper() == 'ROAD'])\n"
                        "count('primarykeys', cur.primaryKeys(t).fetchall())\n"
                        "count('statistics', [r for r in cur.statistics(t).fetchall() "
                        "if r[8] is not None])\n"
                        "count('specialcolumns', cur.rowIdColumns(t).fetchall())\n"
                        "if p != '-':\n"
                        "    count('procedures', [r for r in cur.procedures().fetchall() "
                        "if r[2].upper().startswith(p)])\n"
                        "    count('procedurecolumns', cur.procedureColumns(procedure=p).fetchall())\n"
                        "print('done')\n"
                        "c.close()\n",
                        table + " " + (lower ? "k" : "K") + " " +
                            (a_->procedures ? (lower ? "road_name" : "ROAD_NAME") : "-"));
  std::vector<const char*> lines = {"tables some",      "tables-all some",  "columns some",
                                    "columns-all-tables some", "primarykeys some",
                                    "statistics some", "specialcolumns some"};
  if (a_->procedures) {
    lines.push_back("procedures some");
    // oracle_agent lists procedure columns only through the site's catalog views
    // (ODBC_CATALOGS), which the ROAD database does not have: an empty result of the shape.
    const bool views = std::string(a_->name) != "oracle_agent";
    lines.push_back(views ? "procedurecolumns some" : "procedurecolumns none");
  }
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  for (const char* line : lines) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadTableTypesTest, ::testing::ValuesIn(EveryRoadAgent()),
                         AgentName);

}  // namespace
}  // namespace roadtest
}  // namespace vtr
