// dsn.cpp - data-source records, odbc.ini entries and connect-string resolution; see dsn.h.
#include "odbcshell/dsn.h"

#include <odbcinst.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "client/broker_client.h"
#include "odbcshell/dsndialog.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// Turns an application's connect string into the full one used to connect. LoadDsnRecord merges
// the string with the data source's odbc.ini keys into a DsnRecord, ValidateDsnRecord names the
// first field that prevents a connect, and ResolveDataSource decides from that and the mode
// whether to show the login dialog. BuildConnectString then writes the record back into the
// attribute list, which is formatted as the result. Refusals are returned as messages that end in
// an SQLSTATE.
constexpr const char* const* kLoadKeys = kDsnKeys;


// An empty name answers false. The cast matters because isalpha is undefined for negative char
// values.
bool StartsWithLetter(const std::string& v) {
  return !v.empty() && std::isalpha(static_cast<unsigned char>(v[0]));
}

// Reads one field: the value of key (else of fallback) when it is not empty. A value
// longer than max marks the record; an empty or missing value leaves the default.
void GetField(DsnRecord* r, const AttrList& list, const char* key, const char* fallback, size_t max,
              std::string* field) {
  // Remembers which key supplied the value, so a too-long message names the one in use: with PWD
  // empty and Password too long, it says Password.
  const char* used = key;
  std::optional<std::string> v = AttrList_Get(list, key);
  if ((!v || v->empty()) && fallback) {
    if (v) shell_Wipe(&*v);
    v = AttrList_Get(list, fallback);
    used = fallback;
  }
  if (!v || v->empty()) return;
  // The value is dropped, not cut, and loading goes on; ResolveDataSource refuses the record
  // later. Only the first such key is kept for the message.
  if (v->size() > max) {
    if (r->tooLongKey.empty()) r->tooLongKey = used;
    shell_Wipe(&*v);
    return;
  }
  // The old text is wiped first, since the move could otherwise release a password's memory with
  // its content intact.
  shell_Wipe(field);
  *field = std::move(*v);
}

// The keys of the data source's odbc.ini section that the driver does not read (a misspelt
// ServerType, say), comma-separated; empty for a connect string without DSN.
std::string UnknownDsnKeys(const DsnRecord& r) {
  if (r.fileDsn || r.dsn.empty()) return "";
  std::vector<char> names(4096, '\0');
  // A null key asks the installer library for the names of all keys in the section, each ended by
  // a zero byte. The size passed is one less than the zero-filled buffer, so the list still ends
  // in an empty name when it is full.
  int n = SQLGetPrivateProfileString(r.dsn.c_str(), nullptr, "", names.data(),
                                     static_cast<int>(names.size()) - 1, "odbc.ini");
  if (n <= 0) return "";
  std::string unknown;
  for (const char* key = names.data(); *key && key < names.data() + n; key += std::strlen(key) + 1) {
    bool known = false;
    for (const char* const* k = kLoadKeys; *k && !known; ++k) known = ut_StrCaseCmp(key, *k) == 0;
    if (known) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += key;
  }
  return unknown;
}

// What a connect lacks when ValidateDsnRecord answers `control` for a missing setting: the
// key and where it was looked for; empty for the other answers.
std::string MissingKeyText(const DsnRecord& r, int control) {
  const char* key = nullptr;
  const char* what = nullptr;
  switch (control) {
    case kCtlServerType:
      key = "ServerType";
      what = "the server type the broker's mapping rules match";
      break;
    case kCtlHost:
      key = "Host";
      what = "the machine of the request broker";
      break;
    default:
      return "";
  }
  // For a data source SALES without Host this gives: No Host in the data source "SALES" (odbc.ini)
  // nor in the connect string (the machine of the request broker).
  std::string text = r.fileDsn || r.dsn.empty()
                         ? std::string("The connect string names no ") + key
                         : std::string("No ") + key + " in the data source \"" + r.dsn +
                               "\" (odbc.ini) nor in the connect string";
  text += std::string(" (") + what + ")";
  const std::string unknown = UnknownDsnKeys(r);
  if (!unknown.empty()) text += "; keys of the data source that the driver does not read: " + unknown;
  return text;
}

// Reads one yes/no field: "Yes" or "No" for any value ut_ParseYesNo reads; any other
// value marks the record (the default is kept); an empty or missing value leaves the default.
void GetYesNoField(DsnRecord* r, const AttrList& list, const char* key, std::string* field) {
  // Accepted spellings are stored as exactly "Yes" or "No", which lets ResolveDataSource compare
  // NoLoginBox with "Yes" directly.
  std::optional<std::string> v = AttrList_Get(list, key);
  if (!v || v->empty()) return;
  bool yes = false;
  if (ut_ParseYesNo(v->c_str(), &yes))
    *field = yes ? "Yes" : "No";
  else if (r->badYesNoKey.empty())
    r->badYesNoKey = key;
}

}  // namespace

// Carries no SQLSTATE; ResolveDataSource appends one.
std::string DsnYesNoRefusal(const std::string& key) {
  return key + " takes " + kYesNoValues;
}

DsnRecord::~DsnRecord() {
  shell_Wipe(&pwd);
}

void AttrList_LoadDsn(AttrList* list, const std::string& dsn) {
  // Each key of the table is set, and one absent from odbc.ini is set to empty text, which the
  // field readers treat as missing.
  for (const char* const* k = kLoadKeys; *k; ++k) {
    const char* key = *k;
    char buffer[kOdbcIniBuffer] = {};
    int n = SQLGetPrivateProfileString(dsn.c_str(), key, "", buffer, kOdbcIniBuffer, "odbc.ini");
    if (n < 0) n = 0;
    // The view below measures the text up to its terminator, so one is forced in whatever the
    // library wrote.
    buffer[kOdbcIniBuffer - 1] = '\0';
    AttrList_Set(list, key, std::string_view(buffer));
    // The buffer may have held the password; unlike a plain memset, this call is not optimized
    // away.
    explicit_bzero(buffer, sizeof buffer);
  }
}

void LoadDsnRecord(DsnRecord* r, AttrList* list, const std::string& connStr) {
  AttrList_Parse(list, connStr);
  std::optional<std::string> dsn = AttrList_Get(*list, "DSN");
  // A DSN that is missing, empty or longer than kDsnMax leaves odbc.ini unread, and the connect
  // string alone fills the record.
  if (dsn && !dsn->empty() && dsn->size() <= kDsnMax) {
    r->fileDsn = false;
    r->sourceLabel = "DSN";
    r->dsn = *dsn;
    AttrList_LoadDsn(list, *dsn);
    AttrList_Parse(list, connStr);  // the application's keywords win
  } else {
    r->fileDsn = true;
    r->sourceLabel = "(File DSN)";
  }
  std::string description;
  // A long description is cut, while other long values mark the record as refused.
  // ResolveDataSource removes it from the result anyway.
  if (auto d = AttrList_Get(*list, "Description")) {
    description = *d;
    if (description.size() > kDescriptionMax) description.resize(kDescriptionMax);
  }
  r->description = description;
  GetField(r, *list, "UID", "LASTUSER", kUidMax, &r->uid);
  GetField(r, *list, "PWD", "Password", kPwdMax, &r->pwd);
  GetField(r, *list, "Database", nullptr, kDatabaseMax, &r->database);
  GetField(r, *list, "Options", nullptr, kOptionsMax, &r->options);
  GetField(r, *list, "ServerType", nullptr, kServerTypeMax, &r->serverType);
  GetField(r, *list, "ServerOptions", nullptr, kServerOptionsMax, &r->serverOptions);
  GetField(r, *list, "Protocol", nullptr, kProtocolMax, &r->protocol);
  GetField(r, *list, "Host", nullptr, kHostMax, &r->host);
  GetYesNoField(r, *list, "ReadOnly", &r->readOnly);
  GetField(r, *list, "FetchBufferSize", nullptr, kFetchBufferSizeMax, &r->fetchBufferSize);
  GetYesNoField(r, *list, "NoLoginBox", &r->noLoginBox);
  if (ut_StrCaseCmp(r->protocol.c_str(), "IPX/SPX") == 0) r->protocol = "SPX/IPX";
}

// Answers 0 or the control of the first field that fails, so a bad protocol stays unreported while
// the server type is missing.
int ValidateDsnRecord(DsnRecord* r) {
  if (!r->fileDsn && !StartsWithLetter(r->dsn)) return kCtlDsn;
  if (r->serverType.empty()) return kCtlServerType;
  if (r->host.empty()) {
    // This changes the record: the first call answers kCtlHost, but a second one finds "localhost"
    // and passes on to the protocol. Callers must note beforehand whether a host was given.
    r->host = "localhost";
    return kCtlHost;
  }
  if (r->protocol.empty() || ProtocolIdByName(r->protocol.c_str()) == PROTO_NONE)
    return kCtlProtocol;
  const std::string& fbs = r->fetchBufferSize;
  char* end = nullptr;
  long rows = std::strtol(fbs.c_str(), &end, 10);
  // strtol would take leading spaces, a sign or trailing text, so " 5", "+5" and "100x" are
  // refused by the digit and end checks. A number too large for long becomes LONG_MAX and is left
  // to the upper limit.
  if (fbs.empty() || !std::isdigit(static_cast<unsigned char>(fbs[0])) || *end != '\0' ||
      rows < 1 || rows > kFetchBufferSizeLimit)
    return kCtlFetchBufferSize;
  return 0;
}

void BuildConnectString(const DsnRecord& r, AttrList* list) {
  // Without a data source no DSN is written. The other fields are set even when empty, and further
  // entries of the list stay as they are.
  if (!r.fileDsn) AttrList_Set(list, "DSN", r.dsn);
  AttrList_Set(list, "UID", r.uid);
  AttrList_Set(list, "PWD", r.pwd);
  AttrList_Set(list, "Database", r.database);
  AttrList_Set(list, "Options", r.options);
  AttrList_Set(list, "ServerOptions", r.serverOptions);
  AttrList_Set(list, "ServerType", r.serverType);
  AttrList_Set(list, "Protocol", r.protocol);
  AttrList_Set(list, "Host", r.host);
  AttrList_Set(list, "ReadOnly", r.readOnly);
  AttrList_Set(list, "FetchBufferSize", r.fetchBufferSize);
  AttrList_Set(list, "NoLoginBox", r.noLoginBox);
  AttrList_Set(list, "Description", r.description);
}

// Writes *out only when it answers kResolveDone; the other answers leave it untouched.
int ResolveDataSource(void* parent, const std::string& connStr, uint16_t mode, std::string* out,
                      std::vector<std::string>* messages) {
  DsnRecord record;
  AttrList list;
  LoadDsnRecord(&record, &list, connStr);
  // Both marks are checked before any dialog, because the record no longer holds the refused value
  // and would connect with a default instead.
  if (!record.tooLongKey.empty()) {
    messages->push_back("The value of " + record.tooLongKey +
                        " is too long for its field.[SQLSTATE:08001]");
    return kResolveIncomplete;
  }
  if (!record.badYesNoKey.empty()) {
    messages->push_back(DsnYesNoRefusal(record.badYesNoKey) + "[SQLSTATE:08001]");
    return kResolveIncomplete;
  }
  const auto validate = [&record] { return ValidateDsnRecord(&record); };
  // Validation puts "localhost" into an empty Host (for the dialog): whether one was given.
  bool hostGiven = !record.host.empty();
  // Repeats the order of ValidateDsnRecord, server type before host, but relies on hostGiven
  // because the record's host is no longer empty after validation.
  const auto missingKey = [&] {
    return record.serverType.empty() ? kCtlServerType : !hostGiven ? kCtlHost : 0;
  };
  // The message of a field whose value no connect can use (false for the others).
  const auto refused = [&] {
    const int control = validate();
    // Missing keys come before the validation result. With no Host, the earlier validation filled
    // in "localhost", so this one may answer 0 or kCtlProtocol while the true cause is still the
    // host.
    const std::string missing = MissingKeyText(record, missingKey());
    if (!missing.empty()) {
      messages->push_back(missing + "[SQLSTATE:08001]");
      return true;
    }
    switch (control) {
      case kCtlFetchBufferSize:
        messages->push_back("FetchBufferSize must be a number of rows from 1 to " +
                            std::to_string(kFetchBufferSizeLimit) + "[SQLSTATE:08001]");
        return true;
      case kCtlProtocol:
        messages->push_back("Protocol \"" + record.protocol +
                            "\" is not a transport this driver knows; the known ones are " +
                            kProtocolNamesKnown + "[SQLSTATE:08001]");
        return true;
      default:
        return false;
    }
  };
  const auto incomplete = [&] {
    refused();
    return kResolveIncomplete;
  };
  // The first result has to be kept, since validating again could accept the host that this call
  // fills in.
  bool valid = validate() == 0;
  bool dialog = false;
  // NoLoginBox overrides even mode 2, but only for a record that can connect; otherwise the mode
  // decides.
  if (record.noLoginBox == "Yes" && valid) {
    dialog = false;
  } else if (mode == 1 || mode == 3) {
    // These modes ask only when something is lacking. An empty user name or password counts here
    // although validation ignores both.
    dialog = !valid || record.uid.empty() || record.pwd.empty();
  } else if (mode == 2) {
    dialog = true;
  } else if (!valid) {
    return incomplete();
  }
  if (dialog) {
    DialogAnswer answer = RunDsnDialog(&record, kLoginDialogTemplate, parent);
    if (answer == DialogAnswer::kCancel) return kResolveCancelled;
    // Once the dialog was answered, the host it leaves counts as given, including a "localhost"
    // the user accepted.
    if (answer != DialogAnswer::kUnavailable) hostGiven = !record.host.empty();
    if (answer == DialogAnswer::kUnavailable) {
      // A valid record goes on without the dialog: in mode 1 with only the password lacking, the
      // connect string is built with an empty PWD.
      if (!valid) {
        const std::string missing = MissingKeyText(record, missingKey());
        if (!missing.empty()) {
          messages->push_back("login dialog not available, and the connect cannot go on without "
                              "it: " + missing + "[SQLSTATE:08001]");
          return kResolveIncomplete;
        }
        if (refused()) return kResolveIncomplete;
        messages->push_back("login dialog not available[SQLSTATE:08001]");
        return kResolveIncomplete;
      }
    } else if (validate() != 0) {
      // The dialog's edits are validated afresh, and a bad one ends the connect without showing
      // the dialog again.
      return incomplete();
    }
  }
  BuildConnectString(record, &list);
  // LastUser and Password were already folded into UID and PWD, so leaving them would pass on
  // second, possibly different values.
  AttrList_Remove(&list, "Description");
  AttrList_Remove(&list, "LastUser");
  AttrList_Remove(&list, "Password");
  *out = AttrList_Format(list);
  return kResolveDone;
}

}  // namespace vtr
