// clients.cpp - RPC clients of program 300272 with the settings' time-outs (see clients.h).
#include "wire/clients.h"

#include "wire/program.h"

namespace vtr {

RpcClient* wire_BrokerClient(const NetAddr* address, int* sock) {
  return clnt_CreateForAddr(address, VTR_PROGRAM, BROKER_VERSION, sock, WIRE_BROKER_TIMEOUT);
}

RpcClient* wire_AgentClient(const NetAddr* address, int* sock) {
  return clnt_CreateForAddr(address, VTR_PROGRAM, AGENT_VERSION, sock, CLNT_RECEIVE_TIMEOUT);
}

}  // namespace vtr
