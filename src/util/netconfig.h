// netconfig.h - the network and communication settings table (prefix net_).
//
// Every networked program carries the same rows (section, key, kind, default); values
// come from an INI file (agents: the file named by VTRCONFIG). Readers look settings up by
// numeric id in one of three forms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vtr {

enum NetConfigId : uint16_t {
  NC_UDPDevice = 0x102, NC_TCPDevice = 0x101, NC_ICMPDevice = 0x105, NC_BrokerPort = 0x103,
  NC_IPAddress = 0x104, NC_PortLow = 0x106, NC_PortHigh = 0x107,
  NC_IPXDevice = 0x202, NC_SPXDevice = 0x201, NC_IPXAddress = 0x203, NC_SPXBrokerPort = 0x204,
  NC_HostFile = 0x205, NC_SAPServiceType = 0x206, NC_SAPServiceName = 0x207,
  NC_SAPBroadcast = 0x208, NC_QuerySAP = 0x209,
  NC_ReceiveTimeout = 0x1001, NC_RetryTimeout = 0x1002, NC_BrokerTimeout = 0x1003,
  NC_SendSize = 0x1004, NC_ReceiveSize = 0x1005, NC_ShowErrors = 0x1008,
  NC_DataEncryption = 0x1009, NC_IdleTimeout = 0x100A,
  NC_INIFile = 0x2003, NC_ShowLoadUnload = 0x2002, NC_DebugFile = 0x2001,
};

enum NetConfigKind : int32_t { NCK_TEXT = 1, NCK_INT = 2, NCK_YESNO = 3 };

// Forms of net_ConfigGet.
enum : int { NCF_ALLOC = 1, NCF_INT = 2, NCF_BUFFER = 4 };

struct NetConfig {
  uint16_t id;
  const char* section;
  const char* key;
  int32_t kind;
  const char* defval;  // or null
  char* value;         // allocated current value, null until read / when absent
};

// Which build of the table: the ODBC one (section "ODBC", INIFile "odbc.ini") or the QELM
// one (section "QELM", INIFile "qelm.ini"). Chosen once, before the first read.
void net_ConfigUseQelm(bool qelm);
NetConfig* net_ConfigTable();

// 0; a missing file leaves the defaults. -1 (errno ENOMEM) when memory ran out: every
// setting is then back at its default.
int net_ConfigRead(const char* path);
// form 1: *(char**)dest = allocated copy or null; form 2: integer of `width` bytes
// (1, 2, 4); form 4: text copied into a buffer of `width` bytes, always terminated.
int net_ConfigGet(uint16_t id, void* dest, int form, int width);
void net_ConfigReset();  // back to defaults (tests)

// An integer setting read whole and checked against min..max (decimal; "0x" hexadecimal for
// integer rows). 0 with *value when the value in force (the file's, else the default) is a
// number in range; -1 otherwise, with *value the default's number (0 when it has none) and
// *problem saying what is wrong, e.g. "BrokerPort = 99999999999 in [Protocol TCP] is out of
// range (1 to 65535)". Unlike net_ConfigGet, which reads leading digits and clamps.
int net_ConfigCheckInt(uint16_t id, long long min, long long max, int32_t* value,
                       std::string* problem);

// Seconds whose milliseconds fit a 32-bit wait: the bound of every setting in seconds.
inline constexpr long long kNetMaxSeconds = 2147483;

// The range every reader holds a numeric setting to (the broker refuses to start outside
// it, rulecheck reports it, the driver keeps the default): false for a row without one.
bool net_ConfigRange(uint16_t id, long long* min, long long* max);

// One setting's text checked as net_ConfigCheckInt checks it ("0x" hexadecimal when `hex`):
// true with *value, or false with *what ("is not a number", "is out of range (1 to 65535)").
bool net_CheckNumber(const char* text, bool hex, long long min, long long max, long long* value,
                     std::string* what);

// "KEY = TEXT in [SECTION] WHAT", control characters of the text shown as '?'.
std::string net_SettingProblem(const char* key, const char* section, const char* text,
                               const std::string& what);

// Every numeric setting in force checked against its range: the problem texts (as
// net_ConfigCheckInt writes them), none when all are usable. With `reset`, a row out of its
// range goes back to its default and its text ends "; the default N is kept". A yes/no
// setting that ut_ParseYesNo does not read is a problem alike ("takes 1, on, ...").
std::vector<std::string> net_ConfigProblems(bool reset);

// Values the runtime itself takes at start (net_Init).
struct NetRuntime {
  int32_t dataEncryption = 0;
  int32_t portLow = 0;
  int32_t portHigh = 60000;
};
extern NetRuntime g_netRuntime;
int net_Init();

// A second set of settings beside the process's own: the current value of every row, the
// values net_Init took and the build of the table. A library that runs inside a server
// (the client library inside the JDBC agent) reads its own settings file into one and puts
// it in force only while its own calls run, so the server's settings are never replaced
// or freed by it. Transports take what they need when they are made, so each keeps the
// settings it was made under.
struct NetSettings {
  std::vector<char*> values;  // one per row (owned); empty: every row at its default
  NetRuntime runtime;
  bool qelm = false;
};
// Exchanges the table's current values, g_netRuntime and the table's build with `other`.
void net_ConfigSwap(NetSettings* other);
// Frees the values held (the set reads as defaults again).
void net_SettingsFree(NetSettings* settings);

}  // namespace vtr
