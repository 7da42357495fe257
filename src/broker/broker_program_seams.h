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
// - The interval timers and the ping watchdog are their own modules (callout.h, pinger.h).
// - The SPX listener and the SAP service are their own module (sap.h).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "broker/callout.h"
#include "broker/pinger.h"
#include "broker/sap.h"
#include "broker/security.h"
#include "rpc/netaddr.h"
#include "util/ini.h"

namespace vtr {

struct AgentSection;
struct BrokerConnectRequest;
struct SpawnIdentity;

}  // namespace vtr
