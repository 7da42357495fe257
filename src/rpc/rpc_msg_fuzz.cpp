// rpc_msg_fuzz.cpp - fuzz target for the call-header decoder (and the reply decoder).
//
// The input is one datagram as a server receives it: the call head is decoded with
// allocated and with caller-held authentication bodies, the rest as a text argument; every
// outcome is freed. The same bytes are also decoded as a reply with an array result.
#include <cstdint>
#include <cstring>
#include <vector>

#include "rpc/rpc_msg.h"

namespace {

using namespace vtr;

bool_t xdrArgs(XDR* x, char** text) {
  return xdr_string(x, text, 8800);
}

struct Result {
  char* list;
  uint32_t count;
};
bool_t xdrResult(XDR* x, Result* r) {
  return xdr_array(x, &r->list, &r->count, 1000, sizeof(char*), XdrProc<xdr_wrapstring>);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<char> buf(data, data + size);
  const uint32_t n = static_cast<uint32_t>(buf.size());
  {
    XDR x;
    xdrmem_create(&x, buf.data(), n, XDR_DECODE);
    rpc_msg m;
    if (xdr_callmsg(&x, &m)) {
      char* text = nullptr;
      xdrArgs(&x, &text);
      xdr_free(XdrProc<xdrArgs>, &text);
    }
    xdr_free(XdrProc<xdr_callmsg>, &m);
  }
  {
    XDR x;
    xdrmem_create(&x, buf.data(), n, XDR_DECODE);
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    rpc_msg m;
    m.rm_call.cb_cred.oa_base = cred;
    m.rm_call.cb_verf.oa_base = verf;
    (void)xdr_callmsg(&x, &m);
  }
  {
    XDR x;
    xdrmem_create(&x, buf.data(), n, XDR_DECODE);
    rpc_msg m;
    Result r{};
    m.rm_reply.rp_acpt.ar_results.where = &r;
    m.rm_reply.rp_acpt.ar_results.proc = XdrProc<xdrResult>;
    if (xdr_replymsg(&x, &m)) {
      rpc_err e;
      (void)rpc_SetErrReply(&m, &e);
    }
    xdr_free(XdrProc<xdr_replymsg>, &m);
    xdr_free(XdrProc<xdrResult>, &r);
  }
  return 0;
}
