// pg_fixture.cpp - a private PostgreSQL server for tests (see pg_fixture.h).
#include "drivers/odbc/testing/pg_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "drivers/odbc/testing/odbc_ini.h"
#include "util/timeout.h"

namespace vtr {
namespace {

// Runs a throwaway PostgreSQL server whose data, log and socket live in one folder. pgfix_Start
// finds the programs, prepares the folder, then calls initdb and pg_ctl through Run, which forks a
// child, collects its output and enforces a deadline. When the tests run as root, the server
// programs run as the postgres user instead, because PostgreSQL refuses to run as root. pgfix_Stop
// ends the server and deletes the folder; pgfix_Shared keeps one server per process and stops it
// at exit.
struct RunAs {
  bool drop = false;  // switch to the postgres user
  uid_t uid = 0;
  gid_t gid = 0;
};

// drop stays false both for an ordinary user and for root without a postgres account; pgfix_Start
// tells the two apart by checking the user id again.
RunAs PostgresUser() {
  RunAs r;
  if (::geteuid() != 0) return r;
  struct passwd* pw = ::getpwnam("postgres");
  if (pw == nullptr) return r;
  r.drop = true;
  r.uid = pw->pw_uid;
  r.gid = pw->pw_gid;
  return r;
}

// Runs argv, waiting at most timeoutSec; output (optional) receives its standard output.
bool Run(const std::vector<std::string>& args, const RunAs& as, int timeoutSec,
         std::string* output = nullptr, const std::string& input = "") {
  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
  // Close-on-exec drops the child's original pipe ends at execv, while the dup2 copies stay open.
  // Otherwise the child would hold the write end of its own input and never see it end.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  // These pointers refer to the strings in args, and execv needs the closing null.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    ::dup2(in[0], 0);
    if (as.drop) {
      // The user id must change last: once it is given up, the process may no longer change its
      // groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0) {
        ::_exit(126);
      }
    }
    // The inherited working folder may be closed to the postgres user.
    if (::chdir("/tmp") != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (!input.empty()) {
    ssize_t w = ::write(in[1], input.data(), input.size());
    (void)w;
  }
  ::close(in[1]);
  // One deadline covers both reading and waiting for the exit: with 10 seconds, 8 spent reading
  // leave 2 for the child to end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  std::string text;
  char buffer[4096];
  // Ends when the output is closed, on an error, or when the time is used up.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    struct pollfd p {
      out[0], POLLIN, 0
    };
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n <= 0) break;
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  // Checks every 20 ms instead of blocking, so that a child past the deadline can be killed and
  // then reaped.
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Output is handed over even when the program exits with an error, but not after a timeout.
  if (output != nullptr) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct SharedServer {
  PgServer server;
  bool tried = false;
  ~SharedServer() { pgfix_Stop(&server); }
};

}  // namespace

std::string pgfix_BinDir() {
  const char* env = std::getenv("VTR_PG_BINDIR");
  if (env != nullptr && *env != '\0') return env;
  std::string best;
  if (DIR* d = ::opendir("/usr/lib/postgresql")) {
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string bin = std::string("/usr/lib/postgresql/") + e->d_name + "/bin";
      // Compares whole paths as text, so .../16/bin wins over .../15/bin. Versions without an
      // executable pg_ctl are passed over.
      if (::access((bin + "/pg_ctl").c_str(), X_OK) == 0 && bin > best) best = bin;
    }
    ::closedir(d);
  }
  return best;
}

// Resets *server first, so a server already running in it must be stopped beforehand. After a
// failure reason is set, and pgfix_Stop still removes a folder recorded by then.
bool pgfix_Start(PgServer* server, const std::string& folder) {
  *server = PgServer{};
  server->binDir = pgfix_BinDir();
  if (server->binDir.empty()) {
    server->reason = "PostgreSQL server programs not installed";
    return false;
  }
  RunAs as = PostgresUser();
  if (::geteuid() == 0 && !as.drop) {
    server->reason = "running as root and there is no postgres user";
    return false;
  }
  if (folder.empty()) {
    char pattern[] = "/tmp/vtr-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      server->reason = "cannot make a temporary folder";
      return false;
    }
    server->folder = pattern;
  } else {
    // Clears what an earlier run may have left, since mkdir fails on an existing folder.
    odbcini_RemoveTree(folder);
    if (::mkdir(folder.c_str(), 0700) != 0) {
      server->reason = "cannot make the folder " + folder;
      return false;
    }
    server->folder = folder;
  }
  server->socketDir = server->folder;
  std::string data = server->folder + "/data";
  std::string pwfile = server->folder + "/pw";
  {
    // The inner block closes the stream, so the password is on disk before initdb reads it.
    std::ofstream pw(pwfile);
    pw << kPgFixturePassword << "\n";
  }
  // initdb runs as postgres and must create data inside the folder and read the password file.
  if (as.drop) {
    if (::chown(server->folder.c_str(), as.uid, as.gid) != 0 ||
        ::chown(pwfile.c_str(), as.uid, as.gid) != 0) {
      server->reason = "cannot hand the folder to the postgres user";
      return false;
    }
  }
  const int wait = ut_TimeoutSec(kPgFixtureStartSec);
  if (!Run({server->binDir + "/initdb", "-D", data, "-U", "postgres", "--pwfile=" + pwfile,
            "--auth=scram-sha-256", "--no-sync", "-E", "UTF8", "--locale=C"},
           as, wait)) {
    server->reason = "initdb failed";
    return false;
  }
  server->port = 5432;
  // With no TCP address and the socket in its own folder, the fixed port cannot clash with another
  // server.
  std::string options = "-k " + server->socketDir + " -c listen_addresses='' -p " +
                        std::to_string(server->port) + " -c fsync=off";
  // The log file also takes the server's output away from Run's pipe, which would otherwise stay
  // open as long as the server lives. The 5 extra seconds let pg_ctl report its own timeout first.
  if (!Run({server->binDir + "/pg_ctl", "-D", data, "-l", server->folder + "/server.log", "-o",
            options, "-w", "-t", std::to_string(wait), "start"},
           as, wait + 5)) {
    server->reason = "pg_ctl start failed (see " + server->folder + "/server.log)";
    return false;
  }
  server->running = true;
  return true;
}

void pgfix_Stop(PgServer* server) {
  if (server->folder.empty()) return;
  RunAs as = PostgresUser();
  if (server->running) {
    // Immediate mode skips the orderly shutdown, as the data is deleted next anyway.
    Run({server->binDir + "/pg_ctl", "-D", server->folder + "/data", "-m", "immediate", "-w", "-t",
         "30", "stop"},
        as, 40);
    server->running = false;
  }
  odbcini_RemoveTree(server->folder);
  server->folder.clear();
}

bool pgfix_Psql(const PgServer& server, const std::string& sql, std::string* output,
                const std::string& database) {
  if (!server.running) return false;
  ::setenv("PGPASSWORD", kPgFixturePassword, 1);
  // Runs as the current user, since the password, not the system account, identifies the client.
  // Rows come back unaligned and without headers.
  return Run(
      {server.binDir + "/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", server.socketDir,
       "-p", std::to_string(server.port), "-U", "postgres", "-d", database, "-c", sql},
      RunAs{}, 30, output);
}

// Built from the process id alone, for example /tmp/vtr-pg-1234, so it is known before the server
// starts.
std::string pgfix_SharedFolder() {
  return "/tmp/vtr-pg-" + std::to_string(::getpid());
}

PgServer* pgfix_Shared() {
  static SharedServer shared;
  if (!shared.tried) {
    // Set before the attempt, so a failed start is not repeated and later callers get the same
    // reason.
    shared.tried = true;
    pgfix_Start(&shared.server, pgfix_SharedFolder());
  }
  return &shared.server;
}

}  // namespace vtr
