// syscall_faults_test.cpp - the broker's agent start and its TCP listener when the system
// calls under them fail or are interrupted: one case a fault, injected through the table of
// platform/os_calls.h into the real spawn path and the real listener. The start answers the
// agent or a clear failure, leaves no process it does not watch and no descriptor open; the
// listener serves the next client whatever became of the one that met the fault; a
// connection whose keep-alive is refused is served and the log says so; the network-only
// rulebook copy of a client's agent that cannot be written or put in place is a clear error
// that leaves the last copy as it was and no temporary file behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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
#include "util/ini.h"
#include "util/log.h"
#include "util/testing/temp_dir.h"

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
  int32_t status;                // what the first client's call answers
  uint32_t nth = 1;              // which of the server's calls of the kind fails
  const char* logged = nullptr;  // what the log then says (a warning), if anything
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
    // The accepted socket's options: keep-alive first, its timing next, no delay last. The
    // connection is served without them; a peer that vanishes is then not found, and the
    // log says so.
    {"KeepAliveRefused", OsCall::kSetSockOpt, ENOPROTOOPT, RPC_SUCCESS, 1, "keep-alive refused"},
    {"KeepAliveTimingRefused", OsCall::kSetSockOpt, EINVAL, RPC_SUCCESS, 2,
     "keep-alive timing refused"},
    {"KeepAliveProbesRefused", OsCall::kSetSockOpt, EINVAL, RPC_SUCCESS, 4,
     "keep-alive timing refused"},
    {"NoDelayRefused", OsCall::kSetSockOpt, EINVAL, RPC_SUCCESS, 5},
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
  LogCapture log_{LOG_WARNING};
};

TEST_P(BrokerListener, TheClientGetsItsAnswerOrAClearErrorAndTheNextIsServed) {
  const ListenerFault& f = GetParam();
  {
    OsFaults faults;
    OsFaultRule rule;
    rule.call = f.call;
    rule.error = f.error;
    rule.nth = f.nth;
    rule.thread = loop_.Tid();
    faults.Arm(rule);
    const long mark = log_.Mark();
    const int32_t status = Call();
    EXPECT_EQ(faults.Fired(f.call), 1u) << "the fault never came";
    EXPECT_EQ(status, f.status) << clnt_sperrno(static_cast<clnt_stat>(status));
    if (f.logged) {
      const std::string said = log_.Since(mark);
      EXPECT_NE(said.find(f.logged), std::string::npos) << said;
      EXPECT_NE(said.find(std::strerror(f.error)), std::string::npos) << said;
    }
  }
  EXPECT_EQ(Call(), RPC_SUCCESS);
  EXPECT_TRUE(test::WaitFor(
      [this] { return svc_TransportCount() == 1 && test::OpenFdCount() == fds_; }, kSettleMs))
      << svc_TransportCount() << " transports, " << test::OpenFdCount() << " descriptors, "
      << fds_ << " before";
}

INSTANTIATE_TEST_SUITE_P(OneFault, BrokerListener, ::testing::ValuesIn(kListenerFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// --- the network-only rulebook copy -------------------------------------------------------

// A run folder of the test's own and a rulebook with a network section; the copies are for
// the broker's own user (a logged-on identity, as OpsysLogin gives it).
class RulebookCopy : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    run_ = Path("run");
    ASSERT_EQ(ut_SetEnv("VTR_RUN_DIR", run_.c_str()), 0);
    identity_.loggedOn = true;
    identity_.uid = ::geteuid();
    identity_.gid = ::getegid();
    copy_ = run_ + "/rulebook-" + std::to_string(identity_.uid) + ".ini";
  }
  void TearDown() override {
    ut_SetEnv("VTR_RUN_DIR", nullptr);
    TempDirTest::TearDown();
  }
  // A reader of a rulebook whose TCP port is `port`.
  IniReader* Rulebook(int port) {
    IniReader* reader = nullptr;
    const std::string path = Write("rulebook-" + std::to_string(port) + ".ini",
                                   "[Protocol TCP]\nPort = " + std::to_string(port) +
                                       "\n[Agent]\nProgram = agent\nPassword = not-copied\n");
    EXPECT_EQ(ini_Open(&reader, path.c_str()), 0);
    return reader;
  }
  // The names in the run folder, sorted.
  std::vector<std::string> RunFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(run_, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string run_, copy_;
  LogonIdentity identity_;
};

struct CopyFault {
  const char* name;
  OsCall call;
  int error;
  const char* names;  // the file the log names: the copy, or the temporary one
};

const CopyFault kCopyFaults[] = {
    {"RenameOverTheLastCopyFails", OsCall::kRename, EIO, "rulebook-"},
    {"RenameOutOfSpace", OsCall::kRename, ENOSPC, "rulebook-"},
    {"RenameRefused", OsCall::kRename, EACCES, "rulebook-"},
    {"TemporaryCopyCannotBeGivenToTheUser", OsCall::kFchown, EPERM, ".rulebook-"},
};

void PrintTo(const CopyFault& f, std::ostream* os) { *os << f.name; }

class RulebookCopyFaults : public RulebookCopy, public ::testing::WithParamInterface<CopyFault> {};

TEST_P(RulebookCopyFaults, AFailedCopyIsAClearErrorAndLeavesTheLastCopyAsItWas) {
  const CopyFault& f = GetParam();
  IniReader* before = Rulebook(1600);
  IniReader* after = Rulebook(1700);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  std::string path;
  ASSERT_EQ(NetworkRulebookFor(before, identity_, &path), 0);
  ASSERT_EQ(path, copy_);
  const std::string last = Slurp(copy_);
  ASSERT_NE(last.find("Port = 1600"), std::string::npos) << last;
  EXPECT_EQ(last.find("not-copied"), std::string::npos) << "an agent section was copied";
  const int fds = test::OpenFdCount();
  {
    LogCapture log(LOG_ERROR);
    OsFaults faults;
    faults.Arm(test::FailNextHere(f.call, f.error));
    std::string failed = "untouched";
    EXPECT_EQ(NetworkRulebookFor(after, identity_, &failed), -1);
    EXPECT_EQ(faults.Fired(f.call), 1u) << "the fault never came";
    EXPECT_EQ(failed, "untouched");  // no path handed out for an agent to read
    const std::string said = log.Text();
    EXPECT_NE(said.find("unable to write the network rulebook " + run_ + "/" + f.names),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(std::strerror(f.error)), std::string::npos) << said;
  }
  EXPECT_EQ(Slurp(copy_), last) << "the last copy changed";
  EXPECT_EQ(RunFiles(),
            std::vector<std::string>{"rulebook-" + std::to_string(identity_.uid) + ".ini"})
      << "a temporary copy was left";
  EXPECT_EQ(test::OpenFdCount(), fds);
  // The next copy, the fault gone, takes the rulebook as it is now.
  ASSERT_EQ(NetworkRulebookFor(after, identity_, &path), 0);
  EXPECT_NE(Slurp(copy_).find("Port = 1700"), std::string::npos) << Slurp(copy_);
  ini_Close(before);
  ini_Close(after);
}

INSTANTIATE_TEST_SUITE_P(OneFault, RulebookCopyFaults, ::testing::ValuesIn(kCopyFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A run folder that cannot be made, read or set to its mode stops the copy, and the reason
// says what the folder must be and what went wrong; nothing is written.
TEST_F(RulebookCopy, ARunFolderThatCannotServeIsNamedWithWhatWentWrong) {
  struct Case {
    const char* name;
    bool exists;  // the folder is there already (mode 0700)
    OsCall call;
    int error;
    const char* says;
  } cases[] = {
      {"cannot be made", false, OsCall::kMkdir, EACCES, "it does not exist and cannot be made"},
      {"cannot be looked at", true, OsCall::kLstat, EIO, ""},
      {"mode cannot be set", true, OsCall::kChmod, EPERM, "its mode cannot be set to 0711"},
  };
  IniReader* reader = Rulebook(1600);
  ASSERT_NE(reader, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(run_, ec);
    if (c.exists) ASSERT_EQ(::mkdir(run_.c_str(), 0700), 0);
    OsFaults faults;
    faults.Arm(test::FailNextHere(c.call, c.error));
    const std::string problem = RunFolderProblem();
    EXPECT_EQ(faults.Fired(c.call), 1u) << "the fault never came";
    EXPECT_NE(problem.find("the run folder " + run_ + " must be a folder of the broker's user"),
              std::string::npos)
        << problem;
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_NE(problem.find(std::strerror(c.error)), std::string::npos) << problem;
    faults.Clear();
    faults.Arm(test::FailNextHere(c.call, c.error));
    std::string path;
    EXPECT_EQ(NetworkRulebookFor(reader, identity_, &path), -1);
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(RunFiles().empty());
  }
  ini_Close(reader);
}

}  // namespace
}  // namespace vtr::broker_syscall_faults
