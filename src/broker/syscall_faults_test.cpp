// syscall_faults_test.cpp - the broker's agent start and its TCP listener when the system
// calls under them fail or are interrupted: one case a fault, injected through the table of
// platform/os_calls.h into the real spawn path and the real listener. The start answers the
// agent or a clear failure, leaves no process it does not watch and no descriptor open; the
// listener serves the next client whatever became of the one that met the fault.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <thread>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/security.h"
#include "broker/transports.h"
#include "platform/testing/log_capture.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/testkit.h"
#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "rpc/netaddr.h"
#include "rpc/svc.h"
#include "rpc/svc_testutil.h"
#include "util/env.h"
#include "util/log.h"

namespace vtr::broker_syscall_faults {
namespace {

using test::OsCall;
using test::OsFaultRule;
using test::OsFaults;

constexpr int kSettleMs = 10000;  // bound of a wait for a process or a connection to go

// --- agent start ----------------------------------------------------------------------------

struct StartFault {
  const char* name;
  OsCall call;
  int error;
  const char* program;  // what is started (a missing one: the child reports its exec)
  bool started;         // SpawnProcess answers 0 and the process is watched
};

const StartFault kStartFaults[] = {
    {"NoProcessSlot", OsCall::kVforkRun, EAGAIN, "/bin/sleep", false},
    {"NoMemoryForTheProcess", OsCall::kVforkRun, ENOMEM, "/bin/sleep", false},
    {"NoDescriptorForTheReportPipe", OsCall::kPipe, EMFILE, "/bin/sleep", false},
    {"NoFileForTheReportPipe", OsCall::kPipe, ENFILE, "/bin/sleep", false},
    {"ReportReadInterrupted", OsCall::kRead, EINTR, "/bin/sleep", true},
    {"ReapOfAFailedExecInterrupted", OsCall::kWaitPid, EINTR, "/nonexistent/agent", false},
};

void PrintTo(const StartFault& f, std::ostream* os) { *os << f.name; }

class AgentStart : public ::testing::TestWithParam<StartFault> {
 protected:
  void SetUp() override {
    ResetAgentBook();
    ASSERT_EQ(InitTaskMonitors(), 0);
    InitStartupIdentity(&identity_);
    fds_ = test::OpenFdCount();
  }
  void TearDown() override {
    TerminateAllAgents();
    EXPECT_TRUE(test::WaitFor([] { return MonitoredProcessCount() == 0; }, kSettleMs));
    StopTaskMonitors();
    ResetAgentBook();
  }
  LogCapture log_{LOG_ERROR};
  LogonIdentity identity_;
  int fds_ = 0;
};

TEST_P(AgentStart, AnswersTheAgentOrAClearFailureAndLeavesNothingBehind) {
  const StartFault& f = GetParam();
  pid_t pid = 0;
  int rc;
  {
    OsFaults faults;
    OsFaultRule rule;
    rule.call = f.call;
    rule.error = f.error;
    rule.thread = test::ThisThread();
    faults.Arm(rule);
    rc = SpawnProcess(f.program, {"agent", "30"}, ut_EnvCopy(), nullptr, "t", identity_, &pid);
    EXPECT_EQ(faults.Fired(f.call), 1u) << "the fault never came";
  }
  if (f.started) {
    EXPECT_EQ(rc, 0);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(MonitoredProcessCount(), 1);
    EXPECT_TRUE(IsProcessRunning(pid));
    TerminateAllAgents();
    EXPECT_TRUE(test::WaitFor([] { return MonitoredProcessCount() == 0; }, kSettleMs));
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(MonitoredProcessCount(), 0);
    // The log names what could not be started.
    EXPECT_NE(log_.Text().find("unable to start"), std::string::npos) << log_.Text();
  }
  // No child of the broker is left unwatched, running or unreaped.
  EXPECT_TRUE(test::WaitFor([] { return test::ProcChildren(::getpid()).empty(); }, kSettleMs));
  // None left open (the monitor threads may still have held one of their own at the count).
  EXPECT_TRUE(test::WaitFor([this] { return test::OpenFdCount() <= fds_; }, kSettleMs))
      << test::OpenFdCount() << " descriptors, " << fds_ << " before";
}

INSTANTIATE_TEST_SUITE_P(OneFault, AgentStart, ::testing::ValuesIn(kStartFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// --- the broker's TCP listener ------------------------------------------------------------

constexpr uint32_t kProg = 0x20000C48;
constexpr int kCallMs = 4000;

void Answer(SvcRequest* rq, SvcTransport* xprt) {
  int32_t v = 0;
  if (rq->rq_proc != 1 || !svc_getargs(xprt, XdrProc<xdr_int>, &v)) {
    svcerr_decode(xprt);
    return;
  }
  int32_t r = v + 1;
  svc_sendreply(xprt, XdrProc<xdr_int>, &r);
}

struct ListenerFault {
  const char* name;
  OsCall call;
  int error;
  int32_t status;  // what the first client's call answers
};

const ListenerFault kListenerFaults[] = {
    {"AcceptOutOfDescriptors", OsCall::kAccept, EMFILE, RPC_CANTRECV},
    {"AcceptOutOfFiles", OsCall::kAccept, ENFILE, RPC_CANTRECV},
    {"AcceptInterrupted", OsCall::kAccept, EINTR, RPC_SUCCESS},
    {"AcceptAborted", OsCall::kAccept, ECONNABORTED, RPC_SUCCESS},
    {"AcceptNothingThere", OsCall::kAccept, EAGAIN, RPC_SUCCESS},
    {"ReceiveReset", OsCall::kRecv, ECONNRESET, RPC_CANTRECV},
    {"ReceiveFails", OsCall::kRecv, EIO, RPC_CANTRECV},
    {"ReceiveInterrupted", OsCall::kRecv, EINTR, RPC_SUCCESS},
    {"ReplyBrokenPipe", OsCall::kSend, EPIPE, RPC_CANTRECV},
    {"ReplyBufferFull", OsCall::kSend, EAGAIN, RPC_SUCCESS},
    {"PollInterrupted", OsCall::kPoll, EINTR, RPC_SUCCESS},
};

void PrintTo(const ListenerFault& f, std::ostream* os) { *os << f.name; }

// The broker's own stream listener (its policy: keep-alive, the stall bound, the table
// limit) served by the server loop in a thread.
class BrokerListener : public ::testing::TestWithParam<ListenerFault> {
 protected:
  void SetUp() override {
    svc_ResetServices();
    SvcTransport* xprt = brk_svctcp_create(-1, 0, 0);
    ASSERT_NE(xprt, nullptr);
    ASSERT_TRUE(svc_register(xprt, kProg, 1, Answer, 0));
    port_ = xprt->xp_port;
    ASSERT_TRUE(loop_.Start(kSettleMs));
    ASSERT_EQ(Call(), RPC_SUCCESS);  // what the listener holds for good is open now
    ASSERT_TRUE(test::WaitFor([] { return svc_TransportCount() == 1; }, kSettleMs));
    fds_ = test::OpenFdCount();
  }
  void TearDown() override {
    loop_.Stop();
  }
  int32_t Call() {
    RpcClient* cl = test::LoopbackTcpClient(port_, kProg, 1);
    if (!cl) return -1;
    int32_t v = 41, r = 0;
    int32_t status = clnt_call(cl, 1, XdrProc<xdr_int>, &v, XdrProc<xdr_int>, &r,
                               clnt_MsTimeval(kCallMs));
    if (status == RPC_SUCCESS && r != 42) status = -2;
    clnt_destroy(cl);
    return status;
  }
  uint16_t port_ = 0;
  int fds_ = 0;
  test::SvcLoopThread loop_;
};

TEST_P(BrokerListener, TheClientGetsItsAnswerOrAClearErrorAndTheNextIsServed) {
  const ListenerFault& f = GetParam();
  {
    OsFaults faults;
    OsFaultRule rule;
    rule.call = f.call;
    rule.error = f.error;
    rule.thread = loop_.Tid();
    faults.Arm(rule);
    const int32_t status = Call();
    EXPECT_EQ(faults.Fired(f.call), 1u) << "the fault never came";
    EXPECT_EQ(status, f.status) << clnt_sperrno(static_cast<clnt_stat>(status));
  }
  EXPECT_EQ(Call(), RPC_SUCCESS);
  EXPECT_TRUE(test::WaitFor(
      [this] { return svc_TransportCount() == 1 && test::OpenFdCount() == fds_; }, kSettleMs))
      << svc_TransportCount() << " transports, " << test::OpenFdCount() << " descriptors, "
      << fds_ << " before";
}

INSTANTIATE_TEST_SUITE_P(OneFault, BrokerListener, ::testing::ValuesIn(kListenerFaults),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vtr::broker_syscall_faults
