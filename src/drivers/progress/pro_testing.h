// pro_testing.h - the in-process fixture of the Progress driver's unit tests: the SPORTS
// database copied for each test from its fixture template (pro_driver), the driver registered
// on a fresh engine with one environment, and helpers to connect, run, fetch and read messages.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "driver/fake/drv_testing.h"
#include "driver/fake/road.h"
#include "drivers/progress/pro_internal.h"
#include "engine/faults.h"
#include "engine/root.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr::protest {

using Rows = std::vector<std::vector<std::string>>;

// Gives each test a fresh database root and a newly registered driver, and reaches the driver
// through its operation table ops_. The environment and the shared connection are made on first
// need: Cursor connects through Env if conn_ is still 0. Run prepares, binds and executes a
// statement, FetchAll drains the cursor into rows of text, and Query joins the two and reports a
// failed statement with its messages.
class ProDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = simtest::FreshRoot("pro_driver");
    ASSERT_FALSE(root_.empty());
    ut_SetEnv("VTR_SIM_ROOT", root_.c_str());
    // Values left by the shell or an earlier test would change the driver's behaviour, so they are
    // cleared before it is reset and registered.
    for (const char* v : {"DEADLOCK_TIMEOUT", "TABLEVIEW", "TABLEVIEW_QUALIFIER",
                          "PB_INSERT_LOGICAL", "INSERT_LOGICAL", "PB_UPDATE_LOGICAL",
                          "UPDATE_LOGICAL"})
      ut_SetEnv(v, nullptr);
    pro_Reset();
    ASSERT_EQ(pro_InitEngine(&engine_), ERR_SUCCESS);
    ops_ = engine_.ops;
  }
  void TearDown() override {
    pro_Reset();
    // Faults injected by one test must not reach the next.
    sim::Faults::Clear();
  }
  EnvHandle Env() {
    if (env_ == 0) {
      AllocEnvArgs args{};
      EXPECT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
    }
    return env_;
  }
  ErrorCode Connect(ConnHandle* out, const char* user = "ann", const char* password = "secret",
                    const char* database = "SPORTS", int32_t readOnly = 0) {
    ConnectParams p{};
    // The parameters are copies that live only for the call. The handle goes to out alone; conn_
    // is set only when Cursor passes it in.
    p.user = ut_TryStrDup(user);
    p.password = ut_TryStrDup(password);
    p.database = ut_TryStrDup(database);
    p.readOnly = readOnly;
    ErrorCode rc = ops_->Connect(Env(), &p, out);
    ut_Free(p.user);
    ut_Free(p.password);
    ut_Free(p.database);
    return rc;
  }
  CursorHandle Cursor() {
    // Messages are read from the environment, as a failed connect leaves no connection to ask.
    if (conn_ == 0) EXPECT_EQ(Connect(&conn_), ERR_SUCCESS) << Messages(Env());
    CursorHandle c = 0;
    EXPECT_EQ(ops_->Cursor(conn_, &c), ERR_SUCCESS);
    return c;
  }
  std::string Messages(Handle h, int32_t* native = nullptr) {
    return DrvTestMessages(ops_, h, native);
  }
  ErrorCode Run(CursorHandle c, const std::string& sql, RowSet* values = nullptr) {
    ErrorCode rc = ops_->Prepare(c, sql.c_str());
    if (rc != ERR_SUCCESS) {
      // Run takes over values: it destroys them if Prepare fails, and from SetParams on it no
      // longer frees them.
      if (values) RS_Destroy(values);
      return rc;
    }
    if (values && (rc = ops_->SetParams(c, values)) != ERR_SUCCESS) return rc;
    return ops_->Execute(c);
  }
  // Fetches in blocks of `block` rows until an empty block or a failure (rc then).
  Rows FetchAll(CursorHandle c, uint16_t block = 3, ErrorCode* rc = nullptr) {
    Rows rows;
    // The bound ends the loop even if the driver never returns an empty block. Seven rows in
    // blocks of 3 take four fetches: 3, 3, 1 and 0.
    for (int guard = 0; guard < 10000; ++guard) {
      RowSet rs{};
      ErrorCode r = ops_->Fetch(c, block, &rs);
      if (rc) *rc = r;
      // Rows are added before the result is checked, so those delivered along with a failure are
      // kept.
      DrvTestAppendRows(rs, &rows, RoadCellText);
      // The count is saved because RS_Free comes before the test.
      uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (n == 0 || r != ERR_SUCCESS) break;
    }
    return rows;
  }
  Rows Query(CursorHandle c, const std::string& sql) {
    ErrorCode rc = Run(c, sql);
    EXPECT_EQ(rc, ERR_SUCCESS) << sql << "\n" << Messages(c);
    return rc == ERR_SUCCESS ? FetchAll(c) : Rows{};
  }
  static std::vector<std::string> Column(const Rows& rows, size_t k) {
    std::vector<std::string> out;
    // A row too short for column k gives "?", so the result keeps one entry per row.
    for (const auto& r : rows) out.push_back(k < r.size() ? r[k] : "?");
    return out;
  }
  // A one-row parameter row set: integers, texts (width 30) or NULL (null text of a text column).
  static RowSet* Params(std::vector<std::pair<int32_t, const char*>> cols) {
    std::vector<ColumnDescriptor> d(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      d[i].storageType = cols[i].first;
      // The width is given only for texts; integers leave it 0.
      d[i].storageWidth = cols[i].first == CT_CSTRING ? 30 : 0;
    }
    RowSet* rs = RS_New();
    if (!rs || RS_FromColDescs(d.data(), static_cast<uint16_t>(d.size()), 1, rs) != ERR_SUCCESS)
      return nullptr;
    rs->rowCount = 1;
    for (uint16_t i = 0; i < cols.size(); ++i) {
      // The null test comes first, so atoi and RS_SetString are never given a null text.
      if (cols[i].second == nullptr) {
        RS_SetNull(rs, 0, i);
      } else if (cols[i].first == CT_INTEGER) {
        RS_SetInt(rs, 0, i, std::atoi(cols[i].second));
        rs->columns[i].indicators[0] = 0;
      } else {
        RS_SetString(rs, 0, i, cols[i].second);
        rs->columns[i].indicators[0] = 0;
      }
    }
    return rs;
  }

  std::string root_;
  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
  ConnHandle conn_ = 0;
};

}  // namespace vtr::protest
