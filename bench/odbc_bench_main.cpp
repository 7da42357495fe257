// odbc_bench_main.cpp - an ODBC application that measures one access path (a data source
// name): block fetch of a table's rows, the round trip of a one-row SELECT by key,
// connect + disconnect, and the peak resident memory of itself and of the agents while it
// fetches, and the loopback round trip between two processes that bounds what the tiers
// can cost on top of the direct driver. scripts/bench runs it once per path and prints the
// figures side by side.
//
// Usage: odbc_bench <connect string> <mode> [arguments]
//        odbc_bench - pingpong <count>  a second process echoes <count> messages of 200 bytes
//                                  over loopback TCP (TCP_NODELAY); prints "microseconds-per"
//                                  round trip (the connect string is not used)
//   fetch <table> <rows>           fetch every row of 5 columns; prints "seconds rows cpu":
//                                  cpu is the processor time (user + system) spent in the
//                                  fetch by this process and every odbc_agent process
//                                  (of the broker BENCH_BROKER_PID names, when set)
//   lookup <table> <count>         <count> keyed one-row SELECTs; prints "microseconds-per"
//   connect <count> [<hold>]       connect + disconnect <count> times, holding one other
//                                  connection on <hold> (connect string) meanwhile
//   memory <table> <rows>          fetch, then print "app-kB agent-kB early-kB" (peak RSS;
//                                  agent: the highest VmHWM of the odbc_agent processes that
//                                  appeared with the connection, else of any of them; early:
//                                  the agent's VmHWM once a tenth of the rows was fetched)
// With BENCH_PIN set to "A,B" (fetch and memory), this process runs on processor A and the
// broker's odbc_agent processes on processor B from the connect on; "A,B+C+..." lets the
// agents use all of B, C, ...
// Exit status 0 on success; an ODBC failure prints its diagnostics and exits 1.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sql.h>
#include <sqlext.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what, SQLSMALLINT type, SQLHANDLE handle) {
  std::fprintf(stderr, "odbc_bench: %s failed\n", what);
  SQLCHAR state[6], text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1; handle && SQLGetDiagRec(type, handle, i, state, &native, text,
                                                  sizeof text, &length) == SQL_SUCCESS;
       ++i)
    std::fprintf(stderr, "  [%s] %s\n", state, text);
  std::exit(1);
}

void Check(SQLRETURN rc, const char* what, SQLSMALLINT type, SQLHANDLE handle) {
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) Fail(what, type, handle);
}

struct Connection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  void Open(const std::string& connStr) {
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "SQLAllocHandle(ENV)",
          SQL_HANDLE_ENV, nullptr);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "SQLAllocHandle(DBC)", SQL_HANDLE_ENV, env);
    Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connStr.c_str(), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
          "SQLDriverConnect", SQL_HANDLE_DBC, dbc);
  }
  void Close() {
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
  }
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Fetches every row; once `at` rows were fetched (when at > 0), calls then().
template <typename Then>
long FetchAll(SQLHDBC dbc, const std::string& table, long at, Then then) {
  SQLHSTMT st;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "SQLAllocHandle(STMT)", SQL_HANDLE_DBC, dbc);
  std::string sql = "SELECT id, n, name, v, note FROM " + table;
  Check(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS), "SQLExecDirect", SQL_HANDLE_STMT, st);
  SQLINTEGER id = 0, n = 0;
  double v = 0;
  char name[40], note[40];
  SQLLEN ind[5];
  SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &ind[0]);
  SQLBindCol(st, 2, SQL_C_SLONG, &n, 0, &ind[1]);
  SQLBindCol(st, 3, SQL_C_CHAR, name, sizeof name, &ind[2]);
  SQLBindCol(st, 4, SQL_C_DOUBLE, &v, 0, &ind[3]);
  SQLBindCol(st, 5, SQL_C_CHAR, note, sizeof note, &ind[4]);
  long rows = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
    if (++rows == at) then();
  if (rc != SQL_NO_DATA) Fail("SQLFetch", SQL_HANDLE_STMT, st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rows;
}

long ReadKb(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// The parent process of a process, or -1.
long ParentOf(const char* pid) {
  std::ifstream stat(std::string("/proc/") + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string state;
  long parent = -1;
  fields >> state >> parent;
  return parent;
}

// The process ids of the running odbc_agent processes: those the broker of BENCH_BROKER_PID
// started when it is set (other programs' agents on a shared machine come and go), else all.
std::set<long> Agents() {
  const char* broker = std::getenv("BENCH_BROKER_PID");
  const long brokerPid = broker ? std::atol(broker) : 0;
  std::set<long> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "odbc_agent" && (brokerPid <= 0 || ParentOf(e->d_name) == brokerPid))
      pids.insert(std::atol(e->d_name));
  }
  closedir(d);
  return pids;
}

// Processor time (user + system, seconds) of this process and every odbc_agent process.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  double total = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (long pid : Agents()) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    total += (user + system) / tick;
  }
  return total;
}

// Highest VmHWM of the agents not in before (of every agent when none is new).
long AgentPeakKb(const std::set<long>& before) {
  std::set<long> now = Agents(), fresh;
  for (long pid : now)
    if (!before.count(pid)) fresh.insert(pid);
  long best = 0;
  for (long pid : fresh.empty() ? now : fresh) {
    long kb = ReadKb("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
    if (kb > best) best = kb;
  }
  return best;
}

// Every thread of the broker's agents onto the processors of set.
void PinAgents(const cpu_set_t& set) {
  for (long pid : Agents()) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
        sched_setaffinity(static_cast<pid_t>(std::atol(e->d_name)), sizeof set, &set);
    closedir(d);
  }
}

// The processors this process started on: the agents go back to them after a pinned fetch
// (a reused agent serves the next paths unpinned).
cpu_set_t g_startCpus;

// BENCH_PIN "A,B" or "A,B+C+...": this process onto A, the agents onto B (and C, ...).
// True when it pinned.
bool PinFromEnvironment() {
  const char* pin = std::getenv("BENCH_PIN");
  if (!pin || !*pin) return false;
  const std::string text = pin;
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  sched_getaffinity(0, sizeof g_startCpus, &g_startCpus);
  cpu_set_t self, agents;
  CPU_ZERO(&self);
  CPU_ZERO(&agents);
  CPU_SET(std::atoi(text.substr(0, comma).c_str()), &self);
  std::istringstream list(text.substr(comma + 1));
  for (std::string one; std::getline(list, one, '+');) CPU_SET(std::atoi(one.c_str()), &agents);
  sched_setaffinity(0, sizeof self, &self);
  PinAgents(agents);
  return true;
}

// Reads or writes exactly n bytes; false on an error or the end of the stream.
bool Move(int fd, char* data, size_t n, bool write) {
  for (size_t done = 0; done < n;) {
    ssize_t got = write ? ::write(fd, data + done, n - done) : ::read(fd, data + done, n - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The round trip of a 200-byte message between this process and a child over loopback TCP:
// the child echoes each message; microseconds per round trip, or a negative value.
double PingPong(long count) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return -1;
  const int one = 1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(listener);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) _exit(1);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char message[200];
    while (Move(fd, message, sizeof message, false))
      if (!Move(fd, message, sizeof message, true)) _exit(1);
    _exit(0);
  }
  int fd = accept(listener, nullptr, nullptr);
  close(listener);
  double perTrip = -1;
  if (fd >= 0) {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char message[200];
    std::memset(message, 'p', sizeof message);
    bool ok = Move(fd, message, sizeof message, true) && Move(fd, message, sizeof message, false);
    auto start = Clock::now();
    for (long i = 0; ok && i < count; ++i)
      ok = Move(fd, message, sizeof message, true) && Move(fd, message, sizeof message, false);
    if (ok) perTrip = Seconds(start) * 1e6 / static_cast<double>(count);
    close(fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return perTrip;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: odbc_bench <connect string> fetch|lookup|connect|memory|pingpong ...\n");
    return 2;
  }
  std::string connStr = argv[1], mode = argv[2];
  if (mode == "pingpong") {
    if (argc < 4) return 2;
    const double us = PingPong(std::atol(argv[3]));
    if (us < 0) {
      std::perror("odbc_bench: loopback round trip");
      return 1;
    }
    std::printf("%.1f\n", us);
  } else if (mode == "fetch" || mode == "memory") {
    if (argc < 5) return 2;
    const std::set<long> before = Agents();
    Connection c;
    c.Open(connStr);
    const bool pinned = PinFromEnvironment();
    const double cpu = CpuSeconds();
    auto start = Clock::now();
    long early = 0;
    const long expected = std::atol(argv[4]);
    long rows = FetchAll(c.dbc, argv[3], mode == "memory" ? expected / 10 : 0,
                         [&] { early = AgentPeakKb(before); });
    double s = Seconds(start);
    const double cpuUsed = CpuSeconds() - cpu;
    if (rows != expected) {
      std::fprintf(stderr, "odbc_bench: fetched %ld rows, expected %s\n", rows, argv[4]);
      return 1;
    }
    if (mode == "fetch") {
      std::printf("%.3f %ld %.3f\n", s, rows, cpuUsed);
    } else {
      long agent = AgentPeakKb(before);  // before the disconnect ends the agent
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      std::printf("%ld %ld %ld\n", ru.ru_maxrss, agent, early);
    }
    if (pinned) PinAgents(g_startCpus);
    c.Close();
  } else if (mode == "lookup") {
    if (argc < 5) return 2;
    long count = std::atol(argv[4]);
    Connection c;
    c.Open(connStr);
    SQLHSTMT st;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st), "SQLAllocHandle(STMT)", SQL_HANDLE_DBC,
          c.dbc);
    std::string sql = std::string("SELECT id, n, name, v, note FROM ") + argv[3] + " WHERE id = ?";
    Check(SQLPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS), "SQLPrepare", SQL_HANDLE_STMT, st);
    SQLINTEGER key = 0, id = 0;
    SQLLEN keyInd = 0, ind = 0;
    Check(
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyInd),
        "SQLBindParameter", SQL_HANDLE_STMT, st);
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &ind);
    auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
      key = static_cast<SQLINTEGER>(1 + (i * 7919) % 1000);
      Check(SQLExecute(st), "SQLExecute", SQL_HANDLE_STMT, st);
      if (SQLFetch(st) != SQL_SUCCESS || id != key) Fail("SQLFetch (by key)", SQL_HANDLE_STMT, st);
      SQLFreeStmt(st, SQL_CLOSE);
    }
    std::printf("%.1f\n", Seconds(start) * 1e6 / static_cast<double>(count));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    c.Close();
  } else if (mode == "connect") {
    long count = std::atol(argv[3]);
    Connection hold;
    if (argc > 4) hold.Open(argv[4]);
    auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
      Connection c;
      c.Open(connStr);
      c.Close();
    }
    std::printf("%.2f\n", Seconds(start) * 1e3 / static_cast<double>(count));
    hold.Close();
  } else {
    return 2;
  }
  return 0;
}
