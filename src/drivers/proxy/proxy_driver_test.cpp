// proxy_driver_test.cpp - the proxy's driver on its own: how the agent composes it (the
// remote driver's table, the cursor layer leaving it as it is), the missing host refused
// before any lookup with its text handed out once, the far side's refusal kept on the
// environment, the network error sink, and SetPos leaving nothing behind.
#include "drivers/proxy/proxy_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "agent/agent_main.h"
#include "agent/procs.h"
#include "client/remote_driver.h"
#include "driver/errors.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

class ProxyDriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    proxy_Reset();
    RemoteDriverShutdown();
    SetNetErrorSink(nullptr);
    agent_SetEngine(nullptr);
    net_ConfigReset();
    ut_SetEnv("VTR_TIMEOUT_SCALE", nullptr);
  }
  // Settings from a file of the test.
  void Settings(const std::string& text) {
    char path[] = "/tmp/vtr_proxy_settings_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = ::fdopen(fd, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    net_ConfigReset();
    net_ConfigRead(path);
    std::remove(path);
  }
  // The messages GetErrors hands out for a handle, one string each, and its native code.
  static std::vector<std::string> Messages(Handle h, int32_t* native = nullptr) {
    MessageList list{};
    EXPECT_EQ(proxy_Ops()->GetErrors(h, &list), ERR_SUCCESS);
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.count; ++i) out.push_back(list.texts[i] ? list.texts[i] : "");
    if (native) *native = list.nativeCode;
    ERR_FreeMessageList(&list);
    return out;
  }
};

// The agent composes its engine the same way for every driver: the cursor layer over the
// driver's table. The proxy registers no cursor table, so its table stays.
TEST_F(ProxyDriverTest, RegistersTheRemoteDriverWithoutACursorLayer) {
  const AgentDriver driver{kProxyTitle, &proxy_Ops, &proxy_InitEngine};
  DbEngine engine{};
  ASSERT_EQ(agent_ComposeEngine(driver, &engine), ERR_SUCCESS);
  EXPECT_EQ(agent_Engine(), &engine);
  EXPECT_EQ(engine.ops, proxy_Ops());
  EXPECT_EQ(engine.cursors, nullptr);
  // Scrolling goes to the far agent: slot 36 is the remote driver's, as is every slot the
  // proxy does not wrap.
  EXPECT_EQ(engine.ops->ExtendedFetch, &DRV_ExtendedFetchRemote);
  EXPECT_NE(engine.ops->SetPos, nullptr);
  EXPECT_EQ(engine.ops->Fetch, &DRV_FetchRemote);
  EXPECT_EQ(engine.ops->Execute, &DRV_ExecuteRemote);
  for (int slot = 0; slot < kDriverSlots; ++slot)
    EXPECT_NE(DRV_SlotAt(engine.ops, slot), nullptr) << "slot " << slot;
  EXPECT_EQ(proxy_InitEngine(nullptr), ERR_S1009);
}

// A section without Host: 53 at once, no name lookup, and the text reaches the broker
// through GetErrors on the environment exactly once. Null and empty host alike.
TEST_F(ProxyDriverTest, ConnectWithoutHostIsRefusedBeforeAnyLookup) {
  for (const char* host : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(host ? "empty host" : "null host");
    EnvHandle env = 0;
    AllocEnvArgs args{};
    ASSERT_EQ(proxy_Ops()->AllocEnv(&args, &env), ERR_SUCCESS);
    ConnectParams p{};
    p.host = const_cast<char*>(host);
    p.serverType = const_cast<char*>("sqlite");
    p.password = const_cast<char*>("pw");
    ConnHandle conn = 77;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(proxy_Ops()->Connect(env, &p, &conn), ERR_08004);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(conn, 0u);
    int32_t native = 0;
    std::vector<std::string> m = Messages(env, &native);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], std::string(kProxyNoHostText) + "[SQLSTATE:08004]");
    EXPECT_EQ(native, ERR_08004);
    EXPECT_TRUE(Messages(env).empty()) << "handed out once";
    EXPECT_EQ(proxy_Ops()->FreeEnv(env), ERR_SUCCESS);
  }
  // An environment that is not live keeps nothing.
  ConnectParams p{};
  ConnHandle conn = 0;
  EXPECT_EQ(proxy_Ops()->Connect(12345, &p, &conn), ERR_08004);
  MessageList list{};
  EXPECT_EQ(proxy_Ops()->GetErrors(12345, &list), ERR_S1009);
}

// A far broker that does not answer: the connect fails in its time-out, and the
// environment - which has no agent - answers the failure's text without a call.
TEST_F(ProxyDriverTest, FailedFarConnectLeavesItsTextOnTheEnvironment) {
  ut_SetEnv("VTR_TIMEOUT_SCALE", "5");  // the port query's wait, shortened
  Settings("[Protocol TCP]\nBrokerPort = 9\n[Communications]\nShowErrors = No\n");
  EnvHandle env = 0;
  AllocEnvArgs args{};
  ASSERT_EQ(proxy_Ops()->AllocEnv(&args, &env), ERR_SUCCESS);
  ConnectParams p{};
  p.host = const_cast<char*>("127.0.0.3");
  p.serverType = const_cast<char*>("sqlite");
  ConnHandle conn = 0;
  EXPECT_EQ(proxy_Ops()->Connect(env, &p, &conn), ERR_08S01);
  int32_t native = 0;
  std::vector<std::string> m = Messages(env, &native);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("127.0.0.3"), std::string::npos) << m[0];
  EXPECT_NE(m[0].find("[SQLSTATE:08S01]"), std::string::npos) << m[0];
  EXPECT_NE(native, 0);
  EXPECT_TRUE(Messages(env).empty());
  EXPECT_EQ(proxy_Ops()->FreeEnv(env), ERR_SUCCESS);
}

// The network error sink: one line on standard error only when ShowErrors is on, with the
// control characters of the outside text escaped; it returns at once either way.
TEST_F(ProxyDriverTest, NetErrorTextGoesToStandardErrorOnlyWithShowErrors) {
  struct Case {
    const char* settings;
    bool shown;
  } cases[] = {
      {"[Communications]\nShowErrors = Yes\n", true},
      {"[Communications]\nShowErrors = No\n", false},
      {"", true},  // the default is on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    ::testing::internal::CaptureStderr();
    proxy_ShowNetError("far agent gone\nforged line");
    proxy_ShowNetError(nullptr);
    proxy_ShowNetError("");
    std::string err = ::testing::internal::GetCapturedStderr();
    if (c.shown)
      EXPECT_EQ(err, "Vantorel PROXY Agent: far agent gone\\nforged line\n");
    else
      EXPECT_EQ(err, "");
  }
}

// SetPos frees what the dispatcher handed it on every path: here the refusal of a handle
// that is not live (under the sanitizers a leak fails the test).
TEST_F(ProxyDriverTest, SetPosFreesItsValuesOnEveryPath) {
  RowSet* values = RS_New();
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(RS_Init(values, 1), ERR_SUCCESS);
  auto* columns = static_cast<uint16_t*>(ut_TryCalloc(2, sizeof(uint16_t)));
  ASSERT_NE(columns, nullptr);
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(proxy_Ops()->SetPos(4242, 1, 0, 0, &statuses, &count, values, columns, 2), ERR_S1009);
  EXPECT_EQ(statuses, nullptr);
  EXPECT_EQ(proxy_Ops()->SetPos(4242, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, 0), ERR_S1009);
}

}  // namespace
}  // namespace vtr
