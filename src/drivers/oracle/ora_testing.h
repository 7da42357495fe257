// ora_testing.h - the in-process fixture of the Oracle driver's unit tests: the database T1
// copied once per test program from its fixture template, the driver registered on a
// fresh engine with one environment, and helpers to connect, run, fetch and read messages.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "driver/fake/drv_testing.h"
#include "drivers/oracle/ora_internal.h"
#include "engine/faults.h"
#include "engine/trace.h"
#include "platform/testing/log_capture.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"

namespace vtr::oratest {

// The fixture databases T1, T2 and T3: this test program's own copy of the template that
// the build makes from their scripts (ora_driver, see CMakeLists.txt), removed at exit.
inline const std::string& FixtureRoot() {
  // The lambda runs on the first call only, so every test of the program shares one root and one
  // setting of VTR_SIM_ROOT. An empty result leaves the variable untouched, and the assertion in
  // SetUp then stops the test.
  static std::string root = [] {
    std::string r = simtest::FreshRoot("ora_driver");
    if (!r.empty()) ut_SetEnv("VTR_SIM_ROOT", r.c_str());
    return r;
  }();
  return root;
}

// Values are copied out with memcpy because a cell is raw bytes with no promised alignment. A NULL
// gives "<null>", which keeps it apart from an empty text.
inline std::string CellText(const RowSet& rs, uint16_t row, uint16_t col) {
  if (RS_IsNull(&rs, row, col)) return "<null>";
  const RowSetColumn& c = rs.columns[col];
  const uint8_t* cell = RS_Cell(&rs, row, col);
  char b[96];
  switch (c.type) {
    case CT_CHAR:
      // The full column width is taken, so trailing blanks stay and an expected text must contain
      // them.
      return std::string(reinterpret_cast<const char*>(cell), c.width);
    case CT_CSTRING:
      return std::string(reinterpret_cast<const char*>(cell),
                         strnlen(reinterpret_cast<const char*>(cell), c.width));
    case CT_VARCHAR2:
    case CT_VARBIN2: {
      // The cell starts with a two-byte length and the bytes follow at offset 2: a length of 3
      // before "abc" gives "abc", whatever lies after it.
      uint16_t n;
      std::memcpy(&n, cell, 2);
      return std::string(reinterpret_cast<const char*>(cell) + 2, n);
    }
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      // The cell holds a pointer and a length instead of the bytes. The returned string is a copy,
      // so it outlives the RS_Free in FetchAll.
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      return lc.data ? std::string(lc.data, lc.length) : std::string();
    }
    case CT_TINYINT:
      // The signed cast makes a byte of 0xFF read as "-1" and not "255".
      return std::to_string(static_cast<int8_t>(cell[0]));
    case CT_SMALLINT: {
      int16_t v;
      std::memcpy(&v, cell, 2);
      return std::to_string(v);
    }
    case CT_INTEGER: {
      int32_t v;
      std::memcpy(&v, cell, 4);
      return std::to_string(v);
    }
    case CT_DOUBLE: {
      double v;
      std::memcpy(&v, cell, 8);
      // %g keeps six significant digits, so 1234567 comes out as "1.23457e+06".
      std::snprintf(b, sizeof b, "%g", v);
      return b;
    }
    case CT_TIMESTAMP: {
      RsTimestamp t;
      std::memcpy(&t, cell, sizeof t);
      // The fraction is printed as a bare number, neither padded nor scaled, so a whole second
      // ends in ".0".
      std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%u", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.fraction);
      return b;
    }
    default:
      return "?" + std::to_string(c.type);
  }
}

// A parameter row set: one column per (type, width), rows rows, cells NULL.
inline RowSet* Params(std::vector<std::pair<int32_t, uint32_t>> columns, uint16_t rows) {
  // The caller owns the returned row set. Types and widths go in before RS_AllocRows, which is
  // given nothing but the row set and the row count to size the cells from.
  RowSet* rs = RS_New();
  RS_Init(rs, static_cast<uint16_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    rs->columns[i].type = columns[i].first;
    RS_CellWidth(columns[i].first, columns[i].second, &rs->columns[i].width);
  }
  rs->columnCount = static_cast<uint16_t>(columns.size());
  RS_AllocRows(rs, rows);
  rs->rowCount = rows;
  return rs;
}

inline void SetTimestamp(RowSet* rs, uint16_t row, uint16_t col, RsTimestamp ts) {
  std::memcpy(RS_Cell(rs, row, col), &ts, sizeof ts);
  // Cells from Params start as NULL, so without clearing the indicator the stored value would
  // still read as NULL.
  rs->columns[col].indicators[row] = 0;
}

class OraDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first because FixtureRoot also sets VTR_SIM_ROOT, which must be in place before
    // the driver is used.
    ASSERT_FALSE(FixtureRoot().empty());
    ::unsetenv("MULTIPLEX_LDA");
    ora_Reset();
    sim::Faults::Clear();
    sim::Trace::ClearRecent();
    ASSERT_EQ(ora_InitEngine(&engine_), ERR_SUCCESS);
    ops_ = engine_.ops;
    AllocEnvArgs args{};
    ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
  }
  void TearDown() override {
    // Faults go first so that one left armed by a test cannot hit the calls made while ora_Reset
    // closes down. The login count after the reset then shows any login left behind.
    sim::Faults::Clear();
    ora_Reset();
    EXPECT_EQ(ora_LiveLogins(), 0u);
    ::unsetenv("MULTIPLEX_LDA");
  }

  ErrorCode Connect(const char* user, const char* password, const char* db, ConnHandle* out,
                    const char* options = nullptr, int32_t readOnly = 0) {
    ConnectParams p{};
    // ConnectParams takes writable strings, hence the copies, which are freed below whether or not
    // the connect succeeds. A null argument stays null.
    p.user = user ? ut_TryStrDup(user) : nullptr;
    p.password = password ? ut_TryStrDup(password) : nullptr;
    p.database = db ? ut_TryStrDup(db) : nullptr;
    p.options = options ? ut_TryStrDup(options) : nullptr;
    p.readOnly = readOnly;
    ErrorCode rc = ops_->Connect(env_, &p, out);
    for (char** t : {&p.user, &p.password, &p.database, &p.options}) ut_Free(*t);
    return rc;
  }
  ConnHandle Scott(int32_t readOnly = 0) {
    ConnHandle c = 0;
    // A failed connect yields no connection handle, so its messages are read from the environment.
    EXPECT_EQ(Connect("SCOTT", "TIGER", "T1", &c, nullptr, readOnly), ERR_SUCCESS)
        << Messages(env_);
    return c;
  }
  CursorHandle Cursor(ConnHandle conn) {
    CursorHandle c = 0;
    EXPECT_EQ(ops_->Cursor(conn, &c), ERR_SUCCESS);
    return c;
  }
  ErrorCode Run(CursorHandle c, const std::string& sql) {
    ErrorCode rc = ops_->Prepare(c, sql.c_str());
    // The code may come from either step, since a failed prepare skips the execute.
    return rc == ERR_SUCCESS ? ops_->Execute(c) : rc;
  }
  std::string Messages(Handle h) { return DrvTestMessages(ops_, h); }
  // Fetches blocks of `block` rows until an empty one; the rows as texts.
  std::vector<std::vector<std::string>> FetchAll(CursorHandle c, uint16_t block,
                                                 std::vector<uint16_t>* sizes = nullptr) {
    std::vector<std::vector<std::string>> rows;
    for (int guard = 0; guard < 1000; ++guard) {
      RowSet rs{};
      ErrorCode rc = ops_->Fetch(c, block, &rs);
      EXPECT_EQ(rc, ERR_SUCCESS) << Messages(c);
      // The closing empty block is recorded too: three rows in blocks of two give sizes 2, 1, 0.
      if (sizes) sizes->push_back(rs.rowCount);
      DrvTestAppendRows(rs, &rows, CellText);
      uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (n == 0 || rc != ERR_SUCCESS) break;
    }
    return rows;
  }
  uint32_t RowCount(CursorHandle c) {
    char buffer[8] = {};
    uint16_t n = 0;
    EXPECT_EQ(ops_->GetInfo(c, INFO_ROW_COUNT, buffer, sizeof buffer, &n), ERR_SUCCESS);
    return static_cast<uint32_t>(INFO_GetInt(buffer));
  }
  int TraceCount(const std::string& call) {
    int n = 0;
    // rfind from position 0 matches only at the start of the line, and the added parenthesis keeps
    // a name from matching a longer one that begins with it.
    for (const std::string& line : sim::Trace::Recent()) n += line.rfind(call + "(", 0) == 0;
    return n;
  }

  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
};

}  // namespace vtr::oratest
