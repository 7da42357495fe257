// remote_driver_internal.h - what the remote driver's two halves share: the object behind
// every handle, the handle table and the one routine through which agent calls go
// (prefix remote_). Not for other modules: they use remote_driver.h.
//
// remote_driver.cpp holds the handle table, the local entries (environments, connect,
// disconnect) and the network error texts; remote_ops.cpp the entries that call the agent
// (GetErrors among them) and RemoteOpTable.
#pragma once
#include <cstdint>
#include <vector>

#include "client/broker_client.h"
#include "driver/errors.h"
#include "driver/handles.h"
#include "driver/ops.h"
#include "rpc/xdr.h"

namespace vtr {

struct RpcClient;

enum class RemoteKind : uint8_t { Environment = 1, Connection = 2, Cursor = 3 };

// What GetErrors reports next for a handle: one message, then it is cleared.
struct RemoteReport {
  bool pending = false;
  int32_t native = 0;              // the RPC status, or the broker's status
  const char* sqlState = nullptr;  // "08S01" or "08004"
  NetText text;
  void Clear() {
    pending = false;
    native = 0;
    sqlState = nullptr;
    text.Clear();
  }
};

// Cursors: the first block of a result read in the same exchange as its Execute
// (DRV_SetParamsExecute with rows to fold), held until the first Fetch takes it. While it
// is held the agent's cursor is one block further than the application has asked, so what
// depends on that is answered from here: the row count as it was right after the Execute,
// and, when the fetch did not answer 0, its messages (read at once, answered by the
// GetErrors after the Fetch that takes the block). Calls that end the result drop it.
//
// A block fetched ahead (DRV_FetchAhead) whose reply another call had to read first is held
// here too (afterExecute false): the agent's cursor is then one block further, as with the
// agent's own read-ahead, and the row count is the agent's to answer.
struct RemoteFold {
  bool held = false;
  bool afterExecute = false;  // from the execute's exchange (row count kept, see above)
  uint16_t rows = 0;  // rows asked for
  ErrorCode code = ERR_SUCCESS;
  RowSet block{};
  ErrorCode rowCountCode = ERR_SUCCESS;
  int32_t rowCount = -1;
  MessageList messages{};
};

struct RemoteHandle {
  RemoteKind kind = RemoteKind::Environment;
  uint32_t agentHandle = 0;           // the agent's handle; 0 for an environment
  AgentLink* link = nullptr;          // connections
  RpcClient* client = nullptr;        // the agent's client (connections, cursors)
  Handle owner = 0;                   // cursors: their connection's handle
  RemoteReport report;                // environments and connections (cursors: see remote_ReportOf)
  OpTableEntry* opEntries = nullptr;  // connections: the entries of the last GetOpTable
  uint32_t opCount = 0;
  // Cursors: the folded first block; whether rows were read by plain Fetch, and whether the
  // cursor was ever scrolled or positioned (which ends folding for it).
  RemoteFold fold;
  MessageList foldMessagesDue{};  // answer the next GetErrors of the cursor
  bool plainFetched = false;
  bool scrolled = false;
  // Cursors: the agent's last Fetch answered 0 with fewer rows than asked, so its driver
  // has come to the end of the result (cleared by every call that ends or replaces it).
  bool agentAtEnd = false;
  // Cursors: the Fetch sent ahead by DRV_FetchAhead whose reply is still unread.
  bool aheadSent = false;
  uint16_t aheadRows = 0;
  uint32_t aheadXid = 0;
  // Cursors: the statement prepared ends the transaction (AGENT_COMMIT or AGENT_ROLLBACK).
  uint32_t endsTransaction = 0;
  // Connections, asked once when first needed: what a commit and a rollback leave of the
  // cursors (SQL_CB_*; -1 not known), and whether the agent's connections share one
  // transaction, so that another connection may end a result (-1 not asked).
  int32_t cursorCommit = -1;
  int32_t cursorRollback = -1;
  int8_t sharedTransaction = -1;
};

// Before a call on client: the reply of every Fetch sent ahead on it is read and held in
// its cursor's fold, so that the call's own reading does not pass over it.
void remote_SettleAhead(RpcClient* client);

// Releases what the cursor's fold holds (the block and any messages kept for GetErrors).
void remote_DropFold(RemoteHandle* object);

// Whether the handle's fold, ahead and scrolled flags agree: only a cursor folds, fetches
// ahead, is scrolled or fetched by plain Fetch; a cursor with a Fetch ahead holds no block
// and was never scrolled; a scrolled cursor holds no folded block. Checked where the calls
// on a cursor begin (VTR_DCHECK_OR: the plain build answers an error).
bool remote_FlagsHold(const RemoteHandle* object);

// The object of a live handle of the kind, or null.
RemoteHandle* remote_Lookup(Handle handle, RemoteKind kind);
// Any kind (null when not live).
RemoteHandle* remote_LookupAny(Handle handle);
// Enters object into the table: 0 with a non-zero handle, or 16 (the object is not taken).
ErrorCode remote_Add(RemoteHandle* object, Handle* out);
// The live cursors of a connection.
std::vector<Handle> remote_CursorsOf(Handle conn);
// Removes a handle and deletes its object.
void remote_Remove(Handle handle);
// Where a report of this handle's calls goes: its connection's for a cursor (its own once
// the connection is gone), its own otherwise.
RemoteReport* remote_ReportOf(RemoteHandle* object);
// Records a transport failure on the handle's connection and shows its text.
void remote_TransportFailure(RemoteHandle* object, int32_t status);

// One call of program 300272 version 2 on the handle's agent client. True when the call
// went through (the result is decoded); false after a transport failure, which is then
// recorded (remote_TransportFailure) and what was decoded is freed. Handles without an
// agent client fail without a call (the caller answers 21 before, see remote_ops.cpp).
bool remote_Call(RemoteHandle* object, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                 void* res);

// Pipelined calls, where the handle's agent client keeps calls and replies in order (a
// stream): remote_Send sends one call (with flush at once, else with the next flushed
// one) and gives its transaction id; remote_Receive reads that call's reply, passing over
// the replies of earlier calls that nobody reads. Failures are recorded as remote_Call's.
bool remote_CanPipeline(const RemoteHandle* object);
bool remote_Send(RemoteHandle* object, uint32_t proc, xdrproc_t xargs, void* args, bool flush,
                 uint32_t* xid);
bool remote_Receive(RemoteHandle* object, uint32_t xid, xdrproc_t xres, void* res);

}  // namespace vtr
