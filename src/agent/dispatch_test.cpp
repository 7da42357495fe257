// dispatch_test.cpp - the dispatcher in process over a memory transport, against the fake
// driver: one row per procedure (slot reached, handle and values passed, code answered),
// the procedures not served, the local-only procedures, garbage arguments and their free
// pass, and the server functions' rules on buffers, messages and ownership.
#include "agent/dispatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent/procs.h"
#include "agent/readahead.h"
#include "driver/engine.h"
#include "driver/fake/fake_driver.h"
#include "platform/os.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"
#include "wire/fetchblock.h"
#include "wire/pipeline.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

using Bytes = std::vector<uint8_t>;

// --- a transport over memory --------------------------------------------------------------

struct MemTransport {
  // The dispatcher is handed a pointer to this member, and the callbacks find the rest of the
  // struct through xp_p1. A copied MemTransport still carries the source's xp_p1, so a test that
  // copies one must point it at the copy before using it, or the replies land in the original.
  SvcTransport xprt;
  Bytes args;   // the call's encoded arguments
  // Call clears this before each dispatch and answers a reference to it, so a reference taken from
  // one call shows the next call's bytes once the same transport is used again.
  Bytes reply;  // the last reply message
  // Counted up once per encoded reply. Call compares it before and after a dispatch, which catches
  // both a call left unanswered and one answered twice.
  int replies = 0;
  // Where a reply is encoded: a zeroed mebibyte for each reply, kept from one to the next
  // (a fresh one per call costs a mapping of its own under the sanitizers).
  Bytes scratch;
};

// Relies on SetPeer having stored the owner in xp_p1; the callbacks below that need the arguments
// or the reply start here.
MemTransport* Self(SvcTransport* x) {
  return static_cast<MemTransport*>(x->xp_p1);
}

// Decodes from a copy that is one byte longer than the arguments, so that data() is a real address
// even for an empty call. The stream is still created with the true length, so a decoder can't
// read the added byte. The decoder's answer goes straight back: a false here is what the
// dispatcher turns into "garbage arguments".
bool_t MemGetArgs(SvcTransport* x, xdrproc_t proc, void* args) {
  MemTransport* m = Self(x);
  Bytes copy = m->args;
  copy.push_back(0);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char*>(copy.data()), static_cast<uint32_t>(m->args.size()),
                XDR_DECODE);
  return proc(&xdrs, args);
}

// Encodes the whole reply, results included, into the scratch buffer at once, because the result
// storage belongs to the dispatcher and may be released as soon as this returns. An encoding
// failure answers 0 and leaves the counter alone, so Call's check on one reply per call fails.
bool_t MemReply(SvcTransport* x, rpc_msg* msg) {
  MemTransport* m = Self(x);
  Bytes& buffer = m->scratch;
  // The assign writes zeros over the whole buffer but reuses its storage after the first reply, so
  // bytes of a longer earlier reply can't show up behind a shorter one.
  buffer.assign(1u << 20, 0);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char*>(buffer.data()), static_cast<uint32_t>(buffer.size()),
                XDR_ENCODE);
  msg->rm_xid = 77;
  if (!xdr_replymsg(&xdrs, msg)) return 0;
  // xdr_getpos is the number of bytes encoded so far, so just the message itself is kept and not
  // the rest of the mebibyte.
  m->reply.assign(buffer.begin(), buffer.begin() + xdr_getpos(&xdrs));
  ++m->replies;
  return 1;
}

// xdr_free runs the record's own routine in free mode, which releases what a decode allocated, a
// partly finished decode included, as long as the area was zeroed before decoding.
bool_t MemFreeArgs(SvcTransport*, xdrproc_t proc, void* args) {
  xdr_free(proc, args);
  return 1;
}

// The tests call agent_Dispatch directly with a request they fill in themselves, so receiving,
// status and destroying have nothing to do here and just answer fixed values.
xprt_stat MemStat(SvcTransport*) {
  return XPRT_IDLE;
}
bool_t MemRecv(SvcTransport*, rpc_msg*) {
  return 0;
}
void MemDestroy(SvcTransport*) {}

// The entries are positional: receive, status, get arguments, reply, free arguments, destroy.
// Their order must follow the members of SvcTransportOps.
constexpr SvcTransportOps kMemOps = {MemRecv,  MemStat,     MemGetArgs,
                                     MemReply, MemFreeArgs, MemDestroy};

// Makes a transport look like one caller: the kind and the sender's address are what the
// dispatcher judges it by. The port is expected in network order already, as the default shows.
// xp_sock is left as it is, so a socket assigned earlier stays in place, and calling this again
// changes the peer alone.
void SetPeer(MemTransport* m, int32_t kind, const char* ip, uint16_t port = htons(1023)) {
  m->xprt.xp_ops = &kMemOps;
  m->xprt.xp_p1 = m;
  m->xprt.xp_kind = kind;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = port;
  inet_pton(AF_INET, ip, &in.sin_addr);
  std::memcpy(&m->xprt.xp_raddr, &in, sizeof in);
  m->xprt.xp_addrlen = sizeof in;
}

// What the process logs (DEBUG and above) while it lives.
class LogText {
 public:
  // The sink takes every level from DEBUG up and writes the level into each line, which lets a
  // test look for the word WARNING next to the text it expects.
  LogText() : file_(std::tmpfile()) { logmsg_AddFile(file_, LOG_DEBUG, 0xFFFFFFFFu, LOGF_LEVEL); }
  ~LogText() {
    // The sinks go before the file is closed; the other way round, a message logged in between
    // would be written to a closed stream.
    logmsg_ResetSinks();
    std::fclose(file_);
  }
  // Reads back everything logged so far and may be called more than once. The flush pushes out
  // what the logger has buffered before the position moves to the start.
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, file_)) text += buf;
    // The file is both read and written, and C asks for a repositioning call between a read and
    // the next write. Going to the end also makes later messages append after the old ones.
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
};

// A UDP socket bound to 127.0.0.1 (any port); its port in *port (network order).
int BoundLoopbackUdp(uint16_t* port) {
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then tells
  // which one. The descriptor passes to the caller; the fixture closes both of its sockets in
  // TearDown.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t len = sizeof in;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&in), &len);
  *port = in.sin_port;
  return s;
}

// Works in two passes: xdr_Sizeof measures the record, then the same routine encodes it into a
// buffer of that size. The extra byte keeps data() valid for a record that encodes to nothing, and
// the final resize removes it.
template <auto F, typename T>
Bytes Encode(T* object) {
  int64_t size = xdr_Sizeof(XdrProc<F>, object);
  EXPECT_GE(size, 0);
  Bytes out(static_cast<size_t>(size < 0 ? 0 : size) + 1);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(out.data()), static_cast<uint32_t>(size), XDR_ENCODE);
  EXPECT_TRUE(F(&x, object));
  out.resize(xdr_getpos(&x));
  return out;
}

// Decodes a reply; answers the accept status (-1 for a reply that does not decode). On
// success the results are decoded into *results with proc.
int32_t DecodeReplyWith(const Bytes& reply, xdrproc_t proc, void* results) {
  // As in MemGetArgs, the copy gets one spare byte so that an empty reply still has an address,
  // while the stream length stays the reply's own.
  Bytes copy = reply;
  copy.push_back(0);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(copy.data()), static_cast<uint32_t>(reply.size()),
                XDR_DECODE);
  rpc_msg m;
  // The place and routine for the results must be set before xdr_replymsg runs, because it decodes
  // the results itself when the accept status is SUCCESS. For another status *results stays
  // untouched.
  m.rm_reply.rp_acpt.ar_results.where = results;
  m.rm_reply.rp_acpt.ar_results.proc = proc;
  // A null base makes the decoder allocate room for the verifier's bytes if there are any, and the
  // xdr_free below gives that room back.
  m.rm_reply.rp_acpt.ar_verf.oa_base = nullptr;
  if (!xdr_replymsg(&x, &m)) return -1;
  xdr_free(XdrProc<xdr_opaque_auth>, &m.rm_reply.rp_acpt.ar_verf);
  if (m.rm_reply.rp_stat != MSG_ACCEPTED) return -1;
  return m.rm_reply.rp_acpt.ar_stat;
}

template <auto F, typename T>
int32_t DecodeReply(const Bytes& reply, T* results) {
  return DecodeReplyWith(reply, XdrProc<F>, results);
}

// The accept status of a reply, results skipped.
int32_t ReplyStatus(const Bytes& reply) {
  // xdr_void reads no bytes, so the status of a reply can be asked for without knowing the
  // procedure's result record. Whatever follows the status is left undecoded, which suits the
  // tests that look at refusals.
  int32_t unused = 0;
  Bytes copy = reply;
  copy.push_back(0);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(copy.data()), static_cast<uint32_t>(reply.size()),
                XDR_DECODE);
  rpc_msg m;
  m.rm_reply.rp_acpt.ar_results.where = &unused;
  m.rm_reply.rp_acpt.ar_results.proc = xdr_void;
  if (!xdr_replymsg(&x, &m)) return -1;
  xdr_free(XdrProc<xdr_opaque_auth>, &m.rm_reply.rp_acpt.ar_verf);
  return m.rm_reply.rp_acpt.ar_stat;
}

// --- slots 36 and 37 for the test table (the cursor layer's in the product) ----------------

struct SlotLog {
  // What slots 36 and 37 were called with. These two stand outside the fake driver and its call
  // list, so the tests read their counts and values here; SetUp puts a fresh record in place for
  // each test.
  int extendedFetch = 0;
  int setPos = 0;
  Handle handle = 0;
  int32_t position = 0;
  int32_t row = 0;
  uint16_t operation = 0, lock = 0, columnCount = 0;
  bool valuesGiven = false;
  std::vector<uint16_t> columns;
} g_slots;

ErrorCode TestExtendedFetch(CursorHandle cursor, FetchBlock** block, int32_t position,
                            int32_t* fetched, int32_t* count) {
  // The count and values are noted before the checks, so a call that is refused for carrying an
  // old block is seen as well.
  ++g_slots.extendedFetch;
  g_slots.handle = cursor;
  g_slots.position = position;
  if (*block) return ERR_S1000;  // the dispatcher must start without one
  // The block has room for 2 rows but gets 1, so the table's row can tell the block's row count
  // (2), the rows fetched (1) and the total count (9) apart in the decoded reply.
  ErrorCode rc = FB_Create(block, 2);
  if (rc) return rc;
  ColumnDescriptor d{};
  d.storageType = CT_INTEGER;
  if (RS_FromColDescs(&d, 1, 1, (*block)->rows)) return ERR_S1001;
  (*block)->rows->rowCount = 1;
  RS_SetInt((*block)->rows, 0, 0, 41);
  (*block)->statuses[0] = 0;
  *fetched = 1;
  *count = 9;
  return ERR_SUCCESS;
}

ErrorCode TestSetPos(CursorHandle cursor, int32_t row, uint16_t operation, uint16_t lock,
                     uint16_t** statuses, uint16_t* statusCount, RowSet* values, uint16_t* columns,
                     uint16_t columnCount) {
  ++g_slots.setPos;
  g_slots.handle = cursor;
  g_slots.row = row;
  g_slots.operation = operation;
  g_slots.lock = lock;
  g_slots.columnCount = columnCount;
  g_slots.valuesGiven = values != nullptr;
  // The numbers are copied while the array still exists, since it is freed two lines further down.
  // With no columns the range is empty and a null pointer does no harm.
  g_slots.columns.assign(columns, columns + columnCount);
  RS_Destroy(values);  // the callee owns both on every path
  ut_Free(columns);
  *statuses = static_cast<uint16_t*>(ut_TryCalloc(2, sizeof(uint16_t)));
  if (!*statuses) return ERR_S1001;
  (*statuses)[0] = 0;
  (*statuses)[1] = 2;
  *statusCount = 2;
  return ERR_SUCCESS;
}

// Connect failures with a chosen message list (GetErrors of the environment).
std::vector<std::optional<std::string>> g_pendingTexts;
// Off, TestGetErrors passes each call on to the fake's own routine; on, it answers g_pendingTexts
// whatever the handle. Calls go through here for the whole test, so a test can switch in the
// middle.
bool g_overrideErrors = false;
ErrorCode (*g_fakeGetErrors)(Handle, MessageList*) = nullptr;

ErrorCode TestGetErrors(Handle handle, MessageList* out) {
  if (!g_overrideErrors) return g_fakeGetErrors(handle, out);
  *out = MessageList{};
  // An empty list leaves the cleared MessageList as it is, with count 0 and a null text array,
  // which is the "no pending message" case of the connect test.
  if (g_pendingTexts.empty()) return ERR_SUCCESS;
  out->count = static_cast<int32_t>(g_pendingTexts.size());
  out->nativeCode = 1017;
  // The array is zeroed, and an entry without text is simply skipped in the loop below, so it
  // reaches the dispatcher as a null pointer inside a counted list. That is how the null entries
  // of the connect cases are made.
  out->texts = static_cast<char**>(ut_TryCalloc(g_pendingTexts.size(), sizeof(char*)));
  for (size_t i = 0; i < g_pendingTexts.size(); ++i)
    if (g_pendingTexts[i]) out->texts[i] = ut_TryStrDup(g_pendingTexts[i]->c_str());
  return ERR_SUCCESS;
}

// A copy of the fake's table that the engine reads through a pointer: a slot changed or set to
// null after DRV_InitEngine takes effect at the next call, and the fake's own table stays whole.
// SetUp copies it afresh, so such a change ends with its test.
DriverOps g_ops;

class Dispatcher : public ::testing::Test {
 public:
  // Runs before each test and rebuilds what outlives one: the fake's state, the slot log, the
  // driver table and the agent's bindings are all static to the process.
  void SetUp() override {
    fake_Reset();
    g_slots = SlotLog{};
    g_overrideErrors = false;
    g_pendingTexts.clear();
    g_ops = *fake_Ops();
    // Saved before the slot is replaced. Taken afterwards, it would be TestGetErrors itself, which
    // would then call itself without end.
    g_fakeGetErrors = g_ops.GetErrors;
    g_ops.GetErrors = TestGetErrors;
    g_ops.ExtendedFetch = TestExtendedFetch;
    g_ops.SetPos = TestSetPos;
    ASSERT_EQ(DRV_InitEngine(&engine_, &g_ops), ERR_SUCCESS);
    agent_SetEngine(&engine_);
    // The broker's calls come over UDP from a real socket of this user on loopback, to the
    // transport's own real socket: the sender is looked up in the kernel's socket table.
    uint16_t senderPort = 0, ownPort = 0;
    // Both sockets stay open for the whole test. The refusal rule looks up the sender's port in
    // the kernel's table, and a closed socket would no longer be found there.
    senderSock_ = BoundLoopbackUdp(&senderPort);
    local_.xprt.xp_sock = BoundLoopbackUdp(&ownPort);
    SetPeer(&local_, NET_UDP, "127.0.0.1", senderPort);
    SetPeer(&tcp_, NET_TCP, "127.0.0.1");
    // An address from a block reserved for documentation, so it is not one of this host's; this
    // transport shows that UDP alone is not enough.
    SetPeer(&remote_, NET_UDP, "192.0.2.7");
    agent_SetBrokerUid(::geteuid());
    agent_ForgetBindings();
  }
  void TearDown() override {
    ::close(senderSock_);
    ::close(local_.xprt.xp_sock);
    // The bindings and the results kept by the agent would otherwise be carried into the next
    // test. The engine pointer is cleared because engine_ is a member and ends with the fixture.
    agent_ForgetBindings();
    agent_ReleaseResults();
    fake_Reset();
    agent_SetEngine(nullptr);
  }

  // One call through agent_Dispatch; answers the reply bytes.
  const Bytes& Call(uint32_t proc, const Bytes& args, MemTransport* over = nullptr) {
    // Without another transport the call comes from local_, the one whose sender is a real socket
    // of the broker's user, so procedures 4 to 7 are served by default.
    MemTransport* m = over ? over : &local_;
    m->args = args;
    m->reply.clear();
    SvcRequest rq;
    rq.rq_prog = VTR_PROGRAM;
    rq.rq_vers = AGENT_VERSION;
    rq.rq_proc = proc;
    rq.rq_xprt = &m->xprt;
    // Taken per transport and just before the dispatch, so the check holds for refused calls too:
    // a call that is garbage or not served must still be answered once.
    int before = m->replies;
    agent_Dispatch(&rq, &m->xprt);
    EXPECT_EQ(m->replies, before + 1) << "exactly one reply per call";
    return m->reply;
  }

  // One typed call from start to end: the arguments are encoded, dispatched, and the reply decoded
  // into *result. The answer is the RPC accept status; the server function's own code is in
  // result->code, so tests check both. Decoding allocates behind null pointers, so a record with
  // pointers should come in zeroed, and the caller releases it with xdr_free.
  template <auto ArgF, auto ResF, typename A, typename R>
  int32_t Run(uint32_t proc, A args, R* result, MemTransport* over = nullptr) {
    const Bytes& reply = Call(proc, Encode<ArgF>(&args), over);
    return DecodeReply<ResF>(reply, result);
  }

  // env, connection and cursor through the dispatcher itself.
  void OpenCursor() {
    // Each call of OpenCursor makes a new environment, connection and cursor and overwrites the
    // three members. Earlier ones stay open under their old handles, which the read-ahead tests
    // use to hold two connections at once.
    AllocEnvArgs alloc{const_cast<char*>("opts"), const_cast<char*>("fake")};
    HandleResult env{};
    ASSERT_EQ((Run<xdr_AllocEnvArgs, xdr_HandleResult>(AGENT_ALLOCENV, alloc, &env)), SUCCESS);
    ASSERT_EQ(env.code, 0);
    env_ = env.handle;
    ConnectResult conn{};
    ASSERT_EQ((Run<xdr_ConnectArgs, xdr_ConnectResult>(AGENT_CONNECT, ConnectArgsFor(env_), &conn)),
              SUCCESS);
    ASSERT_EQ(conn.code, 0);
    EXPECT_EQ(conn.message, nullptr);
    // The handle is copied out before the record is freed and used from then on; nothing later
    // refers to the decoded record.
    conn_ = conn.handle;
    xdr_free(XdrProc<xdr_ConnectResult>, &conn);
    // This is the first call on the connection by something other than Connect, so it binds conn_
    // to local_ and the new cursor along with it. Tests that need an unbound connection do the
    // first two steps by hand.
    HandleResult cur{};
    ASSERT_EQ((Run<xdr_HandleArg, xdr_HandleResult>(AGENT_CURSOR, HandleArg{conn_}, &cur)),
              SUCCESS);
    ASSERT_EQ(cur.code, 0);
    cursor_ = cur.handle;
  }

  // The returned record points at params_, so it holds until the next call of this function or the
  // end of the fixture. The casts are needed because the record's fields are plain char pointers;
  // encoding does not write to them.
  ConnectArgs ConnectArgsFor(EnvHandle env) {
    params_ = ConnectParams{};
    params_.host = const_cast<char*>("127.0.0.1");
    params_.database = const_cast<char*>("db");
    params_.dataSource = const_cast<char*>("Default");
    params_.user = const_cast<char*>("scott");
    params_.password = const_cast<char*>("tiger");
    params_.protocol = const_cast<char*>("tcp");
    return ConnectArgs{env, &params_};
  }

  DbEngine engine_{};
  int senderSock_ = -1;
  MemTransport local_, tcp_, remote_;
  ConnectParams params_{};
  Handle env_ = 0, conn_ = 0, cursor_ = 0;
};

// --- the table: one row per procedure -------------------------------------------------------

struct Row {
  // One row describes a whole call and what must come of it. The functions take the fixture when
  // they run, so a table built once follows the handles of a later OpenCursor.
  uint32_t proc;
  std::optional<DriverSlot> slot;  // the fake's slot expected (none for 26, 27)
  std::function<Bytes(Dispatcher*)> args;
  // Decodes the reply's results, checks them, answers the code (or -1000 on failure).
  std::function<int32_t(const Bytes&)> result;
  // Compared with the handle the driver slot saw, which shows that the dispatcher passed the right
  // kind of handle: the environment's, the connection's or the cursor's.
  std::function<Handle(Dispatcher*)> handle;  // handle the slot must see
  std::function<void(const FakeCall&)> check;
};

// Builds the checker for one result type. A served call answers the record's code; a refused one
// is moved below -1000 so that it can't be mistaken for a driver code, for example garbage
// arguments (accept status 4) gives -1004. The extra check runs on decoded results, before they
// are freed.
template <auto F, typename T>
std::function<int32_t(const Bytes&)> Result(std::function<void(const T&)> check = nullptr) {
  return [check](const Bytes& reply) {
    T r{};
    int32_t status = DecodeReply<F>(reply, &r);
    int32_t code = status == SUCCESS ? r.code : -1000 - status;
    if (status == SUCCESS && check) check(r);
    xdr_free(XdrProc<F>, &r);
    return code;
  };
}

// The record is made and encoded in one go each time the row is used. Anything it points at has to
// outlive the inner function's return, which is why the rows below keep their names, bindings and
// catalog records in static storage.
template <auto F, typename T>
std::function<Bytes(Dispatcher*)> Args(std::function<T(Dispatcher*)> make) {
  return [make](Dispatcher* d) {
    T a = make(d);
    return Encode<F>(&a);
  };
}

Handle EnvOf(Dispatcher* d) {
  return d->env_;
}
Handle ConnOf(Dispatcher* d) {
  return d->conn_;
}
Handle CurOf(Dispatcher* d) {
  return d->cursor_;
}

// Arrays rather than literals, since the records take a char pointer that is not const. kSql is
// also the key under which the tests script the fake's result.
char kSql[] = "SELECT a, b FROM t";
char kQ[] = "q";
char kO[] = "o";
char kN[] = "n";
char kP[] = "p";

// The order of the rows matters to the test that runs them in a row on one cursor. The name is set
// before it is read, Prepare and Execute come before the describes and the fetch, and FreeCursor,
// Disconnect and FreeEnv come last because nothing works on their handles afterwards. Procedures 4
// and 6 have no row; OpenCursor makes those calls.
std::vector<Row> Table() {
  std::vector<Row> t;
  auto cur = [](Dispatcher* d) { return HandleArg{CurOf(d)}; };
  auto conn = [](Dispatcher* d) { return HandleArg{ConnOf(d)}; };
  t.push_back({AGENT_GETINFO, DriverSlot::GetInfo,
               Args<xdr_HandleLong, HandleLong>([](Dispatcher* d) {
                 return HandleLong{ConnOf(d), static_cast<int32_t>(INFO_OPT_AUTOCOMMIT)};
               }),
               Result<xdr_InfoResult, InfoResult>([](const InfoResult& r) {
                 EXPECT_EQ(r.value.kind, IV_INT);
                 EXPECT_EQ(r.value.integer, 1);
               }),
               ConnOf, [](const FakeCall& c) { EXPECT_EQ(c.value, INFO_OPT_AUTOCOMMIT); }});
  // Sends the integer 0 for an option that the row before read as 1, and the fake records the
  // value as text, hence the check for "0".
  t.push_back({AGENT_SETOPTION, DriverSlot::SetOption,
               Args<xdr_SetOptionArgs, SetOptionArgs>([](Dispatcher* d) {
                 return SetOptionArgs{ConnOf(d), INFO_OPT_AUTOCOMMIT, {IV_INT, nullptr, 0}};
               }),
               Result<xdr_Int32Result, Int32Result>(), ConnOf,
               [](const FakeCall& c) { EXPECT_EQ(c.text, "0"); }});
  t.push_back({AGENT_GETERRORS, DriverSlot::GetErrors, Args<xdr_HandleArg, HandleArg>(conn),
               Result<xdr_MessagesResult, MessagesResult>(), ConnOf, nullptr});
  // Leaves a second cursor open on the connection on purpose of the check for a handle that is not
  // 0; no row frees it by handle, and it goes when the Disconnect row ends the connection.
  t.push_back({AGENT_CURSOR, DriverSlot::Cursor, Args<xdr_HandleArg, HandleArg>(conn),
               Result<xdr_HandleResult, HandleResult>(
                   [](const HandleResult& r) { EXPECT_NE(r.handle, 0u); }),
               ConnOf, nullptr});
  t.push_back({AGENT_SETCURSORNAME, DriverSlot::SetCursorName,
               Args<xdr_HandleText, HandleText>([](Dispatcher* d) {
                 static char name[] = "C1";
                 return HandleText{CurOf(d), name};
               }),
               Result<xdr_Int32Result, Int32Result>(), CurOf,
               [](const FakeCall& c) { EXPECT_EQ(c.text, "C1"); }});
  t.push_back(
      {AGENT_GETCURSORNAME, DriverSlot::GetCursorName, Args<xdr_HandleArg, HandleArg>(cur),
       Result<xdr_TextResult, TextResult>([](const TextResult& r) { EXPECT_STREQ(r.text, "C1"); }),
       CurOf, nullptr});
  t.push_back({AGENT_PREPARE, DriverSlot::Prepare,
               Args<xdr_HandleText, HandleText>([](Dispatcher* d) {
                 return HandleText{CurOf(d), kSql};
               }),
               Result<xdr_Int32Result, Int32Result>(), CurOf,
               [](const FakeCall& c) { EXPECT_EQ(c.text, kSql); }});
  t.push_back({AGENT_SETPARAMS, DriverSlot::SetParams,
               Args<xdr_ParamsArgs, ParamsArgs>([](Dispatcher* d) {
                 return ParamsArgs{CurOf(d), nullptr};
               }),
               Result<xdr_Int32Result, Int32Result>(), CurOf, nullptr});
  t.push_back({AGENT_BINDPARAMS, DriverSlot::BindParams,
               Args<xdr_BindParamsArgs, BindParamsArgs>([](Dispatcher* d) {
                 // The two bindings differ in type and direction, and the fake records how many
                 // arrived, which is what the row checks.
                 static ParamBinding b[2] = {{12, 1, 10, 0, PB_INPUT}, {4, 4, 10, 0, PB_OUTPUT}};
                 return BindParamsArgs{CurOf(d), 2, b};
               }),
               Result<xdr_Int32Result, Int32Result>(), CurOf,
               [](const FakeCall& c) { EXPECT_EQ(c.value, 2); }});
  t.push_back({AGENT_EXECUTE, DriverSlot::Execute, Args<xdr_HandleArg, HandleArg>(cur),
               Result<xdr_Int32Result, Int32Result>(), CurOf, nullptr});
  t.push_back({AGENT_RESERVED, DriverSlot::Reserved,
               Args<xdr_HandleShorts, HandleShorts>([](Dispatcher* d) {
                 return HandleShorts{CurOf(d), 1, 2};
               }),
               Result<xdr_ShortResult, ShortResult>(), CurOf, nullptr});
  t.push_back({AGENT_DESCRIBECOLUMNS, DriverSlot::DescribeColumns,
               Args<xdr_HandleArg, HandleArg>(cur),
               Result<xdr_DescribeResult, DescribeResult>([](const DescribeResult& r) {
                 ASSERT_EQ(r.count, 2u);
                 EXPECT_STREQ(r.descriptors[0].name, "A");
                 EXPECT_STREQ(r.descriptors[1].name, "B");
               }),
               CurOf, nullptr});
  t.push_back({AGENT_DESCRIBEPARAMS, DriverSlot::DescribeParams,
               Args<xdr_HandleArg, HandleArg>(cur), Result<xdr_DescribeResult, DescribeResult>(),
               CurOf, nullptr});
  t.push_back(
      {AGENT_NATIVESQL, DriverSlot::NativeSql, Args<xdr_HandleText, HandleText>([](Dispatcher* d) {
         return HandleText{ConnOf(d), kSql};
       }),
       Result<xdr_TextResult, TextResult>([](const TextResult& r) { EXPECT_STREQ(r.text, kSql); }),
       ConnOf, nullptr});
  // Asks for 10 rows of a result that has 2. The driver must see the 10 and the reply must carry
  // the 2, the second with a null in its text column, so the size asked for and the null mark are
  // both followed through.
  t.push_back({AGENT_FETCH, DriverSlot::Fetch,
               Args<xdr_HandleShort, HandleShort>([](Dispatcher* d) {
                 return HandleShort{CurOf(d), 10};
               }),
               Result<xdr_FetchResult, FetchResult>([](const FetchResult& r) {
                 ASSERT_EQ(r.rows.rowCount, 2);
                 int64_t v = 0;
                 EXPECT_TRUE(RS_GetInt(&r.rows, 1, 0, &v));
                 EXPECT_EQ(v, 2);
                 EXPECT_TRUE(RS_IsNull(&r.rows, 1, 1));
               }),
               CurOf, [](const FakeCall& c) { EXPECT_EQ(c.value, 10); }});
  t.push_back({AGENT_MORERESULTS, DriverSlot::MoreResults, Args<xdr_HandleArg, HandleArg>(cur),
               Result<xdr_Int32Result, Int32Result>(), CurOf, nullptr});
  // A negative position shows that the value keeps its sign on the way. There is no slot of the
  // fake to compare, so the checks look at g_slots and at the block TestExtendedFetch built.
  t.push_back({AGENT_EXTENDEDFETCH, std::nullopt,
               Args<xdr_HandleLong, HandleLong>([](Dispatcher* d) {
                 return HandleLong{CurOf(d), -3};
               }),
               Result<xdr_ExtFetchResult, ExtFetchResult>([](const ExtFetchResult& r) {
                 EXPECT_EQ(g_slots.extendedFetch, 1);
                 EXPECT_EQ(g_slots.position, -3);
                 ASSERT_NE(r.block, nullptr);
                 EXPECT_EQ(r.block->rowCount, 2u);
                 EXPECT_EQ(r.block->statuses[1], 3);
                 EXPECT_EQ(r.rowsFetched, 1);
                 EXPECT_EQ(r.rowCount, 9);
               }),
               CurOf, nullptr});
  // Row 1, operation 2 and lock 1, no values and two column numbers: operation and lock differ so
  // that a swap of the two would be noticed.
  t.push_back({AGENT_SETPOS, std::nullopt, Args<xdr_SetPosArgs, SetPosArgs>([](Dispatcher* d) {
                 static uint16_t columns[2] = {1, 2};
                 return SetPosArgs{CurOf(d), 1, 2, 1, nullptr, 2, columns};
               }),
               Result<xdr_RowStatusResult, RowStatusResult>([](const RowStatusResult& r) {
                 EXPECT_EQ(g_slots.setPos, 1);
                 EXPECT_EQ(g_slots.row, 1);
                 EXPECT_EQ(g_slots.operation, 2);
                 EXPECT_EQ(g_slots.lock, 1);
                 EXPECT_EQ(g_slots.columns, (std::vector<uint16_t>{1, 2}));
                 ASSERT_EQ(r.count, 2u);
                 EXPECT_EQ(r.statuses[1], 2);
               }),
               CurOf, nullptr});
  auto cat4 = Args<xdr_Catalog4Args, Catalog4Args>([](Dispatcher* d) {
    static CatalogArgs4 a{kQ, kO, kN, kP};
    return Catalog4Args{CurOf(d), &a};
  });
  auto cat3 = Args<xdr_Catalog3Args, Catalog3Args>([](Dispatcher* d) {
    static CatalogArgs3 a{kQ, kO, kN};
    return Catalog3Args{CurOf(d), &a};
  });
  auto int32 = Result<xdr_Int32Result, Int32Result>();
  // The wanted text is copied into the returned function, since that runs long after this one has
  // ended. It looks for a part of what the fake recorded, so the fake may add more around the
  // joined names.
  auto texts = [](const char* want) {
    std::string w = want;
    return [w](const FakeCall& c) { EXPECT_NE(c.text.find(w), std::string::npos) << c.text; };
  };
  t.push_back({AGENT_DDCOLUMNPRIVILEGES, DriverSlot::DDColumnPrivileges, cat4, int32, CurOf,
               texts("q|o|n|p")});
  t.push_back({AGENT_DDCOLUMNS, DriverSlot::DDColumns, cat4, int32, CurOf, texts("q|o|n|p")});
  t.push_back({AGENT_DDFOREIGNKEYS, DriverSlot::DDForeignKeys,
               Args<xdr_Catalog6Args, Catalog6Args>([](Dispatcher* d) {
                 static CatalogArgs6 a{kQ, kO, kN, kQ, kO, kP};
                 return Catalog6Args{CurOf(d), &a};
               }),
               int32, CurOf, texts("q|o|n|q|o|p")});
  t.push_back({AGENT_DDPRIMARYKEYS, DriverSlot::DDPrimaryKeys, cat3, int32, CurOf, texts("q|o|n")});
  t.push_back({AGENT_DDPROCEDURECOLUMNS, DriverSlot::DDProcedureColumns, cat4, int32, CurOf,
               texts("q|o|n|p")});
  t.push_back({AGENT_DDPROCEDURES, DriverSlot::DDProcedures, cat3, int32, CurOf, texts("q|o|n")});
  t.push_back({AGENT_DDSPECIALCOLUMNS, DriverSlot::DDSpecialColumns,
               Args<xdr_SpecialColumnsArgsPtr, SpecialColumnsArgsPtr>([](Dispatcher* d) {
                 static SpecialColumnsArgs a{kQ, kO, kN, 1, 0, 1};
                 return SpecialColumnsArgsPtr{CurOf(d), &a};
               }),
               int32, CurOf, texts("q|o|n")});
  t.push_back({AGENT_DDSTATISTICS, DriverSlot::DDStatistics,
               Args<xdr_StatisticsArgsPtr, StatisticsArgsPtr>([](Dispatcher* d) {
                 static StatisticsArgs a{kQ, kO, kN, 0, 1};
                 return StatisticsArgsPtr{CurOf(d), &a};
               }),
               int32, CurOf, texts("q|o|n")});
  t.push_back(
      {AGENT_DDTABLEPRIVILEGES, DriverSlot::DDTablePrivileges, cat3, int32, CurOf, texts("q|o|n")});
  // Sends no argument record at all: the optional pointer is null, which covers the absent case
  // beside the full records of the other catalog rows.
  t.push_back({AGENT_DDTABLES, DriverSlot::DDTables,
               Args<xdr_Catalog4Args, Catalog4Args>([](Dispatcher* d) {
                 return Catalog4Args{CurOf(d), nullptr};
               }),
               int32, CurOf, nullptr});
  t.push_back({AGENT_DDTYPEINFO, DriverSlot::DDTypeInfo,
               Args<xdr_TypeInfoArgs, TypeInfoArgs>([](Dispatcher* d) {
                 return TypeInfoArgs{CurOf(d), -7};
               }),
               int32, CurOf, [](const FakeCall& c) { EXPECT_EQ(c.value, -7); }});
  t.push_back({AGENT_CLOSECURSOR, DriverSlot::CloseCursor, Args<xdr_HandleArg, HandleArg>(cur),
               int32, CurOf, nullptr});
  t.push_back({AGENT_GETOPTABLE, DriverSlot::GetOpTable,
               Args<xdr_HandleShort, HandleShort>([](Dispatcher* d) {
                 return HandleShort{ConnOf(d), 1};
               }),
               Result<xdr_OpTableResult, OpTableResult>([](const OpTableResult& r) {
                 ASSERT_NE(r.table, nullptr);
                 EXPECT_EQ(r.table->kind, 1);
                 EXPECT_GT(r.table->count, 0u);
               }),
               ConnOf, [](const FakeCall& c) { EXPECT_EQ(c.value, 1); }});
  t.push_back({AGENT_COMMIT, DriverSlot::Commit, Args<xdr_HandleArg, HandleArg>(conn), int32,
               ConnOf, nullptr});
  t.push_back({AGENT_ROLLBACK, DriverSlot::Rollback, Args<xdr_HandleArg, HandleArg>(conn), int32,
               ConnOf, nullptr});
  // The endings go from the inside out: the cursor, then its connection, then the environment. In
  // another order the later rows would name handles that are already gone.
  t.push_back({AGENT_FREECURSOR, DriverSlot::FreeCursor, Args<xdr_HandleArg, HandleArg>(cur), int32,
               CurOf, nullptr});
  t.push_back({AGENT_DISCONNECT, DriverSlot::Disconnect, Args<xdr_HandleArg, HandleArg>(conn),
               int32, ConnOf, nullptr});
  t.push_back({AGENT_FREEENV, DriverSlot::FreeEnv,
               Args<xdr_HandleArg, HandleArg>([](Dispatcher* d) { return HandleArg{EnvOf(d)}; }),
               int32, EnvOf, nullptr});
  return t;
}

// Walks the table over one set of handles and checks the path of each call: the slot the driver
// was entered by, the handle it saw, and that the code in the reply is the one the driver gave.
TEST_F(Dispatcher, EveryProcedureReachesItsSlotWithItsValues) {
  fake_ScriptResult(kSql, {{fake_Column("A", CT_INTEGER), fake_Column("B", CT_CSTRING, 20)},
                           {{"1", "one"}, {"2", std::nullopt}}});
  OpenCursor();  // procedures 4, 6 and 8
  auto calls = fake_Calls();
  // Opening a cursor takes exactly three driver calls here, in the order of the procedures, and
  // each is given the handle the one before answered.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, DriverSlot::AllocEnv);
  EXPECT_EQ(calls[1].slot, DriverSlot::Connect);
  EXPECT_EQ(calls[1].text, "scott@db");
  EXPECT_EQ(calls[1].handle, env_);
  EXPECT_EQ(calls[2].slot, DriverSlot::Cursor);
  EXPECT_EQ(calls[2].handle, conn_);
  auto last = fake_LastConnect();
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->passwordGiven);
  EXPECT_EQ(last->dataSource, "Default");

  // Starts with the two procedures OpenCursor has covered, since they have no row. Counting
  // procedure 8 here as well would put it in the list twice and break the comparison at the end.
  std::vector<uint32_t> seen = {AGENT_ALLOCENV, AGENT_CONNECT};  // 8 is in the table too
  for (const Row& row : Table()) {
    SCOPED_TRACE("procedure " + std::to_string(row.proc));
    seen.push_back(row.proc);
    // Cleared for each row so that the first recorded call belongs to this procedure.
    fake_ClearCalls();
    const Bytes& reply = Call(row.proc, row.args(this));
    int32_t code = row.result(reply);
    ASSERT_GT(code, -1000) << "reply status " << (-1000 - code);
    auto made = fake_Calls();
    if (row.slot) {
      ASSERT_FALSE(made.empty());
      // The slot called first is the procedure's (a driver may call others behind it).
      EXPECT_EQ(made.front().slot, *row.slot);
      EXPECT_EQ(made.front().handle, row.handle(this));
      EXPECT_EQ(made.front().answer, code);
      if (row.check) row.check(made.front());
    } else {
      // The slots of the cursor layer are the test's own, so the fake must have seen nothing, and
      // the handle is taken from their log.
      EXPECT_TRUE(made.empty());
      EXPECT_EQ(g_slots.handle, row.handle(this));
      EXPECT_EQ(code, 0);
    }
  }
  // Sorting and comparing with the numbers agent_Procedure serves finds a missing row as well as a
  // doubled one. The 38 are the numbers 1 to 40 without 28 and 29.
  std::sort(seen.begin(), seen.end());
  std::vector<uint32_t> all;
  for (uint32_t p = 1; p <= AGENT_MAXPROC; ++p)
    if (agent_Procedure(p)) all.push_back(p);
  EXPECT_EQ(all.size(), 38u);
  EXPECT_EQ(seen, all) << "the table covers every procedure exactly once";
  // With the cursor, connection and environment ended by the last rows, an object still alive
  // would be one that a call had created and lost.
  EXPECT_EQ(fake_LiveObjects(), 0u);
}

// The arguments are a well-formed handle, so the answer comes from the number alone. 41 is the
// first number past the served range, and the largest 32-bit value checks that a lookup by number
// does not run past its table.
TEST_F(Dispatcher, NumbersNotServedAnswerProcedureUnavailable) {
  for (uint32_t proc : {0u, 28u, 29u, 41u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(proc);
    EXPECT_EQ(agent_Procedure(proc), nullptr);
    EXPECT_EQ(ReplyStatus(Call(proc, Bytes{0, 0, 0, 1})), PROC_UNAVAIL);
  }
  EXPECT_TRUE(fake_Calls().empty());
}

TEST_F(Dispatcher, EnvironmentAndConnectProceduresOnlyOverUdpFromThisHost) {
  LogText log;
  AllocEnvArgs alloc{nullptr, nullptr};
  const Bytes args = Encode<xdr_AllocEnvArgs>(&alloc);
  // A handle that was never issued. The record decodes, so the refusals below can't be mistaken
  // for garbage arguments, and nothing real is at stake if one were served.
  const Bytes handleArgs = Bytes{0, 0, 0, 1};
  for (MemTransport* over : {&tcp_, &remote_}) {
    EXPECT_EQ(ReplyStatus(Call(AGENT_ALLOCENV, args, over)), PROC_UNAVAIL);
    EXPECT_EQ(ReplyStatus(Call(AGENT_FREEENV, handleArgs, over)), PROC_UNAVAIL);
    // The handle followed by a zero word, which is an absent parameter record: enough for a
    // complete Connect argument.
    EXPECT_EQ(ReplyStatus(Call(AGENT_CONNECT, Bytes{0, 0, 0, 1, 0, 0, 0, 0}, over)), PROC_UNAVAIL);
    EXPECT_EQ(ReplyStatus(Call(AGENT_DISCONNECT, handleArgs, over)), PROC_UNAVAIL);
  }
  EXPECT_TRUE(fake_Calls().empty()) << "no refused call reaches the driver";
  // Other procedures are served over any transport.
  EXPECT_EQ(ReplyStatus(Call(AGENT_COMMIT, handleArgs, &tcp_)), SUCCESS);
  HandleResult env{};
  EXPECT_EQ((Run<xdr_AllocEnvArgs, xdr_HandleResult>(AGENT_ALLOCENV, alloc, &env)), SUCCESS);
  EXPECT_EQ(env.code, 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("RPC_AllocEnv refused"), std::string::npos) << text;
  EXPECT_NE(text.find("192.0.2.7"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING"), std::string::npos) << text;
}

TEST_F(Dispatcher, ConnectProceduresOnlyFromASocketOfTheBrokersUser) {
  LogText log;
  AllocEnvArgs alloc{nullptr, nullptr};
  // The sockets can't change their owner within the test, so the expected uid is moved instead.
  // The address is still local and the transport still UDP, which leaves the owner as the one
  // reason for the refusal.
  agent_SetBrokerUid(::geteuid() + 1);  // our sockets are now another user's
  EXPECT_EQ(ReplyStatus(Call(AGENT_ALLOCENV, Encode<xdr_AllocEnvArgs>(&alloc))), PROC_UNAVAIL);
  EXPECT_EQ(ReplyStatus(Call(AGENT_CONNECT, Bytes{0, 0, 0, 1, 0, 0, 0, 0})), PROC_UNAVAIL);
  // A local address whose port no socket holds is nobody's.
  agent_SetBrokerUid(::geteuid());
  // Copied so that it keeps local_'s own receiving socket; the sender's port is the part that
  // changes, to one where no socket of this test is bound.
  MemTransport gone = local_;
  SetPeer(&gone, NET_UDP, "127.0.0.1", htons(1));
  gone.xprt.xp_p1 = &gone;
  EXPECT_EQ(ReplyStatus(Call(AGENT_ALLOCENV, Encode<xdr_AllocEnvArgs>(&alloc), &gone)),
            PROC_UNAVAIL);
  EXPECT_TRUE(fake_Calls().empty()) << "no refused call reaches the driver";
  const std::string text = log.Text();
  EXPECT_NE(text.find("RPC_AllocEnv refused: only served to the broker"), std::string::npos)
      << text;
  // The socket was found even though its owner was refused, so the warning can name the uid it
  // belongs to.
  EXPECT_NE(text.find("(uid " + std::to_string(::geteuid()) + ")"), std::string::npos) << text;
  // The broker's own socket is served.
  HandleResult env{};
  EXPECT_EQ((Run<xdr_AllocEnvArgs, xdr_HandleResult>(AGENT_ALLOCENV, alloc, &env)), SUCCESS);
  EXPECT_EQ(env.code, 0);
}

TEST_F(Dispatcher, HandlesAreTiedToTheClientThatFirstUsesThem) {
  OpenCursor();  // the connection is bound to local_ by procedure 8, the cursor with it
  LogText log;
  // Over UDP a client is told apart by its address and port together, so another port on the same
  // host is enough to make a stranger of it.
  MemTransport otherUdp = local_;  // the same host, another sender port
  SetPeer(&otherUdp, NET_UDP, "127.0.0.1", htons(1022));
  otherUdp.xprt.xp_p1 = &otherUdp;
  for (MemTransport* intruder : {&tcp_, &otherUdp}) {
    for (Handle h : {conn_, cursor_}) {
      SCOPED_TRACE(h == conn_ ? "connection" : "cursor");
      fake_ClearCalls();
      Int32Result r{};
      ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_COMMIT, HandleArg{h}, &r, intruder)),
                SUCCESS);
      EXPECT_EQ(r.code, ERR_S1009) << "invalid handle";
      auto calls = fake_Calls();
      ASSERT_EQ(calls.size(), 1u);
      // The refused call is not cut short in the dispatcher: the driver is called once with handle
      // 0 in place of the real one, and its usual answer to an invalid handle becomes the reply.
      EXPECT_EQ(calls[0].handle, 0u) << "the driver never sees the other client's handle";
    }
    HandleResult cur{};
    ASSERT_EQ((Run<xdr_HandleArg, xdr_HandleResult>(AGENT_CURSOR, HandleArg{conn_}, &cur, intruder)),
              SUCCESS);
    EXPECT_NE(cur.code, 0);
  }
  EXPECT_NE(log.Text().find("handle of another client's connection"), std::string::npos);
  // The owner is still served, and a cursor it makes is its own too.
  Int32Result r{};
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_COMMIT, HandleArg{conn_}, &r)), SUCCESS);
  EXPECT_EQ(r.code, 0);
  HandleResult second{};
  ASSERT_EQ((Run<xdr_HandleArg, xdr_HandleResult>(AGENT_CURSOR, HandleArg{conn_}, &second)),
            SUCCESS);
  ASSERT_EQ(second.code, 0);
  // The second cursor was never used before this call. It is refused to tcp_ all the same, since
  // it belonged to its maker's client from the moment it was created.
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_FREECURSOR, HandleArg{second.handle}, &r,
                                                 &tcp_)),
            SUCCESS);
  EXPECT_EQ(r.code, ERR_S1009);
}

// Follows a connection through its three stages. Made by the broker it belongs to nobody, the
// first ordinary call gives it to tcp_, and from then on the sender that made it is a stranger for
// everything but Disconnect.
TEST_F(Dispatcher, ConnectionIsBoundByItsClientsFirstCallNotByTheBroker) {
  AllocEnvArgs alloc{const_cast<char*>("opts"), const_cast<char*>("fake")};
  HandleResult env{};
  ASSERT_EQ((Run<xdr_AllocEnvArgs, xdr_HandleResult>(AGENT_ALLOCENV, alloc, &env)), SUCCESS);
  ConnectResult conn{};
  ASSERT_EQ((Run<xdr_ConnectArgs, xdr_ConnectResult>(AGENT_CONNECT, ConnectArgsFor(env.handle),
                                                     &conn)),
            SUCCESS);
  ASSERT_EQ(conn.code, 0);
  const Handle h = conn.handle;
  xdr_free(XdrProc<xdr_ConnectResult>, &conn);
  // Neither AllocEnv nor Connect has marked a client transport. The flag goes up with the first
  // call that binds the connection, as checked again below.
  EXPECT_FALSE(tcp_.xprt.xp_session);
  Int32Result r{};
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_COMMIT, HandleArg{h}, &r, &tcp_)), SUCCESS);
  EXPECT_EQ(r.code, 0) << "the first client call binds it";
  EXPECT_TRUE(tcp_.xprt.xp_session) << "its connection now holds a session";
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_COMMIT, HandleArg{h}, &r)), SUCCESS);
  EXPECT_EQ(r.code, ERR_S1009) << "the broker's sender is another client now";
  // The broker still ends it; the handle is then free of any binding.
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_DISCONNECT, HandleArg{h}, &r)), SUCCESS);
  EXPECT_EQ(r.code, 0);
}

TEST_F(Dispatcher, TruncatedArgumentsAnswerGarbageAndReachNoDriver) {
  OpenCursor();
  fake_ClearCalls();
  // A full, valid argument record per procedure; every shorter prefix must be refused.
  for (const Row& row : Table()) {
    SCOPED_TRACE("procedure " + std::to_string(row.proc));
    Bytes full = row.args(this);
    // Runs from no bytes at all up to one short of the full record. XDR has no shorter form of a
    // record, so each cut must make some field fail, be it a length, a count or the last word.
    for (size_t n = 0; n < full.size(); ++n) {
      Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
      EXPECT_EQ(ReplyStatus(Call(row.proc, prefix)), GARBAGE_ARGS) << n << " bytes";
    }
  }
  EXPECT_TRUE(fake_Calls().empty());
  EXPECT_EQ(g_slots.extendedFetch + g_slots.setPos, 0);
}

TEST_F(Dispatcher, TenThousandMalformedCallsLeakNothing) {
  OpenCursor();
  fake_ClearCalls();
  // Valid heads followed by random bytes: decoders allocate part of a record and fail; the
  // free pass must release it (LeakSanitizer checks at exit).
  std::mt19937 rng(12345);
  // Procedures whose arguments have allocated parts such as texts, row sets, arrays or nested
  // records, so that a failure halfway leaves something behind to free.
  const uint32_t procs[] = {AGENT_SETPARAMS, AGENT_SETPOS,        AGENT_BINDPARAMS,
                            AGENT_DDCOLUMNS, AGENT_DDFOREIGNKEYS, AGENT_SETOPTION,
                            AGENT_PREPARE,   AGENT_CONNECT,       AGENT_ALLOCENV};
  int garbage = 0;
  for (int i = 0; i < 10000; ++i) {
    uint32_t proc = procs[i % (sizeof procs / sizeof procs[0])];
    Bytes args = {0, 0, 0, 1};  // a handle
    // The seed is fixed, so each run makes the same calls. Between 0 and 63 bytes follow the
    // handle.
    size_t extra = rng() % 64;
    for (size_t k = 0; k < extra; ++k) {
      // Mostly small words so that counts and lengths stay plausible.
      args.push_back(rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : 0);
      // Every fourth byte is the low byte of a big-endian word. About one time in three it becomes
      // 1 to 3, which reads as "present" or as a small count and leads the decoder into the nested
      // parts before the bytes run out.
      if (k % 4 == 3 && rng() % 3 == 0) args.back() = static_cast<uint8_t>(1 + rng() % 3);
    }
    int32_t status = ReplyStatus(Call(proc, args));
    ASSERT_TRUE(status == GARBAGE_ARGS || status == SUCCESS) << status;
    garbage += status == GARBAGE_ARGS;
  }
  std::printf("%d of 10000 calls were garbage\n", garbage);
  // Guards the test itself: if nearly all calls decoded, the free pass after a failure would
  // hardly have been exercised.
  EXPECT_GT(garbage, 1000);
}

TEST_F(Dispatcher, GarbageSetParamsWithAPartialRowSetIsFreed) {
  OpenCursor();
  // A row set of 2 long-text columns: the first complete, the second cut short.
  const Bytes args = {0,   0,   0,   1,  0, 0, 0, 1,                           // handle, present
                      0,   0,   0,   2,  0, 0, 0, 1,                           // 2 columns, 1 row
                      0,   0,   0,   15, 0, 0, 0, 8,  0, 0, 0, 0, 0, 0, 0, 3,  // long text "abc"
                      'a', 'b', 'c', 0,  0, 0, 0, 15, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9, 'x'};
  // The second value promises 9 bytes and brings 1, so decoding stops with the first column's
  // "abc" already allocated. The dispatcher must free that part and must not hand the half-built
  // row set to the driver.
  EXPECT_EQ(ReplyStatus(Call(AGENT_SETPARAMS, args)), GARBAGE_ARGS);
  EXPECT_EQ(fake_CallCount(DriverSlot::SetParams), 0u);
}

TEST_F(Dispatcher, SetParamsHandsTheRowSetToTheDriver) {
  OpenCursor();
  ParamsArgs none{cursor_, nullptr};
  Int32Result r{};
  EXPECT_EQ((Run<xdr_ParamsArgs, xdr_Int32Result>(AGENT_SETPARAMS, none, &r)), SUCCESS);
  EXPECT_EQ(fake_CallCount(DriverSlot::SetParams), 1u);
  EXPECT_EQ(fake_CursorParams(cursor_), nullptr) << "a null row set reaches the driver as null";

  RowSet* values = RS_New();
  ColumnDescriptor d{};
  d.storageType = CT_LONGTEXT;
  ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
  values->rowCount = 1;
  RS_SetString(values, 0, 0, "param");
  ParamsArgs some{cursor_, values};
  EXPECT_EQ((Run<xdr_ParamsArgs, xdr_Int32Result>(AGENT_SETPARAMS, some, &r)), SUCCESS);
  // Destroyed before the driver's copy is looked at. What the driver holds was decoded from the
  // encoded bytes and shares nothing with this row set, so the text must still be there.
  RS_Destroy(values);
  const RowSet* held = fake_CursorParams(cursor_);
  ASSERT_NE(held, nullptr) << "the driver keeps the decoded row set (not freed by the pass)";
  RsLongCell c;
  std::memcpy(&c, RS_Cell(held, 0, 0), sizeof c);
  EXPECT_STREQ(c.data, "param");
}

// Each case sends a failing SetParams, something in between, and then two Executes. The first
// shows whether the note of the failure was still there, the second that it works once and does
// not block the cursor for good.
TEST_F(Dispatcher, AnExecuteRightAfterARefusedSetParamsIsNotRun) {
  OpenCursor();
  fake_ScriptResult("SELECT a FROM t", {{fake_Column("A", CT_INTEGER)}, {{"1"}}});
  Int32Result r{};
  ASSERT_EQ((Run<xdr_HandleText, xdr_Int32Result>(
                AGENT_PREPARE, HandleText{cursor_, const_cast<char*>("SELECT a FROM t")}, &r)),
            SUCCESS);
  ASSERT_EQ(r.code, 0);
  const ParamsArgs none{cursor_, nullptr};
  // The cursor's handle, a row set present, and then nothing: refused as garbage.
  const Bytes garbageParams = {static_cast<uint8_t>(cursor_ >> 24), static_cast<uint8_t>(cursor_ >> 16),
                               static_cast<uint8_t>(cursor_ >> 8), static_cast<uint8_t>(cursor_),
                               0, 0, 0, 1, 0, 0};
  // The fourth member says whether the first Execute should reach the driver.
  struct Case {
    const char* name;
    bool garbage;                   // the SetParams cannot be decoded
    std::function<void()> between;  // calls made before the Execute
    bool executes;
  };
  // Scripts the next SetParams of the driver to fail. Used in a case it has to come right before
  // the call it is meant for, as the answer is spent on it.
  const auto scriptRefusal = [] {
    fake_ScriptAnswer(DriverSlot::SetParams, ERR_S1001, "no memory for values", 1);
  };
  // Two things decide the outcome. A GetErrors from the same client is that client's next call and
  // uses up the note, so the Execute runs; a call from another client, even an Execute naming the
  // same cursor, leaves the note alone.
  const std::vector<Case> cases = {
      {"refused, execute follows", false, [] {}, false},
      {"garbage, execute follows", true, [] {}, false},
      {"refused, messages read first", false,
       [&] {
         MessagesResult m{};
         ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_},
                                                          &m)),
                   SUCCESS);
         xdr_free(XdrProc<xdr_MessagesResult>, &m);
       },
       true},
      {"refused, another client's calls meanwhile", false,
       [&] {
         HandleArg h{cursor_};
         Int32Result other{};
         ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, h, &other, &tcp_)),
                   SUCCESS);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ClearCalls();
    ParamsArgs args = none;
    if (c.garbage) {
      // The handle and the "present" word are complete and the row set breaks off after two bytes,
      // so the cursor can still be told from a call that can't be decoded, and the failure is
      // noted for it.
      EXPECT_EQ(ReplyStatus(Call(AGENT_SETPARAMS, garbageParams)), GARBAGE_ARGS);
    } else {
      scriptRefusal();
      ASSERT_EQ((Run<xdr_ParamsArgs, xdr_Int32Result>(AGENT_SETPARAMS, args, &r)), SUCCESS);
      EXPECT_EQ(r.code, ERR_S1001);
    }
    c.between();
    // Taken after the calls in between. The other client's Execute enters the driver with handle 0
    // and would otherwise be counted as this one's.
    const size_t executesBefore = fake_CallCount(DriverSlot::Execute);
    ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{cursor_}, &r)),
              SUCCESS);
    const bool ran = fake_CallCount(DriverSlot::Execute) > executesBefore;
    EXPECT_EQ(ran, c.executes);
    if (!c.executes) {
      // Compared with 0 and not with one code, because the garbage case has no driver answer
      // behind it while the scripted one gives S1001.
      EXPECT_NE(r.code, 0) << "the refused values' code";
    }
    // The refusal is spent: the next Execute runs.
    ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{cursor_}, &r)),
              SUCCESS);
    EXPECT_EQ(r.code, 0);
  }
  // The refused SetParams' message is still the one GetErrors answers after the Execute.
  scriptRefusal();
  ParamsArgs args = none;
  ASSERT_EQ((Run<xdr_ParamsArgs, xdr_Int32Result>(AGENT_SETPARAMS, args, &r)), SUCCESS);
  // The skipped Execute makes no driver call, so it can't replace the message SetParams left
  // there, and the GetErrors below still finds it.
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{cursor_}, &r)), SUCCESS);
  EXPECT_EQ(r.code, ERR_S1001);
  MessagesResult m{};
  ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_}, &m)),
            SUCCESS);
  ASSERT_EQ(m.messages.count, 1u);
  EXPECT_NE(std::string(m.messages.texts[0]).find("no memory for values"), std::string::npos);
  xdr_free(XdrProc<xdr_MessagesResult>, &m);
}

// Callers that hold no handle of the agent leave no note however many they are: each one
// sends a failing leader (an Execute of a handle that does not exist, or of another
// client's cursor, or one that cannot be decoded) and goes. The owner's failed leader is
// noted once, and the note goes with its connection.
TEST_F(Dispatcher, FailedLeadersOfCallersWithoutHandlesLeaveNothingBehind) {
  OpenCursor();
  Int32Result r{};
  // Three bytes are not even a whole handle, so there is no cursor such a failure could be noted
  // for.
  const Bytes truncated = {0, 0, 0};
  for (uint32_t i = 0; i < 3000; ++i) {
    MemTransport peer;
    SetPeer(&peer, i % 2 ? NET_TCP : NET_UDP, "127.0.0.9", htons(static_cast<uint16_t>(2000 + i)));
    // A serial of its own for each round, together with a new port, makes 3000 separate clients
    // out of one address, half over TCP and half over UDP.
    peer.xprt.xp_serial = 1000 + i;
    // Every third caller names the owner's real cursor and the others a handle that was never
    // issued, so both kinds of failure are met many times. Neither may leave a note, or the store
    // would grow with the number of callers.
    const Handle named = i % 3 == 0 ? cursor_ : static_cast<Handle>(0x5EED0000u + i);
    ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{named}, &r, &peer)),
              SUCCESS);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(ReplyStatus(Call(AGENT_SETPARAMS, truncated, &peer)), GARBAGE_ARGS);
  }
  EXPECT_EQ(agent_RefusedNoteCount(), 0u);
  fake_ScriptAnswer(DriverSlot::SetParams, ERR_S1001, "no memory for values", 1);
  ASSERT_EQ((Run<xdr_ParamsArgs, xdr_Int32Result>(AGENT_SETPARAMS, ParamsArgs{cursor_, nullptr},
                                                  &r)),
            SUCCESS);
  EXPECT_EQ(r.code, ERR_S1001);
  // The driver's failure on a cursor bound to the caller is the case that is noted, once per
  // cursor.
  EXPECT_EQ(agent_RefusedNoteCount(), 1u);
  // The broker ends the connection (its own call takes no note): the note goes with it.
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_DISCONNECT, HandleArg{conn_}, &r)),
            SUCCESS);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(agent_RefusedNoteCount(), 0u);
}

// A Cursor call past the statement limit, or one that would leave the agent's other
// connections short of descriptors, answers S1001 without the driver, and the connection's
// next GetErrors says which bound it met (then the driver's messages again).
TEST_F(Dispatcher, StatementRefusalsAnswerTheirOwnText) {
  // OpenCursor has made one cursor already, which counts toward the bounds checked below.
  OpenCursor();
  auto cursorCall = [&] {
    HandleResult cur{};
    EXPECT_EQ((Run<xdr_HandleArg, xdr_HandleResult>(AGENT_CURSOR, HandleArg{conn_}, &cur)),
              SUCCESS);
    return cur.code;
  };
  auto errors = [&] {
    MessagesResult m{};
    EXPECT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{conn_}, &m)),
              SUCCESS);
    std::string text = m.messages.count > 0 && m.messages.texts[0] ? m.messages.texts[0] : "";
    xdr_free(XdrProc<xdr_MessagesResult>, &m);
    return text;
  };
  // With one cursor open, two more reach the limit of 3 and the call after them is refused.
  agent_SetStatementLimit(3);
  EXPECT_EQ(cursorCall(), 0);
  EXPECT_EQ(cursorCall(), 0);
  const size_t cursors = fake_CallCount(DriverSlot::Cursor);
  EXPECT_EQ(cursorCall(), ERR_S1001);
  EXPECT_EQ(fake_CallCount(DriverSlot::Cursor), cursors) << "refused before the driver";
  EXPECT_EQ(errors(),
            "the connection holds 3 statements, the most allowed (maxstatements)"
            "[SQLSTATE:S1001]");
  // The refusal's text is given once and then forgotten, after which GetErrors is the driver's
  // answer again, here without a message.
  EXPECT_EQ(errors(), "") << "the text is handed out once";
  agent_SetStatementLimit(0);
  // Descriptors: the soft limit set so that 60 are left (the reserve is 64); the check
  // begins once the agent holds 64 handles.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const long open = os_OpenDescriptors();
  ASSERT_GT(open, 0);
  rlimit low = saved;
  // The new soft limit lies 60 above what is open now, which is under the reserve of 64. Just the
  // soft limit is lowered, so it can be raised again without privileges.
  low.rlim_cur = static_cast<rlim_t>(open + 60);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Counts the connection's cursors, three from the first half. The loop stops at 200 so that a
  // bound that never bites ends in a failed check and not in an endless run.
  int made = 3;
  ErrorCode code = ERR_SUCCESS;
  while (made < 200 && (code = cursorCall()) == ERR_SUCCESS) ++made;
  // Put back before anything is checked, because a failing ASSERT leaves the function and the rest
  // of the process would go on with the low limit.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(code, ERR_S1001);
  // The check starts at 64 handles. One of them is the connection, so 63 cursors are made and the
  // next is refused.
  EXPECT_EQ(made, kAgentDescriptorReserve - 1) << "the connection and its cursors";
  const std::string text = errors();
  EXPECT_NE(text.find("no descriptor left for another statement: the agent keeps its last 60 of"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[SQLSTATE:S1001]"), std::string::npos) << text;
}

// An Execute sent with the first Fetch of its result: when it does not answer 0 (fails or
// warns) the Fetch right behind it is not run - it answers the Execute's code, posts nothing,
// and the Execute's messages stay - while a row-count GetInfo between the two is served;
// after success, after another call, or for a Fetch of no rows the Fetch runs.
TEST_F(Dispatcher, AFetchRightAfterAnExecuteThatDidNotAnswerZeroIsNotRun) {
  OpenCursor();
  fake_ScriptResult("SELECT a FROM t", {{fake_Column("A", CT_INTEGER)}, {{"1"}, {"2"}}});
  Int32Result r{};
  ASSERT_EQ((Run<xdr_HandleText, xdr_Int32Result>(
                AGENT_PREPARE, HandleText{cursor_, const_cast<char*>("SELECT a FROM t")}, &r)),
            SUCCESS);
  // Each case is one Execute, an optional call between, one Fetch, and whether that Fetch should
  // reach the driver.
  struct Case {
    const char* name;
    ErrorCode execute;    // scripted answer of the driver's Execute (0: none scripted)
    bool countBetween;    // a row-count GetInfo between Execute and Fetch
    bool errorsBetween;   // GetErrors between them
    uint16_t rows;        // rows the Fetch asks for
    bool fetches;
  };
  const Case cases[] = {
      {"failed", ERR_S1000, false, false, 5, false},
      {"failed, row count between", ERR_S1000, true, false, 5, false},
      {"warned", ERR_IM902, true, false, 5, false},
      {"failed, messages read first", ERR_S1000, false, true, 5, true},
      {"failed, fetch of no rows", ERR_S1000, false, false, 0, true},
      {"succeeded", ERR_SUCCESS, true, false, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is scripted for the success case: a leftover answer would otherwise wait for the
    // next Execute.
    if (c.execute != ERR_SUCCESS) fake_ScriptAnswer(DriverSlot::Execute, c.execute, "execute note");
    ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{cursor_}, &r)),
              SUCCESS);
    EXPECT_EQ(r.code, c.execute);
    if (c.countBetween) {
      InfoResult info{};
      HandleLong count{cursor_, static_cast<int32_t>(INFO_ROW_COUNT)};
      // Asking for the row count is part of the pair as clients send it, so this call is served
      // and the note of the failed Execute survives it, unlike GetErrors in the other branch.
      ASSERT_EQ((Run<xdr_HandleLong, xdr_InfoResult>(AGENT_GETINFO, count, &info)), SUCCESS);
      xdr_free(XdrProc<xdr_InfoResult>, &info);
    }
    if (c.errorsBetween) {
      MessagesResult m{};
      ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_}, &m)),
                SUCCESS);
      xdr_free(XdrProc<xdr_MessagesResult>, &m);
    }
    // The count is compared before and after, and with a greater-than: a Fetch that runs may be
    // followed by one more that reads ahead.
    const size_t fetchesBefore = fake_CallCount(DriverSlot::Fetch);
    FetchResult f{};
    ASSERT_EQ((Run<xdr_HandleShort, xdr_FetchResult>(AGENT_FETCH, HandleShort{cursor_, c.rows}, &f)),
              SUCCESS);
    EXPECT_EQ(fake_CallCount(DriverSlot::Fetch) > fetchesBefore, c.fetches);
    if (!c.fetches) {
      EXPECT_EQ(f.code, c.execute) << "the Execute's code";
      // A Fetch that is not run answers an empty row set, so nothing of an earlier result can be
      // taken for rows of this one.
      EXPECT_EQ(f.rows.rowCount, 0u);
      MessagesResult m{};
      ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_}, &m)),
                SUCCESS);
      ASSERT_EQ(m.messages.count, 1u) << "the Execute's message, nothing of the Fetch";
      EXPECT_NE(std::string(m.messages.texts[0]).find("execute note"), std::string::npos);
      xdr_free(XdrProc<xdr_MessagesResult>, &m);
    }
    xdr_free(XdrProc<xdr_FetchResult>, &f);
    // Ends the result but leaves the statement prepared, so the next case can execute it again
    // without another Prepare.
    ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_CLOSECURSOR, HandleArg{cursor_}, &r)),
              SUCCESS);
  }
}

// A Prepare sent with the DescribeParams of its markers: when it does not answer 0 the
// describe right behind it is not run - it answers the Prepare's code without descriptors
// and the Prepare's messages stay; after success, or after another call, the describe runs.
TEST_F(Dispatcher, ADescribeParamsRightAfterAPrepareThatDidNotAnswerZeroIsNotRun) {
  OpenCursor();
  struct Case {
    const char* name;
    ErrorCode prepare;   // scripted answer of the driver's Prepare (0: none scripted)
    bool errorsBetween;  // GetErrors between Prepare and DescribeParams
    bool describes;
  };
  // The warning stops the describe just as the error does: what counts is that the Prepare did not
  // answer 0.
  const Case cases[] = {
      {"failed", ERR_S1000, false, false},
      {"warned", ERR_IM902, false, false},
      {"failed, messages read first", ERR_S1000, true, true},
      {"succeeded", ERR_SUCCESS, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare != ERR_SUCCESS) fake_ScriptAnswer(DriverSlot::Prepare, c.prepare, "prepare note");
    Int32Result r{};
    ASSERT_EQ((Run<xdr_HandleText, xdr_Int32Result>(
                  AGENT_PREPARE, HandleText{cursor_, const_cast<char*>("SELECT a FROM t")}, &r)),
              SUCCESS);
    EXPECT_EQ(r.code, c.prepare);
    if (c.errorsBetween) {
      MessagesResult m{};
      ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_}, &m)),
                SUCCESS);
      xdr_free(XdrProc<xdr_MessagesResult>, &m);
    }
    // Taken after the optional GetErrors, right before the call it measures.
    const size_t before = fake_CallCount(DriverSlot::DescribeParams);
    DescribeResult d{};
    ASSERT_EQ((Run<xdr_HandleArg, xdr_DescribeResult>(AGENT_DESCRIBEPARAMS, HandleArg{cursor_}, &d)),
              SUCCESS);
    EXPECT_EQ(fake_CallCount(DriverSlot::DescribeParams) > before, c.describes);
    if (!c.describes) {
      EXPECT_EQ(d.code, c.prepare) << "the Prepare's code";
      EXPECT_EQ(d.count, 0u);
      MessagesResult m{};
      ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_}, &m)),
                SUCCESS);
      ASSERT_EQ(m.messages.count, 1u) << "the Prepare's message, nothing of the describe";
      EXPECT_NE(std::string(m.messages.texts[0]).find("prepare note"), std::string::npos);
      xdr_free(XdrProc<xdr_MessagesResult>, &m);
    }
    xdr_free(XdrProc<xdr_DescribeResult>, &d);
  }
}

// The row of Table() for a procedure.
const Row& RowOf(const std::vector<Row>& table, uint32_t proc) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Row& r) { return r.proc == proc; });
  EXPECT_NE(it, table.end()) << "no row for procedure " << proc;
  // A missing row is reported and then answered with the first one, since dereferencing the end of
  // the table would bring down the whole test program.
  return it == table.end() ? table.front() : *it;
}

// The encoded size of a result record of procedure proc as the reply carries it, and of the
// same record cleared but for its code (the answer of a call that is not run).
struct AnswerSizes {
  // The two defaults differ, so a reply that doesn't decode can never pass for an empty record
  // when the sizes are compared.
  int64_t got = -1;
  int64_t cleared = -2;
};
// Tells whether a reply carries anything besides its code, for a procedure known just by number.
// The reply is decoded with the routine from the procedure table, a second record is cleared and
// given the same code, and both are measured: equal sizes mean that no text, row or descriptor
// came along.
AnswerSizes SizesOf(uint32_t proc, const Bytes& reply) {
  // One piece of storage large enough and aligned for whichever record the routine fills in. The
  // code can be read and set through int32 because it is the first member of each of them.
  union Any {
    Int32Result int32;
    DescribeResult describe;
    FetchResult fetch;
    InfoResult info;
    MessagesResult messages;
    ExtFetchResult extFetch;
    RowStatusResult rowStatus;
    TextResult text;
    ShortResult shortValue;
    OpTableResult opTable;
  };
  const xdrproc_t xres = agent_Procedure(proc)->result;
  Any got;
  // Zeroed so that the decoder finds null pointers and allocates for itself, and so that the
  // xdr_free below meets nothing undefined.
  std::memset(static_cast<void*>(&got), 0, sizeof got);
  AnswerSizes sizes;
  if (DecodeReplyWith(reply, xres, &got) != SUCCESS) return sizes;
  Any cleared;
  std::memset(static_cast<void*>(&cleared), 0, sizeof cleared);
  cleared.int32.code = got.int32.code;
  sizes.got = xdr_Sizeof(xres, &got);
  sizes.cleared = xdr_Sizeof(xres, &cleared);
  // The cleared record owns nothing, so the decoded one is the one to free.
  xdr_free(xres, &got);
  return sizes;
}

// Every pair of the pipelining table through the dispatcher, the leader answering each code
// of a set: the follower right behind it runs exactly when the table says the leader did not
// stop it; one that does not run answers the leader's code in a record holding nothing else,
// and the leader's message is still the one GetErrors answers. A pair's between call, sent
// between the two, is served and keeps the note.
TEST_F(Dispatcher, EveryPipelinedPairAnswersItsFollowerAsThePipeliningTableSays) {
  OpenCursor();
  // Read-ahead would call the driver's Fetch on its own after a reply, which would spoil the call
  // counts and could use up an answer scripted for the leader.
  RA_SetEnabled(false);
  const std::vector<Row> table = Table();
  const ErrorCode codes[] = {ERR_SUCCESS, ERR_S1000, ERR_IM902, ERR_IM906};
  for (const PipePair& pair : kPipePairs) {
    // A follower that is any call: one that neither ends the result nor leads a pair.
    const uint32_t follower =
        pair.follower == kPipeAnyCall ? AGENT_DESCRIBECOLUMNS : pair.follower;
    const Row& lead = RowOf(table, pair.leader);
    const Row& follow = RowOf(table, follower);
    ASSERT_TRUE(lead.slot && follow.slot);
    // A follower is matched to its leader by the cursor, so a pair of rows on different handles
    // would prove nothing about the table.
    ASSERT_EQ(lead.handle(this), follow.handle(this)) << "a pair is on one handle";
    for (const ErrorCode code : codes) {
      SCOPED_TRACE(std::string(agent_Procedure(pair.leader)->name) + " answering " +
                   std::to_string(code) + ", then " + agent_Procedure(follower)->name);
      fake_ScriptResult(kSql, {{fake_Column("A", CT_INTEGER), fake_Column("B", CT_CSTRING, 20)},
                               {{"1", "one"}, {"2", std::nullopt}}});
      Int32Result r{};
      // Prepare and Execute run first so that each leader, a Fetch for instance, has an open
      // result to work on. Both come before the script below, which is meant for the leader alone.
      ASSERT_EQ((Run<xdr_HandleText, xdr_Int32Result>(AGENT_PREPARE, HandleText{cursor_, kSql},
                                                      &r)),
                SUCCESS);
      ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{cursor_}, &r)),
                SUCCESS);
      if (code != ERR_SUCCESS) fake_ScriptAnswer(*lead.slot, code, "leader note");
      const auto codeOf = Result<xdr_Int32Result, Int32Result>();  // the first word of any
      EXPECT_EQ(codeOf(Call(pair.leader, lead.args(this))), code);
      if (pair.between != 0) {
        const Row& between = RowOf(table, pair.between);
        HandleLong item{cursor_, pair.betweenItem};
        ASSERT_EQ(pair.between, static_cast<uint32_t>(AGENT_GETINFO));
        const size_t before = fake_CallCount(*between.slot);
        // This must reach the driver even when the leader has failed. The check on the follower
        // further down then shows that the note outlasted it.
        Call(pair.between, Encode<xdr_HandleLong>(&item));
        EXPECT_EQ(fake_CallCount(*between.slot), before + 1) << "the call between is served";
      }
      // The expectation comes from the same table the dispatcher follows, so a pair added there is
      // covered here without a change.
      const bool stopped = PIPE_Stops(pair, code);
      const size_t before = fake_CallCount(*follow.slot);
      // Copied, because the GetErrors call below writes its reply into the same buffer.
      const Bytes reply = Call(follower, follow.args(this));
      EXPECT_EQ(fake_CallCount(*follow.slot) > before, !stopped);
      if (!stopped) continue;
      EXPECT_EQ(codeOf(reply), code) << "the leader's code";
      const AnswerSizes sizes = SizesOf(follower, reply);
      EXPECT_EQ(sizes.got, sizes.cleared) << "nothing but the code";
      MessagesResult m{};
      ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS,
                                                        HandleArg{follow.handle(this)}, &m)),
                SUCCESS);
      ASSERT_EQ(m.messages.count, 1) << "the leader's message, nothing of the follower";
      EXPECT_NE(std::string(m.messages.texts[0]).find("leader note"), std::string::npos);
      xdr_free(XdrProc<xdr_MessagesResult>, &m);
    }
  }
  RA_SetEnabled(true);
}

TEST_F(Dispatcher, GetInfoAfterAFailedCallAnswersTheEmptyText) {
  OpenCursor();
  fake_SetInfoText(INFO_CURRENT_QUALIFIER, "secret_db");
  InfoResult r{};
  HandleLong good{conn_, static_cast<int32_t>(INFO_CURRENT_QUALIFIER)};
  // Fills the text buffer with a value first. The failing call after it must not bring that value
  // back, which could belong to another caller.
  ASSERT_EQ((Run<xdr_HandleLong, xdr_InfoResult>(AGENT_GETINFO, good, &r)), SUCCESS);
  EXPECT_EQ(r.code, 0);
  EXPECT_STREQ(r.value.text, "secret_db");
  xdr_free(XdrProc<xdr_InfoResult>, &r);

  HandleLong bad{0x7777, static_cast<int32_t>(INFO_CURRENT_QUALIFIER)};
  r = InfoResult{};
  ASSERT_EQ((Run<xdr_HandleLong, xdr_InfoResult>(AGENT_GETINFO, bad, &r)), SUCCESS);
  EXPECT_EQ(r.code, ERR_S1009);
  EXPECT_EQ(r.value.kind, IV_TEXT);
  ASSERT_NE(r.value.text, nullptr);
  EXPECT_STREQ(r.value.text, "") << "no earlier caller's value";
  xdr_free(XdrProc<xdr_InfoResult>, &r);

  // An integer item answers the buffer's first four bytes; kind 0 answers no value.
  HandleLong kindless{conn_, 0x20010001};
  r = InfoResult{};
  // Bits 24 to 27 of an item hold its kind. In 0x20010001 they are 0, so the item has no known
  // type and the reply carries no value.
  ASSERT_EQ((Run<xdr_HandleLong, xdr_InfoResult>(AGENT_GETINFO, kindless, &r)), SUCCESS);
  EXPECT_EQ(r.value.kind, IV_NONE);
}

// Walks along the bound of 65534 characters from both sides. One character more is cut to the
// bound and reported with S1004, so a client never takes a shortened text for the whole.
TEST_F(Dispatcher, LongInfoTextsComeBackWholeOrReportTheCut) {
  OpenCursor();
  constexpr InfoId kKeywords = INFO_OdbcText(89);  // the keyword list: the longest answer
  struct Case {
    size_t length;
    ErrorCode code;
    size_t answered;
  } cases[] = {
      {300, ERR_SUCCESS, 300},      // longer than a short text buffer
      {60000, ERR_SUCCESS, 60000},  // a whole keyword list
      {65534, ERR_SUCCESS, 65534},  // the most one protocol text carries
      {65535, ERR_S1004, 65534},    // one more: cut, and the driver says so
      {100000, ERR_S1004, 65534},
      {5, ERR_SUCCESS, 5},  // a short one afterwards: nothing of the long one left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'k');
    // Puts a letter that moves on at every tenth place, so index 0 is A, 10 is B and 260 is A
    // again. With one repeated character a piece lost or doubled in the middle would go unnoticed
    // as long as the length was right.
    for (size_t i = 0; i < text.size(); i += 10) text[i] = static_cast<char>('A' + i / 10 % 26);
    fake_SetInfoText(kKeywords, text);
    InfoResult r{};
    HandleLong args{conn_, static_cast<int32_t>(kKeywords)};
    const uint64_t cuts = ut_BoundCount("agent.info_buffer_cut");
    ASSERT_EQ((Run<xdr_HandleLong, xdr_InfoResult>(AGENT_GETINFO, args, &r)), SUCCESS);
    EXPECT_EQ(r.code, c.code);
    // The counter is compared as a difference because it runs for the whole process. It goes up by
    // one for a cut text, and not at all in a build where the checks are off.
    EXPECT_EQ(ut_BoundCount("agent.info_buffer_cut") - cuts,
              ut_ChecksOn() && c.code == ERR_S1004 ? 1u : 0u);
    ASSERT_EQ(r.value.kind, IV_TEXT);
    ASSERT_NE(r.value.text, nullptr);
    EXPECT_EQ(std::strlen(r.value.text), c.answered);
    EXPECT_EQ(std::string(r.value.text), text.substr(0, c.answered));
    xdr_free(XdrProc<xdr_InfoResult>, &r);
  }
}

TEST_F(Dispatcher, CursorNameAndNativeSqlBuffersAreClearedBeforeEachCall) {
  OpenCursor();
  char name[] = "MYCURSOR";
  Int32Result set{};
  ASSERT_EQ(
      (Run<xdr_HandleText, xdr_Int32Result>(AGENT_SETCURSORNAME, HandleText{cursor_, name}, &set)),
      SUCCESS);
  TextResult t{};
  ASSERT_EQ((Run<xdr_HandleArg, xdr_TextResult>(AGENT_GETCURSORNAME, HandleArg{cursor_}, &t)),
            SUCCESS);
  EXPECT_STREQ(t.text, "MYCURSOR");
  xdr_free(XdrProc<xdr_TextResult>, &t);
  t = TextResult{};
  // No cursor has this handle, so the driver fails without writing a name. The empty text shows
  // that the buffer was cleared after the call that had put MYCURSOR there.
  ASSERT_EQ((Run<xdr_HandleArg, xdr_TextResult>(AGENT_GETCURSORNAME, HandleArg{0x4242}, &t)),
            SUCCESS);
  EXPECT_NE(t.code, 0);
  EXPECT_STREQ(t.text, "");
  xdr_free(XdrProc<xdr_TextResult>, &t);

  t = TextResult{};
  ASSERT_EQ((Run<xdr_HandleText, xdr_TextResult>(AGENT_NATIVESQL, HandleText{conn_, kSql}, &t)),
            SUCCESS);
  EXPECT_STREQ(t.text, kSql);
  xdr_free(XdrProc<xdr_TextResult>, &t);
  t = TextResult{};
  // The same for the NativeSql buffer: the statement text of the good call before must not come
  // back on the failing one.
  ASSERT_EQ((Run<xdr_HandleText, xdr_TextResult>(AGENT_NATIVESQL, HandleText{0x4242, kSql}, &t)),
            SUCCESS);
  EXPECT_STREQ(t.text, "");
  xdr_free(XdrProc<xdr_TextResult>, &t);
}

TEST_F(Dispatcher, SetOptionOfAKindWithoutValueAnswersIM001WithoutTheDriver) {
  OpenCursor();
  fake_ClearCalls();
  for (uint32_t kind : {0u, 3u, 15u}) {
    SCOPED_TRACE(kind);
    // Takes a valid item, clears its four kind bits and sets others: kind 3 puts 0x03000000 in
    // that place. The rest of the item stays right, so the kind is the one reason for the refusal.
    SetOptionArgs a{
        conn_, (INFO_OPT_AUTOCOMMIT & ~0x0F000000u) | (kind << 24), {IV_INT, nullptr, 1}};
    Int32Result r{};
    ASSERT_EQ((Run<xdr_SetOptionArgs, xdr_Int32Result>(AGENT_SETOPTION, a, &r)), SUCCESS);
    EXPECT_EQ(r.code, ERR_IM001);
  }
  EXPECT_EQ(fake_CallCount(DriverSlot::SetOption), 0u);
  // A text option whose value arrives without text reaches the driver as the empty text.
  SetOptionArgs text{conn_, INFO_CURRENT_QUALIFIER, {IV_NONE, nullptr, 0}};
  Int32Result r{};
  // The kind of the item says text while the value sent has none. The call still goes to the
  // driver, as the count below shows, and is not refused like the kinds above.
  ASSERT_EQ((Run<xdr_SetOptionArgs, xdr_Int32Result>(AGENT_SETOPTION, text, &r)), SUCCESS);
  ASSERT_EQ(fake_CallCount(DriverSlot::SetOption), 1u);
}

struct ConnectCase {
  const char* name;
  // What GetErrors will answer after the failed Connect; an entry without a value becomes a null
  // pointer in the list.
  std::vector<std::optional<std::string>> texts;
  // The joined text the reply should carry, or no value when the reply must have a null message
  // rather than an empty one.
  std::optional<std::string> message;
};

TEST_F(Dispatcher, FailedConnectJoinsThePendingMessages) {
  AllocEnvArgs alloc{nullptr, nullptr};
  HandleResult env{};
  ASSERT_EQ((Run<xdr_AllocEnvArgs, xdr_HandleResult>(AGENT_ALLOCENV, alloc, &env)), SUCCESS);
  const std::string t200(200, 'm');
  // Ten texts of 200 characters with nine newlines make 2009, more than a short text buffer but
  // below the cap, so nothing may be cut.
  std::vector<std::optional<std::string>> many(10, t200);
  const ConnectCase cases[] = {
      {"two messages", {"first", "second"}, "first\nsecond"},
      {"no pending message", {}, std::nullopt},
      {"null entries are skipped", {std::nullopt, "a", std::nullopt, "b"}, "a\nb"},
      {"only null entries", {std::nullopt}, std::nullopt},
      {"ten long texts fit", many,
       [&] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += (i ? "\n" : "") + t200;
         return s;
       }()},
  };
  // From here the messages come from g_pendingTexts. The text "refused" that is scripted with each
  // failure must therefore not appear in the results.
  g_overrideErrors = true;
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_pendingTexts = c.texts;
    fake_ScriptAnswer(DriverSlot::Connect, ERR_S1000, "refused");
    ConnectResult r{};
    ASSERT_EQ(
        (Run<xdr_ConnectArgs, xdr_ConnectResult>(AGENT_CONNECT, ConnectArgsFor(env.handle), &r)),
        SUCCESS);
    EXPECT_EQ(r.code, ERR_S1000);
    if (c.message) {
      ASSERT_NE(r.message, nullptr);
      EXPECT_EQ(std::string(r.message), *c.message);
    } else {
      EXPECT_EQ(r.message, nullptr);
    }
    xdr_free(XdrProc<xdr_ConnectResult>, &r);
  }
  g_overrideErrors = false;
  // Without the override the fake's own message arrives.
  fake_ScriptAnswer(DriverSlot::Connect, ERR_S1000, "bad password");
  ConnectResult r{};
  ASSERT_EQ(
      (Run<xdr_ConnectArgs, xdr_ConnectResult>(AGENT_CONNECT, ConnectArgsFor(env.handle), &r)),
      SUCCESS);
  ASSERT_NE(r.message, nullptr);
  EXPECT_NE(std::string(r.message).find("bad password"), std::string::npos) << r.message;
  xdr_free(XdrProc<xdr_ConnectResult>, &r);
}

TEST(AgentJoinMessages, CapIsAtAMessageBoundary) {
  std::vector<std::string> texts(30, std::string(300, 'x'));
  std::vector<char*> ptrs;
  for (auto& t : texts) ptrs.push_back(t.data());
  MessageList m{0, static_cast<int32_t>(ptrs.size()), ptrs.data()};
  // The joined text is allocated for the caller, who frees it with ut_Free, as is done here once
  // it has been copied.
  char* joined = agent_JoinMessages(m);
  ASSERT_NE(joined, nullptr);
  std::string s = joined;
  ut_Free(joined);
  EXPECT_LE(s.size(), AGENT_CONNECT_MESSAGE_MAX);
  // Thirteen texts take 3900 characters and the twelve newlines between them 12, so 3912. A
  // fourteenth with its newline would make 4213, which is past the cap, and is left out whole.
  EXPECT_EQ(s.size(), 13 * 300 + 12u) << "thirteen whole messages and their newlines";
  EXPECT_EQ(s.back(), 'x');

  std::string huge(10000, 'h');
  char* one[] = {huge.data()};
  MessageList single{0, 1, one};
  joined = agent_JoinMessages(single);
  ASSERT_NE(joined, nullptr);
  // A first message that is longer than the cap has no boundary to stop at. It is cut at the cap,
  // so the user still sees its start.
  EXPECT_EQ(std::strlen(joined), AGENT_CONNECT_MESSAGE_MAX);
  ut_Free(joined);
}

// The server functions keep their results in static records, so each of these repeated calls
// replaces the parts of the one before. The long text column gives the fetched rows allocated
// parts of their own; a part freed too early or not at all shows up under the sanitizers.
TEST_F(Dispatcher, RepeatedResultsReleaseTheirPreviousParts) {
  fake_ScriptResult(kSql, {{fake_Column("A", CT_INTEGER), fake_Column("B", CT_LONGTEXT)},
                           {{"1", "one"}, {"2", "two"}, {"3", std::nullopt}}});
  OpenCursor();
  HandleText prep{cursor_, kSql};
  Int32Result ok{};
  ASSERT_EQ((Run<xdr_HandleText, xdr_Int32Result>(AGENT_PREPARE, prep, &ok)), SUCCESS);
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{cursor_}, &ok)), SUCCESS);
  for (int i = 0; i < 3; ++i) {
    DescribeResult d{};
    ASSERT_EQ(
        (Run<xdr_HandleArg, xdr_DescribeResult>(AGENT_DESCRIBECOLUMNS, HandleArg{cursor_}, &d)),
        SUCCESS);
    EXPECT_EQ(d.count, 2u);
    xdr_free(XdrProc<xdr_DescribeResult>, &d);
  }
  // Two fetches in a row: each answers its own rows.
  int64_t firsts[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    FetchResult f{};
    ASSERT_EQ((Run<xdr_HandleShort, xdr_FetchResult>(AGENT_FETCH, HandleShort{cursor_, 2}, &f)),
              SUCCESS);
    ASSERT_EQ(f.code, 0);
    ASSERT_GE(f.rows.rowCount, 1);
    EXPECT_TRUE(RS_GetInt(&f.rows, 0, 0, &firsts[i]));
    xdr_free(XdrProc<xdr_FetchResult>, &f);
  }
  // Three rows fetched two at a time: the first block starts at row 1 and the second holds just
  // row 3.
  EXPECT_EQ(firsts[0], 1);
  EXPECT_EQ(firsts[1], 3);
  for (int i = 0; i < 3; ++i) {
    ExtFetchResult e{};
    ASSERT_EQ(
        (Run<xdr_HandleLong, xdr_ExtFetchResult>(AGENT_EXTENDEDFETCH, HandleLong{cursor_, 1}, &e)),
        SUCCESS);
    // TestExtendedFetch answers S1000 when it is given a block, so a code of 0 on the second and
    // third round means that the dispatcher had let go of the old one.
    EXPECT_EQ(e.code, 0) << "each call starts without the previous block";
    xdr_free(XdrProc<xdr_ExtFetchResult>, &e);
    RowStatusResult s{};
    SetPosArgs sp{cursor_, 1, 0, 0, nullptr, 0, nullptr};
    ASSERT_EQ((Run<xdr_SetPosArgs, xdr_RowStatusResult>(AGENT_SETPOS, sp, &s)), SUCCESS);
    EXPECT_EQ(s.count, 2u);
    xdr_free(XdrProc<xdr_RowStatusResult>, &s);
  }
}

TEST_F(Dispatcher, NotCapableSlotsAnswer43AndKeepOwnership) {
  OpenCursor();
  // Emptied after the engine was set up, which works because the engine reads the table at each
  // call.
  g_ops.SetPos = nullptr;
  g_ops.ExtendedFetch = nullptr;
  // A values row set and column numbers that no callee takes: the free pass releases them.
  RowSet* values = RS_New();
  ColumnDescriptor d{};
  d.storageType = CT_LONGBINARY;
  ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
  values->rowCount = 1;
  RS_SetBytes(values, 0, 0, "\1\2\3", 3);
  uint16_t cols[1] = {1};
  SetPosArgs sp{cursor_, 1, 0, 0, values, 1, cols};
  RowStatusResult s{};
  ASSERT_EQ((Run<xdr_SetPosArgs, xdr_RowStatusResult>(AGENT_SETPOS, sp, &s)), SUCCESS);
  // With no slot to call, nobody takes over the decoded values and column numbers. They stay with
  // the argument area, whose free pass must release them, while in the served case the callee has
  // done so already.
  EXPECT_EQ(s.code, ERR_S1C00);
  EXPECT_EQ(s.count, 0u);
  RS_Destroy(values);
  ExtFetchResult e{};
  ASSERT_EQ(
      (Run<xdr_HandleLong, xdr_ExtFetchResult>(AGENT_EXTENDEDFETCH, HandleLong{cursor_, 1}, &e)),
      SUCCESS);
  EXPECT_EQ(e.code, ERR_S1C00);
  EXPECT_EQ(e.block, nullptr);
}

// --- read-ahead ---------------------------------------------------------------------------

class ReadAhead : public Dispatcher {
 public:
  // The base must run first, since it resets the fake and would wipe out the settings made here.
  void SetUp() override {
    Dispatcher::SetUp();
    RA_SetEnabled(true);
    // A forward-only, read-only cursor, as the fake driver answers it.
    fake_SetInfo(INFO_StmtOption(SQL_CURSOR_TYPE), SQL_CURSOR_FORWARD_ONLY);
    fake_SetInfo(INFO_StmtOption(SQL_CONCURRENCY), SQL_CONCUR_READ_ONLY);
    // Ten rows whose first column is the row number, so a test can name the rows it expects by
    // their ids. Ten is not a multiple of 3, which gives the fetches of 3 a short last block.
    FakeResult r{{fake_Column("A", CT_INTEGER), fake_Column("B", CT_CSTRING, 20)}, {}};
    for (int i = 1; i <= 10; ++i) r.rows.push_back({std::to_string(i), "v" + std::to_string(i)});
    fake_ScriptResult(kSql, r);
  }
  void TearDown() override {
    // The switch is global to the process and one test turns it off, so it is set back for the
    // tests that follow.
    RA_SetEnabled(true);
    Dispatcher::TearDown();
  }
  // Prepares again each time, so it can be used on a new cursor as well as on one whose result has
  // ended.
  void Execute() {
    Int32Result ok{};
    ASSERT_EQ((Run<xdr_HandleText, xdr_Int32Result>(AGENT_PREPARE, HandleText{cursor_, kSql}, &ok)),
              SUCCESS);
    ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{cursor_}, &ok)),
              SUCCESS);
    ASSERT_EQ(ok.code, 0);
  }
  // One Fetch of n rows: its code and the first column of its rows.
  std::pair<ErrorCode, std::vector<int64_t>> Fetch(uint16_t n) {
    // Copies the ids and the code out before the record is freed. A failed fetch comes back with
    // its code and an empty list.
    FetchResult f{};
    EXPECT_EQ((Run<xdr_HandleShort, xdr_FetchResult>(AGENT_FETCH, HandleShort{cursor_, n}, &f)),
              SUCCESS);
    std::vector<int64_t> ids;
    for (uint16_t r = 0; r < f.rows.rowCount; ++r) {
      int64_t v = 0;
      EXPECT_TRUE(RS_GetInt(&f.rows, r, 0, &v));
      ids.push_back(v);
    }
    ErrorCode code = f.code;
    xdr_free(XdrProc<xdr_FetchResult>, &f);
    return {code, ids};
  }
  using Ids = std::vector<int64_t>;
};

TEST_F(ReadAhead, TheNextBlockIsFetchedAfterTheReplyAndAnsweredFromIt) {
  OpenCursor();
  Execute();
  EXPECT_EQ(Fetch(3).second, (Ids{1, 2, 3}));
  // The driver was asked for the next block once the reply was out.
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 2u);
  // The second driver call brought rows 4 to 6, which no client has asked for yet; they wait here
  // for the next Fetch of this cursor.
  EXPECT_TRUE(RA_Holds(cursor_));
  EXPECT_EQ(Fetch(3).second, (Ids{4, 5, 6}));
  // The client's Fetch was answered from the held rows without the driver, and the third call is
  // the one for rows 7 to 9 made behind that reply.
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 3u);  // 7-9 ahead
  // Fewer rows asked than held: the first of them; the rest stays for the next fetch.
  EXPECT_EQ(Fetch(2).second, (Ids{7, 8}));
  EXPECT_EQ(Fetch(3).second, (Ids{9}));  // a short block: nothing read ahead after it
  EXPECT_EQ(Fetch(3).second, (Ids{10}));
  // Row 10 came from the driver as a short block, so there is nothing more to get and nothing is
  // held. The next fetch answers an empty one.
  EXPECT_FALSE(RA_Holds(cursor_));
  EXPECT_TRUE(Fetch(3).second.empty());
}

TEST_F(ReadAhead, CallsThatEndTheResultDropTheHeldBlockOthersKeepIt) {
  OpenCursor();
  struct Case {
    uint32_t proc;
    bool drops;
  } const cases[] = {{AGENT_GETCURSORNAME, false}, {AGENT_DESCRIBECOLUMNS, false},
                     {AGENT_GETINFO, false},       {AGENT_CLOSECURSOR, true},
                     {AGENT_EXECUTE, true},        {AGENT_MORERESULTS, true},
                     {AGENT_DISCONNECT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    if (c.proc == AGENT_DISCONNECT) {
      OpenCursor();  // a second connection's cursor keeps its block
      Execute();
      Fetch(3);
    }
    // Differs from cursor_ just in the Disconnect case, where the line below opens another
    // connection. There it shows that ending one connection leaves the blocks of the others in
    // place.
    const Handle other = cursor_;
    if (c.proc == AGENT_DISCONNECT) OpenCursor();
    Execute();
    EXPECT_EQ(Fetch(3).second, (Ids{1, 2, 3}));
    ASSERT_TRUE(RA_Holds(cursor_));
    HandleLong info{cursor_, static_cast<int32_t>(INFO_ROW_COUNT)};
    // Disconnect takes the connection's handle and the other calls the cursor's; both travel in
    // the same one-handle record.
    HandleArg target{c.proc == AGENT_DISCONNECT ? conn_ : cursor_};
    Call(c.proc, c.proc == AGENT_GETINFO ? Encode<xdr_HandleLong>(&info)
                                         : Encode<xdr_HandleArg>(&target));
    EXPECT_EQ(RA_Holds(cursor_), !c.drops);
    if (c.proc == AGENT_DISCONNECT) {
      EXPECT_TRUE(RA_Holds(other));
    } else if (!c.drops) {
      // A kept block has to be usable as well as present: rows 4 to 6 have left the driver already
      // and exist nowhere else.
      EXPECT_EQ(Fetch(3).second, (Ids{4, 5, 6})) << "no row is lost";
    }
  }
}

// Every procedure on a cursor holding a block read ahead: the block is dropped exactly by
// the calls the pipelining table says end or move the result; after any other the next
// Fetch still gets the held rows.
TEST_F(ReadAhead, EveryCursorCallDropsTheHeldBlockExactlyWhenThePipeliningTableSays) {
  for (const Row& row : Table()) {
    if (row.proc == AGENT_FETCH) continue;  // the call the block is held for
    OpenCursor();
    // Rows on the connection or the environment are passed over, as the rule checked here is about
    // calls on the cursor itself. Each row gets a new cursor because several of them end the one
    // they are given.
    if (row.handle(this) != cursor_) continue;
    SCOPED_TRACE(agent_Procedure(row.proc)->name);
    Execute();
    EXPECT_EQ(Fetch(3).second, (Ids{1, 2, 3}));
    ASSERT_TRUE(RA_Holds(cursor_));
    Call(row.proc, row.args(this));
    const bool ends = PIPE_EndsResult(row.proc);
    EXPECT_EQ(RA_Holds(cursor_), !ends);
    if (!ends) {
      EXPECT_EQ(Fetch(3).second, (Ids{4, 5, 6})) << "no row is lost";
    }
  }
}

TEST_F(ReadAhead, AFailureMetAheadAnswersTheFetchThatMeetsItWithItsMessages) {
  OpenCursor();
  Execute();
  fake_ClearCalls();
  EXPECT_EQ(Fetch(3).second, (Ids{1, 2, 3}));  // the reply is out before the failure
  // At this point rows 4 to 6 are held, so the scripted failure waits for the driver call that is
  // made behind the next reply.
  fake_ScriptAnswer(DriverSlot::Fetch, ERR_S1000, "disk full");
  EXPECT_EQ(Fetch(3).second, (Ids{4, 5, 6}));  // read ahead before the script: fine
  MessagesResult m{};
  ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_}, &m)),
            SUCCESS);
  EXPECT_EQ(m.messages.count, 0) << "the failure ahead is not this fetch's";
  xdr_free(XdrProc<xdr_MessagesResult>, &m);
  // The failure met while reading ahead was kept with its message. This is the fetch that would
  // have met it without read-ahead, so it gets the code now, and GetErrors answers the text from
  // here on.
  auto [code, ids] = Fetch(3);
  EXPECT_EQ(code, ERR_S1000);
  EXPECT_TRUE(ids.empty());
  ASSERT_EQ((Run<xdr_HandleArg, xdr_MessagesResult>(AGENT_GETERRORS, HandleArg{cursor_}, &m)),
            SUCCESS);
  ASSERT_EQ(m.messages.count, 1);
  EXPECT_NE(std::string(m.messages.texts[0]).find("disk full"), std::string::npos);
  xdr_free(XdrProc<xdr_MessagesResult>, &m);
}

// A transaction's end run as text on another statement of the connection (COMMIT, END,
// ROLLBACK, ABORT) drops the connection's held blocks as SQLEndTran does, where the data
// source closes its cursors at that end; a ROLLBACK TO a savepoint, a query or a source
// that keeps its cursors leaves the block, and no row is lost.
TEST_F(ReadAhead, ATransactionEndRunAsTextDropsTheConnectionsHeldBlocks) {
  // The texts probe how the first words are read: leading blanks and lower case must be accepted,
  // a ROLLBACK with TO behind it ends no transaction, and COMMITTED_ROWS starts with the letters
  // of COMMIT but is another word.
  struct Case {
    const char* text;
    bool preserves;
    bool drops;
  } const cases[] = {
      {"ROLLBACK", false, true},          {"  commit work", false, true},
      {"END", false, true},               {"abort", false, true},
      {"ROLLBACK TO SAVEPOINT s", false, false}, {"rollback work to s", false, false},
      {"SELECT 1", false, false},         {"COMMITTED_ROWS", false, false},
      {"ROLLBACK", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both behaviours are set together and before the cursor is opened, so a case needs no more
    // than one flag whichever way its transaction ends.
    fake_SetInfo(INFO_OdbcInt(SQL_CURSOR_COMMIT_BEHAVIOR),
                 c.preserves ? SQL_CB_PRESERVE : SQL_CB_CLOSE);
    fake_SetInfo(INFO_OdbcInt(SQL_CURSOR_ROLLBACK_BEHAVIOR),
                 c.preserves ? SQL_CB_PRESERVE : SQL_CB_CLOSE);
    OpenCursor();
    Execute();
    EXPECT_EQ(Fetch(3).second, (Ids{1, 2, 3}));
    ASSERT_TRUE(RA_Holds(cursor_));
    HandleResult other{};
    // The end is run on a second statement of the same connection. An Execute on cursor_ itself
    // would drop its block for a different reason and prove nothing.
    ASSERT_EQ((Run<xdr_HandleArg, xdr_HandleResult>(AGENT_CURSOR, HandleArg{conn_}, &other)),
              SUCCESS);
    Int32Result ok{};
    ASSERT_EQ((Run<xdr_HandleText, xdr_Int32Result>(
                  AGENT_PREPARE, HandleText{other.handle, const_cast<char*>(c.text)}, &ok)),
              SUCCESS);
    ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_EXECUTE, HandleArg{other.handle}, &ok)),
              SUCCESS);
    ASSERT_EQ(ok.code, 0);
    EXPECT_EQ(RA_Holds(cursor_), !c.drops);
    if (!c.drops) {
      EXPECT_EQ(Fetch(3).second, (Ids{4, 5, 6})) << "no row is lost";
    }
  }
}

// Where the agent's connections share one transaction (the driver counts its ends), another
// connection's commit, rollback or autocommitted change ends this connection's result too:
// the next Fetch is not answered from the block read before that end but by the driver.
TEST_F(ReadAhead, AnotherConnectionsEndOfTheSharedTransactionIsMetByTheNextFetch) {
  // The driver's count of transaction ends, 5 at first. The value itself doesn't matter, just
  // whether it has changed between reading a block and answering from it.
  fake_SetInfo(INFO_ATTR_TRANSACTION_ENDS, 5);
  OpenCursor();
  Execute();
  EXPECT_EQ(Fetch(3).second, (Ids{1, 2, 3}));
  ASSERT_TRUE(RA_Holds(cursor_));
  EXPECT_EQ(Fetch(3).second, (Ids{4, 5, 6})) << "no end: the held block answers";
  ASSERT_TRUE(RA_Holds(cursor_));
  fake_SetInfo(INFO_ATTR_TRANSACTION_ENDS, 6);  // another connection's commit, in the driver
  fake_ClearCalls();
  auto [code, ids] = Fetch(3);
  // Exactly one call: the held rows 7 to 9 were given up and the driver was asked in their place,
  // with no further block read ahead behind the reply.
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 1u) << "the driver answers the fetch";
  EXPECT_NE(ids, (Ids{7, 8, 9})) << "the rows read before the end are not answered";
  EXPECT_FALSE(RA_Holds(cursor_));
}

// Each case breaks one of the conditions and keeps the others, so a failure points at the
// condition that was not looked at.
TEST_F(ReadAhead, OnlyForwardOnlyReadOnlyResultsWithoutLongColumnsAreReadAhead) {
  struct Case {
    const char* what;
    int32_t cursorType, concurrency;
    int32_t secondType;
    bool enabled;
  } const cases[] = {
      {"keyset cursor", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, CT_CSTRING, true},
      {"updatable", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, CT_CSTRING, true},
      {"long column", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, CT_LONGTEXT, true},
      {"switched off", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, CT_CSTRING, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_SetInfo(INFO_StmtOption(SQL_CURSOR_TYPE), c.cursorType);
    fake_SetInfo(INFO_StmtOption(SQL_CONCURRENCY), c.concurrency);
    FakeResult r{{fake_Column("A", CT_INTEGER), fake_Column("B", c.secondType, 20)}, {}};
    for (int i = 1; i <= 10; ++i) r.rows.push_back({std::to_string(i), "v"});
    fake_ScriptResult(kSql, r);
    // Set for each case, so the last one, which turns it off, does not depend on what came before.
    RA_SetEnabled(c.enabled);
    OpenCursor();
    Execute();
    fake_ClearCalls();
    EXPECT_EQ(Fetch(3).second, (Ids{1, 2, 3}));
    EXPECT_EQ(Fetch(3).second, (Ids{4, 5, 6}));
    // Two fetches and two driver calls. With read-ahead there would be a third, for rows 7 to 9.
    EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 2u);
    EXPECT_FALSE(RA_Holds(cursor_));
  }
}

TEST_F(Dispatcher, TheDispatchLockIsFreeBetweenCallsAndHeldDuringOne) {
  EXPECT_TRUE(agent_DispatchLock().try_lock());
  // Given back at once, since every server function needs it and the OpenCursor below would
  // otherwise wait for this very thread.
  agent_DispatchLock().unlock();
  OpenCursor();
  // A slot that checks the lock from inside the driver call.
  static bool heldInside = false;
  // The slot is a plain function pointer, so the function put there can't capture anything and
  // leaves its finding in a static variable.
  g_ops.Commit = [](ConnHandle) -> ErrorCode {
    heldInside = !agent_DispatchLock().try_lock();
    if (!heldInside) agent_DispatchLock().unlock();
    return ERR_SUCCESS;
  };
  Int32Result r{};
  ASSERT_EQ((Run<xdr_HandleArg, xdr_Int32Result>(AGENT_COMMIT, HandleArg{conn_}, &r)), SUCCESS);
  EXPECT_TRUE(heldInside);
  // The lock must be free again by the time agent_Dispatch has returned, or a shutdown that waits
  // for it would run into its time bound with no call in progress.
  EXPECT_TRUE(agent_DispatchLock().try_lock());
  agent_DispatchLock().unlock();
}

}  // namespace
}  // namespace vtr
