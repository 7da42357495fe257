// two_brokers.cpp - the two-machine fixture (see two_brokers.h).
#include "two_brokers.h"

#include <cstdlib>

#include "drivers/odbc/testing/odbc_ini.h"
#include "platform/testing/testkit.h"
#include "util/env.h"

#ifndef VTR_ODBC_SO
#define VTR_ODBC_SO ""
#endif
#ifndef VTR_PROXY_AGENT_EXE
#define VTR_PROXY_AGENT_EXE ""
#endif

namespace vtr {
namespace bt {

// Builds the chain from its far end: environment, far broker, near broker, client settings. The
// near broker can only be configured once the far one has its port. A false return leaves the
// reason in *why, with the output and log of the broker that failed to start.
bool TwoBrokers::Start(const TwoBrokersSetup& setup, std::string* why) {
  const std::string dir = Dir();
  const std::string odbcAgent = ProgramPath("odbc_agent");
  if (odbcAgent.empty() || std::string(VTR_PROXY_AGENT_EXE).empty()) {
    *why = "odbc_agent or proxy_agent not built";
    return false;
  }
  const std::string sqlite = odbcini_SqliteDriverPath();
  if (sqlite.empty()) {
    *why = "the SQLite ODBC driver is missing";
    return false;
  }
  WriteFile(dir + "/odbcinst.ini", "[Vantorel]\nDriver=" VTR_ODBC_SO "\nSetup=" VTR_ODBC_SO
                                   "\nThreading=3\nDontDLClose=1\nExFetchMapping=0\n\n[SQLite3]\nDriver=" +
                                       sqlite + "\n");
  WriteFile(dir + "/odbc.ini",
            "[vtrfar]\nDriver=Vantorel\nServerType=far\nHost=127.0.0.1\nDatabase=lite\n\n"
            "[vtrdirect]\nDriver=Vantorel\nServerType=direct\nHost=127.0.0.1\nDatabase=lite\n\n"
            "[lite]\nDriver=SQLite3\nDatabase=" +
                dir + "/lite.db\nTimeout=5000\n\n");
  // The agents inherit the brokers' environment: the files and variables come first.
  ut_SetEnv("ODBCSYSINI", dir.c_str());
  ut_SetEnv("ODBCINI", (dir + "/odbc.ini").c_str());
  // Keeps per-user ODBC files in the real home directory out of the run.
  ut_SetEnv("HOME", dir.c_str());

  // The far broker: the proxy's requests go to odbc_agent; anything else is refused.
  Rulebook far;
  far.ipAddress = "127.0.0.2";
  far.brokerPort = FreeUdpPort();
  // The setup's rules go ahead of the general accept: a proxy request for database "refused" fits
  // both "sqlite:refused" and this line, and must meet the reject.
  far.mappings = setup.farMappings + "sqlite:*:*:*:*:proxy = accept SQLite Agent\n";
  far.sections = "[SQLite Agent]\nProgram = " + odbcAgent + "\n\n" + setup.farSections;
  if (!far_.Start(far, setup.scalePercent)) {
    *why = "far broker: " + far_.Output() + far_.Log();
    return false;
  }

  Rulebook near;
  near.ipAddress = "127.0.0.1";
  // Both brokers use one port number on different loopback addresses, so they don't clash; the
  // Host line of [Proxy] gives an address only.
  near.brokerPort = far_.UdpPort();
  near.communications = setup.nearCommunications;
  near.mappings = setup.nearMappings +
                  "far = accept Proxy\n"
                  "direct = accept SQLite Direct\n";
  // proxyLines must stay before the next header to belong to [Proxy].
  near.sections = "[Proxy]\nProgram = " VTR_PROXY_AGENT_EXE
                  "\nHost = 127.0.0.2\nServerType = sqlite\nReUse = always\n"
                  "CommandLine = +loglevel 7 +logfile " +
                  dir + "/proxy.log\n" + setup.proxyLines + "\n[SQLite Direct]\nProgram = " +
                  odbcAgent + "\n\n" + setup.nearSections;
  if (!near_.Start(near, setup.scalePercent)) {
    *why = "near broker: " + near_.Output() + near_.Log();
    return false;
  }
  // The client side: the near broker at the shared port; its waits exceed the proxy's.
  WriteFile(ClientSettings(), "[Protocol TCP]\nBrokerPort = " + std::to_string(Port()) +
                                  "\n[Communications]\nBrokerTimeout = 30\n"
                                  "ReceiveTimeout = 60\n[ODBC]\nDebugFile = " +
                                  dir + "/trace.log\n");
  // Set after both brokers have started, so it reaches programs launched later, such as isql.
  ut_SetEnv("VANTORELINI", ClientSettings().c_str());
  return true;
}

std::vector<pid_t> TwoBrokers::Children(const Broker& broker, const std::string& program) {
  std::vector<pid_t> pids;
  for (const test::ProcEntry& p : test::ProcList()) {
    // Linux cuts comm to 15 characters, hence the substr. Zombies are skipped, so an agent that
    // has exited but is not yet reaped no longer counts.
    if (p.ppid == broker.Pid() && p.state != 'Z' && p.comm == program.substr(0, 15))
      pids.push_back(p.pid);
  }
  return pids;
}

// VmRSS is the current resident size, not the peak, so two readings can be subtracted to show
// growth.
long TwoBrokers::RssKiB(pid_t pid) {
  return test::ProcStatusKiB(pid, "VmRSS");
}

}  // namespace bt
}  // namespace vtr
