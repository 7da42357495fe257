// results.cpp - result description and column binding; see results.h.
#include "client/results.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "client/catalog.h"
#include "client/convert.h"
#include "client/fetch.h"
#include "client/exec.h"
#include "driver/ops.h"
#include "util/alloc.h"

namespace vtr {
namespace {

SQLSMALLINT ClampSmall(SQLLEN value) {
  return value > INT16_MAX ? INT16_MAX : static_cast<SQLSMALLINT>(value);
}

// Frees the messages queued after mark (the tail before an operation whose failure is
// answered as success).
void DropMessagesAfter(MsgQueue& queue, MsgNode* mark) {
  MsgNode** link = mark ? &mark->next : &queue.head;
  while (MsgNode* node = *link) {
    *link = node->next;
    ut_Free(node->text);
    ut_Free(node);
  }
  queue.tail = mark;
}
void DropMessagesAfter(Stmt* stmt, MsgNode* mark) {
  DropMessagesAfter(stmt->messages, mark);
}

// What the data source's type list says of a column's type.
struct TypeRow {
  char name[129] = {};
  SQLSMALLINT caseSensitive = SQL_FALSE;
  SQLSMALLINT searchable = SQL_UNSEARCHABLE;
  SQLSMALLINT money = SQL_FALSE;
};

// The type list's row of a column of sqlType, read on a statement of its own: the row
// named ownName (case aside) among the rows of sqlType, or among all rows when none of
// those is; without an own name (null), the one row of sqlType (a list with several rows
// for it cannot tell which). False when there is no such row (an empty own name has none)
// or the list cannot be read now (a data source that serves one result at a time while
// this one is open). Nothing of it stays on the connection.
bool ReadTypeRow(Stmt* stmt, int32_t sqlType, const char* ownName, TypeRow* row) {
  Conn* conn = stmt->conn;
  if (!conn) return false;
  const bool named = ownName != nullptr;
  if (named && ownName[0] == '\0') return false;
  const ErrorCode error = conn->error;
  MsgNode* mark = conn->messages.tail;
  bool found = false;
  for (const int32_t listed : {sqlType, static_cast<int32_t>(SQL_ALL_TYPES)}) {
    if (found || (listed == SQL_ALL_TYPES && !named)) break;
    Stmt* list = StmtAlloc(conn);
    if (!list) break;
    int rows = 0;
    if (GetTypeInfoHandler(list, static_cast<SQLSMALLINT>(listed)) == kRcSuccess) {
      while (SQL_SUCCEEDED(FetchHandler(list))) {
        TypeRow candidate;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(GetDataHandler(list, 1, SQL_C_CHAR, candidate.name,
                                          sizeof candidate.name, &ind)) ||
            ind == SQL_NULL_DATA)
          continue;
        ++rows;
        if (named && ::strcasecmp(candidate.name, ownName) != 0) continue;
        const struct {
          SQLUSMALLINT column;
          SQLSMALLINT* value;
        } numbers[] = {{8, &candidate.caseSensitive}, {9, &candidate.searchable},
                       {11, &candidate.money}};
        for (const auto& n : numbers) {
          SQLSMALLINT v = 0;
          if (GetDataHandler(list, n.column, SQL_C_SSHORT, &v, 0, &ind) == kRcSuccess &&
              ind != SQL_NULL_DATA)
            *n.value = v;
        }
        *row = candidate;
        found = true;
        if (named) break;
      }
    }
    StmtFree(list);
    if (!named && rows != 1) found = false;
  }
  conn->error = error;
  DropMessagesAfter(conn->messages, mark);
  return found;
}

// The length of a column as ODBC 2.x defines it: the bytes SQL_C_DEFAULT transfers, the
// defined or largest length of a character or binary column.
SQLLEN ColumnLength(const ColumnDescriptor& d) {
  switch (d.sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return static_cast<SQLLEN>(d.precision) + 2;  // the digits, a sign and a point
    case SQL_BIGINT:
      return 20;  // its text: 19 digits and a sign
    case SQL_BIT:
    case SQL_TINYINT:
      return 1;
    case SQL_SMALLINT:
      return 2;
    case SQL_INTEGER:
    case SQL_REAL:
      return 4;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 8;
    case SQL_DATE:
    case SQL_TIME:
      return 6;
    case SQL_TIMESTAMP:
      return 16;
    default:
      if (d.precision != 0) return d.precision;
      return d.sqlType == SQL_LONGVARBINARY || d.sqlType == SQL_LONGVARCHAR ? kLongColumnLength
                                                                            : d.storageWidth;
  }
}

SQLLEN Searchable(int32_t sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      return SQL_SEARCHABLE;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      return SQL_UNSEARCHABLE;
    case SQL_LONGVARCHAR:
      return SQL_LIKE_ONLY;
    default:
      return SQL_ALL_EXCEPT_LIKE;
  }
}

// ODBC's unsigned attribute: true for a column that is not numeric, and for a number whose
// cells are unsigned.
SQLLEN Unsigned(const ColumnDescriptor& d) {
  switch (d.sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TINYINT:
    case SQL_BIGINT:
      return d.storageType == CT_UTINYINT || d.storageType == CT_USMALLINT ||
                     d.storageType == CT_UINTEGER
                 ? SQL_TRUE
                 : SQL_FALSE;
    default:
      return SQL_TRUE;
  }
}

}  // namespace

int16_t ResultCopyText(Stmt* stmt, std::string_view text, char* buffer, SQLLEN size,
                       SQLLEN* fullLength) {
  if (fullLength) *fullLength = static_cast<SQLLEN>(text.size());
  if (!buffer) return kRcSuccess;
  if (size <= 0) {
    if (text.empty() && size == 0) return kRcSuccess;
    stmt->error = ERR_S1004;
    return kRcSuccessInfo;
  }
  size_t room = static_cast<size_t>(size) - 1;
  size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (n < text.size()) {
    stmt->error = ERR_S1004;
    return kRcSuccessInfo;
  }
  return kRcSuccess;
}

int16_t NumResultColsHandler(Stmt* stmt, SQLSMALLINT* count) {
  if (!stmt) return kRcInvalidHandle;
  if (!count) return StmtFail(stmt, ERR_S1009);
  if (stmt->state != kStmtActive) return StmtFail(stmt, ERR_S1010);
  // The result is described again by the agent on every call, even when its descriptors are
  // held: the count is that of the result as it stands now. This is the one round trip of a
  // SELECT that is kept although it may carry nothing new (isql asks three times for one).
  if (stmt->colDescs) RS_FreeColDescs(stmt->colDescs, stmt->colCount);
  stmt->colDescs = nullptr;
  stmt->colCount = 0;
  MsgNode* mark = stmt->messages.tail;
  if (StmtGetColDescs(stmt) || stmt->error == ERR_SUCCESS) {
    *count = static_cast<SQLSMALLINT>(stmt->colCount > INT16_MAX ? INT16_MAX : stmt->colCount);
    return kRcSuccess;
  }
  // No result to describe (a statement that returns no rows): 0 columns, and the
  // describe's own messages are not the application's business.
  stmt->error = ERR_SUCCESS;
  DropMessagesAfter(stmt, mark);
  *count = 0;
  return kRcSuccess;
}

int16_t DescribeColHandler(Stmt* stmt, SQLUSMALLINT column, char* name, SQLSMALLINT nameMax,
                           SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* precision,
                           SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  if (!stmt) return kRcInvalidHandle;
  if (stmt->state != kStmtActive) return StmtFail(stmt, ERR_S1010);
  if (nameMax < 0) return StmtFail(stmt, ERR_S1090);
  const ColumnDescriptor* d = StmtGetColDesc(stmt, column);
  if (!d) return kRcError;
  SQLLEN full = 0;
  int16_t rc = ResultCopyText(stmt, std::string_view(d->name, ::strnlen(d->name, kColumnNameSize)),
                              name, nameMax, &full);
  if (nameLength) *nameLength = ClampSmall(full);
  if (sqlType) *sqlType = static_cast<SQLSMALLINT>(d->sqlType);
  if (precision) *precision = d->precision;
  if (scale) *scale = static_cast<SQLSMALLINT>(d->scale);
  if (nullable) *nullable = static_cast<SQLSMALLINT>(d->nullable);
  return rc;
}

int16_t ColAttributesHandler(Stmt* stmt, SQLUSMALLINT column, SQLUSMALLINT attribute,
                             SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                             SQLLEN* number) {
  if (!stmt) return kRcInvalidHandle;
  if (stmt->state != kStmtActive) return StmtFail(stmt, ERR_S1010);
  // Descriptor types of this ODBC 2 driver: 0 (count) to 18 (label).
  if (attribute > SQL_COLUMN_LABEL) return StmtFail(stmt, ERR_S1091);
  if (textMax < 0) return StmtFail(stmt, ERR_S1090);
  if (attribute == SQL_COLUMN_COUNT) {
    if (!number) return StmtFail(stmt, ERR_S1009);
    if (!StmtGetColDescs(stmt) && stmt->error != ERR_SUCCESS) return kRcError;
    *number = stmt->colCount;
    return kRcSuccess;
  }
  const ColumnDescriptor* d = StmtGetColDesc(stmt, column);
  if (!d) return kRcError;
  if (attribute >= SQL_COLUMN_TYPE && attribute <= SQL_COLUMN_SEARCHABLE && !number)
    return StmtFail(stmt, ERR_S1009);

  auto textAnswer = [&](std::string_view value, bool needBuffer) -> int16_t {
    if (needBuffer && !text) return StmtFail(stmt, ERR_S1090);
    SQLLEN full = 0;
    int16_t rc = ResultCopyText(stmt, value, static_cast<char*>(text), textMax, &full);
    if (textLength) *textLength = ClampSmall(full);
    return rc;
  };
  switch (attribute) {
    case SQL_COLUMN_NAME:
    case SQL_COLUMN_LABEL:
      return textAnswer(std::string_view(d->name, ::strnlen(d->name, kColumnNameSize)), true);
    case SQL_COLUMN_TYPE:
      *number = d->sqlType;
      return kRcSuccess;
    case SQL_COLUMN_LENGTH:
      *number = ColumnLength(*d);
      return kRcSuccess;
    case SQL_COLUMN_PRECISION:
      *number = d->precision;
      return kRcSuccess;
    case SQL_COLUMN_SCALE:
      *number = d->scale;
      return kRcSuccess;
    case SQL_COLUMN_DISPLAY_SIZE:
      *number = d->displaySize;
      return kRcSuccess;
    case SQL_COLUMN_NULLABLE:
      *number = d->nullable;
      return kRcSuccess;
    case SQL_COLUMN_UNSIGNED:
      *number = Unsigned(*d);
      return kRcSuccess;
    case SQL_COLUMN_AUTO_INCREMENT:
      *number = 0;
      return kRcSuccess;
    // The column's own type name where the data source's driver gave it, else the type
    // list's for its SQL type; the flags from the type list's row of that name. Without
    // such a row, the answers of a driver that does not know ("" for the name where the
    // list has several types for the SQL type).
    case SQL_COLUMN_MONEY:
    case SQL_COLUMN_CASE_SENSITIVE:
    case SQL_COLUMN_SEARCHABLE:
    case SQL_COLUMN_TYPE_NAME: {
      TypeRow row;
      // the descriptor may move while the list is read
      const int32_t sqlType = d->sqlType;
      const bool named = d->text1 != nullptr;
      const std::string ownName = named ? d->text1 : "";
      if (attribute == SQL_COLUMN_TYPE_NAME && named) return textAnswer(ownName, false);
      const bool known = ReadTypeRow(stmt, sqlType, named ? ownName.c_str() : nullptr, &row);
      if (attribute == SQL_COLUMN_TYPE_NAME)
        return textAnswer(known ? row.name : "", false);
      if (attribute == SQL_COLUMN_SEARCHABLE)
        *number = known ? row.searchable : Searchable(sqlType);
      else if (attribute == SQL_COLUMN_MONEY)
        *number = known ? row.money : SQL_FALSE;
      else
        *number = known ? row.caseSensitive : SQL_FALSE;
      return kRcSuccess;
    }
    case SQL_COLUMN_UPDATABLE:
      *number = SQL_ATTR_READWRITE_UNKNOWN;
      return kRcSuccess;
    case SQL_COLUMN_TABLE_NAME:
    case SQL_COLUMN_OWNER_NAME:
    case SQL_COLUMN_QUALIFIER_NAME:
      return textAnswer("", true);
    default:
      return StmtFail(stmt, ERR_S1091);
  }
}

int16_t BindColHandler(Stmt* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                       SQLLEN bufferLength, SQLLEN* indicator) {
  if (!stmt) return kRcInvalidHandle;
  if (bufferLength < 0) return StmtFail(stmt, ERR_S1090);
  if (column == 0) {
    // The bookmark column: only where the driver keeps bookmarks.
    const DriverOps* ops = stmt->engine ? stmt->engine->ops : nullptr;
    unsigned char buffer[4] = {};
    uint16_t length = 0;
    ErrorCode rc = ops && ops->GetInfo ? ops->GetInfo(stmt->conn->serverConn,
                                                      INFO_OdbcInt(SQL_BOOKMARK_PERSISTENCE),
                                                      buffer, sizeof buffer, &length)
                                       : ERR_S1C00;
    if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
    if (INFO_GetInt(buffer) == 0) return StmtFail(stmt, ERR_S1C00);
    if (cType == SQL_C_ULONG)
      bufferLength = 4;
    else if (cType == kCTypeBookmark64)
      bufferLength = 8;
    else
      return StmtFail(stmt, ERR_S1003);
  }
  if (!value) {
    ColBindRemove(stmt, column);
    return kRcSuccess;
  }
  ColBind b{};
  b.column = column;
  b.cType = cType;
  b.data = value;
  b.bufferLength = bufferLength;
  b.indicator = indicator;
  return ColBindSet(stmt, b) == ERR_SUCCESS ? kRcSuccess : kRcError;
}

}  // namespace vtr
