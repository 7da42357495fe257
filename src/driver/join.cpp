// join.cpp - the join rule of a driver whose agent holds one shared database (see join.h).
#include "driver/join.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

// Keeps what the first connect to a shared database presented and decides from it whether a later
// connect may join. DRV_JoinOpen fills a SharedLogin, DRV_JoinCheck compares against it and sends
// each mismatch through DRV_JoinRefuse, and DRV_JoinClear returns the record to zeros. The record
// must start zero-filled, because DRV_JoinOpen clears it, and so frees its pointers, before
// storing anything. Wipe writes through a volatile pointer so that the compiler does not drop the
// stores as dead.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

ErrorCode DRV_JoinRefuse(ErrorList* errors, const char* database, const char* reason) {
  LOGMSG(LOG_ERROR, "connection to the open database %s refused: %s", database ? database : "",
         reason);
  if (errors) {
    // The client is told why, and what its agent section needs.
    const std::string why = std::string("the agent holds database ") + (database ? database : "") +
                            " open (" + reason +
                            "): its section needs 'ReUse = ifsame database, ifsame user'";
    ERR_PostText(errors, ERR_08004, 0, why.c_str());
  }
  return ERR_08004;
}

void DRV_JoinClear(SharedLogin* login) {
  if (!login) return;
  ut_Free(login->database);
  ut_Free(login->user);
  Wipe(login, sizeof *login);
}

ErrorCode DRV_JoinOpen(SharedLogin* login, const char* database, const char* user,
                       const char* password, bool keepPassword) {
  if (!login) return ERR_S1009;
  // The old login goes first, so a failure below leaves no login open. database and user must not
  // point at the record's own texts, which are freed here.
  DRV_JoinClear(login);
  login->database = ut_TryStrDup(database ? database : "");
  login->user = ut_TryStrDup(user ? user : "");
  if (!login->database || !login->user) {
    DRV_JoinClear(login);
    return ERR_S1001;
  }
  if (keepPassword) {
    if (!ut_MakeDigest(password, login->digest, sizeof login->digest, UtDigestUse::InMemory)) {
      LOGMSG(LOG_ERROR, "no salted digest for the shared login: %m");
      DRV_JoinClear(login);
      return ERR_S1001;
    }
    login->keepPassword = 1;
  }
  login->open = 1;
  return ERR_SUCCESS;
}

ErrorCode DRV_JoinCheck(const SharedLogin* login, const char* database, const char* user,
                        const char* password, ErrorList* errors) {
  if (!login || !login->open) return DRV_JoinRefuse(errors, database, "no database is open");
  // DRV_JoinOpen sets open last, after both copies succeeded, so the two texts are non-null here.
  if (strcasecmp(login->database, database ? database : "") != 0)
    return DRV_JoinRefuse(errors, login->database, "another database was asked for");
  if (std::strcmp(login->user, user ? user : "") != 0)
    return DRV_JoinRefuse(errors, login->database, "another user");
  if (login->keepPassword) {
    if (!ut_DigestMatches(login->digest, password))
      return DRV_JoinRefuse(errors, login->database, "another password");
  }
  return ERR_SUCCESS;
}

}  // namespace vtr
