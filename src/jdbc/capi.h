// capi.h - the call-interface core shared by the JDBC agent and the Java bridges: its
// back-end seam, allocation seam, lock-policy hook, owner tags, and the calls that open and
// close connections and statements and read or set their options (prefix CAPI_).
//
// Every call takes and answers plain values (32-bit numbers and texts); the handles handed
// out are those of the core's two handle tables (independent random 32-bit values, never 0),
// while the records keep the back end's own pointer-sized handles. The back end is one
// CallLevelApi table: the QELM build of the client library (cli_QelmApi), an ODBC driver
// manager (CAPI_UnixOdbcApi), or a test's fake. An unknown handle is answered with the
// call's failure value (0, -1, absent, or nothing) and no message; failures of the back
// end leave their messages on its connection or statement.
//
// Sound forms kept here (each named where it is built):
// - connection options: only integer options reach the back end; the text and pointer
//   options 105, 106, 109 and 111 are dropped on the set side and answer -1 on the get
//   side, which reads into a zeroed, 8-aligned area of 1 KiB + 8;
// - statement options: only 0 to 12 pass (5, row-wise binding, only with 0); integers are
//   read into a zeroed SQLULEN and clamped to 32 bits; the row-set size is 1 to 65535 and
//   the value in force is read back after it is set (the driver may change it, 01S02);
// - closing a connection drops its statements first, and a failed disconnect is followed
//   by a rollback and a second disconnect;
// - a translated text that the back end had to cut answers absent.
//
// Threads: the core keeps process-wide state without locks of its own; the lock-policy hook
// (a no-op in the JDBC agent, whose one service thread makes every call) surrounds every
// call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "client/call_level_api.h"

namespace vtr {

// --- seams ------------------------------------------------------------------------------

// The back end in use (null: every call fails).
void CAPI_SetBackEnd(const CallLevelApi* api);
const CallLevelApi* CAPI_BackEnd();
// The driver manager's table: libodbc.so.2 loaded by name (once, never unloaded); null when
// it cannot be loaded or lacks a function, with the reason in *why.
const CallLevelApi* CAPI_UnixOdbcApi(const char** why = nullptr);

// Allocation: zeroed memory or null (the bridges' allocator signals and answers null); the
// default is the checked allocator, which ends the process when memory runs out (the JDBC
// agent). Every caller handles null.
using CapiAllocFn = void* (*)(size_t size);
void CAPI_SetAllocator(CapiAllocFn alloc);  // null: the checked allocator
void* CAPI_Alloc(size_t size);
void CAPI_Free(void* block);
// A copy of text from CAPI_Alloc, or null.
char* CAPI_StrDup(const char* text, size_t length);

// Taken around every call (the bridges' process lock); null: none.
using CapiLockFn = void (*)();
void CAPI_SetLockHooks(CapiLockFn enter, CapiLockFn leave);

// Secure mode (the JDBC agent's +secure): a connection text is cut to its first item that
// begins with "DSN=" (exact case), or "DSN=Default" when it has none.
void CAPI_SetSecureMode(bool on);
// The owner tag given to every record made from now on (the JDBC agent's client; 0 in the
// bridges), and the closing of everything an owner holds: each connection is rolled back,
// its statements dropped and the connection closed.
void CAPI_SetOwner(uint32_t owner);
void CAPI_CloseOwner(uint32_t owner);

// --- connections and statements -----------------------------------------------------------

uint32_t CAPI_ConnDriverConnect(const char* text);  // connection handle, 0 on failure
void CAPI_ConnClose(uint32_t conn);
uint32_t CAPI_ConnCreateStatement(uint32_t conn);  // statement handle, 0 on failure
// The translated text (from CAPI_Alloc; the caller frees it with CAPI_Free), or null.
char* CAPI_ConnNativeSQL(uint32_t conn, const char* sql);
void CAPI_ConnTransact(uint32_t conn, int32_t commit);
void CAPI_ConnSetOpt(uint32_t conn, int32_t option, int32_t value);
int32_t CAPI_ConnGetOpt(uint32_t conn, int32_t option);  // -1 on failure
void CAPI_StmtClose(uint32_t stmt);
int32_t CAPI_StmtGetInteger(uint32_t stmt, int32_t option);  // -1 on failure
// 0 or 1 (the back end's answer), -1 on failure or for an option that does not pass.
int32_t CAPI_StmtSetInteger(uint32_t stmt, int32_t option, int32_t value);

// Records alive (tests).
uint32_t CAPI_LiveConnections();
uint32_t CAPI_LiveStatements();

// Java-side option codes of the connection.
inline constexpr int32_t kCapiOptAutoCommit = 0;
inline constexpr int32_t kCapiOptReadOnly = 1;
inline constexpr int32_t kCapiOptIsolation = 2;
// Largest row-set size: the Java side's arrays hold at most this many rows.
inline constexpr int32_t kCapiMaxRowsetSize = 65535;
// Work area of SQLNativeSql (its 16-bit length).
inline constexpr size_t kCapiNativeSqlBytes = 65535;

}  // namespace vtr
