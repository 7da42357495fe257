// extended_fetch.cpp - SQLExtendedFetch and SQLSetPos (see extended_fetch.h).
#include "client/extended_fetch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/convert.h"
#include "client/exec.h"
#include "client/fetch.h"
#include "client/params.h"
#include "driver/ops.h"
#include "util/alloc.h"
#include "util/check.h"
#include "wire/agent_records.h"

namespace vtr {
namespace {

constexpr uint16_t kStatusNoRow = SQL_ROW_NOROW;  // 3
constexpr SQLUSMALLINT kFetchResume = 7;        // ODBC 2 SQL_FETCH_RESUME, not served
constexpr int64_t kRowSetBytes = int64_t{256} << 20;

const DriverOps* Ops(const Stmt* stmt) {
  return stmt->engine ? stmt->engine->ops : nullptr;
}

ClientCursorState& Cursor(Stmt* stmt) {
  return stmt->cursorState;
}

bool BindsBookmark(const Stmt* stmt) {
  for (const ColBind* b = stmt->colBinds; b; b = b->next)
    if (b->column == 0) return true;
  return false;
}

void BeforeStart(Stmt* stmt) {
  Cursor(stmt).currentRow = 0;
  Cursor(stmt).rowsetStart = 0;
}
void AfterEnd(Stmt* stmt) {
  Cursor(stmt).currentRow = -1;
  Cursor(stmt).rowsetStart = -1;
}

// The server's SQL_FETCH_DIRECTION mask, asked once per statement (NEXT only when the server
// does not say).
uint32_t FetchDirections(Stmt* stmt) {
  ClientCursorState& c = Cursor(stmt);
  if (c.fetchDirectionsKnown) return c.fetchDirections;
  c.fetchDirections = SQL_FD_FETCH_NEXT;
  const DriverOps* ops = Ops(stmt);
  unsigned char buffer[4] = {};
  uint16_t length = 0;
  if (ops && ops->GetInfo && stmt->conn &&
      ops->GetInfo(stmt->conn->serverConn, INFO_OdbcInt(SQL_FETCH_DIRECTION), buffer,
                   sizeof buffer, &length) == ERR_SUCCESS) {
    c.fetchDirections = static_cast<uint32_t>(INFO_GetInt(buffer));
  }
  c.fetchDirectionsKnown = 1;
  return c.fetchDirections;
}

uint32_t DirectionBit(uint16_t type) {
  switch (type) {
    case SQL_FETCH_NEXT:
      return SQL_FD_FETCH_NEXT;
    case SQL_FETCH_FIRST:
      return SQL_FD_FETCH_FIRST;
    case SQL_FETCH_LAST:
      return SQL_FD_FETCH_LAST;
    case SQL_FETCH_PRIOR:
      return SQL_FD_FETCH_PRIOR;
    case SQL_FETCH_ABSOLUTE:
      return SQL_FD_FETCH_ABSOLUTE;
    case SQL_FETCH_RELATIVE:
      return SQL_FD_FETCH_RELATIVE;
    case SQL_FETCH_BOOKMARK:
      return SQL_FD_FETCH_BOOKMARK;
    default:
      return 0;
  }
}

// Where a fetch lands: the agent's position, or no rows before the start or after the end.
enum class Landing { Fetch, BeforeStart, AfterEnd };
struct Wanted {
  Landing landing;
  int32_t position;  // for Fetch
};

// The wanted position of a fetch type (types already mapped), 64-bit throughout.
Wanted WantedPosition(const ClientCursorState& c, uint16_t type, int64_t row) {
  const int64_t size = c.rowsetSize;
  const bool known = c.rowCount >= 0;
  const int64_t count = c.rowCount;
  int64_t start = c.rowsetStart;
  if (start == -1) start = known ? count + 1 : INT64_C(1) << 40;
  int64_t wanted = 0;
  switch (type) {
    case SQL_FETCH_NEXT:
      wanted = start + size;
      break;
    case SQL_FETCH_FIRST:
      wanted = 1;
      break;
    case SQL_FETCH_LAST:
      if (!known) return Wanted{Landing::Fetch, 0};  // the agent's last full rowset
      wanted = count - size + 1;
      if (wanted < 1) wanted = 1;
      break;
    case SQL_FETCH_PRIOR:
      wanted = start - size;
      break;
    case SQL_FETCH_ABSOLUTE:
      if (row < 0) {
        if (!known) {
          if (row < INT32_MIN) return Wanted{Landing::BeforeStart, 0};
          return Wanted{Landing::Fetch, static_cast<int32_t>(row)};  // from the end
        }
        wanted = count + row + 1;
      } else {
        wanted = row;
      }
      break;
    default:  // SQL_FETCH_RELATIVE
      wanted = start + row;
      break;
  }
  if (known && wanted > count) return Wanted{Landing::AfterEnd, 0};
  if (wanted > INT32_MAX) return Wanted{Landing::AfterEnd, 0};
  if (wanted <= 1 - size) return Wanted{Landing::BeforeStart, 0};
  if (wanted < 1) wanted = 1;
  return Wanted{Landing::Fetch, static_cast<int32_t>(wanted)};
}

// The rowset of DRV_ExtendedFetch at position into the statement's rowset (rows and
// statuses), checked against the rowset size. 0, 100 (no rows) or -1.
int16_t AskRowset(Stmt* stmt, int32_t position, int32_t* rowsFetched, RowSet** rowsOut,
                  uint16_t** statusesOut) {
  ClientCursorState& c = Cursor(stmt);
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->ExtendedFetch) return StmtFail(stmt, ERR_IM001);
  FetchBlock* block = nullptr;
  int32_t fetched = 0;
  int32_t count = -1;
  ErrorCode rc = ops->ExtendedFetch(stmt->cursor, &block, position, &fetched, &count);
  auto freeBlock = [&] {
    if (!block) return;
    RS_Destroy(block->rows);
    ut_Free(block->statuses);
    ut_Free(block);
    block = nullptr;
  };
  if (rc == ERR_IM910 || rc == ERR_IM911 || rc == ERR_IM907) {
    freeBlock();
    if (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && count >= 0) c.rowCount = count;
    if (rc == ERR_IM910) {
      BeforeStart(stmt);
    } else {
      AfterEnd(stmt);
    }
    return kRcNoData;
  }
  const bool warned = rc == ERR_IM902;  // the rows came with the server's warnings
  if (rc != ERR_SUCCESS && !warned) {
    freeBlock();
    return StmtFailServer(stmt, rc);
  }
  const uint32_t size = c.rowsetSize;
  if (!block || (block->rows && block->rows->rowCount > size) || block->rowCount > 0xFFFF) {
    freeBlock();
    return StmtFail(stmt, ERR_S1000);  // more rows than asked
  }
  auto* statuses = static_cast<uint16_t*>(ut_TryCalloc(size, sizeof(uint16_t)));
  if (!statuses) {
    freeBlock();
    return StmtFail(stmt, ERR_S1001);
  }
  const uint32_t received = block->statuses ? block->rowCount : 0;
  for (uint32_t r = 0; r < size; ++r) {
    statuses[r] = r < received ? static_cast<uint16_t>(block->statuses[r]) : kStatusNoRow;
  }
  *rowsOut = block->rows ? block->rows : RS_New();
  block->rows = nullptr;
  freeBlock();
  if (!*rowsOut) {
    ut_Free(statuses);
    return StmtFail(stmt, ERR_S1001);
  }
  *statusesOut = statuses;
  if (fetched < 0) fetched = 0;
  if (static_cast<uint32_t>(fetched) > size) fetched = static_cast<int32_t>(size);
  *rowsFetched = fetched;
  if (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN) c.rowCount = count;
  if (warned) {
    StmtFetchMessages(stmt);
    stmt->error = ERR_IM902;
    return kRcSuccessInfo;
  }
  return kRcSuccess;
}

// Spreads rowset rows [first, last] (from 0) into the bindings and the row-status array.
int16_t Spread(Stmt* stmt, uint32_t first, uint32_t last) {
  ClientCursorState& c = Cursor(stmt);
  int16_t answer = kRcSuccess;
  bool rowErrors = false;
  const RowSet* rows = stmt->fetchBlock;
  for (uint32_t r = first; r <= last && r < c.rowsetSize; ++r) {
    StmtClearLeftover(stmt);
    const uint16_t status = c.rowStatus && r < c.rowStatusCount ? c.rowStatus[r] : kStatusNoRow;
    if (c.appRowStatus) c.appRowStatus[r] = status;
    if (status == kStatusNoRow) continue;
    if (status == SQL_ROW_ERROR) {
      stmt->error = ERR_01S01;
      answer = kRcSuccessInfo;
      continue;
    }
    const bool data = status != SQL_ROW_DELETED && c.retrieveData != 0 && rows &&
                      r < rows->rowCount;
    // A value that does not convert is an error of its row: the row's status says so, the
    // other rows are delivered, and the call answers 01S01.
    bool rowError = false;
    for (const ColBind* b = stmt->colBinds; b; b = b->next) {
      if (b->column != 0 && !data) continue;
      int16_t rc = GetResultColumn(stmt, static_cast<uint16_t>(r), BoundTarget(stmt, *b, r));
      if (rc == kRcError)
        rowError = true;
      else if (rc != kRcSuccess && !rowError)
        answer = rc;
    }
    if (rowError) {
      if (c.appRowStatus) c.appRowStatus[r] = SQL_ROW_ERROR;
      rowErrors = true;
    }
  }
  if (rowErrors) {
    stmt->error = ERR_01S01;
    answer = kRcSuccessInfo;
  }
  StmtClearLeftover(stmt);
  return answer;
}

// Replaces the held rowset.
void HoldRowset(Stmt* stmt, RowSet* rows, uint16_t* statuses) {
  ScrollDropRowset(stmt);
  stmt->fetchBlock = rows;
  stmt->nextRow = 1;  // SQLGetData reads the current row
  Cursor(stmt).rowStatus = statuses;
  Cursor(stmt).rowStatusCount = Cursor(stmt).rowsetSize;
}

// Copies row r of `from` into row r of `into` (same columns); long cells are moved.
bool CopyRow(RowSet* into, RowSet* from, uint16_t r) {
  if (!into || !from || into->columnCount != from->columnCount || r >= into->rowCount ||
      r >= from->rowCount)
    return false;
  for (uint16_t k = 0; k < into->columnCount; ++k) {
    const RowSetColumn& a = into->columns[k];
    const RowSetColumn& b = from->columns[k];
    if (a.type != b.type || a.width != b.width) return false;
  }
  for (uint16_t k = 0; k < into->columnCount; ++k) {
    RowSetColumn& a = into->columns[k];
    RowSetColumn& b = from->columns[k];
    uint8_t* target = a.data + static_cast<size_t>(r) * a.width;
    uint8_t* source = b.data + static_cast<size_t>(r) * b.width;
    if (RS_IsLongType(a.type)) {
      RsLongCell old{};
      std::memcpy(&old, target, sizeof old);
      ut_Free(old.data);
      std::memcpy(target, source, sizeof old);
      RsLongCell cleared{};
      std::memcpy(source, &cleared, sizeof cleared);
    } else {
      std::memcpy(target, source, a.width);
    }
    a.indicators[r] = b.indicators[r];
  }
  return true;
}

// --- SQLSetPos values ---

// One value of a bound column for rowset row r: null, data at execution, or bytes.
struct CellValue {
  bool isNull = true;
  bool ignored = false;
  const void* data = nullptr;
  int64_t length = 0;
};

bool IsText(int16_t cType) {
  return cType == SQL_C_CHAR;
}

ErrorCode ValueOfRow(const Stmt* stmt, const ColBind& b, uint32_t r, CellValue* out) {
  *out = CellValue{};
  ColumnTarget t = BoundTarget(stmt, b, r);
  const SQLLEN ind = t.indicator ? *t.indicator : SQL_NTS;
  if (ind == SQL_IGNORE) {
    out->ignored = true;
    return ERR_SUCCESS;
  }
  if (ind == SQL_NULL_DATA) return ERR_SUCCESS;
  if (ParamIsDataAtExec(ind)) {
    // Collected pieces, when there are any.
    if (!b.rowValues || r >= b.rowEntries || !b.rowValues[r] || b.rowLengths[r] < 0)
      return ERR_SUCCESS;
    out->isNull = false;
    out->data = b.rowValues[r];
    out->length = b.rowLengths[r];
    return ERR_SUCCESS;
  }
  if (!t.value) return ERR_SUCCESS;
  out->isNull = false;
  out->data = t.value;
  const bool varying = b.cType == SQL_C_CHAR || b.cType == SQL_C_BINARY;
  if (!varying) {
    int32_t size = ParamValueSize(b.cType);
    if (size <= 0) return ERR_S1C00;  // a C type this library does not send
    out->length = size;
    return ERR_SUCCESS;
  }
  if (ind == SQL_NTS) {
    if (b.cType == SQL_C_BINARY) return ERR_S1090;
    const size_t bound = b.bufferLength > 0 ? static_cast<size_t>(b.bufferLength) : 0;
    out->length = static_cast<int64_t>(::strnlen(static_cast<const char*>(t.value), bound));
  } else if (ind >= 0) {
    out->length = ind;
    if (b.bufferLength > 0 && ind > b.bufferLength) out->length = b.bufferLength;
  } else {
    return ERR_S1090;  // a length no value can have
  }
  if (out->length > kMaxParamValueBytes) return ERR_22001;  // longer than any value travels
  return ERR_SUCCESS;
}

// The row set of new values for rowset rows [first, last] and their column numbers.
ErrorCode BuildValues(Stmt* stmt, uint32_t first, uint32_t last, RowSet** out,
                      std::vector<uint16_t>* columns) {
  *out = nullptr;
  columns->clear();
  const uint32_t rows = last - first + 1;
  struct Col {
    const ColBind* b;
    int32_t kind;
    uint32_t width;
  };
  std::vector<Col> cols;
  // Bound columns in column order (the binding list is kept in that order or not: sort).
  std::vector<const ColBind*> bound;
  for (const ColBind* b = stmt->colBinds; b; b = b->next) {
    if (b->column != 0) bound.push_back(b);
  }
  std::sort(bound.begin(), bound.end(),
            [](const ColBind* x, const ColBind* y) { return x->column < y->column; });
  int64_t total = 0;
  for (const ColBind* b : bound) {
    int ignored = 0;
    int64_t longest = 0;
    for (uint32_t r = first; r <= last; ++r) {
      CellValue v;
      ErrorCode rc = ValueOfRow(stmt, *b, r, &v);
      if (rc != ERR_SUCCESS) return rc;
      ignored += v.ignored ? 1 : 0;
      if (!v.isNull && v.length > longest) longest = v.length;
    }
    if (ignored == static_cast<int>(rows)) continue;
    if (ignored != 0) return ERR_S1C00;  // one column list serves every row
    Col c{b, 0, 0};
    if (IsText(b->cType)) {
      for (uint32_t r = first; r <= last; ++r) {
        CellValue v;
        ValueOfRow(stmt, *b, r, &v);  // checked above
        if (!v.isNull && v.data && ParamTextHoldsNul(v.data, v.length)) return ERR_22005;
      }
      // Room for a terminator, within the widest cell the agent takes: a value of the whole
      // bound (16 MiB) fills its cell, as a parameter's does.
      c.kind = CT_CHAR;
      c.width = static_cast<uint32_t>(std::min<int64_t>(longest + 1, AGENT_MAX_TEXT));
    } else if (b->cType == SQL_C_BINARY) {
      c.kind = CT_LONGBINARY;
      c.width = kLongCellWidth;
    } else {
      ParamKindOf(b->cType, rows, &c.kind, &c.width);
      if (c.width == 0) return ERR_S1C00;
    }
    total += (int64_t{c.width} + 2) * rows + (c.kind == CT_LONGBINARY ? longest * rows : 0);
    if (total > kRowSetBytes) return ERR_S1001;
    cols.push_back(c);
    columns->push_back(b->column);
  }
  if (cols.empty()) return ERR_21S02;
  RowSet* rs = RS_New();
  if (!rs || RS_Init(rs, static_cast<uint16_t>(cols.size())) != ERR_SUCCESS) {
    RS_Destroy(rs);
    return ERR_S1001;
  }
  rs->columnCount = static_cast<uint16_t>(cols.size());
  for (size_t k = 0; k < cols.size(); ++k) {
    rs->columns[k].type = cols[k].kind;
    rs->columns[k].width = cols[k].width;
  }
  if (RS_AllocRows(rs, static_cast<uint16_t>(rows)) != ERR_SUCCESS) {
    RS_Destroy(rs);
    return ERR_S1001;
  }
  rs->rowCount = static_cast<uint16_t>(rows);
  for (size_t k = 0; k < cols.size(); ++k) {
    RowSetColumn& col = rs->columns[k];
    for (uint32_t i = 0; i < rows; ++i) {
      CellValue v;
      ValueOfRow(stmt, *cols[k].b, first + i, &v);  // checked above
      col.indicators[i] = -1;
      if (v.isNull || !v.data) continue;
      uint8_t* cell = col.data + static_cast<size_t>(i) * col.width;
      if (col.type == CT_LONGBINARY) {
        RsLongCell lc{static_cast<uint32_t>(v.length), nullptr};
        if (v.length > 0) {
          lc.data = static_cast<char*>(ut_TryCalloc(static_cast<size_t>(v.length), 1));
          if (!lc.data) {
            RS_Destroy(rs);
            return ERR_S1001;
          }
          std::memcpy(lc.data, v.data, static_cast<size_t>(v.length));
        }
        std::memcpy(cell, &lc, sizeof lc);
      } else {
        ParamCopyCell(cols[k].b->cType, cell, col.width, v.data, v.length);
      }
      col.indicators[i] = 0;
    }
  }
  *out = rs;
  return ERR_SUCCESS;
}

// The statuses the agent answered, written for the rows concerned within the rowset.
void WriteStatuses(Stmt* stmt, uint32_t first, uint32_t last, const uint16_t* statuses,
                   uint16_t count) {
  ClientCursorState& c = Cursor(stmt);
  for (uint32_t r = first, i = 0; r <= last && i < count; ++r, ++i) {
    if (r >= c.rowsetSize) break;
    if (c.rowStatus && r < c.rowStatusCount) c.rowStatus[r] = statuses[i];
    if (c.appRowStatus) c.appRowStatus[r] = statuses[i];
  }
}

// DRV_SetPos with the row, option and values; the answer as SQLSetPos gives it.
int16_t RunSetPos(Stmt* stmt, int32_t row, uint16_t option, uint32_t first, uint32_t last,
                  RowSet* values, std::vector<uint16_t>* columns) {
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->SetPos) {
    RS_Destroy(values);
    return StmtFail(stmt, ERR_IM001);
  }
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  ErrorCode rc = ops->SetPos(stmt->cursor, row, option, 0, &statuses, &count, values,
                             columns && !columns->empty() ? columns->data() : nullptr,
                             columns ? static_cast<uint16_t>(columns->size()) : 0);
  RS_Destroy(values);  // the caller keeps the values it sends
  if (statuses) WriteStatuses(stmt, first, last, statuses, count);
  ut_Free(statuses);
  if (rc == ERR_SUCCESS) return kRcSuccess;
  if (option != SQL_POSITION && (rc == ERR_01S01 || rc == ERR_01S03 || rc == ERR_01S04)) {
    StmtFetchMessages(stmt);
    stmt->error = rc;
    return kRcSuccessInfo;
  }
  return StmtFailServer(stmt, rc);
}

// The positioned operation once every value is at hand.
int16_t PerformSetPos(Stmt* stmt, SQLULEN irow, uint16_t option) {
  ClientCursorState& c = Cursor(stmt);
  const uint32_t first = irow == 0 ? 0 : static_cast<uint32_t>(irow - 1);
  const uint32_t last = irow == 0 ? c.rowsetSize - 1 : first;
  const int32_t row = irow == 0 ? -2 : static_cast<int32_t>(irow);
  RowSet* values = nullptr;
  std::vector<uint16_t> columns;
  ErrorCode rc = BuildValues(stmt, first, last, &values, &columns);
  stmt->dataAtExec = 0;
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  return RunSetPos(stmt, row, option, first, last, values, &columns);
}

// Refresh: the rowset at the current start again; every row, or one row copied in.
int16_t Refresh(Stmt* stmt, SQLULEN irow) {
  ClientCursorState& c = Cursor(stmt);
  if (c.cursorType != SQL_CURSOR_KEYSET_DRIVEN) return StmtFail(stmt, ERR_S1C00);
  RowSet* rows = nullptr;
  uint16_t* statuses = nullptr;
  int32_t fetched = 0;
  const int64_t start = c.rowsetStart;
  int16_t rc = AskRowset(stmt, static_cast<int32_t>(start), &fetched, &rows, &statuses);
  if (rc == kRcNoData) return StmtFail(stmt, ERR_S1000);  // the rowset is gone
  if (rc != kRcSuccess && rc != kRcSuccessInfo) return rc;
  c.rowsetStart = start;
  if (irow == 0) {
    HoldRowset(stmt, rows, statuses);
    c.currentRow = -2;
    return Spread(stmt, 0, c.rowsetSize - 1);
  }
  const uint32_t r = static_cast<uint32_t>(irow - 1);
  const bool copied = CopyRow(stmt->fetchBlock, rows, static_cast<uint16_t>(r));
  if (copied && c.rowStatus && r < c.rowStatusCount) c.rowStatus[r] = statuses[r];
  RS_Destroy(rows);
  ut_Free(statuses);
  if (!copied) return StmtFail(stmt, ERR_S1000);
  return Spread(stmt, r, r);
}

}  // namespace

void ScrollDropRowset(Stmt* stmt) {
  if (!stmt) return;
  if (stmt->fetchBlock) RS_Destroy(stmt->fetchBlock);
  stmt->fetchBlock = nullptr;
  stmt->nextRow = 0;
  StmtClearLeftover(stmt);
  ut_Free(stmt->cursorState.rowStatus);
  stmt->cursorState.rowStatus = nullptr;
  stmt->cursorState.rowStatusCount = 0;
}

namespace {

// The refusals of a fetch type or of the statement's options, before anything moves:
// kRcSuccess, or the failure answered.
int16_t RefusedFetch(Stmt* stmt, SQLUSMALLINT fetchType) {
  const ClientCursorState& c = Cursor(stmt);
  if (stmt->paramRows > 1) return StmtFail(stmt, ERR_IM917);
  if (fetchType == kFetchResume) return StmtFail(stmt, ERR_S1C00);
  if (fetchType < SQL_FETCH_NEXT || fetchType > SQL_FETCH_BOOKMARK) return StmtFail(stmt, ERR_S1106);
  if (c.cursorType == SQL_CURSOR_FORWARD_ONLY && fetchType != SQL_FETCH_NEXT)
    return StmtFail(stmt, ERR_S1106);
  if (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && c.keysetSize != 0 &&
      c.keysetSize < c.rowsetSize)
    return StmtFail(stmt, ERR_S1107);
  return kRcSuccess;
}

// A forward-only rowset of one row: the result's next row, from the fetch blocks.
int16_t FetchStreamedRow(Stmt* stmt, SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus) {
  ClientCursorState& c = Cursor(stmt);
  c.streamed = true;
  bool rowError = false;
  int16_t rc = StmtFetchRow(stmt, &rowError);
  if (rc == kRcNoData) {
    AfterEnd(stmt);
    return rc;
  }
  if (rc == kRcError && !rowError) return rc;
  c.currentRow = 1;
  c.lastRowsFetched = 1;
  if (rowsFetched) *rowsFetched = 1;
  if (rowStatus) rowStatus[0] = rowError ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
  if (rowError) {
    // A value that does not convert is its row's error, in a rowset of one row as in a
    // larger one.
    stmt->error = ERR_01S01;
    rc = kRcSuccessInfo;
  }
  return rc;
}

// The rowset at fetch type `type` (next, first, last, absolute or relative) and offset,
// asked of the agent, held and spread into the bound columns.
int16_t FetchRowset(Stmt* stmt, uint16_t type, int64_t offset, SQLULEN* rowsFetched) {
  ClientCursorState& c = Cursor(stmt);
  if (c.cursorType != SQL_CURSOR_FORWARD_ONLY && c.cursorType != SQL_CURSOR_KEYSET_DRIVEN)
    return StmtFail(stmt, ERR_S1C00);
  Wanted w{Landing::Fetch, 1};
  if (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN) w = WantedPosition(c, type, offset);
  if (w.landing == Landing::BeforeStart) {
    BeforeStart(stmt);
    return kRcNoData;
  }
  if (w.landing == Landing::AfterEnd) {
    AfterEnd(stmt);
    return kRcNoData;
  }
  const int64_t previousStart = c.rowsetStart;
  const int64_t previousRows = c.lastRowsFetched;
  RowSet* rows = nullptr;
  uint16_t* statuses = nullptr;
  int32_t fetched = 0;
  const int16_t asked = AskRowset(stmt, w.position, &fetched, &rows, &statuses);
  if (asked != kRcSuccess && asked != kRcSuccessInfo) return asked;
  HoldRowset(stmt, rows, statuses);
  c.currentRow = 1;
  c.lastRowsFetched = fetched;
  if (c.cursorType == SQL_CURSOR_FORWARD_ONLY) {
    c.rowsetStart = previousStart > 0 ? previousStart + previousRows : 1;
  } else if (w.position > 0) {
    c.rowsetStart = w.position;
  } else {
    // The agent placed it from the end: the last full rowset, or a negative position.
    int64_t start = w.position == 0 ? c.rowCount - c.rowsetSize + 1 : c.rowCount + w.position + 1;
    c.rowsetStart = start < 1 ? 1 : start;
  }
  if (rowsFetched) *rowsFetched = static_cast<SQLULEN>(fetched);
  const int16_t spread = Spread(stmt, 0, c.rowsetSize - 1);
  return spread == kRcSuccess ? asked : spread;
}

// SQL_POSITION on a forward-only cursor: within the rowset the client holds (or the row a
// rowset of one row took from the fetch blocks), so SQLGetData reads the row (SQL_GD_BLOCK).
int16_t PositionForwardOnly(Stmt* stmt, SQLULEN irow) {
  ClientCursorState& c = Cursor(stmt);
  const uint32_t held = c.streamed ? 1u : static_cast<uint32_t>(std::max(c.lastRowsFetched, 0));
  if (irow > held) return StmtFail(stmt, ERR_S1109);  // no row there
  if (irow == 0) {
    c.currentRow = -2;
    return kRcSuccess;
  }
  const uint32_t r = static_cast<uint32_t>(irow - 1);
  if (c.rowStatus && r < c.rowStatusCount &&
      (c.rowStatus[r] == SQL_ROW_ERROR || c.rowStatus[r] == kStatusNoRow))
    return StmtFail(stmt, ERR_S1109);
  c.currentRow = static_cast<int32_t>(irow);
  if (!c.streamed) {
    stmt->nextRow = static_cast<uint16_t>(irow);  // SQLGetData reads this row
    StmtClearLeftover(stmt);
  }
  return kRcSuccess;
}

}  // namespace

int16_t ExtendedFetchHandler(Stmt* stmt, SQLUSMALLINT fetchType, SQLLEN row,
                             SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus) {
  if (!stmt) return kRcInvalidHandle;
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  ClientCursorState& c = Cursor(stmt);
  if (!stmt->conn || !stmt->conn->cn_scrollable) return StmtFail(stmt, ERR_IM001);
  c.appRowStatus = rowStatus;
  const int16_t refused = RefusedFetch(stmt, fetchType);
  if (refused != kRcSuccess) return refused;
  if (rowsFetched) *rowsFetched = 0;
  if (fetchType == SQL_FETCH_ABSOLUTE && row == 0) {
    ScrollDropRowset(stmt);
    BeforeStart(stmt);
    return kRcNoData;
  }
  if (stmt->state != kStmtActive) return StmtFail(stmt, ERR_24000);
  if (!StmtGetColDescs(stmt)) {
    if (stmt->error != ERR_SUCCESS) return kRcError;
    return StmtFail(stmt, ERR_24000);  // the statement has no result columns
  }
  if (c.rowsetSize == 0 || c.rowsetSize > kMaxSetPosRow) return StmtFail(stmt, ERR_S1107);
  if (c.cursorType == SQL_CURSOR_FORWARD_ONLY && fetchType == SQL_FETCH_NEXT) {
    // A forward-only rowset of one row is the result's next row: it comes from the fetch
    // blocks, as SQLFetch's rows do (a driver manager maps SQLFetch to this call), so the
    // agent sends whole blocks and not one row per call. Once a result is read this way,
    // a larger rowset cannot take over: its rows would come from behind the blocks held.
    if (c.rowsetSize == 1 && (c.streamed || c.currentRow == 0) && !BindsBookmark(stmt))
      return FetchStreamedRow(stmt, rowsFetched, rowStatus);
    if (c.streamed) return StmtFail(stmt, ERR_S1010);
  }
  ScrollDropRowset(stmt);

  // The fetch type as a position.
  if ((FetchDirections(stmt) & DirectionBit(fetchType)) == 0) return StmtFail(stmt, ERR_S1106);
  uint16_t type = fetchType;
  int64_t offset = row;
  if (type == SQL_FETCH_NEXT && c.currentRow == 0) type = SQL_FETCH_FIRST;
  if (type == SQL_FETCH_PRIOR && c.currentRow == -1) type = SQL_FETCH_LAST;
  if (type == SQL_FETCH_RELATIVE &&
      ((c.currentRow == -1 && offset < 0) || (c.currentRow == 0 && offset > 0)))
    type = SQL_FETCH_ABSOLUTE;
  if (type == SQL_FETCH_BOOKMARK) {
    if (offset <= 0) return StmtFail(stmt, ERR_S1111);
    type = SQL_FETCH_ABSOLUTE;
  }
  if (type == SQL_FETCH_ABSOLUTE && offset == 0) {
    BeforeStart(stmt);
    return kRcNoData;
  }
  return FetchRowset(stmt, type, offset, rowsFetched);
}

int16_t SetPosHandler(Stmt* stmt, SQLULEN irow, SQLUSMALLINT option, SQLUSMALLINT lock) {
  if (!stmt) return kRcInvalidHandle;
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  ClientCursorState& c = Cursor(stmt);
  if (!stmt->conn || !stmt->conn->cn_scrollable) return StmtFail(stmt, ERR_IM001);
  if (lock != SQL_LOCK_NO_CHANGE) return StmtFail(stmt, ERR_S1C00);
  if (irow > kMaxSetPosRow) return StmtFail(stmt, ERR_S1107);
  // A forward-only cursor is positioned within a rowset of SQLExtendedFetch only (not on the
  // row of an SQLFetch), and takes no other operation.
  if (c.cursorType == SQL_CURSOR_FORWARD_ONLY &&
      (option != SQL_POSITION || (c.streamed && c.currentRow == 0)))
    return StmtFail(stmt, ERR_S1109);
  if (c.concurrency == SQL_CONCUR_READ_ONLY &&
      (option == SQL_UPDATE || option == SQL_DELETE || option == SQL_ADD))
    return StmtFail(stmt, ERR_S1009);
  if (stmt->state != kStmtActive || c.currentRow == 0 || c.currentRow == -1)
    return StmtFail(stmt, ERR_24000);
  if (irow > c.rowsetSize && option != SQL_ADD) return StmtFail(stmt, ERR_S1107);
  if (option > SQL_ADD) return StmtFail(stmt, ERR_S1C00);
  if (option == SQL_ADD && irow > c.rowsetSize) return StmtFail(stmt, ERR_S1107);
  if (c.cursorType == SQL_CURSOR_FORWARD_ONLY) return PositionForwardOnly(stmt, irow);

  // The rows concerned.
  const uint32_t first = irow == 0 ? 0 : static_cast<uint32_t>(irow - 1);
  const uint32_t last = irow == 0 ? c.rowsetSize - 1 : first;
  for (uint32_t r = first; r <= last; ++r) {
    const uint16_t s = c.rowStatus && r < c.rowStatusCount ? c.rowStatus[r] : kStatusNoRow;
    if ((option == SQL_UPDATE || option == SQL_DELETE) &&
        (s == SQL_ROW_DELETED || s == SQL_ROW_ERROR))
      return StmtFail(stmt, ERR_S1109);
    if (option == SQL_REFRESH && s == SQL_ROW_DELETED) return StmtFail(stmt, ERR_S1109);
    if (option != SQL_ADD && s == kStatusNoRow) return StmtFail(stmt, ERR_S1109);
  }
  if (option != SQL_ADD) {
    if (irow != 0 && c.rowCount >= 0 && c.rowsetStart + static_cast<int64_t>(irow) - 1 > c.rowCount)
      return StmtFail(stmt, ERR_S1107);
    c.currentRow = irow == 0 ? -2 : static_cast<int32_t>(irow);
  }
  switch (option) {
    case SQL_POSITION: {
      int16_t rc = RunSetPos(stmt, irow == 0 ? -2 : static_cast<int32_t>(irow), SQL_POSITION,
                             first, last, nullptr, nullptr);
      if (rc == kRcSuccess && irow != 0) {
        stmt->nextRow = static_cast<uint16_t>(irow);  // SQLGetData reads this row
        StmtClearLeftover(stmt);
      }
      return rc;
    }
    case SQL_REFRESH:
      return Refresh(stmt, irow);
    case SQL_DELETE:
      return RunSetPos(stmt, irow == 0 ? -2 : static_cast<int32_t>(irow), SQL_DELETE, first,
                       last, nullptr, nullptr);
    default:
      break;
  }
  // Update and add: the bound values, some perhaps at execution time.
  bool anyBound = false;
  for (const ColBind* b = stmt->colBinds; b; b = b->next) anyBound = anyBound || b->column != 0;
  if (!anyBound) return StmtFail(stmt, ERR_21S02);
  if (stmt->dataAtExec != 0) return StmtFail(stmt, ERR_S1010);
  c.positionedRows = last + 1;
  if (ColArraysAlloc(stmt) != ERR_SUCCESS) return kRcError;
  bool pending = false;
  for (const ColBind* b = stmt->colBinds; b && !pending; b = b->next) {
    if (b->column == 0 || !b->indicator) continue;
    for (uint32_t r = first; r <= last; ++r) {
      ColumnTarget t = BoundTarget(stmt, *b, r);
      if (t.indicator && ParamIsDataAtExec(*t.indicator)) pending = true;
    }
  }
  // Values at execution time are not collected for positioned operations.
  if (pending) return StmtFail(stmt, ERR_S1C00);
  return PerformSetPos(stmt, irow, option);
}

}  // namespace vtr
