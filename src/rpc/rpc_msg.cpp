// rpc_msg.cpp - call and reply messages and the reply-to-status mapping (prefix xdr_, rpc_).
//
// Decoding checks the message type and the RPC version before reading further; the
// authentication bodies are bounded by MAX_AUTH_BYTES through xdr_opaque_auth. In free mode
// the routines release the bodies (and results) without looking at the stream.
#include "rpc/rpc_msg.h"

namespace vtr {

namespace {

bool_t xdrVersions(XDR* x, rpc_versions* v) {
  return xdr_u_int(x, &v->low) && xdr_u_int(x, &v->high);
}

// Message type word; on decoding it must equal `expected`.
bool_t xdrDirection(XDR* x, int32_t* direction, int32_t expected) {
  // An encoder need not set the field beforehand: a default rpc_msg holds CALL, yet xdr_replymsg
  // writes REPLY and leaves it in the record.
  if (x->x_op == XDR_ENCODE) *direction = expected;
  if (!xdr_enum(x, direction)) return 0;
  return *direction == expected;
}

}  // namespace

bool_t xdr_callmsg(XDR* x, rpc_msg* m) {
  call_body& c = m->rm_call;
  if (x->x_op == XDR_FREE) return xdr_opaque_auth(x, &c.cb_cred) && xdr_opaque_auth(x, &c.cb_verf);
  if (x->x_op == XDR_ENCODE) c.cb_rpcvers = RPC_MSG_VERSION;
  if (!xdr_u_int(x, &m->rm_xid)) return 0;
  if (!xdrDirection(x, &m->rm_direction, CALL)) return 0;
  // The version is tested before the program fields and the bodies are read, so a refusal here
  // leaves the bodies as the caller set them.
  if (!xdr_u_int(x, &c.cb_rpcvers) || c.cb_rpcvers != RPC_MSG_VERSION) return 0;
  return xdr_u_int(x, &c.cb_prog) && xdr_u_int(x, &c.cb_vers) && xdr_u_int(x, &c.cb_proc) &&
         xdr_opaque_auth(x, &c.cb_cred) && xdr_opaque_auth(x, &c.cb_verf);
}

// Stops after five words, so the procedure, credential and verifier still have to be encoded
// behind the head, in that order, to complete a call.
bool_t xdr_callhdr(XDR* x, rpc_msg* m) {
  if (x->x_op != XDR_ENCODE) return 0;
  m->rm_direction = CALL;
  m->rm_call.cb_rpcvers = RPC_MSG_VERSION;
  return xdr_u_int(x, &m->rm_xid) && xdr_enum(x, &m->rm_direction) &&
         xdr_u_int(x, &m->rm_call.cb_rpcvers) && xdr_u_int(x, &m->rm_call.cb_prog) &&
         xdr_u_int(x, &m->rm_call.cb_vers);
}

bool_t xdr_accepted_reply(XDR* x, accepted_reply* a) {
  if (x->x_op == XDR_FREE) {
    xdr_opaque_auth(x, &a->ar_verf);
    // ar_stat starts as SUCCESS, so a reply whose decoding broke off early runs the results
    // routine here too. The record at where must be fit to free even when nothing was decoded into
    // it.
    if (a->ar_stat == SUCCESS && a->ar_results.proc && a->ar_results.where)
      return a->ar_results.proc(x, a->ar_results.where);
    return 1;
  }
  if (!xdr_opaque_auth(x, &a->ar_verf) || !xdr_enum(x, &a->ar_stat)) return 0;
  switch (a->ar_stat) {
    case SUCCESS: {
      // A null routine counts as no results; decoding then leaves any result bytes unread in the
      // stream.
      const xdrproc_t proc = a->ar_results.proc ? a->ar_results.proc : xdr_void;
      return proc(x, a->ar_results.where);
    }
    case PROG_MISMATCH:
      return xdrVersions(x, &a->ar_vers);
    default:
      return 1;  // nothing follows the other statuses
  }
}

bool_t xdr_rejected_reply(XDR* x, rejected_reply* r) {
  if (x->x_op == XDR_FREE) return 1;
  if (!xdr_enum(x, &r->rj_stat)) return 0;
  switch (r->rj_stat) {
    case RPC_MISMATCH:
      return xdrVersions(x, &r->rj_vers);
    case AUTH_ERROR:
      return xdr_enum(x, &r->rj_why);
    // Unlike an unknown accept status, which decodes and later maps to RPC_FAILED, an unknown
    // reject status fails the decoding itself.
    default:
      return 0;
  }
}

bool_t xdr_replymsg(XDR* x, rpc_msg* m) {
  reply_body& r = m->rm_reply;
  // A denied reply holds only integers, so there is nothing to release.
  if (x->x_op == XDR_FREE) return r.rp_stat == MSG_ACCEPTED ? xdr_accepted_reply(x, &r.rp_acpt) : 1;
  // The xid is stored but not compared with that of any call.
  if (!xdr_u_int(x, &m->rm_xid)) return 0;
  if (!xdrDirection(x, &m->rm_direction, REPLY)) return 0;
  if (!xdr_enum(x, &r.rp_stat)) return 0;
  switch (r.rp_stat) {
    case MSG_ACCEPTED:
      return xdr_accepted_reply(x, &r.rp_acpt);
    case MSG_DENIED:
      return xdr_rejected_reply(x, &r.rp_rjct);
    default:
      return 0;
  }
}

// Use it only after xdr_replymsg has succeeded: an untouched rpc_msg reads as accepted with
// SUCCESS and would map to RPC_SUCCESS. The record is cleared first, so a program mismatch with
// versions 2 and 2 gives status 9, re_vers {2, 2} and a zero re_errno.
clnt_stat rpc_SetErrReply(const rpc_msg* m, rpc_err* e) {
  *e = rpc_err{};
  clnt_stat st = RPC_FAILED;
  const reply_body& r = m->rm_reply;
  if (r.rp_stat == MSG_ACCEPTED) {
    switch (r.rp_acpt.ar_stat) {
      case SUCCESS:
        st = RPC_SUCCESS;
        break;
      case PROG_UNAVAIL:
        st = RPC_PROGUNAVAIL;
        break;
      case PROG_MISMATCH:
        st = RPC_PROGVERSMISMATCH;
        e->re_vers = r.rp_acpt.ar_vers;
        break;
      case PROC_UNAVAIL:
        st = RPC_PROCUNAVAIL;
        break;
      case GARBAGE_ARGS:
        st = RPC_CANTDECODEARGS;
        break;
      case SYSTEM_ERR:
        st = RPC_SYSTEMERROR;
        break;
      default:
        st = RPC_FAILED;
        break;
    }
  } else if (r.rp_stat == MSG_DENIED) {
    switch (r.rp_rjct.rj_stat) {
      case RPC_MISMATCH:
        st = RPC_VERSMISMATCH;
        e->re_vers = r.rp_rjct.rj_vers;
        break;
      case AUTH_ERROR:
        st = RPC_AUTHERROR;
        e->re_why = r.rp_rjct.rj_why;
        break;
      default:
        st = RPC_FAILED;
        break;
    }
  }
  e->re_status = st;
  return st;
}

}  // namespace vtr
