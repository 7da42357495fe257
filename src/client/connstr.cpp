// connstr.cpp - connect-string scanning, quoting and the QELM key table; see connstr.h.
#include "client/connstr.h"

#include <cstdlib>
#include <cstring>

#include "client/build_config.h"
#include "driver/sqlbuild.h"
#include "util/alloc.h"
#include "util/ini.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

struct Item {
  std::string_view key;
  std::string value;
  bool hasValue = false;
  size_t begin = 0, end = 0;            // the item's text
  size_t valueBegin = 0, valueEnd = 0;  // the value's text (braces included)
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && ut_IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && ut_IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool KeyEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ut_ToLower(a[i]) != ut_ToLower(b[i])) return false;
  return true;
}

// The next item from *pos on; false at the end.
bool NextItem(std::string_view s, size_t* pos, Item* item) {
  const size_t n = s.size();
  size_t p = *pos;
  while (p < n && s[p] == ';') ++p;
  if (p >= n) return false;
  *item = Item{};
  item->begin = p;
  size_t eq = p;
  while (eq < n && s[eq] != '=' && s[eq] != ';') ++eq;
  item->key = Trim(s.substr(p, eq - p));
  if (eq >= n || s[eq] == ';') {
    item->end = item->valueBegin = item->valueEnd = eq;
    *pos = eq;
    return true;
  }
  item->hasValue = true;
  size_t q = eq + 1;
  item->valueBegin = q;
  if (q < n && s[q] == '{') {
    ++q;
    while (q < n) {
      if (s[q] == '}') {
        if (q + 1 < n && s[q + 1] == '}') {
          item->value.push_back('}');
          q += 2;
          continue;
        }
        ++q;  // the closing brace
        break;
      }
      item->value.push_back(s[q++]);
    }
    item->valueEnd = q;
    while (q < n && s[q] != ';') ++q;  // anything between the brace and ';' is dropped
  } else {
    while (q < n && s[q] != ';') ++q;
    item->value.assign(s.substr(item->valueBegin, q - item->valueBegin));
    item->valueEnd = q;
  }
  item->end = q;
  *pos = q;
  return true;
}

bool IsPasswordKey(std::string_view key) {
  return KeyEquals(key, "PWD") || KeyEquals(key, "PASSWORD");
}

// What the connect strings keep between calls: one object for the library.
struct ConnStrState {
  // The QELM key table: keyword, key in the settings file, longest value, traced.
  ConnKey keys[kQelmKeyCount] = {
      {"DSN", nullptr, 255, true, false, nullptr},
      {"DATABASE", "Database", 81, true, false, nullptr},
      {"OPTIONS", "Options", 81, true, false, nullptr},
      {"UID", "UserName", 41, true, false, nullptr},
      {"READONLY", "ReadOnly", 32, true, false, nullptr},
      {"PWD", "Password", 41, false, false, nullptr},
      {"HOST", "Host", 41, true, false, nullptr},
      {"SVT", "ServerType", 81, true, false, nullptr},
      {nullptr, "ServerOptions", 81, false, false, nullptr},
      {"FBS", "FetchBufferSize", 5, true, false, nullptr},
      {"NLB", "NoLoginBox", 5, true, false, nullptr},
      {"PROTO", "Protocol", 21, true, false, nullptr},
  };
  IniReader* clientIni = nullptr;  // the library's open settings file, or null
};
ConnStrState g_state;

void FreeValue(ConnKey* k) {
  if (!k->value) return;
  if (k == &g_state.keys[QK_PWD]) explicit_bzero(k->value, std::strlen(k->value));
  ut_Free(k->value);
  k->value = nullptr;
}

void ReleaseKeys() {
  for (ConnKey& k : g_state.keys) {
    FreeValue(&k);
    k.supplied = false;
  }
}

void WarnCut(const ConnKey& key) {
  logmsg(LOG_WARNING, __FILE__, __LINE__, "connect key %s: value cut to %u characters",
         key.keyword ? key.keyword : key.iniKey, static_cast<unsigned>(key.longest));
}

// Keeps at most key.longest characters of value (a WARNING names the key, never the value).
bool StoreKey(ConnKey* key, std::string_view value) {
  if (value.size() > key->longest) {
    WarnCut(*key);
    value = value.substr(0, key->longest);
  }
  auto* copy = static_cast<char*>(ut_TryCalloc(value.size() + 1, 1));
  if (!copy) return false;
  std::memcpy(copy, value.data(), value.size());
  key->value = copy;
  return true;
}

// The entry whose keyword is exactly `keyword`, ASCII case aside (blanks count).
ConnKey* FindKeyword(std::string_view keyword) {
  for (ConnKey& k : g_state.keys) {
    if (k.keyword && KeyEquals(k.keyword, keyword)) return &k;
  }
  return nullptr;
}

// ClientIniGetString on a given reader (null: only the default); true when the value was cut.
// *outOfMemory (when given) is set when the reader ran out of memory: the default is then
// no answer.
bool IniGetString(IniReader* reader, const char* section, const char* key, const char* def,
                  char* buffer, size_t size, bool* outOfMemory = nullptr) {
  if (!buffer || size == 0) return false;
  const char* text = def ? def : "";
  if (text[0] == ' ' && text[1] == '\0') text = "";
  if (reader && section && key) {
    const int found = ini_Find(reader, section, key);
    if (found == 0 && reader->value && *reader->value) text = reader->value;
    if (found == INI_OUT_OF_MEMORY && outOfMemory) *outOfMemory = true;
  }
  const size_t length = std::strlen(text);
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return n < length;
}

}  // namespace

bool ConnStrGetValue(std::string_view connStr, std::string_view key, std::string* value) {
  if (value) value->clear();
  size_t pos = 0;
  Item item;
  while (NextItem(connStr, &pos, &item)) {
    if (item.hasValue && KeyEquals(item.key, key)) {
      if (value) *value = std::move(item.value);
      return true;
    }
  }
  return false;
}

bool ConnStrAppend(std::string* out, std::string_view key, std::string_view value) {
  if (!out) return false;
  std::string pair;
  if (!SB_ConnectPair(key, value, &pair)) return false;
  if (!out->empty()) out->push_back(';');
  out->append(pair);
  return true;
}

std::string ConnStrMaskPassword(std::string_view connStr) {
  std::string masked;
  size_t pos = 0, last = 0;
  Item item;
  while (NextItem(connStr, &pos, &item)) {
    masked.append(connStr.substr(last, item.begin - last));  // the separators
    if (item.hasValue && IsPasswordKey(item.key)) {
      masked.append(connStr.substr(item.begin, item.valueBegin - item.begin));
      masked.push_back('*');
      masked.append(connStr.substr(item.valueEnd, item.end - item.valueEnd));
    } else {
      masked.append(connStr.substr(item.begin, item.end - item.begin));
    }
    last = item.end;
  }
  masked.append(connStr.substr(last));
  return masked;
}

bool ConnStrYesNo(const char* value, bool* yes) {
  *yes = false;
  return !value || !*value || ut_ParseYesNo(value, yes);
}

ConnKey* cli_QelmConnKeys() {
  return g_state.keys;
}

std::string cli_QelmSettingsPath() {
  const char* env = std::getenv(kQelmIniEnvName);
  return env && *env ? env : kQelmIniFileName;
}

void cli_SetClientIni(IniReader* reader) {
  g_state.clientIni = reader;
}

void ClientIniGetString(const char* section, const char* key, const char* def, char* buffer,
                        size_t size, const char* /*fileName: the library's file is read*/) {
  IniGetString(g_state.clientIni, section, key, def, buffer, size);
}

void ClientIniGetStringDefault(const char* section, const char* key, const char* def,
                               char* buffer, size_t size) {
  IniGetString(g_state.clientIni, section, key, def, buffer, size);
}

ErrorCode ConnStrParse(const char* connStr, const char* settingsPath) {
  ReleaseKeys();
  if (!connStr) return ERR_SUCCESS;
  // The text is read where it lies (it may be a literal): items at ';', the keyword as
  // written up to the first '=', a braced value whole; a later item replaces an earlier.
  std::string_view text(connStr);
  size_t pos = 0;
  Item item;
  while (NextItem(text, &pos, &item)) {
    ConnKey* k = item.hasValue
                     ? FindKeyword(text.substr(item.begin, item.valueBegin - 1 - item.begin))
                     : nullptr;
    bool stored = true;
    if (k) {
      FreeValue(k);
      k->supplied = true;
      stored = StoreKey(k, item.value);
    }
    if (!item.value.empty()) explicit_bzero(item.value.data(), item.value.size());
    if (!stored) return ERR_S1001;  // the filling stops; what is left stays absent
  }
  const char* dsn = g_state.keys[QK_DSN].value;
  const char* section = dsn && *dsn ? dsn : "Default";
  IniReader* own = nullptr;
  IniReader* reader = g_state.clientIni;
  if (settingsPath || !reader) {
    std::string path = settingsPath ? settingsPath : cli_QelmSettingsPath();
    const int opened = ini_Open(&own, path.c_str());
    if (opened == INI_OUT_OF_MEMORY) return ERR_S1001;
    reader = opened == 0 ? own : nullptr;  // no file: empty texts
  }
  ErrorCode rc = ERR_SUCCESS;
  for (ConnKey& k : g_state.keys) {
    if (k.supplied || !k.iniKey) continue;
    auto* buffer = static_cast<char*>(ut_TryCalloc(size_t{k.longest} + 1, 1));
    if (!buffer) {
      rc = ERR_S1001;
      break;
    }
    bool outOfMemory = false;
    if (IniGetString(reader, section, k.iniKey, "", buffer, size_t{k.longest} + 1, &outOfMemory))
      WarnCut(k);
    k.value = buffer;
    if (outOfMemory) {
      rc = ERR_S1001;
      break;
    }
  }
  ini_Close(own);
  return rc;
}

}  // namespace vtr
