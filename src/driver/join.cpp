// join.cpp - the join rule of a driver whose agent holds one shared database (see join.h).
#include "driver/join.h"

#include <strings.h>

#include <cstring>

#include "platform/os.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

void Digest(const uint8_t salt[16], const char* password, uint8_t out[kSha256Size]) {
  Sha256Context ctx;
  Sha256Init(&ctx);
  Sha256Update(&ctx, salt, 16);
  if (password) Sha256Update(&ctx, password, std::strlen(password));
  Sha256Final(out, &ctx);
}

bool SameDigest(const uint8_t* a, const uint8_t* b) {
  uint8_t diff = 0;
  for (size_t i = 0; i < kSha256Size; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

ErrorCode Refuse(ErrorList* errors, const char* database, const char* reason) {
  LOGMSG(LOG_ERROR, "connection to the open database %s refused: %s", database ? database : "",
         reason);
  if (errors) ERR_Post(errors, ERR_08004);
  return ERR_08004;
}

}  // namespace

void DRV_JoinClear(SharedLogin* login) {
  if (!login) return;
  ut_Free(login->database);
  ut_Free(login->user);
  Wipe(login, sizeof *login);
}

ErrorCode DRV_JoinOpen(SharedLogin* login, const char* database, const char* user,
                       const char* password, bool keepPassword) {
  if (!login) return ERR_S1009;
  DRV_JoinClear(login);
  login->database = ut_TryStrDup(database ? database : "");
  login->user = ut_TryStrDup(user ? user : "");
  if (!login->database || !login->user) {
    DRV_JoinClear(login);
    return ERR_S1001;
  }
  if (keepPassword) {
    if (!os_RandomBytes(login->salt, sizeof login->salt)) {
      LOGMSG(LOG_ERROR, "no random salt for the shared login: %m");
      DRV_JoinClear(login);
      return ERR_S1001;
    }
    Digest(login->salt, password, login->digest);
    login->keepPassword = 1;
  }
  login->open = 1;
  return ERR_SUCCESS;
}

ErrorCode DRV_JoinCheck(const SharedLogin* login, const char* database, const char* user,
                        const char* password, ErrorList* errors) {
  if (!login || !login->open) return Refuse(errors, database, "no database is open");
  if (strcasecmp(login->database, database ? database : "") != 0)
    return Refuse(errors, login->database, "another database was asked for");
  if (std::strcmp(login->user, user ? user : "") != 0)
    return Refuse(errors, login->database, "another user");
  if (login->keepPassword) {
    uint8_t digest[kSha256Size];
    Digest(login->salt, password, digest);
    const bool same = SameDigest(digest, login->digest);
    Wipe(digest, sizeof digest);
    if (!same) return Refuse(errors, login->database, "another password");
  }
  return ERR_SUCCESS;
}

}  // namespace vtr
