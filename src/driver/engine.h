// engine.h - a driver's table as a program installs it: DbEngine and DRV_InitEngine (prefix
// DRV_).
//
// A driver fills a DbEngine with its DriverOps and its cursor table once, at start-up, with
// DRV_InitEngine (each driver's own xxx_InitEngine calls it and keeps the engine pointer it
// was given). The program then composes what it serves: an agent puts the cursor layer over
// the driver's table (scs_Install points engine->ops at the layer's copy, see
// scroll/cursor_layer.h) and serves that engine; the client's remote driver serves its own
// table. There is no process-wide engine: whoever needs the table holds the engine. A
// driver reaches slot 8 through the engine it kept when a connection ends with cursors still
// open (DRV_FreeConnectionCursors), so the layer's state of those cursors goes with them.
#pragma once
#include <cstdint>
#include <string>

#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/sqlstate.h"

namespace vtr {

struct DbEngine {
  const DriverOps* ops;        // the table in use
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

// Stores table into engine->ops and cursors into engine->cursors and answers 0;
// 21 for a null engine or table. The start-up treats nonzero as "unable to initialize
// database engine".
ErrorCode DRV_InitEngine(DbEngine* engine, const DriverOps* table,
                         const HandleTable* cursors = nullptr);

// Frees every cursor of conn still in the cursor table, through slot 8 of engine (the one
// the driver was installed with: with the cursor layer over it, the layer's state and
// auxiliary cursors go too), else (null engine or slot) through fallback. belongsTo tells
// whether a cursor record is conn's. Answers the number freed; a cursor whose free leaves
// it in the table is removed from the table without a second call (its record is then the
// driver's to free through fallbackRelease, when given).
using CursorBelongsTo = bool (*)(const void* cursorRecord, const void* connRecord);
int DRV_FreeConnectionCursors(const DbEngine* engine, HandleTable* cursors, const void* connRecord,
                              CursorBelongsTo belongsTo, ErrorCode (*fallback)(CursorHandle),
                              void (*fallbackRelease)(void* cursorRecord) = nullptr);

}  // namespace vtr
