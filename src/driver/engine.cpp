// engine.cpp - filling a driver's engine (DRV_InitEngine) and the cursor clean-up of a
// connection's end.
#include "driver/engine.h"

#include "util/log.h"

namespace vtr {

ErrorCode DRV_InitEngine(DbEngine* engine, const DriverOps* table, const HandleTable* cursors) {
  if (!engine || !table) return ERR_S1009;
  engine->ops = table;
  engine->cursors = cursors;
  return ERR_SUCCESS;
}

int DRV_FreeConnectionCursors(const DbEngine* engine, HandleTable* cursors, const void* connRecord,
                              CursorBelongsTo belongsTo, ErrorCode (*fallback)(CursorHandle),
                              void (*fallbackRelease)(void* cursorRecord)) {
  if (!cursors || !belongsTo) return 0;
  ErrorCode (*freeCursor)(CursorHandle) = fallback;
  if (engine && engine->ops && engine->ops->FreeCursor) freeCursor = engine->ops->FreeCursor;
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
