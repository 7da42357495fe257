// fetch.cpp - SQLFetch and SQLGetData; see fetch.h.
#include "client/fetch.h"

#include "client/convert.h"
#include "client/exec.h"
#include "client/session.h"
#include "driver/ops.h"
#include "util/check.h"

namespace vtr {
namespace {

// Whether the result has a long column as the data source describes it (a block of such
// values is never asked for ahead: two blocks of them could be large). Texts and bytes
// travel as long values whatever their column, so the descriptors decide, not the block.
bool HasLongResultColumn(const Stmt* stmt) {
  for (uint16_t c = 0; c < stmt->colCount; ++c)
    if (RS_IsLongType(stmt->colDescs[c].storageType)) return true;
  return false;
}

// Drops the used-up block and asks the agent for the next one. 0, 100 or -1.
int16_t NextBlock(Stmt* stmt) {
  if (!StmtGetColDescs(stmt)) {
    if (stmt->error != ERR_SUCCESS) return kRcError;
    return StmtFail(stmt, ERR_24000);  // the statement has no result columns
  }
  const DriverOps* ops = stmt->engine ? stmt->engine->ops : nullptr;
  if (!ops || !ops->Fetch) return StmtFail(stmt, ERR_IM001);

  ClientCursorState& c = stmt->cursorState;
  if (stmt->fetchBlock) {
    int64_t first = c.rowsetStart > 0 ? c.rowsetStart : 1;
    c.rowsetStart = first + stmt->fetchBlock->rowCount;
    RS_Destroy(stmt->fetchBlock);
    stmt->fetchBlock = nullptr;
  } else if (c.rowsetStart <= 0) {
    c.rowsetStart = 1;
  }
  stmt->nextRow = 0;
  StmtClearLeftover(stmt);

  RowSet* block = RS_New();
  if (!block) return StmtFail(stmt, ERR_S1001);
  const uint16_t rows = stmt->rowsPerFetch > 0 ? stmt->rowsPerFetch : 1;
  ErrorCode rc = StmtReadsByFetchAlone(stmt) && !HasLongResultColumn(stmt)
                     ? ConnSession(stmt->conn)->FetchAhead(ops, stmt->cursor, rows, block)
                     : ops->Fetch(stmt->cursor, rows, block);
  if (rc != ERR_SUCCESS && rc != ERR_IM902) {
    RS_Destroy(block);
    return StmtFailServer(stmt, rc);
  }
  if (block->rowCount > rows) block->rowCount = rows;  // never more than asked
  stmt->fetchBlock = block;
  if (block->rowCount == 0) return kRcNoData;
  if (rc == ERR_IM902) {  // the rows came with the server's warnings (a value cut, ...)
    StmtFetchMessages(stmt);
    stmt->error = ERR_IM902;
    return kRcSuccessInfo;
  }
  return kRcSuccess;
}

}  // namespace

int16_t StmtFetchRow(Stmt* stmt, bool* rowError) {
  if (rowError) *rowError = false;
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  if (stmt->state != kStmtActive) return StmtFail(stmt, ERR_S1010);
  int16_t answer = kRcSuccess;
  if (!stmt->fetchBlock || stmt->nextRow >= stmt->fetchBlock->rowCount) {
    answer = NextBlock(stmt);
    if (answer != kRcSuccess && answer != kRcSuccessInfo) return answer;
  }
  StmtClearLeftover(stmt);
  const uint16_t row = stmt->nextRow;
  // A value that does not convert fails the row; for a rowset's row (rowError) the other
  // columns are still delivered, as in a rowset of more rows.
  ErrorCode failure = ERR_SUCCESS;
  for (const ColBind* b = stmt->colBinds; b; b = b->next) {
    int16_t rc = GetResultColumn(stmt, row, BoundTarget(stmt, *b, 0));
    if (rc == kRcError) {
      if (answer != kRcError) failure = stmt->error;
      answer = kRcError;
      if (!rowError) break;
      *rowError = true;
    } else if (rc != kRcSuccess && answer != kRcError) {
      answer = rc;
    }
  }
  if (answer == kRcError) stmt->error = failure;
  // Bound columns are converted once per row; SQLGetData starts afresh on this row.
  StmtClearLeftover(stmt);
  stmt->nextRow = static_cast<uint16_t>(row + 1);
  return answer;
}

int16_t FetchHandler(Stmt* stmt) {
  if (!stmt) return kRcInvalidHandle;
  // The result is read from the fetch blocks from here on: an extended fetch of a larger
  // rowset could only start behind the blocks held and read ahead (extended_fetch.cpp).
  if (stmt->state == kStmtActive) stmt->cursorState.streamed = true;
  return StmtFetchRow(stmt, nullptr);
}

int16_t GetDataHandler(Stmt* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                       SQLLEN bufferLength, SQLLEN* indicator) {
  if (!stmt) return kRcInvalidHandle;
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  if (stmt->state != kStmtActive) return StmtFail(stmt, ERR_S1010);
  if (bufferLength < 0) return StmtFail(stmt, ERR_S1090);
  if (!stmt->fetchBlock || stmt->nextRow == 0 || stmt->nextRow > stmt->fetchBlock->rowCount)
    return StmtFail(stmt, ERR_24000);  // no row delivered yet
  // A rowset row that the cursor deleted, or one in error, has no values to read.
  const ClientCursorState& c = stmt->cursorState;
  const uint32_t row = stmt->nextRow - 1u;
  if (c.rowStatus && row < c.rowStatusCount &&
      (c.rowStatus[row] == SQL_ROW_DELETED || c.rowStatus[row] == SQL_ROW_ERROR))
    return StmtFail(stmt, ERR_S1109);
  ColumnTarget target{};
  target.column = column;
  target.cType = cType;
  target.value = value;
  target.bufferLength = bufferLength;
  target.indicator = indicator;
  return GetResultColumn(stmt, static_cast<uint16_t>(row), target);
}

}  // namespace vtr
