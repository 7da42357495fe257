// odbc_road_testutil.h - the road suite's rows (driver/fake/road.h) for the ODBC back end on
// the SQLite ODBC driver, shared by the variants that reach SQLite through it: what SQLite
// answers on the ROAD fixture (numbers as its driver describes them, DAY as a timestamp, no
// procedures). Each variant gives its name, table and the set-up of its data source.
#pragma once
#include "driver/fake/road.h"
#include "drivers/odbc/odbc_fixture_testutil.h"

namespace vtr {

inline RoadTarget odbc_SqliteRoad(const char* name, const DriverOps* (*ops)(),
                                  void (*makeDatabase)(), void (*dropDatabase)()) {
  return RoadTarget{
      name,
      ops,
      makeDatabase,
      dropDatabase,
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
}

}  // namespace vtr
