// params.cpp - statement parameters; see params.h.
#include "client/params.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "client/convert.h"
#include "client/exec.h"
#include "client/trace.h"
#include "util/alloc.h"
#include "util/check.h"
#include "wire/agent_records.h"

namespace vtr {
namespace {

const DriverOps* Ops(const Stmt* stmt) {
  return stmt->engine ? stmt->engine->ops : nullptr;
}

bool IsBound(const Stmt* stmt, uint16_t index) {
  return index < stmt->paramBindCount && stmt->paramBinds[index].number != 0;
}

// Direction of parameter index (0-based) from its descriptor's name; unknown ones are
// decided by the binding when withBindings, else reported as 0.
int16_t DirectionOf(const Stmt* stmt, uint16_t index, bool withBindings) {
  const char* name = stmt->paramDescs ? stmt->paramDescs[index].name : "";
  if (name[0] == '*') {
    if (name[1] == 'O') return PB_OUTPUT;
    if (name[1] == 'B') return PB_INPUT_OUTPUT;
    if (name[1] == 'U') {
      if (!withBindings) return 0;
      if (!IsBound(stmt, index)) return PB_INPUT;
      int16_t d = stmt->paramBinds[index].direction;
      return d == PB_OUTPUT ? PB_OUTPUT : d == PB_INPUT_OUTPUT ? PB_INPUT_OUTPUT : PB_INPUT;
    }
  }
  return PB_INPUT;
}

// The indicator of a binding for a parameter row (arrays step by SQLLEN).
const SQLLEN* IndicatorOf(const ParamBind& b, uint32_t row) {
  return b.indicator ? b.indicator + row : nullptr;
}

bool IsCharOrBinary(int16_t cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_BINARY;
}

// From (scanParamRow, dataAtExecPos) on: the next input parameter whose value comes at
// execution time. Positions stay on it; none resets them to 0.
bool ScanDataAtExec(Stmt* stmt) {
  const uint16_t n = static_cast<uint16_t>(
      stmt->paramCount < stmt->paramBindCount ? stmt->paramCount : stmt->paramBindCount);
  for (uint32_t row = stmt->scanParamRow; row < stmt->paramRows; ++row) {
    for (uint16_t i = row == stmt->scanParamRow ? stmt->dataAtExecPos : 0; i < n; ++i) {
      if (!IsBound(stmt, i)) continue;
      const ParamBind& b = stmt->paramBinds[i];
      if (b.direction == PB_OUTPUT) continue;  // nothing of it is sent
      const SQLLEN* ind = IndicatorOf(b, row);
      if (ind && ParamIsDataAtExec(*ind)) {
        stmt->scanParamRow = row;
        stmt->dataAtExecPos = i;
        return true;
      }
    }
  }
  stmt->scanParamRow = 0;
  stmt->dataAtExecPos = 0;
  return false;
}

// The wire column of one parameter.
struct ParamColumn {
  uint16_t index;  // parameter index (0-based)
  bool bound;
  int32_t kind;
  uint32_t width;
};

// One value of a parameter row: null, or bytes and their length.
struct ParamValue {
  bool isNull;
  const void* data;
  int64_t length;
};

// The value of bound parameter b for row; 0 or an error code.
ErrorCode ValueOf(const ParamBind& b, uint32_t row, bool array, ParamValue* out) {
  *out = ParamValue{true, nullptr, 0};
  const SQLLEN* ind = IndicatorOf(b, row);
  if (ind && *ind == SQL_NULL_DATA) return ERR_SUCCESS;
  const bool varying = IsCharOrBinary(b.cType);
  if (ind && ParamIsDataAtExec(*ind)) {
    if (!b.rowValues || row >= b.rowEntries || !b.rowValues[row]) return ERR_SUCCESS;
    if (b.rowLengths[row] < 0) return ERR_SUCCESS;  // SQLPutData gave NULL
    if (!varying && b.rowLengths[row] < b.valueSize) return ERR_SUCCESS;
    *out = ParamValue{false, b.rowValues[row], varying ? b.rowLengths[row] : b.valueSize};
    return ERR_SUCCESS;
  }
  if (!b.data) return ERR_SUCCESS;
  int64_t stride = b.valueSize;
  if (varying) stride = b.bufferLength > 0 ? b.bufferLength : static_cast<int64_t>(b.precision);
  if (row > 0 && stride <= 0) return ERR_S1009;  // rows of a value with no width
  const auto* base = static_cast<const uint8_t*>(b.data) + static_cast<uint64_t>(stride) * row;
  if (!varying) {
    *out = ParamValue{false, base, b.valueSize};
    return ERR_SUCCESS;
  }
  int64_t length = 0;
  if (!ind || *ind == SQL_NTS) {
    if (b.cType == SQL_C_BINARY && stride > 0) {
      length = stride;
    } else if (b.bufferLength > 0 || array) {
      // The value ends at its terminator within its buffer; in an array without a buffer
      // length the element is as wide as the column size, and a text that does not end in
      // it is refused, never cut.
      size_t bound = static_cast<size_t>(stride);
      length = static_cast<int64_t>(::strnlen(reinterpret_cast<const char*>(base), bound));
      if (b.bufferLength <= 0 && length == stride) return ERR_22001;
    } else {
      // One zero-terminated value with no buffer length: the whole text, whatever the
      // column size says.
      size_t bound = static_cast<size_t>(kMaxParamValueBytes) + 1;
      length = static_cast<int64_t>(::strnlen(reinterpret_cast<const char*>(base), bound));
    }
  } else if (*ind >= 0) {
    length = *ind;
    // In an array a value never reaches into the next row's buffer.
    if (array && length > stride) return ERR_S1090;
  } else {
    return ERR_S1009;  // a length no value can have
  }
  if (length > kMaxParamValueBytes) {  // longer than any value travels
    VTR_BOUND("params.value_too_long");
    return ERR_22001;
  }
  *out = ParamValue{false, base, length};
  return ERR_SUCCESS;
}

// A 64-bit integer travels as its decimal text (the wire has no 64-bit cell; the data
// source converts the text to the parameter's SQL type). text holds it.
void BigIntAsText(int16_t cType, ParamValue* v, char (&text)[24]) {
  if (v->isNull || v->data == nullptr || (cType != SQL_C_SBIGINT && cType != SQL_C_UBIGINT))
    return;
  char* end = text;
  if (cType == SQL_C_SBIGINT) {
    int64_t n;
    std::memcpy(&n, v->data, sizeof n);
    end = std::to_chars(text, text + sizeof text, n).ptr;
  } else {
    uint64_t n;
    std::memcpy(&n, v->data, sizeof n);
    end = std::to_chars(text, text + sizeof text, n).ptr;
  }
  *v = ParamValue{false, text, end - text};
}

}  // namespace

void ParamKindOf(int16_t cType, uint32_t rows, int32_t* kind, uint32_t* width) {
  switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
      *kind = CT_INTEGER;
      *width = 4;
      return;
    case SQL_C_ULONG:
      *kind = CT_UINTEGER;
      *width = 4;
      return;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      *kind = CT_SMALLINT;
      *width = 2;
      return;
    case SQL_C_USHORT:
    case SQL_C_UTINYINT:
      *kind = CT_USMALLINT;
      *width = 2;
      return;
    case SQL_C_FLOAT:
      *kind = CT_REAL;
      *width = 4;
      return;
    case SQL_C_DOUBLE:
      *kind = CT_DOUBLE;
      *width = 8;
      return;
    case SQL_C_DATE:
      *kind = CT_DATE;
      *width = 6;
      return;
    case SQL_C_TIME:
      *kind = CT_TIME;
      *width = 6;
      return;
    case SQL_C_TIMESTAMP:
      *kind = CT_TIMESTAMP;
      *width = 16;
      return;
    case SQL_C_BIT:
      *kind = CT_UTINYINT;
      *width = 1;
      return;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      *kind = CT_TINYINT;
      *width = 1;
      return;
    case SQL_C_BINARY:
      *kind = rows > 1 ? CT_VARBIN4 : CT_BINARY;
      *width = 0;
      return;
    default:
      *kind = CT_CHAR;
      *width = 0;
      return;
  }
}

namespace {

void FreePieces(ParamBind& b, uint32_t row) {
  if (!b.rowValues || row >= b.rowEntries) return;
  ut_Free(b.rowValues[row]);
  b.rowValues[row] = nullptr;
  b.rowLengths[row] = 0;
}

}  // namespace

int32_t ParamValueSize(int16_t cType) {
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_BINARY:
      return SQL_NTS;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
      return 16;
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    default:
      return 0;
  }
}

void ParamCopyCell(int16_t cType, uint8_t* cell, uint32_t width, const void* data, int64_t length) {
  if (cType == SQL_C_UTINYINT && width == sizeof(uint16_t) && length >= 1) {
    const uint16_t wide = *static_cast<const uint8_t*>(data);
    std::memcpy(cell, &wide, sizeof wide);
    return;
  }
  std::memcpy(cell, data, static_cast<size_t>(length < width ? length : width));
}

bool ParamTextHoldsNul(const void* data, int64_t length) {
  return length > 0 && std::memchr(data, 0, static_cast<size_t>(length)) != nullptr;
}

namespace {

// A character value bound for a binary SQL type: its hexadecimal digits are the bytes.
bool HexForBinary(const ParamBind& b) {
  return b.cType == SQL_C_CHAR && (b.sqlType == SQL_BINARY || b.sqlType == SQL_VARBINARY ||
                                   b.sqlType == SQL_LONGVARBINARY);
}

// Bytes bound for a character SQL type travel as the text they are (ODBC's conversion of
// SQL_C_BINARY to SQL_CHAR copies them as they are; a zero byte among them is refused as in
// any text).
bool BytesForText(const ParamBind& b) {
  return b.cType == SQL_C_BINARY &&
         (b.sqlType == SQL_CHAR || b.sqlType == SQL_VARCHAR || b.sqlType == SQL_LONGVARCHAR);
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An even count of hexadecimal digits.
bool IsHexText(const void* data, int64_t length) {
  if (length % 2 != 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t i = 0; i < length; ++i)
    if (HexDigit(p[i]) < 0) return false;
  return true;
}

void HexToBytes(const void* data, int64_t length, uint8_t* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t i = 0; i + 1 < length; i += 2)
    out[i / 2] = static_cast<uint8_t>(HexDigit(p[i]) << 4 | HexDigit(p[i + 1]));
}

}  // namespace

namespace {

int16_t BindCommon(Stmt* stmt, SQLUSMALLINT number, int16_t direction, SQLSMALLINT cType,
                   SQLSMALLINT sqlType, SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value,
                   SQLLEN bufferLength, SQLLEN* indicator, bool setParam) {
  if (!value && !indicator) return StmtFail(stmt, ERR_S1009);
  if (scale < 0) return StmtFail(stmt, ERR_S1094);
  if (cType == SQL_C_DEFAULT) cType = DefaultCType(sqlType);
  const int32_t size = ParamValueSize(cType);
  if (size == 0) return StmtFail(stmt, ERR_07006);
  if (setParam)
    TraceMessage("Par#%d c_type=%d sql_type=%d prec=%ld scale=%d size=%d", number, cType, sqlType,
                 static_cast<long>(precision), scale, size);
  else
    TraceMessage("Par#%d c_type=%d sql_type=%d prec=%ld scale=%d size=%d cbValueMax=%d", number,
                 cType, sqlType, static_cast<long>(precision), scale, size,
                 static_cast<int>(bufferLength));
  ParamBind b{};
  b.number = number;
  b.cType = cType;
  b.valueSize = size;
  b.sqlType = sqlType;
  b.precision = precision > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(precision);
  b.scale = scale;
  b.data = value;
  b.indicator = indicator;
  b.bufferLength = bufferLength;
  b.direction = direction;
  return ParamBindSet(stmt, b) == ERR_SUCCESS ? kRcSuccess : kRcError;
}

}  // namespace

int16_t SetParamHandler(Stmt* stmt, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType,
                        SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value, SQLLEN* indicator) {
  if (!stmt) return kRcInvalidHandle;
  return BindCommon(stmt, number, PB_INPUT, cType, sqlType, precision, scale, value, 0, indicator,
                    true);
}

int16_t BindParameterHandler(Stmt* stmt, SQLUSMALLINT number, SQLSMALLINT direction,
                             SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN precision,
                             SQLSMALLINT scale, SQLPOINTER value, SQLLEN bufferLength,
                             SQLLEN* indicator) {
  if (!stmt) return kRcInvalidHandle;
  if (bufferLength < -1) return StmtFail(stmt, ERR_S1090);
  int16_t dir = PB_INPUT;
  switch (direction) {
    case SQL_PARAM_INPUT:
    case SQL_PARAM_TYPE_UNKNOWN:
      dir = PB_INPUT;
      break;
    case SQL_PARAM_INPUT_OUTPUT:
      dir = PB_INPUT_OUTPUT;
      break;
    case SQL_PARAM_OUTPUT:
    case SQL_RETURN_VALUE:
      dir = PB_OUTPUT;
      break;
    default:
      return StmtFail(stmt, ERR_S1009);
  }
  if (bufferLength == -1) {
    dir = PB_INPUT;
    bufferLength = 0;
  }
  return BindCommon(stmt, number, dir, cType, sqlType, precision, scale, value, bufferLength,
                    indicator, false);
}

int16_t ParamOptionsHandler(Stmt* stmt, SQLULEN rows, SQLULEN* processed) {
  if (!stmt) return kRcInvalidHandle;
  if (!stmt->conn->cn_paramArrays) return StmtFail(stmt, ERR_IM001);
  if (rows == 0 || rows > kMaxParamRows) return StmtFail(stmt, ERR_S1107);
  stmt->paramRows = static_cast<uint32_t>(rows);
  stmt->processedRows = processed;
  return kRcSuccess;
}

int16_t NumParamsHandler(Stmt* stmt, SQLSMALLINT* count) {
  if (!stmt) return kRcInvalidHandle;
  if (!count) return StmtFail(stmt, ERR_S1009);
  if (stmt->state != kStmtActive) return StmtFail(stmt, ERR_S1010);
  *count = static_cast<SQLSMALLINT>(stmt->paramCount > INT16_MAX ? INT16_MAX : stmt->paramCount);
  return kRcSuccess;
}

int16_t DescribeParamHandler(Stmt* stmt, SQLUSMALLINT number, SQLSMALLINT* sqlType,
                             SQLULEN* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  if (!stmt) return kRcInvalidHandle;
  if (number == 0 || number > stmt->paramCount || !stmt->paramDescs)
    return StmtFail(stmt, ERR_S1093);
  const ColumnDescriptor& d = stmt->paramDescs[number - 1];
  if (sqlType) *sqlType = static_cast<SQLSMALLINT>(d.sqlType);
  if (precision) *precision = d.precision;
  if (scale) *scale = static_cast<SQLSMALLINT>(d.scale);
  if (nullable) *nullable = static_cast<SQLSMALLINT>(d.nullable);
  return kRcSuccess;
}

void ParamCountDirections(Stmt* stmt, bool withBindings) {
  stmt->inParams = stmt->outParams = stmt->inOutParams = 0;
  stmt->unknownDirection = 0;
  for (uint16_t i = 0; i < stmt->paramCount; ++i) {
    int16_t d = DirectionOf(stmt, i, withBindings);
    if (d == 0) {  // decided by the binding at execute
      stmt->unknownDirection = 1;
      break;
    }
    if (d == PB_OUTPUT)
      ++stmt->outParams;
    else if (d == PB_INPUT_OUTPUT)
      ++stmt->inOutParams;
    else
      ++stmt->inParams;
  }
}

int16_t ParamBeginExecute(Stmt* stmt) {
  if (stmt->dataAtExec != 0) return StmtFail(stmt, ERR_S1010);
  // A marker the application never bound has no value to run with: 07001, nothing is sent.
  // One bound before and reset since runs as NULL.
  for (uint16_t i = 0; i < stmt->paramCount; ++i) {
    if (!IsBound(stmt, i) && (i >= kMaxParams || !(stmt->paramsBoundOnce[i / 8] & (1u << (i % 8)))))
      return StmtFail(stmt, ERR_07001);
  }
  if (ParamArraysAlloc(stmt) != ERR_SUCCESS) return kRcError;
  stmt->scanParamRow = 0;
  stmt->dataAtExecPos = 0;
  stmt->currentParamRow = 0;
  stmt->dataAtExecLast = kNoParamHandedOut;
  if (ScanDataAtExec(stmt)) {
    stmt->dataAtExec = 1;
    return kRcNeedData;
  }
  return kRcSuccess;
}

int16_t ParamDataHandler(Stmt* stmt, SQLPOINTER* token) {
  if (!stmt) return kRcInvalidHandle;
  if (stmt->dataAtExec != 1 && stmt->dataAtExec != 2) return StmtFail(stmt, ERR_S1010);
  stmt->currentParamRow = stmt->scanParamRow;
  if (stmt->processedRows) *stmt->processedRows = stmt->scanParamRow + 1;
  if (stmt->dataAtExec == 2) return StmtExecute(stmt);

  const uint16_t index = stmt->dataAtExecPos;
  ParamBind& b = stmt->paramBinds[index];
  FreePieces(b, stmt->currentParamRow);
  stmt->dataAtExecLast = index;
  if (token) *token = b.data;
  stmt->dataAtExecPos = static_cast<uint16_t>(index + 1);
  if (!ScanDataAtExec(stmt)) stmt->dataAtExec = 2;
  return kRcNeedData;
}

int16_t PutDataHandler(Stmt* stmt, const void* data, SQLLEN length) {
  if (!stmt) return kRcInvalidHandle;
  if ((stmt->dataAtExec != 1 && stmt->dataAtExec != 2) ||
      stmt->dataAtExecLast == kNoParamHandedOut || stmt->dataAtExecLast >= stmt->paramBindCount)
    return StmtFail(stmt, ERR_S1010);
  if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) return StmtFail(stmt, ERR_S1009);
  if (!data && length != SQL_NULL_DATA) return StmtFail(stmt, ERR_S1009);
  ParamBind& b = stmt->paramBinds[stmt->dataAtExecLast];
  const uint32_t row = stmt->currentParamRow;
  if (!b.rowValues || row >= b.rowEntries) return StmtFail(stmt, ERR_S1010);

  if (length == SQL_NULL_DATA) {
    ut_Free(b.rowValues[row]);
    b.rowValues[row] = nullptr;
    b.rowLengths[row] = SQL_NULL_DATA;
    return kRcSuccess;
  }
  if (!IsCharOrBinary(b.cType)) {
    // A fixed-size value comes whole in one piece; its length is that of the C type.
    void* copy = ut_TryCalloc(1, static_cast<size_t>(b.valueSize));
    if (!copy) return StmtFail(stmt, ERR_S1001);
    std::memcpy(copy, data, static_cast<size_t>(b.valueSize));
    ut_Free(b.rowValues[row]);
    b.rowValues[row] = copy;
    b.rowLengths[row] = b.valueSize;
    return kRcSuccess;
  }
  int64_t add = length;
  if (length == SQL_NTS)
    add = static_cast<int64_t>(
        ::strnlen(static_cast<const char*>(data), static_cast<size_t>(kMaxParamValueBytes) + 1));
  int64_t have = b.rowValues[row] && b.rowLengths[row] > 0 ? b.rowLengths[row] : 0;
  if (add > kMaxParamValueBytes || have + add > kMaxParamValueBytes)
    return StmtFail(stmt, ERR_22001);  // longer than any value travels
  // One byte more than the value keeps an empty piece distinct from "nothing put". The block
  // grows by at least half again, so a value put in many small pieces is copied a bounded
  // number of times, not once per piece.
  const size_t need = static_cast<size_t>(have + add + 1);
  void* grown = b.rowValues[row];
  if (!grown || malloc_usable_size(grown) < need) {
    const size_t most = static_cast<size_t>(kMaxParamValueBytes) + 1;
    size_t size = std::max(need, static_cast<size_t>(have) + static_cast<size_t>(have) / 2);
    if (size > most) size = std::max(need, most);
    grown = ut_TryRealloc(b.rowValues[row], size);
  }
  if (!grown) return StmtFail(stmt, ERR_S1001);
  std::memcpy(static_cast<uint8_t*>(grown) + have, data, static_cast<size_t>(add));
  static_cast<uint8_t*>(grown)[have + add] = 0;
  b.rowValues[row] = grown;
  b.rowLengths[row] = have + add;
  return kRcSuccess;
}

namespace {

// The width of a column of values of varying length c: its longest value's, in the form of
// its kind. 22005 for a text holding a zero byte, 22001 for one too wide to travel, S1001
// for a value past the largest.
ErrorCode VaryingWidth(const Stmt* stmt, const ParamBind& b, uint32_t rows, ParamColumn& c) {
  int64_t longest = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    ParamValue v;
    ErrorCode rc = ValueOf(b, r, rows > 1, &v);
    if (rc != ERR_SUCCESS) return rc;
    char text[24];
    BigIntAsText(b.cType, &v, text);
    if (!v.isNull && c.kind == CT_CHAR && ParamTextHoldsNul(v.data, v.length)) return ERR_22005;
    if (!v.isNull && HexForBinary(b)) {
      if (!IsHexText(v.data, v.length)) return ERR_22005;
      v.length /= 2;
    }
    if (!v.isNull && v.length > longest) longest = v.length;
  }
  int64_t width = longest;
  // Empty bytes keep their length 0 behind a length prefix (a fixed cell is never
  // narrower than one byte, which the agent would send as one zero byte).
  if (c.kind == CT_BINARY && longest == 0) c.kind = CT_VARBIN4;
  if (c.kind == CT_BINARY) {
    if (width < 1) width = 1;
  } else if (c.kind == CT_VARBIN4) {
    width = (longest + 8 + 3) / 4 * 4;
  } else {
    if (stmt->conn->cn_paramArrays) width += 1;
    if (width < 1) width = 1;
  }
  // A text or byte cell travels with its width, which the agent takes up to AGENT_MAX_TEXT:
  // a value that would make it wider is too long for the wire, said before anything goes.
  if ((c.kind == CT_CHAR || c.kind == CT_BINARY) && width > int64_t{AGENT_MAX_TEXT})
    return ERR_22001;
  if (width > kMaxParamValueBytes + 8) return ERR_S1001;
  c.width = static_cast<uint32_t>(width);
  return ERR_SUCCESS;
}

// The columns: every input or input-output parameter, in parameter order.
ErrorCode InputColumns(const Stmt* stmt, uint32_t rows, std::vector<ParamColumn>* columns) {
  const uint16_t described = stmt->paramCount;
  for (uint16_t i = 0; i < described; ++i) {
    int16_t d = DirectionOf(stmt, i, true);
    if (d == PB_OUTPUT) continue;
    ParamColumn& c = columns->emplace_back();
    c.index = i;
    c.bound = IsBound(stmt, i);
    if (!c.bound) {
      c.kind = CT_CHAR;
      c.width = 1;
      continue;
    }
    const ParamBind& b = stmt->paramBinds[i];
    ParamKindOf(HexForBinary(b)   ? int16_t{SQL_C_BINARY}
                : BytesForText(b) ? int16_t{SQL_C_CHAR}
                                  : b.cType,
                rows, &c.kind, &c.width);
    if (c.width == 0) {
      ErrorCode rc = VaryingWidth(stmt, b, rows, c);
      if (rc != ERR_SUCCESS) return rc;
    }
  }
  return ERR_SUCCESS;
}

// A row set of rows rows with the columns' kinds and widths, its cells not yet set; null
// when it cannot be had.
RowSet* NewParamRowSet(const std::vector<ParamColumn>& columns, uint32_t rows) {
  const uint16_t count = static_cast<uint16_t>(columns.size());
  RowSet* rs = RS_New();
  if (!rs) return nullptr;
  if (RS_Init(rs, count) != ERR_SUCCESS) {
    RS_Destroy(rs);
    return nullptr;
  }
  for (uint16_t k = 0; k < count; ++k) {
    rs->columns[k].type = columns[k].kind;
    rs->columns[k].width = columns[k].width;
  }
  rs->columnCount = count;
  if (RS_AllocRows(rs, static_cast<uint16_t>(rows)) != ERR_SUCCESS) {
    RS_Destroy(rs);
    return nullptr;
  }
  rs->rowCount = static_cast<uint16_t>(rows);
  return rs;
}

// Sets the cells of column col from parameter c's values, NULL where it has none.
ErrorCode FillParamColumn(const Stmt* stmt, const ParamColumn& c, uint32_t rows,
                          RowSetColumn& col) {
  for (uint32_t r = 0; r < rows; ++r) {
    col.indicators[r] = -1;
    if (!c.bound) continue;
    ParamValue v;
    ErrorCode rc = ValueOf(stmt->paramBinds[c.index], r, rows > 1, &v);
    if (rc != ERR_SUCCESS) return rc;
    char text[24];
    BigIntAsText(stmt->paramBinds[c.index].cType, &v, text);
    if (v.isNull || !v.data) continue;
    uint8_t* cell = col.data + static_cast<uint64_t>(r) * col.width;
    const ParamBind& b = stmt->paramBinds[c.index];
    if (HexForBinary(b)) {
      const uint32_t n = static_cast<uint32_t>(v.length / 2);
      if (c.kind == CT_VARBIN4) std::memcpy(cell, &n, sizeof n);
      HexToBytes(v.data, v.length, c.kind == CT_VARBIN4 ? cell + 4 : cell);
    } else if (c.kind == CT_VARBIN4) {
      uint32_t n = static_cast<uint32_t>(v.length);
      std::memcpy(cell, &n, sizeof n);
      std::memcpy(cell + 4, v.data, n);
    } else {
      ParamCopyCell(stmt->paramBinds[c.index].cType, cell, col.width, v.data, v.length);
    }
    col.indicators[r] = 0;
  }
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode ParamBuildRowSet(Stmt* stmt, RowSet** out) {
  *out = nullptr;
  const uint32_t rows = stmt->paramRows ? stmt->paramRows : 1;
  if (rows > kMaxParamRows) return ERR_S1107;
  std::vector<ParamColumn> columns;
  ErrorCode rc = InputColumns(stmt, rows, &columns);
  if (rc != ERR_SUCCESS) return rc;
  if (columns.empty()) return ERR_SUCCESS;
  const uint16_t count = static_cast<uint16_t>(columns.size());

  // Sized whole in 64 bits before anything is allocated.
  uint64_t total = 0;
  for (uint16_t k = 0; k < count; ++k)
    total += (static_cast<uint64_t>(columns[k].width) + sizeof(int16_t)) * rows + 1;
  if (total > kRowSetMaxBytes) return ERR_S1001;

  RowSet* rs = NewParamRowSet(columns, rows);
  if (!rs) return ERR_S1001;
  for (uint16_t k = 0; k < count; ++k) {
    rc = FillParamColumn(stmt, columns[k], rows, rs->columns[k]);
    if (rc != ERR_SUCCESS) {
      RS_Destroy(rs);
      return rc;
    }
  }
  *out = rs;
  return ERR_SUCCESS;
}

int16_t ParamReadOutputs(Stmt* stmt) {
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->Fetch) return StmtFail(stmt, ERR_IM001);
  if (stmt->fetchBlock) RS_Destroy(stmt->fetchBlock);
  stmt->fetchBlock = nullptr;
  stmt->nextRow = 0;
  RowSet* block = RS_New();
  if (!block) return StmtFail(stmt, ERR_S1001);
  ErrorCode rc = ops->Fetch(stmt->cursor, 0, block);
  if (rc != ERR_SUCCESS) {
    RS_Destroy(block);
    return StmtFailServer(stmt, rc);
  }
  StmtClearLeftover(stmt);
  const uint16_t n = static_cast<uint16_t>(
      stmt->paramCount < stmt->paramBindCount ? stmt->paramCount : stmt->paramBindCount);
  int16_t answer = kRcSuccess;
  uint16_t column = 0;
  for (uint16_t i = 0; i < n && answer == kRcSuccess; ++i) {
    int16_t d = DirectionOf(stmt, i, true);
    if (d != PB_OUTPUT && d != PB_INPUT_OUTPUT) continue;
    ++column;
    if (!IsBound(stmt, i)) continue;
    const ParamBind& b = stmt->paramBinds[i];
    ColumnTarget target{};
    target.column = column;
    target.cType = b.cType == SQL_C_DEFAULT ? DefaultCType(b.sqlType) : b.cType;
    target.sqlType = b.sqlType;
    target.scale = b.scale;
    target.value = b.data;
    target.bufferLength = b.bufferLength;
    target.indicator = b.indicator;
    answer = GetColumn(stmt, 0, target, block, nullptr);
  }
  // The output row is no result row: the next SQLFetch asks the server afresh.
  RS_Destroy(block);
  StmtClearLeftover(stmt);
  return answer;
}

}  // namespace vtr
