// orb_dispatch_fuzz.cpp - fuzz target of the program 300273 dispatcher: the first word of an
// input picks the procedure (0 to 41), the rest are its argument bytes, decoded by
// capi_Dispatch from a memory transport over a back end that fails nearly everything. A
// connection and a statement of the same client exist, so handles in the input can reach
// the core. Every call must be answered exactly once and leave nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jdbc/agent/orb_dispatch.h"
#include "jdbc/agent/orb_xdr.h"
#include "jdbc/agent/testing/memory_transport.h"
#include "jdbc/capi.h"

using namespace vtr;

namespace {

uint32_t Call(orbtest::MemoryTransport* t, uint32_t proc, std::vector<char> args) {
  t->SetArgs(std::move(args));
  t->replies.clear();
  SvcRequest rq;
  rq.rq_proc = proc;
  rq.rq_xprt = &t->xprt;
  capi_Dispatch(&rq, &t->xprt);
  if (t->replies.size() != 1) std::abort();
  return t->replies[0].size() > 6 ? t->replies[0][6] : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CAPI_SetBackEnd(orbtest::FailingBackEnd::Api());
  orbtest::MemoryTransport t;
  std::vector<char> dsn = {0, 0, 0, 3, 'a', 'b', 0, 0};
  const uint32_t conn = Call(&t, 1, dsn);
  std::vector<char> h(4);
  xdr_PutWord(h.data(), conn);
  Call(&t, 3, h);
  if (size >= 4) {
    const uint32_t proc = xdr_GetWord(reinterpret_cast<const char*>(data)) % 42;
    Call(&t, proc, std::vector<char>(data + 4, data + size));
  }
  capi_CloseAllOwners();
  if (CAPI_LiveConnections() != 0 || CAPI_LiveStatements() != 0) std::abort();
  return 0;
}
