// orb_dispatch.h - the dispatcher of program 300273 version 1, the 40 methods of the
// Java-side call interface (capi_Dispatch; prefix capi_ for the dispatcher's routines).
//
// Per call: a datagram transport is answered "program unavailable" (the program needs the
// record stream of a stream connection); a procedure outside 1 to 40 gets the head with
// status 10 and no results. Otherwise the arguments are decoded in wire order straight
// from the request's stream (a truncated or malformed record, an array count above 65535:
// "garbage arguments", what was decoded is freed, the core is not called); the core
// function runs under the dispatch lock with the caller's owner tag; the reply is sized
// before it is written (a result that cannot be carried: status 5); then the arguments and
// the results are freed. The rest of a call's record is always skipped by the transport,
// so the connection stays in step whatever followed.
//
// Owners: every stream connection is one client of the core, tagged with a 32-bit owner
// number of its own. What a client made (connections, statements) is tied to it: the
// records of a client whose connection has gone are rolled back and closed by
// capi_SweepOwners, which the serving loop runs after each pass. A connection that holds
// core records is a session (xp_session): it is never closed for being idle.
//
// Single-threaded: requests arrive one at a time from the serving loop; only the dispatch
// lock is shared with the shutdown path.
#pragma once
#include <cstdint>

#include "rpc/svc.h"

namespace vtr {

void capi_Dispatch(SvcRequest* request, SvcTransport* xprt);

// The owner number of a stream connection (given out on its first call; never 0).
uint32_t capi_OwnerOf(const SvcTransport* xprt);
// Closes the core records of every owner whose connection is gone; answers how many
// owners were ended.
int capi_SweepOwners();
// Closes the records of every owner (the orderly stop; the caller holds the dispatch lock).
void capi_CloseAllOwners();
// Owners known (tests).
int capi_OwnerCount();

// Argument signature and result kind of a procedure (1 to 40), for tests and clients:
// 'h' a handle (long), 'l' a long, 'b' a bool, 's' a string, 'T' a string array, 'P' a
// Parameter array. Null for a number that is not served.
enum class CapiResultKind { kNone, kLong, kString, kTexts, kDescs };
struct CapiProcedure {
  const char* name;
  const char* args;
  CapiResultKind result;
};
const CapiProcedure* capi_Procedure(uint32_t proc);

}  // namespace vtr
