// vtrodbcqt.cpp - libvtrodbcqt.so, the driver's windowed dialogs on Qt 6 Widgets. The
// driver loads it only where a display exists and talks to it through the C table of
// dlgplugin.h: the plugin builds a QDialog from the dialog's description (a QTabWidget for
// the pages), gives the driver's dialog core the operations on its widgets, and forwards
// buttons, tab changes and Ctrl+Tab to the core, which decides everything else.
//
// Qt inside someone else's process: widgets are used only on the thread that owns the
// QApplication (the host's own, or one made here on the first calling thread); a call from
// another thread, a host with a bare QCoreApplication or with another Qt major version
// loaded, or no reachable display (probed before the first QApplication, since a platform
// that cannot start ends the process) answers "unavailable". Text limits are in UTF-8
// bytes; a text typed past the limit is cut at a character boundary.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "odbcshell/dlgplugin.h"
#include "odbcshell/tabdialog.h"

namespace {

using vtr::ControlKind;

// --- where windows can go -----------------------------------------------------------------

// The X server of DISPLAY answers (through libxcb, which Qt's X platform uses anyway).
bool XDisplayAnswers() {
  // Loading the library at run time keeps it out of the plugin's link dependencies; where it is
  // absent the answer is simply "no X display".
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool ok = false;
  if (connect && hasError && disconnect) {
    // The first null makes xcb read DISPLAY itself. xcb_connect reports failure through an error
    // object rather than a null pointer, hence the separate hasError test, and that object must be
    // disconnected too or it leaks.
    void* c = connect(nullptr, nullptr);
    ok = c && hasError(c) == 0;
    if (c) disconnect(c);
  }
  dlclose(xcb);
  return ok;
}

// Only connects to the compositor's socket and hangs up, without speaking the protocol. A relative
// name is looked up in XDG_RUNTIME_DIR: "wayland-0" with "/run/user/1000" gives
// "/run/user/1000/wayland-0", while an absolute name is used as it stands.
bool WaylandDisplayAnswers() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return false;
  std::string path = name;
  if (path[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un addr{};
  // The path is copied with its NUL, so it must be shorter than the field: with the 108 bytes of
  // Linux, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The arguments of the QApplication made here; they outlive it, as Qt requires.
int g_argc = 1;
// Writable arrays, not literals, because argv is a char** that Qt may edit. g_argv has room for
// the name, the flag, the platform and the closing null.
char g_arg0[] = "vtrodbc";
char g_platformFlag[] = "-platform";
char g_platform[16] = {};
char* g_argv[] = {g_arg0, nullptr, nullptr, nullptr};

// Picks the platform for a QApplication made here, probing that it can start.
bool ChoosePlatform() {
  // A platform named in the environment is only probed here; g_argv stays as it is, since Qt reads
  // the same variable itself. offscreen and minimal need no display and pass at once.
  QByteArray wanted = qgetenv("QT_QPA_PLATFORM");
  if (wanted.startsWith("offscreen") || wanted.startsWith("minimal")) return true;
  if (wanted.startsWith("xcb")) return XDisplayAnswers();
  if (wanted.startsWith("wayland")) return WaylandDisplayAnswers();
  if (!wanted.isEmpty()) return false;  // a platform this plugin cannot probe
  const char* chosen = nullptr;
  // Wayland is tried first, so a session that offers both gets the native one. DISPLAY is checked
  // before the X probe, which spares loading libxcb when it is unset.
  if (WaylandDisplayAnswers())
    chosen = "wayland";
  else if (std::getenv("DISPLAY") && XDisplayAnswers())
    chosen = "xcb";
  if (!chosen) return false;
  // The last byte of g_platform is never written and stays zero, so the name is terminated at any
  // length. The choice is handed over as "-platform wayland" or "-platform xcb", so Qt starts
  // exactly the platform that was probed.
  std::strncpy(g_platform, chosen, sizeof g_platform - 1);
  g_argv[1] = g_platformFlag;
  g_argv[2] = g_platform;
  g_argc = 3;
  return true;
}

// Answers 1 or 0, and may create the QApplication as a side effect. The first successful call in a
// process without one makes its thread the GUI thread; later calls take the instance branch and
// succeed on that thread only. Run and Question both pass through here before touching a widget.
int Available() {
  // Another Qt major version in the process: its objects are not ours to mix with.
  if (void* other = dlopen("libQt5Core.so.5", RTLD_LAZY | RTLD_NOLOAD)) {
    // RTLD_NOLOAD loads nothing, but it does add a reference when the library is already there;
    // this gives that reference back.
    dlclose(other);
    return 0;
  }
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Widgets need a full QApplication, and a process can hold only one application object, so a
    // bare QCoreApplication can be neither used nor replaced.
    if (!qobject_cast<QApplication*>(app)) return 0;
    return QThread::currentThread() == app->thread() ? 1 : 0;
  }
  if (!ChoosePlatform()) return 0;
  // QApplication keeps a reference to argc and the argv pointer, which is why both are globals and
  // not locals of this function.
  new QApplication(g_argc, g_argv);  // kept for the life of the process
  return 1;
}

// --- the dialog ---------------------------------------------------------------------------

QString FromUtf8(const char* text, size_t length) {
  return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

// Returns the full UTF-8 length whatever fits, so a caller can detect truncation or ask for the
// size with a null buffer. "localhost" into 5 bytes stores "loca" and a NUL and returns 9. With
// size 0 nothing is written.
size_t CopyOut(const QString& text, char* buffer, size_t size) {
  QByteArray bytes = text.toUtf8();
  size_t full = static_cast<size_t>(bytes.size());
  if (buffer && size > 0) {
    size_t n = full < size - 1 ? full : size - 1;
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = '\0';
  }
  return full;
}

// The window behind one Run call. Widgets belong to it through Qt's parent chain; widgets_ maps
// control ids to them, and that map is how the surface functions find their target. User actions
// go out through core_, and the core's replies come back through kSurface.
class Dialog final : public QDialog {
 public:
  // Walks the controls in order and sends each to one of three places: the tab widget, the button
  // row, or a form for its group. No core function is called while building, as init has not run
  // yet.
  Dialog(const vtr_dlg_desc* desc, const vtr_dlg_core* core) : core_(core) {
    setWindowTitle(QString::fromUtf8(desc->title));
    setObjectName(QString::fromUtf8(desc->className));
    setModal(true);
    auto* main = new QVBoxLayout(this);
    QHBoxLayout* buttons = nullptr;
    // Controls naming the same group share one box even when they are not adjacent, and ungrouped
    // ones share a single form. Either is placed where its first control appears.
    std::map<std::string, QFormLayout*> groups;
    QFormLayout* loose = nullptr;
    for (uint32_t i = 0; i < desc->count; ++i) {
      const vtr_dlg_control& c = desc->controls[i];
      if (c.id == vtr::kTabControlId && (c.style & vtr::kStyleTabControl)) {
        tabs_ = new QTabWidget(this);
        tabs_->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        for (uint32_t p = 0; p < desc->pageCount; ++p) {
          auto* page = new QWidget(tabs_);
          auto* form = new QFormLayout(page);
          // Controls of all pages land in the same widgets_ map, so ids have to be unique across
          // the pages; a repeated id would leave only the later widget reachable.
          AddControls(desc->pages[p].controls, desc->pages[p].count, form);
          tabs_->addTab(page, QString::fromUtf8(desc->pages[p].name));
        }
        main->addWidget(tabs_);
        // Connected after the pages are added, because adding the first page to an empty
        // QTabWidget already emits currentChanged and the core is not initialised yet.
        QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
          if (programmatic_) return;
          QWidget* focus = QApplication::focusWidget();
          // Qt emits the signal after the switch, so both calls arrive with the new page current.
          // The flag is 0 when the focus lies inside the tab widget and 1 when it is elsewhere or
          // nowhere.
          core_->tab_changing(core_->ctx, focus && tabs_->isAncestorOf(focus) ? 0 : 1);
          core_->tab_changed(core_->ctx, index);
        });
        continue;
      }
      if (c.kind == static_cast<uint8_t>(ControlKind::kButton) &&
          !(c.style & (vtr::kStyleCheckBox | vtr::kStyleRadio))) {
        if (!buttons) buttons = new QHBoxLayout;
        auto* b = new QPushButton(QString::fromUtf8(c.label), this);
        b->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        b->setDefault(c.style & vtr::kStyleDefault);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press whichever has the focus. Clearing it leaves Enter to the button marked as default.
        b->setAutoDefault(c.style & vtr::kStyleDefault);
        b->setEnabled(!(c.style & vtr::kStyleDisabled));
        // Copied so that the lambda holds its own value and not a reference into the caller's
        // description.
        uint16_t id = c.id;
        QObject::connect(b, &QPushButton::clicked, this,
                         [this, id] { core_->command(core_->ctx, id); });
        buttons->addWidget(b);
        widgets_[c.id] = b;
        continue;
      }
      std::string group = c.group ? c.group : "";
      // A reference to the stored pointer: a new group starts as null in the map, and the
      // assignment below fills the map entry (or loose) for the next control.
      QFormLayout*& form = group.empty() ? loose : groups[group];
      if (!form) {
        if (group.empty()) {
          form = new QFormLayout;
          main->addLayout(form);
        } else {
          auto* box = new QGroupBox(QString::fromUtf8(c.group), this);
          form = new QFormLayout(box);
          main->addWidget(box);
        }
      }
      // One control at a time, so the pairing of two statics in AddControls can only happen on tab
      // pages.
      AddControls(&c, 1, form);
    }
    if (buttons) {
      // The stretch in front pushes the buttons to the right; the row is added last, so it sits at
      // the bottom wherever the buttons stood in the description.
      buttons->insertStretch(0);
      main->addLayout(buttons);
    }
    // Ctrl+Tab: the next page, whatever has the focus in this window.
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    next->setContext(Qt::WindowShortcut);
    QObject::connect(next, &QShortcut::activated, this, [this] { core_->hot_key(core_->ctx); });
  }

  // Starts as Cancel, so a window that goes away without End counts as cancelled.
  int result = vtr::kIdCancel;
  // Tells Run that the core finished during init, when no event loop exists yet for done() to
  // stop.
  bool ended = false;

  // Escape and the window's close button arrive here. They become a Cancel command, and the window
  // stays open until the core answers through End.
  void reject() override { core_->command(core_->ctx, vtr::kIdCancel); }

  // Calls done() directly and not reject(), which would send the command back to the core.
  void End(int r) {
    result = r;
    ended = true;
    QDialog::done(r);
  }

  // Null for an unknown id. qobject_cast passes null through, so surface calls for such an id do
  // nothing or return an empty result.
  QWidget* At(uint16_t id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
  }

  // The byte limit is enforced in WatchLimit; setMaxLength is a first, coarser stop. It counts
  // UTF-16 units, each of which takes at least one UTF-8 byte, so it can't refuse a text that fits
  // the byte limit. 32767 is QLineEdit's own default maximum.
  void LimitText(uint16_t id, size_t bytes) {
    limits_[id] = bytes;
    if (QLineEdit* e = EditOf(id)) e->setMaxLength(static_cast<int>(bytes > 32767 ? 32767 : bytes));
  }

  void ShowPage(int index) {
    if (!tabs_) return;
    // setCurrentIndex emits currentChanged before it returns; the flag keeps the core from being
    // notified of a switch it requested itself.
    programmatic_ = true;
    tabs_->setCurrentIndex(index);
    programmatic_ = false;
  }

  // A combo box has a line edit only while editable, so a plain list gives null here, as labels
  // and buttons do.
  QLineEdit* EditOf(uint16_t id) const {
    QWidget* w = At(id);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e;
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->lineEdit();
    return nullptr;
  }

 private:
  // Creates the widgets with the dialog as parent; adding them to the form moves them to the
  // widget that owns the layout. A control of kind kOther gets no widget and no map entry.
  void AddControls(const vtr_dlg_control* controls, uint32_t count, QFormLayout* form) {
    for (uint32_t i = 0; i < count; ++i) {
      const vtr_dlg_control& c = controls[i];
      QString label = QString::fromUtf8(c.label ? c.label : "");
      QWidget* w = nullptr;
      switch (static_cast<ControlKind>(c.kind)) {
        case ControlKind::kEdit: {
          auto* e = new QLineEdit(this);
          if (c.style & vtr::kStylePassword) e->setEchoMode(QLineEdit::Password);
          // The validator restricts typing and pasting only: setText, which the surface uses,
          // isn't checked by it.
          if (c.style & vtr::kStyleDigits)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
          WatchLimit(c.id, e);
          w = e;
          break;
        }
        case ControlKind::kComboBox:
        case ControlKind::kListBox: {
          auto* b = new QComboBox(this);
          b->setEditable(c.style & vtr::kStyleDropDown);
          // Otherwise Enter in an editable box would append the typed text to the list and change
          // the items that the core addresses by index.
          b->setInsertPolicy(QComboBox::NoInsert);
          if (b->lineEdit()) WatchLimit(c.id, b->lineEdit());
          w = b;
          break;
        }
        case ControlKind::kButton:
          if (c.style & vtr::kStyleRadio)
            w = new QRadioButton(label, this);
          else
            w = new QCheckBox(label, this);
          break;
        case ControlKind::kStatic:
          w = new QLabel(label, this);
          break;
        case ControlKind::kOther:
          break;
      }
      if (!w) continue;
      w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
      w->setEnabled(!(c.style & vtr::kStyleDisabled));
      widgets_[c.id] = w;
      auto kind = static_cast<ControlKind>(c.kind);
      // Check boxes and radio buttons carry their own text, so they take a whole row without a
      // separate label.
      if (kind == ControlKind::kButton) {
        form->addRow(w);
      } else if (kind == ControlKind::kStatic) {
        // A static followed by a static without a label of its own: one row, label and value.
        if (i + 1 < count && controls[i + 1].kind == c.kind &&
            !(controls[i + 1].label && *controls[i + 1].label)) {
          // The second static becomes the value beside the first. It is registered under its own
          // id, so the core can set its text, and the extra ++i keeps the loop from making it
          // again.
          auto* value = new QLabel(this);
          value->setObjectName(QStringLiteral("ctl%1").arg(controls[i + 1].id));
          widgets_[controls[i + 1].id] = value;
          form->addRow(w, value);
          ++i;
        } else {
          form->addRow(w);
        }
      } else {
        auto* l = new QLabel(label, this);
        // With a buddy, a mnemonic in the label, such as Alt+H for "&Host", moves the focus to the
        // field.
        l->setBuddy(w);
        form->addRow(l, w);
      }
    }
  }

  // Keeps a line edit within its byte limit, cutting at a character boundary.
  void WatchLimit(uint16_t id, QLineEdit* e) {
    // Connected when the field is made, before any limit is known, so the limit is looked up at
    // each change and a field without one is left alone. With a limit of 10, six "é" take 12 bytes
    // and are cut to five.
    QObject::connect(e, &QLineEdit::textChanged, this, [this, id, e](const QString& text) {
      auto it = limits_.find(id);
      if (it == limits_.end()) return;
      QByteArray bytes = text.toUtf8();
      if (static_cast<size_t>(bytes.size()) <= it->second) return;
      std::string_view cut = vtr::Utf8Prefix(std::string_view(bytes.constData(), bytes.size()),
                                             it->second);
      int cursor = e->cursorPosition();
      // setText emits textChanged again, but the nested call finds the text within its limit and
      // returns. It also moves the cursor to the end, hence the position saved before and restored
      // after, held within the shorter text.
      e->setText(QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size())));
      e->setCursorPosition(cursor < e->text().size() ? cursor : e->text().size());
    });
  }

  const vtr_dlg_core* core_;
  QTabWidget* tabs_ = nullptr;
  bool programmatic_ = false;
  std::map<uint16_t, QWidget*> widgets_;
  std::map<uint16_t, size_t> limits_;
};

// ctx must have been stored from a Dialog*, as Run does; a pointer to a base class would not be
// valid for this cast.
Dialog* D(void* ctx) {
  return static_cast<Dialog*>(ctx);
}

// A template with a null ctx, which Run copies and completes for its dialog. The entries are
// positional and must keep the order of the struct's fields.
const vtr_dlg_surface kSurface = {
    nullptr,
    [](void* ctx, uint16_t id) -> int { return D(ctx)->At(id) ? 1 : 0; },
    [](void* ctx, uint16_t id, const char* text, size_t length) {
      QWidget* w = D(ctx)->At(id);
      QString t = FromUtf8(text, length);
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
      else if (auto* b = qobject_cast<QComboBox*>(w)) {
        // A fixed list can only select an existing item: findText wants an exact match, and its -1
        // for none clears the selection.
        if (b->isEditable()) b->setEditText(t);
        else b->setCurrentIndex(b->findText(t));
      } else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
    },
    [](void* ctx, uint16_t id, char* buffer, size_t size) -> size_t {
      QWidget* w = D(ctx)->At(id);
      QString t;
      if (auto* e = qobject_cast<QLineEdit*>(w)) t = e->text();
      else if (auto* b = qobject_cast<QComboBox*>(w)) t = b->currentText();
      else if (auto* l = qobject_cast<QLabel*>(w)) t = l->text();
      return CopyOut(t, buffer, size);
    },
    [](void* ctx, uint16_t id, size_t bytes) { D(ctx)->LimitText(id, bytes); },
    [](void* ctx, uint16_t id, int on) {
      if (auto* b = qobject_cast<QAbstractButton*>(D(ctx)->At(id))) b->setChecked(on != 0);
    },
    [](void* ctx, uint16_t id) -> int {
      auto* b = qobject_cast<QAbstractButton*>(D(ctx)->At(id));
      return b && b->isChecked() ? 1 : 0;
    },
    [](void* ctx, uint16_t id) {
      if (auto* b = qobject_cast<QComboBox*>(D(ctx)->At(id))) b->clear();
    },
    [](void* ctx, uint16_t id, const char* text, size_t length) {
      if (auto* b = qobject_cast<QComboBox*>(D(ctx)->At(id))) b->addItem(FromUtf8(text, length));
    },
    [](void* ctx, uint16_t id, int index) {
      if (auto* b = qobject_cast<QComboBox*>(D(ctx)->At(id))) b->setCurrentIndex(index);
    },
    [](void* ctx, uint16_t id) -> int {
      auto* b = qobject_cast<QComboBox*>(D(ctx)->At(id));
      // -1 stands both for an id that is no combo box and for a box with nothing selected.
      return b ? b->currentIndex() : -1;
    },
    [](void* ctx, uint16_t id, int index, char* buffer, size_t size) -> size_t {
      auto* b = qobject_cast<QComboBox*>(D(ctx)->At(id));
      // An index outside the list yields an empty string and length 0.
      return CopyOut(b && index >= 0 && index < b->count() ? b->itemText(index) : QString(),
                     buffer, size);
    },
    [](void* ctx, int index) { D(ctx)->ShowPage(index); },
    [](void* ctx, uint16_t id, int selectAll) -> int {
      QWidget* w = D(ctx)->At(id);
      // A missing or disabled control answers 0, so the core can tell that the focus did not move.
      // selectAll affects text fields only; other widgets still answer 1.
      if (!w || !w->isEnabled()) return 0;
      w->setFocus(Qt::OtherFocusReason);
      if (selectAll)
        if (QLineEdit* e = D(ctx)->EditOf(id)) e->selectAll();
      return 1;
    },
    [](void* ctx, int result) { D(ctx)->End(result); },
};

// Returns -1 when no dialog could be shown, otherwise kIdOk or kIdCancel. Available comes last in
// the test, so bad arguments don't create a QApplication.
int Run(const vtr_dlg_desc* desc, const vtr_dlg_core* core) {
  if (!desc || !core || desc->size < sizeof(vtr_dlg_desc) || !Available()) return -1;
  Dialog dialog(desc, core);
  // The surface and the dialog live on this stack frame, so the core may use them only until Run
  // returns.
  vtr_dlg_surface surface = kSurface;
  surface.ctx = &dialog;
  // Must precede adjustSize, so that the size takes in the texts and items the core fills in.
  core->init(core->ctx, &surface);
  dialog.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // On a 1920x1040 area at the origin the centre is (959,519); a 400x300 dialog has its own at
    // (199,149) and goes to (760,370). A negative result, from a dialog larger than the area,
    // becomes 0 to keep the top left corner visible.
    QPoint at = screen->availableGeometry().center() - dialog.rect().center();
    dialog.move(at.x() < 0 ? 0 : at.x(), at.y() < 0 ? 0 : at.y());
  }
  // Skipped when the core has already ended the dialog in init, as exec() would show it again.
  if (!dialog.ended) dialog.exec();
  return dialog.result == vtr::kIdOk ? vtr::kIdOk : vtr::kIdCancel;
}

// 1 for Yes, 0 for No, -1 when no window can be shown. No is the default button, so a stray Enter
// does not confirm.
int Question(const char* title, const char* text) {
  if (!Available()) return -1;
  QMessageBox::StandardButton b =
      QMessageBox::question(nullptr, QString::fromUtf8(title), QString::fromUtf8(text),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  return b == QMessageBox::Yes ? 1 : 0;
}

const vtr_dlg_plugin kPlugin = {VTR_DLG_ABI_VERSION, sizeof(vtr_dlg_plugin), Available, Run,
                                Question};

}  // namespace

// Unmangled and exported, so that it can be found by name with dlsym. A caller built for another
// table version gets null instead of a table it would misread.
extern "C" __attribute__((visibility("default"))) const vtr_dlg_plugin* vtr_dialog_plugin(
    uint32_t version) {
  return version == VTR_DLG_ABI_VERSION ? &kPlugin : nullptr;
}
