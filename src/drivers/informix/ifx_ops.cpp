// ifx_ops.cpp - the Informix driver's DriverOps table (inf_Ops), its traits for the skeleton,
// the process state, the build chosen by the program's main, and the registration.
#include "drivers/informix/ifx_internal.h"
#include "util/alloc.h"

namespace vtr {
namespace {

// The traits below keep the addresses of its handle tables, skeleton state and engine slot, so
// this object has to stay where it is; inf_Reset clears it field by field, in place.
InfState gState;
// Stays at the 7 build until inf_SetBuild accepts another one.
const InfBuildTraits* gBuild = &kInformix7Build;

SkelCursor* CursorState(void* record) {
  return &static_cast<InfCursor*>(record)->skel;
}

ErrorCode PrepareSlot(CursorHandle cursor, const char* sql) {
  return inf_Prepare(cursor, sql, 0);
}

// The source names all three handle tables, so this one slot can answer for a cursor, a connection
// or an environment handle.
ErrorCode GetErrors(Handle handle, MessageList* out) {
  DriverErrorSource source{"Informix", &gState.cursors, &gState.conns, &gState.envs, nullptr};
  return DRV_GetErrors(source, handle, out);
}

}  // namespace

const DriverTraits kInfTraits{
    "Informix",
    &gState.envs,
    &gState.conns,
    &gState.cursors,
    &gState.skeletonEnv,
    inf_CloseResult,
    inf_ResetStatement,
    inf_Prepare,
    inf_Execute,
    CursorState,
    kInfTypeInfo,
    kInfOpTable,
    kInfOptionMap,
    inf_RewriteEscapes,
    kInfScalarFunctions,
    kInfConversions,
    SkelDescribe::ResultsOnly,
    nullptr,
    nullptr,
    &gState.engine,
};

InfState& inf_State() {
  return gState;
}
const DriverTraits& inf_Traits() {
  return kInfTraits;
}
InfConn* inf_LookupConn(Handle h) {
  return static_cast<InfConn*>(HT_Lookup(&gState.conns, h));
}
InfCursor* inf_LookupCursor(Handle h) {
  return static_cast<InfCursor*>(HT_Lookup(&gState.cursors, h));
}

// The text limit is tried first: when it is refused, the current build stays in force. Only the
// address of build is kept, so the object must outlive its use here.
ErrorCode inf_SetBuild(const InfBuildTraits& build) {
  ErrorCode rc = ERR_SetTextLimit(build.errorTextLimit);
  if (rc == ERR_SUCCESS) gBuild = &build;
  return rc;
}
const InfBuildTraits& inf_Build() {
  return *gBuild;
}

namespace {

// The skeleton fills the table first, and the assignments after it put this driver's own routines
// over whatever it left in those slots.
DriverOps MakeOps() {
  DriverOps ops{};
  SkeletonOps<kInfTraits>::Fill(&ops);
  ops.GetInfo = inf_GetInfo;
  ops.SetOption = inf_SetOption;
  ops.GetErrors = GetErrors;
  ops.Connect = inf_Connect;
  ops.Disconnect = inf_Disconnect;
  ops.Cursor = inf_Cursor;
  ops.FreeCursor = inf_FreeCursor;
  ops.Prepare = PrepareSlot;
  ops.Execute = inf_Execute;
  ops.BindParams = inf_BindParams;
  ops.Fetch = inf_Fetch;
  ops.Commit = inf_Commit;
  ops.Rollback = inf_Rollback;
  CatalogOps<kInfCatalog>::Fill(&ops);
  return ops;
}

}  // namespace

const DriverOps* inf_Ops() {
  // Built at the first call; later calls return the same address.
  static const DriverOps ops = MakeOps();
  return &ops;
}

ErrorCode inf_InitEngine(DbEngine* engine) {
  ErrorCode rc = DRV_InitEngine(engine, inf_Ops(), &gState.cursors);
  if (rc == ERR_SUCCESS) gState.engine = engine;
  return rc;
}

void inf_SetSettings(const EngineSettings& settings) {
  gState.settings = settings;
}
EngineSettings& inf_Settings() {
  return gState.settings;
}

// Cursors go before connections, because each cursor points at its connection and closes its
// result through the runtime. The database is closed after both, and the handle tables are reset
// once their objects are gone.
void inf_Reset() {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&gState.cursors, &index, &handle, &object)) inf_FreeCursor(handle);
  // The walk keeps its position in index, so the next table has to start again at 0.
  index = 0;
  while (HT_Next(&gState.conns, &index, &handle, &object)) inf_Disconnect(handle);
  if (!gState.openDatabase.empty()) inf_CloseDatabase();
  HT_Reset(&gState.cursors);
  HT_Reset(&gState.conns);
  SKL_ResetEnv(kInfTraits);
  HT_Reset(&gState.envs);
  inf_ForgetLogin();
  gState.openDatabase.clear();
  gState.hasLog = gState.ansiMode = gState.onLine = false;
  gState.txn = 0;
  gState.serial = 0;
  gState.settings = EngineSettings{};
  gState.engine = nullptr;
}

uint32_t inf_LiveObjects() {
  return uint32_t{HT_LiveCount(&gState.envs)} + HT_LiveCount(&gState.conns) +
         HT_LiveCount(&gState.cursors);
}

}  // namespace vtr
