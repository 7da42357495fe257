// tabdialog.h - the driver's dialog framework (prefix TabDialog_, Binding_): a dialog object
// with optional tab pages, bindings that move values between the dialog's controls and the
// fields of a record, and a validation step that sends the user back to the first bad
// control.
//
// The framework knows no window toolkit. A dialog is described by templates (DialogTemplate:
// its own controls, and the pages' templates); a toolkit builds its widgets from them and
// implements DialogSurface, the few operations the framework needs on the running dialog's
// controls, and forwards the user's commands to the dialog (Command, Notify, HotKey). The
// scripted surface of the tests does the same over plain records of control state.
//
// Texts are UTF-8 and every limit is in bytes: an edit field of width w takes at most w - 1
// bytes, and a value read back is cut at a character boundary. An integer field takes the
// number only when it fits the field's width: a value that does not is refused like a bad
// setting (the control gets the focus again), never truncated.
//
// The caller's record changes only on OK; the dialog works on a copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odbcshell/lhash.h"

namespace vtr {

enum class ControlKind : uint8_t { kOther = 0, kEdit = 1, kButton = 2, kComboBox = 3, kListBox = 4,
                                   kStatic = 5 };
enum class ValueKind : uint8_t { kText = 0, kInteger = 1 };

// Control styles of a template.
enum : uint32_t {
  kStylePassword = 1u << 0,   // edit: echo hidden
  kStyleDigits = 1u << 1,     // edit: digits only
  kStyleSorted = 1u << 2,     // combo and list boxes
  kStyleDropDown = 1u << 3,   // combo box with an edit part (else a drop-down list)
  kStyleCheckBox = 1u << 4,   // button: auto check box
  kStyleRadio = 1u << 5,      // button: auto radio button
  kStyleDisabled = 1u << 6,
  kStyleDefault = 1u << 7,    // the default push button
  kStyleTabControl = 1u << 8  // the dialog's tab control (id kTabControlId)
};

// Command and control ids the framework itself knows.
enum : uint16_t {
  kIdOk = 1,
  kIdCancel = 2,
  kCmdNextPage = 10003,
  kCmdPreviousPage = 10004,
  kTabControlId = 10005,
};

struct ControlTemplate {
  uint16_t id;
  ControlKind kind;
  uint32_t style;
  std::string label;  // caption, static text or the label shown before a field
  std::string group;  // group box the control sits in (empty: none)
};

struct DialogTemplate {
  uint16_t id = 0;
  std::string title;
  std::vector<ControlTemplate> controls;
};

// The templates the driver carries (dialogs and pages), by id; null when there is none.
using TemplateLookup = const DialogTemplate* (*)(uint16_t id);

class TabDialog;

// What the framework needs of a running dialog's controls. Control ids are those of the
// templates; a surface answers for the controls of the pages it has created.
class DialogSurface {
 public:
  virtual ~DialogSurface() = default;
  virtual bool HasControl(uint16_t id) = 0;
  virtual void SetText(uint16_t id, std::string_view text) = 0;
  virtual std::string Text(uint16_t id) = 0;
  virtual void LimitText(uint16_t id, size_t bytes) = 0;
  virtual void SetChecked(uint16_t id, bool on) = 0;
  virtual bool Checked(uint16_t id) = 0;
  virtual void ResetList(uint16_t id) = 0;
  virtual void AddListItem(uint16_t id, std::string_view text) = 0;
  virtual void SelectListItem(uint16_t id, int index) = 0;  // -1: none
  virtual int SelectedListItem(uint16_t id) = 0;
  virtual std::string ListItemText(uint16_t id, int index) = 0;
  virtual void ShowPage(int index) = 0;  // shows that page and selects its tab
  virtual bool Focus(uint16_t id, bool selectAll) = 0;
  virtual void End(int result) = 0;      // ends the modal loop with kIdOk or kIdCancel
};

struct DialogPage {
  TabDialog* dialog = nullptr;
  uint16_t firstControl = 0;  // first bound non-static control, 0 when none
  uint16_t index = 0;
  std::string name;
  const DialogTemplate* tmpl = nullptr;
  bool created = false;
};

// A field of the record: the accessor answers the field's address in the record handed
// (a std::string for text kind, an integer of the binding's width for integer kind).
using FieldAccessor = void* (*)(void* record);

struct ControlBinding {
  DialogPage* page = nullptr;  // null: the dialog itself, or unattached
  bool attached = false;
  uint16_t id = 0;
  uint32_t style = 0;
  ControlKind kind = ControlKind::kOther;
  ValueKind valueKind = ValueKind::kText;
  FieldAccessor field = nullptr;
  size_t width = 0;  // bytes with the terminator (text); 1, 2 or 4 (integer)
};

// Copy, assignment and destruction of a record type.
struct RecordOps {
  void* (*clone)(const void* record);
  void (*assign)(void* to, const void* from);
  void (*destroy)(void* record);
};
template <class R>
const RecordOps& RecordOpsOf() {
  static const RecordOps ops{
      [](const void* r) -> void* { return new R(*static_cast<const R*>(r)); },
      [](void* to, const void* from) { *static_cast<R*>(to) = *static_cast<const R*>(from); },
      [](void* r) { delete static_cast<R*>(r); }};
  return ops;
}

enum class TabNotify { kSelectionChanging, kSelectionChanged };

class TabDialog {
 public:
  TabDialog() = default;
  virtual ~TabDialog();
  TabDialog(const TabDialog&) = delete;
  TabDialog& operator=(const TabDialog&) = delete;

  // Slots; the base versions are the framework's behaviour.
  virtual void Init(DialogSurface* surface);
  virtual void Notify(TabNotify what, int index, bool focusOutsideTabs);
  virtual bool Command(int id);
  virtual void ShowPage(int index);
  virtual bool FocusControl(uint16_t id);
  virtual std::optional<std::string> ListItem(uint16_t id, int index);
  virtual int Validate(void* record);

  // Ctrl+Tab: the next page (wrapping) and the focus on its first bound control.
  void HotKey();

  const DialogTemplate* dialogTemplate() const { return tmpl_; }
  const std::vector<std::unique_ptr<DialogPage>>& pages() const { return pages_; }
  int currentPage() const { return current_; }
  bool hasTabs() const { return tabs_; }
  void* parent() const { return parent_; }
  const std::string& className() const { return className_; }
  void* record() const { return record_; }
  void* working() const { return work_; }
  const ControlBinding* FindBinding(uint16_t id) const;
  int result() const { return result_; }

 private:
  friend void TabDialog_Init(TabDialog*, void*, const char*, uint16_t, void*, const RecordOps&,
                             TemplateLookup);
  friend void TabDialog_AddPage(TabDialog*, const char*, uint16_t);
  friend bool TabDialog_Bind(TabDialog*, uint16_t, ValueKind, FieldAccessor, size_t);
  friend int TabDialog_Run(TabDialog*, uint16_t, class DialogRunner*);
  friend void TabDialog_Free(TabDialog*);

  void ToControls();
  uint16_t FromControls();  // 0, or the id of a control whose value does not fit its field
  void End(int result);
  void AttachPage(DialogPage* page);

  void* parent_ = nullptr;
  std::string className_;
  DialogPage self_;  // the dialog itself, when it has no tab pages
  uint16_t pageLimit_ = 0;
  std::vector<std::unique_ptr<DialogPage>> pages_;
  int current_ = -1;
  bool tabs_ = false;
  bool focusWasOutside_ = false;
  const DialogTemplate* tmpl_ = nullptr;
  TemplateLookup lookup_ = nullptr;
  void* record_ = nullptr;
  void* work_ = nullptr;
  const RecordOps* ops_ = nullptr;
  LinearHash* bindings_ = nullptr;
  DialogSurface* surface_ = nullptr;
  int result_ = 0;
};

// Runs a dialog modally: builds the windows of dialog->dialogTemplate() and its pages,
// calls dialog->Init with its surface, forwards commands until the surface is ended, and
// answers kIdOk or kIdCancel, or -1 when it cannot show the dialog at all.
class DialogRunner {
 public:
  virtual ~DialogRunner() = default;
  virtual int Run(TabDialog* dialog) = 0;
};

void TabDialog_Init(TabDialog* dialog, void* parent, const char* className, uint16_t pageLimit,
                    void* record, const RecordOps& ops, TemplateLookup lookup);
// Adds a page from that template when the limit allows and the template exists.
void TabDialog_AddPage(TabDialog* dialog, const char* name, uint16_t templateId);
// Adds or replaces the binding of a control; false when it cannot be stored.
bool TabDialog_Bind(TabDialog* dialog, uint16_t id, ValueKind kind, FieldAccessor field,
                    size_t width);
// kIdOk, kIdCancel, or -1 (no such template, or the runner could not show it).
int TabDialog_Run(TabDialog* dialog, uint16_t templateId, DialogRunner* runner);
void TabDialog_Free(TabDialog* dialog);

// The longest prefix of text of at most maxBytes bytes that ends at a character boundary
// (inline: the windowed plugin keeps its fields by the same rule).
inline std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t n = maxBytes;
  // Back off continuation bytes (10xxxxxx) to the start of the character that was cut.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace vtr
