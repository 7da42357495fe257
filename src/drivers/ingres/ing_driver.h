// ing_driver.h - the OpenIngres driver: the driver of ingres_agent (prefix ing_).
//
// The driver fills slots 0 to 35 of DriverOps over the OpenIngres embedded-SQL runtime
// (ingres/ing.h, the stand-in's face linked in statically). The agent holds one database:
// the first connect opens it under the agent's own identity, later connects join it when
// they ask for the same database as the same user (the join rule), and every connection
// shares its one transaction: autocommit commits after each data-changing statement, or
// after every AUTOCOMMITDELAY-th one. Every end of a transaction closes the results of every
// statement of the process: a result being read answers 24000 at its next fetch, and the
// statement is prepared again at its next execute.
//
// Invariants the operations keep:
// - Every operation looks its handle up first and answers 21 when it is not in its table.
// - A runtime failure queues "[Ingres Server]text[SQLSTATE:...]" with the runtime's number
//   on the handle's list and answers 10, 14 or the operation's code; commit and rollback
//   failures are answered (15), never dropped.
// - Parameter values are never changed by an execute: conversions go to the execute's own
//   scratch, so a second execute with the same values sends the same values.
// - Texts are copied bounded by the caller's sizes; long values stop at kRsLongCellMax.
// Single-threaded, as the agent's request loop is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/engine.h"
#include "driver/escape.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "util/mpl.h"

namespace vtr {

const DriverOps* ing_Ops();
// The agent's registration: the stand-in's environment lookup goes through the agent's own
// environment list (ut_GetEnv), then DRV_InitEngine with ing_Ops();
// the driver keeps engine (a disconnect frees the connection's cursors through its slot 8).
ErrorCode ing_InitEngine(DbEngine* engine);
void ing_SetSettings(const EngineSettings& settings);
EngineSettings& ing_Settings();
// Frees every record and forgets the process state (tests).
void ing_Reset();
uint32_t ing_LiveObjects();

// The escape rewriter (the escape walk with the OpenIngres dialect), as the driver's
// translation uses it; the shared escape fuzz target's row.
ErrorCode ing_RewriteEscape(MemPool* pool, const char* text, StmtText* record);
// The whole translation of a client text: escapes, markers, the regroup of a row-by-key
// SELECT (rowByKey) and the classification.
ErrorCode ing_Translate(StmtText* record, const char* sql, bool rowByKey);

// Named limits.
inline constexpr size_t kIngErrorTextMax = 199;    // characters of a message in a record
inline constexpr size_t kIngInquireMax = 499;      // characters inquired from the runtime
inline constexpr size_t kIngIdentityBuffer = 49;   // dbmsinfo values read at connect
inline constexpr size_t kIngSegment = 16000;       // bytes of one long segment sent
inline constexpr size_t kIngReadSegment = 15999;   // bytes of one long segment read
inline constexpr size_t kIngLongStep = 32000;      // growth of the long reader's buffer
inline constexpr uint32_t kIngLongMax = kRsLongCellMax;
inline constexpr int kIngMaxFlags = 12;            // connect flag words
inline constexpr int kIngYearPivot = 50;           // yy below it is 20yy, else 19yy
inline constexpr int32_t kIngMaxRowset = 100;
inline constexpr size_t kIngInitSqlMax = size_t{16} << 20;  // initial SQL file

}  // namespace vtr
