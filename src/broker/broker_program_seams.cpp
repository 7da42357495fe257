// broker_program_seams.cpp - security access lists and the stand-ins of the logon and the
// SPX/SAP service (see broker_program_seams.h).
#include "broker/broker_program_seams.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "broker/inivalue.h"
#include "broker/openconf.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/regexp.h"
#include "util/strutil.h"

namespace vtr {

namespace {
constexpr size_t kUserNameMax = 40;
constexpr const char* kUnknownUser = "unknown_user";

std::string Lower(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

int MatchPatternList(const char* list, const char* value) {
  if (!list) return 0;
  const std::string wanted = Lower(value);
  const size_t count = ut_ListCount(list);
  for (size_t n = 1; n <= count; ++n) {
    std::unique_ptr<char, void (*)(void*)> item(ut_ListItem(list, n), ut_Free);
    if (!item) break;
    const char* text = item.get();
    bool negated = false;
    if (*text == '!') {
      negated = true;
      ++text;
    }
    if (std::strlen(text) > kAccessItemMax) {
      LOGMSG(LOG_NOTICE, "access list item too long, skipped");
      continue;
    }
    std::string pattern = "^(" + Lower(text) + ")$";
    std::unique_ptr<Regexp> re = regexp_Compile(pattern.c_str());
    if (!re) continue;
    if (regexp_Exec(re.get(), wanted.c_str())) return negated ? 0 : 1;
  }
  return 0;
}

int SecurityAllows(IniReader* reader, const char* key, const char* value) {
  if (!reader) return 0;
  std::string copy;
  {
    std::lock_guard<std::mutex> hold(ConfigReaderLock());
    const char* list = nullptr;
    if (ini_GetString(reader, "Security", key, &list) != 0 || !list) return 0;
    copy = list;  // the reader's text changes with its next read
  }
  return MatchPatternList(copy.c_str(), value);
}

std::string CurrentUserName() {
  passwd pw{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name)
    return "";
  std::string name = found->pw_name;
  if (name.size() > kUserNameMax) name.resize(kUserNameMax);
  return name;
}

void InitStartupIdentity(LogonIdentity* identity) {
  *identity = LogonIdentity{};
  identity->user = CurrentUserName();
  if (identity->user.empty()) identity->user = kUnknownUser;
  identity->uid = geteuid();
  identity->gid = getegid();
}

int OpsysLogon(const char* user, const char* /*password*/, LogonIdentity* identity) {
  *identity = LogonIdentity{};
  identity->user = user ? user : "";
  LOGMSG(LOG_ERROR, "unable to perform user authentication");
  return -1;
}

void OpsysLogoff(LogonIdentity* identity) {
  *identity = LogonIdentity{};
}

int UserIdCheck(const AgentSection&, const BrokerConnectRequest&, const LogonIdentity&) {
  return 0;
}

const SpawnIdentity* SpawnIdentityOf(const LogonIdentity&) {
  return nullptr;  // the broker's own identity
}

int IsAdministrator(const LogonIdentity&) {
  return 0;
}

int SpxListen(uint16_t*) {
  return 0;
}
void SapBroadcast(int) {}
void SapHostName() {}
int StartSapReplyService() {
  return 0;
}

}  // namespace vtr
