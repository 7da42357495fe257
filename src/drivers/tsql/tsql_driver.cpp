// tsql_driver.cpp - the parameter-text builder, kept bindings, message rules, type rows, row
// limit, text size and result descriptions the Transact-SQL drivers share (see
// tsql_driver.h).
#include "drivers/tsql/tsql_driver.h"

#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/datetime.h"
#include "driver/sqlbuild.h"
#include "driver/stmt_options.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

enum : int32_t {
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlTimestamp = 11,
  kSqlVarchar = 12,
  kSqlLongVarchar = -1,
};
constexpr uint32_t kMaxFraction = 999999999;
constexpr int kMaxScale = 38;
constexpr int32_t kEchoOfServerError = 10007;

template <typename T>
T Read(const uint8_t* cell) {
  T v;
  std::memcpy(&v, cell, sizeof v);
  return v;
}

void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  // Room for the longest literal: a double's 309 integer digits, a point and 38 decimals.
  char buffer[400];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out->append(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

void Quoted(std::string* out, std::string_view text) {
  std::string literal;
  SB_QuoteLiteral(text, &literal);  // the cell's text ends at its first zero byte
  out->append(literal);
}

// A text value: quoted for the character and timestamp types and without a binding; for
// NUMERIC and DECIMAL without its commas; unquoted only when it is then a number.
void TextValue(std::string* out, std::string_view text, const ParamBinding* binding) {
  if (binding == nullptr) return Quoted(out, text);
  const int32_t type = binding->sqlType;
  if (type == kSqlChar || type == kSqlTimestamp || type == kSqlVarchar || type == kSqlLongVarchar)
    return Quoted(out, text);
  std::string plain(text);
  if (type == kSqlNumeric || type == kSqlDecimal) std::erase(plain, ',');
  if (SB_IsNumber(plain.c_str())) {
    out->append(plain);
  } else {
    Quoted(out, text);
  }
}

ErrorCode FloatValue(std::string* out, double v, bool isDouble, const ParamBinding* binding) {
  if (!std::isfinite(v)) return ERR_22003;
  if (binding != nullptr && (binding->sqlType == kSqlNumeric || binding->sqlType == kSqlDecimal)) {
    int scale = binding->scale > kMaxScale ? kMaxScale : binding->scale;
    Append(out, "%.*f", scale, v);
    return ERR_SUCCESS;
  }
  // The shortest text that reads back as the same double (a REAL's as the same float): the
  // server converts the number the application bound, not the binary digits past it.
  char text[32];
  const auto r = isDouble ? std::to_chars(text, text + sizeof text, v)
                          : std::to_chars(text, text + sizeof text, static_cast<float>(v));
  if (r.ec != std::errc()) return ERR_22003;
  out->append(text, r.ptr);
  return ERR_SUCCESS;
}

void Hex(std::string* out, const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("0x");
  for (size_t i = 0; i < n; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
  }
}

// One parameter value (column k of row 0) as a literal.
ErrorCode Literal(std::string* out, const RowSet& params, uint16_t k, const ParamBinding* b) {
  const RowSetColumn& c = params.columns[k];
  if (RS_IsNull(&params, 0, k)) {
    out->append("NULL");
    return ERR_SUCCESS;
  }
  const uint8_t* cell = RS_Cell(&params, 0, k);
  if (cell == nullptr) return ERR_07001;
  switch (c.type) {
    case CT_CHAR:
    case CT_CSTRING: {
      size_t n = strnlen(reinterpret_cast<const char*>(cell), c.width);
      TextValue(out, std::string_view(reinterpret_cast<const char*>(cell), n), b);
      return ERR_SUCCESS;
    }
    case CT_VARCHAR2: {
      uint32_t n = RS_ReadPrefix(cell, 2);
      if (c.width < 2 || n > c.width - 2) return ERR_S1009;
      TextValue(out, std::string_view(reinterpret_cast<const char*>(cell + 2), n), b);
      return ERR_SUCCESS;
    }
    case CT_UTINYINT: out->append(cell[0] != 0 ? "1" : "0"); return ERR_SUCCESS;
    // An unsigned C type comes in the signed cell of its size: its binding says how to read it.
    case CT_TINYINT:
      if (b != nullptr && b->cType == kSybCUnsignedTinyint) {
        Append(out, "%u", cell[0]);
      } else {
        Append(out, "%d", static_cast<int8_t>(cell[0]));
      }
      return ERR_SUCCESS;
    case CT_SMALLINT:
      if (b != nullptr && b->cType == kSybCUnsignedShort) {
        Append(out, "%u", Read<uint16_t>(cell));
      } else {
        Append(out, "%d", Read<int16_t>(cell));
      }
      return ERR_SUCCESS;
    case CT_INTEGER:
      if (b != nullptr && b->cType == kSybCUnsignedLong) {
        Append(out, "%" PRIu32, Read<uint32_t>(cell));
      } else {
        Append(out, "%" PRId32, Read<int32_t>(cell));
      }
      return ERR_SUCCESS;
    case CT_BIT: Append(out, "%u", cell[0]); return ERR_SUCCESS;
    case CT_USMALLINT: Append(out, "%u", Read<uint16_t>(cell)); return ERR_SUCCESS;
    case CT_UINTEGER: Append(out, "%" PRIu32, Read<uint32_t>(cell)); return ERR_SUCCESS;
    case CT_REAL: return FloatValue(out, Read<float>(cell), false, b);
    case CT_DOUBLE: return FloatValue(out, Read<double>(cell), true, b);
    case CT_DATE:
    case CT_TIME:
    case CT_TIMESTAMP: {
      std::string text;
      ErrorCode rc = syb_DateTimeText(c.type, cell, &text);
      if (rc == ERR_SUCCESS) Quoted(out, text);
      return rc;
    }
    case CT_BINARY: Hex(out, cell, c.width); return ERR_SUCCESS;
    case CT_VARBIN2: {
      uint32_t n = RS_ReadPrefix(cell, 2);
      if (c.width < 2 || n > c.width - 2) return ERR_S1009;
      Hex(out, cell + 2, n);
      return ERR_SUCCESS;
    }
    // Bytes of varying length, among them the empty ones (0x, the empty binary), and long
    // values.
    case CT_VARBIN4: {
      uint32_t n = RS_ReadPrefix(cell, 4);
      if (c.width < 4 || n > c.width - 4) return ERR_S1009;
      Hex(out, cell + 4, n);
      return ERR_SUCCESS;
    }
    case CT_LONGBINARY:
    case CT_LONGTEXT: {
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      if (lc.length > 0 && lc.data == nullptr) return ERR_S1009;
      if (c.type == CT_LONGBINARY) {
        Hex(out, reinterpret_cast<const uint8_t*>(lc.data), lc.length);
      } else {
        TextValue(out, std::string_view(lc.data ? lc.data : "", lc.length), b);
      }
      return ERR_SUCCESS;
    }
    default:
      return ERR_S1C00;
  }
}

}  // namespace

ErrorCode syb_DateTimeText(int32_t colType, const uint8_t* cell, std::string* out) {
  out->clear();
  if (colType == CT_DATE) {
    const auto d = Read<RsDate>(cell);
    if (d.year < 1 || !ut_ValidDate(d.year, d.month, d.day)) return ERR_22008;
    Append(out, "%04d/%02u/%02u", d.year, d.month, d.day);
    return ERR_SUCCESS;
  }
  if (colType == CT_TIME) {
    // A time of day: the server stores it on 1900-01-01.
    const auto t = Read<RsTime>(cell);
    if (!ut_ValidTime(t.hour, t.minute, t.second)) return ERR_22008;
    Append(out, "%02u:%02u:%02u", t.hour, t.minute, t.second);
    return ERR_SUCCESS;
  }
  if (colType != CT_TIMESTAMP) return ERR_S1C00;
  const auto t = Read<RsTimestamp>(cell);
  if (t.fraction > kMaxFraction || t.year < 1 || !ut_ValidDate(t.year, t.month, t.day) ||
      !ut_ValidTime(t.hour, t.minute, t.second))
    return ERR_22008;
  Append(out, "%04d/%02u/%02u %02u:%02u:%02u:%03u", t.year, t.month, t.day, t.hour, t.minute,
         t.second, t.fraction / 1000000u);
  return ERR_SUCCESS;
}

ErrorCode syb_BuildParamText(const StmtText& text, const RowSet* params,
                             const ParamBinding* bindings, uint16_t bindingCount,
                             std::string* out) {
  if (out == nullptr || text.nativeText == nullptr) return ERR_S1009;
  out->clear();
  const std::string_view sql(text.nativeText);
  if (text.markerCount == 0) {
    out->assign(sql);
    return ERR_SUCCESS;
  }
  // A call's result marker is parameter 1 and stands nowhere in the text.
  const uint32_t first = text.paramCount > text.markerCount ? text.paramCount - text.markerCount : 0;
  if (params == nullptr || params->columnCount < text.paramCount || params->rowsAllocated == 0)
    return ERR_07001;
  try {
    size_t at = 0;
    for (uint32_t m = 0; m < text.markerCount; ++m) {
      const size_t offset = text.markerOffsets[m];
      if (offset < at || !ESC_IsMarkerAt(&text, offset)) return ERR_37000;
      out->append(sql.substr(at, offset - at));
      const uint32_t k = first + m;
      const ParamBinding* b = (bindings != nullptr && k < bindingCount) ? &bindings[k] : nullptr;
      ErrorCode rc = Literal(out, *params, static_cast<uint16_t>(k), b);
      if (rc != ERR_SUCCESS) return rc;
      at = offset + 1;
    }
    out->append(sql.substr(at));
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

ErrorCode syb_KeepBindings(SybBindings* kept, uint16_t count, const ParamBinding* rows) {
  if (kept == nullptr) return ERR_S1009;
  ParamBinding* copy = nullptr;
  if (count > 0 && rows != nullptr) {
    copy = static_cast<ParamBinding*>(ut_TryCalloc(count, sizeof(ParamBinding)));
    if (copy == nullptr) return ERR_S1001;
    std::memcpy(copy, rows, count * sizeof(ParamBinding));
  }
  ut_Free(kept->rows);
  kept->rows = copy;
  kept->count = copy != nullptr ? count : 0;
  return ERR_SUCCESS;
}

void syb_FreeBindings(SybBindings* kept) {
  if (kept == nullptr) return;
  ut_Free(kept->rows);
  *kept = SybBindings{};
}

namespace {

// The classes of the server's and the libraries' message numbers; any other is S1000.
constexpr NativeState kTsqlStates[] = {
    {102, ERR_37000},    // incorrect syntax
    {105, ERR_37000},    // unclosed quotation mark
    {113, ERR_37000},    // missing end of comment
    {156, ERR_37000},    // incorrect syntax near a keyword
    {229, ERR_37000},    // permission denied on an object
    {230, ERR_37000},    // permission denied on a column
    {262, ERR_37000},    // permission denied in the database
    {2812, ERR_37000},   // no such stored procedure (a statement whose first word is none)
    {2715, ERR_37000},   // no such data type
    {207, ERR_S0022},    // invalid column name
    {208, ERR_S0002},    // invalid object name
    {515, ERR_23000},    // NULL into a column that allows none
    {547, ERR_23000},    // a constraint
    {2601, ERR_23000},   // duplicate key in a unique index
    {2627, ERR_23000},   // PRIMARY KEY or UNIQUE violation
    {245, ERR_22005},    // conversion failed
    {257, ERR_22005},    // implicit conversion not allowed
    {8114, ERR_22005},   // error converting data type
    {220, ERR_22003},    // arithmetic overflow
    {232, ERR_22003},    // arithmetic overflow
    {8115, ERR_22003},   // arithmetic overflow converting an expression
    {8152, ERR_22001},   // string or binary data would be truncated
    {241, ERR_22008},    // datetime from a character string (Sybase's loss of scale: 22003)
    {242, ERR_22008},    // datetime out of range
    {4002, ERR_28000},   // login failed
    {18456, ERR_28000},  // login failed
    {1205, ERR_40001},   // deadlock victim
    {3998, ERR_40001},   // the transaction was rolled back by the server
    {1222, ERR_40001},   // lock request time-out
    {10024, ERR_40001},  // the library's time-out (a lock wait past the query time-out)
    {10005, ERR_08S01},  // the connection is dead
    {20006, ERR_08S01},  // write to the server failed
    {20047, ERR_08S01},  // the connection is dead
};

// Appends {text cut at kSybMessageText, number, its class}, whatever the list's keep flag says.
bool PostMessage(ErrorList* list, int32_t number, const char* text) {
  if (list == nullptr || number == 0) return false;
  // Sybase's 241 is a loss of scale (a number, 22003); SQL Server's a datetime text (22008).
  const bool scale = number == 241 && text != nullptr && std::strncmp(text, "Scale error", 11) == 0;
  ErrorRecord* record = ERR_New(scale ? ERR_22003 : ERR_StateOf(kTsqlStates, number, ERR_S1000));
  if (record == nullptr) return false;
  record->nativeCode = number;
  const char* t = text != nullptr ? text : "";
  size_t n = strnlen(t, kSybMessageText);
  if (n >= ERR_TextLimit()) n = ERR_TextLimit() - 1;
  std::memcpy(record->text, t, n);
  record->text[n] = '\0';
  const int32_t keep = list->keep;
  list->keep = 1;
  ERR_Append(list, record);
  list->keep = keep;
  return true;
}

}  // namespace

bool syb_PostServerMessage(ErrorList* list, int32_t* errorMark, int32_t number, int severity,
                           const char* text) {
  if (severity <= 0) return false;
  if (severity > 10 && errorMark != nullptr) *errorMark = 1;
  return PostMessage(list, number, text);
}

bool syb_PostLibraryError(ErrorList* list, int32_t number, const char* text) {
  if (number == kEchoOfServerError) return false;
  return PostMessage(list, number, text);
}

std::span<const ColumnDescriptor> syb_TypeInfoColumns() {
  static const std::array<ColumnDescriptor, kSybTypeInfoColumns> columns = [] {
    std::array<ColumnDescriptor, kSybTypeInfoColumns> c{};
    struct Spec {
      const char* name;
      uint32_t width;  // 0: SMALLINT, 4: INTEGER for PRECISION
    };
    const Spec specs[kSybTypeInfoColumns] = {
        {"TYPE_NAME", 16},      {"DATA_TYPE", 0},     {"PRECISION", 4},
        {"LITERAL_PREFIX", 2},  {"LITERAL_SUFFIX", 2}, {"CREATE_PARAMS", 32},
        {"NULLABLE", 0},        {"CASE_SENSITIVE", 0}, {"SEARCHABLE", 0},
        {"UNSIGNED_ATTRIBUTE", 0}, {"MONEY", 0},       {"AUTO_INCREMENT", 0},
        {"LOCAL_TYPE_NAME", 16},
    };
    for (uint16_t i = 0; i < kSybTypeInfoColumns; ++i) {
      ColumnDescriptor& d = c[i];
      RS_SetColumnName(&d, specs[i].name);
      d.nativeType = -9999;
      d.nullable = 0;
      d.scale = 0;
      if (i == 2) {
        d.sqlType = 4, d.precision = 10, d.displaySize = 11, d.storageType = CT_INTEGER;
        d.storageWidth = 4;
      } else if (specs[i].width == 0) {
        d.sqlType = 5, d.precision = 5, d.displaySize = 6, d.storageType = CT_SMALLINT;
        d.storageWidth = 2;
      } else {
        d.sqlType = 12, d.precision = specs[i].width, d.displaySize = specs[i].width;
        d.storageType = CT_CSTRING, d.storageWidth = specs[i].width;
      }
    }
    return c;
  }();
  return columns;
}

ErrorCode syb_SetTypeInfoText(RowSet* rows, uint16_t row, uint16_t column, const char* text) {
  return RS_SetString(rows, row, column,
                      (text == nullptr || text == TI_NULL_TEXT) ? RS_NullText : text);
}

ErrorCode syb_SetTypeInfoInt(RowSet* rows, uint16_t row, uint16_t column, int32_t value) {
  return RS_SetIntZeroNull(rows, row, column, value == TI_NULL ? 0 : value);
}

ErrorCode syb_FetchTypeInfo(const TypeInfoTable& table, TypeInfoCursor* cursor,
                            uint16_t maximum, RowSet* rows) {
  if (cursor == nullptr || rows == nullptr) return ERR_S1009;
  *rows = RowSet{};
  if (maximum == 0) return ERR_SUCCESS;
  const std::span<const ColumnDescriptor> columns = syb_TypeInfoColumns();
  ErrorCode rc = RS_FromColDescs(columns.data(), kSybTypeInfoColumns, maximum, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return rc;
  }
  uint16_t built = 0;
  for (; built < maximum && rc == ERR_SUCCESS; ++built) {
    const TypeInfoRow* t = TI_NextRow(table, cursor);
    if (t == nullptr) break;
    const char* texts[] = {t->typeName, t->literalPrefix, t->literalSuffix, t->createParams,
                           t->localTypeName};
    const uint16_t textColumns[] = {0, 3, 4, 5, 12};
    const int32_t numbers[] = {t->dataType,      t->precision,         t->nullable,
                               t->caseSensitive, t->searchable,        t->unsignedAttribute,
                               t->money,         t->autoIncrement};
    const uint16_t numberColumns[] = {1, 2, 6, 7, 8, 9, 10, 11};
    for (size_t i = 0; i < std::size(texts) && rc == ERR_SUCCESS; ++i)
      rc = syb_SetTypeInfoText(rows, built, textColumns[i], texts[i]);
    for (size_t i = 0; i < std::size(numbers) && rc == ERR_SUCCESS; ++i)
      rc = syb_SetTypeInfoInt(rows, built, numberColumns[i], numbers[i]);
    if (rc != ERR_SUCCESS) break;
  }
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return rc;
  }
  rows->rowCount = built;
  return ERR_SUCCESS;
}

uint16_t syb_RowsAllowed(uint32_t limit, uint32_t delivered, uint16_t asked) {
  if (limit == 0) return asked;
  if (delivered >= limit) return 0;
  const uint32_t left = limit - delivered;
  return left < asked ? static_cast<uint16_t>(left) : asked;
}

std::string syb_TextSizeCommand() {
  return "set textsize " + std::to_string(kSybTextSize);
}

ErrorCode syb_CheckLongValue(size_t length) {
  if (length <= kRsLongCellMax) return ERR_SUCCESS;
  VTR_BOUND("cell.long_value_cut");
  return ERR_S1004;
}

namespace {

const char* const kNull = TI_NULL_TEXT;
const TypeInfoRow kTypeRows[] = {
    {"char", 1, 255, "'", "'", "maxlength", 1, 1, 3, -1, 0, 0, kNull, 0, 0},
    {"varchar", 12, 255, "'", "'", "maxlength", 1, 1, 3, -1, 0, 0, kNull, 0, 0},
    {"text", -1, 63000, "'", "'", kNull, 1, 1, 2, -1, 0, 0, kNull, 0, 0},
    {"bit", -7, 1, kNull, kNull, "", 0, 0, 2, 1, 0, 0, kNull, 0, 0},
    {"tinyint", -6, 3, kNull, kNull, "", 1, 0, 2, 1, 0, 0, kNull, 0, 0},
    {"smallint", 5, 5, kNull, kNull, kNull, 1, 0, 2, 0, 0, 0, kNull, 0, 0},
    {"int", 4, 10, kNull, kNull, kNull, 1, 0, 2, 0, 0, 0, kNull, 0, 0},
    {"real", 7, 7, kNull, kNull, kNull, 1, 0, 2, 0, 0, 0, kNull, 0, 0},
    {"double precision", 6, 15, kNull, kNull, kNull, 1, 0, 2, 0, 0, 0, kNull, 0, 0},
    {"binary", -2, 255, kNull, kNull, "maxlength", 1, 0, 0, 0, 0, 0, kNull, 0, 0},
    {"varbinary", -3, 255, kNull, kNull, "maxlength", 1, 0, 0, 0, 0, 0, kNull, 0, 0},
    {"image", -4, 63000, kNull, kNull, kNull, 1, 0, 2, 0, 0, 0, kNull, 0, 0},
    {"smalldatetime", 11, 16, kNull, kNull, kNull, 1, 0, 2, 0, 0, 0, kNull, 0, 0},
    // A datetime keeps milliseconds (in 1/300 s): 23 characters, 3 digits of fraction, as it
    // is described (an application sizes its timestamp parameters by these).
    {"datetime", 11, 23, kNull, kNull, kNull, 1, 0, 2, 0, 0, 0, kNull, 3, 3},
    {"money", 3, 19, kNull, kNull, kNull, 1, 0, 2, 0, 1, 0, kNull, 0, 0},
    {"smallmoney", 3, 10, kNull, kNull, kNull, 1, 0, 2, 0, 1, 0, kNull, 0, 0},
    {"numeric", 2, 38, kNull, kNull, "precision,scale", 1, 0, 2, 0, 0, 0, kNull, 0, 0},
    {"decimal", 3, 38, kNull, kNull, "precision,scale", 1, 0, 2, 0, 0, 0, kNull, 0, 0},
};
constexpr uint16_t kAllTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
constexpr TypeRowAssign kByType[] = {
    {1, 0},  {-5, 0},  {2, 16}, {3, 17},  {4, 6},   {5, 5},   {6, 8},   {8, 8},  {7, 7},
    {9, 13}, {11, 13}, {12, 1}, {-1, 2},  {-2, 9},  {-3, 10}, {-4, 11}, {-6, 4}, {-7, 3},
};
constexpr OpTableEntry kOpRows[] = {
    {1, 65533, 0x2A31FE}, {-7, 0, 0x2821FE}, {-6, 0, 0x2821FE}, {5, 0, 0x2821FE},
    {4, 0, 0x2821FE},     {7, 0, 0x2821FE},  {8, 0, 0x2821FE},  {-2, 65533, 0x2A3000},
    {11, 0, 0x800},
};

}  // namespace

const TypeInfoTable& syb_TypeInfo() {
  static const TypeInfoTable table{kTypeRows, kAllTypes, kByType, syb_TypeInfoColumns()};
  return table;
}
std::span<const OpTableEntry> syb_OpTable() {
  return kOpRows;
}
std::span<const OptionValueMap> syb_OptionMap() {
  return kOptStandardMap;
}

ErrorCode syb_DescribeResult(SkelCursor* state, int64_t count, SybDescribeColumnFn describe,
                             void* context) {
  syb_FreeResults(state);
  if (count <= 0) return ERR_SUCCESS;
  if (count > UINT16_MAX) return ERR_S1000;
  const auto n = static_cast<uint16_t>(count);
  ColumnDescriptor* d = RS_AllocColDescs(n);
  if (d == nullptr) return ERR_S1001;
  for (uint16_t k = 0; k < n; ++k) {
    if (!describe(context, k, &d[k])) {
      RS_FreeColDescs(d, n);
      return ERR_S1000;
    }
  }
  state->results = d;
  state->resultCount = n;
  return ERR_SUCCESS;
}

void syb_FreeResults(SkelCursor* state) {
  if (state->results != nullptr) RS_FreeColDescs(state->results, state->resultCount);
  state->results = nullptr;
  state->resultCount = 0;
}

void syb_DescribeDateTime(bool small, ColumnDescriptor* d) {
  constexpr uint32_t kTimestampCell = sizeof(RsTimestamp);
  // A datetime used to be described with precision 16 and display size 22, which cuts the
  // last digit of its milliseconds in an application that sizes its buffer by either.
  if (small) {
    RS_SetColumnType(d, kSqlTimestamp, 16, 0, 22, CT_TIMESTAMP, kTimestampCell);
  } else {
    RS_SetColumnType(d, kSqlTimestamp, 23, 3, 23, CT_TIMESTAMP, kTimestampCell);
  }
}

}  // namespace vtr
