// road_client_test.cpp - what the client library answers itself, the same for every agent,
// through a product agent's row: a table-type list with blanks after its commas, the ODBC 2
// tiny-integer C types in and out of range, SQLGetData on a rowset row the cursor deleted,
// two positioned updates of one row without a fetch between (values concurrency), and a
// cursor name one character longer than the data source's limit.
#include <gtest/gtest.h>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

class RoadClientTest : public RoadSystemTest {};

TEST_P(RoadClientTest, ClientAnswersHoldOnTheAgentsRow) {
  Outcome o = App("client");
  ExpectLines(o, {"tables [VIEW, TABLE] rc=0 rows=1", "tables [ 'TABLE' ] rc=0 rows=1",
                  "tables [TABLE] rc=0 rows=1", "tiny fetch rc=0 5 -7 200",
                  "tiny stiny-5 rc=0 5", "tiny utiny-5 rc=0 5", "tiny stiny-(-7) rc=0 -7",
                  "tiny utiny-(-7) rc=-1 22003", "tiny stiny-200 rc=-1 22003",
                  "tiny utiny-200 rc=0 200", "deleted rc=0 status=1",
                  "deleted getdata rc=-1 S1109", "deleted refetched status=1",
                  "deleted refetched getdata rc=-1 S1109", "update u1 rc=0 status=2 -",
                  "update u2 rc=0 status=2 -", "updated value u2"});
  // One character over the limit the agent reports is refused; the limit itself is taken.
  const size_t at = o.output.find("cursorname max=");
  ASSERT_NE(at, std::string::npos) << o.output;
  const std::string line = o.output.substr(at, o.output.find('\n', at) - at);
  EXPECT_NE(line.find(" fits rc=0 over rc=-1 34000"), std::string::npos) << line;
  EXPECT_EQ(line.find("max=0 "), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Oracle, RoadClientTest, ::testing::Values(&kOracleAgent), AgentName);

}  // namespace
}  // namespace vtr
