// odbc_road_test.cpp - the ODBC back end's row of the road suite (driver/fake/road.h) on the
// SQLite ODBC driver: the ROAD fixture template copied over the file of the test-owned data
// source "default" before each test, and what SQLite answers on it (numbers as its
// driver describes them, DAY as a timestamp, no procedures).
#include <filesystem>
#include <string>
#include <system_error>

#include "driver/fake/road.h"
#include "drivers/odbc/odbc_road_testutil.h"
#include "drivers/odbc/odbc_driver.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "testing/fixture.h"

namespace vtr {
namespace {

void MakeRoad() {
  odbc_CopyRoadFixture("road_sqlite");
  odbc_Reset();
  ASSERT_EQ(odbc_Configure(nullptr), ERR_SUCCESS);
}
void DropRoad() {
  odbc_Reset();
}

const RoadTarget kSqliteRoad = odbc_SqliteRoad("OdbcSqlite", &odbc_Ops, &MakeRoad, &DropRoad);
INSTANTIATE_TEST_SUITE_P(Odbc, DriverRoad, ::testing::Values(&kSqliteRoad), RoadName);

}  // namespace
}  // namespace vtr
