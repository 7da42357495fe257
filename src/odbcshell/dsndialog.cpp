// dsndialog.cpp - the login and setup dialogs' templates, bindings, lists and validation;
// see dsndialog.h.
#include "odbcshell/dsndialog.h"

#include <odbcinst.h>

#include <map>

#include "odbcshell/drvcfg.h"
#include "util/iniedit.h"
#include "util/strutil.h"
#include "util/version.h"

namespace vtr {
namespace {

// Describes the login and setup dialogs as tables of controls and ties those controls to the
// fields of a DsnRecord, leaving display and input to the tab dialog code. RunDsnDialog is the
// whole path: it initialises the dialog, runs the chosen template, remembers the accepted server
// type and host in the user's settings file, and frees the dialog. Those remembered names come
// back as list entries the next time a dialog is initialised. Validation first checks the values
// for text unfit for an ini file and then applies the rules that connect-string resolution also
// uses.
constexpr const char* kProtocols[] = {"TCP/IP", "SPX/IPX", "DECnet"};
constexpr uint16_t kHelpLogin = 9;
constexpr uint16_t kHelpSetup = 120;

// This and the next four helpers fill a ControlTemplate in member order: id, kind, style, label,
// group. Only the setup template passes a group; on the login pages it stays empty.
ControlTemplate Edit(uint16_t id, const char* label, uint32_t style = 0, const char* group = "") {
  return {id, ControlKind::kEdit, style, label, group};
}
// Adds kStyleSorted to the caller's style, so a list's order on screen need not be the index order
// of ListItem.
ControlTemplate Combo(uint16_t id, const char* label, uint32_t style, const char* group = "") {
  return {id, ControlKind::kComboBox, style | kStyleSorted, label, group};
}
ControlTemplate Check(uint16_t id, const char* label, const char* group = "") {
  return {id, ControlKind::kButton, kStyleCheckBox, label, group};
}
// Takes a std::string where the others take a literal, because the version line is put together at
// run time.
ControlTemplate Static(uint16_t id, std::string text, const char* group = "") {
  return {id, ControlKind::kStatic, 0, std::move(text), group};
}
ControlTemplate Button(uint16_t id, const char* label, uint32_t style = 0) {
  return {id, ControlKind::kButton, style, label, ""};
}

std::string VersionLine() {
  return std::string("Version ") + ut_Version();
}

// The login dialog is a frame with a tab control and buttons, and its fields live in page
// templates with ids of their own; setup has all its fields in one template. A field has the same
// control id in both, which lets one binding table serve the two. Each map key must equal the id
// inside its template.
std::map<uint16_t, DialogTemplate> MakeTemplates() {
  std::map<uint16_t, DialogTemplate> t;
  t[kLoginDialogTemplate] = {
      kLoginDialogTemplate,
      "Vantorel ODBC Login",
      {{kTabControlId, ControlKind::kOther, kStyleTabControl, "", ""},
       Button(kIdOk, "Connect", kStyleDefault), Button(kIdCancel, "Cancel"),
       Button(kHelpLogin, "Help")}};
  // The data source name is static text here, so a login can show which source is used but not
  // change it.
  t[kLoginIdentityPage] = {kLoginIdentityPage,
                           "Identity",
                           {Static(kCtlSourceLabel, "Datasource:"), Static(kCtlDsn, ""),
                            Edit(kCtlUid, "&Username:"),
                            Edit(kCtlPwd, "&Password:", kStylePassword)}};
  t[kLoginDatabasePage] = {kLoginDatabasePage,
                           "Database",
                           {Combo(kCtlServerType, "&Type:", kStyleDropDown),
                            Edit(kCtlDatabase, "&Name:"), Edit(kCtlOptions, "&Options:"),
                            Combo(kCtlHost, "&Hostname", kStyleDropDown),
                            Combo(kCtlProtocol, "&Protocol", 0),
                            Edit(kCtlFetchBufferSize, "&Row buffer size", kStyleDigits),
                            Check(kCtlReadOnly, "Read-only connection")}};
  t[kLoginAboutPage] = {kLoginAboutPage,
                        "About",
                        {Static(300, "Vantorel ODBC driver"), Static(301, VersionLine()),
                         Static(302, "Remote databases through the Vantorel request broker.")}};
  // Here the name can be edited, and the description and NoLoginBox are offered, which the login
  // pages lack. There is no password control.
  t[kSetupDialogTemplate] = {
      kSetupDialogTemplate,
      "Vantorel Setup",
      {Static(110, "Vantorel ODBC driver setup"), Static(111, VersionLine()),
       Static(112, "Data sources reach their databases through the request broker."),
       Edit(kCtlDsn, "&Name:", 0, "Datasource"),
       Edit(kCtlDescription, "&Comment:", 0, "Datasource"),
       Combo(kCtlServerType, "&Type:", kStyleDropDown, "Provider"),
       Combo(kCtlProtocol, "&Protocol:", 0, "Provider"),
       Combo(kCtlHost, "&Hostname:", kStyleDropDown, "Provider"),
       Edit(kCtlDatabase, "P&ath:", 0, "Database"), Edit(kCtlOptions, "&Options:", 0, "Database"),
       Edit(kCtlUid, "&User ID:", 0, "Database"),
       Check(kCtlReadOnly, "Read-only connection", "Others"),
       Check(kCtlNoLoginBox, "No login dialog box", "Others"),
       Edit(kCtlFetchBufferSize, "&Row buffer size", kStyleDigits, "Others"),
       Button(kIdOk, "OK", kStyleDefault), Button(kIdCancel, "Cancel"),
       Button(kHelpSetup, "Help", kStyleDisabled)}};
  return t;
}

// Taking the member pointer as a template argument yields a separate plain function for each
// field, which fits the table below without captured state. The cast is unchecked: the pointer
// passed in must be a DsnRecord.
template <std::string DsnRecord::*Field>
void* FieldOf(void* record) {
  return &(static_cast<DsnRecord*>(record)->*Field);
}

struct BindingSpec {
  uint16_t id;
  FieldAccessor field;
  size_t width;  // with the terminator
};
// Serves both dialogs, so it also lists controls that only one of them has. Widths are the field
// limits plus one, for example 33 for a name of at most 32 characters. The check boxes are bound
// as text too, since the record keeps them as "Yes" or "No". ServerOptions has no control and so
// no row.
const BindingSpec kBindings[] = {
    {kCtlSourceLabel, FieldOf<&DsnRecord::sourceLabel>, 32},
    {kCtlDsn, FieldOf<&DsnRecord::dsn>, kDsnMax + 1},
    {kCtlUid, FieldOf<&DsnRecord::uid>, kUidMax + 1},
    {kCtlPwd, FieldOf<&DsnRecord::pwd>, kPwdMax + 1},
    {kCtlServerType, FieldOf<&DsnRecord::serverType>, kServerTypeMax + 1},
    {kCtlDatabase, FieldOf<&DsnRecord::database>, kDatabaseMax + 1},
    {kCtlOptions, FieldOf<&DsnRecord::options>, kOptionsMax + 1},
    {kCtlReadOnly, FieldOf<&DsnRecord::readOnly>, kReadOnlyMax + 1},
    {kCtlHost, FieldOf<&DsnRecord::host>, kHostMax + 1},
    {kCtlProtocol, FieldOf<&DsnRecord::protocol>, kProtocolMax + 1},
    // The record's own bound: a longer value written in odbc.ini is shown whole, and
    // validation asks for 1 to 65535, as everywhere.
    {kCtlFetchBufferSize, FieldOf<&DsnRecord::fetchBufferSize>, kFetchBufferSizeMax + 1},
    {kCtlDescription, FieldOf<&DsnRecord::description>, kDescriptionMax + 1},
    {kCtlNoLoginBox, FieldOf<&DsnRecord::noLoginBox>, kNoLoginBoxMax + 1},
};

// Compares without regard to case and keeps the spelling that came first, so the order in which
// files are read decides which one is shown.
void AddUnique(std::vector<std::string>* names, const std::string& name) {
  for (const std::string& n : *names)
    if (ut_StrCaseCmp(n.c_str(), name.c_str()) == 0) return;
  names->push_back(name);
}

}  // namespace

// The map is built on the first call and not changed afterwards, so the returned pointers stay
// valid. An unknown id gives null.
const DialogTemplate* DsnDialogTemplate(uint16_t id) {
  static const std::map<uint16_t, DialogTemplate> templates = MakeTemplates();
  auto it = templates.find(id);
  return it == templates.end() ? nullptr : &it->second;
}

// Answers nothing past the end of a list or for a control without one, so entries can be read by
// counting up from 0: for the protocols, 2 gives "DECnet" and 3 gives nothing.
std::optional<std::string> DsnDialog::ListItem(uint16_t id, int index) {
  // Must come before the conversion, which would turn a negative index into a huge one.
  if (index < 0) return std::nullopt;
  size_t i = static_cast<size_t>(index);
  switch (id) {
    case kCtlServerType:
      if (i < serverTypes.size()) return serverTypes[i];
      break;
    case kCtlHost:
      if (i < hostNames.size()) return hostNames[i];
      break;
    case kCtlProtocol:
      if (i < std::size(kProtocols)) return kProtocols[i];
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Returns 0 or the control id of the first bad field. The record may change on the way, since
// ValidateDsnRecord fills in an empty host.
int DsnDialog::Validate(void* record) {
  auto* r = static_cast<DsnRecord*>(record);
  if (int bad = ValidateDsnValues(*r)) return bad;
  // Only setup lets the user type a name, so only there is it put to the ODBC installer's own
  // rule. An empty name is left to ValidateDsnRecord.
  if (setup && !r->dsn.empty() && !SQLValidDSN(r->dsn.c_str())) return kCtlDsn;
  return ValidateDsnRecord(r);
}

// Answers the first refused value in table order, which is not the order on screen. The server
// options have no control, so their id names no field to return the user to. The password is not
// in the table.
int ValidateDsnValues(const DsnRecord& r) {
  const struct {
    const std::string* value;
    int id;
  } fields[] = {
      {&r.dsn, kCtlDsn},           {&r.description, kCtlDescription},
      {&r.uid, kCtlUid},           {&r.serverType, kCtlServerType},
      {&r.database, kCtlDatabase}, {&r.options, kCtlOptions},
      {&r.readOnly, kCtlReadOnly}, {&r.host, kCtlHost},
      {&r.protocol, kCtlProtocol}, {&r.fetchBufferSize, kCtlFetchBufferSize},
      {&r.noLoginBox, kCtlNoLoginBox}, {&r.serverOptions, kCtlServerOptionsValue},
  };
  for (const auto& f : fields)
    if (!ini_SafeValue(*f.value)) return f.id;
  return 0;
}

// The tab dialog has to be initialised before pages and bindings are added to it. Setup has no
// pages, hence its page limit of 0. The lists are appended to and not cleared, so a second call on
// the same object would double their entries.
void DsnDialogInit(DsnDialog* d, void* parent, DsnRecord* record, bool setup) {
  d->setup = setup;
  TabDialog_Init(d, parent, setup ? kSetupClass : kLoginClass, setup ? 0 : kLoginPageLimit,
                 record, RecordOpsOf<DsnRecord>(), DsnDialogTemplate);
  if (!setup) {
    TabDialog_AddPage(d, "Identity", kLoginIdentityPage);
    TabDialog_AddPage(d, "Database", kLoginDatabasePage);
    TabDialog_AddPage(d, "About", kLoginAboutPage);
  }
  for (const BindingSpec& b : kBindings) TabDialog_Bind(d, b.id, ValueKind::kText, b.field, b.width);
  // Names are handed out whole; those longer than the field are left out.
  for (const std::string& n : DsnListNames(kServerTypesSection))
    if (n.size() <= kServerTypeMax) d->serverTypes.push_back(n);
  for (const std::string& n : DsnListNames(kHostNamesSection))
    if (n.size() <= kHostMax) d->hostNames.push_back(n);
}

void DsnDialogFree(DsnDialog* d) {
  TabDialog_Free(d);
}

// The names are the keys of the section; their values are not used. The user's file is read first,
// so its spelling wins over the system file's. A file that cannot be loaded is passed over, and
// the result may be empty.
std::vector<std::string> DsnListNames(const char* section) {
  std::vector<std::string> names;
  std::string system = shell_SettingsPath();
  std::string user = shell_WritableSettingsPath();
  for (const std::string& path : {user, system}) {
    if (path.empty()) continue;
    IniText text;
    if (!ini_Load(path, &text)) continue;
    for (const std::string& n : text.Keys(section)) AddUnique(&names, n);
    // When both paths are the same file, this ends the loop after the first reading.
    if (path == system) break;
  }
  return names;
}

// True means that the update did not fail, not that something was added: known names and names
// unfit as keys are skipped. Only the user's file is searched, so a name found just in the system
// file is added here too, and DsnListNames merges the two.
bool DsnListsAdd(const std::string& serverType, const std::string& host) {
  std::string path = shell_WritableSettingsPath();
  if (path.empty()) return false;
  return ini_Update(path, [&](IniText& text) {
           bool changed = false;
           for (auto [section, name] : {std::pair{kServerTypesSection, &serverType},
                                        std::pair{kHostNamesSection, &host}}) {
             if (!ini_SafeName(*name)) continue;
             bool known = false;
             for (const std::string& n : text.Keys(section))
               if (ut_StrCaseCmp(n.c_str(), name->c_str()) == 0) known = true;
             if (known) continue;
             // The name itself is the key and its value stays empty, the form DsnListNames reads
             // back.
             text.Set(section, *name, "");
             changed = true;
           }
           return changed;
         }) >= 0;
}

// The template id alone decides between setup and login behaviour. Names are remembered only after
// OK, and a failure to store them does not change the answer.
DialogAnswer RunDsnDialog(DsnRecord* record, uint16_t templateId, void* parent) {
  DsnDialog dialog;
  DsnDialogInit(&dialog, parent, record, templateId == kSetupDialogTemplate);
  DialogAnswer answer = dlg_RunDialog(&dialog, templateId);
  if (answer == DialogAnswer::kOk) DsnListsAdd(record->serverType, record->host);
  DsnDialogFree(&dialog);
  return answer;
}

}  // namespace vtr
