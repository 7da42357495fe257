// xdr_records_seeds_test.cpp - the seeds of the agent's argument fuzz target decode
// completely through the agent's procedure table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "agent/dispatch.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

using Bytes = std::vector<uint8_t>;

// The fuzz seeds are records that decode completely, one per procedure and direction, so
// that fuzzing starts from deep inside every decoder.
TEST(AgentRecordsSeeds, EverySeedDecodesCompletely) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VTR_TEST_SRCDIR) / "xdr_records_fuzz_corpus";
  int seeds = 0;
  std::vector<bool> argsSeen(AGENT_MAXPROC + 1);
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GE(all.size(), 2u);
    const AgentProcedure* p = agent_Procedure(all[0]);
    ASSERT_NE(p, nullptr);
    const xdrproc_t proc = (all[1] & 1) ? p->result : p->args;
    if (!(all[1] & 1)) argsSeen[all[0]] = true;
    Bytes body(all.begin() + 2, all.end());
    body.push_back(0);
    union {
      AgentArgs args;
      ConnectResult connect;
      DescribeResult describe;
      FetchResult fetch;
      ExtFetchResult extFetch;
      MessagesResult messages;
    } area;
    std::memset(static_cast<void*>(&area), 0, sizeof area);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(body.data()), static_cast<uint32_t>(body.size() - 1),
                  XDR_DECODE);
    EXPECT_TRUE(proc(&x, &area));
    EXPECT_EQ(xdr_getpos(&x), body.size() - 1) << "every byte of the seed is used";
    xdr_free(proc, &area);
    ++seeds;
  }
  EXPECT_GE(seeds, 38);
  for (uint32_t n = 1; n <= AGENT_MAXPROC; ++n)
    if (agent_Procedure(n)) {
      EXPECT_TRUE(argsSeen[n]) << "no argument seed for " << n;
    }
}

}  // namespace
}  // namespace vtr
