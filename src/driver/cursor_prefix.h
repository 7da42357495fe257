// cursor_prefix.h - the prefix every driver's cursor record begins with, and the scroll
// state kept in it (CursorPrefix, ScrollCursor; prefix CPX_).
//
// The cursor layer finds a statement by looking its CursorHandle up in the driver's cursor
// HandleTable and reads the record through this prefix, so every driver declares its cursor
// record as
//     struct MyCursor { CursorPrefix prefix; ...driver fields... };
// allocates it zero-filled and stores the MyCursor* in the table. Fields in order:
//   1-2 the cursor's ErrorList: keep is the keep-messages flag (nonzero: a message is
//       appended instead of replacing the pending ones; the layer sets it on its update
//       cursor during a positioned operation), first the head of the list;
//   3   a word of the driver's;
//   4   statement flags: bit 0 set by DRV_Prepare when a statement is prepared;
//   5-7 the StmtText: its clientText is the SQL text of the last prepare, nativeText and the
//       counts are the driver's, its flags carry bit 1 "parameter markers present";
//   8   the ScrollCursor, owned by the layer; the driver's statement-option handling writes
//       only the option fields (rowsetSize ... retrieveData) and the two rowset-size bits.
// The ErrorList stays the first member, so the generic DRV_GetErrors finds it.
#pragma once
#include <cstdint>

#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/escape.h"
#include "driver/handles.h"
#include "driver/rowset.h"

namespace vtr {

struct Keyset;       // the layer's keyset (key values of a keyset-driven statement)
struct SqlAnalysis;  // the layer's statement analyses
struct SqlNameList;  // the layer's lists of tables and columns

// Statement flags (field 4). CPX_ROW_BY_KEY is the cursor layer's: set on a cursor's record
// only while the layer prepares a row-by-key SELECT on it (the rowset re-select on the
// statement's cursor, the key re-select and the values SELECT on the values cursor), so a
// driver that regroups such texts never touches a client's own statement. Drivers keep their
// own bits below it.
enum : uint32_t { CPX_PREPARED = 1, CPX_ROW_BY_KEY = 0x80000000u };
// ScrollCursor::state bits the driver touches: rowset size changed since the row-by-key
// statement was built. state2: the key re-select is prepared on the values cursor.
enum : uint16_t { SC_STATE_ROWSET_CHANGED = 1, SC_STATE2_KEY_RESELECT = 0x10 };

// Scroll state of one statement. The statement options come first; what follows belongs to
// the cursor layer, which adds its remaining members (analyses, keyset windows, bindings)
// at the end of this struct.
struct ScrollCursor {
  int32_t rowsetSize;       // option rowset size (default 1)
  int32_t keysetSize;       // option keyset size (kept; default 0)
  int32_t rowCount;         // rows in the keyset; -1 while not counted
  int32_t cursorType;       // option cursor type: 0 forward only, 1 keyset driven
  int32_t concurrency;      // option concurrency: 1 read only, 2 lock, 3 row versions, 4 values
  int32_t simulateCursor;   // option simulate cursor (kept)
  int32_t useBookmarks;     // option use bookmarks (kept)
  int32_t retrieveData;     // option retrieve data (default 1)
  ConnHandle connection;    // the connection that owns the statement
  CursorHandle cursor;      // the statement's own driver cursor
  int32_t currentRow;       // rowset row chosen by SetPos (from 1); -2 every row
  int32_t rowsetStart;      // keyset position of the current rowset's first row
  DbEngine* engine;         // how the layer (and OPT_Negotiate) reaches the driver
  void* owner;              // the driver's cursor record
  int32_t widenCharParams;  // from the connection
  Keyset* keyset;           // the layer's
  uint16_t state;           // SC_STATE_* and the layer's own bits
  uint16_t state2;          // SC_STATE2_* and the layer's own bits
  int32_t keysetBlock;      // rows asked per fetch while the keyset is built (default 200)
  int32_t bindRequired;     // from the connection
  int32_t lockByUpdate;     // from the connection
  // --- the cursor layer's own (scroll/scroll_cursor.h says who fills and frees them) ---
  int16_t updatable;            // flags of the statement's analysis; -1 not a SELECT
  uint16_t resultColumnCount;   // entries in resultColumns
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

struct CursorPrefix {
  ErrorList messages;   // keep = keep-messages flag; first = head of the list
  uint32_t driverWord;  // the driver's
  uint32_t stmtFlags;   // CPX_PREPARED and the driver's bits
  StmtText text;        // clientText = SQL text of the last prepare; flags bit 1 markers
  ScrollCursor scroll;  // owned by the cursor layer
};

// The option defaults of a fresh statement (the record is otherwise zero): rowset size 1,
// row count -1, concurrency 1, retrieve data 1, keyset block 200; connection, cursor, engine
// and owner as given.
void CPX_InitScroll(ScrollCursor* scroll, ConnHandle connection, CursorHandle cursor,
                    DbEngine* engine, void* owner);

// The prefix of a cursor record found in a cursor table (records begin with it).
inline CursorPrefix* CPX_Of(void* cursorRecord) {
  return static_cast<CursorPrefix*>(cursorRecord);
}
// Looks handle up in the driver's cursor table: the prefix, or null.
inline CursorPrefix* CPX_Lookup(const HandleTable* cursors, CursorHandle handle) {
  return static_cast<CursorPrefix*>(HT_Lookup(cursors, handle));
}

}  // namespace vtr
