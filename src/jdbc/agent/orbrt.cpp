// orbrt.cpp - the reply writer of program 300273 (see orbrt.h).
#include "jdbc/agent/orbrt.h"

#include "rpc/rpc_msg.h"
#include "util/log.h"

namespace vtr {

bool orb_ReplyHeader(SvcTransport* xprt, int32_t status) {
  rpc_msg m;
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_ACCEPTED;
  m.rm_reply.rp_acpt.ar_verf = xprt->xp_verf;
  m.rm_reply.rp_acpt.ar_stat = status;
  if (!xprt->xp_ops->xp_reply(xprt, &m)) {
    LOGMSG(LOG_ERROR, "marshalling failure");
    return false;
  }
  return true;
}

bool orb_Reply(SvcTransport* xprt, xdrproc_t results, void* object) {
  // svc_sendreply sizes the results first and answers status 5 when they do not encode.
  if (!svc_sendreply(xprt, results, object)) {
    LOGMSG(LOG_ERROR, "marshalling failure");
    return false;
  }
  return true;
}

}  // namespace vtr
