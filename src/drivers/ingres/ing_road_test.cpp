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

std::string g_oldRoot;
bool g_hadRoot = false;

void MakeRoad() {
  const char* old = ut_GetEnv("VTR_SIM_ROOT");
  g_hadRoot = old != nullptr;
  g_oldRoot = old ? old : "";
  const std::string root = simtest::FreshRoot("road_ing");
  ASSERT_FALSE(root.empty());
  ut_SetEnv("VTR_SIM_ROOT", root.c_str());
  ing_Reset();
}
void DropRoad() {
  ing_Reset();
  if (g_hadRoot) ut_SetEnv("VTR_SIM_ROOT", g_oldRoot.c_str()); else ::unsetenv("VTR_SIM_ROOT");
}
void FillRider(ConnectParams* p) {
  p->user = ut_TryStrDup("rider");
  p->password = ut_TryStrDup("unused");
  p->database = ut_TryStrDup("road");
}
const DriverOps* RoadOps() {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  return ing_Ops();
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
    {
        {"SELECT {fn UCASE(NAME)}, {fn LENGTH(NAME)} FROM ROAD WHERE K = 10", {{"R10", "3"}}},
        {"SELECT NAME FROM ROAD WHERE DAY = {d '2001-01-02'}", {{"r2"}}},
        {"SELECT NAME FROM ROAD WHERE DAY < {ts '2001-01-02 00:00:01'} ORDER BY K",
         {{"r1"}, {"r2"}}},
        {"SELECT {fn CONCAT(NAME, '}')}, {fn ABS(QTY - 100)} FROM ROAD WHERE K = 3",
         {{"r3}", "70"}}},
        {"SELECT COUNT(*) FROM ROAD WHERE NAME LIKE 'r1%' {escape '\\'}", {{"2"}}},
        {"SELECT NAME FROM ROAD WHERE NAME <> '{fn x}' -- a '{' in a comment\n AND K = 4",
         {{"r4"}}},
        {"SELECT {fn LOCATE('2', NAME)}, {fn LEFT(NAME, 1)} FROM ROAD WHERE K = 2", {{"2", "r"}}},
    },
    {
        {CT_INTEGER, 0, "QTY", "-7", "-7"},
        {CT_DOUBLE, 0, "PRICE", "0.25", "0.25"},
        {CT_CSTRING, 20, "NAME", "it's", "it's"},
        {CT_VARCHAR2, 20, "NAME", "two words", "two words"},
        {CT_TIMESTAMP, 0, "DAY", "1999-12-31 23:59:58", "1999-12-31 23:59:58"},
        {CT_CSTRING, 20, "NAME", nullptr, "<null>"},
    },
    SharedTransactionScript(),
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    16,
    false,
};
INSTANTIATE_TEST_SUITE_P(Ingres, DriverRoad, ::testing::Values(&kIngresRoad), RoadName);

}  // namespace
}  // namespace vtr
