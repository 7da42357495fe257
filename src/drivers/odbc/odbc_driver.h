// odbc_driver.h - the ODBC back end: the driver of odbc_agent (prefix odbc_).
//
// The back end fills slots 0 to 35 of DriverOps by calling an ODBC driver manager as an
// ordinary ODBC 2 application, so every data source of the agent's machine is reachable.
// Which ODBC functions it calls is fixed by an OdbcApi table (odbc_api.h): odbc_Configure
// chooses it (and the variant switches) before the engine registers; the agent program uses
// odbc_LibApi(). One ODBC environment is allocated per connection; the back end's own
// environment record holds only messages.
//
// Invariants the operations keep:
// - Every operation looks its handle up first and answers 21 when it is not in the table
//   of its kind. Handle tables have random per-process keys; no handle is 0.
// - ODBC diagnostics of a failed call go to the handle's ErrorList in the order statement,
//   connection, environment; the call's ErrorCode is that of the first one whose SQLSTATE
//   the SqlStateTable holds, else 15. Warnings (SQL_SUCCESS_WITH_INFO) are fetched and
//   dropped.
// - Disconnect frees the connection's statements (through slot 8), rolls back pending work
//   when the data source refuses to disconnect, and always answers 0.
// - On a read-only connection only statements whose first keyword is SELECT are prepared;
//   others answer 95 (IM916).
// - A row set is at most 256 MiB (larger requests answer 16 before anything is allocated);
//   every length that comes from the client is checked against its cell (21).
// Single-threaded, as the agent's request loop is; the shutdown hook runs only while the
// agent holds its dispatch lock.
#pragma once
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"
#include "drivers/odbc/odbc_api.h"

namespace vtr {

// The back end's table (slots 0-35; 36 and 37 are the cursor layer's).
const DriverOps* odbc_Ops();

// Chooses the ODBC functions and variant switches; api null restores odbc_LibApi(). Call it
// before the first connect. 21 when api is incomplete (nothing changes).
ErrorCode odbc_Configure(const OdbcApi* api, const OdbcVariant& variant = {});
// The table and switches in use.
const OdbcApi* odbc_Api();
const OdbcVariant& odbc_Variant();

// The agent's command-line settings for the back end (row ceiling, initial SQL file,
// autocommit off); the agent hands them over before odbc_InitEngine. Tests change them in
// place through odbc_Settings().
void odbc_SetSettings(const EngineSettings& settings);
EngineSettings& odbc_Settings();

// The agent's registration: odbc_Configure with odbc_LibApi() unless a table was chosen,
// then DRV_InitEngine with odbc_Ops();
// the driver keeps engine (a disconnect frees the connection's cursors through its slot 8).
ErrorCode odbc_InitEngine(DbEngine* engine);

// Loading ahead: odbc_Preload (called by the agent as it starts, with the data source the
// client asked the broker for) loads that source's driver library on a thread of its own
// while the agent starts; odbc_AwaitPreload ends that thread. Every call into the driver
// manager comes after odbc_AwaitPreload.
void odbc_Preload(const char* dataSource);
void odbc_AwaitPreload();

// The driver shutdown hook: closes every connection at its data source (rollback of pending
// work, disconnect unless the driver is Jet, free), leaving the back end's records alone. The
// agent program installs it with the driver.
void odbc_ShutdownHook();

// The capability flag of a connection (index 0 to 10), 0 or 1; 0 for an unknown connection
// or an index of 11 or more.
enum : int {
  ODBC_CAP_EXTENDED_FETCH = 0,
  ODBC_CAP_DESCRIBE_PARAM = 1,
  ODBC_CAP_JET = 2,
  ODBC_CAP_STATISTICS = 3,
  ODBC_CAP_PRIMARY_KEYS = 4,
  ODBC_CAP_FOREIGN_KEYS = 5,
  ODBC_CAP_TABLE_PRIVILEGES = 6,
  ODBC_CAP_COLUMN_PRIVILEGES = 7,
  ODBC_CAP_SPECIAL_COLUMNS = 8,
  ODBC_CAP_PROCEDURES = 9,
  ODBC_CAP_PROCEDURE_COLUMNS = 10,
};
inline constexpr int kOdbcCapabilities = 11;
int odbc_HasCapability(ConnHandle conn, int index);

// The ODBC handles behind a back-end handle (tests, cross-checks); null when unknown.
SQLHDBC odbc_ConnHdbc(ConnHandle conn);
SQLHSTMT odbc_CursorHstmt(CursorHandle cursor);

// Frees every record and forgets the configuration (tests). ODBC handles still open are
// closed as the shutdown hook does.
void odbc_Reset();

// Named limits.
inline constexpr uint32_t kOdbcLongCut = 60000;           // widths of long and binary columns
inline constexpr uint32_t kOdbcOtherTypeWidth = 255;      // a type outside ODBC 2.x of no size
inline constexpr uint32_t kOdbcSqliteTextWidth = 32;      // least text cell of a SQLite number
inline constexpr int32_t kOdbcLoginTimeoutSec = 30;       // SQL_LOGIN_TIMEOUT at connect
inline constexpr size_t kOdbcInitSqlLineMax = 64 * 1024;  // one line of an initial SQL file
inline constexpr size_t kOdbcInfoTextMax = 32767;         // SQLGetInfo texts (SQLSMALLINT)
inline constexpr int kOdbcMaxDiagnostics = 64;            // SQLError calls per level

}  // namespace vtr
