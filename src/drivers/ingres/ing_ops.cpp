// ing_ops.cpp - the OpenIngres driver's DriverOps table (ing_Ops), its traits for the
// skeleton, its process-wide state and the registration (ing_InitEngine).
#include "drivers/ingres/ing_internal.h"
#include "engine/root.h"
#include "ingres/ing_admin.h"
#include "util/env.h"

namespace vtr {
namespace {

// One process-wide state record stands behind the driver. The traits point into it, the handle
// lookups search its tables, and the operations table is filled from the skeleton, then from the
// driver's own routines, then from the catalog table. An engine gets that table through
// ing_InitEngine, and ing_Reset closes what is open before it puts the state back to its starting
// values.
IngState gState;

SkelCursor* CursorState(void* record) { return &static_cast<IngCursor*>(record)->skel; }
// The table's slot has no flags argument, so a prepare through it runs with flags 0; the traits
// carry ing_Prepare itself, which takes them.
ErrorCode PrepareSlot(CursorHandle cursor, const char* sql) { return ing_Prepare(cursor, sql, 0); }
ErrorCode GetErrors(Handle handle, MessageList* out) {
  DriverErrorSource source{"Ingres", &gState.cursors, &gState.conns, &gState.envs, nullptr};
  return DRV_GetErrors(source, handle, out);
}
const char* EnvLookup(const char* name) { return ut_GetEnv(name); }
ErrorCode Translate(MemPool* pool, const char* text, StmtText* record) {
  return ing_RewriteEscape(pool, text, record);
}

}  // namespace

// Holds addresses inside gState, not copies, so an engine set later by ing_InitEngine is seen
// through it.
const DriverTraits kIngTraits{
    "Ingres",
    &gState.envs,
    &gState.conns,
    &gState.cursors,
    &gState.skeletonEnv,
    ing_CloseResult,
    ing_ResetStatement,
    ing_Prepare,
    ing_Execute,
    CursorState,
    kIngTypeInfo,
    kIngOpTable,
    kIngOptionMap,
    Translate,
    kIngScalarFunctions,
    kIngConversions,
    SkelDescribe::ResultsOnly,
    nullptr,
    ing_Classify,
    &gState.engine,
};

IngState& ing_State() { return gState; }
const DriverTraits& ing_Traits() { return kIngTraits; }
IngConn* ing_LookupConn(Handle h) { return static_cast<IngConn*>(HT_Lookup(&gState.conns, h)); }
IngCursor* ing_LookupCursor(Handle h) { return static_cast<IngCursor*>(HT_Lookup(&gState.cursors, h)); }

namespace {

DriverOps MakeOps() {
  DriverOps ops{};
  // Comes first, so that the assignments below win wherever the skeleton fills the same slot.
  SkeletonOps<kIngTraits>::Fill(&ops);
  ops.AllocEnv = ing_AllocEnv;
  ops.BindParams = ing_BindParams;
  ops.GetInfo = ing_GetInfo;
  ops.SetOption = ing_SetOption;
  ops.GetErrors = GetErrors;
  ops.Connect = ing_Connect;
  ops.Disconnect = ing_Disconnect;
  ops.Cursor = ing_Cursor;
  ops.FreeCursor = ing_FreeCursor;
  ops.Prepare = PrepareSlot;
  ops.Execute = ing_Execute;
  ops.Fetch = ing_Fetch;
  ops.Commit = ing_Commit;
  ops.Rollback = ing_Rollback;
  CatalogOps<kIngCatalog>::Fill(&ops);
  return ops;
}

}  // namespace

const DriverOps* ing_Ops() {
  static const DriverOps ops = MakeOps();
  return &ops;
}

ErrorCode ing_InitEngine(DbEngine* engine) {
  sim::SetEnvLookup(EnvLookup);
  ErrorCode rc = DRV_InitEngine(engine, ing_Ops(), &gState.cursors);
  // A failed registration leaves the earlier engine pointer as it was.
  if (rc == ERR_SUCCESS) gState.engine = engine;
  return rc;
}

void ing_SetSettings(const EngineSettings& settings) { gState.settings = settings; }
EngineSettings& ing_Settings() { return gState.settings; }

// Cursors are freed while their connections still exist, then connections are closed, and only
// then are the tables emptied.
void ing_Reset() {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&gState.cursors, &index, &handle, &object)) ing_FreeCursor(handle);
  index = 0;
  while (HT_Next(&gState.conns, &index, &handle, &object)) ing_Disconnect(handle);
  HT_Reset(&gState.cursors);
  HT_Reset(&gState.conns);
  SKL_ResetEnv(kIngTraits);
  HT_Reset(&gState.envs);
  DRV_JoinClear(&gState.login);
  EngineSettings settings{};
  gState.settings = settings;
  gState.serial = 0;
  // Must follow the freeing of cursors, which puts their numbers back here; with serial at 0
  // again, numbers left over could be handed out twice.
  gState.freeNumbers.clear();
  gState.dbOpen = false;
  gState.openDatabase.clear();
  gState.userName.clear();
  gState.lastErrorText.clear();
  gState.lastErrorCode = 0;
  gState.workPending = gState.autocommitOn = false;
  gState.statementCounter = 0;
  gState.delayRead = false;
  gState.autocommitDelay = 0;
  sim::ing::ResetForTests();
  // Cleared last, because the disconnects above still use the engine.
  gState.engine = nullptr;
}

uint32_t ing_LiveObjects() {
  return uint32_t{HT_LiveCount(&gState.envs)} + HT_LiveCount(&gState.conns) + HT_LiveCount(&gState.cursors);
}

}  // namespace vtr
