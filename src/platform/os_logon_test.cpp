// os_logon_test.cpp - the PAM conversation, account lookups (a name that is only a group),
// the administrator test, the identity-change test, and the PAM check itself run by
// vtr_pam_probe under pam_wrapper with pam_matrix, pam_chatty and pam_deny stacks.
#include "platform/os_logon.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "platform/testing/logon_fixture.h"
#include "util/env.h"
#include "util/timeout.h"

namespace vtr {
namespace {

// Checks the logon layer at two levels. The conversation, the lookups and the administrator and
// identity tests are called directly in this process, against the host's own account database
// where one is needed. The full password check runs in a separate probe program, with the password
// written to its input and the verdict read from its output and exit code. Each of those tests
// builds its own temporary directory of users and service stacks and removes it afterwards.
constexpr int64_t kProbeMs = 20000;
constexpr const char* kPassword = "Pw-of-alice-9";

TEST(PamConversationTest, AnswersEachPromptKind) {
  std::vector<std::string> notes;
  PamAnswers answers{"alice", kPassword, [&](const char* t) { notes.push_back(t); }};
  pam_message off{PAM_PROMPT_ECHO_OFF, "Password: "};
  pam_message on{PAM_PROMPT_ECHO_ON, "login: "};
  pam_message info{PAM_TEXT_INFO, "last login yesterday"};
  pam_message error{PAM_ERROR_MSG, "account expires soon"};
  const pam_message* messages[] = {&off, &on, &info, &error};
  pam_response* responses = nullptr;
  ASSERT_EQ(plat_PamConversation(4, messages, &responses, &answers), PAM_SUCCESS);
  ASSERT_NE(responses, nullptr);
  EXPECT_STREQ(responses[0].resp, kPassword);
  EXPECT_STREQ(responses[1].resp, "alice");
  // Text messages still occupy a slot, so the replies stay aligned with the messages by index;
  // their resp is null.
  EXPECT_EQ(responses[2].resp, nullptr);
  EXPECT_EQ(responses[3].resp, nullptr);
  EXPECT_EQ(notes, (std::vector<std::string>{"last login yesterday", "account expires soon"}));
  for (int i = 0; i < 4; ++i) std::free(responses[i].resp);  // as a module frees them
  std::free(responses);
}

// Covers a prompt with no stored answer, an unknown message style, and counts outside the accepted
// range. In each case the whole call fails, with no partial reply.
TEST(PamConversationTest, RefusesWhatItCannotAnswer) {
  PamAnswers noPassword{"alice", nullptr, {}};
  pam_message off{PAM_PROMPT_ECHO_OFF, "Password: "};
  pam_message odd{99, "binary prompt"};
  pam_message info{PAM_TEXT_INFO, "hello"};
  const pam_message* first[] = {&off};
  // The accepted text comes first, so the refusal happens after the response array was allocated
  // and the loop has already passed one message.
  const pam_message* second[] = {&info, &odd};
  // A non-null start value shows that the function itself clears the output when it fails.
  pam_response* responses = reinterpret_cast<pam_response*>(0x1);
  EXPECT_EQ(plat_PamConversation(1, first, &responses, &noPassword), PAM_CONV_ERR);
  EXPECT_EQ(responses, nullptr);
  PamAnswers answers{"alice", kPassword, {}};
  EXPECT_EQ(plat_PamConversation(2, second, &responses, &answers), PAM_CONV_ERR);
  EXPECT_EQ(plat_PamConversation(0, first, &responses, &answers), PAM_CONV_ERR);
  // The array holds one message only, so this call relies on the count being checked before any
  // message is read.
  EXPECT_EQ(plat_PamConversation(PAM_MAX_NUM_MSG + 1, first, &responses, &answers),
            PAM_CONV_ERR);
}

TEST(AccountTest, UserFirstThenGroup) {
  AccountInfo info;
  ASSERT_EQ(plat_LookupAccount("root", &info), AccountKind::kUser);  // root has a group too
  EXPECT_EQ(info.uid, 0u);
  EXPECT_EQ(info.gid, 0u);
  EXPECT_NE(std::find(info.groups.begin(), info.groups.end(), 0u), info.groups.end());
  ASSERT_NE(getgrnam("staff"), nullptr);
  // The same info object is reused, because each lookup resets it before searching.
  EXPECT_EQ(plat_LookupAccount("staff", &info), AccountKind::kGroupOnly);
  EXPECT_EQ(plat_LookupAccount("no-such-account-here", &info), AccountKind::kNone);
  EXPECT_EQ(plat_LookupAccount("", &info), AccountKind::kNone);
  EXPECT_EQ(plat_LookupAccount(nullptr, &info), AccountKind::kNone);
}

TEST(AccountTest, AdministratorIsRootOrInRootOrSudo) {
  const group* sudo = getgrnam("sudo");
  ASSERT_NE(sudo, nullptr);
  const gid_t sudoGid = sudo->gr_gid;
  EXPECT_TRUE(plat_IsAdministrator(0, 0, {}));
  // Membership is shown once through the supplementary list and once, in the next line, through
  // the primary group with an empty list.
  EXPECT_TRUE(plat_IsAdministrator(4242, 4242, {4242, sudoGid}));
  EXPECT_TRUE(plat_IsAdministrator(4242, sudoGid, {}));
  EXPECT_FALSE(plat_IsAdministrator(4242, 4242, {4242, 100}));
}

TEST(AccountTest, IdentityChangeNeedsRootOrBothCapabilities) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  EXPECT_TRUE(plat_CanChangeIdentity());
  // The identity is dropped in a child because the change cannot be undone, and the later tests in
  // this process still need root.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups and gid go before uid: once the uid is no longer 0, the process may not change the
    // other two. Exit code 2 marks a failed drop, 1 a wrong answer and 0 the expected one.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    _exit(plat_CanChangeIdentity() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// vtr_pam_probe under pam_wrapper with the fixture's services.
class PamCheckTest : public ::testing::Test {
 protected:
  // pam_matrix takes a user's entry for one service only: each stack has its own files.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal.
    char templ[] = "/tmp/vtr_pam_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    const std::string deny = "account required " VTR_PAM_MODULE_DIR "/pam_deny.so\n";
    const std::string chatty = "auth optional " VTR_PAM_CHATTY_MODULE " info\n";
    for (const char* service : {"vtrtest", "vtrdeny", "vtrchatty"}) {
      const std::string sub = dir_ + "/" + service;
      ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
      auto files = std::make_unique<testing_logon::LogonFiles>(sub);
      files->AddUser("alice", 4242, 4242, kPassword, service);
      files->AddUser("bob", 4243, 4243, "bobs-Pw", service);
      const std::string name = service;
      // The password step comes from the same matrix lines as elsewhere, so a correct password
      // gets through and the account line alone causes the refusal.
      if (name == "vtrdeny") files->Service(name, files->MatrixAuth() + deny);
      else if (name == "vtrchatty")
        files->Service(name, chatty + files->MatrixAuth() + files->MatrixAccount());
      else files->Service(name);
      files->Write();
      files_[name] = std::move(files);
    }
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup does not turn into a
    // test failure.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Runs the probe; its exit code (-1 when it did not end) and its output.
  int Probe(const char* service, const char* user, const std::string& password,
            std::string* out) {
    int in[2], outPipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the started program. If the child held the
    // write end of its own input, it would never see end of file there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    SpawnRequest rq;
    rq.program = VTR_PAM_PROBE_EXE;
    rq.argv = {rq.program, service, user};
    rq.env = ut_EnvCopy();
    files_.at(service)->Apply(rq.env, false);
    rq.stdinFd = in[0];
    rq.stdoutFd = outPipe[1];
    ChildProcess child;
    int rc = proc_Spawn(rq, &child);
    ::close(in[0]);
    ::close(outPipe[1]);
    // The probe reads one line, so an empty password is sent as a bare newline.
    const std::string line = password + "\n";
    if (rc == 0) {
      // One short line fits in an empty pipe, so this write does not wait for the child to read.
      ssize_t n = ::write(in[1], line.data(), line.size());
      (void)n;
    }
    ::close(in[1]);
    // Output is drained to end of file before the wait, so a child with much to print cannot block
    // on a full pipe while the parent waits for it.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    ::close(outPipe[0]);
    if (rc != 0) return -1;
    ProcessExit exit;
    if (proc_Wait(child.pidfd.Get(), ut_TimeoutMs(kProbeMs), true, &exit) != 0) return -1;
    // Death by signal is reported as -1, which keeps a crash apart from the probe's 1 for a
    // refused check and 2 for wrong usage.
    return exit.signal ? -1 : exit.exitCode;
  }
  std::string dir_;
  std::map<std::string, std::unique_ptr<testing_logon::LogonFiles>> files_;
};

TEST_F(PamCheckTest, PasswordAndAccountDecide) {
  struct Row {
    const char* service;
    const char* user;
    std::string password;
    int exitCode;
  } rows[] = {
      {"vtrtest", "alice", kPassword, 0},
      {"vtrtest", "alice", "wrong", 1},
      {"vtrtest", "alice", "", 1},
      {"vtrtest", "bob", kPassword, 1},       // another user's password
      {"vtrtest", "mallory", kPassword, 1},   // not in the password file
      {"vtrdeny", "alice", kPassword, 1},     // the account step refuses
  };
  // Refusals must exit with exactly 1, so a probe that failed to start, which gives -1, does not
  // pass as a refusal.
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(Probe(r.service, r.user, r.password, &out), r.exitCode)
        << r.service << " " << r.user << ": " << out;
    if (r.exitCode == 0) {
      EXPECT_NE(out.find("rc=0 user=alice"), std::string::npos) << out;
    }
  }
}

TEST_F(PamCheckTest, StackTextsReachTheNoteAndThePasswordDoesNot) {
  std::string out;
  ASSERT_EQ(Probe("vtrchatty", "alice", kPassword, &out), 0) << out;
  // The probe prints this prefix only from its note callback, so finding it shows that a module's
  // text travelled through the conversation.
  EXPECT_NE(out.find("note "), std::string::npos) << out;
  // The search covers the whole output, so the password may appear neither in a note nor in the
  // result line.
  EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
}

}  // namespace
}  // namespace vtr
