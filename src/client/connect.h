// connect.h - the handlers of the environment and connection calls (SQLAllocEnv,
// SQLAllocConnect, SQLConnect, SQLDriverConnect, SQLDisconnect, SQLFreeConnect,
// SQLFreeEnv, SQLAllocStmt, SQLSetConnectOption, SQLGetConnectOption, SQLNativeSql).
//
// The ODBC driver's dispatcher checks the handle class, traces, and calls the handler with
// the object. A handler answers 0, 1, 100 or -1 with the object's ErrorCode set. These are
// internal functions: no binary that links the library exports driver-manager names.
//
// Connect strings: SQLConnect builds "DSN=..;UID=..;PWD=.." with every value brace-quoted
// when it needs it, so a user name or password holding ; { } = can neither add nor replace
// a key; SQLDriverConnect reads braced values whole. The password never reaches a trace.
// Data-source resolution (the ODBC driver's odbc.ini and login dialog) is reached through
// an installable resolver; the default returns the input string unchanged.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "client/objects.h"

namespace vtr {

// Turns an input connect string into the completed one: 0 done, 1 the user cancelled, any
// other value a failure.
using DataSourceResolver = int (*)(void* window, const std::string& in, uint16_t completion,
                                   std::string* completed);
void cli_SetDataSourceResolver(DataSourceResolver resolver);  // null: identity

// Option texts (105, 106, 109) are copied into at most this many bytes (with the zero).
inline constexpr SQLLEN kOptionTextBytes = SQL_MAX_OPTION_STRING_LENGTH;
// The packet size the library reports (option 112).
inline constexpr SQLUINTEGER kReportedPacketSize = 4096;
// Work buffer for SQLNativeSql answers (the driver's 16-bit length).
inline constexpr size_t kNativeSqlWorkBytes = 65535;

int16_t AllocEnvHandler(Handle* out);
int16_t AllocConnectHandler(Envr* envr, Handle* out);
int16_t AllocStmtHandler(Conn* conn, Handle* out);
int16_t ConnectHandler(Conn* conn, const char* dsn, SQLSMALLINT dsnLength, const char* uid,
                       SQLSMALLINT uidLength, const char* pwd, SQLSMALLINT pwdLength);
// Output: the completed string, cut to outMax - 1 bytes with 01004 (answer 1) when it
// does not fit; *outLength always gets the full length. A null out only reports it.
int16_t DriverConnectHandler(Conn* conn, void* window, const char* in, SQLSMALLINT inLength,
                             char* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                             SQLUSMALLINT completion);
// The QELM build's SQLDriverConnect (no resolution, no dialog: ConnStrParse and the client
// settings file). DriverConnectHandler calls it in that build.
int16_t DriverConnectQelm(Conn* conn, const char* in, SQLSMALLINT inLength, char* out,
                          SQLSMALLINT outMax, SQLSMALLINT* outLength);
int16_t DisconnectHandler(Conn* conn);
int16_t FreeConnectHandler(Conn* conn);
int16_t FreeEnvHandler(Envr* envr);
// value is SQLULEN: an integer, or a text pointer for 106 and 109. On an open connection
// autocommit (102), access mode (101) and the current qualifier (109) go to the server
// first; its refusal is the answer and the option keeps its old value.
int16_t SetConnectOptionHandler(Conn* conn, SQLUSMALLINT option, SQLULEN value);
// Integer options write a 32-bit SQLUINTEGER, quiet mode (111) a whole SQLULEN; texts at
// most kOptionTextBytes.
int16_t GetConnectOptionHandler(Conn* conn, SQLUSMALLINT option, void* value);
// The whole SQLINTEGER-counted text is translated; the answer is copied with the standard
// truncation rule (01004, full length in *outLength).
int16_t NativeSqlHandler(Conn* conn, const char* in, SQLINTEGER inLength, char* out,
                         SQLINTEGER outMax, SQLINTEGER* outLength);

// FETCHBUFFERSIZE as rows per fetch: a decimal number; below 1 or not a number 60, above
// 65535 65535.
int32_t cli_FetchSizeFromText(const char* text);

}  // namespace vtr
