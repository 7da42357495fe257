// odbc_params.cpp - binding the parameter row set of a statement (odbc_BindParameters).
//
// Row 0 of each column of the parameter RowSet is the value of the marker of that number.
// The C type follows the column's storage type; the SQL type, precision and scale come from
// the statement's ParamBinding row of that number when there is one. Every length that the
// client sent (length prefixes, long-cell lengths) is checked against what the cell holds:
// a length beyond it answers 21 before anything reaches the data source. Fixed-width text
// (type 1) passes its length up to the first zero byte; zero-terminated text its length
// within the cell. Where the cell carries the C value the application bound exactly (its
// ParamBinding's C type), the marker is bound with that C type: a bit (type 6) as SQL_C_BIT,
// a signed byte (type 3) as SQL_C_STINYINT, the text of a 64-bit integer as the integer
// (SQL_C_SBIGINT, SQL_C_UBIGINT), so the data source's driver converts it as it does for the
// application directly. Otherwise a byte (types 2, 3, 6) is widened to a 16-bit value, type
// 3 with its sign; the column then holds 16-bit cells (type 4, width 2).
//
// Directions come from the ParamBinding rows: the RowSet holds one column per input and
// input-output marker, in marker order. Output and input-output markers are bound as such to
// the cells of the statement's output RowSet (one row, one column per such marker): an
// output one by its SQL type and precision, an input-output one by its input's C type, in a
// cell that holds both the input value and the output. After SQLExecute the output RowSet
// carries the values (odbc_TakeOutputs) and the next execute binds afresh.
//
// Parameters are not reset between their description (at prepare) and their binding: some
// drivers keep what SQLDescribeParam found (a large-object type) only until a reset. Markers
// bound by an earlier execute and not given now are bound as NULL.
//
// The SQL types the client binds are those the data source works with: drivers fix the
// types of a prepared statement's markers when they prepare or describe it, so when the
// client's bindings differ in direction or SQL type from what the data source took the
// markers for (odbc_BindingsDifferFromPrepared), odbc_Execute binds afresh and runs the
// text with the bindings in place.
#include <algorithm>
#include <charconv>
#include <cstring>

#include <vector>

#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"
#include "wire/agent_records.h"

namespace vtr {
namespace {

struct Bind {
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLLEN length;
  void* value;
  int32_t storage;  // the RowSet column's storage type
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

// Replaces an unsigned 32-bit column by its values' decimal texts: an ODBC driver may read an
// SQL_C_ULONG as signed, a text of digits it converts exactly.
ErrorCode UnsignedAsText(RowSet* rs, uint16_t c) {
  RowSetColumn& old = rs->columns[c];
  RowSetColumn text{};
  text.type = CT_CHAR;
  text.width = 10;  // 4294967295
  ErrorCode rc = RS_AllocColumn(&text, rs->rowsAllocated);
  if (rc != ERR_SUCCESS) return rc;
  for (uint16_t r = 0; r < rs->rowsAllocated; ++r) {
    text.indicators[r] = old.indicators ? old.indicators[r] : -1;
    uint32_t v = 0;
    if (old.data) std::memcpy(&v, old.data + static_cast<size_t>(r) * old.width, sizeof v);
    char* cell = reinterpret_cast<char*>(text.data) + static_cast<size_t>(r) * text.width;
    std::memset(cell, 0, text.width);
    std::to_chars(cell, cell + text.width, v);
  }
  RS_FreeColumn(&old, rs->rowsAllocated);
  old = text;
  return ERR_SUCCESS;
}

// The 64-bit integer of a decimal text of at most width bytes, in *bytes; false when the
// text is none.
bool ParseBigInt(const char* text, size_t width, bool isUnsigned, uint8_t (&bytes)[8]) {
  const size_t n = strnlen(text, width);
  std::from_chars_result parsed{};
  if (isUnsigned) {
    uint64_t v = 0;
    parsed = std::from_chars(text, text + n, v);
    std::memcpy(bytes, &v, sizeof v);
  } else {
    int64_t v = 0;
    parsed = std::from_chars(text, text + n, v);
    std::memcpy(bytes, &v, sizeof v);
  }
  return n > 0 && parsed.ec == std::errc() && parsed.ptr == text + n;
}

// Replaces a text column holding 64-bit integers' decimal texts (the client's form of
// SQL_C_SBIGINT and SQL_C_UBIGINT values) by 8-byte cells holding the integers themselves,
// so the data source's driver gets each value as the application bound it. False (the
// column as it was) when a row's text is not such an integer.
bool BigIntFromText(RowSet* rs, uint16_t c, bool isUnsigned) {
  RowSetColumn& old = rs->columns[c];
  RowSetColumn cells{};
  cells.type = CT_BINARY;  // eight bytes, never sent back
  cells.width = 8;
  if (RS_AllocColumn(&cells, rs->rowsAllocated) != ERR_SUCCESS) return false;
  for (uint16_t r = 0; r < rs->rowsAllocated; ++r) {
    cells.indicators[r] = old.indicators ? old.indicators[r] : -1;
    if (cells.indicators[r] == -1) continue;
    uint8_t bytes[8];
    const char* text = reinterpret_cast<const char*>(old.data) + static_cast<size_t>(r) * old.width;
    if (!ParseBigInt(text, old.width, isUnsigned, bytes)) {
      RS_FreeColumn(&cells, rs->rowsAllocated);
      return false;
    }
    std::memcpy(cells.data + static_cast<size_t>(r) * 8, bytes, sizeof bytes);
  }
  RS_FreeColumn(&old, rs->rowsAllocated);
  old = cells;
  return true;
}

// The binding of column c when the wire cell carries the application's C value exactly
// (cType the C type the application bound): a bit or a signed byte in its byte, a 64-bit
// integer from its text. False when the cell's own binding stands.
bool BindAsApplication(RowSet* rs, uint16_t c, int32_t cType, Bind* b) {
  RowSetColumn& col = rs->columns[c];
  if (col.type == CT_UTINYINT && cType == SQL_C_BIT) {
    *b = {SQL_C_BIT, SQL_BIT, 1, col.data};
    return true;
  }
  if (col.type == CT_TINYINT && (cType == SQL_C_TINYINT || cType == SQL_C_STINYINT)) {
    *b = {SQL_C_STINYINT, SQL_TINYINT, 1, col.data};
    return true;
  }
  const bool text = col.type == CT_CHAR || col.type == CT_CSTRING;
  if (text && (cType == SQL_C_SBIGINT || cType == SQL_C_UBIGINT) &&
      BigIntFromText(rs, c, cType == SQL_C_UBIGINT)) {
    *b = {static_cast<SQLSMALLINT>(cType), SQL_BIGINT, 8, rs->columns[c].data};
    return true;
  }
  return false;
}

// The binding of column c (cType: the C type the application bound, 0 when unknown); 21 for
// a length that the cell does not hold, 43 for an unknown storage type.
ErrorCode Describe(RowSet* rs, uint16_t c, int32_t cType, Bind* b) {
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
  if (BindAsApplication(rs, c, cType, b)) return ERR_SUCCESS;
  if (col.type == CT_UTINYINT || col.type == CT_TINYINT || col.type == CT_BIT) {
    ErrorCode rc = WidenByteColumn(rs, c);
    if (rc != ERR_SUCCESS) return rc;
    *b = {SQL_C_SHORT, SQL_SMALLINT, 2, col.data};
    return ERR_SUCCESS;
  }
  if (col.type == CT_UINTEGER) {
    ErrorCode rc = UnsignedAsText(rs, c);
    if (rc != ERR_SUCCESS) return rc;
    *b = {SQL_C_CHAR, SQL_BIGINT,
          static_cast<SQLLEN>(strnlen(reinterpret_cast<char*>(col.data), col.width)), col.data};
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

namespace {

constexpr uint32_t kDefaultOutputPrecision = 255;

int16_t DirectionOf(const OdbcStmt* stmt, uint16_t marker) {
  if (marker >= stmt->bindingCount) return PB_INPUT;
  int16_t d = stmt->bindings[marker].direction;
  return d == PB_OUTPUT || d == PB_INPUT_OUTPUT ? d : static_cast<int16_t>(PB_INPUT);
}

bool Prefixed(int32_t type) {
  return type == CT_VARCHAR4 || type == CT_VARBIN4;
}

// The output column of a marker: by SQL type and precision for an output one, by the input's
// C type (room for the input and for the precision) for an input-output one.
void OutputColumn(const OdbcStmt* stmt, uint16_t marker, const Bind* input, ColumnDescriptor* d) {
  const ParamBinding* pb = marker < stmt->bindingCount ? &stmt->bindings[marker] : nullptr;
  int32_t sqlType = pb ? pb->sqlType : SQL_VARCHAR;
  uint32_t precision = pb && pb->precision > 0 ? pb->precision : kDefaultOutputPrecision;
  if (precision > AGENT_MAX_TEXT) precision = AGENT_MAX_TEXT;
  if (input != nullptr && input->cType == SQL_C_CHAR) {
    uint64_t n = std::max<uint64_t>(precision, input->length > 0 ? input->length : 0);
    d->storageType = CT_CSTRING;
    d->storageWidth = static_cast<uint32_t>(std::min<uint64_t>(n, AGENT_MAX_TEXT));
  } else if (input != nullptr && input->cType == SQL_C_BINARY) {
    uint64_t n = std::max<uint64_t>(precision, input->length > 0 ? input->length : 0);
    d->storageType = CT_VARBIN4;
    d->storageWidth = static_cast<uint32_t>(std::min<uint64_t>(n, AGENT_MAX_TEXT));
  } else if (input != nullptr) {
    d->storageType = input->storage;
    d->storageWidth = 0;
  } else {
    odbc_DescribeByType(nullptr, sqlType, precision, d);
    if (d->storageType == CT_VARCHAR4) d->storageType = CT_CSTRING;  // no prefix to keep
    if (d->storageWidth == 0 || odbc_CTypeOf(d->storageType) == 0) {
      d->storageType = CT_CSTRING;
      d->storageWidth = precision;
    }
  }
  d->sqlType = sqlType;
  d->precision = precision;
}

// The number of markers (every binding row, and as many more as there are input columns
// left) and how many of them are output or input-output ones.
void CountParamMarkers(const OdbcStmt* stmt, uint16_t inputs, uint32_t* markers, uint32_t* outputs) {
  *markers = 0;
  *outputs = 0;
  for (uint32_t used = 0; *markers < stmt->bindingCount || used < inputs; ++*markers) {
    int16_t d = DirectionOf(stmt, static_cast<uint16_t>(*markers));
    if (d != PB_OUTPUT) ++used;
    if (d != PB_INPUT) ++*outputs;
  }
}

// The binding of every marker's input (inputs beyond the row set's columns are NULL), and the
// output columns of the output and input-output markers with their marker numbers; the
// inputs come first, since their C types decide the input-output cells. Posts what it answers.
ErrorCode DescribeMarkers(OdbcStmt* stmt, RowSet* rs, uint16_t inputs, uint32_t markers,
                          std::vector<Bind>* binds, std::vector<ColumnDescriptor>* outDescs,
                          std::vector<uint16_t>* outMarkers) {
  for (uint32_t m = 0, k = 0; m < markers; ++m) {
    int16_t d = DirectionOf(stmt, static_cast<uint16_t>(m));
    Bind& b = (*binds)[m];
    if (d != PB_OUTPUT) {
      if (k < inputs) {
        // An input-output marker keeps its cell's C type: its output comes back in it.
        const int32_t cType =
            d == PB_INPUT && m < stmt->bindingCount ? stmt->bindings[m].cType : 0;
        ErrorCode rc = Describe(rs, static_cast<uint16_t>(k), cType, &b);
        if (rc != ERR_SUCCESS) {
          odbc_Post(&stmt->prefix.messages, rc);
          return rc;
        }
        b.storage = rs->columns[k].type;
      } else {
        static char empty[1] = {0};
        b = {SQL_C_CHAR, SQL_CHAR, SQL_NULL_DATA, empty, CT_CHAR};
      }
      ++k;
    }
    if (d != PB_INPUT) {
      ColumnDescriptor od{};
      OutputColumn(stmt, static_cast<uint16_t>(m), d == PB_INPUT_OUTPUT ? &b : nullptr, &od);
      outDescs->push_back(od);
      outMarkers->push_back(static_cast<uint16_t>(m));
    }
  }
  return ERR_SUCCESS;
}

// The statement's output RowSet (one row, a column per output and input-output marker) and
// its marker numbers; nothing is kept on failure.
ErrorCode MakeOutputs(OdbcStmt* stmt, uint32_t outputs,
                      const std::vector<ColumnDescriptor>& outDescs,
                      const std::vector<uint16_t>& outMarkers) {
  stmt->outputs = RS_New();
  stmt->outputMarkers = static_cast<uint16_t*>(ut_TryCalloc(outputs, sizeof(uint16_t)));
  if (stmt->outputs == nullptr || stmt->outputMarkers == nullptr) {
    odbc_FreeOutputs(stmt);
    return ERR_S1001;
  }
  ErrorCode rc = RS_FromColDescs(outDescs.data(), static_cast<uint16_t>(outputs), 1, stmt->outputs);
  if (rc != ERR_SUCCESS) {
    odbc_FreeOutputs(stmt);
    odbc_Post(&stmt->prefix.messages, rc);
    return rc;
  }
  std::copy(outMarkers.begin(), outMarkers.end(), stmt->outputMarkers);
  stmt->outputCount = static_cast<uint16_t>(outputs);
  return ERR_SUCCESS;
}

// Binds marker m (0-based) with direction d from b; out is its cell of the output RowSet for
// an output or input-output marker (the input's value copied in for the latter), else null.
ErrorCode BindMarker(OdbcStmt* stmt, const OdbcApi& api, uint32_t m, int16_t d, Bind b,
                     RowSetColumn* out) {
  SQLSMALLINT sqlType = b.sqlType;
  SQLULEN precision = 0;
  SQLSMALLINT scale = 0;
  if (m < stmt->bindingCount) {
    const ParamBinding& pb = stmt->bindings[m];
    sqlType = static_cast<SQLSMALLINT>(pb.sqlType);
    precision = pb.precision;
    scale = static_cast<SQLSMALLINT>(pb.scale);
  }
  // A text or bytes longer than the column size given goes whole: drivers cut an input
  // to the column size it is bound with.
  if ((b.cType == SQL_C_CHAR || b.cType == SQL_C_BINARY) && b.length > 0 && precision != 0 &&
      static_cast<SQLULEN>(b.length) > precision)
    precision = static_cast<SQLULEN>(b.length);
  SQLLEN bufferLength = 0;
  if (d != PB_INPUT) {
    RowSetColumn& col = *out;
    uint8_t* cell = col.data + (Prefixed(col.type) ? 4 : 0);
    bufferLength = static_cast<SQLLEN>(col.width - (Prefixed(col.type) ? 4 : 0));
    SQLSMALLINT cType = d == PB_INPUT_OUTPUT ? b.cType : odbc_CTypeOf(col.type);
    if (d == PB_INPUT_OUTPUT && b.length != SQL_NULL_DATA) {
      size_t n = b.cType == SQL_C_CHAR || b.cType == SQL_C_BINARY
                     ? static_cast<size_t>(std::min<SQLLEN>(b.length, bufferLength))
                     : std::min<size_t>(col.width, static_cast<size_t>(b.length));
      std::memcpy(cell, b.value, n);
      if (b.cType == SQL_C_CHAR && n < static_cast<size_t>(bufferLength)) cell[n] = '\0';
      b.length =
          b.cType == SQL_C_CHAR || b.cType == SQL_C_BINARY ? static_cast<SQLLEN>(n) : b.length;
    }
    b.cType = cType;
    b.value = cell;
    if (d == PB_OUTPUT) b.length = 0;
    if (m >= stmt->bindingCount) sqlType = SQL_VARCHAR;
    if (precision == 0) precision = static_cast<SQLULEN>(bufferLength);
  }
  stmt->paramLengths[m] = b.length;
  SQLSMALLINT io = d == PB_OUTPUT         ? SQL_PARAM_OUTPUT
                   : d == PB_INPUT_OUTPUT ? SQL_PARAM_INPUT_OUTPUT
                                          : SQL_PARAM_INPUT;
  return odbc_CheckStmt(
      stmt, "SQLBindParameter",
      api.BindParameter(stmt->hstmt, static_cast<SQLUSMALLINT>(m + 1), io, b.cType, sqlType,
                        precision, scale, b.value, bufferLength, &stmt->paramLengths[m]));
}

// Markers from `markers` on that an earlier execute bound: NULL, never a stale buffer.
ErrorCode BindStaleMarkersNull(OdbcStmt* stmt, const OdbcApi& api, uint32_t markers) {
  for (uint32_t m = markers; m < stmt->boundMarkers; ++m) {
    static char empty[1] = {0};
    stmt->paramLengths[m] = SQL_NULL_DATA;
    ErrorCode rc = odbc_CheckStmt(
        stmt, "SQLBindParameter",
        api.BindParameter(stmt->hstmt, static_cast<SQLUSMALLINT>(m + 1), SQL_PARAM_INPUT,
                          SQL_C_CHAR, SQL_CHAR, 0, 0, empty, 0, &stmt->paramLengths[m]));
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode odbc_EnsureLengths(OdbcStmt* stmt, uint32_t markers) {
  if (stmt->paramLengthCapacity >= markers) return ERR_SUCCESS;
  uint32_t capacity = markers + 10;
  if (capacity > UINT16_MAX) capacity = UINT16_MAX;
  if (capacity < markers) return ERR_S1001;
  auto* lengths = static_cast<SQLLEN*>(ut_TryCalloc(capacity, sizeof(SQLLEN)));
  if (lengths == nullptr) return ERR_S1001;
  ut_Free(stmt->paramLengths);
  stmt->paramLengths = lengths;
  stmt->paramLengthCapacity = static_cast<uint16_t>(capacity);
  return ERR_SUCCESS;
}

void odbc_FreeOutputs(OdbcStmt* stmt) {
  if (stmt->outputs != nullptr) RS_Destroy(stmt->outputs);
  stmt->outputs = nullptr;
  ut_Free(stmt->outputMarkers);
  stmt->outputMarkers = nullptr;
  stmt->outputCount = 0;
}

ErrorCode odbc_BindParameters(OdbcStmt* stmt) {
  const OdbcApi& api = odbc_A();
  odbc_FreeOutputs(stmt);
  RowSet* rs = stmt->skel.params;
  if (rs != nullptr &&
      (rs->columnCount > rs->columnsAllocated || (rs->columnCount > 0 && rs->columns == nullptr))) {
    odbc_Post(&stmt->prefix.messages, ERR_S1009);
    return ERR_S1009;
  }
  const uint16_t inputs = rs ? rs->columnCount : 0;

  uint32_t markers = 0;
  uint32_t outputs = 0;
  CountParamMarkers(stmt, inputs, &markers, &outputs);
  ErrorCode rc = odbc_EnsureLengths(stmt, std::max<uint32_t>(markers, stmt->boundMarkers));
  if (rc != ERR_SUCCESS) return rc;

  std::vector<Bind> binds(markers);
  std::vector<ColumnDescriptor> outDescs;
  std::vector<uint16_t> outMarkers;
  rc = DescribeMarkers(stmt, rs, inputs, markers, &binds, &outDescs, &outMarkers);
  if (rc != ERR_SUCCESS) return rc;
  if (outputs > 0) {
    rc = MakeOutputs(stmt, outputs, outDescs, outMarkers);
    if (rc != ERR_SUCCESS) return rc;
  }

  for (uint32_t m = 0, o = 0; m < markers; ++m) {
    int16_t d = DirectionOf(stmt, static_cast<uint16_t>(m));
    RowSetColumn* out = d != PB_INPUT ? &stmt->outputs->columns[o++] : nullptr;
    rc = BindMarker(stmt, api, m, d, binds[m], out);
    if (rc != ERR_SUCCESS) return rc;
  }
  rc = BindStaleMarkersNull(stmt, api, markers);
  if (rc != ERR_SUCCESS) return rc;
  stmt->boundMarkers = std::max<uint32_t>(markers, stmt->boundMarkers);
  // Output cells are handed out after each execute: the next one binds afresh.
  stmt->paramsToBind = outputs > 0;
  return ERR_SUCCESS;
}

bool odbc_BindingsDifferFromPrepared(const OdbcStmt* stmt) {
  for (uint16_t m = 0; m < stmt->bindingCount; ++m) {
    uint32_t bound = odbc_PreparedType(DirectionOf(stmt, m), stmt->bindings[m].sqlType);
    if (m >= stmt->preparedTypeCount || stmt->preparedTypes[m] != bound) return true;
  }
  return false;
}

bool odbc_NotePreparedTypes(OdbcStmt* stmt, bool fromBindings) {
  uint32_t n = stmt->skel.paramDescCount;
  if (fromBindings && stmt->bindingCount > n) n = stmt->bindingCount;
  uint32_t* types = n ? static_cast<uint32_t*>(ut_TryCalloc(n, sizeof(uint32_t))) : nullptr;
  if (n && types == nullptr) return false;
  for (uint32_t m = 0; m < n; ++m) {
    if (fromBindings && m < stmt->bindingCount) {
      types[m] =
          odbc_PreparedType(DirectionOf(stmt, static_cast<uint16_t>(m)), stmt->bindings[m].sqlType);
    } else if (fromBindings && m < stmt->preparedTypeCount) {
      types[m] = stmt->preparedTypes[m];
    } else {
      types[m] = odbc_PreparedType(
          PB_INPUT, m < stmt->skel.paramDescCount ? stmt->skel.paramDescs[m].sqlType : 0);
    }
  }
  ut_Free(stmt->preparedTypes);
  stmt->preparedTypes = types;
  stmt->preparedTypeCount = static_cast<uint16_t>(n);
  return true;
}

void odbc_FinishOutputs(OdbcStmt* stmt) {
  RowSet* out = stmt->outputs;
  if (out == nullptr) return;
  for (uint16_t o = 0; o < stmt->outputCount; ++o) {
    RowSetColumn& col = out->columns[o];
    SQLLEN length = stmt->paramLengths[stmt->outputMarkers[o]];
    if (length == SQL_NULL_DATA) {
      col.indicators[0] = -1;
      continue;
    }
    col.indicators[0] = 0;
    if (Prefixed(col.type)) {
      uint32_t room = col.width - 4;
      uint32_t n = length < 0 || length > static_cast<SQLLEN>(room) ? room
                                                                     : static_cast<uint32_t>(length);
      std::memcpy(col.data, &n, 4);
    } else if (col.type == CT_CSTRING && col.width > 0) {
      col.data[col.width - 1] = '\0';
    }
  }
  out->rowCount = 1;
}

ErrorCode odbc_TakeOutputs(OdbcStmt* stmt, RowSet* rows) {
  if (stmt->outputs == nullptr || stmt->outputs->rowCount == 0) return ERR_SUCCESS;
  *rows = *stmt->outputs;
  *stmt->outputs = RowSet{};
  odbc_FreeOutputs(stmt);
  return ERR_SUCCESS;
}

}  // namespace vtr
