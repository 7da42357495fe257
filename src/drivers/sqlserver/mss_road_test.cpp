// mss_road_test.cpp - the SQL Server driver's row of the road suite (driver/fake/road.h): the
// ROAD fixture template (server ROAD on the Transact-SQL face) copied into a stand-in root of
// its own for each test, and what this driver answers on it (float as the server keeps it,
// datetime as timestamps, 18 type rows).
#include "driver/fake/road.h"
#include "drivers/sqlserver/mss_internal.h"
#include "drivers/tsql/tsql_testing.h"

namespace vtr {
namespace {

// The shared transaction script: a statement's close leaves its work to the connection.
const RoadTarget kSqlServerRoad = TsqlRoad<mss_Reset, mss_InitEngine, mss_Ops>::Target("SqlServer");
INSTANTIATE_TEST_SUITE_P(SqlServer, DriverRoad, ::testing::Values(&kSqlServerRoad), RoadName);

}  // namespace
}  // namespace vtr
