// info.cpp - SQLGetInfo and SQLGetFunctions; see info.h.
#include "client/info.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/convert.h"
#include "driver/ops.h"
#include "util/check.h"

namespace vtr {
namespace {

constexpr uint16_t kInt16Items[] = {0,  1,  12, 15, 22, 23, 24, 28, 30, 31,  32,  33,  34,  35, 46,
                                    74, 75, 84, 85, 88, 93, 97, 98, 99, 100, 101, 106, 107, 114};
constexpr uint16_t kInt32Items[] = {8,  26,  43,  44,  48,  49,  50,  51,  52,   72,
                                    78, 79,  80,  81,  82,  83,  86,  91,  92,   95,
                                    96, 102, 104, 105, 108, 109, 110, 112, 65003};
constexpr uint16_t kHandleItems[] = {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT,
                                     SQL_DRIVER_HLIB};
constexpr uint16_t kLastOdbcItem = 114;
constexpr uint16_t kSqlCatalogName = 10003;  // SQL_CATALOG_NAME (ODBC 3)

template <size_t N>
bool In(const uint16_t (&items)[N], SQLUSMALLINT item) {
  return std::find(items, items + N, item) != items + N;
}

// The conversion items answered with the character, numeric, bit, tiny and big integer
// types, and the three answered from the server's conversion rows.
constexpr uint32_t kConvertAll = 0x73FF;
struct RowConversion {
  SQLUSMALLINT item;
  int16_t sqlType;
  uint32_t mask;  // a bit the server's row must have (any bit: 0xFFFFFFFF)
  uint32_t answer;
};
constexpr RowConversion kRowConversions[] = {
    {SQL_CONVERT_BINARY, SQL_BINARY, 0xFFFFFFFFu, 0x40F01},
    {SQL_CONVERT_VARBINARY, SQL_BINARY, 0xFFFFFFFFu, 0x40F01},
    {SQL_CONVERT_LONGVARBINARY, SQL_BINARY, 0xFFFFFFFFu, 0x40F01},
    {SQL_CONVERT_DATE, SQL_DATE, 0x200, 0x28301},
    {SQL_CONVERT_TIME, SQL_TIME, 0x400, 0x30301},
    {SQL_CONVERT_TIMESTAMP, SQL_TIMESTAMP, 0x800, 0x38301},
};
bool IsPlainConversion(SQLUSMALLINT item) {
  switch (item) {
    case SQL_CONVERT_BIGINT:
    case SQL_CONVERT_BIT:
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_DOUBLE:
    case SQL_CONVERT_FLOAT:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_LONGVARCHAR:
    case SQL_CONVERT_NUMERIC:
    case SQL_CONVERT_REAL:
    case SQL_CONVERT_SMALLINT:
    case SQL_CONVERT_TINYINT:
    case SQL_CONVERT_VARCHAR:
      return true;
    default:
      return false;
  }
}

// Whether the kept conversion row of the C type for sqlType shares a bit with mask.
bool RowAllows(const Conn* conn, int16_t sqlType, uint32_t mask) {
  if (!conn->opTableValid) return false;
  const int32_t cType = DefaultCType(sqlType);
  for (uint32_t i = 0; i < conn->opTableCount; ++i) {
    const OpTableEntry& e = conn->opTableRows[i];
    if (e.cType == cType) return (e.mask & mask) != 0;
  }
  return false;
}

int16_t Fail(Conn* conn, ErrorCode code) {
  conn->error = code;
  return kRcError;
}

// An integer answer of width bytes.
int16_t PutInteger(Conn* conn, uint64_t value, size_t width, SQLPOINTER buffer,
                   SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  // ODBC leaves the buffer length of fixed-size items unused (0); a given one must hold
  // the value.
  if (bufferLength != 0 && static_cast<size_t>(bufferLength) < width) return Fail(conn, ERR_S1009);
  if (bufferLength < 0) return Fail(conn, ERR_S1090);
  if (buffer) {
    if (width == 2) {
      uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(buffer, &v, 2);
    } else if (width == 4) {
      uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(buffer, &v, 4);
    } else {
      SQLULEN v = static_cast<SQLULEN>(value);
      std::memcpy(buffer, &v, sizeof v);
    }
  }
  if (length) *length = static_cast<SQLSMALLINT>(width);
  return kRcSuccess;
}

// This library's handle as an opaque pointer-sized value for SQL_DRIVER_HLIB.
uint64_t LibraryHandle() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LibraryHandle), &info) || !info.dli_fname) return 0;
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return reinterpret_cast<uintptr_t>(info.dli_fbase);
  dlclose(handle);  // RTLD_NOLOAD took a reference; the library stays loaded
  return reinterpret_cast<uintptr_t>(handle);
}

// The statement of conn whose handle is in the buffer (SQL_DRIVER_HSTMT).
const Stmt* StmtOfConn(const Conn* conn, Handle handle) {
  for (const Stmt* s = conn->firstStmt; s; s = s->next)
    if (s->handle == handle && s->signature == kStmtSignature) return s;
  return nullptr;
}

}  // namespace

InfoItemKind InfoKindOf(SQLUSMALLINT item) {
  if (item == SQL_DATA_SOURCE_NAME || item == SQL_DRIVER_NAME || item == SQL_DRIVER_VER ||
      item == SQL_DRIVER_ODBC_VER || item == SQL_ACTIVE_STATEMENTS || IsPlainConversion(item))
    return InfoItemKind::Local;
  for (const RowConversion& r : kRowConversions)
    if (r.item == item) return InfoItemKind::Local;
  if (In(kHandleItems, item)) return InfoItemKind::Handle;
  if (In(kInt16Items, item)) return InfoItemKind::Int16;
  if (In(kInt32Items, item)) return InfoItemKind::Int32;
  if (item <= kLastOdbcItem) return InfoItemKind::Text;
  return InfoItemKind::OutOfRange;
}

int16_t InfoPutString(Conn* conn, std::string_view text, SQLPOINTER buffer,
                      SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  if (bufferLength < 0) return Fail(conn, ERR_S1090);
  if (length) *length = static_cast<SQLSMALLINT>(std::min<size_t>(text.size(), INT16_MAX));
  if (!buffer) return kRcSuccess;  // only the length asked
  auto* out = static_cast<char*>(buffer);
  if (text.size() < static_cast<size_t>(bufferLength)) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return kRcSuccess;
  }
  if (bufferLength > 0) {
    std::memcpy(out, text.data(), static_cast<size_t>(bufferLength) - 1);
    out[bufferLength - 1] = '\0';
  }
  VTR_BOUND("info.text_cut");
  conn->error = ERR_S1004;
  return kRcSuccessInfo;
}

int16_t GetInfoHandler(Conn* conn, SQLUSMALLINT item, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                       SQLSMALLINT* length) {
  if (!conn) return kRcInvalidHandle;
  const InfoItemKind kind = InfoKindOf(item);
  switch (item) {
    case SQL_DATA_SOURCE_NAME:
      return InfoPutString(conn, conn->cn_dsn ? conn->cn_dsn : "", buffer, bufferLength, length);
    case SQL_DRIVER_NAME:
      return InfoPutString(conn, kInfoDriverName, buffer, bufferLength, length);
    case SQL_DRIVER_VER:
      return InfoPutString(conn, kInfoDriverVersion, buffer, bufferLength, length);
    case SQL_DRIVER_ODBC_VER:
      return InfoPutString(conn, kInfoDriverOdbcVersion, buffer, bufferLength, length);
    case SQL_ACTIVE_STATEMENTS:
      return PutInteger(conn, 1, 2, buffer, bufferLength, length);
    default:
      break;
  }
  if (IsPlainConversion(item))
    return PutInteger(conn, kConvertAll, 4, buffer, bufferLength, length);
  for (const RowConversion& r : kRowConversions)
    if (r.item == item)
      return PutInteger(conn, RowAllows(conn, r.sqlType, r.mask) ? r.answer : 0, 4, buffer,
                        bufferLength, length);
  if (kind == InfoItemKind::OutOfRange && item != kSqlCatalogName) return Fail(conn, ERR_S1096);
  if (conn->state != kConnConnected) return Fail(conn, ERR_08003);
  if (item == kSqlCatalogName) {
    // ODBC 3's SQL_CATALOG_NAME, which the driver manager hands on to this ODBC 2 driver:
    // "Y" when the data source uses qualifiers (SQL_QUALIFIER_USAGE, the item's ODBC 2
    // form). An ODBC 3 application asks it before it names a catalog in SQLTables (DBD::ODBC
    // sends none on an "N"), so the data source gets the request the application made.
    SQLUINTEGER usage = 0;
    const int16_t rc = GetInfoHandler(conn, SQL_QUALIFIER_USAGE, &usage, sizeof usage, nullptr);
    if (rc != kRcSuccess) return rc;
    return InfoPutString(conn, usage != 0 ? "Y" : "N", buffer, bufferLength, length);
  }
  // Several results reach the application only from an agent that delivers them.
  if (item == SQL_MULT_RESULT_SETS && !conn->cn_moreResults)
    return InfoPutString(conn, "N", buffer, bufferLength, length);

  if (kind == InfoItemKind::Handle) {
    uint64_t value = 0;
    switch (item) {
      case SQL_DRIVER_HDBC:
        value = conn->handle;
        break;
      case SQL_DRIVER_HENV:
        value = conn->envr ? conn->envr->handle : 0;
        break;
      case SQL_DRIVER_HSTMT: {
        // The caller names one of its statements in the buffer; the answer is ours.
        if (!buffer) return Fail(conn, ERR_S1009);
        SQLULEN asked = 0;
        std::memcpy(&asked, buffer, sizeof asked);
        const Stmt* stmt =
            asked <= UINT32_MAX ? StmtOfConn(conn, static_cast<Handle>(asked)) : nullptr;
        if (!stmt) return Fail(conn, ERR_S1009);
        value = stmt->handle;
        break;
      }
      default:
        value = LibraryHandle();
        break;
    }
    return PutInteger(conn, value, sizeof(SQLULEN), buffer, bufferLength, length);
  }

  const DriverOps* ops = conn->engine.ops;
  if (!ops || !ops->GetInfo) return Fail(conn, ERR_IM001);
  if (kind == InfoItemKind::Int16 || kind == InfoItemKind::Int32) {
    const size_t width = kind == InfoItemKind::Int16 ? 2 : 4;
    if (bufferLength != 0 && static_cast<size_t>(bufferLength) < width)
      return Fail(conn, ERR_S1009);
    unsigned char value[4] = {};
    uint16_t got = 0;
    ErrorCode rc = ops->GetInfo(conn->serverConn, INFO_OdbcInt(item), value, sizeof value, &got);
    if (rc != ERR_SUCCESS) {
      ConnFetchMessages(conn);
      return Fail(conn, rc);
    }
    uint32_t answer = static_cast<uint32_t>(INFO_GetInt(value));
    // The tiers deliver a column name whole up to the descriptor's limit: a data source with
    // none (0) or a larger one has that limit through them.
    if (item == SQL_MAX_COLUMN_NAME_LEN && (answer == 0 || answer > kColumnNameSize - 1))
      answer = kColumnNameSize - 1;
    return PutInteger(conn, answer, width, buffer, bufferLength, length);
  }
  // A text: taken whole, then cut for the caller.
  if (bufferLength < 0) return Fail(conn, ERR_S1090);
  std::vector<char> text(kInfoTextMax, '\0');
  uint16_t got = 0;
  ErrorCode rc =
      ops->GetInfo(conn->serverConn, INFO_OdbcText(item), text.data(), kInfoTextMax, &got);
  if (rc == ERR_S1004) {
    ConnFetchMessages(conn);  // longer than any text item can be: what came is kept
  } else if (rc != ERR_SUCCESS) {
    ConnFetchMessages(conn);
    return Fail(conn, rc);
  }
  text.back() = '\0';
  return InfoPutString(conn, std::string_view(text.data(), ::strnlen(text.data(), text.size())),
                       buffer, bufferLength, length);
}

namespace {

// The functions the driver library exports (the ODBC 2 numbering).
constexpr uint16_t kExported[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                  14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 40, 41, 42,
                                  43, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 56, 58,
                                  59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 70, 72};

}  // namespace

int16_t GetFunctionsHandler(Conn* conn, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  if (!conn) return kRcInvalidHandle;
  if (!supported) return Fail(conn, ERR_S1009);
  if (function == SQL_API_ALL_FUNCTIONS) {
    std::fill(supported, supported + 100, SQLUSMALLINT{SQL_FALSE});
    for (uint16_t f : kExported) supported[f] = SQL_TRUE;
    return kRcSuccess;
  }
  if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, SQLUSMALLINT{0});
    for (uint16_t f : kExported) supported[f >> 4] |= static_cast<SQLUSMALLINT>(1u << (f & 15));
    return kRcSuccess;
  }
  *supported = In(kExported, function) ? SQL_TRUE : SQL_FALSE;
  return kRcSuccess;
}

}  // namespace vtr
