// test_fixture.h - the fixture the client library's tests share: the recording fake
// driver installed as the connections' driver, and helpers that make environments,
// connections and connected connections through the handlers. After each test every
// object is freed and the fake driver must hold no environment, connection or cursor.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/connect.h"
#include "client/objects.h"
#include "client/trace.h"
#include "driver/fake/fake_driver.h"

namespace vtr {

// Fills the engine the way the remote driver does, with the fake driver's table and
// LocalSession.
inline ErrorCode FakeClientDriverInit(DbEngine* engine, const SessionOps**) {
  engine->ops = fake_Ops();
  return ERR_SUCCESS;
}

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_Reset();
    cli_SetDriverInit(&FakeClientDriverInit);
    cli_SetDataSourceResolver(nullptr);
  }
  void TearDown() override {
    ClientShutdown();
    cli_SetDriverInit(nullptr);
    cli_SetDataSourceResolver(nullptr);
    cli_TraceAttach(nullptr);
    if (trace_) std::fclose(trace_);
    EXPECT_EQ(fake_LiveObjects(), 0u) << "server objects left behind";
    fake_Reset();
  }

  Envr* NewEnvr() {
    Handle h = 0;
    EXPECT_EQ(AllocEnvHandler(&h), 0);
    EXPECT_NE(h, 0u);
    return EnvrFromHandle(h);
  }
  Conn* NewConn(Envr* envr = nullptr) {
    if (!envr) envr = NewEnvr();
    Handle h = 0;
    EXPECT_EQ(AllocConnectHandler(envr, &h), 0);
    return ConnFromHandle(h);
  }
  Conn* Connected(const std::string& connStr = "DSN=x;UID=u;PWD=p", Envr* envr = nullptr) {
    Conn* conn = NewConn(envr);
    EXPECT_EQ(DriverConnectHandler(conn, nullptr, connStr.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT),
              0);
    EXPECT_EQ(conn->state, kConnConnected);
    return conn;
  }
  Stmt* NewStmt(Conn* conn) {
    Handle h = 0;
    EXPECT_EQ(AllocStmtHandler(conn, &h), 0);
    return StmtFromHandle(h);
  }

  // Traces into a temporary file; Trace() reads back what was written.
  void StartTrace() {
    trace_ = std::tmpfile();
    cli_TraceAttach(trace_);
  }
  std::string Trace() {
    std::string text;
    if (!trace_) return text;
    std::fflush(trace_);
    std::rewind(trace_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, trace_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  FILE* trace_ = nullptr;
};

}  // namespace vtr
