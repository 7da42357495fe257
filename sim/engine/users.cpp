// users.cpp - users with salted digests in a face's side table.
#include "engine/users.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/digest.h"
#include "engine/lexer.h"

namespace vtr::sim {

// Stores users as name and digest rows and checks logins against them. This statement names no
// schema, so it creates the table in main, while the functions below address the schema they are
// given and need the table to be there. EnsureUserWithRandomPassword ends in CreateUser, so both
// write rows the same way.
const char* const kUsersTableSql =
    "CREATE TABLE IF NOT EXISTS _sa_users (name TEXT PRIMARY KEY, digest TEXT NOT NULL)";

namespace {

std::string Table(std::string_view schema) { return QuoteName(schema) + "._sa_users"; }

}  // namespace

bool CreateUser(Session& s, std::string_view schema, const std::string& name,
                const std::string& password, Error& err) {
  std::string digest = MakeDigest(password);
  // An empty digest means failure; stopping before the INSERT keeps an existing user's row as it
  // was.
  if (digest.empty()) {
    err = Error::Of(ErrorKind::Internal, "cannot make a password digest");
    return false;
  }
  return s.Exec("INSERT OR REPLACE INTO " + Table(schema) + " VALUES (?1, ?2)",
                {Value::Text(name), Value::Text(digest)}, err);
}

bool EnsureUserWithRandomPassword(Session& s, std::string_view schema, const std::string& name,
                                  Error& err) {
  Rows r;
  if (!s.Query("SELECT 1 FROM " + Table(schema) + " WHERE name = ?1", {Value::Text(name)}, r, err)) {
    return false;
  }
  // An existing user keeps its password.
  if (!r.empty()) return true;
  unsigned char rnd[16];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A short read counts as failure, so rnd is never used partly filled.
  bool got = fd >= 0 && read(fd, rnd, sizeof rnd) == static_cast<ssize_t>(sizeof rnd);
  if (fd >= 0) close(fd);
  if (!got) {
    err = Error::Of(ErrorKind::Internal, "no random source");
    return false;
  }
  std::string pw;
  // Maps a byte to a letter: 27 gives 'b'. The password is not handed back; only its digest is
  // stored.
  for (unsigned char c : rnd) pw += static_cast<char>('a' + c % 26);
  return CreateUser(s, schema, name, pw, err);
}

bool CheckUser(Session& s, std::string_view schema, const std::string& name,
               const std::string* password, Error& err) {
  Rows rows;
  if (!s.Query("SELECT digest FROM " + Table(schema) + " WHERE name = ?1", {Value::Text(name)},
               rows, err)) {
    return false;
  }
  // The empty test must come first, as rows[0] needs a row.
  if (rows.empty() || rows[0][0].type != ValueType::Text ||
      (password && !CheckDigest(*password, rows[0][0].s))) {
    err = Error::Of(ErrorKind::Login, "user unknown or password wrong");
    return false;
  }
  return true;
}

}  // namespace vtr::sim
