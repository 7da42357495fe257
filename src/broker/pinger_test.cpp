// pinger_test.cpp - interval timers and the ping watchdog over a scripted echo and a test
// clock: settings, which replies count, when a silent host's agents are stopped, the host
// count of connections, and a ping that blocks while the main thread releases and connects.
#include "broker/pinger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "broker/agents.h"
#include "broker/callout.h"
#include "platform/testing/icmp_echo_fake.h"
#include "platform/testing/log_capture.h"
#include "util/mutex.h"
#include "util/timeout.h"

namespace vtr {
namespace {

constexpr int kBoundMs = 5000;  // a step that must not block ends well within this

// Seconds seen by the timers and the watchdog once a fixture has installed TestClock; time moves
// only when a test assigns this. It is a plain integer, so the blocked-ping test sets it before
// starting its monitor thread.
int64_t g_now = 1000;
int64_t TestClock() {
  return g_now;
}

// Guards g_stops, because in the blocked-ping test the timer, and with it RecordStop, runs on a
// thread of its own.
Mutex g_stopLock;
std::vector<pid_t> g_stops;
// Takes the place of KillAgent and only notes the pid. The agent's connection stays in place, so
// its silent host is pinged again and the same pid is recorded again in the next round.
int RecordStop(pid_t pid) {
  MutexLock hold(g_stopLock);
  g_stops.push_back(pid);
  return 0;
}
// Swaps the list out, so each call returns only the stops since the previous one. Sorting makes
// the result independent of the order in which hosts were pinged; the expected lists are written
// in ascending pid order.
std::vector<pid_t> TakeStops() {
  MutexLock hold(g_stopLock);
  std::vector<pid_t> out;
  out.swap(g_stops);
  std::sort(out.begin(), out.end());
  return out;
}

// The result is in network byte order, the form in which echo destinations and reply addresses are
// compared here.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Copies the address bytes unchanged, so the four bytes in net stay in network order.
NetAddr Tcp(const char* text) {
  NetAddr a;
  net_AddrInit(&a, NET_TCP);
  const uint32_t ip = Ip(text);
  std::memcpy(a.net, &ip, 4);
  return a;
}

// ---- interval timers -----------------------------------------------------------------------

class CalloutTest : public ::testing::Test {
 protected:
  // The reset comes first so that timers left by another test cannot occupy slots or fall due
  // under the new clock.
  void SetUp() override {
    CalloutReset();
    SetCalloutClock(&TestClock);
    g_now = 500;
  }
  void TearDown() override {
    CalloutReset();
    SetCalloutClock(nullptr);
  }
  // Returns CalloutRun's answer: the seconds until the next timer is due, or -1 when none is
  // armed.
  int32_t RunAt(int64_t t) {
    g_now = t;
    return CalloutRun();
  }
};

// Call counts, indexed by the integer each timer gets as its argument; one function can therefore
// serve several timers and still be told apart.
int g_calls[3];
// Answering 0 keeps the timer armed for another interval.
int StayArmed(void* arg) {
  ++g_calls[*static_cast<int*>(arg)];
  return 0;
}
// Any timer using this frees its slot after one call, because the answer is not 0.
int Once(void* arg) {
  ++g_calls[*static_cast<int*>(arg)];
  return 1;
}

TEST_F(CalloutTest, FiveSlotsThenRefused) {
  LogCapture log;
  int arg = 0;
  // Slots are handed out from the lowest free one, so the returned number equals the loop count.
  for (int n = 0; n < kCalloutSlots; ++n) EXPECT_EQ(CalloutInstall(&StayArmed, 10, &arg), n);
  EXPECT_EQ(CalloutInstall(&StayArmed, 10, &arg), -1);
  EXPECT_TRUE(log.Has("DEBUG: unable to install interval timer"));
  CalloutReset();
  EXPECT_EQ(CalloutInstall(&StayArmed, 0, &arg), -1);  // would spin monitor 1
  EXPECT_EQ(CalloutRun(), -1);                         // none armed
}

TEST_F(CalloutTest, DueTimersRunOnceAndTheAnswerIsTheNextDue) {
  std::fill(std::begin(g_calls), std::end(g_calls), 0);
  int a = 0, b = 1;
  ASSERT_EQ(CalloutInstall(&StayArmed, 3, &a), 0);
  ASSERT_EQ(CalloutInstall(&Once, 5, &b), 1);
  // A timer without a function is accepted and holds its slot until it falls due. Until then it
  // also counts towards the next due time, which is why the first answer is 2 rather than A's 3.
  ASSERT_EQ(CalloutInstall(nullptr, 2, nullptr), 2);
  struct Step {
    int64_t at;
    int32_t answer;
    int callsA, callsB;
  };
  // Between runs the answer is the smallest remainder: at 503 A has just run and has 3 seconds
  // left while B, due at 505, has 2, so the answer is 2. At 600 A starts a full interval from the
  // late run, so 601 answers 2.
  const Step steps[] = {
      {500, 2, 0, 0},  // the first run counts no time
      {501, 1, 0, 0},
      {502, 1, 0, 0},  // the slot without a function is freed
      {503, 2, 1, 0},  // A again in 3
      {505, 1, 1, 1},  // B answered 1: freed
      {506, 3, 2, 1},
      {600, 3, 3, 1},  // late: A runs once, the time missed is not made up
      {601, 2, 3, 1},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(RunAt(s.at), s.answer) << "at " << s.at;
    EXPECT_EQ(g_calls[0], s.callsA) << "at " << s.at;
    EXPECT_EQ(g_calls[1], s.callsB) << "at " << s.at;
  }
  // B's and the null slot are free again: three more fit beside A.
  EXPECT_EQ(CalloutInstall(&Once, 1, &b), 1);
  EXPECT_EQ(CalloutInstall(&Once, 1, &b), 2);
  EXPECT_EQ(CalloutInstall(&Once, 1, &b), 3);
  EXPECT_EQ(CalloutInstall(&Once, 1, &b), 4);
  EXPECT_EQ(RunAt(602), 1);  // the new ones ran and answered 1; A is due at 603
  // One call from the first B and one from each of the four timers just installed.
  EXPECT_EQ(g_calls[1], 5);
  EXPECT_EQ(RunAt(603), 3);
  // A ran at 503, 506, 600 and 603.
  EXPECT_EQ(g_calls[0], 4);
  EXPECT_EQ(CalloutInstall(&Once, 1, &b), 1);  // the four slots are free again
}

// Seconds become milliseconds in an int: 2147483 s gives 2147483000, which still fits under
// INT_MAX (2147483647), while 2147484 s would give 2147484000 and is held at INT_MAX. The -1 for
// no armed timer passes through unscaled.
TEST_F(CalloutTest, TheWaitOfMonitorOneNeverOverflows) {
  EXPECT_EQ(CalloutWaitMs(-1), -1);
  EXPECT_EQ(CalloutWaitMs(0), 0);
  EXPECT_EQ(CalloutWaitMs(90), 90000);
  EXPECT_EQ(CalloutWaitMs(2147483), 2147483000);
  EXPECT_EQ(CalloutWaitMs(2147484), INT_MAX);
  EXPECT_EQ(CalloutWaitMs(INT32_MAX), INT_MAX);
}

// ---- the watchdog --------------------------------------------------------------------------

// How a scripted host answers a ping.
enum class Answer { kEcho, kSilent, kFromElsewhere, kShort };

// Runs the watchdog against a fake echo, the test clock and a recorded stop. Init writes a
// settings file and starts the watchdog, whose opener creates the fake; Connect fills the host
// table through the agent book; RunAt moves the clock and runs the timers, which ping through
// Respond and report stops to RecordStop. A test must call Init before it uses fake_.
class PingerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PingerReset();
    CalloutReset();
    SetCalloutClock(&TestClock);
    g_now = 1000;
    ResetAgentBook();
    SetWatchdogStopHook(&RecordStop);
    // Drops stops recorded by an earlier test.
    TakeStops();
    // The path of the settings file Init writes, not a directory. The process id keeps test
    // processes running side by side from overwriting each other's file.
    dir_ = ::testing::TempDir() + "pinger_test_" + std::to_string(::getpid());
    SetPingEchoOpener([this](int* error) -> std::unique_ptr<IcmpEcho> {
      ++opened_;
      // A test sets openError_ to make the next opening fail with that error code.
      if (openError_) {
        *error = openError_;
        return nullptr;
      }
      auto fake = std::make_unique<FakeIcmpEcho>(
          [this](const FakeEchoCall& call) { return Respond(call); });
      // A borrowed pointer: the returned unique_ptr hands the fake to the watchdog, so fake_ must
      // not be used once the watchdog has let go of it.
      fake_ = fake.get();
      return fake;
    });
  }
  void TearDown() override {
    PingerReset();
    CalloutReset();
    SetCalloutClock(nullptr);
    // The opener captures this fixture, so it must be removed before the fixture is destroyed.
    SetPingEchoOpener(nullptr);
    SetWatchdogStopHook(nullptr);
    ResetAgentBook();
    if (reader_) ini_Close(reader_);
    std::remove(dir_.c_str());
  }

  // PingerInitFrom over a rulebook with these [Protocol TCP] lines.
  int Init(const std::string& lines) {
    {
      // The inner block closes the stream, so the lines are written out before ini_Open reads
      // them.
      std::ofstream out(dir_);
      out << "[Protocol TCP]\nBrokerPort = 60001\n" << lines << "\n";
    }
    if (reader_) ini_Close(reader_);
    // Cleared before the new open, so that a failure there does not leave TearDown closing the old
    // reader a second time.
    reader_ = nullptr;
    // A value PingerInitFrom does not return, so an unreadable settings file cannot pass for an
    // expected 0 or -1.
    if (ini_Open(&reader_, dir_.c_str()) != 0) return -99;
    return PingerInitFrom(reader_);
  }

  // Runs on whichever thread is pinging. The lock covers only the lookup, and a host without a
  // script entry echoes normally.
  std::optional<FakeEchoReply> Respond(const FakeEchoCall& call) {
    Answer how = Answer::kEcho;
    {
      MutexLock hold(scriptLock_);
      auto it = script_.find(call.destination);
      if (it != script_.end()) how = it->second;
    }
    switch (how) {
      case Answer::kSilent:
        return std::nullopt;
      case Answer::kFromElsewhere:
        // The payload is intact and only the sender differs, so a refusal can come from the
        // address check alone.
        return FakeEchoReply{Ip("127.0.0.99"), call.data, 64};
      case Answer::kShort:
        // 29 bytes is one short of kPingEchoMin (12 + 18 = 30): the reply lacks just the text's
        // terminating zero.
        return FakeEchoReply{call.destination,
                             std::vector<uint8_t>(call.data.begin(), call.data.begin() + 29), 64};
      case Answer::kEcho:
        break;
    }
    return FakeEchoReply{call.destination, call.data, 64};
  }
  // Replaces any earlier answer for the host and holds from its next ping on.
  void Script(const char* host, Answer how) {
    MutexLock hold(scriptLock_);
    script_[Ip(host)] = how;
  }

  AgentRecord* Agent(pid_t pid) { return AgentAdd("S", pid, 5); }
  // Goes through ConnCreate, so the host is counted by the same linking step as a real connect
  // rather than by a direct PingHostAdd.
  ConnectionRecord* Connect(AgentRecord* agent, const char* host) {
    ConnValues v;
    v.user = "u";
    v.agentConnection = 77;
    v.client = Tcp(host);
    uint32_t id = 0;
    return ConnCreate(agent, v, &id);
  }
  void RunAt(int64_t t) {
    g_now = t;
    CalloutRun();
  }
  std::vector<FakeEchoCall> CallsTo(const char* host) const {
    std::vector<FakeEchoCall> out;
    for (const FakeEchoCall& c : fake_->Calls())
      if (c.destination == Ip(host)) out.push_back(c);
    return out;
  }

  std::string dir_;
  IniReader* reader_ = nullptr;
  int opened_ = 0;
  int openError_ = 0;
  FakeIcmpEcho* fake_ = nullptr;
  Mutex scriptLock_;
  std::map<uint32_t, Answer> script_;
};

TEST_F(PingerTest, SettingsSwitchTheWatchdogAndSetTheInterval) {
  struct Case {
    const char* lines;
    bool on;
    int32_t interval;
  };
  // Intervals 1 and -5 are both raised to the minimum of 2, while 2 and 45 stay as given; without
  // a PingInterval line the default of 90 applies.
  const Case cases[] = {
      {"", false, 0},
      {"PingWatchdog = no", false, 0},
      {"PingWatchdog = 0", false, 0},
      {"PingWatchdog = N", false, 0},
      {"PingWatchdog = Y", true, 90},
      {"PingWatchdog = y\nPingInterval = 1", true, 2},
      {"PingWatchdog = 1\nPingInterval = -5", true, 2},
      {"PingWatchdog = yes\nPingInterval = 2", true, 2},
      {"PingWatchdog = Yes\nPingInterval = 45", true, 45},
      {"PingWatchdog = yes\nPingInterval = 2147483647", true, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Each case needs a fresh start, or the watchdog and timer of the previous one would still be
    // on.
    PingerReset();
    CalloutReset();
    opened_ = 0;
    EXPECT_EQ(Init(c.lines), 0);
    EXPECT_EQ(PingerOn(), c.on);
    EXPECT_EQ(opened_, c.on ? 1 : 0);
    if (!c.on) {
      EXPECT_EQ(CalloutRun(), -1);  // no timer
      EXPECT_EQ(PingHostAdd(Tcp("127.0.0.2")), -1);
      EXPECT_EQ(PingHostCount(), 0);
      continue;
    }
    EXPECT_EQ(PingInterval(), c.interval);
    // The first run counts no time, so the answer is the whole interval.
    EXPECT_EQ(CalloutRun(), c.interval);
    EXPECT_EQ(PingHostAdd(Tcp("127.0.0.2")), 0);
    EXPECT_EQ(PingHostCount(), 1);
  }
}

TEST_F(PingerTest, NoSocketOrNoTimerLeavesTheWatchdogOff) {
  LogCapture log;
  openError_ = EACCES;
  EXPECT_EQ(Init("PingWatchdog = yes"), -1);
  EXPECT_FALSE(PingerOn());
  EXPECT_EQ(CalloutRun(), -1);
  EXPECT_TRUE(log.Has("ERROR: unable to create a raw socket (" + std::string(std::strerror(EACCES)) +
                      ") (connection monitoring will be disabled)"))
      << log.Text();

  openError_ = 0;
  int arg = 0;
  // Every slot is taken beforehand, so this time the socket opens and the start fails only at the
  // timer.
  for (int n = 0; n < kCalloutSlots; ++n) CalloutInstall(&StayArmed, 10, &arg);
  EXPECT_EQ(Init("PingWatchdog = yes"), -1);
  EXPECT_FALSE(PingerOn());
  EXPECT_EQ(PingHostAdd(Tcp("127.0.0.2")), -1);
  EXPECT_TRUE(log.Has("ERROR: unable to install interval timer (connection monitoring will be "
                      "disabled)"));
}

TEST_F(PingerTest, PayloadCarriesTheFixedPartAndChecksOut) {
  uint8_t p[kPingPayloadSize];
  BuildPingPayload(p, 0x1234, 7, 0xA1B2C3D4);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[1], 0);
  // The fields are copied out rather than read through a cast, which avoids misaligned access;
  // they are in host order, so they compare directly with the arguments.
  uint16_t pid, seq;
  uint32_t id;
  std::memcpy(&pid, p + 4, 2);
  std::memcpy(&seq, p + 6, 2);
  std::memcpy(&id, p + 8, 4);
  EXPECT_EQ(pid, 0x1234);
  EXPECT_EQ(seq, 7);
  EXPECT_EQ(id, 0xA1B2C3D4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(p + 12), "Vantorel Watchdog");
  for (size_t i = kPingEchoMin; i < kPingPayloadSize; ++i) EXPECT_EQ(p[i], 0) << i;
  // Summing a block that already contains its own checksum gives 0 when the checksum is right.
  EXPECT_EQ(InetChecksum(p, sizeof p), 0);
}

TEST_F(PingerTest, OnlyAFullEchoFromThePingedHostCounts) {
  uint8_t payload[kPingPayloadSize];
  BuildPingPayload(payload, 0x1234, 3, 9);
  const uint32_t host = Ip("10.0.0.2");
  struct Case {
    const char* name;
    size_t size;
    uint32_t from;
    int status;
    size_t flip;  // a byte changed, or 99 for none
    bool credited;
  };
  std::vector<Case> cases = {
      {"whole payload", 64, host, 0, 99, true},
      {"through the text's zero", 30, host, 0, 99, true},
      {"other host", 64, Ip("10.0.0.3"), 0, 99, false},
      {"error status", 64, host, 11010, 99, false},
      {"type changed", 64, host, 0, 0, false},
      {"other process", 64, host, 0, 5, false},
      {"text changed", 64, host, 0, 20, false},
      {"text's zero changed", 64, host, 0, 29, false},
      {"other sequence (not compared)", 64, host, 0, 6, true},
  };
  // Sizes 16 to 29 carry the right bytes as far as they go, so the length alone must refuse them.
  for (size_t n = 16; n < kPingEchoMin; ++n) cases.push_back({"short", n, host, 0, 99, false});
  for (const Case& c : cases) {
    // The data in a block of exactly its size: a read past it is caught by the sanitizer.
    std::vector<uint8_t> data(payload, payload + c.size);
    // Flips one bit of one byte: offset 5 lies in the process id, 6 in the sequence, 20 in the
    // text, and 29 is the text's terminating zero.
    if (c.flip != 99) data[c.flip] ^= 0x40;
    IcmpEchoReply r;
    r.address = c.from;
    r.status = c.status;
    r.data = data.data();
    r.size = data.size();
    EXPECT_EQ(PingReplyCredited(r, host, 0x1234), c.credited) << c.name << " " << c.size;
  }
}

// One scripted run per ping round; interval 2, so a host is stopped at the first ping more
// than 4 seconds after its last answer.
TEST_F(PingerTest, SilentHostsAreStoppedAtTheThirdPingAndAskedAgainLater) {
  LogCapture log;
  ASSERT_EQ(Init("PingWatchdog = yes\nPingInterval = 2"), 0);
  const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
  // .2 answers; .3 never; .4 once; .5 with the right data from another address; .6 short.
  for (size_t i = 0; i < 5; ++i) Connect(Agent(2002 + static_cast<pid_t>(i)), hosts[i]);
  Script("127.0.0.3", Answer::kSilent);
  Script("127.0.0.5", Answer::kFromElsewhere);
  Script("127.0.0.6", Answer::kShort);
  struct Round {
    int64_t at;
    std::vector<pid_t> stopped;
  };
  // A host's silence counts from its connect at 1000 or its last answer. At 1004 the silent hosts
  // have waited 4 seconds, which is not more than twice the interval; at 1006 they have waited 6
  // and are stopped.
  const Round rounds[] = {
      {1000, {}},  // the first run: no ping yet
      {1002, {}},
      {1004, {}},
      {1006, {2003, 2005, 2006}},
      {1008, {2003, 2004, 2005, 2006}},  // .4 last answered at 1002
      {1010, {2003, 2004, 2005, 2006}},  // asked again, nobody else
  };
  for (const Round& r : rounds) {
    if (r.at == 1004) Script("127.0.0.4", Answer::kSilent);
    RunAt(r.at);
    EXPECT_EQ(TakeStops(), r.stopped) << "at " << r.at;
  }
  // Three stops at 1006 and four each at 1008 and 1010.
  EXPECT_EQ(log.CountOf("NOTICE: watchdog timed out"), 11u);
  EXPECT_TRUE(log.Has("64 bytes from 127.0.0.2: icmp_seq=0 ttl=64"));
  EXPECT_TRUE(log.Has("64 bytes from 127.0.0.2: icmp_seq=4 ttl=64"));
  EXPECT_TRUE(log.Has("64 bytes from 127.0.0.4: icmp_seq=0 ttl=64"));
  EXPECT_FALSE(log.Has("bytes from 127.0.0.4: icmp_seq=1"));
  EXPECT_FALSE(log.Has("bytes from 127.0.0.99"));
  EXPECT_FALSE(log.Has("29 bytes from"));

  // Every host got one ping per round: its own entry id, its own sequence, a good checksum.
  std::set<uint32_t> ids;
  for (const char* host : hosts) {
    std::vector<FakeEchoCall> calls = CallsTo(host);
    // One ping per round from 1002 to 1010; the run at 1000 only starts the timer.
    ASSERT_EQ(calls.size(), 5u) << host;
    uint32_t id0 = 0;
    for (size_t n = 0; n < calls.size(); ++n) {
      const FakeEchoCall& c = calls[n];
      ASSERT_EQ(c.data.size(), kPingPayloadSize);
      EXPECT_EQ(InetChecksum(c.data.data(), c.data.size()), 0);
      EXPECT_EQ(c.ttl, kPingTtl);
      EXPECT_EQ(c.timeoutMs, ut_TimeoutMs(kPingEchoWaitMs));
      uint16_t pid, seq;
      uint32_t id;
      std::memcpy(&pid, c.data.data() + 4, 2);
      std::memcpy(&seq, c.data.data() + 6, 2);
      std::memcpy(&id, c.data.data() + 8, 4);
      // The payload has 16 bits for the process id, so a larger pid is cut down the same way here.
      EXPECT_EQ(pid, static_cast<uint16_t>(::getpid()));
      EXPECT_EQ(seq, n);
      if (n == 0) id0 = id;
      EXPECT_EQ(id, id0);
    }
    ids.insert(id0);
  }
  // A set drops duplicates, so five members prove that the five entry ids differ.
  EXPECT_EQ(ids.size(), 5u);
}

TEST_F(PingerTest, ALateRoundStopsASilentHostAtTheSecondPing) {
  ASSERT_EQ(Init("PingWatchdog = yes\nPingInterval = 2"), 0);
  Connect(Agent(3003), "127.0.0.3");
  Script("127.0.0.3", Answer::kSilent);
  RunAt(1000);
  RunAt(1002);
  EXPECT_TRUE(TakeStops().empty());
  // The silence is now 7 seconds, more than 4, although only one earlier ping went unanswered:
  // elapsed time decides, not the number of pings missed.
  RunAt(1007);  // monitor 1 came late
  EXPECT_EQ(TakeStops(), std::vector<pid_t>{3003});
  EXPECT_EQ(CallsTo("127.0.0.3").size(), 2u);
}

TEST_F(PingerTest, TheLargestIntervalNeitherStopsNorSpins) {
  ASSERT_EQ(Init("PingWatchdog = yes\nPingInterval = 2147483647"), 0);
  Connect(Agent(4004), "127.0.0.4");
  Script("127.0.0.4", Answer::kSilent);
  EXPECT_EQ(CalloutWaitMs(CalloutRun()), INT_MAX);
  g_now = 1000 + 1000000;
  // Called directly because the timer itself is not due for decades. In 32 bits twice 2147483647
  // would wrap to -2 and any silence would exceed it; in 64 bits the limit is 4294967294, far
  // above the 1000000 seconds waited.
  EXPECT_EQ(PingAllHosts(), 0);  // twice the interval is no negative number
  EXPECT_TRUE(TakeStops().empty());
  EXPECT_EQ(CallsTo("127.0.0.4").size(), 1u);
}

TEST_F(PingerTest, ConnectionsAreCountedPerHostExceptFrom127001) {
  ASSERT_EQ(Init("PingWatchdog = yes\nPingInterval = 2"), 0);
  AgentRecord* a = Agent(5005);
  ConnectionRecord* c1 = Connect(a, "127.0.0.2");
  ConnectionRecord* c2 = Connect(a, "127.0.0.2");
  Connect(a, "127.0.0.1");
  EXPECT_EQ(PingHostCount(), 1);
  EXPECT_EQ(PingHostConnections(Tcp("127.0.0.2")), 2);
  EXPECT_EQ(PingHostConnections(Tcp("127.0.0.1")), -1);
  RunAt(1000);
  RunAt(1002);
  ASSERT_EQ(fake_->Calls().size(), 1u);  // one ping per host, none to 127.0.0.1
  EXPECT_EQ(fake_->Calls()[0].destination, Ip("127.0.0.2"));
  ConnFree(c1);
  EXPECT_EQ(PingHostConnections(Tcp("127.0.0.2")), 1);
  // Freeing the last connection removes the entry itself, so the count then reads -1 and not 0.
  ConnFree(c2);
  EXPECT_EQ(PingHostConnections(Tcp("127.0.0.2")), -1);
  EXPECT_EQ(PingHostCount(), 0);
  // A host released without an entry is ignored; a non-IP client is never counted.
  EXPECT_EQ(PingHostRelease(Tcp("127.0.0.8")), 0);
  NetAddr spx;
  net_AddrInit(&spx, NET_SPX);
  // The answer is 0, not -1: with the watchdog on, an uncounted address is no failure.
  EXPECT_EQ(PingHostAdd(spx), 0);
  EXPECT_EQ(PingHostCount(), 0);
}

// The ping of one host blocks; meanwhile the main thread releases that host's last
// connection and connects another host, and a third host times out in the same round.
TEST_F(PingerTest, ABlockedPingHoldsUpNoConnectAndTouchesNoFreedEntry) {
  ASSERT_EQ(Init("PingWatchdog = yes\nPingInterval = 2"), 0);
  AgentRecord* a = Agent(6006);
  ConnectionRecord* last = Connect(a, "127.0.0.2");
  Connect(Agent(6007), "127.0.0.3");
  Script("127.0.0.3", Answer::kSilent);
  std::promise<void> entered, proceed;
  std::shared_future<void> go = proceed.get_future().share();
  bool signalled = false;
  fake_->SetResponder([&](const FakeEchoCall& call) -> std::optional<FakeEchoReply> {
    if (call.destination == Ip("127.0.0.2") && !signalled) {
      signalled = true;
      entered.set_value();
      go.wait();
    }
    return Respond(call);
  });
  // This run only starts the timer; the round under test is the one at 1006.
  RunAt(1000);
  g_now = 1006;  // .3 is overdue at this round
  std::thread monitor([] { CalloutRun(); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::milliseconds(kBoundMs)),
            std::future_status::ready);
  // The release and the connect run on another thread, so if they wait for the ping the test sees
  // a timeout instead of hanging.
  auto work = std::async(std::launch::async, [&] {
    ConnFree(last);
    Connect(Agent(6008), "127.0.0.7");
  });
  const bool done = work.wait_for(std::chrono::milliseconds(kBoundMs)) == std::future_status::ready;
  // The ping is let go before the result is checked; asserting first would leave the monitor
  // thread blocked and not joined.
  proceed.set_value();
  monitor.join();
  ASSERT_TRUE(done) << "a connect waited for a ping";
  // Rethrows anything the release or the connect threw on its thread.
  work.get();
  EXPECT_EQ(PingHostConnections(Tcp("127.0.0.2")), -1);
  EXPECT_EQ(PingHostConnections(Tcp("127.0.0.7")), 1);
  // .3 was stopped; nothing happened for the entry released during its ping.
  EXPECT_EQ(TakeStops(), std::vector<pid_t>{6007});
}

}  // namespace
}  // namespace vtr
