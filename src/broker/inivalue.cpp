// inivalue.cpp - typed rulebook lookups (see inivalue.h).
#include "broker/inivalue.h"

#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {

// A key present without a value yields "" and 0; a null reader or a key not found yields -1 and
// leaves *value alone. The text is the reader's own, so use it before the next lookup.
int ini_GetString(IniReader* reader, const char* section, const char* key, const char** value) {
  if (reader == nullptr || ini_Find(reader, section, key) != 0) return -1;
  *value = reader->value ? reader->value : "";
  return 0;
}

// Reads up to the first character that is no digit, so "12abc" gives 12, "-0x10" gives -16, and
// null or text without digits gives 0. Only a number out of range fails, leaving *number
// unchanged.
int ut_ParseInt32(const char* text, int32_t* number) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;  // the magnitude of INT32_MIN
  int64_t value = 0;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    value = value * base + digit;
    // Checked after each digit, so value is at most 2147483648 before the next multiplication and
    // cannot overflow 64 bits.
    if (value > kLimit) return -1;
  }
  if (negative) value = -value;
  // The limit above lets 2147483648 through for the negative case; without a minus sign it is
  // rejected here.
  if (value > INT32_MAX) return -1;
  *number = int32_t(value);
  return 0;
}

// On -1 *number keeps what the caller put there, so a default set beforehand survives a missing or
// out-of-range value.
int ini_GetInt(IniReader* reader, const char* section, const char* key, int32_t* number) {
  const char* text;
  if (ini_GetString(reader, section, key, &text) != 0) return -1;
  if (ut_ParseInt32(text, number) != 0) {
    LOGMSG(LOG_NOTICE, "value '%s' of %s in [%s] is out of range, ignored", text, key, section);
    return -1;
  }
  return 0;
}

// Only reports: the result has one message per bad setting and is empty when none is found or
// reader is null. Keys that are not set are skipped.
std::vector<std::string> ini_CheckNumbers(IniReader* reader) {
  struct Key {
    const char* section;
    const char* key;
    long long min, max;
    bool hex;  // "0x" introduces hexadecimal digits, as the reader of the key takes them
  };
  std::vector<Key> keys = {
      {"Request Broker", "MaxAgents", 0, INT32_MAX, true},  // 0: no limit
      {"Request Broker", "MaxConnections", 0, INT32_MAX, true},
      {"Request Broker", "MaxAgentsPerPeer", 0, INT32_MAX, true},  // 0: no share
      {"Request Broker", "MaxConnectionsPerPeer", 0, INT32_MAX, true},
      {"Protocol TCP", "PingInterval", 1, kNetMaxSeconds, true},  // below the floor it is raised
      {"Protocol SPX", "SAPInterval", 1, kNetMaxSeconds, true},
  };
  // The row with id 0 ends the table; rows without a section, a key or a range have nothing to
  // check.
  for (const NetConfig* row = net_ConfigTable(); row->id != 0; ++row) {
    long long min = 0, max = 0;
    if (row->section && row->key && net_ConfigRange(row->id, &min, &max))
      keys.push_back({row->section, row->key, min, max, row->kind == NCK_INT});
  }
  std::vector<std::string> problems;
  for (const Key& k : keys) {
    if (reader == nullptr || ini_Find(reader, k.section, k.key) != 0) continue;
    const char* text = reader->value ? reader->value : "";
    long long number = 0;
    std::string what;
    if (net_CheckNumber(text, k.hex, k.min, k.max, &number, &what)) continue;
    // lineNumber belongs to the key just found, so it must be read before the loop's next
    // ini_Find.
    problems.push_back("line " + std::to_string(reader->lineNumber) + ": " +
                       net_SettingProblem(k.key, k.section, text, what));
  }
  return problems;
}

// Counts commas plus one, so empty items count too: "a,,b" gives 3 and "a," gives 2, while null or
// "" gives 0.
size_t ut_ListCount(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  size_t n = 1;
  for (; *text; ++text)
    if (*text == ',') ++n;
  return n;
}

}  // namespace vtr
