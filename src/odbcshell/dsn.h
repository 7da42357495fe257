// dsn.h - data sources: the settings of one data source (DsnRecord), loading them from
// odbc.ini and the connect string, their validation, and the resolution that completes a
// connect string before the client library connects (prefix Dsn / shell_).
//
// Resolution merges the application's keywords with the data source's odbc.ini entries
// (read through libodbcinst: the user file, then the system file, as ODBCINI/ODBCSYSINI
// say), applies the defaults, and by the driver-completion mode decides whether the login
// dialog is asked for. A FetchBufferSize that is not a number from 1 to 65535 ends it with 2
// and a message giving the range. A value too long for its field ends resolution with 2 and
// a message naming the key (a DSN name too long makes the call a file-DSN call; a Description is only
// cut). ReadOnly and NoLoginBox are read as every yes/no setting is (ut_ParseYesNo) and kept
// as "Yes" or "No"; any other value ends resolution with 2 and a message naming the key and
// the values it takes. When the dialog is wanted but the provider has none, resolution goes
// on as in mode 0 and, if that fails, says "login dialog not available". A missing ServerType
// or Host ends it with 2 and a message naming the key and the data source (and any keys of
// its section that the driver does not read, such as a misspelt one).
//
// The odbc.ini Password entry is still honoured (stored data sources rely on it); it is
// never traced and never part of the returned string's trace form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "odbcshell/attrlist.h"

namespace vtr {

// Longest text of each field (its buffer less the terminator).
inline constexpr size_t kDsnMax = 32;
inline constexpr size_t kDescriptionMax = 255;
inline constexpr size_t kUidMax = 32;
inline constexpr size_t kPwdMax = 32;
inline constexpr size_t kDatabaseMax = 80;
inline constexpr size_t kOptionsMax = 80;
inline constexpr size_t kServerTypeMax = 40;
inline constexpr size_t kServerOptionsMax = 80;
inline constexpr size_t kProtocolMax = 10;
inline constexpr size_t kHostMax = 80;
inline constexpr size_t kReadOnlyMax = 4;
inline constexpr size_t kFetchBufferSizeMax = 10;
// Rows per fetch that FetchBufferSize may ask, one range for the connect string, odbc.ini,
// the dialog and the installer: the bound of the protocol (rows travel in a 16-bit count).
inline constexpr long kFetchBufferSizeLimit = 65535;
inline constexpr size_t kNoLoginBoxMax = 4;
inline constexpr int kOdbcIniBuffer = 128;  // bytes read per odbc.ini entry

// The refusal of a yes/no field's value that is no yes or no: names the key and the values.
std::string DsnYesNoRefusal(const std::string& key);

// Control ids that ValidateDsnRecord answers (the dialog's fields).
enum : int {
  kCtlSourceLabel = 200,
  kCtlDsn = 201,
  kCtlUid = 202,
  kCtlPwd = 203,
  kCtlServerType = 204,
  kCtlDatabase = 205,
  kCtlOptions = 206,
  kCtlReadOnly = 207,
  kCtlHost = 208,
  kCtlProtocol = 209,
  kCtlFetchBufferSize = 210,
  kCtlDescription = 211,
  kCtlNoLoginBox = 212,
  kCtlServerOptionsValue = 213,  // no control: the value comes from odbc.ini or attributes
};

struct DsnRecord {
  std::string dsn;
  std::string description;
  std::string uid;
  std::string pwd;
  std::string database;
  std::string options;
  std::string serverType;
  std::string serverOptions;
  std::string protocol = "TCP/IP";
  std::string host;
  std::string readOnly = "No";
  // Rows per block when the data source names none: what the connection itself takes for a
  // missing FetchBufferSize, so a source fetches alike with and without the dialog.
  std::string fetchBufferSize = "60";
  std::string noLoginBox = "No";
  std::string sourceLabel;  // "DSN", or "(File DSN)"
  bool fileDsn = true;
  std::string tooLongKey;  // set when a value did not fit its field
  std::string badYesNoKey;  // set when a yes/no field's value is not one (see ut_ParseYesNo)
  ~DsnRecord();
};

// The keys of a data source's odbc.ini section that the driver reads, null-terminated; the
// connect string takes the same names and those of kConnectKeys.
inline constexpr const char* kDsnKeys[] = {
    "Database",      "Description", "Driver",   "FetchBufferSize", "Host",
    "LastUser",      "NoLoginBox",  "Options",  "Protocol",        "ReadOnly",
    "ServerOptions", "ServerType",  "Password", nullptr,
};
inline constexpr const char* kConnectKeys[] = {"DSN", "UID", "PWD", nullptr};

// Reads the entries of a data source's section of odbc.ini into the list; a missing entry
// becomes an empty value.
void AttrList_LoadDsn(AttrList* list, const std::string& dsn);

// Fills record and list from the connect string (and the data source it names).
void LoadDsnRecord(DsnRecord* record, AttrList* list, const std::string& connStr);
// 0 when complete, else the control id of the first missing or bad setting (an empty Host
// becomes "localhost" and still answers kCtlHost). FetchBufferSize must be a decimal number
// from 1 to kFetchBufferSizeLimit. Protocol must name a transport the driver knows
// (ProtocolIdByName); resolution refuses another with a message naming it and those.
int ValidateDsnRecord(DsnRecord* record);
// Sets the record's values into the list.
void BuildConnectString(const DsnRecord& record, AttrList* list);

enum : int { kResolveDone = 0, kResolveCancelled = 1, kResolveIncomplete = 2 };

// Completes connStr by the driver-completion mode; 0 with *out, 1 cancelled, 2 incomplete.
// Texts for the caller to queue (already tagged with their SQLSTATE) go to *messages.
int ResolveDataSource(void* parent, const std::string& connStr, uint16_t mode, std::string* out,
                      std::vector<std::string>* messages);

}  // namespace vtr
