// testkit.cpp - free loopback ports, bounded waits and the /proc reader of the tests (see
// testkit.h).
#include "platform/testing/testkit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace vtr::test {
namespace {

// Helps tests wait for real conditions instead of sleeping for a guessed time, mostly by reading
// text from /proc. WaitFor is the one polling loop, and the other waits hand it a predicate. What
// /proc shows is a snapshot: a process or thread may end between two reads, in which case this
// reader gives an empty string and its callers skip the entry or answer -1.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Binds to port 0 so that the kernel picks a free one, then reads it back. The port is released on
// return, so another socket may take it before the test binds it. 0 means failure.
uint16_t FreeUdpPort() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof in;
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&in), &len) == 0)
    port = ntohs(in.sin_port);
  ::close(s);
  return port;
}

ScratchDir::ScratchDir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  // mkdtemp fills in the X's in place. On failure the path stays empty, which also keeps the
  // destructor from removing anything.
  if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// The condition is tested before the time, so even ms 0 tests it once, and it gets one more test
// after the last sleep. The wait can overrun by about one 20 ms step plus the time the condition
// takes.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<ProcEntry> ProcList() {
  std::vector<ProcEntry> all;
  DIR* d = ::opendir("/proc");
  if (!d) return all;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    // The state and the parent follow the parenthesised name, which may hold anything.
    const std::string stat = ReadText(base + "/stat");
    // The last parenthesis is the one that ends the name: in "42 (a) b) S 7", two characters past
    // it stands "S 7", which gives state S and parent 7.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    ProcEntry p;
    p.pid = static_cast<pid_t>(pid);
    std::istringstream rest(stat.substr(close + 2));
    long ppid = 0;
    rest >> p.state >> ppid;
    p.ppid = static_cast<pid_t>(ppid);
    p.comm = ReadText(base + "/comm");
    if (!p.comm.empty() && p.comm.back() == '\n') p.comm.pop_back();
    all.push_back(std::move(p));
  }
  ::closedir(d);
  return all;
}

std::vector<pid_t> ProcChildren(pid_t parent) {
  std::vector<pid_t> out;
  for (const ProcEntry& p : ProcList())
    if (p.ppid == parent) out.push_back(p.pid);
  return out;
}

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::vector<pid_t> OtherThreads() {
  std::vector<pid_t> out;
  const pid_t self = ThisThread();
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    if (tid > 0 && *end == '\0' && tid != self) out.push_back(static_cast<pid_t>(tid));
  }
  ::closedir(d);
  return out;
}

// Answers the number of the system call a thread of this process sleeps in, or -1 if it is not
// asleep or cannot be read.
long BlockedIn(pid_t tid) {
  const std::string base = "/proc/self/task/" + std::to_string(tid);
  // Asleep (S) or in an uninterruptible wait (D), and the call it sleeps in: the syscall
  // file says "running" while the thread runs.
  const std::string stat = ReadText(base + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return -1;
  const char state = stat[close + 2];
  if (state != 'S' && state != 'D') return -1;
  const std::string call = ReadText(base + "/syscall");
  char* end = nullptr;
  const long number = std::strtol(call.c_str(), &end, 10);
  // The text "running" has no digits, and a thread blocked outside a system call shows -1; both
  // end as -1 here.
  return end != call.c_str() && number >= 0 ? number : -1;
}

// An empty list accepts any system call.
bool WaitUntilBlocked(pid_t tid, const std::vector<long>& calls, int ms) {
  return WaitFor(
      [&] {
        const long now = BlockedIn(tid);
        return now >= 0 && (calls.empty() || std::find(calls.begin(), calls.end(), now) != calls.end());
      },
      ms);
}

bool WaitUntilAcknowledged(int fd, int ms) {
  return WaitFor(
      [fd] {
        // Starts at -1 so that only an answer from the kernel can count as zero. A failing ioctl
        // is retried until the time is up.
        int unacknowledged = -1;
        return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
      },
      ms);
}

long ProcStatusKiB(pid_t pid, const char* field) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/status"));
  // The colon makes the whole field name match, not just its beginning. For VmRSS, a line with
  // "1234 kB" after the colon gives 1234, as strtol skips the blanks and stops at the unit.
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

}  // namespace vtr::test
