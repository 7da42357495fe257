// sap.h - the broker's SPX listener and its Service Advertising Protocol service (prefix
// Sap, SpxListen, sapservice).
//
// - SapHostName (start-up, when SPX is served) settles the service name: [Protocol SPX]
//   SAPServiceName, else the host name up to its first '.', else "UNKNOWN" (ERROR); upper
//   case; at most kSapNameSize characters travel. It also reads SAPServiceType and
//   SAPBroadcast, which sets the broadcast flag.
// - SpxListen binds [Protocol SPX] IPXAddress at socket BrokerPort and serves program
//   300272 version 1 there with the broker's stream policy. Without SAPBroadcast the bound
//   socket must be BrokerPort ("unable to use socket 0x%04X for the SPX protocol", naming
//   the node whose process holds it); with it any socket is taken (a WARNING names the
//   holder of the well-known one) and advertised every SAPInterval seconds (rulebook
//   [Protocol SPX], default 100, at least 5) by an interval timer. A failure is logged
//   and answered -1; the broker then serves its other protocols.
// - SapBroadcast(going down) sends the 66-byte general service response (hops 1, or 16
//   going down) to every SAP socket of the network, while SPX is served and the broadcast
//   flag is set. A failed send clears the flag for good ("SAP packet broadcast failed.",
//   "No further broadcasting will be attempted.") and frees the timer.
// - StartSapReplyService starts the reply thread when the flag is set and SAPReplyService
//   (rulebook) begins with 'Y'/'y': it binds SAP socket 0x0452 of this machine, clears the
//   flag (queries are answered instead of broadcasting, and nothing goes out at stop), and
//   answers every general service query for the broker's type or for all types (0xFFFF)
//   from an IPX sender with the same packet. Interrupted receives are repeated; after a
//   failed receive the thread ends and, with SAPBroadcast on, sets the flag again so that
//   the periodic broadcasts resume.
// Concurrency: the broadcast flag is atomic (main thread, monitor 1's timer, the reply
// thread); the name, type and the SPX address are set on the main thread before any of
// those threads exists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "rpc/netaddr.h"

namespace vtr {

constexpr size_t kSapPacketSize = 66;
constexpr size_t kSapServiceNameSize = 48;
constexpr size_t kSapHostNameMax = 128;
constexpr size_t kSapReceiveSize = 2048;
constexpr uint16_t kSapSocketNumber = 0x0452;
constexpr uint16_t kSapGeneralQuery = 1;
constexpr uint16_t kSapGeneralResponse = 2;
constexpr uint16_t kSapAllTypes = 0xFFFF;
constexpr uint16_t kSapHopsUp = 1;
constexpr uint16_t kSapHopsDown = 16;
constexpr int32_t kSapIntervalDefault = 100;  // seconds
constexpr int32_t kSapIntervalMin = 5;

void SapHostName();
// 0 with *port the bound SPX socket number (host order), or -1 (logged).
int SpxListen(uint16_t* port);
int SapBroadcast(int goingDown);  // 0 or -1
int SapBroadcastCallout(void* unused);
int StartSapReplyService();  // always 0
// "NNNNNNNN:HHHHHHHHHHHH" (network, node) in a buffer of the calling thread.
const char* SapAddressText(const NetAddr& address);

// The pieces, for the tests.
void SapBuildPacket(uint8_t out[kSapPacketSize], const std::string& name, uint16_t type,
                    const NetAddr& spx, uint16_t hops);
bool SapIsQueryFor(const uint8_t* data, size_t length, uint16_t type);
std::string SapServiceName();
bool SapBroadcasting();
NetAddr SapSpxAddress();
// Stops the reply thread (waits for it) and forgets every state (tests).
void SapReset();

}  // namespace vtr
