// session.h - one stand-in session over SQLite (namespace vtr::sim).
//
// A Session owns one SQLite connection: the main file, the attached files of the other
// schemas, the guards for client statements and the transaction manager.
//
// Guards: DEFENSIVE on; extensions, the FTS3 tokenizer and trusted schema off; while a client
// statement is prepared an authorizer refuses ATTACH, DETACH, PRAGMA, virtual tables,
// transaction and savepoint statements, writes to the TEMP schema, the side tables "_sa_*",
// writes to the schemas marked read-only (SetSchemaReadOnly) and every function not on the
// session's allow-list. Internal SQL binds its values or
// quotes its names; client text never reaches sqlite3_exec.
//
// Transactions: COMMIT, ROLLBACK and BEGIN only go through Commit/Rollback/BeginWrite, so
// the session always knows whether a transaction is open. With autocommit off the first write
// begins one (BEGIN IMMEDIATE: the write lock is taken there, and a second writer gets Busy
// after the busy time instead of hanging).
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/value.h"

struct sqlite3;

namespace vtr::sim {

// How long a session waits for another session's lock before Busy.
constexpr int kBusyTimeoutMs = 1500;
// Tests shorten the busy time here, and only here (0 restores kBusyTimeoutMs).
void SetBusyTimeoutForTests(int ms);
int BusyTimeoutMs();

using Rows = std::vector<std::vector<Value>>;

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens path as main. create: make the file when missing (loader only); the file is opened
  // without following a symbolic link either way.
  static std::unique_ptr<Session> Open(const std::string& path, bool create, Error& err);
  // Attaches path under schema (a validated name); the file must exist.
  bool Attach(const std::string& path, const std::string& schema, Error& err);
  const std::vector<std::string>& schemas() const { return schemas_; }

  sqlite3* db() const { return db_; }

  // Internal SQL with bound arguments (one statement).
  bool Exec(const std::string& sql, const std::vector<Value>& args, Error& err);
  bool Exec(const std::string& sql, Error& err) { return Exec(sql, {}, err); }
  bool Query(const std::string& sql, const std::vector<Value>& args, Rows& rows, Error& err);

  // Functions client statements may call (upper-case names); faces add theirs.
  void AllowFunction(const std::string& name);
  void SetClientMode(bool on) { clientMode_ = on; }
  bool clientMode() const { return clientMode_; }
  bool FunctionAllowed(const char* name) const;
  // Client statements may read the schema's tables but not change them or its schema.
  void SetSchemaReadOnly(const std::string& schema);
  bool SchemaReadOnly(const char* schema) const;

  // Transactions.
  void SetAutocommit(bool on) { autocommit_ = on; }
  bool autocommit() const { return autocommit_; }
  bool InTransaction() const;
  bool BeginWrite(Error& err);  // BEGIN IMMEDIATE unless a transaction is open
  bool Commit(Error& err);
  bool Rollback(Error& err);
  // A number that changes whenever any schema of the session changes.
  bool SchemaStamp(std::string& stamp, Error& err);

 private:
  Session() = default;
  sqlite3* db_ = nullptr;
  bool clientMode_ = false;
  bool autocommit_ = false;
  std::set<std::string> allowed_;
  std::set<std::string> readOnly_;  // upper case
  std::vector<std::string> schemas_;
};

}  // namespace vtr::sim
