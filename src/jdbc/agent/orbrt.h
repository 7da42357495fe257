// orbrt.h - the reply writer of program 300273 (prefix orb_).
//
// Every reply is an accepted reply with a null verifier, so its head is the six words
// {xid, 1, 0, 0, 0, status}: the call's transaction id, "reply", "accepted", the null
// verifier (flavour, length) and the accept status. Results follow status 0 only.
//
// A reply goes out through the request's own transport, as one record sent at once. The
// results are sized before the head is written: results that cannot be carried (a text
// beyond the string form's 65534 characters) are never sent half-made, the call is
// answered "system error" (status 5) instead and the connection stays in step.
#pragma once
#include <cstdint>

#include "rpc/svc.h"
#include "rpc/xdr.h"

namespace vtr {

// A reply of the status alone (no results). false, with ERROR "marshalling failure", when
// it cannot be written.
bool orb_ReplyHeader(SvcTransport* xprt, int32_t status);
// Status 0 and the results; status 5 when they cannot be encoded. false when the reply
// could not be written (logged) or was the status-5 answer.
bool orb_Reply(SvcTransport* xprt, xdrproc_t results, void* object);

}  // namespace vtr
