// security.cpp - access lists, the [Security] section, the broker's identity and the
// operating-system logon of the broker (see security.h).
#include "broker/security.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "broker/inivalue.h"
#include "broker/openconf.h"
#include "broker/rulebook.h"
#include "platform/os_calls.h"
#include "platform/os_logon.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"
#include "util/regexp.h"
#include "util/strutil.h"

namespace vtr {

namespace {

// What the module keeps: one object for the program.
struct SecurityState {
  UidRange uidRange;                    // [Security] ValidUidRange
  std::string serviceUser;              // [Security] ServiceUser, empty when not given
  // Together with the process id this keeps the temporary names in NetworkRulebookFor apart. It is
  // atomic, so two concurrent callers never draw the same number.
  std::atomic<uint32_t> copySerial{0};  // names the rulebook copies of logged-on agents
};

SecurityState g_security;

// A null text becomes an empty one. The cast to unsigned char is needed because tolower is
// undefined for negative char values, which bytes above 0x7F can be.
std::string LowerText(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// ---- access lists ----------------------------------------------------------------------------

int MatchPatternList(const char* list, const char* value) {
  // The first item that matches decides, so the order of the list matters. With the items "!guest"
  // and ".*", "Guest" gives 0 and "anna" gives 1; with the two swapped, "Guest" meets ".*" first
  // and gives 1.
  if (!list) return 0;
  const std::string wanted = LowerText(value);
  const size_t count = ut_ListCount(list);
  for (size_t n = 1; n <= count; ++n) {
    // The item is a copy owned here; the deleter frees it on each way out of the loop body, the
    // early return included.
    std::unique_ptr<char, void (*)(void*)> item(ut_ListItem(list, n), ut_Free);
    if (!item) break;
    const char* text = item.get();
    bool negated = false;
    if (*text == '!') {
      negated = true;
      ++text;
    }
    // The anchors demand a match of the whole value, and the parentheses keep them around every
    // alternative: "a|b" becomes "^(a|b)$", while "^a|b$" would also accept "abc".
    const std::string pattern = "^(" + LowerText(text) + ")$";
    std::unique_ptr<Regexp> re = regexp_Compile(pattern.c_str());
    if (!re) {
      LOGMSG(LOG_NOTICE, "access list item '%s' does not compile, skipped", item.get());
      continue;
    }
    if (regexp_Exec(re.get(), wanted.c_str())) return negated ? 0 : 1;
  }
  // A value that no item matches is refused, so a list of nothing but "!" items admits nobody.
  return 0;
}

// Answers 1 only when the list exists and admits the value; a null reader or a missing key
// refuses.
int SecurityAllows(IniReader* reader, const char* key, const char* value) {
  if (!reader) return 0;
  std::string copy;
  {
    // The lock covers just the read and the copy. The patterns are matched after it is released,
    // so a long list does not hold up other users of the reader.
    std::lock_guard<std::mutex> hold(ConfigReaderLock());
    const char* list = nullptr;
    if (ini_GetString(reader, "Security", key, &list) != 0 || !list) return 0;
    copy = list;  // the reader's text changes with its next read
  }
  return MatchPatternList(copy.c_str(), value);
}

// ---- [Security] at start-up ------------------------------------------------------------------

bool ParseUidRange(const char* text, UidRange* range) {
  *range = UidRange{};
  // Set before anything is parsed, so a malformed text still counts as a given range and
  // UserIdAllowed does not fall back to its rule for no range at all.
  range->given = true;
  if (!text || ut_ListCount(text) != 2) return false;
  uint64_t bounds[2] = {};
  const uint64_t uidMax = static_cast<uid_t>(-1) - 1u;  // (uid_t)-1 is no uid
  for (size_t n = 1; n <= 2; ++n) {
    std::unique_ptr<char, void (*)(void*)> item(ut_ListItem(text, n), ut_Free);
    // Both bounds go to a local array first, so a bad second number never leaves a half-filled
    // range behind.
    if (!item || !ut_ParseWholeNumber(item.get(), uidMax, &bounds[n - 1])) return false;
  }
  // Equal bounds are fine and admit exactly one uid; "500" followed by "100" is refused.
  if (bounds[0] > bounds[1]) return false;
  range->lowest = static_cast<int64_t>(bounds[0]);
  range->highest = static_cast<int64_t>(bounds[1]);
  return true;
}

int IncludeRulebookFile(Rulebook& book, const char* path) {
  IniReader* included = nullptr;
  if (!path || ini_Open(&included, path) != 0 || !included) return -1;
  LOGMSG(LOG_INFO, "including rulebook %s", path);
  LoadRulebookModel(book, included, true);
  ini_Close(included);
  return 0;
}

void ReadSecuritySection(Rulebook& book, IniReader* reader) {
  // The section is collected first and acted on afterwards, so neither loading an included
  // rulebook nor ProgramExit happens inside the ReadSectionLines callback.
  std::vector<std::pair<std::string, std::string>> lines;
  ReadSectionLines(reader, "Security",
                   [&](const char* key, const char* value) { lines.emplace_back(key, value); });
  // Kept until the loop has ended, so that the trace also covers rulebooks included by later
  // lines. When the key is repeated, the last value counts.
  std::string trace;
  for (const auto& [key, value] : lines) {
    if (ut_StrCaseCmp(key.c_str(), "ValidUidRange") == 0) {
      // A bad range only warns and start-up goes on, whereas a rulebook that cannot be included
      // ends the program.
      if (!ParseUidRange(value.c_str(), &g_security.uidRange)) {
        LOGMSG(LOG_NOTICE, "warning: invalid 'ValidUidRange' parameter");
        LOGMSG(LOG_NOTICE, "  OpSysLogin will be disabled");
      }
    } else if (ut_StrCaseCmp(key.c_str(), "IncludeRulebook") == 0) {
      if (IncludeRulebookFile(book, value.c_str()) != 0) {
        LOGMSG(LOG_ERROR, "unable to include rulebook %s", value.c_str());
        ProgramExit(1);
      }
    } else if (ut_StrCaseCmp(key.c_str(), "TraceRulebook") == 0) {
      trace = value;
    } else if (ut_StrCaseCmp(key.c_str(), "ServiceUser") == 0) {
      // Only stored here. ServiceIdentity checks it later against the range, so ServiceUser may
      // stand before ValidUidRange in the section.
      g_security.serviceUser = value;
    }
  }
  if (!trace.empty()) TraceRulebookModel(book, trace.c_str());
}

const UidRange& ProgramUidRange() {
  return g_security.uidRange;
}

void SetProgramUidRange(const UidRange& range) {
  g_security.uidRange = range;
}

void SetServiceUser(const std::string& name) {
  g_security.serviceUser = name;
}

// Returns an empty string when the account can be used, and then *account holds it for the caller.
// If no range is given, UserIdAllowed refuses uid 0, so root cannot be the ServiceUser by default.
std::string ServiceUserProblem(const std::string& name, const UidRange& range,
                               AccountInfo* account) {
  if (name.size() > kUserNameMax ||
      plat_LookupAccount(name.c_str(), account) != AccountKind::kUser)
    return "ServiceUser " + name + ": no such user account";
  if (!UserIdAllowed(range, account->uid))
    return "ServiceUser " + name + ": uid " + std::to_string(account->uid) +
           " is not admitted by ValidUidRange";
  return "";
}

// On 0, *agents is either a copy of self or the complete service user. On -1 the reason has been
// logged and *agents is still the copy of self.
int ServiceIdentity(const LogonIdentity& self, LogonIdentity* agents) {
  *agents = self;
  const std::string& name = g_security.serviceUser;
  if (name.empty()) {
    if (self.uid == 0) {
      LOGMSG(LOG_WARNING, "agents without OpsysLogin run as root: name a ServiceUser in "
                          "[Security]");
    }
    return 0;
  }
  AccountInfo account;
  const std::string problem = ServiceUserProblem(name, g_security.uidRange, &account);
  if (!problem.empty()) {
    LOGMSG(LOG_ERROR, "%s", problem.c_str());
    return -1;
  }
  // This comes before the privilege test, so an unprivileged broker may name its own user as
  // ServiceUser.
  if (account.uid == self.uid) return 0;  // the broker's own user already
  if (!plat_CanChangeIdentity()) {
    LOGMSG(LOG_ERROR, "ServiceUser %s: the broker cannot start agents as another user "
                      "(it needs root, or CAP_SETUID and CAP_SETGID)", name.c_str());
    return -1;
  }
  // This flag makes SpawnIdentityOf hand out the token set below; without it the agents would get
  // no identity of their own.
  agents->loggedOn = true;
  agents->user = account.name;
  agents->uid = account.uid;
  agents->gid = account.gid;
  agents->groups = account.groups;
  agents->token = SpawnIdentity{account.uid, account.gid, account.groups};
  LOGMSG(LOG_INFO, "agents without OpsysLogin run as %s (uid %lu)", name.c_str(),
         static_cast<unsigned long>(account.uid));
  return 0;
}

// ---- identities ------------------------------------------------------------------------------

std::string CurrentUserName() {
  std::string name = plat_EffectiveUserName();
  if (name.size() > kUserNameMax) name.resize(kUserNameMax);
  return name;
}

void InitStartupIdentity(LogonIdentity* identity) {
  *identity = LogonIdentity{};
  identity->user = CurrentUserName();
  if (identity->user.empty()) identity->user = kUnknownUser;
  // The effective ids are taken, since those govern what the process may do; they can differ from
  // the real ones.
  identity->uid = ::geteuid();
  identity->gid = ::getegid();
}

void SetStartupIdentityValid(LogonIdentity* identity) {
  identity->domain = plat_HostName();
}

int LoadLogonFunctions() {
  // The initializer of a local static runs once, even with several threads calling. The error is
  // therefore logged a single time, and a later change of privileges goes unnoticed.
  static const int loaded = [] {
    if (plat_CanChangeIdentity()) return 0;
    LOGMSG(LOG_ERROR, "unable to perform user authentication");
    LOGMSG(LOG_ERROR, "  (OpsysLogin needs the broker to run as root)");
    return -1;
  }();
  return loaded;
}

// Cheap refusals come first, then the account lookup, then PAM. The uid range is not tested here;
// UserIdCheck does that on the resulting identity.
int OpsysLogon(const char* user, const char* password, LogonIdentity* identity) {
  *identity = LogonIdentity{};
  identity->user = user ? user : "";
  if (LoadLogonFunctions() != 0) return -1;
  if (identity->user.empty()) return -1;
  // Refused before PAM is asked, because a PAM stack can be configured to accept empty passwords
  // (nullok).
  if (!password || !*password) {
    LOGMSG(LOG_NOTICE, "empty password refused for %s", identity->user.c_str());
    return -1;
  }
  AccountInfo account;
  switch (plat_LookupAccount(identity->user.c_str(), &account)) {
    case AccountKind::kGroupOnly:
      LOGMSG(LOG_NOTICE, "pseudoaccount login rejected for %s", identity->user.c_str());
      return -1;
    case AccountKind::kNone:
      LOGMSG(LOG_NOTICE, "no account %s on this system", identity->user.c_str());
      return -1;
    case AccountKind::kUser:
      break;
  }
  identity->domain = plat_HostName();
  std::string finalUser, why;
  // PAM modules may change the user name during the check, hence finalUser, which is compared with
  // the account found above.
  int rc = plat_PamCheck(kPamServiceName, identity->user.c_str(), password, &finalUser, &why,
                         [](const char* text) { LOGMSG(LOG_DEBUG, "pam: %s", text); });
  if (rc != 0) {
    LOGMSG(LOG_NOTICE, "OpsysLogin(%s) refused: %s", identity->user.c_str(), why.c_str());
    return -1;
  }
  // The identity is the account PAM settled on.
  if (finalUser != account.name &&
      plat_LookupAccount(finalUser.c_str(), &account) != AccountKind::kUser) {
    LOGMSG(LOG_NOTICE, "OpsysLogin(%s) refused: no account %s", identity->user.c_str(),
           finalUser.c_str());
    return -1;
  }
  // By now account is the first lookup's result or, if PAM settled on another name, that of the
  // second lookup.
  identity->uid = account.uid;
  identity->gid = account.gid;
  identity->groups = account.groups;
  identity->token = SpawnIdentity{account.uid, account.gid, account.groups};
  identity->loggedOn = true;
  LOGMSG(LOG_DEBUG, "OpsysLogin(%s\\%s) verified", identity->domain.c_str(),
         identity->user.c_str());
  return 0;
}

void OpsysLogoff(LogonIdentity* identity) {
  *identity = LogonIdentity{};
}

int UserIdAllowed(const UidRange& range, uid_t uid) {
  const int64_t id = static_cast<int64_t>(uid);  // uid_t is unsigned: widened, never negative
  // Without a configured range everyone but root is admitted.
  if (!range.given) return uid != 0 ? 1 : 0;
  if (range.lowest < 0 || range.highest < 0) return 0;
  // Both ends belong to the range: 100 to 200 admits 100 and 200 but not 201. A range starting at
  // 0 admits root, as the exclusion above applies only when no range is given.
  return id >= range.lowest && id <= range.highest ? 1 : 0;
}

// Here 0 means accepted and -1 refused, the reverse of the sense of UserIdAllowed.
int UserIdCheck(const AgentSection&, const BrokerConnectRequest&, const LogonIdentity& identity) {
  if (!identity.loggedOn) return 0;  // the broker's own identity
  if (UserIdAllowed(g_security.uidRange, identity.uid)) return 0;
  LOGMSG(LOG_NOTICE, "uid %lu of %s is not admitted by ValidUidRange",
         static_cast<unsigned long>(identity.uid), identity.user.c_str());
  return -1;
}

// The pointer leads into the argument, so the identity must outlive its use.
const SpawnIdentity* SpawnIdentityOf(const LogonIdentity& identity) {
  return identity.loggedOn ? &identity.token : nullptr;
}

int IsAdministrator(const LogonIdentity& identity) {
  return plat_IsAdministrator(identity.uid, identity.gid, identity.groups) ? 1 : 0;
}

// ---- network-only rulebook copies --------------------------------------------------------------

std::string RunFolder() {
  const char* dir = ut_GetEnv("VTR_RUN_DIR");
  // A variable that is set but empty counts as not set.
  return dir && *dir ? dir : kRunFolder;
}

// An empty result means the folder is usable. This is more than a query: it creates a missing
// folder and may correct its mode.
std::string RunFolderProblem() {
  const std::string dir = RunFolder();
  const std::string user = CurrentUserName();
  const std::string must =
      "the run folder " + dir + " must be a folder of the broker's user " + user +
      " that no other user may write (make it with: install -d -m 0711 -o " + user + " " + dir +
      "; or name another such folder in the broker's environment variable VTR_RUN_DIR)";
  // An existing entry is no failure yet; the checks below decide whether it will do.
  if (os_Mkdir(dir.c_str(), 0711) != 0 && errno != EEXIST)
    return must + ": it does not exist and cannot be made (" + std::strerror(errno) + ")";
  struct stat st{};
  // lstat does not follow a symbolic link, so a link to a folder is reported as no folder.
  if (os_Lstat(dir.c_str(), &st) != 0)
    return must + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return must + ": it is no folder";
  if (st.st_uid != ::geteuid()) {
    struct passwd entry{}, *found = nullptr;
    char buffer[4096];
    const std::string owner = ::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 &&
                                      found && found->pw_name
                                  ? found->pw_name
                                  : "uid " + std::to_string(static_cast<unsigned long>(st.st_uid));
    return must + ": it belongs to " + owner;
  }
  // A folder writable by group or others is refused, not repaired by the chmod below.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return must + ": others may write it";
  // mkdir is subject to the umask: under 077 a new folder gets 0700 and is set to 0711 here. That
  // mode lets other users open a file whose name they know, but not list the folder.
  if ((st.st_mode & 07777) != 0711 && os_Chmod(dir.c_str(), 0711) != 0)
    return must + ": its mode cannot be set to 0711 (" + std::strerror(errno) + ")";
  return "";
}

int NetworkRulebookFor(IniReader* reader, const LogonIdentity& identity, std::string* path) {
  const std::string dir = RunFolder();
  if (const std::string problem = RunFolderProblem(); !problem.empty()) {
    LOGMSG(LOG_ERROR, "%s", problem.c_str());
    return -1;
  }
  const std::string uid = std::to_string(static_cast<unsigned long>(identity.uid));
  const std::string final = dir + "/rulebook-" + uid + ".ini";
  // For uid 1000, process 4321 and serial 0 this is ".rulebook-1000-4321-0.tmp", later renamed to
  // "rulebook-1000.ini".
  const std::string temporary = dir + "/.rulebook-" + uid + "-" + std::to_string(::getpid()) + "-" +
                                std::to_string(g_security.copySerial.fetch_add(1)) + ".tmp";
  // Removes a leftover of an earlier process that had the same id. Usually there is none, so the
  // result is ignored.
  os_Unlink(temporary.c_str());
  int rc = 0;
  {
    std::lock_guard<std::mutex> hold(ConfigReaderLock());
    rc = WriteNetworkRulebook(reader, temporary.c_str(), identity.uid, identity.gid);
  }
  if (rc != 0) return -1;
  // Both names lie in the same folder, so the rename replaces an older copy in one step and a
  // reader finds either the old file or the new one, complete.
  if (os_Rename(temporary.c_str(), final.c_str()) != 0) {
    // %m prints errno, so the message must come before the unlink, which could change it.
    LOGMSG(LOG_ERROR, "unable to write the network rulebook %s (%m)", final.c_str());
    os_Unlink(temporary.c_str());
    return -1;
  }
  *path = final;
  return 0;
}

}  // namespace vtr
