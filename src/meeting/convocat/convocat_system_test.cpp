// convocat_system_test.cpp - the meeting server program with its store behind the three
// tiers: convocat (offscreen window) -> unixODBC -> libvtrodbc.so -> vtrbroker -> odbc_agent
// -> the SQLite ODBC driver, all from test-owned odbcinst.ini, odbc.ini, settings file and
// rulebook in a temporary folder. Scripted clients on 127.0.0.1 log in, make meetings and
// contributions with long and non-ASCII texts, references, parts and files, meet errors and
// bad input, and work two at once; an attack of silent and slow connections that holds while
// a good client logs in and works.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "meeting/convocat/cv_testing.h"
#include "meeting/wire/meeting_wire.h"
#include "platform/testing/test_clock.h"
#include "util/env.h"

namespace vtr {
namespace {

constexpr int kStartMs = 60000 * bt::kSanitizerSlowdown;  // the server's start, store included
constexpr int kStopMs = 10000;

class ConvocatSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(odbcini_SqliteDriverPath().empty()) << "the SQLite ODBC driver is missing";
    dir_ = broker_.Dir();
    bt::Rulebook book;
    book.mappings = "sqlite = accept SQLite Agent\n";
    book.sections = "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") + "\nReUse = ifsame user\n";
    bt::WriteFile(dir_ + "/odbcinst.ini", "[Vantorel]\nDriver=" VTR_ODBC_SO "\nThreading=3\nDontDLClose=1\nExFetchMapping=0\n\n"
                                          "[SQLite3]\nDriver=" + odbcini_SqliteDriverPath() + "\n");
    bt::WriteFile(dir_ + "/odbc.ini",
                  "[dsn_sql6]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\nDatabase=lite\n\n"
                  "[lite]\nDriver=SQLite3\nDatabase=" + dir_ + "/meeting.db\nTimeout=2000\n");
    ut_SetEnv("ODBCSYSINI", dir_.c_str());
    ut_SetEnv("ODBCINI", (dir_ + "/odbc.ini").c_str());
    ut_SetEnv("HOME", dir_.c_str());
    ASSERT_TRUE(broker_.Start(book, 20)) << broker_.Output() << broker_.Log();
    bt::WriteFile(dir_ + "/vantorel.ini", "[Protocol TCP]\nBrokerPort = " + std::to_string(broker_.UdpPort()) +
                                              "\n[Communications]\nBrokerTimeout = 10\n");
    ut_SetEnv("VANTORELINI", (dir_ + "/vantorel.ini").c_str());
    ASSERT_TRUE(cvt_MakeDatabase(dir_ + "/meeting.db"));
    ASSERT_EQ(::mkdir((dir_ + "/files").c_str(), 0700), 0);
    bt::WriteFile(dir_ + "/key.ini", "41");
    bt::WriteFile(dir_ + "/server.ini", "user=alice\npwd  s3cret-Pw\ndir  files\n");
    ::chmod((dir_ + "/server.ini").c_str(), 0600);
    StartServer();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      bt::WaitFor([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, kStopMs);
    }
  }

  // fileLimit: the descriptor limit (soft and hard) the server starts with; 0 the test's own.
  void StartServer(rlim_t fileLimit = 0) {
    out_ = dir_ + "/convocat.out";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (fileLimit > 0) {
        const struct rlimit files = {fileLimit, fileLimit};
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(125);
      }
      int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (clock_) {
        ::setenv("VTR_TEST_CLOCK", clock_->Path().c_str(), 1);
        ::setenv("VTR_TIMEOUT_SCALE", std::to_string(kClockScalePercent).c_str(), 1);
      }
      ::execl(VTR_CONVOCAT_EXE, "convocat", "--port", "0", "--address", "127.0.0.1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(bt::WaitFor([this] { return Output().find("***++ Convocator Window ***") != std::string::npos; },
                            kStartMs))
        << Output();
    std::string out = Output();
    const std::string running = "Convocator running on port ";
    size_t at = out.find(running);
    ASSERT_NE(at, std::string::npos);
    port_ = std::atoi(out.c_str() + at + running.size());
    ASSERT_GT(port_, 0);
  }

  std::string Output() const { return bt::ReadFile(out_); }

  std::unique_ptr<cvt_Peer> Client(const std::string& name, const std::string& expect,
                                   const std::string& from = "") {
    auto p = std::make_unique<cvt_Peer>();
    EXPECT_TRUE(p->Connect(port_, from));
    EXPECT_EQ(p->Login(name, "pw of " + name), expect);
    p->Line("select meeting");
    auto s = p->ReadStream();
    EXPECT_FALSE(s.empty());
    return p;
  }

  // Under a test clock the server's time-outs are this many percent of their nominal values:
  // longer than any wait of the test, so that only the advanced clock passes them.
  static constexpr int kClockScalePercent = 1000;

  bt::Broker broker_;
  std::unique_ptr<test::TestClock> clock_;  // the server's clock, when the test advances it
  std::string dir_, out_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(ConvocatSystemTest, AMeetingThroughTheThreeTiers) {
  EXPECT_NE(Output().find("url = jdbc:vantorel://QELM/HOST=/DATABASE=/DSN=dsn_sql6/UID=alice/PWD=\n"),
            std::string::npos)
      << Output();
  auto ann = Client("ann", "4");
  ann->Line("select types");
  EXPECT_EQ(ann->ReadStream(), (std::vector<std::string>{"1", "text/plain", "1", "next", "2",
                                                         "image/gif", "2", "next", "end"}));
  // A name in Latin-1 line bytes, a description with characters beyond Latin-1.
  ann->Line("new Gr\xF6\xDF" "e");
  ann->Line("location Z\xFCrich");
  ann->Line("start 9");
  ann->Line("end 10");
  ann->Counted("desc \xE2\x82\xAC and \xF0\x9F\x98\x80");
  std::string m = ann->ReadLine().value_or("");
  EXPECT_EQ(m, "2");
  EXPECT_EQ(ann->ReadLine(), "7");
  std::string text(60000, 'a');
  for (size_t i = 0; i < text.size(); i += 1000) text[i] = '\n';
  ann->Line("contribution long one");
  ann->Line("parent 1");
  ann->Counted("text " + text);
  std::string c1 = ann->ReadLine().value_or("");
  ann->Line("refers 1");
  ann->Line("contribution answer");
  ann->Line("parent " + c1);
  ann->Counted("text \xC3\xA4nswer");
  std::string c2 = ann->ReadLine().value_or("");
  ann->Line("refers " + c1);
  ann->Line("part " + c2);
  ann->Line("type image/gif");
  ann->Line("part_name pic");
  ann->Line("part_ext gif");
  std::string bytes("GIF89a\0\r\n\xFF", 10);
  ann->Send("send " + std::to_string(bytes.size()) + "\r\n" + bytes);
  ann->Line("select contributionId " + c1);
  auto s1 = ann->ReadStream();
  ASSERT_GE(s1.size(), 12u);
  EXPECT_EQ(s1[7], text);
  EXPECT_EQ(std::vector<std::string>(s1.begin() + 8, s1.end()),
            (std::vector<std::string>{"references", "1", "parts", "next", "end"}));
  ann->Line("select contribution " + m);
  auto all = ann->ReadStream();
  ASSERT_GE(all.size(), 2 * 12u);
  ann->Line("select meeting " + m);
  auto meeting = ann->ReadStream();
  ASSERT_EQ(meeting.size(), 9u);
  EXPECT_EQ(meeting[1], "Gr\xC3\xB6\xC3\x9F" "e");
  EXPECT_EQ(meeting[2], "Z\xC3\xBCrich");
  EXPECT_EQ(meeting[5], "\xE2\x82\xAC and \xF0\x9F\x98\x80");
  EXPECT_EQ(meeting[6], "ann");
  ann->Line("select part " + c2);
  auto part = ann->ReadStream("next_part");
  ASSERT_EQ(part.size(), 9u);
  EXPECT_EQ(part[4], "files/41.gif");
  EXPECT_EQ(bt::ReadFile(dir_ + "/files/41.gif"), bytes);
  // Errors.
  ann->Line("meeting 77");
  EXPECT_EQ(ann->ReadLine(), "Unknown client.meeting id");
  ann->Line("select");
  EXPECT_EQ(ann->ReadLine(), "Parameter not correct");
  ann->Line("cont_del 1");  // the root is nobody's
  EXPECT_EQ(ann->ReadLine(), "0");
  ann->Line("cont_del " + c2);
  EXPECT_EQ(ann->ReadLine(), "1");
  // The stored password is a hash; the settings' password is not on the console.
  EXPECT_EQ(cvt_Sqlite(dir_ + "/meeting.db", "SELECT substr(user_password, 1, 3) FROM meeting_user").substr(0, 3), "$y$");
  EXPECT_EQ(Output().find("s3cret-Pw"), std::string::npos);
  EXPECT_EQ(Output().find("pw of ann"), std::string::npos);
}

TEST_F(ConvocatSystemTest, TwoClientsAndBadInput) {
  auto ann = Client("ann", "4");
  auto bob = Client("bob", "4");
  {
    // Hostile input on a third connection: a huge line, a bogus file count, then a close in
    // the middle of a file.
    auto bad = Client("eve", "4");
    bad->Send(std::string(1 << 20, 'x') + "\r\n");
    bad->Line("contribution c");
    bad->Line("parent 1");
    bad->Counted("text mine");
    std::string c = bad->ReadLine().value_or("");
    bad->Line("refers");
    bad->Line("part " + c);
    bad->Line("type t");
    bad->Line("part_name n");
    bad->Line("part_ext ../../x");
    bad->Send("send 99999999999999999999\r\nsend 1000\r\nshort");
  }
  ASSERT_TRUE(bt::WaitFor([this] { return Output().find("the connection ended during a file transfer") !=
                                          std::string::npos; },
                          kStartMs));
  std::thread t([&] {
    for (int i = 0; i < 20; ++i) {
      bob->Line("meeting 5" + std::to_string(i));
      EXPECT_EQ(bob->ReadLine(), "Unknown client.meeting id");
    }
  });
  for (int i = 0; i < 20; ++i) {
    ann->Line("select meeting 1");
    auto s = ann->ReadStream();
    EXPECT_EQ(s.size(), 9u);
  }
  t.join();
  EXPECT_TRUE(ann->Silent());
  EXPECT_TRUE(bob->Silent());
  EXPECT_EQ(::access((dir_ + "/x").c_str(), F_OK), -1);
  EXPECT_EQ(::access((dir_ + "/files/41").c_str(), F_OK), -1);  // the incomplete file is gone
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0);  // the server runs on
  auto again = Client("ann", "6");
}

// The process's soft descriptor limit and its hard one, from /proc.
std::pair<std::string, std::string> OpenFilesLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream words(line.substr(14));
    std::string soft, hard;
    words >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST_F(ConvocatSystemTest, SilentAndSlowConnectionsLockNobodyOut) {
  // The server again with a short idle bound for connections that have not logged in, on a
  // clock the test advances: 20 s, at ten times that (200 s), shorter than the line's bound
  // (350 s) and longer than every wait here, so only the advance ends the idle ones.
  ::kill(pid_, SIGTERM);
  ASSERT_TRUE(bt::WaitFor([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, kStopMs));
  bt::WriteFile(dir_ + "/server.ini", "user=alice\npwd  s3cret-Pw\ndir  files\nidle=20\n");
  ::unlink(out_.c_str());  // the old server's lines must not be read as the new one's
  clock_ = std::make_unique<test::TestClock>(dir_);
  ASSERT_TRUE(clock_->Ok());
  StartServer();
  auto limits = OpenFilesLimits(pid_);
  EXPECT_FALSE(limits.first.empty());
  EXPECT_EQ(limits.first, limits.second) << "the descriptor limit is raised to the hard one";

  // More silent connections than the 63 sessions of old, and slow ones that send a line a
  // byte at a time and keep sending (each byte well inside the line's bound).
  constexpr int kSilent = 100, kSlow = 5;
  std::vector<std::unique_ptr<cvt_Peer>> silent, slow;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<cvt_Peer>());
    ASSERT_TRUE(silent.back()->Connect(port_));
  }
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<cvt_Peer>());
    ASSERT_TRUE(slow.back()->Connect(port_));
    ASSERT_TRUE(slow.back()->Send("u"));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> slowClosed{0};
  std::thread dribble([&] {
    std::vector<bool> closed(kSlow, false);
    // Bounded: at most 2,000 rounds (a 35 s line bound is passed long before).
    for (int round = 0; round < 2000 && !stop && slowClosed < kSlow; ++round) {
      for (int i = 0; i < kSlow; ++i) {
        if (closed[i]) continue;
        if (!slow[i]->Send("u") || slow[i]->Closed(10)) {
          closed[i] = true;
          ++slowClosed;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  // While the attack holds, a good client logs in and works.
  auto ann = Client("ann", "4");
  for (int i = 0; i < 5; ++i) {
    ann->Line("select meeting 1");
    EXPECT_EQ(ann->ReadStream().size(), 9u);
  }
  EXPECT_EQ(Output().find("sessions run already"), std::string::npos) << Output();
  // The silent ones are closed for being idle before logging in once the bound has passed,
  // not before; ann, idle as long, is not.
  for (auto& p : silent) EXPECT_TRUE(p->Silent(0));
  EXPECT_EQ(slowClosed, 0);
  clock_->Advance(201000);
  for (auto& p : silent) EXPECT_TRUE(p->Closed(kStartMs));
  EXPECT_NE(Output().find("WARNING: a connection that did not log in was idle too long"),
            std::string::npos);
  // The slow ones are closed at the logon bound as well: before the login every byte counts
  // against it, long before their line's own bound would end them.
  EXPECT_TRUE(bt::WaitFor([&] { return slowClosed == kSlow; }, 4 * kStartMs));
  stop = true;
  dribble.join();
  EXPECT_EQ(Output().find("WARNING: a command line was not whole in time"), std::string::npos);
  ann->Line("select meeting 1");
  EXPECT_EQ(ann->ReadStream().size(), 9u);
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0);
}

// A server that cannot read its settings or reach its store serves nothing: it ends with
// status 1 and the reason, and never says it runs.
TEST(ConvocatProgram, EndsWithTheReasonWithoutItsSettingsOrItsStore) {
  const std::string dir = bt::MakeTempDir();
  ASSERT_FALSE(dir.empty());
  bt::WriteFile(dir + "/odbcinst.ini", "");
  bt::WriteFile(dir + "/odbc.ini", "");  // no data source dsn_sql6
  bt::WriteFile(dir + "/elsewhere.ini", "user=alice\n");
  const struct {
    const char* ini;
    const char* reason;
  } cases[] = {
      {"server.ini", "convocat: cannot read its settings file server.ini; it ends"},
      {"elsewhere.ini",
       "convocat: cannot reach its store through the ODBC data source dsn_sql6; it ends"},
  };
  for (const auto& c : cases) {
    const std::string out = dir + "/out.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("ODBCSYSINI", dir.c_str(), 1);
      ::setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
      ::execl(VTR_CONVOCAT_EXE, "convocat", "--port", "0", "--address", "127.0.0.1", "--ini",
              c.ini, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    const bool ended =
        bt::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kStartMs);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    const std::string text = bt::ReadFile(out);
    ASSERT_TRUE(ended) << c.ini << "\n" << text;
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(text.find("Convocator running"), std::string::npos) << text;
    EXPECT_EQ(text.find("java."), std::string::npos) << text;
  }
  cvt_RemoveTree(dir);
}

// The server with 16 sessions (its descriptor limit 96): one address that logs in session
// after session holds its share of 4 and no more, the next connection from it closed at
// once naming the share, while a fresh client from another address is served at once; failed
// logins in a row from one address each wait longer before their answer.
TEST_F(ConvocatSystemTest, OnePeerHoldsItsShareOfTheSessionsAndNoMore) {
  ::kill(pid_, SIGTERM);
  ASSERT_TRUE(bt::WaitFor([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, kStopMs));
  ::unlink(out_.c_str());
  StartServer(96);
  std::vector<std::unique_ptr<cvt_Peer>> held;
  for (int i = 0; i < 4; ++i) held.push_back(Client("u" + std::to_string(i), "4", "127.0.0.1"));
  cvt_Peer more;
  ASSERT_TRUE(more.Connect(port_, "127.0.0.1"));
  EXPECT_TRUE(more.Closed());
  EXPECT_TRUE(bt::WaitFor([this] {
    return Output().find("WARNING: the address 127.0.0.1 holds its share of 4 sessions") !=
           std::string::npos;
  }, kStartMs)) << Output();
  auto fresh = Client("ann", "4", "127.0.0.2");  // served at once
  fresh->Line("select meeting 1");
  EXPECT_EQ(fresh->ReadStream().size(), 9u);
  cvt_Peer guesser;
  ASSERT_TRUE(guesser.Connect(port_, "127.0.0.3"));
  EXPECT_EQ(guesser.Login("ann", "wrong"), "5");
  EXPECT_EQ(guesser.Login("ann", "wrong again"), "5");
  EXPECT_NE(Output().find("a failed login from 127.0.0.3: its answer waits 250 ms"),
            std::string::npos);
  EXPECT_NE(Output().find("a failed login from 127.0.0.3: its answer waits 500 ms"),
            std::string::npos);
  for (auto& p : held) {
    p->Line("select meeting 1");
    EXPECT_EQ(p->ReadStream().size(), 9u) << "the share's own sessions are served";
  }
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0);
}

// The program's usage, as every program of the tree gives it: --help on standard output with
// status 0, an unknown argument on standard error with status 2. Neither opens a window.
TEST(ConvocatProgram, HelpPrintsTheUsageAndAnUnknownArgumentShowsIt) {
  const struct {
    const char* args;
    int status;
    const char* first;  // the first line of what it printed
  } cases[] = {
      {"--help", 0, "usage: convocat [--port N] [--address A] [--ini FILE] [--debug]"},
      {"-h", 0, "usage: convocat [--port N] [--address A] [--ini FILE] [--debug]"},
      {"--bogus 1", 2, "convocat: unknown argument --bogus"},
      {"--port", 2, "convocat: unknown argument --port"},
  };
  for (const auto& c : cases) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                std::string(VTR_CONVOCAT_EXE) + "' " + c.args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args << "\n" << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), c.first) << out;
    EXPECT_NE(out.find("  --help        print this text and exit\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vtr
