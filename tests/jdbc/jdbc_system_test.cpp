// jdbc_system_test.cpp - jdbc_agent as the broker starts it: capi_client finds it through a
// jdbc section of the real vtrbroker and calls the methods of program 300273 on the port
// the broker returned; the agent's core reaches odbc_agent on SQLite through the QELM
// build and the same broker. Also: secure mode, handles that belong to another client, a
// client that goes away mid-transaction, long texts, raw records that attack the process
// (every truncation, huge counts, unknown procedures), the libtirpc peer, and the program
// on its own (usage, +build-url, the hand-shake played by the test, the console events).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_harness.h"
#include "capi_client.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "platform/deadline.h"
#include "platform/handshake_channel.h"
#include "platform/spawn.h"
#include "rpc/xdr.h"

namespace vtr {
namespace {

using bt::Broker;
using bt::Rulebook;
using capi_test::CapiClient;
using capi_test::Param;
using capi_test::Text;

constexpr int kSlow = bt::kSanitizerSlowdown;

// --- raw records --------------------------------------------------------------------------

std::vector<char> Words(std::initializer_list<uint32_t> words) {
  std::vector<char> out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) xdr_PutWord(&out[4 * i++], w);
  return out;
}
void Append(std::vector<char>* out, const std::vector<char>& more) {
  out->insert(out->end(), more.begin(), more.end());
}
// A string argument in the program's form (scrambled), padded to a word.
std::vector<char> StringArg(const std::string& plain) {
  if (plain.empty()) return Words({0});
  std::string wire = capi_test::Scramble(plain);
  std::vector<char> out = Words({static_cast<uint32_t>(wire.size() + 1)});
  out.insert(out.end(), wire.begin(), wire.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

// One TCP connection on which records are written by hand.
class RawConn {
 public:
  explicit RawConn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    timeval tv{20 * kSlow, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Sends one call record: the head for (prog, vers, proc) with null credentials, then args.
  bool Call(uint32_t proc, const std::vector<char>& args, uint32_t prog = 300273,
            uint32_t vers = 1) {
    std::vector<char> body = Words({++xid_, 0, 2, prog, vers, proc, 0, 0, 0, 0});
    Append(&body, args);
    return SendRecord(body);
  }
  bool SendRecord(const std::vector<char>& body) {
    std::vector<char> rec = Words({0x80000000u | static_cast<uint32_t>(body.size())});
    Append(&rec, body);
    return SendRaw(rec);
  }
  bool SendRaw(const std::vector<char>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads one reply record: its words (as sent: a scrambled one is not undone), or empty
  // when the connection ended first.
  std::vector<uint32_t> Reply() {
    std::vector<char> body;
    for (;;) {
      char mark[4];
      if (!ReadAll(mark, 4)) return {};
      uint32_t m = xdr_GetWord(mark);
      lastMark_ = m;
      // A scrambled fragment (bit 30) counts its start value too; its bytes stay as sent.
      std::vector<char> part((m & 0x40000000u) ? m & 0x3FFFFFFFu : m & 0x7FFFFFFFu);
      if (!ReadAll(part.data(), part.size())) return {};
      Append(&body, part);
      if (m & 0x80000000u) break;
    }
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 4 <= body.size(); i += 4) words.push_back(xdr_GetWord(&body[i]));
    return words;
  }
  // The accept status of the next reply, or -1 when none came.
  int Status() {
    std::vector<uint32_t> w = Reply();
    if (w.size() < 6 || w[1] != 1 || w[2] != 0) return -1;
    return static_cast<int>(w[5]);
  }
  uint32_t LastMark() const { return lastMark_; }  // of the last fragment read
  bool Closed() {  // the peer closed (reads end) within the receive time-out
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  bool ReadAll(char* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  uint32_t xid_ = 100;
  uint32_t lastMark_ = 0;
};

// --- the road -----------------------------------------------------------------------------

class JdbcRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!odbcini_ProcessConfig(false, &reason)) GTEST_SKIP() << "not run: " << reason;
    ini_ = broker_.Dir() + "/qelm.ini";
    jdbcLog_ = broker_.Dir() + "/jdbc.log";
    Rulebook book;
    book.communications = communications_;
    // The database road refuses the user "evil": only secure mode gets such a text through.
    book.mappings =
        "sqlite:*:evil = reject no evil\n"
        "sqlite:*:*:qelm = accept SQLite Agent\n"
        "jdbc = accept JDBC Agent\n"
        "jdbcsecure = accept JDBC Secure\n";
    const std::string env = "\nEnvironment = jdbc\nReUse = always\n";
    book.sections = "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") +
                    "\nEnvironment = odbc\n\n[Environment odbc]\nODBCSYSINI = " +
                    std::getenv("ODBCSYSINI") + "\nODBCINI = " + std::getenv("ODBCINI") +
                    "\n\n[JDBC Agent]\nProgram = " VTR_JDBC_AGENT_EXE
                    "\nCommandLine = +loglevel 7 +logfile " + jdbcLog_ + " " + env +
                    "\n[JDBC Secure]\nProgram = " VTR_JDBC_AGENT_EXE
                    "\nCommandLine = +secure +loglevel 7 +logfile " + jdbcLog_ + ".secure" +
                    env + "\n[Environment jdbc]\nQELMINI = " + ini_ + "\n";
    ASSERT_TRUE(broker_.Start(book, scale_)) << broker_.Output() << broker_.Log();
    bt::WriteFile(ini_, "[Protocol TCP]\nBrokerPort = " + std::to_string(broker_.UdpPort()) +
                            "\n" + qelmCommunications_ + "[lite]\nHost = 127.0.0.1\nServerType = sqlite\n"
                            "Database = default\nUserName = keeper\n"
                            "[Default]\nHost = 127.0.0.1\nServerType = sqlite\n"
                            "Database = default\n");
  }
  void TearDown() override {
    if (broker_.Pid() > 0) broker_.Stop();
  }

  // The agent's port through a broker connection that lives as long as the fixture.
  uint16_t AgentPort(const std::string& domain = "jdbc") {
    std::string why;
    roads_.emplace_back(std::make_unique<capi_test::BrokerRoad>());
    uint16_t port = roads_.back()->Connect(broker_.UdpPort(), domain, &why);
    EXPECT_NE(port, 0) << why << "\n" << broker_.Log();
    return port;
  }
  std::string Diag() { return broker_.Log() + "\n--- jdbc_agent:\n" + bt::ReadFile(jdbcLog_); }

  // A client with a connection and a statement.
  void OpenSession(CapiClient* c, uint16_t port, uint32_t* conn, uint32_t* stmt) {
    ASSERT_TRUE(c->Open("127.0.0.1", port, 1, 60000 * kSlow));
    *conn = c->DriverConnect(std::string("DSN=lite"));
    ASSERT_NE(*conn, 0u) << c->LastError() << "\n" << Diag();
    *stmt = c->CreateStatement(*conn);
    ASSERT_NE(*stmt, 0u);
  }

  int scale_ = 30;                  // VTR_TIMEOUT_SCALE of the broker and its agents
  std::string communications_;      // extra [Communications] lines of the rulebook
  std::string qelmCommunications_;  // a [Communications] section of qelm.ini
  Broker broker_;
  std::vector<std::unique_ptr<capi_test::BrokerRoad>> roads_;
  std::string ini_, jdbcLog_;
};

TEST_F(JdbcRoad, ConnectStatementsParametersFetchCatalogInformationAndErrors) {
  uint16_t port = AgentPort();
  ASSERT_NE(port, 0);
  CapiClient c;
  uint32_t conn = 0, stmt = 0;
  OpenSession(&c, port, &conn, &stmt);

  ASSERT_EQ(c.Execimm(stmt, std::string("create table jr (a integer, b varchar(40))")), 0)
      << testing::PrintToString(c.AllErrors(conn, stmt));
  ASSERT_EQ(c.Prepare(stmt, std::string("insert into jr values (?, ?)")), 0);
  for (int i = 1; i <= 3; ++i) {
    std::vector<std::optional<Param>> params = {Param{std::to_string(i), 4, 0, 0},
                                                Param{"r\xC3\xA9" + std::to_string(i), 12, 0, 0}};
    EXPECT_EQ(c.Execute(stmt, params), 1) << testing::PrintToString(c.AllErrors(conn, stmt));
  }
  // An empty text is SQL NULL; an absent record is an unbound position.
  EXPECT_EQ(c.Execute(stmt, {Param{std::string("4"), 4, 0, 0}, Param{std::string(""), 12, 0, 0}}),
            1);

  ASSERT_EQ(c.Execimm(stmt, std::string("select a, b from jr order by a")), 0);
  std::vector<Text> names = c.GetColNames(stmt);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], Text("a"));
  auto descs = c.GetColDesc(stmt);
  ASSERT_EQ(descs.size(), 2u);
  ASSERT_TRUE(descs[0].has_value());
  EXPECT_EQ(descs[0]->columnName, Text("a"));
  EXPECT_EQ(descs[1]->sqlType, 12);
  std::vector<std::string> rows;
  while (c.Fetch(stmt) == 1) {
    Text a = c.GetData(stmt, 1, 0), b = c.GetData(stmt, 2, 0);
    rows.push_back(a.value_or("-") + "|" + b.value_or("(null)"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1|r\xC3\xA9" "1", "2|r\xC3\xA9" "2",
                                            "3|r\xC3\xA9" "3", "4|(null)"}));

  // Catalog: the table is found with its JDBC layout.
  ASSERT_EQ(c.Tables(stmt, Text(), Text(), std::string("jr"), {std::string("TABLE")}), 0)
      << testing::PrintToString(c.AllErrors(conn, stmt));
  names = c.GetColNames(stmt);
  ASSERT_GE(names.size(), 3u);
  ASSERT_EQ(c.Fetch(stmt), 1);
  EXPECT_EQ(c.GetData(stmt, 3, 0), Text("jr"));
  EXPECT_EQ(c.Columns(stmt, Text(), Text(), std::string("jr"), Text()), 0);
  int columns = 0;
  while (c.Fetch(stmt) == 1) ++columns;
  EXPECT_EQ(columns, 2);

  // Information: the database product's name (SQL_DBMS_NAME) and a number.
  Text dbms = c.InfoString(conn, 17);
  ASSERT_TRUE(dbms.has_value());
  EXPECT_NE(dbms->find("SQLite"), std::string::npos) << *dbms;
  EXPECT_EQ(c.GetOpt(conn, 2002), 4);  // fixed answer, whatever the handle

  // Errors come back as messages, one at a time.
  EXPECT_EQ(c.Execimm(stmt, std::string("select * from nowhere")), -1);
  std::vector<std::string> errors = c.AllErrors(conn, stmt);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].front(), '[') << errors[0];
  EXPECT_NE(errors[0].find("nowhere"), std::string::npos) << errors[0];

  // A transaction rolled back leaves nothing behind.
  c.SetOpt(conn, 0, 0);
  EXPECT_EQ(c.GetOpt(conn, 0), 0);
  EXPECT_EQ(c.Execimm(stmt, std::string("insert into jr values (9, 'gone')")), 0);
  c.Transact(conn, false);
  ASSERT_EQ(c.Execimm(stmt, std::string("select count(*) from jr")), 0);
  ASSERT_EQ(c.Fetch(stmt), 1);
  EXPECT_EQ(c.GetData(stmt, 1, 0), Text("4"));
  c.SetOpt(conn, 0, 1);

  c.StmtClose(stmt);
  EXPECT_EQ(c.Execimm(stmt, std::string("select 1")), -1);  // closed: unknown
  c.ConnClose(conn);
  EXPECT_EQ(c.CreateStatement(conn), 0u);
  EXPECT_EQ(c.LastStatus(), 0);
}

TEST_F(JdbcRoad, SecureModeTakesTheDataSourceSettingsOverTheClientsText) {
  CapiClient plain, secure;
  ASSERT_TRUE(plain.Open("127.0.0.1", AgentPort("jdbc")));
  EXPECT_EQ(plain.DriverConnect(std::string("UID=evil;DSN=lite;PWD=x")), 0u);  // refused
  ASSERT_TRUE(secure.Open("127.0.0.1", AgentPort("jdbcsecure")));
  uint32_t conn = secure.DriverConnect(std::string("UID=evil;DSN=lite;PWD=x"));
  EXPECT_NE(conn, 0u) << Diag();
  // The database road saw the user of [lite], not the client's.
  EXPECT_NE(broker_.Log().find("accepted keeper@"), std::string::npos) << broker_.Log();
  secure.ConnClose(conn);
  // No connection text reaches the log.
  EXPECT_EQ(bt::ReadFile(jdbcLog_ + ".secure").find("PWD=x"), std::string::npos);
}

TEST_F(JdbcRoad, HandlesOfAnotherClientAreUnknownAndAGoneClientIsRolledBack) {
  uint16_t port = AgentPort();
  CapiClient a, b;
  uint32_t connA = 0, stmtA = 0, connB = 0, stmtB = 0;
  OpenSession(&a, port, &connA, &stmtA);
  OpenSession(&b, port, &connB, &stmtB);
  ASSERT_EQ(a.Execimm(stmtA, std::string("create table own (v integer)")), 0);

  // B may not use A's handles: each call gives its failure value.
  EXPECT_EQ(b.Execimm(stmtA, std::string("drop table own")), -1);
  EXPECT_EQ(b.CreateStatement(connA), 0u);
  EXPECT_EQ(b.GetOpt(connA, 0), -1);
  b.ConnClose(connA);
  b.StmtClose(stmtA);
  EXPECT_EQ(a.Execimm(stmtA, std::string("select v from own")), 0);  // A's work is intact

  // A holds an open transaction and goes away: its work is rolled back, its lock is gone.
  a.SetOpt(connA, 0, 0);
  ASSERT_EQ(a.Execimm(stmtA, std::string("insert into own values (1)")), 0);
  a.Close();
  bool released = bt::WaitFor(
      [&] {
        return bt::ReadFile(jdbcLog_).find("client(s) gone, their connections closed") !=
               std::string::npos;
      },
      15000 * kSlow);
  ASSERT_TRUE(released) << Diag();
  ASSERT_EQ(b.Execimm(stmtB, std::string("insert into own values (2)")), 0)
      << testing::PrintToString(b.AllErrors(connB, stmtB));
  ASSERT_EQ(b.Execimm(stmtB, std::string("select v from own")), 0);
  std::vector<std::string> values;
  while (b.Fetch(stmtB) == 1) values.push_back(b.GetData(stmtB, 1, 0).value_or("?"));
  EXPECT_EQ(values, std::vector<std::string>{"2"});
}

TEST_F(JdbcRoad, TheBrokersStopRollsBackEveryConnectionBeforeTheAgentEnds) {
  uint16_t port = AgentPort();
  CapiClient a;
  uint32_t conn = 0, stmt = 0;
  OpenSession(&a, port, &conn, &stmt);
  ASSERT_EQ(a.Execimm(stmt, std::string("create table stopped (v integer)")), 0);
  a.SetOpt(conn, 0, 0);
  ASSERT_EQ(a.Execimm(stmt, std::string("insert into stopped values (1)")), 0);

  bt::Client control;
  ASSERT_TRUE(control.Open(broker_.UdpPort()));
  pid_t pid = 0;
  for (const auto& agent : control.GetInfo(2).agents)
    if (agent.tcp == port) pid = agent.pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  ASSERT_TRUE(bt::WaitFor([&] { return !bt::ProcessAlive(pid); }, 20000 * kSlow)) << Diag();
  EXPECT_NE(bt::ReadFile(jdbcLog_).find("server shutting down"), std::string::npos);
  // The agent gave its database connection back itself (an agent that just ended would
  // leave the broker to find the link aborted, and the database agent to its own devices).
  EXPECT_TRUE(bt::WaitFor([&] { return broker_.Log().find("unmap keeper@") != std::string::npos; },
                          10000 * kSlow))
      << broker_.Log();
  EXPECT_EQ(broker_.Log().find("aborted keeper@"), std::string::npos) << broker_.Log();

  // A new agent sees no trace of the open transaction, and no lock of it either.
  CapiClient b;
  uint32_t connB = 0, stmtB = 0;
  OpenSession(&b, AgentPort(), &connB, &stmtB);
  ASSERT_EQ(b.Execimm(stmtB, std::string("insert into stopped values (2)")), 0)
      << testing::PrintToString(b.AllErrors(connB, stmtB));
  ASSERT_EQ(b.Execimm(stmtB, std::string("select v from stopped")), 0);
  std::vector<std::string> values;
  while (b.Fetch(stmtB) == 1) values.push_back(b.GetData(stmtB, 1, 0).value_or("?"));
  EXPECT_EQ(values, std::vector<std::string>{"2"});
}

// The agent scrambles its record streams as its own settings say (the broker's rulebook),
// while the client library inside it runs with the settings of qelm.ini: starting and
// stopping that library leaves the agent's own streams as they were.
class JdbcScrambled : public JdbcRoad {
 protected:
  JdbcScrambled() {
    communications_ = "DataEncryption = Yes\n";
    qelmCommunications_ = "[Communications]\nDataEncryption = No\n";
  }
  bool AgentScrambles(uint16_t port) {
    RawConn raw(port);
    if (!raw.ok() || !raw.Call(7, Words({0, 2002}))) return false;
    std::vector<uint32_t> w = raw.Reply();
    return !w.empty() && (raw.LastMark() & 0x40000000u) != 0;
  }
};

TEST_F(JdbcScrambled, TheAgentsStreamsKeepTheirScramblingAcrossClientLibraryRestarts) {
  uint16_t port = AgentPort();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(AgentScrambles(port));
  for (int round = 0; round < 2; ++round) {
    CapiClient c;
    uint32_t conn = 0, stmt = 0;
    OpenSession(&c, port, &conn, &stmt);  // the client library starts
    ASSERT_EQ(c.Execimm(stmt, std::string("select 1")), 0);
    ASSERT_EQ(c.Fetch(stmt), 1);
    EXPECT_EQ(c.GetData(stmt, 1, 0), Text("1"));
    EXPECT_TRUE(AgentScrambles(port)) << "round " << round;
    c.ConnClose(conn);  // the last connection: the client library stops
    EXPECT_TRUE(AgentScrambles(port)) << "round " << round;
  }
}

TEST_F(JdbcRoad, LongTextsArriveWholeOrAnswerSystemErrorAndTheConnectionGoesOn) {
  uint16_t port = AgentPort();
  CapiClient c;
  uint32_t conn = 0, stmt = 0;
  OpenSession(&c, port, &conn, &stmt);
  ASSERT_EQ(c.Execimm(stmt, std::string("select printf('%.*c', 65534, 'x'), "
                                        "printf('%.*c', 70000, 'y')")),
            0);
  ASSERT_EQ(c.Fetch(stmt), 1);
  Text whole = c.GetData(stmt, 1, 0);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 65534u);
  EXPECT_EQ(c.GetData(stmt, 2, 0), Text());
  EXPECT_EQ(c.LastStatus(), 12) << c.LastError();  // system error: never a broken body
  EXPECT_EQ(c.GetData(stmt, 1, 11), Text(std::string(10, 'x')));  // the connection goes on
  EXPECT_EQ(c.LastStatus(), 0);
}

TEST_F(JdbcRoad, MalformedRecordsGetGarbageArgumentsAndTheAgentServesTheNextCaller) {
  uint16_t port = AgentPort();
  CapiClient good;
  uint32_t conn = 0, stmt = 0;
  OpenSession(&good, port, &conn, &stmt);
  ASSERT_EQ(good.Prepare(stmt, std::string("select ?")), 0);

  // STMT_execute: handle, count 2, two present records.
  std::vector<char> execute = Words({stmt, 2, 1});
  Append(&execute, StringArg("one"));
  Append(&execute, Words({12, 0, 0, 1}));
  Append(&execute, StringArg("two"));
  Append(&execute, Words({12, 0, 0}));
  // CAT_getTables: handle, three strings, a count of one table type.
  std::vector<char> tables = Words({stmt});
  Append(&tables, StringArg("c"));
  Append(&tables, StringArg("s"));
  Append(&tables, StringArg("t"));
  Append(&tables, Words({1}));
  Append(&tables, StringArg("TABLE"));
  struct Case {
    uint32_t proc;
    const std::vector<char>* args;
  };
  RawConn raw(port);
  ASSERT_TRUE(raw.ok());
  for (const Case& k : {Case{10, &execute}, Case{22, &tables}}) {
    for (size_t cut = 0; cut < k.args->size(); cut += 4) {
      std::vector<char> part(k.args->begin(), k.args->begin() + static_cast<long>(cut));
      ASSERT_TRUE(raw.Call(k.proc, part));
      ASSERT_EQ(raw.Status(), 4) << "procedure " << k.proc << " cut at " << cut;
    }
    ASSERT_TRUE(raw.Call(k.proc, *k.args));
    EXPECT_EQ(raw.Status(), 0) << k.proc;
  }
  // A count the data does not back, an unknown procedure with bytes behind it, a bad
  // string length: each is answered and the connection stays in step.
  ASSERT_TRUE(raw.Call(10, Words({stmt, 0x7FFFFFFFu, 1})));
  EXPECT_EQ(raw.Status(), 4);
  ASSERT_TRUE(raw.Call(41, Words({1, 2, 3, 4, 5})));
  std::vector<uint32_t> head = raw.Reply();
  ASSERT_EQ(head.size(), 6u);  // the six-word head alone
  EXPECT_EQ(head[5], 10u);
  ASSERT_TRUE(raw.Call(0, {}));
  EXPECT_EQ(raw.Status(), 10);
  ASSERT_TRUE(raw.Call(8, Words({stmt, 0x00100000u, 0x41414141u})));
  EXPECT_EQ(raw.Status(), 4);
  ASSERT_TRUE(raw.Call(11, Words({stmt}), 300273, 2));
  std::vector<uint32_t> mismatch = raw.Reply();
  ASSERT_EQ(mismatch.size(), 8u);
  EXPECT_EQ(mismatch[5], 2u);
  EXPECT_EQ(mismatch[6], 1u);
  EXPECT_EQ(mismatch[7], 1u);

  // Garbage in place of a record mark: that connection is dropped, nobody else notices.
  RawConn junk(port);
  ASSERT_TRUE(junk.SendRaw(std::vector<char>(64, '\x7F')));
  EXPECT_TRUE(junk.Closed());

  EXPECT_EQ(good.Execute(stmt, {Param{std::string("3"), 12, 0, 0}}), 0);
  EXPECT_EQ(good.LastStatus(), 0);
  CapiClient next;
  ASSERT_TRUE(next.Open("127.0.0.1", port));
  EXPECT_EQ(next.GetOpt(0, 2001), 3);
  EXPECT_EQ(next.LastStatus(), 0);
}

// The agent at its full time-outs: a loop that waited for a peer to read would hold the good
// client up for 35 s and drop the peer long before the test's waits end.
class JdbcFullTimeouts : public JdbcRoad {
 protected:
  JdbcFullTimeouts() { scale_ = 100; }
};

// Peers that pipeline an unserved procedure (no credentials) and never read the replies
// hold up neither a client of the same jdbc_agent nor each other's replies.
TEST_F(JdbcFullTimeouts, PeersThatDoNotReadTheirRepliesHoldUpNobody) {
  uint16_t port = AgentPort();
  ASSERT_NE(port, 0);
  CapiClient good;
  uint32_t conn = 0, stmt = 0;
  OpenSession(&good, port, &conn, &stmt);
  ASSERT_EQ(good.Prepare(stmt, std::string("select ?")), 0);
  auto served = [&] {
    for (int q = 0; q < 3; ++q) {
      if (good.Execute(stmt, {Param{std::string("3"), 12, 0, 0}}) != 0 || good.LastStatus() != 0)
        return false;
    }
    return good.GetOpt(0, 2001) == 3 && good.LastStatus() == 0;
  };
  ASSERT_TRUE(served()) << Diag();
  EXPECT_EQ(bt::CheckNonReadingPeers(port, bt::CallRecord(300273, 1, 41, {}), jdbcLog_,
                                     served),
            "")
      << Diag();
}

#ifdef TIRPC_JDBC_CLIENT
TEST_F(JdbcRoad, LibtirpcPeerDecodesTheRecordsAndTheRefusals) {
  uint16_t port = AgentPort();
  ASSERT_NE(port, 0);
  // The agent's UDP port: from the broker's listing.
  bt::Client control;
  ASSERT_TRUE(control.Open(broker_.UdpPort()));
  bt::ControlOutcome info = control.GetInfo(2);
  uint16_t udp = 0;
  for (const auto& a : info.agents)
    if (a.tcp == port) udp = a.udp;
  ASSERT_NE(udp, 0);
  std::string out = broker_.Dir() + "/tirpc.out";
  std::string cmd = std::string(TIRPC_JDBC_CLIENT) + " " + std::to_string(udp) + " " +
                    std::to_string(port) + " 'DSN=lite' > " + out + " 2>&1";
  int rc = std::system(cmd.c_str());
  std::string text = bt::ReadFile(out);
  EXPECT_EQ(rc, 0) << text;
  for (const char* line :
       {"v2: mismatch 1 1\n", "agent 0 tcp: Procedure unavailable\n",
        "agent 8 tcp: Procedure unavailable\n", "agent 4 tcp: Procedure unavailable\n",
        "agent 4 udp: code 0 handle 0\n", "jdbc udp: Program unavailable\n", "connect: set\n",
        "statement: set\n", "execimm: 0\n", "coldesc: 2 greeting/12", "fetch: 1\n",
        "data: h\xC3\xA9llo\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}
#endif

// --- the program on its own ---------------------------------------------------------------

class JdbcProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = bt::MakeTempDir();
    out_ = dir_ + "/out.txt";
    log_ = dir_ + "/jdbc.log";
  }
  void TearDown() override {
    if (child_.pidfd.Valid() && proc_IsRunning(child_.pidfd.Get())) {
      proc_Signal(child_.pidfd.Get(), SIGKILL);
      ProcessExit e;
      proc_Wait(child_.pidfd.Get(), 10000, true, &e);
    }
    odbcini_RemoveTree(dir_);
  }
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    SpawnRequest request;
    request.program = VTR_JDBC_AGENT_EXE;
    request.argv = {"jdbc_agent"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = {"PATH=/usr/bin:/bin", "VTR_TIMEOUT_SCALE=30"};
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      request.env.push_back(std::string("ASAN_OPTIONS=") + asan);
    request.env.insert(request.env.end(), env.begin(), env.end());
    outFd_.Reset(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(outFd_.Valid());
    request.stdoutFd = outFd_.Get();
    request.stderrFd = outFd_.Get();
    SpawnError error;
    ASSERT_EQ(proc_Spawn(request, &child_, &error), 0) << std::strerror(error.error);
  }
  int Wait(int ms = 20000 * kSlow) {
    ProcessExit e;
    e.exitCode = -1;
    EXPECT_EQ(proc_Wait(child_.pidfd.Get(), ms, false, &e), 0) << "jdbc_agent did not end";
    return e.exitCode;
  }
  int Handshake(const std::string& request, std::string* answer) {
    PipePeerRule rule;
    rule.pid = child_.pid;
    rule.uid = ::geteuid();
    Deadline deadline(10000 * kSlow);
    for (;;) {
      int rc = pipe_Call(static_cast<uint32_t>(child_.pid), request, rule, kPipeCallMs, answer);
      if (rc != kPipeNotThere || deadline.Expired()) return rc;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> Items(const std::string& answer) {
    std::vector<std::string> items;
    std::stringstream in(answer);
    std::string item;
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
  }
  void Serving(const std::string& request = "udp,tcp") {
    Start({"+internal", std::to_string(::getpid()), "+loglevel", "7", "+logfile", log_});
    std::string answer;
    ASSERT_EQ(Handshake(request, &answer), 0);
    items_ = Items(answer);
  }

  std::string dir_, out_, log_;
  UniqueFd outFd_;
  ChildProcess child_;
  std::vector<std::string> items_;
};

TEST_F(JdbcProgram, UsageAndTheStartMarker) {
  Start({});
  EXPECT_EQ(Wait(), 1);
  EXPECT_NE(bt::ReadFile(out_).find("Usage:"), std::string::npos);
  EXPECT_NE(bt::ReadFile(out_).find("+build-url"), std::string::npos);
  Start({"+loglevel", "7"});
  EXPECT_EQ(Wait(), 1);
  EXPECT_EQ(bt::ReadFile(out_), "");
  Start({"+nosuchoption"});
  EXPECT_EQ(Wait(), 1);
  EXPECT_NE(bt::ReadFile(out_).find("Usage:"), std::string::npos);
}

TEST_F(JdbcProgram, BuildUrlAgainstARealBroker) {
  Broker broker;
  Rulebook book;
  book.mappings = "x = reject none\n";
  ASSERT_TRUE(broker.Start(book, 30)) << broker.Output();
  bt::Client probe;
  ASSERT_TRUE(probe.Open(broker.UdpPort()));
  const std::string base = "jdbc:vantorel://127.0.0.1:" + std::to_string(probe.TcpPort()) + "/";
  const std::vector<std::string> env = {"VTRCONFIG=" + broker.RulebookPath()};
  struct Case {
    std::string value, url;
  };
  for (const Case& c : {Case{"127.0.0.1", base + "DSN=default"},
                        Case{"localhost/DSN=sales;UID=x/y", base + "DSN=sales;UID=x/y"},
                        Case{"127.0.0.1/", base}}) {
    Start({"+build-url", c.value}, env);
    EXPECT_EQ(Wait(), 0) << c.value;
    EXPECT_EQ(bt::ReadFile(out_), c.url + "\n");
  }
  Start({"+build-url", "no-such-host.invalid/DSN=x"}, env);
  EXPECT_EQ(Wait(), 1);
  EXPECT_EQ(bt::ReadFile(out_), "unable to get vtrbroker address for host no-such-host.invalid\n");
  // A rulebook that cannot be read (missing here; mode 0640 for a user outside its group)
  // is named: its BrokerPort is not known.
  const std::string missing = broker.Dir() + "/no-such-rulebook.ini";
  Start({"+build-url", "127.0.0.1"}, {"VTRCONFIG=" + missing});
  EXPECT_EQ(Wait(), 1);
  EXPECT_EQ(bt::ReadFile(out_), "jdbc_agent: cannot read the rulebook " + missing +
                                    " that VTRCONFIG names (No such file or directory): its "
                                    "BrokerPort is not known\n");
  broker.Stop();
}

TEST_F(JdbcProgram, HandshakeRepliesPerTransportList) {
  Serving("udp,tcp");
  ASSERT_EQ(items_.size(), 3u);
  EXPECT_NE(items_[0], "0");
  EXPECT_NE(items_[1], "4294967295");
  EXPECT_NE(items_[2], "4294967295");
  // The broker's procedures over UDP, the call interface over TCP.
  CapiClient c;
  ASSERT_TRUE(c.Open("127.0.0.1", static_cast<uint16_t>(std::stoul(items_[2]))));
  EXPECT_EQ(c.GetOpt(0, 2002), 4);
  ASSERT_EQ(proc_Signal(child_.pidfd.Get(), SIGTERM), 0);
  EXPECT_EQ(Wait(), 0);
  EXPECT_NE(bt::ReadFile(log_).find("received system shutdown request"), std::string::npos);

  Serving("ipx,tcp");
  ASSERT_EQ(items_.size(), 3u);
  EXPECT_EQ(items_[1], "4294967295");
  EXPECT_NE(items_[2], "4294967295");
  EXPECT_NE(bt::ReadFile(log_).find("unable to install ipx service"), std::string::npos);
  ASSERT_EQ(proc_Signal(child_.pidfd.Get(), SIGINT), 0);
  EXPECT_EQ(Wait(), 0);

  // Thirty unknown words would overrun the reply: the hand-shake fails, nothing is cut.
  Start({"+internal", std::to_string(::getpid()), "+loglevel", "7", "+logfile", log_});
  std::string words;
  for (int i = 0; i < 29; ++i) words += "a,";
  words += "a";
  std::string answer;
  EXPECT_NE(Handshake(words, &answer), 0);
  EXPECT_EQ(Wait(), 1);
  EXPECT_NE(bt::ReadFile(log_).find("unable to install RPC services"), std::string::npos);
}

TEST_F(JdbcProgram, AnotherUserGetsNeitherTheHandshakeNorTheBrokersProcedures) {
  Start({"+internal", std::to_string(::getpid()), "+loglevel", "7", "+logfile", log_});
  const pid_t agent = child_.pid;
  // Another account plays the broker: the agent drops it and waits on.
  const int refused = bt::RunAsNobody([agent] {
    PipePeerRule rule;
    rule.pid = agent;
    std::string answer;
    Deadline deadline(10000 * kSlow);
    for (;;) {
      int rc = pipe_Call(static_cast<uint32_t>(agent), "udp,tcp", rule, 3000, &answer);
      if (rc != kPipeNotThere || deadline.Expired()) return rc == 0 ? 100 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(refused, 0) << "100: the hand-shake answered another user";
  std::string answer;
  ASSERT_EQ(Handshake("udp,tcp", &answer), 0);
  items_ = Items(answer);
  ASSERT_EQ(items_.size(), 3u);
  const uint16_t udp = static_cast<uint16_t>(std::stoul(items_[1]));
  const int outcome = bt::RunAsNobody([udp] {
    int32_t code = -1;
    int st = bt::AgentAllocEnvOverUdp(udp, &code);
    return st == 0 ? 100 : st;
  });
  EXPECT_EQ(outcome, 10) << "100: the agent served another user";  // procedure unavailable
  int32_t code = -1;
  EXPECT_EQ(bt::AgentAllocEnvOverUdp(udp, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_NE(bt::ReadFile(log_).find("broker procedures only"), std::string::npos);
}

TEST_F(JdbcProgram, ConsoleEventsAndTheBrokersStopEndWithZero) {
  struct Case {
    int signo;
    const char* line;
  };
  for (const Case& c : {Case{SIGINT, "<ctrl-C>"}, Case{SIGQUIT, "<ctrl-Break>"},
                        Case{SIGHUP, "foreground window closed"},
                        Case{SIGTERM, "received system shutdown request"},
                        Case{SIGUSR1, "stop requested by process"}}) {
    ::unlink(log_.c_str());
    Serving();
    ASSERT_EQ(proc_Signal(child_.pidfd.Get(), c.signo), 0);
    EXPECT_EQ(Wait(), 0) << c.line;
    std::string log = bt::ReadFile(log_);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vtr
