// scroll_cursor.h - the cursor layer's per-statement scroll state and the operations on it
// that keysets and positioned changes need (prefix scs_, and ut_NtsDup).
//
// A ScrollCursor is the layer's own: scs_CursorNew allocates it for a statement and hangs it
// on the statement's ScrollOptions (its opaque layer pointer, driver/cursor_prefix.h, inside
// the driver's cursor record), scs_CursorDelete frees it and clears that pointer. The
// options (rowset size, cursor type, concurrency, retrieve data, the two driver-touched
// state bits) stay in the driver's record, where the driver's option slot writes them; the
// layer reads them through ScrollCursor::options. The layer reaches the driver only through
// ScrollCursor::engine (the driver's own table) and finds the records of its auxiliary
// cursors in the driver's cursor table (scs_SetCursorTable): every cursor record begins with
// its ErrorList.
//
// What the layer owns in a ScrollCursor and frees in scs_CursorDelete: the keyset (with its
// cache files), the table and column lists, the params and values row sets and the rows its
// updates wrote, savedSql, the three analyses, resultColumns, lastBlock, both binding
// arrays, fallbackNotes, the two auxiliary cursors (through the driver's FreeCursor) and
// the ScrollCursor itself.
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

// The layer's state of one statement.
struct ScrollCursor {
  ScrollOptions* options;       // the statement's options (in the driver's record, or a test's)
  ConnHandle connection;        // the connection that owns the statement
  CursorHandle cursor;          // the statement's own driver cursor
  DbEngine* engine;             // the driver's own table and cursor table
  void* owner;                  // the driver's cursor record (its ErrorList first)
  int32_t rowCount;             // rows in the keyset; -1 while not counted
  int32_t currentRow;           // rowset row chosen by SetPos (from 1); -2 every row
  int32_t rowsetStart;          // keyset position of the current rowset's first row
  int32_t keysetBlock;          // rows asked per fetch while the keyset is built (default 200)
  int32_t widenCharParams;      // from the connection
  int32_t bindRequired;         // from the connection
  int32_t lockByUpdate;         // from the connection
  int32_t identifierCase;       // SQL_IDENTIFIER_CASE once asked (scs_FoldIdentifier); 0 not yet
  uint16_t state;               // the layer's SC_STATE_* bits (scroll/keyset.h, below)
  int16_t updatable;            // flags of the statement's analysis; -1 not a SELECT
  uint16_t resultColumnCount;   // entries in resultColumns
  Keyset* keyset;               // the statement's keyset
  SqlNameList* tables;          // table entries of the analysed SELECT
  SqlNameList* tableColumns;    // column entries of the first table (values concurrency)
  RowSet* params;               // copy of the statement's last parameter values
  RowSet* values;               // current column values of the rowset's rows
  RowSet** writtenRows;         // per rowset row: the values its own update wrote (null: values)
  uint16_t writtenRowCount;     // entries in writtenRows
  char* savedSql;               // the SQL text as prepared
  SqlAnalysis* analysis;        // the statement
  SqlAnalysis* keysetAnalysis;  // the keyset SELECT
  SqlAnalysis* valuesAnalysis;  // the key re-select or the values SELECT
  CursorHandle updateCursor;    // auxiliary cursor: keyset SELECT, generated changes, locks
  CursorHandle valuesCursor;    // auxiliary cursor: key re-select, values SELECT
  ColumnDescriptor* resultColumns;  // the statement's result columns (asked once)
  FetchBlock* lastBlock;            // freed when the statement is reset
  uint16_t bindingCount;            // entries in bindings
  uint16_t userBindingCount;        // entries in userBindings
  ParamBinding* bindings;           // bindings of the generated statement being run
  ParamBinding* userBindings;       // copy of the statement's own bindings
  ErrorList fallbackNotes;          // why the statement runs forward-only (keep set)
};

// The layer's state hung on a statement's options, or null (none made, or not the layer's).
inline ScrollCursor* scs_Of(const ScrollOptions* options) {
  return options ? static_cast<ScrollCursor*>(options->layer) : nullptr;
}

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

// Makes the scroll state of a new cursor and hangs it on options (options->layer): row count
// -1, keyset block 200, the three connection flags (0x22010004 widenCharParams, 0x22010002
// bindRequired, 0x22010007 lockByUpdate: 1 when the driver answers a nonzero integer), an
// empty keyset and three empty analyses. 16 (nothing made, options->layer left null) when
// memory runs out; 21 for null options or an options that already carries a state.
ErrorCode scs_CursorNew(ScrollOptions* options, ConnHandle connection, CursorHandle cursor,
                        DbEngine* engine, void* owner, ScrollCursor** out);
// Frees everything the layer owns in sc (see above) and sc itself, and clears the layer
// pointer of its options; the statement's own cursor stays. Null: nothing.
void scs_CursorDelete(ScrollCursor* sc);
// Frees what the statement's scroll state holds between statements: savedSql, the three
// analyses' contents, lastBlock, resultColumns, both binding arrays, fallbackNotes and the
// rows its updates wrote; the layer's state bits and the two of the options 0.
void scs_ResetStatement(ScrollCursor* sc);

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
// Values concurrency: the current values of the rowset's rows in the table columns that the
// cursor reads; keyParams (the rowset fetch's parameter row) passes to the driver.
ErrorCode scs_FetchRowValues(ScrollCursor* sc, RowSet* keyParams);
// Builds the values select; first keeps of tableColumns the columns the result reads, each
// described as the result describes it (a result of no table column keeps them all).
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
// A name of a catalog argument made from a table name part as the statement wrote it
// (`written`, quotes and all): a quoted name stays as written, an unquoted one is folded in
// place as the data source folds identifiers (SQL_IDENTIFIER_CASE: upper or lower case; kept
// where the data source keeps case or ignores it, or does not say). Null name: nothing.
void scs_FoldIdentifier(ScrollCursor* sc, const char* written, char* name);
inline constexpr int32_t kNts = -3;

// Posts the analyser's failure as three DEBUG lines and answers its code.
ErrorCode scs_AnalysisFailed(const SqlAnalysis* analysis, const char* sql, ErrorCode rc);

}  // namespace vtr
