// broker_program_seams.h - the broker's meeting points with its security section, its ping
// watchdog and its SPX/SAP service (prefix none: the names those modules keep).
//
// Each function here has the contract its module will have; until the module exists the
// body is the stand-in named beside it. The callers (start-up, connect, records, agent
// processes) already call them where the module will act, so replacing a body changes no
// caller.
//
// - SecurityAllows: the real contract already (an access list of anchored, case-insensitive
//   regular expressions; '!' refuses; a missing key refuses).
// - LogonIdentity / OpsysLogon: stand-in: the identity is the broker's own (no token, no
//   user change), so agents always run as the broker's user.
// - The user-id check: admits every request. IsAdministrator: 0.
// - The interval timers and the ping watchdog are their own modules (callout.h, pinger.h).
// - SpxListen, SapBroadcast, SapHostName, StartSapReplyService: succeed without acting.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "broker/callout.h"
#include "broker/pinger.h"
#include "rpc/netaddr.h"
#include "util/ini.h"

namespace vtr {

struct AgentSection;
struct BrokerConnectRequest;
struct SpawnIdentity;

// --- security section ---------------------------------------------------------------------
constexpr size_t kAccessItemMax = 125;  // characters of one access-list item

// 1 when `value` is admitted by the comma-separated access `list`, else 0. Items are
// anchored ("^(item)$") and compared in lower case; the first matching item decides; an
// item beginning with '!' refuses what it matches; an item longer than kAccessItemMax or
// one that does not compile is skipped.
int MatchPatternList(const char* list, const char* value);
// The value of [Security] `key` in the rulebook (read at each call) as an access list; a
// missing key or a missing reader refuses.
int SecurityAllows(IniReader* reader, const char* key, const char* value);

// The name of the user running the program (at most 40 characters), or "" when unknown.
std::string CurrentUserName();

struct LogonIdentity {
  bool loggedOn = false;  // true only for a real logon with a token
  std::string user;
  std::string domain;
  uid_t uid = static_cast<uid_t>(-1);  // the identity the agent runs under
  gid_t gid = static_cast<gid_t>(-1);
};
// The broker's own identity: its user name (or "unknown_user"), its uid.
void InitStartupIdentity(LogonIdentity* identity);
// Stand-in: refuses (-1) - operating-system logon is not available yet; the connect
// procedure then refuses with "invalid username/password".
int OpsysLogon(const char* user, const char* password, LogonIdentity* identity);
void OpsysLogoff(LogonIdentity* identity);
// The user-id check: 0 admitted (always, for now), -1 refused.
int UserIdCheck(const AgentSection& section, const BrokerConnectRequest& request,
                const LogonIdentity& identity);
// The spawn identity of a logged-on identity, null for the broker's own.
const SpawnIdentity* SpawnIdentityOf(const LogonIdentity& identity);
int IsAdministrator(const LogonIdentity& identity);

// --- SPX listener and SAP service ---------------------------------------------------------
int SpxListen(uint16_t* port);  // 0 (no listener yet; *port stays 0)
void SapBroadcast(int going_down);
void SapHostName();
int StartSapReplyService();

}  // namespace vtr
