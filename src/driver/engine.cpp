// engine.cpp - registration of the driver table (DRV_InitEngine), the cursor-layer
// installer hook and the cursor clean-up of a connection's end.
#include "driver/engine.h"

#include "util/log.h"

namespace vtr {
namespace {

CursorLayerInstall g_install = &scs_InstallStub;
DbEngine* g_engine = nullptr;

}  // namespace

ErrorCode scs_InstallStub(DbEngine* engine) {
  return engine ? ERR_SUCCESS : ERR_S1009;
}

void DRV_SetCursorLayer(CursorLayerInstall install) {
  g_install = install ? install : &scs_InstallStub;
}

ErrorCode DRV_InitEngine(DbEngine* engine, const DriverOps* table, const HandleTable* cursors) {
  if (!engine || !table) return ERR_S1009;
  engine->ops = table;
  engine->cursors = cursors;
  ErrorCode rc = g_install(engine);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "the cursor layer refused the driver table (%d)", rc);
    return rc;
  }
  g_engine = engine;
  return ERR_SUCCESS;
}

DbEngine* DRV_Engine() {
  return g_engine;
}

void DRV_ResetEngine() {
  g_engine = nullptr;
}

bool DRV_CalleeOwnsParams(const DbEngine* engine) {
  return !engine || (engine->flags & DBE_CALLER_KEEPS_PARAMS) == 0;
}

int DRV_FreeConnectionCursors(HandleTable* cursors, const void* connRecord,
                              CursorBelongsTo belongsTo, ErrorCode (*fallback)(CursorHandle),
                              void (*fallbackRelease)(void* cursorRecord)) {
  if (!cursors || !belongsTo) return 0;
  ErrorCode (*freeCursor)(CursorHandle) = fallback;
  if (g_engine && g_engine->ops && g_engine->ops->FreeCursor)
    freeCursor = g_engine->ops->FreeCursor;
  int freed = 0;
  // Rescan after every free: freeing one cursor may free others (auxiliary cursors of the
  // cursor layer). Each round removes at least one live slot, so the loop is bounded.
  for (;;) {
    uint32_t index = 0;
    Handle handle = 0;
    void* object = nullptr;
    bool found = false;
    while (HT_Next(cursors, &index, &handle, &object)) {
      if (belongsTo(object, connRecord)) {
        found = true;
        break;
      }
    }
    if (!found) break;
    if (freeCursor) freeCursor(handle);
    if (HT_Lookup(cursors, handle) == object) {
      // The free did not take it out of the table: do so now, once.
      HT_Free(cursors, handle);
      if (fallbackRelease) fallbackRelease(object);
      LOGMSG(LOG_WARNING, "a cursor outlived its free at disconnect");
    }
    ++freed;
  }
  return freed;
}

}  // namespace vtr
