// extended_fetch.h - scrollable fetch and positioned operations: SQLExtendedFetch and SQLSetPos
// (prefix *Handler), over the agent's DRV_ExtendedFetch (slot 36) and DRV_SetPos (slot 37).
//
// The statement's ClientCursorState keeps the scroll arithmetic: rowset size, row count,
// rowset start (keyset position of the rowset's first row; 0 before the start, -1 after the
// end) and current row (0 before the first rowset, -1 after the last, -2 every row, else the
// rowset row from 1). Each ODBC fetch type becomes an absolute keyset position, computed in
// 64 bits: a position past INT32_MAX is after the end, one below INT32_MIN before the start.
// The rowset held is the statement's fetch block (so SQLGetData reads the current row) with
// its statuses in rowStatus; the application's row-status array is kept from the last
// SQLExtendedFetch and written for rows 1..rowset size only.
//
// Invariants:
// - Nothing from the agent's reply is written past the application's arrays: at most
//   min(rowset size, statuses received) rows are spread, rows without a status count as
//   "no row" (3), and a block with more rows than the rowset size answers S1000.
// - Strides: row-wise binding (SQL_BIND_TYPE non-zero) steps values and indicators by the
//   bind type; column-wise by sizeof(SQLLEN) for indicators, and for values by the size of
//   a fixed-length C type (whatever buffer length it was bound with) or by the buffer length
//   for character and binary data.
// - SQLSetPos update and add send one row-set column per bound column (bookmark column and
//   SQL_IGNORE columns left out; rows that disagree on ignored columns answer S1C00), texts
//   measured within their buffers; delete and update answer 01S01/01S03/01S04 as warnings.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "client/objects.h"

namespace vtr {

// The widest rowset row SQLSetPos accepts (the agent's rowsets hold at most this many).
inline constexpr SQLULEN kMaxSetPosRow = 65535;

int16_t ExtendedFetchHandler(Stmt* stmt, SQLUSMALLINT fetchType, SQLLEN row,
                             SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus);
int16_t SetPosHandler(Stmt* stmt, SQLULEN row, SQLUSMALLINT option, SQLUSMALLINT lock);

// Drops the rowset held and its statuses (each new SQLExtendedFetch; close and free drop
// them with the statement's fetch block and row statuses).
void ScrollDropRowset(Stmt* stmt);

}  // namespace vtr
