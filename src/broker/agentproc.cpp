// agentproc.cpp - starting, hand-shaking, watching and stopping agent processes (see
// agentproc.h).
#include "broker/agentproc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "broker/agents.h"
#include "broker/broker_program_seams.h"
#include "broker/openconf.h"
#include "broker/rulebook.h"
#include "platform/os_calls.h"
#include "platform/task_monitor.h"
#include "util/alloc.h"
#include "util/argv.h"
#include "util/env.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/strutil.h"
#include "util/timeout.h"
#include "wire/broker_records.h"

namespace vtr {

namespace {

struct ProcessRecord {
  pid_t pid = 0;
  uint32_t token = 0;  // the agent's shutdown-routine token, 0 = none
  bool stopRequested = false;
  TaskMonitor* monitor = nullptr;
};

AgentProcConfig g_config;
Mutex g_monitorListLock;
std::vector<std::unique_ptr<TaskMonitor>> g_monitors VTR_GUARDED_BY(g_monitorListLock);  // oldest first; searched newest first
std::map<pid_t, ProcessRecord> g_processes VTR_GUARDED_BY(g_monitorListLock);
uint32_t g_nextMonitorId VTR_GUARDED_BY(g_monitorListLock) = 1;

void OnDeath(const MonitorDeath& death) {
  {
    MutexLock lock(g_monitorListLock);
    g_processes.erase(death.exit.pid);
  }
  // How it ended: a normal end is no death. An agent the broker stopped (exit code 1 with
  // a signal) says so.
  const int pid = static_cast<int>(death.exit.pid);
  if (death.exit.signal == 0) {
    LOGMSG(death.exit.exitCode != 0 ? LOG_NOTICE : LOG_DEBUG, "pid %d ended (exit %d)", pid,
           death.exit.exitCode);
  } else if (death.exit.exitCode == 1) {
    LOGMSG(LOG_DEBUG, "pid %d stopped by the broker (signal %d)", pid, death.exit.signal);
  } else {
    LOGMSG(LOG_NOTICE, "pid %d died (signal %d)", pid, death.exit.signal);
  }
  AgentDied(death.exit.pid);
}

int64_t BeforeWait(uint32_t id, TaskMonitor* self) {
  int all;
  {
    MutexLock lock(g_monitorListLock);
    all = static_cast<int>(g_processes.size());
  }
  LOGMSG(LOG_DEBUG, "TaskMonitor %u: monitoring %d out of %d processes", id, self->Count(), all);
  if (id != 1) return -1;
  return CalloutWaitMs(CalloutRun());
}

// Adds a monitor under the monitor-list lock (held by the caller). Null on failure.
TaskMonitor* AddTaskMonitorLocked() VTR_REQUIRES(g_monitorListLock) {
  const uint32_t id = g_nextMonitorId;
  // The monitor's address is set before its thread starts; the thread reads it through the
  // shared cell.
  auto cell = std::make_shared<TaskMonitor*>(nullptr);
  TaskMonitorCallbacks callbacks;
  callbacks.died = &OnDeath;
  callbacks.beforeWait = [id, cell]() { return BeforeWait(id, *cell); };
  callbacks.waitFailed = [id](int error) {
    LOGMSG(LOG_ERROR, "TaskMonitor %u: WaitForMultipleObjects() failed (%d)", id, error);
  };
  auto monitor = std::make_unique<TaskMonitor>(id, std::move(callbacks));
  *cell = monitor.get();
  int rc = monitor->Start();
  if (rc != 0) {
    LOGMSG(LOG_ERROR, "AddTaskMonitor: CreateEvent() failed (%d)", rc);
    return nullptr;
  }
  ++g_nextMonitorId;
  g_monitors.push_back(std::move(monitor));
  return g_monitors.back().get();
}

ProcessRecord* FindRecordLocked(pid_t pid) VTR_REQUIRES(g_monitorListLock) {
  auto it = g_processes.find(pid);
  return it == g_processes.end() ? nullptr : &it->second;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return os_Stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string JoinWords(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// Calls the agent's channel as soon as it exists: tries again after a short growing pause
// while nobody listens yet and the process runs, within kHandshakeTotalWaitMs. The pause
// ends early when the agent's start-up notice comes through `notice` (-1: none). Any other
// failure ends the tries at once; an agent that ended answers ESRCH.
int CallWhenListening(pid_t pid, const std::string& request, const PipePeerRule& rule,
                      int notice, std::string* answer) {
  const int64_t end = os_NowMs() + ut_TimeoutMs(kHandshakeTotalWaitMs);
  int64_t pauseMs = kHandshakePollFirstMs;
  for (;;) {
    if (!IsProcessRunning(pid)) return ESRCH;
    int rc = pipe_Call(static_cast<uint32_t>(pid), request, rule, ut_TimeoutMs(kPipeCallMs), answer);
    if (rc != kPipeNotThere) return rc;
    const int64_t left = end - os_NowMs();
    if (left <= 0) return rc;
    const int64_t waitMs = std::min<int64_t>(pauseMs, left);
    if (notice >= 0) {
      // Once the notice came (or its pipe closed without it) the pauses go on as usual.
      if (pipe_AwaitNotice(notice, waitMs) != 0) notice = -1;
    } else {
      os_SleepUs(waitMs * 1000);
    }
    pauseMs = std::min<int64_t>(pauseMs * 2, kHandshakePollMaxMs);
  }
}

bool ParseNumber(const char* text, size_t n, unsigned long max, unsigned long* out) {
  *out = 0;
  std::unique_ptr<char, void (*)(void*)> item(ut_ListItem(text, n), ut_Free);
  if (!item || !*item) return false;
  const char* p = item.get();
  if (*p == '-' || *p == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(p, &end, 10);
  if (end == p || *end != '\0' || errno == ERANGE || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

void SetAgentProcConfig(const AgentProcConfig& config) {
  g_config = config;
}

const AgentProcConfig& GetAgentProcConfig() {
  return g_config;
}

std::string AgentProgramPath(const AgentSection& section, const std::string& binaryDirectory) {
  if (!section.program || section.program->empty()) return "";
  std::string program = *section.program;
  for (char& c : program)
    if (c == '\\') c = '/';
  std::string path = program[0] == '/' ? program : binaryDirectory + "/" + program;
  if (path.size() > kAgentPathMax) return "";
  return path;
}

bool AgentArgv(const AgentSection& section, bool debug, pid_t brokerPid,
               std::vector<std::string>* argv) {
  argv->clear();
  argv->push_back(section.name);
  if (debug) argv->push_back("+debug");
  argv->push_back("+internal");
  argv->push_back(std::to_string(static_cast<long>(brokerPid)));
  const std::string extra = section.commandLine ? *section.commandLine : "";
  // "%s %s+internal %d %s" must stay within the command-line limit.
  size_t length = section.name.size() + 1 + (debug ? 7 : 0) + 10 +
                  std::to_string(static_cast<long>(brokerPid)).size() + 1 + extra.size();
  if (length > kAgentPathMax) return false;
  if (!extra.empty()) {
    int count = 0;
    char** words = nullptr;
    if (ut_BuildArgv(extra.c_str(), &count, &words) != 0) return false;
    for (int i = 0; i < count; ++i) argv->push_back(words[i]);
    ut_FreeArgv(words);
  }
  return true;
}

std::string HandshakeRequest(uint32_t protocols) {
  std::string request = "udp";
  if (protocols & BROKER_PROTO_TCP) request += ",tcp";
  if (protocols & BROKER_PROTO_SPX) request += ",spx";
  return request;
}

uint16_t ListItemPort(const char* text, size_t n, bool* ok) {
  unsigned long v = 0;
  bool good = ParseNumber(text, n, 65535, &v);
  if (ok) *ok = good;
  return good ? static_cast<uint16_t>(v) : 0;
}

uint32_t ListItemU32(const char* text, size_t n, bool* ok) {
  unsigned long v = 0;
  bool good = ParseNumber(text, n, 0xFFFFFFFFul, &v);
  if (ok) *ok = good;
  return good ? static_cast<uint32_t>(v) : 0;
}

bool ParseHandshakeAnswer(const std::string& answer, uint32_t protocols, uint32_t* token,
                          AgentPorts* ports) {
  bool ok = false;
  *token = ListItemU32(answer.c_str(), 1, &ok);
  if (!ok) *token = 0;
  ports->udp = ListItemPort(answer.c_str(), 2, &ok);
  if (!ok || ports->udp == 0) return false;
  size_t next = 3;
  ports->tcp = 0;
  ports->spx = 0;
  if (protocols & BROKER_PROTO_TCP) ports->tcp = ListItemPort(answer.c_str(), next++, &ok);
  if (protocols & BROKER_PROTO_SPX) ports->spx = ListItemPort(answer.c_str(), next++, &ok);
  ports->decnet.clear();
  return true;
}

int SpawnProcess(const std::string& path, const std::vector<std::string>& argv,
                 std::vector<std::string> env, const char* directory, const char* /*title*/,
                 const LogonIdentity& identity, pid_t* pid, int passFd, int errFd) {
  SpawnRequest request;
  request.passFd = passFd;
  request.program = path;
  request.argv = argv;
  request.env = std::move(env);
  if (directory) request.directory = directory;
  request.group = SpawnGroup::kProcessGroup;
  request.stdinFd = kSpawnNull;
  request.identity = SpawnIdentityOf(identity);
  // An agent under a client's identity keeps the broker's streams only when that client is
  // an administrator.
  const bool keepStreams =
      g_config.foreground && (!request.identity || IsAdministrator(identity) == 1);
  request.stdoutFd = keepStreams ? kSpawnInherit : kSpawnNull;
  request.stderrFd = errFd >= 0 ? errFd : keepStreams ? kSpawnInherit : kSpawnNull;
  if (request.identity)
    LOGMSG(LOG_DEBUG, "creating process with identity %s", identity.user.c_str());

  ChildProcess child;
  SpawnError error;
  int rc = proc_Spawn(request, &child, &error);
  if (rc != 0) {
    errno = rc;
    LOGMSG(LOG_ERROR, "unable to start %s (%d): %s at %s", path.c_str(), rc, std::strerror(rc),
           proc_StageName(error.stage));
    return -1;
  }
  const pid_t childPid = child.pid;
  MutexLock lock(g_monitorListLock);
  TaskMonitor* monitor = nullptr;
  for (auto it = g_monitors.rbegin(); it != g_monitors.rend(); ++it) {
    if (!(*it)->Full()) {
      monitor = it->get();
      break;
    }
  }
  if (!monitor) monitor = AddTaskMonitorLocked();
  if (!monitor) {
    proc_Signal(child.pidfd.Get(), SIGKILL);
    ProcessExit ignored;
    proc_Wait(child.pidfd.Get(), -1, true, &ignored);
    return -1;
  }
  ProcessRecord& record = g_processes[childPid];
  record = ProcessRecord{childPid, 0, false, monitor};
  int pidfd = child.pidfd.Get();
  rc = monitor->Add(std::move(child), nullptr);
  if (rc != 0) {
    LOGMSG(LOG_ERROR, "SetEvent failed (%d)", rc);
    g_processes.erase(childPid);
    if (pidfd >= 0) os_Kill(childPid, SIGKILL);  // the pidfd stayed with us only on EINVAL
    return -1;
  }
  *pid = childPid;
  return 0;
}

namespace {

// Carries what agents that keep the broker's streams write on their standard error after
// their start (the start's own text the broker reads and logs first) on to the broker's
// standard error, until each agent closes it. One thread for every agent.
class ErrRelay {
 public:
  void Add(UniqueFd fd) {
    MutexLock lock(mutex_);
    if (wake_.Get() < 0) {
      int fds[2];
      if (os_Pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
      wakeRead_.Reset(fds[0]);
      wake_.Reset(fds[1]);
      std::thread([this] { Run(); }).detach();
    }
    fds_.push_back(std::move(fd));
    const char byte = 0;
    [[maybe_unused]] ssize_t n = os_Write(wake_.Get(), &byte, 1);
  }

 private:
  void Run() {
    for (;;) {
      std::vector<pollfd> polled;
      {
        MutexLock lock(mutex_);
        polled.push_back({wakeRead_.Get(), POLLIN, 0});
        for (const UniqueFd& fd : fds_) polled.push_back({fd.Get(), POLLIN, 0});
      }
      if (os_Poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
      char buffer[4096];
      if (polled[0].revents) while (os_Read(polled[0].fd, buffer, sizeof buffer) > 0) {}
      MutexLock lock(mutex_);
      for (size_t i = 1; i < polled.size(); ++i) {
        if (!polled[i].revents) continue;
        const ssize_t n = os_Read(polled[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          [[maybe_unused]] ssize_t w = os_Write(STDERR_FILENO, buffer, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        fds_.erase(std::remove_if(fds_.begin(), fds_.end(),
                                  [&](const UniqueFd& fd) { return fd.Get() == polled[i].fd; }),
                   fds_.end());
      }
    }
  }

  Mutex mutex_;
  UniqueFd wake_ VTR_GUARDED_BY(mutex_), wakeRead_;
  std::vector<UniqueFd> fds_ VTR_GUARDED_BY(mutex_);
};

ErrRelay& Relay() {
  static ErrRelay* relay = new ErrRelay;  // lives as long as the process: its thread reads it
  return *relay;
}

}  // namespace

std::vector<std::string> ReadStartText(int fd) {
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = os_Read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < kStartTextMax)
      text.append(buffer, std::min(static_cast<size_t>(n), kStartTextMax - text.size()));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int StartAgent(const AgentSection& section, const BrokerConnectRequest& client,
               const LogonIdentity& identity, AgentPorts* ports, const char** why) {
  const char* unused = nullptr;
  if (!why) why = &unused;
  *why = kWhyAgentNotRun;
  const std::string path = AgentProgramPath(section, g_config.binaryDirectory);
  if (path.empty() || !FileExists(path)) {
    LOGMSG(LOG_ERROR, "unable to locate %s",
           path.empty() ? (section.program ? section.program->c_str() : "") : path.c_str());
    *why = kWhyAgentMissing;
    return -1;
  }
  const pid_t brokerPid = g_config.brokerPid ? g_config.brokerPid : ::getpid();
  std::vector<std::string> argv;
  if (!AgentArgv(section, g_config.debug, brokerPid, &argv)) {
    LOGMSG(LOG_ERROR, "command line of %s too long or malformed", section.name.c_str());
    return -1;
  }
  LOGMSG(LOG_DEBUG, "spawning %s %s", path.c_str(), JoinWords(argv, 0).c_str());

  // The agent's own environment: a copy of the broker's list with the section applied.
  std::vector<std::string> env;
  try {
    env = ut_EnvCopy();
    if (section.environment && ConfigReader()) {
      std::lock_guard<std::mutex> hold(ConfigReaderLock());
      ApplyEnvironmentSection(ConfigReader(), section.environment->c_str(), env);
    }
  } catch (const std::bad_alloc&) {
    LOGMSG(LOG_ERROR, "unable to start %s (%d)", path.c_str(), ENOMEM);
    return -1;
  }
  // An agent under a client's identity reads only the network sections of the rulebook.
  if (identity.loggedOn) {
    std::string copy;
    if (NetworkRulebookFor(ConfigReader(), identity, &copy) != 0 ||
        ut_EnvSet(env, "VTRCONFIG", copy.c_str()) != 0) {
      LOGMSG(LOG_ERROR, "unable to start %s (%d)", path.c_str(), EACCES);
      return -1;
    }
  }

  // The data source the client asks for, so that the agent can load its driver while it
  // starts: a plain name only (a connect text may hold a password; the environment of a
  // process is readable by its user).
  if (client.database && *client.database && std::strlen(client.database) <= kAgentPathMax &&
      std::strpbrk(client.database, "=;") == nullptr &&
      ut_EnvSet(env, kAgentDataSourceEnv, client.database) != 0) {
    LOGMSG(LOG_DEBUG, "data source not named to %s", section.name.c_str());
  }

  // The start-up notice: without its pipe the broker only pauses between its calls.
  UniqueFd noticeRead, noticeWrite;
  if (pipe_StartNotice(&noticeRead, &noticeWrite) != 0 ||
      ut_EnvSet(env, kPipeStartEnv, std::to_string(kSpawnPassedFd).c_str()) != 0) {
    noticeRead.Reset();
    noticeWrite.Reset();
  }
  static_assert(kSpawnPassedFd == kPipeStartFd, "the notice goes where the agent looks");

  // What the agent says on its standard error while it starts (a refused option, a log file
  // it cannot open) is kept and logged; after its start it writes there to nobody. The write
  // end does not block: an agent that says more than the pipe holds loses the rest.
  UniqueFd errRead, errWrite;
  {
    int fds[2];
    if (os_Pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      errRead.Reset(fds[0]);
      errWrite.Reset(fds[1]);
    }
  }
  pid_t pid = 0;
  if (SpawnProcess(path, argv, std::move(env),
                   section.directory ? section.directory->c_str() : nullptr, section.name.c_str(),
                   identity, &pid, noticeWrite.Get(), errWrite.Get()) != 0)
    return -1;
  noticeWrite.Reset();  // the agent holds the only write end now
  errWrite.Reset();
  ports->pid = pid;  // a process exists from here on: its death is reported

  const std::string request = HandshakeRequest(g_config.protocols);
  PipePeerRule rule;
  rule.pid = pid;
  rule.uid = identity.uid != static_cast<uid_t>(-1) ? identity.uid : ::geteuid();
  std::string answer;
  int rc = CallWhenListening(pid, request, rule, noticeRead.Get(), &answer);
  uint32_t token = 0;
  if (rc == 0 && !ParseHandshakeAnswer(answer, g_config.protocols, &token, ports)) {
    LOGMSG(LOG_ERROR, "%s reported no usable UDP port (%s)", section.name.c_str(), answer.c_str());
    rc = EPROTO;
  }
  const std::vector<std::string> said =
      errRead.Get() >= 0 ? ReadStartText(errRead.Get()) : std::vector<std::string>{};
  // An agent that keeps the broker's streams goes on writing there (the foreground).
  const bool keepStreams =
      g_config.foreground && (!SpawnIdentityOf(identity) || IsAdministrator(identity) == 1);
  if (rc == 0 && keepStreams && errRead.Get() >= 0) {
    for (const std::string& line : said) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    Relay().Add(std::move(errRead));
  }
  errRead.Reset();
  for (const std::string& line : said)
    LOGMSG(rc != 0 ? LOG_ERROR : LOG_WARNING, "%s (pid %ld) said as it started: %s",
           section.name.c_str(), static_cast<long>(pid), line.c_str());
  if (rc != 0) {
    LOGMSG(LOG_ERROR, "%s didn't respond (%d)", section.name.c_str(), rc);
    *why = kWhyAgentDied;
    TaskKill(pid);
    return -1;
  }
  {
    MutexLock lock(g_monitorListLock);
    if (ProcessRecord* r = FindRecordLocked(pid)) r->token = token;
  }
  ports->pid = pid;
  return 0;
}

int TaskKill(pid_t pid) {
  TaskMonitor* monitor = nullptr;
  {
    MutexLock lock(g_monitorListLock);
    ProcessRecord* r = FindRecordLocked(pid);
    if (!r) return -1;
    monitor = r->monitor;
  }
  LOGMSG(LOG_DEBUG, "TaskKill 0x%lX", static_cast<unsigned long>(pid));
  int rc = monitor->Kill(pid);
  if (rc != 0 && rc != ESRCH) {
    LOGMSG(LOG_ERROR, "unable to terminate the database agent (%d)", rc);
    return -1;
  }
  return 0;
}

int KillAgent(pid_t pid) {
  TaskMonitor* monitor = nullptr;
  uint32_t token = 0;
  {
    MutexLock lock(g_monitorListLock);
    ProcessRecord* r = FindRecordLocked(pid);
    if (!r || r->stopRequested) return 0;
    r->stopRequested = true;
    monitor = r->monitor;
    token = r->token;
  }
  if (token == 0) {
    TaskKill(pid);
    return 0;
  }
  int rc = monitor->Signal(pid, SIGUSR1);
  if (rc != 0 && rc != ESRCH) {
    LOGMSG(LOG_ERROR, "CreateRemoteThread failed (%d)", rc);
    return -1;
  }
  return 0;
}

void TerminateAllAgents() {
  MutexLock lock(g_monitorListLock);
  for (auto& [pid, record] : g_processes) {
    LOGMSG(LOG_DEBUG, "TaskKill 0x%lX", static_cast<unsigned long>(pid));
    record.monitor->Kill(pid);
  }
}

int MonitoredProcessCount() {
  MutexLock lock(g_monitorListLock);
  return static_cast<int>(g_processes.size());
}

int MonitorCount() {
  MutexLock lock(g_monitorListLock);
  return static_cast<int>(g_monitors.size());
}

bool IsProcessRunning(pid_t pid) {
  TaskMonitor* monitor = nullptr;
  {
    MutexLock lock(g_monitorListLock);
    ProcessRecord* r = FindRecordLocked(pid);
    if (!r) return false;
    monitor = r->monitor;
  }
  return monitor->IsRunning(pid);
}

bool StopRequested(pid_t pid) {
  MutexLock lock(g_monitorListLock);
  ProcessRecord* r = FindRecordLocked(pid);
  return r && r->stopRequested;
}

int InitTaskMonitors() {
  MutexLock lock(g_monitorListLock);
  if (!g_monitors.empty()) return 0;
  g_processes.clear();
  g_nextMonitorId = 1;
  return AddTaskMonitorLocked() ? 0 : -1;
}

void InstallTaskMonitor() {
  if (InitTaskMonitors() != 0) {
    LOGMSG(LOG_ERROR, "unable to install task monitor");
    ProgramExit(1);
  }
  if (StartSapReplyService() != 0) {
    LOGMSG(LOG_ERROR, "unable to install sap reply service");
    ProgramExit(1);
  }
}

void StopTaskMonitors() {
  std::vector<std::unique_ptr<TaskMonitor>> monitors;
  {
    MutexLock lock(g_monitorListLock);
    monitors.swap(g_monitors);
    g_processes.clear();
    g_nextMonitorId = 1;
  }
  for (auto& m : monitors) m->Stop();
}

}  // namespace vtr
