// broker_load_test.cpp - many clients at once through one broker to odbc_agent on SQLite:
// each client connects through the broker, then inserts and selects its own rows over its
// own session with its agent, and releases. The rows are then counted in the database file
// itself: every row exactly once, no error anywhere.
//
// Size: kLoadClients clients x VTR_LOAD_PAIRS insert-and-select pairs each (default
// kLoadPairsDefault, sized for CI on two cores; VTR_LOAD_PAIRS=1000 runs the full load),
// once with one reused agent and once with ReUse = never (one agent per client).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker_harness.h"

namespace vtr {
namespace bt {
namespace {

// The sanitizer build, several times slower, runs a quarter of the clients: it looks for
// memory faults on this road, the plain build for losses under the full load.
constexpr int kLoadClients = 200 / kSanitizerSlowdown;
constexpr int kLoadPairsDefault = 20;
// The database's busy time-out (odbc.ini Timeout): a statement, or an agent's logon, waits
// that long for another agent's write lock.
constexpr int kBusyTimeoutMs = 100000;
// A client's wait for its connect: an agent's start and logon, behind the database's lock.
constexpr int kConnectWaitMs = kBusyTimeoutMs + 60000;

int LoadPairs() {
  const char* text = std::getenv("VTR_LOAD_PAIRS");
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : kLoadPairsDefault;
}

std::string SqliteDriver() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/odbc/libsqlite3odbc.so"})
    if (::access(p, R_OK) == 0) return p;
  return "";
}

// One value of a query on the database file, or -1.
long long Scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  long long v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

class LoadTest : public ::testing::TestWithParam<const char*> {
 protected:
  Broker broker_;
};

TEST_P(LoadTest, EveryClientsRowsArriveExactlyOnce) {
  const std::string agent = ProgramPath("odbc_agent");
  ASSERT_FALSE(agent.empty()) << "odbc_agent is not built";
  const std::string driver = SqliteDriver();
  ASSERT_FALSE(driver.empty()) << "the SQLite ODBC driver (libsqliteodbc) is not installed";
  const std::string dir = broker_.Dir();
  const std::string file = dir + "/load.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE pairs (client INTEGER NOT NULL, seq INTEGER NOT NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  WriteFile(dir + "/odbcinst.ini", "[SQLite3]\nDriver = " + driver + "\n");
  WriteFile(dir + "/odbc.ini",
            "[load]\nDriver = SQLite3\nDatabase = " + file + "\nTimeout = " + std::to_string(kBusyTimeoutMs) + "\n");
  Rulebook book;
  book.mappings = "sqlite = accept Load\n";
  book.sections = "[Load]\nProgram = " + agent + "\nReUse = " + GetParam() +
                  "\nEnvironment = odbc\nDatabase = load\n\n[Environment odbc]\nODBCSYSINI = " +
                  dir + "\nODBCINI = " + dir + "/odbc.ini\n";
  ASSERT_TRUE(broker_.Start(book, 100)) << broker_.Output();

  const int pairs = LoadPairs();
  std::atomic<int> errors{0};
  std::atomic<long long> slowestConnectMs{0};
  std::mutex lock;
  std::string firstError;
  std::map<std::string, int> kinds;  // error text without its numbers -> count
  auto fail = [&](const std::string& what) {
    ++errors;
    std::lock_guard<std::mutex> hold(lock);
    std::string kind;
    for (char ch : what) kind += std::isdigit(static_cast<unsigned char>(ch)) ? '#' : ch;
    if (kinds[kind]++ == 0) firstError += what + "\n";
  };
  std::vector<std::thread> clients;
  for (int id = 1; id <= kLoadClients; ++id) {
    clients.emplace_back([&, id] {
      Client client;
      if (!client.Open(broker_.UdpPort(), 30000)) return fail("broker not reached: " + client.OpenError());
      ConnectRequest rq;
      rq.domain = "sqlite";
      rq.user = "";
      rq.password = "";
      rq.processid = id;
      const auto asked = std::chrono::steady_clock::now();
      ConnectOutcome c = client.Connect(rq, kConnectWaitMs);
      const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - asked)
                                   .count();
      for (long long seen = slowestConnectMs.load(); tookMs > seen &&
                                                     !slowestConnectMs.compare_exchange_weak(seen, tookMs);) {
      }
      if (!c.called) return fail("connect: no answer in " + std::to_string(tookMs) + " ms");
      if (c.status != 0) return fail("connect: status " + std::to_string(c.status) + " " + c.message);
      AgentSession session(c.port);
      if (!session.Valid()) return fail("agent not reached");
      for (int seq = 0; seq < pairs; ++seq) {
        const std::string key = std::to_string(id) + ", " + std::to_string(seq);
        int32_t code = -1;
        int rows = 0;
        if (session.Run(c.agentConnection, "INSERT INTO pairs VALUES (" + key + ")", false, &code, &rows) != 0 ||
            code != 0)
          return fail("insert " + key + ": code " + std::to_string(code));
        const std::string where = "client = " + std::to_string(id) + " AND seq = " +
                                  std::to_string(seq);
        if (session.Run(c.agentConnection, "SELECT seq FROM pairs WHERE " + where, true, &code, &rows) != 0 ||
            code != 0 || rows != 1)
          return fail("select " + key + ": code " + std::to_string(code) + ", rows " +
                      std::to_string(rows));
      }
      session.Close();
      int32_t status = -1;
      if (!client.Release(c.connectionId, &status, 30000) || status != 0)
        fail("release: " + std::to_string(status));
    });
  }
  for (auto& t : clients) t.join();
  std::printf("slowest connect: %lld ms\n", slowestConnectMs.load());
  EXPECT_EQ(errors.load(), 0) << firstError << "\n" << broker_.Output();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const long long expected = static_cast<long long>(kLoadClients) * pairs;
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM pairs"), expected);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM (SELECT DISTINCT client, seq FROM pairs)"), expected);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM pairs WHERE client < 1 OR client > 200 OR seq < 0 "
                       "OR seq >= (SELECT MAX(seq) + 1 FROM pairs)"),
            0);
  sqlite3_close(db);
  EXPECT_EQ(broker_.Stop(SIGTERM, 30000), 0);
}

INSTANTIATE_TEST_SUITE_P(ReuseRules, LoadTest, ::testing::Values("always", "never"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
}  // namespace bt
}  // namespace vtr
