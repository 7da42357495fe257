// cv_faults_test.cpp - the meeting server's listener and sessions when the system calls
// under them fail, are interrupted or move fewer bytes: one case a fault, injected through
// the table of platform/os_calls.h into the real server of this process (its store on the
// SQLite ODBC driver), driven by a raw TCP peer on 127.0.0.1 whose own calls go past the
// table. A session meets the fault and answers on in step, or ends with its connection
// closed; a received file is stored whole or not at all; the next client is served; no
// descriptor stays open.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "meeting/convocat/cv_testing.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/testkit.h"

namespace vtr::cv_syscall_faults {
namespace {

using test::OsCall;
using test::OsFaultRule;
using test::OsFaults;

// The file a descriptor of this process names ("" when none).
std::string PathOf(int fd) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// Where a fault goes.
enum class Target : uint8_t {
  kSession,   // the server's calls on a connection (any descriptor but the peer's own)
  kListener,  // the listener's accept
  kKeyFile,   // the write of the key counter (key.ini.tmp)
  kPartFile,  // the write of a received file
};

struct SessionFault {
  const char* name;
  Target target;
  OsCall call;
  int error;        // 0: a short transfer of maxBytes
  size_t maxBytes;
  uint32_t times;   // 0: every call
  bool inStep;      // the session answers on (else it ends and its connection closes)
};

const SessionFault kSessionFaults[] = {
    {"RecvInterrupted", Target::kSession, OsCall::kRecv, EINTR, 0, 3, true},
    {"RecvOneByteAtATime", Target::kSession, OsCall::kRecv, 0, 1, 0, true},
    {"RecvReset", Target::kSession, OsCall::kRecv, ECONNRESET, 0, 1, false},
    {"RecvFails", Target::kSession, OsCall::kRecv, EIO, 0, 1, false},
    {"PollInterrupted", Target::kSession, OsCall::kPoll, EINTR, 0, 3, true},
    {"PollFails", Target::kSession, OsCall::kPoll, ENOMEM, 0, 1, false},
    {"SendInterrupted", Target::kSession, OsCall::kSend, EINTR, 0, 3, true},
    {"SendOneByteAtATime", Target::kSession, OsCall::kSend, 0, 1, 0, true},
    {"SendBrokenPipe", Target::kSession, OsCall::kSend, EPIPE, 0, 1, false},
    {"SendReset", Target::kSession, OsCall::kSend, ECONNRESET, 0, 1, false},
    {"AcceptInterrupted", Target::kListener, OsCall::kAccept, EINTR, 0, 1, true},
    {"AcceptAborted", Target::kListener, OsCall::kAccept, ECONNABORTED, 0, 1, true},
    {"AcceptOutOfDescriptors", Target::kListener, OsCall::kAccept, EMFILE, 0, 1, false},
    {"AcceptOutOfFiles", Target::kListener, OsCall::kAccept, ENFILE, 0, 1, false},
};

void PrintTo(const SessionFault& f, std::ostream* os) { *os << f.name; }

class MeetingFaults : public ::testing::Test {
 protected:
  void Start() {
    srv_.logonIdleMs = 60000;  // bounded reads before the login: the session polls
    std::string why;
    ASSERT_TRUE(srv_.Start(&why)) << why;
    // A whole session first, so that what the server holds for good is open before the
    // count.
    {
      cvt_Peer p;
      ASSERT_TRUE(p.Connect(srv_.server->port()));
      ASSERT_TRUE(p.Login("ann", "pw-ann").has_value());
    }
    ASSERT_TRUE(WaitSessions(0));
    fds_ = Fds();
  }
  // Some thread of this process (the listener) sleeps in accept.
  static bool ListenerWaits() {
    return test::WaitFor(
        [] {
          for (pid_t t : test::OtherThreads()) {
            if (test::BlockedIn(t) == SYS_accept4) return true;
          }
          return false;
        },
        kPeerWaitMs);
  }
  bool WaitSessions(int n) {
    return test::WaitFor([&] { return srv_.server->sessions() == n; }, kPeerWaitMs);
  }
  // A rule for the target; the peer's own descriptor is never one.
  OsFaultRule Rule(Target target, int peerFd) {
    OsFaultRule r;
    switch (target) {
      case Target::kSession:
        r.fd = [peerFd](int fd) { return fd != peerFd && fd > 2; };
        break;
      case Target::kListener:
        break;
      case Target::kKeyFile:
        r.fd = [](int fd) { return PathOf(fd).ends_with("/key.ini.tmp"); };
        break;
      case Target::kPartFile:
        r.fd = [this](int fd) { return PathOf(fd).starts_with(srv_.filesDir + "/"); };
        break;
    }
    return r;
  }
  // The descriptors of this process but the one the key counter keeps on the folder of
  // received files from its first file on.
  int Fds() {
    int n = test::OpenFdCount();
    for (int fd = 0; fd < 1024; ++fd) {
      if (PathOf(fd) == srv_.filesDir) --n;
    }
    return n;
  }
  void ExpectNothingLeft() {
    EXPECT_TRUE(WaitSessions(0));
    EXPECT_TRUE(test::WaitFor([this] { return Fds() == fds_; }, kPeerWaitMs))
        << Fds() << " descriptors, " << fds_ << " before";
  }
  std::vector<std::string> Files() { return cvt_FileNames(srv_.filesDir); }
  // From a login to a part waiting for its file (state 14), in meeting 1.
  static void UpToAFile(cvt_Peer& p) {
    p.Line("meeting 1");
    p.Line("contribution mine");
    p.Line("parent 1");
    p.Counted("text t");
    std::string key = p.ReadLine().value_or("");
    p.Line("refers ");
    p.Line("part " + key);
    p.Line("type text/plain");
    p.Line("part_name notes");
    p.Line("part_ext txt");
  }
  cvt_Console console_;
  cvt_Server srv_;
  int fds_ = 0;
};

class OneSessionFault : public MeetingFaults,
                        public ::testing::WithParamInterface<SessionFault> {};

TEST_P(OneSessionFault, TheSessionAnswersInStepOrEndsAndTheNextIsServed) {
  const SessionFault& f = GetParam();
  Start();
  {
    cvt_Peer p;
    std::optional<OsFaults> faults;
    auto arm = [&] {
      faults.emplace();
      OsFaultRule rule = Rule(f.target, p.fd());
      rule.call = f.call;
      rule.error = f.error;
      rule.maxBytes = f.maxBytes;
      rule.times = f.times;
      faults->Arm(rule);
    };
    if (f.target == Target::kListener) {
      // The listener waits in an accept made before the rules: the connection it takes is
      // served as ever, and the accept after it meets the fault.
      ASSERT_TRUE(ListenerWaits());
      arm();
      cvt_Peer before;
      ASSERT_TRUE(before.Connect(srv_.server->port()));
      EXPECT_EQ(before.Login("ann", "pw-ann"), "6");
    }
    ASSERT_TRUE(p.Connect(srv_.server->port()));
    if (f.target != Target::kListener) arm();
    auto reply = p.Login("ann", "pw-ann");
    EXPECT_GT(faults->Fired(f.call), 0u) << "the fault never came";
    if (f.inStep) {
      EXPECT_EQ(reply, "6");
      p.Line("select types");
      auto types = p.ReadStream();
      ASSERT_FALSE(types.empty());
      EXPECT_EQ(types.back(), "end");
    } else {
      EXPECT_NE(reply, "6");
      EXPECT_TRUE(p.Closed()) << "the session met a dead connection and must end";
    }
  }
  cvt_Peer next;
  ASSERT_TRUE(next.Connect(srv_.server->port()));
  EXPECT_EQ(next.Login("bob", "pw-bob"), "4");
  next.Close();
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(OneFault, OneSessionFault, ::testing::ValuesIn(kSessionFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A received file and the key that names it, when their writes are interrupted, short or
// fail: an interrupted or short write is carried on to the end; a received file that cannot
// be written is not stored (and says so); a key counter that cannot be written, flushed or
// put in place says so, keeps the counter it had and leaves no temporary file, and the file
// is stored all the same under a name no other file has. The session stays in step and
// nothing is left open.
struct FileFault {
  const char* name;
  Target target;  // kKeyFile or kPartFile
  int error;
  size_t maxBytes;
  uint32_t times;
  bool stored;  // the file and its part are stored
  bool named;   // an ERROR on the console says what failed
  OsCall call = OsCall::kWrite;
};

const FileFault kFileFaults[] = {
    {"PartWriteInterrupted", Target::kPartFile, EINTR, 0, 2, true, false},
    {"PartWriteShort", Target::kPartFile, 0, 3, 0, true, false},
    {"PartWriteNoSpace", Target::kPartFile, ENOSPC, 0, 1, false, true},
    {"PartWriteIoError", Target::kPartFile, EIO, 0, 1, false, true},
    {"KeyWriteInterrupted", Target::kKeyFile, EINTR, 0, 1, true, false},
    {"KeyWriteShort", Target::kKeyFile, 0, 1, 0, true, false},
    {"KeyWriteNoSpace", Target::kKeyFile, ENOSPC, 0, 1, true, true},
    {"KeyWriteIoError", Target::kKeyFile, EIO, 0, 1, true, true},
    {"KeyFlushFails", Target::kKeyFile, EIO, 0, 1, true, true, OsCall::kFsync},
    {"KeyRenameFails", Target::kKeyFile, EIO, 0, 1, true, true, OsCall::kRename},
};

void PrintTo(const FileFault& f, std::ostream* os) { *os << f.name; }

class OneFileFault : public MeetingFaults, public ::testing::WithParamInterface<FileFault> {};

TEST_P(OneFileFault, TheFileIsStoredWholeOrNotAtAllAndTheSessionStaysInStep) {
  const FileFault& f = GetParam();
  Start();
  const std::string bytes(5000, 'q');
  {
    cvt_Peer p;
    ASSERT_TRUE(p.Connect(srv_.server->port()));
    ASSERT_EQ(p.Login("ann", "pw-ann"), "6");
    UpToAFile(p);
    OsFaults faults;
    OsFaultRule rule = Rule(f.target, p.fd());
    rule.call = f.call;
    if (f.call == OsCall::kRename) rule.fd = nullptr;  // no descriptor: the server's only rename
    rule.error = f.error;
    rule.maxBytes = f.maxBytes;
    rule.times = f.times;
    faults.Arm(rule);
    p.Send("send " + std::to_string(bytes.size()) + "\r\n" + bytes);
    p.Line("meeting 999");
    // The bytes of the file were taken whole either way: the line after them is a command.
    EXPECT_EQ(p.ReadLine(), "Unknown client.meeting id");
    EXPECT_GT(faults.Fired(f.call), 0u) << "the fault never came";
  }
  ExpectNothingLeft();
  std::vector<std::string> files = Files();
  if (f.stored) {
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(cvt_ReadFile(srv_.filesDir + "/" + files[0]), bytes);
    EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution_part"), "1");
  } else {
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution_part"), "0");
  }
  EXPECT_EQ(console_.Has("ERROR"), f.named);
  // The counter moved on past the key it gave, unless its write failed.
  EXPECT_EQ(cvt_ReadFile(srv_.keyFile), f.named && f.target == Target::kKeyFile ? "41" : "42");
  EXPECT_NE(::access((srv_.keyFile + ".tmp").c_str(), F_OK), 0)
      << "the counter's temporary file stayed";
}

INSTANTIATE_TEST_SUITE_P(OneFault, OneFileFault, ::testing::ValuesIn(kFileFaults),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vtr::cv_syscall_faults
