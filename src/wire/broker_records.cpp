// broker_records.cpp - the XDR routines of the broker's protocol (see broker_records.h).
#include "wire/broker_records.h"

namespace vtr {

// The && chain codes the fields in wire order and stops at the first failure, so swapping two of
// them changes the protocol. After a failed decode the later pointers still hold their starting
// null, which the following xdr_free depends on.
bool_t xdr_BrokerConnectRequest(XDR* xdrs, BrokerConnectRequest* r) {
  return xdr_cstring(xdrs, &r->domain) && xdr_cstring(xdrs, &r->database) &&
         xdr_cstring(xdrs, &r->connectopts) && xdr_cstring(xdrs, &r->serveropts) &&
         xdr_cstring(xdrs, &r->user) && xdr_secret(xdrs, &r->password) &&
         xdr_bool(xdrs, &r->readonly) && xdr_long(xdrs, &r->loginTimeout) &&
         xdr_cstring(xdrs, &r->opsys) && xdr_cstring(xdrs, &r->application) &&
         xdr_cstring(xdrs, &r->machine) && xdr_long(xdrs, &r->processid);
}

bool_t xdr_BrokerConnectReply(XDR* xdrs, BrokerConnectReply* r) {
  return xdr_long(xdrs, &r->status) && xdr_cstring(xdrs, &r->message) &&
         xdr_u_short(xdrs, &r->port) && xdr_Handle(xdrs, &r->agentConnection) &&
         xdr_Handle(xdrs, &r->connectionId) && xdr_bool(xdrs, &r->readonly);
}

bool_t xdr_LogLine(XDR* xdrs, LogLine* r) {
  return xdr_short(xdrs, &r->level) && xdr_cstring(xdrs, &r->text);
}

bool_t xdr_GetInfoRequest(XDR* xdrs, GetInfoRequest* r) {
  return xdr_long(xdrs, &r->selector) && xdr_u_short(xdrs, &r->flags);
}

bool_t xdr_ControlMessage(XDR* xdrs, ControlMessage* r) {
  return xdr_long(xdrs, &r->target) && xdr_u_short(xdrs, &r->opcode) && xdr_cstring(xdrs, &r->user);
}

namespace {

// The 512 characters of an unknown control kind, one word each.
bool_t xdr_ControlRaw(XDR* xdrs, char* raw) {
  // The length is fixed, so no count word is sent: 512 characters take 2048 bytes. They lie inside
  // the union and own no memory.
  return xdr_vector(xdrs, raw, CONTROL_RAW_SIZE, sizeof(char), XdrProc<xdr_char>);
}

// A time_t as an unsigned 32-bit word.
bool_t xdr_Time32(XDR* xdrs, int64_t* t) {
  uint32_t word = 0;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      // Without this check the cast would wrap silently: 2^32 would travel as 0 and -1 as
      // 4294967295.
      if (*t < 0 || *t > int64_t(UINT32_MAX)) return 0;
      word = uint32_t(*t);
      return xdr_u_int(xdrs, &word);
    case XDR_DECODE:
      // Going through an unsigned word keeps late times positive: 3000000000 does not turn
      // negative on its way to 64 bits.
      if (!xdr_u_int(xdrs, &word)) return 0;
      *t = int64_t(word);
      return 1;
    case XDR_FREE:
      return 1;
  }
  return 0;
}

}  // namespace

bool_t xdr_ControlRequest(XDR* xdrs, ControlRequest* r) {
  // The kind comes first because it selects the union member. The free pass reads it again from
  // the record, so it must not change between decoding and freeing, or the wrong member's pointers
  // would be released.
  if (!xdr_int(xdrs, &r->kind)) return 0;
  switch (r->kind) {
    case CONTROL_GETINFO:
      return xdr_GetInfoRequest(xdrs, &r->u.getinfo);
    case CONTROL_MESSAGE:
      return xdr_ControlMessage(xdrs, &r->u.message);
    // An unknown kind is not an error here; its words are kept raw, and rejecting it is left to
    // the caller.
    default:
      return xdr_ControlRaw(xdrs, r->u.raw);
  }
}

bool_t xdr_ConnectionInfo(XDR* xdrs, ConnectionInfo* r) {
  return xdr_long(xdrs, &r->id) && xdr_cstring(xdrs, &r->domain) &&
         xdr_cstring(xdrs, &r->database) && xdr_cstring(xdrs, &r->connectopts) &&
         xdr_cstring(xdrs, &r->user) && xdr_cstring(xdrs, &r->opsys) &&
         xdr_cstring(xdrs, &r->application) && xdr_cstring(xdrs, &r->machine) &&
         xdr_long(xdrs, &r->processid) && xdr_short(xdrs, &r->readonly) &&
         xdr_Time32(xdrs, &r->connectTime);
}

// connectionCount and connectionsLen travel as separate words and are not compared, so an agent
// can report 2 connections with an empty array. The free pass also goes through xdr_array, which
// releases each element's texts before the array itself.
bool_t xdr_AgentInfo(XDR* xdrs, AgentInfo* r) {
  return xdr_long(xdrs, &r->id) && xdr_cstring(xdrs, &r->section) &&
         xdr_long(xdrs, &r->processid) && xdr_u_short(xdrs, &r->connectionCount) &&
         xdr_u_short(xdrs, &r->udpPort) && xdr_u_short(xdrs, &r->tcpPort) &&
         xdr_u_short(xdrs, &r->spxPort) &&
         xdr_array(xdrs, reinterpret_cast<char**>(&r->connections), &r->connectionsLen,
                   XDR_MAXARRAY, sizeof(ConnectionInfo), XdrProc<xdr_ConnectionInfo>);
}

bool_t xdr_GetInfoReply(XDR* xdrs, GetInfoReply* r) {
  return xdr_int(xdrs, &r->status) &&
         xdr_array(xdrs, reinterpret_cast<char**>(&r->agents), &r->agentsLen, XDR_MAXARRAY,
                   sizeof(AgentInfo), XdrProc<xdr_AgentInfo>) &&
         xdr_cstring(xdrs, &r->message) && xdr_long(xdrs, &r->reserved);
}

bool_t xdr_ControlResult(XDR* xdrs, ControlResult* r) {
  return xdr_int(xdrs, &r->status) && xdr_short(xdrs, &r->reserved) &&
         xdr_cstring(xdrs, &r->message);
}

// The kinds match those of ControlRequest but select reply members, so a new kind needs a case in
// both routines.
bool_t xdr_ControlReply(XDR* xdrs, ControlReply* r) {
  if (!xdr_int(xdrs, &r->kind)) return 0;
  switch (r->kind) {
    case CONTROL_GETINFO:
      return xdr_GetInfoReply(xdrs, &r->u.info);
    case CONTROL_MESSAGE:
      return xdr_ControlResult(xdrs, &r->u.result);
    default:
      return xdr_ControlRaw(xdrs, r->u.raw);
  }
}

}  // namespace vtr
