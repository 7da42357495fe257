// broker_program_seams.h - the broker's meeting points with its security section, its ping
// watchdog and its SPX/SAP service (prefix none: the names those modules keep).
//
// Each function here has the contract its module will have; until the module exists the
// body is the stand-in named beside it. The callers (start-up, connect, records, agent
// processes) already call them where the module will act, so replacing a body changes no
// caller.
//
// - The security section and the operating-system logon are real (broker/security.h,
//   included here for the callers).
// - CalloutRun: no timer is pending (-1); PingHostAdd/PingHostRelease count hosts for the
//   watchdog and do nothing else yet; PingerInit succeeds.
// - SpxListen, SapBroadcast, SapHostName, StartSapReplyService: succeed without acting.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "broker/security.h"
#include "rpc/netaddr.h"
#include "util/ini.h"

namespace vtr {

struct AgentSection;
struct BrokerConnectRequest;
struct SpawnIdentity;

// --- security section: broker/security.h ------------------------------------------------

// --- ping watchdog and interval timers ----------------------------------------------------
// Runs the timers that are due; answers the seconds until the next one, -1 when none.
int32_t CalloutRun();
int PingerInit();
void PingHostAdd(const NetAddr& address);
void PingHostRelease(const NetAddr& address);
int PingHostCount();  // hosts counted for the watchdog (tests)

// --- SPX listener and SAP service ---------------------------------------------------------
int SpxListen(uint16_t* port);  // 0 (no listener yet; *port stays 0)
void SapBroadcast(int going_down);
void SapHostName();
int StartSapReplyService();

}  // namespace vtr
