// dsndialog.h - the login and setup dialogs of a data source (DsnDialog, prefix Dsn): their
// templates, the bindings of a DsnRecord to their controls, the lists of the combo boxes
// and the validation.
//
// The login dialog (template 1003, "Vantorel ODBC Login") has the pages Identity (1004),
// Database (1005) and About (1006) in its tab control; the setup dialog (1007, "Vantorel
// Setup") is a plain dialog. The combo boxes list the server types and host names kept in
// the settings file's sections "Server Types" and "Host Names" (each name a key with an
// empty value); the protocol box lists "TCP/IP", "SPX/IPX" and "DECnet". OK in either
// dialog adds the ServerType and the Host to their lists.
//
// Values that go into odbc.ini or the settings file must not hold control characters: a
// line break in them would forge keys or sections there. Validation refuses them (the field
// gets the focus again), and a list name that holds '=', '[', ']' or ';' is not added.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "odbcshell/dialog.h"
#include "odbcshell/dsn.h"
#include "odbcshell/tabdialog.h"

namespace vtr {

inline constexpr uint16_t kLoginIdentityPage = 1004;
inline constexpr uint16_t kLoginDatabasePage = 1005;
inline constexpr uint16_t kLoginAboutPage = 1006;
inline constexpr uint16_t kSetupDialogTemplate = 1007;
inline constexpr uint16_t kLoginPageLimit = 3;
inline constexpr const char* kServerTypesSection = "Server Types";
inline constexpr const char* kHostNamesSection = "Host Names";
inline constexpr const char* kLoginClass = "VTROdbcLogin";
inline constexpr const char* kSetupClass = "VTROdbcSetup";

// The dialog and page templates of the driver, by id.
const DialogTemplate* DsnDialogTemplate(uint16_t id);

class DsnDialog final : public TabDialog {
 public:
  std::optional<std::string> ListItem(uint16_t id, int index) override;
  int Validate(void* record) override;

  bool setup = false;
  std::vector<std::string> serverTypes, hostNames;  // read at init
};

// Sets up the dialog over record: pages (login), bindings, lists.
void DsnDialogInit(DsnDialog* dialog, void* parent, DsnRecord* record, bool setup);
void DsnDialogFree(DsnDialog* dialog);

// Runs the login (1003) or setup (1007) dialog over record through the dialog provider;
// OK keeps the edits and adds the ServerType and Host to the lists.
DialogAnswer RunDsnDialog(DsnRecord* record, uint16_t templateId, void* parent);

// The control id of the first field that holds a control character (the password is not
// written anywhere and is not checked), or 0. ServerOptions has no control of its own and
// answers kCtlServerOptionsValue.
int ValidateDsnValues(const DsnRecord& record);

// The names of a list section of the settings (user file over the system file).
std::vector<std::string> DsnListNames(const char* section);
// Adds the ServerType and the Host to their lists in one change of the settings file; a
// name that is empty or not fit for an INI key is left out. false when the file cannot be
// written.
bool DsnListsAdd(const std::string& serverType, const std::string& host);

}  // namespace vtr
