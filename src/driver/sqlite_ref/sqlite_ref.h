// sqlite_ref.h - the SQLite reference test driver (prefix sqr_).
//
// A driver of slots 0 to 35 over libsqlite3, built on the driver skeleton the way every
// product driver is: the shared operations come from SkeletonOps, the driver adds its
// connect, cursors, prepare (with escape translation), parameters, execute, describe, fetch
// into RowSet blocks, commit and rollback, and its catalog operations as SQL templates over
// sqlite_master and the pragma table functions, run through CAT_ExecTemplate. Messages have
// the form "[SQLite Server]<text>[SQLSTATE:<state>]". Slots 36 and 37 stay empty.
//
// It exists so that the contract conformance suite and the catalog checks run against a
// real database; no program links it.
//
// Connect: ConnectParams::database is a file path or ":memory:" (the default when empty; the
// field is then rewritten with DRV_ReplaceText). URI names ("file:...") are refused, ATTACH
// is disabled, extension loading is off. readOnly makes the connection refuse every statement
// that would write (95, "IM916") and sets the database's query_only guard.
//
// Single-threaded, like every driver: the agent calls it from one request loop.
#pragma once
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"

namespace vtr {

inline constexpr const char* kSqliteProduct = "SQLite";

// The driver's own table (slots 0 to 35).
const DriverOps* sqr_Ops();
// Registers the table with DRV_InitEngine and keeps engine: a disconnect frees the
// connection's cursors through its slot 8.
ErrorCode sqr_InitEngine(DbEngine* engine);
// Frees every record (cursors, connections with their databases, the environment) and
// forgets the engine it keeps; for tests.
void sqr_Reset();
// Live records: environments + connections + cursors.
uint32_t sqr_LiveObjects();
// The text in the database's dialect of the cursor's last prepare (a catalog operation's
// expanded template included), or null; valid until the cursor's next prepare. For tests.
const char* sqr_StatementText(CursorHandle cursor);
// The driver's cursor table (records begin with their CursorPrefix), for the cursor layer.
const HandleTable* sqr_CursorTable();
// Test hook: the integer the connections answer for an agent attribute (0x22010002 bind
// required, 0x22010004 widen char parameters, 0x22010007 lock by update); 0 by default and
// after sqr_Reset.
void sqr_SetAttribute(InfoId id, int32_t value);

}  // namespace vtr
