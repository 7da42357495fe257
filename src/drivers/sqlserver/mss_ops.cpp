// mss_ops.cpp - the SQL Server driver's DriverOps table (mss_Ops), its traits for the
// skeleton, its process-wide state and the registration (mss_InitEngine).
#include "drivers/sqlserver/mss_internal.h"
#include "drivers/tsql/tsql_escape.h"
#include "engine/root.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"

namespace vtr {
namespace {

// The traits below are built over this object, and the lookups, settings and reset all work on it,
// so it has to be defined ahead of them.
MssState gState;

ErrorCode AllocEnv(const AllocEnvArgs* args, EnvHandle* out);

}  // namespace

const DriverTraits kMssTraits = syb_DriverTraits<MssCursor>(
    "SQL",  // messages "[SQL Server]..."
    gState, mss_CloseResult, mss_ResetStatement, mss_Prepare, mss_Execute);

MssState& mss_State() {
  return gState;
}
const DriverTraits& mss_Traits() {
  return kMssTraits;
}
// The table hands back an untyped pointer, so the cast holds only while nothing but MssConn
// records is put into conns.
MssConn* mss_LookupConn(Handle h) {
  return static_cast<MssConn*>(HT_Lookup(&gState.conns, h));
}
MssCursor* mss_LookupCursor(Handle h) {
  return static_cast<MssCursor*>(HT_Lookup(&gState.cursors, h));
}

namespace {

// The first environment starts the library and installs its handlers.
ErrorCode AllocEnv(const AllocEnvArgs* args, EnvHandle* out) {
  // The flag is set only after dbinit succeeds, so a failed start is tried again by the next
  // environment. mss_Reset leaves it set, so a reset does not run dbinit a second time.
  if (!gState.libraryStarted) {
    if (dbinit() != SUCCEED) {
      LOGMSG(LOG_ERROR, "dbinit() failed");
      return ERR_08004;
    }
    mss_InstallHandlers();
    gState.libraryStarted = true;
  }
  return DRV_AllocEnv(kMssTraits, args, out);
}

DriverOps MakeOps() {
  DriverOps ops{};
  // The skeleton fills the table first, so the driver's own assignments below win wherever both
  // set a slot.
  SkeletonOps<kMssTraits>::Fill(&ops);
  ops.AllocEnv = AllocEnv;
  ops.GetInfo = mss_GetInfo;
  ops.SetOption = mss_SetOption;
  ops.GetErrors = mss_GetErrors;
  ops.Connect = mss_Connect;
  ops.Disconnect = mss_Disconnect;
  ops.Cursor = mss_Cursor;
  ops.FreeCursor = mss_FreeCursor;
  ops.Prepare = syb_PrepareSlot<mss_Prepare>;
  ops.Execute = mss_Execute;
  ops.BindParams = mss_BindParams;
  ops.Fetch = mss_Fetch;
  ops.CloseCursor = mss_CloseCursor;
  ops.MoreResults = mss_MoreResults;
  ops.Commit = mss_Commit;
  ops.Rollback = mss_Rollback;
  ops.Reserved = nullptr;  // slot 14 stays empty: the agent answers it 43
  mss_FillCatalog(&ops);
  return ops;
}

}  // namespace

const DriverOps* mss_Ops() {
  // Built on the first call and kept for the life of the process, so the returned pointer stays
  // valid.
  static const DriverOps ops = MakeOps();
  return &ops;
}

ErrorCode mss_InitEngine(DbEngine* engine) {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  ErrorCode rc = DRV_InitEngine(engine, mss_Ops(), &gState.cursors);
  // A failed initialization leaves the engine pointer as it was.
  if (rc == ERR_SUCCESS) gState.engine = engine;
  return rc;
}

void mss_SetSettings(const EngineSettings& settings) {
  gState.settings = settings;
}
EngineSettings& mss_Settings() {
  return gState.settings;
}
void mss_SetDefaultQueryTimeout(int32_t seconds) {
  // A negative value is stored as 0: -5 becomes 0, while 30 stays 30.
  gState.defaultQueryTimeout = seconds < 0 ? 0 : seconds;
}

// Cursors go before connections because each cursor record points to its MssConn; environments are
// reset last.
void mss_Reset() {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&gState.cursors, &index, &handle, &object)) mss_FreeCursor(handle);
  // The first walk has moved the index on, so the second must start again from 0.
  index = 0;
  while (HT_Next(&gState.conns, &index, &handle, &object)) mss_Disconnect(handle);
  HT_Reset(&gState.cursors);
  HT_Reset(&gState.conns);
  SKL_ResetEnv(kMssTraits);
  HT_Reset(&gState.envs);
  ERR_Clear(&gState.global);
  gState.cursorSerial = 0;
  gState.defaultQueryTimeout = kMssDefaultQueryTimeout;
  gState.settings = EngineSettings{};
  gState.engine = nullptr;
}

uint32_t mss_LiveObjects() {
  return uint32_t{HT_LiveCount(&gState.envs)} + HT_LiveCount(&gState.conns) +
         HT_LiveCount(&gState.cursors);
}

}  // namespace vtr
