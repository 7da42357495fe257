// broker_harness.cpp - the broker fixture and the broker client of the system tests (see
// broker_harness.h), built once into vtr_broker_testing. The paths ProgramPath answers
// are each test program's own (program_paths.h).
#include "broker_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/spawn.h"
#include "program_paths.h"
#include "rpc/clnt.h"
#include "util/env.h"
#include "wire/broker_records.h"
#include "wire/clients.h"

namespace vtr {
namespace bt {

// The match is exact, and a name outside these four gives an empty string instead of an error, so
// a new helper program needs a line here besides its path constant.
std::string ProgramPath(const char* which) {
  std::string w = which;
  if (w == "vtrbroker") return paths::kBroker;
  if (w == "test_agent") return paths::kTestAgent;
  if (w == "fake_agent") return paths::kFakeAgent;
  if (w == "odbc_agent") return paths::kOdbcAgent;
  return "";
}

// Looks up the effective uid, not the login name or $USER. StartOnce writes the result into
// StartupBy and ShutdownBy of the default [Security] section. A uid without a passwd entry gives
// "unknown".
std::string UserName() {
  passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_name ? pw->pw_name : "unknown";
}

// mkdtemp fills in the X's in place, hence the writable, null-terminated copy of the template. An
// empty TMPDIR counts as unset. On failure the result is empty, which ~Broker checks before it
// removes anything.
std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vtrbt.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char* dir = ::mkdtemp(buf.data());
  return dir ? dir : "";
}

// A file that is missing or cannot be opened reads as an empty string, so the log and marker
// pollers may start before the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates first, so a second start in the same directory keeps no lines of the former rulebook.
// The stream closes on return, so a process spawned afterwards finds the text already written.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// The first readable candidate wins; an empty result means that none was found.
std::string SqliteOdbcDriver() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/odbc/libsqlite3odbc.so"})
    if (::access(p, R_OK) == 0) return p;
  return "";
}

// Runs fn in a forked child that has given up its privileges and passes the result back as the
// exit status. Only the low 8 bits survive (256 comes back as 0), and 255 is reserved for a failed
// change of user, so an fn that returns 255 or -1 is reported as -1, like a timeout or a death by
// signal.
int RunAsNobody(const std::function<int()>& fn, int ms) {
  // Output still buffered at the fork would be copied into the child and could appear twice if fn
  // flushes.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(255);
    ::_exit(fn() & 0xFF);
  }
  int status = 0;
  // WNOHANG keeps the parent from blocking, so ms bounds the wait. After a timeout the child is
  // killed and then reaped with a blocking waitpid, which leaves no zombie.
  const bool ended = WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, ms);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

bool ProcessAlive(pid_t pid) {
  // kill() takes zero and negative numbers as process groups, so they must not reach it.
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return false;
  // A zombie still answers kill(); its state in /proc says Z.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')' is
  // the one to find. In "12 (a) b) S 1" the state is two characters after it: S.
  size_t close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size()) return stat[close + 2] != 'Z';
  // Without a usable stat line the answer of kill() stands.
  return true;
}

// The section name also names its environment section. extra lands in the agent section and env in
// the environment section, so both must be whole "key = value" lines. ~Broker finds leftover
// agents only through the file Marker() names.
std::string FakeSection(const std::string& name, const std::string& extra, const std::string& env,
                        const std::string& marker) {
  return "[" + name + "]\nProgram = " + ProgramPath("fake_agent") + "\nEnvironment = " + name +
         "\n" + extra + "\n\n[Environment " + name + "]\nFAKE_AGENT_MARKER = " + marker + "\n" +
         env + "\n\n";
}

// Searches the memory of a live process for needle and returns the mapping line once per copy
// found. An empty result means no copy; failures return a text too, so a test that expects "" also
// fails when the memory could not be read.
std::string CopiesInMemory(pid_t pid, const std::string& needle) {
  // An empty needle would match at each position, and needle.size() - 1 below would wrap around.
  if (needle.empty()) return "no needle";
  // The mappings first, each with whether a core file leaves it out.
  struct Mapping {
    std::string line;
    unsigned long long from, to;
    bool readable, leftOut;
  };
  std::vector<Mapping> mappings;
  {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
      unsigned long long from = 0, to = 0;
      char perms[5] = "";
      // Only the header line of a mapping yields all three fields. An attribute line such as
      // "AnonHugePages:" starts with a hex digit but stops at the missing dash.
      if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) == 3) {
        mappings.push_back({line, from, to, perms[0] == 'r', false});
      } else if (line.rfind("VmFlags:", 0) == 0 && !mappings.empty()) {
        // VmFlags follows the header of its own mapping, so it belongs to the last entry. The
        // added space lets "dd" match as a whole word at the end of the line too; the kernel sets
        // it for memory marked as not to be dumped.
        mappings.back().leftOut = (line + " ").find(" dd ") != std::string::npos;
      }
    }
  }
  if (mappings.empty()) return "cannot read the mappings of " + std::to_string(pid);
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return "cannot read the memory of " + std::to_string(pid);
  std::string found;
  std::vector<char> chunk(1 << 20);
  for (const Mapping& m : mappings) {
    if (!m.readable || m.leftOut) continue;
    std::string tail;  // the end of the chunk before, for a copy across two chunks
    for (unsigned long long at = m.from; at < m.to;) {
      // Capped at the end of the mapping, so a read does not run on into the next one and credit
      // its copies to this line.
      const size_t want = static_cast<size_t>(std::min<unsigned long long>(chunk.size(), m.to - at));
      const ssize_t n = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;  // a region the kernel does not let be read ([vvar])
      const std::string text = tail + std::string(chunk.data(), static_cast<size_t>(n));
      // Advances by one byte after a hit, so overlapping copies count separately.
      for (size_t hit = text.find(needle); hit != std::string::npos;
           hit = text.find(needle, hit + 1))
        found += m.line + "\n";
      // Keeps one byte less than the needle: enough to complete a copy split between chunks, too
      // little to hold a whole one and count it twice. With a needle of 6 bytes, 5 are kept.
      tail = text.substr(text.size() - std::min(text.size(), needle.size() - 1));
      at += static_cast<unsigned long long>(n);
    }
  }
  ::close(mem);
  return found;
}

// Finds direct children only, by the PPid line of each numeric entry in /proc. A process that ends
// during the walk has no readable status and is passed over; a zombie not yet reaped is still
// listed.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  // The error_code forms of the iterator end the walk on a failure instead of throwing.
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream status(it->path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        if (std::stol(line.substr(5)) == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return out;
}

// Takes the pid from lines that start with word and a number, in file order and with duplicates
// kept. Other lines are skipped, and a missing marker file gives an empty list.
std::vector<pid_t> PidsInMarker(const std::string& marker, const std::string& word) {
  std::vector<pid_t> pids;
  std::istringstream in(ReadFile(marker));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string w;
    long pid = 0;
    if (ls >> w >> pid && w == word) pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

// ---- Broker ------------------------------------------------------------------------------

Broker::Broker() : dir_(MakeTempDir()) {}

// The broker is killed and reaped first, so that it cannot start another agent while the leftover
// ones are being killed. The pidfd stays open until WaitExit has used it.
Broker::~Broker() {
  // A status of 0 or more means the broker has been reaped and its pid may belong to another
  // process, so it is not signalled.
  if (pid_ > 0 && exitStatus_ < 0) {
    ::kill(pid_, SIGKILL);
    WaitExit(5000);
  }
  // Agents the broker left behind (a test that failed half-way).
  for (pid_t p : PidsInMarker(Marker(), "started"))
    if (ProcessAlive(p)) ::kill(p, SIGKILL);
  if (pidfd_ >= 0) ::close(pidfd_);
  // Setting the variable to any value, even an empty one, keeps the directory.
  if (!dir_.empty() && !std::getenv("VTR_KEEP_TEST_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool Broker::Start(const Rulebook& book, int scalePercent, std::vector<std::string> extraArgs,
                   bool expectStart) {
  // The free port is only free when it is looked up: a process of a test running beside
  // this one may take it before the broker binds it. Such a start is made again on another.
  constexpr int kPortAttempts = 5;
  // Another attempt is made only when the broker has ended and its output names the port clash. A
  // broker that still runs, a different failure or the fifth attempt returns false at once. With
  // book.brokerPort set, the attempts all use that same port.
  for (int attempt = 1;; ++attempt) {
    if (StartOnce(book, scalePercent, extraArgs, expectStart)) return true;
    if (attempt == kPortAttempts || WaitExit(0) < 0 ||
        Output().find("Address already in use") == std::string::npos)
      return false;
    ::unlink((dir_ + "/broker.log").c_str());
    ::close(pidfd_);
    // StartOnce fills these in only when the spawn succeeds. Were the old number kept after a
    // failed spawn, the destructor would close a descriptor that may by then be someone else's.
    pidfd_ = -1;
    pid_ = 0;
  }
}

// Writes the rulebook, spawns the broker and waits for its start line in the log. With expectStart
// false it returns true as soon as the process exists, and the test learns the outcome through
// WaitExit or the log.
bool Broker::StartOnce(const Rulebook& book, int scalePercent,
                       const std::vector<std::string>& extraArgs, bool expectStart) {
  // With a raw rulebook this port is only remembered, not written into the text, so such a book
  // must name the same port itself.
  udpPort_ = book.brokerPort ? book.brokerPort : FreeUdpPort();
  const std::string user = UserName();
  std::ostringstream rb;
  if (!book.raw.empty()) {
    rb << book.raw;
  } else {
  rb << "[Request Broker]\n"
     << book.requestBroker << "\n"
     << "[Protocol TCP]\nIPAddress = " << book.ipAddress << "\nBrokerPort = " << udpPort_ << "\n"
     << book.protocolTcp << "\n\n"
     << "[Communications]\n"
     << book.communications << "\n"
     << "[Security]\n";
  // The default lets the user of the test run start the broker, and shut it down from the local
  // host. A test that sets security replaces the three lines as a whole.
  if (book.security.empty())
    rb << "StartupBy = " << user
       << "\nShutdownFrom = localhost,127\\.0\\.0\\.1\nShutdownBy = " << user << "\n";
  else
    rb << book.security << "\n";
  rb << "\n[Mapping Rules]\n" << book.mappings << "\n\n" << book.sections << "\n";
  }
  rulebook_ = dir_ + "/vtrbroker.ini";
  WriteFile(rulebook_, rb.str());

  // Measured before the spawn; taken later, it could already include the new broker's start line
  // and the wait below would miss it.
  const size_t logBefore = Log().size();
  SpawnRequest rq;
  rq.program = ProgramPath("vtrbroker");
  rq.argv = {rq.program, "+foreground",        "+configfile", rulebook_,
             "+logfile", dir_ + "/broker.log", "+loglevel",   "7"};
  rq.argv.insert(rq.argv.end(), extraArgs.begin(), extraArgs.end());
  rq.env = ut_EnvCopy();
  ut_EnvSet(rq.env, "VTR_TIMEOUT_SCALE", std::to_string(scalePercent).c_str());
  ut_EnvSet(rq.env, "VTR_SERVICE_NAME", nullptr);
  ut_EnvSet(rq.env, "VTR_SERVICE_DIR", (dir_ + "/services").c_str());
  if (!clockPath_.empty()) ut_EnvSet(rq.env, "VTR_TEST_CLOCK", clockPath_.c_str());
  // Runs after the settings above, so a test can override any of them.
  if (editEnv_) editEnv_(rq.env);
  rq.directory = dir_;
  // Both streams share one open file and so one offset, which keeps them from overwriting each
  // other. O_TRUNC matters to Start: an "Address already in use" from an earlier attempt must not
  // be found again.
  int errFd =
      ::open((dir_ + "/broker.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  rq.stdoutFd = errFd;
  rq.stderrFd = errFd;
  ChildProcess child;
  int rc = proc_Spawn(rq, &child);
  ::close(errFd);
  if (rc != 0) return false;
  pid_ = child.pid;
  // The descriptor passes to the fixture, which closes it in Start before a retry or in ~Broker.
  pidfd_ = child.pidfd.Release();
  // Forgets the status of an earlier run; otherwise WaitExit and Stop would return that one
  // without looking at the new process.
  exitStatus_ = -1;
  if (!expectStart) return true;
  // Started, or ended without starting (then at once, not after the whole wait). The log
  // may hold an earlier broker's run of this fixture: only what this one wrote counts.
  auto started = [&] {
    const std::string log = Log();
    return log.size() > logBefore &&
           log.find("request broker started by", logBefore) != std::string::npos;
  };
  // Asking for the process as well ends the wait early when the broker dies. The log is then read
  // once more, since the wait can end for either reason.
  WaitFor([&] { return started() || !proc_IsRunning(pidfd_); }, 15000);
  return started();
}

// The status is kept after the first successful wait, so later calls return it at once. -1 stands
// both for "still running after ms" and for "nothing was started"; an ms of 0 only asks.
int Broker::WaitExit(int ms) {
  if (exitStatus_ >= 0) return exitStatus_;
  if (pidfd_ < 0) return -1;
  ProcessExit e;
  if (proc_Wait(pidfd_, ms, false, &e) != 0) return -1;
  // Signals are folded in the way a shell does it: SIGKILL (9) becomes 137.
  exitStatus_ = e.signal ? 128 + e.signal : e.exitCode;
  return exitStatus_;
}

// Signals only a broker that has not been reaped. If it outlasts ms the result is -1 and it goes
// on running; the destructor kills it in the end.
int Broker::Stop(int signo, int ms) {
  if (exitStatus_ >= 0) return exitStatus_;
  if (pid_ > 0) ::kill(pid_, signo);
  return WaitExit(ms);
}

// Searches the whole log, so text left by an earlier run of the same fixture satisfies the wait
// immediately.
bool Broker::WaitLog(const std::string& text, int ms) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, ms);
}

std::string Broker::Log() const {
  return ReadFile(dir_ + "/broker.log");
}

std::string Broker::Output() const {
  return ReadFile(dir_ + "/broker.err");
}

// ---- Client ------------------------------------------------------------------------------

namespace {

// Splits milliseconds into whole seconds and microseconds: 1500 gives 1 s and 500000 us.
timeval HarnessTv(int ms) {
  return timeval{ms / 1000, (ms % 1000) * 1000};
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(port);
  return in;
}

// Strings in a reply may be null, from which a std::string must not be built.
std::string Str(const char* s) {
  return s ? s : "";
}

}  // namespace

Client::~Client() {
  Close();
}

// The client goes first, then the socket it was using if this class created that socket. Both
// members are reset, so the call may be repeated, as the open methods and the destructor do.
void Client::Close() {
  if (cl_) clnt_destroy(static_cast<RpcClient*>(cl_));
  cl_ = nullptr;
  if (ownSock_ >= 0) ::close(ownSock_);
  ownSock_ = -1;
}

// Works in two steps: a UDP call asks the broker for its TCP port, then the lasting client
// connects there. sourceIp affects only the TCP connection. On failure openError_ names the step
// that failed.
bool Client::Open(uint16_t udpPort, int ms, const char* sourceIp) {
  Close();
  openError_.clear();
  sockaddr_in udp = Loopback(udpPort);
  inet_pton(AF_INET, host_.c_str(), &udp.sin_addr);
  int sock = -1;
  // Here 500 ms is the interval between resends, while ms in the call below bounds the whole wait.
  // Repeating this request does no harm, as it only asks for a number.
  RpcClient* u = clntudp_create(&udp, VTR_PROGRAM, BROKER_VERSION, HarnessTv(500), &sock);
  if (!u) {
    openError_ = "no UDP client";
    return false;
  }
  uint16_t port = 0;
  int32_t st =
      clnt_call(u, RPC_BrokerGetTcpPort, xdr_void, nullptr, XdrProc<xdr_u_short>, &port, HarnessTv(ms));
  clnt_destroy(u);
  if (st != RPC_SUCCESS || port == 0) {
    openError_ = "TCP port call: status " + std::to_string(st) + ", port " + std::to_string(port);
    return false;
  }
  tcpPort_ = port;
  sockaddr_in tcp = Loopback(port);
  tcp.sin_addr = udp.sin_addr;
  // Reset because the UDP client was given the same variable: a leftover number would be taken for
  // a socket that is ready to use.
  sock = -1;
  if (sourceIp) {
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, sourceIp, &src.sin_addr);
    // Binding before connecting fixes the address the broker sees; the source port stays 0, so the
    // kernel chooses one.
    if (::bind(sock, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&tcp), sizeof tcp) != 0) {
      ::close(sock);
      openError_ = "bind or connect from the source address failed";
      return false;
    }
  }
  RpcClient* t = clnttcp_create(&tcp, VTR_PROGRAM, BROKER_VERSION, &sock, 0, 0);
  // Stored before the check for failure, so that Close releases the socket even when no client
  // came of it.
  if (sourceIp) ownSock_ = sock;
  if (!t) {
    openError_ = "TCP client to port " + std::to_string(port) + " failed (" + std::strerror(errno) + ")";
    return false;
  }
  cl_ = t;
  return true;
}

// Talks to the broker's UDP port directly, without asking for the TCP port, so tcpPort_ keeps
// whatever it held. sourceIp binds the datagram socket itself.
bool Client::OpenDatagram(uint16_t udpPort, const char* sourceIp) {
  Close();
  openError_.clear();
  sockaddr_in udp = Loopback(udpPort);
  inet_pton(AF_INET, host_.c_str(), &udp.sin_addr);
  int sock = -1;
  if (sourceIp) {
    sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, sourceIp, &src.sin_addr);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(sock);
      openError_ = "bind to the source address failed";
      return false;
    }
    // Kept from here on, so the next Close frees it even if creating the client fails.
    ownSock_ = sock;
  }
  // One send per call: a repeated connect request would be served twice.
  cl_ = clntudp_create(&udp, VTR_PROGRAM, BROKER_VERSION, HarnessTv(60000), &sock);
  if (!cl_) openError_ = "no UDP client";
  return cl_ != nullptr;
}

// Leaves tcpPort_ and openError_ as they were, so after a failure here openError_ says nothing
// about this call.
bool Client::OpenAt(const NetAddr& address) {
  Close();
  int sock = -1;
  RpcClient* t = wire_BrokerClient(&address, &sock);
  if (!t) return false;
  cl_ = t;
  return true;
}

// called stays false when no client is open or the RPC failed; only when it is true do the other
// fields come from the broker. A refusal by the broker is therefore called == true with its status
// and message.
ConnectOutcome Client::Connect(const ConnectRequest& r, int ms) {
  ConnectOutcome out;
  if (!cl_) return out;
  BrokerConnectRequest rq;
  // The record type has plain char pointers, while encoding only reads them. They borrow from r,
  // so rq must not outlive it and must not go through xdr_free.
  rq.domain = const_cast<char*>(r.domain.c_str());
  rq.database = const_cast<char*>(r.database.c_str());
  rq.connectopts = const_cast<char*>(r.connectopts.c_str());
  rq.serveropts = const_cast<char*>(r.serveropts.c_str());
  rq.user = const_cast<char*>(r.user.c_str());
  rq.password = const_cast<char*>(r.password.c_str());
  rq.readonly = r.readonly ? 1 : 0;
  rq.loginTimeout = 0;
  rq.opsys = const_cast<char*>(r.opsys.c_str());
  rq.application = const_cast<char*>(r.application.c_str());
  rq.machine = const_cast<char*>(r.machine.c_str());
  rq.processid = r.processid;
  BrokerConnectReply reply;
  auto* cl = static_cast<RpcClient*>(cl_);
  int32_t st = clnt_call(cl, RPC_BrokerConnect, XdrProc<xdr_BrokerConnectRequest>, &rq,
                         XdrProc<xdr_BrokerConnectReply>, &reply, HarnessTv(ms));
  if (st != RPC_SUCCESS) return out;
  out.called = true;
  out.status = reply.status;
  out.hasMessage = reply.message != nullptr;
  out.message = Str(reply.message);
  out.port = reply.port;
  out.agentConnection = reply.agentConnection;
  out.connectionId = reply.connectionId;
  out.readonly = reply.readonly != 0;
  // Frees what decoding allocated, so the message has to be copied into out before this.
  xdr_free(XdrProc<xdr_BrokerConnectReply>, &reply);
  return out;
}

// true means only that the broker answered; its verdict is in *status, which is left untouched
// when the result is false.
bool Client::Release(uint32_t connectionId, int32_t* status, int ms) {
  if (!cl_) return false;
  int32_t result = 0;
  int32_t st = clnt_call(static_cast<RpcClient*>(cl_), RPC_BrokerRelease, XdrProc<xdr_Handle>,
                         &connectionId, XdrProc<xdr_int>, &result, HarnessTv(ms));
  if (st != RPC_SUCCESS) return false;
  *status = result;
  return true;
}

namespace {

// Shared by GetInfo and Command. The kind in the reply, not the one in the request, selects the
// union member to read; a reply of another kind leaves called true and the rest at its defaults.
ControlOutcome DoControl(RpcClient* cl, ControlRequest* rq, int ms) {
  ControlOutcome out;
  ControlReply reply;
  int32_t st = clnt_call(cl, RPC_BrokerControl, XdrProc<xdr_ControlRequest>, rq,
                         XdrProc<xdr_ControlReply>, &reply, HarnessTv(ms));
  if (st != RPC_SUCCESS) return out;
  out.called = true;
  if (reply.kind == CONTROL_GETINFO) {
    out.status = reply.u.info.status;
    out.message = Str(reply.u.info.message);
    for (uint32_t i = 0; i < reply.u.info.agentsLen; ++i) {
      const AgentInfo& a = reply.u.info.agents[i];
      AgentListing l;
      l.id = a.id;
      l.section = Str(a.section);
      l.pid = a.processid;
      l.connections = a.connectionCount;
      l.udp = a.udpPort;
      l.tcp = a.tcpPort;
      // users and machines are filled in step, so index k in both is the same connection. The
      // count in l.connections is the broker's own figure and is not derived from this list.
      for (uint32_t k = 0; k < a.connectionsLen; ++k) {
        l.users.push_back(Str(a.connections[k].user));
        l.machines.push_back(Str(a.connections[k].machine));
      }
      out.agents.push_back(l);
    }
  } else if (reply.kind == CONTROL_MESSAGE) {
    out.status = reply.u.result.status;
    out.message = Str(reply.u.result.message);
  }
  xdr_free(XdrProc<xdr_ControlReply>, &reply);
  return out;
}

}  // namespace

ControlOutcome Client::GetInfo(uint16_t flags, int32_t selector, int ms) {
  if (!cl_) return {};
  ControlRequest rq;
  rq.kind = CONTROL_GETINFO;
  rq.u.getinfo.selector = selector;
  rq.u.getinfo.flags = flags;
  return DoControl(static_cast<RpcClient*>(cl_), &rq, ms);
}

// user is borrowed for the length of the call, which is enough because DoControl returns only
// after the reply or the timeout.
ControlOutcome Client::Command(int32_t target, uint16_t opcode, const std::string& user, int ms) {
  if (!cl_) return {};
  ControlRequest rq;
  rq.kind = CONTROL_MESSAGE;
  rq.u.message.target = target;
  rq.u.message.opcode = opcode;
  rq.u.message.user = const_cast<char*>(user.c_str());
  return DoControl(static_cast<RpcClient*>(cl_), &rq, ms);
}

// Builds a complete ONC RPC call as raw bytes for peers that work without the RPC client: mark,
// transaction id 1, call, RPC version 2, the three numbers, then empty credentials and verifier.
// The id is the same in all records, so replies are counted, not matched to calls.
std::vector<char> CallRecord(uint32_t prog, uint32_t vers, uint32_t proc,
                             std::initializer_list<uint32_t> args) {
  std::vector<uint32_t> words = {0, 1, 0, 2, prog, vers, proc, 0, 0, 0, 0};
  words.insert(words.end(), args.begin(), args.end());
  // The high bit marks the last fragment and the rest is the length without the mark itself. With
  // no arguments there are 11 words, so 10 * 4 = 40 bytes and a mark of 0x80000028.
  words[0] = 0x80000000u | static_cast<uint32_t>((words.size() - 1) * 4);
  std::vector<char> out(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t net = htonl(words[i]);
    std::memcpy(&out[4 * i], &net, 4);
  }
  return out;
}

// Stop joins the writer; destroying a thread that is still joinable would terminate the program.
NonReadingPeer::~NonReadingPeer() {
  Stop();
}

// Connects and leaves a writer thread sending copies of record while nothing reads the replies.
// The socket options must precede connect, because the handshake announces the segment size and
// settles the window scaling.
bool NonReadingPeer::Start(uint16_t port, std::vector<char> record, size_t count) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int least = 1;  // the kernel makes it its minimum
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
  // Segments that fit the small window: with loopback's 64 KiB segments the server's
  // kernel would wait for a window of a whole segment and send only on its persist timer,
  // whose growing pauses stall the reading for minutes.
  int segment = 536;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return false;
  constexpr size_t kMostBytes = size_t{64} << 20;
  // A count of 0 means up to 64 MiB of calls: with a 44-byte record, 1525201 of them. Computed
  // before the lambda below moves record away.
  const size_t most = count > 0 ? count : kMostBytes / std::max<size_t>(record.size(), 1);
  // The thread works on this object's members, so Stop has to join it before they go.
  writer_ = std::thread([this, record = std::move(record), most] {
    // Calls go in batches of whole records, as a client that pipelines writes them.
    std::vector<char> batch;
    for (int i = 0; i < 64; ++i) batch.insert(batch.end(), record.begin(), record.end());
    while (!stop_.load() && written_.load() < most) {
      // Trims the last batch so that exactly `most` records are sent: for 100 they go as 64 and
      // 36.
      const size_t n = std::min<size_t>(64, most - written_.load());
      const char* p = batch.data();
      size_t left = n * record.size();
      while (left > 0 && !stop_.load()) {
        pollfd pfd{fd_, POLLOUT, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;  // a bounded wait, so Stop is seen
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the test program. MSG_DONTWAIT keeps a full socket from blocking the thread beyond the
        // reach of Stop.
        ssize_t sent = ::send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (sent <= 0) {
          writeFailed_.store(true);
          done_.store(true);
          return;
        }
        p += sent;
        left -= static_cast<size_t>(sent);
      }
      // A batch cut short by Stop is not counted. Written() thus counts whole batches handed to
      // the kernel, which says nothing yet of how many the server has read.
      if (left > 0) break;
      written_.fetch_add(n);
    }
    done_.store(true);
  });
  return true;
}

// true means the writer has finished, which includes a failed write; callers that care compare
// Written() or ask WriteFailed(). An ms of 0 makes it a plain question.
bool NonReadingPeer::WaitWritten(int ms) {
  return WaitFor([&] { return done_.load(); }, ms);
}

namespace {

// Steps over the record-marked fragment at *at of in when it has arrived whole; *last says
// whether it ends its record.
bool NextFragment(const std::vector<char>& in, size_t* at, bool* last) {
  // *at never passes the end of in, so the subtraction cannot wrap. When the result is false, *at
  // and *last are unchanged and the caller can try again after more data.
  if (in.size() - *at < 4) return false;
  uint32_t mark;
  std::memcpy(&mark, &in[*at], 4);
  mark = ntohl(mark);
  // The low 31 bits are the length: a mark of 0x80000018 is a final fragment of 24 bytes, and *at
  // moves on by 28.
  const size_t count = mark & 0x7FFFFFFFu;
  if (in.size() - *at - 4 < count) return false;
  *at += 4 + count;
  *last = (mark & 0x80000000u) != 0;
  return true;
}

}  // namespace

// The result tells whether the connection is still usable, not whether data came: a quiet 100 ms
// is true, a close or an error false. The short wait lets callers check their own deadlines.
bool NonReadingPeer::ReceiveSome() {
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, 100) <= 0) return true;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    in_.insert(in_.end(), buf, buf + n);
    return true;
  }
  // n is tested first because an orderly close does not set errno.
  return n != 0 && (errno == EAGAIN || errno == EINTR);
}

// ms bounds the silence between replies, not the whole call. *got may exceed want, since all
// complete replies that have arrived are counted together, and a reply that is only partly in
// stays in in_ for the next call.
bool NonReadingPeer::ReadReplies(size_t want, int ms, size_t* got) {
  // A reader now: a window of its usual size.
  int usual = 1 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &usual, sizeof usual);
  size_t replies = 0;
  auto quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool open = true;
  while (replies < want && open && std::chrono::steady_clock::now() < quietUntil) {
    // Count the whole records (last fragments) in what has arrived.
    size_t at = 0;
    bool last = false;
    const size_t before = replies;
    while (NextFragment(in_, &at, &last)) {
      if (last) ++replies;
    }
    // Only whole fragments are dropped. Dropping the early ones of an unfinished record does not
    // disturb the count, which goes by last fragments.
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(at));
    if (replies >= want) break;
    if (replies > before)  // the server goes on answering: slow, not stopped
      quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    open = ReceiveSome();
  }
  if (got) *got = replies;
  return replies >= want;
}

// Throws the incoming data away until the server closes or resets the connection. Here ms is the
// limit for the whole wait, however much data still comes.
bool NonReadingPeer::ReadUntilClosed(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

namespace {

// Waits until done() holds for as long as progress() keeps changing: false once it stood
// still for ms. A server that is slow (a loaded host, the sanitizers) still gets there; one
// that stopped serving does not. progress() counts work that has an end (calls written,
// replies read), so the wait ends too.
bool WaitWhileMoving(const std::function<bool()>& done, const std::function<size_t()>& progress,
                     int ms) {
  size_t seen = progress();
  bool moved = true;
  while (moved) {  // each move starts another bound
    moved = false;
    // The inner wait ends on done() or on a change of progress, and moved tells which. Only a
    // change starts another round with a fresh ms, so the total may be far longer than ms.
    if (!WaitFor(
            [&] {
              if (done()) return true;
              const size_t now = progress();
              moved = now != seen;
              seen = now;
              return moved;
            },
            ms))
      return done();
  }
  return true;
}

}  // namespace

// The size of the server's reply to `call` (mark included), or 0: asked once over a
// connection that reads.
size_t ReplySize(uint16_t port, const std::vector<char>& call) {
  NonReadingPeer probe;
  // WaitWritten also succeeds after a failed write; ReadOneReply then finds no reply and the
  // result is 0 all the same.
  if (!probe.Start(port, call, 1) || !probe.WaitWritten(30000 * kSanitizerSlowdown)) return 0;
  return probe.ReadOneReply(30000 * kSanitizerSlowdown);
}

// Runs two stages against a live server: one stalled peer whose replies stay under the bound, then
// six that go over it. served is the caller's check that an ordinary client still gets answers.
// The result is empty on success, otherwise the failures joined together; a peer that cannot
// connect ends the check early.
std::string CheckNonReadingPeers(uint16_t port, const std::vector<char>& call,
                                 const std::string& logPath, const std::function<bool()>& served) {
  constexpr int kWaitMs = 30000 * kSanitizerSlowdown;
  const size_t replySize = ReplySize(port, call);
  if (replySize == 0) return "no reply to the call";
  std::string failed;
  {
    // Replies just under the bound: beyond what the socket buffers take, so they wait.
    const size_t calls = (900u << 10) / replySize;
    NonReadingPeer stalled;
    if (!stalled.Start(port, call, calls)) return "the peer cannot connect";
    // The second comparison is needed because the writer is also done when its connection broke,
    // having written too few calls.
    if (!WaitWhileMoving([&] { return stalled.WaitWritten(0); },
                         [&] { return stalled.Written(); }, kWaitMs) ||
        stalled.Written() != calls)
      failed += "the server took " + std::to_string(stalled.Written()) + " of " +
                std::to_string(calls) + " calls; ";
    if (!served()) failed += "the good client was not served beside the stalled peer; ";
    size_t got = 0;
    if (!stalled.ReadReplies(calls, kWaitMs, &got))
      failed += "the stalled peer got " + std::to_string(got) + " of its replies; ";
  }
  // Peers that call on and never read, several at once, as an attacker that opens another
  // connection whenever one is not read from: the server stops reading from each once its
  // waiting replies pass the bound (a WARNING each), keeps them, and serves the good client
  // meanwhile; a peer that then reads gets its replies and the server reads its calls again.
  constexpr size_t kFloods = 6;
  // Counts occurrences of the warning, not distinct peers, and only from logFrom on, so that
  // earlier warnings do not count.
  auto holds = [&](size_t logFrom) {
    const std::string log = ReadFile(logPath);
    size_t n = 0;
    for (size_t at = log.find("peer does not read its replies", logFrom); at != std::string::npos;
         at = log.find("peer does not read its replies", at + 1))
      ++n;
    return n;
  };
  // Must be taken before the first flooding peer connects, or its warning could fall before the
  // mark.
  const size_t logBefore = ReadFile(logPath).size();
  std::vector<std::unique_ptr<NonReadingPeer>> floods;
  for (size_t i = 0; i < kFloods; ++i) {
    floods.push_back(std::make_unique<NonReadingPeer>());
    // A count of 0 selects the 64 MiB allowance, so that the writer does not run out after a few
    // replies.
    if (!floods.back()->Start(port, call, 0)) return failed + "a flooding peer cannot connect";
  }
  auto floodWritten = [&] {
    size_t n = 0;
    for (const auto& f : floods) n += f->Written();
    return n;
  };
  // Progress adds calls and warnings, because once a peer is held its writing stops and only the
  // warnings for the others may still move.
  if (!WaitWhileMoving([&] { return holds(logBefore) >= kFloods; },
                       [&] { return floodWritten() + holds(logBefore); }, kWaitMs))
    failed += "the server held " + std::to_string(holds(logBefore)) + " of " +
              std::to_string(kFloods) + " flooding peers; ";
  if (!served()) failed += "the good client was not served during the flood; ";
  for (const auto& f : floods)
    if (f->WriteFailed()) failed += "a held peer was dropped; ";
  // Only this peer starts to read; the other five stay held meanwhile.
  NonReadingPeer& reader = *floods.front();
  // The mark for the last check: since the writer is stuck on full buffers, growth beyond this
  // number shows that the server is taking calls from the socket again.
  const size_t writtenBefore = reader.Written();
  size_t got = 0;
  if (!reader.ReadReplies((1u << 20) / replySize, kWaitMs, &got))
    failed += "the held peer got " + std::to_string(got) + " replies when it read; ";
  // Before it reads the socket again the server answers the calls it had already taken in
  // (up to a slice of several MiB): the peer reads them as fast as they come, and the wait
  // lasts while they come.
  size_t answered = 0;
  // The condition does work of its own: it reads replies for short spells and adds them to
  // answered, which is also the progress measured. WaitWritten(0) covers a writer that has no
  // calls left to send.
  if (!WaitWhileMoving(
          [&] {
            size_t n = 0;
            reader.ReadReplies((1u << 20) / replySize, 100, &n);
            answered += n;
            return reader.Written() > writtenBefore || reader.WaitWritten(0);
          },
          [&] { return answered + reader.Written(); }, kWaitMs))
    failed += "the server did not read the peer's calls again once it read; ";
  // All flooding connections are closed before the last check, which asks whether the server still
  // answers afterwards.
  for (auto& f : floods) f->Stop();
  if (!served()) failed += "the good client was not served after the flood; ";
  return failed;
}

// Returns the size of the first complete record with its marks, so one fragment of 24 bytes gives
// 28, and removes it from in_. Parsing restarts at the front of in_ on each pass, as an incomplete
// record is left there whole. 0 means closed or out of time.
size_t NonReadingPeer::ReadOneReply(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    // One record: fragments up to the last one.
    size_t at = 0;
    bool last = false;
    while (!last && NextFragment(in_, &at, &last)) {
    }
    if (last) {
      in_.erase(in_.begin(), in_.begin() + static_cast<long>(at));
      return at;
    }
    if (!ReceiveSome()) return 0;
  }
  return 0;
}

// The order is needed: the writer uses fd_ until it is joined, and a descriptor closed earlier
// could be reused under it. A second call does nothing more. stop_ stays set, so a stopped peer
// cannot be started again: its new writer would end at once.
void NonReadingPeer::Stop() {
  stop_.store(true);
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace bt
}  // namespace vtr
