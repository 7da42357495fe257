// catalog.cpp - the catalog calls; see catalog.h.
#include "client/catalog.h"

#include <algorithm>
#include <initializer_list>

#include "client/exec.h"
#include "client/textarg.h"
#include "client/trace.h"
#include "driver/ops.h"
#include "util/check.h"

namespace vtr {
namespace {

// One text argument and its length.
struct TextIn {
  const char* text;
  SQLSMALLINT length;
};

// One argument as the application gave it: a text, or none (a null pointer), which the
// data source reads otherwise than an empty text.
struct ArgText {
  std::string text;
  bool absent = false;
  const char* c_str() const { return text.c_str(); }
};

// Copies the arguments; 0 or the error code. anyNegativeIsNts: SQLTables' rule.
ErrorCode CopyArgs(std::initializer_list<TextIn> in, ArgText* out, bool anyNegativeIsNts) {
  size_t k = 0;
  for (const TextIn& t : in) {
    SQLSMALLINT length = t.length;
    if (length < 0 && length != SQL_NTS) {
      if (!anyNegativeIsNts) return ERR_S1009;
      length = SQL_NTS;
    }
    out[k].absent = t.text == nullptr;
    ErrorCode rc = cli_TextArg(t.text, length, &out[k++].text);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// The common frame: close, the state check, drop the old result; then the driver call.
int16_t Begin(Stmt* stmt) {
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  StmtCloseCursor(stmt);
  if (stmt->state != kStateAllocated) return StmtFail(stmt, ERR_S1010);
  StmtFreeResult(stmt);
  StmtDropResult(stmt);
  // The statement's prepared text is gone on the server: a later SQLExecute is refused.
  stmt->flags &= static_cast<uint16_t>(~(ST_PREPARED | ST_RESULT_OPEN));
  return kRcSuccess;
}

int16_t Finish(Stmt* stmt, ErrorCode rc) {
  stmt->error = rc;
  if (rc != ERR_SUCCESS) {
    StmtFetchMessages(stmt);
    return kRcError;
  }
  stmt->flags |= ST_RESULT_OPEN;
  stmt->state = kStmtActive;
  return kRcSuccess;
}

const DriverOps* Ops(const Stmt* stmt) {
  return stmt->engine ? stmt->engine->ops : nullptr;
}

char* Arg(ArgText& a) {
  return a.absent ? nullptr : a.text.data();
}

// The three- and four-text calls.
using Op4 = ErrorCode (*)(CursorHandle, CatalogArgs4*);
using Op3 = ErrorCode (*)(CursorHandle, CatalogArgs3*);

int16_t Catalog4(Stmt* stmt, Op4 op, bool trace, std::initializer_list<TextIn> in) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  ArgText a[4];
  ErrorCode rc = CopyArgs(in, a, false);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  if (trace)
    TraceMessage("Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n", a[0].c_str(), a[1].c_str(),
                 a[2].c_str(), a[3].c_str());
  if (!op) return StmtFail(stmt, ERR_IM001);
  CatalogArgs4 args{Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3])};
  return Finish(stmt, op(stmt->cursor, &args));
}

int16_t Catalog3(Stmt* stmt, Op3 op, bool trace, std::initializer_list<TextIn> in) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  ArgText a[3];
  ErrorCode rc = CopyArgs(in, a, false);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  if (trace)
    TraceMessage("Qualifier='%s' Owner='%s' Name='%s'\n", a[0].c_str(), a[1].c_str(), a[2].c_str());
  if (!op) return StmtFail(stmt, ERR_IM001);
  CatalogArgs3 args{Arg(a[0]), Arg(a[1]), Arg(a[2])};
  return Finish(stmt, op(stmt->cursor, &args));
}

}  // namespace

std::string QuoteNameList(std::string_view list) {
  // Each item without the blanks around it and without quotes of its own.
  auto trimmed = [](std::string_view item) {
    const size_t first = item.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return item.substr(first, item.find_last_not_of(" \t") - first + 1);
  };
  list = trimmed(list);
  if (list.empty()) return std::string();
  if (list.front() == '%') return "%";
  std::string out;
  out.reserve(list.size() + 2 + 2 * static_cast<size_t>(std::count(list.begin(), list.end(), ',')));
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    std::string_view item = trimmed(list.substr(start, comma == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : comma - start));
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
      item = trimmed(item.substr(1, item.size() - 2));
    if (start > 0) out += ',';
    out += '\'';
    for (char c : item)
      if (c != '\'') out += c;
    out += '\'';
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

int16_t TablesHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                      const char* owner, SQLSMALLINT ownerLength, const char* name,
                      SQLSMALLINT nameLength, const char* types, SQLSMALLINT typesLength) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  ArgText a[4];
  ErrorCode rc = CopyArgs({{qualifier, qualifierLength},
                           {owner, ownerLength},
                           {name, nameLength},
                           {types, typesLength}},
                          a, true);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  TraceMessage("Qualifier='%s' Owner='%s' Name='%s' Type='%s'\n", a[0].c_str(), a[1].c_str(),
               a[2].c_str(), a[3].c_str());
  ArgText quoted{QuoteNameList(a[3].text), a[3].absent};
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->DDTables) return StmtFail(stmt, ERR_IM001);
  CatalogArgs4 args{Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(quoted)};
  return Finish(stmt, ops->DDTables(stmt->cursor, &args));
}

int16_t ColumnsHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                       const char* owner, SQLSMALLINT ownerLength, const char* table,
                       SQLSMALLINT tableLength, const char* column, SQLSMALLINT columnLength) {
  const DriverOps* ops = stmt ? Ops(stmt) : nullptr;
  return Catalog4(stmt, ops ? ops->DDColumns : nullptr, true,
                  {{qualifier, qualifierLength},
                   {owner, ownerLength},
                   {table, tableLength},
                   {column, columnLength}});
}

int16_t ColumnPrivilegesHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                                const char* owner, SQLSMALLINT ownerLength, const char* table,
                                SQLSMALLINT tableLength, const char* column,
                                SQLSMALLINT columnLength) {
  const DriverOps* ops = stmt ? Ops(stmt) : nullptr;
  return Catalog4(stmt, ops ? ops->DDColumnPrivileges : nullptr, true,
                  {{qualifier, qualifierLength},
                   {owner, ownerLength},
                   {table, tableLength},
                   {column, columnLength}});
}

int16_t ProcedureColumnsHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                                const char* owner, SQLSMALLINT ownerLength, const char* procedure,
                                SQLSMALLINT procedureLength, const char* column,
                                SQLSMALLINT columnLength) {
  const DriverOps* ops = stmt ? Ops(stmt) : nullptr;
  return Catalog4(stmt, ops ? ops->DDProcedureColumns : nullptr, false,
                  {{qualifier, qualifierLength},
                   {owner, ownerLength},
                   {procedure, procedureLength},
                   {column, columnLength}});
}

int16_t TablePrivilegesHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                               const char* owner, SQLSMALLINT ownerLength, const char* table,
                               SQLSMALLINT tableLength) {
  const DriverOps* ops = stmt ? Ops(stmt) : nullptr;
  return Catalog3(stmt, ops ? ops->DDTablePrivileges : nullptr, true,
                  {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}});
}

int16_t PrimaryKeysHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                           const char* owner, SQLSMALLINT ownerLength, const char* table,
                           SQLSMALLINT tableLength) {
  const DriverOps* ops = stmt ? Ops(stmt) : nullptr;
  return Catalog3(stmt, ops ? ops->DDPrimaryKeys : nullptr, true,
                  {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}});
}

int16_t ProceduresHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                          const char* owner, SQLSMALLINT ownerLength, const char* procedure,
                          SQLSMALLINT procedureLength) {
  const DriverOps* ops = stmt ? Ops(stmt) : nullptr;
  return Catalog3(
      stmt, ops ? ops->DDProcedures : nullptr, false,
      {{qualifier, qualifierLength}, {owner, ownerLength}, {procedure, procedureLength}});
}

int16_t ForeignKeysHandler(Stmt* stmt, const char* pkQualifier, SQLSMALLINT pkQualifierLength,
                           const char* pkOwner, SQLSMALLINT pkOwnerLength, const char* pkTable,
                           SQLSMALLINT pkTableLength, const char* fkQualifier,
                           SQLSMALLINT fkQualifierLength, const char* fkOwner,
                           SQLSMALLINT fkOwnerLength, const char* fkTable,
                           SQLSMALLINT fkTableLength) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  ArgText a[6];
  ErrorCode rc = CopyArgs({{pkQualifier, pkQualifierLength},
                           {pkOwner, pkOwnerLength},
                           {pkTable, pkTableLength},
                           {fkQualifier, fkQualifierLength},
                           {fkOwner, fkOwnerLength},
                           {fkTable, fkTableLength}},
                          a, false);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->DDForeignKeys) return StmtFail(stmt, ERR_IM001);
  CatalogArgs6 args{Arg(a[0]), Arg(a[1]), Arg(a[2]), Arg(a[3]), Arg(a[4]), Arg(a[5])};
  return Finish(stmt, ops->DDForeignKeys(stmt->cursor, &args));
}

int16_t SpecialColumnsHandler(Stmt* stmt, SQLUSMALLINT columnType, const char* qualifier,
                              SQLSMALLINT qualifierLength, const char* owner,
                              SQLSMALLINT ownerLength, const char* table, SQLSMALLINT tableLength,
                              SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  ArgText a[3];
  ErrorCode rc = CopyArgs(
      {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}}, a, false);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  TraceMessage("Qualifier='%s' Owner='%s' Name='%s'\n", a[0].c_str(), a[1].c_str(), a[2].c_str());
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->DDSpecialColumns) return StmtFail(stmt, ERR_IM001);
  SpecialColumnsArgs args{Arg(a[0]), Arg(a[1]), Arg(a[2]), columnType, scope, nullable};
  return Finish(stmt, ops->DDSpecialColumns(stmt->cursor, &args));
}

int16_t StatisticsHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                          const char* owner, SQLSMALLINT ownerLength, const char* table,
                          SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT accuracy) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  ArgText a[3];
  ErrorCode rc = CopyArgs(
      {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}}, a, false);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  TraceMessage("Qualifier='%s' Owner='%s' Name='%s' Unique=%u Accuracy=%u\n", a[0].c_str(),
               a[1].c_str(), a[2].c_str(), static_cast<unsigned>(unique),
               static_cast<unsigned>(accuracy));
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->DDStatistics) return StmtFail(stmt, ERR_IM001);
  StatisticsArgs args{Arg(a[0]), Arg(a[1]), Arg(a[2]), unique, accuracy};
  return Finish(stmt, ops->DDStatistics(stmt->cursor, &args));
}

int16_t GetTypeInfoHandler(Stmt* stmt, SQLSMALLINT sqlType) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->DDTypeInfo) return StmtFail(stmt, ERR_IM001);
  return Finish(stmt, ops->DDTypeInfo(stmt->cursor, sqlType));
}

}  // namespace vtr
