// agent_call.cpp - calls on an agent directly over TCP, as a client does after the broker
// handed it over (program 300272 version 2).
#include <arpa/inet.h>
#include <netinet/in.h>

#include "agent/records.h"
#include "agent/xdr_records.h"
#include "broker_harness.h"
#include "rpc/clnt.h"

namespace vtr {
namespace bt {

namespace {

constexpr int kCallMs = 10000;

RpcClient* AgentClient(uint16_t tcpPort) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(tcpPort);
  int sock = -1;
  return clnttcp_create(&in, AGENT_PROGRAM, AGENT_VERSION, &sock, 0, 0);
}

timeval Tv() {
  return timeval{kCallMs / 1000, 0};
}

}  // namespace

int AgentCursorCall(uint16_t tcpPort, uint32_t connectionHandle, int32_t* code, uint32_t* cursor) {
  RpcClient* cl = AgentClient(tcpPort);
  if (!cl) return -1;
  HandleArg args{connectionHandle};
  HandleResult res{};
  int32_t st = clnt_call(cl, AGENT_CURSOR, XdrProc<xdr_HandleArg>, &args, XdrProc<xdr_HandleResult>,
                         &res, Tv());
  clnt_destroy(cl);
  if (st != RPC_SUCCESS) return -1;
  *code = res.code;
  *cursor = res.handle;
  return 0;
}

int AgentQuery(uint16_t tcpPort, uint32_t connectionHandle, const std::string& sql, int32_t* code,
               int* rows) {
  *rows = 0;
  RpcClient* cl = AgentClient(tcpPort);
  if (!cl) return -1;
  int rc = -1;
  do {
    HandleArg conn{connectionHandle};
    HandleResult cur{};
    if (clnt_call(cl, AGENT_CURSOR, XdrProc<xdr_HandleArg>, &conn, XdrProc<xdr_HandleResult>, &cur,
                  Tv()) != RPC_SUCCESS)
      break;
    *code = cur.code;
    if (cur.code != 0) {
      rc = 0;
      break;
    }
    HandleText prep{cur.handle, const_cast<char*>(sql.c_str())};
    Int32Result r{};
    if (clnt_call(cl, AGENT_PREPARE, XdrProc<xdr_HandleText>, &prep, XdrProc<xdr_Int32Result>, &r,
                  Tv()) != RPC_SUCCESS)
      break;
    *code = r.code;
    if (r.code != 0) {
      rc = 0;
      break;
    }
    HandleArg exec{cur.handle};
    if (clnt_call(cl, AGENT_EXECUTE, XdrProc<xdr_HandleArg>, &exec, XdrProc<xdr_Int32Result>, &r,
                  Tv()) != RPC_SUCCESS)
      break;
    *code = r.code;
    if (r.code != 0) {
      rc = 0;
      break;
    }
    HandleShort fetch{cur.handle, 50};
    FetchResult f{};
    if (clnt_call(cl, AGENT_FETCH, XdrProc<xdr_HandleShort>, &fetch, XdrProc<xdr_FetchResult>, &f,
                  Tv()) != RPC_SUCCESS)
      break;
    *code = f.code;
    *rows = f.rows.rowCount;
    xdr_free(XdrProc<xdr_FetchResult>, &f);
    rc = 0;
  } while (false);
  clnt_destroy(cl);
  return rc;
}

}  // namespace bt
}  // namespace vtr
