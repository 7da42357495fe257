// ora_ops.cpp - the Oracle driver's DriverOps table (ora_Ops), its traits for the skeleton,
// its process-wide state and the registration (ora_InitEngine).
#include "drivers/oracle/ora_internal.h"
#include "engine/root.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

OraState gState;

// The skeleton knows a cursor record only as void*, so this cast is valid only for records that
// are OraCursor, as those in gState.cursors are.
SkelCursor* CursorState(void* record) {
  return &static_cast<OraCursor*>(record)->skel;
}

ErrorCode Execute(CursorHandle cursor) {
  return ora_Execute(cursor);
}

// The ops slot has no flags argument, so a prepare through it passes 0; the traits hold
// ora_Prepare itself, whose callers choose the flags.
ErrorCode PrepareSlot(CursorHandle cursor, const char* sql) {
  return ora_Prepare(cursor, sql, 0);
}

ErrorCode GetErrors(Handle handle, MessageList* out) {
  DriverErrorSource source{"Oracle", &gState.cursors, &gState.conns, &gState.envs, nullptr};
  return DRV_GetErrors(source, handle, out);
}

const char* EnvLookup(const char* name) {
  return ut_GetEnv(name);
}

}  // namespace

// The values are positional and must keep the member order of DriverTraits. The table holds
// addresses inside gState, so a reset has to change that object in place.
const DriverTraits kOraTraits{
    "Oracle",
    &gState.envs,
    &gState.conns,
    &gState.cursors,
    &gState.skeletonEnv,
    ora_CloseResult,
    ora_ResetStatement,
    ora_Prepare,
    Execute,
    CursorState,
    kOraTypeInfo,
    kOraOpTable,
    kOraOptionMap,
    ora_RewriteEscapes,
    kOraScalarFunctions,
    kOraConversions,
    SkelDescribe::ParamsWithoutResult,
    nullptr,
    ora_Classify,
    &gState.engine,
};

OraState& ora_State() {
  return gState;
}
const DriverTraits& ora_Traits() {
  return kOraTraits;
}
OraConn* ora_LookupConn(Handle h) {
  return static_cast<OraConn*>(HT_Lookup(&gState.conns, h));
}
OraCursor* ora_LookupCursor(Handle h) {
  return static_cast<OraCursor*>(HT_Lookup(&gState.cursors, h));
}

namespace {

// Order matters: the skeleton fills the table first, so the assignments after it replace whatever
// it put in the same slots.
DriverOps MakeOps() {
  DriverOps ops{};
  SkeletonOps<kOraTraits>::Fill(&ops);
  ops.GetInfo = ora_GetInfo;
  ops.SetOption = ora_SetOption;
  ops.GetErrors = GetErrors;
  ops.Connect = ora_Connect;
  ops.Disconnect = ora_Disconnect;
  ops.Cursor = ora_Cursor;
  ops.FreeCursor = ora_FreeCursor;
  ops.Prepare = PrepareSlot;
  ops.Execute = ora_Execute;
  ops.Fetch = ora_Fetch;
  ops.Commit = ora_Commit;
  ops.Rollback = ora_Rollback;
  CatalogOps<kOraCatalog>::Fill(&ops);
  return ops;
}

}  // namespace

// The table is built on the first call and lives until the process ends, so callers may keep the
// pointer.
const DriverOps* ora_Ops() {
  static const DriverOps ops = MakeOps();
  return &ops;
}

ErrorCode ora_InitEngine(DbEngine* engine) {
  sim::SetEnvLookup(EnvLookup);
  ErrorCode rc = DRV_InitEngine(engine, ora_Ops(), &ora_State().cursors);
  // The engine is kept only after a successful start; the traits see it at once through
  // &gState.engine.
  if (rc == ERR_SUCCESS) ora_State().engine = engine;
  return rc;
}

void ora_SetSettings(const EngineSettings& settings) {
  gState.settings = settings;
}
EngineSettings& ora_Settings() {
  return gState.settings;
}

// Cursors are freed before connections because each cursor points at its connection, and the login
// pool goes only after the connections that use its logins.
void ora_Reset() {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&gState.cursors, &index, &handle, &object)) ora_FreeCursor(handle);
  // The walk of the second table must start from its beginning, not from where the cursor walk
  // stopped.
  index = 0;
  while (HT_Next(&gState.conns, &index, &handle, &object)) ora_Disconnect(handle);
  HT_Reset(&gState.cursors);
  HT_Reset(&gState.conns);
  SKL_ResetEnv(kOraTraits);
  HT_Reset(&gState.envs);
  ora_ResetPool();
  gState.cursorSerial = 0;
  gState.quotedIdentifiers = gState.countProcParams = false;
  gState.settings = EngineSettings{};
  ora_SetEscQuote(-1);
  ora_ResetCatalogSwitch();
  gState.engine = nullptr;
}

uint32_t ora_LiveObjects() {
  // Pooled logins are not counted: one environment, two connections and three cursors give 6,
  // however many logins they share.
  return uint32_t{HT_LiveCount(&gState.envs)} + HT_LiveCount(&gState.conns) +
         HT_LiveCount(&gState.cursors);
}

}  // namespace vtr
