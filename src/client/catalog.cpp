// catalog.cpp - the catalog calls; see catalog.h.
//
// Every catalog call but SQLGetTypeInfo runs one path, RunCatalog: the common frame, the
// texts copied, the trace line, the driver slot called on its argument record (the texts
// first, in the call's order, then the numbers). What tells the calls apart is data: the
// slot, and the CatalogForm of the call (its trace line, SQLTables' two rules).
#include "client/catalog.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "client/catalog_calls.h"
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

// What a catalog call does beyond the common path.
struct CatalogForm {
  // The trace line: a format over the texts (%s each) and then the numbers (%u each), as
  // many of them as it names; null: the call writes none.
  const char* trace;
  bool anyNegativeIsNts = false;  // SQLTables: any negative length reads as -3
  bool typeList = false;          // SQLTables: the last text is a table-type list, sent quoted
};

constexpr CatalogForm kUntraced{nullptr};
constexpr CatalogForm kNames{"Qualifier='%s' Owner='%s' Name='%s'\n"};
constexpr CatalogForm kNamesColumn{"Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n"};
constexpr CatalogForm kNamesIndex{"Qualifier='%s' Owner='%s' Name='%s' Unique=%u Accuracy=%u\n"};
constexpr CatalogForm kTables{"Qualifier='%s' Owner='%s' Name='%s' Type='%s'\n", true, true};

// Copies the arguments; 0 or the error code.
template <size_t N>
ErrorCode CopyArgs(const TextIn (&in)[N], ArgText (&out)[N], bool anyNegativeIsNts) {
  for (size_t k = 0; k < N; ++k) {
    SQLSMALLINT length = in[k].length;
    if (length < 0 && length != SQL_NTS) {
      if (!anyNegativeIsNts) return ERR_S1009;
      length = SQL_NTS;
    }
    out[k].absent = in[k].text == nullptr;
    ErrorCode rc = cli_TextArg(in[k].text, length, &out[k].text);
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

// The slot of the statement's driver, or null.
template <typename F>
F SlotOf(const Stmt* stmt, F DriverOps::*slot) {
  return stmt->engine && stmt->engine->ops ? stmt->engine->ops->*slot : nullptr;
}

char* Arg(ArgText& a) {
  return a.absent ? nullptr : a.text.data();
}

template <size_t... I, typename... Numbers>
void Trace(const char* format, const ArgText* a, std::index_sequence<I...>, Numbers... numbers) {
  TraceMessage(format, a[I].c_str()..., static_cast<unsigned>(numbers)...);
}

template <typename Record, size_t... I, typename... Numbers>
Record MakeRecord(ArgText* a, std::index_sequence<I...>, Numbers... numbers) {
  return Record{Arg(a[I])..., static_cast<uint16_t>(numbers)...};
}

// A catalog call over texts and numbers: slot called on the record they fill.
template <typename Record, size_t N, typename... Numbers>
int16_t RunOnSlot(Stmt* stmt, ErrorCode (*DriverOps::*slot)(CursorHandle, Record*),
                  const CatalogForm& form, const TextIn (&in)[N], Numbers... numbers) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  ArgText a[N];
  ErrorCode rc = CopyArgs(in, a, form.anyNegativeIsNts);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  if (form.trace) Trace(form.trace, a, std::make_index_sequence<N>(), numbers...);
  if (form.typeList) a[N - 1].text = QuoteNameList(a[N - 1].text);
  const auto fn = SlotOf(stmt, slot);
  if (!fn) return StmtFail(stmt, ERR_IM001);
  Record args = MakeRecord<Record>(a, std::make_index_sequence<N>(), numbers...);
  return Finish(stmt, fn(stmt->cursor, &args));
}

// Catalog call Id over texts and numbers: its slot called on the record they fill.
template <CallId Id, size_t N, typename... Numbers>
int16_t RunCatalog(Stmt* stmt, const CatalogForm& form, const TextIn (&in)[N], Numbers... numbers) {
  return RunOnSlot(stmt, CatalogCall<Id>::kSlot, form, in, numbers...);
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

// --- the calls: one row each, the call and its form ------------------------------------------

// The texts of a handler's parameters (VTR_CATALOG_PARAMS3 ... of catalog.h) as RunCatalog
// takes them.
// clang-format off
#define VTR_IN3 {t0, n0}, {t1, n1}, {t2, n2}
#define VTR_IN4 VTR_IN3, {t3, n3}
#define VTR_IN6 VTR_IN4, {t4, n4}, {t5, n5}
// The handler of catalog call N, whose arguments are n texts, traced as form says.
#define VTR_CATALOG_TEXTS(N, n, form)            \
  int16_t N##Handler(Stmt* stmt, VTR_CATALOG_PARAMS##n) { \
    return RunCatalog<CallId::N>(stmt, form, {VTR_IN##n}); \
  }

VTR_CATALOG_TEXTS(Tables, 4, kTables)
VTR_CATALOG_TEXTS(Columns, 4, kNamesColumn)
VTR_CATALOG_TEXTS(ColumnPrivileges, 4, kNamesColumn)
VTR_CATALOG_TEXTS(ProcedureColumns, 4, kUntraced)
VTR_CATALOG_TEXTS(TablePrivileges, 3, kNames)
VTR_CATALOG_TEXTS(PrimaryKeys, 3, kNames)
VTR_CATALOG_TEXTS(Procedures, 3, kUntraced)
VTR_CATALOG_TEXTS(ForeignKeys, 6, kUntraced)
// clang-format on

int16_t SpecialColumnsHandler(Stmt* stmt, SQLUSMALLINT columnType, VTR_CATALOG_PARAMS3,
                              SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  return RunCatalog<CallId::SpecialColumns>(stmt, kNames, {VTR_IN3}, columnType, scope, nullable);
}

int16_t StatisticsHandler(Stmt* stmt, VTR_CATALOG_PARAMS3, SQLUSMALLINT unique,
                          SQLUSMALLINT accuracy) {
  return RunCatalog<CallId::Statistics>(stmt, kNamesIndex, {VTR_IN3}, unique, accuracy);
}

int16_t GetTypeInfoHandler(Stmt* stmt, SQLSMALLINT sqlType) {
  if (!stmt) return kRcInvalidHandle;
  if (Begin(stmt) != kRcSuccess) return kRcError;
  const auto fn = SlotOf(stmt, CatalogCall<CallId::GetTypeInfo>::kSlot);
  if (!fn) return StmtFail(stmt, ERR_IM001);
  return Finish(stmt, fn(stmt->cursor, sqlType));
}

#undef VTR_CATALOG_TEXTS
#undef VTR_IN6
#undef VTR_IN4
#undef VTR_IN3

}  // namespace vtr
