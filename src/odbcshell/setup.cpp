// setup.cpp - ConfigDSN, data-source writing and the first-run settings; see setup.h.
#pragma GCC visibility push(default)
#include <sql.h>
#include <odbcinst.h>
#pragma GCC visibility pop

#include "odbcshell/setup.h"

#include <cstring>
#include <string_view>

#include "odbcshell/attrlist.h"
#include "odbcshell/drvcfg.h"
#include "odbcshell/dsndialog.h"
#include "odbcshell/shell.h"
#include "util/iniedit.h"
#include "util/strutil.h"

namespace vtr {

// Each entry ends with ';', the last one too. "!Name" opens a section, "key=value" belongs to the
// section opened before it, and a leading '~' in a value stands for the library folder.
const char* const kDefaultSettingsText =
    "!Blocking;Default=Yes;HelperThread=No;!Communications;BrokerTimeout=30;ReceiveTimeout=120;"
    "RetryTimeout=2;DataEncryption=0;SendSize=1024;ReceiveSize=16000;ShowErrors=Yes;"
    "!Protocol TCP;!Protocol SPX;QuerySAP=Yes;SAPServiceType=12831;HostFile=~\\HOSTS.IPX;"
    "!ODBC;DebugFile=;ShowLoadUnload=No;!Server Types;Informix 5=;Informix 6=;Informix 7=;"
    "Ingres 6=;Oracle 6=;Oracle 7=;Postgres 95=;Progress 6=;Progress 7=;Progress 8=;"
    "Sybase 4.2=;Sybase 10=;SQLServer 4=;SQLServer 6=;Unify 2000=;DB2=;ODBC=;";

namespace {

constexpr const char* kOdbcIni = "odbc.ini";

// Applies the first-run text to the file's lines; false when the text is malformed.
bool ApplyDefaults(IniText& text, const std::string& folder) {
  std::string_view t = kDefaultSettingsText;
  if (t.empty() || t[0] != '!') return false;
  std::string section;
  while (!t.empty()) {
    size_t semi = t.find(';');
    // An entry without its ';' makes the whole text malformed. Entries before it have already been
    // applied to the lines by then, so a caller must not treat a false result as "unchanged".
    if (semi == std::string_view::npos) return false;
    std::string_view entry = t.substr(0, semi);
    t.remove_prefix(semi + 1);
    if (!entry.empty() && entry[0] == '!') {
      section = std::string(entry.substr(1));
      if (!ini_SafeName(section)) return false;
      // Added at once, so that sections without keys, such as "Protocol TCP", also appear in the
      // file.
      text.AddSection(section);
      continue;
    }
    size_t eq = entry.find('=');
    if (section.empty() || eq == std::string_view::npos) return false;
    std::string key(entry.substr(0, eq));
    std::string value(entry.substr(eq + 1));
    // With the folder "/opt/lib", "~\HOSTS.IPX" becomes "/opt/lib/HOSTS.IPX".
    if (!value.empty() && value[0] == '~') {
      std::string rest = value.substr(1);
      for (char& c : rest)
        if (c == '\\') c = '/';
      value = folder + rest;
    }
    if (!ini_SafeName(key) || !ini_SafeValue(value)) return false;
    std::string existing;
    // Only missing keys are filled in; a value already in the file wins, so running this again for
    // a new version keeps the user's settings.
    if (!text.Get(section, key, &existing)) text.Set(section, key, value);
  }
  return true;
}

// Posts the error for the installer and returns false, which lets callers write "return
// Fail(...)"; in a BOOL function that becomes 0.
bool Fail(DWORD code, const std::string& text) {
  SQLPostInstallerError(code, text.c_str());
  return false;
}

// The double-NUL list of attributes as pairs, each entry split at its first '='.
void ParseAttributes(const char* attributes, AttrList* list) {
  if (!attributes) return;
  // Steps over each string and its NUL until it meets an empty one. "DSN=Sales", NUL, "UID=joe",
  // NUL, NUL gives two pairs. "Options=a=b" keeps "a=b" as its value, and an entry without '=' is
  // stored with no value at all.
  for (const char* p = attributes; *p; p += std::strlen(p) + 1) {
    std::string_view entry = p;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos)
      AttrList_Set(list, entry, std::nullopt);
    else
      AttrList_Set(list, entry.substr(0, eq), entry.substr(eq + 1));
  }
}

bool DsnExists(const std::string& name) {
  // The data sources' section names, each ended by a NUL.
  std::string names(64 * 1024, '\0');
  // With a null section the installer library returns the section names instead of a value.
  int n = SQLGetPrivateProfileString(nullptr, nullptr, "", names.data(),
                                     static_cast<int>(names.size()), kOdbcIni);
  if (n <= 0) return false;
  names.resize(static_cast<size_t>(n));
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\0', at);
    // The last name may lack its NUL after the resize, so the end of the buffer closes it.
    if (end == std::string::npos) end = names.size();
    if (ut_StrCaseCmp(names.substr(at, end - at).c_str(), name.c_str()) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Turns the control id reported by the validators into the keyword shown in the error, since a
// silent call has no field to point at.
const char* KeyOfControl(int id) {
  switch (id) {
    case kCtlDsn: return "DSN";
    case kCtlDescription: return "Description";
    case kCtlUid: return "UID";
    case kCtlServerType: return "ServerType";
    case kCtlDatabase: return "Database";
    case kCtlOptions: return "Options";
    case kCtlReadOnly: return "ReadOnly";
    case kCtlHost: return "Host";
    case kCtlProtocol: return "Protocol";
    case kCtlFetchBufferSize: return "FetchBufferSize";
    case kCtlNoLoginBox: return "NoLoginBox";
    case kCtlServerOptionsValue: return "ServerOptions";
    default: return "a setting";
  }
}

// The record taken without a dialog: a value with a control character, or a setting
// missing or bad after the Host default, refuses it.
bool ValidateSilently(DsnRecord* record) {
  // Both validators return 0 for a good record or the id of the offending control. The second runs
  // only when the first finds nothing.
  int bad = ValidateDsnValues(*record);
  if (!bad) {
    bad = ValidateDsnRecord(record);
    // The first pass reports the missing host while filling it in, which would hide a later fault;
    // the second pass looks for that.
    if (bad == kCtlHost) bad = ValidateDsnRecord(record);  // Host is "localhost" now
  }
  if (!bad) return true;
  return Fail(ODBC_ERROR_INVALID_KEYWORD_VALUE,
              std::string("Invalid or missing value of ") + KeyOfControl(bad));
}

bool WriteDataSource(const DsnRecord& record, const std::string& name, const char* driver) {
  AttrList list;
  BuildConnectString(record, &list);
  // The user name is kept as LastUser and not as UID. DSN is dropped because it names the section,
  // and PWD so that no password reaches the file.
  AttrList_Set(&list, "LastUser", record.uid);
  AttrList_Remove(&list, "DSN");
  AttrList_Remove(&list, "UID");
  AttrList_Remove(&list, "PWD");
  // Must come before the keys: it replaces a section of the same name with a fresh one, which
  // would wipe keys written earlier.
  if (!SQLWriteDSNToIni(name.c_str(), driver))
    return Fail(ODBC_ERROR_REQUEST_FAILED, "Cannot write the data source " + name);
  for (const AttrPair& p : list.pairs()) {
    // A null value would make the installer function delete the key, so an attribute without a
    // value is written as empty.
    const char* value = p.value ? p.value->c_str() : "";
    if (!SQLWritePrivateProfileString(name.c_str(), p.name.c_str(), value, kOdbcIni))
      return Fail(ODBC_ERROR_REQUEST_FAILED, "Cannot write " + p.name + " of " + name);
  }
  return true;
}

BOOL ConfigDsnLocked(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes) {
  std::string why;
  // A failure here is posted but does not stop the request: the data source can still be
  // configured without the default settings.
  if (InstallDefaultSettings(&why) != 0 && !why.empty())
    SQLPostInstallerError(ODBC_ERROR_WRITING_SYSINFO_FAILED, why.c_str());
  AttrList attrs;
  ParseAttributes(attributes, &attrs);
  std::string oldName = AttrList_Get(attrs, "DSN").value_or("");
  // Removal needs only a valid name, so it is settled before the driver and the other attributes
  // are checked.
  if (request == ODBC_REMOVE_DSN) {
    if (oldName.empty() || !SQLValidDSN(oldName.c_str()))
      return Fail(ODBC_ERROR_INVALID_NAME, "Invalid data source name");
    if (!SQLRemoveDSNFromIni(oldName.c_str()))
      return Fail(ODBC_ERROR_REMOVE_DSN_FAILED, "Cannot remove the data source " + oldName);
    return 1;
  }
  if (request != ODBC_ADD_DSN && request != ODBC_CONFIG_DSN)
    return Fail(ODBC_ERROR_INVALID_REQUEST_TYPE, "Invalid request");
  if (oldName.size() > kDsnMax) return Fail(ODBC_ERROR_INVALID_NAME, "Data source name too long");
  if (request == ODBC_CONFIG_DSN && (oldName.empty() || !SQLValidDSN(oldName.c_str())))
    return Fail(ODBC_ERROR_INVALID_NAME, "Invalid data source name");
  if (!driver || !*driver) return Fail(ODBC_ERROR_INVALID_NAME, "No driver named");

  DsnRecord record;
  AttrList list;
  LoadDsnRecord(&record, &list, AttrList_Format(attrs));
  if (!record.tooLongKey.empty())
    return Fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, "The value of " + record.tooLongKey +
                                                      " is too long for its field");
  if (!record.badYesNoKey.empty())
    return Fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, DsnYesNoRefusal(record.badYesNoKey));
  // Set after LoadDsnRecord so that they override what it loaded; the name in particular is always
  // the one from the attributes.
  record.fileDsn = false;
  record.sourceLabel = "DSN";
  record.dsn = oldName;
  shell_Wipe(&record.pwd);  // never written, never shown here

  bool dialog = false;
  // No parent window means a silent call. An answer that is neither OK nor Cancel leaves dialog
  // false, and the record then goes through the silent validation instead.
  if (parent) {
    DialogAnswer a = RunDsnDialog(&record, kSetupDialogTemplate, parent);
    if (a == DialogAnswer::kCancel) return Fail(ODBC_ERROR_USER_CANCELED, "Cancelled");
    dialog = a == DialogAnswer::kOk;
  }
  if (!dialog && !ValidateSilently(&record)) return 0;
  // Read after the dialog, where the user may have changed the name; in a silent call it still
  // equals oldName, so renamed is false.
  const std::string& newName = record.dsn;
  if (newName.empty() || !SQLValidDSN(newName.c_str()))
    return Fail(ODBC_ERROR_INVALID_NAME, "Invalid data source name");
  // Compared without case: going from "sales" to "Sales" is no rename, so the section just written
  // is not removed as the old one.
  bool renamed = ut_StrCaseCmp(newName.c_str(), oldName.c_str()) != 0;
  // Asked only after a dialog; a silent add replaces an existing source without a question.
  // Anything but Cancel goes on to write.
  if (dialog && (request == ODBC_ADD_DSN || renamed) && DsnExists(newName)) {
    DialogAnswer a = dlg_Question(parent, "The data source " + newName +
                                              " exists already. Replace it?");
    if (a == DialogAnswer::kCancel) return Fail(ODBC_ERROR_USER_CANCELED, "Cancelled");
  }
  // The new source is written before the old one is removed, so a failed write during a rename
  // leaves the old entry in place.
  if (!WriteDataSource(record, newName, driver)) return 0;
  if (request == ODBC_CONFIG_DSN && renamed && !SQLRemoveDSNFromIni(oldName.c_str()))
    return Fail(ODBC_ERROR_REMOVE_DSN_FAILED, "Cannot remove the data source " + oldName);
  return 1;
}

}  // namespace

// Returns 0 when the settings were installed or nothing had to be done, and -1 on failure. why may
// be null.
int InstallDefaultSettings(std::string* why) {
  std::string path = shell_WritableSettingsPath();
  if (path.empty()) {
    if (why) *why = "no settings file can be written";
    return -1;
  }
  std::string folder = shell_LibraryFolder();
  int rc = ini_Update(path, [&](IniText& text) {
    std::string version;
    // The stored version marks a finished installation; when it equals the current one the
    // callback returns false and leaves the lines alone.
    if (text.Get(kInstallSection, kInstalledVersionKey, &version) && version == kInstalledVersion)
      return false;
    if (!ApplyDefaults(text, folder)) return false;
    // Written after the defaults succeeded, so the marker never stands beside a partly applied
    // text.
    text.Set(kInstallSection, kInstalledVersionKey, kInstalledVersion);  // last
    return true;
  }, why);
  return rc < 0 ? -1 : 0;
}

}  // namespace vtr

// The installer's entry (unixODBC's prototype): runs under the driver's lock.
extern "C" __attribute__((visibility("default"))) BOOL ConfigDSN(HWND hwndParent, WORD fRequest,
                                                               LPCSTR lpszDriver,
                                                               LPCSTR lpszAttributes) {
  // The caller is C code, which an exception must not cross. The lock is a local of the try block,
  // so it is released on every way out, and before the handler posts its error.
  try {
    vtr::DriverLock lock;
    return vtr::ConfigDsnLocked(hwndParent, fRequest, lpszDriver, lpszAttributes);
  } catch (...) {
    SQLPostInstallerError(ODBC_ERROR_GENERAL_ERR, "Internal error");
    return 0;
  }
}
