// ing_road_test.cpp - the OpenIngres driver's row of the road suite (driver/fake/road.h):
// the ROAD fixture template copied into a stand-in root of its own for each test, and what
// this driver answers on it (dates as timestamps, the one shared transaction of the agent).
#include <cstdlib>
#include <string>

#include "driver/fake/road.h"
#include "drivers/ingres/ing_internal.h"
#include "engine/root.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

void MakeRoad() {
  ASSERT_TRUE(RoadEnterRoot(simtest::FreshRoot("road_ing")));
  ing_Reset();
}
void DropRoad() {
  ing_Reset();
  RoadLeaveRoot();
}
void FillRider(ConnectParams* p) {
  RoadFillConnect(p, "rider", "unused", "road");
}
const DriverOps* RoadOps() {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  return ing_Ops();
}

// The shared escapes and what OpenIngres adds: LOCATE and LEFT.
std::vector<RoadQuery> RoadQueries() {
  std::vector<RoadQuery> q = RoadStandardQueries();
  q.push_back(
      {"SELECT {fn LOCATE('2', NAME)}, {fn LEFT(NAME, 1)} FROM ROAD WHERE K = 2", {{"2", "r"}}});
  return q;
}

// The agent's connections share one transaction and its autocommit state: connection 1 is
// connected first, so that its connect (autocommit on) does not end the script's open
// transaction of connection 0 half-way.
std::vector<RoadStep> SharedTransactionScript() {
  std::vector<RoadStep> s = {{RoadStepKind::Expect, 1, "SELECT NAME FROM ROAD WHERE K = 1", "r1"}};
  for (const RoadStep& step : RoadTransactionScript()) s.push_back(step);
  return s;
}

const RoadTarget kIngresRoad = {
    "Ingres",
    &RoadOps,
    &MakeRoad,
    &DropRoad,
    &FillRider,
    RoadQueries(),
    RoadStandardParams(),
    SharedTransactionScript(),
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    16,
    false,
};
INSTANTIATE_TEST_SUITE_P(Ingres, DriverRoad, ::testing::Values(&kIngresRoad), RoadName);

}  // namespace
}  // namespace vtr
