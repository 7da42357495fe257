// posupdate.cpp - positioned changes of a keyset-driven cursor by generated SQL: update,
// delete and add of rowset rows, lock by update, the deleted-rows walk and the values fetch
// of values concurrency (see scroll_cursor.h).
//
// Every generated statement runs on updateCursor, one execution per row, with its parameters
// in marker order: new values, then key values, then old values. A parameter row handed to
// the driver's SetParams is the driver's on every path.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "scroll/scroll_cursor.h"
#include "scroll/scroll_internal.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"

namespace vtr {
namespace {

enum class PosOp { Update, Delete, Add };

// The keyset rows of an operation, 0-based.
struct OpRows {
  int32_t first = 0, last = -1;
  int32_t n() const { return last - first + 1; }
};

ErrorCode RowsOf(const ScrollCursor* sc, int32_t row, OpRows* out) {
  VTR_DCHECK_OR(scs_WindowHolds(sc), "the rowset lies within the keyset", return ERR_S1000);
  if (sc->rowsetStart < 1 || sc->options->rowsetSize <= 0 || sc->rowCount <= 0) return ERR_S1009;
  int64_t first = 0, last = 0;
  if (row == -2) {
    first = int64_t{sc->rowsetStart} - 1;
    last =
        std::min<int64_t>(int64_t{sc->rowsetStart} - 2 + sc->options->rowsetSize, sc->rowCount - 1);
  } else {
    if (row < 1 || row > sc->options->rowsetSize) return ERR_S1009;
    first = last = int64_t{sc->rowsetStart} - 2 + row;
  }
  if (first < 0 || last >= sc->rowCount || first > last) return ERR_S1009;
  out->first = static_cast<int32_t>(first);
  out->last = static_cast<int32_t>(last);
  return ERR_SUCCESS;
}

// Descends from a select item's expression through single-child wrappers to a column
// reference; null for anything else.
const SqlNode* PlainColumn(const SqlNode* item) {
  const SqlNode* node = SCR_SelectItemExpression(item);
  while (node != nullptr && node->kind != SQLK_COLUMN_REF) {
    bool wrapper = node->kind == SQLK_EXPRESSION || node->kind == SQLK_TERM ||
                   node->kind == SQLK_FACTOR || node->kind == SQLK_PRIMARY;
    if (!wrapper || node->childCount != 1 || node->tmpl != std::string_view("\xFF\x01\x01", 3)) {
      return nullptr;
    }
    node = node->child;
  }
  return node;
}

std::string Folded(std::string_view name) {
  std::string out;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      out += name[i];
      if (name[i] == '"' && i + 2 < name.size() && name[i + 1] == '"') ++i;
    }
    return out;
  }
  for (char c : name) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// The name by which result column `column` (from 1) is written in generated SQL: the column
// of its select item as the client wrote it, or the descriptor name (quoted when needed) for
// a "*" list. 21 for an expression or an alias naming another column.
ErrorCode ResultColumnName(const ScrollCursor* sc, uint16_t column, std::string* out) {
  std::vector<const SqlNode*> items;
  if (sc->analysis == nullptr || SCR_SelectItems(sc->analysis, &items) != ERR_SUCCESS) {
    return ERR_S1000;
  }
  if (items.empty()) {
    *out = KS_QuoteName(sc->resultColumns[column - 1].name);
    return ERR_SUCCESS;
  }
  if (items.size() != sc->resultColumnCount) return ERR_S1009;
  const SqlNode* item = items[column - 1];
  const SqlNode* ref = PlainColumn(item);
  const SqlNode* name = ref ? SCR_ChildOfKind(ref, SQLK_COLUMN_NAME) : nullptr;
  if (name == nullptr) return ERR_S1009;
  const SqlNode* alias = SCR_ChildOfKind(item, SQLK_COLUMN_ALIAS);
  if (alias != nullptr && Folded(alias->text) != Folded(name->text)) return ERR_S1009;
  out->assign(name->text);
  return ERR_SUCCESS;
}

// values and columns as they come from the wire: rows of the operation, one strictly
// ascending column number (1..resultColumnCount) per value column.
ErrorCode CheckValues(const ScrollCursor* sc, const RowSet* values, const uint16_t* columns,
                      uint16_t columnCount, int32_t rows) {
  if (values == nullptr || columns == nullptr || values->columns == nullptr) return ERR_S1009;
  if (values->columnCount == 0 || columnCount != values->columnCount) return ERR_S1009;
  if (values->rowCount < rows || values->rowCount > values->rowsAllocated) return ERR_S1009;
  for (uint16_t c = 0; c < values->columnCount; ++c) {
    if (values->columns[c].data == nullptr || values->columns[c].indicators == nullptr) {
      return ERR_S1009;
    }
  }
  for (uint16_t i = 0; i < columnCount; ++i) {
    if (columns[i] < 1 || columns[i] > sc->resultColumnCount) return ERR_S1009;
    if (i > 0 && columns[i] <= columns[i - 1]) return ERR_S1009;
  }
  return ERR_SUCCESS;
}

// The names of the listed result columns joined by ", ".
ErrorCode ColumnList(const ScrollCursor* sc, const uint16_t* columns, uint16_t count,
                     const char* suffix, std::string* out) {
  out->clear();
  for (uint16_t i = 0; i < count; ++i) {
    std::string name;
    ErrorCode rc = ResultColumnName(sc, columns[i], &name);
    if (rc != ERR_SUCCESS) return rc;
    if (i > 0) *out += ", ";
    *out += name + suffix;
  }
  return ERR_SUCCESS;
}

std::string ValuesConditions(const ScrollCursor* sc, const int16_t* nullMap) {
  std::string out;
  for (int32_t c = 0; c < sc->tableColumns->count; ++c) {
    out += " AND ";
    out += KS_QuoteName(SNL_At<ColumnEntry>(sc->tableColumns, c)->column);
    out += nullMap && nullMap[c] ? " IS NULL" : " = ?";
  }
  return out;
}

// Drops the last message of the update cursor when it is the row's "01S01".
void ClearRowError(ErrorList* list) {
  if (list == nullptr || list->first == nullptr) return;
  ErrorRecord** at = &list->first;
  while ((*at)->next != nullptr) at = &(*at)->next;
  if (std::strcmp((*at)->sqlState, "01S01") == 0) {
    ut_Free(*at);
    *at = nullptr;
  }
}

int32_t RowsAffected(const DriverOps* ops, CursorHandle cursor) {
  char buffer[8] = {};
  uint16_t length = 0;
  if (ops->GetInfo(cursor, INFO_ROW_COUNT, buffer, sizeof buffer, &length) != ERR_SUCCESS) return -1;
  return INFO_GetInt(buffer);
}

// Puts second's columns in front of first's; null second leaves first. On failure both go.
ErrorCode Prepend(RowSet** first, RowSet* second) {
  if (second == nullptr) return ERR_SUCCESS;
  if (*first == nullptr) {
    *first = second;
    return ERR_SUCCESS;
  }
  ErrorCode rc = RS_MergeColumns(*first, second);
  RS_Destroy(second);
  if (rc != ERR_SUCCESS) {
    RS_Destroy(*first);
    *first = nullptr;
  }
  return rc;
}

// The key values of keyset row k as a one-row parameter set.
ErrorCode KeyParams(ScrollCursor* sc, int32_t k, RowSet** out) {
  uint16_t row = 0;
  ErrorCode rc = KS_WindowRow(sc->keyset, k, &row);
  if (rc != ERR_SUCCESS) return rc;
  return KS_KeyParams(sc->keyset, row, 1, out, sc->widenCharParams != 0);
}

ErrorCode PostRefusal(ScrollCursor* sc, ErrorCode code) {
  ErrorList* list = sc->owner ? static_cast<ErrorList*>(sc->owner) : scs_CursorMessages(sc, sc->cursor);
  if (list != nullptr) ERR_Post(list, code);
  return code;
}

// State of one positioned operation. Its destructor is the part that runs on every path out:
// the values and columns freed, the update cursor's messages handed over, a refusal posted.
struct PosRun {
  ScrollCursor* sc;
  PosOp op;
  RowSet* values;
  uint16_t* columns;
  ErrorList* messages;  // updateCursor's
  ~PosRun() {
    if (op != PosOp::Delete) {
      RS_Destroy(values);
      ut_Free(columns);
    }
    if (messages) messages->keep = 0;
    scs_HandMessages(sc, sc->updateCursor, true);
    if (refusal != ERR_SUCCESS) PostRefusal(sc, refusal);
  }
  // The layer's own refusal: posted on the statement after the hand-over.
  ErrorCode Refuse(ErrorCode code) {
    refusal = code;
    return code;
  }
  ErrorCode refusal = ERR_SUCCESS;
};

uint16_t* NewStatuses(size_t count) {
  return static_cast<uint16_t*>(ut_TryCalloc(count ? count : 1, sizeof(uint16_t)));
}

// The statement's text up to its key conditions: UPDATE with the SET list of the columns, or
// DELETE.
ErrorCode BaseText(const ScrollCursor* sc, PosOp op, const uint16_t* columns, uint16_t columnCount,
                   std::string* base) {
  try {
    std::string set;
    if (op == PosOp::Update) {
      ErrorCode rc = ColumnList(sc, columns, columnCount, " = ?", &set);
      if (rc != ERR_SUCCESS) return rc;
      *base = "UPDATE " + scs_TableReference(sc) + " SET " + set;
    } else {
      *base = "DELETE FROM " + scs_TableReference(sc);
    }
    *base += " WHERE " + scs_KeyConditions(sc->keyset);
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

// One positioned update or delete run over its rows: what each row's parameters and
// bindings are made of, and the text prepared on the update cursor.
struct PosPass {
  ScrollCursor* sc;
  const DriverOps* ops;
  PosOp op;
  int32_t row;
  RowSet* values;
  uint16_t* columns;
  uint16_t columnCount;
  bool valuesMode;  // the old values are tested too (concurrency 4)
  std::string base;
  std::string* text;  // the values text prepared last (kept past the operation's state)
  bool prepared = false;
  std::vector<int16_t> preparedMap;  // the NULL columns of the values text prepared last

  uint16_t ValuesRow(int32_t j) const { return static_cast<uint16_t>(row == -2 ? j : row - 1); }
  ErrorCode OldValues(int32_t j, RowSet** params, bool* fatal);
  ErrorCode RememberWritten(int32_t j);
  ErrorCode AddBindings(size_t bindings);
  ErrorCode RowParams(int32_t k, int32_t j, RowSet** params, bool* fatal);
  ErrorCode RunRow(int32_t k, int32_t j, ErrorList* messages, bool* fatal, bool* changed);
};

// The table column (0-based, of sc->tableColumns) that result column `column` writes: the
// catalog's name as the statement wrote it (quoted: exactly; else in any case); -1 when no
// column, or more than one, answers to it.
int32_t TableColumnOf(const ScrollCursor* sc, uint16_t column) {
  std::string name;
  if (ResultColumnName(sc, column, &name) != ERR_SUCCESS) return -1;
  const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  if (quoted) name = Folded(name);
  int32_t found = -1;
  for (int32_t c = 0; c < sc->tableColumns->count; ++c) {
    const char* catalog = SNL_At<ColumnEntry>(sc->tableColumns, c)->column;
    if (catalog == nullptr) continue;
    if (name == catalog) return c;
    if (!quoted && strcasecmp(name.c_str(), catalog) == 0) found = found == -1 ? c : -2;
  }
  return found < 0 ? -1 : found;
}

// The one-row copy of rowset row r's compared values, made on its first write.
ErrorCode WrittenRow(ScrollCursor* sc, uint16_t r, RowSet** out) {
  if (sc->writtenRows == nullptr) {
    if (sc->options->rowsetSize <= 0 || sc->options->rowsetSize > UINT16_MAX) return ERR_S1000;
    const uint16_t count = static_cast<uint16_t>(sc->options->rowsetSize);
    sc->writtenRows = static_cast<RowSet**>(ut_TryCalloc(count, sizeof(RowSet*)));
    if (sc->writtenRows == nullptr) return ERR_S1001;
    sc->writtenRowCount = count;
  }
  if (r >= sc->writtenRowCount) return ERR_S1000;
  if (sc->writtenRows[r] == nullptr) {
    if (sc->values == nullptr || r >= sc->values->rowCount ||
        sc->values->columnCount != sc->tableColumns->count) {
      return ERR_S1000;
    }
    ErrorCode rc = KS_ExtractParams(sc->values, r, 1, &sc->writtenRows[r], false, false, false,
                                    nullptr, nullptr);
    if (rc != ERR_SUCCESS) return rc;
  }
  *out = sc->writtenRows[r];
  return ERR_SUCCESS;
}

// After the j-th row's update went through: the columns it wrote compare with the values
// written from now on (the others keep the values fetched). The values used to be read again
// for the whole rowset, which took up what another user had changed in the other rows since
// the fetch, so their next update overwrote that change.
ErrorCode PosPass::RememberWritten(int32_t j) {
  RowSet* kept = nullptr;
  ErrorCode rc = WrittenRow(sc, ValuesRow(j), &kept);
  RowSet* fresh = nullptr;
  if (rc == ERR_SUCCESS) {
    rc = KS_ExtractParams(values, static_cast<uint16_t>(j), 1, &fresh, false, true, false, nullptr,
                          nullptr);
  }
  for (uint16_t i = 0; rc == ERR_SUCCESS && i < columnCount && i < fresh->columnCount; ++i) {
    const int32_t t = TableColumnOf(sc, columns[i]);
    if (t < 0) {
      rc = ERR_S1000;  // the row keeps a value it no longer holds: drop it below
      break;
    }
    RS_FreeColumn(&kept->columns[t], 1);
    kept->columns[t] = fresh->columns[i];
    fresh->columns[i] = RowSetColumn{};
  }
  RS_Destroy(fresh);
  if (rc != ERR_SUCCESS && kept != nullptr) {
    RS_Destroy(kept);
    sc->writtenRows[ValuesRow(j)] = nullptr;
  }
  return rc;
}

// In values mode: the old values of the j-th row put after its keys, NULL columns left out
// and tested IS NULL. The values text is prepared again when its NULL columns differ from
// the last row's; a failure of that prepare ends the operation (*fatal).
ErrorCode PosPass::OldValues(int32_t j, RowSet** params, bool* fatal) {
  const RowSet* compared = sc->values;
  uint16_t valuesRow = ValuesRow(j);
  if (valuesRow < sc->writtenRowCount && sc->writtenRows[valuesRow] != nullptr) {
    compared = sc->writtenRows[valuesRow];
    valuesRow = 0;
  }
  if (compared == nullptr || valuesRow >= compared->rowCount ||
      compared->columnCount != sc->tableColumns->count) {
    return ERR_S1000;  // no current values for the row
  }
  RowSet* old = nullptr;
  uint16_t nullCount = 0;
  int16_t* nullMap = nullptr;
  ErrorCode c = KS_ExtractParams(compared, valuesRow, 1, &old, sc->widenCharParams != 0, false,
                                 true, &nullCount, &nullMap);
  if (c != ERR_SUCCESS) return c;
  std::vector<int16_t> map(nullMap, nullMap + compared->columnCount);
  ut_Free(nullMap);
  if (!prepared || map != preparedMap) {
    *text = base + ValuesConditions(sc, map.data());
    c = ops->Prepare(sc->updateCursor, text->c_str());
    prepared = c == ERR_SUCCESS;
    preparedMap = map;
    if (c != ERR_SUCCESS) {
      RS_Destroy(old);
      *fatal = true;
      return c;
    }
  }
  if (old->columnCount > 0) {
    c = Prepend(&old, *params);  // keys, then old values
    *params = old;
    if (c != ERR_SUCCESS) return c;
  } else {
    RS_Destroy(old);
  }
  return ERR_SUCCESS;
}

// The bindings of a row's parameters in their order: the new values, the keys, and the old
// values that are not NULL.
ErrorCode PosPass::AddBindings(size_t bindings) {
  ErrorCode c = scs_ReserveBindings(sc, bindings);
  if (c != ERR_SUCCESS) return c;
  for (uint16_t i = 0; op == PosOp::Update && i < columnCount; ++i) {
    scs_AddBinding(sc, scs_BindingOf(sc->resultColumns[columns[i] - 1]));
  }
  for (int32_t i = 0; i < sc->keyset->keyColumns->count; ++i) {
    scs_AddBinding(sc, scs_BindingOf(*SNL_At<ColumnEntry>(sc->keyset->keyColumns, i)));
  }
  for (int32_t i = 0; valuesMode && i < sc->tableColumns->count; ++i) {
    if (!preparedMap[i]) {
      scs_AddBinding(sc, scs_BindingOf(*SNL_At<ColumnEntry>(sc->tableColumns, i)));
    }
  }
  return ERR_SUCCESS;
}

// The parameter row of keyset row k (j-th of the operation): new values, keys, old values;
// *fatal as OldValues.
ErrorCode PosPass::RowParams(int32_t k, int32_t j, RowSet** params, bool* fatal) {
  ErrorCode c = KeyParams(sc, k, params);
  if (c != ERR_SUCCESS) return c;
  size_t bindings = static_cast<size_t>(columnCount) + sc->keyset->keyColumns->count;
  if (valuesMode) {
    c = OldValues(j, params, fatal);
    if (c != ERR_SUCCESS) return c;
    bindings += static_cast<size_t>(sc->tableColumns->count);
  }
  if (op == PosOp::Update) {
    RowSet* fresh = nullptr;
    c = KS_ExtractParams(values, static_cast<uint16_t>(j), 1, &fresh, sc->widenCharParams != 0,
                         true, false, nullptr, nullptr);
    if (c == ERR_SUCCESS) c = Prepend(params, fresh);  // new values first
    if (c != ERR_SUCCESS) return c;
  }
  if (!sc->bindRequired) return ERR_SUCCESS;
  return AddBindings(bindings);
}

// Runs the statement for keyset row k (j-th of the operation) and marks the row's status;
// *changed when it reached a row. *fatal as RowParams.
ErrorCode PosPass::RunRow(int32_t k, int32_t j, ErrorList* messages, bool* fatal, bool* changed) {
  ERR_Post(messages, ERR_01S01);
  RowSet* params = nullptr;
  ErrorCode rc = RowParams(k, j, &params, fatal);
  if (rc == ERR_SUCCESS) {
    rc = ops->SetParams(sc->updateCursor, params);  // the driver's on every path
    params = nullptr;
  }
  RS_Destroy(params);
  if (rc == ERR_SUCCESS && sc->bindRequired) {
    rc = ops->BindParams(sc->updateCursor, sc->bindingCount, sc->bindings);
  }
  if (rc == ERR_SUCCESS) rc = ops->Execute(sc->updateCursor);
  int32_t affected = rc == ERR_SUCCESS ? RowsAffected(ops, sc->updateCursor) : 0;
  if (rc == ERR_SUCCESS && affected >= 1) {
    sc->keyset->statuses[k] = op == PosOp::Update ? KS_ROW_UPDATED : KS_ROW_DELETED;
    *changed = true;
    ClearRowError(messages);
    if (valuesMode && op == PosOp::Update) {
      ErrorCode kept = RememberWritten(j);
      // The row then compares with the values fetched: its next update is refused, none lost.
      if (kept != ERR_SUCCESS) LOGMSG(LOG_WARNING, "values written not kept: %d", kept);
    }
  } else {
    sc->keyset->statuses[k] = KS_ROW_ERROR;
  }
  return rc;
}

ErrorCode UpdateOrDelete(ScrollCursor* sc, PosOp op, int32_t row, uint16_t** statuses,
                         uint16_t* statusCount, RowSet* values, uint16_t* columns,
                         uint16_t columnCount) {
  const DriverOps* ops = scs_Ops(sc);
  ErrorCode rc = ERR_SUCCESS;
  std::string text;
  {
    PosRun run{sc, op, values, columns, scs_CursorMessages(sc, sc->updateCursor)};
    if (statuses == nullptr) return ERR_S1009;
    *statuses = nullptr;
    if (ops == nullptr || sc->keyset == nullptr || !sc->keyset->keyColumns) return ERR_S1000;
    rc = scs_CheckUpdatable(sc->updatable);
    if (rc != ERR_SUCCESS) return run.Refuse(rc);
    OpRows rows;
    rc = RowsOf(sc, row, &rows);
    if (rc != ERR_SUCCESS) return run.Refuse(rc);
    const int32_t n = rows.n();
    if (op == PosOp::Update) {
      rc = CheckValues(sc, values, columns, columnCount, n);
      if (rc != ERR_SUCCESS) return run.Refuse(rc);
    }
    if (sc->options->concurrency == 1) return run.Refuse(ERR_S1009);  // read only: nothing runs
    const bool valuesMode = sc->options->concurrency == 4;
    if (valuesMode && sc->tableColumns == nullptr) return run.Refuse(ERR_S1000);
    PosPass pass{sc, ops, op, row, values, columns, columnCount, valuesMode, {}, &text};
    rc = BaseText(sc, op, columns, columnCount, &pass.base);
    if (rc != ERR_SUCCESS) return run.Refuse(rc);
    rc = KS_LoadWindow(sc->keyset, rows.first, n);
    if (rc != ERR_SUCCESS) return run.Refuse(rc);
    size_t count = n > 1 ? static_cast<size_t>(sc->options->rowsetSize) : 1;
    *statuses = NewStatuses(count);
    if (*statuses == nullptr) return run.Refuse(ERR_S1001);
    if (statusCount) *statusCount = static_cast<uint16_t>(count);
    for (size_t j = static_cast<size_t>(n); j < count; ++j) (*statuses)[j] = KS_ROW_NOROW;

    if (!valuesMode) {
      rc = ops->Prepare(sc->updateCursor, pass.base.c_str());
      if (rc != ERR_SUCCESS) return rc;
    }
    if (run.messages) run.messages->keep = 1;
    int32_t done = 0;
    pass.prepared = !valuesMode;
    for (int32_t k = rows.first; k <= rows.last; ++k) {
      bool fatal = false;
      bool changed = false;
      rc = pass.RunRow(k, k - rows.first, run.messages, &fatal, &changed);
      if (changed) ++done;
      if (fatal || rc == ERR_S1001) break;
    }
    for (int32_t j = 0; j < n; ++j) {
      (*statuses)[j] = static_cast<uint16_t>(sc->keyset->statuses[rows.first + j]);
    }
    if (rc == ERR_S1001 || (rc != ERR_SUCCESS && !pass.prepared)) return rc;
    if (done == 0) return ERR_01S03;
    if (done < n) return ERR_01S01;
    if (done > 1) return ERR_01S04;
    return ERR_SUCCESS;
  }
}

}  // namespace

ErrorCode scs_PosUpdate(ScrollCursor* sc, int32_t row, uint16_t** statuses, uint16_t* statusCount,
                        RowSet* values, uint16_t* columns, uint16_t columnCount) {
  if (sc == nullptr) {
    RS_Destroy(values);
    ut_Free(columns);
    return ERR_S1009;
  }
  ErrorCode rc = UpdateOrDelete(sc, PosOp::Update, row, statuses, statusCount, values, columns,
                                columnCount);
  return rc;
}

ErrorCode scs_PosDelete(ScrollCursor* sc, int32_t row, uint16_t** statuses, uint16_t* statusCount) {
  if (sc == nullptr) return ERR_S1009;
  return UpdateOrDelete(sc, PosOp::Delete, row, statuses, statusCount, nullptr, nullptr, 0);
}

ErrorCode scs_PosAdd(ScrollCursor* sc, int32_t row, uint16_t** statuses, uint16_t* statusCount,
                     RowSet* values, uint16_t* columns, uint16_t columnCount) {
  if (sc == nullptr) {
    RS_Destroy(values);
    ut_Free(columns);
    return ERR_S1009;
  }
  const DriverOps* ops = scs_Ops(sc);
  PosRun run{sc, PosOp::Add, values, columns, scs_CursorMessages(sc, sc->updateCursor)};
  if (statuses == nullptr) return ERR_S1009;
  *statuses = nullptr;
  if (ops == nullptr) return ERR_S1000;
  ErrorCode rc = scs_CheckUpdatable(sc->updatable);
  if (rc != ERR_SUCCESS) return rc;
  if (row != -2 && (row < 1 || row > sc->options->rowsetSize)) return ERR_S1009;
  const int32_t b = row == -2 ? sc->options->rowsetSize : 1;
  if (b <= 0 || b > UINT16_MAX) return ERR_S1009;
  rc = CheckValues(sc, values, columns, columnCount, b);
  if (rc != ERR_SUCCESS) return rc;
  std::string text;
  try {
    std::string names;
    rc = ColumnList(sc, columns, columnCount, "", &names);
    if (rc != ERR_SUCCESS) return rc;
    std::string markers;
    for (uint16_t i = 0; i < values->columnCount; ++i) markers += i ? ", ?" : "?";
    text = "INSERT INTO " + scs_TableReference(sc) + " ( " + names + " ) VALUES ( " + markers + " )";
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  *statuses = NewStatuses(static_cast<size_t>(b));
  if (*statuses == nullptr) return ERR_S1001;
  if (statusCount) *statusCount = static_cast<uint16_t>(b);
  if (sc->bindRequired) {
    rc = scs_ReserveBindings(sc, columnCount);
    for (uint16_t i = 0; rc == ERR_SUCCESS && i < columnCount; ++i) {
      scs_AddBinding(sc, scs_BindingOf(sc->resultColumns[columns[i] - 1]));
    }
    if (rc != ERR_SUCCESS) return rc;
  }
  rc = ops->Prepare(sc->updateCursor, text.c_str());
  if (rc != ERR_SUCCESS) return rc;
  if (run.messages) run.messages->keep = 1;
  int32_t done = 0;
  for (int32_t j = 0; j < b; ++j) {
    ERR_Post(run.messages, ERR_01S01);
    RowSet* params = nullptr;
    rc = KS_ExtractParams(values, static_cast<uint16_t>(j), 1, &params, sc->widenCharParams != 0,
                          true, false, nullptr, nullptr);
    if (rc == ERR_SUCCESS) rc = ops->SetParams(sc->updateCursor, params);  // the driver's now
    if (rc == ERR_SUCCESS && sc->bindRequired) {
      rc = ops->BindParams(sc->updateCursor, sc->bindingCount, sc->bindings);
    }
    if (rc == ERR_SUCCESS) rc = ops->Execute(sc->updateCursor);
    if (rc == ERR_SUCCESS) {
      (*statuses)[j] = KS_ROW_ADDED;
      ++done;
      ClearRowError(run.messages);
    } else {
      (*statuses)[j] = KS_ROW_ERROR;
      if (rc == ERR_S1001) break;
    }
  }
  if (done < b) return ERR_01S01;
  return ERR_SUCCESS;
}

// ---- lock by update ----

ErrorCode scs_LockRows(ScrollCursor* sc) {
  const DriverOps* ops = scs_Ops(sc);
  if (ops == nullptr || sc->keyset == nullptr || sc->keyset->keyColumns == nullptr) return ERR_S1000;
  OpRows rows;
  if (RowsOf(sc, -2, &rows) != ERR_SUCCESS) return ERR_SUCCESS;
  std::vector<int32_t> locked;
  for (int32_t k = rows.first; k <= rows.last; ++k) {
    int16_t s = sc->keyset->statuses[k];
    if (s == KS_ROW_SUCCESS || s == KS_ROW_UPDATED) locked.push_back(k);
  }
  if (locked.empty()) return ERR_SUCCESS;
  ErrorCode rc = KS_LoadWindow(sc->keyset, rows.first, rows.n());
  if (rc != ERR_SUCCESS) return rc;
  if (sc->bindRequired) {
    rc = KS_KeyBindings(sc, 2, nullptr, 0);
    if (rc != ERR_SUCCESS) return rc;
  }
  std::string text = "UPDATE " + scs_TableReference(sc) + " SET " +
                     scs_KeyConditions(sc->keyset, ", ") + " WHERE " +
                     scs_KeyConditions(sc->keyset);
  rc = ops->Prepare(sc->updateCursor, text.c_str());
  if (rc == ERR_SUCCESS && sc->bindRequired) {
    rc = ops->BindParams(sc->updateCursor, sc->bindingCount, sc->bindings);
  }
  if (rc != ERR_SUCCESS) return rc;
  size_t done = 0;
  for (int32_t k : locked) {
    RowSet* params = nullptr;
    RowSet* again = nullptr;
    rc = KeyParams(sc, k, &params);
    if (rc == ERR_SUCCESS) rc = RS_Copy(&again, params);
    if (rc == ERR_SUCCESS) {
      rc = Prepend(&params, again);
    } else {
      RS_Destroy(params);
      params = nullptr;
    }
    if (rc != ERR_SUCCESS) break;
    rc = ops->SetParams(sc->updateCursor, params);
    if (rc == ERR_SUCCESS) rc = ops->Execute(sc->updateCursor);
    if (rc != ERR_SUCCESS || RowsAffected(ops, sc->updateCursor) < 1) break;
    ++done;
  }
  if (done < locked.size()) return ERR_01S01;
  return rc;
}

// ---- deleted rows ----

namespace {

ErrorCode MarkDeleted(ScrollCursor* sc, RowSet* rows, bool resultShape) {
  VTR_DCHECK_OR(scs_WindowHolds(sc), "the rowset lies within the keyset", return ERR_S1000);
  Keyset* ks = sc->keyset;
  if (ks == nullptr || rows == nullptr || sc->rowsetStart < 1) return ERR_S1000;
  const int64_t left = int64_t{sc->rowCount} - (sc->rowsetStart - 1);
  const int32_t m = static_cast<int32_t>(std::min<int64_t>(sc->options->rowsetSize, left));
  if (m <= 0) return ERR_SUCCESS;
  RowSet keys{};
  ErrorCode rc = KS_ExtractKeys(sc, &keys);
  if (rc != ERR_SUCCESS) {
    RS_Free(&keys);
    return rc;
  }
  // Room for every rowset row; a result without rows (all deleted) takes the result shape.
  if (rows->columnCount == 0 && resultShape && sc->resultColumns != nullptr) {
    RS_Free(rows);
    rc = RS_FromColDescs(sc->resultColumns, sc->resultColumnCount, static_cast<uint16_t>(m), rows);
  } else if (rows->columnCount > 0) {
    rc = RS_Reserve(rows, static_cast<uint16_t>(m));
  }
  if (rc == ERR_SUCCESS) rc = KS_LoadWindow(ks, sc->rowsetStart - 1, m);
  uint16_t q = 0;
  for (int32_t p = 0; p < m && rc == ERR_SUCCESS; ++p) {
    const int32_t k = sc->rowsetStart - 1 + p;
    uint16_t w = 0;
    rc = KS_WindowRow(ks, k, &w);
    if (rc != ERR_SUCCESS) break;
    int equal = 0;
    if (q < keys.rowCount) {
      rc = RS_RowsEqual(ks->window, w, &keys, q, &equal);
      if (rc != ERR_SUCCESS) break;
    }
    if (equal) {
      ++q;
      continue;
    }
    if (rows->columnCount > 0 && rows->rowCount < m) {
      rc = RS_InsertNullRow(rows, static_cast<uint16_t>(p));
    }
    ks->statuses[k] = KS_ROW_DELETED;
  }
  RS_Free(&keys);
  return rc;
}

}  // namespace

ErrorCode scs_MarkDeletedRows(ScrollCursor* sc, RowSet* rows) {
  if (sc == nullptr) return ERR_S1000;
  return MarkDeleted(sc, rows, true);
}

// ---- values concurrency ----

namespace {

// Keeps of tableColumns the columns that the cursor's result reads, each bound as the result
// describes it: what the values select reads and a positioned change compares is what the
// cursor read, in the form it read it. A column the select list leaves out is no part of the
// row the application saw; and the catalog's description of a column can be another than
// the result's (the SQLite driver describes a TIMESTAMP column of 3 characters to its
// catalog, and writes a value bound so as that many: a timestamp without its seconds, which
// no stored value equals). A result of no table column keeps every column.
ErrorCode KeepColumnsRead(ScrollCursor* sc) {
  ErrorCode rc = scs_DescribeResult(sc);
  if (rc != ERR_SUCCESS) return rc;
  const int32_t count = sc->tableColumns->count;
  std::vector<int32_t> readAs(static_cast<size_t>(count), -1);  // the result column, from 0
  bool any = false;
  for (uint16_t c = 1; c <= sc->resultColumnCount; ++c) {
    const int32_t t = TableColumnOf(sc, c);
    if (t < 0 || readAs[static_cast<size_t>(t)] >= 0) continue;
    readAs[static_cast<size_t>(t)] = c - 1;
    any = true;
  }
  if (!any) return ERR_SUCCESS;
  SqlNameList* kept = SNL_New(sizeof(ColumnEntry));
  if (kept == nullptr) return ERR_S1001;
  for (int32_t t = 0; t < count && rc == ERR_SUCCESS; ++t) {
    if (readAs[static_cast<size_t>(t)] < 0) continue;
    ColumnEntry* e = SNL_At<ColumnEntry>(sc->tableColumns, t);
    const ColumnDescriptor& d = sc->resultColumns[readAs[static_cast<size_t>(t)]];
    e->sqlType = static_cast<int16_t>(d.sqlType);
    e->precision = static_cast<int32_t>(std::min<uint32_t>(d.precision, INT32_MAX));
    e->scale = static_cast<int16_t>(d.scale);
    rc = SNL_Append(kept, e);
    if (rc == ERR_SUCCESS) *e = ColumnEntry{};  // the new list's now
  }
  if (rc != ERR_SUCCESS) {
    SNL_Free(kept, KS_FreeColumnEntry);
    return rc;
  }
  SNL_Free(sc->tableColumns, KS_FreeColumnEntry);
  sc->tableColumns = kept;
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode scs_BuildValuesSelect(ScrollCursor* sc, SqlAnalysis* analysis) {
  if (sc == nullptr || analysis == nullptr || sc->analysis == nullptr ||
      sc->analysis->text == nullptr || sc->tableColumns == nullptr ||
      sc->tableColumns->count == 0) {
    return ERR_S1000;
  }
  ErrorCode kept = KeepColumnsRead(sc);
  if (kept != ERR_SUCCESS) return kept;
  std::string source = sc->analysis->text;
  ErrorCode rc = scs_Analyse(analysis, source.c_str());
  if (rc == ERR_SUCCESS) rc = SCR_ReplaceSelectList(analysis);
  if (rc != ERR_SUCCESS) return rc;
  std::string list, text;
  try {
    for (int32_t c = 0; c < sc->tableColumns->count; ++c) {
      if (c > 0) list += ", ";
      list += KS_QuoteName(SNL_At<ColumnEntry>(sc->tableColumns, c)->column);
    }
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  rc = SCR_SpliceMarker(analysis, list, &text);
  if (rc == ERR_SUCCESS) rc = SCR_SetText(analysis, text);
  return rc == ERR_SUCCESS ? rc : ERR_S1000;
}

void scs_DropWrittenRows(ScrollCursor* sc) {
  for (uint16_t r = 0; r < sc->writtenRowCount; ++r) RS_Destroy(sc->writtenRows[r]);
  ut_Free(sc->writtenRows);
  sc->writtenRows = nullptr;
  sc->writtenRowCount = 0;
}

ErrorCode scs_FetchRowValues(ScrollCursor* sc, RowSet* keyParams) {
  const DriverOps* ops = scs_Ops(sc);
  scs_DropWrittenRows(sc);
  if (ops == nullptr) {
    RS_Destroy(keyParams);
    return ERR_S1000;
  }
  if (sc->values == nullptr) sc->values = RS_New();
  if (sc->values == nullptr) {
    RS_Destroy(keyParams);
    return ERR_S1001;
  }
  RS_Free(sc->values);
  if (sc->options->retrieveData == 0 || keyParams == nullptr) {
    RS_Destroy(keyParams);
    return ERR_SUCCESS;
  }
  sc->options->state2 &= static_cast<uint16_t>(~SC_STATE2_KEY_RESELECT);
  ErrorCode rc = ERR_SUCCESS;
  if (!(sc->state & SC_STATE_VALUES_SELECT)) {
    rc = scs_BuildValuesSelect(sc, sc->valuesAnalysis);
    if (rc == ERR_SUCCESS) {
      rc = scs_PrepareRowByKey(sc, sc->valuesCursor, sc->valuesAnalysis->text);
    }
    if (rc != ERR_SUCCESS) {
      RS_Destroy(keyParams);
      return rc;
    }
    sc->state |= SC_STATE_VALUES_SELECT;
  }
  rc = ops->SetParams(sc->valuesCursor, keyParams);  // the driver's on every path
  if (rc == ERR_SUCCESS && sc->bindRequired) {
    rc = KS_KeyBindings(sc, sc->options->rowsetSize, sc->userBindings, sc->userBindingCount);
    if (rc == ERR_SUCCESS) rc = ops->BindParams(sc->valuesCursor, sc->bindingCount, sc->bindings);
  }
  if (rc == ERR_SUCCESS) rc = ops->Execute(sc->valuesCursor);
  if (rc == ERR_SUCCESS) {
    rc = ops->Fetch(sc->valuesCursor, static_cast<uint16_t>(sc->options->rowsetSize), sc->values);
  }
  if (rc != ERR_SUCCESS) return rc;
  const int64_t left = int64_t{sc->rowCount} - (sc->rowsetStart - 1);
  if (sc->values->rowCount < std::min<int64_t>(sc->options->rowsetSize, left)) {
    rc = MarkDeleted(sc, sc->values, false);
  }
  return rc;
}

}  // namespace vtr
