// road_catalog_types_test.cpp - table-type lists through the whole road, one pyodbc run per
// agent: the list goes to SQLTables as the application writes it (TABLE as pyodbc users write
// it, or 'TABLE' with its quotes, in any case, several items), and every agent lists the
// ROAD table for a list that names tables and leaves it out for one of views only.
#include <string>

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

INSTANTIATE_TEST_SUITE_P(Agents, RoadTableTypesTest, ::testing::ValuesIn(EveryRoadAgent()),
                         AgentName);

}  // namespace
}  // namespace roadtest
}  // namespace vtr
