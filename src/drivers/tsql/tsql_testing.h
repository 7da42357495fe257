// tsql_testing.h - test cases both Transact-SQL drivers answer alike, run by each driver's
// own tests over its stand-in face (header only, for test executables).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "driver/engine.h"
#include "driver/fake/road.h"
#include "driver/ops.h"
#include "testing/fixture.h"
#include "util/env.h"

namespace vtr {

// A connection opened read-only answers autocommit off, whatever the application switches,
// and sends no transaction text for the switch; others answer what was last switched.
// connect(readOnly) opens a connection (and whatever the driver needs to send on it);
// sent() answers whether any text went to the server since the last call.
inline void TsqlCheckReadOnlyAutocommit(const DriverOps* ops,
                                        const std::function<ConnHandle(bool)>& connect,
                                        const std::function<bool()>& sent) {
  struct Case {
    bool readOnly;
    int32_t asked;     // the autocommit switch set after connect, or -1
    int32_t answered;  // the autocommit item afterwards
  };
  const Case cases[] = {
      {false, -1, 1}, {false, 0, 0}, {false, 1, 1}, {true, -1, 0}, {true, 1, 0}, {true, 0, 0},
  };
  for (const Case& k : cases) {
    ConnHandle conn = connect(k.readOnly);
    sent();
    if (k.asked >= 0) {
      EXPECT_EQ(ops->SetOption(conn, INFO_OPT_AUTOCOMMIT, &k.asked), ERR_SUCCESS);
    }
    if (k.readOnly) {
      EXPECT_FALSE(sent()) << k.asked;
    }
    int32_t value = -1;
    uint16_t len = 0;
    EXPECT_EQ(ops->GetInfo(conn, INFO_OPT_AUTOCOMMIT, &value, sizeof value, &len), ERR_SUCCESS);
    EXPECT_EQ(value, k.answered) << k.readOnly << " " << k.asked;
    EXPECT_EQ(ops->Disconnect(conn), ERR_SUCCESS);
  }
}

// The agent attributes 0 to 7 on conn in both forms: 1 answers the driver's own 0x0022098F,
// 2, 3 and 6 answer 1, 5 answers 1 when outputOnDemand, the others IM001; the text form of
// an attribute answered is the empty text when textForm, else IM001.
inline void TsqlCheckAgentAttributes(const DriverOps* ops, ConnHandle conn, bool outputOnDemand,
                                     bool textForm) {
  for (uint16_t item = 0; item < 8; ++item) {
    const bool known = item == 2 || item == 3 || item == 6 || (item == 5 && outputOnDemand);
    const ErrorCode rc = item == 1 || known ? ERR_SUCCESS : ERR_IM001;
    int32_t value = -1;
    uint16_t len = 0;
    const InfoId intId = INFO_Make(INFO_LEVEL_CONN, INFO_KIND_INT, INFO_CLASS_AGENT, item);
    EXPECT_EQ(ops->GetInfo(conn, intId, &value, sizeof value, &len), rc) << item;
    if (rc == ERR_SUCCESS) EXPECT_EQ(value, item == 1 ? 0x0022098F : 1) << item;
    char text[8] = "x";
    const InfoId textId = INFO_Make(INFO_LEVEL_CONN, INFO_KIND_TEXT, INFO_CLASS_AGENT, item);
    const ErrorCode textRc = textForm ? rc : ERR_IM001;
    EXPECT_EQ(ops->GetInfo(conn, textId, text, sizeof text, &len), textRc) << item;
    if (textRc == ERR_SUCCESS) EXPECT_STREQ(text, "") << item;
  }
}

// A Transact-SQL driver's row of the road suite (driver/fake/road.h): the ROAD fixture
// template (server ROAD on the Transact-SQL face) copied into a stand-in root of its own for
// each test, the driver reset around it, and what both drivers answer on it (the shared
// transaction script, 18 type rows, row 0 of a parameter row set).
template <void (*Reset)(), ErrorCode (*InitEngine)(DbEngine*), const DriverOps* (*Ops)()>
struct TsqlRoad {
  static void Make() {
    ASSERT_TRUE(RoadEnterRoot(simtest::FreshRoot("road_tds")));
    ut_SetEnv("DSQUERY", "ROAD");
    Reset();
  }
  static void Drop() {
    Reset();
    RoadLeaveRoot();
  }
  static void Fill(ConnectParams* p) { RoadFillConnect(p, "RIDER", "SADDLE", "ROAD"); }
  static const DriverOps* RoadOps() {
    static DbEngine engine{};  // kept by the driver: it outlives every test
    InitEngine(&engine);       // the stand-in's environment lookup
    return Ops();
  }
  static RoadTarget Target(const char* name) {
    return RoadTarget{name,
                      &RoadOps,
                      &Make,
                      &Drop,
                      &Fill,
                      RoadStandardQueries(),
                      RoadStandardParams(),
                      {},
                      {"ROAD"},
                      {"K", "NAME", "QTY", "PRICE", "DAY"},
                      18,
                      false};
  }
};

}  // namespace vtr
