// xdr_records_fuzz.cpp - fuzz target for the decoders of the agent program's records.
//
// Input: one byte choosing the procedure (its number modulo 41), one byte choosing the
// argument record (even) or the result record (odd), then the bytes to decode. A record
// that decodes is encoded again (the sizing stream and a memory stream must agree), then
// the free pass runs; a record that does not decode goes through the free pass too, so the
// sanitizers see every partial decode released.
#include <cstdint>
#include <cstring>
#include <vector>

#include "agent/dispatch.h"
#include "wire/xdr_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vtr;
  if (size < 2 || size > (1u << 20)) return 0;
  const AgentProcedure* p = agent_Procedure(data[0] % (AGENT_MAXPROC + 1));
  if (!p) return 0;
  const xdrproc_t proc = (data[1] & 1) ? p->result : p->args;
  std::vector<char> input(data + 2, data + size);
  input.push_back(0);

  // Large enough for every argument and result record.
  union Area {
    AgentArgs args;
    InfoResult info;
    ConnectResult connect;
    MessagesResult messages;
    DescribeResult describe;
    FetchResult fetch;
    OpTableResult opTable;
    ExtFetchResult extFetch;
    RowStatusResult rowStatus;
    TextResult text;
  } area;
  std::memset(static_cast<void*>(&area), 0, sizeof area);

  XDR x;
  xdrmem_create(&x, input.data(), static_cast<uint32_t>(size - 2), XDR_DECODE);
  if (proc(&x, &area)) {
    int64_t need = xdr_Sizeof(proc, &area);
    if (need >= 0 && need < (int64_t{1} << 30)) {
      std::vector<char> out(static_cast<size_t>(need) + 1);
      XDR e;
      xdrmem_create(&e, out.data(), static_cast<uint32_t>(need), XDR_ENCODE);
      if (!proc(&e, &area) || xdr_getpos(&e) != static_cast<uint32_t>(need)) __builtin_trap();
    }
  }
  xdr_free(proc, &area);
  return 0;
}
