// cursor_prefix.h - the prefix every driver's cursor record begins with, and the statement
// options kept in it (CursorPrefix, ScrollOptions; prefix CPX_).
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
//   8   the ScrollOptions: the statement options the driver's option handling reads and
//       writes, the two state bits it touches, and one opaque pointer to the cursor layer's
//       own state of the statement. That state is the layer's alone (src/scroll allocates
//       it when its slot 7 makes the cursor and frees it in its slot 8, before the driver's
//       FreeCursor runs); a driver never reads, writes or frees it, and a cursor the layer
//       did not make (an auxiliary cursor, a driver without the layer) has none.
// The ErrorList stays the first member, so the generic DRV_GetErrors finds it.
#pragma once
#include <cstdint>

#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/escape.h"
#include "driver/handles.h"
#include "driver/rowset.h"

namespace vtr {

// Statement flags (field 4). CPX_ROW_BY_KEY is the cursor layer's: set on a cursor's record
// only while the layer prepares a row-by-key SELECT on it (the rowset re-select on the
// statement's cursor, the key re-select and the values SELECT on the values cursor), so a
// driver that regroups such texts never touches a client's own statement. Drivers keep their
// own bits below it.
enum : uint32_t { CPX_PREPARED = 1, CPX_ROW_BY_KEY = 0x80000000u };
// The two ScrollOptions::state bits: rowset size changed since the layer built its
// row-by-key statement (state), the key re-select is prepared on the layer's values cursor
// (state2). A driver sets the first and clears the second when the rowset size is set; the
// layer sets and clears both. No other bit is used.
enum : uint16_t { SC_STATE_ROWSET_CHANGED = 1, SC_STATE2_KEY_RESELECT = 0x10 };

// The statement options of one statement, written by the driver's statement-option slot
// (SKL_SetScrollOption, or the driver's own) and read by the cursor layer.
struct ScrollOptions {
  int32_t rowsetSize;      // option rowset size (default 1)
  int32_t keysetSize;      // option keyset size (kept; default 0)
  int32_t cursorType;      // option cursor type: 0 forward only, 1 keyset driven
  int32_t concurrency;     // option concurrency: 1 read only, 2 lock, 3 row versions, 4 values
  int32_t simulateCursor;  // option simulate cursor (kept)
  int32_t useBookmarks;    // option use bookmarks (kept)
  int32_t retrieveData;    // option retrieve data (default 1)
  uint16_t state;          // SC_STATE_ROWSET_CHANGED
  uint16_t state2;         // SC_STATE2_KEY_RESELECT
  ConnHandle connection;   // the connection that owns the statement (OPT_Negotiate asks it)
  const DbEngine* engine;  // the engine the driver was installed with (OPT_Negotiate)
  void* layer;             // the cursor layer's state of the statement: opaque, the layer's
};

struct CursorPrefix {
  ErrorList messages;    // keep = keep-messages flag; first = head of the list
  uint32_t driverWord;   // the driver's
  uint32_t stmtFlags;    // CPX_PREPARED and the driver's bits
  StmtText text;         // clientText = SQL text of the last prepare; flags bit 1 markers
  ScrollOptions scroll;  // the statement options; its layer pointer is the layer's
};

// The option defaults of a fresh statement: rowset size 1, concurrency 1, retrieve data 1,
// the rest 0 (no layer state); connection and engine as given (engine may be null: the
// options are then taken as they are asked).
void CPX_InitScroll(ScrollOptions* scroll, ConnHandle connection, const DbEngine* engine);

// The prefix of a cursor record found in a cursor table (records begin with it).
inline CursorPrefix* CPX_Of(void* cursorRecord) {
  return static_cast<CursorPrefix*>(cursorRecord);
}
// Looks handle up in the driver's cursor table: the prefix, or null.
inline CursorPrefix* CPX_Lookup(const HandleTable* cursors, CursorHandle handle) {
  return static_cast<CursorPrefix*>(HT_Lookup(cursors, handle));
}

}  // namespace vtr
