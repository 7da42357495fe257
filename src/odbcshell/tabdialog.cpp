// tabdialog.cpp - the dialog framework's core: pages, bindings, the OK and validation loop,
// paging; see tabdialog.h.
#include "odbcshell/tabdialog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "util/strutil.h"

namespace vtr {
namespace {

// Values travel between a caller's record and the controls of a dialog through a private working
// copy. TabDialog_Init comes first, then pages and bindings are added, and TabDialog_Run hands the
// dialog to a runner. Init attaches the bindings to the controls that the surface has, copies the
// record to the working copy and fills the controls. OK reads the controls back into the working
// copy, validates it and then copies it to the record, so a cancelled dialog leaves the record as
// it was. The bindings sit in a hash table keyed by control id, which the callbacks ToControl and
// FromControl walk.
constexpr size_t kIntegerEditLimit = 10;  // characters an integer edit field takes
constexpr size_t kIntegerReadMax = 99;    // characters read back from it
// A radio binding covers up to ten consecutive ids starting at its own; value n stands for the
// button with id + n.
constexpr int kRadioGroupSize = 10;

// Hash and comparison look at the id alone, so FindBinding can search with a key that has nothing
// else filled in.
uint32_t BindingHash(const void* key) {
  return static_cast<const ControlBinding*>(key)->id;
}
// Answers 0 for a match, in the manner of strcmp.
int BindingEqual(const void* item, const void* key) {
  return static_cast<const ControlBinding*>(item)->id == static_cast<const ControlBinding*>(key)->id
             ? 0
             : 1;
}

int DestroyBinding(void* item, void*) {
  delete static_cast<ControlBinding*>(item);
  return 0;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && ut_IsSpace(text.back())) text.pop_back();
  return text;
}

// TabDialog_Bind admits integer widths 1, 2 and 4 only, so the default branch is the four-byte
// case.
int64_t ReadInteger(const void* field, size_t width) {
  switch (width) {
    case 1: return *static_cast<const int8_t*>(field);
    case 2: return *static_cast<const int16_t*>(field);
    default: return *static_cast<const int32_t*>(field);
  }
}

// Stores value when it fits a signed integer of that width.
bool WriteInteger(void* field, size_t width, int64_t value) {
  // A value out of range leaves the field untouched: 200 for width 1 exceeds 127 and returns
  // false.
  switch (width) {
    case 1:
      if (value < INT8_MIN || value > INT8_MAX) return false;
      *static_cast<int8_t*>(field) = static_cast<int8_t>(value);
      return true;
    case 2:
      if (value < INT16_MIN || value > INT16_MAX) return false;
      *static_cast<int16_t*>(field) = static_cast<int16_t>(value);
      return true;
    default:
      if (value < INT32_MIN || value > INT32_MAX) return false;
      *static_cast<int32_t*>(field) = static_cast<int32_t>(value);
      return true;
  }
}

// Accepts spaces around one decimal number: " 42 " gives 42, while "12a" fails because strtoll
// stops before the end. On failure *value is not written.
bool ParseInteger(const std::string& text, int64_t* value) {
  std::string t = TrimRight(text.substr(0, kIntegerReadMax));
  size_t start = 0;
  while (start < t.size() && ut_IsSpace(t[start])) ++start;
  if (start == t.size()) {
    *value = 0;  // an empty field stands for 0
    return true;
  }
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str() + start, &end, 10);
  if (errno == ERANGE || *end != '\0' || end == t.c_str() + start) return false;
  *value = v;
  return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         ut_StrNCaseCmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

TabDialog::~TabDialog() {
  TabDialog_Free(this);
}

void TabDialog_Init(TabDialog* d, void* parent, const char* className, uint16_t pageLimit,
                    void* record, const RecordOps& ops, TemplateLookup lookup) {
  d->parent_ = parent;
  d->className_ = className ? className : "";
  d->pageLimit_ = pageLimit;
  d->current_ = -1;
  d->record_ = record;
  // The operations are kept by address, not copied, so they must outlive the dialog;
  // TabDialog_Free still calls destroy through them.
  d->ops_ = &ops;
  d->work_ = ops.clone(record);
  d->lookup_ = lookup;
  d->bindings_ = LH_Create(BindingHash, BindingEqual);
  d->self_.dialog = d;
}

// A page beyond the limit or with an unknown template is dropped without a report, and later pages
// then take the lower index.
void TabDialog_AddPage(TabDialog* d, const char* name, uint16_t templateId) {
  if (d->pages_.size() >= d->pageLimit_ || !d->lookup_) return;
  const DialogTemplate* t = d->lookup_(templateId);
  if (!t) return;
  auto page = std::make_unique<DialogPage>();
  page->dialog = d;
  // The index equals the position in pages_; FocusControl passes it to ShowPage to bring up the
  // page of a control.
  page->index = static_cast<uint16_t>(d->pages_.size());
  page->name = name ? name : "";
  page->tmpl = t;
  d->pages_.push_back(std::move(page));
}

// Returns false when nothing was bound. On success the table owns the binding, until a later one
// with the same id replaces it or TabDialog_Free deletes it.
bool TabDialog_Bind(TabDialog* d, uint16_t id, ValueKind kind, FieldAccessor field,
                    size_t width) {
  if (!d->bindings_ || !field || width == 0) return false;
  if (kind == ValueKind::kInteger && width != 1 && width != 2 && width != 4) return false;
  auto* b = new ControlBinding;
  b->id = id;
  b->valueKind = kind;
  b->field = field;
  b->width = width;
  bool inserted = false;
  void* old = LH_Insert(d->bindings_, b, &inserted);
  if (!inserted) {
    delete b;
    return false;
  }
  // A second binding for the same id pushes out the first, which is deleted here; for a new id,
  // old is null and the delete does nothing.
  delete static_cast<ControlBinding*>(old);
  return true;
}

// Returns kIdOk or kIdCancel as the runner reported it; any other answer, or a dialog that cannot
// start, becomes -1.
int TabDialog_Run(TabDialog* d, uint16_t templateId, DialogRunner* runner) {
  d->tmpl_ = d->lookup_ ? d->lookup_(templateId) : nullptr;
  if (!d->tmpl_ || !runner || !d->work_ || !d->bindings_) return -1;
  d->result_ = 0;
  int rc = runner->Run(d);
  // The surface serves for one run. ShowPage, FocusControl and End test this pointer before they
  // use it.
  d->surface_ = nullptr;
  for (auto& p : d->pages_) p->created = false;
  return rc == kIdOk || rc == kIdCancel ? rc : -1;
}

// Pointers are cleared as their objects go, so the destructor can call this again after an
// explicit call.
void TabDialog_Free(TabDialog* d) {
  if (d->bindings_) {
    // The bindings go before the table, since the walk is what reaches them.
    LH_ForEach(d->bindings_, DestroyBinding, nullptr);
    LH_Destroy(d->bindings_);
    d->bindings_ = nullptr;
  }
  if (d->work_ && d->ops_) d->ops_->destroy(d->work_);
  d->work_ = nullptr;
  d->pages_.clear();
}

const ControlBinding* TabDialog::FindBinding(uint16_t id) const {
  ControlBinding key;
  key.id = id;
  return static_cast<const ControlBinding*>(LH_Find(bindings_, &key));
}

// Links each binding to the control of the same id in the page's template. The first bound control
// in template order that is present and not static becomes the page's focus target; 0 means there
// is none.
void TabDialog::AttachPage(DialogPage* page) {
  page->firstControl = 0;
  for (const ControlTemplate& c : page->tmpl->controls) {
    auto* b = const_cast<ControlBinding*>(FindBinding(c.id));
    if (!b) continue;
    if (c.kind == ControlKind::kOther || !surface_->HasControl(c.id)) {
      // ToControl, FromControl and FocusControl pass over a binding that is not attached.
      b->attached = false;
      continue;
    }
    b->attached = true;
    // A null page marks a dialog without tabs, so FocusControl has no page to switch to.
    b->page = page == &self_ ? nullptr : page;
    b->kind = c.kind;
    b->style = c.style;
    if (!page->firstControl && c.kind != ControlKind::kStatic) page->firstControl = c.id;
  }
  page->created = true;
}

void TabDialog::Init(DialogSurface* surface) {
  surface_ = surface;
  bool hasTabControl = false;
  for (const ControlTemplate& c : tmpl_->controls)
    if (c.id == kTabControlId && (c.style & kStyleTabControl)) hasTabControl = true;
  // Without a tab control or without pages, the dialog's own template is treated as a single page
  // through self_.
  tabs_ = hasTabControl && !pages_.empty();
  DialogPage* first = nullptr;
  if (tabs_) {
    // Pages are made from the last to the first, so that page 0 ends up in front.
    for (size_t i = pages_.size(); i-- > 0;) AttachPage(pages_[i].get());
    // ShowPage ignores a request for the current page; -1 makes sure that page 0 is really shown,
    // also on a second run.
    current_ = -1;
    ShowPage(0);
    first = pages_[0].get();
  } else {
    self_.tmpl = tmpl_;
    AttachPage(&self_);
    first = &self_;
  }
  // Refreshing the copy drops edits left by an earlier run that was cancelled.
  ops_->assign(work_, record_);
  ToControls();
  if (first->firstControl) FocusControl(first->firstControl);
}

// A tab change arrives in two steps: the first notes where the focus was, the second shows the
// page. Focus moves to the new page's first control only if it was outside the tabs before.
void TabDialog::Notify(TabNotify what, int index, bool focusOutsideTabs) {
  if (!tabs_) return;
  if (what == TabNotify::kSelectionChanging) {
    focusWasOutside_ = focusOutsideTabs;
    return;
  }
  ShowPage(index);
  if (focusWasOutside_ && current_ >= 0 && pages_[current_]->firstControl)
    FocusControl(pages_[current_]->firstControl);
}

bool TabDialog::Command(int id) {
  switch (id) {
    case kIdOk: {
      // An unreadable or out-of-range integer stops OK before validation, and the dialog stays
      // open with the focus on that control.
      if (uint16_t bad = FromControls()) {
        if (!FocusControl(bad)) End(kIdCancel);
        return true;
      }
      // Validate answers 0 to accept, or the id of the control to return to. If that control
      // cannot take the focus, the dialog ends as cancelled.
      int back = Validate(work_);
      if (back != 0) {
        ToControls();  // values the validation changed appear
        if (!FocusControl(static_cast<uint16_t>(back))) End(kIdCancel);
        return true;
      }
      ops_->assign(record_, work_);
      End(kIdOk);
      return true;
    }
    case kIdCancel:
      End(kIdCancel);
      return true;
    case kCmdNextPage:
      // Next wraps round: with three pages, (2 + 1) % 3 leads from the last to page 0. Previous
      // stops at page 0.
      if (!pages_.empty()) ShowPage((current_ + 1) % static_cast<int>(pages_.size()));
      return true;
    case kCmdPreviousPage:
      if (current_ > 0) ShowPage(current_ - 1);
      return true;
    default:
      return false;
  }
}

void TabDialog::HotKey() {
  Command(kCmdNextPage);
  if (tabs_ && current_ >= 0 && pages_[current_]->firstControl)
    FocusControl(pages_[current_]->firstControl);
}

void TabDialog::ShowPage(int index) {
  if (!tabs_ || index == current_ || index < 0 || index >= static_cast<int>(pages_.size())) return;
  current_ = index;
  if (surface_) surface_->ShowPage(index);
}

bool TabDialog::FocusControl(uint16_t id) {
  const ControlBinding* b = FindBinding(id);
  if (!b || !b->attached || !surface_) return false;
  // The page comes to the front first, because the control may lie on one that is not showing.
  if (b->page) ShowPage(b->page->index);
  bool select = b->kind == ControlKind::kEdit || b->kind == ControlKind::kComboBox;
  return surface_->Focus(id, select);
}

std::optional<std::string> TabDialog::ListItem(uint16_t, int) {
  return std::nullopt;
}

int TabDialog::Validate(void*) {
  return 0;
}

void TabDialog::End(int result) {
  result_ = result;
  if (surface_) surface_->End(result);
}

namespace {

struct WalkArgs {
  TabDialog* dialog;
  DialogSurface* surface;
  void* record;
  // Id of the first control that failed in the order of the table walk, which need not be the
  // order on screen; 0 means none failed.
  uint16_t bad;
};

// Fills a list from the list items; a sorted box is sorted here (without regard to ASCII
// case), so the surface's indexes are the framework's. The entry that starts with the
// field's text is selected.
void FillList(TabDialog* d, DialogSurface* s, const ControlBinding& b, const std::string* text) {
  // Items are asked for from index 0 until the first nullopt, so a list has no gaps.
  std::vector<std::string> items;
  for (int i = 0;; ++i) {
    std::optional<std::string> item = d->ListItem(b.id, i);
    if (!item) break;
    items.push_back(std::move(*item));
  }
  if (b.style & kStyleSorted)
    std::stable_sort(items.begin(), items.end(), [](const std::string& x, const std::string& y) {
      return ut_StrCaseCmp(x.c_str(), y.c_str()) < 0;
    });
  // Validation can cause a refill; without the reset the items would pile up.
  s->ResetList(b.id);
  int selected = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    s->AddListItem(b.id, items[i]);
    // The first match in the final order wins: for "ab", the items "Cd", "ABx", "abc" select index
    // 1, or index 0 once sorted. No match or an empty text leaves -1.
    if (selected < 0 && text && !text->empty() && StartsWithNoCase(items[i], *text))
      selected = static_cast<int>(i);
  }
  s->SelectListItem(b.id, selected);
}

int ToControl(void* item, void* arg) {
  auto& b = *static_cast<ControlBinding*>(item);
  auto& w = *static_cast<WalkArgs*>(arg);
  if (!b.attached) return 0;
  DialogSurface* s = w.surface;
  void* field = b.field(w.record);
  const std::string* text = b.valueKind == ValueKind::kText ? static_cast<std::string*>(field) : nullptr;
  int64_t number = text ? 0 : ReadInteger(field, b.width);
  switch (b.kind) {
    case ControlKind::kEdit:
      if (text) {
        // One place of the width is held back, so a width of 9 shows and accepts at most 8.
        s->SetText(b.id, Utf8Prefix(*text, b.width - 1));
        s->LimitText(b.id, b.width - 1);
      } else {
        s->SetText(b.id, std::to_string(number));
        s->LimitText(b.id, kIntegerEditLimit);
      }
      break;
    case ControlKind::kButton:
      if (b.style & kStyleRadio) {
        if (!text) {
          // A negative number checks the first button, and 10 or more checks none.
          int64_t v = number < 0 ? 0 : number;
          if (v < kRadioGroupSize) s->SetChecked(static_cast<uint16_t>(b.id + v), true);
        }
      } else if (text) {
        // The first letter decides, in either case: "yes" and "True" check the box, "1" and an
        // empty text do not.
        char c = text->empty() ? '\0' : static_cast<char>(std::toupper(
                                            static_cast<unsigned char>((*text)[0])));
        s->SetChecked(b.id, c == 'Y' || c == 'T');
      } else {
        s->SetChecked(b.id, number != 0);
      }
      break;
    case ControlKind::kComboBox:
      FillList(w.dialog, s, b, text);
      if (text && (b.style & kStyleDropDown)) {
        // Set after the list is filled, so a value that matches no item still appears.
        s->SetText(b.id, Utf8Prefix(*text, b.width - 1));
        s->LimitText(b.id, b.width - 1);
      }
      break;
    case ControlKind::kListBox:
      FillList(w.dialog, s, b, text);
      break;
    case ControlKind::kStatic:
      s->SetText(b.id, text ? *text : std::to_string(number));
      break;
    case ControlKind::kOther:
      break;
  }
  return 0;
}

int FromControl(void* item, void* arg) {
  auto& b = *static_cast<ControlBinding*>(item);
  auto& w = *static_cast<WalkArgs*>(arg);
  if (!b.attached) return 0;
  DialogSurface* s = w.surface;
  void* field = b.field(w.record);
  auto* text = b.valueKind == ValueKind::kText ? static_cast<std::string*>(field) : nullptr;
  // The cut comes before the trim, so spaces that end up last after cutting go too.
  auto putText = [&](std::string value) {
    *text = TrimRight(std::string(Utf8Prefix(value, b.width - 1)));
  };
  auto putNumber = [&](int64_t value) {
    // The first failure is kept and the walk goes on, so the working copy may be partly updated
    // when OK is refused.
    if (!WriteInteger(field, b.width, value) && !w.bad) w.bad = b.id;
  };
  switch (b.kind) {
    case ControlKind::kEdit:
      if (text) {
        putText(s->Text(b.id));
      } else {
        int64_t v = 0;
        if (!ParseInteger(s->Text(b.id), &v)) {
          if (!w.bad) w.bad = b.id;
        } else {
          putNumber(v);
        }
      }
      break;
    case ControlKind::kButton:
      if (b.style & kStyleRadio) {
        if (!text) {
          // With no button checked, -1 is stored, which ToControl shows as the first button.
          int64_t index = -1;
          for (int i = 0; i < kRadioGroupSize; ++i)
            if (s->HasControl(static_cast<uint16_t>(b.id + i)) &&
                s->Checked(static_cast<uint16_t>(b.id + i))) {
              index = i;
              break;
            }
          putNumber(index);
        }
      } else if (text) {
        // A width of 2 keeps just "Y" or "N", which ToControl still reads correctly.
        putText(s->Checked(b.id) ? "Yes" : "No");
      } else {
        putNumber(s->Checked(b.id) ? 1 : 0);
      }
      break;
    case ControlKind::kComboBox:
      if (text) {
        int sel = s->SelectedListItem(b.id);
        // A drop-down box is read from its text, which may differ from every item; other boxes use
        // the selected item, or the text when nothing is selected.
        putText((b.style & kStyleDropDown) || sel < 0 ? s->Text(b.id) : s->ListItemText(b.id, sel));
      }
      break;
    case ControlKind::kListBox:
      if (text) {
        int sel = s->SelectedListItem(b.id);
        putText(sel < 0 ? std::string() : s->ListItemText(b.id, sel));
      }
      break;
    case ControlKind::kStatic:
    case ControlKind::kOther:
      break;
  }
  return 0;
}

}  // namespace

void TabDialog::ToControls() {
  WalkArgs w{this, surface_, work_, 0};
  LH_ForEach(bindings_, ToControl, &w);
}

// Returns 0 when every value was stored, otherwise the id that Command sends the focus to.
uint16_t TabDialog::FromControls() {
  WalkArgs w{this, surface_, work_, 0};
  LH_ForEach(bindings_, FromControl, &w);
  return w.bad;
}

}  // namespace vtr
