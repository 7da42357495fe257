// memory_transport.h - test fixtures of the program 300273 dispatcher: a stream transport
// whose call arguments come from a byte buffer and whose replies are kept as words, and a
// call-level back end that answers every call with failure except the few that make
// environments, connections and statements (header only; tests and the fuzz target).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/call_level_api.h"
#include "rpc/rpc_msg.h"
#include "rpc/svc.h"
#include "rpc/xdr.h"

namespace vtr {
namespace orbtest {

// One call's arguments in, its replies out. The transport is a TCP connection (kind 2)
// unless `kind` says otherwise.
struct MemoryTransport {
  // The fixture has to stay at the address where it was built: xp_p1 holds this and inX points
  // into the storage of in, so a copied or moved object would still lead back to the old one.
  SvcTransport xprt;
  std::vector<char> in;
  XDR inX;
  std::vector<std::vector<uint32_t>> replies;  // each reply's words, from the xid on

  explicit MemoryTransport(int32_t kind = NET_TCP) {
    // One table serves every instance, which works because the callbacks find their fixture
    // through xp_p1. The slots are filled by position, and the null ones must not be called.
    static const SvcTransportOps ops = {nullptr, nullptr, &GetArgs, &Reply, &FreeArgs,
                                        &Destroy, nullptr};
    xprt.xp_ops = &ops;
    xprt.xp_p1 = this;
    xprt.xp_kind = kind;
    xprt.xp_serial = 77;
    xprt.xp_xid = 0x1234;
    // Starts with an empty stream, so decoding any argument word fails until a test supplies
    // bytes.
    SetArgs({});
  }
  void SetArgs(std::vector<char> bytes) {
    in = std::move(bytes);
    // The stream keeps a raw pointer and a length, so it is rebuilt after each change of in;
    // reading restarts at the first byte.
    xdrmem_create(&inX, in.data(), static_cast<uint32_t>(in.size()), XDR_DECODE);
  }

 private:
  static MemoryTransport* Self(SvcTransport* x) { return static_cast<MemoryTransport*>(x->xp_p1); }
  // Reading continues where the last call stopped; only SetArgs rewinds.
  static bool_t GetArgs(SvcTransport* x, xdrproc_t proc, void* args) {
    Self(x)->inX.x_op = XDR_DECODE;
    return proc(&Self(x)->inX, args);
  }
  // Stamps the call's xid, encodes the whole message and keeps it as words. A message that does
  // not encode answers 0 and leaves replies unchanged.
  static bool_t Reply(SvcTransport* x, rpc_msg* msg) {
    msg->rm_xid = x->xp_xid;
    const int64_t size = xdr_Sizeof(XdrProc<xdr_replymsg>, msg);
    // Must precede the cast: a negative size would turn into a huge unsigned one.
    if (size < 0) return 0;
    std::vector<char> out(static_cast<size_t>(size));
    XDR ox;
    xdrmem_create(&ox, out.data(), static_cast<uint32_t>(out.size()), XDR_ENCODE);
    if (!xdr_replymsg(&ox, msg)) return 0;
    std::vector<uint32_t> words;
    // A status-only reply with a null verifier takes 24 bytes: i runs from 0 to 20 and gives six
    // words, 0x1234 first.
    for (uint32_t i = 0; i + 4 <= xdr_getpos(&ox); i += 4) words.push_back(xdr_GetWord(&out[i]));
    Self(x)->replies.push_back(std::move(words));
    return 1;
  }
  static bool_t FreeArgs(SvcTransport*, xdrproc_t proc, void* args) {
    xdr_free(proc, args);
    return 1;
  }
  // Does nothing, so the replies stay readable after the dispatcher destroys the transport.
  static void Destroy(SvcTransport*) {}
};

// --- a back end that fails nearly everything ----------------------------------------------

template <typename F>
struct Failing;
// Takes the parameter list from the function pointer's type, so each table entry gets a stub of
// its exact signature.
template <typename... A>
struct Failing<SQLRETURN (*)(A...)> {
  static SQLRETURN f(A...) { return SQL_ERROR; }
};

struct FailingBackEnd {
  // Advanced before use, so the first handle is 0x1010 and the next 0x1020: distinct, non-null and
  // not to be dereferenced.
  static inline uintptr_t next = 0x1000;
  // Counts calls to the succeeding functions only; Error and the failing stubs leave it alone. It
  // is shared process-wide and not reset here, so compare differences.
  static inline int calls = 0;
  static void* Next() { return reinterpret_cast<void*>(next += 16); }
  static SQLRETURN AllocEnv(SQLHENV* env) {
    ++calls;
    *env = Next();
    return SQL_SUCCESS;
  }
  static SQLRETURN AllocConnect(SQLHENV, SQLHDBC* dbc) {
    ++calls;
    *dbc = Next();
    return SQL_SUCCESS;
  }
  static SQLRETURN AllocStmt(SQLHDBC, SQLHSTMT* stmt) {
    ++calls;
    *stmt = Next();
    return SQL_SUCCESS;
  }
  static SQLRETURN DriverConnect(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR* out,
                                 SQLSMALLINT size, SQLSMALLINT* length, SQLUSMALLINT) {
    ++calls;
    if (out && size > 0) out[0] = 0;
    if (length) *length = 0;
    return SQL_SUCCESS;
  }
  static SQLRETURN FreeHandle(void*) {
    ++calls;
    return SQL_SUCCESS;
  }
  static SQLRETURN FreeStmt(SQLHSTMT, SQLUSMALLINT) {
    ++calls;
    return SQL_SUCCESS;
  }
  static SQLRETURN Disconnect(SQLHDBC) {
    ++calls;
    return SQL_SUCCESS;
  }
  static SQLRETURN Error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                         SQLSMALLINT*) {
    // Reports no message waiting, which ends a loop that drains messages at its first call.
    return SQL_NO_DATA;
  }

  static const CallLevelApi* Api() {
    static CallLevelApi api = [] {
      CallLevelApi a{};
#define VTR_FAIL(m) a.m = &Failing<decltype(a.m)>::f
      VTR_FAIL(AllocConnect); VTR_FAIL(AllocEnv); VTR_FAIL(AllocStmt); VTR_FAIL(BindCol);
      VTR_FAIL(Cancel); VTR_FAIL(ColAttributes); VTR_FAIL(DescribeCol); VTR_FAIL(Disconnect);
      VTR_FAIL(Error); VTR_FAIL(ExecDirect); VTR_FAIL(Execute); VTR_FAIL(Fetch);
      VTR_FAIL(FreeConnect); VTR_FAIL(FreeEnv); VTR_FAIL(FreeStmt); VTR_FAIL(GetCursorName);
      VTR_FAIL(NumResultCols); VTR_FAIL(Prepare); VTR_FAIL(RowCount); VTR_FAIL(SetCursorName);
      VTR_FAIL(Transact); VTR_FAIL(Columns); VTR_FAIL(DriverConnect);
      VTR_FAIL(GetConnectOption); VTR_FAIL(GetData); VTR_FAIL(GetInfo); VTR_FAIL(GetStmtOption);
      VTR_FAIL(GetTypeInfo); VTR_FAIL(SetConnectOption); VTR_FAIL(SetStmtOption);
      VTR_FAIL(SpecialColumns); VTR_FAIL(Statistics); VTR_FAIL(Tables);
      VTR_FAIL(ColumnPrivileges); VTR_FAIL(ExtendedFetch); VTR_FAIL(ForeignKeys);
      VTR_FAIL(MoreResults); VTR_FAIL(NativeSql); VTR_FAIL(PrimaryKeys);
      VTR_FAIL(ProcedureColumns); VTR_FAIL(Procedures); VTR_FAIL(SetPos);
      VTR_FAIL(TablePrivileges); VTR_FAIL(BindParameter);
#undef VTR_FAIL
      // These assignments must follow the VTR_FAIL list, which would otherwise overwrite them with
      // failing stubs.
      a.AllocEnv = &AllocEnv;
      a.AllocConnect = &AllocConnect;
      a.AllocStmt = &AllocStmt;
      a.DriverConnect = &DriverConnect;
      a.FreeEnv = &FreeHandle;
      a.FreeConnect = &FreeHandle;
      a.FreeStmt = &FreeStmt;
      a.Disconnect = &Disconnect;
      a.Error = &Error;
      return a;
    }();
    return &api;
  }
};

}  // namespace orbtest
}  // namespace vtr
