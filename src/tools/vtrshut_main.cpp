// vtrshut_main.cpp - vtrshut: the administrator's tool for a running broker. Lists the
// database agents and their connections, stops single agents and shuts the broker down,
// gracefully or at once, over the broker's control procedure.
//
// The broker is asked at the rulebook's [Protocol TCP] IPAddress, where it listens, unless
// -h names a host. With a terminal, vtrshut waits a bounded time for a shutdown to end the
// broker and says whether it did.
//
// Exit status: 0 when the work asked for was done (or the shutdown was declined at the
// prompt), 1 for usage errors and failures before the work (rulebook, network, user name,
// contact, agent list), 2 when a requested kill or the shutdown did not happen.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "broker/openconf.h"
#include "broker/security.h"
#include "tools/shutctl.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/log.h"
#include "util/netconfig.h"
#include "util/options.h"
#include "util/timeout.h"
#include "util/version.h"

namespace {

using namespace vtr;

constexpr int kExitNotDone = 2;
constexpr int64_t kEndWaitMs = 30000;  // how long a terminal's user waits for the broker's end

struct ShutOptions {
  const char* hostname = nullptr;  // none: the rulebook's IPAddress, else localhost
  const char* configfile = nullptr;
  int32_t show = 0;
  int32_t kill = 0;
  int32_t yes = 0;
  int32_t force = 0;
  const char* protocol = nullptr;
} g_options;

const OptionDef kShutOptionTable[] = {
    {"hostname", 'h', OPT_TEXT, &g_options.hostname, "contact vtrbroker on given host"},
    {"configfile", 'c', OPT_TEXT, &g_options.configfile, "use alternate configuration file"},
    {"show", 's', OPT_FLAG, &g_options.show, "show database agent connections"},
    {"kill", 'k', OPT_FLAG, &g_options.kill, "kill a database agent"},
    {"yes", 'y', OPT_FLAG, &g_options.yes, "don't ask for confirmation"},
    {"force", 'f', OPT_FLAG, &g_options.force, "force immediate shutdown (kill all)"},
    {"protocol", 'p', OPT_TEXT, &g_options.protocol, "specify protocol to use"},
    {nullptr, 0, 0, nullptr, nullptr},
};

constexpr const char* kExamples =
    "\nExamples:\n"
    "  vtrshut            Shutdown broker on local machine\n"
    "  vtrshut -f         Shutdown broker without waiting for clients to terminate\n"
    "  vtrshut -fy        Same functionality, but without asking for confirmation\n"
    "  vtrshut -s         Show the current active connections\n"
    "  vtrshut -k 81 93   Try to terminate the database agents with svpid 81 and 93\n";

ShutSession g_session;

const ProgramDesc& ShutProgramDesc() {
  static const std::string banner = std::string("Vantorel Shutdown Program\nversion ") +
                                    ut_Version() + "\nbuilt " + ut_BuildDate() + "\n";
  static const ProgramDesc desc{banner.c_str(), "[pid ..]", PD_RESPONSEFILE, kShutOptionTable};
  return desc;
}

void ShutProgramExit(int status) {
  shut_Close(&g_session);
  ut_PressReturnToExit();
  std::fflush(nullptr);
  std::exit(status);
}

void ShutUsageExit() {
  opt_Usage();
  std::fputs(kExamples, stdout);
  ProgramExit(1);
}

// Where the broker of this host listens: its rulebook's [Protocol TCP] IPAddress, unless
// that is missing or every address ("0.0.0.0"), which localhost reaches too.
std::string BrokerAddress() {
  char* setting = nullptr;
  net_ConfigGet(NC_IPAddress, &setting, NCF_ALLOC, 0);
  std::string address = setting ? setting : "";
  ut_Free(setting);
  if (address.empty() || address == "0.0.0.0") return "localhost";
  return address;
}

}  // namespace

int main(int argc, char** argv) {
  ut_SetProgramExit(&ShutProgramExit);
  opt_SetUsageExit(&ShutUsageExit);
  logmsg_AddFile(stderr, LOG_INFO, 0xFFFFFFFFu, LOGF_PROGRAM);

  // The options, and usage errors.
  int pargc = argc;
  char** pargv = argv;
  opt_ParseArgs(&ShutProgramDesc(), &pargc, &pargv);
  const int firstPid = g_optind;
  const bool havePids = firstPid < pargc;
  if ((g_options.show && (g_options.force || g_options.yes)) || (havePids && !g_options.kill) ||
      (g_options.kill && !havePids))
    opt_UsageExit();

  // The rulebook's network settings (the broker's port).
  OpenConfigFile(pargv[0], g_options.configfile);

  // The network library.
  if (net_Init() != 0) {
    LOGMSG(LOG_ERROR, "Unable to initialize the network library");
    ProgramExit(1);
  }

  // Who is asking.
  g_session.user = CurrentUserName();
  if (g_session.user.empty()) {
    LOGMSG(LOG_ERROR, "Unable to get security information");
    ProgramExit(1);
  }

  // The broker.
  const int32_t protocolId = g_options.protocol ? shut_ProtocolId(g_options.protocol)
                                                : shut_ProtocolId("TCP");
  if (protocolId == 0) {
    LOGMSG(LOG_ERROR, "Invalid or unsupported protocol '%s'", g_options.protocol);
    LOGMSG(LOG_ERROR, "Valid protocols are: %s", kShutProtocolList);
    ProgramExit(1);
  }
  if (!shut_ProtocolAvailable(protocolId)) {
    LOGMSG(LOG_ERROR, "Invalid or unsupported protocol '%s'", g_options.protocol);
    LOGMSG(LOG_ERROR, "The SPX protocol is not available on this system");
    ProgramExit(1);
  }
  std::string host = g_options.hostname ? g_options.hostname : BrokerAddress();
  if (shut_Open(&g_session, host.c_str(), protocolId) != 0) ProgramExit(1);

  const bool force = g_options.force != 0;
  int status = 0;
  if (g_options.kill) {
    // Each agent named in turn, from one listing.
    if (shut_ReadAgents(&g_session) != 0) ProgramExit(1);
    for (int i = firstPid; i < pargc; ++i)
      if (shut_KillAgent(&g_session, pargv[i], force) != 0) status = kExitNotDone;
  } else {
    // The listing, then the shutdown.
    if (!g_options.yes) {
      if (shut_ReadAgents(&g_session) != 0) ProgramExit(1);
      std::fputs(shut_FormatAgents(g_session.info).c_str(), stdout);
      std::fflush(stdout);
    }
    if (!g_options.show) {
      const bool ask = !g_options.yes && ::isatty(0) && ::isatty(1);
      if (!ask || shut_Confirm(stdin, stdout)) {
        if (shut_Shutdown(&g_session, force) != 0)
          status = kExitNotDone;
        else if (::isatty(1) || ::isatty(2))
          shut_WaitForEnd(&g_session, ut_TimeoutMs(kEndWaitMs));
      }
    }
  }
  if (pargv != argv) ut_FreeArgv(pargv);
  ProgramExit(status);
}
