// exec_testkit.h - what the statement-handler tests share: the fake driver's table as a
// copy whose slots a test may replace (TestOps), installed with the callee owning the
// parameter row sets, so the fake keeps the last one for inspection; helpers that make a
// ready statement, act as the dispatcher (clearing the error before a call) and read every
// diagnostic of a handle through cli_Error.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/diag.h"
#include "client/exec.h"
#include "client/test_fixture.h"

namespace vtr {

struct DiagRecord {
  std::string state;
  std::string text;
  SQLINTEGER native;
};

inline DriverOps& TestOps() {
  static DriverOps ops{};
  return ops;
}

inline ErrorCode TestDriverInit(DbEngine* engine, const SessionOps**) {
  engine->ops = &TestOps();
  return ERR_SUCCESS;
}

class StmtFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    TestOps() = *fake_Ops();
    cli_SetDriverInit(&TestDriverInit);
  }

  // A statement on a connected connection (capabilities as the fake is set up).
  Stmt* Ready() {
    conn_ = Connected();
    return NewStmt(conn_);
  }
  // What the dispatcher does before every call: the object's error starts at 0.
  static Stmt* Begin(Stmt* stmt) { return StmtFromHandle(stmt->handle); }

  // Every diagnostic of a statement, connection or environment, oldest first.
  static std::vector<DiagRecord> Diags(Handle henv, Handle hdbc, Handle hstmt) {
    std::vector<DiagRecord> out;
    for (int guard = 0; guard < 100; ++guard) {
      SQLCHAR state[6] = {};
      SQLCHAR text[1024] = {};
      SQLINTEGER native = -7;
      SQLSMALLINT length = 0;
      int16_t rc = cli_Error(henv, hdbc, hstmt, state, &native, text, sizeof text, &length);
      if (rc == kRcNoData) break;
      EXPECT_TRUE(rc == kRcSuccess || rc == kRcSuccessInfo) << rc;
      if (rc != kRcSuccess && rc != kRcSuccessInfo) break;
      out.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(text), native});
    }
    return out;
  }
  static std::vector<DiagRecord> Diags(const Stmt* stmt) { return Diags(0, 0, stmt->handle); }
  // The SQLSTATE of the statement's last diagnostic ("" when none).
  static std::string LastState(const Stmt* stmt) {
    auto d = Diags(stmt);
    return d.empty() ? std::string() : d.back().state;
  }

  Conn* conn_ = nullptr;
};

// An 8-byte output pre-filled with a pattern, to see how many bytes a handler wrote.
inline constexpr uint64_t kSentinel = 0xDEADBEEFDEADBEEFull;

}  // namespace vtr
