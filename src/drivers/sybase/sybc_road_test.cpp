// sybc_road_test.cpp - the Sybase driver's row of the road suite (driver/fake/road.h): the
// ROAD fixture template (server ROAD on the Transact-SQL face) copied into a stand-in root of
// its own for each test, and what this driver answers on it.
#include <cstdlib>
#include <string>

#include "driver/fake/road.h"
#include "drivers/sybase/sybc_internal.h"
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
  const std::string root = simtest::FreshRoot("road_tds");
  ASSERT_FALSE(root.empty());
  ut_SetEnv("VTR_SIM_ROOT", root.c_str());
  ut_SetEnv("DSQUERY", "ROAD");
  sybc_Reset();
}
void DropRoad() {
  sybc_Reset();
  if (g_hadRoot) ut_SetEnv("VTR_SIM_ROOT", g_oldRoot.c_str()); else ::unsetenv("VTR_SIM_ROOT");
}
void FillRider(ConnectParams* p) {
  p->user = ut_TryStrDup("RIDER");
  p->password = ut_TryStrDup("SADDLE");
  p->database = ut_TryStrDup("ROAD");
}
const DriverOps* RoadOps() {
  DbEngine engine{};
  sybc_InitEngine(&engine);  // the stand-in's environment lookup
  DRV_ResetEngine();
  return sybc_Ops();
}

const RoadTarget kSybaseRoad = {
    "Sybase",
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
    },
    {
        {CT_INTEGER, 0, "QTY", "-7", "-7"},
        {CT_DOUBLE, 0, "PRICE", "0.25", "0.25"},
        {CT_CSTRING, 20, "NAME", "it's", "it's"},
        {CT_VARCHAR2, 20, "NAME", "two words", "two words"},
        {CT_TIMESTAMP, 0, "DAY", "1999-12-31 23:59:58", "1999-12-31 23:59:58"},
        {CT_CSTRING, 20, "NAME", nullptr, "<null>"},
    },
    {},  // the shared transaction script: the connection holds one transaction
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    18,
    false,
};
INSTANTIATE_TEST_SUITE_P(Sybase, DriverRoad, ::testing::Values(&kSybaseRoad), RoadName);

}  // namespace
}  // namespace vtr
