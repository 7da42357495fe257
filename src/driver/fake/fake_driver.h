// fake_driver.h - a recording, scriptable, fault-injecting driver for tests (prefix fake_).
//
// A complete DriverOps (slots 0 to 35; 36 and 37 empty, as in every driver's own table)
// over in-memory records, so the agent, the dispatcher, the cursor layer and the broker
// can be tested without a database. It keeps the driver contract: 21 for a handle of the
// wrong kind, 1 for an unknown information item, 43 for slot 14, 73 for slot 24, the
// SetParams ownership rule on every path, cursors freed at disconnect through slot 8 of
// the engine fake_InitEngine was given, and messages in the form "[Fake Server]...[SQLSTATE:...]".
//
// How to script it:
//   fake_Reset();                                   // fresh state before each test
//   DbEngine engine{};  fake_InitEngine(&engine);   // or DRV_InitEngine(&engine, fake_Ops())
//   fake_FailInitEngine(ERR_S1000);                 // next fake_InitEngine answers 15
//   fake_ScriptResult("SELECT a, b FROM t",         // Prepare of exactly this text gives
//       {{fake_Column("A", CT_INTEGER), fake_Column("B", CT_CSTRING, 20)},
//        {{"1", "one"}, {"2", std::nullopt}}});     //   these rows (nullopt = NULL)
//   fake_ScriptResult("DRV_DDTables", {...});       // a catalog slot's result, by slot name
//   fake_DefaultResult({...});                      // any other SELECT
//   fake_ScriptAnswer(DriverSlot::Execute, ERR_37000, "table not found", 942);
//                                                   // the next Execute answers 68 and
//                                                   // leaves that message on the cursor
//   fake_ScriptAnswer(DriverSlot::Connect, ERR_08004, "bad password", 0, -1);  // always
//   fake_SetInfo(INFO_ATTR_BIND_REQUIRED, 1);       // GetInfo answers (any level)
//   fake_SetInfoText(INFO_CURRENT_QUALIFIER, "db1");
//   fake_FailAllocIn(DriverSlot::Cursor, 1);        // the 1st allocation inside the next
//                                                   // Cursor call fails (answers 16)
// Then inspect: fake_Calls() (slot, handle, text, value and answer of every call, in
// order; passwords are never recorded), fake_CallCount(slot), fake_LastConnect(),
// fake_LiveObjects(), fake_CursorParams(cursor).
//
// Cursor names, parameter values and the two describe slots are the driver skeleton's
// (DRV_GetCursorName ... DRV_DescribeParams over fake_Traits()), wrapped so that each call
// is still recorded and scriptable; a statement's descriptions are made when it is
// prepared (or a catalog slot opens its result).
//
// Calls are serialised by one lock, so an agent loop on another thread may call the table
// while a test thread scripts or inspects it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/ops.h"
#include "driver/rowset.h"

namespace vtr {

struct DriverTraits;

inline constexpr const char* kFakeProduct = "Fake";

struct FakeCall {
  DriverSlot slot;
  Handle handle;     // first handle argument (0 for AllocEnv)
  std::string text;  // SQL, name, catalog arguments joined by '|', "user@database" ...
  int64_t value;     // InfoId, maximum rows, count, SQL type ... (slot dependent)
  ErrorCode answer;
};

using FakeCell = std::optional<std::string>;
struct FakeResult {
  std::vector<ColumnDescriptor> columns;
  std::vector<std::vector<FakeCell>> rows;
  int32_t rowCount = -1;  // row count after execute; -1: the number of rows
};

struct FakeConnectInfo {
  std::string host, serverOptions, serverType, database, dataSource, options, user, protocol;
  bool readOnly = false;
  bool passwordGiven = false;  // the password itself is never kept
  uint16_t loginTimeout = 0;
};

// A column description: name, storage type, declared width (for types that need one).
ColumnDescriptor fake_Column(const char* name, int32_t storageType, uint32_t width = 0,
                             int32_t sqlType = 0);

const DriverOps* fake_Ops();
ErrorCode fake_InitEngine(DbEngine* engine);
void fake_FailInitEngine(ErrorCode code);  // 0 switches it off

// Frees every record, forgets scripts, calls and the engine fake_InitEngine was given.
void fake_Reset();

void fake_ScriptAnswer(DriverSlot slot, ErrorCode code, const std::string& message = "",
                       int32_t native = 0, int times = 1);  // times -1: every call
void fake_ScriptResult(const std::string& key, FakeResult result);
void fake_DefaultResult(FakeResult result);
void fake_SetInfo(InfoId id, int32_t value);
void fake_SetInfoText(InfoId id, const std::string& text);
void fake_FailAllocIn(DriverSlot slot, long nth);

std::vector<FakeCall> fake_Calls();
size_t fake_CallCount(DriverSlot slot);
void fake_ClearCalls();
std::optional<FakeConnectInfo> fake_LastConnect();
size_t fake_LiveObjects();  // environments + connections + cursors
// The parameter row set a cursor holds (null when none); valid until the next call.
const RowSet* fake_CursorParams(CursorHandle cursor);
std::vector<ParamBinding> fake_CursorBindings(CursorHandle cursor);
// The fake's cursor table (records begin with their ErrorList), for layers that find cursor
// records by handle.
const HandleTable* fake_CursorTable();
// The fake's record for the skeleton's shared slots (its cursor table, where each cursor
// keeps its SkelCursor, its message list).
const DriverTraits& fake_Traits();

}  // namespace vtr
