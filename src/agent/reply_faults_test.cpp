// reply_faults_test.cpp - the agent's reply path when the system calls under it fail, are
// interrupted or move fewer bytes: the agent's own TCP transport (agent_InstallTransport)
// and dispatcher over the fake driver, served by the server loop in a thread, called by
// the project's client; one case a fault, injected through the table of
// platform/os_calls.h into the agent's calls. The client gets the whole answer or a clear
// error within its time-out, never part of an answer; the agent serves the next client and
// keeps no descriptor of the one that failed.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <thread>

#include "agent/agent_main.h"
#include "agent/dispatch.h"
#include "driver/engine.h"
#include "driver/sqlstate.h"
#include "driver/fake/fake_driver.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/testkit.h"
#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "rpc/svc.h"
#include "rpc/svc_testutil.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr::agent_reply_faults {
namespace {

using test::OsCall;
using test::OsFaultRule;
using test::OsFaults;

constexpr int kCallMs = 4000;
constexpr int kSettleMs = 10000;
constexpr uint32_t kNoPort = 0xFFFFFFFFu;  // agent_InstallTransport: no listener

struct ReplyFault {
  const char* name;
  OsCall call;
  int error;        // 0: a short transfer of maxBytes
  size_t maxBytes;
  uint32_t nth;     // > 1 for a send: the sends before it move a few bytes each
  uint32_t times;   // 0: every call from the nth on
  int32_t status;
};

const ReplyFault kReplyFaults[] = {
    {"SendBufferFull", OsCall::kSend, EAGAIN, 0, 1, 2, RPC_SUCCESS},
    {"SendInterrupted", OsCall::kSend, EINTR, 0, 1, 2, RPC_SUCCESS},
    {"SendTwoBytesAtATime", OsCall::kSend, 0, 2, 1, 0, RPC_SUCCESS},
    {"RecvOneByteAtATime", OsCall::kRecv, 0, 1, 1, 0, RPC_SUCCESS},
    {"RecvInterrupted", OsCall::kRecv, EINTR, 0, 1, 2, RPC_SUCCESS},
    {"SendBrokenPipe", OsCall::kSend, EPIPE, 0, 1, 1, RPC_CANTRECV},
    {"SendResetMidAnswer", OsCall::kSend, ECONNRESET, 0, 2, 1, RPC_CANTRECV},
    {"RecvReset", OsCall::kRecv, ECONNRESET, 0, 1, 1, RPC_CANTRECV},
};

void PrintTo(const ReplyFault& f, std::ostream* os) { *os << f.name; }

class AgentReplies : public ::testing::TestWithParam<ReplyFault> {
 protected:
  void SetUp() override {
    fake_Reset();
    ASSERT_EQ(DRV_InitEngine(&engine_, fake_Ops()), ERR_SUCCESS);
    agent_SetEngine(&engine_);
    svc_ResetServices();
    const uint32_t port = agent_InstallTransport("tcp", &agent_Dispatch);
    ASSERT_NE(port, kNoPort);
    port_ = static_cast<uint16_t>(port);
    ASSERT_TRUE(loop_.Start(kSettleMs));
    // The answer without a fault, and what the agent holds for good open before the count.
    ASSERT_EQ(Call(&expected_), RPC_SUCCESS);
    ASSERT_TRUE(test::WaitFor([] { return svc_TransportCount() == 1; }, kSettleMs));
    fds_ = test::OpenFdCount();
  }
  void TearDown() override {
    loop_.Stop();
    agent_SetEngine(nullptr);
    fake_Reset();
  }
  // RPC_GetInfo over a new connection: the status; the answer's code in *code.
  int32_t Call(int32_t* code) {
    RpcClient* cl = test::LoopbackTcpClient(port_, VTR_PROGRAM, AGENT_VERSION);
    if (!cl) return -1;
    HandleLong args{0, 6};
    InfoResult result{};
    int32_t status = clnt_call(cl, AGENT_GETINFO, XdrProc<xdr_HandleLong>, &args,
                               XdrProc<xdr_InfoResult>, &result, clnt_MsTimeval(kCallMs));
    *code = result.code;
    xdr_free(XdrProc<xdr_InfoResult>, &result);
    clnt_destroy(cl);
    return status;
  }
  DbEngine engine_{};
  uint16_t port_ = 0;
  int fds_ = 0;
  int32_t expected_ = 0;
  test::SvcLoopThread loop_;
};

TEST_P(AgentReplies, TheClientGetsTheWholeAnswerOrAClearErrorAndTheNextIsServed) {
  const ReplyFault& f = GetParam();
  {
    OsFaults faults;
    OsFaultRule rule;
    rule.call = f.call;
    rule.error = f.error;
    rule.maxBytes = f.maxBytes;
    rule.nth = f.nth;
    rule.times = f.times;
    rule.thread = loop_.Tid();
    if (f.nth > 1) {
      OsFaultRule cut = rule;
      cut.error = 0;
      cut.maxBytes = 6;
      cut.nth = 1;
      cut.times = f.nth - 1;
      faults.Arm(cut);
    }
    faults.Arm(rule);
    int32_t code = -12345;
    const int32_t status = Call(&code);
    EXPECT_GT(faults.Fired(f.call), 0u) << "the fault never came";
    EXPECT_EQ(status, f.status) << clnt_sperrno(static_cast<clnt_stat>(status));
    if (f.status == RPC_SUCCESS) {
      EXPECT_EQ(code, expected_) << "the answer is the agent's";
    }
  }
  int32_t code = 0;
  EXPECT_EQ(Call(&code), RPC_SUCCESS);
  EXPECT_EQ(code, expected_);
  EXPECT_TRUE(test::WaitFor(
      [this] { return svc_TransportCount() == 1 && test::OpenFdCount() == fds_; }, kSettleMs))
      << svc_TransportCount() << " transports, " << test::OpenFdCount() << " descriptors, "
      << fds_ << " before";
}

INSTANTIATE_TEST_SUITE_P(OneFault, AgentReplies, ::testing::ValuesIn(kReplyFaults),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vtr::agent_reply_faults
