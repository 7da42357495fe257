// connect.cpp - BrokerConnectProc: one connect request from mapping to reply (see
// connect.h for the contract).
#include "broker/connect.h"

#include <cstring>
#include <string>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/rulebook.h"
#include "broker/transports.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {

namespace {

// Turns one connect request into a reply that carries an agent's port and connection handle, or
// into a refusal. BrokerConnectProc checks the limits, has ResolveMapping choose a section, lays
// that section's values over the request, checks the user, then reuses or starts an agent and has
// AskAgent open the connection by internal RPC. A success is recorded with ConnCreate, while
// refusals are only noted on the way and answered at one place near the end. Configuration and
// reply are shared by all calls: without a rulebook set through SetConnectConfig requests are
// refused, and a reply holds only until the next call.
ConnectConfig g_connectConfig;
BrokerConnectReply g_reply;

const char* Text(const char* text) {
  return text ? text : "";
}

// Replaces a decoded text field by a copy (null stays null).
void Replace(char** field, const char* text) {
  // Copied before the old text is freed, so the new value may point into the field it replaces.
  char* copy = text ? ut_StrDup(text) : nullptr;
  ut_Free(*field);
  *field = copy;
}

void Replace(char** field, const std::optional<std::string>& value) {
  // An unset section value leaves the client's text in place; one that is set but empty still
  // replaces it.
  if (value) Replace(field, value->c_str());
}

struct Refusal {
  std::string message;
  int level = LOG_INFO;
};

// What one attempt (reuse or new) produced.
struct Attempt {
  bool reuse = false;
  AgentPorts ports;
  uint32_t serverHandle = 0;
  uint32_t agentConnection = 0;
  // Null for a new agent, whose record is made only after it has accepted the connection.
  const AgentRecord* reused = nullptr;
};

std::string TrimLine(const char* text) {
  std::string s = Text(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Steps 12 and 13 for one attempt: 0 with the agent's connection handle, or -1 with the
// message set; *stop tells a refusal that must not be retried (a reused agent's 53).
int AskAgent(const AgentSection& section, const BrokerConnectRequest& rq,
             const BrokerConnectRequest& copy, bool callerIsSpx, Attempt* at, std::string* message,
             bool* stop) {
  *stop = false;
  // The client can reach the agent only over its own transport, so this is settled before any call
  // is made. For a reused agent it counts as an ordinary failure, and the caller goes on to a new
  // one.
  if ((callerIsSpx ? at->ports.spx : at->ports.tcp) == 0) {
    LOGMSG(LOG_ERROR, "agent %s serves no %s port", section.name.c_str(),
           callerIsSpx ? "SPX" : "TCP");
    *message = kMsgCannotContact;
    return -1;
  }
  RpcClient* cl = CreateInternalClient(at->ports.udp);
  if (!cl) {
    *message = kMsgCannotContact;
    return -1;
  }
  // A reused agent brings the server handle stored in its record; only a new one has to be asked,
  // and agent_Connect below needs the handle.
  if (!at->reuse) {
    LOGMSG(LOG_DEBUG, "asking agent for server handle");
    AllocEnvArgs args{rq.serveropts, copy.domain};
    AgentCallResult res;
    if (!agent_AllocEnv(cl, &args, &res)) {
      LOGMSG(LOG_ERROR, "%s", TrimLine(clnt_sperror(cl, "internal rpc call failed")).c_str());
      *message = kMsgCannotContact;
      clnt_destroy(cl);
      return -1;
    }
    if (res.code != 0) {
      LOGMSG(LOG_ERROR, "unable to get server handle for %s (error %d)", section.name.c_str(),
             static_cast<int>(res.code));
      *message = kMsgNoServerHandle;
      clnt_destroy(cl);
      return -1;
    }
    at->serverHandle = res.handle;
    LOGMSG(LOG_DEBUG, "got it!");
  }
  LOGMSG(LOG_DEBUG, "asking agent for connection handle");
  ConnectParams params{};
  params.host = section.host ? const_cast<char*>(section.host->c_str()) : nullptr;
  params.serverOptions = rq.serveropts;
  // The section's values have been laid over rq by now, so this is its server type where it sets
  // one. The database name as ResolveMapping left it survives only in copy, which is why
  // dataSource comes from there.
  params.serverType = rq.domain;
  params.database = rq.database;
  params.dataSource = copy.database;
  params.options = rq.connectopts;
  params.readOnly = rq.readonly ? 1 : 0;
  params.user = rq.user;
  params.password = rq.password;
  params.loginTimeout = static_cast<uint16_t>(rq.loginTimeout & 0xFFFF);
  params.protocol = nullptr;
  params.reserved = 0;
  AgentCallResult res;
  if (!agent_Connect(cl, at->serverHandle, &params, &res)) {
    LOGMSG(LOG_ERROR, "%s", TrimLine(clnt_sperror(cl, "internal rpc call failed")).c_str());
    *message = kMsgCannotContact;
    clnt_destroy(cl);
    return -1;
  }
  clnt_destroy(cl);
  if (res.code == 0) {
    at->agentConnection = res.handle;
    return 0;
  }
  *message = res.hasMessage ? res.message : kMsgUnknownError;
  if (at->reuse && res.code == BROKER_REFUSED) {
    *stop = true;
    return -1;
  }
  LOGMSG(LOG_INFO, "agent %s rejected connection (reason %d: %s)", section.name.c_str(),
         static_cast<int>(res.code), message->c_str());
  return -1;
}

}  // namespace

void SetConnectConfig(const ConnectConfig& config) {
  g_connectConfig = config;
}

ConnectConfig& GetConnectConfig() {
  return g_connectConfig;
}

BrokerConnectReply* BrokerConnectProc(BrokerConnectRequest* rq, SvcRequest* svcrq) {
  BeginRequest();
  // The previous reply's strings had to outlive that call so that they could be sent; they are
  // released here, and the reset keeps the old pointers from being freed twice.
  xdr_free(XdrProc<xdr_BrokerConnectReply>, &g_reply);
  g_reply = BrokerConnectReply{};
  // Zeroed because the xdr_free at the end also runs for requests refused before ResolveMapping
  // has filled it.
  BrokerConnectRequest copy{};
  LogonIdentity requestIdentity;
  bool loggedOn = false;
  Refusal refusal;
  bool refused = false;
  // Only notes the refusal; the caller must still break to stop the work. The message is copied
  // into a string, so it may come from a local buffer.
  auto refuse = [&](const char* message, int level) {
    refusal.message = message;
    refusal.level = level;
    refused = true;
  };

  // Step 2: the caller and its name.
  SvcTransport* xprt = svcrq ? svcrq->rq_xprt : nullptr;
  NetAddr caller;
  if (xprt) brk_CallerAddr(xprt, &caller);
  const std::string host = brk_CallerHostName(caller);
  // The name found from the caller's address takes the place of whatever the client sent, so the
  // mapping, the checks and the log work with the former.
  Replace(&rq->machine, host.c_str());
  LOGMSG(LOG_DEBUG, "%s called (%s)", host.c_str(), net_AddrToText(caller, 1));
  const bool callerIsSpx = caller.kind == NET_IPX || caller.kind == NET_SPX;

  // Step 3.
  LOGMSG(LOG_INFO, "request: domain=%s database=%s serveropts=%s", Text(rq->domain),
         Text(rq->database), Text(rq->serveropts));
  LOGMSG(LOG_INFO, "  connectopts=%s user=%s opsys=%s readonly=%d", Text(rq->connectopts),
         Text(rq->user), Text(rq->opsys), rq->readonly ? 1 : 0);
  LOGMSG(LOG_INFO, "  application=%s processid=%lu", rq->application ? rq->application : "unknown",
         static_cast<unsigned long>(static_cast<uint32_t>(rq->processid)));

  const ConnectConfig& cfg = g_connectConfig;
  const AgentSection* section = nullptr;
  Attempt at;

  // Runs once; the loop exists so that a refusal can break to the common ending. A limit of 0
  // means none; with a limit of 100, the request that finds 100 connections open is refused.
  do {
    // Steps 4 and 5.
    if (cfg.maxConnections != 0 && g_openConnections.load() >= cfg.maxConnections) {
      refuse(kMsgMaxConnections, LOG_ERROR);
      break;
    }
    if (InShutdownMode()) {
      refuse(kMsgShuttingDown, LOG_INFO);
      break;
    }
    // Step 6.
    if (!cfg.rulebook) {
      refuse(kCannotResolve, LOG_WARNING);
      break;
    }
    MappingDecision decision = ResolveMapping(*cfg.rulebook, *rq, &copy);
    if (!decision.accepted()) {
      // A rule that rejects is a configured outcome and is logged at INFO; any other failure to
      // resolve is logged as a warning.
      const bool reject = decision.rule && decision.rule->action == RULE_REJECT;
      refusal.message = decision.refusal.empty() ? kCannotResolve : decision.refusal;
      refusal.level = reject ? LOG_INFO : LOG_WARNING;
      refused = true;
      break;
    }
    // Step 7.
    section = decision.section;
    if (!section->program || section->program->empty()) {
      LOGMSG(LOG_ERROR, "`Program' not defined in section %s", section->name.c_str());
      refuse(kMsgNotAvailable, LOG_ERROR);
      break;
    }
    LOGMSG(LOG_DEBUG, "using [%s] ServerProgram=%s", section->name.c_str(),
           section->program->c_str());
    // Done after the mapping, which has to see what the client asked for, and before the logon,
    // the reuse search and the agent calls, which read these fields from rq.
    Replace(&rq->database, section->database);
    Replace(&rq->serveropts, section->serverOptions);
    Replace(&rq->connectopts, section->connectOptions);
    Replace(&rq->user, section->userId);
    Replace(&rq->password, section->password);
    Replace(&rq->domain, section->serverType);
    if (section->flags & AGENT_READONLY_SET)
      rq->readonly = (section->flags & AGENT_READONLY_YES) ? 1 : 0;

    // Step 8.
    const LogonIdentity* identity = &cfg.brokerIdentity;
    // With this flag the agent is checked and started under the user's own identity instead of the
    // broker's. The user and password may be the section's, since they were replaced above.
    if (section->flags & AGENT_OPSYSLOGIN) {
      if (OpsysLogon(rq->user, rq->password, &requestIdentity) != 0) {
        refuse(kMsgBadLogin, LOG_NOTICE);
        break;
      }
      // From here both endings must log off: the accepted path does it after recording the
      // connection, the refused path before building its reply.
      loggedOn = true;
      identity = &requestIdentity;
    }
    if (UserIdCheck(*section, *rq, *identity) != 0) {
      refuse(kMsgBadLogin, LOG_NOTICE);
      break;
    }

    // Step 9.
    LOGMSG(LOG_DEBUG, "connect params: domain=%s db=%s serveropts=%s readonly=%d", Text(rq->domain),
           Text(rq->database), Text(rq->serveropts), rq->readonly ? 1 : 0);
    LOGMSG(LOG_DEBUG, "  connectopts=%s user=%s opsys=%s machine=%s application=%s",
           Text(rq->connectopts), Text(rq->user), Text(rq->opsys), Text(rq->machine),
           Text(rq->application));

    // Step 10.
    if (const AgentRecord* found = FindReusableAgent(*section, *rq)) {
      RecursiveLock::Guard guard(AgentListLock());
      at.reuse = true;
      at.reused = found;
      at.ports.udp = found->udpPort;
      at.ports.tcp = found->tcpPort;
      at.ports.spx = found->spxPort;
      at.ports.pid = found->pid;
      at.serverHandle = found->serverHandle;
      LOGMSG(LOG_DEBUG, "found reuse pid=%u udpport=%u tcpport=%u spxport=%u dntport=%s",
             static_cast<unsigned>(found->pid), at.ports.udp, at.ports.tcp, at.ports.spx, "");
    }

    std::string message;
    // Goes round at most twice. A reused agent that fails without a final refusal leads to a
    // second round with a new agent; a failure of the new agent ends the request.
    for (;;) {
      if (!at.reuse) {
        // Step 11.
        if (cfg.maxAgents != 0 && g_startedAgents.load() >= cfg.maxAgents) {
          refuse(kMsgMaxAgents, LOG_ERROR);
          break;
        }
        at.ports = AgentPorts{};
        if (StartAgent(*section, *rq, *identity, &at.ports) != 0) {
          refuse(kMsgCannotStart, LOG_ERROR);
          break;
        }
        // Counted only after a successful start, so a failed one uses up nothing of the limit.
        if (cfg.maxAgents != 0) g_startedAgents.fetch_add(1);
      }
      // Steps 12 to 14.
      bool stop = false;
      if (AskAgent(*section, *rq, copy, callerIsSpx, &at, &message, &stop) == 0) break;
      if (stop) {
        refuse(message.c_str(), LOG_INFO);
        break;
      }
      if (at.reuse) {
        // Clears the old ports, handle and record pointer, so the next round starts an agent and
        // step 16 adds a record for it.
        at = Attempt{};  // once more with a new agent
        continue;
      }
      // This agent has no record yet, as AgentAdd comes later, so its process has to be ended here
      // by pid.
      KillAgent(at.ports.pid);
      refuse(message.c_str(), LOG_INFO);
      break;
    }
    // The breaks above leave only the inner loop; this one carries a refusal out of the outer
    // block.
    if (refused) break;

    // Step 16.
    LOGMSG(LOG_DEBUG, "got it!");
    AgentRecord* agent = nullptr;
    if (at.reuse) {
      agent = const_cast<AgentRecord*>(at.reused);
    } else {
      agent = AgentAdd(section->name.c_str(), at.ports.pid, at.serverHandle);
      RecursiveLock::Guard guard(AgentListLock());
      agent->udpPort = at.ports.udp;
      agent->tcpPort = at.ports.tcp;
      agent->spxPort = at.ports.spx;
      agent->decnetName = at.ports.decnet;
    }
    ConnValues v;
    v.clientSocket = xprt ? xprt->xp_sock : -1;
    v.clientSerial = xprt ? xprt->xp_serial : 0;
    v.agentConnection = at.agentConnection;
    // The texts come from copy because rq now holds the section's values. The readonly flag below
    // is taken from rq for the opposite reason: the section may have forced it.
    v.domain = copy.domain;
    v.database = copy.database;
    v.connectopts = copy.connectopts;
    v.user = copy.user;
    v.opsys = copy.opsys;
    v.application = copy.application;
    v.machine = copy.machine;
    v.processid = rq->processid;
    v.readonly = rq->readonly != 0;
    v.client = caller;
    uint32_t connectionId = 0;
    ConnectionRecord* record = ConnCreate(agent, v, &connectionId);
    if (!record) {
      LOGMSG(LOG_ERROR, "no room for another connection record");
      // Ends an agent left with no connection, such as one just started; a reused agent that still
      // serves others keeps running.
      if (agent->conns.empty()) KillAgent(agent->pid);
      refuse(kMsgMaxConnections, LOG_ERROR);
      break;
    }
    // Counted only once the record exists; the connection limit at the top is tested against this
    // number.
    g_openConnections.fetch_add(1);
    ConnLog(LOG_INFO, record, "accepted");
    if (loggedOn) OpsysLogoff(&requestIdentity);
    loggedOn = false;
    g_reply.status = 0;
    g_reply.message = nullptr;
    g_reply.port = callerIsSpx ? agent->spxPort : agent->tcpPort;
    g_reply.agentConnection = at.agentConnection;
    g_reply.connectionId = connectionId;
    g_reply.readonly = rq->readonly ? 1 : 0;
  } while (false);

  if (refused) {
    // Step 15.
    if (loggedOn) OpsysLogoff(&requestIdentity);
    LOGMSG(refusal.level, "rejected %s@%s.%s (%s)", Text(rq->user), Text(rq->machine),
           Text(rq->application), refusal.message.c_str());
    g_reply = BrokerConnectReply{};
    g_reply.status = BROKER_REFUSED;
    // Must be an allocated copy, because the next call releases the reply's strings through
    // xdr_free.
    g_reply.message = ut_StrDup(refusal.message.c_str());
  }
  // Frees only the mapped copy; rq stays with the caller, and g_reply must remain intact until it
  // is sent.
  xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
  EndRequest();
  return &g_reply;
}

}  // namespace vtr
