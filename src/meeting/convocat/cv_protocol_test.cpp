// cv_protocol_test.cpp - the meeting protocol against the real server in this process (its
// store on the SQLite ODBC driver), driven by raw TCP peers on 127.0.0.1: the edge cases of
// the state machine, a whole meeting with contributions, references, parts and files, the
// author checks, store failures, two clients at once, and attacks (over-long lines and
// values, bad counts and ids, hostile extensions, closing in the middle, too many
// connections).
#include "meeting/convocat/cv_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "meeting/convocat/cv_console.h"
#include "meeting/convocat/cv_testing.h"

namespace vtr {
namespace {

// The console's debug lines on for one scope (they are off by default).
struct DebugLines {
  DebugLines() { cv_SetConsoleDebug(true); }
  ~DebugLines() { cv_SetConsoleDebug(false); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;
};

class ProtocolTest : public ::testing::Test {
 protected:
  void Start(const std::string& extraSql = "", int maxSessions = 0,
             uint64_t maxSend = kDefaultMaxSendBytes) {
    std::string why;
    ASSERT_TRUE(srv_.Start(&why, extraSql, maxSessions, maxSend)) << why;
  }
  // A peer logged in as name (registered on first use).
  std::unique_ptr<cvt_Peer> Peer(const std::string& name) {
    auto p = std::make_unique<cvt_Peer>();
    EXPECT_TRUE(p->Connect(srv_.server->port()));
    auto reply = p->Login(name, "pw-" + name);
    EXPECT_TRUE(reply == "4" || reply == "6") << reply.value_or("none");
    return p;
  }
  // A new meeting from state 2 or 7: its key.
  std::string NewMeeting(cvt_Peer& p, const std::string& name) {
    p.Line("new " + name);
    p.Line("location here");
    p.Line("start 10:00");
    p.Line("end 11:00");
    p.Counted("desc about " + name);
    auto key = p.ReadLine();
    EXPECT_EQ(p.ReadLine(), "7");
    return key.value_or("");
  }
  // A new contribution in the current meeting (state 7): its key.
  std::string NewContribution(cvt_Peer& p, const std::string& name, const std::string& text,
                              const std::string& refers = "") {
    p.Line("contribution " + name);
    p.Line("parent 1");
    p.Counted("text " + text);
    auto key = p.ReadLine();
    p.Line("refers " + refers);
    return key.value_or("");
  }
  // The lines of a new meeting up to its description (state 2 or 7 -> 6).
  static void MeetingLines(cvt_Peer& p, const std::string& name) {
    p.Line("new " + name);
    p.Line("location l");
    p.Line("start s");
    p.Line("end e");
  }
  // The lines of a new part up to its file (state 7 -> 14).
  static void PartLines(cvt_Peer& p, const std::string& cont, const std::string& ext) {
    p.Line("part " + cont);
    p.Line("type text/plain");
    p.Line("part_name notes");
    p.Line("part_ext " + ext);
  }
  // A part with a file (state 7 -> 7).
  void SendPart(cvt_Peer& p, const std::string& cont, const std::string& ext, const std::string& bytes) {
    PartLines(p, cont, ext);
    p.Send("send " + std::to_string(bytes.size()) + "\r\n" + bytes);
  }
  // Files in the received-files folder.
  std::vector<std::string> Files() { return cvt_FileNames(srv_.filesDir); }
  // A round trip that proves the session is in state 7 and in step.
  void ExpectInStep(cvt_Peer& p) {
    p.Line("select meeting 1");
    auto s = p.ReadStream();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), "end");
    EXPECT_EQ(s.front(), "1");
  }
  bool WaitSessions(int n) {
    for (int i = 0; i < kPeerWaitMs / 10; ++i) {
      if (srv_.server->sessions() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  cvt_Console console_;
  cvt_Server srv_;
};

TEST_F(ProtocolTest, LoginStates) {
  Start();
  std::string why;
  int port = srv_.server->port();
  EXPECT_TRUE(srv_.server->startServer(0, &why, "127.0.0.1"));  // running already: nothing changes
  EXPECT_EQ(srv_.server->port(), port);
  cvt_Peer p;
  ASSERT_TRUE(p.Connect(srv_.server->port()));
  EXPECT_TRUE(p.Silent());  // nothing is written when a connection opens
  struct Step {
    const char* send;
    const char* reply;
  } steps[] = {
      {"", "1"},           {"hello", "1"},     {"user", "3"},       {"pwd x", "2"},
      {"abort", "0"},      {"USER ann", "0"},  {"user bob", "2"},   {"pwd", "3"},
      {"abort", "0"},      {"User ann", "0"},  {"pwd first", "4"},  // registered
  };
  for (const auto& s : steps) {
    p.Line(s.send);
    EXPECT_EQ(p.ReadLine(), s.reply) << "after " << s.send;
  }
  p.Line("abort");  // state 2: nothing changes, nothing is written
  EXPECT_TRUE(p.Silent());
  p.Line("select types");
  EXPECT_EQ(p.ReadStream(), (std::vector<std::string>{"1", "text/plain", "1", "next", "2",
                                                      "image/gif", "2", "next", "end"}));
  p.Line("abort");  // state 7
  EXPECT_EQ(p.ReadLine(), "session aborted");
  p.Line("pwd first");
  EXPECT_EQ(p.ReadLine(), "2");
  EXPECT_EQ(p.Login("ann", "other"), "5");
  p.Line("pwd first");
  EXPECT_EQ(p.ReadLine(), "2");  // back in state 0
  EXPECT_EQ(p.Login("ann", "first"), "6");
  // The commands are debug lines: none by default; with them on, never the password.
  EXPECT_FALSE(console_.Has("befehl"));
  DebugLines debug;
  cvt_Peer again;
  ASSERT_TRUE(again.Connect(srv_.server->port()));
  EXPECT_EQ(again.Login("ann", "first"), "6");
  EXPECT_TRUE(console_.Has("befehl pwd ****"));
  EXPECT_FALSE(console_.Has("first"));
}

TEST_F(ProtocolTest, AMeetingWithContributionsPartsAndReferences) {
  Start();
  auto p = Peer("ann");
  std::string m = NewMeeting(*p, "Plenum");
  EXPECT_EQ(m, "2");
  p->Line("meeting " + m);
  EXPECT_TRUE(p->Silent());
  std::string c1 = NewContribution(*p, "first", "hello\nworld");
  std::string c2 = NewContribution(*p, "second", "re", "x" + c1 + " -1");
  SendPart(*p, c2, "txt", "abc");
  SendPart(*p, c2, "gif", "");  // an empty file
  p->Line("select contributionId " + c2);
  auto s = p->ReadStream();
  ASSERT_GE(s.size(), 12u);
  EXPECT_EQ(s[0], c2);
  EXPECT_EQ(s[1], m);
  EXPECT_EQ(s[2], "ann");
  EXPECT_EQ(s[3], "1");
  EXPECT_EQ(s[4], "second");
  EXPECT_EQ(s[7], "re");
  std::vector<std::string> rest(s.begin() + 8, s.end());
  ASSERT_EQ(rest.size(), 1 + 2 + 1 + 9 + 9 + 2u) << ::testing::PrintToString(rest);
  EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + 4),
            (std::vector<std::string>{"references", c1, "1", "parts"}));
  EXPECT_EQ(rest[4 + 1], c2);            // the part's contribution
  EXPECT_EQ(rest[4 + 2], "text/plain");
  EXPECT_EQ(rest[4 + 4], srv_.filesDir + "/41.txt");
  EXPECT_EQ(rest[4 + 7], "txt");
  EXPECT_EQ(rest[4 + 8], "next_part");
  EXPECT_EQ(rest[13 + 4], srv_.filesDir + "/42.gif");
  EXPECT_EQ(rest[rest.size() - 2], "next");
  EXPECT_EQ(rest.back(), "end");
  EXPECT_EQ(cvt_ReadFile(srv_.filesDir + "/41.txt"), "abc");
  EXPECT_EQ(cvt_ReadFile(srv_.keyFile), "43");
  p->Line("select contribution " + m);  // both, the first without references and parts
  auto all = p->ReadStream();
  ASSERT_GE(all.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 8, all.begin() + 11),
            (std::vector<std::string>{"references", "parts", "next"}));
  p->Line("select part " + c2);
  auto parts = p->ReadStream("next_part");
  EXPECT_EQ(parts.size(), 9u);
  EXPECT_EQ(p->ReadStream("next_part").size(), 9u);
  EXPECT_TRUE(p->Silent());  // no closing marker
  p->Line("select MEETING");
  auto meetings = p->ReadStream();
  EXPECT_EQ(meetings.size(), 2 * 8 + 1u);
  EXPECT_EQ(meetings[8 + 6], "ann");  // the owner
  EXPECT_EQ(meetings[8 + 5], "about Plenum");
  for (const char* bad : {"select", "select part", "select contribution", "select nothing 1"}) {
    p->Line(bad);
    EXPECT_EQ(p->ReadLine(), "Parameter not correct") << bad;
  }
  p->Line("select meeting 999");
  EXPECT_EQ(p->ReadStream(), std::vector<std::string>{"end"});
  // Annotation of an existing contribution: state 10, then references.
  p->Line("annotation " + c1);
  p->Line("refers");
  EXPECT_TRUE(p->Silent());
  p->Line("update " + c1);
  p->Line("parent 1");
  p->Counted("text changed");
  EXPECT_TRUE(p->Silent());  // an update writes no key
  p->Line("refers");
  EXPECT_EQ(srv_.Query("SELECT annotation FROM contribution WHERE contribution_id = " + c1), "changed");
  p->Line("refers_del " + c1);
  p->Line("meeting " + m);
  EXPECT_TRUE(p->Silent());
}

TEST_F(ProtocolTest, EdgeCasesOfTheStates) {
  Start();
  auto p = Peer("ann");
  // Location alone; DESC holding only its word.
  p->Line("new bare");
  p->Line("location");
  p->Line("start s");
  p->Line("end e");
  p->Counted("desc");
  EXPECT_EQ(p->ReadLine(), "2");
  EXPECT_EQ(p->ReadLine(), "7");
  EXPECT_EQ(srv_.Query("SELECT meeting_location || '/' || meeting_description FROM meeting WHERE meeting_id = 2"), "/");
  // A string other than DESC in state 6 gets reply 1; a command line is misread as a count.
  MeetingLines(*p, "m2");
  p->Counted("text wrong");
  EXPECT_EQ(p->ReadLine(), "1");
  p->Send(std::string("\0\x09", 2) + "desc line");  // a count that covers "desc line"
  EXPECT_EQ(p->ReadLine(), "3");
  EXPECT_EQ(p->ReadLine(), "7");
  p->Line("part_upd 4");
  EXPECT_TRUE(p->Silent());
  ExpectInStep(*p);
  // "send 3" takes exactly three bytes, in state 14.
  SendPart(*p, "1", "bin", "");
  EXPECT_TRUE(p->Silent());  // refused silently: contribution 1 is not ann's
  std::string c = NewContribution(*p, "mine", "t");
  p->Line("part " + c);
  p->Line("type text/plain");
  p->Line("part_name n");
  p->Line("part_ext dat");
  p->Send("send 3\r\nabcselect meeting 1\r\n");
  auto s = p->ReadStream();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), "end");
  // State 12: an unknown word goes back to 11; then part_ext and send are refused, but the
  // bytes are consumed; "abort" ends the machine.
  p->Line("part " + c);
  p->Line("type t");
  p->Line("bogus");
  p->Line("part_ext x");
  p->Send("send 5\r\nabort");
  p->Line("abort");
  EXPECT_EQ(p->ReadLine(), "session aborted");
  EXPECT_TRUE(p->Silent());  // "abort" inside the file bytes was not read as a command
  EXPECT_EQ(p->Login("ann", "pw-ann"), "6");
  // send 0: an empty file, the counter advanced.
  p->Line("select meeting 1");
  p->ReadStream();
  std::string before = cvt_ReadFile(srv_.keyFile);
  SendPart(*p, c, "e", "");
  ExpectInStep(*p);
  EXPECT_EQ(cvt_ReadFile(srv_.keyFile), std::to_string(std::stoi(before) + 1));
  EXPECT_EQ(cvt_ReadFile(srv_.filesDir + "/" + before + ".e"), "");
  // Unknown ids answer with their texts.
  p->Line("meeting 999");
  EXPECT_EQ(p->ReadLine(), "Unknown client.meeting id");
  p->Line("annotation 999");
  EXPECT_EQ(p->ReadLine(), "Unknown contribution id for annotation");
  p->Line("part 999");
  EXPECT_EQ(p->ReadLine(), "Unknown contribution id for contribution part");
  p->Line("contribution x");
  p->Line("parent 999");
  EXPECT_EQ(p->ReadLine(), "Unknown client.meeting id for parent");
  p->Line("abort");
  EXPECT_EQ(p->ReadLine(), "session aborted");
}

TEST_F(ProtocolTest, NonNumericIdsAndCounts) {
  Start();
  auto p = Peer("ann");
  p->Line("select meeting");
  p->ReadStream();
  std::string c = NewContribution(*p, "mine", "t");
  struct Case {
    std::string line;
    std::optional<std::string> answer;
  } cases[] = {
      {"meeting abc", "Unknown client.meeting id"},
      {"meeting 99999999999", "Unknown client.meeting id"},
      {"annotation x1", "Unknown contribution id for annotation"},
      {"part 1x5", "Unknown contribution id for contribution part"},
      {"part_del zz", std::nullopt},
      {"cont_del zz", "0"},
      {"cont_del 99999999999999999999", "0"},
      {"refers a b c 99999999999", std::nullopt},
      {"refers_del - x", std::nullopt},
  };
  for (const auto& k : cases) {
    p->Line(k.line);
    if (k.answer) {
      EXPECT_EQ(p->ReadLine(), *k.answer) << k.line;
    } else {
      EXPECT_TRUE(p->Silent()) << k.line;
    }
  }
  p->Line("update x");
  p->Line("parent 1");
  p->Counted("text never stored");
  p->Line("refers");
  ExpectInStep(*p);
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution WHERE annotation = 'never stored'"), "0");
  // Counts: missing ones keep state 14; the cap refuses large files but eats their bytes.
  PartLines(*p, c, "txt");
  for (const char* bad : {"send", "send abc", "send 99999999999999999999", "send 12x"}) p->Line(bad);
  p->Send("send 4\r\nfile");
  ExpectInStep(*p);
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution_part"), "1");
}

TEST_F(ProtocolTest, FilesAboveTheCapAreDiscarded) {
  Start("", 0, 16);
  auto p = Peer("ann");
  p->Line("select meeting");
  p->ReadStream();
  std::string c = NewContribution(*p, "mine", "t");
  SendPart(*p, c, "txt", std::string(17, 'z'));
  p->Line("meeting 999");
  // The 17 bytes were discarded whole; the line after them is a command.
  EXPECT_EQ(p->ReadLine(), "Unknown client.meeting id");
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution_part"), "0");
  EXPECT_TRUE(console_.Has("larger than the 16 bytes allowed"));
}

TEST_F(ProtocolTest, HostileExtensionsNameNoPath) {
  Start();
  auto p = Peer("ann");
  p->Line("select meeting");
  p->ReadStream();
  std::string c = NewContribution(*p, "mine", "t");
  for (std::string ext : {std::string("../x"), std::string("a/b"), std::string(300, 'e')}) {
    SendPart(*p, c, ext, "data");
  }
  ExpectInStep(*p);
  EXPECT_EQ(Files(), (std::vector<std::string>{"41", "42", "43"}));
  EXPECT_EQ(srv_.Query("SELECT file_ext FROM contribution_part ORDER BY 1 LIMIT 1"), "../x");
}

TEST_F(ProtocolTest, AuthorsAloneChangeTheirContributions) {
  Start("INSERT INTO contribution (contribution_id, meeting_id, user_name, parent, contribution_name, "
        "annotation) VALUES (5, 1, 'bob', 1, 'bobs', 'by bob');"
        "INSERT INTO contribution_part (contribution_part_id, contribution_id, content_type) "
        "VALUES (9, 5, 'text/plain');"
        "INSERT INTO reference VALUES (1, 5);");
  auto bob = Peer("bob");
  auto ann = Peer("ann");
  for (auto* p : {ann.get(), bob.get()}) {
    p->Line("select meeting");
    p->ReadStream();
  }
  // Each command as ann (refused) and then as bob (done): the store after it, the answer.
  struct Case {
    std::string name;
    std::function<void(cvt_Peer&)> send;
    std::optional<std::string> answer;
    std::string check;   // a query
    std::string before;  // its value after ann's try
    std::string after;   // its value after bob's
  } cases[] = {
      {"update",
       [](cvt_Peer& p) {
         p.Line("update 5");
         p.Line("parent 1");
         p.Counted("text rewritten");
         p.Line("refers");
       },
       std::nullopt, "SELECT user_name || ':' || annotation FROM contribution WHERE contribution_id = 5",
       "bob:by bob", "bob:rewritten"},
      {"refers",
       [](cvt_Peer& p) {
         p.Line("annotation 5");
         p.Line("refers 1");
       },
       std::nullopt, "SELECT COUNT(*) FROM reference WHERE is_referred_by = 5", "1", "2"},
      {"refers_del",
       [](cvt_Peer& p) {
         p.Line("annotation 5");
         p.Line("refers");
         p.Line("refers_del 1");
       },
       std::nullopt, "SELECT COUNT(*) FROM reference WHERE is_referred_by = 5", "2", "0"},
      {"part",
       [this](cvt_Peer& p) { SendPart(p, "5", "txt", "part bytes"); }, std::nullopt,
       "SELECT COUNT(*) FROM contribution_part WHERE contribution_id = 5", "1", "2"},
      {"part_del", [](cvt_Peer& p) { p.Line("part_del 9"); }, std::nullopt,
       "SELECT COUNT(*) FROM contribution_part WHERE contribution_part_id = 9", "1", "0"},
  };
  for (auto& k : cases) {
    k.send(*ann);
    ExpectInStep(*ann);
    EXPECT_EQ(srv_.Query(k.check), k.before) << k.name << " by ann";
    k.send(*bob);
    ExpectInStep(*bob);
    EXPECT_EQ(srv_.Query(k.check), k.after) << k.name << " by bob";
  }
  EXPECT_EQ(Files().size(), 1u);  // ann's part bytes made no file
  ann->Line("cont_del 5");
  EXPECT_EQ(ann->ReadLine(), "0");
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution WHERE contribution_id = 5"), "1");
  bob->Line("cont_del 5");
  EXPECT_EQ(bob->ReadLine(), "1");
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution WHERE contribution_id = 5"), "0");
  EXPECT_TRUE(console_.Has("refused: "));
}

TEST_F(ProtocolTest, StoreFailuresKeepTheStreamInStep) {
  Start("INSERT INTO contribution (contribution_id, meeting_id, user_name, parent, contribution_name) "
        "VALUES (5, 1, 'ann', 1, 'c');"
        "CREATE TRIGGER no_meetings BEFORE INSERT ON meeting BEGIN SELECT RAISE(ABORT, 'no'); END;"
        "CREATE TRIGGER no_contributions BEFORE INSERT ON contribution BEGIN SELECT RAISE(ABORT, 'no'); END;"
        "CREATE TRIGGER no_parts BEFORE INSERT ON contribution_part BEGIN SELECT RAISE(ABORT, 'no'); END;"
        "DROP TABLE tool;");
  auto p = Peer("ann");
  MeetingLines(*p, "m");
  p->Counted("desc d");
  EXPECT_EQ(p->ReadLine(), "0");  // no key
  EXPECT_EQ(p->ReadLine(), "0");  // not 7
  p->Line("select types");
  EXPECT_EQ(p->ReadStream(), std::vector<std::string>{"end"});
  p->Line("meeting 1");
  p->Line("contribution c");
  p->Line("parent 1");
  p->Counted("text t");
  EXPECT_EQ(p->ReadLine(), "0");
  p->Line("refers 1");  // to contribution 0: nobody's
  SendPart(*p, "5", "txt", "bytes");
  ExpectInStep(*p);
  EXPECT_TRUE(Files().empty());  // the part was not stored: its file is gone
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM reference"), "0");
}

TEST_F(ProtocolTest, OverlongValuesAreCutWithLaterColumnsInPlace) {
  Start();
  auto p = Peer("ann");
  p->Line("new long");
  // 40,000 Latin-1 characters fit a line; as UTF-8 they are 80,000 bytes.
  p->Line("location " + std::string(40000, '\xE4'));
  p->Line("start s");
  p->Line("end e");
  p->Counted("desc d");
  std::string key = p->ReadLine().value_or("");
  EXPECT_EQ(p->ReadLine(), "7");
  p->Line("select meeting " + key);
  auto s = p->ReadStream();
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s[2].size(), 65534u);  // whole characters only
  EXPECT_EQ(s[2].substr(0, 2), "\xC3\xA4");
  EXPECT_EQ(s[3], "s");
  EXPECT_EQ(s[6], "ann");
  EXPECT_TRUE(console_.Has("WARNING: a value of 80000 bytes was cut"));
}

TEST_F(ProtocolTest, BadInputEndsOnlyItsOwnSession) {
  Start();
  auto other = Peer("bob");
  other->Line("select meeting");
  other->ReadStream();
  {
    // A 1 MiB line is refused as one illegal line.
    cvt_Peer p;
    ASSERT_TRUE(p.Connect(srv_.server->port()));
    p.Send(std::string(1 << 20, 'u') + "\r\n");
    EXPECT_EQ(p.ReadLine(), "1");
    p.Line("user ann");
    EXPECT_EQ(p.ReadLine(), "0");
    EXPECT_TRUE(console_.Has("WARNING: a command line longer than"));
  }
  {
    // Invalid counted-string bytes in state 6 and 9 are consumed.
    auto p = Peer("ann");
    MeetingLines(*p, "m");
    p->Send(std::string("\0\x03\xED\xA0\xBD", 5));
    EXPECT_EQ(p->ReadLine(), "1");
    p->Counted("desc ok");
    EXPECT_NE(p->ReadLine(), std::nullopt);
    EXPECT_EQ(p->ReadLine(), "7");
  }
  {
    // Closed in the middle of a file: the incomplete file is removed.
    auto p = Peer("ann");
    p->Line("select meeting");
    p->ReadStream();
    std::string c = NewContribution(*p, "mine", "t");
    PartLines(*p, c, "txt");
    DebugLines debug;  // its "laenge" line says the server reads the file
    p->Send("send 100\r\nonly some");
    EXPECT_TRUE(console_.WaitFor("laenge 100"));
    p->Close();
    EXPECT_TRUE(console_.WaitFor("the connection ended during a file transfer"));
    EXPECT_TRUE(Files().empty());
  }
  {
    // A peer that asks for a stream and closes at once: the server's writes fail quietly.
    cvt_Peer p;
    ASSERT_TRUE(p.Connect(srv_.server->port()));
    p.Login("ann", "pw-ann");
    struct linger l = {1, 0};
    ::setsockopt(p.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    for (int i = 0; i < 50; ++i) p.Line("select meeting");
    p.Close();
  }
  // Every state ends cleanly when the peer goes: "fertig" each time.
  const char* upTo[] = {"", "user a", "new x", "new x\r\nlocation l", "contribution c",
                        "new x\r\nlocation l\r\nstart s\r\nend e"};
  for (const char* lines : upTo) {
    auto p = Peer("ann");
    p->Line("select meeting");
    p->ReadStream();
    if (*lines) p->Line(lines);
    p->Close();
  }
  EXPECT_TRUE(WaitSessions(1));
  ExpectInStep(*other);
}

TEST_F(ProtocolTest, ConnectionsBeyondTheLimitAreClosed) {
  constexpr int kLimit = 4;
  srv_.share = kLimit;  // one address may take every place here: the total is what is tried
  Start("", kLimit);
  std::vector<std::unique_ptr<cvt_Peer>> peers;
  for (int i = 0; i < kLimit; ++i) peers.push_back(Peer("u" + std::to_string(i)));
  cvt_Peer extra;
  ASSERT_TRUE(extra.Connect(srv_.server->port()));
  EXPECT_TRUE(extra.Closed());
  EXPECT_TRUE(console_.Has("WARNING: 4 sessions run already"));
  peers[0]->Close();
  EXPECT_TRUE(WaitSessions(kLimit - 1));
  auto again = Peer("late");  // a place is free again
  ExpectInStep(*peers[1]);
}

TEST_F(ProtocolTest, TheDefaultLimitIsTheDescriptorLimits) {
  // Far more silent connections than the 63 of a fixed table: every one is served.
  constexpr int kMany = 200;
  ASSERT_GT(cv_SessionLimit(), kMany) << "the descriptor limit is too low for this test";
  srv_.share = cv_SessionLimit();  // all from one address here
  Start();
  std::vector<std::unique_ptr<cvt_Peer>> peers;
  for (int i = 0; i < kMany; ++i) {
    peers.push_back(std::make_unique<cvt_Peer>());
    ASSERT_TRUE(peers.back()->Connect(srv_.server->port()));
  }
  EXPECT_TRUE(WaitSessions(kMany));
  peers[kMany - 1]->Line("user last");
  EXPECT_EQ(peers[kMany - 1]->ReadLine(), "0");
  EXPECT_FALSE(console_.Has("sessions run already"));
}

// The bounds on a peer's waits: a connection that has not logged in and says nothing, or
// sends a line or a counted string a byte at a time, is closed with a WARNING naming the
// cause; a logged-in user may idle past the bound and is still served.
TEST_F(ProtocolTest, SilentAndSlowPeersAreClosedLoggedInUsersIdle) {
  srv_.logonIdleMs = 800;  // runs from the connect: a line's own bound ends a dribble first
  srv_.lineMs = 400;
  Start();
  auto ann = Peer("ann");
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // whole lines first
    std::string dribble;             // then these bytes, one by one, until closed
    const char* warning;
  };
  const Case cases[] = {
      {"silent from the start", {}, "", "did not log in was idle"},
      {"silent after the user line", {"user bob"}, "", "did not log in was idle"},
      {"a user line a byte at a time", {}, std::string(500, 'u'), "not whole in time"},
      {"a counted string a byte at a time", {}, "", "not whole in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvt_Console console;
    cvt_Peer p;
    ASSERT_TRUE(p.Connect(srv_.server->port()));
    for (const auto& l : c.lines) {
      p.Line(l);
      EXPECT_EQ(p.ReadLine(), "0");
    }
    std::string slow = c.dribble;
    if (std::string(c.name).find("counted") != std::string::npos) {
      // Logged in, then a description whose count announces more than ever comes.
      ASSERT_TRUE(p.Login("carl", "pw-carl").has_value());
      MeetingLines(p, "slow");
      slow = std::string("\x01\x00") + std::string(500, 'd');
    }
    bool closed = false;
    for (size_t i = 0; i < slow.size() && !closed; ++i) {
      closed = !p.Send(slow.substr(i, 1)) || p.Closed(50);
    }
    EXPECT_TRUE(closed || p.Closed());
    EXPECT_TRUE(console.WaitFor(c.warning)) << c.name;
  }
  // ann idled through all of it, past both bounds, and is served.
  ExpectInStep(*ann);
}

// No peer holds the places every client shares (the session limit is 8, the share 2): a third
// connection from one address is closed at once naming the share, while another address is
// served at once; a user's third login is refused naming it; a logged-in session that idles
// past its bound is closed; before the login every byte counts against the logon bound, an
// upload dribbled byte by byte too; each failed login in a row from an address waits longer.
TEST_F(ProtocolTest, NoPeerHoldsThePlacesEveryClientShares) {
  srv_.logonIdleMs = 1500;
  srv_.sessionIdleMs = 1500;
  Start("", 8);
  cvt_Console console;
  auto loggedIn = [this](const std::string& from, const std::string& name) {
    auto p = std::make_unique<cvt_Peer>();
    EXPECT_TRUE(p->Connect(srv_.server->port(), from));
    auto reply = p->Login(name, "pw-" + name);
    return std::make_pair(std::move(p), reply.value_or("none"));
  };
  auto [a1, r1] = loggedIn("127.0.0.1", "ann");
  auto [a2, r2] = loggedIn("127.0.0.1", "bob");
  EXPECT_TRUE(r1 == "4" || r1 == "6");
  EXPECT_TRUE(r2 == "4" || r2 == "6");
  cvt_Peer third;
  ASSERT_TRUE(third.Connect(srv_.server->port(), "127.0.0.1"));
  EXPECT_TRUE(third.Closed());
  EXPECT_TRUE(console.WaitFor("WARNING: the address 127.0.0.1 holds its share of 2 sessions"));
  // Health: a fresh client from elsewhere is served at once.
  auto [b1, rb] = loggedIn("127.0.0.2", "ann");
  EXPECT_EQ(rb, "6");
  ExpectInStep(*b1);
  auto [c1, rc] = loggedIn("127.0.0.3", "ann");
  EXPECT_EQ(rc, "5") << "ann holds two sessions already";
  EXPECT_TRUE(console.WaitFor("WARNING: the user ann holds its share of 2 sessions"));
  // Logged-in sessions that say nothing are closed at their bound; the places come free.
  EXPECT_TRUE(a2->Closed(10000));
  EXPECT_TRUE(console.WaitFor("WARNING: a logged-in session was idle too long"));
  // Before the login: an announced upload dribbled a byte at a time, each byte well inside
  // the stall bound (there is none here), ends at the logon bound.
  cvt_Peer dribbler;
  ASSERT_TRUE(dribbler.Connect(srv_.server->port(), "127.0.0.4"));
  ASSERT_TRUE(dribbler.Line("send 100000000"));
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) closed = !dribbler.Send("x") || dribbler.Closed(50);
  EXPECT_TRUE(closed || dribbler.Closed());
  EXPECT_TRUE(console.WaitFor("did not log in was idle"));
  // Failed logins in a row from one address: each answer waits twice as long as the last.
  cvt_Peer guesser;
  ASSERT_TRUE(guesser.Connect(srv_.server->port(), "127.0.0.5"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guesser.Login("ann", "wrong"), "5");
  EXPECT_TRUE(console.Has("a failed login from 127.0.0.5: its answer waits 250 ms"));
  EXPECT_TRUE(console.Has("a failed login from 127.0.0.5: its answer waits 500 ms"));
  EXPECT_TRUE(console.Has("a failed login from 127.0.0.5: its answer waits 1000 ms"));
  // Health after it all: a fresh client is served at once.
  auto [fresh, rf] = loggedIn("127.0.0.6", "dora");
  EXPECT_EQ(rf, "4");
  ExpectInStep(*fresh);
}

TEST_F(ProtocolTest, TwoClientsAtOnceKeepTheirOwnRecords) {
  Start();
  auto ann = Peer("ann");
  auto bob = Peer("bob");
  ann->Line("select meeting");
  ann->ReadStream();
  std::string ma = NewMeeting(*ann, "annsmeeting");
  // ann is half-way through a contribution when bob logs in and works.
  ann->Line("meeting " + ma);
  ann->Line("contribution by-ann");
  ann->Line("parent 1");
  bob->Line("select meeting");
  bob->ReadStream();
  std::string mb = NewMeeting(*bob, "bobsmeeting");
  std::string cb = NewContribution(*bob, "by-bob", "bob text");
  ann->Counted("text ann text");
  std::string ca = ann->ReadLine().value_or("");
  ann->Line("refers");
  EXPECT_NE(ca, cb);
  EXPECT_EQ(srv_.Query("SELECT meeting_id || ':' || user_name || ':' || annotation FROM contribution "
                       "WHERE contribution_id = " + ca),
            ma + ":ann:ann text");
  EXPECT_EQ(srv_.Query("SELECT meeting_id || ':' || user_name FROM contribution WHERE contribution_id = " + cb),
            mb + ":bob");
  EXPECT_EQ(srv_.Query("SELECT meeting_owner FROM meeting WHERE meeting_id = " + ma), "ann");
  // Many requests from both at once: each gets exactly its own answers.
  std::thread t([&] {
    for (int i = 0; i < 50; ++i) {
      bob->Line("meeting 999");
      EXPECT_EQ(bob->ReadLine(), "Unknown client.meeting id");
    }
  });
  for (int i = 0; i < 50; ++i) ExpectInStep(*ann);
  t.join();
  EXPECT_TRUE(ann->Silent());
  EXPECT_TRUE(bob->Silent());
}

}  // namespace
}  // namespace vtr
