// agent_procs_system_test.cpp - every procedure of program 300272 version 2 against the real
// test_agent process (agent main + fake driver): the agent is started with proc_Spawn, this
// test plays the broker over the hand-shake channel, then calls each procedure with the
// project's client and checks each answer, over TCP and over UDP. The environment and
// connect procedures (4 to 7) are served only over UDP from this host, so they open and
// close the session over UDP and are refused over TCP. A last case runs the independent
// libtirpc client (src/agent/peers) against the same agent and checks what it decoded.
//
// Everything runs on 127.0.0.1; every wait is bounded and the agent's own time-outs are
// shortened through VTR_TIMEOUT_SCALE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/dispatch.h"
#include "platform/deadline.h"
#include "platform/handshake_channel.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "rpc/clnt.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

// A port slot holding this value counts as no port, and Start fails on it. Without that check the
// cast to 16 bits would turn 0xFFFFFFFF into the plausible port 65535.
constexpr uint32_t kProcsNoPort = 0xFFFFFFFFu;
// The time limit Call hands to each clnt_call, 10 seconds. It has to stay well above the 1 second
// interval Udp() sets, so that a lost datagram can be sent again before the call gives up.
constexpr timeval kProcsCallTime{10, 0};

// A file that cannot be opened gives an empty text, not an error, so a caller that checks for the
// absence of something must also check that the text holds what it should.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The numbers of a hand-shake answer ("token,port,port"); false when one is not a u32.
bool AnswerNumbers(const std::string& answer, std::vector<uint32_t>* numbers) {
  // Items read before a bad one stay in the list when the answer is false, so the list counts only
  // after true. An empty answer gives true and no numbers, which is why Start also checks the
  // count.
  numbers->clear();
  std::stringstream in(answer);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Ten characters are enough for the largest u32, 4294967295, and keep the conversion below far
    // from overflowing 64 bits. Signs and blanks, which strtoull would accept, are refused here.
    if (item.empty() || item.size() > 10 ||
        item.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long long v = std::strtoull(item.c_str(), nullptr, 10);
    // Ten digits can still be too large: "4294967295" passes, "4294967296" is refused.
    if (v > 0xFFFFFFFFull) return false;
    numbers->push_back(static_cast<uint32_t>(v));
  }
  return true;
}

// The test agent, started and handed "udp,tcp" over the hand-shake channel.
class ServingAgent {
 public:
  ServingAgent() {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array. On failure dir_ stays empty and Start reports it, since a constructor has no result
    // to give.
    char dir[] = "/tmp/agent_procs_test.XXXXXX";
    if (::mkdtemp(dir)) dir_ = dir;
  }
  ~ServingAgent() {
    // A test that fails an assertion returns before it reaches Stop, and a skipped one never calls
    // it. The agent is then still running and is killed here, so that no process outlives its
    // test.
    if (child_.pidfd.Valid() && proc_IsRunning(child_.pidfd.Get())) {
      proc_Signal(child_.pidfd.Get(), SIGKILL);
      ProcessExit e;
      proc_Wait(child_.pidfd.Get(), 10000, true, &e);
    }
    // The files go only after the process has been dealt with. rmdir removes nothing but an empty
    // folder, so a further file written there by the agent would have to be unlinked here as well.
    if (!dir_.empty()) {
      ::unlink(LogPath().c_str());
      ::unlink((dir_ + "/stderr.txt").c_str());
      ::rmdir(dir_.c_str());
    }
  }

  // Starts the agent and completes the hand-shake; an empty text on success.
  std::string Start() {
    if (dir_.empty()) return "no temporary folder";
    SpawnRequest request;
    request.program = VTR_TEST_AGENT;
    // The first entry is the program's own name, as argv requires. LogPath() is the same path that
    // Log() reads back, so the log checks depend on this option.
    request.argv = {"test_agent", "+internal", std::to_string(::getpid()), "+loglevel", "7",
                    "+logfile",   LogPath()};
    request.env = {"PATH=/usr/bin:/bin", "VTR_TIMEOUT_SCALE=30"};
    // Handed on only when this test itself runs with it, so that an agent built with the address
    // sanitizer follows the same options as the test.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      request.env.push_back(std::string("ASAN_OPTIONS=") + asan);
    UniqueFd err(
        ::open((dir_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!err.Valid()) return "cannot open the agent's standard error";
    // Both streams share one descriptor and therefore one file offset, so neither overwrites the
    // other's output.
    request.stdoutFd = err.Get();
    request.stderrFd = err.Get();
    SpawnError error;
    if (proc_Spawn(request, &child_, &error) != 0)
      return std::string("spawn failed: ") + std::strerror(error.error);
    // The other end of the channel is held to the process just spawned and to this user, so an
    // answer from another process is not taken for the agent's.
    PipePeerRule rule;
    rule.pid = child_.pid;
    rule.uid = ::geteuid();
    std::string answer;
    Deadline deadline(10000);
    int rc;
    // A fresh process may not have opened its channel yet, so only kPipeNotThere is tried again,
    // with a 10 ms pause. Another failure ends the loop at once. The call comes before the
    // deadline check, so it is made at least once, and when time runs out rc still holds
    // kPipeNotThere and is reported below.
    while ((rc = pipe_Call(static_cast<uint32_t>(child_.pid), "udp,tcp", rule, kPipeCallMs,
                           &answer)) == kPipeNotThere &&
           !deadline.Expired())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (rc != 0) return "hand-shake failed (" + std::to_string(rc) + ")";
    std::vector<uint32_t> n;
    // The answer must hold a token and two ports in the order asked for, UDP then TCP:
    // "77,4001,4002" gives udpPort_ 4001 and tcpPort_ 4002. The count is tested before n[1] and
    // n[2] are read. The token is not used here.
    if (!AnswerNumbers(answer, &n) || n.size() != 3 || n[1] == kProcsNoPort || n[2] == kProcsNoPort)
      return "hand-shake answer " + answer;
    udpPort_ = static_cast<uint16_t>(n[1]);
    tcpPort_ = static_cast<uint16_t>(n[2]);
    return "";
  }

  // Sends the signal and answers the exit status (-1 when it did not end in time).
  int Stop(int signo = SIGTERM) {
    // A signal that cannot be sent also answers -1, as a process that is already gone would give,
    // so a test expecting 0 notices an agent that ended early.
    if (proc_Signal(child_.pidfd.Get(), signo) != 0) return -1;
    ProcessExit e;
    e.exitCode = -1;
    if (proc_Wait(child_.pidfd.Get(), 20000, false, &e) != 0) return -1;
    // Death by a signal is reported the way a shell does: SIGKILL, number 9, gives 137. An agent
    // that SIGTERM simply killed would give 143, so the 0 the tests expect means it ended by its
    // own exit.
    return e.signal ? 128 + e.signal : e.exitCode;
  }
  bool Running() const { return proc_IsRunning(child_.pidfd.Get()); }

  // Makes a new handle at each call, which the caller must destroy; ClientHandle does that. The
  // socket value -1 asks the RPC library to open its own socket, and the one second is the wait
  // before a request is sent again, not the limit of the call.
  RpcClient* Udp() const {
    sockaddr_in a = Loopback(udpPort_);
    int sock = -1;
    return clntudp_create(&a, VTR_PROGRAM, AGENT_VERSION, timeval{1, 0}, &sock);
  }
  // As for Udp(), the caller owns the handle and -1 asks for a new socket. The two zeros leave the
  // send and receive buffer sizes to the library.
  RpcClient* Tcp() const {
    sockaddr_in a = Loopback(tcpPort_);
    int sock = -1;
    return clnttcp_create(&a, VTR_PROGRAM, AGENT_VERSION, &sock, 0, 0);
  }

  std::string LogPath() const { return dir_ + "/agent.log"; }
  std::string Log() const { return ReadAll(LogPath()); }
  uint16_t UdpPort() const { return udpPort_; }
  uint16_t TcpPort() const { return tcpPort_; }

 private:
  // Port and address go in network byte order, as the socket interface requires. The loopback
  // address matters beyond convenience: the environment and connect procedures are served to this
  // host.
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // Empty means that no folder was made; Start and the destructor both test for that.
  std::string dir_;
  ChildProcess child_;
  // Zero until Start has succeeded, so Udp() and Tcp() are of use only after it.
  uint16_t udpPort_ = 0, tcpPort_ = 0;
};

// One client handle, destroyed with its scope.
struct ClientHandle {
  // May be null when the creation failed. The tests check it before the first call, and the
  // destructor passes over it.
  RpcClient* cl = nullptr;
  explicit ClientHandle(RpcClient* c) : cl(c) {}
  ~ClientHandle() {
    if (cl) clnt_destroy(cl);
  }
  // A copy would hold the same pointer and destroy the client twice.
  ClientHandle(const ClientHandle&) = delete;
  ClientHandle& operator=(const ClientHandle&) = delete;
};

// One call with the record routines of its procedure; answers the RPC status. The caller
// frees the result with Free.
template <auto ArgF, auto ResF, typename A, typename R>
int32_t Call(RpcClient* cl, uint32_t proc, A args, R* result) {
  *result = R{};
  // The result is cleared first because XDR decoding takes a pointer that is not null as memory to
  // fill, so one left from an earlier call would be written through. The status returned covers
  // the RPC exchange only; what the procedure itself answered is in the code field of the result.
  return clnt_call(cl, proc, XdrProc<ArgF>, &args, XdrProc<ResF>, result, kProcsCallTime);
}
// ResF must be the routine that decoded the result, since it walks the same fields to release
// them. Results made of plain numbers, such as Int32Result and HandleResult, own no memory and are
// not passed here.
template <auto ResF, typename R>
void Free(RpcClient* cl, R* result) {
  clnt_freeres(cl, XdrProc<ResF>, result);
}

// The session the environment and connect procedures open over UDP.
struct Session {
  RpcClient* cl = nullptr;  // the transport under test
  bool overTcp = false;
  EnvHandle env = 0;
  // Filled by OpenSession before the steps run, and still open when they are done.
  ConnHandle conn = 0;
  // Set by the AGENT_CURSOR step and put back to 0 by the AGENT_FREECURSOR step, so a step that
  // needs a cursor must stand between those two.
  CursorHandle cursor = 0;
};

// One step of the table: the procedure it calls (the coverage check counts them) and the
// call with its checks. Steps run in order: a later step relies on what an earlier one did.
struct Step {
  uint32_t proc;
  const char* what;
  // An ASSERT inside it leaves only this function, so the caller has to wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the table.
  std::function<void(Session&)> run;
};

// The argument records have plain char pointers, while encoding only reads the text. The result
// must not be written to or released, because it usually points at a literal.
char* Text(const char* s) {
  return const_cast<char*>(s);
}

// An Int32Result procedure on one handle: the code it answers.
template <auto ArgF = xdr_HandleArg>
int32_t CodeOf(Session& s, uint32_t proc, Handle handle) {
  // ASSERT needs a function without a result, so the status is only an EXPECT here. After a failed
  // call the code returned is that of the cleared result and says nothing about the agent; the
  // recorded failure does.
  Int32Result r;
  HandleArg a{handle};
  EXPECT_EQ((Call<ArgF, xdr_Int32Result>(s.cl, proc, a, &r)), RPC_SUCCESS) << proc;
  return r.code;
}

// Fetches up to 10 rows; expects the test agent's default result (1, "one"), (2, NULL).
void ExpectDefaultRows(Session& s) {
  FetchResult f;
  // The call stands in its own parentheses because the preprocessor would otherwise split the
  // macro's arguments at the commas between the template arguments.
  ASSERT_EQ(
      (Call<xdr_HandleShort, xdr_FetchResult>(s.cl, AGENT_FETCH, HandleShort{s.cursor, 10}, &f)),
      RPC_SUCCESS);
  EXPECT_EQ(f.code, ERR_SUCCESS);
  EXPECT_EQ(f.rows.columnCount, 2);
  // Fatal, unlike the check before it, because the cell reads below are valid only with both rows
  // present. Ten rows were asked for, so 2 also shows that a short result ends the block early.
  ASSERT_EQ(f.rows.rowCount, 2);
  int64_t a = 0;
  EXPECT_TRUE(RS_GetInt(&f.rows, 0, 0, &a));
  EXPECT_EQ(a, 1);
  EXPECT_TRUE(RS_GetInt(&f.rows, 1, 0, &a));
  EXPECT_EQ(a, 2);
  ASSERT_EQ(f.rows.columns[1].type, CT_LONGTEXT);
  RsLongCell cell;
  // The cell is copied out because its bytes in the row buffer need not be aligned for an
  // RsLongCell. The text is then taken by its length and not up to a terminator.
  std::memcpy(&cell, RS_Cell(&f.rows, 0, 1), sizeof cell);
  EXPECT_EQ(std::string(cell.data, cell.length), "one");
  EXPECT_TRUE(RS_IsNull(&f.rows, 1, 1));
  // Released last, since the cell copied above still points at text belonging to the result.
  Free<xdr_FetchResult>(s.cl, &f);
}

// A catalog step: the procedure answers 0 and leaves the default result on the cursor.
template <auto ArgF, typename A>
Step CatalogStep(uint32_t proc, const char* what, std::function<A(Session&)> make,
                 bool fetch = false) {
  // The values are captured by copy because the step outlives this call. The arguments are made
  // when the step runs and not when the table is built, at which time the session has no cursor
  // yet.
  return {proc, what, [proc, make, fetch](Session& s) {
            Int32Result r;
            ASSERT_EQ((Call<ArgF, xdr_Int32Result>(s.cl, proc, make(s), &r)), RPC_SUCCESS);
            EXPECT_EQ(r.code, ERR_SUCCESS);
            // Without the fetch the rows stay unread and the next catalog step runs on the same
            // cursor, so these steps also show that a new catalog call may replace an open result.
            if (fetch) ExpectDefaultRows(s);
          }};
}

std::vector<Step> Steps() {
  // These records are static because the steps keep pointers to them and run after this function
  // has returned. For the same reason the lambdas below can use them without a capture.
  static CatalogArgs3 c3{Text("q"), Text("o"), Text("t")};
  static CatalogArgs4 c4{Text("q"), Text("o"), Text("t"), Text("%")};
  static CatalogArgs6 c6{Text("q"), Text("o"), Text("pk"), Text("q"), Text("o"), Text("fk")};
  static SpecialColumnsArgs special{Text("q"), Text("o"), Text("t"), 1, 0, 1};
  static StatisticsArgs stats{Text("q"), Text("o"), Text("t"), 0, 1};
  auto cat3 = [](Session& s) { return Catalog3Args{s.cursor, &c3}; };
  auto cat4 = [](Session& s) { return Catalog4Args{s.cursor, &c4}; };
  std::vector<Step> t = {
      {AGENT_SETOPTION, "autocommit off",
       [](Session& s) {
         // Zero is not the starting value: the libtirpc case reads 1 from a fresh agent. Reading 0
         // in the next step therefore proves that the option was stored.
         SetOptionArgs a{s.conn, INFO_OPT_AUTOCOMMIT, {IV_INT, nullptr, 0}};
         Int32Result r;
         ASSERT_EQ((Call<xdr_SetOptionArgs, xdr_Int32Result>(s.cl, AGENT_SETOPTION, a, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
       }},
      {AGENT_GETINFO, "the option reads back",
       [](Session& s) {
         InfoResult r;
         HandleLong a{s.conn, static_cast<int32_t>(INFO_OPT_AUTOCOMMIT)};
         ASSERT_EQ((Call<xdr_HandleLong, xdr_InfoResult>(s.cl, AGENT_GETINFO, a, &r)), RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         EXPECT_EQ(r.value.kind, IV_INT);
         EXPECT_EQ(r.value.integer, 0);
         Free<xdr_InfoResult>(s.cl, &r);
         // A handle of nobody's: the driver's code, and no value of an earlier call.
         a = HandleLong{0x5a5a, static_cast<int32_t>(INFO_CURRENT_QUALIFIER)};
         ASSERT_EQ((Call<xdr_HandleLong, xdr_InfoResult>(s.cl, AGENT_GETINFO, a, &r)), RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_S1009);
         ASSERT_EQ(r.value.kind, IV_TEXT);
         EXPECT_STREQ(r.value.text ? r.value.text : "(null)", "");
         Free<xdr_InfoResult>(s.cl, &r);
       }},
      {AGENT_CURSOR, "a cursor on the connection",
       [](Session& s) {
         // The code and the handle are checked before the cursor is stored, because nearly every
         // later step works on it.
         HandleResult r;
         ASSERT_EQ(
             (Call<xdr_HandleArg, xdr_HandleResult>(s.cl, AGENT_CURSOR, HandleArg{s.conn}, &r)),
             RPC_SUCCESS);
         ASSERT_EQ(r.code, ERR_SUCCESS);
         EXPECT_NE(r.handle, 0u);
         EXPECT_NE(r.handle, s.conn);
         s.cursor = r.handle;
       }},
      {AGENT_GETCURSORNAME, "the driver's name",
       [](Session& s) {
         TextResult r;
         ASSERT_EQ((Call<xdr_HandleArg, xdr_TextResult>(s.cl, AGENT_GETCURSORNAME,
                                                        HandleArg{s.cursor}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         ASSERT_NE(r.text, nullptr);
         // rfind with position 0 tests for a prefix only, so the rest of the generated name is
         // free to vary.
         EXPECT_EQ(std::string(r.text).rfind("SQL_CUR", 0), 0u) << r.text;
         Free<xdr_TextResult>(s.cl, &r);
       }},
      {AGENT_SETCURSORNAME, "a name of ours, read back",
       [](Session& s) {
         Int32Result r;
         ASSERT_EQ((Call<xdr_HandleText, xdr_Int32Result>(s.cl, AGENT_SETCURSORNAME,
                                                          HandleText{s.cursor, Text("C_SYS")}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         TextResult name;
         ASSERT_EQ((Call<xdr_HandleArg, xdr_TextResult>(s.cl, AGENT_GETCURSORNAME,
                                                        HandleArg{s.cursor}, &name)),
                   RPC_SUCCESS);
         // EXPECT_STREQ fails on a null text instead of reading it, so no separate check is
         // needed.
         EXPECT_STREQ(name.text, "C_SYS");
         Free<xdr_TextResult>(s.cl, &name);
       }},
      {AGENT_EXECUTE, "before a prepare: function sequence error",
       [](Session& s) { EXPECT_EQ(CodeOf(s, AGENT_EXECUTE, s.cursor), ERR_S1010); }},
      {AGENT_GETERRORS, "the message of that failure",
       [](Session& s) {
         // Must directly follow the execute that failed on this cursor, because it reads the
         // message that failure left.
         MessagesResult r;
         ASSERT_EQ((Call<xdr_HandleArg, xdr_MessagesResult>(s.cl, AGENT_GETERRORS,
                                                            HandleArg{s.cursor}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         ASSERT_GE(r.messages.count, 1);
         ASSERT_NE(r.messages.texts[0], nullptr);
         EXPECT_NE(std::string(r.messages.texts[0]).find("S1010"), std::string::npos)
             << r.messages.texts[0];
         Free<xdr_MessagesResult>(s.cl, &r);
       }},
      {AGENT_PREPARE, "a query with one marker",
       [](Session& s) {
         Int32Result r;
         ASSERT_EQ((Call<xdr_HandleText, xdr_Int32Result>(
                       s.cl, AGENT_PREPARE,
                       HandleText{s.cursor, Text("SELECT A, B FROM T WHERE A > ?")}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
       }},
      {AGENT_DESCRIBEPARAMS, "one parameter",
       [](Session& s) {
         DescribeResult r;
         ASSERT_EQ((Call<xdr_HandleArg, xdr_DescribeResult>(s.cl, AGENT_DESCRIBEPARAMS,
                                                            HandleArg{s.cursor}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         // The count is fatal because the descriptor read next exists only when it is 1, the
         // number of markers in the prepared text.
         ASSERT_EQ(r.count, 1u);
         EXPECT_STREQ(r.descriptors[0].name, "P1");
         EXPECT_EQ(r.descriptors[0].sqlType, 12);
         Free<xdr_DescribeResult>(s.cl, &r);
       }},
      {AGENT_BINDPARAMS, "its binding",
       [](Session& s) {
         ParamBinding b[1] = {{4, 4, 10, 0, PB_INPUT}};
         Int32Result r;
         ASSERT_EQ((Call<xdr_BindParamsArgs, xdr_Int32Result>(s.cl, AGENT_BINDPARAMS,
                                                              BindParamsArgs{s.cursor, 1, b}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
       }},
      {AGENT_SETPARAMS, "its value",
       [](Session& s) {
         // Builds the smallest row set, one integer column and one row, to carry the value of the
         // single marker.
         RowSet* values = RS_New();
         ASSERT_NE(values, nullptr);
         ColumnDescriptor d{};
         d.storageType = CT_INTEGER;
         ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
         // The row count is set by hand: building from the descriptors lays out the columns, and
         // the count says how many rows hold values.
         values->rowCount = 1;
         RS_SetInt(values, 0, 0, 0);
         Int32Result r;
         // The status is kept and checked after RS_Destroy, since an ASSERT around the call would
         // return early and leak the row set.
         int32_t st = Call<xdr_ParamsArgs, xdr_Int32Result>(s.cl, AGENT_SETPARAMS,
                                                            ParamsArgs{s.cursor, values}, &r);
         RS_Destroy(values);
         ASSERT_EQ(st, RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
       }},
      {AGENT_EXECUTE, "with its parameter",
       [](Session& s) { EXPECT_EQ(CodeOf(s, AGENT_EXECUTE, s.cursor), ERR_SUCCESS); }},
      {AGENT_DESCRIBECOLUMNS, "two columns",
       [](Session& s) {
         DescribeResult r;
         ASSERT_EQ((Call<xdr_HandleArg, xdr_DescribeResult>(s.cl, AGENT_DESCRIBECOLUMNS,
                                                            HandleArg{s.cursor}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         ASSERT_EQ(r.count, 2u);
         EXPECT_STREQ(r.descriptors[0].name, "A");
         EXPECT_EQ(r.descriptors[0].storageType, CT_INTEGER);
         EXPECT_STREQ(r.descriptors[1].name, "B");
         // Column B is described as CT_CSTRING of width 20 but arrives in the fetched rows as
         // CT_LONGTEXT, as ExpectDefaultRows checks. The two types are meant to differ here.
         EXPECT_EQ(r.descriptors[1].storageType, CT_CSTRING);
         EXPECT_EQ(r.descriptors[1].storageWidth, 20u);
         Free<xdr_DescribeResult>(s.cl, &r);
       }},
      {AGENT_FETCH, "the rows", [](Session& s) { ExpectDefaultRows(s); }},
      {AGENT_MORERESULTS, "no further result",
       [](Session& s) { EXPECT_EQ(CodeOf(s, AGENT_MORERESULTS, s.cursor), ERR_IM901); }},
      {AGENT_RESERVED, "not capable",
       [](Session& s) {
         ShortResult r;
         ASSERT_EQ((Call<xdr_HandleShorts, xdr_ShortResult>(s.cl, AGENT_RESERVED,
                                                            HandleShorts{s.cursor, 1, 2}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_S1C00);
         EXPECT_EQ(r.value, 0);
       }},
      // Slots 36 and 37 belong to the cursor layer, which the test agent does not link: the
      // procedures answer "not capable" with empty results.
      {AGENT_EXTENDEDFETCH, "no cursor layer: not capable",
       [](Session& s) {
         // The call itself succeeds and the refusal is in the code, so the empty result must still
         // encode and decode properly; a null block and zero rows show that it does.
         ExtFetchResult r;
         ASSERT_EQ((Call<xdr_HandleLong, xdr_ExtFetchResult>(s.cl, AGENT_EXTENDEDFETCH,
                                                             HandleLong{s.cursor, 1}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_S1C00);
         EXPECT_EQ(r.block, nullptr);
         EXPECT_EQ(r.rowsFetched, 0);
         Free<xdr_ExtFetchResult>(s.cl, &r);
       }},
      {AGENT_SETPOS, "no cursor layer: not capable",
       [](Session& s) {
         // Two column numbers go along although the answer is a refusal, so the decoding of the
         // array is exercised too.
         uint16_t columns[2] = {1, 2};
         RowStatusResult r;
         ASSERT_EQ((Call<xdr_SetPosArgs, xdr_RowStatusResult>(
                       s.cl, AGENT_SETPOS, SetPosArgs{s.cursor, 1, 0, 0, nullptr, 2, columns}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_S1C00);
         EXPECT_EQ(r.count, 0u);
         Free<xdr_RowStatusResult>(s.cl, &r);
       }},
      {AGENT_CLOSECURSOR, "closed; a fetch then fails",
       [](Session& s) {
         EXPECT_EQ(CodeOf(s, AGENT_CLOSECURSOR, s.cursor), ERR_SUCCESS);
         FetchResult f;
         ASSERT_EQ((Call<xdr_HandleShort, xdr_FetchResult>(s.cl, AGENT_FETCH,
                                                           HandleShort{s.cursor, 10}, &f)),
                   RPC_SUCCESS);
         // S1010 and not S1009: closing drops the result but the handle stays known, and the
         // catalog steps further down go on using this cursor.
         EXPECT_EQ(f.code, ERR_S1010);
         EXPECT_EQ(f.rows.rowCount, 0);
         Free<xdr_FetchResult>(s.cl, &f);
       }},
      {AGENT_NATIVESQL, "the text as the driver has it",
       [](Session& s) {
         TextResult r;
         ASSERT_EQ((Call<xdr_HandleText, xdr_TextResult>(
                       s.cl, AGENT_NATIVESQL, HandleText{s.conn, Text("SELECT {fn NOW()}")}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         // The escape clause comes back unchanged, so the check covers the text's way there and
         // back and not a translation.
         EXPECT_STREQ(r.text, "SELECT {fn NOW()}");
         Free<xdr_TextResult>(s.cl, &r);
       }},
      {AGENT_GETOPTABLE, "the conversion table",
       [](Session& s) {
         OpTableResult r;
         ASSERT_EQ((Call<xdr_HandleShort, xdr_OpTableResult>(s.cl, AGENT_GETOPTABLE,
                                                             HandleShort{s.conn, 1}, &r)),
                   RPC_SUCCESS);
         EXPECT_EQ(r.code, ERR_SUCCESS);
         ASSERT_NE(r.table, nullptr);
         EXPECT_EQ(r.table->kind, 1);
         EXPECT_GT(r.table->count, 0u);
         Free<xdr_OpTableResult>(s.cl, &r);
       }},
      {AGENT_COMMIT, "commit",
       [](Session& s) { EXPECT_EQ(CodeOf(s, AGENT_COMMIT, s.conn), ERR_SUCCESS); }},
      {AGENT_ROLLBACK, "rollback",
       [](Session& s) { EXPECT_EQ(CodeOf(s, AGENT_ROLLBACK, s.conn), ERR_SUCCESS); }},
      CatalogStep<xdr_Catalog4Args, Catalog4Args>(AGENT_DDCOLUMNPRIVILEGES, "column privileges",
                                                  cat4),
      CatalogStep<xdr_Catalog4Args, Catalog4Args>(AGENT_DDCOLUMNS, "columns", cat4),
      CatalogStep<xdr_Catalog6Args, Catalog6Args>(AGENT_DDFOREIGNKEYS, "foreign keys",
                                                  [](Session& s) {
                                                    return Catalog6Args{s.cursor, &c6};
                                                  }),
      CatalogStep<xdr_Catalog3Args, Catalog3Args>(AGENT_DDPRIMARYKEYS, "primary keys", cat3),
      CatalogStep<xdr_Catalog4Args, Catalog4Args>(AGENT_DDPROCEDURECOLUMNS, "procedure columns",
                                                  cat4),
      CatalogStep<xdr_Catalog3Args, Catalog3Args>(AGENT_DDPROCEDURES, "procedures", cat3),
      CatalogStep<xdr_SpecialColumnsArgsPtr, SpecialColumnsArgsPtr>(
          AGENT_DDSPECIALCOLUMNS, "special columns",
          [](Session& s) {
            return SpecialColumnsArgsPtr{s.cursor, &special};
          }),
      CatalogStep<xdr_StatisticsArgsPtr, StatisticsArgsPtr>(
          AGENT_DDSTATISTICS, "statistics",
          [](Session& s) {
            return StatisticsArgsPtr{s.cursor, &stats};
          }),
      CatalogStep<xdr_Catalog3Args, Catalog3Args>(AGENT_DDTABLEPRIVILEGES, "table privileges",
                                                  cat3),
      // Without arguments, then its rows fetched like a query's.
      CatalogStep<xdr_Catalog4Args, Catalog4Args>(
          AGENT_DDTABLES, "tables, and their rows",
          [](Session& s) {
            // The null pointer travels as an absent optional record, a case the other catalog
            // steps do not cover.
            return Catalog4Args{s.cursor, nullptr};
          },
          true),
      CatalogStep<xdr_TypeInfoArgs, TypeInfoArgs>(AGENT_DDTYPEINFO, "type info",
                                                  [](Session& s) {
                                                    return TypeInfoArgs{s.cursor, 0};
                                                  }),
      {AGENT_FREECURSOR, "freed; the handle is then unknown",
       [](Session& s) {
         EXPECT_EQ(CodeOf(s, AGENT_FREECURSOR, s.cursor), ERR_SUCCESS);
         // The second call uses the same number on purpose: an answer of S1009 proves that the
         // first one removed the handle.
         EXPECT_EQ(CodeOf(s, AGENT_FREECURSOR, s.cursor), ERR_S1009);
         s.cursor = 0;
       }},
  };
  return t;
}

// A fresh agent per test, serving UDP and TCP.
class AgentServing : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the tests may take the ports
  // as valid. TearDown is not needed, since the destructor of agent_ cleans up.
  void SetUp() override {
    std::string failure = agent_.Start();
    ASSERT_EQ(failure, "") << failure;
  }
  ServingAgent agent_;
};

// The table over one transport ("tcp" or "udp").
class AgentProcedures : public AgentServing, public ::testing::WithParamInterface<const char*> {};

// The environment and the connection over UDP from 127.0.0.1, as the broker opens them.
void OpenSession(RpcClient* udp, Session* s) {
  // The environment comes first because the connect call needs its handle. Each handle is stored
  // only after its code and value were checked, and callers must wrap this function to stop on a
  // fatal failure.
  AllocEnvArgs envArgs{Text("opts"), Text("Test Agent")};
  HandleResult env;
  ASSERT_EQ((Call<xdr_AllocEnvArgs, xdr_HandleResult>(udp, AGENT_ALLOCENV, envArgs, &env)),
            RPC_SUCCESS);
  ASSERT_EQ(env.code, ERR_SUCCESS);
  ASSERT_NE(env.handle, 0u);
  s->env = env.handle;

  ConnectParams params{};
  params.host = Text("127.0.0.1");
  params.database = Text("db1");
  params.dataSource = Text("Default");
  params.user = Text("scott");
  // The test of all procedures searches the agent's log for this very word, so the two places must
  // change together.
  params.password = Text("tiger");
  params.protocol = Text("tcp");
  ConnectResult conn;
  ASSERT_EQ((Call<xdr_ConnectArgs, xdr_ConnectResult>(udp, AGENT_CONNECT,
                                                      ConnectArgs{s->env, &params}, &conn)),
            RPC_SUCCESS);
  ASSERT_EQ(conn.code, ERR_SUCCESS) << (conn.message ? conn.message : "");
  EXPECT_EQ(conn.message, nullptr);
  ASSERT_NE(conn.handle, 0u);
  s->conn = conn.handle;
  // Releases the message and leaves the handle alone, which was copied out above.
  Free<xdr_ConnectResult>(udp, &conn);
}

// Closes in the reverse order of opening, connection before environment. The handles stay in the
// session because the second pair of calls sends them again and expects S1009 for both.
void CloseSession(RpcClient* udp, Session* s) {
  Int32Result r;
  ASSERT_EQ((Call<xdr_HandleArg, xdr_Int32Result>(udp, AGENT_DISCONNECT, HandleArg{s->conn}, &r)),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_SUCCESS);
  ASSERT_EQ((Call<xdr_HandleArg, xdr_Int32Result>(udp, AGENT_FREEENV, HandleArg{s->env}, &r)),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_SUCCESS);
  // Both handles are gone now.
  ASSERT_EQ((Call<xdr_HandleArg, xdr_Int32Result>(udp, AGENT_DISCONNECT, HandleArg{s->conn}, &r)),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_S1009);
  ASSERT_EQ((Call<xdr_HandleArg, xdr_Int32Result>(udp, AGENT_FREEENV, HandleArg{s->env}, &r)),
            RPC_SUCCESS);
  EXPECT_EQ(r.code, ERR_S1009);
}

TEST_P(AgentProcedures, EveryProcedureAnswersOverTheRealAgent) {
  const bool overTcp = std::string(GetParam()) == "tcp";
  // Both clients are made for either parameter: UDP opens and closes the session, and TCP is
  // needed for the refusals even when the table itself runs over UDP.
  ClientHandle udp(agent_.Udp());
  ClientHandle tcp(agent_.Tcp());
  ASSERT_NE(udp.cl, nullptr) << clnt_spcreateerror("udp");
  ASSERT_NE(tcp.cl, nullptr) << clnt_spcreateerror("tcp");

  Session s;
  ASSERT_NO_FATAL_FAILURE(OpenSession(udp.cl, &s));
  s.cl = overTcp ? tcp.cl : udp.cl;
  s.overTcp = overTcp;

  // Starts with the four procedures that OpenSession and CloseSession call, because the table has
  // no steps for them.
  std::set<uint32_t> seen = {AGENT_ALLOCENV, AGENT_CONNECT, AGENT_DISCONNECT, AGENT_FREEENV};
  for (const Step& step : Steps()) {
    SCOPED_TRACE(std::to_string(step.proc) + " " + agent_Procedure(step.proc)->name + ": " +
                 step.what);
    // Stops at the first step with a fatal failure, since the steps after it would work on state
    // that was never set up.
    ASSERT_NO_FATAL_FAILURE(step.run(s));
    seen.insert(step.proc);
  }

  // The environment and connect procedures are refused over TCP and reach no driver: the
  // session stays as it is.
  AllocEnvArgs envArgs{};
  // The argument records may stay empty, because the refusal is an RPC status and no result is
  // decoded.
  HandleResult env;
  EXPECT_EQ((Call<xdr_AllocEnvArgs, xdr_HandleResult>(tcp.cl, AGENT_ALLOCENV, envArgs, &env)),
            RPC_PROCUNAVAIL);
  ConnectParams params{};
  ConnectResult conn;
  EXPECT_EQ((Call<xdr_ConnectArgs, xdr_ConnectResult>(tcp.cl, AGENT_CONNECT,
                                                      ConnectArgs{s.env, &params}, &conn)),
            RPC_PROCUNAVAIL);
  Int32Result r;
  for (uint32_t proc : {AGENT_DISCONNECT, AGENT_FREEENV}) {
    // The live handles are sent, so that a refusal which did let the call through would end the
    // session and show in the commit below.
    Handle h = proc == AGENT_DISCONNECT ? s.conn : s.env;
    EXPECT_EQ((Call<xdr_HandleArg, xdr_Int32Result>(tcp.cl, proc, HandleArg{h}, &r)),
              RPC_PROCUNAVAIL)
        << proc;
  }
  EXPECT_EQ(CodeOf(s, AGENT_COMMIT, s.conn), ERR_SUCCESS) << "the connection survived";

  ASSERT_NO_FATAL_FAILURE(CloseSession(udp.cl, &s));

  std::set<uint32_t> served;
  for (uint32_t p = 0; p <= AGENT_MAXPROC; ++p)
    if (agent_Procedure(p)) served.insert(p);
  // The table has 34 different procedures, with execute counted once though it appears twice, and
  // the session functions add 4. A new procedure needs both a step and a change of this number.
  EXPECT_EQ(served.size(), 38u);
  EXPECT_EQ(seen, served) << "the table calls every procedure";

  EXPECT_TRUE(agent_.Running());
  // The agent is stopped before its log is read, so that the log is complete.
  EXPECT_EQ(agent_.Stop(SIGTERM), 0);
  const std::string log = agent_.Log();
  for (const char* name : {"RPC_AllocEnv", "RPC_Connect", "RPC_Disconnect", "RPC_FreeEnv"})
    EXPECT_NE(log.find(std::string(name) + " refused"), std::string::npos) << name << "\n" << log;
  // This would also hold for an empty or missing log, so it carries weight only together with the
  // four refusals found just above.
  EXPECT_EQ(log.find("tiger"), std::string::npos) << "a password reached the log";
}

// The name function makes the cases end in "tcp" and "udp" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Transports, AgentProcedures, ::testing::Values("tcp", "udp"),
                         [](const auto& p) { return std::string(p.param); });

TEST_F(AgentServing, LongInfoTextTravelsWholeOverTcp) {
  ClientHandle udp(agent_.Udp());
  ClientHandle tcp(agent_.Tcp());
  ASSERT_NE(udp.cl, nullptr);
  ASSERT_NE(tcp.cl, nullptr);
  Session s;
  ASSERT_NO_FATAL_FAILURE(OpenSession(udp.cl, &s));
  s.cl = tcp.cl;
  // A text option set and read back through the GetInfo buffer: 60000 characters, the
  // length of a long keyword list.
  std::string text(60000, 'x');
  // Every seventh character is replaced by a changing letter: positions 0, 7, 14, 21 and 28 get a,
  // h, o, v and c. In a text of x alone, a lost and repeated piece of equal length would go
  // unseen.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  SetOptionArgs set{s.conn, INFO_CURRENT_QUALIFIER, {IV_TEXT, text.data(), 0}};
  Int32Result r;
  ASSERT_EQ((Call<xdr_SetOptionArgs, xdr_Int32Result>(tcp.cl, AGENT_SETOPTION, set, &r)),
            RPC_SUCCESS);
  ASSERT_EQ(r.code, ERR_SUCCESS);
  InfoResult info;
  HandleLong get{s.conn, static_cast<int32_t>(INFO_CURRENT_QUALIFIER)};
  ASSERT_EQ((Call<xdr_HandleLong, xdr_InfoResult>(tcp.cl, AGENT_GETINFO, get, &info)), RPC_SUCCESS);
  EXPECT_EQ(info.code, ERR_SUCCESS);
  ASSERT_EQ(info.value.kind, IV_TEXT);
  ASSERT_NE(info.value.text, nullptr);
  EXPECT_EQ(std::strlen(info.value.text), text.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 60000 characters.
  EXPECT_TRUE(text == info.value.text) << "the text came back altered";
  Free<xdr_InfoResult>(tcp.cl, &info);
  ASSERT_NO_FATAL_FAILURE(CloseSession(udp.cl, &s));
  EXPECT_EQ(agent_.Stop(SIGTERM), 0);
}

// --- the libtirpc client ----------------------------------------------------------------

#ifndef TIRPC_AGENT_CLIENT
#define TIRPC_AGENT_CLIENT ""
#endif

// Runs the peer against the agent's ports: its output lines and exit status.
std::vector<std::string> RunPeer(uint16_t udp, uint16_t tcp, int* status) {
  // The timeout command bounds a peer that hangs and then exits with 124, which the caller sees as
  // a wrong status. Standard error is merged in, so the peer's complaints appear among the lines.
  std::string cmd = std::string("timeout 60 ") + TIRPC_AGENT_CLIENT + " " + std::to_string(udp) +
                    " " + std::to_string(tcp) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  std::string line;
  // A null stream ends the loop before the first read. The character is kept as an int so that EOF
  // differs from every byte value.
  for (int c; p && (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  // Keeps a last line without a newline, as a peer that died in the middle of its output would
  // leave.
  if (!line.empty()) lines.push_back(line);
  // pclose gives a wait status and not an exit code, so it has to be unpacked. A failed start, a
  // failed close and an end by signal all become -1.
  int rc = p ? ::pclose(p) : -1;
  *status = rc >= 0 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return lines;
}

TEST_F(AgentServing, LibtirpcClientCallsTheAgent) {
  // SetUp has already started the agent by this point; the destructor of ServingAgent ends it when
  // the test is skipped.
  if (std::string(TIRPC_AGENT_CLIENT).empty()) GTEST_SKIP() << "libtirpc is not installed";
  int status = -1;
  std::vector<std::string> out = RunPeer(agent_.UdpPort(), agent_.TcpPort(), &status);
  std::string all;
  // Joined into one text so that a failure below shows all the peer said, not only the lines that
  // differ.
  for (const std::string& l : out) all += l + "\n";
  EXPECT_EQ(status, 0) << all;
  // Line by line what the peer decoded; handles vary, so they are printed as "set".
  const std::vector<std::string> want = {
      "allocenv udp: code=0 env=set",
      "allocenv tcp: Procedure unavailable",
      "connect udp: code=0 conn=set message=(null)",
      "getinfo autocommit: code=0 kind=2 int=1",
      "setoption qualifier: code=0",
      "getinfo qualifier: code=0 kind=1 text=peer_db",
      "getinfo bad handle: code=21 kind=1 text=",
      "cursor: code=0 cursor=set",
      "execute unprepared: code=22",
      "geterrors: code=0 count=1 sqlstate=S1010",
      "prepare: code=0",
      "execute: code=0",
      "describecolumns: code=0 count=2 A/5/0 B/17/20",
      "fetch: code=0 columns=2 rows=2 [1|one] [2|NULL]",
      "fetch after the end: code=0 columns=0 rows=0",
      "procedure 28: Procedure unavailable",
      "getinfo short arguments: Server can't decode arguments",
      "freecursor: code=0",
      "disconnect udp: code=0",
      "freeenv udp: code=0",
  };
  // Compares the whole list, so a missing, extra or reordered line fails as well, and each change
  // in what the peer prints must be repeated here. A fetch past the end is expected as code 0 with
  // no columns and no rows, not as an error.
  EXPECT_EQ(out, want) << all;
  EXPECT_TRUE(agent_.Running());
  EXPECT_EQ(agent_.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace vtr
