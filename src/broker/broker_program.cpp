// broker_program.cpp - options, service actions, the service main routine, the start-up
// order, the listeners, the stop and the exit routine of vtrbroker (see broker_program.h).
#include "broker/broker_program.h"

#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/broker_program_seams.h"
#include "broker/connect_proc.h"
#include "broker/inivalue.h"
#include "broker/openconf.h"
#include "broker/release.h"
#include "platform/os_calls.h"
#include "broker/rulebook_keys.h"
#include "broker/security.h"
#include "broker/transports.h"
#include "broker/workers.h"
#include "platform/os.h"
#include "platform/os_calls.h"
#include "platform/os_logon.h"
#include "platform/service_control.h"
#include "platform/signal_thread.h"
#include "rpc/svc.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/env.h"
#include "util/netconfig.h"
#include "util/strutil.h"
#include "util/thread_annotations.h"
#include "util/timeout.h"
#include "util/version.h"

namespace vtr {

namespace {

constexpr uint32_t kAllChannels = 0xFFFFFFFFu;
constexpr size_t kCommandLineMax = 1023;

// Logs every numeric setting of the rulebook that is not a number within its range, with its
// line; false when there was one. The broker and its agents would otherwise use a cut value,
// a default or no limit at all without a word (rulecheck reports the same texts).
bool RulebookNumbersUsable(IniReader* reader, const std::string& path) {
  std::vector<std::string> problems;
  {
    std::lock_guard<std::mutex> hold(ConfigReaderLock());
    problems = ini_CheckNumbers(reader);
  }
  for (const std::string& problem : problems)
    LOGMSG(LOG_ERROR, "%s %s", path.c_str(), problem.c_str());
  return problems.empty();
}

// What keeps StartupBy from admitting anybody, or "" when the key is there.
std::string StartupByMissing(IniReader* reader, const std::string& path) {
  if (!reader) return "no rulebook is open";
  std::lock_guard<std::mutex> hold(ConfigReaderLock());
  int sections = 0;
  if (ini_Rewind(reader) == 0)
    while (ini_Next(reader) == 0)
      if ((reader->state & INI_KIND_MASK) == INI_SECTION) ++sections;
  if (sections == 0)
    return "the rulebook " + path + " holds no section at all (is it a rulebook?)";
  if (ini_Find(reader, "Security", nullptr) != 0)
    return "the rulebook " + path + " has no [Security] section";
  if (ini_Find(reader, "Security", "StartupBy") != 0)
    return "[Security] of " + path + " has no StartupBy key";
  return "";
}

BrokerProgram g_program;

const OptionDef kBrokerOptionTable[] = {
    {"foreground", 'f', OPT_FLAG, &g_program.options.foreground, "run in the foreground"},
    {"loglevel", 'l', OPT_INT, &g_program.options.loglevel, "log level"},
    {"logfile", 'L', OPT_TEXT, &g_program.options.logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &g_program.options.debug, "debug mode"},
    {"configfile", 'c', OPT_TEXT, &g_program.options.configfile,
     "use alternate configuration file"},
    {"version", 'v', OPT_FLAG, &g_program.options.version, "show version number"},
    {"service", 'S', OPT_CALLBACK, OptionTarget(&ParseServiceAction),
     "specify a service action to perform"},
    {nullptr, 0, 0, nullptr, nullptr},
};

struct ActionRow {
  const char* name;
  int32_t action;
  const char* help;
};
constexpr ActionRow kServiceActionTable[] = {
    {"start", ACTION_START, "start the service"},
    {"stop", ACTION_STOP, "stop the service"},
    {"create", ACTION_CREATE, "create the service"},
    {"delete", ACTION_DELETE, "delete the service"},
};

void SetConsoleLevel() {
  if (!g_program.consoleSink) return;
  logmsg_SetLevels(g_program.consoleSink->masks,
                   g_program.options.debug ? LOG_DEBUG : g_program.options.loglevel, kAllChannels);
}

// Parses a command text as options: the program name, a blank and the text.
void ParseCommandText(const std::string& text) {
  std::string line = std::string(opt_ProgramName()) + " " + text;
  int argc = 0;
  char** argv = nullptr;
  if (ut_BuildArgv(line.c_str(), &argc, &argv) != 0) return;
  char** original = argv;
  g_optind = 0;
  opt_ParseArgs(&BrokerProgramDesc(), &argc, &argv);
  if (argv != original) ut_FreeArgv(argv);
  ut_FreeArgv(original);
}

void FlushAll() {
  std::fflush(nullptr);
}

}  // namespace

BrokerProgram& broker_Program() {
  return g_program;
}

std::string BrokerBanner() {
  return std::string(kServiceDisplayName) + "\nversion " + ut_Version() + "\nbuilt " +
         ut_BuildDate() + "\n";
}

const ProgramDesc& BrokerProgramDesc() {
  static ProgramDesc desc;
  static std::string banner;
  if (banner.empty()) banner = BrokerBanner();
  desc.banner = banner.c_str();
  desc.synopsis = "";
  desc.flags = PD_RESPONSEFILE;
  desc.options = kBrokerOptionTable;
  return desc;
}

void ParseServiceAction(const OptionDef*, const char* value) {
  if (g_program.options.action != ACTION_NONE || !value) opt_UsageExit();
  for (const ActionRow& row : kServiceActionTable) {
    if (ut_StrCaseCmp(row.name, value) == 0) {
      g_program.options.action = row.action;
      return;
    }
  }
  opt_UsageExit();
}

void BrokerUsageExit() {
  opt_Usage();
  std::fprintf(stderr,
               "\nThe argument to the +service option can be one of the following options\n");
  for (const ActionRow& row : kServiceActionTable)
    std::fprintf(stderr, "  %-14.14s%s\n", row.name, row.help);
  ProgramExit(1);
}

uint32_t ParseProtocols(const char* value) {
  uint32_t set = 0;
  const size_t count = ut_ListCount(value);
  for (size_t n = 1; n <= count; ++n) {
    std::unique_ptr<char, void (*)(void*)> item(ut_ListItem(value, n), ut_Free);
    if (!item) continue;
    if (ut_StrCaseCmp(item.get(), "TCP") == 0) {
      set |= BROKER_PROTO_TCP;
    } else if (ut_StrCaseCmp(item.get(), "SPX") == 0) {
      set |= BROKER_PROTO_SPX;
    } else if (ut_StrCaseCmp(item.get(), "DECNET") == 0) {
      set |= BROKER_PROTO_DECNET;
    } else {
      LOGMSG(LOG_WARNING, "unknown protocol %s encountered", item.get());
    }
  }
  return set;
}

std::string CutAtLastSemicolon(const std::string& text) {
  size_t at = text.rfind(';');
  std::string out = at == std::string::npos ? text : text.substr(0, at);
  if (out.size() > kCommandLineMax) out.resize(kCommandLineMax);
  return out;
}

// ---- console side ------------------------------------------------------------------------

std::vector<std::string> ServiceStartArgs() {
  std::vector<std::string> args;
  if (g_program.options.configfile) {
    args.push_back("+config");
    args.push_back(g_program.options.configfile);
  }
  if (g_program.options.debug) args.push_back("+debug");
  if (g_program.options.foreground) args.push_back("+foreground");
  if (g_program.options.logfile) {
    args.push_back("+logfile");
    args.push_back(g_program.options.logfile);
  }
  if (g_program.options.loglevel != 0) {
    args.push_back("+loglevel");
    args.push_back(std::to_string(g_program.options.loglevel));
  }
  return args;
}

namespace {

int ServiceCommandError(const char* verb, int code) {
  LOGMSG(LOG_ERROR, "Unable to %s the %s service (%d)", verb, kServiceDisplayName, code);
  const char* text = code >= SVCERR_ALREADY_RUNNING ? nullptr : std::strerror(code);
  switch (code) {
    case SVCERR_ALREADY_RUNNING:
      text = "An instance of the service is already running.";
      break;
    case SVCERR_DOES_NOT_EXIST:
      text = "The specified service does not exist as an installed service.";
      break;
    case SVCERR_NOT_ACTIVE:
      text = "The service has not been started.";
      break;
    case SVCERR_EXISTS:
      text = "The specified service already exists.";
      break;
    default:
      break;
  }
  if (text) LOGMSG(LOG_ERROR, "%s", text);
  return -1;
}

}  // namespace

int ServiceCommand(int32_t action, const char* /*argv0*/) {
  switch (action) {
    case ACTION_START: {
      ServiceConfig config;
      int rc = svcm_QueryConfig(kServiceName, &config);
      if (rc != 0) return ServiceCommandError("open", rc);
      rc = svcm_Start(kServiceName, ServiceStartArgs());
      if (rc != 0) return ServiceCommandError("start", rc);
      return 0;
    }
    case ACTION_STOP: {
      ServiceConfig config;
      int rc = svcm_QueryConfig(kServiceName, &config);
      if (rc != 0) return ServiceCommandError("open", rc);
      rc = svcm_Stop(kServiceName);
      if (rc != 0) return ServiceCommandError("stop", rc);
      return 0;
    }
    case ACTION_CREATE: {
      ServiceStatus status;
      if (svcm_QueryStatus(kServiceName, &status) == 0 && status.state != SERVICE_STOPPED)
        return ServiceCommandError("create", SVCERR_ALREADY_RUNNING);
      std::string self = os_SelfExePath();  // registered with its case kept
      if (self.empty() || self.size() > kCommandLineMax) {
        LOGMSG(LOG_ERROR, "unable to find %s (%d)", opt_ProgramName(), errno);
        return -1;
      }
      ServiceConfig config;
      config.name = kServiceName;
      config.displayName = kServiceDisplayName;
      config.binaryPath = self;
      int rc = svcm_Create(config);
      if (rc != 0) return ServiceCommandError("create", rc);
      LOGMSG(LOG_INFO, "The %s service has been registered", kServiceDisplayName);
      LOGMSG(LOG_INFO, "  and is associated with the executable %s", self.c_str());
      return 0;
    }
    case ACTION_DELETE: {
      int rc = svcm_Delete(kServiceName);
      if (rc != 0) return ServiceCommandError(rc == SVCERR_DOES_NOT_EXIST ? "open" : "delete", rc);
      LOGMSG(LOG_INFO, "The removal of the %s service registration was successful", kServiceName);
      return 0;
    }
    default:
      LOGMSG(LOG_ERROR, "unimplemented command");
      return -1;
  }
}

int OpenServiceManager(int32_t action, const char* argv0) {
  int rc = svcm_Open();
  if (rc != 0) {
    LOGMSG(LOG_ERROR, "unable to open the service control manager (%d)", rc);
    return -1;
  }
  return ServiceCommand(action, argv0);
}

// ---- service side ------------------------------------------------------------------------

int ReportServiceStatus(int32_t state, int32_t code) {
  if (!g_program.service.load()) return 0;
  ServiceStatus status;
  status.state = state;
  if (code < 0) {
    status.win32ExitCode = SVCERR_SPECIFIC;
    status.specificExitCode = -code;
  } else {
    status.win32ExitCode = code;
  }
  int rc = svcm_SetStatus(g_program.serviceName, status);
  if (rc != 0) {
    LOGMSG(LOG_ERROR, "SetServiceStatus() failed (%d)", rc);
    return -1;
  }
  return 0;
}

int StartDispatcher(int argc, char** argv) {
  g_program.serviceName = svcm_ServiceOfProcess();
  if (g_program.serviceName.empty()) {
    LOGMSG(LOG_ERROR, "unable to start service dispatcher (%d)", SVCERR_CONTROLLER_CONNECT);
    return 1;
  }
  BrokerServiceMain(argc, argv);
  return 0;
}

void BrokerServiceMain(int argc, char** argv) {
  g_program.service.store(true);
  ReportServiceStatus(SERVICE_START_PENDING, 0);
  ServiceConfig config;
  int rc = svcm_QueryConfig(g_program.serviceName, &config);
  if (rc != 0) {
    LOGMSG(LOG_ERROR, "unable to get service configuration for %s (%d)",
           g_program.serviceName.c_str(), rc);
    ReportServiceStatus(SERVICE_STOPPED, rc);
    FlushAll();
    _exit(1);
  }
  g_program.interactive = config.startType == kStartDemand;
  opt_SetProgramName(g_program.serviceName.c_str());
  g_optind = 0;
  opt_ParseArgs(&BrokerProgramDesc(), &argc, &argv);
  if (!g_program.options.configfile) {
    g_program.defaultConfigPath = ServiceDefaultConfigPath();
    g_program.options.configfile = g_program.defaultConfigPath.c_str();
  }
  if (g_program.interactive && !g_program.options.debug && !g_program.options.foreground) {
    IniReader* reader = nullptr;
    if (ini_Open(&reader, g_program.options.configfile) == 0 && reader) {
      const char* value = nullptr;
      if (ini_GetString(reader, "Request Broker", "CommandLine", &value) == 0 && value)
        ParseCommandText(CutAtLastSemicolon(value));
      ini_Close(reader);
    }
  }
  if (!g_program.options.debug && !g_program.options.foreground) g_program.interactive = false;
  ReportServiceStatus(SERVICE_RUNNING, 0);
  BrokerRun(argc, argv);
}

// ---- start-up ----------------------------------------------------------------------------

namespace {

// Opens the rulebook (its path kept for the log and the agents) and checks its numeric
// settings; the process ends when they are not usable.
IniReader* OpenRulebook(const char* argv0) {
  g_program.rulebookPath = OpenConfigFile(argv0, g_program.options.configfile);
  IniReader* reader = ConfigReader();
  if (!RulebookNumbersUsable(reader, g_program.rulebookPath)) {
    LOGMSG(LOG_ERROR, "the numeric settings of %s are not usable", g_program.rulebookPath.c_str());
    ProgramExit(1);
  }
  return reader;
}

// The [Request Broker] section: its command line, binary directory (made the current one) and
// protocols in the order they stand, then the limits on agents and connections.
void ReadBrokerSection(IniReader* reader) {
  g_program.protocols = 0;
  std::vector<std::pair<std::string, std::string>> lines;
  ReadSectionLines(reader, "Request Broker",
                   [&](const char* key, const char* value) { lines.emplace_back(key, value); });
  for (const auto& [key, value] : lines) {
    if (ut_StrCaseCmp(key.c_str(), "CommandLine") == 0) {
      ParseCommandText(value);
      SetConsoleLevel();
    } else if (ut_StrCaseCmp(key.c_str(), "BinaryDirectory") == 0) {
      if (os_Chdir(value.c_str()) != 0) {
        LOGMSG(LOG_ERROR, "unable to change directory to %s (%m)", value.c_str());
        ProgramExit(1);
      }
    } else if (ut_StrCaseCmp(key.c_str(), "Protocols") == 0) {
      g_program.protocols = ParseProtocols(value.c_str());
    }
  }
  int32_t number = 0;
  g_program.maxAgents =
      ini_GetInt(reader, "Request Broker", "MaxAgents", &number) == 0 ? number : 0;
  g_program.maxConnections =
      ini_GetInt(reader, "Request Broker", "MaxConnections", &number) == 0 ? number : 0;
  g_program.maxAgentsPerPeer =
      ini_GetInt(reader, "Request Broker", "MaxAgentsPerPeer", &number) == 0 ? number : -1;
  g_program.maxConnectionsPerPeer =
      ini_GetInt(reader, "Request Broker", "MaxConnectionsPerPeer", &number) == 0 ? number : -1;
  if (g_program.protocols == 0) g_program.protocols = BROKER_PROTO_TCP;

  char cwd[PATH_MAX];
  g_program.binaryDirectory = os_Getcwd(cwd, sizeof cwd) ? cwd : ".";
}

// Debug mode runs in the foreground and shows the banner, as the version option does; then
// the network library starts (and the SAP host name is settled for SPX).
void StartNetwork() {
  if (g_program.options.debug) {
    g_program.options.foreground = 1;
    g_program.options.version = 1;
  }
  if (g_program.options.version) std::fputs(BrokerBanner().c_str(), stderr);

  if (net_Init() != 0) {
    LOGMSG(LOG_ERROR, "Unable to initialize network library");
    ProgramExit(1);
  }
  if (g_program.protocols & BROKER_PROTO_SPX) SapHostName();
}

// Opens the log file (the option's, else the default) and adds it as the file sink; the
// process ends when it cannot be opened.
void OpenLogFile() {
  g_program.logPath = g_program.options.logfile ? g_program.options.logfile : DefaultLogFile();
  const char* logfile = g_program.logPath.c_str();
  std::string why;
  FILE* log = logmsg_OpenFile(logfile, &why);
  if (!log) {
    LOGMSG(LOG_ERROR, "unable to open logfile %s (%s); +logfile names another", logfile,
           why.c_str());
    ProgramExit(1);
  }
  g_program.fileSink = logmsg_AddFile(log, g_program.options.loglevel, kAllChannels,
                                      g_program.options.debug
                                          ? (LOGF_DATELINE | LOGF_TIME | LOGF_LEVEL | LOGF_SOURCE)
                                          : (LOGF_DATELINE | LOGF_TIME));
}

// Sections and keys of the rulebook that nobody reads, and numbers below their least: each a
// WARNING with its line (what rulecheck reports); kept for a refused start.
std::vector<RulebookFinding> g_findings;
void WarnUnreadSettings(IniReader* reader) {
  g_findings = rbk_CheckRulebook(reader, g_program.rulebook);
  for (const RulebookFinding& f : g_findings)
    LOGMSG(LOG_WARNING, "%s %s", g_program.rulebookPath.c_str(), f.text.c_str());
  for (const auto& section : g_program.rulebook.sections) {
    if (!section->present)
      LOGMSG(LOG_WARNING, "%s has no section [%s], which a mapping rule accepts to: its requests "
             "are refused", g_program.rulebookPath.c_str(), section->name.c_str());
    else if (section->environment && !section->environmentPresent)
      LOGMSG(LOG_WARNING, "%s has no section [Environment %s], which section %s names: its "
             "requests are refused", g_program.rulebookPath.c_str(),
             section->environment->c_str(), section->name.c_str());
  }
}

// Reads the [Security] section (with the rulebooks it includes) and warns of the unread
// settings, then ends the process unless StartupBy admits the user who
// starts it (saying why nobody is admitted when the key is missing, with the unread sections
// and keys that may be the reason).
void CheckStartupBy(IniReader* reader, LogonIdentity* self) {
  SetStartupIdentityValid(self);
  ReadSecuritySection(g_program.rulebook, reader);  // with its included rulebooks
  NoteEnvironmentSections(g_program.rulebook, reader);
  WarnUnreadSettings(reader);
  if (!SecurityAllows(reader, "StartupBy", g_program.userName.c_str())) {
    const std::string missing = StartupByMissing(reader, g_program.rulebookPath);
    if (!missing.empty()) {
      for (const RulebookFinding& f : g_findings)
        if (!f.belowLeast)
          LOGMSG(LOG_ERROR, "%s %s", g_program.rulebookPath.c_str(), f.text.c_str());
      LOGMSG(LOG_ERROR, "%s: nobody may start this program", missing.c_str());
    }
    LOGMSG(LOG_ERROR, "%s is not allowed to start this program", g_program.userName.c_str());
    ProgramExit(1);
  }
}

// Agents under another identity (a ServiceUser, a client's login) read their copy of the
// rulebook's network sections from the run folder: a broker that could not write it would
// start none of them, so it refuses to start.
void CheckRunFolderAtStart(const LogonIdentity& agents) {
  bool needed = agents.loggedOn;
  for (const auto& section : g_program.rulebook.sections)
    needed = needed || (section->flags & AGENT_OPSYSLOGIN) != 0;
  if (!needed) return;
  const std::string problem = RunFolderProblem();
  if (problem.empty()) return;
  LOGMSG(LOG_ERROR, "%s", problem.c_str());
  ProgramExit(1);
}

// Hands the procedures what they read: the connect settings (agents is the identity of those
// started without OpsysLogin), the control procedures' reader and the agent start's
// settings, then installs the calls to agents.
void HandOverSettings(IniReader* reader, const LogonIdentity& agents) {
  ConnectConfig cc;
  cc.rulebook = &g_program.rulebook;
  cc.maxAgents = g_program.maxAgents;
  cc.maxConnections = g_program.maxConnections;
  cc.maxAgentsPerPeer = PeerShare(g_program.maxAgentsPerPeer, g_program.maxAgents);
  cc.maxConnectionsPerPeer = PeerShare(g_program.maxConnectionsPerPeer, g_program.maxConnections);
  cc.brokerIdentity = agents;
  SetConnectConfig(cc);
  SetControlReader(reader);
  AgentProcConfig ac;
  ac.binaryDirectory = g_program.binaryDirectory;
  ac.protocols = g_program.protocols;
  ac.debug = g_program.options.debug != 0;
  ac.foreground = g_program.options.foreground != 0;
  SetAgentProcConfig(ac);
  InstallAgentCalls();
}

// The one line a broker in the foreground prints on standard output once it serves: where
// it listens, and its rulebook and log.
void AnnounceReady() {
  if (!g_program.options.foreground) return;
  char* setting = nullptr;
  net_ConfigGet(NC_IPAddress, &setting, NCF_ALLOC, 0);
  const std::string address = setting && *setting ? setting : "every address";
  ut_Free(setting);
  std::string line = "vtrbroker: up on " + address + ", UDP port " + std::to_string(brk_UdpPort());
  if (brk_TcpPort() != 0) line += ", TCP port " + std::to_string(brk_TcpPort());
  // A log named without a path lies in the binary directory, the current folder.
  const std::string& log = g_program.logPath;
  const std::string logShown =
      !log.empty() && log[0] != '/' ? g_program.binaryDirectory + "/" + log : log;
  line += "; rulebook " + g_program.rulebookPath + ", log " + logShown + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string DefaultLogFile() {
  if (::geteuid() == 0) return kDefaultLogFile;
  std::string base;
  const char* state = ut_GetEnv("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = ut_GetEnv("HOME");
    std::string dir = home && home[0] == '/' ? home : "";
    if (dir.empty()) {
      struct passwd entry{}, *found = nullptr;
      char buffer[4096];
      if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
          found->pw_dir && found->pw_dir[0] == '/')
        dir = found->pw_dir;
    }
    if (dir.empty()) return kDefaultLogFile;
    base = dir + "/.local/state";
  }
  const std::string folder = base + "/vantorel";
  for (size_t slash = 1; (slash = folder.find('/', slash)) != std::string::npos; ++slash)
    os_Mkdir(folder.substr(0, slash).c_str(), 0700);
  os_Mkdir(folder.c_str(), 0700);
  return folder + "/" + kDefaultLogFile;
}

void BrokerStartup(int argc, char** argv) {
  g_program.consoleSink = logmsg_AddFile(stderr, LOG_ERROR, kAllChannels, LOGF_PROGRAM);
  g_optind = 0;
  opt_ParseArgs(&BrokerProgramDesc(), &argc, &argv);
  SetConsoleLevel();

  // Capabilities the service grants are the broker's own: the agents it starts get none.
  if (int err = plat_ClearAmbientCapabilities(); err != 0)
    LOGMSG(LOG_WARNING, "unable to clear the ambient capabilities (%s)", std::strerror(err));
  LogonIdentity self;
  InitStartupIdentity(&self);
  g_program.userName = self.user;

  IniReader* reader = OpenRulebook(argv[0]);
  ReadBrokerSection(reader);
  StartNetwork();

  LoadRulebookModel(g_program.rulebook, reader, false);
  ApplyEnvironmentSection(reader, "Request Broker");
  ut_SetEnv("VTRCONFIG", g_program.rulebookPath.c_str());

  OpenLogFile();
  LOGMSG(LOG_DEBUG, "using rulebook %s", g_program.rulebookPath.c_str());
  CheckStartupBy(reader, &self);
  LogonIdentity agents;
  if (ServiceIdentity(self, &agents) != 0) ProgramExit(1);
  CheckRunFolderAtStart(agents);
  HandOverSettings(reader, agents);
}

int InstallRpcServices() {
  BrokerServer server;
  server.connect = &BrokerConnectProc;
  server.release = &BrokerReleaseSvc;
  server.connectLater = &BrokerConnectLater;
  server.releaseLater = &BrokerReleaseLater;
  server.control = &BrokerControlSvc;
  server.tcpPort = &brk_TcpPort;
  broker_SetServer(server);

  if (wrk_Start() != 0) return 0;
  NetAddr local;
  LocalIpAddr(&local);  // resolved once, before the first agent is called
  if (!UdpListen()) return 0;
  if ((g_program.protocols & BROKER_PROTO_TCP) && !TcpListen()) return 0;
  if (g_program.protocols & BROKER_PROTO_SPX) {
    // SPX that cannot start (its files in the shared IPX folder are not usable, said in
    // the log) leaves the other protocols served; without TCP nobody could connect at all.
    uint16_t port = 0;
    if (SpxListen(&port) == 0) {
      SapBroadcast(0);
    } else if (g_program.protocols & BROKER_PROTO_TCP) {
      LOGMSG(LOG_ERROR, "the SPX protocol is not served; serving the others");
    } else {
      return 0;
    }
  }
  if (g_program.protocols & BROKER_PROTO_DECNET) return 0;  // no DECnet transport here
  if (g_program.protocols & BROKER_PROTO_TCP) PingerInit();
  // The console sink is settled before the monitor threads log.
  if (!g_program.options.foreground && g_program.consoleSink)
    logmsg_SetLevels(g_program.consoleSink->masks, -1, kAllChannels);
  InstallTaskMonitor();
  return 1;
}

void BrokerRun(int argc, char** argv) {
  ut_MarkMainThread();  // the thread that runs the service loop
  BrokerStartup(argc, argv);

  // From here on, threads run: the own environment changes no more.
  ut_EnvMirror(false);
  SignalHandlers handlers;
  handlers.console = [](ConsoleEvent event) { BrokerConsoleHandler(static_cast<int>(event)); };
  handlers.stop = [](pid_t sender) {
    LOGMSG(LOG_INFO, "got signal %ld", static_cast<long>(SIGUSR1));
    (void)sender;
  };
  sig_Start(std::move(handlers));

  if (!InstallRpcServices()) {
    LOGMSG(LOG_ERROR, "unable to install RPC services");
    ProgramExit(1);
  }
  LOGMSG(LOG_INFO, "request broker started by %s", g_program.userName.c_str());
  AnnounceReady();
  g_program.running.store(true);
  svc_run();
  if (g_program.stopRequested.load()) BrokerStop(g_program.stopIsConsole.load());
  if (LastAgentGone()) {
    // The release that ended the last agent may still be on a worker with its reply.
    if (!wrk_Drain(static_cast<int>(ut_TimeoutMs(kStopAnswerMs))))
      LOGMSG(LOG_INFO, "a worker was still busy at the end");
    ProgramExit(0);
  }
  LOGMSG(LOG_ERROR, "svc_run() returned");
  ProgramExit(1);
}

// ---- stopping ----------------------------------------------------------------------------

void BrokerStop(bool consoleEvent) {
  if (MonitoredProcessCount() > 0 || AgentCount() > 0) {
    ReportServiceStatus(SERVICE_STOP_PENDING, 0);
    LOGMSG(LOG_DEBUG, "shutting down all database agents");
    AbortConnections(0);
    const int64_t end = os_NowMs() + ut_TimeoutMs(kStopGraceMs);
    while (MonitoredProcessCount() > 0 && os_NowMs() < end) os_SleepUs(20 * 1000);
    TerminateAllAgents();
  }
  (void)consoleEvent;
  ProgramExit(0);
}

void BrokerConsoleHandler(int event) {
  switch (event) {
    case 0:
      LOGMSG(LOG_DEBUG, "<ctrl-C>");
      break;
    case 1:
      LOGMSG(LOG_DEBUG, "<ctrl-Break>");
      break;
    case 2:
      LOGMSG(LOG_DEBUG, "foreground window closed");
      break;
    case 5:
      LOGMSG(LOG_DEBUG, "user logging off");
      return;
    case 6:
      LOGMSG(LOG_DEBUG, "received system shutdown request");
      break;
    default:
      LOGMSG(LOG_INFO, "got signal %ld", static_cast<long>(event));
      break;
  }
  g_program.stopIsConsole.store(event != 6);
  if (g_program.stopRequested.exchange(true)) return;
  svc_Stop();
  // The main thread normally ends the process within this wait.
  os_SleepUs(ut_TimeoutMs(kStopAnswerMs) * 1000);
  LOGMSG(LOG_ERROR, "the main thread did not take up the stop, terminating the agents");
  TerminateAllAgents();
  BrokerProgramExit(0);
}

void BrokerProgramExit(int status) {
  // One caller ends the process; a second one (another thread) waits for that end.
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    for (;;) ::pause();
  }
  if (g_program.running.exchange(false)) {
    LOGMSG(LOG_INFO, "request broker shutting down");
    SapBroadcast(1);
  }
  ReportServiceStatus(SERVICE_STOPPED, -status);
  FlushAll();
  _exit(status);
}

}  // namespace vtr
