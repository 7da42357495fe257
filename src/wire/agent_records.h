// agent_records.h - the argument and result records of the agent program (program 300272
// version 2) as they lie in memory (prefix AGENT_ for constants, record names as on the
// wire).
//
// Each procedure decodes one argument record and answers one result record; the XDR
// routines of every record are in xdr_records.h, the procedures in agent/procs.h. The inner
// records (AllocEnvArgs, ConnectParams, the catalog records, InfoValue, OpTable,
// MessageList, ColumnDescriptor, ParamBinding, RowSet, FetchBlock) are the driver
// contract's own (driver/ops.h, driver/rowset.h, driver/errors.h).
//
// Invariants:
// - Every record is a plain, trivially copyable struct; a value-initialised record holds
//   only null pointers and zero counts, which is what a decode expects to start from and
//   what the free pass leaves behind.
// - Array records carry a 32-bit element count next to their pointer; decoding bounds the
//   count at 65535 (the driver slots take 16-bit counts).
// - Every result record begins with the ErrorCode (a signed 32-bit word).
#pragma once
#include <cstdint>
#include <type_traits>

#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "wire/program.h"

namespace vtr {

// Procedure numbers of version 2 (0, 28, 29 and above 40 are not served).
enum AgentProc : uint32_t {
  AGENT_GETINFO = 1,
  AGENT_SETOPTION = 2,
  AGENT_GETERRORS = 3,
  AGENT_ALLOCENV = 4,
  AGENT_FREEENV = 5,
  AGENT_CONNECT = 6,
  AGENT_DISCONNECT = 7,
  AGENT_CURSOR = 8,
  AGENT_FREECURSOR = 9,
  AGENT_GETCURSORNAME = 10,
  AGENT_SETCURSORNAME = 11,
  AGENT_PREPARE = 12,
  AGENT_SETPARAMS = 13,
  AGENT_EXECUTE = 14,
  AGENT_RESERVED = 15,
  AGENT_DESCRIBECOLUMNS = 16,
  AGENT_DESCRIBEPARAMS = 17,
  AGENT_NATIVESQL = 18,
  AGENT_BINDPARAMS = 19,
  AGENT_FETCH = 20,
  AGENT_CLOSECURSOR = 21,
  AGENT_COMMIT = 22,
  AGENT_ROLLBACK = 23,
  AGENT_GETOPTABLE = 24,
  AGENT_MORERESULTS = 25,
  AGENT_EXTENDEDFETCH = 26,
  AGENT_SETPOS = 27,
  AGENT_DDCOLUMNPRIVILEGES = 30,
  AGENT_DDCOLUMNS = 31,
  AGENT_DDFOREIGNKEYS = 32,
  AGENT_DDPRIMARYKEYS = 33,
  AGENT_DDPROCEDURECOLUMNS = 34,
  AGENT_DDPROCEDURES = 35,
  AGENT_DDSPECIALCOLUMNS = 36,
  AGENT_DDSTATISTICS = 37,
  AGENT_DDTABLEPRIVILEGES = 38,
  AGENT_DDTABLES = 39,
  AGENT_DDTYPEINFO = 40,
};
inline constexpr uint32_t AGENT_MAXPROC = 40;

// Bounds of what travels.
inline constexpr uint32_t AGENT_MAX_ARRAY = 65535;           // array elements, rows of a block
inline constexpr uint32_t AGENT_MAX_TEXT = kRsLongCellMax;   // one text or long cell
inline constexpr uint32_t AGENT_MAX_CSTRING = 65534;         // characters of one cstring
inline constexpr uint32_t AGENT_MAX_NAME_WIRE = 65535;       // a descriptor name on the wire
inline constexpr int32_t AGENT_MAX_MESSAGES = kMaxMessages;  // texts of a MessageList

// --- argument records ---------------------------------------------------------------------
struct HandleArg {
  Handle handle;
};
struct HandleLong {
  Handle handle;
  int32_t value;  // InfoId (GetInfo) or position (ExtendedFetch)
};
struct HandleShort {
  Handle handle;
  uint16_t value;  // rows (Fetch) or table kind (GetOpTable)
};
struct HandleShorts {
  Handle handle;
  uint16_t first;
  uint16_t second;
};
struct HandleText {
  Handle handle;
  char* text;  // XDR string (not a cstring)
};
struct SetOptionArgs {
  Handle handle;
  InfoId id;
  InfoValue value;
};
struct ConnectArgs {
  EnvHandle env;
  ConnectParams* params;  // optional
};
struct ParamsArgs {
  Handle handle;
  RowSet* rows;  // optional
};
struct BindParamsArgs {
  Handle handle;
  uint32_t count;
  ParamBinding* bindings;
};
struct Catalog3Args {  // PrimaryKeys, Procedures, TablePrivileges
  Handle handle;
  CatalogArgs3* args;  // optional
};
struct Catalog4Args {  // ColumnPrivileges, Columns, ProcedureColumns, Tables
  Handle handle;
  CatalogArgs4* args;  // optional
};
struct Catalog6Args {  // ForeignKeys
  Handle handle;
  CatalogArgs6* args;  // optional
};
struct SpecialColumnsArgsPtr {
  Handle handle;
  SpecialColumnsArgs* args;  // optional
};
struct StatisticsArgsPtr {
  Handle handle;
  StatisticsArgs* args;  // optional
};
struct TypeInfoArgs {
  Handle handle;
  int16_t sqlType;
};
struct SetPosArgs {
  Handle handle;
  int32_t row;
  uint16_t operation;
  uint16_t lock;
  RowSet* values;  // optional new values
  uint32_t columnCount;
  uint16_t* columns;  // column numbers
};

using ColumnPrivilegesArgs = Catalog4Args;
using ColumnsArgs = Catalog4Args;
using ProcedureColumnsArgs = Catalog4Args;
using TablesArgs = Catalog4Args;
using ForeignKeysArgs = Catalog6Args;
using PrimaryKeysArgs = Catalog3Args;
using ProceduresArgs = Catalog3Args;
using TablePrivilegesArgs = Catalog3Args;

// The argument area: one of every argument record, cleared as a whole before each decode.
union AgentArgs {
  HandleArg handleArg;
  HandleLong handleLong;
  HandleShort handleShort;
  HandleShorts handleShorts;
  HandleText handleText;
  SetOptionArgs setOption;
  AllocEnvArgs allocEnv;
  ConnectArgs connect;
  ParamsArgs params;
  BindParamsArgs bindParams;
  Catalog3Args catalog3;
  Catalog4Args catalog4;
  Catalog6Args catalog6;
  SpecialColumnsArgsPtr specialColumns;
  StatisticsArgsPtr statistics;
  TypeInfoArgs typeInfo;
  SetPosArgs setPos;
};
static_assert(std::is_trivially_copyable_v<AgentArgs>);

// --- result records -----------------------------------------------------------------------
struct Int32Result {
  ErrorCode code;
};
struct HandleResult {
  ErrorCode code;
  Handle handle;
};
struct ConnectResult {
  ErrorCode code;
  ConnHandle handle;
  char* message;  // cstring; null after a successful connect
};
struct InfoResult {
  ErrorCode code;
  InfoValue value;
};
struct TextResult {
  ErrorCode code;
  char* text;  // XDR string; a null text travels as the empty text
};
struct MessagesResult {
  ErrorCode code;
  MessageList messages;
};
struct ShortResult {
  ErrorCode code;
  uint16_t value;
};
struct DescribeResult {
  ErrorCode code;
  uint32_t count;
  ColumnDescriptor* descriptors;
};
struct FetchResult {
  ErrorCode code;
  RowSet rows;  // inline, not optional
};
struct OpTableResult {
  ErrorCode code;
  OpTable* table;  // optional
};
struct ExtFetchResult {
  ErrorCode code;
  FetchBlock* block;  // optional
  int32_t rowsFetched;
  int32_t rowCount;
};
struct RowStatusResult {
  ErrorCode code;
  uint32_t count;
  uint16_t* statuses;
};

}  // namespace vtr
