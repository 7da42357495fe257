// remote_driver_system_test.cpp - RemoteOpTable end to end: the real vtrbroker in the
// foreground on 127.0.0.1 with a small rulebook that starts test_agent (the agent program
// over the fake driver); connect through it, run a query on the agent, disconnect, and the
// agent is released and ends. Skipped when either program has not been built.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "client/remote_driver.h"
#include "driver/errors.h"
#include "driver/rowset.h"
#include "platform/spawn.h"
#include "platform/testing/testkit.h"
#include "rpc/netaddr.h"
#include "util/env.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

// Answers the path joined to VTR_TEST_BINDIR when this process may execute it, and an empty string
// otherwise; SetUp takes the empty string as the sign to skip.
std::string Program(const char* relative) {
  std::string path = std::string(VTR_TEST_BINDIR) + "/" + relative;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// A file that cannot be opened reads as an empty string, so polling a log that does not exist yet
// finds no match and tries again.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using test::FreeUdpPort;
using test::WaitFor;

class RealBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_ = Program("../broker/vtrbroker");
    agent_ = Program("../agent/test_agent");
    if (broker_.empty() || agent_.empty()) GTEST_SKIP() << "vtrbroker or test_agent not built";
    // mkdtemp rewrites the X's in place, so the pattern has to be a writable array; dir_ takes the
    // finished name afterwards.
    char pattern[] = "/tmp/vtr_remote_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    port_ = FreeUdpPort();
    ASSERT_NE(port_, 0);
  }
  // Runs after a skipped or failed SetUp too, so the child and the directory are each checked
  // before they are touched.
  void TearDown() override {
    RemoteDriverShutdown();
    net_ConfigReset();
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      ProcessExit e;
      // The broker is waited for before its directory is removed, as its log and rulebook live
      // there.
      proc_Wait(child_.pidfd.Get(), 20000, false, &e);
    }
    if (!dir_.empty()) {
      const std::string rm = "rm -rf '" + dir_ + "'";
      (void)std::system(rm.c_str());
    }
  }

  // Writes both settings files, starts the broker and answers true once its start line is in the
  // log. A successful spawn alone would not show that it can take a request yet.
  bool StartBroker() {
    passwd* pw = getpwuid(geteuid());
    const std::string user = pw && pw->pw_name ? pw->pw_name : "unknown";
    std::ostringstream rb;
    // The rule named test matches the serverType the client sends and leads to the section that
    // names the agent program. The doubled backslashes leave 127\.0\.0\.1 in the file.
    rb << "[Request Broker]\n\n[Protocol TCP]\nIPAddress = 127.0.0.1\nBrokerPort = " << port_
       << "\n\n[Communications]\n\n[Security]\nStartupBy = " << user
       << "\nShutdownFrom = localhost,127\\.0\\.0\\.1\nShutdownBy = " << user
       << "\n\n[Mapping Rules]\ntest = accept Test Agent\n\n[Test Agent]\nProgram = " << agent_
       << "\nReUse = ifsame user\n";
    rulebook_ = dir_ + "/vtrbroker.ini";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // broker is started.
    std::ofstream(rulebook_) << rb.str();
    std::ofstream(dir_ + "/client.ini") << "[Protocol TCP]\nBrokerPort = " << port_ << "\n";

    SpawnRequest rq;
    rq.program = broker_;
    rq.argv = {broker_,    "+foreground",        "+configfile", rulebook_,
               "+logfile", dir_ + "/broker.log", "+loglevel",   "7"};
    // The changes go into a copy, which leaves the environment of the test process as it was.
    rq.env = ut_EnvCopy();
    ut_EnvSet(rq.env, "VTR_TIMEOUT_SCALE", "5");
    ut_EnvSet(rq.env, "VTR_SERVICE_NAME", nullptr);
    ut_EnvSet(rq.env, "VTR_SERVICE_DIR", (dir_ + "/services").c_str());
    rq.directory = dir_;
    rq.stdoutFd = kSpawnNull;
    rq.stderrFd = kSpawnNull;
    if (proc_Spawn(rq, &child_) != 0) return false;
    return WaitFor([&] { return Log().find("request broker started by") != std::string::npos; },
                   15000);
  }
  std::string Log() const { return Slurp(dir_ + "/broker.log"); }

  std::string broker_, agent_, dir_, rulebook_;
  uint16_t port_ = 0;
  ChildProcess child_;
};

TEST_F(RealBrokerTest, ConnectQueryAndDisconnectReleaseTheAgent) {
  ASSERT_TRUE(StartBroker()) << Log();
  // The port is not among the connect parameters; the client gets it from client.ini, after
  // settings left by an earlier test are dropped.
  net_ConfigReset();
  net_ConfigRead((dir_ + "/client.ini").c_str());
  const DriverOps* ops = &RemoteOpTable;

  EnvHandle env = 0;
  AllocEnvArgs args{};
  ASSERT_EQ(ops->AllocEnv(&args, &env), ERR_SUCCESS);
  ConnectParams p{};
  p.host = const_cast<char*>("127.0.0.1");
  p.serverType = const_cast<char*>("test");
  p.database = const_cast<char*>("db1");
  p.user = const_cast<char*>("alice");
  p.password = const_cast<char*>("s3cr3t-Pw");
  p.protocol = const_cast<char*>("TCP/IP");
  ConnHandle conn = 0;
  ASSERT_EQ(ops->Connect(env, &p, &conn), ERR_SUCCESS) << Log();
  ASSERT_NE(conn, 0u);

  CursorHandle cur = 0;
  ASSERT_EQ(ops->Cursor(conn, &cur), ERR_SUCCESS);
  ASSERT_EQ(ops->Prepare(cur, "SELECT A, B FROM T"), ERR_SUCCESS);
  ASSERT_EQ(ops->Execute(cur), ERR_SUCCESS);
  RowSet rows{};
  // Ten rows are asked for and two come back: a short block is a success.
  ASSERT_EQ(ops->Fetch(cur, 10, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows.rowCount, 2);
  RS_Free(&rows);

  EXPECT_EQ(ops->Disconnect(conn), ERR_SUCCESS);
  // The agent's end is logged by another process, so the log is polled instead of being read once.
  EXPECT_TRUE(
      WaitFor([&] { return Log().find("ended (exit 0)") != std::string::npos; }, 10000))
      << Log();
  EXPECT_EQ(ops->FreeEnv(env), ERR_SUCCESS);
  // Searched last, when the log covers the connect, the query and the agent's end.
  EXPECT_EQ(Log().find("s3cr3t-Pw"), std::string::npos) << "a password reached the log";
}

}  // namespace
}  // namespace vtr
