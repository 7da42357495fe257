// pl_client_test.cpp - the meeting client's requests without a window: the whole exchange
// against the real server in this process (its SQLite store through unixODBC) read back
// from the store; the exact lines against a scripted server (an empty reference list, the
// key text reused, a missing file, key 0, a shrinking file, control characters, Latin-1);
// and the recovery of an exchange that fell out of step (silence, a text line where a key
// was due, a closed connection).
#include "meeting/parlando/pl_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "meeting/convocat/cv_testing.h"
#include "meeting/parlando/pl_settings.h"
#include "meeting/parlando/pl_testing.h"

namespace vtr::parlando {
namespace {

constexpr int kShortReplyMs = 400;

PartPtr NewPart(const std::string& name, const std::string& ext, const std::string& path,
                const std::string& type = "text", const std::string& sub = "plain") {
  auto p = std::make_shared<PartRecord>();
  p->values = {"0", "0", type, sub, path, "", name, ext};
  p->act = ClientConst::C_NEW;
  return p;
}

bool Has(const std::vector<std::string>& units, const std::string& u) {
  return std::find(units.begin(), units.end(), u) != units.end();
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Client::reset();
    Client::setWindow(&window_);
    Client::setReplyTimeoutMs(kReplyTimeoutMs);
    pl_Lists().Clear();
    dir_ = cvt_TempDir();
  }
  void TearDown() override {
    Client::reset();
    Client::setWindow(nullptr);
    Client::afterFileSize = nullptr;
    pl_Lists().Clear();
    cvt_RemoveTree(dir_);
  }
  std::string File(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    cvt_WriteFile(path, text);
    return path;
  }
  plt_Window window_;
  std::string dir_;
};

TEST_F(ClientTest, WholeExchangeWithTheRealServer) {
  cvt_Server srv;
  std::string why;
  ASSERT_TRUE(srv.Start(&why)) << why;
  EXPECT_EQ(Client::login("ann", "pw"), 0);  // no connection yet: nothing sent
  ASSERT_TRUE(Client::connectToServer("localhost", srv.server->port()));
  EXPECT_EQ(Client::login("ann", "secret"), 4);
  auto meetings = Client::selectMeetings();
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(pl_At(meetings[0], ClientConst::M_NAME), "none");
  auto types = Client::selMimeTypes();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(pl_At(types[1], 1), "image/gif");

  EXPECT_EQ(Client::newMeeting("Review", "Room 4", "1998-01-01 10:00", "1998-01-01 11:00", "the plan"), 7);
  ASSERT_EQ(window_.added.size(), 1u);
  const Row& m = window_.added[0];
  EXPECT_EQ(pl_At(m, ClientConst::M_NAME), "Review");
  EXPECT_EQ(pl_At(m, ClientConst::M_OWNER), "ann");
  int mid = pl_Int(pl_At(m, ClientConst::M_MID));
  ASSERT_GT(mid, 1);

  // A contribution with one part; no references sends "REFERS " alone.
  pl_Lists().parts->push_back(NewPart("notes", "txt", File("notes.txt", "line one\nline two")));
  Client::newContribution("First", mid, 1, {}, "first text");
  ASSERT_EQ(window_.newOnes.size(), 1u);
  ASSERT_EQ(window_.newOnes[0].size(), 1u);
  ContributionPtr first = window_.newOnes[0][0];
  EXPECT_EQ(first->at(ClientConst::C_NAME), "First");
  EXPECT_EQ(first->at(ClientConst::C_USER), "ann");
  EXPECT_EQ(first->at(ClientConst::C_ANNOTATION), "first text");
  ASSERT_EQ(first->parts->size(), 1u);
  EXPECT_EQ((*first->parts)[0]->at(ClientConst::PA_FILE), "notes");
  EXPECT_EQ((*first->parts)[0]->act, ClientConst::C_UPD);
  EXPECT_TRUE(pl_Lists().parts->empty());  // emptied by the selection
  std::string stored = (*first->parts)[0]->at(ClientConst::PA_PATH);
  EXPECT_EQ(cvt_ReadFile(stored), "line one\nline two");
  int c1 = pl_Int(first->at(ClientConst::C_CID));

  // A second one that refers to the first, under it.
  Client::newContribution("Second", mid, c1, {c1}, "second text");
  ASSERT_EQ(window_.newOnes.size(), 2u);
  ContributionPtr second = window_.newOnes[1][0];
  int c2 = pl_Int(second->at(ClientConst::C_CID));
  EXPECT_EQ(second->at(ClientConst::C_PARENT), std::to_string(c1));
  ASSERT_EQ(second->refers->size(), 1u);
  EXPECT_EQ((*second->refers)[0]->key, c1);

  // The first changed: a new text, its part deleted, a new part, a reference added.
  *pl_Lists().parts = *first->parts;
  (*pl_Lists().parts)[0]->act = ClientConst::C_DEL;
  pl_Lists().parts->push_back(NewPart("pic", "gif", File("p.gif", "GIF89a"), "image", "gif"));
  Client::updateContribution(c1, "First", mid, 1, {c2}, {}, "changed text");
  ASSERT_EQ(window_.updated.size(), 1u);
  ContributionPtr changed = window_.updated[0][0];
  EXPECT_EQ(changed->at(ClientConst::C_ANNOTATION), "changed text");
  ASSERT_EQ(changed->parts->size(), 1u);
  EXPECT_EQ((*changed->parts)[0]->at(ClientConst::PA_FILE), "pic");
  EXPECT_EQ((*changed->parts)[0]->typeText(), "image/gif");
  ASSERT_EQ(changed->refers->size(), 1u);
  // ... and the reference removed again.
  pl_Lists().parts->clear();
  Client::updateContribution(c1, "First", mid, 1, {}, {c2}, "changed text");
  EXPECT_TRUE(window_.updated.back()[0]->refers->empty());

  auto all = Client::selContributions(mid);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Client::getHash(std::to_string(c2)), 1);
  EXPECT_EQ(Client::getHash("1"), -1);
  EXPECT_EQ(Client::getHash("999"), -1);  // not in the map: the empty parent entry

  EXPECT_EQ(Client::deleteContribution(c2), 1);
  EXPECT_EQ(window_.LastStatus(), "Contribution successfully deleted.");
  EXPECT_EQ(Client::deleteContribution(c1), 1);
  EXPECT_EQ(srv.Query("SELECT count(*) FROM contribution WHERE meeting_id = " + std::to_string(mid) + ";"), "0");
  EXPECT_EQ(srv.Query("SELECT meeting_name || '|' || meeting_owner FROM meeting WHERE meeting_id = " +
                      std::to_string(mid) + ";"),
            "Review|ann");
  EXPECT_EQ(Client::reconnects(), 0);
}

TEST_F(ClientTest, TextsKeepTheirCharactersAndStayOneLine) {
  cvt_Server srv;
  std::string why;
  ASSERT_TRUE(srv.Start(&why)) << why;
  ASSERT_TRUE(Client::connectToServer("127.0.0.1", srv.server->port()));
  EXPECT_EQ(Client::login("M\xc3\xbcller", "pw"), 4);
  EXPECT_EQ(srv.Query("SELECT hex(user_name) FROM meeting_user;"), "4DC3BC6C6C6572");
  Client::selectMeetings();
  EXPECT_EQ(Client::newMeeting("M0", "", "", "", "d"), 8);  // an empty begin: nothing sent
  ASSERT_EQ(Client::newMeeting("M1", "", "s", "e", "d"), 7);
  int mid = pl_Int(pl_At(window_.added[0], ClientConst::M_MID));
  Client::newContribution("keep", mid, 1, {}, "t");
  ASSERT_EQ(window_.newOnes.size(), 1u);
  std::string keep = window_.newOnes[0][0]->at(ClientConst::C_CID);
  // A name that holds a line end and a command stays one line of one contribution.
  Client::newContribution("x\r\nCONT_DEL " + keep, mid, 1, {}, "u");
  ASSERT_EQ(window_.newOnes.size(), 2u);
  EXPECT_EQ(window_.newOnes[1][0]->at(ClientConst::C_NAME), "x  CONT_DEL " + keep);
  EXPECT_EQ(srv.Query("SELECT count(*) FROM contribution WHERE contribution_id = " + keep + ";"), "1");
  // A character beyond Latin-1 in a line value: the request sends nothing and says which
  // character it was; requests after it are in step.
  const std::string before = srv.Query("SELECT count(*) FROM contribution;");
  Client::newContribution("Plan \xe2\x80\x93 2", mid, 1, {}, "t");
  EXPECT_EQ(window_.LastStatus(), std::string("The contribution's name holds \"\xe2\x80\x93\" (U+2013), ") +
                                      kLatin1Only);
  EXPECT_EQ(Client::newMeeting("M\xe2\x82\xac", "", "s", "e", "d"), 8);
  EXPECT_EQ(window_.LastStatus(), std::string("The meeting's name holds \"\xe2\x82\xac\" (U+20AC), ") +
                                      kLatin1Only);
  EXPECT_EQ(srv.Query("SELECT count(*) FROM contribution;"), before);
  EXPECT_EQ(window_.newOnes.size(), 2u);
  // Latin-1 letters in a line and UTF-8 in a counted string go as they are.
  Client::newContribution("\xc3\xbc", mid, 1, {}, "\xe2\x82\xac and \xc3\xbc");
  ASSERT_EQ(window_.newOnes.size(), 3u);
  EXPECT_EQ(window_.newOnes[2][0]->at(ClientConst::C_NAME), "\xc3\xbc");
  EXPECT_EQ(window_.newOnes[2][0]->at(ClientConst::C_ANNOTATION), "\xe2\x82\xac and \xc3\xbc");
  EXPECT_EQ(Client::reconnects(), 0);
}

// The lines of the contribution requests, as a scripted server receives them.
TEST_F(ClientTest, ContributionLinesAsSent) {
  bool update = false;
  plt_FakeServer fake([&update](int, const std::string& u) {
    if (u.rfind("UPDATE ", 0) == 0) update = true;
    if (u.rfind("<string>TEXT", 0) == 0 && !update) return std::string("12\r\n");
    if (u.rfind("SELECT contributionId", 0) == 0)
      return plt_FakeServer::Stream({"12", "5", "ann", "1", "c", "t", "s", "a", "references", "parts", "next", "end"});
    return plt_FakeServer::Usual(u);
  });
  ASSERT_TRUE(Client::connectToServer("127.0.0.1", fake.port()));
  ASSERT_EQ(Client::login("ann", "pw"), 6);
  std::string shrinking = File("big.bin", std::string(1000, 'a'));
  pl_Lists().parts->push_back(NewPart("a", "txt", File("a.txt", "AAA")));
  pl_Lists().parts->push_back(NewPart("gone", "txt", dir_ + "/missing.txt"));
  pl_Lists().parts->push_back(NewPart("big", "bin", shrinking));
  auto stored = NewPart("old", "txt", "");
  stored->act = ClientConst::C_UPD;
  pl_Lists().parts->push_back(stored);
  pl_Lists().parts->push_back(NewPart("", "txt", File("b.txt", "B")));  // no name: not sent
  Client::afterFileSize = [](const std::string& f) {
    if (f.find("big.bin") != std::string::npos) ::truncate(f.c_str(), 10);
  };
  Client::newContribution("c", 5, 1, {}, "a");
  ASSERT_EQ(window_.newOnes.size(), 1u);
  std::string zeros(990, '\0');
  std::vector<std::string> want = {
      "USER ann", "PWD pw", "MEETING 5", "CONTRIBUTION c", "PARENT 1", "<string>TEXT a", "REFERS ",
      "PART 12", "TYPE text/plain", "PART_NAME a", "PART_EXT txt", "SEND 3", "<bytes>AAA",
      "PART 12", "TYPE text/plain", "PART_NAME gone", "PART_EXT txt", "SEND 0", "<bytes>",
      "PART 12", "TYPE text/plain", "PART_NAME big", "PART_EXT bin", "SEND 1000",
      "<bytes>" + std::string(10, 'a') + zeros, "SELECT contributionId 12"};
  for (int i = 0; i < 100 && fake.Units(0).size() < want.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake.Units(0), want);
  EXPECT_TRUE(pl_Lists().parts->empty());

  // An update: references added and removed, every kind of part.
  window_.status.clear();
  Client::afterFileSize = nullptr;
  auto del = NewPart("d", "txt", "");
  del->values[ClientConst::PA_PID] = "31";
  del->act = ClientConst::C_DEL;
  auto upp = NewPart("renamed", "txt", "");
  upp->values[ClientConst::PA_PID] = "32";
  upp->act = ClientConst::C_UPP;
  *pl_Lists().parts = {del, upp, NewPart("n", "txt", File("n.txt", "N"))};
  size_t before = fake.Units(0).size();
  Client::updateContribution(12, "c", 5, 7, {3, 4}, {8}, "new");
  ASSERT_EQ(window_.updated.size(), 1u);
  auto units = fake.Units(0);
  std::vector<std::string> got(units.begin() + long(before), units.end());
  std::vector<std::string> wantUpdate = {
      "MEETING 5", "UPDATE 12", "PARENT 7", "<string>TEXT new", "REFERS 3", "REFERS 4", "REFERS_DEL 8",
      "PART_DEL 31", "PART_UPD 32", "TYPE text/plain", "PART_NAME renamed", "PART_EXT txt",
      "PART 12", "TYPE text/plain", "PART_NAME n", "PART_EXT txt", "SEND 1", "<bytes>N",
      "SELECT contributionId 12"};
  EXPECT_EQ(got, wantUpdate);
}

TEST_F(ClientTest, KeyZeroMeansNotStored) {
  plt_FakeServer fake([](int, const std::string& u) {
    if (u.rfind("<string>DESC", 0) == 0) return std::string("0\r\n7\r\n");
    if (u.rfind("<string>TEXT", 0) == 0) return std::string("0\r\n");
    return plt_FakeServer::Usual(u);
  });
  ASSERT_TRUE(Client::connectToServer("127.0.0.1", fake.port()));
  ASSERT_EQ(Client::login("ann", "pw"), 6);
  EXPECT_EQ(Client::newMeeting("m", "l", "s", "e", "d"), 8);
  EXPECT_TRUE(window_.added.empty());
  pl_Lists().parts->push_back(NewPart("a", "txt", File("a.txt", "AAA")));
  Client::newContribution("c", 5, 1, {3}, "a");
  EXPECT_TRUE(window_.newOnes.empty());
  EXPECT_NE(window_.LastStatus().find("did not store"), std::string::npos);
  // Still in step.
  EXPECT_EQ(Client::selMimeTypes().size(), 1u);
  auto units = fake.Units(0);
  EXPECT_EQ(std::count_if(units.begin(), units.end(), [](auto& u) { return u.rfind("SELECT meeting", 0) == 0; }), 0);
  EXPECT_EQ(std::count_if(units.begin(), units.end(), [](auto& u) { return u.rfind("PART", 0) == 0; }), 0);
  EXPECT_TRUE(Has(units, "REFERS "));
  EXPECT_FALSE(Has(units, "REFERS 3"));
  EXPECT_EQ(units.back(), "SELECT types");
  EXPECT_EQ(Client::reconnects(), 0);
}

TEST_F(ClientTest, OutOfStepExchangesConnectAgain) {
  // Connection 0 goes silent after the login; connection 1 answers a key with a text line;
  // connection 2 behaves.
  plt_FakeServer fake([](int conn, const std::string& u) {
    if (u.rfind("USER ", 0) == 0 || u.rfind("PWD ", 0) == 0 || u == "SELECT types")
      return plt_FakeServer::Usual(u);
    if (conn == 0) return std::string();
    if (conn == 1 && u.rfind("<string>TEXT", 0) == 0) return std::string("Unknown client.meeting id\r\n");
    return plt_FakeServer::Usual(u);
  });
  Client::setReplyTimeoutMs(kShortReplyMs);
  ASSERT_TRUE(Client::connectToServer("127.0.0.1", fake.port()));
  ASSERT_EQ(Client::login("ann", "pw"), 6);
  EXPECT_TRUE(Client::selectMeetings().empty());  // silence
  EXPECT_NE(window_.LastStatus().find("did not answer in time"), std::string::npos) << window_.LastStatus();
  EXPECT_TRUE(fake.WaitClosed(0));  // the old connection is closed
  ASSERT_EQ(fake.Connections(), 2);
  EXPECT_EQ(fake.Units(1), (std::vector<std::string>{"USER ann", "PWD pw", "SELECT types"}));
  EXPECT_EQ(Client::selectMeetings().size(), 1u);  // the next request works

  Client::newContribution("c", 99, 1, {}, "a");
  EXPECT_NE(window_.LastStatus().find("is not a number"), std::string::npos) << window_.LastStatus();
  EXPECT_TRUE(window_.newOnes.empty());
  ASSERT_EQ(fake.Connections(), 3);
  EXPECT_TRUE(fake.WaitClosed(1));
  EXPECT_EQ(Client::reconnects(), 2);
  EXPECT_EQ(Client::selMimeTypes().size(), 1u);
}

TEST_F(ClientTest, DeleteAnswers) {
  plt_FakeServer fake([](int, const std::string& u) {
    if (u == "CONT_DEL 7") return std::string("0\r\n");
    return plt_FakeServer::Usual(u);
  });
  ASSERT_TRUE(Client::connectToServer("127.0.0.1", fake.port()));
  ASSERT_EQ(Client::login("ann", "pw"), 6);
  EXPECT_EQ(Client::deleteContribution(7), 0);
  EXPECT_EQ(window_.LastStatus(), "Contribution could not be deleted because of dependencies.");
  EXPECT_EQ(Client::deleteContribution(8), 1);
  EXPECT_EQ(window_.LastStatus(), "Contribution successfully deleted.");
  Client::newContribution("  ", 5, 1, {}, "a");  // no name: nothing sent
  EXPECT_EQ(fake.Units(0), (std::vector<std::string>{"USER ann", "PWD pw", "CONT_DEL 7", "CONT_DEL 8"}));
}

TEST_F(ClientTest, ConnectFailuresAndPorts) {
  EXPECT_FALSE(Client::connectToServer("127.0.0.1", 0));
  EXPECT_FALSE(window_.LastStatus().empty());
  EXPECT_FALSE(Client::connectToServer("no-such-host.invalid", 3000));
  EXPECT_NE(window_.LastStatus().find("Unknown host"), std::string::npos);
  EXPECT_EQ(IniFile::parsePort("abc"), 0);
  EXPECT_EQ(Client::login("a", "b"), 0);
  EXPECT_FALSE(Client::connected());
  EXPECT_EQ(Client::updateMeeting(2, 1, "m", "l", "s", "e", "d"), 0);  // sends nothing
}

}  // namespace
}  // namespace vtr::parlando
