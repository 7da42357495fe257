// svc_testutil.h - helpers of the RPC runtime's tests: raw call frames, reply parsing, a
// scoped time-out scale, a captured log, listeners and clients at the loopback address and the
// server loop on a thread of its own. Test code only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/log_capture.h"
#include "platform/testing/testkit.h"
#include "rpc/clnt.h"
#include "rpc/netaddr.h"
#include "rpc/rpc_msg.h"
#include "rpc/svc.h"
#include "rpc/transport.h"
#include "rpc/xdr.h"
#include "util/log.h"

namespace vtr::test {

// Words and opaque data of a hand-made frame.
struct Frame {
  std::vector<char> bytes;
  Frame& Word(uint32_t v) {
    uint32_t be = htonl(v);
    const char* p = reinterpret_cast<const char*>(&be);
    bytes.insert(bytes.end(), p, p + 4);
    return *this;
  }
  Frame& Opaque(const std::string& data) {
    Word(static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    while (bytes.size() % 4) bytes.push_back(0);
    return *this;
  }
  // A call head: xid, CALL, rpc version, program, version, procedure, credential, verifier.
  static Frame Call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, int32_t flavor = 0,
                    const std::string& cred = "", uint32_t rpcvers = 2) {
    Frame f;
    f.Word(xid).Word(0).Word(rpcvers).Word(prog).Word(vers).Word(proc);
    f.Word(static_cast<uint32_t>(flavor)).Opaque(cred);
    f.Word(0).Opaque("");
    return f;
  }
  // The same bytes as one record of a record stream (one last fragment).
  std::vector<char> Record() const {
    Frame r;
    r.Word(0x80000000u | static_cast<uint32_t>(bytes.size()));
    r.bytes.insert(r.bytes.end(), bytes.begin(), bytes.end());
    return r.bytes;
  }
};

// A well-formed AUTH_UNIX credential body.
inline std::string UnixCred(const std::string& machine, uint32_t ngids) {
  Frame f;
  f.Word(12345).Opaque(machine).Word(1000).Word(1000).Word(ngids);
  for (uint32_t i = 0; i < ngids; ++i) f.Word(100 + i);
  return std::string(f.bytes.begin(), f.bytes.end());
}

struct Reply {
  bool ok = false;  // decoded as a reply
  uint32_t xid = 0;
  int32_t replyStat = -1;
  int32_t acceptStat = -1;
  uint32_t low = 0, high = 0;
  int32_t rejectStat = -1;
  int32_t why = -1;
  std::vector<char> results;  // what follows an accepted SUCCESS
};

inline Reply ParseReply(const char* data, size_t n) {
  Reply r;
  XDR x;
  xdrmem_create(&x, const_cast<char*>(data), static_cast<uint32_t>(n), XDR_DECODE);
  rpc_msg m;
  m.rm_reply.rp_acpt.ar_results.proc = xdr_void;
  if (!xdr_replymsg(&x, &m)) return r;
  r.ok = true;
  r.xid = m.rm_xid;
  r.replyStat = m.rm_reply.rp_stat;
  if (r.replyStat == MSG_ACCEPTED) {
    r.acceptStat = m.rm_reply.rp_acpt.ar_stat;
    r.low = m.rm_reply.rp_acpt.ar_vers.low;
    r.high = m.rm_reply.rp_acpt.ar_vers.high;
    uint32_t pos = xdr_getpos(&x);
    r.results.assign(data + pos, data + n);
  } else {
    r.rejectStat = m.rm_reply.rp_rjct.rj_stat;
    r.why = m.rm_reply.rp_rjct.rj_why;
  }
  xdr_free(XdrProc<xdr_opaque_auth>, &m.rm_reply.rp_acpt.ar_verf);
  return r;
}

// Waits up to timeoutMs for a datagram; its bytes, or empty.
inline std::vector<char> RecvDatagram(int sock, int timeoutMs) {
  pollfd p{sock, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return {};
  std::vector<char> buf(70000);
  ssize_t n = ::recv(sock, buf.data(), buf.size(), 0);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Reads exactly n bytes within timeoutMs; false on time-out or end of stream.
inline bool ReadExact(int sock, char* out, size_t n, int timeoutMs) {
  size_t got = 0;
  while (got < n) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    ssize_t k = ::recv(sock, out + got, n - got, 0);
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

// One record (all fragments) from a stream; empty on failure.
inline std::vector<char> ReadRecord(int sock, int timeoutMs) {
  std::vector<char> rec;
  for (;;) {
    char mark[4];
    if (!ReadExact(sock, mark, 4, timeoutMs)) return {};
    uint32_t m;
    std::memcpy(&m, mark, 4);
    m = ntohl(m);
    size_t len = m & 0x7FFFFFFFu;
    size_t at = rec.size();
    rec.resize(at + len);
    if (len && !ReadExact(sock, rec.data() + at, len, timeoutMs)) return {};
    if (m & 0x80000000u) return rec;
  }
}

// Sets VTR_TIMEOUT_SCALE for the scope.
class ScopedTimeoutScale {
 public:
  explicit ScopedTimeoutScale(int percent) {
    const char* old = std::getenv("VTR_TIMEOUT_SCALE");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("VTR_TIMEOUT_SCALE", std::to_string(percent).c_str(), 1);
  }
  ~ScopedTimeoutScale() {
    if (had_)
      setenv("VTR_TIMEOUT_SCALE", old_.c_str(), 1);
    else
      unsetenv("VTR_TIMEOUT_SCALE");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Every WARNING and above of the process, kept in one temporary file for the whole run.
inline LogCapture& WarningLog() {
  static LogCapture* log = new LogCapture(LOG_WARNING);  // never destroyed: other sinks stay
  return *log;
}

// 127.0.0.1 at a port in network byte order, as NetAddr and the transports keep it.
inline sockaddr_in LoopbackNet(uint16_t portNet) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = portNet;
  return a;
}

// A listener of program prog, version vers (dispatch) on a free port of 127.0.0.1, of kind
// NET_TCP or NET_UDP; null when it cannot be made. *portNet receives its port in network
// byte order.
inline SvcTransport* LoopbackListener(int32_t kind, uint32_t prog, uint32_t vers,
                                      SvcDispatch dispatch, uint16_t* portNet) {
  NetAddr a;
  net_AddrInit(&a, kind);
  net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), 0);
  int sock = -1;
  SvcTransport* xprt = svc_CreateListener(&a, &sock, prog, vers, dispatch);
  *portNet = a.port;
  return xprt;
}

// A TCP client of program prog, version vers at 127.0.0.1:port (host byte order); null when
// it cannot connect.
inline RpcClient* LoopbackTcpClient(uint16_t port, uint32_t prog, uint32_t vers) {
  sockaddr_in a = LoopbackNet(htons(port));
  int sock = -1;
  return clnttcp_create(&a, prog, vers, &sock, 0, 0);
}

// The server loop of this process on a thread of its own, for tests that reach the
// transports they made over real sockets. Start wakes the loop's descriptor, runs svc_run on
// the thread and waits until it has begun (its id names the server's calls in a fault rule);
// Stop ends the loop, joins the thread and drops every transport and registration.
class SvcLoopThread {
 public:
  bool Start(int ms) {
    svc_WakeFd();
    thread_ = std::thread([this] {
      tid_ = ThisThread();
      svc_run();
    });
    return WaitFor([this] { return tid_.load() != 0; }, ms);
  }
  void Stop() {
    if (!thread_.joinable()) return;
    svc_Stop();
    thread_.join();
    svc_DestroyAll();
    svc_ResetServices();
  }
  pid_t Tid() const { return tid_.load(); }

 private:
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
};

}  // namespace vtr::test
