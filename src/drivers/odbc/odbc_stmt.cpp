// odbc_stmt.cpp - statements of the ODBC back end: allocation, cursor names, prepare,
// execute, the next result, descriptions and the two hooks of the shared skeleton (prefix
// odbc_).
//
// Result columns are described in the agent protocol's form from the SQL type and precision
// the data source reports (odbc_DescribeByType). Precisions are clamped to 32 bits; for long
// and binary types the cells take the cut (an unknown precision, 0 or SQL_NO_TOTAL, and
// anything above kOdbcLongCut), and then the statement's maximum length when it has one;
// their description keeps the data source's size (unknown: the long-value bound).
//
// SQLite keeps any value in any column, whatever its declared type: on the SQLite ODBC
// driver (odbc_ValuesAsText) the numbers travel as the text the driver gives for them
// (TravelsAsText), so a value that does not keep to its column's type reaches the client as
// it is stored, and the client's conversion answers for it; the description keeps the SQL
// type. Dates and times are read as text too, and travel as text where a value is not its
// type's plain literal (odbc_fetch.cpp).
#include <cstdio>
#include <cstring>

#include "driver/readonly_sql.h"
#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// A name as long as a descriptor holds it (255 characters).
constexpr SQLSMALLINT kColumnNameBuffer = static_cast<SQLSMALLINT>(kColumnNameSize);
constexpr uint32_t kDefaultParamPrecision = 255;
constexpr int16_t kNoNativeType = -9999;

bool IsLongOrBinary(int32_t t) {
  return t == SQL_LONGVARCHAR || t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

bool IsDb2Type(int32_t t) {
  return t == kDb2Graphic || t == kDb2VarGraphic || t == kDb2LongVarGraphic || t == kDb2Blob ||
         t == kDb2Clob || t == kDb2DbClob;
}

// The ODBC 2 type a DB2 type reaches the client as, by the form its values travel in: CLOB as
// long text; BLOB, DBCLOB and the graphic types as bytes. No ODBC 2 application knows the
// DB2 numbers.
int32_t Odbc2TypeOf(int32_t t) {
  switch (t) {
    case kDb2Clob: return SQL_LONGVARCHAR;
    case kDb2Graphic: return SQL_BINARY;
    case kDb2VarGraphic: return SQL_VARBINARY;
    default: return SQL_LONGVARBINARY;  // BLOB, DBCLOB, LONG VARGRAPHIC
  }
}

// A width computed in 64 bits, held to what a descriptor carries.
uint32_t Width32(uint64_t w) {
  return w > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(w);
}

uint32_t Clamp32(uint64_t v) {
  return v > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(v);
}

// Skips blanks, SQL comments and opening parentheses.
const char* SkipToKeyword(const char* p) {
  for (;;) {
    while (*p != '\0' && (ut_IsSpace(*p) || *p == '(')) ++p;
    if (p[0] == '-' && p[1] == '-') {
      while (*p != '\0' && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      p = end ? end + 2 : p + std::strlen(p);
    } else {
      return p;
    }
  }
}

// Parameter markers outside quotes.
uint32_t CountMarkers(const char* p) {
  uint32_t n = 0;
  char quote = 0;
  for (; *p != '\0'; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
    } else if (*p == '?') {
      ++n;
    }
  }
  return n;
}

// The statement text record: the client's text without leading white space, twice.
ErrorCode KeepText(StmtText* text, const char* sql) {
  ESC_FreeText(text);
  const char* start = ut_SkipBlanks(sql);
  text->clientText = ut_TryStrDup(start);
  text->nativeText = ut_TryStrDup(start);
  if (text->clientText == nullptr || text->nativeText == nullptr) {
    ESC_FreeText(text);
    return ERR_S1001;
  }
  const char* k = SkipToKeyword(start);
  text->kind = (ESC_MatchKeyword(k, "SELECT")) ? STMT_QUERY
               : (ESC_MatchKeyword(k, "INSERT") || ESC_MatchKeyword(k, "UPDATE") ||
                  ESC_MatchKeyword(k, "DELETE"))
                   ? STMT_CHANGE
                   : STMT_OTHER;
  uint32_t markers = CountMarkers(start);
  text->paramCount = markers > kMaxParamMarkers ? kMaxParamMarkers : markers;
  text->flags = markers ? STMT_MARKERS : 0;
  return ERR_SUCCESS;
}

ErrorCode DescribeParams(OdbcStmt* stmt) {
  const OdbcApi& api = odbc_A();
  SQLSMALLINT n = 0;
  ErrorCode rc = odbc_CheckStmt(stmt, "SQLNumParams", api.NumParams(stmt->hstmt, &n));
  if (rc != ERR_SUCCESS) return rc;
  if (n <= 0) return ERR_SUCCESS;
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(n));
  if (d == nullptr) return ERR_S1001;
  bool describe = odbc_State().variant.describeParams &&
                  odbc_HasCapability(stmt->conn->handle, ODBC_CAP_DESCRIBE_PARAM) != 0;
  for (SQLSMALLINT i = 0; i < n; ++i) {
    ColumnDescriptor& p = d[i];
    // The data source does not tell directions: the client's binding decides ("*U").
    RS_SetColumnName(&p, "*U");
    p.nativeType = kNoNativeType;
    p.storageType = CT_CSTRING;
    p.storageWidth = 0;
    p.displaySize = 0;
    if (describe) {
      SQLSMALLINT type = 0, scale = 0, nullable = 0;
      SQLULEN precision = 0;
      rc = odbc_CheckStmt(stmt, "SQLDescribeParam",
                          api.DescribeParam(stmt->hstmt, static_cast<SQLUSMALLINT>(i + 1), &type,
                                            &precision, &scale, &nullable));
      if (rc != ERR_SUCCESS) {
        RS_FreeColDescs(d, static_cast<uint16_t>(n));
        return rc;
      }
      p.sqlType = type;
      p.precision = Clamp32(precision);
      p.scale = static_cast<uint16_t>(scale < 0 ? 0 : scale);
      p.nullable = nullable;
    } else {
      p.sqlType = SQL_VARCHAR;
      p.precision = kDefaultParamPrecision;
      p.scale = 0;
      p.nullable = SQL_NULLABLE_UNKNOWN;  // 2
    }
  }
  stmt->skel.paramDescs = d;
  stmt->skel.paramDescCount = static_cast<uint16_t>(n);
  return ERR_SUCCESS;
}

}  // namespace

bool odbc_BoundSqlType(int32_t t) {
  switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      return true;
    default:
      return odbc_State().variant.db2Types && IsDb2Type(t);
  }
}

void odbc_DescribeByType(const OdbcStmt* stmt, int32_t sqlType, uint64_t precision,
                         ColumnDescriptor* d) {
  const OdbcVariant& v = odbc_State().variant;
  uint32_t p = Clamp32(precision);
  uint32_t cut = p;  // p' of the long and binary types: the width of their cells
  const bool db2 = v.db2Types && IsDb2Type(sqlType);
  // A long or binary column's size as the data source gives it; one it does not know (0 or
  // SQL_NO_TOTAL) is the long-value bound, the longest value that travels whole.
  uint32_t told = p;
  if (IsLongOrBinary(sqlType) || db2) {
    bool unknown = precision == 0 || precision == static_cast<SQLULEN>(SQL_NO_TOTAL);
    if (unknown) told = kRsLongCellMax;
    if (v.cutLongColumns) {
      if (unknown || cut > kOdbcLongCut) cut = kOdbcLongCut;
    } else if (unknown || precision > kRsLongCellMax) {
      // Uncut, a precision of up to 2^31 - 1 would ask for cells no fetch can allocate: one
      // value is at most a long cell.
      cut = kRsLongCellMax;
    }
    if (stmt != nullptr && stmt->maxLength != 0) {
      // The data source cuts every value to the statement's maximum length.
      if (cut > stmt->maxLength) cut = static_cast<uint32_t>(stmt->maxLength);
      if (told > stmt->maxLength) told = static_cast<uint32_t>(stmt->maxLength);
    }
    // Values longer than a cut cell are read whole at the fetch (odbc_fetch.cpp): the
    // description keeps the data source's size.
    p = told;
  }
  auto set = [d](uint32_t display, int32_t type, uint32_t width) {
    d->displaySize = display;
    d->storageType = type;
    d->storageWidth = width;
  };
  int32_t described = db2 ? Odbc2TypeOf(sqlType) : sqlType;
  // The fixed-size numbers have the precision and display size ODBC 2.x gives their SQL
  // type, whatever the data source's driver reports.
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      set(p, CT_CSTRING, p);
      break;  // cell p + 1
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Cell p + 3: p digits, the sign, the point and the terminator. The cell used to be
      // p + 2, which cut the last digit of a negative value with a fraction at full precision
      // ("-1234567890.12" in DECIMAL(12,2) came as "-1234567890.1").
      set(p + 2, CT_CSTRING, p + 2);
      break;
    case SQL_BIGINT:
      // Cell p + 2 (at least 21): the digits and the sign of any 64-bit value.
      set(20, CT_CSTRING, (p > 19 ? p : 19) + 1);
      p = 19;
      break;
    case SQL_INTEGER:
      set(11, CT_INTEGER, 4);
      p = 10;
      break;
    case SQL_SMALLINT:
      set(6, CT_SMALLINT, 2);
      p = 5;
      break;
    case SQL_TINYINT:
      set(4, CT_SMALLINT, 2);
      p = 3;
      break;
    case SQL_BIT:
      set(1, CT_TINYINT, 1);
      p = 1;
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      set(22, CT_DOUBLE, 8);
      p = 15;
      break;
    case SQL_REAL:
      set(13, CT_REAL, 4);
      p = 7;
      break;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      set(p, CT_DATE, 6);
      break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      set(p, CT_TIME, 6);
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      set(p, CT_TIMESTAMP, 16);
      break;
    case SQL_LONGVARCHAR:
      set(p, CT_VARCHAR4, cut);
      break;  // cell p' + 4
    case SQL_BINARY:  // with its length: a value shorter than the column (or empty) stays so
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      set(p > INT32_MAX / 2 ? INT32_MAX : 2 * p, CT_VARBIN4, cut);
      break;
    default:
      if (db2) {
        // Graphic widths count two bytes a character; all in 64 bits before the bound.
        const uint64_t q = cut;
        if (sqlType == kDb2Graphic) {
          set(cut, CT_BINARY, Width32(2 * q + 2));  // cell 2 x p' + 2
        } else if (sqlType == kDb2Blob) {
          set(Width32(2 * q), CT_VARBIN4, cut);  // cell p' + 4
        } else if (sqlType == kDb2Clob) {
          set(cut, CT_VARCHAR4, cut);  // cell p' + 4
        } else {
          set(cut, CT_VARBIN4, Width32(2 * q + 2));  // cell 2 x p' + 6
        }
        break;
      }
      // A type outside ODBC 2.x (a uuid, a wide text, an interval) travels as its
      // character form: a VARCHAR of the size the data source gives (a value longer than
      // its cell is read whole at the fetch).
      if (p == 0 || p > kOdbcLongCut) p = kOdbcOtherTypeWidth;
      set(p, CT_CSTRING, p);
      described = SQL_VARCHAR;
      break;
  }
  d->sqlType = described;
  d->precision = p;
}

namespace {

// A SQLite number column's cell: text of at least kOdbcSqliteTextWidth bytes (any 64-bit
// integer, a double's 17 digits with its exponent); a longer value is read whole at the
// fetch. Dates and times keep their cells (read as text at the fetch, odbc_fetch.cpp).
void TravelsAsText(ColumnDescriptor* d) {
  switch (d->storageType) {
    case CT_TINYINT:
    case CT_SMALLINT:
    case CT_INTEGER:
    case CT_REAL:
    case CT_DOUBLE:
    case CT_CSTRING:  // NUMERIC, DECIMAL and BIGINT already travel as text
      if (d->sqlType == SQL_CHAR || d->sqlType == SQL_VARCHAR) return;
      d->storageType = CT_CSTRING;
      if (d->storageWidth < kOdbcSqliteTextWidth) d->storageWidth = kOdbcSqliteTextWidth;
      return;
    default:
      return;
  }
}

}  // namespace

bool odbc_ValuesAsText(const OdbcStmt* stmt) {
  // A catalog function's result is the driver's own, typed as described.
  return !odbc_State().variant.db2Types && !stmt->catalogResult &&
         odbc_IsSqliteDriver(stmt->conn->driverName);
}

ErrorCode odbc_DescribeResults(OdbcStmt* stmt) {
  const OdbcApi& api = odbc_A();
  if (stmt->skel.results != nullptr) {
    RS_FreeColDescs(stmt->skel.results, stmt->skel.resultCount);
    stmt->skel.results = nullptr;
    stmt->skel.resultCount = 0;
  }
  SQLSMALLINT n = 0;
  ErrorCode rc = odbc_CheckStmt(stmt, "SQLNumResultCols", api.NumResultCols(stmt->hstmt, &n));
  if (rc != ERR_SUCCESS) return rc;
  if (n <= 0) return ERR_SUCCESS;
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(n));
  if (d == nullptr) return ERR_S1001;
  const bool asText = odbc_ValuesAsText(stmt);
  for (SQLSMALLINT i = 0; i < n; ++i) {
    SQLCHAR name[kColumnNameBuffer + 1] = {};
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    rc = odbc_CheckStmt(
        stmt, "SQLDescribeCol",
        api.DescribeCol(stmt->hstmt, static_cast<SQLUSMALLINT>(i + 1), name, kColumnNameBuffer,
                        &nameLength, &type, &precision, &scale, &nullable));
    if (rc != ERR_SUCCESS) {
      RS_FreeColDescs(d, static_cast<uint16_t>(n));
      return rc;
    }
    name[kColumnNameBuffer] = '\0';
    RS_SetColumnName(&d[i], reinterpret_cast<const char*>(name));
    d[i].nativeType = kNoNativeType;
    odbc_DescribeByType(stmt, type, precision, &d[i]);
    if (asText) TravelsAsText(&d[i]);
    // The column's own type name (a PostgreSQL money column is "money", where the type
    // list has several types for its SQL type), when the driver tells it; empty when the
    // driver answers that it has none (a PostgreSQL interval).
    SQLCHAR typeName[kColumnNameBuffer + 1] = {};
    SQLSMALLINT typeNameLength = 0;
    SQLLEN unused = 0;
    if (api.ColAttributes != nullptr &&
        SQL_SUCCEEDED(api.ColAttributes(stmt->hstmt, static_cast<SQLUSMALLINT>(i + 1),
                                        SQL_COLUMN_TYPE_NAME, typeName, kColumnNameBuffer,
                                        &typeNameLength, &unused))) {
      typeName[kColumnNameBuffer] = '\0';
      d[i].text1 = ut_TryStrDup(reinterpret_cast<const char*>(typeName));
    }
    d[i].scale = static_cast<uint16_t>(scale < 0 ? 0 : scale);
    d[i].nullable = nullable;
  }
  stmt->skel.results = d;
  stmt->skel.resultCount = static_cast<uint16_t>(n);
  stmt->columnsDescribed = true;
  return ERR_SUCCESS;
}

ErrorCode odbc_OpenResult(OdbcStmt* stmt) {
  if (!stmt->columnsDescribed) {
    ErrorCode rc = odbc_DescribeResults(stmt);
    if (rc != ERR_SUCCESS) return rc;
  }
  stmt->resultOpen = true;
  stmt->dsCursorOpen = true;
  stmt->endOfData = false;
  stmt->rowsDelivered = 0;
  stmt->rowsFetched = 0;
  return ERR_SUCCESS;
}

int32_t odbc_RowLimit(const OdbcStmt* stmt) {
  int32_t agent = odbc_Settings().maxRows;
  int32_t own = stmt->maxRows > 0 ? stmt->maxRows : 0;
  if (agent && own) return agent < own ? agent : own;
  return agent ? agent : own;
}

// --- hooks ---

void odbc_CloseResult(void* record) {
  auto* stmt = static_cast<OdbcStmt*>(record);
  stmt->resultOpen = false;
  stmt->endOfData = false;
  stmt->rowsFetched = 0;
  stmt->rowsDelivered = 0;
  if (stmt->dsCursorOpen) {
    odbc_CheckStmt(stmt, "SQLFreeStmt(CLOSE)", odbc_A().FreeStmt(stmt->hstmt, SQL_CLOSE));
    stmt->dsCursorOpen = false;
  }
}

void odbc_ResetStatement(void* record) {
  auto* stmt = static_cast<OdbcStmt*>(record);
  odbc_CloseResult(stmt);
  stmt->prepared = false;
  stmt->prefix.stmtFlags &= ~CPX_PREPARED;
  if (!odbc_State().variant.resetKeepsColumnsDescribed) stmt->columnsDescribed = false;
  stmt->paramsToBind = true;
  SKL_FreeDescriptions(&stmt->skel);
  ut_Free(stmt->bindings);
  stmt->bindings = nullptr;
  stmt->bindingCount = 0;
  odbc_CheckStmt(stmt, "SQLFreeStmt(RESET_PARAMS)",
                 odbc_A().FreeStmt(stmt->hstmt, SQL_RESET_PARAMS));
  stmt->boundMarkers = 0;
  odbc_FreeOutputs(stmt);
  ut_Free(stmt->preparedTypes);
  stmt->preparedTypes = nullptr;
  stmt->preparedTypeCount = 0;
  stmt->runsDirect = false;
  stmt->catalogResult = false;
  ESC_FreeText(&stmt->prefix.text);
}

// --- slots ---

ErrorCode odbc_Cursor(ConnHandle connHandle, CursorHandle* out) {
  OdbcConn* conn = odbc_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  if (conn->closed) {
    odbc_Post(&conn->messages, ERR_08003);
    return ERR_08003;
  }
  const OdbcApi& api = odbc_A();
  auto* stmt = static_cast<OdbcStmt*>(ut_TryCalloc(1, sizeof(OdbcStmt)));
  if (stmt == nullptr) return ERR_S1001;
  stmt->conn = conn;
  stmt->henv = conn->henv;
  stmt->hdbc = conn->hdbc;
  ErrorCode rc = odbc_CheckConn(conn, "SQLAllocStmt", api.AllocStmt(conn->hdbc, &stmt->hstmt));
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "cannot allocate hStmt");
    ut_Free(stmt);
    return rc;
  }
  if (odbc_State().variant.queryMaxLength) {
    SQLULEN value[2] = {0, 0};  // room for any width the driver writes
    SQLRETURN r = api.GetStmtOption(stmt->hstmt, SQL_MAX_LENGTH, value);
    if (r == SQL_SUCCESS) {
      stmt->maxLength = value[0];
    } else {
      odbc_CheckStmt(stmt, "SQLGetStmtOption(MAX_LENGTH)", r);
      ERR_Clear(&stmt->prefix.messages);
    }
  }
  stmt->paramsToBind = true;
  CursorHandle handle = 0;
  rc = HT_Alloc(&odbc_State().cursors, &handle, stmt);
  if (rc != ERR_SUCCESS) {
    api.FreeStmt(stmt->hstmt, SQL_DROP);
    ut_Free(stmt);
    return rc;
  }
  CPX_InitScroll(&stmt->prefix.scroll, connHandle, odbc_State().engine);
  *out = handle;
  return ERR_SUCCESS;
}

ErrorCode odbc_FreeCursor(CursorHandle handle) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr) return ERR_S1009;
  const OdbcApi& api = odbc_A();
  bool live = !stmt->conn->closed && stmt->hstmt != SQL_NULL_HSTMT;
  if (live) odbc_ResetStatement(stmt);
  SKL_FreeCursorState(&stmt->skel);  // descriptions, parameter values, kept name
  ESC_FreeText(&stmt->prefix.text);
  ut_Free(stmt->bindings);
  odbc_FreeOutputs(stmt);
  ut_Free(stmt->preparedTypes);
  if (live) odbc_CheckStmt(stmt, "SQLFreeStmt(DROP)", api.FreeStmt(stmt->hstmt, SQL_DROP));
  ut_Free(stmt->paramLengths);
  ERR_Clear(&stmt->prefix.messages);
  HT_Free(&odbc_State().cursors, handle);
  ut_Free(stmt);
  return ERR_SUCCESS;
}

// Cursor names are the data source's; a data source without them (IM001) leaves the name
// to the statement (the skeleton's slots), so the client's name still comes back. Asked
// before any name was set, such a statement names itself SQL_CUR and its handle.
ErrorCode odbc_GetCursorName(CursorHandle handle, char* buffer, uint16_t length,
                             uint16_t* outLength) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr || buffer == nullptr) return ERR_S1009;
  if (stmt->skel.cursorName == nullptr) {
    if (outLength != nullptr) *outLength = 0;
    SQLSMALLINT size = static_cast<SQLSMALLINT>(length > INT16_MAX ? INT16_MAX : length);
    SQLSMALLINT got = 0;
    if (size > 0) buffer[0] = '\0';
    ErrorCode rc = odbc_CheckStmt(
        stmt, "SQLGetCursorName",
        odbc_A().GetCursorName(stmt->hstmt, reinterpret_cast<SQLCHAR*>(buffer), size, &got));
    if (rc != ERR_IM001) {
      if (rc != ERR_SUCCESS) return rc;
      if (got < 0) got = 0;
      if (got >= size) {
        if (size > 0) buffer[size - 1] = '\0';
        if (outLength != nullptr) *outLength = static_cast<uint16_t>(size > 0 ? size - 1 : 0);
        odbc_Post(&stmt->prefix.messages, ERR_S1004);
        return ERR_S1004;
      }
      if (outLength != nullptr) *outLength = static_cast<uint16_t>(got);
      return ERR_SUCCESS;
    }
    ERR_Clear(&stmt->prefix.messages);
    char generated[32];
    std::snprintf(generated, sizeof generated, "SQL_CUR%08X", static_cast<unsigned>(handle));
    rc = DRV_SetCursorName(kOdbcTraits, handle, generated);
    if (rc != ERR_SUCCESS) return rc;
  }
  return DRV_GetCursorName(kOdbcTraits, handle, buffer, length, outLength);
}

ErrorCode odbc_SetCursorName(CursorHandle handle, const char* name) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr || name == nullptr) return ERR_S1009;
  // The skeleton's check first (a plain identifier, else 34000): a data source that takes
  // any text as a name (SQLite's driver does) used to accept quotes and ';', which then
  // broke the positioned statements the name goes into.
  ErrorCode rc = DRV_CheckCursorName(kOdbcTraits, handle, name);
  if (rc != ERR_SUCCESS) return rc;
  rc = odbc_CheckStmt(stmt, "SQLSetCursorName",
                      odbc_A().SetCursorName(stmt->hstmt, odbc_Text(name), SQL_NTS));
  if (rc != ERR_IM001) return rc;
  ERR_Clear(&stmt->prefix.messages);
  return DRV_SetCursorName(kOdbcTraits, handle, name);
}

ErrorCode odbc_Prepare(CursorHandle handle, const char* sql) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr || sql == nullptr) return ERR_S1009;
  odbc_ResetStatement(stmt);
  ErrorCode rc = KeepText(&stmt->prefix.text, sql);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Request prepare failed: %s", sql);
    return rc;
  }
  // Read-only: the data source's own mode is set; this refuses what a data source that
  // ignores it would still run (a second statement, SELECT ... INTO).
  RoqVerdict verdict = RoqVerdict::kQuery;
  if ((stmt->conn->readOnly || stmt->conn->accessReadOnly) &&
      (verdict = ROQ_Check(sql)) != RoqVerdict::kQuery) {
    LOGMSG(LOG_DEBUG, "Non SELECT in r/o connection: %s", ROQ_Reason(verdict));
    odbc_Post(&stmt->prefix.messages, ERR_IM916);
    return ERR_IM916;
  }
  rc = odbc_CheckStmt(stmt, "SQLPrepare", odbc_A().Prepare(stmt->hstmt, odbc_Text(sql), SQL_NTS));
  if (rc != ERR_SUCCESS) return rc == ERR_S1000 ? ERR_37000 : rc;
  rc = odbc_DescribeResults(stmt);
  if (rc != ERR_SUCCESS) return rc;
  rc = DescribeParams(stmt);
  if (rc != ERR_SUCCESS) {
    SKL_FreeDescriptions(&stmt->skel);
    stmt->columnsDescribed = false;
    return rc;
  }
  if (!odbc_NotePreparedTypes(stmt, false)) {
    SKL_FreeDescriptions(&stmt->skel);
    stmt->columnsDescribed = false;
    return ERR_S1001;
  }
  stmt->prepared = true;
  stmt->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

// The skeleton keeps the values (a copy of them when the caller keeps its rows, so binding
// never reads or widens what the caller frees); then the length array gets room for them.
ErrorCode odbc_SetParams(CursorHandle handle, RowSet* values) {
  ErrorCode rc = DRV_SetParams(kOdbcTraits, handle, values);
  if (rc != ERR_SUCCESS) return rc;
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  stmt->paramsToBind = true;
  return odbc_EnsureLengths(stmt, stmt->skel.params ? stmt->skel.params->columnCount : 0);
}

ErrorCode odbc_Execute(CursorHandle handle) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr) return ERR_S1009;
  if (!stmt->prepared) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    odbc_Post(&stmt->prefix.messages, ERR_S1010);
    return ERR_S1010;
  }
  odbc_CloseResult(stmt);
  odbc_BeginWarnings(stmt);
  ErrorCode rc = ERR_SUCCESS;
  const OdbcApi& api = odbc_A();
  if (stmt->paramsToBind) {
    // The data source took the markers for other types than the client binds now (drivers
    // fix them when they prepare or describe a statement, and keep what they described
    // until the parameters are reset): the parameters are reset and bound afresh, and from
    // now on the statement's text runs with its bindings in place (SQLExecDirect), which
    // makes the data source work with the bound types. A driver that takes the types from
    // the bindings at each execute (SQLite's) runs the prepared statement as it is, without
    // parsing the text again at every execute.
    const bool again =
        odbc_BindingsDifferFromPrepared(stmt) && stmt->prefix.text.clientText != nullptr;
    if (again) {
      rc = odbc_CheckStmt(stmt, "SQLFreeStmt(RESET_PARAMS)",
                          api.FreeStmt(stmt->hstmt, SQL_RESET_PARAMS));
      if (rc != ERR_SUCCESS) return rc;
      stmt->boundMarkers = 0;
    }
    rc = odbc_BindParameters(stmt);
    if (rc != ERR_SUCCESS) return rc;
    if (again) {
      if (!odbc_NotePreparedTypes(stmt, true)) {
        odbc_FreeOutputs(stmt);
        stmt->paramsToBind = true;
        odbc_Post(&stmt->prefix.messages, ERR_S1001);
        return ERR_S1001;
      }
      stmt->runsDirect = !odbc_IsSqliteDriver(stmt->conn->driverName);
    }
  }
  rc = stmt->runsDirect
           ? odbc_CheckStmtInfo(
                 stmt, "SQLExecDirect",
                 api.ExecDirect(stmt->hstmt, odbc_Text(stmt->prefix.text.clientText), SQL_NTS))
           : odbc_CheckStmtInfo(stmt, "SQLExecute", api.Execute(stmt->hstmt));
  if (rc != ERR_SUCCESS) {
    odbc_FreeOutputs(stmt);
    return rc == ERR_S1000 ? ERR_37000 : rc;
  }
  odbc_FinishOutputs(stmt);
  stmt->dsCursorOpen = true;
  // The result is described from the executed statement: data sources that know the type of
  // a computed column only from its values (SQLite), or whose result a bound output takes
  // (a call with its value bound), describe it right only now. A variant whose interface
  // describes at prepare keeps that description.
  if (odbc_State().variant.describeAfterExecute) stmt->columnsDescribed = false;
  return odbc_Warned(stmt, odbc_OpenResult(stmt));
}

// The next result of the statement (a batch): the data source's own next result, described
// and opened as an executed one; 73 (IM901) when there is none, or the data source's
// interface has no SQLMoreResults.
ErrorCode odbc_MoreResults(CursorHandle handle) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr) return ERR_S1009;
  const OdbcApi& api = odbc_A();
  if (api.MoreResults == nullptr || !stmt->dsCursorOpen) return ERR_IM901;
  const SQLRETURN r = api.MoreResults(stmt->hstmt);
  if (r == SQL_NO_DATA) {
    odbc_CloseResult(stmt);
    return ERR_IM901;
  }
  ErrorCode rc = odbc_CheckStmt(stmt, "SQLMoreResults", r);
  if (rc == ERR_IM001) {  // the data source's driver has no such function
    ERR_Clear(&stmt->prefix.messages);
    odbc_CloseResult(stmt);
    return ERR_IM901;
  }
  if (rc != ERR_SUCCESS) return rc;
  stmt->columnsDescribed = false;
  return odbc_OpenResult(stmt);
}

ErrorCode odbc_BindParams(CursorHandle handle, uint16_t count, const ParamBinding* bindings) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr) return ERR_S1009;
  if (count > 0 && bindings == nullptr) return ERR_S1009;
  ParamBinding* copy = nullptr;
  if (count > 0) {
    copy = static_cast<ParamBinding*>(ut_TryCalloc(count, sizeof(ParamBinding)));
    if (copy == nullptr) return ERR_S1001;
    std::memcpy(copy, bindings, sizeof(ParamBinding) * count);
  }
  ut_Free(stmt->bindings);
  stmt->bindings = copy;
  stmt->bindingCount = count;
  stmt->paramsToBind = true;
  return ERR_SUCCESS;
}

}  // namespace vtr
