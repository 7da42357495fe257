// dialog.cpp - headless and scripted dialog providers, the driver's message box; see
// dialog.h.
#include "odbc/dialog.h"

#include <sql.h>

#include <cstdio>

#include "client/objects.h"
#include "client/trace.h"

namespace vtr {
namespace {

// Answers the driver's message boxes and dialogs through one process-wide provider pointer, which
// starts at the static headless object and falls back to it on a null install, so it can be used
// unchecked.
HeadlessDialogProvider g_headless;
DialogProvider* g_provider = &g_headless;

}  // namespace

DialogAnswer HeadlessDialogProvider::MessageBox(const std::string& text, BoxStyle) {
  std::fprintf(stderr, "Vantorel ODBC: %s\n", text.c_str());
  std::fflush(stderr);
  TraceMessage("Vantorel ODBC: %s", text.c_str());
  return DialogAnswer::kOk;
}

DialogAnswer HeadlessDialogProvider::RunDsnDialog(DsnRecord*, int, void*) {
  return DialogAnswer::kUnavailable;
}

DialogAnswer ScriptedDialogProvider::MessageBox(const std::string& text, BoxStyle) {
  asked.push_back({false, 0, text});
  return boxAnswer;
}

DialogAnswer ScriptedDialogProvider::RunDsnDialog(DsnRecord* record, int templateId, void*) {
  asked.push_back({true, templateId, {}});
  // An unset edit is skipped, because calling an empty std::function throws; Cancel and
  // Unavailable leave the record untouched.
  if (dialogAnswer == DialogAnswer::kOk && edit) edit(record);
  return dialogAnswer;
}

DialogProvider* dlg_Provider() {
  return g_provider;
}

void dlg_SetProvider(DialogProvider* provider) {
  g_provider = provider ? provider : &g_headless;
}

DialogAnswer ShowMessageBox(const std::string& text, BoxStyle style) {
  SQLULEN owner = 0;
  // A quiet-mode owner other than 0 still reaches the provider, though the owner is not passed on.
  if (cli_QuietMode(&owner) && owner == 0) return DialogAnswer::kCancel;  // quiet mode
  return g_provider->MessageBox(text, style);
}

}  // namespace vtr
