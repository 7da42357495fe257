// remote_driver.cpp - the remote driver's handle table, its local entries (environments,
// connect and disconnect through the broker), the agent-call routine with its failure
// reporting, the driver initialisers (RemoteDriverInit, RemoteClientInit), the network
// error texts and the program name (prefixes DRV_*Remote, remote_, Remote, ShowNetError).
//
// One HandleTable holds environments, connections and cursors; it lives from the first
// environment to the last one freed, which also frees whatever the caller left in it
// (connections are released through the broker first). A handle is never 0.
#include "client/remote_driver.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "client/broker_client.h"
#include "client/build_config.h"
#include "client/objects.h"
#include "client/remote_driver_internal.h"
#include "client/trace.h"
#include "platform/os.h"
#include "rpc/clnt.h"
#include "util/alloc.h"
#include "util/logtext.h"
#include "util/netconfig.h"
#include "util/timeout.h"
#include "wire/broker_records.h"

namespace vtr {
namespace {

// Stubs pass this; the agent client's own time-out (ReceiveTimeout, set at its creation)
// replaces it.
constexpr int64_t kAgentStubTimeoutMs = 25000;
constexpr const char* kStateTransport = "08S01";
constexpr const char* kStateRejected = "08004";

// What the remote driver keeps between calls: one object for the library.
struct RemoteDriverState {
  HandleTable handles{};
  int32_t environments = 0;  // live environments; the table goes with the last
  NetErrorSink sink = nullptr;
  char programName[kProgramNameSize] = {};  // RemoteProgramName, read once
  bool programNameKnown = false;
};
RemoteDriverState g_state;

// Every handle of the table (collected first, so removing while walking is safe).
std::vector<Handle> LiveHandles() {
  std::vector<Handle> handles;
  uint32_t index = 0;
  Handle h = 0;
  void* object = nullptr;
  while (HT_Next(&g_state.handles, &index, &h, &object)) handles.push_back(h);
  return handles;
}

void FreeCursorsOf(Handle conn) {
  for (Handle h : LiveHandles()) {
    RemoteHandle* o = remote_Lookup(h, RemoteKind::Cursor);
    if (o && o->owner == conn) remote_Remove(h);
  }
}

// Frees every object left in the table, releasing connections through the broker.
void FreeEverything() {
  for (Handle h : LiveHandles()) {
    RemoteHandle* o = remote_LookupAny(h);
    if (o && o->kind == RemoteKind::Connection && o->link) {
      NetEvent ignored;
      BrokerRelease(&o->link, &ignored);
    }
    remote_Remove(h);
  }
  HT_Reset(&g_state.handles);
}

}  // namespace

// --- handle table -----------------------------------------------------------------------

RemoteHandle* remote_LookupAny(Handle handle) {
  if (handle == 0) return nullptr;
  return static_cast<RemoteHandle*>(HT_Lookup(&g_state.handles, handle));
}

RemoteHandle* remote_Lookup(Handle handle, RemoteKind kind) {
  RemoteHandle* o = remote_LookupAny(handle);
  return o && o->kind == kind ? o : nullptr;
}

ErrorCode remote_Add(RemoteHandle* object, Handle* out) {
  if (!object || !out) return ERR_S1009;
  *out = 0;
  Handle h = 0;
  ErrorCode rc = HT_Alloc(&g_state.handles, &h, object);
  if (rc != ERR_SUCCESS) return ERR_S1001;
  if (h == 0) {
    // The table's key can make one slot's handle 0, which callers read as "none": take
    // the slot again under its next serial.
    HT_Free(&g_state.handles, h);
    rc = HT_Alloc(&g_state.handles, &h, object);
    if (rc != ERR_SUCCESS || h == 0) {
      if (rc == ERR_SUCCESS) HT_Free(&g_state.handles, h);
      return ERR_S1001;
    }
  }
  *out = h;
  return ERR_SUCCESS;
}

std::vector<Handle> remote_CursorsOf(Handle conn) {
  std::vector<Handle> cursors;
  for (Handle h : LiveHandles()) {
    const RemoteHandle* o = remote_Lookup(h, RemoteKind::Cursor);
    if (o && o->owner == conn) cursors.push_back(h);
  }
  return cursors;
}

void remote_Remove(Handle handle) {
  RemoteHandle* o = remote_LookupAny(handle);
  if (!o) return;
  HT_Free(&g_state.handles, handle);
  ut_Free(o->opEntries);
  remote_DropFold(o);
  delete o;
}

RemoteReport* remote_ReportOf(RemoteHandle* object) {
  if (!object) return nullptr;
  if (object->kind == RemoteKind::Cursor) {
    if (RemoteHandle* conn = remote_Lookup(object->owner, RemoteKind::Connection))
      return &conn->report;
  }
  return &object->report;
}

void remote_TransportFailure(RemoteHandle* object, int32_t status) {
  if (status == RPC_SUCCESS) status = RPC_FAILED;
  const char* text = clnt_sperrno(status);
  if (RemoteReport* r = remote_ReportOf(object)) {
    r->pending = true;
    r->native = status;
    r->sqlState = kStateTransport;
    r->text.Set(text);
  }
  ShowNetError(text);
}

namespace {

// After a failed agent call: a stream that is gone is withdrawn, the failure recorded.
void CallFailed(RemoteHandle* object, int32_t status) {
  if (status == RPC_CANTSEND || status == RPC_CANTRECV || status == RPC_SYSTEMERROR) {
    // The stream to the agent is gone: no later connection may be handed this client.
    RemoteHandle* conn = object->kind == RemoteKind::Cursor
                             ? remote_Lookup(object->owner, RemoteKind::Connection)
                             : object;
    if (conn && conn->link) BrokerWithdrawAgent(conn->link);
  }
  remote_TransportFailure(object, status);
}

timeval StubWait() {
  const int64_t ms = ut_TimeoutMs(kAgentStubTimeoutMs);
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

}  // namespace

bool remote_Call(RemoteHandle* object, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                 void* res) {
  if (!object || !object->client) {
    remote_TransportFailure(object, RPC_FAILED);
    return false;
  }
  int32_t status = clnt_call(object->client, proc, xargs, args, xres, res, StubWait());
  if (status == RPC_SUCCESS) return true;
  xdr_free(xres, res);  // whatever a failed decode left
  CallFailed(object, status);
  return false;
}

bool remote_CanPipeline(const RemoteHandle* object) {
  if (!object || !object->client || !clnt_CanPipeline(object->client)) return false;
  timeval wait{};  // a pipelined read is bounded by the client's own time-out
  return clnt_control(object->client, CLGET_TIMEOUT, &wait) && (wait.tv_sec > 0 || wait.tv_usec > 0);
}

bool remote_Send(RemoteHandle* object, uint32_t proc, xdrproc_t xargs, void* args, bool flush,
                 uint32_t* xid) {
  if (!remote_CanPipeline(object)) {
    remote_TransportFailure(object, RPC_FAILED);
    return false;
  }
  int32_t status = clnt_send(object->client, proc, xargs, args, flush, xid);
  if (status == RPC_SUCCESS) return true;
  CallFailed(object, status);
  return false;
}

bool remote_Receive(RemoteHandle* object, uint32_t xid, xdrproc_t xres, void* res) {
  if (!remote_CanPipeline(object)) {
    remote_TransportFailure(object, RPC_FAILED);
    return false;
  }
  int32_t status = clnt_receive(object->client, xid, xres, res);
  if (status == RPC_SUCCESS) return true;
  xdr_free(xres, res);
  CallFailed(object, status);
  return false;
}

int RemoteHandleCount() {
  return HT_LiveCount(&g_state.handles);
}

void RemoteDriverShutdown() {
  FreeEverything();
  g_state.environments = 0;
  BrokerDropAllPeers();
}

ErrorCode RemoteDriverInit(DbEngine* engine) {
  if (!engine) return ERR_S1009;
  engine->ops = &RemoteOpTable;
  engine->cursors = nullptr;
  return ERR_SUCCESS;
}

ErrorCode RemoteClientInit(DbEngine* engine, const SessionOps** session) {
  const ErrorCode rc = RemoteDriverInit(engine);
  if (rc == ERR_SUCCESS && session) *session = &RemoteSession;
  return rc;
}

// --- network error texts ------------------------------------------------------------------

void SetNetErrorSink(NetErrorSink sink) {
  g_state.sink = sink;
}

void ShowNetError(const char* text) {
  if (!text || !*text) return;
  int32_t show = 1;
  if (net_ConfigGet(NC_ShowErrors, &show, NCF_INT, 4) == 0 && show == 0) return;
  if (g_state.sink) {
    g_state.sink(text);
    return;
  }
  TraceMessage("%s%s", kClientBuild.netErrorPrefix, text);
  // The ODBC build is a driver inside the application: its terminal is not ours.
  if constexpr (!kClientBuild.qelm) return;
  // The text comes from the broker or the network: one line, its control characters shown.
  std::fprintf(stderr, "%s%s\n", kClientBuild.netErrorPrefix, ut_EscapeControls(text).c_str());
}

// --- program name -------------------------------------------------------------------------

void ProgramNameFromCommandLine(const char* commandLine, size_t length,
                                char out[kProgramNameSize]) {
  static constexpr char kUnknown[] = "UNKNOWN";
  size_t end = 0;
  if (commandLine) {
    while (end < length && commandLine[end] != '\0') ++end;  // the program's own argument
  }
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (commandLine[i] == '/' || commandLine[i] == '\\') start = i + 1;
  }
  size_t stop = end;
  size_t dot = end, blank = end;
  for (size_t i = start; i < end; ++i) {
    if (commandLine[i] == '.') dot = i;
    if (commandLine[i] == ' ' && blank == end) blank = i;
  }
  if (dot != end)
    stop = dot;
  else if (blank != end)
    stop = blank;
  size_t n = stop - start;
  if (n > kProgramNameSize - 1) n = kProgramNameSize - 1;
  if (n == 0) {
    std::memcpy(out, kUnknown, sizeof kUnknown);
    return;
  }
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(commandLine[start + i])));
  out[n] = '\0';
  if (std::strcmp(out, "KRNL386") == 0) std::memcpy(out, "WOW", 4);
}

constexpr size_t kCommandLineBytes = 4096;  // the program's own argument lies well inside

const char* RemoteProgramName() {
  if (!g_state.programNameKnown) {
    const std::string line = os_SelfCommandLine(kCommandLineBytes);
    ProgramNameFromCommandLine(line.data(), line.size(), g_state.programName);
    g_state.programNameKnown = true;
  }
  return g_state.programName;
}

// --- local entries ------------------------------------------------------------------------

ErrorCode DRV_AllocEnvRemote(const AllocEnvArgs*, EnvHandle* out) {
  if (!out) return ERR_S1009;
  *out = 0;
  auto* env = new (std::nothrow) RemoteHandle;
  if (!env) return ERR_S1001;
  env->kind = RemoteKind::Environment;
  ErrorCode rc = remote_Add(env, out);
  if (rc != ERR_SUCCESS) {
    delete env;
    return rc;
  }
  ++g_state.environments;
  return ERR_SUCCESS;
}

ErrorCode DRV_FreeEnvRemote(EnvHandle env) {
  if (!remote_Lookup(env, RemoteKind::Environment)) return ERR_S1009;
  remote_Remove(env);
  if (--g_state.environments <= 0) {
    g_state.environments = 0;
    FreeEverything();
  }
  return ERR_SUCCESS;
}

ErrorCode DRV_ConnectRemote(EnvHandle env, ConnectParams* params, ConnHandle* out) {
  RemoteHandle* e = remote_Lookup(env, RemoteKind::Environment);
  if (!e || !out) return ERR_S1009;
  *out = 0;
  e->report.Clear();
  if (!params) return ERR_S1009;

  // The request in wire order; the data-source name does not travel.
  BrokerConnectRequest request;
  request.domain = params->serverType;
  request.database = params->database;
  request.connectopts = params->options;
  request.serveropts = params->serverOptions;
  request.user = params->user;
  request.password = params->password;
  request.readonly = params->readOnly ? 1 : 0;
  request.loginTimeout = params->loginTimeout;
  request.opsys = const_cast<char*>(kClientBuild.clientKind);
  request.application = const_cast<char*>(RemoteProgramName());
  request.machine = nullptr;  // the broker puts the caller's host name here
  request.processid = static_cast<int32_t>(getpid());

  int32_t protocol = ProtocolIdByName(params->protocol);
  if (protocol == PROTO_NONE) protocol = PROTO_TCP;

  AgentLink* link = nullptr;
  NetEvent event;
  ErrorCode rc = BrokerConnect(params->host, &request, &link, protocol, &event);
  if (rc != ERR_SUCCESS) {
    if (rc != ERR_S1001) {
      // Kept for GetErrors on the environment: the client queues it on its connection.
      RemoteReport& r = e->report;
      r.pending = true;
      if (event.status != 0) {
        r.native = event.status;
        r.sqlState = kStateTransport;
        r.text.Set(event.text.empty() ? clnt_sperrno(event.status) : event.text.get());
      } else {
        r.native = rc;
        r.sqlState = kStateRejected;
        r.text.Set(event.text.empty() ? SqlStateTable[ERR_08004].text : event.text.get());
      }
    }
    ShowNetError(event.text.get());
    return rc;
  }
  if (!event.text.empty()) ShowNetError(event.text.get());  // a message with the acceptance

  auto* conn = new (std::nothrow) RemoteHandle;
  if (conn) {
    conn->kind = RemoteKind::Connection;
    conn->agentHandle = AgentLinkHandle(link);
    conn->link = link;
    conn->client = AgentLinkClient(link);
    conn->owner = env;
    if (remote_Add(conn, out) == ERR_SUCCESS) return ERR_SUCCESS;
    delete conn;
  }
  NetEvent ignored;
  BrokerRelease(&link, &ignored);
  return ERR_S1001;
}

ErrorCode DRV_DisconnectRemote(ConnHandle conn) {
  RemoteHandle* c = remote_Lookup(conn, RemoteKind::Connection);
  if (!c) return ERR_S1009;
  NetEvent event;
  ErrorCode rc = BrokerRelease(&c->link, &event);
  if (rc != ERR_SUCCESS) ShowNetError(event.text.get());
  FreeCursorsOf(conn);  // the agent drops them with the connection
  remote_Remove(conn);
  return rc;
}

}  // namespace vtr
