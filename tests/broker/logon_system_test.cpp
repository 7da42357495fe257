// logon_system_test.cpp - the broker's [Security] section and operating-system logon end to
// end: the real vtrbroker (as root) under pam_wrapper and nss_wrapper with a PAM service of
// pam_matrix lines and passwd/group files of the test, the scripted agent started under the
// client's uid (read back from /proc), refusals with their reasons, the uid range, reuse
// only for the same uid, the network-only rulebook copy; and one real local user, made by
// the test and removed after it, logged on through pam_unix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "broker_harness.h"
#include "platform/testing/logon_fixture.h"
#include "util/env.h"

namespace vtr {
namespace bt {
namespace {

constexpr const char* kAlicePw = "Alice-Pw-4242";
constexpr const char* kBobPw = "Bob-Pw-4243";
constexpr const char* kToorPw = "Toor-Pw-0";
constexpr const char* kOddPw = "Odd-Pw-4245";
constexpr const char* kBadLogin = "invalid username/password";
constexpr uid_t kAlice = 4242, kBob = 4243, kStaffGid = 5000;

// One line of /proc/<pid>/status ("Uid:", "Gid:", "Groups:"), the words after the name.
std::vector<std::string> StatusWords(pid_t pid, const std::string& field) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) != 0) continue;
    std::istringstream words(line.substr(field.size()));
    std::vector<std::string> out;
    std::string w;
    while (words >> w) out.push_back(w);
    return out;
  }
  return {};
}

std::string EnvironOf(pid_t pid, const std::string& name) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  std::istringstream in(text);
  std::string entry;
  while (std::getline(in, entry, '\0'))
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return "";
}

std::string LogonSection(const std::string& marker, const std::string& extra = "") {
  return "[Logon]\nProgram = " + ProgramPath("fake_agent") +
         "\nOpsysLogin = yes\nEnvironment = Logon\n" + extra +
         "\n\n[Environment Logon]\nFAKE_AGENT_MARKER = " + marker +
         "\n\n[Unused]\nProgram = unused\nPassword = section-secret-Pw\n\n";
}

// pam_wrapper copies each program's service folder into a temporary folder it picks from a
// few names that every program on the machine shares (/tmp/pam.X, with the pid of its
// program); two programs that start at the same moment can land in one folder and each
// read the service file the other copied last. Whether the broker's copy is its own: a
// folder names its pid and holds our text of the service.
bool PamCopyIsOwn(pid_t pid, const std::string& service, const std::string& text) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    const std::string dir = entry.path().string();
    if (dir.size() != std::string("/tmp/pam.X").size() || dir.rfind("/tmp/pam.", 0) != 0)
      continue;
    std::string owner = ReadFile(dir + "/pid");
    while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' ')) owner.pop_back();
    if (owner == std::to_string(pid)) return ReadFile(dir + "/" + service) == text;
  }
  return false;
}

// The folders of programs that were killed stay behind; once every name is taken, a
// program under pam_wrapper ends at its start (an agent that runs as the client cannot
// clear root's leftovers). Removes those whose pid names no live process (the tests run as
// root); a folder without its pid yet is being made and stays.
void RemoveStalePamFolders() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    const std::string dir = entry.path().string();
    if (dir.size() != std::string("/tmp/pam.X").size() || dir.rfind("/tmp/pam.", 0) != 0)
      continue;
    const std::string owner = ReadFile(dir + "/pid");
    char* end = nullptr;
    const long pid = std::strtol(owner.c_str(), &end, 10);
    if (owner.empty() || end == owner.c_str() || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(dir, ec);
  }
}

class LogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the operating-system logon tests run as root";
    Fresh();
  }
  // A new broker fixture folder with the accounts.
  void Fresh() {
    client_.Close();
    broker_ = std::make_unique<Broker>();
    // The agents run as other users: the folder must be open to them, the marker writable.
    ASSERT_EQ(::chmod(broker_->Dir().c_str(), 0711), 0);
    WriteFile(broker_->Marker(), "");
    ASSERT_EQ(::chmod(broker_->Marker().c_str(), 0666), 0);
    logonDir_ = broker_->Dir() + "/logon";
    // The agents inherit the wrappers, which read these files as the client.
    ASSERT_EQ(::mkdir(logonDir_.c_str(), 0755), 0);
    files_ = std::make_unique<testing_logon::LogonFiles>(logonDir_);
    files_->AddUser("alice", kAlice, kAlice, kAlicePw, "vtrbroker");
    files_->AddUser("bob", kBob, kBob, kBobPw, "vtrbroker");
    files_->AddUser("toor", 0, 0, kToorPw, "vtrbroker");
    files_->AddUser("oddgid", 4245, static_cast<gid_t>(-1), kOddPw, "vtrbroker");
    files_->AddGroup("alice", kAlice);
    files_->AddGroup("bob", kBob);
    files_->AddGroup("vtrstaff", kStaffGid, "alice");
  }
  // Starts the broker under the wrappers with [Security] lines (StartupBy etc. added). Its
  // PAM service is the same text in every test (see SharedMatrixStack): what differs is the
  // password file its environment names.
  bool StartBroker(const std::string& security = "", const std::string& extraSections = "") {
    files_->Service("vtrbroker", testing_logon::LogonFiles::SharedMatrixStack());
    files_->Write();
    broker_->EditEnvironment([this](std::vector<std::string>& env) {
      files_->Apply(env);
      ut_EnvSet(env, "VTR_RUN_DIR", (broker_->Dir() + "/run").c_str());
    });
    Rulebook book;
    book.security = "StartupBy = root\nShutdownFrom = localhost,127\\.0\\.0\\.1\nShutdownBy = root\n" +
                    security;
    book.mappings = "test = accept Logon\n";
    book.sections = LogonSection(broker_->Marker(), "ReUse = always") + extraSections;
    if (!StartWithOwnPamCopy(book, testing_logon::LogonFiles::SharedMatrixStack())) return false;
    ::chmod(broker_->RulebookPath().c_str(), 0600);
    return client_.Open(broker_->UdpPort());
  }
  // Starts the broker until its PAM copy is its own (a few tries; see PamCopyIsOwn).
  bool StartWithOwnPamCopy(const Rulebook& book, const std::string& serviceText) {
    RemoveStalePamFolders();
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!broker_->Start(book)) return false;
      if (PamCopyIsOwn(broker_->Pid(), "vtrbroker", serviceText)) return true;
      std::fprintf(stderr, "the broker's PAM folder is shared with another program; again\n");
      broker_->Stop(SIGTERM);
    }
    return false;
  }
  ConnectOutcome ConnectAs(const std::string& user, const std::string& password) {
    ConnectRequest rq;
    rq.user = user;
    rq.password = password;
    return client_.Connect(rq);
  }
  std::vector<pid_t> Started() const { return PidsInMarker(broker_->Marker(), "started"); }
  void ExpectNoPasswordLogged() const {
    const std::string log = broker_->Log() + broker_->Output();
    for (const char* pw : {kAlicePw, kBobPw, kToorPw, kOddPw, "section-secret-Pw"})
      EXPECT_EQ(log.find(pw), std::string::npos) << "a password reached the log: " << pw;
  }

  std::unique_ptr<Broker> broker_;
  Client client_;
  std::string logonDir_;
  std::unique_ptr<testing_logon::LogonFiles> files_;
};

TEST_F(LogonTest, AgentRunsUnderTheClientsIdentityWithTheNetworkCopy) {
  ASSERT_TRUE(StartBroker()) << broker_->Output() << broker_->Log();
  ConnectOutcome c = ConnectAs("alice", kAlicePw);
  ASSERT_EQ(c.status, 0) << c.message << "\n" << broker_->Log();
  ASSERT_EQ(Started().size(), 1u);
  const pid_t agent = Started()[0];
  EXPECT_EQ(StatusWords(agent, "Uid:"), (std::vector<std::string>(4, "4242")));
  EXPECT_EQ(StatusWords(agent, "Gid:"), (std::vector<std::string>(4, "4242")));
  const std::vector<std::string> groups = StatusWords(agent, "Groups:");
  EXPECT_EQ(std::set<std::string>(groups.begin(), groups.end()),
            (std::set<std::string>{"4242", "5000"}));
  EXPECT_TRUE(broker_->WaitLog("OpsysLogin(")) << broker_->Log();
  EXPECT_NE(broker_->Log().find("\\alice) verified"), std::string::npos);
  EXPECT_NE(broker_->Log().find("creating process with identity alice"), std::string::npos);

  // Its rulebook is a copy of the network sections, its own and private.
  const std::string copy = EnvironOf(agent, "VTRCONFIG");
  EXPECT_EQ(copy, broker_->Dir() + "/run/rulebook-4242.ini");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kAlice);
  EXPECT_EQ(st.st_gid, kAlice);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = ReadFile(copy);
  EXPECT_NE(text.find("[Protocol TCP]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Password"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Security]"), std::string::npos) << text;
  ASSERT_EQ(::stat(broker_->RulebookPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat((broker_->Dir() + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);

  // ReUse = always: bob gets an agent of his own; alice's next connection reuses hers.
  ASSERT_EQ(ConnectAs("bob", kBobPw).status, 0) << broker_->Log();
  ASSERT_EQ(Started().size(), 2u);
  EXPECT_EQ(StatusWords(Started()[1], "Uid:")[0], "4243");
  ASSERT_EQ(ConnectAs("alice", kAlicePw).status, 0);
  EXPECT_EQ(Started().size(), 2u);
  // A reuse logs on again: a wrong password does not reach alice's agent.
  EXPECT_EQ(ConnectAs("alice", "guess").message, kBadLogin);
  ExpectNoPasswordLogged();
  EXPECT_EQ(broker_->Stop(SIGTERM), 0);
}

TEST_F(LogonTest, RefusalsGiveTheirReasons) {
  ASSERT_TRUE(StartBroker()) << broker_->Output() << broker_->Log();
  struct Row {
    const char* user;
    std::string password;
    const char* logged;  // in the broker's log
  } rows[] = {
      {"alice", "wrong-Pw", "OpsysLogin(alice) refused"},
      {"alice", "", "empty password refused for alice"},
      {"vtrstaff", kAlicePw, "pseudoaccount login rejected for vtrstaff"},
      {"nobody-here", kAlicePw, "no account nobody-here"},
      {"bob", kAlicePw, "OpsysLogin(bob) refused"},
      {"toor", kToorPw, "uid 0 of toor is not admitted by ValidUidRange"},
  };
  for (const Row& r : rows) {
    ConnectOutcome c = ConnectAs(r.user, r.password);
    ASSERT_TRUE(c.called) << r.user;
    EXPECT_NE(c.status, 0) << r.user;
    EXPECT_EQ(c.message, kBadLogin) << r.user;
    // Logged before the answer went out.
    EXPECT_NE(broker_->Log().find(r.logged), std::string::npos) << r.logged << "\n"
                                                                << broker_->Log();
  }
  EXPECT_TRUE(Started().empty());
  // A gid the kernel refuses fails the start in the child: no agent, never the broker's
  // own identity in its place.
  ConnectOutcome odd = ConnectAs("oddgid", kOddPw);
  EXPECT_EQ(odd.message,
            "unable to start the requested database agent: the broker could not run its program") << broker_->Log();
  EXPECT_NE(broker_->Log().find("at identity"), std::string::npos) << broker_->Log();
  EXPECT_TRUE(Started().empty());
  ExpectNoPasswordLogged();
}

// pam_matrix's account step admits a user only for the services its entry names: carol's
// password is right, her entry is for another service.
TEST_F(LogonTest, AccountStepRefusesAlthoughThePasswordIsRight) {
  files_->AddUser("carol", 4246, 4246, "Carol-Pw-4246", "another-service");
  ASSERT_TRUE(StartBroker()) << broker_->Output();
  EXPECT_EQ(ConnectAs("carol", "Carol-Pw-4246").message, kBadLogin);
  EXPECT_TRUE(broker_->WaitLog("OpsysLogin(carol) refused: Permission denied")) << broker_->Log();
  EXPECT_EQ(broker_->Log().find("carol) verified"), std::string::npos) << broker_->Log();
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(ConnectAs("alice", kAlicePw).status, 0) << broker_->Log();  // the stack admits
}

TEST_F(LogonTest, UidRangeDecides) {
  struct Row {
    const char* range;
    bool warned;
    bool aliceAdmitted, toorAdmitted;
  } rows[] = {
      {"0,65535", false, true, true},
      {"4000,5000", false, true, false},
      {"4243,5000", false, false, false},
      {"1000", true, false, false},
      {"abc,10", true, false, false},
      {"10,5", true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.range);
    ASSERT_TRUE(StartBroker(std::string("ValidUidRange = ") + r.range + "\n"))
        << broker_->Output() << broker_->Log();
    const std::string log = broker_->Log();
    EXPECT_EQ(log.find("warning: invalid 'ValidUidRange' parameter") != std::string::npos,
              r.warned);
    EXPECT_EQ(log.find("  OpSysLogin will be disabled") != std::string::npos, r.warned);
    EXPECT_EQ(ConnectAs("alice", kAlicePw).status == 0, r.aliceAdmitted) << broker_->Log();
    EXPECT_EQ(ConnectAs("toor", kToorPw).status == 0, r.toorAdmitted) << broker_->Log();
    EXPECT_EQ(broker_->Stop(SIGTERM), 0);
    Fresh();
  }
}

TEST_F(LogonTest, UserAliasesCannotShareAnAgentBetweenUsers) {
  // One text for both users, and reuse always.
  ASSERT_TRUE(StartBroker("", "[User Aliases]\nalice|bob = shared\n")) << broker_->Output();
  ASSERT_EQ(ConnectAs("alice", kAlicePw).status, 0) << broker_->Log();
  ASSERT_EQ(ConnectAs("bob", kBobPw).status, 0) << broker_->Log();
  ControlOutcome info = client_.GetInfo(2 | 4);
  ASSERT_EQ(info.agents.size(), 2u) << broker_->Log();
  for (const AgentListing& a : info.agents) EXPECT_EQ(a.users, (std::vector<std::string>{"shared"}));
  EXPECT_NE(StatusWords(info.agents[0].pid, "Uid:")[0], StatusWords(info.agents[1].pid, "Uid:")[0]);
}

// ---- [Security] without the logon ----------------------------------------------------------

class SecuritySectionTest : public ::testing::Test {
 protected:
  Broker broker_;
};

TEST_F(SecuritySectionTest, ShutdownFromAloneRefusesTheStop) {
  Rulebook book;
  book.security = "StartupBy = " + UserName() + "\nShutdownFrom = .*\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output();
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ControlOutcome stop = client.Command(0, 2, UserName());
  EXPECT_EQ(stop.status, 66);
  EXPECT_EQ(stop.message, "You are not authorized to initiate shutdown");
  EXPECT_EQ(broker_.WaitExit(200), -1);
}

TEST_F(SecuritySectionTest, IncludedRulebooksAndTheTrace) {
  const std::string included = broker_.Dir() + "/more.ini";
  WriteFile(included, "[Security]\nIncludeRulebook = " + broker_.Dir() +
                          "/not-followed.ini\n[Mapping Rules]\nmore = accept More\n"
                          "[More]\nProgram = " + ProgramPath("fake_agent") +
                          "\nEnvironment = More\nPassword = included-secret-Pw\n"
                          "[Other]\nProgram = x\n");
  const std::string trace = broker_.Dir() + "/trace.txt";
  Rulebook book;
  book.security = "StartupBy = " + UserName() + "\nIncludeRulebook = " + included +
                  "\nTraceRulebook = " + trace + "\n";
  book.sections = "[Environment More]\nFAKE_AGENT_MARKER = " + broker_.Marker() + "\n";
  ASSERT_TRUE(broker_.Start(book)) << broker_.Output() << broker_.Log();
  EXPECT_TRUE(broker_.WaitLog("including rulebook " + included));
  const std::string text = ReadFile(trace);
  EXPECT_NE(text.find("more"), std::string::npos) << text;
  EXPECT_NE(text.find("[More]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Other]"), std::string::npos) << text;
  EXPECT_EQ(text.find("included-secret-Pw"), std::string::npos) << text;
  EXPECT_EQ(broker_.Log().find("not-followed"), std::string::npos);
  Client client;
  ASSERT_TRUE(client.Open(broker_.UdpPort()));
  ConnectRequest rq;
  rq.domain = "more";
  EXPECT_EQ(client.Connect(rq).status, 0) << broker_.Log();
}

TEST_F(SecuritySectionTest, IncludeThatCannotBeOpenedStopsTheStart) {
  Rulebook book;
  book.security = "StartupBy = " + UserName() + "\nIncludeRulebook = " + broker_.Dir() +
                  "/missing.ini\n";
  ASSERT_TRUE(broker_.Start(book, 5, {}, false));
  EXPECT_EQ(broker_.WaitExit(10000), 1);
  EXPECT_NE((broker_.Output() + broker_.Log()).find("unable to include rulebook " + broker_.Dir() +
                                                    "/missing.ini"),
            std::string::npos)
      << broker_.Output();
}

// ---- a real local user ---------------------------------------------------------------------

// A local account made with useradd and removed with userdel at the end.
class LocalUser {
 public:
  LocalUser(const std::string& name, const std::string& password) : name_(name) {
    std::system(("userdel -f " + name_ + " >/dev/null 2>&1").c_str());
    made_ = std::system(("useradd -M -s /usr/sbin/nologin " + name_).c_str()) == 0 &&
            std::system(("echo '" + name_ + ":" + password + "' | chpasswd").c_str()) == 0;
  }
  ~LocalUser() { std::system(("userdel -f " + name_ + " >/dev/null 2>&1").c_str()); }
  bool Made() const { return made_; }
  bool Lock() const { return std::system(("usermod -L " + name_).c_str()) == 0; }
  uid_t Uid() const {
    std::istringstream in(ReadFile("/etc/passwd"));
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(name_ + ":x:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(name_.size() + 3)));
    return static_cast<uid_t>(-1);
  }

 private:
  std::string name_;
  bool made_ = false;
};

TEST_F(LogonTest, RealLocalUserThroughPamUnix) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "pam_unix under pam_wrapper cannot run in the sanitizer build (see "
                  "tests/allowed-skips.txt); the plain build runs this test";
#endif
  const std::string name = "vtrlogon" + std::to_string(::getpid() % 100000);
  const std::string password = "Real-Pw-" + std::to_string(::getpid());
  LocalUser user(name, password);
  ASSERT_TRUE(user.Made());
  const uid_t uid = user.Uid();
  ASSERT_NE(uid, static_cast<uid_t>(-1));
  // The real account database and pam_unix; only the service's folder is the test's.
  const std::string unixStack = "auth required " VTR_PAM_MODULE_DIR "/pam_unix.so\n"
                                "account required " VTR_PAM_MODULE_DIR "/pam_unix.so\n";
  files_->Service("vtrbroker", unixStack);
  files_->Write();
  broker_->EditEnvironment([this](std::vector<std::string>& env) {
    files_->Apply(env, false);
    ut_EnvSet(env, "VTR_RUN_DIR", (broker_->Dir() + "/run").c_str());
  });
  Rulebook book;
  book.security = "StartupBy = root\n";
  book.mappings = "test = accept Logon\n";
  book.sections = LogonSection(broker_->Marker(), "ReUse = never");
  ASSERT_TRUE(StartWithOwnPamCopy(book, unixStack)) << broker_->Output();
  ASSERT_TRUE(client_.Open(broker_->UdpPort()));
  EXPECT_EQ(ConnectAs(name, "not-" + password).message, kBadLogin);
  ConnectOutcome c = ConnectAs(name, password);
  ASSERT_EQ(c.status, 0) << c.message << "\n" << broker_->Log();
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_EQ(StatusWords(Started()[0], "Uid:")[0], std::to_string(uid));
  ASSERT_TRUE(user.Lock());
  EXPECT_EQ(ConnectAs(name, password).message, kBadLogin);
  EXPECT_EQ(Started().size(), 1u);
  EXPECT_EQ((broker_->Log() + broker_->Output()).find(password), std::string::npos);
}

}  // namespace
}  // namespace bt
}  // namespace vtr
