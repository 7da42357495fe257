// tsql_conn.h - what the SQL Server and Sybase drivers share of a connect: the connect-option
// parse and the preparation of the initial SQL file (prefix syb_).
//
// The options text is read as a command line: -L language, -C character set, -H host name,
// -S server, each with a value; a later one replaces an earlier one of the same letter. Any
// other letter is skipped with the WARNING "invalid connect option specified". What each
// value changes is the driver's business (the login record of the one, the connection
// properties of the other).
//
// The initial SQL file is one batch: the whole file, read by the shared reader, translated as
// a client text; the server separates its statements.
#pragma once
#include <cstddef>
#include <string>

#include "driver/errors.h"
#include "driver/escape.h"

namespace vtr {

struct SybConnectOptions {
  bool hasLanguage = false, hasCharset = false, hasHost = false, hasServer = false;
  std::string language, charset, host, server;
};

// Parses text (null or empty: no options) into *out. 16 on no memory.
ErrorCode syb_ParseConnectOptions(const char* text, SybConnectOptions* out);

// A -S value of o replaces *server (ut_Free, ut_TryStrDup); false on no memory (*server
// null then). Nothing changes without one.
bool syb_TakeServer(const SybConnectOptions& o, char** server);

// Whether a statement record belongs to a connection record (DRV_FreeConnectionCursors):
// both drivers' statement records name theirs conn.
template <class Cursor>
bool syb_CursorOfConn(const void* cursor, const void* conn) {
  return static_cast<const Cursor*>(cursor)->conn == conn;
}

// Reads the initial SQL file of name (at most bound bytes) and translates it into *stmt (the
// caller frees it with ESC_FreeText), the path read in *path. False, after an ERROR line
// ("preparation of PATH failed" when the text holds a NUL byte or does not translate), when
// there is nothing to run.
bool syb_PrepareInitialSql(const char* name, size_t bound, std::string* path, StmtText* stmt);

}  // namespace vtr
