// users.h - the users of a stand-in database (namespace vtr::sim).
//
// A face keeps its users in the side table _sa_users (name, digest) of one schema of its
// database: the digest is the salted crypt(3) digest of digest.h, never the password. Names
// and digests are bound, never put into the SQL text; the schema is the face's own name for
// where the table lives ("main" or an attached schema).
#pragma once
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/session.h"

namespace vtr::sim {

// The users table, created when missing.
extern const char* const kUsersTableSql;

// Adds the user or gives it a new password.
bool CreateUser(Session& s, std::string_view schema, const std::string& name,
                const std::string& password, Error& err);
// Adds the user with a random password unless it is there: an account only reached through
// the loader, never with a known password.
bool EnsureUserWithRandomPassword(Session& s, std::string_view schema, const std::string& name,
                                  Error& err);
// Checks a login: kind Login when the user is unknown or (password given) the password is
// wrong; password null checks only that the user exists (the loader's own logins).
bool CheckUser(Session& s, std::string_view schema, const std::string& name,
               const std::string* password, Error& err);

}  // namespace vtr::sim
