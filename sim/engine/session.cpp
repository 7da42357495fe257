// session.cpp - SQLite connection set-up, client guards and the transaction manager.
#include "engine/session.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/statement.h"

namespace vtr::sim {

namespace {

std::atomic<int> g_busyMs{0};

// SQLite's own functions that client statements may use: none of them touches files,
// extensions or the connection.
const char* const kBuiltinFunctions[] = {
    "ABS", "AVG", "CEIL", "CEILING", "CHAR", "COALESCE", "COS", "COUNT", "EXP", "FLOOR",
    "GLOB", "GROUP_CONCAT", "HEX", "IFNULL", "INSTR", "LENGTH", "LIKE", "LN", "LOG",
    "LOG10", "LOWER", "LTRIM", "MAX", "MIN", "NULLIF", "PI", "POW", "POWER", "PRINTF",
    "QUOTE", "REPLACE", "ROUND", "RTRIM", "SIGN", "SIN", "SOUNDEX", "SQRT", "SUM", "TAN",
    "TOTAL", "TRIM", "TYPEOF", "UNICODE", "UPPER", "ACOS", "ASIN", "ATAN", "ATAN2", "COSH",
    "SINH", "TANH", "DEGREES", "RADIANS", "IIF", "SUBSTRING", "ZEROBLOB", "UNHEX"};

int Authorize(void* arg, int action, const char* a1, const char* a2, const char* dbName,
              const char*) {
  auto* s = static_cast<Session*>(arg);
  if (!s->clientMode()) return SQLITE_OK;
  auto sideTable = [](const char* t) { return t && std::strncmp(t, "_sa_", 4) == 0; };
  bool temp = dbName && std::strcmp(dbName, "temp") == 0;
  // Schemas shared by every user (a face's dictionary owner) are read-only to clients.
  auto shared = [s](const char* schema) { return schema && s->SchemaReadOnly(schema); };
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return s->FunctionAllowed(a2) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_READ:
      return sideTable(a1) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_VIEW:
      if (action == SQLITE_ALTER_TABLE) return sideTable(a2) || shared(a1) ? SQLITE_DENY : SQLITE_OK;
      return temp || sideTable(a1) || shared(dbName) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

void SetBusyTimeoutForTests(int ms) { g_busyMs = ms; }
int BusyTimeoutMs() {
  int v = g_busyMs.load();
  return v > 0 ? v : kBusyTimeoutMs;
}

Session::~Session() {
  if (db_) sqlite3_close_v2(db_);
}

std::unique_ptr<Session> Session::Open(const std::string& path, bool create, Error& err) {
  if (!create && !IsRegularFile(path)) {
    err = Error::Of(ErrorKind::NoDatabase, "database file missing");
    return nullptr;
  }
  std::unique_ptr<Session> s(new Session());
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &s->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    err = ErrorFromSqlite(s->db_, rc);
    err.kind = ErrorKind::NoDatabase;
    return nullptr;
  }
  sqlite3* db = s->db_;
  int ignored = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, &ignored);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 10);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 64 * 1024 * 1024);
  sqlite3_busy_timeout(db, BusyTimeoutMs());
  sqlite3_set_authorizer(db, Authorize, s.get());
  for (const char* f : kBuiltinFunctions) s->allowed_.insert(f);
  s->schemas_.push_back("main");
  if (!s->Exec("PRAGMA foreign_keys = ON", err) || !s->Exec("PRAGMA case_sensitive_like = ON", err)) {
    return nullptr;
  }
  if (create && !s->Exec("PRAGMA journal_mode = WAL", err)) return nullptr;
  return s;
}

bool Session::Attach(const std::string& path, const std::string& schema, Error& err) {
  if (!ValidName(schema)) {
    err = Error::Of(ErrorKind::Invalid, "bad schema name");
    return false;
  }
  if (!IsRegularFile(path)) {
    err = Error::Of(ErrorKind::NoDatabase, "database file missing");
    return false;
  }
  // The path is bound; URI parameters cannot ride in on it (no "file:" prefix).
  if (!Exec("ATTACH DATABASE ?1 AS " + QuoteName(schema), {Value::Text(path)}, err)) return false;
  schemas_.push_back(schema);
  return true;
}

bool Session::Exec(const std::string& sql, const std::vector<Value>& args, Error& err) {
  Rows rows;
  return Query(sql, args, rows, err);
}

bool Session::Query(const std::string& sql, const std::vector<Value>& args, Rows& rows,
                    Error& err) {
  Statement st;
  if (!st.Prepare(*this, sql, false, err)) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!st.Bind(static_cast<int>(i + 1), args[i], err)) return false;
  }
  if (!st.Run(err)) return false;
  rows = st.TakeRows();
  return true;
}

void Session::SetSchemaReadOnly(const std::string& schema) {
  readOnly_.insert(UpperAscii(schema));
}

bool Session::SchemaReadOnly(const char* schema) const {
  return !readOnly_.empty() && readOnly_.count(UpperAscii(schema)) != 0;
}

void Session::AllowFunction(const std::string& name) { allowed_.insert(UpperAscii(name)); }

bool Session::FunctionAllowed(const char* name) const {
  return name && allowed_.count(UpperAscii(name)) != 0;
}

bool Session::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Session::BeginWrite(Error& err) {
  if (InTransaction()) return true;
  return Exec("BEGIN IMMEDIATE", err);
}

bool Session::Commit(Error& err) {
  if (!InTransaction()) return true;
  return Exec("COMMIT", err);
}

bool Session::Rollback(Error& err) {
  if (!InTransaction()) return true;
  return Exec("ROLLBACK", err);
}

bool Session::SchemaStamp(std::string& stamp, Error& err) {
  stamp.clear();
  for (const auto& s : schemas_) {
    Rows rows;
    if (!Query("PRAGMA " + QuoteName(s) + ".schema_version", {}, rows, err)) return false;
    if (!rows.empty() && !rows[0].empty()) stamp += s + ":" + IntegerText(rows[0][0].i) + ";";
  }
  return true;
}

}  // namespace vtr::sim
