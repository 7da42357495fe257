// sybc_params.cpp - Sybase parameter values: the values of a dynamic execute, a cursor open
// or a procedure call handed to the server with ct_param (sybc_BindParams), and the output
// parameters of a call.
//
// Values are bound, never written into any text. Each value keeps its own datatype: numbers
// as numbers (a value outside the range of the datatype it travels as answers 58, never
// wraps), texts and bytes with their lengths, dates and timestamps as datetimes the library
// converts from the text the server reads ("yyyy/mm/dd hh:mm:ss:mmm"), times as that text.
// A text for a money or number parameter the server described is converted to that type
// first, and so is a text bound as SQL_NUMERIC or SQL_DECIMAL (to a numeric of its own digits).
// What a value needs (converted bytes, a text) lives in the store until the command is sent.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_driver.h"
#include "drivers/tsql/tsql_escape.h"
#include "util/log.h"

namespace vtr {

namespace {

constexpr CS_INT kIllegalType = -9999;

// ODBC C types of the bindings.
enum : int32_t {
  kCSignedTinyint = -26,
  kCTinyint = -6,
  kCBit = -7,
  kCSignedLong = -16,
  kCLong = 4,
  kCSignedShort = -15,
  kCShort = 5,
  kCBinary = -2,
  kCFloat = 7,
  kCDouble = 8,
  kCDate = 9,
  kCTime = 10,
  kCTimestamp = 11,
};
// The SQL types of a decimal number; a numeric holds at most 38 digits.
enum : int32_t { kSqlNumeric = 2, kSqlDecimal = 3 };
constexpr int kMaxNumericPrecision = 38;

template <typename T>
T Read(const uint8_t* cell) {
  T v;
  std::memcpy(&v, cell, sizeof v);
  return v;
}

// The library's datatype a storage type travels as, kIllegalType for none.
CS_INT DatatypeOf(int32_t colType) {
  switch (colType) {
    case CT_CHAR:
    case CT_CSTRING:
    case CT_VARCHAR2:
    case CT_TIME: return CS_CHAR_TYPE;  // a time travels as its text
    case CT_UTINYINT: return CS_BIT_TYPE;
    case CT_TINYINT:
    case CT_BIT: return CS_TINYINT_TYPE;
    case CT_SMALLINT:
    case CT_USMALLINT: return CS_SMALLINT_TYPE;
    case CT_INTEGER:
    case CT_UINTEGER: return CS_INT_TYPE;
    case CT_REAL: return CS_REAL_TYPE;
    case CT_DOUBLE: return CS_FLOAT_TYPE;
    case CT_DATE:
    case CT_TIMESTAMP: return CS_DATETIME_TYPE;  // from its text (DateTime)
    case CT_BINARY:
    case CT_VARBIN2: return CS_BINARY_TYPE;
    case CT_LONGTEXT:
    case CT_VARCHAR4: return CS_TEXT_TYPE;
    case CT_LONGBINARY:
    case CT_VARBIN4: return CS_IMAGE_TYPE;
    default:
      LOGMSG(LOG_ERROR, "CTypeToDBType: illegal bind type (%d)", static_cast<int>(colType));
      return kIllegalType;
  }
}

// The storage type an output parameter of C type cType comes back as.
int32_t ColTypeOf(int32_t cType) {
  switch (cType) {
    case kSybCUnsignedLong: return CT_UINTEGER;
    case kSybCUnsignedTinyint: return CT_BIT;
    case kCSignedTinyint:
    case kCTinyint: return CT_TINYINT;
    case kCBit: return CT_UTINYINT;
    case kSybCUnsignedShort: return CT_USMALLINT;
    case kCSignedLong:
    case kCLong: return CT_INTEGER;
    case kCSignedShort:
    case kCShort: return CT_SMALLINT;
    case kCBinary: return CT_BINARY;
    case kCFloat: return CT_REAL;
    case kCDouble: return CT_DOUBLE;
    case kCDate:
    case kCTime:
    case kCTimestamp: return CT_TIMESTAMP;
    default: return CT_CHAR;
  }
}

bool IsMoneyOrNumber(CS_INT datatype) {
  return datatype == CS_MONEY_TYPE || datatype == CS_MONEY4_TYPE ||
         datatype == CS_NUMERIC_TYPE || datatype == CS_DECIMAL_TYPE;
}

// A value of the bound form, stored for the command.
struct Value {
  const void* data = nullptr;
  CS_INT length = 0;
  CS_SMALLINT indicator = 0;
};

Value Stored(SybcParamStore& store, std::string bytes) {
  store.values.push_back(std::move(bytes));
  const std::string& s = store.values.back();
  return Value{s.data(), static_cast<CS_INT>(s.size()), 0};
}

template <typename T>
Value StoredNumber(SybcParamStore& store, T v) {
  return Stored(store, std::string(reinterpret_cast<const char*>(&v), sizeof v));
}

ErrorCode NumberFormatOf(const char* text, size_t n, CS_DATAFMT* fmt);

// A text for a money or number parameter, converted to the described type. A text that is no
// such number is the application's value in error (22005), one of more digits than the type
// holds out of range (22003), as where the server described no number and the text's own
// digits are read; a general error used to hide both.
ErrorCode Convert(const CS_DATAFMT& described, const char* text, size_t n, CS_DATAFMT* fmt,
                  SybcParamStore& store, Value* out) {
  CS_DATAFMT src{};
  src.datatype = CS_CHAR_TYPE;
  src.maxlength = static_cast<CS_INT>(n);
  CS_DATAFMT dst{};
  dst.datatype = described.datatype;
  dst.precision = described.precision;
  dst.scale = described.scale;
  switch (described.datatype) {
    case CS_MONEY_TYPE: dst.maxlength = sizeof(CS_MONEY); break;
    case CS_MONEY4_TYPE: dst.maxlength = sizeof(CS_MONEY4); break;
    default: dst.maxlength = sizeof(CS_NUMERIC); break;
  }
  std::string bytes(static_cast<size_t>(dst.maxlength), '\0');
  std::string source(text, n);
  CS_INT got = 0;
  if (cs_convert(sybc_State().context, &src, source.data(), &dst, bytes.data(), &got) !=
      CS_SUCCEED) {
    LOGMSG(LOG_DEBUG, "cti_convert: ct_convert() failed.");
    // A number of more digits than the type holds is out of range; anything else no number.
    CS_DATAFMT own{};
    return NumberFormatOf(text, n, &own) == ERR_22005 ? ERR_22005 : ERR_22003;
  }
  fmt->datatype = dst.datatype;
  fmt->maxlength = dst.maxlength;
  fmt->precision = dst.precision;
  fmt->scale = dst.scale;
  *out = Stored(store, std::move(bytes));
  out->length = got;
  return ERR_SUCCESS;
}

// The number format of a text bound as SQL_NUMERIC or SQL_DECIMAL: the precision and scale
// of its own digits, so that it travels as a number (compared as one) with nothing rounded
// away. 22005 for a text that is no decimal number, 22003 for more digits than a numeric
// holds. Sent as its text, "where a = ?" compared the text with the column's numbers.
ErrorCode NumberFormatOf(const char* text, size_t n, CS_DATAFMT* fmt) {
  size_t at = 0;
  while (at < n && text[at] == ' ') ++at;
  if (at < n && (text[at] == '-' || text[at] == '+')) ++at;
  int digits = 0, scale = 0;
  bool point = false, any = false;
  for (; at < n && text[at] != ' '; ++at) {
    if (text[at] == '.' && !point) {
      point = true;
    } else if (text[at] >= '0' && text[at] <= '9') {
      any = true;
      if (point) ++scale;
      if (digits > 0 || text[at] != '0' || point) ++digits;
    } else {
      return ERR_22005;
    }
  }
  while (at < n && text[at] == ' ') ++at;
  if (at != n || !any) return ERR_22005;
  if (digits < scale) digits = scale;
  if (digits > kMaxNumericPrecision) return ERR_22003;
  fmt->datatype = CS_NUMERIC_TYPE;
  fmt->precision = digits > 0 ? digits : 1;
  fmt->scale = scale;
  return ERR_SUCCESS;
}

// For a text cell bound as SQL_NUMERIC or SQL_DECIMAL where the server described no money or
// number type: *numeric set and *number the numeric format of the text's own digits.
ErrorCode BoundNumber(const RowSetColumn& col, const uint8_t* cell, const ParamBinding* b,
                      const CS_DATAFMT* described, CS_DATAFMT* number, bool* numeric) {
  *numeric = false;
  if ((described != nullptr && IsMoneyOrNumber(described->datatype)) || b == nullptr ||
      (b->sqlType != kSqlNumeric && b->sqlType != kSqlDecimal) ||
      (col.type != CT_CHAR && col.type != CT_CSTRING && col.type != CT_VARCHAR2))
    return ERR_SUCCESS;
  const bool prefixed = col.type == CT_VARCHAR2;
  const char* s = reinterpret_cast<const char*>(prefixed ? cell + 2 : cell);
  const size_t n = prefixed ? RS_ReadPrefix(cell, 2) : strnlen(s, col.width);
  if (prefixed && (col.width < 2 || n > col.width - 2)) return ERR_S1009;
  const ErrorCode rc = NumberFormatOf(s, n, number);
  *numeric = rc == ERR_SUCCESS;
  return rc;
}

// A date or timestamp written as the server reads it, converted by the library to a
// datetime: bound as text, it would be compared as text.
ErrorCode DateTime(const char* text, CS_DATAFMT* fmt, SybcParamStore& store, Value* out) {
  CS_DATAFMT src{};
  src.datatype = CS_CHAR_TYPE;
  src.maxlength = static_cast<CS_INT>(std::strlen(text));
  CS_DATAFMT dst{};
  dst.datatype = CS_DATETIME_TYPE;
  dst.maxlength = sizeof(CS_DATETIME);
  CS_DATETIME value{};
  CS_INT got = 0;
  if (cs_convert(sybc_State().context, &src, const_cast<char*>(text), &dst, &value, &got) !=
      CS_SUCCEED)
    return ERR_22008;
  fmt->datatype = CS_DATETIME_TYPE;
  fmt->maxlength = sizeof value;
  *out = StoredNumber(store, value);
  return ERR_SUCCESS;
}

// The value of column k of row 0 in its bound form; fmt->datatype set.
ErrorCode InValue(const RowSet& params, uint16_t k, const ParamBinding* b,
                  const CS_DATAFMT* described, CS_DATAFMT* fmt, SybcParamStore& store,
                  Value* out) {
  const RowSetColumn& col = params.columns[k];
  fmt->datatype = DatatypeOf(col.type);
  if (fmt->datatype == kIllegalType) return ERR_S1000;
  if (RS_IsNull(&params, 0, k)) {
    *out = Value{nullptr, 0, -1};
    return ERR_SUCCESS;
  }
  const uint8_t* cell = RS_Cell(&params, 0, k);
  if (cell == nullptr) return ERR_07001;
  const int32_t cType = b != nullptr ? b->cType : 0;
  CS_DATAFMT number{};  // a text bound as a decimal number, by its own digits
  bool numeric = false;
  if (ErrorCode rc = BoundNumber(col, cell, b, described, &number, &numeric); rc != ERR_SUCCESS)
    return rc;
  if (numeric) described = &number;
  const bool convert = described != nullptr && IsMoneyOrNumber(described->datatype);
  switch (col.type) {
    case CT_CHAR:
    case CT_CSTRING: {
      const char* s = reinterpret_cast<const char*>(cell);
      const size_t n = strnlen(s, col.width);
      if (convert) return Convert(*described, s, n, fmt, store, out);
      *out = Stored(store, std::string(s, n));
      return ERR_SUCCESS;
    }
    case CT_VARCHAR2:
    case CT_VARBIN2: {
      const uint32_t n = RS_ReadPrefix(cell, 2);
      if (col.width < 2 || n > col.width - 2) return ERR_S1009;
      const char* s = reinterpret_cast<const char*>(cell + 2);
      if (convert && col.type == CT_VARCHAR2) return Convert(*described, s, n, fmt, store, out);
      *out = Stored(store, std::string(s, n));
      return ERR_SUCCESS;
    }
    case CT_BINARY:
      *out = Stored(store, std::string(reinterpret_cast<const char*>(cell), col.width));
      return ERR_SUCCESS;
    case CT_UTINYINT:
      *out = StoredNumber<uint8_t>(store, cell[0] != 0 ? 1 : 0);
      return ERR_SUCCESS;
    case CT_TINYINT: {
      // tinyint holds 0 to 255: a signed byte below 0 does not fit.
      if (cType != kSybCUnsignedTinyint && static_cast<int8_t>(cell[0]) < 0) return ERR_22003;
      *out = StoredNumber<uint8_t>(store, cell[0]);
      return ERR_SUCCESS;
    }
    case CT_BIT: *out = StoredNumber<uint8_t>(store, cell[0]); return ERR_SUCCESS;
    case CT_SMALLINT:
    case CT_USMALLINT: {
      const bool unsignedValue = col.type == CT_USMALLINT || cType == kSybCUnsignedShort;
      const uint16_t raw = Read<uint16_t>(cell);
      if (unsignedValue && raw > std::numeric_limits<int16_t>::max()) return ERR_22003;
      *out = StoredNumber<int16_t>(store, static_cast<int16_t>(raw));
      return ERR_SUCCESS;
    }
    case CT_INTEGER:
    case CT_UINTEGER: {
      const bool unsignedValue = col.type == CT_UINTEGER || cType == kSybCUnsignedLong;
      const uint32_t raw = Read<uint32_t>(cell);
      if (unsignedValue && raw > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return ERR_22003;
      *out = StoredNumber<int32_t>(store, static_cast<int32_t>(raw));
      return ERR_SUCCESS;
    }
    case CT_REAL: *out = StoredNumber<float>(store, Read<float>(cell)); return ERR_SUCCESS;
    case CT_DOUBLE: *out = StoredNumber<double>(store, Read<double>(cell)); return ERR_SUCCESS;
    case CT_DATE:
    case CT_TIMESTAMP: {
      std::string text;
      const ErrorCode rc = syb_DateTimeText(col.type, cell, &text);
      return rc == ERR_SUCCESS ? DateTime(text.c_str(), fmt, store, out) : rc;
    }
    case CT_TIME: {
      const auto t = Read<RsTime>(cell);
      char text[24];  // three 16-bit fields
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      *out = Stored(store, text);
      return ERR_SUCCESS;
    }
    default:
      return ERR_S1000;  // long cells never come as parameter values
  }
}

ErrorCode BindIn(SybcCursor* c, CS_DATAFMT* fmt, uint16_t column, const ParamBinding* b,
                 const CS_DATAFMT* described, SybcParamStore& store) {
  const RowSet* params = c->skel.params;
  if (params == nullptr || column >= params->columnCount || params->rowsAllocated == 0) {
    LOGMSG(LOG_WARNING, "execute without prior parameters set");
    return ERR_07001;
  }
  Value v;
  ErrorCode rc = InValue(*params, column, b, described, fmt, store, &v);
  if (rc != ERR_SUCCESS) return rc;
  if (fmt->maxlength == 0) fmt->maxlength = v.length;
  if (ct_param(c->cmd, fmt, const_cast<void*>(v.data), v.length, v.indicator) != CS_SUCCEED) {
    LOGMSG(LOG_DEBUG, "cti_BindInParam: ct_param() failed.");
    return ERR_S1000;
  }
  return ERR_SUCCESS;
}

ErrorCode BindOut(SybcCursor* c, CS_DATAFMT* fmt, int32_t cType) {
  fmt->datatype = DatatypeOf(ColTypeOf(cType));
  if (fmt->datatype == kIllegalType) return ERR_S1000;
  fmt->maxlength = std::numeric_limits<int32_t>::max();
  return ct_param(c->cmd, fmt, nullptr, 0, -1) == CS_SUCCEED ? ERR_SUCCESS : ERR_S1000;
}

}  // namespace

ErrorCode sybc_BindParams(SybcCursor* c, SybcParamStore* store) {
  const StmtText& text = c->prefix.text;
  const bool call = (text.flags & STMT_CALL) != 0;
  const bool returns = (text.flags & SYB_RETURNS_VALUE) != 0;
  const SybBindings& kept = c->bindings;
  const uint32_t n = kept.count > 0 ? kept.count
                                    : (c->skel.params != nullptr ? c->skel.params->columnCount : 0);
  if (n == 0 && text.paramCount > 0) return ERR_07001;
  try {
    uint16_t column = 0;  // inputs and input-outputs take the value columns in turn
    for (uint32_t i = 0; i < n; ++i) {
      if (returns && i == 0) continue;  // the return status is no parameter
      const ParamBinding* b = kept.count > 0 ? &kept.rows[i] : nullptr;
      const int16_t direction = b != nullptr ? b->direction : int16_t{PB_INPUT};
      const CS_DATAFMT* described =
          c->inputs != nullptr && i < c->inputCount ? &c->inputs[i] : nullptr;
      CS_DATAFMT fmt{};
      ErrorCode rc = ERR_SUCCESS;
      switch (direction) {
        case PB_INPUT:
          fmt.status = CS_INPUTVALUE;
          rc = BindIn(c, &fmt, column++, b, described, *store);
          break;
        case PB_INPUT_OUTPUT:
          fmt.status = call ? CS_RETURN : CS_INPUTVALUE;
          rc = BindIn(c, &fmt, column++, b, described, *store);
          break;
        case PB_OUTPUT:
          fmt.status = CS_RETURN;
          rc = BindOut(c, &fmt, b->cType);
          break;
        default:
          break;  // left out
      }
      if (rc != ERR_SUCCESS) return rc;
    }
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

}  // namespace vtr
