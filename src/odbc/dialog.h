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
// Callers hold the driver lock, so providers need no locking of their own.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vtr {

struct DsnRecord;

enum class DialogAnswer { kOk, kCancel, kUnavailable };

// Message box styles (the icon shown by a windowed provider).
enum class BoxStyle { kInformation, kExclamation, kError };

inline constexpr int kLoginDialogTemplate = 1003;

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual DialogAnswer MessageBox(const std::string& text, BoxStyle style) = 0;
  // Shows the data-source dialog of that template over record; OK keeps the edits.
  virtual DialogAnswer RunDsnDialog(DsnRecord* record, int templateId, void* parent) = 0;
};

class HeadlessDialogProvider final : public DialogProvider {
 public:
  DialogAnswer MessageBox(const std::string& text, BoxStyle style) override;
  DialogAnswer RunDsnDialog(DsnRecord* record, int templateId, void* parent) override;
};

class ScriptedDialogProvider final : public DialogProvider {
 public:
  struct Asked {
    bool dialog;       // a dialog (else a message box)
    int templateId;    // dialogs
    std::string text;  // boxes
  };
  DialogAnswer dialogAnswer = DialogAnswer::kOk;
  DialogAnswer boxAnswer = DialogAnswer::kOk;
  std::function<void(DsnRecord*)> edit;  // applied to the record before an OK answer
  std::vector<Asked> asked;

  DialogAnswer MessageBox(const std::string& text, BoxStyle style) override;
  DialogAnswer RunDsnDialog(DsnRecord* record, int templateId, void* parent) override;
};

// The installed provider (never null); null installs the headless one again.
DialogProvider* dlg_Provider();
void dlg_SetProvider(DialogProvider* provider);

// The driver's message box: text through the provider, unless the application asked for
// quiet mode with owner window 0 (then no box at all and the answer is Cancel).
DialogAnswer ShowMessageBox(const std::string& text, BoxStyle style);

}  // namespace vtr
