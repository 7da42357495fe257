// two_brokers.h - the two-machine fixture of the remote tests: a near vtrbroker on
// 127.0.0.1 and a far one on 127.0.0.2, both at one BrokerPort (the proxy agent looks the
// far broker up at its own), each binding its own address. The near rulebook maps
// ServerType "far" to a proxy_agent section whose Host is the far broker, and "direct" to
// odbc_agent on the same SQLite data source, so both roads meet one database; the far
// rulebook maps the proxy (its application name is its section's name, "PROXY") to
// odbc_agent on that data source.
//
// The test process gets its unixODBC files (odbcinst.ini with the Vantorel driver and the
// SQLite driver, odbc.ini with the data sources "vtrfar", "vtrdirect" and "lite") and the
// settings file of the client side; the brokers' agents inherit them. Every wait is
// bounded; the brokers and what they started are stopped by the destructors.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "broker_harness.h"

namespace vtr {
namespace bt {

struct TwoBrokersSetup {
  std::string nearCommunications;  // extra [Communications] lines of the near rulebook
  std::string nearMappings;        // extra near [Mapping Rules] lines (before the fixture's)
  std::string nearSections;        // extra near sections
  std::string farMappings;         // extra far [Mapping Rules] lines (before the fixture's)
  std::string farSections;         // extra far sections
  std::string proxyLines;          // extra lines of the near [Proxy] section
  int scalePercent = 20;           // VTR_TIMEOUT_SCALE of both brokers and their agents
};

class TwoBrokers {
 public:
  // Named waits of the fixture (milliseconds, real time).
  static constexpr int kAgentStartMs = 15000;
  static constexpr int kAgentEndMs = 15000;

  // Writes the files, starts the far broker and then the near one. False with a reason.
  bool Start(const TwoBrokersSetup& setup, std::string* why);

  Broker near_, far_;
  // The near broker's folder: the unixODBC files, the client settings, proxy.log.
  const std::string& Dir() const { return near_.Dir(); }
  std::string ClientSettings() const { return Dir() + "/vantorel.ini"; }
  std::string ProxyLog() const { return ReadFile(Dir() + "/proxy.log"); }
  uint16_t Port() const { return near_.UdpPort(); }

  // Live children of a broker that run the program (by its file name).
  static std::vector<pid_t> Children(const Broker& broker, const std::string& program);
  // The resident set of a process in KiB, or -1.
  static long RssKiB(pid_t pid);
};

}  // namespace bt
}  // namespace vtr
