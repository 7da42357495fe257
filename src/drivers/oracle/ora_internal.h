// ora_internal.h - the Oracle driver's records, handle tables and the routines its modules
// share (prefix ora_). Not for use outside src/drivers/oracle.
//
// Records are zero-filled plain structs (ut_TryCalloc), each beginning with its ErrorList so
// the generic DRV_GetErrors finds it; a cursor record begins with the CursorPrefix the cursor
// layer reads. A cursor points at its connection, a connection at its login, a login at its
// group. Every call of a connection and its cursors passes the connection's copy of the
// login data area (it holds plain values: ids with serials).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "drivers/oracle/ora_driver.h"
#include "oci/oci.h"

namespace vtr {

struct OraGroup;

// One Oracle login, shared by up to the sharing limit of connections.
struct OraLogin {
  Lda_Def lda;
  ub1 hda[OCI_HDA_SIZE];
  int32_t useCount;
  OraGroup* group;    // null for a login outside the pool
  OraLogin* next;     // the next login of the group
  OraLogin** backLink;  // the pointer that points at this login
};

// The logins of one user, password and database.
struct OraGroup {
  uint8_t key[16];
  std::string user, database;
  char* password;  // ut_SecretKeep's block
  OraLogin* first;
};

struct OraConn {
  ErrorList messages;  // first
  OraLogin* login;
  Lda_Def lda;  // the connection's copy of the login data area
  EnvRecord* env;
  int32_t readOnly;
  int32_t accessMode;
  int32_t autocommit;
  char* userName;
  char* database;  // the database text the connection was made to (item 16)
  int32_t zeroTerminatedText;
};

// Cursor flags.
enum : uint16_t {
  ORA_PREPARED = 0x1,
  ORA_RESULT_OPEN = 0x4,
  ORA_AT_END = 0x8,
  ORA_CALL = 0x10,
  ORA_CALL_NO_RESULT = 0x20,
  ORA_CALL_FUNCTION = 0x40,
};

struct OraCursor;
using OraPostFetch = ErrorCode (*)(OraCursor* cursor, RowSet* rows);

struct OraCursor {
  CursorPrefix prefix;  // first
  SkelCursor skel;      // descriptions, type-information position, name, parameter values
  uint16_t flags;
  Cda_Def cda;
  OraConn* conn;
  OraPostFetch postFetch;
  uint32_t rowsLastFetch;  // rows of the last execute, or of the last block
  uint32_t maxRows;
  uint32_t rowsDelivered;
  uint32_t maxLength;
  int32_t noScan;
  RowSet* pendingOutput;   // output values of the last procedure call
  uint32_t callResultWidth;  // CHAR elements of ":retval" (flag ORA_CALL_FUNCTION)
  int32_t typeInfoType;     // running row counter of the special-columns post-fetch
};

// Process-wide state.
struct OraState {
  HandleTable envs{};
  HandleTable conns{};
  HandleTable cursors{};
  DbEngine* engine = nullptr;  // the engine ora_InitEngine was given: slot 8 at a disconnect
  SkeletonEnv skeletonEnv{};
  uint32_t cursorSerial = 0;
  bool quotedIdentifiers = false;
  bool countProcParams = false;
  EngineSettings settings{};  // from the agent's command line (ora_SetSettings)
};
OraState& ora_State();
const DriverTraits& ora_Traits();

OraConn* ora_LookupConn(Handle h);
OraCursor* ora_LookupCursor(Handle h);

// --- errors (ora_errors.cpp) ---
// A record for an Oracle number: the interface's text (cut to the record, line end removed),
// the number as native code, the SQLSTATE of ora_ErrorState; null on no memory.
ErrorRecord* ora_NewError(Lda_Def* lda, int32_t number);
// Queues that record on list (as ERR_Post: cleared first unless keep is set).
void ora_PostError(ErrorList* list, Lda_Def* lda, int32_t number);
// Posts the cursor's Oracle error and answers its mapped code.
ErrorCode ora_CursorFailure(OraCursor* c, ErrorCode fallback);
// Posts a table message and answers code.
ErrorCode ora_Post(ErrorList* list, ErrorCode code);
ErrorCode ora_PostText(ErrorList* list, ErrorCode code, const char* text);

// --- connections (ora_conn.cpp) ---
// Releases a login: use count down; at 0 logoff, unlinked and freed (its group too when
// empty).
void ora_ReleaseLogin(OraLogin* login);
// Logs every pooled login off and forgets the pool and the sharing limit (tests).
void ora_ResetPool();
// The sharing limit (MULTIPLEX_LDA, read once).
int32_t ora_SharingLimit();
// Runs the initial SQL file on a new connection (ora_initsql.cpp).
void ora_RunInitialSql(OraConn* conn, const char* path);
// True when the environment variable exists and begins with one of the letters (either case).
bool ora_EnvSwitch(const char* name, const char* letters);

// --- escapes (ora_escape.cpp) ---
ErrorCode ora_RewriteEscapes(MemPool* pool, const char* text, StmtText* record);
extern const std::span<const NameMapRow> kOraScalarFunctions;
extern const std::span<const NameMapRow> kOraConversions;
// HANDLE_ESC_QUOTE as read once; tests set it.
void ora_SetEscQuote(int on);  // -1: read again at the next use

// --- statements (ora_stmt.cpp) ---
void ora_CloseResult(void* record);
void ora_ResetStatement(void* record);
ErrorCode ora_Prepare(CursorHandle cursor, const char* sql, uint32_t flags);
// ESC_Classify, except that a query without FROM is the database's to judge (Oracle answers
// it with its own text): the classification of the prepare and of DRV_NativeSql.
ErrorCode ora_Classify(StmtText* record);
ErrorCode ora_DescribeResult(OraCursor* c);
// The description of one Oracle column (the type table), jetfix as given.
void ora_DescribeType(ColumnDescriptor* d, int16_t oracleType, int32_t displaySize,
                      int16_t precision, int16_t scale, bool jetfix);

// --- execution (ora_exec.cpp) ---
// One parameter column's binding for an execute: where the values are and in what form.
struct OraBound {
  uint8_t* buffer = nullptr;
  int32_t length = 0;
  int32_t type = 0;
  int16_t* indicators = nullptr;
  bool perRow = false;           // a LONG column: one block per row
  std::vector<uint8_t> scratch;  // encoded values owned by the execute (7-byte DATEs)
};
// Prepares column i of skel.params for binding: its external type, and the execute's own
// buffer where the values need another form. 0, or 22008 (posted) for a bad date, 07001.
ErrorCode ora_BindValue(OraCursor* c, uint16_t i, OraBound* b);
// Binds marker number marker to column i's prepared values from row 0 on, or to row alone
// (single: the per-row executes of a LONG column).
ErrorCode ora_BindMarker(OraCursor* c, uint16_t i, int32_t marker, OraBound& b, uint16_t row,
                         bool single);
// The external type of a storage type for a define (fetching) or a bind; -9999 none.
int32_t ora_ExternalType(int32_t storage, bool fetching, bool zeroTerminatedText);
// Oracle DATE <-> timestamp. Encode: false (nothing written) for a value outside 1-9999,
// month 1-12, day 1-31, hour 0-23, minute and second 0-59; the fraction is dropped.
bool ora_EncodeDate(const RsTimestamp& ts, uint8_t out[7]);
RsTimestamp ora_DecodeDate(const uint8_t in[7]);
ErrorCode ora_Execute(CursorHandle cursor);

// --- procedure calls (ora_proc.cpp) ---
// Arguments of a procedure as the dictionary package describes them (fixed widths).
inline constexpr uint32_t kOraMaxProcArgs = 320;
inline constexpr size_t kOraArgNameWidth = 31;
struct OraProcRows {
  int16_t ovrld[kOraMaxProcArgs], pos[kOraMaxProcArgs], level[kOraMaxProcArgs],
      dtype[kOraMaxProcArgs], prec[kOraMaxProcArgs], scale[kOraMaxProcArgs];
  uint8_t defsup[kOraMaxProcArgs], mode[kOraMaxProcArgs], radix[kOraMaxProcArgs];
  int32_t dtsiz[kOraMaxProcArgs], spare[kOraMaxProcArgs];
  char argnam[kOraMaxProcArgs][kOraArgNameWidth];
  uint16_t argnamLength[kOraMaxProcArgs];
};
// Describes procedure name (at most maxRows rows) on a cursor of its own, opened and closed
// on lda around the call. Answers the Oracle number (0 on success); *rows the rows filled.
int32_t ora_DescribeProcedure(Lda_Def* lda, const char* name, size_t nameLength,
                              uint32_t maxRows, OraProcRows* out, uint32_t* rows);
// One parameter description from an argument row (the procedure type table).
void ora_ProcParamDescriptor(ColumnDescriptor* d, int32_t position, int32_t mode,
                             int32_t datatype, int32_t precision, int32_t scale, int32_t length);
// Prepares a text marked as a call; answers 0 with flags, counts and descriptions set.
ErrorCode ora_PrepareCall(OraCursor* c);
// Executes a prepared call; its output values become pendingOutput.
ErrorCode ora_ExecuteCall(OraCursor* c);

// --- catalog (ora_catalog.cpp) ---
// The TYPE_NAME of a dictionary row as ODBC's DATA_TYPE, PRECISION and LENGTH.
struct OraMappedType {
  int16_t dataType;
  int32_t precision;
  int32_t length;
};
OraMappedType ora_MapTypeName(std::string_view name, int32_t precision, int32_t length,
                              int32_t scale, bool jetfix);
// ODBC_CATALOGS as read (kept once found set); tests reset it.
bool ora_CatalogViews();
void ora_ResetCatalogSwitch();
// The catalog slots 25 to 34 as a table (CatalogOps fills them from it).
extern const CatTable<OraPostFetch> kOraCatalog;

// The slot operations.
ErrorCode ora_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength);
ErrorCode ora_SetOption(Handle h, InfoId id, const void* value);
ErrorCode ora_Connect(EnvHandle env, ConnectParams* params, ConnHandle* out);
ErrorCode ora_Disconnect(ConnHandle conn);
ErrorCode ora_Commit(ConnHandle conn);
ErrorCode ora_Rollback(ConnHandle conn);
ErrorCode ora_Cursor(ConnHandle conn, CursorHandle* out);
ErrorCode ora_FreeCursor(CursorHandle cursor);
ErrorCode ora_Fetch(CursorHandle cursor, uint16_t maximum, RowSet* rows);
extern const TypeInfoTable kOraTypeInfo;
extern const std::span<const OpTableEntry> kOraOpTable;
extern const std::span<const OptionValueMap> kOraOptionMap;

}  // namespace vtr
