// join.h - the join rule of a driver whose agent holds one shared database (prefix DRV_).
//
// Such an agent opens its database on the first connect; every later connection joins that
// open database and sends nothing to the database, so the database never sees its login.
// A later connection must therefore present the same user as the first, or a second client
// would work as the first one's user. The opening connect keeps the database name, the user
// and, where the driver asks, a salted digest of the password (ut_MakeDigest for a digest
// held in memory, about a millisecond per connect; never the password itself); each joining
// connect is checked against them:
// - the database name compared without regard to case (a different one: the broker's rule
//   sent the request to the wrong agent),
// - the user exactly (a null user is the empty one),
// - with keepPassword, the password against the kept digest (ut_DigestMatches: under its
//   own salt, compared without stopping at the first difference).
// A failed check answers 53 (08004) and posts it on the given list; the line logged names
// the database and the reason, never a password.
#pragma once
#include <cstdint>

#include "driver/errors.h"
#include "util/digest.h"

namespace vtr {

// What the opening connect leaves for the joins; a zero-filled member of the driver's
// environment record, emptied by DRV_JoinClear.
struct SharedLogin {
  int32_t open;               // a database is open
  int32_t keepPassword;       // the joins are also checked on the password
  char* database;             // ut_TryStrDup
  char* user;                 // ut_TryStrDup
  char digest[kUtDigestSize];  // the password's digest text, salted per opening connect
};

// Records the opening connect: 0, or 16 (nothing kept) when memory or the random source
// fails. A login already open is replaced.
ErrorCode DRV_JoinOpen(SharedLogin* login, const char* database, const char* user,
                       const char* password, bool keepPassword);
// The check of a joining connect: 0 when it may join, 53 (posted on errors when given)
// otherwise; 53 too when no database is open.
ErrorCode DRV_JoinCheck(const SharedLogin* login, const char* database, const char* user,
                        const char* password, ErrorList* errors);
// Refuses a joining connect: the reason logged, and posted on errors (when given) with the
// agent section's ReUse line the client needs; answers 53.
ErrorCode DRV_JoinRefuse(ErrorList* errors, const char* database, const char* reason);
// Forgets the open database (its last connection went): everything freed and wiped.
void DRV_JoinClear(SharedLogin* login);

}  // namespace vtr
