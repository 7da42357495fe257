// broker_dispatch.h - the dispatcher of the broker's program (program 300272 version 1)
// and its small server functions (prefix broker_, Broker*Proc).
//
// broker_Dispatch decodes the arguments of procedures 1, 2, 3, 5 and 6 (the records of
// wire/broker_records.h), runs the server function that the broker's modules installed
// (broker_SetServer) and sends its result; every other procedure number, 0 included, and a
// procedure without its server function are answered "procedure unavailable".
//
// Concurrency: the dispatch routine and the server functions keep static results and run
// on the broker's main thread only.
#pragma once
#include <cstdint>

#include "rpc/netaddr.h"
#include "rpc/svc.h"
#include "wire/broker_records.h"

namespace vtr {

// What a procedure answered later keeps of its call: the caller (kind of its transport and
// address, see brk_CallerAddr) and the transport the request came over.
struct BrokerCall {
  NetAddr caller;
  int socket = -1;
  uint64_t serial = 0;
  // A caller on this host over a stream: the user owning its socket, when it was found
  // (the peer of the shares of one peer; see connect_proc.h).
  bool peerByUser = false;
  uid_t peerUid = static_cast<uid_t>(-1);
};

// The argument area of the dispatch routine, sized from the records it holds.
union BrokerArgs {
  BrokerConnectRequest connect;
  uint32_t connectionId;
  LogLine log;
  ControlRequest control;
  BrokerArgs() : control() {}
};

// Server functions that other modules provide (the connect procedure, release, control).
// Each answers a pointer to its own static result; a missing one makes its procedure
// "procedure unavailable".
//
// connectLater and releaseLater, when set, serve their procedure in place of the immediate
// form: they run on the main thread with the decoded argument, take over what they keep of
// it (fields they keep are set to null, so the dispatch frees only the rest) and answer
// later through svc_DeferReply / svc_SendDeferredReply. The loop goes on meanwhile.
struct BrokerServer {
  BrokerConnectReply* (*connect)(BrokerConnectRequest* request, SvcRequest* rq) = nullptr;
  int32_t* (*release)(uint32_t* connectionId, SvcRequest* rq) = nullptr;
  void (*connectLater)(BrokerConnectRequest* request, SvcRequest* rq) = nullptr;
  void (*releaseLater)(uint32_t* connectionId, SvcRequest* rq) = nullptr;
  ControlReply* (*control)(ControlRequest* request, SvcRequest* rq) = nullptr;
  uint16_t (*tcpPort)() = nullptr;  // the TCP listener's port, 0 when TCP is not served
};
void broker_SetServer(const BrokerServer& server);

// The dispatch routine of program 300272 version 1 (register it with svc_register).
void broker_Dispatch(SvcRequest* rq, SvcTransport* xprt);

// Procedure 3: writes the text into the log as one line: the level is clamped to 0..7 and
// control characters (CR, LF, ...) become blanks, so a peer cannot forge other entries;
// the text is an argument, never a format.
void BrokerLogProc(const LogLine* line);

// The answer to a control request of a kind other than 1 and 2: logs "unknown control
// message received" at ERROR and fills `reply` with that kind and 512 zero characters.
ControlReply* broker_UnknownControl(ControlReply* reply, int32_t kind);

// Procedure 5: the TCP port from the server table, 0 when TCP is not served.
uint16_t* BrokerGetTcpPortProc();

}  // namespace vtr
