// agentproc.h - agent processes: start, hand-shake, task monitors, stop (no single prefix:
// StartAgent, KillAgent, TaskKill, the monitor routines, and the agent command line).
//
// An agent is started with fork/exec (platform/spawn.h): program path, an argument vector
// {section name, ["+debug",] "+internal", broker pid, CommandLine words...} and an
// environment vector of its own (a copy of the broker's list with the section's
// [Environment x] applied); the broker's own environment never changes for it. Its pidfd
// goes to a task monitor at once, so its death is heard even before the hand-shake ends.
//
// The agent says through its start-up notice (platform/handshake_channel.h) when its
// channel listens, so the broker's first successful call follows at once.
// The hand-shake runs over the agent's SEQPACKET channel; the answer is accepted only from
// the spawned process running as the expected user (SO_PEERCRED), so a squatter that bound
// the name first is refused at once. Numbers are read with strtoul: a UDP item that is not a
// port fails the hand-shake; a TCP (or SPX) item that is not a port is kept as 0 and the
// clients of that transport are refused later.
//
// Stopping: the orderly stop is SIGUSR1 (the agent's signal thread runs its shutdown
// routine) when the agent reported a non-zero routine token, else the hard stop (SIGKILL,
// reported with exit code 1). A second KillAgent for the same process does nothing.
//
// Threads: StartAgent and KillAgent run on the main thread (KillAgent also on the stop
// path); the monitors' threads call AgentDied. The monitor-list lock guards the list of
// monitors and the process records; each TaskMonitor locks itself.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/handshake_channel.h"
#include "platform/spawn.h"

namespace vtr {

struct AgentSection;
struct BrokerConnectRequest;
struct LogonIdentity;

// Named time-outs (nominal; through ut_TimeoutMs). The broker calls the agent's channel as
// soon as it exists: while nobody listens on it yet, the call is tried again after a short
// pause that grows from kHandshakePollFirstMs to kHandshakePollMaxMs, for at most the
// whole wait the fixed steps gave (400 ms, then 1 s, 2 s ... 10 s after the tenth call).
constexpr int64_t kHandshakeFirstWaitMs = 400;
constexpr int64_t kHandshakeRetryStepMs = 1000;
constexpr int kHandshakeMaxCalls = 10;
constexpr int64_t kHandshakeTotalWaitMs =
    kHandshakeFirstWaitMs + kHandshakeRetryStepMs * kHandshakeMaxCalls * (kHandshakeMaxCalls + 1) / 2;
constexpr int64_t kHandshakePollFirstMs = 1;  // not scaled: a pause, not a time-out
constexpr int64_t kHandshakePollMaxMs = 20;

// Protocol bits of the hand-shake request (and of the broker's protocol set).
enum : uint32_t { BROKER_PROTO_TCP = 1, BROKER_PROTO_SPX = 2, BROKER_PROTO_DECNET = 4 };

struct AgentPorts {
  uint16_t udp = 0, tcp = 0, spx = 0;  // host order; 0 for a transport not served / failed
  std::string decnet;                  // always empty
  pid_t pid = 0;
};

// What StartAgent needs of the broker (the program-wide values, settable for tests).
struct AgentProcConfig {
  std::string binaryDirectory;  // relative programs resolve here
  uint32_t protocols = BROKER_PROTO_TCP;
  bool debug = false;       // agents get "+debug"
  bool foreground = false;  // agents keep the broker's standard streams
  pid_t brokerPid = 0;      // 0: getpid()
};
void SetAgentProcConfig(const AgentProcConfig& config);
const AgentProcConfig& GetAgentProcConfig();

// The program path of a section: '\' -> '/', a leading '/' absolute, else under the binary
// directory. Empty when the section has no program or the path is too long.
std::string AgentProgramPath(const AgentSection& section, const std::string& binaryDirectory);
// The argument vector: section name, "+debug" when debug, "+internal", the broker pid, then
// the words of the section's CommandLine (ut_BuildArgv). False when CommandLine is too long
// or cannot be split.
bool AgentArgv(const AgentSection& section, bool debug, pid_t brokerPid,
               std::vector<std::string>* argv);
// "udp" [",tcp"] [",spx"].
std::string HandshakeRequest(uint32_t protocols);
// The n-th item (from 1) of a comma-separated list as a port: 0 when missing or not a
// number in 0..65535 (*ok false then). Parsed with strtoul; blanks around the item are fine.
uint16_t ListItemPort(const char* text, size_t n, bool* ok);
// The n-th item as an unsigned 32-bit number (the routine token), 0 when missing/invalid.
uint32_t ListItemU32(const char* text, size_t n, bool* ok);
// Reads a hand-shake answer: token and ports. False when the UDP port is missing/invalid.
bool ParseHandshakeAnswer(const std::string& answer, uint32_t protocols, uint32_t* token,
                          AgentPorts* ports);

// 0 and the ports and pid, or -1 (logged; a started process is killed) with *why (when
// given) saying for the client which kind of failure it was, without paths (one of the
// kWhyAgent texts).
inline constexpr const char* kWhyAgentMissing = "its program is missing";
inline constexpr const char* kWhyAgentDied = "it ended or did not answer as it started";
inline constexpr const char* kWhyAgentNotRun = "the broker could not run its program";
int StartAgent(const AgentSection& section, const BrokerConnectRequest& request,
               const LogonIdentity& identity, AgentPorts* ports, const char** why = nullptr);

// Spawns and monitors one process; passFd (when >= 0) is handed to it as descriptor
// kSpawnPassedFd; errFd (when >= 0) is its standard error unless it keeps the broker's
// streams (in the foreground), else it gets /dev/null. 0 and the pid, or -1.
int SpawnProcess(const std::string& path, const std::vector<std::string>& argv,
                 std::vector<std::string> env, const char* directory, const char* title,
                 const LogonIdentity& identity, pid_t* pid, int passFd = -1, int errFd = -1);

// What an agent wrote on its standard error while it started (a pipe's read end, not
// blocking): its lines, at most kStartTextMax bytes of them (the rest is read and dropped).
inline constexpr size_t kStartTextMax = 4096;
std::vector<std::string> ReadStartText(int fd);

int KillAgent(pid_t pid);  // 0, or -1 when the stop could not be sent
int TaskKill(pid_t pid);   // hard stop: 0, or -1 when not watched / failed
void TerminateAllAgents();
int MonitoredProcessCount();
int MonitorCount();
bool IsProcessRunning(pid_t pid);
bool StopRequested(pid_t pid);

int InitTaskMonitors();     // 0 or -1
void InstallTaskMonitor();  // ends the program on failure
void StopTaskMonitors();    // tests and the orderly end: joins the threads

}  // namespace vtr
