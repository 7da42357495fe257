// os_logon.cpp - account lookups, the PAM check and the identity-change test of the
// operating-system logon (see os_logon.h).
#include "platform/os_logon.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vtr {

namespace {

// Answers who an account is, whether its password is accepted and what identity powers this
// process holds, by asking the name service, PAM and the kernel. User, group and effective-user
// queries share one helper that retries with a larger buffer. The password check gives PAM two
// callbacks: a conversation that returns heap copies of the caller's strings, and a delay that
// bounds the wait after a refusal. Nothing is kept between calls; results leave through return
// values and the caller's pointers.
constexpr size_t kLookupBufferFirst = 4096;
constexpr size_t kLookupBufferMax = 1 << 20;  // an entry larger than this is not looked up
constexpr int kGroupListMax = 65536;          // NGROUPS_MAX of Linux

// Runs an _r lookup with a buffer that grows on ERANGE; true when an entry was found.
template <typename Entry, typename Lookup>
bool LookupEntry(Entry* entry, std::vector<char>* buffer, Lookup lookup) {
  buffer->resize(kLookupBufferFirst);
  for (;;) {
    Entry* found = nullptr;
    int rc = lookup(entry, buffer->data(), buffer->size(), &found);
    // Doubling from 4096 reaches 1048576 bytes after eight steps; ERANGE at that size falls
    // through and counts as not found. The entry's strings point into this buffer, so the caller
    // must keep it alive while it reads them.
    if (rc == ERANGE && buffer->size() < kLookupBufferMax) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    // The _r calls return 0 with a null result when nothing matches, so the return code alone does
    // not prove a hit.
    return rc == 0 && found != nullptr;
  }
}

bool GroupIdOf(const char* name, gid_t* gid) {
  group gr{};
  std::vector<char> buffer;
  if (!LookupEntry(&gr, &buffer, [&](group* e, char* b, size_t n, group** f) {
        return getgrnam_r(name, e, b, n, f);
      }))
    return false;
  *gid = gr.gr_gid;
  return true;
}

void Wipe(char* text) {
  if (text) explicit_bzero(text, std::strlen(text));
}

void FreeResponses(pam_response* responses, int count) {
  if (!responses) return;
  for (int i = 0; i < count; ++i) {
    Wipe(responses[i].resp);
    std::free(responses[i].resp);
  }
  std::free(responses);
}

// The stack's failure delay, bounded (PAM_FAIL_DELAY); nothing after a success.
void ShortFailDelay(int status, unsigned microseconds, void*) {
  if (status == PAM_SUCCESS) return;
  // A requested 2000000 microseconds becomes 250000, a quarter of a second; shorter delays pass
  // unchanged.
  const int64_t us = std::min<int64_t>(microseconds, kPamFailDelayMaxMs * 1000);
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace

AccountKind plat_LookupAccount(const char* name, AccountInfo* info) {
  *info = AccountInfo{};
  if (!name || !*name) return AccountKind::kNone;
  passwd pw{};
  std::vector<char> buffer;
  if (!LookupEntry(&pw, &buffer, [&](passwd* e, char* b, size_t n, passwd** f) {
        return getpwnam_r(name, e, b, n, f);
      })) {
    gid_t gid = 0;
    return GroupIdOf(name, &gid) ? AccountKind::kGroupOnly : AccountKind::kNone;
  }
  // Copied into a string because pw_name points into the local buffer. The group query below uses
  // this spelling from the database, not the caller's.
  info->name = pw.pw_name ? pw.pw_name : name;
  info->uid = pw.pw_uid;
  info->gid = pw.pw_gid;
  int count = 32;
  for (;;) {
    info->groups.assign(static_cast<size_t>(count), 0);
    // getgrouplist overwrites this with the number it found, so it is set again on each pass. With
    // 40 groups the first call fails at 32 and sets 40, and the second call fits.
    int got = count;
    if (getgrouplist(info->name.c_str(), pw.pw_gid, info->groups.data(), &got) >= 0) {
      info->groups.resize(static_cast<size_t>(got));
      break;
    }
    if (got <= count) got = count * 2;  // some sources do not say how many
    if (got > kGroupListMax) {
      info->groups.assign(1, pw.pw_gid);  // the primary group only
      break;
    }
    count = got;
  }
  return AccountKind::kUser;
}

int plat_PamConversation(int count, const pam_message** messages, pam_response** responses,
                         void* appdata) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !responses || !appdata)
    return PAM_CONV_ERR;
  *responses = nullptr;
  const auto* answers = static_cast<const PamAnswers*>(appdata);
  // Zeroed memory leaves resp null for text messages, and lets FreeResponses walk the whole array
  // when only part of it was filled.
  auto* out = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!out) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    const char* answer = nullptr;
    switch (m ? m->msg_style : -1) {
      case PAM_PROMPT_ECHO_OFF:
        answer = answers->password;
        break;
      case PAM_PROMPT_ECHO_ON:
        answer = answers->user;
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        if (answers->note && m->msg) answers->note(m->msg);
        continue;
      default:
        FreeResponses(out, count);
        return PAM_CONV_ERR;
    }
    if (!answer || !(out[i].resp = strdup(answer))) {
      FreeResponses(out, count);
      // A non-null answer here means strdup ran out of memory; a null one means there was nothing
      // to reply with.
      return answer ? PAM_BUF_ERR : PAM_CONV_ERR;
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

int plat_PamCheck(const char* service, const char* user, const char* password,
                  std::string* finalUser, std::string* why,
                  const std::function<void(const char*)>& note) {
  finalUser->clear();
  why->clear();
  // PAM keeps a pointer to this object through conv, so both must outlive the handle, which
  // pam_end closes before the function returns.
  PamAnswers answers{user, password, note};
  const pam_conv conv{&plat_PamConversation, &answers};
  pam_handle_t* handle = nullptr;
  int rc = pam_start(service, user, &conv, &handle);
  if (rc != PAM_SUCCESS || !handle) {
    *why = handle ? pam_strerror(handle, rc) : "pam_start failed";
    if (handle) pam_end(handle, rc);
    // A null handle with a success code must not be returned as 0, which callers read as accepted.
    return rc != PAM_SUCCESS ? rc : PAM_SYSTEM_ERR;
  }
  void (*delay)(int, unsigned, void*) = &ShortFailDelay;
  pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<void*>(delay));
  rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  // Runs only after authentication succeeded, so rc keeps the code of the first step that failed.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) {
    const void* item = nullptr;
    // Modules may replace the user name during the stack. The item belongs to the handle, so it is
    // copied before pam_end.
    if (pam_get_item(handle, PAM_USER, &item) == PAM_SUCCESS && item)
      *finalUser = static_cast<const char*>(item);
    else
      *finalUser = user;
  } else {
    *why = pam_strerror(handle, rc);
  }
  pam_end(handle, rc);
  return rc;
}

bool plat_CanChangeIdentity() {
  if (::geteuid() == 0) return true;
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  // Version 3 of the interface fills two 32-bit words per set. Both wanted capabilities have
  // numbers below 32, so the first word is enough.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t wanted = (1u << CAP_SETUID) | (1u << CAP_SETGID);
  return (data[0].effective & wanted) == wanted;
}

int plat_ClearAmbientCapabilities() {
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0) return 0;
  return errno == EINVAL ? 0 : errno;  // a kernel without ambient sets has nothing to clear
}

bool plat_IsAdministrator(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (uid == 0) return true;
  for (const char* name : {"root", "sudo"}) {
    gid_t admin = 0;
    // A group that does not exist on this host is skipped; otherwise the initial 0 would be
    // compared as if it were its id.
    if (!GroupIdOf(name, &admin)) continue;
    if (gid == admin || std::find(groups.begin(), groups.end(), admin) != groups.end())
      return true;
  }
  return false;
}

std::string plat_EffectiveUserName() {
  passwd pw{};
  std::vector<char> buffer;
  const uid_t uid = ::geteuid();
  if (!LookupEntry(&pw, &buffer, [&](passwd* e, char* b, size_t n, passwd** f) {
        return getpwuid_r(uid, e, b, n, f);
      }) ||
      !pw.pw_name)
    return "";
  return pw.pw_name;
}

std::string plat_HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the array keeps the final zero in place, even if a truncated name
  // comes back without a terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace vtr
