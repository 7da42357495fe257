// control.cpp - BrokerControl: agent and connection lists, shutdown, stopping one agent
// (see release.h for the contract).
#include <cstring>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/broker_program_seams.h"
#include "broker/release.h"
#include "broker/transports.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {

namespace {

// What the control procedure keeps: one object for the program.
struct ControlState {
  IniReader* reader = nullptr;  // the rulebook its access checks read
  // Owns its strings and lists until the next BrokerControl call frees them, so the pointer handed
  // out is good only until then.
  ControlReply reply;           // the answer of the call being served
};

ControlState g_state;

// The reply is encoded after the list lock is released, when the record may be gone, so it needs
// its own copy of each text.
char* Dup(const std::string& text) {
  return ut_StrDup(text.c_str());
}

// Only an answer of 1 admits the host; any other result refuses it.
bool HostAllowed(const std::string& host) {
  return SecurityAllows(g_state.reader, "ShutdownFrom", host.c_str()) == 1;
}

}  // namespace

// Keeps the pointer and not a copy, so the reader must outlive the control calls that use it.
void SetControlReader(IniReader* reader) {
  g_state.reader = reader;
}

// Clears *reply without freeing it, so anything it owned must be released beforehand, as
// BrokerControl does. Lists that were not asked for stay null with length 0.
void BrokerGetInfo(const GetInfoRequest& request, GetInfoReply* reply) {
  std::memset(static_cast<void*>(reply), 0, sizeof *reply);
  if (request.selector != 0) {
    reply->status = kControlNotFound;
    reply->message = ut_StrDup("unimplemented getinfo request");
    return;
  }
  reply->message = nullptr;
  reply->reserved = 0;
  if (request.flags & GETINFO_AGENTS) {
    // Held over both the count and the copying, so the array size and the agents written to it
    // describe the same moment.
    RecursiveLock::Guard guard(AgentListLock());
    const size_t count = AgentCount();
    if (count > 0) {
      reply->agents = static_cast<AgentInfo*>(ut_Calloc(count, sizeof(AgentInfo)));
      size_t i = 0;
      ForEachAgent([&](const AgentRecord& a) {
        // Keeps the writes inside the array should the walk visit more agents than were counted.
        if (i >= count) return;
        AgentInfo& info = reply->agents[i++];
        info.id = static_cast<int32_t>(a.id);
        info.section = Dup(a.section);
        info.processid = static_cast<int32_t>(a.pid);
        info.connectionCount = static_cast<uint16_t>(a.conns.size());
        info.udpPort = a.udpPort;
        info.tcpPort = a.tcpPort;
        info.spxPort = a.spxPort;
        // Without this flag the client still gets connectionCount, only not the list. The flag has
        // no effect unless GETINFO_AGENTS is set too, since this code runs inside the agent walk.
        if ((request.flags & GETINFO_CONNECTIONS) && !a.conns.empty()) {
          info.connections =
              static_cast<ConnectionInfo*>(ut_Calloc(a.conns.size(), sizeof(ConnectionInfo)));
          info.connectionsLen = static_cast<uint32_t>(a.conns.size());
          for (size_t k = 0; k < a.conns.size(); ++k) {
            const ConnectionRecord& c = *a.conns[k];
            ConnectionInfo& ci = info.connections[k];
            ci.id = static_cast<int32_t>(c.id);
            ci.domain = Dup(c.domain);
            ci.database = Dup(c.database);
            ci.connectopts = Dup(c.connectopts);
            ci.user = Dup(c.user);
            ci.opsys = Dup(c.opsys);
            ci.application = Dup(c.application);
            ci.machine = Dup(c.machine);
            ci.processid = c.processid;
            ci.readonly = c.readonly ? 1 : 0;
            ci.connectTime = static_cast<int64_t>(c.connectTime);
          }
        }
      });
      // The number of entries filled, not the number allocated: with count 3 and two agents
      // visited, the client is told 2.
      reply->agentsLen = static_cast<uint32_t>(i);
    }
  }
  reply->status = 0;
}

// Both the host and the user must be admitted; the user rule is not consulted once the host is
// refused. On 1 *result is untouched, on 0 it holds the complete refusal, so the caller has
// nothing to add.
int BrokerAuthorize(const char* user, const std::string& host, ControlResult* result) {
  const char* name = user ? user : "";
  if (HostAllowed(host) && SecurityAllows(g_state.reader, "ShutdownBy", name) == 1) return 1;
  LOGMSG(LOG_INFO, "rejected shutdown request from %s@%s", name, host.c_str());
  result->status = kControlRefused;
  result->reserved = 0;
  result->message = ut_StrDup(kMsgNotAuthorized);
  return 0;
}

// Does no access check of its own: BrokerAuthorize must have returned 1 first. A target other than
// 0 names one agent by its id, and 0 means the broker as a whole.
void BrokerControlCommand(const ControlMessage& m, ControlResult* result, const std::string& host) {
  result->status = 0;
  result->reserved = 0;
  result->message = nullptr;
  const char* user = m.user ? m.user : "";
  if (m.target != 0) {
    // Under the lock: the task monitor may free a record that ended meanwhile.
    RecursiveLock::Guard guard(AgentListLock());
    AgentRecord* agent = FindAgentById(static_cast<uint32_t>(m.target));
    // Graceful and immediate are the same for a single agent: both go to KillAgent. A known agent
    // with another opcode falls through to the "target not found" answer.
    if (agent && (m.opcode == CONTROL_GRACEFUL || m.opcode == CONTROL_IMMEDIATE)) {
      KillAgent(agent->pid);
      return;
    }
    result->status = kControlNotFound;
    result->message = ut_StrDup("target not found");
    return;
  }
  if (m.opcode == CONTROL_GRACEFUL) {
    // With no agents there is nothing to wait for, so the program exits at once; otherwise only
    // shutdown mode is set and the agents go on.
    if (AgentCount() == 0) {
      LOGMSG(LOG_INFO, "shutdown request received from %s@%s", user, host.c_str());
      ProgramExit(0);
    }
    LOGMSG(LOG_INFO, "shutdown mode initiated by %s@%s", user, host.c_str());
    SetShutdownMode();
    return;
  }
  if (m.opcode == CONTROL_IMMEDIATE) {
    LOGMSG(LOG_INFO, "immediate shutdown request received from %s@%s", user, host.c_str());
    // Must come before ProgramExit, the last step here, or the connections would not be aborted by
    // this request.
    AbortConnections(0);
    ProgramExit(0);
  }
}

ControlReply* BrokerControl(ControlRequest* request, const std::string& host) {
  // Has to run before the memset: it needs the old kind to pick the union member to free, and the
  // old pointers to free it.
  xdr_free(XdrProc<xdr_ControlReply>, &g_state.reply);
  std::memset(static_cast<void*>(&g_state.reply), 0, sizeof g_state.reply);
  g_state.reply.kind = request->kind;
  switch (request->kind) {
    case CONTROL_GETINFO:
      // The lists show pids, ports, users and databases: only for admitted hosts.
      if (!HostAllowed(host)) {
        LOGMSG(LOG_INFO, "rejected getinfo request from %s", host.c_str());
        g_state.reply.u.info.status = kControlRefused;
        g_state.reply.u.info.message = ut_StrDup(kMsgNotAuthorized);
        break;
      }
      BrokerGetInfo(request->u.getinfo, &g_state.reply.u.info);
      break;
    case CONTROL_MESSAGE:
      // When this returns 0 it has already written the refusal into the reply, so no else branch
      // is needed.
      if (BrokerAuthorize(request->u.message.user, host, &g_state.reply.u.result))
        BrokerControlCommand(request->u.message, &g_state.reply.u.result, host);
      break;
    default:
      broker_UnknownControl(&g_state.reply, request->kind);
      break;
  }
  return &g_state.reply;
}

// A refusal sets reply instead of returning early, so that EndRequest is reached and balances
// BeginRequest.
ControlReply* BrokerControlSvc(ControlRequest* request, SvcRequest* rq) {
  BeginRequest();
  NetAddr caller;
  if (rq && rq->rq_xprt) brk_CallerAddr(rq->rq_xprt, &caller);
  std::string host = brk_CallerHostName(caller);
  // ShutdownBy: a caller on this host must send the name of the user its socket belongs
  // to; a remote caller's name cannot be checked (ShutdownFrom is what holds there).
  std::string localUser;
  ControlReply* reply = nullptr;
  if (request->kind == CONTROL_MESSAGE && rq && rq->rq_xprt &&
      brk_LocalCallerUser(rq->rq_xprt, &localUser)) {
    const char* claimed = request->u.message.user ? request->u.message.user : "";
    // The names must match exactly. If the socket belongs to "guest" and the message says "admin",
    // it is refused; an owner that could not be named is refused even when the message names
    // nobody.
    if (localUser.empty() || localUser != claimed) {
      // BrokerControl is skipped on this path, so the previous answer has to be freed and cleared
      // here in the same order.
      xdr_free(XdrProc<xdr_ControlReply>, &g_state.reply);
      std::memset(static_cast<void*>(&g_state.reply), 0, sizeof g_state.reply);
      g_state.reply.kind = CONTROL_MESSAGE;
      LOGMSG(LOG_INFO, "rejected shutdown request from %s@%s (sent by %s)", claimed, host.c_str(),
             localUser.empty() ? "an unknown user" : localUser.c_str());
      g_state.reply.u.result.status = kControlRefused;
      g_state.reply.u.result.message = ut_StrDup(kMsgNotAuthorized);
      reply = &g_state.reply;
    }
  }
  // A matching local name is not yet permission: BrokerControl still applies the host and user
  // rules.
  if (!reply) reply = BrokerControl(request, host);
  EndRequest();
  return reply;
}

}  // namespace vtr
