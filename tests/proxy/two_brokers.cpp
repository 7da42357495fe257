// two_brokers.cpp - the two-machine fixture (see two_brokers.h).
#include "two_brokers.h"

#include <dirent.h>

#include <cstdlib>
#include <sstream>

#include "drivers/odbc/testing/odbc_ini.h"
#include "util/env.h"

#ifndef VTR_ODBC_SO
#define VTR_ODBC_SO ""
#endif
#ifndef VTR_PROXY_AGENT_EXE
#define VTR_PROXY_AGENT_EXE ""
#endif

namespace vtr {
namespace bt {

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
  ut_SetEnv("HOME", dir.c_str());

  // The far broker: the proxy's requests go to odbc_agent; anything else is refused.
  Rulebook far;
  far.ipAddress = "127.0.0.2";
  far.brokerPort = FreeUdpPort();
  far.mappings = setup.farMappings + "sqlite:*:*:*:*:proxy = accept SQLite Agent\n";
  far.sections = "[SQLite Agent]\nProgram = " + odbcAgent + "\n\n" + setup.farSections;
  if (!far_.Start(far, setup.scalePercent)) {
    *why = "far broker: " + far_.Output() + far_.Log();
    return false;
  }

  Rulebook near;
  near.ipAddress = "127.0.0.1";
  near.brokerPort = far_.UdpPort();
  near.communications = setup.nearCommunications;
  near.mappings = setup.nearMappings +
                  "far = accept Proxy\n"
                  "direct = accept SQLite Direct\n";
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
  ut_SetEnv("VANTORELINI", ClientSettings().c_str());
  return true;
}

std::vector<pid_t> TwoBrokers::Children(const Broker& broker, const std::string& program) {
  std::vector<pid_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    std::string comm = ReadFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != program.substr(0, 15)) continue;
    // The parent is the fourth field of stat, after the parenthesised name.
    std::string stat = ReadFile(base + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == broker.Pid() && state != "Z") pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return pids;
}

long TwoBrokers::RssKiB(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace bt
}  // namespace vtr
