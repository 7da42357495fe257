// netconfig.cpp - the network and communication settings table (prefix net_).
//
// One table serves every networked program; it comes in two builds that differ only in the
// section of the last three rows and the INIFile default (ODBC: "ODBC"/"odbc.ini"; QELM:
// "QELM"/"qelm.ini"). Current values are owned copies (ut_TryStrDup), null until read or when
// the file lacks the key; a lookup falls back to the default. Integers convert with strtoll
// and are clamped to the width asked for, so no value overflows a signed conversion. The
// table is filled at start, before threads; nothing here locks.
#include "util/netconfig.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "util/alloc.h"
#include "util/ini.h"
#include "util/strutil.h"

namespace vtr {

NetRuntime g_netRuntime;

namespace {

constexpr const char* kTcp = "Protocol TCP";
constexpr const char* kSpx = "Protocol SPX";
constexpr const char* kComm = "Communications";
constexpr const char* kOdbcSection = "ODBC";
constexpr const char* kQelmSection = "QELM";
constexpr const char* kOdbcIni = "odbc.ini";
constexpr const char* kQelmIni = "qelm.ini";

NetConfig g_table[] = {
    {NC_UDPDevice, kTcp, "UDPDevice", NCK_TEXT, nullptr, nullptr},
    {NC_TCPDevice, kTcp, "TCPDevice", NCK_TEXT, nullptr, nullptr},
    {NC_ICMPDevice, kTcp, "ICMPDevice", NCK_TEXT, nullptr, nullptr},
    {NC_BrokerPort, kTcp, "BrokerPort", NCK_INT, "60001", nullptr},
    {NC_IPAddress, kTcp, "IPAddress", NCK_TEXT, nullptr, nullptr},
    {NC_PortLow, kTcp, "PortLow", NCK_INT, "0", nullptr},
    {NC_PortHigh, kTcp, "PortHigh", NCK_INT, "60000", nullptr},
    {NC_IPXDevice, kSpx, "IPXDevice", NCK_TEXT, nullptr, nullptr},
    {NC_SPXDevice, kSpx, "SPXDevice", NCK_TEXT, nullptr, nullptr},
    {NC_IPXAddress, kSpx, "IPXAddress", NCK_TEXT, "0", nullptr},
    {NC_SPXBrokerPort, kSpx, "BrokerPort", NCK_INT, "60001", nullptr},
    {NC_HostFile, kSpx, "HostFile", NCK_TEXT, nullptr, nullptr},
    {NC_SAPServiceType, kSpx, "SAPServiceType", NCK_INT, "0x321F", nullptr},
    {NC_SAPServiceName, kSpx, "SAPServiceName", NCK_TEXT, nullptr, nullptr},
    {NC_SAPBroadcast, kSpx, "SAPBroadcast", NCK_YESNO, "Yes", nullptr},
    {NC_QuerySAP, kSpx, "QuerySAP", NCK_YESNO, "Yes", nullptr},
    {NC_ReceiveTimeout, kComm, "ReceiveTimeout", NCK_TEXT, "120", nullptr},
    {NC_RetryTimeout, kComm, "RetryTimeout", NCK_INT, "5", nullptr},
    {NC_BrokerTimeout, kComm, "BrokerTimeout", NCK_INT, "30", nullptr},
    {NC_SendSize, kComm, "SendSize", NCK_INT, "0", nullptr},
    {NC_ReceiveSize, kComm, "ReceiveSize", NCK_INT, "0", nullptr},
    {NC_ShowErrors, kComm, "ShowErrors", NCK_YESNO, "Yes", nullptr},
    {NC_DataEncryption, kComm, "DataEncryption", NCK_YESNO, "No", nullptr},
    // Seconds a server keeps a connection that holds no client session and sends nothing
    // (0: for ever).
    {NC_IdleTimeout, kComm, "IdleTimeout", NCK_INT, "60", nullptr},
    {NC_INIFile, kOdbcSection, "INIFile", NCK_TEXT, kOdbcIni, nullptr},
    {NC_ShowLoadUnload, kOdbcSection, "ShowLoadUnload", NCK_YESNO, "No", nullptr},
    {NC_DebugFile, kOdbcSection, "DebugFile", NCK_TEXT, nullptr, nullptr},
    {0, nullptr, nullptr, 0, nullptr, nullptr},
};

NetConfig* FindRow(uint16_t id) {
  for (NetConfig* row = g_table; row->id != 0; ++row) {
    if (row->id == id) return row;
  }
  return nullptr;
}

template <typename T>
T Clamp(long long v) {
  constexpr long long kMax = std::numeric_limits<T>::max();
  constexpr long long kMin = std::numeric_limits<T>::min();
  return static_cast<T>(v > kMax ? kMax : (v < kMin ? kMin : v));
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool g_qelmTable = false;

}  // namespace

void net_ConfigUseQelm(bool qelm) {
  g_qelmTable = qelm;
  const char* section = qelm ? kQelmSection : kOdbcSection;
  for (NetConfig* row = g_table; row->id != 0; ++row) {
    if (row->id == NC_INIFile || row->id == NC_ShowLoadUnload || row->id == NC_DebugFile) {
      row->section = section;
    }
    if (row->id == NC_INIFile) row->defval = qelm ? kQelmIni : kOdbcIni;
  }
}

void net_ConfigSwap(NetSettings* other) {
  if (!other) return;
  size_t rows = 0;
  while (g_table[rows].id != 0) ++rows;
  other->values.resize(rows, nullptr);
  for (size_t i = 0; i < rows; ++i) std::swap(g_table[i].value, other->values[i]);
  std::swap(g_netRuntime, other->runtime);
  const bool qelm = other->qelm;
  other->qelm = g_qelmTable;
  net_ConfigUseQelm(qelm);
}

void net_SettingsFree(NetSettings* settings) {
  if (!settings) return;
  for (char*& v : settings->values) {
    ut_Free(v);
    v = nullptr;
  }
  settings->runtime = NetRuntime{};
}

NetConfig* net_ConfigTable() {
  return g_table;
}

namespace {

// Where a row stands while the file is read: its section not met yet, inside the first
// section of its name, or settled (found, or that section ended without the key).
enum class RowScan : uint8_t { kBefore, kInside, kSettled };

// Keeps a row's value (a copy of text); false when no memory is left.
bool TakeValue(NetConfig* row, const char* text) {
  row->value = ut_TryStrDup(text ? text : "");
  return row->value != nullptr;
}

}  // namespace

// One pass over the file settles every row as a search of its own would: the first section
// of the row's name, the first line of its key there (a later section of the same name is
// not read). It used to search the file again for each row, reading it some 30 times at
// every start of a program.
int net_ConfigRead(const char* path) {
  IniReader* reader = nullptr;
  const int opened = path ? ini_Open(&reader, path) : -1;
  if (opened == INI_OUT_OF_MEMORY) {
    net_ConfigReset();
    errno = ENOMEM;
    return -1;
  }
  if (opened != 0) return 0;  // no file: every setting keeps its default
  size_t rows = 0;
  for (NetConfig* row = g_table; row->id != 0; ++row, ++rows) {
    ut_Free(row->value);
    row->value = nullptr;
  }
  std::string scan(rows, static_cast<char>(RowScan::kBefore));
  auto at = [&scan](size_t i) -> RowScan { return static_cast<RowScan>(scan[i]); };
  auto set = [&scan](size_t i, RowScan s) { scan[i] = static_cast<char>(s); };
  int rc = 0, next = 0;
  while (rc == 0 && (next = ini_Next(reader)) == 0) {
    const int kind = reader->state & INI_KIND_MASK;
    for (size_t i = 0; i < rows && rc == 0; ++i) {
      NetConfig* row = &g_table[i];
      if (!row->section || at(i) == RowScan::kSettled) continue;
      if (kind == INI_SECTION) {
        if (at(i) == RowScan::kInside) {
          set(i, RowScan::kSettled);
        } else if (ut_StrCaseCmp(reader->section, row->section) == 0) {
          set(i, row->key ? RowScan::kInside : RowScan::kSettled);
          if (!row->key && !TakeValue(row, nullptr)) rc = -1;
        }
      } else if (kind == INI_KEYVALUE && at(i) == RowScan::kInside &&
                 ut_StrCaseCmp(reader->key, row->key) == 0) {
        set(i, RowScan::kSettled);
        if (!TakeValue(row, reader->value)) rc = -1;
      }
    }
  }
  if (rc == 0 && next == INI_OUT_OF_MEMORY) rc = -1;
  ini_Close(reader);
  if (rc != 0) {
    // No half-read table: every setting goes back to its default.
    net_ConfigReset();
    errno = ENOMEM;
  }
  return rc;
}

void net_ConfigReset() {
  for (NetConfig* row = g_table; row->id != 0; ++row) {
    ut_Free(row->value);
    row->value = nullptr;
  }
}

int net_ConfigGet(uint16_t id, void* dest, int form, int width) {
  if (!dest) return -1;
  const NetConfig* row = FindRow(id);
  const int32_t kind = row ? row->kind : NCK_TEXT;  // an unknown id: a text without value
  const char* text = row ? (row->value ? row->value : row->defval) : nullptr;

  char converted[32];
  if (kind == NCK_INT && text && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    long long v = IsHexDigit(text[2]) ? std::strtoll(text + 2, nullptr, 16) : 0;
    std::snprintf(converted, sizeof converted, "%lld", v);
    text = converted;
  } else if (kind == NCK_YESNO) {
    bool yes = false;
    if (!ut_ParseYesNo(text, &yes) && row) ut_ParseYesNo(row->defval, &yes);
    text = yes ? "1" : "0";
  }

  switch (form) {
    case NCF_ALLOC: {
      char* copy = nullptr;
      if (text) {
        copy = ut_TryStrDup(text);
        if (!copy) return -1;
      }
      *static_cast<char**>(dest) = copy;
      return 0;
    }
    case NCF_INT: {
      // Signed decimal: white space and a sign first, then digits; not a number reads 0.
      const long long v = std::strtoll(text ? text : "0", nullptr, 10);
      switch (width) {
        case 1: {
          int8_t x = Clamp<int8_t>(v);
          std::memcpy(dest, &x, sizeof x);
          return 0;
        }
        case 2: {
          int16_t x = Clamp<int16_t>(v);
          std::memcpy(dest, &x, sizeof x);
          return 0;
        }
        case 4: {
          int32_t x = Clamp<int32_t>(v);
          std::memcpy(dest, &x, sizeof x);
          return 0;
        }
        default:
          return -1;
      }
    }
    case NCF_BUFFER: {
      if (width < 1) return -1;
      const char* src = text ? text : "";
      const size_t room = static_cast<size_t>(width) - 1;
      const size_t n = std::min(std::strlen(src), room);
      std::memcpy(dest, src, n);
      std::memset(static_cast<char*>(dest) + n, 0, static_cast<size_t>(width) - n);
      return 0;
    }
    default:
      return -1;
  }
}

namespace {

// A whole number: optional blanks and sign, digits (or 0x and hex digits when `hex`), blanks.
bool ParseWhole(const char* text, bool hex, long long* out) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  int base = 10;
  if (hex && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    if (!IsHexDigit(*p)) return false;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(p, &end, base);
  if (end == p || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

bool net_CheckNumber(const char* text, bool hex, long long min, long long max, long long* value,
                     std::string* what) {
  long long v = 0;
  if (!ParseWhole(text, hex, &v)) {
    if (what) *what = "is not a number";
    return false;
  }
  if (v < min || v > max) {
    if (what) *what = "is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    return false;
  }
  *value = v;
  return true;
}

int net_ConfigCheckInt(uint16_t id, long long min, long long max, int32_t* value,
                       std::string* problem) {
  const NetConfig* row = FindRow(id);
  if (!row) {
    if (problem) *problem = "unknown setting";
    return -1;
  }
  const bool hex = row->kind == NCK_INT;
  long long fallback = 0;
  if (!ParseWhole(row->defval, hex, &fallback)) fallback = 0;
  const char* text = row->value ? row->value : row->defval;
  long long v = 0;
  std::string what;
  if (net_CheckNumber(text, hex, min, max, &v, &what)) {
    *value = static_cast<int32_t>(v);
    return 0;
  }
  *value = static_cast<int32_t>(fallback);
  if (problem) *problem = net_SettingProblem(row->key, row->section, text, what);
  return -1;
}

std::string net_SettingProblem(const char* key, const char* section, const char* text,
                               const std::string& what) {
  std::string shown = text ? text : "";  // outside text: no control characters
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return std::string(key) + " = " + shown + " in [" + section + "] " + what;
}

namespace {

// The numeric rows with the ranges that Linux and the protocol allow.
struct NetRange {
  uint16_t id;
  long long min, max;
};
constexpr NetRange kRanges[] = {
    {NC_BrokerPort, 1, 65535},
    {NC_PortLow, 0, 65535},
    {NC_PortHigh, 0, 65535},
    {NC_SPXBrokerPort, 1, 65535},
    {NC_SAPServiceType, 0, 65535},
    {NC_ReceiveTimeout, 1, kNetMaxSeconds},
    {NC_RetryTimeout, 0, kNetMaxSeconds},
    {NC_BrokerTimeout, 1, kNetMaxSeconds},
    {NC_SendSize, 0, INT32_MAX},
    {NC_ReceiveSize, 0, INT32_MAX},
    {NC_IdleTimeout, 0, kNetMaxSeconds},
};

}  // namespace

bool net_ConfigRange(uint16_t id, long long* min, long long* max) {
  for (const NetRange& r : kRanges)
    if (r.id == id) {
      *min = r.min;
      *max = r.max;
      return true;
    }
  return false;
}

std::vector<std::string> net_ConfigProblems(bool reset) {
  std::vector<std::string> problems;
  for (const NetRange& r : kRanges) {
    int32_t value = 0;
    std::string problem;
    if (net_ConfigCheckInt(r.id, r.min, r.max, &value, &problem) == 0) continue;
    if (reset) {
      NetConfig* row = FindRow(r.id);
      ut_Free(row->value);
      row->value = nullptr;
      problem += "; the default " + std::string(row->defval ? row->defval : "0") + " is kept";
    }
    problems.push_back(std::move(problem));
  }
  for (NetConfig* row = g_table; row->id != 0; ++row) {
    if (row->kind != NCK_YESNO || !row->value || ut_ParseYesNo(row->value, nullptr)) continue;
    std::string problem = net_SettingProblem(row->key, row->section, row->value,
                                             std::string("takes ") + kYesNoValues);
    if (reset) {
      ut_Free(row->value);
      row->value = nullptr;
      problem += "; the default " + std::string(row->defval ? row->defval : "No") + " is kept";
    }
    problems.push_back(std::move(problem));
  }
  return problems;
}

int net_Init() {
  int32_t v = 0;
  if (net_ConfigGet(NC_DataEncryption, &v, NCF_INT, 4) == 0) g_netRuntime.dataEncryption = v;
  if (net_ConfigGet(NC_PortLow, &v, NCF_INT, 4) == 0) g_netRuntime.portLow = v;
  if (net_ConfigGet(NC_PortHigh, &v, NCF_INT, 4) == 0) g_netRuntime.portHigh = v;
  return 0;
}

}  // namespace vtr
