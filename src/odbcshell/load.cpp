// load.cpp - the driver's load and unload (shell_Attach, shell_Detach, declared in shell.h):
// the settings, the network layer, the helper thread, the client library's hooks and the
// load boxes, and the data-source resolution the connect handlers ask for.
#include <string>
#include <vector>

#include "client/connect.h"
#include "client/connstr.h"
#include "client/remote_driver.h"
#include "client/trace.h"
#include "odbcshell/dialog.h"
#include "odbcshell/drvcfg.h"
#include "odbcshell/dsn.h"
#include "odbcshell/helper.h"
#include "odbcshell/shell.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

// The image's load state, read and written under the call lock.
struct LoadState {
  bool attached VTR_GUARDED_BY(shell_CallLock()) = false;
  bool loadBoxShown VTR_GUARDED_BY(shell_CallLock()) = false;
  DriverSettings settings VTR_GUARDED_BY(shell_CallLock());
  Conn* resolvingConn VTR_GUARDED_BY(shell_CallLock()) = nullptr;
};
LoadState g;

// Resolution of the connect string, as the client library's connect handlers ask it.
int DriverResolver(void* window, const std::string& in, uint16_t completion,
                   std::string* completed) {
  TraceMessage("ResolveDataSource: in=[%s] fDriverCompletion=%u", ConnStrMaskPassword(in).c_str(),
               static_cast<unsigned>(completion));
  std::vector<std::string> messages;
  shell_CallLock().AssertHeld();  // it runs inside a connect handler
  int rc = ResolveDataSource(window, in, completion, completed, &messages);
  for (const std::string& m : messages) {
    TraceMessage("ResolveDataSource: %s", m.c_str());
    if (g.resolvingConn) ConnAddMessage(g.resolvingConn, m.c_str(), 0);
  }
  TraceMessage("ResolveDataSource: returning %d", rc);
  return rc;
}

// Network error texts (when [Communications] ShowErrors is on): an error box when a dialog
// provider is installed. Without one the text goes to the trace only: it is in the handle's
// diagnostic records already, and a driver does not write to its host's terminal.
void NetErrorBox(const char* text) {
  if (!text || !*text) return;
  if (dynamic_cast<HeadlessDialogProvider*>(dlg_Provider())) {
    TraceMessage("Vantorel ODBC: %s", text);
    return;
  }
  ShowMessageBox(text, BoxStyle::kError);
}

int Refuse(const char* text) {
  ShowMessageBox(text, BoxStyle::kExclamation);
  net_ConfigReset();
  return -1;
}

}  // namespace

void shell_SetResolvingConn(Conn* conn) {
  shell_CallLock().AssertHeld();  // a connect handler's
  g.resolvingConn = conn;
}
bool shell_Attached() {
  DriverLock lock;
  return g.attached;
}

int shell_Attach() {
  DriverLock lock;
  if (g.attached) return 0;
  // Settings: the file and the network table it carries.
  bool fromEnvironment = false;
  std::string path = shell_SettingsPath(&fromEnvironment);
  shell_SetSettingsFile(path);
  net_ConfigUseQelm(false);
  if (shell_ReadNetConfig(path) != 0) return Refuse(kRefuseSettings);
  if (net_Init() != 0) return Refuse(kRefuseNetwork);
  g.settings = shell_ReadSettings(GetProgramName());
  if (g.settings.helperThread && hlp_Start(g.settings.blocking) != 0)
    return Refuse(kRefuseOdbcLayer);
  // The client library's hooks: the remote driver, data-source resolution, error boxes.
  cli_SetDriverInit(&RemoteClientInit);
  cli_SetDataSourceResolver(&DriverResolver);
  SetNetErrorSink(&NetErrorBox);
  g.attached = true;
  g.loadBoxShown = g.settings.showLoadUnload;
  if (g.loadBoxShown) ShowMessageBox(kLoadedText, BoxStyle::kInformation);
  OpenTraceFile(g.settings.debugFile);
  return 0;
}

void shell_Detach() {
  DriverLock lock;
  if (!g.attached) return;
  hlp_Stop();
  ClientShutdown();
  cli_SetDataSourceResolver(nullptr);
  cli_SetDriverInit(nullptr);
  SetNetErrorSink(nullptr);
  TraceEnd();
  CloseTraceFile();
  net_ConfigReset();
  g.attached = false;
  g.resolvingConn = nullptr;
  if (g.loadBoxShown) ShowMessageBox(kUnloadedText, BoxStyle::kInformation);
  g.loadBoxShown = false;
}

}  // namespace vtr
