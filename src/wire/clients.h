// clients.h - RPC clients of program 300272 with the time-outs of the settings (prefix
// wire_).
//
// A client of the broker's protocol (version 1) waits BrokerTimeout for each call; a client
// of an agent (version 2) waits ReceiveTimeout. Both resend over UDP every RetryTimeout and
// take the sizes of the settings (rpc/clnt.h, clnt_CreateForAddr).
#pragma once
#include <cstdint>

#include "rpc/clnt.h"
#include "rpc/netaddr.h"

namespace vtr {

// BrokerTimeout when the setting cannot be read (seconds).
inline constexpr int32_t WIRE_DEFAULT_BROKER_TIMEOUT = 30;
inline constexpr ClntTimeoutSetting WIRE_BROKER_TIMEOUT{NC_BrokerTimeout,
                                                       WIRE_DEFAULT_BROKER_TIMEOUT};

// Clients for an address of kind 1 (UDP), 2 (TCP) or 4 (SPX); *sock as clnt_CreateForAddr.
// Null on failure, with rpc_createerr set.
RpcClient* wire_BrokerClient(const NetAddr* address, int* sock);
RpcClient* wire_AgentClient(const NetAddr* address, int* sock);

}  // namespace vtr
