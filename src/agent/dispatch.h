// dispatch.h - the dispatcher of the agent program, program 300272 version 2 (prefix
// agent_).
//
// agent_Dispatch is the routine registered for (VTR_PROGRAM, AGENT_VERSION) on every
// transport. Per call: look the procedure up (0, 28, 29 and above 40 answer "procedure
// unavailable"); refuse procedures 4 to 7 unless the call came over UDP from one of this
// host's addresses and from a socket of the broker's user (looked up in the kernel's socket
// table; procedure unavailable and a WARNING naming the caller); clear the whole
// argument area, decode the arguments ("garbage arguments" on failure, after the free pass
// over what was decoded); run the server function under the dispatch lock; send the
// result; run the free pass and clear the area again; then, under the lock again, the
// read-ahead that the call may have made due (readahead.h). The read-ahead sees each call
// first and may answer it from what it holds.
//
// Handles are tied to the client that first uses them (see dispatch.cpp): a connection the
// broker made is bound by its client's first call, its cursors with it; a call naming
// another client's handle gets the driver's "invalid handle" answer.
//
// Pipelined calls follow the one contract of wire/pipeline.h: a leader of a stopping pair
// on a cursor bound to its client that fails (or cannot be decoded) is kept until its
// client's next call, or until the cursor's binding ends; when that is its
// follower on the same cursor (SetParams -> Execute, Execute -> Fetch with the row count
// between, Prepare -> DescribeParams), the follower is not run and answers the leader's
// code, posting nothing. So a client may send such a pair in one write and still see
// exactly what the two calls made one after the other give.
//
// A connection holds at most the statement limit's cursors (agent_SetStatementLimit): past
// it procedure 8 answers S1001 without reaching the driver (a WARNING in the log), and the
// client's other statements and the agent's other connections go on as before. So does a
// Cursor call that would leave the agent's other connections short of descriptors (the
// last eighth of its limit, at least kAgentDescriptorReserve, is theirs: from it a
// connection that holds fewer than kAgentReserveStatements statements still gets one, down
// to the last kAgentReserveStatements descriptors, which the agent keeps). Each such
// refusal's text, which names the bound, is what the next GetErrors of the connection
// answers.
//
// The dispatch lock is held around each server function (the driver call), so another
// thread - the shutdown path - can take it with a bounded wait and know that no driver
// call is running and none will start.
//
// Single-threaded apart from the lock: the argument area and the results are static and
// requests arrive one at a time from the server loop.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <mutex>

#include "rpc/svc.h"
#include "rpc/xdr.h"
#include "wire/agent_records.h"

namespace vtr {

// Descriptors an agent keeps at least for its other connections (see above).
inline constexpr int32_t kAgentDescriptorReserve = 64;
// The statements a connection may take from that reserve (see above).
inline constexpr int32_t kAgentReserveStatements = 8;

struct AgentProcedure {
  const char* name;            // "RPC_GetInfo" ...
  xdrproc_t args;              // argument record routine
  xdrproc_t result;            // result record routine
  void* (*serve)(AgentArgs*);  // the server function on the argument area
  bool localOnly;              // served only over UDP from this host (4 to 7)
};

// The procedure of a number, or null when the number is not served.
const AgentProcedure* agent_Procedure(uint32_t proc);

void agent_Dispatch(SvcRequest* request, SvcTransport* xprt);

// Whether a call on this transport may reach a local-only procedure: UDP, and the caller's
// address is one of this host's (127/8 included).
bool agent_CallerIsLocalUdp(const SvcTransport* xprt);

// The most cursors one connection may hold (at least 1; 0 or less: no bound).
void agent_SetStatementLimit(int32_t limit);

// The uid whose sockets may call procedures 4 to 7 (the hand-shake's peer; default: ours).
void agent_SetBrokerUid(uid_t uid);
// Whether the call came from a socket of that uid on this host over UDP; *owner gets the
// sender socket's uid when it was found.
bool agent_CallerIsBroker(const SvcTransport* xprt, uid_t* owner = nullptr);
// Forgets every handle binding (tests).
void agent_ForgetBindings();
// The notes of refused leaders held now (tests): never more than the bound cursors.
size_t agent_RefusedNoteCount();

// The lock held around every server function.
std::timed_mutex& agent_DispatchLock();

}  // namespace vtr
