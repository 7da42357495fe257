// procs.h - the server functions of the agent program, one per procedure of version 2
// (prefix rpc_..._2_svc, agent_); the 11 catalog procedures share one, agent_ServeCatalog.
//
// Each function takes its decoded argument record, calls exactly one slot of the served
// engine's DriverOps (agent_Engine()->ops: the cursor layer's table over the driver's, as
// the agent composed it, agent_main.h) and answers the address of its own static result record,
// whose first word is the slot's ErrorCode. A null slot (or no engine) answers 43 ("S1C00") without
// a call.
//
// Invariants:
// - A result's allocated parts (message list, connect message, descriptors, rows, fetch
//   block, status array) stay valid until the next call of the same procedure, which
//   releases them first; agent_ReleaseResults releases all of them.
// - The fixed buffers of GetInfo (kInfoBufferSize, 65535 bytes), GetCursorName (64) and
//   NativeSql (4096) are static, cleared before every call (for a numeric GetInfo item only
//   the bytes the number is read from) and end in a NUL, so a failed call answers the empty
//   text or 0, never an earlier caller's value, and an answer longer
//   than the buffer is the driver's truncation code (S1004) with the text cut, never an
//   overrun.
// - The failed-connect message joins the environment's pending messages with newlines,
//   skips null entries and is capped at AGENT_CONNECT_MESSAGE_MAX bytes, cut at a message
//   boundary (a first message longer than the cap is cut at the cap).
// - Ownership passed to the callee (driver/ops.h): after SetParams the row set, after SetPos
//   the values row set and the column numbers; the function then clears those pointers in
//   the argument record, so the free pass leaves them alone. When the slot is not called
//   they stay for the free pass.
// Not thread-safe: the dispatcher calls them under its lock, one at a time.
#pragma once
#include <cstddef>
#include <utility>

#include "driver/engine.h"
#include "wire/agent_records.h"
#include "wire/catalog_wire.h"

namespace vtr {

inline constexpr size_t AGENT_CONNECT_MESSAGE_MAX = 4000;

// The engine the server functions (and the read-ahead) call; null: none, every slot
// answers 43. The agent's start-up sets it once it composed the engine; tests set theirs.
void agent_SetEngine(const DbEngine* engine);
const DbEngine* agent_Engine();

InfoResult* rpc_getinfo_2_svc(HandleLong* args);
Int32Result* rpc_setoption_2_svc(SetOptionArgs* args);
MessagesResult* rpc_geterrors_2_svc(HandleArg* args);
HandleResult* rpc_allocenv_2_svc(AllocEnvArgs* args);
Int32Result* rpc_freeenv_2_svc(HandleArg* args);
ConnectResult* rpc_connect_2_svc(ConnectArgs* args);
Int32Result* rpc_disconnect_2_svc(HandleArg* args);
HandleResult* rpc_cursor_2_svc(HandleArg* args);
Int32Result* rpc_freecursor_2_svc(HandleArg* args);
TextResult* rpc_getcursorname_2_svc(HandleArg* args);
Int32Result* rpc_setcursorname_2_svc(HandleText* args);
Int32Result* rpc_prepare_2_svc(HandleText* args);
Int32Result* rpc_setparams_2_svc(ParamsArgs* args);
Int32Result* rpc_execute_2_svc(HandleArg* args);
ShortResult* rpc_reserved_2_svc(HandleShorts* args);
DescribeResult* rpc_describecolumns_2_svc(HandleArg* args);
DescribeResult* rpc_describeparams_2_svc(HandleArg* args);
TextResult* rpc_nativesql_2_svc(HandleText* args);
Int32Result* rpc_bindparams_2_svc(BindParamsArgs* args);
FetchResult* rpc_fetch_2_svc(HandleShort* args);
Int32Result* rpc_closecursor_2_svc(HandleArg* args);
Int32Result* rpc_commit_2_svc(HandleArg* args);
Int32Result* rpc_rollback_2_svc(HandleArg* args);
OpTableResult* rpc_getoptable_2_svc(HandleShort* args);
Int32Result* rpc_moreresults_2_svc(HandleArg* args);
ExtFetchResult* rpc_extendedfetch_2_svc(HandleLong* args);
RowStatusResult* rpc_setpos_2_svc(SetPosArgs* args);

// Calls slot member of the served engine with the arguments; 43 (S1C00) when the slot is
// empty or there is no engine.
template <typename F, typename... A>
ErrorCode agent_CallSlot(F DriverOps::*member, A&&... args) {
  const DbEngine* engine = agent_Engine();
  const F fn = engine && engine->ops ? engine->ops->*member : nullptr;
  return fn ? fn(std::forward<A>(args)...) : ERR_S1C00;
}

// The catalog procedures (30 to 40): one server function over the driver slot Slot
// (&DriverOps::DDColumns ...), on the handle and the argument of the slot's record
// (wire/catalog_wire.h). Each procedure answers its own static result.
template <auto Slot>
Int32Result* agent_ServeCatalog(typename CatalogWireOfSlot<Slot>::Type* args) {
  static Int32Result result;
  result.code = agent_CallSlot(Slot, args->handle, args->*CatalogWireOfSlot<Slot>::kArgument);
  return &result;
}

// Releases the allocated parts of every static result and what the read-ahead holds
// (shutdown, tests).
void agent_ReleaseResults();

// Cuts a message list a driver handed out to what the wire carries (AGENT_MAX_MESSAGES).
void agent_TrimMessages(MessageList* messages);

// The failed-connect message of a message list (see above): a new text (ut_Free), or null
// when the list holds no text or memory runs out.
char* agent_JoinMessages(const MessageList& messages, size_t cap = AGENT_CONNECT_MESSAGE_MAX);

}  // namespace vtr
