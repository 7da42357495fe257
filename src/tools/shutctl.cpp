// shutctl.cpp - the broker's control client and the pieces of vtrshut (see shutctl.h).
#include "tools/shutctl.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "client/broker_client.h"
#include "rpc/clnt.h"
#include "util/log.h"
#include "util/strutil.h"
#include "wire/clients.h"

namespace vtr {

namespace {

// Carries out control calls to the broker over one session and handles the text a user types or
// sees. shut_Open makes the RPC client, shut_ReadAgents stores the list that shut_KillAgent
// searches, and shut_Close releases both. Stopping an agent and shutting down go through
// SendMessage, while reading the list and waiting for the end build their own requests; all of
// them end in ControlCall, which sorts the result into replied, unanswered or failed. The
// haveReply and haveInfo flags record whether the session holds decoded data that must be freed.
constexpr size_t kAnswerChars = 5;  // characters of an answer line that are judged
constexpr int kListingWidth = 80;   // hyphens under the listing's header
constexpr int kEndPollMs = 200;     // between the questions while waiting for the end

// The outcome of one control call.
enum CallOutcome { CALL_REPLIED, CALL_UNANSWERED, CALL_FAILED };

// Resetting the structure and the flag after the free drops the dead pointers, so a repeated call
// frees nothing twice.
void FreeReply(ShutSession* s) {
  if (s->haveReply) xdr_free(XdrProc<xdr_ControlReply>, &s->reply);
  s->reply = ControlReply{};
  s->haveReply = false;
}

void FreeInfo(ShutSession* s) {
  if (s->haveInfo) xdr_free(XdrProc<xdr_GetInfoReply>, &s->info);
  s->info = GetInfoReply{};
  s->haveInfo = false;
}

// One call of procedure 6 into `reply` (freed first by the caller). A broker that closed
// without answering (cannot receive) leaves the call unanswered; any other failure is
// logged as a communication problem, unless `quiet`.
CallOutcome ControlCall(ShutSession* s, ControlRequest* request, ControlReply* reply,
                        int32_t* status, bool quiet = false) {
  *reply = ControlReply{};
  timeval wait{};
  // Copies the client's own timeout into wait, so control calls wait as long as the client was set
  // up for instead of the zero it starts with.
  clnt_control(s->client, CLGET_TIMEOUT, &wait);
  *status = clnt_call(s->client, RPC_BrokerControl, XdrProc<xdr_ControlRequest>, request,
                      XdrProc<xdr_ControlReply>, reply, wait);
  if (*status == RPC_SUCCESS) return CALL_REPLIED;
  // Decoding can fail part way, after some memory has been allocated. Freeing and clearing here
  // means the caller has nothing to release unless it gets CALL_REPLIED.
  xdr_free(XdrProc<xdr_ControlReply>, reply);
  *reply = ControlReply{};
  if (*status == RPC_CANTRECV) return CALL_UNANSWERED;
  if (!quiet) LOGMSG(LOG_ERROR, "Communication problem: %s", clnt_sperrno(*status));
  return CALL_FAILED;
}

// The broker's explanation of a refusal (its message, or its status when it sent none).
std::string Reason(int32_t status, const char* message) {
  if (message && *message) return message;
  return "status " + std::to_string(status);
}

// A message for the broker (target 0) or one agent: 0 when done, -1 when not; `what` names
// the failure's message ("Unable to terminate the agent (%s)" and the like).
int SendMessage(ShutSession* s, int32_t target, bool force, bool unansweredIsDone,
                const char* failureFormat) {
  // Must come before the call, because ControlCall overwrites the reply and would lose the memory
  // of the previous one.
  FreeReply(s);
  ControlRequest request;
  request.kind = CONTROL_MESSAGE;
  request.u.message.target = target;
  request.u.message.opcode = force ? CONTROL_IMMEDIATE : CONTROL_GRACEFUL;
  // The request only borrows the session's string, so s->user must stay unchanged until the call
  // returns.
  request.u.message.user = s->user.data();
  int32_t status = 0;
  switch (ControlCall(s, &request, &s->reply, &status)) {
    case CALL_FAILED:
      return -1;
    case CALL_UNANSWERED:
      if (unansweredIsDone) return 0;
      LOGMSG(LOG_ERROR, failureFormat, clnt_sperrno(status));
      return -1;
    case CALL_REPLIED:
      break;
  }
  // Set before the reply is judged, so that a refusal or a reply of the wrong kind is also freed
  // later.
  s->haveReply = true;
  const ControlResult& result = s->reply.u.result;
  // The kind decides which member of the union is valid, so it is checked before any field of
  // result is read.
  if (s->reply.kind != CONTROL_MESSAGE) {
    LOGMSG(LOG_ERROR, failureFormat, "unexpected reply");
    return -1;
  }
  if (result.status != 0) {
    LOGMSG(LOG_ERROR, failureFormat, Reason(result.status, result.message).c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int32_t shut_ProtocolId(const char* name) {
  return ProtocolIdByName(name);
}

bool shut_ProtocolAvailable(int32_t protocolId) {
  // Other protocols are not probed: TCP's 2 gives true, and 0, the answer for an unknown name,
  // gives false.
  if (protocolId != PROTO_SPX && protocolId != PROTO_IPX) return protocolId != 0;
  // A runtime without the transport refuses the kind at once, whatever the address.
  NetAddr probe;
  net_AddrInit(&probe, NET_SPX);
  int sock = -1;
  RpcClient* cl = wire_BrokerClient(&probe, &sock);
  if (cl) {
    clnt_destroy(cl);
    return true;
  }
  // Only the missing transport counts as unavailable. Any other failure to make the client, such
  // as nobody answering at the empty probe address, still means that the runtime knows the
  // protocol.
  return rpc_createerr.cf_stat != RPC_UNKNOWNPROTO;
}

int shut_Open(ShutSession* s, const char* host, int32_t protocolId) {
  // Releases an earlier client and the agent list of the earlier broker, so opening a session
  // again neither leaks nor leaves old process ids to match.
  shut_Close(s);
  NetAddr address;
  const int32_t status = BrokerLocate(host, &address, protocolId);
  if (status != RPC_SUCCESS) {
    LOGMSG(LOG_ERROR, "Unable to contact the request broker on %s (%s)", host,
           clnt_sperrno(status));
    return -1;
  }
  int sock = -1;
  s->client = wire_BrokerClient(&address, &sock);
  if (!s->client) {
    const char* where = net_AddrToText(address, 1);
    LOGMSG(LOG_ERROR, "Unable to contact %s (%s)", where ? where : "the broker",
           clnt_sperrno(rpc_createerr.cf_stat));
    return -1;
  }
  return 0;
}

void shut_Close(ShutSession* s) {
  FreeReply(s);
  FreeInfo(s);
  if (s->client) clnt_destroy(s->client);
  s->client = nullptr;
}

int shut_ReadAgents(ShutSession* s) {
  // The old list goes first, so after a failed call shut_KillAgent finds no agent instead of
  // acting on outdated data.
  FreeInfo(s);
  ControlRequest request;
  request.kind = CONTROL_GETINFO;
  request.u.getinfo.selector = 0;
  request.u.getinfo.flags = GETINFO_SUMMARY | GETINFO_AGENTS | GETINFO_CONNECTIONS;
  ControlReply reply;
  int32_t status = 0;
  switch (ControlCall(s, &request, &reply, &status)) {
    case CALL_FAILED:
      return -1;
    case CALL_UNANSWERED:
      LOGMSG(LOG_ERROR, "Unable to get connection information (%s)", clnt_sperrno(status));
      return -1;
    case CALL_REPLIED:
      break;
  }
  if (reply.kind != CONTROL_GETINFO) {
    // The reply has not been handed to the session yet, so this path must free it itself.
    xdr_free(XdrProc<xdr_ControlReply>, &reply);
    LOGMSG(LOG_ERROR, "Unable to get connection information (%s)", "unexpected reply");
    return -1;
  }
  // This copies the structure with its pointers, not the data behind them. Freeing the local reply
  // afterwards would leave the session with dangling pointers.
  s->info = reply.u.info;  // the session owns the list from here on
  s->haveInfo = true;
  if (s->info.status != 0) {
    LOGMSG(LOG_ERROR, "Unable to get connection information (%s)",
           Reason(s->info.status, s->info.message).c_str());
    return -1;
  }
  return 0;
}

int shut_KillAgent(ShutSession* s, const char* pidText, bool force) {
  uint32_t pid = 0;
  if (!shut_ParsePid(pidText, &pid)) {
    LOGMSG(LOG_ERROR, "Invalid number '%s'", pidText ? pidText : "");
    return -1;
  }
  const AgentInfo* agent = nullptr;
  // Without a list the loop does not run and the agent counts as not found. There is no break, so
  // if two entries had the same process id the last would be taken.
  for (uint32_t i = 0; s->haveInfo && i < s->info.agentsLen; ++i)
    if (static_cast<uint32_t>(s->info.agents[i].processid) == pid) agent = &s->info.agents[i];
  if (!agent) {
    LOGMSG(LOG_ERROR, "There is no database agent with svid %lu running.",
           static_cast<unsigned long>(pid));
    return -1;
  }
  LOGMSG(LOG_DEBUG, "Terminating database agent with svpid %lu.", static_cast<unsigned long>(pid));
  const std::string section = shut_Printable(agent->section);
  const unsigned connections = agent->connectionCount;
  // The broker addresses agents by its own id, not by the process id the user typed; the list
  // translates between them.
  if (SendMessage(s, agent->id, force, false, "Unable to terminate the agent (%s)") != 0)
    return -1;
  LOGMSG(LOG_INFO, "Database agent with svpid %lu (%s, %u connection%s) %s",
         static_cast<unsigned long>(pid), section.c_str(), connections, connections == 1 ? "" : "s",
         force ? "stopped at once" : "asked to end");
  return 0;
}

int shut_Shutdown(ShutSession* s, bool force) {
  LOGMSG(LOG_INFO, "Initiating shutdown ...");
  // Target 0 means the broker itself. The true argument accepts a connection that closes without
  // an answer as success.
  if (SendMessage(s, 0, force, true, "Unable to perform a shutdown (%s)") != 0) return -1;
  LOGMSG(LOG_INFO, force ? "Shutdown begun: the broker stops its agents and ends"
                         : "Shutdown begun: the broker ends when its last agent ends");
  return 0;
}

int shut_WaitForEnd(ShutSession* s, int64_t boundMs) {
  // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 1 ms is shown as 1 s
  // rather than 0.
  LOGMSG(LOG_INFO, "Waiting up to %lld s for the broker to end ...",
         static_cast<long long>((boundMs + 999) / 1000));
  // The steady clock keeps the bound correct when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  // Stays -1 until a reply brings a usable count, which selects the final message without a number
  // of agents.
  int32_t agents = -1;
  for (;;) {
    // The session's connection stays open while the broker runs; its end fails the call.
    ControlRequest request;
    request.kind = CONTROL_GETINFO;
    request.u.getinfo.selector = 0;
    request.u.getinfo.flags = GETINFO_SUMMARY | GETINFO_AGENTS;
    ControlReply reply;
    int32_t status = 0;
    // The quiet flag is set because a failing call is the expected way for this loop to end, not
    // an error to log.
    if (ControlCall(s, &request, &reply, &status, true) != CALL_REPLIED) {
      LOGMSG(LOG_INFO, "The broker has ended");
      return 0;
    }
    if (reply.kind == CONTROL_GETINFO && reply.u.info.status == 0)
      agents = static_cast<int32_t>(reply.u.info.agentsLen);
    xdr_free(XdrProc<xdr_ControlReply>, &reply);
    // Tested after the call, so the broker is asked at least once even when boundMs is 0.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kEndPollMs));
  }
  if (agents >= 0)
    LOGMSG(LOG_INFO, "The broker still runs with %ld agent(s); it ends when its last agent ends",
           static_cast<long>(agents));
  else
    LOGMSG(LOG_INFO, "The broker still runs; it ends when its last agent ends");
  return 1;
}

bool shut_ParsePid(const char* text, uint32_t* pid) {
  uint64_t value = 0;
  // Zero is refused separately because the parser's limit bounds only the upper end. On false *pid
  // is left untouched.
  if (!ut_ParseWholeNumber(text, UINT32_MAX, &value) || value == 0) return false;
  *pid = static_cast<uint32_t>(value);
  return true;
}

std::string shut_Printable(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
    // character. As unsigned it is 195 and is kept.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::string shut_FormatAgents(const GetInfoReply& info) {
  if (info.agentsLen == 0) return "There are no database agents running.\n";
  std::string out =
      "SVPID SVTYPE  MACHINE         OPSYS APPLIC   DATABASE USERNAME     CONNECT\n";
  out.append(kListingWidth, '-');
  out += '\n';
  char line[512];
  for (uint32_t a = 0; a < info.agentsLen; ++a) {
    const AgentInfo& agent = info.agents[a];
    // Lines come from connections, so an agent without any adds nothing under the header, although
    // it is counted in agentsLen.
    for (uint32_t c = 0; c < agent.connectionsLen; ++c) {
      const ConnectionInfo& conn = agent.connections[c];
      // The wire carries an unsigned 32-bit time; widen it before converting.
      const std::time_t when = static_cast<std::time_t>(conn.connectTime);
      std::tm tm{};
      char stamp[32] = "";
      // If the time cannot be converted, stamp stays empty and the line is printed without it.
      if (localtime_r(&when, &tm)) std::strftime(stamp, sizeof stamp, "%b %d %H:%M", &tm);
      // Each text column has both a width and a precision: %-7.7s pads short values and cuts long
      // ones to 7 characters. That keeps the columns aligned and the line well within its buffer.
      std::snprintf(line, sizeof line, "%5lu %-7.7s %-15.15s %-5.5s %-8.8s %-8.8s %-12.12s %s\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(agent.processid)),
                    shut_Printable(conn.domain).c_str(), shut_Printable(conn.machine).c_str(),
                    shut_Printable(conn.opsys).c_str(), shut_Printable(conn.application).c_str(),
                    shut_Printable(conn.database).c_str(), shut_Printable(conn.user).c_str(),
                    stamp);
      out += line;
    }
  }
  return out;
}

bool shut_Confirm(FILE* in, FILE* out) {
  std::fputs("\nThis will shutdown the Vantorel Request Broker.\n", out);
  std::fputs("Are you sure you want to continue (y/n)? ", out);
  // The prompt ends without a newline, so it could stay in the buffer unseen while the program
  // waits for input.
  std::fflush(out);
  for (;;) {
    // A whole line is read; only its first characters are judged, the rest is dropped.
    std::string line;
    int c;
    // Separates an empty line, which leads to another request, from the end of input, which means
    // no. A last line without a newline is still judged.
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
      any = true;
      if (c == '\n') break;
      // Leading blanks use up the five characters: four blanks and a y are accepted, but after
      // five blanks the y is dropped and the user is asked again.
      if (line.size() < kAnswerChars) line += static_cast<char>(c);
    }
    if (!any) return false;  // end of input
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
    const char first = start < line.size() ? line[start] : '\0';
    // Only the first character that is not a blank decides, so "yes" and "yellow" both confirm.
    if (first == 'y' || first == 'Y') return true;
    if (first == 'n' || first == 'N') return false;
    std::fputs("Please answer 'y' or 'n'.\n", out);
    std::fflush(out);
  }
}

}  // namespace vtr
