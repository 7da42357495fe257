// pinger.cpp - the ping watchdog (see pinger.h).
#include "broker/pinger.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/callout.h"
#include "broker/inivalue.h"
#include "broker/openconf.h"
#include "util/alloc.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/timeout.h"
#include "util/mutex.h"

namespace vtr {

namespace {

// Pings the hosts of connected clients and stops the agents that serve a host gone silent.
// PingerStart opens the echo socket, makes the host table and installs PingAllHosts as a timer;
// PingHostAdd and PingHostRelease keep one counted entry per IPv4 address. A round copies the
// table under g_hostLock, pings without that lock, and calls WatchdogTimeout for each host that
// has been silent too long. g_roundLock is taken before the agent-list lock and before g_hostLock,
// and the atomic `on` lets calls return early while the watchdog is off.
constexpr const char* kTcpSection = "Protocol TCP";
constexpr const char* kDisabled = " (connection monitoring will be disabled)";

struct PingHostEntry {
  // PingHostAdd calls not yet matched by PingHostRelease; the entry goes when this reaches 0.
  int32_t count = 0;
  uint32_t id = 0;  // goes into the payload: tells a new entry of the same host apart
  // Wraps from 65535 to 0 without harm, as it is only logged and never compared.
  uint16_t sequence = 0;
  int64_t lastAnswer = 0;
  int64_t lastPing = 0;
};

// What one ping needs of an entry, copied under the table's lock.
struct PingTarget {
  uint32_t address;  // network order: the key
  uint32_t id;
  uint16_t sequence;
};

// What the watchdog keeps outside its locks: one object for the program.
struct PingerState {
  std::atomic<bool> on{false};
  std::atomic<int32_t> interval{kPingIntervalDefault};  // seconds between rounds
  std::atomic<WatchdogStopHook> stopHook{nullptr};
};

PingerState g_pinger;

// Held across one round of pings, so that nothing closes the socket under it. Taken before
// the agent-list lock (WatchdogTimeout), never under it.
Mutex g_roundLock;
std::unique_ptr<IcmpEcho> g_echo VTR_GUARDED_BY(g_roundLock);
std::vector<uint8_t> g_replyBuffer VTR_GUARDED_BY(g_roundLock);
PingEchoOpener g_opener VTR_GUARDED_BY(g_roundLock);
uint16_t g_processId = 0;

Mutex g_hostLock;  // leaf: guards the table and the entries
HashTable* g_hosts VTR_GUARDED_BY(g_hostLock) = nullptr;
uint32_t g_nextEntryId VTR_GUARDED_BY(g_hostLock) = 1;

// The first four bytes of net, already in network order as in s_addr. Meaningful only for the
// kinds IsIpKind accepts.
uint32_t KeyOf(const NetAddr& a) {
  uint32_t key;
  std::memcpy(&key, a.net, sizeof key);
  return key;
}

bool IsIpKind(const NetAddr& a) {
  return a.kind == NET_UDP || a.kind == NET_TCP;
}

std::string AddressText(uint32_t address) {
  // The "?" remains if inet_ntop fails.
  char text[INET_ADDRSTRLEN] = "?";
  in_addr in{};
  in.s_addr = address;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// The entry may be deleted as soon as g_hostLock is released, so the pointer must not be kept
// beyond it.
PingHostEntry* FindLocked(uint32_t key) VTR_REQUIRES(g_hostLock) {
  return g_hosts ? static_cast<PingHostEntry*>(hash_Get(g_hosts, &key)) : nullptr;
}

void FreeTableLocked() VTR_REQUIRES(g_hostLock) {
  if (!g_hosts) return;
  // Only the values are deleted here, so reading e->next afterwards is valid; the chain itself
  // goes with hash_Destroy.
  for (size_t b = 0; b < g_hosts->bucketCount; ++b)
    for (HashEntry* e = g_hosts->buckets[b]; e; e = e->next)
      delete static_cast<PingHostEntry*>(e->value);
  hash_Destroy(g_hosts);
  g_hosts = nullptr;
}

int StopAgent(pid_t pid) {
  WatchdogStopHook hook = g_pinger.stopHook.load();
  return hook ? hook(pid) : KillAgent(pid);
}

// Pings one host; true when its silence has lasted more than twice the interval.
bool PingHost(const PingTarget& target, int64_t now) VTR_REQUIRES(g_roundLock) {
  uint8_t payload[kPingPayloadSize];
  BuildPingPayload(payload, g_processId, target.sequence, target.id);
  IcmpEchoRequest rq;
  rq.destination = target.address;
  rq.data = payload;
  rq.size = sizeof payload;
  rq.ttl = kPingTtl;
  rq.timeoutMs = ut_TimeoutMs(kPingEchoWaitMs);
  std::vector<IcmpEchoReply> replies;
  g_echo->Echo(rq, g_replyBuffer.data(), g_replyBuffer.size(), &replies);
  bool answered = false;
  for (const IcmpEchoReply& r : replies) {
    if (!PingReplyCredited(r, target.address, g_processId)) continue;
    uint16_t sequence;
    // Offset 6 is where BuildPingPayload put the sequence; PingReplyCredited has already checked
    // the size.
    std::memcpy(&sequence, r.data + 6, sizeof sequence);
    LOGMSG(LOG_DEBUG, "%d bytes from %s: icmp_seq=%u ttl=%d", static_cast<int>(r.size),
           AddressText(r.address).c_str(), static_cast<unsigned>(sequence), r.ttl);
    answered = true;
  }
  // Taken only after the wait for the echo, so adding and releasing hosts is not held up by a
  // silent one.
  MutexLock hold(g_hostLock);
  PingHostEntry* e = FindLocked(target.address);
  // A host released and added again during the wait has a new id; this ping must not judge the new
  // entry.
  if (!e || e->id != target.id) return false;  // released meanwhile
  if (answered) e->lastAnswer = now;
  e->lastPing = now;
  // With an interval of 30 and a last answer at 1000, the round at 1060 still passes (60 is not
  // more than 60) and the one at 1090 times out. The 64-bit product keeps a large interval from
  // overflowing.
  return now - e->lastAnswer > 2 * int64_t{g_pinger.interval.load()};
}

}  // namespace

// Lays the payload out like an ICMP echo message: type, code, checksum at 2, process id at 4,
// sequence at 6, entry id at 8, then the text at kPingTextOffset. PingReplyCredited and PingHost
// read these offsets, so they must change together.
void BuildPingPayload(uint8_t* p, uint16_t processId, uint16_t sequence, uint32_t entryId) {
  std::memset(p, 0, kPingPayloadSize);
  p[0] = kIcmpEchoRequest;
  p[1] = 0;
  std::memcpy(p + 4, &processId, 2);
  std::memcpy(p + 6, &sequence, 2);
  std::memcpy(p + 8, &entryId, 4);
  std::memcpy(p + kPingTextOffset, kPingText, sizeof kPingText);
  // Summed while the checksum bytes are still zero from the memset; a field written after this
  // would make the sum wrong.
  const uint16_t sum = InetChecksum(p, kPingPayloadSize);
  std::memcpy(p + 2, &sum, 2);
}

bool PingReplyCredited(const IcmpEchoReply& r, uint32_t destination, uint16_t processId) {
  if (r.status != 0 || r.address != destination || !r.data) return false;
  if (r.size < kPingEchoMin) return false;  // every comparison below lies inside the data
  // The data is the echoed payload, so its first byte is the request type this program wrote.
  // Sequence and entry id are not compared, so an answer to an earlier ping also counts as a sign
  // of life.
  if (r.data[0] != kIcmpEchoRequest) return false;
  if (std::memcmp(r.data + 4, &processId, 2) != 0) return false;
  return std::memcmp(r.data + kPingTextOffset, kPingText, sizeof kPingText) == 0;
}

int PingerInit() {
  // Held through PingerStart, which takes g_roundLock: code holding g_roundLock must therefore not
  // wait for ConfigReaderLock.
  std::lock_guard<std::mutex> hold(ConfigReaderLock());
  return PingerInitFrom(ConfigReader());
}

int PingerInitFrom(IniReader* reader) {
  const char* flag = nullptr;
  // Only the first character counts: "Yes", "y" and "1" switch the watchdog on, while "true" or
  // "on" leave it off. Being off answers 0, not an error.
  if (!reader || ini_GetString(reader, kTcpSection, "PingWatchdog", &flag) != 0 || !flag ||
      (*flag != 'Y' && *flag != 'y' && *flag != '1'))
    return 0;
  int32_t interval = kPingIntervalDefault;
  // A missing or out-of-range number gives the default; one that is merely too small is raised in
  // PingerStart.
  if (ini_GetInt(reader, kTcpSection, "PingInterval", &interval) != 0)
    interval = kPingIntervalDefault;
  return PingerStart(interval);
}

int PingerStart(int32_t interval) {
  PingEchoOpener opener;
  {
    MutexLock round(g_roundLock);
    // Copied so that the opener runs without the lock held.
    opener = g_opener;
  }
  int error = 0;
  std::unique_ptr<IcmpEcho> echo = opener ? opener(&error) : icmp_Open(IcmpSocketKind::kAuto, &error);
  if (!echo) {
    // The %m in the message prints errno, so the opener's error is stored there first.
    errno = error;
    LOGMSG(LOG_ERROR, "unable to create a raw socket (%m)%s", kDisabled);
    return -1;
  }
  if (interval < kPingIntervalMin) interval = kPingIntervalMin;
  // Read now because the move below leaves echo empty.
  const char* kind = echo->Kind() == IcmpSocketKind::kPing ? "ping" : "raw";
  {
    MutexLock round(g_roundLock);
    g_echo = std::move(echo);
    g_replyBuffer.assign(kPingReplyBufferSize, 0);
    // Keeps the low 16 bits, the width of the payload field: pid 70000 becomes 4464.
    g_processId = static_cast<uint16_t>(::getpid());
    MutexLock hosts(g_hostLock);
    // A table from an earlier start is kept together with its entries and counts.
    if (!g_hosts) g_hosts = hash_Create(kPingHostBuckets, sizeof(uint32_t));
    if (!g_hosts) {
      LOGMSG(LOG_ERROR, "out of memory");
      ProgramExit(1);
    }
  }
  g_pinger.interval = interval;
  g_pinger.on = true;  // before the timer exists: its first run must find the watchdog on
  if (CalloutInstall(&PingAllHosts, interval, nullptr) < 0) {
    LOGMSG(LOG_ERROR, "unable to install interval timer%s", kDisabled);
    // PingerReset takes both locks, so it can only be called after the block above has released
    // them.
    PingerReset();
    return -1;
  }
  LOGMSG(LOG_DEBUG, "created icmp socket for connection monitoring");
  LOGMSG(LOG_DEBUG, "icmp echo over a %s socket, every %d seconds", kind, static_cast<int>(interval));
  return 0;
}

bool PingerOn() {
  return g_pinger.on.load();
}

int32_t PingInterval() {
  return g_pinger.interval.load();
}

int PingHostAdd(const NetAddr& address) {
  if (!g_pinger.on.load()) return -1;
  if (!IsIpKind(address)) return 0;
  const uint32_t key = KeyOf(address);
  if (key == htonl(INADDR_LOOPBACK)) return 0;
  MutexLock hold(g_hostLock);
  // PingerReset may have freed the table after the check of `on` above.
  if (!g_hosts) return -1;
  PingHostEntry* e = FindLocked(key);
  if (!e) {
    e = new PingHostEntry;
    e->id = g_nextEntryId++;
    // A new host counts as having just answered, so it gets the full two intervals before it can
    // time out.
    e->lastAnswer = CalloutNow();
    if (hash_Put(g_hosts, &key, e) != 0) {
      delete e;
      LOGMSG(LOG_ERROR, "out of memory: host %s not watched", AddressText(key).c_str());
      return -1;
    }
    LOGMSG(LOG_DEBUG, "watching host %s", AddressText(key).c_str());
  }
  // Two connections from one host share an entry with count 2, and each needs its own release.
  ++e->count;
  return 0;
}

int PingHostRelease(const NetAddr& address) {
  if (!g_pinger.on.load()) return -1;
  if (!IsIpKind(address)) return 0;
  const uint32_t key = KeyOf(address);
  MutexLock hold(g_hostLock);
  PingHostEntry* e = FindLocked(key);
  if (!e) return 0;
  if (--e->count <= 0) {
    hash_Delete(g_hosts, &key);
    delete e;
    LOGMSG(LOG_DEBUG, "host %s no longer watched", AddressText(key).c_str());
  }
  return 0;
}

int PingHostCount() {
  MutexLock hold(g_hostLock);
  return g_hosts ? static_cast<int>(g_hosts->entryCount) : 0;
}

// -1 for a host that is not watched.
int PingHostConnections(const NetAddr& address) {
  MutexLock hold(g_hostLock);
  PingHostEntry* e = FindLocked(KeyOf(address));
  return e ? e->count : -1;
}

int PingAllHosts(void*) {
  if (!g_pinger.on.load()) return -1;
  MutexLock round(g_roundLock);
  if (!g_echo) return -1;
  // One time for the whole round: a host's answer is dated to the round's start, however long the
  // earlier pings took.
  const int64_t now = CalloutNow();
  std::vector<PingTarget> targets;
  {
    MutexLock hold(g_hostLock);
    if (!g_hosts) return 0;
    for (size_t b = 0; b < g_hosts->bucketCount; ++b) {
      for (HashEntry* he = g_hosts->buckets[b]; he; he = he->next) {
        auto* e = static_cast<PingHostEntry*>(he->value);
        uint32_t key;
        std::memcpy(&key, he->key, sizeof key);
        // The target gets the current sequence and the entry moves on to the next, all under the
        // lock.
        targets.push_back(PingTarget{key, e->id, e->sequence++});
      }
    }
  }
  // g_hostLock is free again here, as it must be: PingHost takes it for itself, and as a leaf it
  // may not be held when WatchdogTimeout takes the agent-list lock.
  for (const PingTarget& t : targets)
    if (PingHost(t, now)) WatchdogTimeout(t.address);
  return 0;
}

void WatchdogTimeout(uint32_t address) {
  LOGMSG(LOG_NOTICE, "watchdog timed out");
  RecursiveLock::Guard guard(AgentListLock());
  // The pids are gathered first and stopped after the walk, so that stopping an agent cannot
  // disturb the list under ForEachAgent.
  std::vector<pid_t> pids;
  ForEachAgent([&](const AgentRecord& a) {
    if (!a.alive) return;  // ended already; its record goes when the request in progress ends
    for (const ConnectionRecord* c : a.conns) {
      if (IsIpKind(c->client) && KeyOf(c->client) == address) {
        pids.push_back(a.pid);
        // One matching connection is enough, and the agent is listed once however many it has. Its
        // connections from other hosts end with it.
        break;
      }
    }
  });
  for (pid_t pid : pids) {
    LOGMSG(LOG_DEBUG, "stopping agent pid=%d of silent host %s", static_cast<int>(pid),
           AddressText(address).c_str());
    StopAgent(pid);
  }
}

// Takes effect at the next PingerStart; an echo socket already open stays in use.
void SetPingEchoOpener(PingEchoOpener opener) {
  MutexLock round(g_roundLock);
  g_opener = std::move(opener);
}

void SetWatchdogStopHook(WatchdogStopHook hook) {
  g_pinger.stopHook = hook;
}

void PingerReset() {
  // Cleared first so that no new round begins; the lock below then waits for a running one to end
  // before the socket goes. A stop hook must not call this, since it runs inside a round with
  // g_roundLock held.
  g_pinger.on = false;
  MutexLock round(g_roundLock);
  g_echo.reset();
  MutexLock hosts(g_hostLock);
  FreeTableLocked();
  g_pinger.interval = kPingIntervalDefault;
}

}  // namespace vtr
