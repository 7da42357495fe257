// cv_sqlcli.cpp - the meeting store's unixODBC calls.
#include "meeting/convocat/cv_sqlcli.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace vtr {
namespace {

// Wraps one ODBC connection: Init makes the environment, Open the connection, and Exec runs one
// statement at a time on a handle that lives only for that call. Exec binds the parameters,
// executes, then reads the whole result set into memory before it returns. Failures come back as
// false with text gathered by Diagnostics from the handle that failed. SetAutocommit and
// EndTransaction act on the same connection, so they affect whatever Exec runs between them.
constexpr size_t kPieceBytes = 8192;         // one SQLGetData piece of a long value
constexpr size_t kLongParameterBytes = 4000;  // longer texts are sent as long data

// Each SQLError call takes one record off the most specific handle given, so repeated calls walk
// through the queue; eight records at most are joined. Callers pass null handles for the levels
// that do not exist yet.
std::string Diagnostics(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
  std::string out;
  SQLCHAR state[6], text[SQL_MAX_MESSAGE_LENGTH];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (int i = 0; i < 8; ++i) {
    SQLRETURN rc = SQLError(env, dbc, stmt, state, &native, text, sizeof text, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!out.empty()) out += " ";
    out += "[" + std::string(reinterpret_cast<char*>(state), 5) + "] " +
           std::string(reinterpret_cast<char*>(text));
  }
  return out.empty() ? "unknown database failure" : out;
}

struct Stmt {
  SQLHSTMT h = SQL_NULL_HSTMT;
  // SQL_DROP closes any open cursor and frees the handle, so every return path of Exec releases
  // its statement.
  ~Stmt() {
    if (h != SQL_NULL_HSTMT) SQLFreeStmt(h, SQL_DROP);
  }
};

}  // namespace

SqlConnection::~SqlConnection() {
  // ODBC wants this order: disconnect, free the connection, then free the environment it belongs
  // to.
  if (dbc_) {
    if (open_) SQLDisconnect(dbc_);
    SQLFreeConnect(dbc_);
  }
  if (env_) SQLFreeEnv(env_);
}

bool SqlConnection::Init(std::string* error) {
  if (env_) return true;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocEnv(&env))) {
    *error = "no ODBC environment";
    return false;
  }
  env_ = env;
  return true;
}

bool SqlConnection::Open(const std::string& connectString, std::string* error) {
  // Allocates the environment here if an earlier Init failed or was never called.
  if (!env_ && !Init(error)) return false;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocConnect(env_, &dbc))) {
    *error = Diagnostics(env_, SQL_NULL_HDBC, SQL_NULL_HSTMT);
    return false;
  }
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  // NOPROMPT makes an incomplete connect string fail instead of opening a dialog.
  SQLRETURN rc = SQLDriverConnect(
      dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectString.c_str())),
      SQLSMALLINT(connectString.size()), out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    *error = Diagnostics(env_, dbc, SQL_NULL_HSTMT);
    // dbc_ is still null at this point, so IsOpen stays false and Open can be tried again.
    SQLFreeConnect(dbc);
    return false;
  }
  std::memset(out, 0, sizeof out);  // the completed string holds the password
  dbc_ = dbc;
  open_ = true;
  return true;
}

bool SqlConnection::Exec(const std::string& sql, const std::vector<SqlParam>& params,
                         SqlResult* result, std::string* error) {
  *result = SqlResult{};
  if (!IsOpen()) {
    *error = "no database connection";
    return false;
  }
  Stmt st;
  if (!SQL_SUCCEEDED(SQLAllocStmt(dbc_, &st.h))) {
    *error = Diagnostics(env_, dbc_, SQL_NULL_HSTMT);
    return false;
  }
  // Reads the diagnostics while the statement handle still exists; Stmt frees it on return.
  auto fail = [&] {
    *error = Diagnostics(env_, dbc_, st.h);
    return false;
  };
  if (!SQL_SUCCEEDED(SQLPrepare(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                SQLINTEGER(sql.size()))))
    return fail();
  // Parameter values and indicators stay in place until the statement has run.
  std::vector<int32_t> ints(params.size());
  // Both vectors get their full size before binding, because growing them would move elements
  // whose addresses the driver already holds.
  std::vector<SQLLEN> lens(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    SQLUSMALLINT n = SQLUSMALLINT(i + 1);
    SQLRETURN rc;
    if (auto* v = std::get_if<int32_t>(&params[i])) {
      ints[i] = *v;
      lens[i] = 0;
      rc = SQLBindParameter(st.h, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints[i], 0,
                            &lens[i]);
    } else {
      const std::string& s = std::get<std::string>(params[i]);
      lens[i] = SQLLEN(s.size());
      // A text of 4000 bytes still goes as VARCHAR, one of 4001 as LONGVARCHAR.
      SQLSMALLINT type = s.size() > kLongParameterBytes ? SQL_LONGVARCHAR : SQL_VARCHAR;
      // The text is bound where it lies in params, without a copy. An empty text declares column
      // size 1, since a size of 0 can be refused, while its length stays 0.
      rc = SQLBindParameter(st.h, n, SQL_PARAM_INPUT, SQL_C_CHAR, type,
                            s.empty() ? 1 : SQLULEN(s.size()), 0, const_cast<char*>(s.data()),
                            lens[i], &lens[i]);
    }
    if (!SQL_SUCCEEDED(rc)) return fail();
  }
  SQLRETURN rc = SQLExecute(st.h);
  // SQL_NO_DATA is how an update or delete that matched no row may answer, and it counts as
  // success.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return fail();
  SQLSMALLINT cols = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(st.h, &cols))) return fail();
  // Inserts, updates and deletes have no result columns and end here with hasRows false.
  if (cols <= 0) return true;
  result->hasRows = true;
  for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(cols); ++c) {
    SQLCHAR name[256];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(st.h, c, name, sizeof name, &nameLen, &type, &size,
                                      &digits, &nullable)))
      return fail();
    result->labels.emplace_back(reinterpret_cast<char*>(name));
  }
  std::vector<char> piece(kPieceBytes);
  for (;;) {
    rc = SQLFetch(st.h);
    if (rc == SQL_NO_DATA) break;
    // Rows read before a failed fetch stay in the result, so callers must test the return value
    // first.
    if (!SQL_SUCCEEDED(rc)) return fail();
    std::vector<SqlValue> row;
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(cols); ++c) {
      std::string value;
      bool null = false;
      for (;;) {
        SQLLEN ind = 0;
        rc = SQLGetData(st.h, c, SQL_C_CHAR, piece.data(), SQLLEN(piece.size()), &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return fail();
        if (ind == SQL_NULL_DATA) {
          null = true;
          break;
        }
        // A full piece ends in a NUL, so it carries 8191 bytes of text. A value of 20000 bytes
        // reports 20000, then 11809, then 3618 bytes left, and is appended as 8191 + 8191 + 3618.
        bool truncated = ind == SQL_NO_TOTAL || ind >= SQLLEN(piece.size());
        value.append(piece.data(), truncated ? piece.size() - 1 : size_t(ind));
        if (!truncated) break;
      }
      row.push_back(null ? SqlValue{} : SqlValue{std::move(value)});
    }
    result->rows.push_back(std::move(row));
  }
  return true;
}

// With autocommit off, statements gather in one transaction until EndTransaction. The setting
// stays on the connection until it is changed back.
bool SqlConnection::SetAutocommit(bool on, std::string* error) {
  if (!IsOpen()) {
    *error = "no database connection";
    return false;
  }
  SQLRETURN rc = SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
  if (SQL_SUCCEEDED(rc)) return true;
  *error = Diagnostics(env_, dbc_, SQL_NULL_HSTMT);
  return false;
}

bool SqlConnection::EndTransaction(bool commit, std::string* error) {
  if (!IsOpen()) {
    *error = "no database connection";
    return false;
  }
  // Naming the connection limits the call to it; with a null connection ODBC would end the
  // transactions of the whole environment.
  SQLRETURN rc = SQLTransact(env_, dbc_, SQLUSMALLINT(commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (SQL_SUCCEEDED(rc)) return true;
  *error = Diagnostics(env_, dbc_, SQL_NULL_HSTMT);
  return false;
}

}  // namespace vtr
