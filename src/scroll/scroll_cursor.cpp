// scroll_cursor.cpp - the scroll state of a statement: its initialisation and release, the
// statement analysis of a prepare, the updatability check, the result description, the
// current row, table descriptions and the small helpers the layer's modules share (see
// scroll_cursor.h and scroll_internal.h).
#include "scroll/scroll_cursor.h"

#include <cstring>

#include "scroll/scroll_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

// Fallback table for scs_CursorMessages, used when a scroll cursor is absent or its engine has no
// table. It stays null until scs_SetCursorTable is called, and nothing here frees it.
const HandleTable* g_cursors = nullptr;

// Returns null when memory runs out; scs_CursorNew checks its three analyses together afterwards.
SqlAnalysis* NewAnalysis() {
  auto* a = static_cast<SqlAnalysis*>(ut_TryCalloc(1, sizeof(SqlAnalysis)));
  if (a) SCR_InitAnalysis(a);
  return a;
}

// Takes the pointer's address so that it can be nulled, which makes a second call do nothing.
void FreeAnalysis(SqlAnalysis** a) {
  if (*a == nullptr) return;
  SCR_FreeAnalysis(*a);
  ut_Free(*a);
  *a = nullptr;
}

// SQLGetInfo's SQL_IDENTIFIER_CASE and two of its answers (SQL_IC_UPPER, SQL_IC_LOWER).
constexpr uint16_t kSqlIdentifierCase = 28;
constexpr int32_t kSqlIcUpper = 1, kSqlIcLower = 2;

// Reads an on/off attribute of the connection as 1 or 0. A driver without GetInfo, or a call that
// fails, counts as off, so creating a cursor never fails for this. The connection must already be
// set in sc.
int32_t ConnectionFlag(const ScrollCursor* sc, InfoId id) {
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr || ops->GetInfo == nullptr) return 0;
  char buffer[8] = {};
  uint16_t length = 0;
  if (ops->GetInfo(sc->connection, id, buffer, sizeof buffer, &length) != ERR_SUCCESS) return 0;
  return INFO_GetInt(buffer) != 0 ? 1 : 0;
}

// The list that takes the layer's messages: the owner's if one was given, otherwise that of the
// statement's own cursor. The result can be null.
ErrorList* OwnerList(const ScrollCursor* sc) {
  if (sc->owner != nullptr) return static_cast<ErrorList*>(sc->owner);
  return scs_CursorMessages(sc, sc->cursor);
}

}  // namespace

void scs_SetCursorTable(const HandleTable* cursors) {
  g_cursors = cursors;
}

// Accepts a null sc, which then means the fallback table. The record found is used as an
// ErrorList, so the table's records must begin with one. Handle 0 has no messages.
ErrorList* scs_CursorMessages(const ScrollCursor* sc, CursorHandle cursor) {
  const HandleTable* table =
      sc && sc->engine && sc->engine->cursors ? sc->engine->cursors : g_cursors;
  if (table == nullptr || cursor == 0) return nullptr;
  return static_cast<ErrorList*>(HT_Lookup(table, cursor));
}

// Copies at most length characters, or the whole text for kNts: "abc" with 2 gives "ab", with 9
// gives "abc". Null text becomes an empty string, so a null result means only that memory ran out.
// The caller frees the copy with ut_Free.
char* ut_NtsDup(const char* text, int32_t length) {
  if (text == nullptr) text = "";
  size_t n = length == kNts ? std::strlen(text) : static_cast<uint16_t>(length);
  if (length != kNts) n = strnlen(text, n);  // never past a terminator
  char* copy = static_cast<char*>(ut_TryCalloc(n + 1, 1));
  if (copy != nullptr && n > 0) std::memcpy(copy, text, n);
  return copy;
}

// An absent or empty part leaves *out null and still succeeds; false means that the copy could not
// be made. Callers must therefore test the result, not *out.
bool scs_CatalogPart(const char* text, char** out) {
  *out = nullptr;
  if (text == nullptr || *text == '\0') return true;
  *out = ut_NtsDup(text, kNts);
  return *out != nullptr;
}

// Changes name in place to the case in which the driver's catalog stores identifiers. written is
// the name as it stood in the statement: if it opens with a double quote its case is significant
// and name is left alone. Only ASCII letters are changed.
void scs_FoldIdentifier(ScrollCursor* sc, const char* written, char* name) {
  if (sc == nullptr || name == nullptr || (written != nullptr && written[0] == '"')) return;
  // Zero means the driver has not been asked yet. The -1 is stored before the call, so a driver
  // that cannot answer is not asked again for each name.
  if (sc->identifierCase == 0) {
    const DriverOps* ops = scs_Ops(sc);
    char buffer[8] = {};
    uint16_t length = 0;
    sc->identifierCase = -1;  // unknown: names go as written
    if (ops != nullptr && ops->GetInfo != nullptr &&
        ops->GetInfo(sc->connection, INFO_OdbcInt(kSqlIdentifierCase), buffer, sizeof buffer,
                     &length) == ERR_SUCCESS) {
      sc->identifierCase = INFO_GetInt(buffer);
    }
  }
  // Any answer other than these two leaves both flags false, and the loop then changes nothing.
  const bool upper = sc->identifierCase == kSqlIcUpper, lower = sc->identifierCase == kSqlIcLower;
  for (char* p = name; *p != '\0'; ++p) {
    if (upper && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (lower && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
}

// Hands rc back unchanged, so a caller can log the failure and return it in one expression.
ErrorCode scs_AnalysisFailed(const SqlAnalysis* analysis, const char* sql, ErrorCode rc) {
  LOGMSG(LOG_DEBUG, "SCR_AnalyseSQL failed: %s", sql ? sql : "(null)");
  LOGMSG(LOG_DEBUG, "%s", analysis && analysis->error ? analysis->error : "");
  LOGMSG(LOG_DEBUG, "%s", analysis && analysis->text ? analysis->text : "");
  return rc;
}

ErrorCode scs_Analyse(SqlAnalysis* analysis, const char* sql) {
  if (analysis == nullptr || sql == nullptr) return ERR_S1000;
  // The same analysis serves one statement after another, so what the last one left must be
  // released before it is filled again.
  SCR_FreeAnalysis(analysis);
  ErrorCode rc = SCR_AnalyseSQL(analysis, sql);
  return rc == ERR_SUCCESS ? rc : scs_AnalysisFailed(analysis, sql, rc);
}

void scs_PostText(ScrollCursor* sc, ErrorCode code, const char* text) {
  if (ErrorList* target = OwnerList(sc)) ERR_PostText(target, code, 0, text);
}

// Moves the records of one cursor's list to the owner's list without copying them, after the
// existing ones or in place of them. Equal lists are left alone: clearing would destroy the
// messages to be moved, and appending a list to itself would close it into a ring.
void scs_HandMessages(ScrollCursor* sc, CursorHandle from, bool replace) {
  ErrorList* source = scs_CursorMessages(sc, from);
  ErrorList* target = OwnerList(sc);
  if (source == nullptr || target == nullptr || source == target) return;
  if (replace) ERR_Clear(target);
  // Walks by the address of each link, so an empty target needs no special case: end is then the
  // address of first itself.
  ErrorRecord** end = &target->first;
  while (*end != nullptr) end = &(*end)->next;
  *end = source->first;
  // The records now belong to the target; leaving them here too would have both lists free them.
  source->first = nullptr;
}

// Discards earlier bindings and makes zeroed room for count new ones. At least one is allocated,
// because a null result for a count of zero would be taken for lack of memory.
ErrorCode scs_ReserveBindings(ScrollCursor* sc, size_t count) {
  ut_Free(sc->bindings);
  sc->bindingCount = 0;
  sc->bindings = static_cast<ParamBinding*>(ut_TryCalloc(count ? count : 1, sizeof(ParamBinding)));
  return sc->bindings ? ERR_SUCCESS : ERR_S1001;
}

// The room must come from scs_ReserveBindings, called with a count that covers each add that
// follows.
void scs_AddBinding(ScrollCursor* sc, const ParamBinding& binding) {
  sc->bindings[sc->bindingCount++] = binding;
}

ParamBinding scs_BindingOf(const ColumnEntry& e) {
  // The binding's fields are unsigned, so a negative precision or scale is passed as 0; a
  // precision of -1 would otherwise become 4294967295.
  return ParamBinding{e.sqlType, 1, static_cast<uint32_t>(e.precision < 0 ? 0 : e.precision),
                      static_cast<uint16_t>(e.scale < 0 ? 0 : e.scale), PB_INPUT};
}

ParamBinding scs_BindingOf(const ColumnDescriptor& d) {
  return ParamBinding{d.sqlType, 1, d.precision, d.scale, PB_INPUT};
}

const TableEntry* scs_FirstTable(const ScrollCursor* sc) {
  if (sc->tables == nullptr || sc->tables->count == 0) return nullptr;
  return SNL_At<TableEntry>(sc->tables, 0);
}

// Joins the name parts with dots. A qualifier without an owner keeps the owner's place empty:
// qualifier "db" and table "t" give "db..t", while owner "dbo" and table "t" give "dbo.t". Without
// a table the result is empty.
std::string scs_TableReference(const ScrollCursor* sc) {
  const TableEntry* t = scs_FirstTable(sc);
  if (t == nullptr) return "";
  std::string out;
  if (t->qualifier && t->qualifier[0]) out = std::string(t->qualifier) + ".";
  if (t->owner && t->owner[0]) {
    out += std::string(t->owner) + ".";
  } else if (!out.empty()) {
    out += ".";
  }
  return out + (t->table ? t->table : "");
}

// ---- lifecycle ----

ErrorCode scs_CursorNew(ScrollOptions* options, ConnHandle connection, CursorHandle cursor,
                        DbEngine* engine, void* owner, ScrollCursor** out) {
  if (out != nullptr) *out = nullptr;
  // A set of options carries one scroll cursor at a time; the old one must be deleted first.
  if (options == nullptr || out == nullptr || options->layer != nullptr) return ERR_S1009;
  auto* sc = static_cast<ScrollCursor*>(ut_TryCalloc(1, sizeof(ScrollCursor)));
  if (sc == nullptr) return ERR_S1001;
  sc->options = options;
  sc->connection = connection;
  sc->cursor = cursor;
  sc->engine = engine;
  sc->owner = owner;
  // -1 stands for a row count not yet known; scs_SetCurrentRow then applies no upper limit.
  sc->rowCount = -1;
  sc->keysetBlock = 200;
  sc->widenCharParams = ConnectionFlag(sc, INFO_ATTR_WIDEN_CHAR_PARAMS);
  sc->bindRequired = ConnectionFlag(sc, INFO_ATTR_BIND_REQUIRED);
  sc->lockByUpdate = ConnectionFlag(sc, INFO_ATTR_LOCK_BY_UPDATE);
  sc->analysis = NewAnalysis();
  sc->keysetAnalysis = NewAnalysis();
  sc->valuesAnalysis = NewAnalysis();
  // Linked before the checks below, so that on failure scs_CursorDelete finds the link and clears
  // it.
  options->layer = sc;
  ErrorCode rc = KS_New(&sc->keyset);
  if (rc != ERR_SUCCESS || !sc->analysis || !sc->keysetAnalysis || !sc->valuesAnalysis) {
    scs_CursorDelete(sc);
    return ERR_S1001;
  }
  *out = sc;
  return ERR_SUCCESS;
}

// Drops what belongs to one prepared statement. The keyset, the tables, the updatable flags and
// the helper cursors stay, because a positioned statement prepared next still depends on them.
void scs_ResetStatement(ScrollCursor* sc) {
  if (sc == nullptr) return;
  ut_Free(sc->savedSql);
  sc->savedSql = nullptr;
  for (SqlAnalysis* a : {sc->analysis, sc->keysetAnalysis, sc->valuesAnalysis}) {
    if (a) SCR_FreeAnalysis(a);
  }
  scs_FreeFetchBlock(sc->lastBlock);
  sc->lastBlock = nullptr;
  RS_FreeColDescs(sc->resultColumns, sc->resultColumnCount);
  sc->resultColumns = nullptr;
  sc->resultColumnCount = 0;
  ut_Free(sc->bindings);
  ut_Free(sc->userBindings);
  sc->bindings = sc->userBindings = nullptr;
  sc->bindingCount = sc->userBindingCount = 0;
  ERR_Clear(&sc->fallbackNotes);
  scs_DropWrittenRows(sc);
  sc->state = 0;
  sc->options->state = 0;
  sc->options->state2 = 0;
}

// Also cleans up a half-built cursor from scs_CursorNew, so any analysis may still be null. The
// statement's own cursor is not freed here, only the two helper cursors that scs_AnalyseStatement
// opened.
void scs_CursorDelete(ScrollCursor* sc) {
  if (sc == nullptr) return;
  scs_ResetStatement(sc);
  KS_Free(&sc->keyset);
  SNL_Free(sc->tables, SCR_FreeTableEntry);
  SNL_Free(sc->tableColumns, KS_FreeColumnEntry);
  sc->tables = sc->tableColumns = nullptr;
  RS_Destroy(sc->params);
  RS_Destroy(sc->values);
  sc->params = sc->values = nullptr;
  FreeAnalysis(&sc->analysis);
  FreeAnalysis(&sc->keysetAnalysis);
  FreeAnalysis(&sc->valuesAnalysis);
  const DriverOps* ops = scs_Ops(sc);
  for (CursorHandle* aux : {&sc->updateCursor, &sc->valuesCursor}) {
    if (*aux != 0 && ops != nullptr) ops->FreeCursor(*aux);
    *aux = 0;
  }
  if (sc->options->layer == sc) sc->options->layer = nullptr;
  ut_Free(sc);
}

// ---- statement analysis ----

ErrorCode scs_CheckUpdatable(int16_t updatable) {
  // -1 means that no SELECT has been analysed. Otherwise the value holds the analysis flags, and
  // the first match decides the error: a join with GROUP BY reports ERR_IM912, not ERR_IM913.
  if (updatable == -1) return ERR_IM915;
  uint16_t flags = static_cast<uint16_t>(updatable);
  if (flags & SCR_SEVERAL_TABLES) return ERR_IM912;
  if (flags & SCR_HAS_GROUP_BY) return ERR_IM913;
  if (flags & SCR_HAS_UNION) return ERR_IM914;
  return ERR_SUCCESS;
}

ErrorCode scs_AnalyseStatement(ScrollCursor* sc, const char* sql) {
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr || sc->analysis == nullptr || sc->keyset == nullptr) return ERR_S1000;
  scs_ResetStatement(sc);
  // Other cursor types need no keyset; they leave with the old statement's state cleared and
  // nothing analysed.
  if (sc->options->cursorType != 1) return ERR_SUCCESS;
  if (sql == nullptr) return ERR_S1009;
  // Opened at the first prepare that needs them and kept for later ones. The catalog query for
  // column descriptions runs on updateCursor, so they must exist before it.
  for (CursorHandle* aux : {&sc->updateCursor, &sc->valuesCursor}) {
    if (*aux == 0 && ops->Cursor(sc->connection, aux) != ERR_SUCCESS) {
      *aux = 0;
      return ERR_S1000;
    }
  }
  sc->savedSql = ut_TryStrDup(sql);
  if (sc->savedSql == nullptr) return ERR_S1001;
  ErrorCode rc = scs_Analyse(sc->analysis, sql);
  if (rc != ERR_SUCCESS) return rc;
  int32_t kind = sc->analysis->kind;
  // A positioned change refers to the SELECT analysed before it, so it is judged by that SELECT's
  // flags and must return before the keyset and row position are reset below.
  if (kind == SQLK_POSITIONED_DELETE || kind == SQLK_POSITIONED_UPDATE) {
    return scs_CheckUpdatable(sc->updatable);
  }
  // Stays -1 for a statement that is not a SELECT, so a positioned change after it gets ERR_IM915.
  sc->updatable = -1;
  KS_Clear(sc->keyset);
  scs_ResetCurrentRow(sc);
  if (kind != SQLK_SELECT) return ERR_SUCCESS;
  sc->updatable = static_cast<int16_t>(sc->analysis->flags);
  rc = KS_CheckKeysetable(sc->analysis->flags);
  if (rc != ERR_SUCCESS) return rc;
  SNL_Free(sc->tables, SCR_FreeTableEntry);
  sc->tables = SNL_New(sizeof(TableEntry));
  if (sc->tables == nullptr) return ERR_S1001;
  rc = SCR_TablesGet(sc->analysis, sc->tables);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "SCR_TablesGet failed");
    return rc;
  }
  // Concurrency 4 compares column values when a row is changed, so it needs the table's columns. A
  // SELECT that cannot be updated skips this step without failing.
  if (sc->options->concurrency == 4 && scs_CheckUpdatable(sc->updatable) == ERR_SUCCESS) {
    rc = scs_GetTblColDescs(sc, scs_FirstTable(sc));
    if (rc != ERR_SUCCESS) {
      LOGMSG(LOG_DEBUG, "scs_GetTblColDescs failed");
      return rc;
    }
  }
  rc = KS_GetKeyColDescs(sc, sc->tables);
  if (rc != ERR_SUCCESS) LOGMSG(LOG_DEBUG, "KS_GetKeyColDescs failed");
  return rc;
}

ErrorCode scs_DescribeResult(ScrollCursor* sc) {
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr) return ERR_S1000;
  // The description is kept until scs_ResetStatement, so repeated calls do not ask the driver
  // again.
  if (sc->resultColumns != nullptr) return ERR_SUCCESS;
  uint16_t count = 0;
  ColumnDescriptor* descriptors = nullptr;
  ErrorCode rc = ops->DescribeColumns(sc->cursor, &count, &descriptors);
  if (rc != ERR_SUCCESS) {
    RS_FreeColDescs(descriptors, count);
    return rc;
  }
  sc->resultColumns = descriptors;
  sc->resultColumnCount = count;
  return ERR_SUCCESS;
}

// Replaces tableColumns with the columns the driver's catalog lists for the table. The query runs
// on updateCursor, which leaves the statement's own cursor undisturbed.
ErrorCode scs_GetTblColDescs(ScrollCursor* sc, const TableEntry* entry) {
  const DriverOps* ops = scs_Ops(sc);
  if (sc == nullptr || entry == nullptr || ops == nullptr) return ERR_S1000;
  SNL_Free(sc->tableColumns, KS_FreeColumnEntry);
  sc->tableColumns = SNL_New(sizeof(ColumnEntry));
  if (sc->tableColumns == nullptr) return ERR_S1001;
  CatalogArgs4 args{};  // no column pattern: every column
  const bool parts = scs_CatalogPart(entry->qualifier, &args.qualifier) &&
                     scs_CatalogPart(entry->ownerName, &args.owner);
  args.name = ut_NtsDup(entry->tableName, kNts);
  scs_FoldIdentifier(sc, entry->owner, args.owner);
  scs_FoldIdentifier(sc, entry->table, args.name);
  // Preset so that a failed copy of a name, which skips the catalog call, reports lack of memory.
  ErrorCode rc = ERR_S1001;
  if (parts && args.name) {
    rc = ops->DDColumns(sc->updateCursor, &args);
    if (rc != ERR_SUCCESS) LOGMSG(LOG_ERROR, "scs_GetTblColDescs: DRV_DDColumns failed.");
  }
  ut_Free(args.qualifier);
  ut_Free(args.owner);
  ut_Free(args.name);
  ut_Free(args.pattern);
  if (rc != ERR_SUCCESS) return rc;
  return scs_CatalogEntries(sc, sc->updateCursor, entry, CatalogShape{3, 4, 6, 8}, true,
                            "scs_GetTblColDescs: Couldn't fetch column descriptors.",
                            sc->tableColumns);
}

// ---- current row ----

bool scs_WindowHolds(const ScrollCursor* sc) {
  // Checks that the row positions agree with each other and with the keyset. The lower limits
  // admit the special values: -1 for an unknown row count, and down to -2 for the current row.
  if (sc == nullptr || sc->rowCount < -1 || sc->rowsetStart < -1 || sc->currentRow < -2)
    return false;
  if (sc->rowCount >= 0 && sc->rowsetStart > sc->rowCount) return false;
  const Keyset* ks = sc->keyset;
  if (ks != nullptr && sc->rowCount > ks->statusCount) return false;  // a status per keyset row
  return sc->writtenRowCount == 0 || sc->writtenRows != nullptr;
}

// 0 and -1 move the rowset start along with the current row; -2 and real rows leave it where it
// is. With 4 rows, row 4 is accepted and row 5 gives ERR_S1107 with nothing changed.
ErrorCode scs_SetCurrentRow(ScrollCursor* sc, int32_t row) {
  if (row == 0 || row == -1) {
    sc->currentRow = row;
    sc->rowsetStart = row;
    return ERR_SUCCESS;
  }
  if (row == -2) {
    sc->currentRow = -2;
    return ERR_SUCCESS;
  }
  if (row < 0) return ERR_S1107;
  if (sc->rowCount >= 0 && sc->rowCount < row) return ERR_S1107;
  sc->currentRow = row;
  return ERR_SUCCESS;
}

void scs_ResetCurrentRow(ScrollCursor* sc) {
  sc->rowCount = -1;
  scs_SetCurrentRow(sc, 0);
}

// ---- fetch blocks ----

FetchBlock* scs_NewFetchBlock(int32_t rows) {
  // Null is returned for a size out of range as well as for lack of memory.
  if (rows <= 0 || rows > UINT16_MAX) return nullptr;
  auto* block = static_cast<FetchBlock*>(ut_TryCalloc(1, sizeof(FetchBlock)));
  if (block == nullptr) return nullptr;
  block->statuses = static_cast<int16_t*>(ut_TryCalloc(static_cast<size_t>(rows), sizeof(int16_t)));
  block->rows = RS_New();
  if (block->statuses == nullptr || block->rows == nullptr) {
    scs_FreeFetchBlock(block);
    return nullptr;
  }
  // A zero status is that of a row fetched normally, so the zeroed array must be overwritten:
  // slots that no row fills then read as empty.
  for (int32_t r = 0; r < rows; ++r) block->statuses[r] = KS_ROW_NOROW;
  // Counts the slots of the block, not the rows found.
  block->rowCount = static_cast<uint32_t>(rows);
  return block;
}

// Also takes a block whose allocation stopped halfway, as scs_NewFetchBlock passes it.
void scs_FreeFetchBlock(FetchBlock* block) {
  if (block == nullptr) return;
  ut_Free(block->statuses);
  RS_Destroy(block->rows);
  ut_Free(block);
}

}  // namespace vtr
