// procs.cpp - the server functions of the agent program (see procs.h).
//
// Every function follows one pattern: release what the previous call of the same
// procedure left in its static result, call the one slot, store its ErrorCode first.
#include "agent/procs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "agent/readahead.h"
#include "driver/engine.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/secret.h"
#include "wire/fetchblock.h"

namespace vtr {

namespace {

// The results of the agent program's procedures: one record per procedure, each answered
// until the next call of the same procedure replaces it. One object holds them all, so
// that what the program keeps between calls is in one place.
struct ProcResults {
  InfoResult getInfo;
  char infoBuffer[kInfoBufferSize];  // 64 KiB less one byte, static: no stack frame holds it
  Int32Result setOption;
  MessagesResult getErrors;
  HandleResult allocEnv;
  Int32Result freeEnv;
  ConnectResult connect;
  Int32Result disconnect;
  HandleResult cursor;
  Int32Result freeCursor;
  TextResult getCursorName;
  char cursorNameBuffer[kCursorNameBufferSize];
  Int32Result setCursorName;
  Int32Result prepare;
  Int32Result setParams;
  Int32Result execute;
  ShortResult reserved;
  DescribeResult describeColumns;
  DescribeResult describeParams;
  TextResult nativeSql;
  char nativeSqlBuffer[kNativeSqlBufferSize];
  Int32Result bindParams;
  FetchResult fetch;
  Int32Result closeCursor;
  Int32Result commit;
  Int32Result rollback;
  OpTableResult getOpTable;
  OpTable opTable;
  Int32Result moreResults;
  ExtFetchResult extendedFetch;
  RowStatusResult setPos;
};

ProcResults g_results;
const DbEngine* g_engine = nullptr;  // the served engine (agent_SetEngine)

// The slot of the engine in use, or null.
template <typename F>
F Slot(F DriverOps::*member) {
  return g_engine && g_engine->ops ? g_engine->ops->*member : nullptr;
}

// Calls the slot with the arguments, or answers "not capable" when it is empty.
template <typename F, typename... A>
ErrorCode Call(F DriverOps::*member, A&&... args) {
  return agent_CallSlot(member, std::forward<A>(args)...);
}

void ReleaseDescribe(DescribeResult* r) {
  RS_FreeColDescs(r->descriptors, static_cast<uint16_t>(r->count));
  r->descriptors = nullptr;
  r->count = 0;
}

DescribeResult* Describe(DescribeResult* r,
                         ErrorCode (*DriverOps::*member)(CursorHandle, uint16_t*,
                                                         ColumnDescriptor**),
                         Handle handle) {
  ReleaseDescribe(r);
  uint16_t count = 0;
  ColumnDescriptor* descriptors = nullptr;
  r->code = Call(member, handle, &count, &descriptors);
  r->descriptors = descriptors;
  r->count = descriptors ? count : 0;
  return r;
}

Int32Result* Simple(Int32Result* r, ErrorCode (*DriverOps::*member)(Handle), Handle handle) {
  r->code = Call(member, handle);
  return r;
}

}  // namespace

void agent_SetEngine(const DbEngine* engine) {
  g_engine = engine;
}

const DbEngine* agent_Engine() {
  return g_engine;
}

void agent_TrimMessages(MessageList* m) {
  if (m->count < 0 || !m->texts) {
    m->count = 0;
    return;
  }
  for (int32_t i = AGENT_MAX_MESSAGES; i < m->count; ++i) ut_Free(m->texts[i]);
  if (m->count > AGENT_MAX_MESSAGES) m->count = AGENT_MAX_MESSAGES;
}

char* agent_JoinMessages(const MessageList& messages, size_t cap) {
  std::string joined;
  bool any = false;
  for (int32_t i = 0; messages.texts && i < messages.count; ++i) {
    const char* text = messages.texts[i];
    if (!text) continue;  // a record without text
    const size_t length = std::strlen(text);
    if (!any) {
      joined.assign(text, std::min(length, cap));
      any = true;
      continue;
    }
    if (joined.size() + 1 + length > cap) break;  // only whole messages after the first
    joined += '\n';
    joined.append(text, length);
  }
  return any ? ut_TryStrDup(joined.c_str()) : nullptr;
}

InfoResult* rpc_getinfo_2_svc(HandleLong* a) {
  const InfoId id = static_cast<InfoId>(a->value);
  // A number is read from the buffer's first bytes only: clearing those is enough, and a
  // lookup's row count no longer clears 64 KiB (it used to cost more than the execute).
  // A text is read up to its NUL: the whole buffer is cleared, as a driver may leave one out.
  const bool text = INFO_Kind(id) != INFO_KIND_INT;
  std::memset(g_results.infoBuffer, 0, text ? sizeof g_results.infoBuffer : sizeof(int64_t));
  g_results.getInfo.code =
      Call(&DriverOps::GetInfo, a->handle, id, static_cast<void*>(g_results.infoBuffer),
           kInfoBufferSize, static_cast<uint16_t*>(nullptr));
  g_results.infoBuffer[sizeof g_results.infoBuffer - 1] = '\0';
  if (text && g_results.getInfo.code == ERR_S1004) VTR_BOUND("agent.info_buffer_cut");
  g_results.getInfo.value = INFO_FromBuffer(id, g_results.infoBuffer);
  return &g_results.getInfo;
}

Int32Result* rpc_setoption_2_svc(SetOptionArgs* a) {
  const void* value = nullptr;
  switch (INFO_Kind(a->id)) {
    case INFO_KIND_TEXT:
      value = a->value.kind == IV_TEXT && a->value.text ? a->value.text : "";
      break;
    case INFO_KIND_INT:
      value = &a->value.integer;
      break;
    default:
      g_results.setOption.code = ERR_IM001;
      return &g_results.setOption;
  }
  g_results.setOption.code = Call(&DriverOps::SetOption, a->handle, a->id, value);
  return &g_results.setOption;
}

MessagesResult* rpc_geterrors_2_svc(HandleArg* a) {
  ERR_FreeMessageList(&g_results.getErrors.messages);
  g_results.getErrors.messages = MessageList{};
  g_results.getErrors.code = Call(&DriverOps::GetErrors, a->handle, &g_results.getErrors.messages);
  agent_TrimMessages(&g_results.getErrors.messages);
  return &g_results.getErrors;
}

HandleResult* rpc_allocenv_2_svc(AllocEnvArgs* a) {
  g_results.allocEnv.handle = 0;
  g_results.allocEnv.code =
      Call(&DriverOps::AllocEnv, static_cast<const AllocEnvArgs*>(a), &g_results.allocEnv.handle);
  return &g_results.allocEnv;
}

Int32Result* rpc_freeenv_2_svc(HandleArg* a) {
  return Simple(&g_results.freeEnv, &DriverOps::FreeEnv, a->handle);
}

ConnectResult* rpc_connect_2_svc(ConnectArgs* a) {
  ut_Free(g_results.connect.message);
  g_results.connect.message = nullptr;
  g_results.connect.handle = 0;
  g_results.connect.code = Call(&DriverOps::Connect, a->env, a->params, &g_results.connect.handle);
  // The login is done: what its calls left of the password in their frames goes (the
  // arguments' own copy is wiped when they are freed).
  ut_ScrubStack();
  if (g_results.connect.code != ERR_SUCCESS) {
    MessageList pending{};
    if (Call(&DriverOps::GetErrors, a->env, &pending) == ERR_SUCCESS)
      g_results.connect.message = agent_JoinMessages(pending);
    ERR_FreeMessageList(&pending);
  }
  return &g_results.connect;
}

Int32Result* rpc_disconnect_2_svc(HandleArg* a) {
  return Simple(&g_results.disconnect, &DriverOps::Disconnect, a->handle);
}

HandleResult* rpc_cursor_2_svc(HandleArg* a) {
  g_results.cursor.handle = 0;
  g_results.cursor.code = Call(&DriverOps::Cursor, a->handle, &g_results.cursor.handle);
  return &g_results.cursor;
}

Int32Result* rpc_freecursor_2_svc(HandleArg* a) {
  return Simple(&g_results.freeCursor, &DriverOps::FreeCursor, a->handle);
}

TextResult* rpc_getcursorname_2_svc(HandleArg* a) {
  std::memset(g_results.cursorNameBuffer, 0, sizeof g_results.cursorNameBuffer);
  g_results.getCursorName.code =
      Call(&DriverOps::GetCursorName, a->handle, g_results.cursorNameBuffer, kCursorNameBufferSize,
           static_cast<uint16_t*>(nullptr));
  g_results.cursorNameBuffer[sizeof g_results.cursorNameBuffer - 1] = '\0';
  g_results.getCursorName.text = g_results.cursorNameBuffer;
  return &g_results.getCursorName;
}

Int32Result* rpc_setcursorname_2_svc(HandleText* a) {
  g_results.setCursorName.code =
      Call(&DriverOps::SetCursorName, a->handle, static_cast<const char*>(a->text ? a->text : ""));
  return &g_results.setCursorName;
}

Int32Result* rpc_prepare_2_svc(HandleText* a) {
  g_results.prepare.code =
      Call(&DriverOps::Prepare, a->handle, static_cast<const char*>(a->text ? a->text : ""));
  return &g_results.prepare;
}

Int32Result* rpc_setparams_2_svc(ParamsArgs* a) {
  auto fn = Slot(&DriverOps::SetParams);
  if (!fn) {
    g_results.setParams.code = ERR_S1C00;  // the row set stays for the free pass
    return &g_results.setParams;
  }
  g_results.setParams.code = fn(a->handle, a->rows);
  a->rows = nullptr;  // the callee's now, on every path
  return &g_results.setParams;
}

Int32Result* rpc_execute_2_svc(HandleArg* a) {
  return Simple(&g_results.execute, &DriverOps::Execute, a->handle);
}

ShortResult* rpc_reserved_2_svc(HandleShorts* a) {
  g_results.reserved.value = 0;
  g_results.reserved.code =
      Call(&DriverOps::Reserved, a->handle, a->first, a->second, &g_results.reserved.value);
  return &g_results.reserved;
}

DescribeResult* rpc_describecolumns_2_svc(HandleArg* a) {
  return Describe(&g_results.describeColumns, &DriverOps::DescribeColumns, a->handle);
}

DescribeResult* rpc_describeparams_2_svc(HandleArg* a) {
  return Describe(&g_results.describeParams, &DriverOps::DescribeParams, a->handle);
}

TextResult* rpc_nativesql_2_svc(HandleText* a) {
  std::memset(g_results.nativeSqlBuffer, 0, sizeof g_results.nativeSqlBuffer);
  g_results.nativeSql.code =
      Call(&DriverOps::NativeSql, a->handle, static_cast<const char*>(a->text ? a->text : ""),
           g_results.nativeSqlBuffer, kNativeSqlBufferSize, static_cast<uint16_t*>(nullptr));
  g_results.nativeSqlBuffer[sizeof g_results.nativeSqlBuffer - 1] = '\0';
  g_results.nativeSql.text = g_results.nativeSqlBuffer;
  return &g_results.nativeSql;
}

Int32Result* rpc_bindparams_2_svc(BindParamsArgs* a) {
  g_results.bindParams.code =
      Call(&DriverOps::BindParams, a->handle, static_cast<uint16_t>(a->count),
           static_cast<const ParamBinding*>(a->bindings));
  return &g_results.bindParams;
}

FetchResult* rpc_fetch_2_svc(HandleShort* a) {
  RS_Free(&g_results.fetch.rows);
  g_results.fetch.code = Call(&DriverOps::Fetch, a->handle, a->value, &g_results.fetch.rows);
  return &g_results.fetch;
}

Int32Result* rpc_closecursor_2_svc(HandleArg* a) {
  return Simple(&g_results.closeCursor, &DriverOps::CloseCursor, a->handle);
}

Int32Result* rpc_commit_2_svc(HandleArg* a) {
  return Simple(&g_results.commit, &DriverOps::Commit, a->handle);
}

Int32Result* rpc_rollback_2_svc(HandleArg* a) {
  return Simple(&g_results.rollback, &DriverOps::Rollback, a->handle);
}

OpTableResult* rpc_getoptable_2_svc(HandleShort* a) {
  g_results.opTable = OpTable{};
  g_results.opTable.kind = a->value;
  g_results.getOpTable.code = Call(&DriverOps::GetOpTable, a->handle, &g_results.opTable);
  if (!g_results.opTable.entries) g_results.opTable.count = 0;
  // Only kind 1 has a wire form: another kind answers the code without a table.
  g_results.getOpTable.table =
      g_results.opTable.kind == kOpTableKindConversions ? &g_results.opTable : nullptr;
  return &g_results.getOpTable;
}

Int32Result* rpc_moreresults_2_svc(HandleArg* a) {
  return Simple(&g_results.moreResults, &DriverOps::MoreResults, a->handle);
}

ExtFetchResult* rpc_extendedfetch_2_svc(HandleLong* a) {
  FB_Free(&g_results.extendedFetch.block);
  g_results.extendedFetch.rowsFetched = 0;
  g_results.extendedFetch.rowCount = 0;
  g_results.extendedFetch.code =
      Call(&DriverOps::ExtendedFetch, a->handle, &g_results.extendedFetch.block, a->value,
           &g_results.extendedFetch.rowsFetched, &g_results.extendedFetch.rowCount);
  return &g_results.extendedFetch;
}

RowStatusResult* rpc_setpos_2_svc(SetPosArgs* a) {
  ut_Free(g_results.setPos.statuses);
  g_results.setPos.statuses = nullptr;
  g_results.setPos.count = 0;
  auto fn = Slot(&DriverOps::SetPos);
  if (!fn) {
    g_results.setPos.code = ERR_S1C00;  // values and columns stay for the free pass
    return &g_results.setPos;
  }
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  g_results.setPos.code = fn(a->handle, a->row, a->operation, a->lock, &statuses, &count, a->values,
                             a->columns, static_cast<uint16_t>(a->columnCount));
  // The cursor layer owns the values and the column numbers on every path.
  a->values = nullptr;
  a->columns = nullptr;
  a->columnCount = 0;
  g_results.setPos.statuses = statuses;
  g_results.setPos.count = statuses ? count : 0;
  return &g_results.setPos;
}

void agent_ReleaseResults() {
  ERR_FreeMessageList(&g_results.getErrors.messages);
  g_results.getErrors.messages = MessageList{};
  ut_Free(g_results.connect.message);
  g_results.connect.message = nullptr;
  ReleaseDescribe(&g_results.describeColumns);
  ReleaseDescribe(&g_results.describeParams);
  RS_Free(&g_results.fetch.rows);
  FB_Free(&g_results.extendedFetch.block);
  ut_Free(g_results.setPos.statuses);
  g_results.setPos.statuses = nullptr;
  g_results.setPos.count = 0;
  RA_Reset();
}

}  // namespace vtr
