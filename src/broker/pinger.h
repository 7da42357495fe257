// pinger.h - the ping watchdog (prefix Ping, Pinger, Watchdog): client hosts that hold
// connections are sent an ICMP echo every PingInterval seconds; the agents of a host that
// has not answered for more than twice that long are stopped.
//
// - Settings: [Protocol TCP] PingWatchdog (on when it begins with 'Y', 'y' or '1') and
//   PingInterval (seconds, default 90, at least 2). PingerInit reads them once at start-up.
// - The host table holds one entry per client host (4-byte IPv4 key) with connections:
//   {connection count, entry id, sequence, last answer, last ping}. Connections from
//   127.0.0.1 are never counted; other loopback addresses are.
// - PingAllHosts runs as an interval timer on task monitor 1. It copies what it needs of
//   every entry under the table's lock, pings with no lock held (each echo waits up to
//   kPingEchoWaitMs), then finds the entry again by address and id to record the answer (an
//   entry released meanwhile is skipped), and calls WatchdogTimeout after letting go of the
//   table. So a connect is never held up by a ping, and no entry is freed under one.
// - A reply is credited only when it comes from the pinged address and carries at least the
//   payload's fixed part (30 bytes): type 8, this broker's process id and the text.
// - Lock order: the agent-list lock, the monitor-list lock, a monitor's lock; the host table
//   is a leaf lock (ConnLink and ConnUnlink take it under the agent-list lock).
// - Times are whole seconds of the monotonic clock (CalloutNow); they never leave the
//   process. Differences are computed in 64 bits.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/icmp_echo.h"
#include "rpc/netaddr.h"
#include "util/ini.h"

namespace vtr {

constexpr int32_t kPingIntervalDefault = 90;  // seconds
constexpr int32_t kPingIntervalMin = 2;
constexpr int64_t kPingEchoWaitMs = 1000;  // one echo's wait (through ut_TimeoutMs)
constexpr int kPingTtl = 32;
constexpr size_t kPingPayloadSize = 64;
constexpr size_t kPingReplyBufferSize = 8192;
constexpr size_t kPingHostBuckets = 103;
constexpr char kPingText[] = "Vantorel Watchdog";
constexpr size_t kPingTextOffset = 12;
// The payload's fixed part, through the text's terminating zero: a reply must echo it all.
constexpr size_t kPingEchoMin = kPingTextOffset + sizeof kPingText;

// Start-up (when TCP is served): 0 (also when the watchdog is off), or -1 when the ICMP
// socket or the timer cannot be had (logged; the broker goes on without a watchdog).
int PingerInit();
int PingerInitFrom(IniReader* reader);  // the same with the given rulebook reader
// Steps after the settings: the ICMP socket, the timer every `interval` seconds (at least
// kPingIntervalMin), the host table; the watchdog is then on. 0 or -1.
int PingerStart(int32_t interval);
bool PingerOn();
int32_t PingInterval();

// Counting the connections of client hosts (ConnLink, ConnUnlink): 0, or -1 when the
// watchdog is off.
int PingHostAdd(const NetAddr& address);
int PingHostRelease(const NetAddr& address);
int PingHostCount();                           // entries in the table
int PingHostConnections(const NetAddr& address);  // the entry's count, -1 without one

// The timer: pings every host once. -1 when the watchdog is off (the timer is freed), else 0.
int PingAllHosts(void* argument = nullptr);
// Stops (KillAgent) every agent that holds a connection of an IP client at the address.
void WatchdogTimeout(uint32_t address);

// The 64-byte echo payload of one ping (16-bit fields in host order, checksum over all).
void BuildPingPayload(uint8_t* payload, uint16_t processId, uint16_t sequence, uint32_t entryId);
// Whether a reply to a ping of `destination` shows that host alive.
bool PingReplyCredited(const IcmpEchoReply& reply, uint32_t destination, uint16_t processId);

// Seams of tests: the ICMP socket's maker (null: icmp_Open(kAuto)) and the agent stop (null:
// KillAgent). PingerReset switches the watchdog off and forgets every host.
using PingEchoOpener = std::function<std::unique_ptr<IcmpEcho>(int* error)>;
void SetPingEchoOpener(PingEchoOpener opener);
using WatchdogStopHook = int (*)(pid_t pid);
void SetWatchdogStopHook(WatchdogStopHook hook);
void PingerReset();

}  // namespace vtr
