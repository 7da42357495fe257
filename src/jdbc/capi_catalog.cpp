// capi_catalog.cpp - the call-interface core's catalog results (the JDBC metadata layouts
// over the ODBC catalog results: a catalog kind per result, its columns renamed and padded,
// the values the ODBC result lacks), information items and messages; see capi.h.
//
// Sound forms kept here:
// - ORDINAL_POSITION of a columns result is counted per table when every column was asked
//   for, else the back end's own (its column 17) when the result has one;
// - CHAR_OCTET_LENGTH is computed from the whole column size (up to 32 bits) in 64 bits;
// - the table types are joined without a fixed buffer, and a list longer than 255
//   characters fails rather than being cut;
// - information items are read into zeroed areas: texts stay terminated, integers are
//   read at their width (pointer-sized items at 8 bytes);
// - a message longer than its buffer comes back cut rather than being dropped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "client/catalog_calls.h"
#include "jdbc/capi_internal.h"

namespace vtr {
namespace {
using namespace capi;

// Longest joined table-type list.
constexpr size_t kMaxTypeList = 255;
// Information texts: 2047 characters and the zero.
constexpr size_t kInfoBytes = 2048;
// Message texts are asked for with this limit.
constexpr SQLSMALLINT kMessageBytes = 250;

char* Copy(const char* text) {
  return CAPI_StrDup(text, std::strlen(text));
}

void Rename(CApiStmt* s, int32_t column, const char* name) {
  if (column < 1 || column > s->descCount) return;
  ColDesc& d = s->descs[column - 1];
  char* copy = Copy(name);
  if (!copy) return;  // the back end's name stays
  CAPI_Free(d.columnName);
  d.columnName = copy;
}

// Column `column` gets the type, precision, scale and nullability of `source` (both from
// 1) and the given name (null: the source's name); only for columns beyond the back end's
// result unless anew is set.
void Like(CApiStmt* s, int32_t column, int32_t source, const char* name, bool anew = false) {
  if (column < 1 || column > s->descCount || source < 1 || source > s->resultCols) return;
  if (!anew && column <= s->resultCols) return;
  const ColDesc& from = s->descs[source - 1];
  ColDesc& to = s->descs[column - 1];
  to.sqlType = from.sqlType;
  to.precision = from.precision;
  to.scale = from.scale;
  to.nullable = from.nullable;
  Rename(s, column, name ? name : (from.columnName ? from.columnName : ""));
}

// ODBC column (from 1) of the current row as text through a zeroed 1024-byte buffer: at
// most 1023 characters, SQL NULL as the empty text; null when it cannot be read.
char* ReadText(CApiStmt* s, int32_t column) {
  if (column < 1 || column > UINT16_MAX) return nullptr;
  auto* buffer = static_cast<char*>(CAPI_Alloc(kCatalogValueBytes));
  if (!buffer) return nullptr;
  SQLLEN indicator = 0;
  SQLRETURN rc = g.api->GetData(s->stmt, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, buffer,
                                static_cast<SQLLEN>(kCatalogValueBytes), &indicator);
  buffer[kCatalogValueBytes - 1] = '\0';
  if (!Ok(rc) && rc != SQL_NO_DATA_FOUND) {
    CAPI_Free(buffer);
    return nullptr;
  }
  if (rc == SQL_NO_DATA_FOUND || indicator == SQL_NULL_DATA) buffer[0] = '\0';
  return buffer;
}

// ODBC column (from 1) of the current row: from the row read whole after the fetch, else
// from the back end.
char* Value(CApiStmt* s, int32_t column) {
  if (!s->rowValid) return ReadText(s, column);
  if (column < 1 || column > s->rowValueCount || !s->rowValues[column - 1]) return nullptr;
  return Copy(s->rowValues[column - 1]);
}

// ODBC column as a number (the text of a value read as a C number of that width).
bool NumberValue(CApiStmt* s, int32_t column, long long* value) {
  *value = 0;
  char* text = Value(s, column);
  if (!text) return false;
  *value = std::strtoll(text, nullptr, 10);
  CAPI_Free(text);
  return true;
}

char* Number(long long v) {
  char text[24];
  int n = std::snprintf(text, sizeof text, "%lld", v);
  return CAPI_StrDup(text, static_cast<size_t>(n));
}

void FreeRow(CApiStmt* s) {
  CAPI_FreeTextArray(s->rowValues, s->rowValueCount);
  s->rowValues = nullptr;
  s->rowValueCount = 0;
  s->rowValid = false;
}

void FreeCountedNames(CApiStmt* s) {
  for (char*& name : s->countedNames) {
    CAPI_Free(name);
    name = nullptr;
  }
}

// ORDINAL_POSITION: a driver's own column 17 is not to be trusted when the result spans
// several tables (one driver counts on across them), so the position is counted per table
// whenever every column of the tables was asked for (the rows come ordered by table and
// position); with a column pattern the back end's own value holds, when it has one.
bool OrdinalCounted(const CApiStmt* s) {
  return s->kind == kColumns && (s->countOrdinal || s->resultCols < 17);
}

// The common steps of every catalog call: the statement, its old result dropped.
CApiStmt* Begin(uint32_t stmt) {
  CApiStmt* s = FindStmt(stmt);
  if (!s) return nullptr;
  CAPI_SettleBindings(s);
  CAPI_FreeColDescs(s);
  CAPI_DropCatalogRow(s);
  g.api->FreeStmt(s->stmt, SQL_CLOSE);  // an open cursor of an earlier result
  return s;
}

int32_t Finish(CApiStmt* s, SQLRETURN rc, int32_t kind) {
  if (!Ok(rc)) {
    s->state = kCatalogFailed;
    return -1;
  }
  if (kind >= 0) s->kind = kind;
  return CAPI_DescribeResult(s);
}

// The names of a catalog call as the back end takes them: each as Name and NameLength.
template <typename... Texts>
auto Names(Texts... texts) {
  return std::tuple_cat(std::make_tuple(Name(texts), NameLength(texts))...);
}

// A number argument of the back end's catalog entries.
inline std::tuple<SQLUSMALLINT> Number16(int32_t value) {
  return {static_cast<SQLUSMALLINT>(value)};
}

void Unsettled(CApiStmt*) {}

// Catalog call Id: the statement's old result dropped (-1 when there is no statement), the
// back end's entry called on it with args (a tuple), settle run on the statement, the
// result described as kind (-1: the kind stays).
template <CallId Id, typename Args, typename Settle = void (*)(CApiStmt*)>
int32_t Catalog(uint32_t stmt, int32_t kind, const Args& args, Settle settle = Unsettled) {
  Locked lock;
  CApiStmt* s = Begin(stmt);
  if (!s) return -1;
  const SQLRETURN rc =
      std::apply([s](auto... a) { return (g.api->*CatalogCall<Id>::kEntry)(s->stmt, a...); }, args);
  settle(s);
  return Finish(s, rc, kind);
}

bool AllEmpty(const char* a, const char* b, const char* c) {
  return a && b && c && !*a && !*b && !*c;
}

const char* const kConversionWords[] = {"convert"};
const char* const kNumericWords[] = {
    "abs",   "acos", "asin", "atan", "atan2",   "ceiling", "cos",   "cot",
    "exp",   "floor", "log", "mod",  "sign",    "sin",     "sqrt",  "tan",
    "pi",    "rand", "degrees", "log10", "power", "radians", "round", "truncate"};
const char* const kStringWords[] = {
    "concat", "insert", "left",  "ltrim",     "length",   "locate", "lcase",
    "repeat", "replace", "right", "rtrim",    "substring", "ucase", "ascii",
    "char",   "difference", "locate_2", "soundex", "space"};
const char* const kSystemWords[] = {"username", "dbname", "ifnull"};
const char* const kTimeDateWords[] = {
    "now",     "curdate", "dayofmonth", "dayofweek", "dayofyear", "month",
    "quarter", "week",    "year",       "curtime",   "hour",      "minute",
    "second",  "timestampadd", "timestampdiff", "dayname", "monthname"};

struct WordList {
  const char* const* words;
  size_t count;
};
template <size_t N>
constexpr WordList Words(const char* const (&w)[N]) {
  return {w, N};
}

}  // namespace

namespace capi {

int32_t CAPI_JdbcColumnCount(int32_t kind) {
  static const int32_t counts[] = {0, 5, 1, 1, 1, 8, 8, 8, 18, 14, 14, 14, 13, 6, 13, 8, 7, 18};
  return kind >= 0 && kind <= kTypeInfo ? counts[kind] : 0;
}

void CAPI_RenameCatalogColumns(CApiStmt* s) {
  switch (s->kind) {
    case kTables:
    case kColumnPrivileges:
    case kPrimaryKeys:
    case kTablePrivileges:
      Rename(s, 1, "TABLE_CAT");
      Rename(s, 2, "TABLE_SCHEM");
      break;
    case kSchemas:
      Like(s, 1, 2, "TABLE_SCHEM", true);
      break;
    case kCatalogs:
      Rename(s, 1, "TABLE_CAT");
      break;
    case kTableTypes:
      Like(s, 1, 4, nullptr, true);
      break;
    case kBestRowId:
    case kVersionColumns:
      Rename(s, 5, "COLUMN_SIZE");
      Rename(s, 6, "BUFFER_LENGTH");
      Rename(s, 7, "DECIMAL_DIGITS");
      break;
    case kColumns:
      Rename(s, 1, "TABLE_CAT");
      Rename(s, 2, "TABLE_SCHEM");
      Rename(s, 7, "COLUMN_SIZE");
      Rename(s, 8, "BUFFER_LENGTH");
      Rename(s, 9, "DECIMAL_DIGITS");
      Rename(s, 10, "NUM_PREC_RADIX");
      if (s->resultCols < 13 && s->descCount >= 13) {
        ColDesc& d = s->descs[12];
        d.sqlType = SQL_VARCHAR;
        d.precision = 128;
        d.scale = 0;
        d.nullable = SQL_NULLABLE_UNKNOWN;
        Rename(s, 13, "COLUMN_DEF");
      }
      Like(s, 14, 5, "SQL_DATA_TYPE");
      Like(s, 15, 5, "SQL_DATETIME_SUB");
      Like(s, 16, 8, "CHAR_OCTET_LENGTH");
      Like(s, 17, 8, "ORDINAL_POSITION");
      Like(s, 18, 1, "IS_NULLABLE");
      break;
    case kExportedKeys:
    case kImportedKeys:
    case kCrossReference:
      Rename(s, 1, "PKTABLE_CAT");
      Rename(s, 2, "PKTABLE_SCHEM");
      Rename(s, 5, "FKTABLE_CAT");
      Rename(s, 6, "FKTABLE_SCHEM");
      Like(s, 14, 11, "DEFERRABILITY");
      break;
    case kIndexInfo:
      Rename(s, 1, "TABLE_CAT");
      Rename(s, 2, "TABLE_SCHEM");
      Rename(s, 8, "ORDINAL_POSITION");
      Rename(s, 10, "ASC_OR_DESC");
      break;
    case kProcedureColumns:
    case kProcedures:
      Rename(s, 1, "PROCEDURE_CAT");
      Rename(s, 2, "PROCEDURE_SCHEM");
      break;
    case kTypeInfo:
      Rename(s, 11, "FIXED_PREC_SCALE");
      Like(s, 16, 3, "SQL_DATA_TYPE");
      Like(s, 17, 3, "SQL_DATETIME_SUB");
      Like(s, 18, 3, "NUM_PREC_RADIX");
      break;
    default:
      break;
  }
}

char* CAPI_GetCatalogColumnString(CApiStmt* s, int32_t column, bool* ok) {
  char* text = nullptr;
  bool computed = true;
  switch (s->kind) {
    case kSchemas:
      computed = false;
      if (column == 1) column = 2;
      break;
    case kTableTypes:
      computed = false;
      if (column == 1) column = 4;
      break;
    case kColumns:
      switch (column) {
        case 13:
          text = Copy("");
          break;
        case 14:
          computed = false;
          column = 5;
          break;
        case 15:
          text = Copy("0");
          break;
        case 16: {
          // The column size whole (no 16-bit reading), doubled in 64 bits.
          long long size = 0;
          if (NumberValue(s, 7, &size) && size >= INT32_MIN && size <= INT32_MAX)
            text = Number(2 * size);
          break;
        }
        case 17:
          if (OrdinalCounted(s))
            text = Number(s->ordinal);
          else
            computed = false;
          break;
        case 18: {
          long long nullable = 0;
          if (NumberValue(s, 11, &nullable))
            text = Copy(nullable == SQL_NO_NULLS ? "NO" : nullable == SQL_NULLABLE ? "YES" : "");
          break;
        }
        default:
          computed = false;
          break;
      }
      break;
    case kExportedKeys:
    case kImportedKeys:
    case kCrossReference:
      if (column == 14)
        text = Copy("7");
      else
        computed = false;
      break;
    case kTypeInfo:
      if (column == 16)
        computed = false, column = 2;
      else if (column == 17)
        text = Copy("0");
      else if (column == 18)
        text = Copy("10");
      else
        computed = false;
      break;
    default:
      computed = false;
      break;
  }
  if (!computed) text = Value(s, column);
  *ok = text != nullptr;
  return text;
}

void CAPI_CatalogRowFetched(CApiStmt* s) {
  FreeRow(s);
  if (s->kind == kPlain || s->resultCols <= 0) return;
  const auto n = static_cast<size_t>(s->resultCols);
  s->rowValues = static_cast<char**>(CAPI_Alloc(sizeof(char*) * n));
  if (!s->rowValues) return;  // the values are read from the back end one by one
  s->rowValueCount = s->resultCols;
  for (int32_t i = 0; i < s->resultCols; ++i) s->rowValues[i] = ReadText(s, i + 1);
  s->rowValid = true;
  if (!OrdinalCounted(s)) return;
  bool read = s->resultCols >= 3;
  for (int i = 0; i < 3 && read; ++i) read = s->rowValues[i] != nullptr;
  if (!read) {
    ++s->ordinal;  // the names cannot be compared: the count goes on
    return;
  }
  bool sameTable = s->countedNames[0] != nullptr;
  for (int i = 0; i < 3 && sameTable; ++i)
    sameTable = s->countedNames[i] && std::strcmp(s->rowValues[i], s->countedNames[i]) == 0;
  s->ordinal = sameTable ? s->ordinal + 1 : 1;
  if (!sameTable) {
    FreeCountedNames(s);
    for (int i = 0; i < 3; ++i) s->countedNames[i] = Copy(s->rowValues[i]);
  }
}

void CAPI_ForgetCatalogRow(CApiStmt* s) {
  FreeRow(s);
}

void CAPI_DropCatalogRow(CApiStmt* s) {
  FreeRow(s);
  FreeCountedNames(s);
  s->ordinal = 0;
}

}  // namespace capi

// --- catalog calls ------------------------------------------------------------------------

int32_t CAPI_CatGetTables(uint32_t stmt, const char* catalog, const char* schema,
                          const char* table, int32_t n, const char* const* types) {
  Locked lock;
  CApiStmt* s = Begin(stmt);
  if (!s) return -1;
  if (n < 0 || !types) n = 0;
  // The type names joined with commas, whole or not at all.
  char joined[kMaxTypeList + 1] = {};
  size_t length = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char* type = types[i] ? types[i] : "";
    const size_t add = std::strlen(type) + (i > 0 ? 1 : 0);
    if (length + add > kMaxTypeList) {
      s->state = kCatalogFailed;
      return -1;
    }
    if (i > 0) joined[length++] = ',';
    std::memcpy(joined + length, type, add - (i > 0 ? 1 : 0));
    length += add - (i > 0 ? 1 : 0);
  }
  // No type names: no type argument, since drivers read an empty list as no type at all.
  SQLRETURN rc = g.api->Tables(s->stmt, Name(catalog), NameLength(catalog), Name(schema),
                               NameLength(schema), Name(table), NameLength(table),
                               n > 0 ? reinterpret_cast<SQLCHAR*>(joined) : nullptr,
                               n > 0 ? SQL_NTS : 0);
  int32_t kind = kTables;
  if (!catalog && !schema && !table && joined[0] == '%')
    kind = kTableTypes;
  else if (catalog && !schema && !table && length == 0)
    kind = kCatalogs;
  else if (!catalog && schema && !table && length == 0)
    kind = kSchemas;
  return Finish(s, rc, kind);
}

int32_t CAPI_CatGetTablePrivileges(uint32_t stmt, const char* catalog, const char* schema,
                                   const char* table) {
  return Catalog<CallId::TablePrivileges>(stmt, kTablePrivileges, Names(catalog, schema, table));
}

int32_t CAPI_CatGetProcedures(uint32_t stmt, const char* catalog, const char* schema,
                              const char* procedure) {
  return Catalog<CallId::Procedures>(stmt, kProcedures, Names(catalog, schema, procedure));
}

int32_t CAPI_CatGetProcedureColumns(uint32_t stmt, const char* catalog, const char* schema,
                                    const char* procedure, const char* column) {
  return Catalog<CallId::ProcedureColumns>(stmt, kProcedureColumns,
                                           Names(catalog, schema, procedure, column));
}

int32_t CAPI_CatGetColumns(uint32_t stmt, const char* catalog, const char* schema,
                           const char* table, const char* column) {
  return Catalog<CallId::Columns>(
      stmt, kColumns, Names(catalog, schema, table, column),
      [column](CApiStmt* s) { s->countOrdinal = !column || std::strcmp(column, "%") == 0; });
}

int32_t CAPI_CatGetColumnPrivileges(uint32_t stmt, const char* catalog, const char* schema,
                                    const char* table, const char* column) {
  return Catalog<CallId::ColumnPrivileges>(stmt, kColumnPrivileges,
                                           Names(catalog, schema, table, column));
}

int32_t CAPI_CatGetTypeInfo(uint32_t stmt, int32_t type) {
  Locked lock;
  CApiStmt* s = Begin(stmt);
  if (!s) return -1;
  if (type < INT16_MIN || type > INT16_MAX) {
    s->state = kCatalogFailed;
    return -1;
  }
  return Finish(s, g.api->GetTypeInfo(s->stmt, static_cast<SQLSMALLINT>(type)), kTypeInfo);
}

int32_t CAPI_CatGetSpecialColumns(uint32_t stmt, int32_t identifierType, const char* catalog,
                                  const char* schema, const char* table, int32_t scope,
                                  int32_t nullable) {
  const int32_t kind = identifierType == SQL_BEST_ROWID ? kBestRowId
                       : identifierType == SQL_ROWVER   ? kVersionColumns
                                                        : -1;  // the kind stays
  return Catalog<CallId::SpecialColumns>(
      stmt, kind,
      std::tuple_cat(Number16(identifierType), Names(catalog, schema, table), Number16(scope),
                     Number16(nullable)));
}

int32_t CAPI_CatGetPrimaryKeys(uint32_t stmt, const char* catalog, const char* schema,
                               const char* table) {
  return Catalog<CallId::PrimaryKeys>(stmt, kPrimaryKeys, Names(catalog, schema, table));
}

int32_t CAPI_CatGetCrossReference(uint32_t stmt, const char* pkCatalog, const char* pkSchema,
                                  const char* pkTable, const char* fkCatalog, const char* fkSchema,
                                  const char* fkTable) {
  const int32_t kind = AllEmpty(pkCatalog, pkSchema, pkTable)   ? kImportedKeys
                       : AllEmpty(fkCatalog, fkSchema, fkTable) ? kExportedKeys
                                                                : kCrossReference;
  return Catalog<CallId::ForeignKeys>(
      stmt, kind, Names(pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable));
}

int32_t CAPI_CatGetIndexInfo(uint32_t stmt, const char* catalog, const char* schema,
                             const char* table, int32_t unique, int32_t approximate) {
  return Catalog<CallId::Statistics>(
      stmt, kIndexInfo,
      std::tuple_cat(Names(catalog, schema, table), Number16(unique), Number16(approximate)));
}

// --- information and messages -------------------------------------------------------------

char* CAPI_InfoGetString(uint32_t conn, int32_t type) {
  Locked lock;
  CApiConn* c = FindConn(conn);
  if (!c || type < 0 || type > UINT16_MAX) return nullptr;
  auto* buffer = static_cast<char*>(CAPI_Alloc(kInfoBytes));
  if (!buffer) return nullptr;
  const auto item = static_cast<SQLUSMALLINT>(type);
  SQLSMALLINT length = 0;
  bool ok;
  if (item >= SQL_CONVERT_FUNCTIONS && item <= SQL_TIMEDATE_FUNCTIONS) {
    static const WordList lists[] = {Words(kConversionWords), Words(kNumericWords),
                                     Words(kStringWords), Words(kSystemWords),
                                     Words(kTimeDateWords)};
    alignas(8) unsigned char area[8] = {};
    ok = Ok(g.api->GetInfo(c->dbc, item, area, sizeof area, &length));
    SQLUINTEGER mask = 0;
    std::memcpy(&mask, area, sizeof mask);
    const WordList& list = lists[item - SQL_CONVERT_FUNCTIONS];
    size_t at = 0;
    for (size_t bit = 0; ok && bit < list.count; ++bit) {
      if (!(mask & (SQLUINTEGER{1} << bit))) continue;
      const size_t n = std::strlen(list.words[bit]);
      if (at) buffer[at++] = ',';
      std::memcpy(buffer + at, list.words[bit], n);  // the lists fit the buffer
      at += n;
    }
    buffer[at] = '\0';
  } else {
    ok = Ok(g.api->GetInfo(c->dbc, item, buffer, static_cast<SQLSMALLINT>(kInfoBytes - 1),
                           &length));
    buffer[kInfoBytes - 1] = '\0';
  }
  if (!ok) {
    CAPI_Free(buffer);
    return nullptr;
  }
  return buffer;
}

int32_t CAPI_InfoGetInteger(uint32_t conn, int32_t type) {
  Locked lock;
  CApiConn* c = FindConn(conn);
  if (!c || type < 0 || type > UINT16_MAX) return -1;
  const auto item = static_cast<SQLUSMALLINT>(type);
  // Room for whatever the back end writes (a text item, a pointer-sized item); zeroed, so a
  // 16-bit answer comes back in the low half.
  alignas(8) unsigned char area[kInfoBytes + 8] = {};
  SQLSMALLINT length = 0;
  if (!Ok(g.api->GetInfo(c->dbc, item, area, static_cast<SQLSMALLINT>(kInfoBytes), &length)))
    return -1;
  const bool pointerSized = item == SQL_DRIVER_HDBC || item == SQL_DRIVER_HENV ||
                            item == SQL_DRIVER_HSTMT || item == SQL_DRIVER_HLIB;
  if (pointerSized) {
    SQLULEN value = 0;
    std::memcpy(&value, area, sizeof value);
    return Clamp32(value);
  }
  SQLUINTEGER value = 0;
  std::memcpy(&value, area, sizeof value);
  return static_cast<int32_t>(value);
}

char* CAPI_ErrorGetErrors(uint32_t conn, uint32_t stmt) {
  Locked lock;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT hstmt = nullptr;
  if (stmt) {
    CApiStmt* s = FindStmt(stmt);
    if (!s) return nullptr;
    hstmt = s->stmt;
  } else if (conn) {
    CApiConn* c = FindConn(conn);
    if (!c) return nullptr;
    env = c->env;
    dbc = c->dbc;
  } else {
    // Both 0: the messages of the caller's last failed connect, which no handle keeps.
    if (g.connectOwner != g.owner || g.connectNoteNext >= g.connectNoteCount) return nullptr;
    const char* note = g.connectNotes[g.connectNoteNext++];
    return CAPI_StrDup(note, std::strlen(note));
  }
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[kMessageBytes] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc = g.api->Error(env, dbc, hstmt, state, &native, text, kMessageBytes, &length);
  // A message longer than the buffer answers 1: it is consumed, so it is handed out cut.
  if (!Ok(rc)) return nullptr;
  state[5] = '\0';
  text[kMessageBytes - 1] = '\0';
  char prefix[48];
  int n = std::snprintf(prefix, sizeof prefix, "[%s][%ld]", reinterpret_cast<char*>(state),
                        static_cast<long>(native));
  const size_t textLength = ::strnlen(reinterpret_cast<char*>(text), kMessageBytes - 1);
  auto* message = static_cast<char*>(CAPI_Alloc(static_cast<size_t>(n) + textLength + 1));
  if (!message) return nullptr;
  std::memcpy(message, prefix, static_cast<size_t>(n));
  std::memcpy(message + n, text, textLength);
  message[static_cast<size_t>(n) + textLength] = '\0';
  return message;
}

}  // namespace vtr
