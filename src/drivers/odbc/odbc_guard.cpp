// odbc_guard.cpp - the data source's own guards, set on every new connection before the
// client's first statement (odbc_GuardConnection), and the agent's hold on SQLite's
// extension loading.
//
// SQLite: the SQL function load_extension() would make the agent load and run any library a
// client names. The SQLite ODBC driver turns extension loading on for every database it
// opens and has no setting to keep it off, so this back end defines
// sqlite3_enable_load_extension itself: the driver's call lands here (the program exports the
// name, and the dynamic linker looks in the program before the libraries), and only the C
// interface stays open to the driver's own extensions (its LoadExt setting), never the SQL
// function. Each connection then proves it: the SQL function is called on a path that cannot
// exist and must answer "not authorized" (or "no such function", a SQLite without it); any
// other answer refuses the connect.
//
// Read-only connections put the database itself in read-only mode where it has one, the
// statement text check staying on top of it:
// - PostgreSQL: the session's transactions default to read-only (SET SESSION
//   CHARACTERISTICS), read back with SHOW; a connect whose mode does not read "on" is
//   refused. A client cannot turn it back: the text check refuses SET, BEGIN ... READ WRITE
//   and the functions that change settings.
// - SQLite: PRAGMA query_only, read back; a driver that does not let it through leaves the
//   text check alone (logged).
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "drivers/odbc/odbc_internal.h"
#include "util/log.h"
#include "util/strutil.h"

struct sqlite3;

extern "C" {

// SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION: turns the C interface alone on or off.
constexpr int kSqliteConfigLoadExtension = 1005;
using SqliteDbConfig = int (*)(sqlite3*, int, ...);

// Replaces SQLite's own: on, only the C interface opens; off, both stay closed (SQLite's
// default). The SQL function is never enabled in this process.
__attribute__((visibility("default"))) int sqlite3_enable_load_extension(sqlite3* db, int onoff) {
  static const auto config = [] {
    void* found = dlsym(RTLD_DEFAULT, "sqlite3_db_config");
    // A driver loaded with its own scope keeps its SQLite out of the default one.
    if (found == nullptr) {
      if (void* lib = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        found = dlsym(lib, "sqlite3_db_config");
        dlclose(lib);
      }
    }
    return reinterpret_cast<SqliteDbConfig>(found);
  }();
  if (config == nullptr || db == nullptr) return 0;
  return config(db, kSqliteConfigLoadExtension, onoff ? 1 : 0, static_cast<int*>(nullptr));
}

}  // extern "C"

namespace vtr {
namespace {

constexpr size_t kValueMax = 64;
// A library path no process can create.
constexpr const char* kExtensionProbe =
    "SELECT load_extension('/proc/self/vantorel-no-such-library')";

struct Outcome {
  bool ok = false;    // the statement ran
  std::string value;  // first column of the first row, when there is one
  std::string text;   // the data source's first diagnostic when it failed
};

// Runs one statement on a statement handle of its own and reads its first value.
Outcome RunOne(OdbcConn* conn, const char* sql) {
  const OdbcApi& api = odbc_A();
  Outcome out;
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  SQLRETURN rc = api.AllocStmt(conn->hdbc, &hstmt);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    out.text = "no statement handle";
    return out;
  }
  rc = api.ExecDirect(hstmt, odbc_Text(sql), SQL_NTS);
  out.ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA_FOUND;
  // A driver that steps its statements at the fetch (the SQLite driver's StepAPI) reports a
  // failure of the statement only there.
  SQLSMALLINT columns = 0;
  if (out.ok && api.NumResultCols(hstmt, &columns) == SQL_SUCCESS && columns > 0) {
    rc = api.Fetch(hstmt);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      char value[kValueMax + 1] = {};
      SQLLEN got = 0;
      SQLRETURN grc = api.GetData(hstmt, 1, SQL_C_CHAR, value, sizeof value, &got);
      if ((grc == SQL_SUCCESS || grc == SQL_SUCCESS_WITH_INFO) && got != SQL_NULL_DATA) {
        value[kValueMax] = '\0';
        out.value = value;
      }
    } else if (rc != SQL_NO_DATA_FOUND) {
      out.ok = false;
    }
  }
  if (!out.ok) {
    SQLCHAR state[8] = {};
    SQLINTEGER native = 0;
    char message[513] = {};
    SQLSMALLINT length = 0;
    SQLRETURN erc = api.Error(conn->henv, conn->hdbc, hstmt, state, &native,
                              reinterpret_cast<SQLCHAR*>(message), 512, &length);
    message[512] = '\0';
    out.text = (erc == SQL_SUCCESS || erc == SQL_SUCCESS_WITH_INFO) ? message : "no diagnostic";
  }
  api.FreeStmt(hstmt, SQL_DROP);
  return out;
}

bool NameStarts(const char* name, const char* prefix) {
  return ut_StrNCaseCmp(name, prefix, std::strlen(prefix)) == 0;
}

// Refuses the connect with a message naming what failed (logged too).
ErrorCode Refuse(OdbcConn* conn, const std::string& why) {
  LOGMSG(LOG_ERROR, "connect refused: %s", why.c_str());
  ERR_PostText(&conn->messages, ERR_08004, 0, why.c_str());
  return ERR_08004;
}

ErrorCode GuardSqlite(OdbcConn* conn) {
  Outcome probe = RunOne(conn, kExtensionProbe);
  // "not authorized": loading is off; "no such function": a SQLite built without it.
  const bool off = !probe.ok && (probe.text.find("not authorized") != std::string::npos ||
                                 probe.text.find("no such function") != std::string::npos);
  if (!off) {
    return Refuse(conn, "extension loading is on for this SQLite data source (" +
                            (probe.ok ? std::string("the probe ran") : probe.text) + ")");
  }
  if (!conn->readOnly) return ERR_SUCCESS;
  Outcome set = RunOne(conn, "PRAGMA query_only = 1");
  Outcome now = set.ok ? RunOne(conn, "PRAGMA query_only") : Outcome{};
  if (!set.ok || now.value != "1") {
    LOGMSG(LOG_WARNING, "PRAGMA query_only not taken (%s); the statement check alone holds",
           set.ok ? now.value.c_str() : set.text.c_str());
  }
  return ERR_SUCCESS;
}

ErrorCode GuardPostgres(OdbcConn* conn) {
  if (!conn->readOnly) return ERR_SUCCESS;
  Outcome set = RunOne(conn, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
  Outcome now = set.ok ? RunOne(conn, "SHOW default_transaction_read_only") : Outcome{};
  if (!set.ok || now.value != "on") {
    return Refuse(conn, "the PostgreSQL session could not be made read-only (" +
                            (set.ok ? "default_transaction_read_only is " + now.value
                                    : set.text) +
                            ")");
  }
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode odbc_GuardConnection(OdbcConn* conn) {
  char name[kOdbcDriverNameSize + 1] = {};
  SQLSMALLINT length = 0;
  // As the capability probe: a data source that cannot say what it is is not served.
  ErrorCode rc = odbc_CheckConn(
      conn, "SQLGetInfo(SQL_DBMS_NAME)",
      odbc_A().GetInfo(conn->hdbc, SQL_DBMS_NAME, name, kOdbcDriverNameSize, &length));
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "SQLGetInfo failed");
    ERR_Clear(&conn->messages);
    return rc;
  }
  name[kOdbcDriverNameSize] = '\0';
  if (NameStarts(name, "SQLite")) return GuardSqlite(conn);
  if (NameStarts(name, "PostgreSQL")) return GuardPostgres(conn);
  return ERR_SUCCESS;
}

}  // namespace vtr
