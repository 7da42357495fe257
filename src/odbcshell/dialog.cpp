// dialog.cpp - headless and scripted dialog providers, the scripted surface, the windowed
// route to the plugin, the driver's message box; see dialog.h.
#include "odbcshell/dialog.h"

#include <dlfcn.h>
#include <sql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/objects.h"
#include "client/trace.h"
#include "odbcshell/dlgplugin.h"
#include "odbcshell/drvcfg.h"
#include "util/strutil.h"

namespace vtr {
namespace {

constexpr const char* kPluginName = "libvtrodbcqt.so";
constexpr const char* kDialogsEnv = "VTR_DIALOGS";
constexpr const char* kQuestionTitle = "Vantorel ODBC";

// What the dialogs keep between calls: one object for the library.
struct DialogState {
  // The default provider. Its address also serves as a mark: while provider points here,
  // dlg_RunDialog and dlg_Question take the windowed route instead of calling the provider.
  HeadlessDialogProvider headless;
  DialogProvider* provider = &headless;
  // The plug-in of the windowed route, looked for once.
  bool pluginTried = false;
  std::string pluginPath;  // empty: beside this library
  // Null both before the first attempt and after a failed one; pluginTried tells the two apart.
  const vtr_dlg_plugin* pluginTable = nullptr;
};
DialogState g_state;

}  // namespace

// Nobody can answer here, so the text goes to stderr and the trace and the box counts as
// acknowledged.
DialogAnswer HeadlessDialogProvider::MessageBox(const std::string& text, BoxStyle) {
  std::fprintf(stderr, "Vantorel ODBC: %s\n", text.c_str());
  std::fflush(stderr);
  TraceMessage("Vantorel ODBC: %s", text.c_str());
  return DialogAnswer::kOk;
}

// dlg_RunDialog does not come here while this provider is installed: it tries the plugin instead,
// and reports kUnavailable itself when that fails.
DialogAnswer HeadlessDialogProvider::RunDialog(TabDialog*, uint16_t) {
  return DialogAnswer::kUnavailable;
}

DialogAnswer HeadlessDialogProvider::Question(const std::string&) {
  return DialogAnswer::kUnavailable;
}

// --- scripted surface ---------------------------------------------------------------------

ScriptedSurface::ScriptedSurface(TabDialog* dialog) : dialog_(dialog) {
  // Page -1 marks the dialog's own controls, which Focus accepts whichever page is showing. An id
  // used again in a later template overwrites the kind, style and page of the earlier entry.
  auto add = [this](const DialogTemplate& t, int pageIndex) {
    for (const ControlTemplate& c : t.controls) {
      Control& k = controls_[c.id];
      k.kind = c.kind;
      k.style = c.style;
      k.page = pageIndex;
      // Only static controls start with their label as text; for the other kinds the label is not
      // kept.
      if (c.kind == ControlKind::kStatic) k.text = c.label;
    }
  };
  add(*dialog->dialogTemplate(), -1);
  bool tabs = false;
  // Page controls exist on this surface only when the dialog has a real tab control, the same test
  // RunWindowed makes before it hands pages to the plugin.
  for (const ControlTemplate& c : dialog->dialogTemplate()->controls)
    if (c.id == kTabControlId && (c.style & kStyleTabControl)) tabs = true;
  if (tabs)
    for (const auto& p : dialog->pages()) add(*p->tmpl, p->index);
}

void ScriptedSurface::Type(uint16_t id, const std::string& text) {
  Control& c = controls_[id];
  std::string t = text;
  // Digits are filtered before the limit is applied, so dropped characters do not use it up:
  // "a1b2" with a limit of 2 leaves "12".
  if ((c.style & kStyleDigits)) {
    std::string digits;
    for (char ch : t)
      if (ch >= '0' && ch <= '9') digits += ch;
    t = digits;
  }
  c.text = std::string(Utf8Prefix(t, c.limit));
  // Typed text is no longer a list choice, even if it happens to equal one of the items.
  if (c.kind == ControlKind::kComboBox) c.selected = -1;
}

void ScriptedSurface::Check(uint16_t id, bool on) {
  controls_[id].checked = on;
}

void ScriptedSurface::Choose(uint16_t id, int index) {
  Control& c = controls_[id];
  // An index out of range is ignored and the old choice stays, whereas SelectListItem clears the
  // selection in that case.
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.selected = index;
  c.text = c.items[static_cast<size_t>(index)];
}

void ScriptedSurface::ClickTab(int index) {
  // The first notice goes out while page still names the page being left; page changes before the
  // second, so a handler that then calls Focus is checked against the new page.
  dialog_->Notify(TabNotify::kSelectionChanging, page, false);
  page = index;
  dialog_->Notify(TabNotify::kSelectionChanged, index, false);
}

bool ScriptedSurface::HasControl(uint16_t id) {
  // count() adds nothing, while controls_[id] in the other accessors creates a default control for
  // an unknown id. Ask this before touching an id, or the answer becomes true.
  return controls_.count(id) != 0;
}
void ScriptedSurface::SetText(uint16_t id, std::string_view text) {
  // Text set by the program is stored as given; the digit filter and the byte limit apply only to
  // Type.
  controls_[id].text = std::string(text);
}
std::string ScriptedSurface::Text(uint16_t id) {
  return controls_[id].text;
}
void ScriptedSurface::LimitText(uint16_t id, size_t bytes) {
  controls_[id].limit = bytes;
}
void ScriptedSurface::SetChecked(uint16_t id, bool on) {
  controls_[id].checked = on;
}
bool ScriptedSurface::Checked(uint16_t id) {
  return controls_[id].checked;
}
void ScriptedSurface::ResetList(uint16_t id) {
  // Only the items and the selection go; the control's text stays until something sets it.
  controls_[id].items.clear();
  controls_[id].selected = -1;
}
void ScriptedSurface::AddListItem(uint16_t id, std::string_view text) {
  controls_[id].items.emplace_back(text);
}
void ScriptedSurface::SelectListItem(uint16_t id, int index) {
  Control& c = controls_[id];
  // An index out of range, such as -1, clears the selection but leaves the text as it was.
  c.selected = index >= 0 && index < static_cast<int>(c.items.size()) ? index : -1;
  if (c.selected >= 0) c.text = c.items[static_cast<size_t>(c.selected)];
}
int ScriptedSurface::SelectedListItem(uint16_t id) {
  return controls_[id].selected;
}
std::string ScriptedSurface::ListItemText(uint16_t id, int index) {
  const Control& c = controls_[id];
  return index >= 0 && index < static_cast<int>(c.items.size()) ? c.items[static_cast<size_t>(index)]
                                                                : std::string();
}
void ScriptedSurface::ShowPage(int index) {
  page = index;
}
bool ScriptedSurface::Focus(uint16_t id, bool selectAll) {
  auto it = controls_.find(id);
  // A control on a page that is not showing cannot take the focus. On failure focused and
  // allSelected keep their earlier values.
  if (it == controls_.end() || (it->second.page >= 0 && it->second.page != page)) return false;
  focused = id;
  allSelected = selectAll;
  return true;
}
void ScriptedSurface::End(int r) {
  // Nothing stops here: the script runs on, and ScriptedDialogProvider::RunDialog reads ended and
  // result once it returns.
  ended = true;
  result = r;
}

// --- scripted provider --------------------------------------------------------------------

DialogAnswer ScriptedDialogProvider::MessageBox(const std::string& text, BoxStyle) {
  asked.push_back({false, 0, text});
  return boxAnswer;
}

DialogAnswer ScriptedDialogProvider::RunDialog(TabDialog* dialog, uint16_t templateId) {
  asked.push_back({true, templateId, {}});
  // With a drive script the dialog's real logic runs: Init fills the surface, then the script acts
  // on it. A script that returns without ending the dialog counts as a cancel, and dialogAnswer
  // and edit are not used.
  if (drive) {
    ScriptedSurface surface(dialog);
    dialog->Init(&surface);
    drive(surface);
    return surface.ended && surface.result == kIdOk ? DialogAnswer::kOk : DialogAnswer::kCancel;
  }
  // Without a script the prepared answer is given, and edit changes the record only when that
  // answer is kOk. The cast is unchecked, so edit may be set only for dialogs whose record is a
  // DsnRecord.
  if (dialogAnswer == DialogAnswer::kOk && edit) edit(static_cast<DsnRecord*>(dialog->record()));
  return dialogAnswer;
}

DialogAnswer ScriptedDialogProvider::Question(const std::string& text) {
  asked.push_back({false, 0, text, true});
  return questionAnswer;
}

// --- windowed route -----------------------------------------------------------------------

namespace {

// A count rather than a flag, so that when a dialog opened from another one closes, the outer one
// still counts as running. Each thread has its own.
thread_local int t_modalDepth = 0;

// Whether windows may be offered at all: VTR_DIALOGS=none never, =qt always (the toolkit's
// own platform setting then decides where they go), else only with a display.
bool WindowsWanted() {
  const char* mode = std::getenv(kDialogsEnv);
  if (mode && ut_StrCaseCmp(mode, "none") == 0) return false;
  if (mode && ut_StrCaseCmp(mode, "qt") == 0) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Reached when VTR_DIALOGS is unset or holds some other word. A display variable set to an empty
  // string counts as unset.
  return (x && *x) || (wayland && *wayland);
}

const vtr_dlg_plugin* Plugin() {
  if (g_state.pluginTried) return g_state.pluginTable;
  // Set before the work starts, so that each early return below is remembered too: later calls
  // answer null without another dlopen until dlg_SetPluginPath resets the state.
  g_state.pluginTried = true;
  std::string path = g_state.pluginPath;
  if (path.empty()) {
    std::string folder = shell_LibraryFolder();
    if (folder.empty()) return nullptr;
    path = folder + "/" + kPluginName;
  }
  if (path[0] != '/') return nullptr;  // never a search of the library path
  // Kept for the life of the process: a toolkit cannot be unloaded safely.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    TraceMessage("dialogs: %s", dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<vtr_dlg_entry_fn>(dlsym(handle, VTR_DLG_ENTRY));
  const vtr_dlg_plugin* table = entry ? entry(VTR_DLG_ABI_VERSION) : nullptr;
  // A table larger than ours is accepted, but a smaller one is refused, since reading its last
  // members would run past its end.
  if (!table || table->version != VTR_DLG_ABI_VERSION || table->size < sizeof(vtr_dlg_plugin)) {
    TraceMessage("dialogs: %s offers no table of version %u", path.c_str(), VTR_DLG_ABI_VERSION);
    return nullptr;
  }
  g_state.pluginTable = table;
  return table;
}

// The core's entry points and the surface adapter over the plugin's table.
class PluginSurface final : public DialogSurface {
 public:
  // The table is borrowed from the plugin, so it must stay valid for as long as this adapter is
  // used.
  explicit PluginSurface(const vtr_dlg_surface* s) : s_(s) {}
  bool HasControl(uint16_t id) override { return s_->has_control(s_->ctx, id) != 0; }
  void SetText(uint16_t id, std::string_view t) override {
    s_->set_text(s_->ctx, id, t.data(), t.size());
  }
  std::string Text(uint16_t id) override {
    return Fetch([&](char* b, size_t n) { return s_->text(s_->ctx, id, b, n); });
  }
  void LimitText(uint16_t id, size_t bytes) override { s_->limit_text(s_->ctx, id, bytes); }
  void SetChecked(uint16_t id, bool on) override { s_->set_checked(s_->ctx, id, on ? 1 : 0); }
  bool Checked(uint16_t id) override { return s_->checked(s_->ctx, id) != 0; }
  void ResetList(uint16_t id) override { s_->reset_list(s_->ctx, id); }
  void AddListItem(uint16_t id, std::string_view t) override {
    s_->add_list_item(s_->ctx, id, t.data(), t.size());
  }
  void SelectListItem(uint16_t id, int index) override {
    s_->select_list_item(s_->ctx, id, index);
  }
  int SelectedListItem(uint16_t id) override { return s_->selected_list_item(s_->ctx, id); }
  std::string ListItemText(uint16_t id, int index) override {
    return Fetch([&](char* b, size_t n) { return s_->list_item_text(s_->ctx, id, index, b, n); });
  }
  void ShowPage(int index) override { s_->show_page(s_->ctx, index); }
  bool Focus(uint16_t id, bool selectAll) override {
    return s_->focus(s_->ctx, id, selectAll ? 1 : 0) != 0;
  }
  void End(int result) override { s_->end(s_->ctx, result); }

 private:
  // Get must answer the full text length without the terminator, whatever the buffer size. A
  // length of 255 fits the small buffer; 256 leads to a second call with 257 bytes. The text may
  // change between the two calls, so the smaller of both lengths is kept.
  template <class Get>
  static std::string Fetch(Get get) {
    char small[256];
    size_t full = get(small, sizeof small);
    if (full < sizeof small) return std::string(small, full);
    std::string big(full + 1, '\0');
    size_t again = get(big.data(), big.size());
    big.resize(again < full ? again : full);
    return big;
  }
  const vtr_dlg_surface* s_;
};

// Lives in the frame of one RunWindowed call. The surface is created when the plugin calls the
// first callback and goes away with that frame.
struct CoreContext {
  TabDialog* dialog;
  std::unique_ptr<PluginSurface> surface;
};

// The entries are matched to vtr_dlg_core by position, so their order must follow that struct. The
// leading null is ctx, which RunWindowed fills in its own copy; the lambdas capture nothing, as
// conversion to plain function pointers requires.
const vtr_dlg_core kCoreTable = {
    nullptr,
    [](void* ctx, const vtr_dlg_surface* s) {
      auto* c = static_cast<CoreContext*>(ctx);
      c->surface = std::make_unique<PluginSurface>(s);
      c->dialog->Init(c->surface.get());
    },
    [](void* ctx, int id) { static_cast<CoreContext*>(ctx)->dialog->Command(id); },
    [](void* ctx, int outside) {
      // The plugin does not say which page is being left, so -1 is passed where
      // ScriptedSurface::ClickTab gives the page number.
      static_cast<CoreContext*>(ctx)->dialog->Notify(TabNotify::kSelectionChanging, -1,
                                                     outside != 0);
    },
    [](void* ctx, int index) {
      static_cast<CoreContext*>(ctx)->dialog->Notify(TabNotify::kSelectionChanged, index, false);
    },
    [](void* ctx) { static_cast<CoreContext*>(ctx)->dialog->HotKey(); },
};

// The entries point into the template's label and group strings, so the template must outlive the
// result.
std::vector<vtr_dlg_control> Controls(const DialogTemplate& t) {
  std::vector<vtr_dlg_control> out;
  for (const ControlTemplate& c : t.controls)
    out.push_back({c.id, static_cast<uint8_t>(c.kind), c.style, c.label.c_str(), c.group.c_str()});
  return out;
}

DialogAnswer RunWindowed(TabDialog* dialog) {
  // Checked before Plugin(), so that a call without a parent or with windows ruled out does not
  // load the toolkit.
  if (!dialog->parent() || !WindowsWanted()) return DialogAnswer::kUnavailable;
  const vtr_dlg_plugin* plugin = Plugin();
  if (!plugin || !plugin->available()) return DialogAnswer::kUnavailable;
  const DialogTemplate& t = *dialog->dialogTemplate();
  std::vector<vtr_dlg_control> own = Controls(t);
  std::vector<std::vector<vtr_dlg_control>> pageControls;
  std::vector<vtr_dlg_page> pages;
  bool tabs = false;
  for (const ControlTemplate& c : t.controls)
    if (c.id == kTabControlId && (c.style & kStyleTabControl)) tabs = true;
  if (tabs) {
    for (const auto& p : dialog->pages()) pageControls.push_back(Controls(*p->tmpl));
    for (size_t i = 0; i < pageControls.size(); ++i)
      pages.push_back({dialog->pages()[i]->name.c_str(), pageControls[i].data(),
                       static_cast<uint32_t>(pageControls[i].size())});
  }
  // The description holds only pointers: own, pageControls, pages and the dialog's strings must
  // stay in place until run returns. Without a tab control the page count is 0.
  vtr_dlg_desc desc{sizeof(vtr_dlg_desc), t.title.c_str(),    dialog->className().c_str(),
                    own.data(),           static_cast<uint32_t>(own.size()), pages.data(),
                    static_cast<uint32_t>(pages.size())};
  CoreContext ctx{dialog, nullptr};
  // Each run works on its own copy, so nested dialogs do not overwrite each other's ctx in the
  // shared table.
  vtr_dlg_core core = kCoreTable;
  core.ctx = &ctx;
  // Raised only around the plugin's run, so dlg_InModalLoop answers true in callbacks made on this
  // thread meanwhile. Scripted dialogs do not count.
  ++t_modalDepth;
  int rc = plugin->run(&desc, &core);
  --t_modalDepth;
  if (rc == kIdOk) return DialogAnswer::kOk;
  if (rc == kIdCancel) return DialogAnswer::kCancel;
  // Any other code means the plugin gave no answer from the user, which must not pass for a
  // cancel.
  return DialogAnswer::kUnavailable;
}

}  // namespace

bool dlg_InModalLoop() {
  return t_modalDepth > 0;
}

void dlg_SetPluginPath(const std::string& path) {
  g_state.pluginPath = path;
  // Forgetting the earlier attempt makes the next Plugin() call load from the new path, even after
  // a failure. A library loaded before stays in the process because of RTLD_NODELETE.
  g_state.pluginTried = false;
  g_state.pluginTable = nullptr;
}

bool dlg_WindowsAvailable() {
  if (!WindowsWanted()) return false;
  // Asking may itself load the plugin. The installed provider plays no part, so this speaks only
  // of the windowed route.
  const vtr_dlg_plugin* plugin = Plugin();
  return plugin && plugin->available();
}

DialogAnswer dlg_RunDialog(TabDialog* dialog, uint16_t templateId) {
  // TabDialog_Run passes back through an int, so the runner keeps the full answer on the side. It
  // starts as kUnavailable, which is what the caller gets if Run is not reached.
  struct Runner final : DialogRunner {
    uint16_t id = 0;
    DialogAnswer answer = DialogAnswer::kUnavailable;
    int Run(TabDialog* d) override {
      answer = g_state.provider != &g_state.headless ? g_state.provider->RunDialog(d, id)
                                                     : RunWindowed(d);
      return answer == DialogAnswer::kOk ? kIdOk : answer == DialogAnswer::kCancel ? kIdCancel : -1;
    }
  } runner;
  runner.id = templateId;
  TabDialog_Run(dialog, templateId, &runner);  // an unknown template: the runner never runs
  return runner.answer;
}

DialogAnswer dlg_Question(void* parent, const std::string& text) {
  // An installed provider answers even without a parent and whatever VTR_DIALOGS says; those
  // conditions guard only the plugin.
  if (g_state.provider != &g_state.headless) return g_state.provider->Question(text);
  if (!parent || !WindowsWanted()) return DialogAnswer::kUnavailable;
  const vtr_dlg_plugin* plugin = Plugin();
  if (!plugin || !plugin->available()) return DialogAnswer::kUnavailable;
  int rc = plugin->question(kQuestionTitle, text.c_str());
  // The plugin answers 1 for yes and 0 for no; any other value is reported as kUnavailable, not as
  // a refusal.
  return rc == 1 ? DialogAnswer::kOk : rc == 0 ? DialogAnswer::kCancel : DialogAnswer::kUnavailable;
}

DialogProvider* dlg_Provider() {
  return g_state.provider;
}

void dlg_SetProvider(DialogProvider* provider) {
  // Null brings back the headless default, so provider is never null. The pointer is not owned:
  // the caller must keep the object alive until another one is set.
  g_state.provider = provider ? provider : &g_state.headless;
}

DialogAnswer ShowMessageBox(const std::string& text, BoxStyle style) {
  SQLULEN owner = 0;
  // Quiet mode with a zero owner suppresses the box before any provider sees it, so a scripted
  // provider records nothing. With a nonzero owner the message still goes out.
  if (cli_QuietMode(&owner) && owner == 0) return DialogAnswer::kCancel;  // quiet mode
  // Message boxes do not use the plugin: under the default provider they go to stderr even when
  // windows are available.
  return g_state.provider->MessageBox(text, style);
}

}  // namespace vtr
