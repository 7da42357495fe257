// cursor_layer.h - the scrollable-cursor layer between the agent's dispatcher and a driver
// (prefix scs_): its installation into a driver's table, the wrapped slots and the two slots
// it adds (36 ExtendedFetch, 37 SetPos).
//
// An agent composes its engine explicitly: the driver registers, then the layer goes over
// its table (src/agent/agent_main.cpp, agent_ComposeEngine):
//     xxx_InitEngine(&engine);   // DRV_InitEngine(&engine, driverOps, &driverCursorTable)
//     scs_Install(&engine);
// scs_Install keeps, per driver table, one installation: a DbEngine of its own (the driver's
// own table, the driver's cursor table) and a copy of the table in which slots 0 GetInfo,
// 1 SetOption, 7 Cursor, 8 FreeCursor, 11 Prepare, 12 SetParams, 13 Execute, 18 BindParams,
// 36 ExtendedFetch and 37 SetPos are the layer's; the engine's ops then point at that copy.
// Installing the same driver table again reuses its installation. Every call the layer
// makes into the driver goes through its own DbEngine, never through the copy. A driver
// that registers without a cursor table keeps its own table (no layer). Up to
// kScsMaxInstalls driver tables per process.
//
// The layer's state of a statement (scroll/scroll_cursor.h) is made by its slot 7 once the
// driver made the cursor, hung on the cursor record's ScrollOptions (its opaque layer
// pointer, driver/cursor_prefix.h), and freed by its slot 8 before the driver's FreeCursor
// runs. A driver frees the cursors a connection left open through slot 8 of the engine it
// was installed with (DRV_FreeConnectionCursors), so that state never outlives its cursor;
// the auxiliary cursors the layer opens through the driver's own table carry none.
//
// A keyset-driven statement for which no keyset can be built (the analyser cannot read it,
// GROUP BY, DISTINCT, UNION or an outer join, no key columns in the catalog) is prepared and
// runs forward-only: cursorType reads 0 until the next prepare or cursor-type option, and
// each execute answers 74 with a 01S02 note saying why (and the data source's own messages
// of the catalog calls) behind what the driver said.
//
// What the layer answers itself is also posted on the statement's messages (its SQLSTATE):
// 21 handle not a cursor or a missing out argument, 22 execute without prepare, 39 a row or
// rowset size out of range, 43 what the layer cannot do (a cursor type other than 0 and 1, a
// keyset-driven statement that is not a SELECT, refresh, an unknown SetPos operation), 64 a
// positioned operation before any rowset, 82 no data, 85/86 before the start / after the end.
// ExtendedFetch answers 74 (IM902) with its block when the driver's rows came with warnings.
//
// Ownership: ExtendedFetch hands out a FetchBlock (statuses and rows, freed by the caller);
// SetPos owns its values and columns on every path; SetParams takes the row set
// (driver/ops.h), keeps a copy of its own for a keyset-driven statement and hands the row set
// to the driver.
// The layer relies on the agent serving one request at a time.
#pragma once
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"

namespace vtr {

inline constexpr int kScsMaxInstalls = 8;
// Rowset sizes the layer serves (a FetchBlock holds at most this many rows).
inline constexpr int32_t kScsMaxRowsetSize = 65535;

// Puts the layer over engine's table: see above. 15 when every installation is taken.
ErrorCode scs_Install(DbEngine* engine);

// The layer's own DbEngine for a driver table (the driver's ops and cursor table), or null
// when that table was never installed.
const DbEngine* scs_LayerEngine(const DriverOps* driverTable);

}  // namespace vtr
