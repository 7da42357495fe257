// connstr.h - connect strings: key lookup with ODBC brace quoting, building strings from
// values, the password-free form for traces, and the QELM build's key table filled from a
// string and the client settings file (ConnStrGetValue, ConnStrAppend, ConnStrMaskPassword,
// ConnStrParse; prefix ConnStr / QK_).
//
// A connect string is a sequence of items separated by ';' (empty items are skipped). An
// item is key=value; the key is compared without regard to ASCII case and without its
// surrounding blanks. A value that starts with '{' runs to the matching '}', where "}}"
// stands for one '}' and ';' and '=' are plain characters; so a value written by
// ConnStrAppend (the driver library's brace quoting) always reads back whole and can never
// add or replace another key. The first item of a key wins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/sqlstate.h"

namespace vtr {

// The value of key (first item wins); false and an empty value when the key is absent.
bool ConnStrGetValue(std::string_view connStr, std::string_view key, std::string* value);

// Appends "key=value" (value brace-quoted when it holds ; { } = or edge blanks), with a
// ';' first when out is not empty. False (out unchanged) for a value holding a zero byte.
bool ConnStrAppend(std::string* out, std::string_view key, std::string_view value);

// The string with the value of every PWD (and PASSWORD) item replaced by "*": for traces.
std::string ConnStrMaskPassword(std::string_view connStr);

// A yes/no connect key: true and *yes for a value ut_ParseYesNo reads, or for none (a
// null or empty value is no); false for any other value, which the connect refuses.
bool ConnStrYesNo(const char* value, bool* yes);

// --- QELM build: the connect-key table ---

struct ConnKey {
  const char* keyword;  // connect-string keyword, or null (settings file only)
  const char* iniKey;   // key of the data source's section, or null (string only)
  uint16_t longest;     // most characters a value keeps; a longer one is cut to it
  bool traced;          // shown in the trace (never the password or server options)
  bool supplied;        // the connect string carried the key
  char* value;          // own copy, or null when neither source has it
};

enum QelmKey : int {
  QK_DSN,
  QK_DATABASE,
  QK_OPTIONS,
  QK_UID,
  QK_READONLY,
  QK_PWD,
  QK_HOST,
  QK_SVT,
  QK_SERVEROPTIONS,
  QK_FBS,
  QK_NLB,
  QK_PROTO,
  kQelmKeyCount
};

// The table (kQelmKeyCount entries, in QelmKey order).
ConnKey* cli_QelmConnKeys();

// The client settings file: $QELMINI, else "qelm.ini" (the INIFile setting of [QELM] is
// read by the library start and passed in as settingsPath).
std::string cli_QelmSettingsPath();

// The settings file the QELM library keeps open from its start to its stop (null: none).
struct IniReader;
void cli_SetClientIni(IniReader* reader);

// [section] key of the library's settings file into buffer (at most size - 1 characters and
// a zero); when the key is missing or empty, the default, where a default of exactly one
// blank is the empty text. The file-name argument is not used: the library's file is read.
void ClientIniGetString(const char* section, const char* key, const char* def, char* buffer,
                        size_t size, const char* fileName);
void ClientIniGetStringDefault(const char* section, const char* key, const char* def,
                               char* buffer, size_t size);

// Fills the table from connStr and, for keys with a settings-file key that the string does
// not carry, from the data source's section (DSN, else "Default") of the settings file:
// settingsPath when given, else the library's open file, else cli_QelmSettingsPath(). A key
// the file lacks (or a missing file) gives the empty text. In the string, items are split
// at ';' (a value beginning with '{' runs to its matching '}', "}}" standing for '}'), the
// keyword is the text before the first '=' compared whole without regard to ASCII case (a
// blank is part of it), and a later item replaces an earlier one. The string is only read
// (it may be a literal). Values are cut to the key's longest with a WARNING that names the
// key. Previous values are released first; a null connStr only releases them. 16 when
// memory runs out: the filling stops there, the entries not reached stay absent.
ErrorCode ConnStrParse(const char* connStr, const char* settingsPath = nullptr);

}  // namespace vtr
