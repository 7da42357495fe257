// rpc_msg.h - ONC RPC version 2 call and reply messages (prefix xdr_, rpc_).
//
// Wire layout of the standard: a call is {xid, 0, 2, program, version, procedure, credential,
// verifier} followed by the arguments; a reply is {xid, 1, reply status, ...}. Decoding
// refuses a message type other than the expected one, an RPC version other than 2 and an
// authentication body above MAX_AUTH_BYTES. The records are plain structs (no unions): the
// fields of the arm that is not on the wire are left alone.
//
// Also here: the client call statuses and the error record, and the mapping from a decoded
// reply to them (rpc_SetErrReply), shared by every client kind.
#pragma once
#include <cstdint>

#include "rpc/auth.h"
#include "rpc/xdr.h"

namespace vtr {

constexpr uint32_t RPC_MSG_VERSION = 2;

enum msg_type : int32_t { CALL = 0, REPLY = 1 };
enum reply_stat : int32_t { MSG_ACCEPTED = 0, MSG_DENIED = 1 };
enum accept_stat : int32_t {
  SUCCESS = 0,        // results follow
  PROG_UNAVAIL = 1,   // program not served
  PROG_MISMATCH = 2,  // lowest and highest version follow
  PROC_UNAVAIL = 3,
  GARBAGE_ARGS = 4,
  SYSTEM_ERR = 5,
};
enum reject_stat : int32_t { RPC_MISMATCH = 0, AUTH_ERROR = 1 };

struct rpc_versions {
  uint32_t low = 0;
  uint32_t high = 0;
};

struct call_body {
  uint32_t cb_rpcvers = RPC_MSG_VERSION;
  uint32_t cb_prog = 0;
  uint32_t cb_vers = 0;
  uint32_t cb_proc = 0;
  opaque_auth cb_cred;
  opaque_auth cb_verf;
};

struct accepted_reply {
  opaque_auth ar_verf;
  int32_t ar_stat = SUCCESS;  // accept_stat
  rpc_versions ar_vers;       // PROG_MISMATCH
  struct {
    void* where = nullptr;      // SUCCESS: the results record
    xdrproc_t proc = xdr_void;  // and its routine
  } ar_results;
};

struct rejected_reply {
  int32_t rj_stat = RPC_MISMATCH;  // reject_stat
  rpc_versions rj_vers;            // RPC_MISMATCH
  int32_t rj_why = AUTH_OK;        // AUTH_ERROR: auth_stat
};

struct reply_body {
  int32_t rp_stat = MSG_ACCEPTED;  // reply_stat
  accepted_reply rp_acpt;          // MSG_ACCEPTED
  rejected_reply rp_rjct;          // MSG_DENIED
};

struct rpc_msg {
  uint32_t rm_xid = 0;
  int32_t rm_direction = CALL;  // msg_type
  call_body rm_call;            // CALL
  reply_body rm_reply;          // REPLY
};

// The whole call message head (everything before the arguments). Decoding: null cb_cred /
// cb_verf bodies are allocated (free pass: xdr_free(XdrProc<xdr_callmsg>, &msg)), non-null
// ones must hold MAX_AUTH_BYTES (never run the free pass over caller-held bodies: it
// releases them with ut_Free). Fails on a type other than CALL or an RPC version other
// than 2.
bool_t xdr_callmsg(XDR* xdrs, rpc_msg* msg);

// Encodes the fixed head of a call (xid, CALL, 2, program, version; 20 bytes) so that a
// client can copy it in front of every call. Encode only; sets rm_direction and cb_rpcvers.
bool_t xdr_callhdr(XDR* xdrs, rpc_msg* msg);

// A reply: xid, REPLY, then the accepted or denied body. For an accepted SUCCESS the results
// are run through rm_reply.rp_acpt.ar_results.proc / .where (set them before decoding;
// xdr_void skips them). Fails on a type other than REPLY or an unknown reply status.
bool_t xdr_replymsg(XDR* xdrs, rpc_msg* msg);
bool_t xdr_accepted_reply(XDR* xdrs, accepted_reply* reply);
bool_t xdr_rejected_reply(XDR* xdrs, rejected_reply* reply);

// ---- client call statuses and error record ----
enum clnt_stat : int32_t {
  RPC_SUCCESS = 0,
  RPC_CANTENCODEARGS = 1,
  RPC_CANTDECODERES = 2,
  RPC_CANTSEND = 3,
  RPC_CANTRECV = 4,
  RPC_TIMEDOUT = 5,
  RPC_VERSMISMATCH = 6,
  RPC_AUTHERROR = 7,
  RPC_PROGUNAVAIL = 8,
  RPC_PROGVERSMISMATCH = 9,
  RPC_PROCUNAVAIL = 10,
  RPC_CANTDECODEARGS = 11,
  RPC_SYSTEMERROR = 12,
  RPC_UNKNOWNHOST = 13,
  RPC_PMAPFAILURE = 14,
  RPC_PROGNOTREGISTERED = 15,
  RPC_FAILED = 16,
};

// Status and two words: the system error code, or the two versions, or the reason.
struct rpc_err {
  int32_t re_status = RPC_SUCCESS;  // clnt_stat
  int32_t re_errno = 0;             // RPC_CANTSEND, RPC_CANTRECV, RPC_SYSTEMERROR ...
  int32_t re_why = AUTH_OK;         // RPC_AUTHERROR: auth_stat
  rpc_versions re_vers;             // RPC_VERSMISMATCH, RPC_PROGVERSMISMATCH
};

// Maps a decoded reply to a status the ONC way: accepted 0 -> 0, 1 -> 8, 2 -> 9 (versions),
// 3 -> 10, 4 -> 11, 5 -> 12; denied version mismatch -> 6 (versions), authentication error
// -> 7 (reason); anything else -> 16. Fills `err` and answers the status.
clnt_stat rpc_SetErrReply(const rpc_msg* msg, rpc_err* err);

}  // namespace vtr
