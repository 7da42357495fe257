// capi_internal.h - the call-interface core's records, process-wide state and the
// functions its parts share (connections, execution and catalog results); not for callers
// outside the core.
#pragma once
#include <cstdint>

#include "driver/handles.h"
#include "jdbc/capi.h"

namespace vtr::capi {

// One connection: its own environment and connection of the back end.
struct CApiConn {
  SQLHENV env;
  SQLHDBC dbc;
  uint32_t owner;
};

// Catalog kinds of a result (0: a plain result).
enum CApiCatalogKind : int32_t {
  kPlain = 0,
  kTables = 1,
  kSchemas = 2,
  kCatalogs = 3,
  kTableTypes = 4,
  kBestRowId = 5,
  kVersionColumns = 6,
  kColumnPrivileges = 7,
  kColumns = 8,
  kExportedKeys = 9,
  kImportedKeys = 10,
  kCrossReference = 11,
  kIndexInfo = 12,
  kPrimaryKeys = 13,
  kProcedureColumns = 14,
  kProcedures = 15,
  kTablePrivileges = 16,
  kTypeInfo = 17,
};

// Result states.
inline constexpr int32_t kNoResult = 0;
inline constexpr int32_t kDescribed = 1;
inline constexpr int32_t kCatalogFailed = 2;

// Catalog values are read into buffers of this size (at most 1023 characters).
inline constexpr size_t kCatalogValueBytes = 1024;

// One statement.
struct CApiStmt {
  uint32_t conn;  // the core's connection handle
  SQLHDBC dbc;
  SQLHSTMT stmt;
  int32_t rowsetSize;  // 1 to kCapiMaxRowsetSize; 1 at the start, statement option 9
  uint32_t owner;
  int32_t resultCols;     // columns of the current result as the back end reports them
  int32_t state;          // kNoResult, kDescribed, kCatalogFailed
  ColDesc* descs;         // descCount entries: the kept description
  int32_t descCount;      // the larger of resultCols and describedCols
  int32_t describedCols;  // the columns the Java side sees
  int32_t outCount;       // entries of outputs
  char** outputs;         // output values of the last execution (entries may be absent)
  int32_t kind;           // CApiCatalogKind of the current result
  int32_t fetched;        // rows STMT_fetch returned since the description
  // Bindings left in place after a failed call, so that its messages stay for
  // CAPI_ErrorGetErrors (any call on the handle clears them): they point only at the core's
  // own memory (keptBlocks), and CAPI_SettleBindings releases them at the statement's next
  // call.
  bool keptParams;
  bool keptCols;
  int32_t keptCount;
  void** keptBlocks;
  // The current row of a catalog result, read whole right after each STMT_fetch (every
  // ODBC column as text), so that its JDBC columns can be served in any order and more
  // than once, whatever order of reads the back end allows. rowValues[i] null: column i+1
  // could not be read.
  bool rowValid;
  int32_t rowValueCount;
  char** rowValues;
  // Columns results whose ordinal is counted here (every column of the tables asked for,
  // or no ordinal column from the back end): the count per table and the catalog, schema
  // and table names of the row counted last.
  bool countOrdinal;
  int32_t ordinal;
  char* countedNames[3];
};

struct Core {
  const CallLevelApi* api = nullptr;
  CapiAllocFn alloc = nullptr;
  CapiLockFn enter = nullptr, leave = nullptr;
  bool secure = false;
  uint32_t owner = 0;
  HandleTable conns{};
  HandleTable stmts{};
  // The messages of the last failed connect, which no handle keeps: for the owner that made
  // it only, handed out by CAPI_ErrorGetErrors(0, 0) one at a time (fixed room, no allocation).
  static constexpr int kConnectNotes = 4;
  static constexpr size_t kConnectNoteBytes = 300;
  uint32_t connectOwner = 0;
  int connectNoteCount = 0, connectNoteNext = 0;
  char connectNotes[kConnectNotes][kConnectNoteBytes] = {};
};
extern Core g;

class Locked {
 public:
  Locked() {
    if (g.enter) g.enter();
  }
  ~Locked() {
    if (g.leave) g.leave();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

inline bool Ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

CApiConn* FindConn(uint32_t handle);
CApiStmt* FindStmt(uint32_t handle);

inline int32_t Clamp32(SQLULEN v) {
  return v > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}
// Signed counts: -1 (unknown) stays -1, anything out of range is clamped.
inline int32_t ClampSigned32(SQLLEN v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// A name argument for the back end: the text, or a null pointer when absent.
inline SQLCHAR* Name(const char* text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}
inline SQLSMALLINT NameLength(const char* text) {
  return text ? SQL_NTS : 0;
}

// --- execution (capi_stmt.cpp) --------------------------------------------------------

// Releases the bindings a failed call left (first thing of every statement call that
// executes, fetches, positions or changes options).
void CAPI_SettleBindings(CApiStmt* s);
// Drops the description and the output values; the result state and counts go to 0.
void CAPI_FreeColDescs(CApiStmt* s);
// Describes the current result in the statement's catalog kind; 0 or -1.
int32_t CAPI_DescribeResult(CApiStmt* s);
// Column (from 1) of the current row as text, or null; *ok false on failure (a null text
// with *ok true is SQL NULL).
char* CAPI_GetColumnString(CApiStmt* s, int32_t column, int32_t length, bool* ok);

// --- catalog results (capi_catalog.cpp) -------------------------------------------------

int32_t CAPI_JdbcColumnCount(int32_t kind);
// Renames and pads the kept description of a catalog result.
void CAPI_RenameCatalogColumns(CApiStmt* s);
// JDBC column (from 1) of the current row of a catalog result; null with *ok false when it
// cannot be read.
char* CAPI_GetCatalogColumnString(CApiStmt* s, int32_t column, bool* ok);
// After each row STMT_fetch returned.
void CAPI_CatalogRowFetched(CApiStmt* s);
// The kept names no longer belong to the current row (another row is fetched or positioned).
void CAPI_ForgetCatalogRow(CApiStmt* s);
// Frees what CAPI_CatalogRowFetched kept (a new result, or the statement's end).
void CAPI_DropCatalogRow(CApiStmt* s);

}  // namespace vtr::capi
