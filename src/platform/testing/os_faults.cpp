// os_faults.cpp - the rule table of os_faults.h, in front of the C library's calls.
#include "platform/testing/os_faults.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/os_calls.h"

namespace vtr::test {
namespace {

// Puts a fault table in front of the system calls and lets armed rules decide what each call does.
// Every wrapper asks Decide first, then fails with the chosen errno, shortens the transfer or
// passes the call on to the C library's own table. Rules and counters sit in one process-wide
// state behind a mutex. An OsFaults resets that state before it installs the table; on the way out
// it puts the previous table back before it drops the rules, so a call caught in between still
// gets a valid answer.
struct Armed {
  OsFaultRule rule;
  uint64_t seen = 0;   // matching calls so far
  uint64_t fired = 0;  // faults injected so far
};

// The mutex guards the rules and both counter arrays, which are indexed by OsCall. The previous
// table is written and read without it, by the constructor and destructor alone, and only one
// OsFaults exists at a time.
struct State {
  std::mutex mu;
  std::vector<Armed> rules;
  uint64_t calls[static_cast<size_t>(OsCall::kCount)] = {};
  uint64_t fired[static_cast<size_t>(OsCall::kCount)] = {};
  const OsCalls* previous = nullptr;
};

// One state for the process, kept past each OsFaults (a thread still in a call of the table
// may read it after the table went); active while an OsFaults lives.
State& S() {
  // Allocated once and never deleted, so that no static destructor can take the mutex away from a
  // thread that is still inside a wrapper at exit.
  static State* state = new State;
  return *state;
}
// Serves twice: the constructor's exchange on it enforces the single OsFaults, and Decide reads it
// to skip the lock when none is alive.
std::atomic<bool> g_active{false};

pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// What the call is to do: fail (error), be cut to maxBytes, or go as asked (both 0).
struct Verdict {
  // A non-zero error takes precedence: the wrappers look at it first, and maxBytes matters only in
  // those that transfer bytes.
  int error = 0;
  size_t maxBytes = 0;
};

// Counts the call and picks its fate in one pass under the lock, so concurrent callers each get
// their own place in a rule's count. The caller's errno is put back at the end, since the
// predicate may change it and a call that succeeds is expected to leave it alone.
Verdict Decide(OsCall call, int fd) {
  Verdict v;
  if (!g_active.load(std::memory_order_acquire)) return v;
  State* s = &S();
  const int saved = errno;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    // Counted before the rules filter anything, so Calls() includes calls that no rule matches.
    ++s->calls[static_cast<size_t>(call)];
    bool decided = false;
    for (Armed& a : s->rules) {  // every rule counts the call; the first that fires decides
      const OsFaultRule& r = a.rule;
      if (r.call != call) continue;
      if (r.thread != 0 && r.thread != Tid()) continue;
      if (r.fd && !r.fd(fd)) continue;
      ++a.seen;
      // A later rule still uses up its count on a call that an earlier one decided. Two rules with
      // nth 1 and times 1 that match the same call: the first fires, both stand at seen 1, and the
      // next call brings the second to 2, past its window, so it never fires.
      if (decided || a.seen < r.nth) continue;
      // The window is nth up to nth + times - 1: with nth 2 and times 3, calls 2, 3 and 4 fire and
      // call 5 is let through. The sum is made in 64 bits so that large 32-bit values cannot wrap.
      if (r.times != 0 && a.seen >= uint64_t{r.nth} + r.times) continue;
      ++a.fired;
      ++s->fired[static_cast<size_t>(call)];
      // A rule with neither error nor maxBytes still counts as fired, but the call goes through
      // unchanged.
      v.error = r.error;
      v.maxBytes = r.maxBytes;
      decided = true;
    }
  }
  errno = saved;
  return v;
}

// Goes to the C library's table directly and not to the installed one, which is this table itself
// and would recurse.
const OsCalls& Real() { return os_LibcCalls(); }

template <typename T>
T Fail(int error) {
  errno = error;
  return static_cast<T>(-1);
}

// Only ever shortens: with maxBytes 10, a length of 100 becomes 10 and a length of 4 stays 4, so
// the caller's buffer is never overrun.
size_t Cut(size_t len, const Verdict& v) {
  return v.maxBytes > 0 ? std::min(len, v.maxBytes) : len;
}

int FSocket(int d, int t, int p) {
  Verdict v = Decide(OsCall::kSocket, -1);
  return v.error ? Fail<int>(v.error) : Real().socket(d, t, p);
}
int FConnect(int fd, const sockaddr* a, socklen_t l) {
  Verdict v = Decide(OsCall::kConnect, fd);
  int domain = 0;
  socklen_t domainLen = sizeof domain;
  // The domain is asked of the C library directly, so the question is neither counted nor subject
  // to a rule. If it cannot be answered, the socket is treated as a network one and the real
  // connect reports what is wrong.
  if (v.error == EINTR &&
      (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainLen) != 0 || domain != AF_UNIX)) {
    // As the kernel does: an interrupted connect of a network socket goes on in the
    // background (a local one is not made at all).
    int rc = Real().connect(fd, a, l);
    // Only a connection made or under way is reported as interrupted; a real failure such as
    // ECONNREFUSED keeps its own errno.
    if (rc == 0 || errno == EINPROGRESS) return Fail<int>(EINTR);
    return rc;
  }
  return v.error ? Fail<int>(v.error) : Real().connect(fd, a, l);
}
int FBind(int fd, const sockaddr* a, socklen_t l) {
  Verdict v = Decide(OsCall::kBind, fd);
  return v.error ? Fail<int>(v.error) : Real().bind(fd, a, l);
}
int FListen(int fd, int b) {
  Verdict v = Decide(OsCall::kListen, fd);
  return v.error ? Fail<int>(v.error) : Real().listen(fd, b);
}
int FAccept4(int fd, sockaddr* a, socklen_t* l, int f) {
  Verdict v = Decide(OsCall::kAccept, fd);
  return v.error ? Fail<int>(v.error) : Real().accept4(fd, a, l, f);
}
int FPoll(pollfd* fds, nfds_t n, int ms) {
  // An empty set may come with a null array, so the first entry is read only when there is one.
  Verdict v = Decide(OsCall::kPoll, n > 0 ? fds[0].fd : -1);
  return v.error ? Fail<int>(v.error) : Real().poll(fds, n, ms);
}
ssize_t FSend(int fd, const void* b, size_t l, int f) {
  Verdict v = Decide(OsCall::kSend, fd);
  return v.error ? Fail<ssize_t>(v.error) : Real().send(fd, b, Cut(l, v), f);
}
ssize_t FSendTo(int fd, const void* b, size_t l, int f, const sockaddr* to, socklen_t tl) {
  Verdict v = Decide(OsCall::kSendTo, fd);
  return v.error ? Fail<ssize_t>(v.error) : Real().sendto(fd, b, Cut(l, v), f, to, tl);
}
ssize_t FRecv(int fd, void* b, size_t l, int f) {
  Verdict v = Decide(OsCall::kRecv, fd);
  return v.error ? Fail<ssize_t>(v.error) : Real().recv(fd, b, Cut(l, v), f);
}
ssize_t FRecvFrom(int fd, void* b, size_t l, int f, sockaddr* from, socklen_t* fl) {
  Verdict v = Decide(OsCall::kRecvFrom, fd);
  return v.error ? Fail<ssize_t>(v.error) : Real().recvfrom(fd, b, Cut(l, v), f, from, fl);
}
ssize_t FRead(int fd, void* b, size_t l) {
  Verdict v = Decide(OsCall::kRead, fd);
  return v.error ? Fail<ssize_t>(v.error) : Real().read(fd, b, Cut(l, v));
}
ssize_t FWrite(int fd, const void* b, size_t l) {
  Verdict v = Decide(OsCall::kWrite, fd);
  return v.error ? Fail<ssize_t>(v.error) : Real().write(fd, b, Cut(l, v));
}
int FOpen(const char* p, int f, mode_t m) {
  Verdict v = Decide(OsCall::kOpen, -1);
  return v.error ? Fail<int>(v.error) : Real().open(p, f, m);
}
int FOpenAt(int dir, const char* p, int f, mode_t m) {
  Verdict v = Decide(OsCall::kOpenAt, dir);
  return v.error ? Fail<int>(v.error) : Real().openat(dir, p, f, m);
}
int FClose(int fd) {
  Verdict v = Decide(OsCall::kClose, fd);
  if (v.error) {
    // As Linux does: the descriptor is gone whatever close answers.
    Real().close(fd);
    // The errno is set after the real close, which could otherwise overwrite it. A caller that
    // closes again on the error gets EBADF, or hits a descriptor that another thread has since
    // been given.
    return Fail<int>(v.error);
  }
  return Real().close(fd);
}
int FPipe2(int fds[2], int f) {
  Verdict v = Decide(OsCall::kPipe, -1);
  return v.error ? Fail<int>(v.error) : Real().pipe2(fds, f);
}
pid_t FWaitPid(pid_t pid, int* st, int o) {
  Verdict v = Decide(OsCall::kWaitPid, -1);
  return v.error ? Fail<pid_t>(v.error) : Real().waitpid(pid, st, o);
}
pid_t FVforkRun(void (*child)(void*), void* arg) {
  // On a fault no process is made and the child function does not run.
  Verdict v = Decide(OsCall::kVforkRun, -1);
  return v.error ? Fail<pid_t>(v.error) : Real().vforkRun(child, arg);
}

// Descriptors, socket options, the file system, mappings and signals: each fails as asked
// or goes to the C library's call.
#define VTR_FAULT_CALL(Name, entry, fdOf, Params, args)            \
  int Name Params {                                                \
    Verdict v = Decide(OsCall::entry, fdOf);                       \
    return v.error ? Fail<int>(v.error) : Real().args;             \
  }
// The last argument is pasted behind the table, so it begins with the member to call; the third is
// an expression over the wrapper's own parameters, or -1 where there is no descriptor.
VTR_FAULT_CALL(FFcntl, kFcntl, fd, (int fd, int c, long a), fcntl(fd, c, a))
VTR_FAULT_CALL(FDup, kDup, fd, (int fd), dup(fd))
VTR_FAULT_CALL(FSetSockOpt, kSetSockOpt, fd, (int fd, int l, int n, const void* o, socklen_t s),
               setsockopt(fd, l, n, o, s))
VTR_FAULT_CALL(FGetSockOpt, kGetSockOpt, fd, (int fd, int l, int n, void* o, socklen_t* s),
               getsockopt(fd, l, n, o, s))
VTR_FAULT_CALL(FGetSockName, kGetSockName, fd, (int fd, sockaddr* a, socklen_t* l),
               getsockname(fd, a, l))
VTR_FAULT_CALL(FGetPeerName, kGetPeerName, fd, (int fd, sockaddr* a, socklen_t* l),
               getpeername(fd, a, l))
VTR_FAULT_CALL(FShutdown, kShutdown, fd, (int fd, int h), shutdown(fd, h))
VTR_FAULT_CALL(FFstat, kFstat, fd, (int fd, struct stat* st), fstat(fd, st))
VTR_FAULT_CALL(FStat, kStat, -1, (const char* p, struct stat* st), stat(p, st))
VTR_FAULT_CALL(FLstat, kLstat, -1, (const char* p, struct stat* st), lstat(p, st))
VTR_FAULT_CALL(FFsync, kFsync, fd, (int fd), fsync(fd))
VTR_FAULT_CALL(FFtruncate, kFtruncate, fd, (int fd, off_t l), ftruncate(fd, l))
VTR_FAULT_CALL(FFchmod, kFchmod, fd, (int fd, mode_t m), fchmod(fd, m))
VTR_FAULT_CALL(FFchown, kFchown, fd, (int fd, uid_t u, gid_t g), fchown(fd, u, g))
VTR_FAULT_CALL(FChmod, kChmod, -1, (const char* p, mode_t m), chmod(p, m))
VTR_FAULT_CALL(FMkdir, kMkdir, -1, (const char* p, mode_t m), mkdir(p, m))
VTR_FAULT_CALL(FRmdir, kRmdir, -1, (const char* p), rmdir(p))
VTR_FAULT_CALL(FUnlink, kUnlink, -1, (const char* p), unlink(p))
VTR_FAULT_CALL(FUnlinkAt, kUnlinkAt, dir, (int dir, const char* p, int f), unlinkat(dir, p, f))
VTR_FAULT_CALL(FRename, kRename, -1, (const char* from, const char* to), rename(from, to))
VTR_FAULT_CALL(FChdir, kChdir, -1, (const char* p), chdir(p))
VTR_FAULT_CALL(FMunmap, kMunmap, -1, (void* a, size_t l), munmap(a, l))
VTR_FAULT_CALL(FMsync, kMsync, -1, (void* a, size_t l, int f), msync(a, l, f))
VTR_FAULT_CALL(FKill, kKill, -1, (pid_t pid, int sig), kill(pid, sig))
#undef VTR_FAULT_CALL

off_t FLseek(int fd, off_t o, int w) {
  Verdict v = Decide(OsCall::kLseek, fd);
  return v.error ? Fail<off_t>(v.error) : Real().lseek(fd, o, w);
}
int FFallocate(int fd, off_t o, off_t l) {
  Verdict v = Decide(OsCall::kFallocate, fd);
  // Returns the error number itself and leaves errno alone, so a caller that tests for -1 would
  // not notice the fault.
  return v.error ? v.error : Real().fallocate(fd, o, l);
}
char* FGetcwd(char* b, size_t n) {
  Verdict v = Decide(OsCall::kGetcwd, -1);
  if (v.error) {
    errno = v.error;
    return nullptr;
  }
  return Real().getcwd(b, n);
}
void* FMmap(void* a, size_t l, int p, int f, int fd, off_t o) {
  Verdict v = Decide(OsCall::kMmap, fd);
  if (v.error) {
    errno = v.error;
    // The failure value of mmap is MAP_FAILED and not null, so the generic Fail does not fit.
    return MAP_FAILED;
  }
  return Real().mmap(a, l, p, f, fd, o);
}

// Filled by position, so the order must be that of the members of OsCalls. Neighbours of one
// signature, such as FStat and FLstat, could be swapped without a compile error.
const OsCalls kFaulty = {
    FSocket, FConnect,  FBind, FListen,  FAccept4, FPoll,   FSend,  FSendTo, FRecv,
    FRecvFrom, FRead,   FWrite, FOpen,   FOpenAt,  FClose,  FPipe2, FWaitPid, FVforkRun,
    // descriptors, socket options, the file system, mappings and signals
    FFcntl, FDup, FSetSockOpt, FGetSockOpt, FGetSockName, FGetPeerName, FShutdown, FFstat,
    FStat, FLstat, FLseek, FFsync, FFtruncate, FFallocate, FFchmod, FFchown, FChmod, FMkdir,
    FRmdir, FUnlink, FUnlinkAt, FRename, FChdir, FGetcwd, FMmap, FMunmap, FMsync, FKill,
};

}  // namespace

OsFaults::OsFaults() {
  if (g_active.exchange(true)) std::abort();  // one at a time
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.rules.clear();
    std::fill(std::begin(s.calls), std::end(s.calls), 0);
    std::fill(std::begin(s.fired), std::end(s.fired), 0);
  }
  // Installed last, when rules and counters are already clean, so that the first call through the
  // table meets no leftovers.
  s.previous = os_InstallCalls(&kFaulty);
}

OsFaults::~OsFaults() {
  os_InstallCalls(S().previous);
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().rules.clear();
  }
  g_active.store(false, std::memory_order_release);
}

// Appended at the end, which gives earlier rules precedence. The count starts at zero here: calls
// made before arming do not count towards nth.
void OsFaults::Arm(OsFaultRule rule) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().rules.push_back(Armed{std::move(rule)});
}

// Drops the rules only; the totals behind Fired() and Calls() go on until the next OsFaults. The
// mutex is not recursive, so a rule's predicate must not call this or the other members.
void OsFaults::Clear() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().rules.clear();
}

uint64_t OsFaults::Fired(OsCall call) const {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().fired[static_cast<size_t>(call)];
}

uint64_t OsFaults::Calls(OsCall call) const {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().calls[static_cast<size_t>(call)];
}

OsFaultRule FailNextHere(OsCall call, int error) {
  OsFaultRule rule;
  rule.call = call;
  rule.error = error;
  // The thread is fixed when the rule is built, not when it is armed, so build it on the thread
  // that is to see the fault.
  rule.thread = Tid();
  return rule;
}

int OpenFdCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  // With descriptors 0, 1 and 2 open, the loop counts 4 entries and the answer is 3.
  return n - 1;  // the directory's own descriptor
}

}  // namespace vtr::test
