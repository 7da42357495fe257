// security_test.cpp - access lists (anchoring, alternation, negation, long and broken
// items), the user-id range and its check, included rulebooks in the model, reuse of
// agents under a client's identity only by the same uid.
#include "broker/security.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "broker/agents.h"
#include "broker/rulebook.h"
#include "util/testing/temp_dir.h"
#include "wire/broker_records.h"

namespace vtr {
namespace {

TEST(SecurityAccessList, Table) {
  const std::string longItem(300, 'a');
  const std::string nineGroups = "(a)(b)(c)(d)(e)(f)(g)(h)(i)";
  struct Case {
    std::string list;
    const char* value;
    int admitted;
  } cases[] = {
      {"ALICE", "alice", 1},                          // compared in lower case
      {"alice", "ALICE", 1},
      {"adminpc", "adminpc.example", 0},             // anchored at both ends
      {"localhost|adminpc", "localhost", 1},
      {"localhost|adminpc", "adminpc", 1},
      {"localhost|adminpc", "localhost.evil.net", 0},  // the alternation stays anchored
      {"localhost|adminpc", "x-adminpc", 0},
      {"!bob,.*", "bob", 0},
      {"!bob,.*", "carol", 1},
      {".*,!bob", "bob", 1},  // the first match decides
      {"a(b,alice", "alice", 1},                     // a broken item is skipped
      {nineGroups + ",abcdefghi", "abcdefghi", 1},   // nine groups + the anchor's: skipped
      {nineGroups, "abcdefghi", 0},
      {longItem, longItem.c_str(), 1},               // no length limit
      {"", "alice", 0},
      {"bob", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchPatternList(c.list.c_str(), c.value), c.admitted)
        << c.list.substr(0, 40) << " / " << c.value;
  EXPECT_EQ(MatchPatternList(nullptr, "alice"), 0);
}

TEST(SecurityUidRange, ParseAndAdmit) {
  struct Case {
    const char* text;
    bool valid;
    int64_t lowest, highest;
  } cases[] = {
      {"1000,60000", true, 1000, 60000},
      {" 0 , 65535 ", true, 0, 65535},
      {"4242,4242", true, 4242, 4242},
      {"1000", false, -1, -1},
      {"abc,10", false, -1, -1},  // not 0..10
      {"10,5", false, -1, -1},
      {"-1,10", false, -1, -1},
      {"+5,10", false, -1, -1},
      {"1,2,3", false, -1, -1},
      {"0,4294967295", false, -1, -1},  // (uid_t)-1 is no uid
      {"0,4294967294", true, 0, 4294967294},
      {"0,99999999999999999999", false, -1, -1},
      {"", false, -1, -1},
  };
  for (const Case& c : cases) {
    UidRange r;
    EXPECT_EQ(ParseUidRange(c.text, &r), c.valid) << c.text;
    EXPECT_TRUE(r.given);
    EXPECT_EQ(r.lowest, c.lowest) << c.text;
    EXPECT_EQ(r.highest, c.highest) << c.text;
  }
  UidRange none;  // no key
  UidRange invalid;
  ParseUidRange("1000", &invalid);
  UidRange fromZero;
  ParseUidRange("0,65535", &fromZero);
  UidRange users;
  ParseUidRange("1000,60000", &users);
  struct Admit {
    const UidRange* range;
    uid_t uid;
    int allowed;
  } admits[] = {
      {&none, 0, 0},      {&none, 4242, 1},     {&none, 65534, 1},
      {&invalid, 4242, 0}, {&invalid, 0, 0},    {&fromZero, 0, 1},
      {&fromZero, 4242, 1}, {&users, 999, 0},   {&users, 1000, 1},
      {&users, 60000, 1}, {&users, 60001, 0},   {&users, 0, 0},
      {&users, static_cast<uid_t>(-1), 0},
  };
  for (const Admit& a : admits)
    EXPECT_EQ(UserIdAllowed(*a.range, a.uid), a.allowed) << a.uid;
}

TEST(SecurityUidRange, OnlyLoggedOnIdentitiesAreChecked) {
  const UidRange saved = ProgramUidRange();
  UidRange invalid;
  ParseUidRange("x", &invalid);
  SetProgramUidRange(invalid);
  AgentSection section;
  BrokerConnectRequest rq{};
  LogonIdentity broker;
  InitStartupIdentity(&broker);
  EXPECT_EQ(UserIdCheck(section, rq, broker), 0);  // the broker's own, root included
  LogonIdentity client;
  client.loggedOn = true;
  client.uid = 4242;
  EXPECT_EQ(UserIdCheck(section, rq, client), -1);
  SetProgramUidRange(UidRange{});
  EXPECT_EQ(UserIdCheck(section, rq, client), 0);
  client.uid = 0;
  EXPECT_EQ(UserIdCheck(section, rq, client), -1);
  SetProgramUidRange(saved);
}

TEST(SecurityIdentity, OwnNameAndSpawnIdentity) {
  LogonIdentity self;
  InitStartupIdentity(&self);
  EXPECT_EQ(self.uid, ::geteuid());
  EXPECT_FALSE(self.user.empty());
  EXPECT_LE(CurrentUserName().size(), kUserNameMax);
  EXPECT_EQ(SpawnIdentityOf(self), nullptr);  // created normally
  LogonIdentity client;
  client.loggedOn = true;
  client.uid = 4242;
  client.gid = 4242;
  client.token = SpawnIdentity{4242, 4242, {4242}};
  ASSERT_EQ(SpawnIdentityOf(client), &client.token);
  EXPECT_EQ(IsAdministrator(client), 0);
  client.uid = 0;
  EXPECT_EQ(IsAdministrator(client), 1);
}

using IncludeTest = test::TempDirTest;

TEST_F(IncludeTest, AddsAliasesRulesAndNamedSectionsOnly) {
  const std::string deeper = Write("deeper.ini", "[Mapping Rules]\ndeep:*:*:*:*:*:* = accept D\n");
  const std::string included = Write(
      "more.ini", "[Security]\nIncludeRulebook = " + deeper +
                      "\n[User Aliases]\nALICE = alice\n[Mapping Rules]\n"
                      "two:*:*:*:*:*:* = accept Two\nnope:*:*:*:*:*:* = reject go away\n"
                      "[Two]\nProgram = two_agent\nPassword = inc-secret\n"
                      "[Unused]\nProgram = unused_agent\n");
  Rulebook book;
  IniReader* main = nullptr;
  const std::string mainPath =
      Write("main.ini", "[Mapping Rules]\none:*:*:*:*:*:* = accept One\n[One]\nProgram = one\n");
  ASSERT_EQ(ini_Open(&main, mainPath.c_str()), 0);
  LoadRulebookModel(book, main, false);
  ini_Close(main);
  ASSERT_EQ(IncludeRulebookFile(book, included.c_str()), 0);
  EXPECT_EQ(book.mappings.size(), 3u);  // its own include is not followed
  EXPECT_EQ(book.aliases[ALIAS_USER].size(), 1u);
  ASSERT_NE(book.FindSection("Two"), nullptr);
  EXPECT_EQ(*book.FindSection("Two")->program, "two_agent");
  EXPECT_EQ(book.FindSection("Unused"), nullptr);
  EXPECT_EQ(book.FindSection("D"), nullptr);
  EXPECT_EQ(IncludeRulebookFile(book, (dir_ + "/missing.ini").c_str()), -1);
  EXPECT_EQ(book.mappings.size(), 3u);
}

TEST(SecurityReuse, OpsysLoginReusesOnlyForTheSameUid) {
  ResetAgentBook();
  AgentSection section;
  section.name = "S";
  ASSERT_EQ(ParseReuseRule(section, "always"), 0);
  section.flags |= AGENT_OPSYSLOGIN;
  AgentRecord* agent = AgentAdd("S", 1234, 5);
  agent->uid = 4242;
  ConnValues v;
  v.user = "shared";  // a User Alias maps two users to one text
  uint32_t id = 0;
  ASSERT_NE(ConnCreate(agent, v, &id), nullptr);
  BrokerConnectRequest rq{};
  rq.user = const_cast<char*>("shared");
  EXPECT_EQ(FindReusableAgent(section, rq, 4242), agent);
  EXPECT_EQ(FindReusableAgent(section, rq, 4243), nullptr);
  section.flags &= static_cast<uint16_t>(~AGENT_OPSYSLOGIN);
  EXPECT_EQ(FindReusableAgent(section, rq, 4243), agent);  // the broker's identity: the rule
  ResetAgentBook();
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

// The ServiceUser setting: a user account whose uid ValidUidRange admits; without it the
// broker's own identity; a name that is no account, root under the default range, or another
// user for a broker that cannot change identity stop the start.
TEST(SecurityServiceUser, NamesAnAdmittedAccountOrStopsTheStart) {
  const UidRange saved = ProgramUidRange();
  SetProgramUidRange(UidRange{});
  LogonIdentity self;
  InitStartupIdentity(&self);
  LogonIdentity agents;
  SetServiceUser("");
  EXPECT_EQ(ServiceIdentity(self, &agents), 0);
  EXPECT_FALSE(agents.loggedOn);
  EXPECT_EQ(agents.uid, self.uid);
  SetServiceUser("no-such-user-vtr");
  EXPECT_EQ(ServiceIdentity(self, &agents), -1);
  SetServiceUser("root");  // uid 0: not admitted without a range that starts at 0
  EXPECT_EQ(ServiceIdentity(self, &agents), -1);
  SetServiceUser("nobody");
  const bool canChange = ::geteuid() == 0;
  EXPECT_EQ(ServiceIdentity(self, &agents), canChange ? 0 : -1);
  if (canChange) {
    EXPECT_TRUE(agents.loggedOn);
    EXPECT_EQ(agents.uid, 65534u);
    EXPECT_EQ(agents.token.uid, 65534u);
    EXPECT_NE(SpawnIdentityOf(agents), nullptr);
  }
  SetServiceUser("");
  SetProgramUidRange(saved);
}

}  // namespace
}  // namespace vtr
