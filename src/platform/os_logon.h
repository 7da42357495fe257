// os_logon.h - the operating system's side of logging a user on (prefix plat_): the account
// database (NSS), the password and account check (PAM), and whether this process may take
// on another user's identity.
//
// Contract:
// - plat_LookupAccount looks the name up as a user first; only a name without a user entry
//   is looked up as a group (every user has a group of the same name on Debian, so the
//   group lookup alone would say nothing).
// - plat_PamCheck runs pam_authenticate (with PAM_DISALLOW_NULL_AUTHTOK) and then
//   pam_acct_mgmt (expired or locked accounts) of one service, then pam_end; no PAM session
//   is opened (there is no terminal). Both steps must succeed. The conversation answers
//   prompts without echo with the password and prompts with echo with the user name; error
//   and information texts go to the caller's `note` (the broker logs them at DEBUG); no
//   answer is ever handed on. Answers are
//   allocated with malloc, because the modules free them with free(); copies of the
//   password made here are wiped before they are freed.
// - Everything here is re-entrant (the _r forms of the lookups); a PAM check blocks its
//   caller for as long as the stack takes (pam_faildelay included).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct pam_message;
struct pam_response;

namespace vtr {

enum class AccountKind : int32_t { kNone, kUser, kGroupOnly };

struct AccountInfo {
  std::string name;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;  // supplementary groups (getgrouplist), the primary one included
};

// What the name is. With kUser, *info holds the account and its groups.
AccountKind plat_LookupAccount(const char* name, AccountInfo* info);

// 0 when the stack of `service` accepts the user and password and the account; otherwise
// a PAM error code, with *why its text. *finalUser is the user PAM settled on (PAM_USER).
// The stack's failure delay is cut to kPamFailDelayMaxMs: the caller serves other requests.
constexpr int64_t kPamFailDelayMaxMs = 250;
int plat_PamCheck(const char* service, const char* user, const char* password,
                  std::string* finalUser, std::string* why,
                  const std::function<void(const char*)>& note = {});

// The conversation function the check hands to PAM; `appdata` is a PamAnswers. Exposed for
// its tests.
struct PamAnswers {
  const char* user = nullptr;
  const char* password = nullptr;
  std::function<void(const char*)> note;  // error and information texts; may be empty
};
int plat_PamConversation(int count, const pam_message** messages, pam_response** responses,
                         void* appdata);

// True when this process may take on another identity: effective uid 0, or both CAP_SETUID
// and CAP_SETGID in its effective set.
bool plat_CanChangeIdentity();

// Empties the process's ambient capability set, so that the programs it starts do not get
// the capabilities it was given (its own permitted and effective sets stay). 0, or errno.
int plat_ClearAmbientCapabilities();

// True for uid 0 and for members (primary or supplementary) of the groups "root" or "sudo".
bool plat_IsAdministrator(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

// The name of the effective user (getpwuid_r), or "" when it has none.
std::string plat_EffectiveUserName();

// The host name, or "" when it cannot be read.
std::string plat_HostName();

}  // namespace vtr
