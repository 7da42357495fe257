// internal_agent.h - a test playing the broker in front of a real agent program: it starts
// the program with +internal (this process as its broker), takes the broker's side of the
// hand-shake, and opens the UDP client (allocation and connect come over it, as from the
// broker) and the TCP client (the client's session), with the small calls every such test
// makes. A test fixture derives from it; the agent is killed at the end if it still runs.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/deadline.h"
#include "platform/handshake_channel.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "rpc/clnt.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace test {

class InternalAgent {
 protected:
  static constexpr timeval kAgentCallTime{20, 0};
  static constexpr int kAgentStartMs = 20000;

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ~InternalAgent() { StopAgent(); }

  // Starts the agent at `program` (argv[0] `name`) with the environment `env` (the test's
  // ASAN_OPTIONS added), logging at level 7 into logPath and its standard streams into
  // errPath; then the hand-shake and the two clients. Fails the test on any error.
  void StartAgent(const char* program, const char* name, std::vector<std::string> env,
                  const std::string& logPath, const std::string& errPath) {
    logPath_ = logPath;
    errPath_ = errPath;
    SpawnRequest request;
    request.program = program;
    request.argv = {name, "+internal", std::to_string(::getpid()), "+loglevel", "7",
                    "+logfile", logPath_};
    request.env = std::move(env);
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      request.env.push_back(std::string("ASAN_OPTIONS=") + asan);
    errFd_.Reset(::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(errFd_.Valid());
    request.stdoutFd = errFd_.Get();
    request.stderrFd = errFd_.Get();
    SpawnError error;
    ASSERT_EQ(proc_Spawn(request, &child_, &error), 0) << std::strerror(error.error);
    // The broker's side of the hand-shake, once the agent's channel is there.
    PipePeerRule rule;
    rule.pid = child_.pid;
    rule.uid = ::geteuid();
    Deadline deadline(kAgentStartMs);
    std::string answer;
    int rc = 0;
    while ((rc = pipe_Call(static_cast<uint32_t>(child_.pid), "udp,tcp", rule, kPipeCallMs,
                           &answer)) == kPipeNotThere &&
           !deadline.Expired())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(rc, 0) << ReadAll(errPath_);
    unsigned token = 0, udp = 0, tcp = 0;
    ASSERT_EQ(std::sscanf(answer.c_str(), "%u,%u,%u", &token, &udp, &tcp), 3) << answer;
    ASSERT_NE(udp, 0xFFFFFFFFu);
    ASSERT_NE(tcp, 0xFFFFFFFFu);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(udp));
    int sock = -1;
    udp_ = clntudp_create(&a, VTR_PROGRAM, AGENT_VERSION, timeval{2, 0}, &sock);
    ASSERT_NE(udp_, nullptr);
    a.sin_port = htons(static_cast<uint16_t>(tcp));
    sock = -1;
    tcp_ = clnttcp_create(&a, VTR_PROGRAM, AGENT_VERSION, &sock, 0, 0);
    ASSERT_NE(tcp_, nullptr);
  }

  // Closes the clients and kills the agent when it still runs.
  void StopAgent() {
    if (udp_) clnt_destroy(udp_);
    if (tcp_) clnt_destroy(tcp_);
    udp_ = tcp_ = nullptr;
    if (child_.pidfd.Valid() && proc_IsRunning(child_.pidfd.Get())) {
      proc_Signal(child_.pidfd.Get(), SIGKILL);
      ProcessExit e;
      proc_Wait(child_.pidfd.Get(), 10000, true, &e);
    }
  }

  template <auto ArgProc, auto ResProc, typename A, typename R>
  int32_t Call(RpcClient* cl, uint32_t proc, A* args, R* res) {
    return clnt_call(cl, proc, XdrProc<ArgProc>, args, XdrProc<ResProc>, res, kAgentCallTime);
  }
  // A procedure that takes a handle and answers a code, over the session.
  ErrorCode Simple(uint32_t proc, Handle h) {
    HandleArg a{h};
    Int32Result r{};
    EXPECT_EQ((Call<xdr_HandleArg, xdr_Int32Result>(tcp_, proc, &a, &r)), RPC_SUCCESS);
    return r.code;
  }
  ErrorCode Prepare(Handle c, const std::string& sql) {
    HandleText a{c, const_cast<char*>(sql.c_str())};
    Int32Result r{};
    EXPECT_EQ((Call<xdr_HandleText, xdr_Int32Result>(tcp_, AGENT_PREPARE, &a, &r)), RPC_SUCCESS);
    return r.code;
  }
  ErrorCode RunSql(Handle c, const std::string& sql) {
    ErrorCode rc = Prepare(c, sql);
    return rc == ERR_SUCCESS ? Simple(AGENT_EXECUTE, c) : rc;
  }

  // The broker's disconnect of an agent connection, over UDP.
  ErrorCode DisconnectAsBroker(Handle conn) {
    HandleArg a{conn};
    Int32Result r{};
    EXPECT_EQ((Call<xdr_HandleArg, xdr_Int32Result>(udp_, AGENT_DISCONNECT, &a, &r)),
              RPC_SUCCESS);
    return r.code;
  }
  // The broker's orderly stop (SIGUSR1): the agent's exit status (-1 when it did not end
  // in time) and its log afterwards.
  int StopOrderly(std::string* log) {
    ProcessExit e;
    e.exitCode = -1;
    if (proc_Signal(child_.pidfd.Get(), SIGUSR1) != 0 ||
        proc_Wait(child_.pidfd.Get(), 20000, false, &e) != 0)
      e.exitCode = -1;
    *log = ReadAll(logPath_);
    return e.exitCode;
  }

  std::string logPath_, errPath_;
  UniqueFd errFd_;
  ChildProcess child_;
  RpcClient* udp_ = nullptr;
  RpcClient* tcp_ = nullptr;
};

}  // namespace test
}  // namespace vtr
