// odbc_road_test.cpp - the ODBC back end's row of the road suite (driver/fake/road.h) on the
// SQLite ODBC driver: the ROAD fixture template copied over the file of the test-owned data
// source "default" before each test, and what SQLite answers on it (numbers as its
// driver describes them, DAY as a timestamp, no procedures).
#include <filesystem>
#include <string>
#include <system_error>

#include "driver/fake/road.h"
#include "drivers/odbc/odbc_driver.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "testing/fixture.h"

namespace vtr {
namespace {

void MakeRoad() {
  std::string reason;
  ASSERT_TRUE(odbcini_ProcessConfig(false, &reason)) << reason;
  const std::string root = simtest::FreshRoot("road_sqlite");
  ASSERT_FALSE(root.empty());
  std::error_code ec;
  std::filesystem::copy_file(root + "/road.db", odbcini_Process().sqliteFile,
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  odbc_Reset();
  ASSERT_EQ(odbc_Configure(nullptr), ERR_SUCCESS);
}
void DropRoad() {
  odbc_Reset();
}

const RoadTarget kSqliteRoad = {
    "OdbcSqlite",
    &odbc_Ops,
    &MakeRoad,
    &DropRoad,
    nullptr,  // the data source "default" needs no user
    {
        // The SQLite driver drops the {fn } around a function and keeps its name: the functions
        // that SQLite and ODBC name alike.
        {"SELECT {fn LENGTH(NAME)}, {fn ABS(QTY - 100)} FROM ROAD WHERE K = 10", {{"3", "0"}}},
        // SQLite compares the texts: the literal spells the stored milliseconds.
        {"SELECT NAME FROM ROAD WHERE DAY = {ts '2001-01-02 00:00:00.000'}", {{"r2"}}},
        {"SELECT NAME FROM ROAD WHERE DAY < {ts '2001-01-02 00:00:01'} ORDER BY K",
         {{"r1"}, {"r2"}}},
        {"SELECT NAME || '}', {fn ABS(QTY - 100)} FROM ROAD WHERE K = 3", {{"r3}", "70"}}},
        {"SELECT NAME FROM ROAD WHERE NAME <> '{fn x}' -- a '{' in a comment\n AND K = 4",
         {{"r4"}}},
    },
    {
        {CT_INTEGER, 0, "QTY", "-7", "-7"},
        {CT_DOUBLE, 0, "PRICE", "0.25", "0.25"},
        {CT_CSTRING, 20, "NAME", "it's", "it's"},
        {CT_VARCHAR4, 20, "NAME", "two words", "two words"},
        {CT_TIMESTAMP, 0, "DAY", "1999-12-31 23:59:58", "1999-12-31 23:59:58"},
        {CT_CSTRING, 20, "NAME", nullptr, "<null>"},
    },
    {},
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    17,
    false,  // row 0 of a parameter row set is the value
};
INSTANTIATE_TEST_SUITE_P(Odbc, DriverRoad, ::testing::Values(&kSqliteRoad), RoadName);

}  // namespace
}  // namespace vtr
