// orb_dispatch_test.cpp - the dispatcher of program 300273 over a memory transport: the
// reply head of each outcome (status 0 with results, 10 alone, 4 for arguments that do
// not decode, "program unavailable" on a datagram transport, 5 for a result too long to
// carry), that a call which does not decode never reaches the core, ownership of handles
// between two clients, and closing what a client left behind; the core runs over a back
// end that fails nearly everything, and over unixODBC with the SQLite driver.
#include "jdbc/agent/orb_dispatch.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/odbc/testing/odbc_ini.h"
#include "jdbc/agent/orb_xdr.h"
#include "jdbc/agent/testing/memory_transport.h"
#include "jdbc/capi.h"

namespace vtr {
namespace {

using orbtest::FailingBackEnd;
using orbtest::MemoryTransport;

std::vector<char> Words(std::initializer_list<uint32_t> words) {
  std::vector<char> out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) xdr_PutWord(&out[4 * i++], w);
  return out;
}
std::vector<char> Text(const std::string& plain) {
  std::vector<char> out(1 << 18);
  XDR x;
  xdrmem_create(&x, out.data(), static_cast<uint32_t>(out.size()), XDR_ENCODE);
  char* t = const_cast<char*>(plain.c_str());
  EXPECT_TRUE(orb_XdrString(&x, &t));
  out.resize(xdr_getpos(&x));
  return out;
}
std::vector<char> Join(std::initializer_list<std::vector<char>> parts) {
  std::vector<char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs one call on the transport and answers its reply's words.
std::vector<uint32_t> Dispatch(MemoryTransport* t, uint32_t proc, std::vector<char> args) {
  t->SetArgs(std::move(args));
  t->replies.clear();
  SvcRequest rq;
  rq.rq_prog = RPC_JDBC_PROGRAM;
  rq.rq_vers = RPC_JDBC_VERSION;
  rq.rq_proc = proc;
  rq.rq_xprt = &t->xprt;
  capi_Dispatch(&rq, &t->xprt);
  EXPECT_EQ(t->replies.size(), 1u);
  return t->replies.empty() ? std::vector<uint32_t>{} : t->replies[0];
}

class OrbDispatch : public ::testing::Test {
 protected:
  void SetUp() override { CAPI_SetBackEnd(FailingBackEnd::Api()); }
  void TearDown() override {
    capi_CloseAllOwners();
    CAPI_SetBackEnd(nullptr);
  }
};

TEST_F(OrbDispatch, ReplyHeadsOfEachOutcome) {
  MemoryTransport t;
  // Status 0 with a long: CONN_getOpt 2002 answers 4 whatever the handle.
  std::vector<uint32_t> w = Dispatch(&t, 7, Words({0, 2002}));
  EXPECT_EQ(w, (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 0, 4}));
  // Unknown procedures: the six-word head with status 10, nothing else.
  for (uint32_t proc : {0u, 41u, 0xFFFFFFFFu})
    EXPECT_EQ(Dispatch(&t, proc, Words({1, 2, 3})), (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 10}))
        << proc;
  // Arguments that do not decode: status 4.
  EXPECT_EQ(Dispatch(&t, 7, Words({0})), (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 4}));
  // A datagram transport has no record stream: program unavailable.
  MemoryTransport udp(NET_UDP);
  EXPECT_EQ(Dispatch(&udp, 7, Words({0, 2002})), (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 1}));
  // A method without a result: the head alone, status 0.
  EXPECT_EQ(Dispatch(&t, 2, Words({0})), (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 0}));
}

TEST_F(OrbDispatch, ACallThatDoesNotDecodeNeverReachesTheCore) {
  MemoryTransport t;
  std::vector<uint32_t> w = Dispatch(&t, 1, Text("DSN=x"));
  ASSERT_EQ(w.size(), 7u);
  const uint32_t conn = w[6];
  ASSERT_NE(conn, 0u);
  w = Dispatch(&t, 3, Words({conn}));
  const uint32_t stmt = w[6];
  ASSERT_NE(stmt, 0u);
  const std::vector<char> execute =
      Join({Words({stmt, 2, 1}), Text("v1"), Words({4, 0, 0, 1}), Text("v2"), Words({12, 0, 1})});
  for (size_t cut = 0; cut < execute.size(); cut += 4) {
    FailingBackEnd::calls = 0;
    std::vector<char> part(execute.begin(), execute.begin() + static_cast<long>(cut));
    EXPECT_EQ(Dispatch(&t, 10, part), (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 4})) << cut;
    EXPECT_EQ(FailingBackEnd::calls, 0) << cut;
  }
  // A count of 0 still executes (the back end fails it: -1).
  EXPECT_EQ(Dispatch(&t, 10, Words({stmt, 0})), (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 0, 0xFFFFFFFFu}));
  // Huge counts fail at once.
  EXPECT_EQ(Dispatch(&t, 10, Words({stmt, 0x7FFFFFFF})).back(), 4u);
  EXPECT_EQ(Dispatch(&t, 22, Join({Words({stmt}), Text("a"), Text("b"), Text("c"), Words({70000})}))
                .back(),
            4u);
}

TEST_F(OrbDispatch, HandlesBelongToTheClientThatMadeThemUntilItIsGone) {
  MemoryTransport a, b;
  b.xprt.xp_serial = 78;
  const uint32_t conn = Dispatch(&a, 1, Text("DSN=x")).back();
  const uint32_t stmt = Dispatch(&a, 3, Words({conn})).back();
  ASSERT_NE(stmt, 0u);
  EXPECT_TRUE(a.xprt.xp_session);
  EXPECT_EQ(CAPI_LiveConnections(), 1u);
  // B gets the failure values, and cannot close A's records.
  EXPECT_EQ(Dispatch(&b, 3, Words({conn})).back(), 0u);
  EXPECT_EQ(Dispatch(&b, 7, Words({conn, 0})).back(), 0xFFFFFFFFu);
  Dispatch(&b, 2, Words({conn}));
  Dispatch(&b, 13, Words({stmt}));
  EXPECT_EQ(CAPI_LiveConnections(), 1u);
  EXPECT_EQ(CAPI_LiveStatements(), 1u);
  EXPECT_FALSE(b.xprt.xp_session);
  // A's transports are not registered: the sweep finds both gone and closes A's work.
  EXPECT_EQ(capi_SweepOwners(), 2);
  EXPECT_EQ(CAPI_LiveConnections(), 0u);
  EXPECT_EQ(CAPI_LiveStatements(), 0u);
  EXPECT_EQ(capi_OwnerCount(), 0);
}

TEST(OrbDispatchSqlite, ResultsThatCannotBeCarriedAnswerSystemError) {
  std::string reason;
  if (!odbcini_ProcessConfig(false, &reason)) GTEST_SKIP() << "not run: " << reason;
  const char* why = nullptr;
  const CallLevelApi* api = CAPI_UnixOdbcApi(&why);
  ASSERT_NE(api, nullptr) << why;
  CAPI_SetBackEnd(api);
  MemoryTransport t;
  const uint32_t conn = Dispatch(&t, 1, Text("DSN=default")).back();
  ASSERT_NE(conn, 0u);
  const uint32_t stmt = Dispatch(&t, 3, Words({conn})).back();
  ASSERT_EQ(Dispatch(&t, 8, Join({Words({stmt}), Text("select printf('%.*c', 65534, 'x'), "
                                                 "printf('%.*c', 65535, 'y'), 3")}))
                .back(),
            0u);
  // The descriptions: 19 items each (three columns).
  std::vector<uint32_t> d = Dispatch(&t, 15, Words({stmt}));
  ASSERT_GT(d.size(), 7u);
  EXPECT_EQ(d[6], 3u);
  ASSERT_EQ(Dispatch(&t, 11, Words({stmt})).back(), 1u);
  std::vector<uint32_t> whole = Dispatch(&t, 37, Words({stmt, 1, 0}));
  ASSERT_GE(whole.size(), 7u);
  EXPECT_EQ(whole[5], 0u);
  EXPECT_EQ(whole[6], 65535u);  // length + 1
  EXPECT_EQ(Dispatch(&t, 37, Words({stmt, 2, 0})), (std::vector<uint32_t>{0x1234, 1, 0, 0, 0, 5}));
  EXPECT_EQ(Dispatch(&t, 37, Words({stmt, 3, 0})).size(), 8u);  // "3": the next call is whole
  capi_CloseAllOwners();
  EXPECT_EQ(CAPI_LiveConnections(), 0u);
  CAPI_SetBackEnd(nullptr);
}

}  // namespace
}  // namespace vtr

// The SQLite driver keeps a few connection strings past SQLFreeConnect, and loads and unloads
// the installer library for its settings: what they keep is theirs, not the dispatcher's.
// The installer is pinned so that the sanitizer can name it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsqlite3odbc\nleak:libodbcinst\n";
}
namespace {
[[maybe_unused]] void* const g_pinnedInstaller =
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}  // namespace
