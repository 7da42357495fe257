// tsql_testing.h - test cases both Transact-SQL drivers answer alike, run by each driver's
// own tests over its stand-in face (header only, for test executables).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "driver/ops.h"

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

}  // namespace vtr
