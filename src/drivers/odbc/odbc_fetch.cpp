// odbc_fetch.cpp - fetching blocks of rows into RowSets (odbc_Fetch).
//
// Columns are bound with an explicit C type from their storage type (never SQL_C_DEFAULT,
// whose widths differ from the cells: TINYINT defaults to one byte in a two-byte cell) and
// with the RowSet column's cell width. The block fetch binds column-wise, where the stride is
// the buffer length; so the length-prefixed types 20 and 23 are bound to a scratch array of
// n x (w - 4) bytes and each value is then copied behind its prefix. Rows whose status is
// success or success with information are values; rows that the data source marks deleted
// or in error are left out and the rows after them move up, so a RowSet's rows are always
// rows 0 .. rowCount - 1. Returned lengths that are negative (other than NULL) or larger than
// the cell are cut to the cell.
#include <cstring>
#include <vector>

#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"

namespace vtr {
namespace {

bool Prefixed(int32_t type) {
  return type == CT_VARCHAR4 || type == CT_VARBIN4;
}

SQLSMALLINT CTypeOf(int32_t storage) {
  switch (storage) {
    case CT_CSTRING:
    case CT_VARCHAR4:
      return SQL_C_CHAR;
    case CT_BINARY:
    case CT_VARBIN4:
      return SQL_C_BINARY;
    case CT_TINYINT:
      return SQL_C_BIT;
    case CT_SMALLINT:
      return SQL_C_SSHORT;
    case CT_INTEGER:
      return SQL_C_SLONG;
    case CT_REAL:
      return SQL_C_FLOAT;
    case CT_DOUBLE:
      return SQL_C_DOUBLE;
    case CT_DATE:
      return SQL_C_DATE;
    case CT_TIME:
      return SQL_C_TIME;
    case CT_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    default:
      return 0;
  }
}

// What a bound column needs during one fetch.
struct ColumnBind {
  bool bound = false;
  SQLSMALLINT cType = 0;
  SQLLEN bufferLength = 0;  // bytes the data source may write per value
  SQLLEN* lengths = nullptr;
  uint8_t* scratch = nullptr;  // types 20/23 in a block fetch
};

struct FetchBuffers {
  std::vector<ColumnBind> columns;
  SQLLEN* lengths = nullptr;  // n per column
  SQLUSMALLINT* statuses = nullptr;
  std::vector<uint8_t*> scratch;
  ~FetchBuffers() {
    ut_Free(lengths);
    ut_Free(statuses);
    for (uint8_t* s : scratch) ut_Free(s);
  }
};

// The value length in a cell of room bytes (text leaves one for its terminator).
SQLLEN CutLength(SQLLEN length, SQLLEN room) {
  if (length == SQL_NULL_DATA) return SQL_NULL_DATA;
  if (length < 0 || length > room) return room;
  return length;
}

// Sets the cell of row r of column c from its returned length.
void StoreCell(RowSetColumn& col, const ColumnBind& cb, uint16_t r, SQLLEN length,
               const uint8_t* scratchValue) {
  if (length == SQL_NULL_DATA) {
    col.indicators[r] = -1;
    return;
  }
  col.indicators[r] = 0;
  if (!Prefixed(col.type)) return;
  SQLLEN room = cb.bufferLength - (cb.cType == SQL_C_CHAR ? 1 : 0);
  if (room < 0) room = 0;
  uint32_t n = static_cast<uint32_t>(CutLength(length, room));
  uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  if (scratchValue != nullptr) std::memcpy(cell + 4, scratchValue, n);
  std::memcpy(cell, &n, 4);
  if (cb.cType == SQL_C_CHAR && n < col.width - 4) cell[4 + n] = '\0';
}

ErrorCode PrepareBinds(OdbcStmt* stmt, RowSet* rs, uint16_t n, bool block, FetchBuffers* fb) {
  fb->columns.resize(rs->columnCount);
  uint64_t lengthCount = static_cast<uint64_t>(rs->columnCount) * (block ? n : 1);
  fb->lengths = static_cast<SQLLEN*>(ut_TryCalloc(lengthCount ? lengthCount : 1, sizeof(SQLLEN)));
  if (fb->lengths == nullptr) return ERR_S1001;
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    ColumnBind& cb = fb->columns[c];
    const RowSetColumn& col = rs->columns[c];
    cb.lengths = fb->lengths + static_cast<size_t>(c) * (block ? n : 1);
    for (uint16_t i = 0; i < (block ? n : 1); ++i) cb.lengths[i] = SQL_NULL_DATA;
    const ColumnDescriptor& d = stmt->skel.results[c];
    cb.cType = CTypeOf(col.type);
    cb.bound = odbc_BoundSqlType(d.sqlType) && cb.cType != 0 && col.width > 0;
    if (!cb.bound) continue;
    if (Prefixed(col.type)) {
      if (col.width <= 4) {
        cb.bound = false;
        continue;
      }
      cb.bufferLength = static_cast<SQLLEN>(col.width - 4);
      if (block) {
        cb.scratch = static_cast<uint8_t*>(ut_TryCalloc(n, col.width - 4));
        if (cb.scratch == nullptr) return ERR_S1001;
        fb->scratch.push_back(cb.scratch);
      }
    } else {
      cb.bufferLength = static_cast<SQLLEN>(col.width);
    }
  }
  return ERR_SUCCESS;
}

// Upper bound of the bytes of a RowSet of n rows over the descriptors, with the fetch's own
// arrays; false when it passes kRowSetMaxBytes.
bool FitsSize(const OdbcStmt* stmt, uint16_t n) {
  uint64_t total = 0;
  for (uint16_t c = 0; c < stmt->skel.resultCount; ++c) {
    uint32_t width = 0;
    const ColumnDescriptor& d = stmt->skel.results[c];
    if (!RS_CellWidth(d.storageType, d.storageWidth, &width)) return false;
    uint64_t perRow = static_cast<uint64_t>(width) + sizeof(int16_t) + sizeof(SQLLEN);
    if (Prefixed(d.storageType)) perRow += width;  // scratch of the block fetch
    total += perRow * n + 1;
    if (total > kRowSetMaxBytes) return false;
  }
  return true;
}

ErrorCode RowFetch(OdbcStmt* stmt, RowSet* rs, uint16_t n) {
  const OdbcApi& api = odbc_A();
  FetchBuffers fb;
  ErrorCode rc = PrepareBinds(stmt, rs, n, false, &fb);
  if (rc != ERR_SUCCESS) return rc;
  rc = odbc_CheckStmt(stmt, "SQLFreeStmt(UNBIND)", api.FreeStmt(stmt->hstmt, SQL_UNBIND));
  if (rc != ERR_SUCCESS) return rc;
  uint16_t rows = 0;
  for (uint16_t r = 0; r < n; ++r) {
    for (uint16_t c = 0; c < rs->columnCount; ++c) {
      ColumnBind& cb = fb.columns[c];
      cb.lengths[0] = SQL_NULL_DATA;
      if (!cb.bound) continue;
      RowSetColumn& col = rs->columns[c];
      uint8_t* cell = col.data + static_cast<size_t>(rows) * col.width;
      if (Prefixed(col.type)) cell += 4;
      rc = odbc_CheckStmt(stmt, "SQLBindCol",
                          api.BindCol(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1), cb.cType, cell,
                                      cb.bufferLength, cb.lengths));
      if (rc != ERR_SUCCESS) break;
    }
    if (rc != ERR_SUCCESS) break;
    SQLRETURN r2 = api.Fetch(stmt->hstmt);
    if (r2 == SQL_NO_DATA_FOUND) {
      stmt->endOfData = true;
      break;
    }
    rc = odbc_CheckStmt(stmt, "SQLFetch", r2);
    if (rc != ERR_SUCCESS) break;
    for (uint16_t c = 0; c < rs->columnCount; ++c) {
      ColumnBind& cb = fb.columns[c];
      if (cb.bound) StoreCell(rs->columns[c], cb, rows, cb.lengths[0], nullptr);
    }
    ++rows;
  }
  rs->rowCount = rows;
  return rc;
}

ErrorCode BlockFetch(OdbcStmt* stmt, RowSet* rs, uint16_t n) {
  const OdbcApi& api = odbc_A();
  FetchBuffers fb;
  ErrorCode rc = PrepareBinds(stmt, rs, n, true, &fb);
  if (rc != ERR_SUCCESS) return rc;
  fb.statuses = static_cast<SQLUSMALLINT*>(ut_TryCalloc(n, sizeof(SQLUSMALLINT)));
  if (fb.statuses == nullptr) return ERR_S1001;
  rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(BIND_TYPE)",
                      api.SetStmtOption(stmt->hstmt, SQL_BIND_TYPE, SQL_BIND_BY_COLUMN));
  if (rc == ERR_IM001) {
    // Column-wise binding is the ODBC default and nothing here sets another; a driver that
    // does not take the option binds column-wise already.
    ERR_Clear(&stmt->prefix.messages);
    rc = ERR_SUCCESS;
  }
  if (rc == ERR_SUCCESS) {
    rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(ROWSET_SIZE)",
                        api.SetStmtOption(stmt->hstmt, SQL_ROWSET_SIZE, n));
  }
  if (rc == ERR_SUCCESS) {
    rc = odbc_CheckStmt(stmt, "SQLFreeStmt(UNBIND)", api.FreeStmt(stmt->hstmt, SQL_UNBIND));
  }
  for (uint16_t c = 0; rc == ERR_SUCCESS && c < rs->columnCount; ++c) {
    ColumnBind& cb = fb.columns[c];
    if (!cb.bound) continue;
    void* target = cb.scratch ? static_cast<void*>(cb.scratch) : rs->columns[c].data;
    rc = odbc_CheckStmt(stmt, "SQLBindCol",
                        api.BindCol(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1), cb.cType, target,
                                    cb.bufferLength, cb.lengths));
  }
  if (rc != ERR_SUCCESS) return rc;
  SQLULEN fetched = 0;
  SQLRETURN r = api.ExtendedFetch(stmt->hstmt, SQL_FETCH_NEXT, 0, &fetched, fb.statuses);
  if (r == SQL_NO_DATA_FOUND) {
    stmt->endOfData = true;
    rs->rowCount = 0;
    for (uint16_t c = 0; c < rs->columnCount; ++c) {
      for (uint16_t i = 0; i < n; ++i) rs->columns[c].indicators[i] = -1;
    }
    return ERR_SUCCESS;
  }
  rc = odbc_CheckStmt(stmt, "SQLExtendedFetch", r);
  if (rc != ERR_SUCCESS) {
    rs->rowCount = 0;
    return rc;
  }
  if (fetched > n) fetched = n;
  if (fetched < n) stmt->endOfData = true;
  uint16_t rows = 0;
  for (uint16_t i = 0; i < fetched; ++i) {
    SQLUSMALLINT status = fb.statuses[i];
    if (status == SQL_ROW_NOROW) {
      stmt->endOfData = true;
      break;
    }
    bool value = status == SQL_ROW_SUCCESS || status == SQL_ROW_SUCCESS_WITH_INFO ||
                 status == SQL_ROW_UPDATED || status == SQL_ROW_ADDED;
    if (!value) continue;
    for (uint16_t c = 0; c < rs->columnCount; ++c) {
      RowSetColumn& col = rs->columns[c];
      ColumnBind& cb = fb.columns[c];
      if (!cb.bound) {
        col.indicators[rows] = -1;
        continue;
      }
      if (rows != i && !cb.scratch) {  // move the row up over the rows left out
        std::memmove(col.data + static_cast<size_t>(rows) * col.width,
                     col.data + static_cast<size_t>(i) * col.width, col.width);
      }
      const uint8_t* sv =
          cb.scratch ? cb.scratch + static_cast<size_t>(i) * cb.bufferLength : nullptr;
      StoreCell(col, cb, rows, cb.lengths[i], sv);
    }
    ++rows;
  }
  // Rows past the last one delivered stay NULL.
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    for (uint16_t i = rows; i < n; ++i) rs->columns[c].indicators[i] = -1;
  }
  rs->rowCount = rows;
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode odbc_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr || rows == nullptr) return ERR_S1009;
  *rows = RowSet{};
  stmt->rowsFetched = 0;
  if (!stmt->resultOpen) {
    odbc_Post(&stmt->prefix.messages, ERR_S1010);
    return ERR_S1010;
  }
  uint32_t n = maximum;
  int32_t limit = odbc_RowLimit(stmt);
  if (limit > 0) {
    uint32_t left = stmt->rowsDelivered >= static_cast<uint32_t>(limit)
                        ? 0
                        : static_cast<uint32_t>(limit) - stmt->rowsDelivered;
    if (n > left) n = left;
  }
  if (n == 0 || stmt->endOfData || stmt->skel.resultCount == 0) return ERR_SUCCESS;
  uint16_t count = static_cast<uint16_t>(n);
  if (!FitsSize(stmt, count)) {
    odbc_Post(&stmt->prefix.messages, ERR_S1001);
    return ERR_S1001;
  }
  ErrorCode rc = RS_FromColDescs(stmt->skel.results, stmt->skel.resultCount, count, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    odbc_Post(&stmt->prefix.messages, rc);
    return rc;
  }
  bool block = odbc_State().variant.alwaysBlockFetch ||
               odbc_HasCapability(stmt->conn->handle, ODBC_CAP_EXTENDED_FETCH);
  rc = block ? BlockFetch(stmt, rows, count) : RowFetch(stmt, rows, count);
  stmt->rowsFetched = rows->rowCount;
  stmt->rowsDelivered += rows->rowCount;
  return rc;
}

}  // namespace vtr
