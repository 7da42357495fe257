// skeleton.cpp - the shared driver operations and catalog routines (see skeleton.h).
#include "driver/skeleton.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "driver/sqlbuild.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/mpl.h"

namespace vtr {
namespace {

// Resolves the handle in the driver's own cursor table; the operations below read a null result as
// an unknown handle and answer ERR_S1009.
void* LookupCursor(const DriverTraits& t, CursorHandle cursor) {
  return HT_Lookup(t.cursors, cursor);
}

// Gives null for a null record and also for a driver without a cursorState hook, so a caller can
// pass LookupCursor's result straight in and test once for both.
SkelCursor* StateOf(const DriverTraits& t, void* record) {
  return (record != nullptr && t.cursorState != nullptr) ? t.cursorState(record) : nullptr;
}

// Uses the driver's own message list when it supplies one, otherwise the list in the CPX part of
// the record, so record must not be null. The code comes back unchanged, which lets callers post
// and return in one expression.
ErrorCode PostOn(const DriverTraits& t, void* record, ErrorCode code) {
  ErrorList* list = t.cursorMessages != nullptr ? t.cursorMessages(record) : &CPX_Of(record)->messages;
  ERR_Post(list, code);
  return code;
}

// The deep copy of count descriptions (room for at least one) into *out, then the count.
ErrorCode CopyOut(const DriverTraits& t, void* record, const ColumnDescriptor* from,
                  uint16_t count, uint16_t* outCount, ColumnDescriptor** out) {
  // A null source counts as zero entries whatever count says, so the copy and the reported count
  // agree.
  const uint16_t n = from != nullptr ? count : 0;
  if (out != nullptr) {
    *out = RS_CopyColDescs(from, n);
    // On this path *outCount is not written; the describe operations have already set it to 0 in
    // BeginDescribe.
    if (*out == nullptr) return PostOn(t, record, ERR_S1001);
  }
  if (outCount != nullptr) *outCount = n;
  return ERR_SUCCESS;
}

bool Empty(const char* text) {
  return text == nullptr || *text == '\0';
}
// Matches exactly "%": a longer pattern such as "A%" or "%%" does not count.
bool IsAll(const char* text) {
  return text != nullptr && std::strcmp(text, "%") == 0;
}

constexpr int16_t kNoNativeType = -9999;
constexpr int32_t kSqlVarchar = 12;
constexpr uint32_t kDefaultParamPrecision = 255;

}  // namespace

// --- environment ---

ErrorCode DRV_AllocEnv(const DriverTraits& t, const AllocEnvArgs* /*args*/, EnvHandle* out) {
  if (out == nullptr || t.env == nullptr) return ERR_S1009;
  SkeletonEnv& env = *t.env;
  // The environment is shared: a second caller gets the same handle and the count goes from 1 to
  // 2. The stored handle must still resolve to the stored record, otherwise a new environment is
  // made below.
  if (env.record != nullptr && HT_Lookup(t.environments, env.handle) == env.record) {
    ++env.useCount;
    *out = env.handle;
    return ERR_SUCCESS;
  }
  auto* record = static_cast<EnvRecord*>(ut_TryCalloc(1, sizeof(EnvRecord)));
  if (record == nullptr) return ERR_S1001;
  EnvHandle handle = 0;
  ErrorCode rc = HT_Alloc(t.environments, &handle, record);
  // Until the table has accepted the record this function still owns it and must free it.
  if (rc != ERR_SUCCESS) {
    ut_Free(record);
    return rc;
  }
  env = SkeletonEnv{record, handle, 1};
  *out = handle;
  return ERR_SUCCESS;
}

ErrorCode DRV_FreeEnv(const DriverTraits& t, EnvHandle handle) {
  auto* record = static_cast<EnvRecord*>(HT_Lookup(t.environments, handle));
  if (record == nullptr || t.env == nullptr) return ERR_S1009;
  SkeletonEnv& env = *t.env;
  VTR_DCHECK_OR(env.record != record || env.useCount >= 1,
                "the engine's environment record counts its uses", return ERR_S1000);
  // With a count of 3, the first two calls only lower it to 1, and the third goes on to the
  // teardown below.
  if (env.useCount > 1) {
    --env.useCount;
    return ERR_SUCCESS;
  }
  // The last use: connections still open would be left on a freed record.
  if (record->connectionCount > 0) {
    // The refusal leaves the record, its handle and the last use in place, so the same call can be
    // repeated once the connections are closed.
    ERR_Post(&record->messages, ERR_S1010);
    return ERR_S1010;
  }
  // The handle goes first, so that no lookup can reach the record while it is torn down. The
  // messages belong to the record and have to be cleared before its memory is released.
  HT_Free(t.environments, handle);
  ERR_Clear(&record->messages);
  ut_Free(record);
  // Without this the next DRV_AllocEnv would compare against a pointer to freed memory.
  if (env.record == record) env = SkeletonEnv{};
  return ERR_SUCCESS;
}

EnvRecord* SKL_EnvRecord(const DriverTraits& t, EnvHandle env) {
  return static_cast<EnvRecord*>(HT_Lookup(t.environments, env));
}

// Keeps the count that DRV_FreeEnv consults before it releases the last use, so each opened
// connection needs one matching SKL_ConnectionClosed.
void SKL_ConnectionOpened(EnvRecord* env) {
  if (env != nullptr) ++env->connectionCount;
}

void SKL_ConnectionClosed(EnvRecord* env) {
  // An unmatched close stops at zero instead of taking the count below it.
  if (env != nullptr && env->connectionCount > 0) --env->connectionCount;
}

// Drops the environment whatever its use count and open connections are, unlike DRV_FreeEnv.
// Handles given out earlier stop resolving, and record pointers from SKL_EnvRecord must not be
// used afterwards.
void SKL_ResetEnv(const DriverTraits& t) {
  if (t.env == nullptr) return;
  SkeletonEnv& env = *t.env;
  if (env.record != nullptr) {
    HT_Free(t.environments, env.handle);
    ERR_Clear(&env.record->messages);
    ut_Free(env.record);
  }
  env = SkeletonEnv{};
}

// --- cursor operations ---

ErrorCode DRV_CloseCursor(const DriverTraits& t, CursorHandle cursor) {
  void* record = LookupCursor(t, cursor);
  if (record == nullptr) return ERR_S1009;
  if (t.closeResult != nullptr) t.closeResult(record);
  return ERR_SUCCESS;
}

ErrorCode DRV_Reserved(const DriverTraits& t, CursorHandle cursor, uint16_t, uint16_t, uint16_t*) {
  return LookupCursor(t, cursor) == nullptr ? ERR_S1009 : ERR_S1C00;
}

// A known cursor gets ERR_IM901 whatever its state, and nothing is posted to its messages.
ErrorCode DRV_MoreResults(const DriverTraits& t, CursorHandle cursor) {
  return LookupCursor(t, cursor) == nullptr ? ERR_S1009 : ERR_IM901;
}

// Validates the handle only; the bindings are neither read nor kept.
ErrorCode DRV_BindParams(const DriverTraits& t, CursorHandle cursor, uint16_t,
                         const ParamBinding*) {
  return LookupCursor(t, cursor) == nullptr ? ERR_S1009 : ERR_SUCCESS;
}

ErrorCode DRV_GetOpTable(const DriverTraits& t, ConnHandle conn, OpTable* table) {
  if (HT_Lookup(t.connections, conn) == nullptr || table == nullptr) return ERR_S1009;
  // The kind is an input: the caller sets it in the table before the call, and only the
  // conversions kind is answered.
  if (table->kind != kOpTableKindConversions) return ERR_S1C00;
  table->count = static_cast<uint32_t>(t.opTable.size());
  // The entries point into the driver's own table rather than to a copy, so the caller must not
  // free them.
  table->entries = t.opTable.empty() ? nullptr : t.opTable.data();
  return ERR_SUCCESS;
}

ErrorCode DRV_NativeSql(const DriverTraits& t, ConnHandle conn, const char* sql, char* buffer,
                        uint16_t length, uint16_t* outLength) {
  // Cleared before any check, so the early error returns leave a length of 0.
  if (outLength != nullptr) *outLength = 0;
  if (HT_Lookup(t.connections, conn) == nullptr) return ERR_S1009;
  if (sql == nullptr || buffer == nullptr) return ERR_S1009;
  StmtText text{};
  ErrorCode rc = SKL_Translate(t, &text, sql);
  if (rc == ERR_SUCCESS) {
    // The translated text belongs to the StmtText, so it has to be copied out before ESC_FreeText
    // below. A nonzero result from the copy becomes ERR_S1004.
    if (ut_StrCopyOut(text.nativeText, buffer, length, outLength) != 0) rc = ERR_S1004;
  }
  // Runs after a failed translation too, so whatever SKL_Translate had already put into the text
  // is released.
  ESC_FreeText(&text);
  return rc;
}

// --- cursor names, parameter values and descriptions (slots 9, 10, 12, 15, 16) ---

ErrorCode DRV_GetCursorName(const DriverTraits& t, CursorHandle cursor, char* buffer,
                            uint16_t size, uint16_t* outLength) {
  void* record = LookupCursor(t, cursor);
  SkelCursor* state = StateOf(t, record);
  if (state == nullptr || buffer == nullptr) return ERR_S1009;
  // A cursor without a name answers with an empty string, not with an error.
  const char* name = state->cursorName != nullptr ? state->cursorName : "";
  if (ut_StrCopyOut(name, buffer, size, outLength) != 0) return PostOn(t, record, ERR_S1004);
  return ERR_SUCCESS;
}

ErrorCode DRV_CheckCursorName(const DriverTraits& t, CursorHandle cursor, const char* name) {
  void* record = LookupCursor(t, cursor);
  if (StateOf(t, record) == nullptr || name == nullptr) return ERR_S1009;
  // The name goes into positioned statements' texts: only a plain identifier is taken. Its
  // length is the data source's own limit (SQL_MAX_CURSOR_NAME_LEN), which the client holds.
  if (!SB_IsIdentifier(name, std::numeric_limits<size_t>::max()))
    return PostOn(t, record, ERR_34000);
  return ERR_SUCCESS;
}

ErrorCode DRV_SetCursorName(const DriverTraits& t, CursorHandle cursor, const char* name) {
  // The check has already posted its own refusal where there is a record to post on, so its code
  // is passed on without posting again.
  const ErrorCode checked = DRV_CheckCursorName(t, cursor, name);
  if (checked != ERR_SUCCESS) return checked;
  void* record = LookupCursor(t, cursor);
  SkelCursor* state = StateOf(t, record);
  // The copy is made before the old name is freed: a failed allocation leaves the old name in
  // force, and the caller may even pass the cursor's current name.
  char* copy = ut_TryStrDup(name);
  if (copy == nullptr) return PostOn(t, record, ERR_S1001);
  ut_Free(state->cursorName);
  state->cursorName = copy;
  return ERR_SUCCESS;
}

// Takes ownership of values in every case, including failure, so the caller must not destroy the
// rows after the call. Passing null drops the rows the cursor held.
ErrorCode DRV_SetParams(const DriverTraits& t, CursorHandle cursor, RowSet* values) {
  SkelCursor* state = StateOf(t, LookupCursor(t, cursor));
  if (state == nullptr) {
    RS_Destroy(values);
    return ERR_S1009;
  }
  if (values != state->params) RS_Destroy(state->params);  // the same rows handed again stay
  state->params = values;
  return ERR_SUCCESS;
}

namespace {

// The start of both describe slots: the outputs cleared, the cursor's record and state
// (null for an unknown handle).
SkelCursor* BeginDescribe(const DriverTraits& t, CursorHandle cursor, uint16_t* count,
                          ColumnDescriptor** descriptors, void** record) {
  // Both outputs are cleared before the lookup, so a failing describe leaves a count of 0 and a
  // null pointer.
  if (count != nullptr) *count = 0;
  if (descriptors != nullptr) *descriptors = nullptr;
  *record = LookupCursor(t, cursor);
  return StateOf(t, *record);
}

}  // namespace

ErrorCode DRV_DescribeColumns(const DriverTraits& t, CursorHandle cursor, uint16_t* count,
                              ColumnDescriptor** descriptors) {
  void* record = nullptr;
  SkelCursor* state = BeginDescribe(t, cursor, count, descriptors, &record);
  if (state == nullptr) return ERR_S1009;
  if (t.describe == SkelDescribe::ParamsWithoutResult && state->resultCount == 0) {
    // A procedure call without a result shows its parameters; nothing when both are empty.
    if (state->paramDescCount == 0 || state->paramDescs == nullptr) return ERR_SUCCESS;
    return CopyOut(t, record, state->paramDescs, state->paramDescCount, count, descriptors);
  }
  // A statement without results still gets an allocated array here, with a count of 0, whereas the
  // early return above leaves the pointer null. The array is a copy that the caller has to free.
  return CopyOut(t, record, state->results, state->resultCount, count, descriptors);
}

ErrorCode DRV_DescribeParams(const DriverTraits& t, CursorHandle cursor, uint16_t* count,
                             ColumnDescriptor** descriptors) {
  void* record = nullptr;
  SkelCursor* state = BeginDescribe(t, cursor, count, descriptors, &record);
  if (state == nullptr) return ERR_S1009;
  return CopyOut(t, record, state->paramDescs, state->paramDescCount, count, descriptors);
}

// Releases what the state owns but not the state itself, which the driver's record provides. The
// reset at the end clears the pointers, so a second call finds nothing left to free twice.
void SKL_FreeCursorState(SkelCursor* state) {
  if (state == nullptr) return;
  SKL_FreeDescriptions(state);
  ut_Free(state->cursorName);
  RS_Destroy(state->params);
  *state = SkelCursor{};
}

// Names the cursor first and registers it second, so a handle never resolves to a cursor that
// lacks its default name. On failure the cursor record stays with the caller, and *out stays 0.
ErrorCode SKL_RegisterCursor(const DriverTraits& t, ConnHandle conn, void* cursorRecord,
                             uint32_t serial, CursorHandle* out) {
  if (out != nullptr) *out = 0;
  SkelCursor* state = StateOf(t, cursorRecord);
  if (state == nullptr || out == nullptr) return ERR_S1009;
  char name[16];  // "CN" and at most eight digits
  // The serial is written in hexadecimal: 255 gives "CNFF". The longest name, "CNFFFFFFFF", takes
  // 11 bytes with its terminator and fits the buffer.
  std::snprintf(name, sizeof name, "CN%X", serial);
  ut_Free(state->cursorName);
  state->cursorName = ut_TryStrDup(name);
  if (state->cursorName == nullptr) return ERR_S1001;
  CursorHandle handle = 0;
  ErrorCode rc = HT_Alloc(t.cursors, &handle, cursorRecord);
  if (rc != ERR_SUCCESS) {
    // Takes back the name given above, so the unregistered record holds no leftover allocation.
    ut_Free(state->cursorName);
    state->cursorName = nullptr;
    return rc;
  }
  CPX_InitScroll(&CPX_Of(cursorRecord)->scroll, conn, t.engine ? *t.engine : nullptr);
  *out = handle;
  return ERR_SUCCESS;
}

void SKL_FreeDescriptions(SkelCursor* state) {
  if (state == nullptr) return;
  // The release needs the entry count, so the counts may be zeroed only after both arrays are
  // gone.
  if (state->results != nullptr) RS_FreeColDescs(state->results, state->resultCount);
  if (state->paramDescs != nullptr) RS_FreeColDescs(state->paramDescs, state->paramDescCount);
  state->results = nullptr;
  state->paramDescs = nullptr;
  state->resultCount = 0;
  state->paramDescCount = 0;
}

// Folds the ODBC 3 date and time codes into their ODBC 2 counterparts, so that 93 is looked up as
// 11; other codes pass through unchanged.
int16_t SKL_TypeInfoRequest(int16_t sqlType) {
  switch (sqlType) {
    case 91: return 9;   // SQL_TYPE_DATE
    case 92: return 10;  // SQL_TYPE_TIME
    case 93: return 11;  // SQL_TYPE_TIMESTAMP
    default: return sqlType;
  }
}

// Prepares a type information result without running any SQL: it installs the column descriptions
// and arms state->typeInfo, from which SKL_FetchTypeInfo then builds the rows.
ErrorCode DRV_DDTypeInfo(const DriverTraits& t, CursorHandle cursor, int16_t sqlType) {
  void* record = LookupCursor(t, cursor);
  if (record == nullptr) return ERR_S1009;
  // The reset comes before the new descriptions are installed, since it may clear the cursor's
  // state and would otherwise undo them.
  if (t.resetStatement != nullptr) t.resetStatement(record);
  SkelCursor* state = t.cursorState != nullptr ? t.cursorState(record) : nullptr;
  // The handle is known at this point, so a missing state is answered as a general error, not as a
  // bad handle.
  if (state == nullptr) return ERR_S1000;
  if (state->results != nullptr) {  // a reset that left them behind
    RS_FreeColDescs(state->results, state->resultCount);
    state->results = nullptr;
    state->resultCount = 0;
  }
  const auto& columns = t.typeInfo.columns;
  // The smaller of the two sizes is used, so a driver's longer column table is cut at
  // kTypeInfoColumns.
  uint16_t count =
      static_cast<uint16_t>(columns.size() < kTypeInfoColumns ? columns.size() : kTypeInfoColumns);
  if (count > 0) {
    state->results = RS_CopyColDescs(columns.data(), count);
    if (state->results == nullptr) return ERR_S1001;
  }
  state->resultCount = count;
  // Set last, so a failed copy of the descriptions does not start a type listing.
  state->typeInfo = TypeInfoCursor{true, SKL_TypeInfoRequest(sqlType), 0};
  return ERR_SUCCESS;
}

ErrorCode SKL_FetchTypeInfo(const DriverTraits& t, void* cursorRecord, uint16_t maximum,
                            RowSet* rows) {
  SkelCursor* state =
      (cursorRecord != nullptr && t.cursorState != nullptr) ? t.cursorState(cursorRecord) : nullptr;
  if (state == nullptr || rows == nullptr) return ERR_S1009;
  // The TypeInfoCursor is passed by address, so successive fetches on one cursor work on the same
  // listing state.
  return TI_BuildRowSet(t.typeInfo, &state->typeInfo, maximum, rows);
}

// --- information answers and scroll options ---

ErrorCode SKL_AnswerInt(void* buffer, uint16_t length, uint16_t* outLength, int32_t value) {
  // The answer takes four bytes, so a shorter buffer is refused before anything is written, and
  // *outLength is then left alone.
  if (buffer == nullptr || length < 4) return ERR_S1009;
  INFO_PutInt(buffer, value);
  if (outLength != nullptr) *outLength = 4;
  return ERR_SUCCESS;
}

ErrorCode SKL_AnswerText(void* buffer, uint16_t length, uint16_t* outLength, const char* text,
                         ErrorList* list) {
  if (buffer == nullptr) return ERR_S1009;
  // A nonzero copy result is both posted to the given list and returned, while a null buffer above
  // is only returned.
  if (ut_StrCopyOut(text, static_cast<char*>(buffer), length, outLength) != 0) {
    ERR_Post(list, ERR_S1004);
    return ERR_S1004;
  }
  return ERR_SUCCESS;
}

// Reads the fields that SKL_SetScrollOption writes. For an option it does not know it returns
// false and leaves *value untouched.
bool SKL_GetScrollOption(const ScrollOptions& s, uint32_t option, int32_t* value) {
  switch (option) {
    case 6: *value = s.cursorType; return true;
    case 7: *value = s.concurrency; return true;
    case 8: *value = s.keysetSize; return true;
    case 9: *value = s.rowsetSize; return true;
    case 10: *value = s.simulateCursor; return true;
    case 11: *value = s.retrieveData; return true;
    case 12: *value = s.useBookmarks; return true;
    // These two have no field behind them and read as 0; SKL_SetScrollOption does not handle them.
    case 13:
    case 14: *value = 0; return true;
    default: return false;
  }
}

// Sets *handled to false only for an option outside 6 to 12, so the caller can tell "not a scroll
// option" from a refusal. ERR_01S02 means that a different value from the one requested was
// stored, not that the call had no effect.
ErrorCode SKL_SetScrollOption(ScrollOptions& s, std::span<const OptionValueMap> map,
                              uint32_t option, int32_t v, int32_t maxRowset, ErrorList* list,
                              bool* handled) {
  *handled = true;
  auto refuse = [list](ErrorCode rc) {
    ERR_Post(list, rc);
    return rc;
  };
  switch (option) {
    case 6:
    case 7: {
      // Negotiation receives v by address and may replace it. The resulting v is stored for
      // success and for ERR_01S02; with any other code the cursor type or concurrency is not
      // assigned here.
      ErrorCode rc = OPT_Negotiate(&s, map, static_cast<int32_t>(option), &v);
      if (rc == ERR_SUCCESS || rc == ERR_01S02) {
        if (option == 6)
          s.cursorType = v;
        else
          s.concurrency = v;
      }
      return rc == ERR_SUCCESS ? rc : refuse(rc);
    }
    case 8:
      // The keyset size is held at 0: asking for 0 succeeds, and any other value is answered with
      // ERR_01S02.
      s.keysetSize = 0;
      return v != 0 ? refuse(ERR_01S02) : ERR_SUCCESS;
    case 9: {
      // With maxRowset 100, a request for 250 stores 100 and reports ERR_01S02, while 0 or -5
      // stores 1 and reports plain success.
      bool cut = v > maxRowset;
      s.rowsetSize = cut ? maxRowset : (v < 1 ? 1 : v);
      // Both flags are updated on every rowset request, even when the stored size turns out the
      // same as before.
      s.state |= SC_STATE_ROWSET_CHANGED;
      s.state2 &= static_cast<uint16_t>(~SC_STATE2_KEY_RESELECT);
      return cut ? refuse(ERR_01S02) : ERR_SUCCESS;
    }
    case 10: s.simulateCursor = v; return ERR_SUCCESS;
    case 11: s.retrieveData = v; return ERR_SUCCESS;
    case 12: s.useBookmarks = v; return ERR_SUCCESS;
    default:
      *handled = false;
      return ERR_S1C00;
  }
}

// --- catalog routines ---

ErrorCode CAT_ExecTemplate(const DriverTraits& t, CursorHandle cursor, std::string_view tpl,
                           std::span<TplArg> args) {
  void* record = LookupCursor(t, cursor);
  if (record == nullptr) return ERR_S1009;
  // Both hooks are required before any work starts, so a template is never prepared by a driver
  // that cannot execute it.
  if (t.prepare == nullptr || t.execute == nullptr) return ERR_S1C00;
  MemPool pool;
  mpl_Init(&pool);
  const char* sql = nullptr;
  ErrorCode rc = TPL_Expand(&pool, tpl, args, &sql);
  if (rc != ERR_SUCCESS) {
    // Only a failed expansion is posted here; codes from prepare and execute are returned as they
    // come.
    ERR_Post(&CPX_Of(record)->messages, rc);
  } else {
    rc = t.prepare(cursor, sql, SKL_PREPARE_NATIVE);
    if (rc == ERR_SUCCESS) rc = t.execute(cursor);
  }
  // The pool serves the expansion, so it is released only after prepare and execute have finished
  // with the SQL text, and on the failure path as well.
  mpl_Free(&pool);
  return rc;
}

// --- the catalog runner (CAT_Run in skeleton.h drives these) ---

namespace {
// Copies both lists without a bounds check, so neither may be longer than the matching array in
// CatRecord. Setting present is what tells a real argument record from the default one made for a
// null pointer.
CatRecord Fields(std::initializer_list<const char*> texts,
                 std::initializer_list<uint16_t> numbers = {}) {
  CatRecord r;
  r.present = true;
  std::copy(texts.begin(), texts.end(), r.text);
  std::copy(numbers.begin(), numbers.end(), r.number);
  return r;
}
}  // namespace

// The overloads bring each argument layout into one numbered list of fields. The order inside the
// braces is a contract: field numbers in the CatArg tables and in CAT_PlanTableLists refer to it.
CatRecord CAT_Record(const CatalogArgs3* a) {
  return a == nullptr ? CatRecord{} : Fields({a->qualifier, a->owner, a->name});
}
CatRecord CAT_Record(const CatalogArgs4* a) {
  return a == nullptr ? CatRecord{} : Fields({a->qualifier, a->owner, a->name, a->pattern});
}
CatRecord CAT_Record(const CatalogArgs6* a) {
  return a == nullptr ? CatRecord{}
                      : Fields({a->pkQualifier, a->pkOwner, a->pkTable, a->fkQualifier,
                                a->fkOwner, a->fkTable});
}
CatRecord CAT_Record(const SpecialColumnsArgs* a) {
  return a == nullptr ? CatRecord{}
                      : Fields({a->qualifier, a->owner, a->table},
                               {a->identifierType, a->scope, a->nullable});
}
CatRecord CAT_Record(const StatisticsArgs* a) {
  return a == nullptr ? CatRecord{}
                      : Fields({a->qualifier, a->owner, a->table}, {a->unique, a->accuracy});
}

ErrorCode CAT_Begin(const DriverTraits& t, CursorHandle cursor, const CatRecord& record,
                    DriverSlot slot, bool recordOptional, bool postNullRecord, CatCall* call) {
  void* cursorRecord = LookupCursor(t, cursor);
  if (cursorRecord == nullptr || call == nullptr) return ERR_S1009;
  // A null argument record passes only when the routine allows it. Otherwise the code is ERR_S1009
  // either way, and postNullRecord decides just whether it also appears in the cursor's messages.
  if (!record.present && !recordOptional)
    return postNullRecord ? PostOn(t, cursorRecord, ERR_S1009) : ERR_S1009;
  // Only the address is kept, so the traits must outlive the call object.
  call->traits = &t;
  call->cursor = cursor;
  call->record = cursorRecord;
  call->slot = slot;
  call->fields = record;
  return ERR_SUCCESS;
}

// Turns the routine's argument table into template arguments, in table order and replacing earlier
// ones. Each entry before End adds exactly one argument, even when its text or callback is
// missing, so the positions after it do not shift.
void CAT_MapArgs(CatCall* call, std::span<const CatArg> args) {
  call->args.clear();
  for (const CatArg& a : args) {
    if (a.kind == CatArgKind::End) break;
    switch (a.kind) {
      case CatArgKind::Null:
        call->args.push_back(TplArg::Null());
        break;
      case CatArgKind::Text:
        call->args.push_back(TplArg::Of(a.text));
        break;
      case CatArgKind::Prebuilt:
        call->args.push_back(TplArg::Prebuilt(a.text != nullptr ? a.text : ""));
        break;
      case CatArgKind::Field: {
        const char* text = call->Text(a.n);
        // A map callback receives the raw field, which may be null, and decides itself how that is
        // rendered.
        call->args.push_back(a.map != nullptr ? a.map(text) : TplArg::Of(text));
        break;
      }
      case CatArgKind::NumberIs:
        // Chooses between two fixed texts: with value 1, a field holding 1 yields text and any
        // other number yields otherwise. A missing text becomes an empty string.
        call->args.push_back(TplArg::Of(call->Number(a.n) == a.value
                                            ? (a.text != nullptr ? a.text : "")
                                            : (a.otherwise != nullptr ? a.otherwise : "")));
        break;
      case CatArgKind::Make:
        call->args.push_back(a.make != nullptr ? a.make(*call) : TplArg::Null());
        break;
      case CatArgKind::End:
        break;
    }
  }
}

// Takes the template from the first source that is set: compose, then built, then readable. The
// arguments must already be in call->args, so CAT_MapArgs has to run first when the template uses
// any.
ErrorCode CAT_RunSql(CatCall* call, const CatSql& sql) {
  if (call == nullptr || call->traits == nullptr) return ERR_S1009;
  // Declared at this level because tpl may be a view into it, and that view must stay valid until
  // CAT_ExecTemplate returns.
  std::string composed;
  std::string_view tpl;
  if (sql.compose != nullptr) {
    ErrorCode rc = sql.compose(*call, &composed);
    if (rc != ERR_SUCCESS) return rc;
    tpl = composed;
  } else if (sql.built != nullptr) {
    tpl = sql.built();
  } else if (sql.readable != nullptr) {
    // A failed build may leave partial text behind; clearing it sends this case to the empty check
    // below.
    if (!TPL_Build(sql.readable, &composed)) composed.clear();
    tpl = composed;
  }
  // Also catches a CatSql with no source set and a compose callback that succeeds without
  // producing text.
  if (tpl.empty()) return ERR_S1000;
  return CAT_ExecTemplate(*call->traits, call->cursor, tpl, call->args);
}

// Overwrites the types and sizes of chosen result columns. The descriptions must already exist,
// otherwise the call does nothing.
void CAT_SetColumns(const DriverTraits& t, void* cursorRecord, std::span<const CatColumn> columns,
                    uint16_t limit) {
  SkelCursor* state = StateOf(t, cursorRecord);
  if (state == nullptr || state->results == nullptr) return;
  // UINT16_MAX stands for all result columns. Any other limit is used as given, so the caller must
  // keep it within resultCount.
  if (limit == UINT16_MAX) limit = state->resultCount;
  for (const CatColumn& c : columns) {
    // Column numbers start at 1, which leaves 0 free to end the table early. Entries above the
    // limit are skipped, and later ones still apply.
    if (c.column == 0) break;
    if (c.column > limit) continue;
    ColumnDescriptor& d = state->results[c.column - 1];
    d.sqlType = c.sqlType;
    d.scale = 0;
    d.nullable = 2;
    d.storageType = c.storage;
    if (c.storage == CT_INTEGER) {
      d.storageWidth = 4;
      d.precision = 10;
      // One more than the precision, for the sign: "-2147483648" has 11 characters, and "-32768"
      // in the branch below has 6.
      d.displaySize = 11;
    } else if (c.storage == CT_SMALLINT) {
      d.storageWidth = 2;
      d.precision = 5;
      d.displaySize = 6;
    } else {
      d.storageWidth = d.precision = d.displaySize = c.width;
    }
  }
}

// Can be used before CAT_Begin has filled the call: without traits or a record the code is
// returned and not posted.
ErrorCode CAT_Refuse(const CatCall& call, ErrorCode code) {
  if (call.traits == nullptr || call.record == nullptr) return code;
  return PostOn(*call.traits, call.record, code);
}

// Sets call.query to 1, 2 or 3 for a listing of qualifiers, owners or table types, and to 0 for an
// ordinary table search. A name of "%" alone also gives 0.
ErrorCode CAT_PlanTableLists(CatCall& call) {
  const uint32_t mask = CAT_PatternMask(call.Text(1), call.Text(2), call.Text(3), call.Text(4));
  call.query = (mask & CAT_QUALIFIERS) != 0 ? 1
               : (mask & CAT_OWNERS) != 0   ? 2
               : (mask & CAT_TYPES) != 0    ? 3
                                            : 0;
  return ERR_SUCCESS;
}

// Recognises the requests that list one kind of name: "%" in one argument with the others it
// checks empty. ("%", "", "") gives CAT_QUALIFIERS, while ("%", "%", "") gives 0 because the owner
// is not empty. An ordinary type list such as "TABLE" beside a qualifier of "%" does not disturb
// the result.
uint32_t CAT_PatternMask(const char* qualifier, const char* owner, const char* name,
                         const char* typeList) {
  uint32_t mask = 0;
  if (IsAll(qualifier)) mask |= CAT_QUALIFIERS;
  if (IsAll(owner)) mask |= CAT_OWNERS;
  if (IsAll(name)) mask |= CAT_NAMES;
  if (IsAll(typeList)) mask |= CAT_TYPES;
  if ((mask & CAT_QUALIFIERS) && !(Empty(owner) && Empty(name))) return 0;
  if ((mask & CAT_OWNERS) && !(Empty(qualifier) && Empty(name))) return 0;
  if ((mask & CAT_TYPES) && !(Empty(qualifier) && Empty(owner) && Empty(name))) return 0;
  return mask;
}

// Tests one type against a comma-separated list, with or without quotes and ignoring ASCII case.
// For the list "'TABLE',' VIEW'" and the type "view", the second item loses its quotes, then its
// inner blank, and matches.
bool CAT_TypeListed(const char* typeList, const char* type) {
  if (typeList == nullptr || type == nullptr) return false;
  const std::string_view list(typeList), wanted(type);
  size_t start = 0;
  // The comparison includes the end position, so an empty list or a trailing comma yields one last
  // empty item; after the final item start is size + 1 and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(start, comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') {
      // The client library quotes each item with the blanks after a comma inside.
      item = item.substr(1, item.size() - 2);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    }
    // The lengths are compared first because std::equal takes its bound from item alone and would
    // otherwise read past a shorter wanted.
    if (item.size() == wanted.size() &&
        std::equal(item.begin(), item.end(), wanted.begin(), [](char a, char b) {
          // Folds only a to z, so the result does not depend on the locale.
          auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
          return fold(a) == fold(b);
        }))
      return true;
    start = comma + 1;
  }
  return false;
}

ErrorCode CAT_DefaultColDescs(const DriverTraits& t, void* cursorRecord) {
  if (cursorRecord == nullptr || t.cursorState == nullptr) return ERR_S1009;
  SkelCursor* state = t.cursorState(cursorRecord);
  if (state == nullptr) return ERR_S1009;
  if (state->paramDescs != nullptr) RS_FreeColDescs(state->paramDescs, state->paramDescCount);
  state->paramDescs = nullptr;
  state->paramDescCount = 0;
  // The count comes from the cursor's statement text, so this has to run after that text has been
  // set.
  uint32_t markers = CPX_Of(cursorRecord)->text.paramCount;
  if (markers == 0) return ERR_SUCCESS;
  // The marker count is cast to uint16_t twice below, so kMaxParamMarkers must stay within that
  // range.
  if (markers > kMaxParamMarkers) return ERR_37000;
  ColumnDescriptor* descs = RS_AllocColDescs(static_cast<uint16_t>(markers));
  if (descs == nullptr) return ERR_S1001;
  for (uint32_t i = 0; i < markers; ++i) {
    ColumnDescriptor& d = descs[i];
    d.name[0] = '\0';
    // Every parameter is described alike, as a nameless varchar of precision 255 held as a C
    // string, since nothing but the number of markers is used here.
    d.nativeType = kNoNativeType;
    d.sqlType = kSqlVarchar;
    d.nullable = 2;
    d.precision = kDefaultParamPrecision;
    d.scale = 0;
    d.displaySize = kDefaultParamPrecision;
    d.storageType = CT_CSTRING;
    d.storageWidth = 0;
  }
  // The array and its count are stored together, once every entry is filled, because
  // SKL_FreeDescriptions relies on the two matching.
  state->paramDescs = descs;
  state->paramDescCount = static_cast<uint16_t>(markers);
  return ERR_SUCCESS;
}

}  // namespace vtr
