// sybc_ops.cpp - the Sybase driver's DriverOps table (sybc_Ops), its traits for the skeleton,
// its process-wide state and the registration (sybc_InitEngine).
#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_escape.h"
#include "engine/root.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

// Ties the Sybase handlers to the shared statement skeleton around one gState, which the handle
// lookups, the traits and the teardown all use. sybc_InitEngine passes the operations table and
// the cursor table to DRV_InitEngine. sybc_Reset takes everything down again, dependents first,
// and puts the state back to its defaults.
SybcState gState;

}  // namespace

const DriverTraits kSybcTraits = syb_DriverTraits<SybcCursor>(
    "Sybase",  // messages "[Sybase Server]..."
    gState, sybc_CloseResult, sybc_ResetStatement, sybc_Prepare, sybc_Execute);

SybcState& sybc_State() {
  return gState;
}
const DriverTraits& sybc_Traits() {
  return kSybcTraits;
}
SybcConn* sybc_LookupConn(Handle h) {
  return static_cast<SybcConn*>(HT_Lookup(&gState.conns, h));
}
// The cast is unchecked: gState.cursors must hold nothing but SybcCursor objects.
SybcCursor* sybc_LookupCursor(Handle h) {
  return static_cast<SybcCursor*>(HT_Lookup(&gState.cursors, h));
}

namespace {

DriverOps MakeOps() {
  DriverOps ops{};
  // Fill has to come first, so that the assignments below win for any slot both of them set.
  SkeletonOps<kSybcTraits>::Fill(&ops);
  ops.AllocEnv = sybc_AllocEnv;
  ops.FreeEnv = sybc_FreeEnv;
  ops.GetInfo = sybc_GetInfo;
  ops.SetOption = sybc_SetOption;
  ops.GetErrors = sybc_GetErrors;
  ops.Connect = sybc_Connect;
  ops.Disconnect = sybc_Disconnect;
  ops.Cursor = sybc_Cursor;
  ops.FreeCursor = sybc_FreeCursor;
  ops.Prepare = syb_PrepareSlot<sybc_Prepare>;
  ops.Execute = sybc_Execute;
  ops.BindParams = sybc_KeepParamBindings;
  ops.Fetch = sybc_Fetch;
  ops.MoreResults = sybc_MoreResults;
  ops.Commit = sybc_Commit;
  ops.Rollback = sybc_Rollback;
  sybc_FillCatalog(&ops);
  return ops;
}

}  // namespace

const DriverOps* sybc_Ops() {
  // Built on the first call and kept for the rest of the process, so the returned pointer stays
  // valid.
  static const DriverOps ops = MakeOps();
  return &ops;
}

ErrorCode sybc_InitEngine(DbEngine* engine) {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  ErrorCode rc = DRV_InitEngine(engine, sybc_Ops(), &gState.cursors);
  // A failed registration leaves the previous engine pointer in place.
  if (rc == ERR_SUCCESS) gState.engine = engine;
  return rc;
}

void sybc_SetSettings(const EngineSettings& settings) {
  gState.settings = settings;
}

void sybc_Reset() {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&gState.cursors, &index, &handle, &object)) sybc_FreeCursor(handle);
  // HT_Next keeps its position in index, so the walk over the connections must start again from 0.
  index = 0;
  while (HT_Next(&gState.conns, &index, &handle, &object)) sybc_Disconnect(handle);
  HT_Reset(&gState.cursors);
  HT_Reset(&gState.conns);
  SKL_ResetEnv(kSybcTraits);
  HT_Reset(&gState.envs);
  // Client-Library must be exited before its context is dropped; the null afterwards lets a second
  // reset skip both calls.
  if (gState.context != nullptr) {
    ct_exit(gState.context, CS_FORCE_EXIT);
    cs_ctx_drop(gState.context);
    gState.context = nullptr;
  }
  ERR_Clear(&gState.envMessages);
  gState.active = nullptr;
  gState.cursorSerial = 0;
  gState.settings = EngineSettings{};
  gState.engine = nullptr;
}

uint32_t sybc_LiveObjects() {
  return uint32_t{HT_LiveCount(&gState.envs)} + HT_LiveCount(&gState.conns) +
         HT_LiveCount(&gState.cursors);
}

}  // namespace vtr
