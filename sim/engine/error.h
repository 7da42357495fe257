// error.h - error kinds of the stand-in engine (namespace vtr::sim).
//
// The core reports every failure as an Error value: a kind that every face maps to its own
// product's numbers (each face's own error map), the engine's text and, for syntax errors, the
// byte offset in the statement text. No exception crosses a face call.
#pragma once
#include <string>

struct sqlite3;

namespace vtr::sim {

enum class ErrorKind {
  None,
  NoSuchTable,      // unknown table or view
  NoSuchColumn,     // unknown column
  AlreadyExists,    // object name in use
  DuplicateColumn,  // column name twice, or added again
  Syntax,           // statement does not parse
  Incomplete,       // statement ends early
  BadKeyword,       // first keyword not offered by the face
  Tail,             // text after the one statement of a call
  Unique,           // unique or primary key violated
  NotNull,          // NULL into a NOT NULL column
  Check,            // CHECK constraint failed; detail = constraint name
  ForeignKey,       // parent key missing or child rows present
  Busy,             // lock not granted within the busy time
  Denied,           // statement form or object refused to clients
  NoMemory,         // out of memory, or a result beyond its bound
  Mismatch,         // datatype mismatch
  BindMissing,      // a marker has no value
  BindName,         // no marker of that name or number
  Function,         // a registered function failed; message carries the face's text
  NoDatabase,       // database file or folder missing or unusable
  NoAccess,         // the system refuses this process a folder or file of the database;
                    // message "permission denied: <path>", detail the path refused
  Login,            // user unknown or password wrong
  Invalid,          // bad argument to a call
  Interrupted,      // stopped by Session::Interrupt
  Timeout,          // the statement deadline passed
  Dead,             // the session is closed or its connection was lost
  Full,             // the database's disk is full (or its file at the size bound)
  RolledBack,       // a commit of a transaction the database had already rolled back
  Face,             // a face-specific error; code holds the face's number
  Internal,         // anything else
};

struct Error {
  ErrorKind kind = ErrorKind::None;
  std::string message;
  int offset = -1;      // byte offset of a syntax error in the statement text, or -1
  std::string detail;   // constraint or object name where known
  int code = 0;         // face number for ErrorKind::Face
  bool key = false;     // NotNull: the column is one of its table's primary key
  // The failure ended the open transaction: the database rolled all of it back, not only the
  // failed statement (Session::TransactionLost).
  bool rolledBack = false;

  bool ok() const { return kind == ErrorKind::None; }
  static Error Of(ErrorKind k, std::string msg = {}) {
    Error e;
    e.kind = k;
    e.message = std::move(msg);
    return e;
  }
  static Error FaceCode(int code, std::string msg = {}) {
    Error e = Of(ErrorKind::Face, std::move(msg));
    e.code = code;
    return e;
  }
};

// The kind of SQLite's last failure on db (rc is the answer of the failed call).
Error ErrorFromSqlite(sqlite3* db, int rc);

// The token a syntax error of the engine stopped at ('near "FROM": syntax error',
// 'unrecognized token: "#"'), for a face to name it in its product's words; false when the
// statement ended early ("incomplete input") or the message names no token.
bool SyntaxToken(const std::string& message, std::string& token);

}  // namespace vtr::sim
