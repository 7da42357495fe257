// spawn_test.cpp - argument and environment vectors, exec failures through the pipe, what
// the child inherits (descriptors, signals, process group, identity), exit codes.
#include "platform/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/timeout.h"

namespace vtr {
namespace {

constexpr int64_t kSpawnChildExitMs = 10000;  // a short-lived child ends within this
constexpr int64_t kStillRunsMs = 100;    // a child that waits for input is still there after it
constexpr const char* kChildModeVar = "VTR_PLATFORM_TEST_CHILD";

// This binary doubles as a child program: with kChildModeVar=fds it prints the numbers of
// its open descriptors and ends before any test runs.
const bool g_childMode = [] {
  const char* mode = std::getenv(kChildModeVar);
  if (!mode || std::strcmp(mode, "fds") != 0) return false;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) ::_exit(3);
  std::string out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
    out += e->d_name;
    out += "\n";
  }
  ::closedir(dir);
  ssize_t ignored = ::write(1, out.data(), out.size());
  (void)ignored;
  ::_exit(0);
}();

// Spawns, collects standard output through a pipe, waits for the end.
struct RunResult {
  int rc = -1;
  SpawnError error;
  std::string out;
  ProcessExit exit;
};

RunResult RunChild(SpawnRequest req) {
  RunResult r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  req.stdoutFd = fds[1];
  ChildProcess child;
  r.rc = proc_Spawn(req, &child, &r.error);
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (r.rc == 0) {
    EXPECT_EQ(proc_Wait(child.pidfd.Get(), ut_TimeoutMs(kSpawnChildExitMs), false, &r.exit), 0);
  }
  return r;
}

TEST(SpawnTest, EnvSeesExactlyTheGivenEnvironment) {
  SpawnRequest req;
  req.program = "/usr/bin/env";
  req.argv = {"env"};
  req.env = {"A=1", "VTRCONFIG=/tmp/x.ini", "EMPTY="};
  RunResult r = RunChild(req);
  ASSERT_EQ(r.rc, 0) << std::strerror(r.rc);
  EXPECT_EQ(r.out, "A=1\nVTRCONFIG=/tmp/x.ini\nEMPTY=\n");
  EXPECT_EQ(r.exit.exitCode, 0);
}

TEST(SpawnTest, EmptyEnvironmentIsEmptyNotInherited) {
  ASSERT_EQ(::setenv("VTR_SPAWN_TEST_MARK", "leak", 1), 0);
  SpawnRequest req;
  req.program = "/usr/bin/env";
  RunResult r = RunChild(req);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
  ::unsetenv("VTR_SPAWN_TEST_MARK");
}

TEST(SpawnTest, ArgumentVectorArrivesUnsplit) {
  // The section name stands where a program name would: argv[0] is the caller's choice.
  const std::string script = "printf '[%s]' \"$0\" \"$@\"; tr '\\000' '|' </proc/$$/cmdline";
  SpawnRequest req;
  req.program = "/bin/sh";
  req.argv = {"oracle7", "-c", script, "+internal", "a b", "", "$HOME"};
  req.env = {"PATH=/usr/bin:/bin"};
  RunResult r = RunChild(req);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "[+internal][a b][][$HOME]oracle7|-c|" + script + "|+internal|a b||$HOME|");
}

TEST(SpawnTest, DirectoryAndProcessGroup) {
  SpawnRequest req;
  req.program = "/bin/sh";
  req.argv = {"sh", "-c", "pwd; cut -d' ' -f5 /proc/$$/stat; echo $$"};
  req.env = {"PATH=/usr/bin:/bin"};
  req.directory = "/usr";
  RunResult r = RunChild(req);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.substr(0, 5), "/usr\n");
  // Own process group: its id is the child's pid.
  std::string rest = r.out.substr(5);
  size_t nl = rest.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(std::atoi(rest.c_str()), std::atoi(rest.c_str() + nl + 1));
  EXPECT_EQ(std::atoi(rest.c_str() + nl + 1), r.exit.pid);
}

TEST(SpawnTest, ChildSeesNoDescriptorAbove2) {
  // Leave some descriptors open without close-on-exec, as careless code would.
  int leak1 = ::open("/dev/null", O_RDONLY);
  int leak2 = ::dup(leak1);
  ASSERT_GE(leak2, 3);
  SpawnRequest req;
  req.program = "/proc/self/exe";
  req.env = {std::string(kChildModeVar) + "=fds"};
  RunResult r = RunChild(req);
  ::close(leak1);
  ::close(leak2);
  ASSERT_EQ(r.rc, 0) << std::strerror(r.rc);
  EXPECT_EQ(r.out, "0\n1\n2\n");
}

// A passed descriptor arrives as descriptor 3 and as the only one above 2, wherever the
// caller holds it (also at 3 itself, where a plain dup2 would keep close-on-exec).
TEST(SpawnTest, PassedDescriptorArrivesAsThreeAndNothingElse) {
  int low[2];
  ASSERT_EQ(::pipe2(low, O_CLOEXEC), 0);
  int held[2];
  ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
  for (int fd : {held[1], low[0]}) {  // some number above 3, then (usually) 3 itself
    SpawnRequest req;
    req.program = "/proc/self/exe";
    req.env = {std::string(kChildModeVar) + "=fds"};
    req.passFd = fd;
    RunResult r = RunChild(req);
    ASSERT_EQ(r.rc, 0) << std::strerror(r.rc);
    EXPECT_EQ(r.out, "0\n1\n2\n3\n") << "passed " << fd;
  }
  // The child writes through it; the caller's own copy stays open.
  SpawnRequest req;
  req.program = "/bin/sh";
  req.argv = {"sh", "-c", "printf ready >&3"};
  req.passFd = held[1];
  RunResult r = RunChild(req);
  ASSERT_EQ(r.rc, 0) << std::strerror(r.rc);
  ASSERT_GE(::fcntl(held[1], F_GETFD), 0);
  ::close(held[1]);
  char buf[16] = {};
  EXPECT_EQ(::read(held[0], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "ready");
  for (int fd : {held[0], low[0], low[1]}) ::close(fd);
}

TEST(SpawnTest, ChildStartsWithCleanSignalState) {
  // The caller blocks SIGTERM and ignores SIGPIPE, as an agent or the broker does.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  struct sigaction ign {
  }, oldPipe{};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &oldPipe), 0);
  SpawnRequest req;
  req.program = "/bin/grep";
  req.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  RunResult r = RunChild(req);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(SpawnTest, ExecFailureComesBackAtOnce) {
  struct Row {
    const char* program;
    const char* directory;
    SpawnStage stage;
    int error;
  } rows[] = {
      {"/nonexistent/agent", "", SpawnStage::kExec, ENOENT},
      {"/etc/passwd", "", SpawnStage::kExec, EACCES},  // not executable, even for root
      {"/tmp", "", SpawnStage::kExec, EACCES},         // a directory
      {"/usr/bin/env", "/nonexistent/dir", SpawnStage::kDirectory, ENOENT},
  };
  for (const auto& r : rows) {
    SpawnRequest req;
    req.program = r.program;
    req.directory = r.directory;
    ChildProcess child;
    SpawnError err;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(proc_Spawn(req, &child, &err), r.error) << r.program;
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ut_TimeoutMs(kSpawnChildExitMs)));
    EXPECT_EQ(err.stage, r.stage) << r.program << " " << proc_StageName(err.stage);
    EXPECT_EQ(err.error, r.error);
    EXPECT_EQ(err.exitStatus, kSpawnFailStatus);  // the child was reaped
    EXPECT_EQ(child.pid, 0);
    EXPECT_FALSE(child.pidfd.Valid());
  }
}

TEST(SpawnTest, BadRequestsAreRefusedBeforeFork) {
  struct Row {
    SpawnRequest req;
  } rows[] = {
      {{.program = ""}},
      {{.program = std::string("/bin/tr\0ue", 10)}},
      {{.program = "/bin/true", .argv = {"true", std::string("a\0b", 3)}}},
      {{.program = "/bin/true", .env = {"NOEQUALS"}}},
      {{.program = "/bin/true", .env = {"=value"}}},
      {{.program = "/bin/true", .stdinFd = 12345}},
  };
  for (const auto& r : rows) {
    ChildProcess child;
    SpawnError err;
    EXPECT_NE(proc_Spawn(r.req, &child, &err), 0);
    EXPECT_EQ(err.stage, SpawnStage::kPrepare);
    EXPECT_EQ(err.exitStatus, -1);
  }
}

// The child shares the caller's memory until execve: its identity change must stay its own,
// also for the caller's other threads (the C library's set*id calls change every thread).
TEST(SpawnTest, IdentityIsTakenOnBeforeExecAndStaysTheChilds) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing identity needs root";
  std::promise<pid_t> started;
  std::promise<void> release;
  std::thread other([&] {
    started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    release.get_future().wait();
  });
  const pid_t otherTid = started.get_future().get();
  SpawnIdentity who{65534, 65534, {65534}};
  SpawnRequest req;
  req.program = "/usr/bin/id";
  req.argv = {"id", "-u"};
  req.identity = &who;
  RunResult r = RunChild(req);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "65534\n");
  req.argv = {"id", "-G"};
  r = RunChild(req);
  EXPECT_EQ(r.out, "65534\n");
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(::getegid(), 0u);
  std::ifstream status("/proc/self/task/" + std::to_string(otherTid) + "/status");
  std::string line, uids;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) uids = line;
  EXPECT_EQ(uids, "Uid:\t0\t0\t0\t0");
  release.set_value();
  other.join();
}

TEST(SpawnTest, FolderIsEnteredUnderTheNewIdentity) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing identity needs root";
  char templ[] = "/tmp/vtr_spawn_dir_XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);  // mode 0700, owned by root
  SpawnIdentity who{65534, 65534, {65534}};
  SpawnRequest req;
  req.program = "/bin/true";
  req.directory = templ;
  ChildProcess child;
  SpawnError err;
  EXPECT_EQ(proc_Spawn(req, &child, &err), 0);  // root's own identity enters it
  if (child.pidfd.Get() >= 0) {
    ProcessExit exit;
    proc_Wait(child.pidfd.Get(), ut_TimeoutMs(kSpawnChildExitMs), false, &exit);
  }
  req.identity = &who;
  ChildProcess refused;
  EXPECT_EQ(proc_Spawn(req, &refused, &err), EACCES);
  EXPECT_EQ(err.stage, SpawnStage::kDirectory);
  ::rmdir(templ);
}

TEST(SpawnTest, ExitCodesAndStillRunning) {
  struct Row {
    const char* script;
    bool killedByUs;
    int exitCode;
    int signal;
  } rows[] = {
      {"exit 0", false, 0, 0},
      {"exit 3", false, 3, 0},
      {"kill -TERM $$", false, 128 + SIGTERM, SIGTERM},
      {"kill -KILL $$", true, 1, SIGKILL},  // the hard stop counts as 1
  };
  for (const auto& r : rows) {
    SpawnRequest req;
    req.program = "/bin/sh";
    req.argv = {"sh", "-c", r.script};
    ChildProcess child;
    ASSERT_EQ(proc_Spawn(req, &child), 0);
    ProcessExit exit;
    ASSERT_EQ(proc_Wait(child.pidfd.Get(), ut_TimeoutMs(kSpawnChildExitMs), r.killedByUs, &exit), 0);
    EXPECT_EQ(exit.pid, child.pid);
    EXPECT_EQ(exit.exitCode, r.exitCode) << r.script;
    EXPECT_EQ(exit.signal, r.signal) << r.script;
    EXPECT_FALSE(proc_IsRunning(child.pidfd.Get()));
  }
}

TEST(SpawnTest, SignalThroughPidfdAndWaitBounds) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  SpawnRequest req;
  req.program = "/bin/cat";
  req.stdinFd = in[0];
  req.stdoutFd = kSpawnNull;
  ChildProcess child;
  ASSERT_EQ(proc_Spawn(req, &child), 0);
  ::close(in[0]);
  ProcessExit exit;
  EXPECT_EQ(proc_Reap(child.pidfd.Get(), false, &exit), EAGAIN);
  EXPECT_EQ(proc_Wait(child.pidfd.Get(), ut_TimeoutMs(kStillRunsMs), false, &exit), ETIMEDOUT);
  EXPECT_TRUE(proc_IsRunning(child.pidfd.Get()));
  EXPECT_EQ(proc_Signal(child.pidfd.Get(), SIGUSR1), 0);
  ASSERT_EQ(proc_Wait(child.pidfd.Get(), ut_TimeoutMs(kSpawnChildExitMs), false, &exit), 0);
  EXPECT_EQ(exit.exitCode, 128 + SIGUSR1);
  EXPECT_EQ(proc_Signal(child.pidfd.Get(), SIGKILL), ESRCH);  // reaped: nothing to signal
  ::close(in[1]);
}

}  // namespace
}  // namespace vtr
