// ora_road_test.cpp - the Oracle driver's row of the road suite (driver/fake/road.h): the
// ROAD fixture template copied into a stand-in root of its own for each test, and what
// this driver answers on it (NUMBER values as the database writes them, ".25", DATE as timestamps).
#include <cstdlib>
#include <string>

#include "driver/fake/road.h"
#include "drivers/oracle/ora_internal.h"
#include "engine/root.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

void MakeRoad() {
  ASSERT_TRUE(RoadEnterRoot(simtest::FreshRoot("road_ora")));
  ora_Reset();
}
void DropRoad() {
  ora_Reset();
  RoadLeaveRoot();
}
void FillRider(ConnectParams* p) {
  RoadFillConnect(p, "RIDER", "SADDLE", "ROAD");
}
const DriverOps* RoadOps() {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  return ora_Ops();
}

const RoadTarget kOracleRoad = {
    "Oracle",
    &RoadOps,
    &MakeRoad,
    &DropRoad,
    &FillRider,
    RoadStandardQueries(),
    RoadStandardParams(".25"),
    {},
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    8,
    true,
};
INSTANTIATE_TEST_SUITE_P(Oracle, DriverRoad, ::testing::Values(&kOracleRoad), RoadName);

}  // namespace
}  // namespace vtr
