// inivalue.h - typed lookups in the rulebook and list counting (prefix ini_, ut_).
//
// ini_GetString and ini_GetInt look one key up with ini_Find (section and key names
// compare without regard to ASCII case; only the first section of a name is searched).
// A number is read in 64-bit arithmetic: a value outside the 32-bit range counts as
// missing and is reported at NOTICE, never wrapped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/ini.h"

namespace vtr {

// 0 and the value (the reader's own text, valid until its next read), or -1 when missing.
int ini_GetString(IniReader* reader, const char* section, const char* key, const char** value);

// 0 and the number, or -1 when missing or out of range. Leading white space is skipped,
// then an optional sign; "0x" or "0X" introduces hexadecimal digits (either case),
// otherwise decimal digits; reading stops at the first other character.
int ini_GetInt(IniReader* reader, const char* section, const char* key, int32_t* number);

// The same reading of a text: 0 and the number, or -1 when it lies outside int32.
int ut_ParseInt32(const char* text, int32_t* number);

// Every numeric key the broker reads from its rulebook (the network settings with the ranges
// of net_ConfigRange, the limits MaxAgents and MaxConnections, PingInterval and SAPInterval),
// checked as a whole number within its range where the key stands: the first section of its
// name, the first line of the key. One text per bad value, with its line, e.g.
// "line 4: MaxAgents = one in [Request Broker] is not a number"; none when all are usable.
// The broker refuses to start on any of them and rulecheck reports them, with the same text.
std::vector<std::string> ini_CheckNumbers(IniReader* reader);

// Number of comma-separated items: 0 for a null or empty text, else one more than the
// number of commas (a trailing comma counts an empty item).
size_t ut_ListCount(const char* text);

}  // namespace vtr
