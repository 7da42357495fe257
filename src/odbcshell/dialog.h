// dialog.h - the driver's dialogs and message boxes behind one interface (DialogProvider,
// prefix dlg_).
//
// The driver never links a window toolkit. Every box and every data-source dialog goes
// through the installed provider, which answers OK, Cancel or Unavailable:
// - the headless provider (the default) writes a message box's text to standard error and
//   to the trace as "Vantorel ODBC: <text>" and answers OK at once; it has no dialogs, so
//   every dialog answers Unavailable. It never blocks.
// - the scripted provider (tests) records what was asked and answers from a script; a
//   dialog answer may change the record it is shown, as a user typing into it would.
// A windowed provider can be installed in place of the headless one; it owns its windows.
// - the windowed route: while the headless provider is installed, a dialog with a parent
//   window goes to the Qt plugin (libvtrodbcqt.so beside the driver) when a display exists
//   (DISPLAY or WAYLAND_DISPLAY, or VTR_DIALOGS=qt); VTR_DIALOGS=none keeps every dialog
//   away. The driver never links the toolkit: the plugin is loaded on first need and kept.
// Callers hold the driver lock, so providers need no locking of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "odbcshell/tabdialog.h"

namespace vtr {

struct DsnRecord;

enum class DialogAnswer { kOk, kCancel, kUnavailable };

// Message box styles (the icon shown by a windowed provider).
enum class BoxStyle { kInformation, kExclamation, kError };

inline constexpr uint16_t kLoginDialogTemplate = 1003;

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual DialogAnswer MessageBox(const std::string& text, BoxStyle style) = 0;
  // Runs the dialog of that template modally; OK means the dialog copied its edits into
  // its record.
  virtual DialogAnswer RunDialog(TabDialog* dialog, uint16_t templateId) = 0;
  // A yes-or-no question: kOk yes, kCancel no, kUnavailable when it cannot be asked.
  virtual DialogAnswer Question(const std::string& text) = 0;
};

class HeadlessDialogProvider final : public DialogProvider {
 public:
  DialogAnswer MessageBox(const std::string& text, BoxStyle style) override;
  DialogAnswer RunDialog(TabDialog* dialog, uint16_t templateId) override;
  DialogAnswer Question(const std::string& text) override;
};

// The controls of a dialog as plain state, and what a user does to them; the scripted
// provider runs the real dialog core over it. Typing keeps to the control's byte limit,
// as the windowed plugin does.
class ScriptedSurface final : public DialogSurface {
 public:
  struct Control {
    ControlKind kind = ControlKind::kOther;
    uint32_t style = 0;
    int page = -1;  // -1: the dialog itself
    std::string text;
    size_t limit = SIZE_MAX;
    bool checked = false;
    std::vector<std::string> items;
    int selected = -1;
  };
  ScriptedSurface(TabDialog* dialog);

  // What the user does.
  void Type(uint16_t id, const std::string& text);  // replaces the text
  void Check(uint16_t id, bool on);
  void Choose(uint16_t id, int index);  // a list entry; its text becomes the edit text
  void Press(int command) { dialog_->Command(command); }
  void CtrlTab() { dialog_->HotKey(); }
  void ClickTab(int index);

  // What the user sees.
  const Control& At(uint16_t id) { return controls_[id]; }
  int page = -1;
  uint16_t focused = 0;
  bool allSelected = false;
  bool ended = false;
  int result = 0;

  bool HasControl(uint16_t id) override;
  void SetText(uint16_t id, std::string_view text) override;
  std::string Text(uint16_t id) override;
  void LimitText(uint16_t id, size_t bytes) override;
  void SetChecked(uint16_t id, bool on) override;
  bool Checked(uint16_t id) override;
  void ResetList(uint16_t id) override;
  void AddListItem(uint16_t id, std::string_view text) override;
  void SelectListItem(uint16_t id, int index) override;
  int SelectedListItem(uint16_t id) override;
  std::string ListItemText(uint16_t id, int index) override;
  void ShowPage(int index) override;
  bool Focus(uint16_t id, bool selectAll) override;
  void End(int result) override;

 private:
  TabDialog* dialog_;
  std::map<uint16_t, Control> controls_;
};

class ScriptedDialogProvider final : public DialogProvider {
 public:
  struct Asked {
    bool dialog;       // a dialog (else a message box or a question)
    int templateId;    // dialogs
    std::string text;  // boxes and questions
    bool question = false;
  };
  DialogAnswer dialogAnswer = DialogAnswer::kOk;
  DialogAnswer boxAnswer = DialogAnswer::kOk;
  DialogAnswer questionAnswer = DialogAnswer::kOk;
  // With drive set, a dialog runs the real dialog core over a ScriptedSurface and drive
  // acts as the user (a dialog drive leaves open counts as cancelled); dialogAnswer is then
  // not used. Without it, edit is applied to the record before an OK answer.
  std::function<void(ScriptedSurface&)> drive;
  std::function<void(DsnRecord*)> edit;
  std::vector<Asked> asked;

  DialogAnswer MessageBox(const std::string& text, BoxStyle style) override;
  DialogAnswer RunDialog(TabDialog* dialog, uint16_t templateId) override;
  DialogAnswer Question(const std::string& text) override;
};

// The installed provider (never null); null installs the headless one again.
DialogProvider* dlg_Provider();
void dlg_SetProvider(DialogProvider* provider);

// Runs a dialog through the installed provider (or, for the headless one, the windowed
// route above); a dialog whose parent window is null never opens a window.
DialogAnswer dlg_RunDialog(TabDialog* dialog, uint16_t templateId);
// A question through the installed provider or the windowed route; kUnavailable headless.
DialogAnswer dlg_Question(void* parent, const std::string& text);

// Whether this thread is inside a windowed dialog's modal loop. A driver call made from
// that loop (the application's timers and events run there) answers -1 with S1010: the
// call that opened the dialog holds the driver's state.
bool dlg_InModalLoop();

// The windowed route (tests): where the plugin is looked for (default: beside the library
// that holds this code) and whether it is used. Answers whether the plugin is loaded and
// offers windows on this thread now.
void dlg_SetPluginPath(const std::string& path);
bool dlg_WindowsAvailable();

// The driver's message box: text through the provider, unless the application asked for
// quiet mode with owner window 0 (then no box at all and the answer is Cancel).
DialogAnswer ShowMessageBox(const std::string& text, BoxStyle style);

}  // namespace vtr
