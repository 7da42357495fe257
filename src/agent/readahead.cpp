// readahead.cpp - read-ahead of result blocks in the agent (see readahead.h).
//
// State: one Held record per cursor that has a block fetched ahead (or a failure held),
// the cursor -> connection and connection -> environment relations (so that the end of a
// connection or environment drops its cursors' blocks), and the one read-ahead noted by
// the last Fetch served. The answers sent in place of a server function's result are this
// module's own static records, released before their next use. Which calls drop a held
// block is the pipelining table's (wire/pipeline.h, PIPE_EndsResult), which the client
// reads too.
#include "agent/readahead.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "agent/procs.h"
#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/ops.h"
#include "util/alloc.h"
#include "util/check.h"
#include "wire/pipeline.h"

namespace vtr {
namespace {

struct Held {
  uint16_t maximum = 0;  // rows the read-ahead asked for
  ErrorCode code = ERR_SUCCESS;
  RowSet rows{};
  MessageList messages{};  // of a failed read-ahead, taken from the driver at once
  bool endsKnown = false;  // the shared transaction's ends when the block was read
  int32_t ends = 0;
};

// A read-ahead to run once the reply of the Fetch that noted it has gone out.
struct Pending {
  bool due = false;
  Handle cursor = 0;
  uint16_t maximum = 0;
};

// What the read-ahead keeps between calls: one object for the program.
struct ReadAheadState {
  std::unordered_map<Handle, Held> held;
  std::unordered_map<Handle, MessageList> heldMessages;  // answer the next GetErrors
  std::unordered_map<Handle, Handle> cursorConn;
  std::unordered_map<Handle, Handle> connEnv;
  std::unordered_map<Handle, uint32_t> endsByText;  // cursor -> AGENT_COMMIT or AGENT_ROLLBACK
  Pending pending;
  bool enabled = true;
  FetchResult fetchAnswer;
  MessagesResult errorsAnswer;
};

ReadAheadState g_readahead;

const DriverOps* Ops() {
  const DbEngine* engine = agent_Engine();
  return engine ? engine->ops : nullptr;
}

void FreeHeld(Held* h) {
  RS_Free(&h->rows);
  ERR_FreeMessageList(&h->messages);
}

void DropCursor(Handle cursor) {
  auto it = g_readahead.held.find(cursor);
  if (it != g_readahead.held.end()) {
    FreeHeld(&it->second);
    g_readahead.held.erase(it);
  }
  auto m = g_readahead.heldMessages.find(cursor);
  if (m != g_readahead.heldMessages.end()) {
    ERR_FreeMessageList(&m->second);
    g_readahead.heldMessages.erase(m);
  }
  if (g_readahead.pending.cursor == cursor) g_readahead.pending = Pending{};
}

void DropConnection(Handle conn) {
  for (auto it = g_readahead.cursorConn.begin(); it != g_readahead.cursorConn.end();) {
    if (it->second == conn) {
      DropCursor(it->first);
      g_readahead.endsByText.erase(it->first);
      it = g_readahead.cursorConn.erase(it);
    } else {
      ++it;
    }
  }
  g_readahead.connEnv.erase(conn);
}

// After a transaction of conn ended (commit or rollback, as the procedure proc): where the
// data source closes or deletes its cursors at that end, what is held for conn's cursors
// was read before the end and is dropped, so that the next Fetch meets the cursor as the
// data source left it; where it keeps them open, the held blocks are the next rows still.
void EndTransaction(uint32_t proc, Handle conn) {
  bool holds = false;
  for (const auto& [cursor, owner] : g_readahead.cursorConn)
    holds = holds || (owner == conn && (g_readahead.held.count(cursor) != 0 ||
                                        g_readahead.heldMessages.count(cursor) != 0));
  if (!holds) return;
  const DriverOps* ops = Ops();
  int32_t behaviour = -1;
  if (ops && ops->GetInfo) {
    unsigned char buffer[4] = {};
    uint16_t length = 0;
    const InfoId item = INFO_OdbcInt(proc == AGENT_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR
                                                          : SQL_CURSOR_ROLLBACK_BEHAVIOR);
    if (ops->GetInfo(conn, item, buffer, sizeof buffer, &length) == ERR_SUCCESS)
      behaviour = INFO_GetInt(buffer);
  }
  if (behaviour == SQL_CB_PRESERVE) return;
  for (const auto& [cursor, owner] : g_readahead.cursorConn)
    if (owner == conn) DropCursor(cursor);
}

// The ends of the transaction conn shares with the agent's other connections, where the
// driver counts them (INFO_ATTR_TRANSACTION_ENDS).
bool TransactionEnds(Handle conn, int32_t* ends) {
  const DriverOps* ops = Ops();
  if (!ops || !ops->GetInfo) return false;
  unsigned char buffer[4] = {};
  uint16_t length = 0;
  if (ops->GetInfo(conn, INFO_ATTR_TRANSACTION_ENDS, buffer, sizeof buffer, &length) !=
      ERR_SUCCESS)
    return false;
  *ends = INFO_GetInt(buffer);
  return true;
}

// Before a Fetch of cursor is answered from its held block: where the shared transaction
// ended since the block was read (another connection's commit, rollback or autocommit), the
// block is dropped as the connection's own end would drop it, and the Fetch goes to the
// driver, which answers the cursor as that end left it.
void DropWhereTheSharedTransactionEnded(Handle cursor) {
  auto h = g_readahead.held.find(cursor);
  if (h == g_readahead.held.end() || !h->second.endsKnown) return;
  auto c = g_readahead.cursorConn.find(cursor);
  int32_t now = 0;
  if (c == g_readahead.cursorConn.end() || !TransactionEnds(c->second, &now) ||
      now == h->second.ends)
    return;
  EndTransaction(AGENT_COMMIT, c->second);
  if (g_readahead.held.count(cursor)) EndTransaction(AGENT_ROLLBACK, c->second);
}

void DropEnvironment(Handle env) {
  for (auto it = g_readahead.connEnv.begin(); it != g_readahead.connEnv.end();) {
    Handle conn = it->first;
    Handle owner = it->second;
    ++it;
    if (owner == env) DropConnection(conn);  // erases conn's entry only
  }
}

// The first rows of held into out (n of them), the rest moved up in held. False when
// memory runs out (nothing changed).
bool TakeRows(Held* held, uint16_t n, RowSet* out) {
  RowSet& from = held->rows;
  VTR_DCHECK(n < from.rowCount && from.rowCount <= from.rowsAllocated,
             "a part of a held block is taken, the rest stays");
  RowSet part{};
  if (RS_Init(&part, from.columnCount) != ERR_SUCCESS) return false;
  part.columnCount = from.columnCount;
  part.rowsAllocated = n;
  for (uint16_t c = 0; c < from.columnCount; ++c) {
    const RowSetColumn& src = from.columns[c];
    RowSetColumn& dst = part.columns[c];
    dst.type = src.type;
    dst.width = src.width;
    dst.data = static_cast<uint8_t*>(ut_TryCalloc(static_cast<size_t>(n) * src.width + 1, 1));
    dst.indicators = static_cast<int16_t*>(ut_TryCalloc(n, sizeof(int16_t)));
    if (!dst.data || !dst.indicators) {
      RS_Free(&part);
      return false;
    }
  }
  const uint16_t rest = static_cast<uint16_t>(from.rowCount - n);
  for (uint16_t c = 0; c < from.columnCount; ++c) {
    RowSetColumn& src = from.columns[c];
    const size_t cells = static_cast<size_t>(n) * src.width;
    std::memcpy(part.columns[c].data, src.data, cells);
    std::memcpy(part.columns[c].indicators, src.indicators, n * sizeof(int16_t));
    std::memmove(src.data, src.data + cells, static_cast<size_t>(rest) * src.width);
    std::memmove(src.indicators, src.indicators + n, rest * sizeof(int16_t));
  }
  part.rowCount = n;
  from.rowCount = rest;
  *out = part;
  return true;
}

// Whether the cursor's result may be read ahead: forward-only, read-only, no long columns
// in the block just answered.
bool Eligible(Handle cursor, const RowSet& block) {
  for (uint16_t c = 0; c < block.columnCount; ++c)
    if (RS_IsLongType(block.columns[c].type)) return false;
  const DriverOps* ops = Ops();
  if (!ops || !ops->GetInfo || !ops->Fetch) return false;
  const auto option = [&](uint16_t id, int32_t* value) {
    unsigned char buffer[4] = {};
    uint16_t length = 0;
    if (ops->GetInfo(cursor, INFO_StmtOption(id), buffer, sizeof buffer, &length) != ERR_SUCCESS)
      return false;
    *value = INFO_GetInt(buffer);
    return true;
  };
  int32_t type = -1, concurrency = -1;
  return option(SQL_CURSOR_TYPE, &type) && type == SQL_CURSOR_FORWARD_ONLY &&
         option(SQL_CONCURRENCY, &concurrency) && concurrency == SQL_CONCUR_READ_ONLY;
}

MessagesResult* AnswerErrors(MessageList* messages) {
  ERR_FreeMessageList(&g_readahead.errorsAnswer.messages);
  g_readahead.errorsAnswer.code = ERR_SUCCESS;
  g_readahead.errorsAnswer.messages = *messages;
  *messages = MessageList{};
  return &g_readahead.errorsAnswer;
}

FetchResult* AnswerFetch(Handle cursor, uint16_t maximum) {
  auto it = g_readahead.held.find(cursor);
  if (it == g_readahead.held.end()) return nullptr;
  Held& held = it->second;
  VTR_DCHECK(held.rows.rowCount <= held.maximum && g_readahead.pending.cursor != cursor,
             "a held block has at most the rows its read-ahead asked for, and no second one "
             "is due");
  RS_Free(&g_readahead.fetchAnswer.rows);
  g_readahead.fetchAnswer.code = held.code;
  if (held.code == ERR_SUCCESS && held.rows.rowCount > maximum) {
    // Fewer rows asked than held: the first of them; out of memory answers that (the
    // rows stay held, never skipped).
    if (!TakeRows(&held, maximum, &g_readahead.fetchAnswer.rows)) g_readahead.fetchAnswer.code = ERR_S1001;
    return &g_readahead.fetchAnswer;
  }
  g_readahead.fetchAnswer.rows = held.rows;
  held.rows = RowSet{};
  if (held.code != ERR_SUCCESS) {
    g_readahead.heldMessages[cursor] = held.messages;
    held.messages = MessageList{};
  }
  g_readahead.held.erase(it);
  return &g_readahead.fetchAnswer;
}

}  // namespace

void* RA_Serve(uint32_t proc, AgentArgs* args) {
  g_readahead.pending = Pending{};
  if (proc == AGENT_ALLOCENV || proc == AGENT_CONNECT) return nullptr;
  const Handle handle = args->handleArg.handle;  // every other record begins with it
  if (proc == AGENT_GETERRORS) {
    auto m = g_readahead.heldMessages.find(handle);
    if (m == g_readahead.heldMessages.end()) return nullptr;
    MessagesResult* answer = AnswerErrors(&m->second);
    g_readahead.heldMessages.erase(m);
    return answer;
  }
  if (proc == AGENT_FETCH) {
    auto m = g_readahead.heldMessages.find(handle);
    if (m != g_readahead.heldMessages.end()) {
      ERR_FreeMessageList(&m->second);
      g_readahead.heldMessages.erase(m);
    }
    DropWhereTheSharedTransactionEnded(handle);
    return AnswerFetch(handle, args->handleShort.value);
  }
  if (proc == AGENT_DISCONNECT) {
    DropConnection(handle);
  } else if (proc == AGENT_FREEENV) {
    DropEnvironment(handle);
  } else if (PIPE_EndsResult(proc)) {  // the pipelining table's calls that end it
    DropCursor(handle);
    if (proc == AGENT_FREECURSOR) {
      g_readahead.cursorConn.erase(handle);
      g_readahead.endsByText.erase(handle);
    }
  } else if (g_readahead.heldMessages.count(handle)) {
    // Another call on the cursor: the failure's messages are no longer the last ones.
    ERR_FreeMessageList(&g_readahead.heldMessages[handle]);
    g_readahead.heldMessages.erase(handle);
  }
  return nullptr;
}

void RA_Served(uint32_t proc, const AgentArgs* args, const void* result) {
  if (proc == AGENT_CURSOR) {
    const auto* r = static_cast<const HandleResult*>(result);
    if (r->code == ERR_SUCCESS && r->handle != 0)
      g_readahead.cursorConn[r->handle] = args->handleArg.handle;
  } else if (proc == AGENT_CONNECT) {
    const auto* r = static_cast<const ConnectResult*>(result);
    if (r->code == ERR_SUCCESS && r->handle != 0) g_readahead.connEnv[r->handle] = args->connect.env;
  } else if (proc == AGENT_COMMIT || proc == AGENT_ROLLBACK) {
    if (result && static_cast<const Int32Result*>(result)->code == ERR_SUCCESS)
      EndTransaction(proc, args->handleArg.handle);
  } else if (proc == AGENT_PREPARE) {
    // A transaction's end run as text (COMMIT on a statement) ends it as AGENT_COMMIT does
    // once executed: noted here, met in AGENT_EXECUTE.
    const uint32_t ends = PIPE_TransactionEndByText(args->handleText.text);
    if (ends != 0 && result && static_cast<const Int32Result*>(result)->code == ERR_SUCCESS)
      g_readahead.endsByText[args->handleText.handle] = ends;
    else
      g_readahead.endsByText.erase(args->handleText.handle);
  } else if (proc == AGENT_EXECUTE) {
    auto e = g_readahead.endsByText.find(args->handleArg.handle);
    auto c = g_readahead.cursorConn.find(args->handleArg.handle);
    if (e != g_readahead.endsByText.end() && c != g_readahead.cursorConn.end() && result &&
        static_cast<const Int32Result*>(result)->code == ERR_SUCCESS) {
      const uint32_t ends = e->second;
      const Handle conn = c->second;
      int32_t shared = 0;
      if (TransactionEnds(conn, &shared)) {  // the end of every connection's transaction
        std::vector<Handle> conns;
        for (const auto& [each, env] : g_readahead.connEnv) conns.push_back(each);
        for (Handle each : conns) EndTransaction(ends, each);
      } else {
        EndTransaction(ends, conn);
      }
    }
  } else if (proc == AGENT_FETCH && g_readahead.enabled) {
    const auto* r = static_cast<const FetchResult*>(result);
    const uint16_t maximum = args->handleShort.value;
    const Handle cursor = args->handleShort.handle;
    if (r->code == ERR_SUCCESS && maximum > 0 && r->rows.rowCount == maximum &&
        !g_readahead.held.count(cursor) && Eligible(cursor, r->rows))
      g_readahead.pending = Pending{true, cursor, maximum};
  }
}

void RA_AfterReply() {
  if (!g_readahead.pending.due) return;
  const Pending p = g_readahead.pending;
  g_readahead.pending = Pending{};
  const DriverOps* ops = Ops();
  if (!ops || !ops->Fetch) return;
  VTR_DCHECK(!g_readahead.held.count(p.cursor), "a cursor holds one block at most");
  Held held;
  held.maximum = p.maximum;
  held.code = ops->Fetch(p.cursor, p.maximum, &held.rows);
  if (auto c = g_readahead.cursorConn.find(p.cursor); c != g_readahead.cursorConn.end())
    held.endsKnown = TransactionEnds(c->second, &held.ends);
  if (held.code != ERR_SUCCESS) {
    // Rows stay with their code (a warning brings rows); a failure's rows are the driver's
    // to give or not, as for any fetch.
    if (ops->GetErrors) {
      MessageList messages{};
      if (ops->GetErrors(p.cursor, &messages) == ERR_SUCCESS) {
        agent_TrimMessages(&messages);
        held.messages = messages;
      } else {
        ERR_FreeMessageList(&messages);
      }
    }
  }
  g_readahead.held[p.cursor] = held;
}

void RA_Reset() {
  for (auto& [cursor, held] : g_readahead.held) FreeHeld(&held);
  for (auto& [cursor, messages] : g_readahead.heldMessages) ERR_FreeMessageList(&messages);
  g_readahead.held.clear();
  g_readahead.heldMessages.clear();
  g_readahead.cursorConn.clear();
  g_readahead.connEnv.clear();
  g_readahead.endsByText.clear();
  g_readahead.pending = Pending{};
  RS_Free(&g_readahead.fetchAnswer.rows);
  ERR_FreeMessageList(&g_readahead.errorsAnswer.messages);
  g_readahead.errorsAnswer.messages = MessageList{};
}

void RA_SetEnabled(bool on) {
  g_readahead.enabled = on;
}

bool RA_Holds(Handle cursor) {
  return g_readahead.held.count(cursor) != 0;
}

}  // namespace vtr
