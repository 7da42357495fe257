// odbc_app_cases.h - calls that odbc_app (on SQLite and PostgreSQL, beside the data source's
// own driver) and road_app (on every agent's ROAD table) both make, each printing one fact a
// line: a table-type list with blanks after its commas, the ODBC 2 tiny-integer C types, the
// values of a rowset row the cursor deleted, two positioned updates of one row without a
// fetch between, and a cursor name one character longer than the data source allows.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

#include "odbc_app_session.h"

namespace {

// The SQLSTATE of the handle's first diagnostic record ("-" when there is none).
inline std::string FirstState(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[1024] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length)))
    return "-";
  return reinterpret_cast<char*>(state);
}

// The rows of SQLTables(NULL, owner, name, types): "tables [types] rc=0 rows=3".
inline void TablesOfTypes(Session& db, const char* owner, const char* name, const char* types) {
  SQLHSTMT s = db.Stmt();
  SQLRETURN rc = SQLTables(s, nullptr, 0, (SQLCHAR*)owner, owner ? SQL_NTS : 0, (SQLCHAR*)name,
                           SQL_NTS, (SQLCHAR*)types, SQL_NTS);
  int rows = 0;
  while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(s))) ++rows;
  std::printf("tables [%s] rc=%d rows=%d\n", types, static_cast<int>(rc), rows);
  SQLFreeStmt(s, SQL_DROP);
}

// `select` gives one row of the three values 5, -7 and 200: bound as SQL_C_STINYINT and
// SQL_C_UTINYINT the row arrives ("tiny fetch rc=0 5 -7 200"), and through SQLGetData (on the
// row fetched anew for each read) a value out of a type's range answers 22003.
inline void TinyIntegers(Session& db, const char* select) {
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)select, SQL_NTS), SQL_HANDLE_STMT, s, select);
  signed char five = 0, minusSeven = 0;
  unsigned char twoHundred = 0;
  SQLLEN inds[3] = {};
  SQLBindCol(s, 1, SQL_C_STINYINT, &five, 0, &inds[0]);
  SQLBindCol(s, 2, SQL_C_STINYINT, &minusSeven, 0, &inds[1]);
  SQLBindCol(s, 3, SQL_C_UTINYINT, &twoHundred, 0, &inds[2]);
  SQLRETURN rc = SQLFetch(s);
  std::printf("tiny fetch rc=%d %d %d %d\n", static_cast<int>(rc), five, minusSeven, twoHundred);
  if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
  const struct {
    const char* name;
    SQLUSMALLINT column;
    SQLSMALLINT cType;
  } reads[] = {{"stiny-5", 1, SQL_C_STINYINT},   {"utiny-5", 1, SQL_C_UTINYINT},
               {"stiny-(-7)", 2, SQL_C_STINYINT}, {"utiny-(-7)", 2, SQL_C_UTINYINT},
               {"stiny-200", 3, SQL_C_STINYINT},  {"utiny-200", 3, SQL_C_UTINYINT}};
  for (const auto& r : reads) {
    s = db.Stmt();
    Must(SQLExecDirect(s, (SQLCHAR*)select, SQL_NTS), SQL_HANDLE_STMT, s, select);
    Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
    unsigned char byte = 0;
    SQLLEN ind = 0;
    SQLRETURN g = SQLGetData(s, r.column, r.cType, &byte, 0, &ind);
    const int value = r.cType == SQL_C_STINYINT ? static_cast<signed char>(byte) : byte;
    if (SQL_SUCCEEDED(g))
      std::printf("tiny %s rc=%d %d\n", r.name, static_cast<int>(g), value);
    else
      std::printf("tiny %s rc=%d %s\n", r.name, static_cast<int>(g),
                  FirstState(SQL_HANDLE_STMT, s).c_str());
    SQLFreeStmt(s, SQL_DROP);
  }
}

// A keyset-driven statement with values concurrency and rowsets of three over `select` (an
// integer key and a text of at most 20 characters, at least six rows).
inline SQLHSTMT KeysetStatement(Session& db, const char* select) {
  SQLHSTMT s = db.Stmt();
  Must(SQLSetStmtOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_HANDLE_STMT, s,
       "cursor type");
  Must(SQLSetStmtOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_HANDLE_STMT, s,
       "concurrency");
  Must(SQLSetStmtOption(s, SQL_ROWSET_SIZE, 3), SQL_HANDLE_STMT, s, "rowset size");
  Must(SQLExecDirect(s, (SQLCHAR*)select, SQL_NTS), SQL_HANDLE_STMT, s, select);
  return s;
}

// The second row of the first rowset deleted by position: SQLGetData on it answers S1109,
// and again once the rowset is fetched anew ("deleted getdata rc=-1 S1109").
inline void DeletedRowData(Session& db, const char* select) {
  SQLHSTMT s = KeysetStatement(db, select);
  SQLULEN n = 0;
  SQLUSMALLINT statuses[3] = {};
  Must(SQLExtendedFetch(s, SQL_FETCH_FIRST, 0, &n, statuses), SQL_HANDLE_STMT, s, "first");
  SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  SQLRETURN rc = SQLSetPos(s, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  std::printf("deleted rc=%d status=%d\n", static_cast<int>(rc), statuses[1]);
  for (const char* when : {"getdata", "refetched getdata"}) {
    if (std::string(when) != "getdata") {
      Must(SQLExtendedFetch(s, SQL_FETCH_ABSOLUTE, 1, &n, statuses), SQL_HANDLE_STMT, s,
           "again");
      std::printf("deleted refetched status=%d\n", statuses[1]);
      SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    }
    char text[32] = {};
    SQLLEN ind = 0;
    rc = SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &ind);
    std::printf("deleted %s rc=%d %s\n", when, static_cast<int>(rc),
                SQL_SUCCEEDED(rc) ? text : FirstState(SQL_HANDLE_STMT, s).c_str());
  }
  SQLFreeStmt(s, SQL_DROP);
}

// The first row of the rowset at `position` updated twice by position with no fetch between
// ("update u1 rc=0 status=2 -", "update u2 ..."), then its text read anew by `readBack` and
// the row's key ("updated value u2").
inline void UpdateTwice(Session& db, const char* select, SQLLEN position, const char* readBack) {
  SQLHSTMT s = KeysetStatement(db, select);
  SQLINTEGER keys[3] = {};
  SQLLEN keyInds[3] = {};
  char texts[3][21] = {};
  SQLLEN textInds[3] = {};
  SQLBindCol(s, 1, SQL_C_SLONG, keys, 0, keyInds);
  SQLBindCol(s, 2, SQL_C_CHAR, texts, sizeof texts[0], textInds);
  SQLULEN n = 0;
  SQLUSMALLINT statuses[3] = {};
  Must(SQLExtendedFetch(s, SQL_FETCH_ABSOLUTE, position, &n, statuses), SQL_HANDLE_STMT, s,
       "absolute");
  const std::string key = std::to_string(keys[0]);
  for (const char* value : {"u1", "u2"}) {
    std::snprintf(texts[0], sizeof texts[0], "%s", value);
    textInds[0] = SQL_NTS;
    SQLRETURN rc = SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    std::printf("update %s rc=%d status=%d %s\n", value, static_cast<int>(rc), statuses[0],
                rc == SQL_SUCCESS ? "-" : FirstState(SQL_HANDLE_STMT, s).c_str());
  }
  SQLFreeStmt(s, SQL_DROP);
  const std::string sql = readBack + key;
  SQLHSTMT r = db.Stmt();
  Must(SQLExecDirect(r, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, r, sql.c_str());
  Must(SQLFetch(r), SQL_HANDLE_STMT, r, "read back");
  std::printf("updated value %s\n", Text(r, 1).c_str());
  SQLFreeStmt(r, SQL_DROP);
}

// A cursor name as long as SQL_MAX_CURSOR_NAME_LEN is taken, one character longer refused
// ("cursorname fits rc=0 over rc=-1 34000").
inline void CursorNameLimit(Session& db) {
  SQLUSMALLINT most = 0;
  SQLSMALLINT length = 0;
  Must(SQLGetInfo(db.dbc, SQL_MAX_CURSOR_NAME_LEN, &most, sizeof most, &length), SQL_HANDLE_DBC,
       db.dbc, "SQLGetInfo(MAX_CURSOR_NAME_LEN)");
  SQLHSTMT s = db.Stmt();
  const std::string fits = "c" + std::string(most > 0 ? most - 1 : 31, 'n');
  SQLRETURN a = SQLSetCursorName(s, (SQLCHAR*)fits.c_str(), SQL_NTS);
  const std::string over = fits + "x";
  SQLRETURN b = SQLSetCursorName(s, (SQLCHAR*)over.c_str(), SQL_NTS);
  std::printf("cursorname max=%d fits rc=%d over rc=%d %s\n", most, static_cast<int>(a),
              static_cast<int>(b), FirstState(SQL_HANDLE_STMT, s).c_str());
  SQLFreeStmt(s, SQL_DROP);
}

}  // namespace
