// xdr_rec_fuzz.cpp - fuzz target for the record-stream reader.
//
// The first input byte picks the read chunk size and the receive size; the rest is the
// byte stream of a connection. Records are read as a server reads them (skip to the record,
// decode the call head and a text argument, ask whether more is buffered) until the input
// runs out; the loop is bounded by the input, since every record consumes at least a mark.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "rpc/rpc_msg.h"
#include "rpc/xdr_rec.h"

namespace {

using namespace vtr;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos;
  size_t chunk;
};

int32_t readIn(void* h, char* buf, int32_t len) {
  auto* in = static_cast<Input*>(h);
  const size_t left = in->size - in->pos;
  if (left == 0) return -1;  // closed
  const size_t n = std::min({left, in->chunk, static_cast<size_t>(len)});
  std::memcpy(buf, in->data + in->pos, n);
  in->pos += n;
  return static_cast<int32_t>(n);
}

int32_t writeNone(void*, const char*, int32_t len) {
  return len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 262144) return 0;
  Input in{data + 1, size - 1, 0, static_cast<size_t>(1 + (data[0] & 0x1f))};
  const int64_t recvSize = (data[0] & 0x80) ? 100 : 0;
  XDR x;
  if (!xdrrec_CreateEx(&x, 0, recvSize, &in, readIn, writeNone, (data[0] & 0x40) != 0)) return 0;
  x.x_op = XDR_DECODE;
  for (int records = 0; records < 100000; ++records) {
    if (!xdrrec_skiprecord(&x)) break;
    rpc_msg m;
    const bool_t ok = xdr_callmsg(&x, &m);
    xdr_free(XdrProc<xdr_callmsg>, &m);
    if (ok) {
      char* text = nullptr;
      (void)xdr_wrapstring(&x, &text);
      xdr_free(XdrProc<xdr_wrapstring>, &text);
    }
    if (xdrrec_eof(&x) && in.pos == in.size) break;
  }
  xdr_destroy(&x);
  return 0;
}
