// engine.h - the registered driver: DbEngine and DRV_InitEngine (prefix DRV_).
//
// A driver registers its DriverOps and its cursor table once, at start-up, with
// DRV_InitEngine. The engine then hands the table to the cursor layer's installer, which
// leaves ops pointing at the layer's copy (seven slots wrapped, 36 and 37 supplied). A
// program that links the cursor layer chooses it with DRV_SetCursorLayer(scs_Install) before
// its driver registers (every agent program does); otherwise the installer is
// scs_InstallStub, which leaves the driver's table in place. The last
// engine registered is the process's engine (DRV_Engine); drivers reach slot 8 through it
// when a connection ends with cursors still open.
#pragma once
#include <cstdint>
#include <string>

#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/sqlstate.h"

namespace vtr {

// flags bit 0: the caller keeps ownership of the RowSet it passes to SetParams (set only
// by the client library's remote driver; 0 in every agent).
inline constexpr uint32_t DBE_CALLER_KEEPS_PARAMS = 1;

struct DbEngine {
  uint32_t flags;
  const DriverOps* ops;       // the table in use
  const HandleTable* cursors;  // the driver's cursor table (records begin with CursorPrefix);
                               // null: the driver offers none to the cursor layer
};

// What an agent's command line sets for its driver; the agent hands them over before the
// driver is installed, so that a driver never reads the agent's own option records.
struct EngineSettings {
  int32_t maxRows = 0;               // ceiling on rows fetched per statement; 0 none
  std::string initSql;               // file of statements run after each connect; "" none
  bool noAutoCommit = false;         // connections start with autocommit off
  bool jetFix = false;               // compatibility features for desktop-database clients
  bool systemViewsAsTables = false;  // system views reported as system tables
  bool debug = false;                // the message handlers log each message at DEBUG
};

// The cursor layer's installer: points engine->ops at the layer's table; nonzero fails
// the registration.
using CursorLayerInstall = ErrorCode (*)(DbEngine* engine);
// Stand-in installer: leaves engine->ops as it is and answers 0.
ErrorCode scs_InstallStub(DbEngine* engine);
// Chooses the installer DRV_InitEngine calls; null restores the stub.
void DRV_SetCursorLayer(CursorLayerInstall install);

// Stores table into engine->ops and cursors into engine->cursors, calls the installer on
// the engine, records the engine as the process's engine and answers 0; the installer's nonzero answer is passed on (and the
// engine is not recorded). 21 for a null engine or table. The start-up treats nonzero as
// "unable to initialize database engine".
ErrorCode DRV_InitEngine(DbEngine* engine, const DriverOps* table,
                         const HandleTable* cursors = nullptr);
// The engine registered last, or null.
DbEngine* DRV_Engine();
// Forgets the registered engine (tests, shutdown).
void DRV_ResetEngine();

// Whether a SetParams callee owns (and must free) the row set it receives.
bool DRV_CalleeOwnsParams(const DbEngine* engine);

// Frees every cursor of conn still in the cursor table, through the registered engine's
// slot 8 (so the cursor layer's keysets and auxiliary cursors go too), else through
// fallback. belongsTo tells whether a cursor record is conn's. Answers the number freed;
// a cursor whose free leaves it in the table is removed from the table without a second
// call (its record is then the driver's to free through fallbackRelease, when given).
using CursorBelongsTo = bool (*)(const void* cursorRecord, const void* connRecord);
int DRV_FreeConnectionCursors(HandleTable* cursors, const void* connRecord,
                              CursorBelongsTo belongsTo, ErrorCode (*fallback)(CursorHandle),
                              void (*fallbackRelease)(void* cursorRecord) = nullptr);

}  // namespace vtr
