// broker_records.h - the broker's protocol (program 300272 version 1): procedure numbers,
// records and their XDR routines (prefix xdr_, RPC_Broker, CONTROL_, GETINFO_).
//
// Clients ask for a connection to a database agent (procedure 1), give it back (2), write a
// line into the broker's log (3) and ask for the broker's TCP port (5); the administration
// tool lists agents and connections and shuts the broker down (6). Every other procedure
// number, 0 included, is answered "procedure unavailable" (broker/broker_dispatch.h). The
// same records are encoded by the client library and the administration tool and decoded
// by the broker.
//
// Wire rules (every field is one 4-byte big-endian word unless said otherwise):
// - bool, short, u_short and "long" fields are one word each; "long" is 32 bits.
// - texts are xdr_cstring (0 for null, else length + 1 and the padded characters);
//   handles are 32-bit words.
// - arrays are a count word and the elements; decoding refuses counts above XDR_MAXARRAY
//   (65535) before it allocates anything.
// - the connect time of a connection is a time_t in memory and an unsigned 32-bit word on
//   the wire (good until 2106); a time outside 0..2^32-1 does not encode.
// Decoding never calls the exiting allocator; after a failed decode, one xdr_free with the
// same routine releases what was decoded.
#pragma once
#include <cstdint>
#include <ctime>

#include "rpc/xdr.h"
#include "wire/program.h"
#include "wire/xdr_records.h"

namespace vtr {

enum BrokerProcedure : uint32_t {
  RPC_BrokerConnect = 1,
  RPC_BrokerRelease = 2,
  RPC_BrokerLog = 3,
  RPC_BrokerGetTcpPort = 5,
  RPC_BrokerControl = 6,
};

constexpr int32_t BROKER_REFUSED = 53;  // status of a refused connect (SQLSTATE 08004)
constexpr int32_t LOGIN_TIMEOUT_MARK = 99;

// Argument of procedure 1, fields in wire order.
struct BrokerConnectRequest {
  char* domain = nullptr;  // the server type the client asks for
  char* database = nullptr;
  char* connectopts = nullptr;
  char* serveropts = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  bool_t readonly = 0;
  int32_t loginTimeout = 0;  // 99 when the client has a login time-out, else 0
  char* opsys = nullptr;
  char* application = nullptr;
  char* machine = nullptr;  // replaced by the caller's host name in the broker
  int32_t processid = 0;
};

// Result of procedure 1.
struct BrokerConnectReply {
  int32_t status = 0;            // 0 accepted, 53 refused
  char* message = nullptr;       // null on success, the reason on refusal
  uint16_t port = 0;             // the agent's SPX socket for IPX/SPX callers, else its TCP port
  uint32_t agentConnection = 0;  // the agent's connection handle
  uint32_t connectionId = 0;     // the broker's connection id, sent back with procedure 2
  bool_t readonly = 0;
};

// Argument of procedure 3.
struct LogLine {
  int16_t level = 0;  // a LogLevel 0..7 (clamped by the broker)
  char* text = nullptr;
};

constexpr size_t CONTROL_RAW_SIZE = 512;  // characters of an unknown control kind

enum ControlKind : int32_t { CONTROL_GETINFO = 1, CONTROL_MESSAGE = 2 };
enum GetInfoFlags : uint16_t { GETINFO_SUMMARY = 1, GETINFO_AGENTS = 2, GETINFO_CONNECTIONS = 4 };
enum ControlOpcode : uint16_t { CONTROL_GRACEFUL = 1, CONTROL_IMMEDIATE = 2 };

struct GetInfoRequest {
  int32_t selector;  // must be 0
  uint16_t flags;    // GetInfoFlags
};

struct ControlMessage {
  int32_t target;   // 0 = the broker, else an agent id
  uint16_t opcode;  // ControlOpcode
  char* user;       // the requesting user's name
};

// Argument of procedure 6: a kind, then by kind.
struct ControlRequest {
  int32_t kind = 0;
  // The largest member first: the empty initializer clears every byte of it, so the free
  // pass after a failed decode finds no stale pointer in the member it frees.
  union {
    char raw[CONTROL_RAW_SIZE];  // any other kind: 512 characters, one word each
    GetInfoRequest getinfo;
    ControlMessage message;
  } u = {};
};

struct ConnectionInfo {
  int32_t id;
  char* domain;
  char* database;
  char* connectopts;
  char* user;
  char* opsys;
  char* application;
  char* machine;
  int32_t processid;
  int16_t readonly;
  int64_t connectTime;  // seconds since 1970; an unsigned 32-bit word on the wire
};

struct AgentInfo {
  int32_t id;
  char* section;
  int32_t processid;
  uint16_t connectionCount;
  uint16_t udpPort;
  uint16_t tcpPort;
  uint16_t spxPort;
  uint32_t connectionsLen;  // array of ConnectionInfo (empty unless flag 4 was asked)
  ConnectionInfo* connections;
};

struct GetInfoReply {
  int32_t status;  // 0, or 15
  uint32_t agentsLen;
  AgentInfo* agents;
  char* message;     // the reason when the status is 15, else null
  int32_t reserved;  // always 0
};

struct ControlResult {
  int32_t status;    // 0 done, 15 target not found, 66 not authorised
  int16_t reserved;  // always 0
  char* message;     // or null
};

// Result of procedure 6: the request's kind, then by kind.
struct ControlReply {
  int32_t kind = 0;
  union {  // the largest member first, as in ControlRequest
    char raw[CONTROL_RAW_SIZE];
    GetInfoReply info;
    ControlResult result;
  } u = {};
};

// XDR routines, one per record.
bool_t xdr_BrokerConnectRequest(XDR* xdrs, BrokerConnectRequest* r);
bool_t xdr_BrokerConnectReply(XDR* xdrs, BrokerConnectReply* r);
bool_t xdr_LogLine(XDR* xdrs, LogLine* r);
bool_t xdr_GetInfoRequest(XDR* xdrs, GetInfoRequest* r);
bool_t xdr_ControlMessage(XDR* xdrs, ControlMessage* r);
bool_t xdr_ControlRequest(XDR* xdrs, ControlRequest* r);
bool_t xdr_ConnectionInfo(XDR* xdrs, ConnectionInfo* r);
bool_t xdr_AgentInfo(XDR* xdrs, AgentInfo* r);
bool_t xdr_GetInfoReply(XDR* xdrs, GetInfoReply* r);
bool_t xdr_ControlResult(XDR* xdrs, ControlResult* r);
bool_t xdr_ControlReply(XDR* xdrs, ControlReply* r);

}  // namespace vtr
