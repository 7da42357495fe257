// odbc_params.cpp - binding the parameter row set of a statement (odbc_BindParameters).
//
// Row 0 of each column of the parameter RowSet is the value of the marker of that number.
// The C type follows the column's storage type; the SQL type, precision and scale come from
// the statement's ParamBinding row of that number when there is one. Every length that the
// client sent (length prefixes, long-cell lengths) is checked against what the cell holds:
// a length beyond it answers 21 before anything reaches the data source. Fixed-width text
// (type 1) passes its length up to the first zero byte; zero-terminated text its length
// within the cell. A byte (types 2, 3, 6) is widened to a 16-bit value, type 3 with its sign;
// the column then holds 16-bit cells (type 4, width 2).
#include <cstring>

#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"

namespace vtr {
namespace {

struct Bind {
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLLEN length;
  void* value;
};

// Replaces a byte column by a 16-bit column holding the same values.
ErrorCode WidenByteColumn(RowSet* rs, uint16_t c) {
  RowSetColumn& old = rs->columns[c];
  RowSetColumn wide{};
  wide.type = CT_SMALLINT;
  wide.width = 2;
  ErrorCode rc = RS_AllocColumn(&wide, rs->rowsAllocated);
  if (rc != ERR_SUCCESS) return rc;
  for (uint16_t r = 0; r < rs->rowsAllocated; ++r) {
    wide.indicators[r] = old.indicators ? old.indicators[r] : -1;
    uint8_t byte = old.data ? old.data[static_cast<size_t>(r) * old.width] : 0;
    int16_t v = old.type == CT_TINYINT ? static_cast<int16_t>(static_cast<int8_t>(byte))
                                       : static_cast<int16_t>(byte);
    std::memcpy(wide.data + static_cast<size_t>(r) * 2, &v, 2);
  }
  RS_FreeColumn(&old, rs->rowsAllocated);
  old = wide;
  return ERR_SUCCESS;
}

// The binding of column c; 21 for a length that the cell does not hold, 43 for an unknown
// storage type.
ErrorCode Describe(RowSet* rs, uint16_t c, Bind* b) {
  RowSetColumn& col = rs->columns[c];
  if (col.type < 1 || col.type > kColTypeMax) return ERR_S1C00;
  bool isNull = rs->rowsAllocated == 0 || col.data == nullptr || col.indicators == nullptr ||
                col.indicators[0] == -1;
  if (isNull) {
    static char empty[1] = {0};
    *b = {SQL_C_CHAR, SQL_CHAR, SQL_NULL_DATA,
          col.data ? static_cast<void*>(col.data) : static_cast<void*>(empty)};
    return ERR_SUCCESS;
  }
  if (col.type == CT_UTINYINT || col.type == CT_TINYINT || col.type == CT_BIT) {
    ErrorCode rc = WidenByteColumn(rs, c);
    if (rc != ERR_SUCCESS) return rc;
    *b = {SQL_C_SHORT, SQL_SMALLINT, 2, col.data};
    return ERR_SUCCESS;
  }
  uint8_t* cell = col.data;
  const SQLLEN width = static_cast<SQLLEN>(col.width);
  switch (col.type) {
    case CT_CHAR:
      *b = {SQL_C_CHAR, SQL_LONGVARCHAR,
            static_cast<SQLLEN>(strnlen(reinterpret_cast<char*>(cell), col.width)), cell};
      return ERR_SUCCESS;
    case CT_CSTRING:
      // The terminator is the client's; the length never passes the cell.
      *b = {SQL_C_CHAR, SQL_LONGVARCHAR,
            static_cast<SQLLEN>(strnlen(reinterpret_cast<char*>(cell), col.width)), cell};
      return ERR_SUCCESS;
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4: {
      uint32_t bytes = RS_PrefixBytes(col.type);
      if (col.width < bytes) return ERR_S1009;
      uint32_t n = RS_ReadPrefix(cell, bytes);
      if (n > col.width - bytes) return ERR_S1009;
      bool text = col.type <= CT_VARCHAR4;
      *b = {static_cast<SQLSMALLINT>(text ? SQL_C_CHAR : SQL_C_BINARY),
            static_cast<SQLSMALLINT>(text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY),
            static_cast<SQLLEN>(n), cell + bytes};
      return ERR_SUCCESS;
    }
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      if (col.width < sizeof(RsLongCell)) return ERR_S1009;
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      if (lc.length > 0 && lc.data == nullptr) return ERR_S1009;
      static char empty[1] = {0};
      bool text = col.type == CT_LONGTEXT;
      *b = {static_cast<SQLSMALLINT>(text ? SQL_C_CHAR : SQL_C_BINARY),
            static_cast<SQLSMALLINT>(text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY),
            static_cast<SQLLEN>(lc.length), lc.data ? lc.data : static_cast<char*>(empty)};
      return ERR_SUCCESS;
    }
    case CT_BINARY:
      *b = {SQL_C_BINARY, SQL_LONGVARBINARY, width, cell};
      return ERR_SUCCESS;
    case CT_SMALLINT:
      *b = {SQL_C_SHORT, SQL_SMALLINT, width, cell};
      return ERR_SUCCESS;
    case CT_USMALLINT:
      *b = {SQL_C_USHORT, SQL_SMALLINT, width, cell};
      return ERR_SUCCESS;
    case CT_INTEGER:
      *b = {SQL_C_LONG, SQL_INTEGER, width, cell};
      return ERR_SUCCESS;
    case CT_UINTEGER:
      *b = {SQL_C_ULONG, SQL_INTEGER, width, cell};
      return ERR_SUCCESS;
    case CT_REAL:
      *b = {SQL_C_FLOAT, SQL_FLOAT, width, cell};
      return ERR_SUCCESS;
    case CT_DOUBLE:
      *b = {SQL_C_DOUBLE, SQL_DOUBLE, width, cell};
      return ERR_SUCCESS;
    case CT_DATE:
      *b = {SQL_C_DATE, SQL_DATE, width, cell};
      return ERR_SUCCESS;
    case CT_TIME:
      *b = {SQL_C_TIME, SQL_TIME, width, cell};
      return ERR_SUCCESS;
    case CT_TIMESTAMP:
      *b = {SQL_C_TIMESTAMP, SQL_TIMESTAMP, width, cell};
      return ERR_SUCCESS;
    default:
      return ERR_S1C00;
  }
}

}  // namespace

ErrorCode odbc_BindParameters(OdbcStmt* stmt) {
  const OdbcApi& api = odbc_A();
  ErrorCode rc = odbc_CheckStmt(stmt, "SQLFreeStmt(RESET_PARAMS)",
                                api.FreeStmt(stmt->hstmt, SQL_RESET_PARAMS));
  if (rc != ERR_SUCCESS) return rc;
  RowSet* rs = stmt->params;
  if (rs == nullptr) {
    stmt->paramsToBind = false;
    return ERR_SUCCESS;
  }
  if (rs->columnCount > rs->columnsAllocated || (rs->columnCount > 0 && rs->columns == nullptr)) {
    odbc_Post(&stmt->prefix.messages, ERR_S1009);
    return ERR_S1009;
  }
  if (stmt->paramLengthCapacity < rs->columnCount) return ERR_S1001;
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    Bind b{};
    rc = Describe(rs, c, &b);
    if (rc != ERR_SUCCESS) {
      odbc_Post(&stmt->prefix.messages, rc);
      return rc;
    }
    SQLSMALLINT sqlType = b.sqlType;
    SQLULEN precision = 0;
    SQLSMALLINT scale = 0;
    if (c < stmt->bindingCount) {
      const ParamBinding& pb = stmt->bindings[c];
      sqlType = static_cast<SQLSMALLINT>(pb.sqlType);
      precision = pb.precision;
      scale = static_cast<SQLSMALLINT>(pb.scale);
    }
    stmt->paramLengths[c] = b.length;
    rc = odbc_CheckStmt(
        stmt, "SQLBindParameter",
        api.BindParameter(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, b.cType,
                          sqlType, precision, scale, b.value, 0, &stmt->paramLengths[c]));
    if (rc != ERR_SUCCESS) return rc;
  }
  stmt->paramsToBind = false;
  return ERR_SUCCESS;
}

}  // namespace vtr
