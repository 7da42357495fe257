// info.h - SQLGetInfo and SQLGetFunctions (prefix *Handler, Info*).
//
// A few items are answered locally (driver names and versions, active statements, the
// conversion items, and once connected the driver's own handles); every other item is
// asked of the agent through DRV_GetInfo with the InfoId 0x21040000 (text) or 0x22040000
// (integer) + item, which needs a connection (08003 otherwise).
//
// Invariants:
// - Text items are taken from the agent whole (up to kInfoTextMax bytes) before
//   InfoPutString cuts them for the application, so a short buffer answers 1 (19) with
//   the full length rather than a silently cut text.
// - The handle items (SQL_DRIVER_HENV, _HDBC, _HSTMT, _HLIB) are this library's own,
//   written pointer-sized (SQLULEN); an agent's handles mean nothing to an application.
// - Buffers and lengths live in the call's locals: the handler is re-entrant.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string_view>

#include "client/objects.h"

namespace vtr {

// The largest text item taken from the agent: the SQLSMALLINT buffer length of ODBC's
// SQLGetInfo, so that a data source behind the agent accepts the request.
inline constexpr uint16_t kInfoTextMax = INT16_MAX;

// The local answers.
inline constexpr const char* kInfoDriverName = "vtrodbc32.DLL";
inline constexpr const char* kInfoDriverVersion = "01.15.0101";
inline constexpr const char* kInfoDriverOdbcVersion = "02.50";

// How an item is answered.
enum class InfoItemKind { Local, Handle, Int16, Int32, Text, OutOfRange };
InfoItemKind InfoKindOf(SQLUSMALLINT item);

// Copies text into the application's buffer: 0 when it fits with its terminator; else the
// text cut to bufferLength - 1 bytes with a terminator, 19 on conn, the full length, 1.
int16_t InfoPutString(Conn* conn, std::string_view text, SQLPOINTER buffer,
                      SQLSMALLINT bufferLength, SQLSMALLINT* length);

int16_t GetInfoHandler(Conn* conn, SQLUSMALLINT item, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                       SQLSMALLINT* length);

// SQL_API_ALL_FUNCTIONS (100 flags), SQL_API_ODBC3_ALL_FUNCTIONS (the 250-word bitmap) or
// one function: whether the driver library exports it.
int16_t GetFunctionsHandler(Conn* conn, SQLUSMALLINT function, SQLUSMALLINT* supported);

}  // namespace vtr
