// handshake_faults_test.cpp - the hand-shake of an agent's start when the system calls
// under either end fail or are interrupted: the agent's end (pipe_Serve) in a thread, the
// broker's (pipe_Call) in the test's, one case a fault injected through the table of
// platform/os_calls.h. An interrupted or spurious step is retried and the answer comes; a
// failed one is a clear error at the broker within its bound, never a hang; neither end
// keeps a descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "platform/handshake_channel.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/testkit.h"
#include "util/timeout.h"

namespace vtr::handshake_faults_test {
namespace {

using test::OsCall;
using test::OsFaultRule;
using test::OsFaults;

constexpr int64_t kStepMs = 3000;  // each end's bound; a failed case ends within it

struct HandshakeFault {
  const char* name;
  bool agent;  // the agent's end (its thread); else the broker's
  OsCall call;
  int error;
  bool answered;  // the broker gets the agent's answer
};

const HandshakeFault kHandshakeFaults[] = {
    {"BrokerConnectInterrupted", false, OsCall::kConnect, EINTR, true},
    {"BrokerPollInterrupted", false, OsCall::kPoll, EINTR, true},
    {"BrokerSendInterrupted", false, OsCall::kSend, EINTR, true},
    {"BrokerSendBufferFull", false, OsCall::kSend, EAGAIN, true},
    {"BrokerRecvInterrupted", false, OsCall::kRecv, EINTR, true},
    {"BrokerRecvNothingYet", false, OsCall::kRecv, EAGAIN, true},
    {"BrokerOutOfDescriptors", false, OsCall::kSocket, EMFILE, false},
    {"BrokerRecvReset", false, OsCall::kRecv, ECONNRESET, false},
    {"BrokerSendBrokenPipe", false, OsCall::kSend, EPIPE, false},
    {"AgentPollInterrupted", true, OsCall::kPoll, EINTR, true},
    {"AgentAcceptInterrupted", true, OsCall::kAccept, EINTR, true},
    {"AgentAcceptNothingThere", true, OsCall::kAccept, EAGAIN, true},
    {"AgentRecvInterrupted", true, OsCall::kRecv, EINTR, true},
    {"AgentSendInterrupted", true, OsCall::kSend, EINTR, true},
    {"AgentAcceptOutOfDescriptors", true, OsCall::kAccept, EMFILE, false},
    {"AgentRecvFails", true, OsCall::kRecv, EIO, false},
    {"AgentSendBrokenPipe", true, OsCall::kSend, EPIPE, false},
};

void PrintTo(const HandshakeFault& f, std::ostream* os) { *os << f.name; }

class Handshake : public ::testing::TestWithParam<HandshakeFault> {};

TEST_P(Handshake, TheBrokerGetsTheAnswerOrAClearErrorAndNothingStaysOpen) {
  const HandshakeFault& f = GetParam();
  const uint32_t me = static_cast<uint32_t>(::getpid());
  const PipePeerRule rule{::getpid(), ::geteuid()};
  const int fds = test::OpenFdCount();
  int served = -1;
  int called = -1;
  std::string answer;
  {
    OsFaults faults;
    std::atomic<pid_t> agentTid{0};
    std::promise<void> armed;
    std::thread agent([&] {
      agentTid = test::ThisThread();
      armed.get_future().wait();  // the agent's rules come before it opens its channel
      served = pipe_Serve(me, rule, ut_TimeoutMs(kStepMs),
                          [](const std::string& request) { return "answer to " + request; });
    });
    ASSERT_TRUE(test::WaitFor([&] { return agentTid.load() != 0; }, 10000));
    OsFaultRule r;
    r.call = f.call;
    r.error = f.error;
    r.thread = f.agent ? agentTid.load() : test::ThisThread();
    faults.Arm(r);
    armed.set_value();
    // The agent listens once it waits for its caller.
    EXPECT_TRUE(test::WaitUntilBlocked(agentTid.load(), {SYS_poll, SYS_ppoll}, 10000));
    called = pipe_Call(me, "udp,tcp", rule, ut_TimeoutMs(kStepMs), &answer);
    agent.join();
    EXPECT_EQ(faults.Fired(f.call), 1u) << "the fault never came";
  }
  if (f.answered) {
    EXPECT_EQ(called, 0) << std::strerror(called);
    EXPECT_EQ(answer, "answer to udp,tcp");
    EXPECT_EQ(served, 0) << std::strerror(served);
  } else {
    EXPECT_NE(called, 0);
    EXPECT_NE(called, kPipeNotThere);
    EXPECT_TRUE(answer.empty());
  }
  EXPECT_EQ(test::OpenFdCount(), fds);
}

INSTANTIATE_TEST_SUITE_P(OneFault, Handshake, ::testing::ValuesIn(kHandshakeFaults),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vtr::handshake_faults_test
