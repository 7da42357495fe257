// db2_road_test.cpp - the DB2 driver's row of the road suite (driver/fake/road.h): the back end
// in its DB2 variant over the DB2 interface stand-in, in front of the SQLite ODBC driver on
// the DB2 row's ROAD fixture, with the answers of the ODBC back end's row on the same schema.
#include "drivers/db2/db2_api.h"
#include "drivers/odbc/odbc_driver.h"
#include "drivers/odbc/odbc_road_testutil.h"

namespace vtr {
namespace {

void MakeRoad() {
  odbc_CopyRoadFixture("road_db2");
  odbc_Reset();
  ASSERT_EQ(odbc_Configure(db2_Api(), kDb2Variant), ERR_SUCCESS);
}
void DropRoad() {
  odbc_Reset();
}

const RoadTarget kDb2Road = odbc_SqliteRoad("Db2Sqlite", &odbc_Ops, &MakeRoad, &DropRoad);
INSTANTIATE_TEST_SUITE_P(Db2, DriverRoad, ::testing::Values(&kDb2Road), RoadName);

}  // namespace
}  // namespace vtr
