// readahead.h - read-ahead of result blocks in the agent (prefix RA_).
//
// A client reads a result one Fetch at a time and converts the block's rows before it asks
// for the next one. So that the agent's driver is not idle meanwhile, the dispatcher calls
// RA_AfterReply once the reply of a Fetch has gone out: when that fetch answered a full
// block (as many rows as asked, success) of a forward-only, read-only result without long
// columns, the next block of the same size is fetched from the driver at once and held for
// that cursor. The client's next Fetch on the cursor is answered from the held block.
//
// What the client sees does not change:
// - A held block is answered only to a Fetch of its own cursor; a Fetch of fewer rows
//   takes the first rows of it and leaves the rest held.
// - A read ahead that fails is held as it failed: its code answers the next Fetch, and its
//   messages, taken from the driver at once, answer the GetErrors that follows it.
// - Procedures that end or replace the cursor's result (close, free, prepare, execute,
//   more results, extended fetch, set position, catalog calls) and the end of the
//   cursor's connection or environment drop what is held for it; the driver's cursor is
//   then closed or re-executed by that very call. Other procedures on the cursor leave
//   the held block alone.
// - A commit or rollback of a connection drops what is held for its cursors where the data
//   source closes or deletes cursors at that end of a transaction (its cursor commit or
//   rollback behaviour is not "preserve"): the next Fetch meets the cursor as the data
//   source left it, as it would have without a block read ahead.
// - With the agent option "noreadahead" (RA_SetEnabled(false)) nothing is read ahead.
// Single-threaded like the dispatcher, which calls these under its lock.
#pragma once
#include <cstdint>

#include "wire/agent_records.h"

namespace vtr {

// Before procedure proc is served on args: the answer to send in its place (a held
// Fetch block or the messages of a held failure), or null to serve it as usual; drops
// what the procedure ends.
void* RA_Serve(uint32_t proc, AgentArgs* args);
// After a procedure was served with result: notes new cursors and connections, and a
// Fetch that may be followed by a read-ahead.
void RA_Served(uint32_t proc, const AgentArgs* args, const void* result);
// After the reply went out: the read-ahead noted by RA_Served, if any.
void RA_AfterReply();
// Read-ahead on (the default) or off; off drops nothing already held.
void RA_SetEnabled(bool on);
// Releases everything held (agent_ReleaseResults).
void RA_Reset();
// Whether a block is held for the cursor (tests).
bool RA_Holds(Handle cursor);

}  // namespace vtr
