// broker_harness.h - fixtures of the broker's system tests: a temporary folder with a
// rulebook, the real vtrbroker started in the foreground on 127.0.0.1 with free ports, and
// a client of the broker's program (UDP port query, connect, release, control).
//
// Every wait is bounded; the broker runs with VTR_TIMEOUT_SCALE (a percentage) so that its
// named time-outs shrink. Processes started here are stopped by the fixture's destructor.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <thread>
#include <string>
#include <vector>

#include "platform/testing/testkit.h"
#include "rpc/netaddr.h"

namespace vtr {
namespace bt {

// Real-time bounds of the system tests are multiplied by this in the sanitizer build, whose
// programs run several times slower; what a bound checks stays the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerSlowdown = 4;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

std::string ProgramPath(
    const char* which);  // "vtrbroker", "test_agent", "fake_agent", "odbc_agent"
std::string UserName();
using test::FreeUdpPort;
std::string MakeTempDir();
// The SQLite ODBC driver's library (libsqliteodbc), or "" when it is not installed.
std::string SqliteOdbcDriver();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
using test::WaitFor;  // polls `done` every 20 ms for at most `ms` milliseconds
bool ProcessAlive(pid_t pid);  // not a zombie of ours either
std::vector<pid_t> PidsInMarker(const std::string& marker, const std::string& word);
// Where the process's readable memory holds `needle` (its mappings, from /proc/PID/smaps,
// read through /proc/PID/mem): one line per copy found, empty when there is none. A mapping
// that a core file leaves out (VmFlags "dd": a kept secret's own block) is not read.
std::string CopiesInMemory(pid_t pid, const std::string& needle);
// The processes whose parent is `parent` (from /proc), in no order.
std::vector<pid_t> ChildrenOf(pid_t parent);
// An agent section `name` running the scripted stand-in agent (broker_fake_agent) with the
// extra section lines and [Environment name] lines `env`; it marks into `marker`.
std::string FakeSection(const std::string& name, const std::string& extra, const std::string& env,
                        const std::string& marker);

// The parts of a fixture rulebook; the network and security sections are added.
struct Rulebook {
  std::string requestBroker;   // extra [Request Broker] lines
  std::string security;        // [Security] lines; empty: StartupBy/ShutdownFrom/By admit us
  std::string mappings;        // [Mapping Rules] lines
  std::string sections;        // agent and [Environment x] sections, verbatim
  std::string communications;  // extra [Communications] lines
  std::string ipAddress = "127.0.0.1";  // [Protocol TCP] IPAddress
  std::string protocolTcp;              // extra [Protocol TCP] lines (after BrokerPort)
  uint16_t brokerPort = 0;  // [Protocol TCP] BrokerPort; 0: a free port of 127.0.0.1
  std::string raw;  // when set: the whole rulebook as it stands (nothing is added)
};

class Broker {
 public:
  Broker();
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Changes the broker's environment (a copy of the test's) at each later Start.
  void EditEnvironment(std::function<void(std::vector<std::string>&)> edit) {
    editEnv_ = std::move(edit);
  }
  // Runs the broker, and so its agents, on the clock of a test::TestClock (its Path()) at
  // each later Start.
  void UseClock(const std::string& clockPath) { clockPath_ = clockPath; }
  // Writes the rulebook and starts vtrbroker +foreground; true once it logged its start.
  bool Start(const Rulebook& book, int scalePercent = 5, std::vector<std::string> extraArgs = {},
             bool expectStart = true);
  // Sends the signal and waits for the exit: its status (128 + signal when killed), or -1.
  int Stop(int signo = 15, int ms = 20000);
  int WaitExit(int ms);  // the exit status, or -1 on time-out
  bool WaitLog(const std::string& text, int ms = 10000) const;
  std::string Log() const;
  std::string Output() const;  // the broker's standard error

  const std::string& Dir() const { return dir_; }
  std::string Marker() const { return dir_ + "/marker"; }
  const std::string& RulebookPath() const { return rulebook_; }
  uint16_t UdpPort() const { return udpPort_; }
  pid_t Pid() const { return pid_; }

 private:
  bool StartOnce(const Rulebook& book, int scalePercent, const std::vector<std::string>& extraArgs,
                 bool expectStart);

  std::string dir_;
  std::string rulebook_;
  uint16_t udpPort_ = 0;
  pid_t pid_ = 0;
  int pidfd_ = -1;
  int exitStatus_ = -1;
  std::function<void(std::vector<std::string>&)> editEnv_;
  std::string clockPath_;
};

struct ConnectRequest {
  std::string domain = "test", database = "db1", connectopts, serveropts, user = "alice",
              password = "s3cr3t-Pw", opsys = "linux", application = "bt", machine = "forged-name";
  bool readonly = false;
  int32_t processid = 4242;
};

struct ConnectOutcome {
  bool called = false;  // false: the RPC itself failed
  int32_t status = -1;
  std::string message;
  bool hasMessage = false;
  uint16_t port = 0;
  uint32_t agentConnection = 0;
  uint32_t connectionId = 0;
  bool readonly = false;
};

struct AgentListing {
  int32_t id = 0;
  std::string section;
  int32_t pid = 0;
  uint16_t connections = 0, udp = 0, tcp = 0;
  std::vector<std::string> users;     // of its connections (flag 4)
  std::vector<std::string> machines;  // of its connections (flag 4)
};

struct ControlOutcome {
  bool called = false;
  int32_t status = -1;
  std::string message;
  std::vector<AgentListing> agents;
};

// A client of the broker: one TCP connection, opened by Open.
class Client {
 public:
  ~Client();
  // The broker's address (default 127.0.0.1), for the next Open.
  void UseHost(const char* ip) { host_ = ip; }
  // Asks procedure 5, connects over TCP (from `sourceIp` when given, e.g. "127.0.0.2").
  bool Open(uint16_t udpPort, int ms = 5000, const char* sourceIp = nullptr);
  uint16_t TcpPort() const { return tcpPort_; }
  // Why the last Open failed ("" after a success).
  const std::string& OpenError() const { return openError_; }
  // Calls the broker over datagrams from now on: a UDP client of its UDP port, from its own
  // socket (bound to `sourceIp` when given), as a peer that never opens a stream would.
  bool OpenDatagram(uint16_t udpPort, const char* sourceIp = nullptr);
  // Connects to the broker at a stream address (an SPX one, found by SAP or HostFile).
  bool OpenAt(const NetAddr& address);
  ConnectOutcome Connect(const ConnectRequest& request, int ms = 30000);
  bool Release(uint32_t connectionId, int32_t* status, int ms = 15000);
  ControlOutcome GetInfo(uint16_t flags, int32_t selector = 0, int ms = 10000);
  ControlOutcome Command(int32_t target, uint16_t opcode, const std::string& user, int ms = 10000);
  void Close();

 private:
  void* cl_ = nullptr;
  int ownSock_ = -1;
  std::string openError_;
  uint16_t tcpPort_ = 0;
  std::string host_ = "127.0.0.1";
};

// One TCP connection to an agent, as one client holds it (program 300272 version 2).
class AgentSession {
 public:
  explicit AgentSession(uint16_t tcpPort);
  ~AgentSession();
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;
  bool Valid() const { return cl_ != nullptr; }
  // RPC_Cursor, RPC_Prepare, RPC_Execute, RPC_Fetch: 0 with the agent's last code and the
  // rows fetched (and the cursor made), or -1 when a call failed.
  int Query(uint32_t connectionHandle, const std::string& sql, int32_t* code, int* rows,
            uint32_t* cursor = nullptr);
  int Commit(uint32_t handle, int32_t* code);  // RPC_Commit on any handle
  // Procedure proc with a handle for its argument and a code for its answer (AGENT_EXECUTE,
  // AGENT_COMMIT, ...): 0 with the code, -1 when the call failed.
  int HandleCall(uint32_t proc, uint32_t handle, int32_t* code);
  // Statements one after another on one cursor of the connection (made by the first Run),
  // as a client library keeps it: prepare, execute, with `fetch` one block (*rows), then the
  // result closed. 0 with the agent's last code, or -1 when a call failed.
  int Run(uint32_t connectionHandle, const std::string& sql, bool fetch, int32_t* code,
          int* rows);
  void Close();  // ends the connection

 private:
  // Prepare, execute and (with `fetch`) one block on `cursor`.
  int PrepareExecuteFetch(uint32_t cursor, const std::string& sql, bool fetch, int32_t* code,
                          int* rows);
  void* cl_ = nullptr;
  uint32_t cursor_ = 0;
};

// RPC_AllocEnv over UDP from a socket of this process: 0 and the agent's code, else the
// RPC status (e.g. 10, procedure unavailable).
int AgentAllocEnvOverUdp(uint16_t udpPort, int32_t* code);

// Runs fn in a child process as the unprivileged uid/gid 65534 (the caller is root) and
// answers fn's answer, or -1 when the child could not change its user or did not end in ms.
int RunAsNobody(const std::function<int()>& fn, int ms = 20000);

// A call on an agent directly over TCP (program 300272 version 2): RPC_Cursor on the
// connection handle. 0 and the agent's code, or -1 when the call failed.
int AgentCursorCall(uint16_t tcpPort, uint32_t connectionHandle, int32_t* code, uint32_t* cursor);
// The same on an agent at a stream address of any kind (TCP or SPX).
int AgentCursorCallAt(const NetAddr& agent, uint32_t connectionHandle, int32_t* code,
                      uint32_t* cursor);
// RPC_Prepare + RPC_Execute + RPC_Fetch of `sql` on a new cursor; the agent's codes and the
// number of rows fetched.
int AgentQuery(uint16_t tcpPort, uint32_t connectionHandle, const std::string& sql, int32_t* code,
               int* rows);

// One whole call record (last fragment, no scrambling) of (prog, vers, proc) with null
// credentials and the argument words given.
std::vector<char> CallRecord(uint32_t prog, uint32_t vers, uint32_t proc,
                             std::initializer_list<uint32_t> args);

// A peer that sends calls and does not read their replies: a TCP connection to 127.0.0.1
// with the least receive buffer, on which a thread of its own writes one call record again
// and again. Reading is done only when the test asks (ReadReplies).
class NonReadingPeer {
 public:
  NonReadingPeer() = default;
  ~NonReadingPeer();
  NonReadingPeer(const NonReadingPeer&) = delete;
  NonReadingPeer& operator=(const NonReadingPeer&) = delete;
  // Connects and starts writing `record` `count` times (0: until Stop, a failed write, or
  // 64 MiB written). False when the connection could not be made.
  bool Start(uint16_t port, std::vector<char> record, size_t count);
  // Waits (at most ms) until the writer is done: all written, or a write failed.
  bool WaitWritten(int ms);
  size_t Written() const { return written_.load(); }
  bool WriteFailed() const { return writeFailed_.load(); }
  // Reads replies until `want` whole records arrived (true), or the server closed the
  // connection or ms passed without a reply (false). *got (when given) is the number read.
  bool ReadReplies(size_t want, int ms, size_t* got = nullptr);
  // Reads until the server closes the connection (true) or ms passed.
  bool ReadUntilClosed(int ms);
  // Reads one whole reply record: its size (marks included), or 0 when none came in ms.
  size_t ReadOneReply(int ms);
  void Stop();  // ends the writer and closes the connection

 private:
  int fd_ = -1;
  std::thread writer_;
  std::atomic<bool> stop_{false}, done_{false}, writeFailed_{false};
  std::atomic<size_t> written_{0};
  // Waits up to 100 ms for bytes and appends them to in_; false once the peer has closed.
  bool ReceiveSome();
  std::vector<char> in_;  // bytes read and not yet counted as replies
};

// The attack of peers that do not read their replies on the server at `port`, with the
// whole call record `call` (a call that needs no credentials). First a peer writes calls
// whose replies come just under the server's bound of waiting replies (beyond the socket
// buffers) and reads nothing: the server must take them all, `served` (a good client's
// usual calls) must answer true meanwhile, and the peer must then get every reply. Then
// several peers call on without reading at once: the server must log "peer does not read
// its replies" in `logPath` for each (it stops reading from them, without dropping them),
// `served` must answer true meanwhile and after, and a held peer that reads must get its
// replies and have its calls read again. Answers "" when all held, else what failed.
// Waits last while the server makes progress and fail once it stood still for a generous
// bound (times kSanitizerSlowdown): a slow host takes longer, a stopped server fails. The
// server's own time-outs (a queue that does not move, a call not whole in time) must be
// longer than the check may take, however slow the host.
std::string CheckNonReadingPeers(uint16_t port, const std::vector<char>& call,
                                 const std::string& logPath, const std::function<bool()>& served);

}  // namespace bt
}  // namespace vtr
