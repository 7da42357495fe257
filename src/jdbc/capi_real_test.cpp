// capi_real_test.cpp - the call-interface core's 40 calls over unixODBC on the SQLite
// driver and on psqlODBC with the private PostgreSQL server (output parameters and the
// translation of SQL texts, which the SQLite driver lacks), with the test-owned odbc.ini.
#include <gtest/gtest.h>

#include <string>

#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"
#include "jdbc/capi.h"
#include "jdbc/testing/capi_road.h"

namespace vtr {
namespace {

class CapiReal : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* why = nullptr;
    const CallLevelApi* api = CAPI_UnixOdbcApi(&why);
    ASSERT_NE(api, nullptr) << why;
    CAPI_SetBackEnd(api);
  }
  void TearDown() override {
    CAPI_CloseOwner(0);  // what a failed run left open
    CAPI_SetBackEnd(nullptr);
  }
};

TEST_F(CapiReal, TheCallsOnSqlite) {
  std::string reason;
  ASSERT_TRUE(odbcini_ProcessConfig(false, &reason)) << reason;
  CapiRoad road;
  road.name = "sqlite";
  road.connect = "DSN=default";
  road.positionedUpdate = false;  // the driver binds every column as text, which its row id refuses
  road.nativeSql = false;  // the driver's SQLNativeSql does not return to its caller
  road.setPosReads = false;  // SQL_POSITION on this driver moves from the last row read
  road.cursorNames = false;  // the driver names its cursors itself
  road.columnPrivileges = false;
  capiroad_Run(road);
}

TEST_F(CapiReal, TheCallsOnPostgres) {
  std::string reason;
  if (!odbcini_ProcessConfig(true, &reason)) GTEST_SKIP() << reason;
  CapiRoad road;
  road.name = "postgres";
  road.connect = std::string("DSN=pg;UpdatableCursors=1;UID=postgres;PWD=") + kPgFixturePassword;
  road.outputParams = true;
  road.nativeSql = true;
  road.positionedUpdate = true;
  road.columnPrivileges = false;
  capiroad_Run(road);
}

}  // namespace
}  // namespace vtr
