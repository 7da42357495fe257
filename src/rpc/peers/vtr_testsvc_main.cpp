// vtr_testsvc_main.cpp - this system's server of the test program, for the peer tests.
//
// Usage: vtr_rpc_testsvc. Reads the settings file named by VTRCONFIG (if any), serves
// TESTPROG versions 1 and 2 on a UDP and a TCP listener of 127.0.0.1 (ports from the system,
// TCP within PortLow..PortHigh), prints "udp=PORT tcp=PORT" on one line and serves until
// SIGTERM or SIGINT, which stop the loop through its wake-up descriptor. With VTR_TESTSVC_PMAP
// set it also registers both versions with the local portmapper. With arguments it is a
// client of the portmapper tests instead (see ClientMain).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os_calls.h"
#include "rpc/clnt.h"
#include "rpc/peers/testprog.h"
#include "rpc/peers/testprog_xdr.h"
#include "rpc/svc.h"
#include "rpc/transport.h"
#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

using testprog::Blob;
using testprog::Pair;
using testprog::xdr_blob;
using testprog::xdr_pair;

void Dispatch(SvcRequest* rq, SvcTransport* xprt) {
  switch (rq->rq_proc) {
    case TESTPROC_NULL:
      svc_sendreply(xprt, xdr_void, nullptr);
      return;
    case TESTPROC_ECHO: {
      char* text = nullptr;
      if (!svc_getargs(xprt, XdrProc<xdr_wrapstring>, &text)) {
        svc_freeargs(xprt, XdrProc<xdr_wrapstring>, &text);
        svcerr_decode(xprt);
        return;
      }
      svc_sendreply(xprt, XdrProc<xdr_wrapstring>, &text);
      svc_freeargs(xprt, XdrProc<xdr_wrapstring>, &text);
      return;
    }
    case TESTPROC_ADD: {
      Pair p;
      if (!svc_getargs(xprt, XdrProc<xdr_pair>, &p)) {
        svcerr_decode(xprt);
        return;
      }
      int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(p.a) + static_cast<uint32_t>(p.b));
      svc_sendreply(xprt, XdrProc<xdr_int>, &sum);
      return;
    }
    case TESTPROC_BLOB: {
      uint32_t n = 0;
      if (!svc_getargs(xprt, XdrProc<xdr_u_int>, &n) || n > TESTPROC_MAXBLOB) {
        svcerr_decode(xprt);
        return;
      }
      Blob b;
      b.len = n;
      b.data = static_cast<char*>(std::malloc(n ? n : 1));
      for (uint32_t i = 0; i < n; ++i) b.data[i] = static_cast<char>(i * 7 % 251);
      svc_sendreply(xprt, XdrProc<xdr_blob>, &b);
      std::free(b.data);
      return;
    }
    case TESTPROC_SLEEP: {
      uint32_t ms = 0;
      if (!svc_getargs(xprt, XdrProc<xdr_u_int>, &ms)) {
        svcerr_decode(xprt);
        return;
      }
      os_SleepUs(int64_t{ms} * 1000);  // the seam's clock, as every pause of the runtime
      svc_sendreply(xprt, xdr_void, nullptr);
      return;
    }
    case TESTPROC_PEER: {
      NetAddr peer;
      net_GetCallerAddr(&peer, xprt);
      int32_t v = svc_TransportKind(xprt) * 10 + (net_IsLocalAddress(peer) ? 1 : 0);
      svc_sendreply(xprt, XdrProc<xdr_int>, &v);
      return;
    }
    default:
      svcerr_noproc(xprt);
  }
}

void OnSignal(int) {
  svc_Stop();
}

// Client mode, for the portmapper tests:
//   getport PROG VERS udp|tcp  -> prints "port N status S" (pmap_getport on 127.0.0.1)
//   echo udp|tcp TEXT          -> calls TESTPROG 1 with port 0 (found through the portmapper)
int ClientMain(int argc, char** argv) {
  if (argc < 4) return 100;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool udp = std::string(argv[argc == 5 ? 4 : 2]) == "udp";
  if (std::string(argv[1]) == "getport" && argc == 5) {
    rpc_createerr = RpcCreateError{};
    uint16_t port = pmap_getport(&local, static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)),
                                 static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)),
                                 udp ? IPPROTO_UDP : IPPROTO_TCP);
    std::printf("port %u status %d\n", port, rpc_createerr.cf_stat);
    return 0;
  }
  if (std::string(argv[1]) == "echo") {
    NetAddr a;
    net_AddrInit(&a, udp ? NET_UDP : NET_TCP);
    net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), 0);
    int sock = -1;
    RpcClient* cl = clnt_CreateForAddr(&a, TESTPROG, TESTVERS_LOW, &sock);
    if (!cl) {
      std::printf("%s\n", clnt_spcreateerror("create"));
      return 1;
    }
    char* in = argv[3];
    char* out = nullptr;
    timeval tv = {10, 0};
    int32_t st = clnt_call(cl, TESTPROC_ECHO, XdrProc<xdr_wrapstring>, &in, XdrProc<xdr_wrapstring>,
                           &out, tv);
    if (st == RPC_SUCCESS)
      std::printf("ok %s\n", out);
    else
      std::printf("%s", clnt_sperror(cl, "call"));
    clnt_freeres(cl, XdrProc<xdr_wrapstring>, &out);
    clnt_destroy(cl);
    return st;
  }
  return 100;
}

int Main() {
  if (const char* cfg = std::getenv("VTRCONFIG")) net_ConfigRead(cfg);
  net_Init();
  logmsg_AddFile(stderr, LOG_WARNING, 0xFFFFFFFFu, 0);
  svc_WakeFd();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  NetAddr udp, tcp;
  net_AddrInit(&udp, NET_UDP);
  net_AddrInit(&tcp, NET_TCP);
  net_AddrSetIp(&udp, htonl(INADDR_LOOPBACK), 0);
  net_AddrSetIp(&tcp, htonl(INADDR_LOOPBACK), 0);
  int us = -1, ts = -1;
  SvcTransport* u = svc_CreateListener(&udp, &us, TESTPROG, TESTVERS_LOW, Dispatch);
  SvcTransport* t = svc_CreateListener(&tcp, &ts, TESTPROG, TESTVERS_LOW, Dispatch);
  if (!u || !t || !svc_register(u, TESTPROG, TESTVERS_HIGH, Dispatch, 0)) return 1;
  if (std::getenv("VTR_TESTSVC_PMAP")) {  // also register with the local portmapper
    for (uint32_t v : {TESTVERS_LOW, TESTVERS_HIGH}) {
      if (!svc_register(u, TESTPROG, v, Dispatch, IPPROTO_UDP) ||
          !svc_register(t, TESTPROG, v, Dispatch, IPPROTO_TCP)) {
        std::fprintf(stderr, "%s\n", clnt_spcreateerror("pmap_set"));
        return 1;
      }
    }
  }
  std::printf("udp=%u tcp=%u\n", ntohs(udp.port), ntohs(tcp.port));
  std::fflush(stdout);
  int rc = svc_run() == 0 ? 0 : 1;
  svc_DestroyAll();
  return rc;
}

}  // namespace
}  // namespace vtr

int main(int argc, char** argv) {
  if (argc > 1) return vtr::ClientMain(argc, argv);
  return vtr::Main();
}
