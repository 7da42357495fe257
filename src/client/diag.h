// diag.h - diagnostics: SQLError (cli_Error) and the cutting of server messages
// (prefix Diag*, cli_Error).
//
// SQLError hands out one diagnostic per call for the statement, else the connection, else
// the environment named: first the server messages queued on the object (oldest first),
// then the object's own ErrorCode, then 100 (no data). When the messages came from the
// data source with an error, they stand for it alone: the own code is not added after them
// (a warning code still is). What it reports is consumed; the own code is reset only when
// it is the one reported, or when the data source's messages stood for it.
//
// Texts: a server message loses its leading blanks and everything from its "[SQLSTATE:"
// tag on (found ignoring case); the tag gives the SQLSTATE (at most 5 characters up to
// "]" or the end; fewer than 5 give "S1000"), and no tag gives "S1000". It is shown as
// "[Vantorel][ODBC]" + text. An own code is shown as "[Vantorel][ODBC][Driver]" + the
// table text, with the table's SQLSTATE and native error 0. A text that does not fit is
// cut to the buffer size - 1 with a terminator and answers 1; the length output always
// gets the full length, clamped to 32767.
#pragma once
#include <sql.h>

#include <string>
#include <string_view>

#include "driver/handles.h"

namespace vtr {

inline constexpr const char* kDiagServerPrefix = "[Vantorel][ODBC]";
inline constexpr const char* kDiagDriverPrefix = "[Vantorel][ODBC][Driver]";
inline constexpr const char* kDiagDefaultState = "S1000";

// A server message cut for the application: the shown text (prefix included) and its
// SQLSTATE (5 characters).
struct DiagMessage {
  std::string text;
  char sqlState[6];
};
DiagMessage DiagFromServerMessage(std::string_view message);
DiagMessage DiagFromErrorCode(int32_t code);

// SQLError. 0, 1 (text cut), 100 (nothing to report) or -1 (a handle that is not valid
// for its kind).
int16_t cli_Error(Handle henv, Handle hdbc, Handle hstmt, SQLCHAR* sqlState,
                  SQLINTEGER* nativeError, SQLCHAR* message, SQLSMALLINT messageMax,
                  SQLSMALLINT* messageLength);

}  // namespace vtr
