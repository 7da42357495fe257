// error.cpp - SQLite failures sorted into the engine's error kinds.
#include "engine/error.h"

#include <sqlite3.h>

#include <cstring>

namespace vtr::sim {

namespace {

// Turns a failed SQLite call into one Error value. ErrorFromSqlite copies the engine's text, picks
// the kind from the result code where that is specific enough, and otherwise from the wording of
// the text; the helpers cut names out of that text and ask the schema about key columns.
// SyntaxToken needs no connection, only a stored message. The text tests rely on SQLite's exact
// English wording.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Cuts after the first match of p, or gives an empty string when p is absent: "no such table: t1"
// with ": " gives "t1".
std::string After(const std::string& s, const char* p) {
  auto at = s.find(p);
  return at == std::string::npos ? std::string() : s.substr(at + std::strlen(p));
}

// Whether "table.column" (a NOT NULL failure's detail) is a column of its table's primary key.
bool InPrimaryKey(sqlite3* db, const std::string& tableColumn) {
  // The last dot splits, so "a.b.c" is read as table "a.b" and column "c".
  auto dot = tableColumn.rfind('.');
  if (!db || dot == std::string::npos) return false;
  std::string table = tableColumn.substr(0, dot), column = tableColumn.substr(dot + 1);
  int notNull = 0, pk = 0, autoinc = 0;
  // With a null database name SQLite searches all attached databases; a failed lookup counts as
  // not in the key.
  return sqlite3_table_column_metadata(db, nullptr, table.c_str(), column.c_str(), nullptr,
                                       nullptr, &notNull, &pk, &autoinc) == SQLITE_OK &&
         pk != 0;
}

}  // namespace

Error ErrorFromSqlite(sqlite3* db, int rc) {
  Error e;
  // Copied before InPrimaryKey runs, because its metadata lookup can replace the connection's last
  // error.
  e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte is the primary code: 2067 (SQLITE_CONSTRAINT_UNIQUE) & 0xff is 19
  // (SQLITE_CONSTRAINT). The extended code is asked of the connection, so a plain 19 in rc still
  // reaches its own case below.
  int primary = rc & 0xff;
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  const std::string& m = e.message;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    e.kind = ErrorKind::Busy;
  } else if (primary == SQLITE_NOMEM || primary == SQLITE_TOOBIG) {
    e.kind = ErrorKind::NoMemory;
  } else if (primary == SQLITE_FULL) {
    e.kind = ErrorKind::Full;
  } else if (primary == SQLITE_INTERRUPT) {
    e.kind = ErrorKind::Interrupted;
  } else if (primary == SQLITE_AUTH) {
    e.kind = ErrorKind::Denied;
  } else if (primary == SQLITE_MISMATCH) {
    e.kind = ErrorKind::Mismatch;
  } else if (primary == SQLITE_RANGE) {
    e.kind = ErrorKind::BindName;
  } else if (primary == SQLITE_CANTOPEN || primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
    e.kind = ErrorKind::NoDatabase;
  } else if (primary == SQLITE_CONSTRAINT) {
    switch (ext) {
      case SQLITE_CONSTRAINT_UNIQUE:
      case SQLITE_CONSTRAINT_PRIMARYKEY:
      case SQLITE_CONSTRAINT_ROWID:
        e.kind = ErrorKind::Unique;
        e.detail = After(m, "failed: ");
        break;
      case SQLITE_CONSTRAINT_NOTNULL:
        e.kind = ErrorKind::NotNull;
        e.detail = After(m, "failed: ");
        e.key = InPrimaryKey(db, e.detail);
        break;
      case SQLITE_CONSTRAINT_CHECK:
        e.kind = ErrorKind::Check;
        e.detail = After(m, "failed: ");
        break;
      case SQLITE_CONSTRAINT_FOREIGNKEY:
        // SQLite's foreign key message names no table or key, so detail stays empty.
        e.kind = ErrorKind::ForeignKey;
        break;
      default:
        e.kind = ErrorKind::Internal;
    }
  } else if (StartsWith(m, "no such table") || StartsWith(m, "no such view")) {
    e.kind = ErrorKind::NoSuchTable;
    e.detail = After(m, ": ");
  } else if (StartsWith(m, "no such column")) {
    e.kind = ErrorKind::NoSuchColumn;
    e.detail = After(m, ": ");
  } else if (m.find("already exists") != std::string::npos) {
    e.kind = ErrorKind::AlreadyExists;
  } else if (StartsWith(m, "duplicate column name")) {
    e.kind = ErrorKind::DuplicateColumn;
    e.detail = After(m, ": ");
  } else if (m == "incomplete input") {
    e.kind = ErrorKind::Incomplete;
  } else if (m.find("syntax error") != std::string::npos || StartsWith(m, "unrecognized token")) {
    e.kind = ErrorKind::Syntax;
  } else if (StartsWith(m, "not authorized")) {
    e.kind = ErrorKind::Denied;
  } else if (primary == SQLITE_ERROR && m.size() > 4 && m[3] == '-' ) {
    e.kind = ErrorKind::Function;  // a face function's own "XXX-nnnnn: text"
  } else {
    e.kind = ErrorKind::Internal;
  }
  if (db && (e.kind == ErrorKind::Syntax || e.kind == ErrorKind::Incomplete)) {
    e.offset = sqlite3_error_offset(db);
  }
  return e;
}

bool SyntaxToken(const std::string& message, std::string& token) {
  // In 'near "FROM": syntax error' the quotes are at 5 and 10, so 4 characters from 6 on are
  // taken. Without two quotes, or with nothing between them, token is left untouched.
  const size_t open = message.find('"');
  const size_t close = open == std::string::npos ? open : message.find('"', open + 1);
  if (close == std::string::npos || close == open + 1) return false;
  token = message.substr(open + 1, close - open - 1);
  return true;
}

}  // namespace vtr::sim
