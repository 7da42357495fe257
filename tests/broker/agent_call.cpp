// agent_call.cpp - calls on an agent directly over TCP (or SPX), as a client does after the broker
// handed it over (program 300272 version 2).
#include <arpa/inet.h>
#include <netinet/in.h>

#include "broker_harness.h"
#include "rpc/clnt.h"
#include "wire/agent_records.h"
#include "wire/clients.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace bt {

namespace {

// In milliseconds, but Tv() keeps whole seconds only: 10000 gives 10 s, and 10500 would give 10 s
// too.
constexpr int kCallMs = 10000;

// Returns null when no connection could be made. AgentSession stores that null, and its calls turn
// it into -1.
RpcClient* AgentClient(uint16_t tcpPort) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(tcpPort);
  // -1 asks the library to open a socket of its own; the two zeros after it select the default
  // buffer sizes.
  int sock = -1;
  return clnttcp_create(&in, VTR_PROGRAM, AGENT_VERSION, &sock, 0, 0);
}

timeval Tv() {
  return timeval{kCallMs / 1000, 0};
}

}  // namespace

// Both address and port are passed in network byte order, hence htonl and htons.
int AgentCursorCall(uint16_t tcpPort, uint32_t connectionHandle, int32_t* code, uint32_t* cursor) {
  NetAddr at;
  net_AddrInit(&at, NET_TCP);
  net_AddrSetIp(&at, htonl(INADDR_LOOPBACK), htons(tcpPort));
  return AgentCursorCallAt(at, connectionHandle, code, cursor);
}

// Returns -1 if no client could be made or the call failed, leaving the outputs untouched. 0 means
// only that the agent answered: a refusal is also 0, with the reason in *code.
int AgentCursorCallAt(const NetAddr& agent, uint32_t connectionHandle, int32_t* code,
                      uint32_t* cursor) {
  int sock = -1;
  RpcClient* cl = wire_AgentClient(&agent, &sock);
  if (!cl) return -1;
  HandleArg args{connectionHandle};
  HandleResult res{};
  int32_t st = clnt_call(cl, AGENT_CURSOR, XdrProc<xdr_HandleArg>, &args, XdrProc<xdr_HandleResult>,
                         &res, Tv());
  // Destroyed before the status is looked at, so a failed call releases the client as well.
  clnt_destroy(cl);
  if (st != RPC_SUCCESS) return -1;
  *code = res.code;
  *cursor = res.handle;
  return 0;
}

AgentSession::AgentSession(uint16_t tcpPort) : cl_(AgentClient(tcpPort)) {}

AgentSession::~AgentSession() {
  Close();
}

// Each call allocates a new cursor and leaves it open; cursor_, which Run() reuses, is not
// involved. If the agent refuses the cursor, the result is 0 with *code set and *rows 0.
int AgentSession::Query(uint32_t connectionHandle, const std::string& sql, int32_t* code, int* rows,
                        uint32_t* cursorOut) {
  *rows = 0;
  auto* cl = static_cast<RpcClient*>(cl_);
  if (!cl) return -1;
  HandleArg conn{connectionHandle};
  HandleResult cur{};
  if (clnt_call(cl, AGENT_CURSOR, XdrProc<xdr_HandleArg>, &conn, XdrProc<xdr_HandleResult>, &cur,
                Tv()) != RPC_SUCCESS)
    return -1;
  *code = cur.code;
  if (cur.code != 0) return 0;
  // Handed out before the statement runs, so the caller has the cursor even if the prepare is
  // refused.
  if (cursorOut) *cursorOut = cur.handle;
  return PrepareExecuteFetch(cur.handle, sql, true, code, rows);
}

// Callers must have checked cl_ and zeroed *rows, since neither is done here. The first non-zero
// code ends the sequence and is reported with a return of 0.
int AgentSession::PrepareExecuteFetch(uint32_t cursor, const std::string& sql, bool fetch,
                                      int32_t* code, int* rows) {
  auto* cl = static_cast<RpcClient*>(cl_);
  // The record wants a mutable pointer; sql must stay alive until the call returns, as its text is
  // not copied here.
  HandleText prep{cursor, const_cast<char*>(sql.c_str())};
  Int32Result r{};
  if (clnt_call(cl, AGENT_PREPARE, XdrProc<xdr_HandleText>, &prep, XdrProc<xdr_Int32Result>, &r,
                Tv()) != RPC_SUCCESS)
    return -1;
  *code = r.code;
  if (r.code != 0) return 0;
  HandleArg exec{cursor};
  if (clnt_call(cl, AGENT_EXECUTE, XdrProc<xdr_HandleArg>, &exec, XdrProc<xdr_Int32Result>, &r,
                Tv()) != RPC_SUCCESS)
    return -1;
  *code = r.code;
  if (r.code != 0 || !fetch) return 0;
  HandleShort block{cursor, 50};
  FetchResult f{};
  // There is one fetch only, so *rows counts what this reply carries, not necessarily the whole
  // result.
  if (clnt_call(cl, AGENT_FETCH, XdrProc<xdr_HandleShort>, &block, XdrProc<xdr_FetchResult>, &f,
                Tv()) != RPC_SUCCESS)
    return -1;
  *code = f.code;
  *rows = f.rows.rowCount;
  // Frees what decoding allocated inside f; the row count has been copied out by then.
  xdr_free(XdrProc<xdr_FetchResult>, &f);
  return 0;
}

// Runs a statement on one cursor kept across calls. connectionHandle is used only while cursor_ is
// 0, that is on the first successful allocation; later runs stay on that cursor.
int AgentSession::Run(uint32_t connectionHandle, const std::string& sql, bool fetch,
                      int32_t* code, int* rows) {
  *rows = 0;
  auto* cl = static_cast<RpcClient*>(cl_);
  if (!cl) return -1;
  if (cursor_ == 0) {
    HandleArg conn{connectionHandle};
    HandleResult cur{};
    if (clnt_call(cl, AGENT_CURSOR, XdrProc<xdr_HandleArg>, &conn, XdrProc<xdr_HandleResult>,
                  &cur, Tv()) != RPC_SUCCESS)
      return -1;
    *code = cur.code;
    if (cur.code != 0) return 0;
    cursor_ = cur.handle;
  }
  // A refused statement also returns 0 here, so the close below is still sent; only a failed call
  // skips it.
  if (PrepareExecuteFetch(cursor_, sql, fetch, code, rows) != 0) return -1;
  // The close's own code is not passed on, so *code keeps the statement's result. cursor_ keeps
  // its value for the next run.
  HandleArg close{cursor_};
  Int32Result r{};
  if (clnt_call(cl, AGENT_CLOSECURSOR, XdrProc<xdr_HandleArg>, &close, XdrProc<xdr_Int32Result>,
                &r, Tv()) != RPC_SUCCESS)
    return -1;
  return 0;
}

// May be called repeatedly, as the destructor does after an explicit Close(). The null client
// makes later calls return -1.
void AgentSession::Close() {
  if (cl_) clnt_destroy(static_cast<RpcClient*>(cl_));
  cl_ = nullptr;
  cursor_ = 0;
}

int AgentSession::Commit(uint32_t handle, int32_t* code) {
  return HandleCall(AGENT_COMMIT, handle, code);
}

// Serves any procedure that takes a single handle and answers with a single code.
int AgentSession::HandleCall(uint32_t proc, uint32_t handle, int32_t* code) {
  auto* cl = static_cast<RpcClient*>(cl_);
  if (!cl) return -1;
  HandleArg arg{handle};
  Int32Result r{};
  if (clnt_call(cl, proc, XdrProc<xdr_HandleArg>, &arg, XdrProc<xdr_Int32Result>, &r,
                Tv()) != RPC_SUCCESS)
    return -1;
  *code = r.code;
  return 0;
}

// Uses a connection of its own, which ends when session goes out of scope on return.
int AgentQuery(uint16_t tcpPort, uint32_t connectionHandle, const std::string& sql, int32_t* code,
               int* rows) {
  AgentSession session(tcpPort);
  return session.Query(connectionHandle, sql, code, rows);
}

int AgentAllocEnvOverUdp(uint16_t udpPort, int32_t* code) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(udpPort);
  int sock = -1;
  // Resends every half second within the 3 s total given to the call below.
  RpcClient* cl = clntudp_create(&in, VTR_PROGRAM, AGENT_VERSION, timeval{0, 500000}, &sock);
  if (!cl) return -1;
  AllocEnvArgs args{nullptr, nullptr};
  HandleResult res{};
  int32_t st = clnt_call(cl, AGENT_ALLOCENV, XdrProc<xdr_AllocEnvArgs>, &args,
                         XdrProc<xdr_HandleResult>, &res, timeval{3, 0});
  clnt_destroy(cl);
  // Unlike the TCP calls, this passes on the RPC status itself, so a caller can tell
  // RPC_PROCUNAVAIL from a timeout; -1 is kept for a client that could not be made.
  if (st != RPC_SUCCESS) return st;
  *code = res.code;
  return 0;
}

}  // namespace bt
}  // namespace vtr
