// pro_road_test.cpp - the Progress driver's row of the road suite (driver/fake/road.h): the
// ROAD fixture template copied into a stand-in root of its own for each test, and what this
// driver answers on it (decimals as text, DATE as dates, no parameter arrays).
#include <cstdlib>
#include <string>

#include "driver/fake/road.h"
#include "drivers/progress/pro_internal.h"
#include "engine/root.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

std::string g_oldRoot;  // VTR_SIM_ROOT before the test (the other tests' fixture)
bool g_hadRoot = false;

void MakeRoad() {
  const char* old = ut_GetEnv("VTR_SIM_ROOT");
  g_hadRoot = old != nullptr;
  g_oldRoot = old ? old : "";
  const std::string root = simtest::FreshRoot("road_pro");
  ASSERT_FALSE(root.empty());
  ut_SetEnv("VTR_SIM_ROOT", root.c_str());
  pro_Reset();
}
void DropRoad() {
  pro_Reset();
  if (g_hadRoot) ut_SetEnv("VTR_SIM_ROOT", g_oldRoot.c_str()); else ut_SetEnv("VTR_SIM_ROOT", nullptr);
}
void FillRider(ConnectParams* p) {
  p->user = ut_TryStrDup("RIDER");
  p->password = ut_TryStrDup("SADDLE");
  p->database = ut_TryStrDup("ROAD");
}
const DriverOps* RoadOps() {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  return pro_Ops();
}

const RoadTarget kProgressRoad = {
    "Progress",
    &RoadOps,
    &MakeRoad,
    &DropRoad,
    &FillRider,
    {
        {"SELECT {fn UCASE(NAME)}, {fn LENGTH(NAME)} FROM ROAD WHERE K = 10", {{"R10", "3"}}},
        {"SELECT NAME FROM ROAD WHERE DAY = {d '2001-01-02'}", {{"r2"}}},
        {"SELECT NAME FROM ROAD WHERE DAY < {ts '2001-01-03 10:00:00'} ORDER BY K",
         {{"r1"}, {"r2"}}},
        {"SELECT {fn ABS(QTY - 100)}, {fn LOCATE('0', NAME)} FROM ROAD WHERE K = 10",
         {{"0", "3"}}},
        {"SELECT K FROM ROAD WHERE QTY - 10 * K = 0 AND K = 5", {{"5"}}},
        {"SELECT COUNT(*) FROM ROAD WHERE NAME LIKE 'r1%'", {{"2"}}},
        {"SELECT NAME FROM ROAD WHERE NAME <> '{fn x}' -- a '{' in a comment\n AND K = 4",
         {{"r4"}}},
        // The WHERE after an outer join stays a WHERE: rows it removes do not come back.
        {"SELECT a.K, b.K FROM {oj ROAD a LEFT OUTER JOIN ROAD b ON b.K = a.K + 8} "
         "WHERE a.K < 4 ORDER BY a.K",
         {{"1", "9"}, {"2", "10"}, {"3", "<null>"}}},
    },
    {
        {CT_INTEGER, 0, "QTY", "-7", "-7"},
        {CT_DOUBLE, 0, "PRICE", "0.25", "0.25"},
        {CT_CSTRING, 20, "NAME", "it's", "it's"},
        {CT_TIMESTAMP, 0, "DAY", "1999-12-31 23:59:58", "1999-12-31"},
        {CT_CSTRING, 20, "NAME", nullptr, "<null>"},
    },
    {},
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    10,
    false,
};
INSTANTIATE_TEST_SUITE_P(Progress, DriverRoad, ::testing::Values(&kProgressRoad), RoadName);

}  // namespace
}  // namespace vtr
