// clnt_create.cpp - clients for a NetAddr with the time-outs of the settings (prefix clnt_).
//
// The call time-out is the setting the caller names (ReceiveTimeout by default); a UDP
// client resends every RetryTimeout. Both are seconds, passed through ut_TimeoutMs. UDP,
// TCP and SPX (kind 4) have clients.
#include <sys/time.h>
#include <unistd.h>

#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "util/netconfig.h"
#include "util/timeout.h"

namespace vtr {

RpcCreateError rpc_createerr;

uint32_t clnt_StartXid(bool withMicroseconds) {
  timeval now;
  gettimeofday(&now, nullptr);
  uint32_t xid = static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(now.tv_sec);
  if (withMicroseconds) xid ^= static_cast<uint32_t>(now.tv_usec);
  return xid;
}

namespace {

int32_t SettingSeconds(uint16_t id, int32_t fallback) {
  int32_t value = 0;
  if (net_ConfigGet(id, &value, NCF_INT, 4) != 0) return fallback;
  return value < 0 ? 0 : value;
}

}  // namespace

RpcClient* clnt_CreateForAddr(const NetAddr* address, uint32_t prog, uint32_t vers, int* sock,
                              ClntTimeoutSetting timeout) {
  if (!address || !sock) return nullptr;
  int32_t sendSize = 0, receiveSize = 0;
  net_ConfigGet(NC_SendSize, &sendSize, NCF_INT, 4);
  net_ConfigGet(NC_ReceiveSize, &receiveSize, NCF_INT, 4);
  const int32_t callSec = SettingSeconds(timeout.id, timeout.fallbackSec);
  timeval callTimeout = clnt_MsTimeval(ut_TimeoutMs(int64_t{callSec} * 1000));

  sockaddr_storage ss;
  socklen_t len = 0;
  RpcClient* cl = nullptr;
  switch (address->kind) {
    case NET_UDP: {
      net_AddrToSockaddr(*address, &ss, &len);
      cl = clntudp_create(reinterpret_cast<sockaddr_in*>(&ss), prog, vers, callTimeout, sock);
      if (!cl) return nullptr;
      int32_t retrySec = SettingSeconds(NC_RetryTimeout, CLNT_DEFAULT_RETRY_TIMEOUT);
      timeval retry = clnt_MsTimeval(ut_TimeoutMs(int64_t{retrySec} * 1000));
      clnt_control(cl, CLSET_RETRY_TIMEOUT, &retry);
      break;
    }
    case NET_TCP:
      net_AddrToSockaddr(*address, &ss, &len);
      cl = clnttcp_create(reinterpret_cast<sockaddr_in*>(&ss), prog, vers, sock, sendSize,
                          receiveSize);
      if (!cl) return nullptr;
      break;
    case NET_SPX:
      net_AddrToSockaddr(*address, &ss, &len);
      cl = clntspx_create(reinterpret_cast<SockaddrIpx*>(&ss), prog, vers, sock, sendSize,
                          receiveSize);
      if (!cl) return nullptr;
      break;
    default:  // the IPX datagram kind too: no client of it here
      rpc_createerr = RpcCreateError{};
      rpc_createerr.cf_stat = RPC_UNKNOWNPROTO;
      rpc_createerr.cf_error.re_status = RPC_UNKNOWNPROTO;
      return nullptr;
  }
  clnt_control(cl, CLSET_TIMEOUT, &callTimeout);
  return cl;
}

}  // namespace vtr
