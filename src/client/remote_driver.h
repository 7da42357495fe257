// remote_driver.h - the remote driver: the client library's DriverOps, whose entries call
// the request broker and the agent (prefixes DRV_*Remote, Remote, ShowNetError).
//
// RemoteOpTable is installed in every connection's DbEngine by RemoteDriverInit. Allocating
// and freeing an environment stay local; connect and disconnect go through the broker
// (broker_client.h); every other entry is one call of program 300272 version 2 to the
// connection's agent, carrying the agent-side handle. The client objects cannot tell this
// table from a local driver's; the exchanges they make as one go through the connection's
// session, RemoteSession for this driver (RemoteClientInit installs both). The proxy driver
// wraps the table alone.
//
// Contract of the entries, beyond the driver contract of driver/ops.h:
// - Handles are this driver's own (one HandleTable for environments, connections and
//   cursors), never 0; 21 for a handle that is not in it or is of the wrong kind. Agent
//   calls on an environment answer 21 (an environment has no agent).
// - A transport failure of any call answers 54 (08S01): its status text is shown
//   (ShowNetError) and kept on the connection the call belongs to (a cursor's is its
//   connection's). The next GetErrors on that connection or one of its cursors answers one
//   message "<text>[SQLSTATE:08S01]" with the RPC status as native code, and clears it.
//   Nothing is reported on any other connection.
// - A failed connect leaves its report on the environment handle: the broker's text tagged
//   [SQLSTATE:08004] when the broker refused (native code: the broker's status), or the
//   transport failure's text tagged [SQLSTATE:08S01]; GetErrors on the environment hands
//   it out once, so the client queues it on the connection (headless included).
// - Texts (GetInfo kind 1, GetCursorName, NativeSql): as much as fits is copied with a NUL,
//   *outLength is the whole length (at most 65535) and a cut text answers 19 (S1004) when
//   the agent answered 0.
// - GetOpTable's entries stay valid until the next GetOpTable or the disconnect of the
//   same connection (the driver keeps them, as a local driver keeps its static table).
// - SetParams takes the row set (driver/ops.h) and frees it once sent, on every path; SetPos
//   leaves the caller owning the row set and the column numbers; what the agent answers (messages,
//   descriptors, rows, fetch blocks, row statuses) is handed to the caller, or freed when the
//   caller passed none.
// - Disconnect releases through the broker and frees the handle and the connection's
//   cursors in every case; freeing the last environment frees whatever is left.
//
// Single-threaded: one call at a time in the process (the ODBC driver's lock).
#pragma once
#include <cstddef>
#include <cstdint>

#include "client/session.h"
#include "driver/engine.h"
#include "driver/handles.h"
#include "driver/ops.h"

namespace vtr {

extern const DriverOps RemoteOpTable;

// Table RemoteOpTable, no cursor table; 0 (21 for a null engine).
ErrorCode RemoteDriverInit(DbEngine* engine);

// --- network error texts --------------------------------------------------------------------
// Where a network error text goes. The ODBC driver installs its dialog provider here, the
// proxy agent its own; null restores the default.
using NetErrorSink = void (*)(const char* text);
void SetNetErrorSink(NetErrorSink sink);
// Shows text when [Communications] ShowErrors is on: through the installed sink, else the
// headless default, which writes "<build prefix><text>" to the trace (and, in the QELM
// build only, to standard error; the ODBC build never writes to its host's terminal) and
// never blocks. Null or empty text: nothing.
void ShowNetError(const char* text);

// --- the program name sent to the broker ---------------------------------------------------
inline constexpr size_t kProgramNameSize = 60;  // at most 59 characters and a NUL
// The name of a command line's program: after the last '/' or '\', cut at the last '.',
// or when there is none at the first blank; at most 59 characters, upper-cased; "KRNL386"
// becomes "WOW"; nothing left gives "UNKNOWN".
void ProgramNameFromCommandLine(const char* commandLine, size_t length, char out[kProgramNameSize]);
// This process's name (from /proc/self/cmdline, the program's own argument), computed once.
const char* RemoteProgramName();

// --- state (tests, unload) -----------------------------------------------------------------
int RemoteHandleCount();  // live handles of every kind
// Frees every handle (connections released through the broker first) and every peer.
void RemoteDriverShutdown();

// --- the remote session ----------------------------------------------------------------------
// The session of a connection over this driver (session.h). Over a stream (whose calls and
// replies keep their order) its exchanges go as the pipelining table (wire/pipeline.h)
// allows; over any other transport, or for a handle that is not live, they are the plain
// calls of LocalSession:
// - CloseCursorUnheeded: sent, and its reply passed over by the next call on the stream.
//   When the agent's driver has come to the end of the cursor's result, the close waits to
//   go in the same write as the next call on the stream.
// - PrepareDescribing: Prepare and DescribeParams in one write; when the Prepare stops its
//   follower the describe's reply is passed over, and the prepare's messages stay its last.
// - SetParamsExecute, ExecuteFolding: SetParams (with values), Execute and, with foldRows on
//   a cursor whose earlier results were read by Fetch only, the row count and the first
//   block of the result in one write; the block is held for the first Fetch (RemoteFold).
//   The values are taken as SetParams takes them.
// - FetchAhead: Fetch, and when it answered 0 with a full block (maximum rows) on a cursor
//   never scrolled or positioned, the Fetch of the next block of the
//   same size sent at once: the agent answers it while the caller reads this block, and the
//   next call answers from its reply. A call that ends the result leaves that reply to be
//   passed over; any other call on the same stream reads it first and holds it for the
//   cursor's next Fetch (its messages read at once when it did not answer 0).
// - GetInfoNumbers: every GetInfo in one write, the replies read in turn.
extern const SessionOps RemoteSession;
// The client library's driver initialiser (cli_SetDriverInit): RemoteDriverInit's engine
// and RemoteSession.
ErrorCode RemoteClientInit(DbEngine* engine, const SessionOps** session);
// Folding on (the default) or off, for all cursors (tests compare the answers of both).
void remote_SetFolding(bool on);
// Fetching ahead on (the default) or off, for all cursors (tests compare the answers of both).
void remote_SetPipelining(bool on);

// --- the entries ---------------------------------------------------------------------------
ErrorCode DRV_GetInfoRemote(Handle handle, InfoId id, void* buffer, uint16_t length,
                            uint16_t* outLength);
ErrorCode DRV_SetOptionRemote(Handle handle, InfoId id, const void* value);
ErrorCode DRV_GetErrorsRemote(Handle handle, MessageList* out);
ErrorCode DRV_AllocEnvRemote(const AllocEnvArgs* args, EnvHandle* out);
ErrorCode DRV_FreeEnvRemote(EnvHandle env);
ErrorCode DRV_ConnectRemote(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode DRV_DisconnectRemote(ConnHandle conn);
ErrorCode DRV_CursorRemote(ConnHandle conn, CursorHandle* out);
ErrorCode DRV_FreeCursorRemote(CursorHandle cursor);
ErrorCode DRV_GetCursorNameRemote(CursorHandle cursor, char* buffer, uint16_t length,
                                  uint16_t* outLength);
ErrorCode DRV_SetCursorNameRemote(CursorHandle cursor, const char* name);
ErrorCode DRV_PrepareRemote(CursorHandle cursor, const char* sql);
ErrorCode DRV_SetParamsRemote(CursorHandle cursor, RowSet* values);
ErrorCode DRV_ExecuteRemote(CursorHandle cursor);
ErrorCode DRV_ReservedRemote(CursorHandle cursor, uint16_t first, uint16_t second, uint16_t* value);
ErrorCode DRV_DescribeColumnsRemote(CursorHandle cursor, uint16_t* count,
                                    ColumnDescriptor** descriptors);
ErrorCode DRV_DescribeParamsRemote(CursorHandle cursor, uint16_t* count,
                                   ColumnDescriptor** descriptors);
ErrorCode DRV_NativeSqlRemote(ConnHandle conn, const char* sql, char* buffer, uint16_t length,
                              uint16_t* outLength);
ErrorCode DRV_BindParamsRemote(CursorHandle cursor, uint16_t count, const ParamBinding* bindings);
ErrorCode DRV_FetchRemote(CursorHandle cursor, uint16_t maximum, RowSet* rows);
ErrorCode DRV_CloseCursorRemote(CursorHandle cursor);
ErrorCode DRV_CommitRemote(ConnHandle conn);
ErrorCode DRV_RollbackRemote(ConnHandle conn);
ErrorCode DRV_GetOpTableRemote(ConnHandle conn, OpTable* table);
ErrorCode DRV_MoreResultsRemote(CursorHandle cursor);
// Slots 25 to 35 (the catalog): one entry template in remote_ops.cpp, CatalogRemote<slot,
// procedure>, placed in RemoteOpTable from the catalog rows of the call table (driver/calls.h).
ErrorCode DRV_ExtendedFetchRemote(CursorHandle cursor, FetchBlock** block, int32_t position,
                                  int32_t* rowsFetched, int32_t* rowCount);
ErrorCode DRV_SetPosRemote(CursorHandle cursor, int32_t row, uint16_t operation, uint16_t lock,
                           uint16_t** statuses, uint16_t* statusCount, RowSet* values,
                           uint16_t* columns, uint16_t columnCount);

}  // namespace vtr
