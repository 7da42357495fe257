// shutctl.h - the broker's control client (prefix shut_): reads the list of agents and
// connections, stops one agent and shuts the broker down over procedure 6 of program
// 300272 version 1, with the messages vtrshut shows; and the small pieces of vtrshut that
// its tests check on their own (process-id reading, the agent listing, the confirmation).
//
// Contract:
// - One ShutSession holds one RPC client of one broker. The agent list read last is kept in
//   the session until the next read; each other control call frees the reply before it.
// - A call that gets no answer because the broker went away (status 4, cannot receive)
//   counts as done only for the broker's shutdown, which the broker does not answer; any
//   other transport failure is "Communication problem: <status text>".
// - Every text that comes from the broker is printed with its control characters as '?'.
// - Log lines go through LOGMSG; the listing and the prompt are written to the given streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "rpc/netaddr.h"
#include "wire/broker_records.h"

namespace vtr {

struct RpcClient;

struct ShutSession {
  RpcClient* client = nullptr;
  std::string user;       // the name sent with every control message
  GetInfoReply info = {};  // the agent list read last (empty before)
  bool haveInfo = false;
  ControlReply reply = {};  // the reply of the last control message
  bool haveReply = false;
};

// The protocols a control client may use: "TCP" (or "TCP/IP") -> 2, "SPX" (or "SPX/IPX")
// -> 4, any case; 0 for anything else. kShutProtocolList names them for the error text.
int32_t shut_ProtocolId(const char* name);
inline constexpr const char* kShutProtocolList = "TCP,SPX";
// Whether this build's RPC runtime can carry calls over the protocol (TCP always; SPX only
// where the runtime has an SPX transport).
bool shut_ProtocolAvailable(int32_t protocolId);

// Locates the broker of `host` over the protocol and makes the client: 0, or -1 after
// "Unable to contact the request broker on %s (%s)" / "Unable to contact %s (%s)" (ERROR).
int shut_Open(ShutSession* session, const char* host, int32_t protocolId);
// Destroys the client and frees the replies kept (the session can be opened again).
void shut_Close(ShutSession* session);

// Reads the agents and their connections (selector 0, flags 7): 0, or -1 after
// "Unable to get connection information (%s)" or "Communication problem: %s" (ERROR).
int shut_ReadAgents(ShutSession* session);
// Stops the agent whose process id the text names, from the list read before (immediately
// with `force`): 0 when the broker stopped it, else -1 after the error logged.
int shut_KillAgent(ShutSession* session, const char* pidText, bool force);
// Shuts the broker down (immediately with `force`): 0 when the broker took the request
// ("Shutdown begun: ..." logged: a graceful shutdown ends the broker only after its last
// agent), else -1 after "Unable to perform a shutdown (%s)" or "Communication problem: %s".
int shut_Shutdown(ShutSession* session, bool force);
// Asks the broker over the session's connection, a few times a second and for at most
// boundMs, until the connection ends with the broker: 0 after "The broker has ended", 1
// after "The broker still runs ..." (with its agents) when the bound came first.
int shut_WaitForEnd(ShutSession* session, int64_t boundMs);

// A process id written as decimal digits only, 1 to 4294967295: true and the number.
bool shut_ParsePid(const char* text, uint32_t* pid);
// The text with every control character (below 0x20, and 0x7F) turned into '?'; null is "".
std::string shut_Printable(const char* text);
// The listing of an agent list as vtrshut prints it: "There are no database agents
// running.\n", or the header, 80 hyphens and one line per connection (local time).
std::string shut_FormatAgents(const GetInfoReply& info);

// Asks "Are you sure you want to continue (y/n)? " on `out` and reads whole lines from `in`
// (each judged by its first 5 characters, blanks trimmed): true for y/Y, false for n/N and
// at the end of input; anything else writes "Please answer 'y' or 'n'." and reads on.
bool shut_Confirm(FILE* in, FILE* out);

}  // namespace vtr
