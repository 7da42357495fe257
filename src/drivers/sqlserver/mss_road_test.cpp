// mss_road_test.cpp - the SQL Server driver's row of the road suite (driver/fake/road.h): the
// ROAD fixture template (server ROAD on the Transact-SQL face) copied into a stand-in root of
// its own for each test, and what this driver answers on it (float as the server keeps it,
// datetime as timestamps, 18 type rows).
#include <cstdlib>
#include <string>

#include "driver/fake/road.h"
#include "drivers/sqlserver/mss_internal.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

void MakeRoad() {
  ASSERT_TRUE(RoadEnterRoot(simtest::FreshRoot("road_tds")));
  ut_SetEnv("DSQUERY", "ROAD");
  mss_Reset();
}
void DropRoad() {
  mss_Reset();
  RoadLeaveRoot();
}
void FillRider(ConnectParams* p) {
  RoadFillConnect(p, "RIDER", "SADDLE", "ROAD");
}
const DriverOps* RoadOps() {
  static DbEngine engine{};  // kept by the driver: it outlives every test
  mss_InitEngine(&engine);   // the stand-in's environment lookup
  return mss_Ops();
}

const RoadTarget kSqlServerRoad = {
    "SqlServer",
    &RoadOps,
    &MakeRoad,
    &DropRoad,
    &FillRider,
    RoadStandardQueries(),
    RoadStandardParams(),
    {},  // the shared script: a statement's close leaves its work to the connection
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    18,
    false,
};
INSTANTIATE_TEST_SUITE_P(SqlServer, DriverRoad, ::testing::Values(&kSqlServerRoad), RoadName);

}  // namespace
}  // namespace vtr
