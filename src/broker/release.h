// release.h - RPC_BrokerRelease and RPC_BrokerControl of the broker's program (prefix none:
// BrokerReleaseProc, BrokerControl and its parts).
//
// Release: an id the HandleTable does not hold answers -1; so does an id held by a record
// that another client made: a connection made over a stream is released only over that
// same stream connection, one made over datagrams only from the same address and port.
// Refusals are logged, at most a few lines a minute (a count of the rest). A live
// record is ended at its agent (the agent's code is answered) and freed; an agent left
// without connections is stopped. A stale record (its agent died) answers 54.
//
// Control: kind 1 lists agents and connections, kind 2 shuts the broker down or stops one
// agent. Both kinds are answered only to a host that [Security] ShutdownFrom admits; kind 2
// also needs the user named in the message admitted by ShutdownBy; a caller on this host
// must name the user its socket belongs to (the kernel's socket table says whose it is),
// else it is refused whatever ShutdownBy holds. A refusal answers 66,
// "You are not authorized to initiate shutdown".
//
// BrokerReleaseProc runs on any thread (a worker for a served request: the call to the
// agent is made without the agent-list lock); BrokerReleaseLater answers the request from
// a worker through the main thread. Control runs on the main thread between BeginRequest
// and EndRequest. The *Svc forms keep static results until the next call.
#pragma once
#include <cstdint>
#include <string>

#include "broker/broker_dispatch.h"
#include "rpc/netaddr.h"
#include "rpc/svc.h"
#include "util/ini.h"

namespace vtr {

constexpr int32_t kControlNotFound = 15;
constexpr int32_t kControlRefused = 66;
inline constexpr const char* kMsgNotAuthorized = "You are not authorized to initiate shutdown";

// The rulebook reader that the security checks read (null refuses every control request).
void SetControlReader(IniReader* reader);

int32_t BrokerReleaseProc(uint32_t connectionId, const BrokerCall& call);
int32_t* BrokerReleaseSvc(uint32_t* connectionId, SvcRequest* rq);
void BrokerReleaseLater(uint32_t* connectionId, SvcRequest* rq);

ControlReply* BrokerControl(ControlRequest* request, const std::string& host);
ControlReply* BrokerControlSvc(ControlRequest* request, SvcRequest* rq);
void BrokerGetInfo(const GetInfoRequest& request, GetInfoReply* reply);
// 1 when authorised; otherwise fills `result` with the refusal and answers 0.
int BrokerAuthorize(const char* user, const std::string& host, ControlResult* result);
void BrokerControlCommand(const ControlMessage& message, ControlResult* result,
                          const std::string& host);

}  // namespace vtr
