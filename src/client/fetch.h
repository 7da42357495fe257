// fetch.h - moving result rows into the application's buffers: SQLFetch (StmtFetchRow)
// and SQLGetData (prefix *Handler, StmtFetchRow).
//
// Rows come from the agent in blocks of the statement's rows-per-fetch rows (at least 1);
// SQLFetch delivers them one by one from the block and asks for the next block only when
// the block is used up, so a block of 60 rows costs one DRV_Fetch for 60 SQLFetch calls.
// An empty block ends the result: SQLFetch answers 100 on that call and every later one.
// Where the agent reads the blocks of a result ahead (StmtReadsByFetchAlone), the next
// block is asked for as soon as a full one arrives (the connection session's FetchAhead),
// so that the agent's reply travels while the application reads this block.
//
// Invariants:
// - A fetch that fails in one of its conversions still moves to the next row: an
//   application that goes on fetching never loops on the same row.
// - The cursor position (the absolute number of the block's first row) follows the blocks,
//   so bookmarks and SQL_ROW_NUMBER count across blocks.
// - SQLGetData reads the row last delivered and continues a cell read in pieces.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "client/objects.h"

namespace vtr {

// The next row into the bound columns: 0, 1 (a value cut), 100 (no more rows) or -1. With
// rowError, a value that does not convert sets it (the row was read, and every other bound
// column delivered); without, the first such value ends the row.
int16_t StmtFetchRow(Stmt* stmt, bool* rowError = nullptr);
int16_t FetchHandler(Stmt* stmt);
int16_t GetDataHandler(Stmt* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                       SQLLEN bufferLength, SQLLEN* indicator);

}  // namespace vtr
