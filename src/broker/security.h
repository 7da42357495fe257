// security.h - the broker's [Security] section and the operating-system logon (prefix none:
// the names the broker's other modules call).
//
// Access lists: comma-separated items, each a regular expression that must match the
// whole value ("^(item)$", so an alternation cannot escape the anchors), compared in lower
// case; the first matching item decides; an item beginning with '!' refuses what it
// matches; a list where nothing matches refuses, and so does a missing key. An item of any
// length is taken; one that does not compile (too many groups, for instance) is skipped
// with a NOTICE.
//
// [Security] is read once at start-up (ReadSecuritySection): ValidUidRange, IncludeRulebook
// (each file adds its aliases, mapping rules and the agent sections its accept rules name;
// nothing else of it is read), TraceRulebook (the model, included rules too, is written
// there once the section is read). StartupBy, ShutdownFrom and ShutdownBy are looked up in
// the rulebook at each check. ServiceUser names the account of agents started without
// OpsysLogin (ServiceIdentity).
//
// Operating-system logon (sections with OpsysLogin): the request's user and password go
// through the PAM service "vtrbroker" (authentication, then the account's state); an
// empty password is refused before PAM. The identity is the account PAM settled on: uid,
// primary gid and groups. The user-id check then holds it to ValidUidRange:
// - a range given: the uid must lie in it (uid 0 therefore only when the range starts at 0);
// - no ValidUidRange key: every uid but 0;
// - an invalid value: every OpsysLogin request is refused.
// The broker's own identity (sections without OpsysLogin) is not checked. Agents under a
// logged-on identity are started with setgroups, setgid, setuid (each checked, no fallback
// to the broker's identity) and get VTRCONFIG naming a copy of the network sections of the
// rulebook only, owned by them, mode 0600, in the run folder.
//
// Passwords: copies made here are wiped after use and never logged.
//
// Threads: start-up on the main thread; OpsysLogon, the check and the network copy on the
// connect procedure's thread; SecurityAllows on any thread (it takes the reader's lock).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_logon.h"
#include "platform/spawn.h"
#include "util/ini.h"

namespace vtr {

struct AgentSection;
struct BrokerConnectRequest;
struct Rulebook;

constexpr const char* kPamServiceName = "vtrbroker";
constexpr size_t kUserNameMax = 40;  // characters of CurrentUserName
constexpr const char* kUnknownUser = "unknown_user";
// The folder of the network-only rulebook copies; VTR_RUN_DIR names another one.
constexpr const char* kRunFolder = "/run/vtrbroker";

// --- access lists -------------------------------------------------------------------------
int MatchPatternList(const char* list, const char* value);  // 1 admitted, 0 refused
// The value of [Security] `key` (read at each call) as an access list; a missing key or a
// missing reader refuses.
int SecurityAllows(IniReader* reader, const char* key, const char* value);

// --- [Security] at start-up ----------------------------------------------------------------
// The user-id range: both -1 when the value was invalid; `given` false without the key.
struct UidRange {
  bool given = false;
  int64_t lowest = -1, highest = -1;
};
// Reads "lowest,highest": two whole decimal numbers within uid_t, lowest <= highest.
// False (and both -1) for anything else.
bool ParseUidRange(const char* text, UidRange* range);
// Reads [Security] in file order (see above) into the model and the program's range. An
// IncludeRulebook file that cannot be opened logs "unable to include rulebook %s" and ends
// the program with 1.
void ReadSecuritySection(Rulebook& book, IniReader* reader);
// Extends the model from one more rulebook: 0, or -1 when it cannot be opened.
int IncludeRulebookFile(Rulebook& book, const char* path);
const UidRange& ProgramUidRange();
void SetProgramUidRange(const UidRange& range);  // tests
void SetServiceUser(const std::string& name);    // tests

// --- identities ---------------------------------------------------------------------------
struct LogonIdentity {
  bool loggedOn = false;  // a real logon: the agent runs under `token`
  std::string user;
  std::string domain;                  // the host name
  uid_t uid = static_cast<uid_t>(-1);  // the identity the agent runs under
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;
  SpawnIdentity token;  // set when loggedOn
};

// The name of the user running the program (at most kUserNameMax characters), or "".
std::string CurrentUserName();
// The broker's own identity: its user name (or "unknown_user"), its uid and gid.
void InitStartupIdentity(LogonIdentity* identity);
void SetStartupIdentityValid(LogonIdentity* identity);

// 0 when the broker can take on other identities (root, or CAP_SETUID and CAP_SETGID);
// otherwise logs why (once per process) and answers -1.
int LoadLogonFunctions();
// The identity of agents started without OpsysLogin, from [Security] ServiceUser: without
// the key, the broker's own (a WARNING when that is root); with it, that user's account
// (uid, primary gid, groups; the agents are started under it as under a logon and read the
// network-only rulebook copy), or the broker's own when it is the same uid. The name must
// be a user account, its uid admitted by ValidUidRange (so root only when the range starts
// at 0), and a different user needs a broker that can change identity. 0, or -1 (logged as
// an ERROR: the broker does not start).
int ServiceIdentity(const LogonIdentity& self, LogonIdentity* agents);
// What keeps the account `name` from serving as ServiceUser under `range` ("ServiceUser NAME:
// no such user account", "... uid N is not admitted by ValidUidRange"), or "" with *account
// filled. The broker refuses to start on it; rulecheck reports the same text.
std::string ServiceUserProblem(const std::string& name, const UidRange& range,
                               AccountInfo* account);
// Logs `user` on with `password`: 0 and the identity, or -1 (the identity holds the name
// only). Refusals with a reason of their own are logged at NOTICE.
int OpsysLogon(const char* user, const char* password, LogonIdentity* identity);
void OpsysLogoff(LogonIdentity* identity);
// The user-id check: 0 admitted, -1 refused (see above).
int UserIdCheck(const AgentSection& section, const BrokerConnectRequest& request,
                const LogonIdentity& identity);
int UserIdAllowed(const UidRange& range, uid_t uid);  // 1 or 0
// The spawn identity of a logged-on identity, null for the broker's own.
const SpawnIdentity* SpawnIdentityOf(const LogonIdentity& identity);
int IsAdministrator(const LogonIdentity& identity);

// The network-only copy of the rulebook for an agent under `identity`: written anew (a
// private temporary file renamed over the last copy) as <run folder>/rulebook-<uid>.ini,
// owned by the identity, mode 0600. 0 and its path, or -1 (logged).
int NetworkRulebookFor(IniReader* reader, const LogonIdentity& identity, std::string* path);
std::string RunFolder();
// What keeps the run folder from holding the rulebook copies (it is made, mode 0711, when
// missing): its path, what it must be and how to make it, and what is wrong; "" when usable.
std::string RunFolderProblem();

}  // namespace vtr
