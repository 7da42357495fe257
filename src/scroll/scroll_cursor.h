// scroll_cursor.h - the cursor layer's per-statement scroll state and the operations on it
// that keysets and positioned changes need (prefix scs_, and ut_NtsDup).
//
// The ScrollCursor (driver/cursor_prefix.h) lives inside the driver's cursor record. The layer
// reaches the driver only through ScrollCursor::engine (the driver's own table) and finds the
// records of its auxiliary cursors in the driver's cursor table (scs_SetCursorTable): every
// cursor record begins with its ErrorList.
//
// What the layer owns in a ScrollCursor and frees in scs_ReleaseScroll: the keyset (with its
// cache files), the table and column lists, the params and values row sets and the rows its updates wrote, savedSql, the
// three analyses, resultColumns, lastBlock, both binding arrays, fallbackNotes, and the two
// auxiliary cursors (through the driver's FreeCursor).
//
// Positioned operations (scs_PosUpdate, scs_PosDelete, scs_PosAdd) generate one UPDATE,
// DELETE or INSERT on the single table of the SELECT and run it per row on updateCursor.
// Values and columns come from the wire and are checked before anything runs (21): values has
// as many rows as the operation has, columns one strictly ascending entry (1..result column
// count) per value column, and each result column written must be a plain column of the table
// (an alias naming another column, or an expression, answers 21). The operation's messages end
// up on the statement's own list: a "01S01" message per failing row, ahead of what the driver
// said about it. Update and add own values and columns and free them on every path.
#pragma once
#include <cstdint>
#include <string>

#include "driver/cursor_prefix.h"
#include "driver/handles.h"
#include "driver/rowset.h"
#include "scroll/keyset.h"
#include "scroll/sqlanalysis.h"

namespace vtr {

// ScrollCursor::state bit of the layer: no keyset can be built for the prepared statement, so
// it runs forward-only (cursorType 0) while the option says keyset-driven; fallbackNotes say
// why, and each execute hands them on as warnings.
inline constexpr uint16_t SC_STATE_FORWARD_FALLBACK = 0x40;

// The driver's cursor table, where the layer finds cursor records (their ErrorList first),
// for a ScrollCursor whose engine names none (tests that set a statement up by hand).
void scs_SetCursorTable(const HandleTable* cursors);
// The ErrorList of a cursor record of sc's driver (sc->engine->cursors, else the table
// above), or null.
ErrorList* scs_CursorMessages(const ScrollCursor* sc, CursorHandle cursor);
// Posts a message of the layer's own with its text to the list the client reads for sc.
void scs_PostText(ScrollCursor* sc, ErrorCode code, const char* text);

// Initialises the scroll state of a new cursor: the defaults, the three connection flags
// (0x22010004 widenCharParams, 0x22010002 bindRequired, 0x22010007 lockByUpdate: 1 when the
// driver answers a nonzero integer), an empty keyset and three empty analyses. 16.
ErrorCode scs_CursorInit(ScrollCursor* sc, ConnHandle connection, CursorHandle cursor,
                         DbEngine* engine, void* owner);
// Frees what the statement's scroll state holds between statements: savedSql, the three
// analyses' contents, lastBlock, resultColumns, both binding arrays, fallbackNotes and the
// rows its updates wrote; state bits 0.
void scs_ResetStatement(ScrollCursor* sc);
// Frees everything the layer owns in sc (see above); the statement's own cursor stays.
void scs_ReleaseScroll(ScrollCursor* sc);

// The statement analysis of a prepare: resets the statement's scroll state; for a
// keyset-driven statement opens the auxiliary cursors, analyses sql, and for a SELECT finds
// its tables, the first table's columns (values concurrency) and the key columns.
ErrorCode scs_AnalyseStatement(ScrollCursor* sc, const char* sql);
// 90 not a SELECT (-1), 87 several tables, 88 GROUP BY, 89 UNION, else 0.
ErrorCode scs_CheckUpdatable(int16_t updatable);
// Describes the statement's result once (resultColumns).
ErrorCode scs_DescribeResult(ScrollCursor* sc);

// 0 and -1 set currentRow and rowsetStart; -2 every row; another negative row or one past a
// known row count answers 39.
ErrorCode scs_SetCurrentRow(ScrollCursor* sc, int32_t row);
void scs_ResetCurrentRow(ScrollCursor* sc);

// The keyset fetch: the rowset at position (from 1; negative from the end; 0 the last full
// rowset) into block (statuses of rowsetSize entries, preset to 3, and the rows); 74 (IM902)
// with the rows when the driver's fetch warned.
ErrorCode scs_KeysetFetch(ScrollCursor* sc, FetchBlock* block, int32_t position);
// A FetchBlock for rows rows (statuses 3, an empty RowSet); null on no memory.
FetchBlock* scs_NewFetchBlock(int32_t rows);
void scs_FreeFetchBlock(FetchBlock* block);

// Positioned operations on the current rowset: row is a rowset row (from 1) or -2 (every
// row). *statuses (ut_Free) receives one status per row of the operation; it stays null when
// the operation is refused before it reaches the rows.
ErrorCode scs_PosUpdate(ScrollCursor* sc, int32_t row, uint16_t** statuses,
                        uint16_t* statusCount, RowSet* values, uint16_t* columns,
                        uint16_t columnCount);
ErrorCode scs_PosDelete(ScrollCursor* sc, int32_t row, uint16_t** statuses,
                        uint16_t* statusCount);
ErrorCode scs_PosAdd(ScrollCursor* sc, int32_t row, uint16_t** statuses, uint16_t* statusCount,
                     RowSet* values, uint16_t* columns, uint16_t columnCount);

// Lock concurrency by updating each rowset row to its own key values.
ErrorCode scs_LockRows(ScrollCursor* sc);
// Inserts an all-NULL row into rows for every rowset row that no longer exists, with keyset
// status 1.
ErrorCode scs_MarkDeletedRows(ScrollCursor* sc, RowSet* rows);
// Values concurrency: the current values of every table column of the rowset's rows;
// keyParams (the rowset fetch's parameter row) passes to the driver.
ErrorCode scs_FetchRowValues(ScrollCursor* sc, RowSet* keyParams);
ErrorCode scs_BuildValuesSelect(ScrollCursor* sc, SqlAnalysis* analysis);
// Fills sc->tableColumns from DRV_DDColumns for the table entry.
ErrorCode scs_GetTblColDescs(ScrollCursor* sc, const TableEntry* entry);

// A new zero-terminated copy of a text argument: null counts as empty, length -3 means
// terminated, else its length in bytes. Null when memory runs out.
char* ut_NtsDup(const char* text, int32_t length);
// A catalog argument from a part of a parsed table name (qualifier, owner): a copy in *out,
// or none when the name has no such part (an empty text names an empty one to the data
// source, which then finds nothing). False on no memory.
bool scs_CatalogPart(const char* text, char** out);
inline constexpr int32_t kNts = -3;

// Posts the analyser's failure as three DEBUG lines and answers its code.
ErrorCode scs_AnalysisFailed(const SqlAnalysis* analysis, const char* sql, ErrorCode rc);

}  // namespace vtr
