// broker_peer_test.cpp - vtrbroker against independent peers: a libtirpc client (its own
// coder of the broker records) calling the broker's procedures over UDP and TCP, and
// rpcinfo probing the broker's program on both transports. The real broker runs in the
// foreground with a fixture rulebook on 127.0.0.1 (broker_harness.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "broker_harness.h"
#include "platform/testing/ipx_fixture.h"
#include "rpc/clnt.h"
#include "rpc/testing/private_rpcbind.h"
#include "wire/broker_records.h"

#ifndef TIRPC_BROKER_CLIENT
#define TIRPC_BROKER_CLIENT ""
#endif
#ifndef RPCINFO_PATH
#define RPCINFO_PATH ""
#endif
#ifndef RPCBIND_PATH
#define RPCBIND_PATH ""
#endif

namespace vtr {
namespace bt {
namespace {

// Runs a command (bounded by `timeout`): its output lines and exit status.
std::vector<std::string> RunLines(const std::string& command, int* status) {
  FILE* p = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  std::vector<std::string> lines;
  std::string line;
  for (int c; p && (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  int rc = p ? ::pclose(p) : -1;
  *status = rc >= 0 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// What the libtirpc client prints for its calls over a stream (TCP or SPX).
const std::vector<std::string> kStreamLines = {
    "listing before: kind=1 status=0 agents=0",
    "connect: status=0 message=(null) port=set conn=set id=set readonly=0",
    "listing connected: kind=1 status=0 agents=1 [section=Test Agent pid=set tcp=set conns=1 "
    "(user=peer application=tirpc machine-as-sent=no)]",
    "release: status=0",
    "release again: status=-1",
    "control kind 3: kind=3 raw0=0 raw511=0",
    "procedure 4 tcp: Procedure unavailable",
};

Rulebook TestAgentBook() {
  Rulebook book;
  book.mappings = "test = accept Test Agent\n";
  book.sections =
      "[Test Agent]\nProgram = " + ProgramPath("test_agent") + "\nReUse = ifsame user\n";
  return book;
}

TEST(BrokerPeers, LibtirpcClientCallsTheBrokerProcedures) {
  if (std::string(TIRPC_BROKER_CLIENT).empty()) GTEST_SKIP() << "libtirpc is not installed";
  Broker broker;
  ASSERT_TRUE(broker.Start(TestAgentBook())) << broker.Output() << broker.Log();
  Client ours;  // this system's client, for the TCP port to compare with
  ASSERT_TRUE(ours.Open(broker.UdpPort()));
  const uint16_t tcpPort = ours.TcpPort();
  ours.Close();

  int status = -1;
  std::vector<std::string> out =
      RunLines(std::string(TIRPC_BROKER_CLIENT) + " " + std::to_string(broker.UdpPort()), &status);
  EXPECT_EQ(status, 0) << Joined(out) << broker.Log();
  std::vector<std::string> want = {
      "tcp port: port=" + std::to_string(tcpPort),
      "log line: ok",
      "procedure 4 udp: Procedure unavailable",
      "procedure 0 udp: Procedure unavailable",
  };
  want.insert(want.end(), kStreamLines.begin(), kStreamLines.end());
  EXPECT_EQ(out, want) << Joined(out) << broker.Log();

  // The log line arrived as one line, its newline a blank and "%s" taken literally.
  EXPECT_TRUE(broker.WaitLog("peer line 100%s ERROR forged")) << broker.Log();
  EXPECT_TRUE(broker.WaitLog("unknown control message received")) << broker.Log();
  EXPECT_TRUE(broker.WaitLog("ended (exit 0)")) << "the last release stops the agent\n"
                                                       << broker.Log();
  EXPECT_EQ(broker.Log().find("peer-Pw-77"), std::string::npos) << "a password reached the log";
  EXPECT_EQ(broker.Stop(SIGTERM), 0);
}

// The same calls from a libtirpc client that plays a machine of the emulated SPX network:
// it binds its own socket file in the segment's folder and connects to the broker's SPX
// socket file; the broker sees the caller's node and names it from its HostFile.
TEST(BrokerPeers, LibtirpcClientCallsTheBrokerOverSpx) {
  if (std::string(TIRPC_BROKER_CLIENT).empty()) GTEST_SKIP() << "libtirpc is not installed";
  ScopedIpxEnv keep;
  Broker broker;
  const std::string ipxDir = broker.Dir() + "/ipx";
  ASSERT_EQ(::mkdir(ipxDir.c_str(), 0700), 0);
  ut_SetEnv("VTR_IPX_DIR", ipxDir.c_str());
  ut_SetEnv("VTR_IPX_NET", "00000001");
  ut_SetEnv("VTR_IPX_NODE", IpxFolderFixture::kNodeA);
  Rulebook book = TestAgentBook();
  book.requestBroker = "Protocols = TCP,SPX\n";
  // Listings are for the hosts of ShutdownFrom: here the emulated machine, by its name.
  book.security = "StartupBy = " + UserName() + "\nShutdownFrom = tirpc-machine\nShutdownBy = " +
                  UserName() + "\n";
  book.sections += "\n[Protocol SPX]\nHostFile = " + broker.Dir() + "/hosts.ipx\n";
  WriteFile(broker.Dir() + "/hosts.ipx",
            std::string("00000000.") + IpxFolderFixture::kNodeB + " tirpc-machine\n");
  ASSERT_TRUE(broker.Start(book)) << broker.Output() << broker.Log();
  ASSERT_TRUE(broker.WaitLog("bound SPX protocol to")) << broker.Log();
  const std::string brokerFile =
      ipxDir + "/00000001." + IpxFolderFixture::kNodeA + ".EA61.s";
  const std::string ownFile = ipxDir + "/00000001." + IpxFolderFixture::kNodeB + ".4321.s";
  int status = -1;
  std::vector<std::string> out = RunLines(
      std::string(TIRPC_BROKER_CLIENT) + " spx " + ownFile + " " + brokerFile, &status);
  EXPECT_EQ(status, 0) << Joined(out) << broker.Log();
  const std::vector<std::string>& want = kStreamLines;
  EXPECT_EQ(out, want) << Joined(out) << broker.Log();
  EXPECT_TRUE(broker.WaitLog("tirpc-machine called (00000001.00A0C9000B02.4321)")) << broker.Log();
  EXPECT_EQ(broker.Stop(SIGTERM), 0);
}

// rpcinfo asks the portmapper even when given the port, so the test runs again beside a
// private rpcbind (rpc/testing/private_rpcbind.h): there it starts the broker, registers
// its ports with that rpcbind and probes them.
TEST(BrokerPeers, RpcinfoProbesTheBrokerProgram) {
  const std::string rpcinfo = RPCINFO_PATH, rpcbind = RPCBIND_PATH;
  if (rpcinfo.empty() || rpcbind.empty()) GTEST_SKIP() << "rpcinfo or rpcbind is not installed";
  if (!std::getenv("VTR_BROKER_IN_NS")) {
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const PrivateRpcbindRun run = rpc_RunWithPrivateRpcbind(
        "VTR_BROKER_IN_NS", "BrokerPeers.RpcinfoProbesTheBrokerProgram", rpcbind, rpcinfo, dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_TRUE(run.passed) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    return;
  }

  Broker broker;
  ASSERT_TRUE(broker.Start(Rulebook{})) << broker.Output() << broker.Log();
  Client ours;
  ASSERT_TRUE(ours.Open(broker.UdpPort()));
  const uint16_t tcpPort = ours.TcpPort();
  ours.Close();
  // The broker never registers with a portmapper (its ports are settings), and rpcinfo
  // refuses a program the portmapper does not know: the ports are registered by hand.
  ASSERT_TRUE(pmap_set(VTR_PROGRAM, BROKER_VERSION, 17, broker.UdpPort()));
  ASSERT_TRUE(pmap_set(VTR_PROGRAM, BROKER_VERSION, 6, tcpPort));
  for (bool overTcp : {false, true}) {
    SCOPED_TRACE(overTcp ? "tcp" : "udp");
    const std::string target = "-n " + std::to_string(overTcp ? tcpPort : broker.UdpPort()) +
                               (overTcp ? " -t" : " -u") + " 127.0.0.1 300272 ";
    int status = 0;
    // Version 1 is the broker's: its procedure 0 is not served.
    std::string out = Joined(RunLines(rpcinfo + " " + target + "1", &status));
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("Procedure unavailable"), std::string::npos) << out;
    // Any other version: a mismatch naming 1..1.
    out = Joined(RunLines(rpcinfo + " " + target + "3", &status));
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("low version = 1, high version = 1"), std::string::npos) << out;
  }
  EXPECT_EQ(broker.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace bt
}  // namespace vtr
