// parlando.cpp - the meeting client's main window: layout, menus, event routing, the start
// routine, and the handlers of the meeting and contribution views and of editing.
#include "meeting/parlando/parlando.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMetaObject>
#include <QSignalBlocker>

#include "meeting/parlando/pl_console.h"
#include "meeting/parlando/pl_dialogs.h"
#include "meeting/parlando/pl_settings.h"
#include "meeting/widgets/meeting_dialogs.h"

namespace vtr::parlando {
namespace {

// Builds the meeting client's main window and turns its events into edits of shared lists and
// requests to the server. Choosing a meeting fetches its contributions, fills the choices by list
// position and shows the first contribution. Edits of parts and references are kept as marks,
// C_NEW, C_UPP or C_DEL, on records in pl_Lists(); a deleted record loses its row but stays
// listed. Sending gathers the form and the marked references into a new or an updated
// contribution. Selections made by code raise no events, so handlers call the matching update
// method themselves.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

const QColor kGrey(192, 192, 192);

void Grey(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, kGrey);
  p.setColor(QPalette::Button, kGrey);
  // A plain child widget does not paint its own background by default, so the palette alone would
  // not show.
  w->setAutoFillBackground(true);
  w->setPalette(p);
}

QFont DialogBold() { return QFont("Dialog", 12, QFont::Bold); }

QFont FixedPitch() {
  QFont f("DejaVu Sans Mono", 12);
  // The hint lets Qt choose another fixed-width face where this font is not installed.
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  return f;
}

// Selections made by the program raise no event.
void Select(QComboBox* c, int pos) {
  QSignalBlocker b(c);
  // A position out of range leaves the selection as it is; passed on to Qt, -1 would clear it.
  if (pos >= 0 && pos < c->count()) c->setCurrentIndex(pos);
}

void SelectRow(QListWidget* l, int row) {
  // setCurrentRow would otherwise emit currentRowChanged, which for the parts list runs
  // partsList_ItemStateChanged.
  QSignalBlocker b(l);
  if (row >= 0 && row < l->count()) l->setCurrentRow(row);
}

void ClearCombo(QComboBox* c) {
  QSignalBlocker b(c);
  c->clear();
}

void ClearList(QListWidget* l) {
  QSignalBlocker b(l);
  l->clear();
}

// Cuts a time to the minute: "2001-05-04 10:30:00" becomes "2001-05-04 10:30". A shorter text is
// returned whole.
std::string First16(const std::string& s) { return s.substr(0, 16); }

void Place(QWidget* w, int x, int y, int width, int height) { w->setGeometry(x, y, width, height); }

// A label of the client area at its place.
QLabel* AddLabel(QWidget* client, const char* text, int x, int y, int w, int h) {
  auto* l = new QLabel(text, client);
  Place(l, x, y, w, h);
  return l;
}

// A sunken box of the client area at its place, behind the widgets made before it.
QFrame* AddFrame(QWidget* client, int x, int y, int w, int h) {
  auto* fr = new QFrame(client);
  fr->setFrameShape(QFrame::Box);
  fr->setFrameShadow(QFrame::Sunken);
  Place(fr, x, y, w, h);
  fr->lower();
  return fr;
}

}  // namespace

// The window the start routine made, and the parent for dialogs where it is set. The destructor
// clears it only when it is the window being destroyed.
Parlando* Parlando::f = nullptr;
// Belongs to the class and not to one window, yet it is built with a pointer to f, so it has to be
// stopped before that window goes.
std::unique_ptr<CServer> Parlando::cServer;

Parlando::Parlando() { Build(); }

Parlando::Parlando(const QString& title) {
  Build();
  setWindowTitle(title);
}

Parlando::~Parlando() {
  // The listener is stopped first, while the window it was given still exists.
  if (cServer) cServer->stopServer();
  if (f == this) f = nullptr;
  Client::setWindow(nullptr);
}

// The window, its fixed-size client area and the file dialog.
void Parlando::BuildWindow() {
  setWindowTitle("Parlando Window");
  client = new QWidget(this);
  // All widgets have absolute places within this area, so its size must not change.
  client->setFixedSize(1020, 756);
  Grey(client);
  setCentralWidget(client);
  Grey(this);
  contentsFileDialog = new QFileDialog(this, "Open");
  contentsFileDialog->setFileMode(QFileDialog::ExistingFile);
  contentsFileDialog->setAcceptMode(QFileDialog::AcceptOpen);
}

// The choices of meeting, contribution, parent, references and type, the lists and the
// annotation, with their labels.
void Parlando::BuildChoices() {
  meetingChoice = new QComboBox(client);
  Place(meetingChoice, 96, 24, 157, 36);
  Grey(AddLabel(client, "Meeting", 24, 24, 48, 36));
  contributionChoice = new QComboBox(client);
  Place(contributionChoice, 108, 96, 157, 48);
  AddLabel(client, "Contribution", 24, 108, 72, 24);
  parentChoice = new QComboBox(client);
  Place(parentChoice, 108, 132, 157, 48);
  AddLabel(client, "Parent", 24, 144, 72, 24);
  refersList = new QListWidget(client);
  refersList->setSelectionMode(QAbstractItemView::SingleSelection);
  Place(refersList, 108, 204, 155, 132);
  AddLabel(client, "References", 24, 180, 72, 24);
  refersChoice = new QComboBox(client);
  Place(refersChoice, 108, 168, 157, 48);
  AddLabel(client, "Annotation", 288, 180, 72, 24);
  contributionAnnotation = new QTextEdit(client);
  Place(contributionAnnotation, 288, 204, 708, 132);
  mimeTypesChoice = new QComboBox(client);
  Place(mimeTypesChoice, 648, 396, 157, 48);
  AddLabel(client, "Type", 600, 408, 48, 24);
  AddLabel(client, "Name", 228, 408, 48, 24);
}

// The first three frames, the send button and the meeting's owner, location, start and end.
void Parlando::BuildFramesAndMeetingLabels() {
  frame1 = AddFrame(client, 12, 12, 996, 72);
  frame2 = AddFrame(client, 12, 96, 996, 252);
  Grey(frame2);
  frame3 = AddFrame(client, 12, 360, 996, 288);
  sendContribution = new QPushButton("Send", client);
  Place(sendContribution, 444, 672, 180, 24);
  Grey(sendContribution);
  meetingOwner = AddLabel(client, "", 360, 24, 156, 23);
  meetingOwnerT = AddLabel(client, " ", 264, 24, 90, 22);
  meetingOwnerT->setFont(DialogBold());
  meetingLocationT = AddLabel(client, " ", 264, 48, 90, 22);
  meetingLocationT->setFont(DialogBold());
  meetingLocation = AddLabel(client, "", 360, 48, 156, 23);
  meetingStart = AddLabel(client, "", 636, 24, 156, 23);
  meetingEndT = AddLabel(client, " ", 540, 48, 90, 22);
  meetingEndT->setFont(DialogBold());
  meetingEnd = AddLabel(client, "", 636, 48, 156, 23);
  meetingStartT = AddLabel(client, " ", 540, 24, 90, 22);
  meetingStartT->setFont(DialogBold());
  QPalette p = meetingStartT->palette();
  p.setColor(QPalette::WindowText, Qt::black);
  meetingStartT->setPalette(p);
}

// The new contribution's entry, the file button, the status bar, the part's name and list,
// the meeting description button, the last frame and the contributor.
void Parlando::BuildEntries() {
  newContribution = new QLineEdit(client);
  Place(newContribution, 396, 108, 156, 24);
  AddLabel(client, "New Contribution", 288, 108, 108, 24);
  addFileDialog = new QPushButton("Add File", client);
  Place(addFileDialog, 396, 372, 76, 25);
  Grey(addFileDialog);
  statusBar = AddLabel(client, "", 0, 708, 1020, 48);
  Grey(statusBar);
  partName = new QLineEdit(client);
  Place(partName, 288, 408, 300, 24);
  partsList = new QListWidget(client);
  partsList->setSelectionMode(QAbstractItemView::SingleSelection);
  Place(partsList, 228, 444, 576, 193);
  partsList->setFont(FixedPitch());
  meetingDesc = new QPushButton("Meeting Description", client);
  Place(meetingDesc, 792, 36, 180, 25);
  Grey(meetingDesc);
  // Stays off until meetingChoice_Update shows a meeting other than the blank first entry.
  meetingDesc->setEnabled(false);
  frame4 = AddFrame(client, 12, 660, 996, 48);
  AddLabel(client, "Contributor", 288, 144, 108, 24)->setFont(QFont("Dialog", 12, QFont::Normal));
  contributor = AddLabel(client, "", 396, 144, 156, 23);
}

// The Meeting and Help menus.
void Parlando::BuildMenus() {
  menu1 = menuBar()->addMenu("Meeting");
  miNewMeeting = menu1->addAction("New Meeting");
  miChangeMeeting = menu1->addAction("Change Meeting");
  miChangeMeeting->setEnabled(false);
  menu1->addSeparator();
  miExit = menu1->addAction("Exit");
  menu2 = menuBar()->addMenu("Help");
  miAbout = menu2->addAction("About..");
}

// Routes the menus, buttons, entries, choices and lists to their actions; the choices and
// lists also pass their events through eventFilter.
void Parlando::ConnectActions() {
  connect(miNewMeeting, &QAction::triggered, this, [this] { miNewMeeting_Action(); });
  connect(miChangeMeeting, &QAction::triggered, this, [this] { miChangeMeeting_Action(); });
  connect(miExit, &QAction::triggered, this, [this] { miExit_Action(); });
  connect(miAbout, &QAction::triggered, this, [this] { miAbout_Action(); });
  connect(newContribution, &QLineEdit::returnPressed, this, [this] { newContribution_Action(); });
  // A name typed while a contribution is shown starts a new one, empty: it never takes the
  // shown one's annotation, references or parts.
  connect(newContribution, &QLineEdit::textEdited, this, [this](const QString& text) {
    // newContribution_Action clears the flag, so only the first keystroke empties the form and
    // later ones leave the user's entries alone. textEdited reports typing only, so clear() calls
    // in the code do not come here.
    if (!text.isEmpty() && showsContribution_) newContribution_Action();
  });
  connect(sendContribution, &QPushButton::clicked, this, [this] { sendContribution_Action(); });
  connect(addFileDialog, &QPushButton::clicked, this, [this] { addFileDialog_Action(); });
  connect(partName, &QLineEdit::returnPressed, this, [this] { partName_Action(); });
  connect(meetingDesc, &QPushButton::clicked, this, [this] { meetingDesc_Action(); });
  // activated is raised by the user's choice only, also when the same entry is picked again;
  // changes made by code do not raise it.
  connect(meetingChoice, &QComboBox::activated, this, [this](int i) { meetingChoice_ItemStateChanged(i); });
  connect(contributionChoice, &QComboBox::activated, this,
          [this](int i) { contributionChoice_ItemStateChanged(i); });
  connect(refersChoice, &QComboBox::activated, this, [this](int i) { refersChoice_ItemStateChanged(i); });
  connect(mimeTypesChoice, &QComboBox::activated, this, [this](int i) { mimeTypesChoice_ItemStateChanged(i); });
  // Keyboard moves come through currentRowChanged, while itemClicked also reports a click on the
  // row that is already current. A click on another row raises both, and the second call just
  // fills in the same name and type again.
  connect(partsList, &QListWidget::currentRowChanged, this, [this](int r) { partsList_ItemStateChanged(r); });
  connect(partsList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { partsList_ItemStateChanged(partsList->row(item)); });
  for (QWidget* w : {static_cast<QWidget*>(meetingChoice), static_cast<QWidget*>(contributionChoice),
                     static_cast<QWidget*>(refersList), static_cast<QWidget*>(partsList)})
    w->installEventFilter(this);
}

// The widgets have to exist before ConnectActions, which connects them, so it comes after all the
// building steps.
void Parlando::Build() {
  BuildWindow();
  BuildChoices();
  BuildFramesAndMeetingLabels();
  BuildEntries();
  BuildMenus();
  ConnectActions();
  // Frame1_WindowClosing calls this at the end. Another function put here decides what closing the
  // window does to the process, and an empty one leaves the process running.
  exitProcess = [](int code) { QApplication::exit(code); };
  fComponentsAdjusted = true;  // the client area is sized by Qt; the menu bar lies outside it
}

void Parlando::show() {
  move(50, 50);
  QMainWindow::show();
}

// Sees key presses before the watched widgets do. Delete is swallowed for contributions,
// references and parts once their handler has run; other keys go on to the widget, so the arrows
// still move the selection.
bool Parlando::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (watched == meetingChoice) {
      meetingChoice_KeyPress(key);
    } else if (watched == contributionChoice) {
      contributionChoice_KeyPress(key);
      if (key == Qt::Key_Delete) return true;
    } else if (watched == refersList) {
      refersList_KeyPress(key);
      if (key == Qt::Key_Delete) return true;
    } else if (watched == partsList) {
      partsList_KeyPress(key);
      if (key == Qt::Key_Delete) return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Parlando::closeEvent(QCloseEvent* event) {
  event->accept();
  Frame1_WindowClosing();
}

// The window disappears at once, then the listener is stopped, and the event loop is told to end
// last. cServer is null when the listener was never made.
void Parlando::Frame1_WindowClosing() {
  hide();
  if (cServer) cServer->stopServer();
  std::fflush(stdout);
  if (exitProcess) exitProcess(0);
}

void Parlando::setStatus(const std::string& text) { statusBar->setText(Q(text)); }

void Parlando::clipboardRefused(const std::string& why) {
  // The text is set by a queued event in the window's own thread, so a call from another thread
  // does not touch the label. why is captured as a copy because the caller's string may be gone by
  // then.
  QMetaObject::invokeMethod(this, [this, why] { setStatus(why); }, Qt::QueuedConnection);
}

// ---- Start routine ----

bool Parlando::start(const std::string& iniFile, int listenPort) {
  // An existing window is used again. It is shown before the login, which takes it as parent.
  if (!f) f = new Parlando();
  Client::setWindow(f);
  f->show();
  IniFile::readIniFile(iniFile);
  // The answer is preset to true, so the login counts as accepted unless the dialog sets it to
  // false.
  LoginDialog::setReturn(true);
  {
    LoginDialog login(f);
    login.show();
  }
  if (!LoginDialog::getReturn()) return false;
  // Made only after the login, so a user who gives up leaves no listener behind.
  cServer = std::make_unique<CServer>(f, User::getPath());
  std::string error;
  if (!cServer->startServer(listenPort, &error)) {
    pl_Print(pl_Escape(error));
    // One clipboard listener per host: a second client of this host finds the port taken.
    Msg::setErr("No meetings shown: the clipboard listener cannot be started on 127.0.0.1 port " +
                std::to_string(listenPort) + " (" + error +
                "; another meeting client of this host may hold it): close it and start again");
    return true;  // the window stays open without meetings and types
  }
  f->setCursor(Qt::WaitCursor);
  pl_Lists().meetings = Client::selectMeetings();
  // Filling selects the first entry without an event, so no contributions are fetched until the
  // user picks a meeting.
  f->meetingChoice_Fill();
  pl_Lists().mimeTypes = Client::selMimeTypes();
  f->mimeTypesChoice_Fill();
  f->unsetCursor();
  return true;
}

int Parlando::main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (!start("client.ini", kClipboardPort)) {
    delete f;
    return 0;
  }
  int code = QApplication::exec();
  // The listener was built with f and goes first. The window has to go before app does, as Qt
  // widgets must not outlive the QApplication.
  cServer.reset();
  delete f;
  return code;
}

// ---- Menus ----

void Parlando::miNewMeeting_Action() {
  // New Meeting and Change Meeting share this one form; a second request brings the open one to
  // the front.
  if (NewMeetingDialog* open = NewMeetingDialog::openForm()) {  // one form at a time
    open->raise();
    open->activateWindow();
    return;
  }
  auto* d = new NewMeetingDialog(f ? f : this, "New Meeting");
  d->show();
  ClearCombo(parentChoice);
  ClearCombo(contributionChoice);
  parentChoice->addItem("");
  Select(parentChoice, 0);
  ClearCombo(refersChoice);
  ClearList(refersList);
  contributionAnnotation->clear();
  Select(mimeTypesChoice, 0);
  ClearList(partsList);
}

void Parlando::miChangeMeeting_Action() {
  int pos = meetingChoice->currentIndex();
  auto& meetings = pl_Lists().meetings;
  // Also covers -1, which the choice reports when it is empty. A position in the choice is the
  // same position in the list of meetings.
  if (pos < 0 || size_t(pos) >= meetings.size()) return;
  if (NewMeetingDialog::openForm()) {
    NewMeetingDialog::openForm()->raise();
    return;
  }
  auto* d = new NewMeetingDialog(f ? f : this, "Change Meeting");
  d->meeting_Update(meetings[size_t(pos)], pl_Int(pl_At(meetings[size_t(pos)], M_MID)), pos);
  d->show();
}

void Parlando::miExit_Action() {
  QuitDialog q(this, true, QuitDialog::Variant::kClient);
  q.show();
}

void Parlando::miAbout_Action() {
  AboutDialog about(this, true, "Parlando Window");
  about.label1->setGeometry(84, 24, 84, 21);
  about.label1->setFont(DialogBold());
  // The notice sits between label1 and the OK button, which the surrounding lines move to make
  // room for it.
  auto* notice = new QLabel("(c) Vantorel", &about);
  notice->setGeometry(76, 59, 104, 21);
  notice->setFont(DialogBold());
  about.okButton->setGeometry(95, 109, 66, 27);
  about.show();
}

// ---- Views ----

void Parlando::meetingChoice_Fill() {
  QSignalBlocker b(meetingChoice);
  for (auto& m : pl_Lists().meetings) {
    std::string name = pl_At(m, M_NAME);
    QString q = Q(name);
    // A meeting named "none", in any letter case, shows as a blank entry. It still takes its
    // place, so positions in the choice and in the list stay equal.
    meetingChoice->addItem(q.compare("none", Qt::CaseInsensitive) == 0 ? QString() : q);
  }
  Select(meetingChoice, 0);
}

void Parlando::meetingChoice_AddItem(const Row& h) {
  pl_Lists().meetings.push_back(h);
  {
    QSignalBlocker b(meetingChoice);
    meetingChoice->addItem(Q(pl_At(h, M_NAME)));
  }
  Select(meetingChoice, meetingChoice->count() - 1);
  // Select raises no event, so the new meeting is shown by calling the update directly.
  meetingChoice_Update(meetingChoice->count() - 1);
}

void Parlando::meetingChoice_ItemStateChanged(int pos) { meetingChoice_Update(pos); }

void Parlando::meetingChoice_Update(int pos) {
  auto& L = pl_Lists();
  if (pos < 0 || size_t(pos) >= L.meetings.size()) return;
  // A copy, so the values stay valid whatever happens to the list of meetings while the server is
  // asked.
  const Row m = L.meetings[size_t(pos)];
  int key = pl_Int(pl_At(m, M_MID));
  // Position 0 is treated as no meeting: the labels are emptied and the description is switched
  // off. Its contributions are fetched all the same, by its key.
  if (pos == 0) {
    for (QLabel* l : {meetingOwnerT, meetingOwner, meetingLocationT, meetingLocation, meetingStartT,
                      meetingStart, meetingEndT, meetingEnd})
      l->setText("");
    meetingDesc->setEnabled(false);
  } else {
    meetingOwnerT->setText("Owner");
    meetingOwner->setText(Q(pl_At(m, M_OWNER)));
    meetingLocationT->setText("Location");
    meetingLocation->setText(Q(pl_At(m, M_LOC)));
    meetingStartT->setText("Begin");
    meetingStart->setText(Q(First16(pl_At(m, M_START))));
    meetingEndT->setText("End");
    meetingEnd->setText(Q(First16(pl_At(m, M_END))));
    meetingDesc->setEnabled(true);
  }
  newContribution->clear();
  // Dropped before the new contributions arrive, since refersList_Fill finds names by the
  // positions in this map and those of the previous meeting would name wrong entries.
  L.map.clear();
  L.contributions = Client::selContributions(key);
  contributionChoice_Fill();
  parentChoice_Fill();
  refersChoice_Fill();
  refersList_Fill(0);
  partName->clear();
  ClearList(partsList);
  if (!L.contributions.empty()) {
    // As Select raises no event, the first contribution is shown by the call that follows.
    Select(contributionChoice, 0);
    contributionChoice_Update();
  } else {
    contributionAnnotation->clear();
  }
}

std::string Parlando::getMeetingDesc() {
  int pos = meetingChoice->currentIndex();
  auto& meetings = pl_Lists().meetings;
  if (pos < 0 || size_t(pos) >= meetings.size()) return "";
  return pl_At(meetings[size_t(pos)], M_DESC);
}

void Parlando::meetingDesc_Action() {
  auto* d = new MeetingDescDialog(f ? f : this);
  d->show();
}

void Parlando::contributionChoice_Fill() {
  ClearCombo(contributionChoice);
  QSignalBlocker b(contributionChoice);
  // Entry i of the choice is contributions[i]; the update, send and delete handlers index the list
  // by the current entry.
  for (auto& c : pl_Lists().contributions) contributionChoice->addItem(Q(c->at(C_NAME)));
}

void Parlando::parentChoice_Fill() {
  ClearCombo(parentChoice);
  QSignalBlocker b(parentChoice);
  // The blank first entry stands for no chosen parent and shifts the others by one:
  // contributions[2] is entry 3.
  parentChoice->addItem("");
  for (auto& c : pl_Lists().contributions) parentChoice->addItem(Q(c->at(C_NAME)));
}

void Parlando::refersChoice_Fill() {
  ClearCombo(refersChoice);
  QSignalBlocker b(refersChoice);
  // There is no blank entry here, so the entry number is the list position that
  // refersChoice_ItemStateChanged expects.
  for (auto& c : pl_Lists().contributions) refersChoice->addItem(Q(c->at(C_NAME)));
}

void Parlando::refersList_Fill(int idx) {
  auto& L = pl_Lists();
  ClearList(refersList);
  // The list is filled again with the contribution's own records, shared and not copied, so a mark
  // set in refersList_KeyPress is also seen through the contribution.
  L.references.clear();
  if (L.contributions.empty() || idx < 0 || size_t(idx) >= L.contributions.size()) return;
  for (auto& r : *L.contributions[size_t(idx)]->refers) {
    L.references.push_back(r);
    // A deleted reference stays in the list for the next update but gets no row, which is what
    // RefOfRow counts on.
    if (r->act == C_DEL) continue;
    // The map leads from a contribution's key to its position. The range check keeps a position
    // that no longer fits from reading past the list; the bare key is shown instead.
    auto it = L.map.find(r->key);
    if (it != L.map.end() && it->second >= 0 && size_t(it->second) < L.contributions.size()) {
      refersList->addItem(Q(L.contributions[size_t(it->second)]->at(C_NAME)));
    } else {
      refersList->addItem(QString::number(r->key));  // not a contribution of this meeting
    }
  }
}

void Parlando::mimeTypesChoice_Fill() {
  ClearCombo(mimeTypesChoice);
  QSignalBlocker b(mimeTypesChoice);
  for (auto& t : pl_Lists().mimeTypes) mimeTypesChoice->addItem(Q(pl_At(t, 1)));
}

// Called with false when the shown contribution belongs to another user, and with true when a new
// one is begun.
void Parlando::SetEditable(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(parentChoice), static_cast<QWidget*>(refersChoice),
                     static_cast<QWidget*>(refersList), static_cast<QWidget*>(contributionAnnotation),
                     static_cast<QWidget*>(partName), static_cast<QWidget*>(partsList),
                     static_cast<QWidget*>(mimeTypesChoice)})
    w->setEnabled(on);
}

void Parlando::AddPartRow(const PartRecord& p) {
  QSignalBlocker b(partsList);
  partsList->addItem(Q(pl_PartsRow(p.at(PA_FILE), p.typeText())));
}

void Parlando::contributionChoice_Update() {
  auto& L = pl_Lists();
  int pos = contributionChoice->currentIndex();
  if (pos < 0 || size_t(pos) >= L.contributions.size()) {
    setStatus("No contribution to show");
    return;
  }
  setCursor(Qt::WaitCursor);
  setStatus("");
  L.references.clear();
  ClearList(partsList);
  // Holding the shared pointer keeps the record alive even if the list changes.
  ContributionPtr c = L.contributions[size_t(pos)];
  contributor->setText(Q(c->at(C_USER)));
  SetEditable(c->at(C_USER) == User::getUser());
  // Position 3 becomes entry 4, because entry 0 of the parent choice is the blank one.
  Select(parentChoice, Client::getHash(c->at(C_PARENT)) + 1);
  contributionAnnotation->setPlainText(Q(c->at(C_ANNOTATION)));
  refersList_Fill(pos);
  // An empty name here is what makes sendContribution_Action update the shown contribution instead
  // of sending a new one.
  newContribution->clear();
  partName->clear();
  // The list is shared with the contribution, so parts added or changed in the form go straight
  // into its own list.
  L.parts = c->parts;
  for (auto& p : *L.parts)
    if (p->act != C_DEL) AddPartRow(*p);
  // From now on a name typed into the entry starts an empty form instead of reusing what is shown.
  showsContribution_ = true;
  unsetCursor();
}

void Parlando::contributionChoice_ItemStateChanged(int) {
  // Only the caption changes here; whether sending creates or updates depends on the new name
  // entry.
  sendContribution->setText("Update");
  contributionChoice_Update();
}

void Parlando::newContribution_Added(const ContributionList& v) {
  if (v.empty()) {
    setStatus("The new contribution could not be read back from the server");
    return;
  }
  auto& L = pl_Lists();
  ContributionPtr c = v.front();
  QString name = Q(c->at(C_NAME));
  {
    // All three choices get the name, so their entries keep matching the list of contributions,
    // with the parent choice one ahead.
    QSignalBlocker b1(contributionChoice), b2(parentChoice), b3(refersChoice);
    contributionChoice->addItem(name);
    parentChoice->addItem(name);
    refersChoice->addItem(name);
  }
  newContribution->clear();
  L.contributions.push_back(c);
  // After both appends the last entry and the last list position agree: the third contribution is
  // registered under position 2.
  Client::putHash(*c, contributionChoice->count() - 1);
  Select(contributionChoice, contributionChoice->count() - 1);
  contributionChoice_Update();
}

void Parlando::Contribution_Updated(const ContributionList& v) {
  auto& L = pl_Lists();
  int pos = contributionChoice->currentIndex();
  if (v.empty() || pos < 0 || size_t(pos) >= L.contributions.size()) {
    setStatus("The changed contribution could not be read back from the server");
    return;
  }
  // The record read back replaces the edited one together with its marks. Its position does not
  // change, so the choices and the map can stay.
  L.contributions[size_t(pos)] = v.front();
  contributionChoice_Update();
}

void Parlando::contributionChoice_ClearAll() {
  auto& L = pl_Lists();
  showsContribution_ = false;
  setStatus("");
  L.references.clear();
  // A fresh list is set rather than the old one emptied, as that one may be a contribution's own.
  L.parts = std::make_shared<PartList>();
  ClearCombo(parentChoice);
  ClearCombo(contributionChoice);
  {
    QSignalBlocker b(parentChoice);
    parentChoice->addItem("");
  }
  Select(parentChoice, 0);
  ClearCombo(refersChoice);
  ClearList(refersList);
  contributionAnnotation->clear();
  Select(mimeTypesChoice, 0);
  partName->clear();
  ClearList(partsList);
}

void Parlando::meetingChoice_KeyPress(int) { meetingChoice->setFocus(); }

void Parlando::contributionChoice_KeyPress(int key) {
  if (key != Qt::Key_Delete) return;
  auto& L = pl_Lists();
  int pos = contributionChoice->currentIndex();
  if (pos < 0 || size_t(pos) >= L.contributions.size()) return;
  int cid = pl_Int(L.contributions[size_t(pos)]->at(C_CID));
  // The server is asked first; with an answer other than 1 the lists and the window stay as they
  // are.
  if (Client::deleteContribution(cid) != 1) return;
  // Later positions move down by one: with position 1 of four removed, the former 2 and 3 are now
  // 1 and 2.
  L.contributions.erase(L.contributions.begin() + pos);
  // Every position names its contribution again: the choices and the map anew.
  L.map.clear();
  for (size_t i = 0; i < L.contributions.size(); ++i) Client::putHash(*L.contributions[i], int(i));
  if (!L.contributions.empty()) {
    contributionChoice_Fill();
    parentChoice_Fill();
    refersChoice_Fill();
    Select(contributionChoice, 0);
    contributionChoice_Update();
  } else {
    contributionChoice_ClearAll();
  }
}

// ---- Editing ----

PartPtr Parlando::PartOfRow(int r) {
  if (r < 0) return nullptr;
  for (auto& p : *pl_Lists().parts) {
    // Deleted parts have no row and are not counted: with A deleted and B and C left, row 0 is B
    // and row 1 is C. A row beyond the last part gives null.
    if (p->act == C_DEL) continue;
    if (r-- == 0) return p;
  }
  return nullptr;
}

RefPtr Parlando::RefOfRow(int r) {
  if (r < 0) return nullptr;
  for (auto& ref : pl_Lists().references) {
    // Counts like PartOfRow, over the references: it depends on the rows standing in list order
    // with deleted ones left out.
    if (ref->act == C_DEL) continue;
    if (r-- == 0) return ref;
  }
  return nullptr;
}

void Parlando::SelectType(const std::string& type) {
  // findText compares the whole text with letter case by default. A type that is not offered
  // leaves the choice where it was.
  int i = mimeTypesChoice->findText(Q(type));
  if (i >= 0) Select(mimeTypesChoice, i);
}

void Parlando::newContribution_Action() {
  auto& L = pl_Lists();
  showsContribution_ = false;
  sendContribution->setText("Send");
  SetEditable(true);
  Select(parentChoice, 0);
  // Only moves the choice to its first entry; that contribution is not loaded, so the form stays
  // empty for the new one.
  if (!L.contributions.empty()) Select(contributionChoice, 0);
  if (!L.references.empty()) Select(refersChoice, 0);
  ClearList(refersList);
  contributionAnnotation->clear();
  ClearList(partsList);
  Select(mimeTypesChoice, 0);
  partName->clear();
  // Empties the working list only; the shown contribution still holds its records in its own list.
  L.references.clear();
  L.parts = std::make_shared<PartList>();  // the shown contribution keeps its own parts
}

void Parlando::sendContribution_Action() {
  auto& L = pl_Lists();
  // Each early return below has to restore the cursor, or the window would keep showing the wait
  // sign.
  setCursor(Qt::WaitCursor);
  int mpos = meetingChoice->currentIndex();
  if (mpos < 0 || size_t(mpos) >= L.meetings.size()) {
    unsetCursor();
    return;
  }
  int meetId = pl_Int(pl_At(L.meetings[size_t(mpos)], M_MID));
  std::string name = S(newContribution->text());
  // A text in the new name entry decides for a new contribution; an empty one means an update of
  // the contribution selected in the choice.
  bool isNew = !name.empty();
  int contId = 0;
  if (!isNew) {
    int cpos = contributionChoice->currentIndex();
    if (cpos < 0 || size_t(cpos) >= L.contributions.size()) {
      unsetCursor();
      return;
    }
    contId = pl_Int(L.contributions[size_t(cpos)]->at(C_CID));
    name = S(contributionChoice->currentText());
  }
  int p = parentChoice->currentIndex();
  int parentId = 1;
  // Entry 0 is blank and leaves the parent at 1; entry 3 stands for contributions[2].
  if (p > 0 && size_t(p - 1) < L.contributions.size()) parentId = pl_Int(L.contributions[size_t(p - 1)]->at(C_CID));
  std::vector<int> added, removed;
  // Only marked references are passed on; unmarked ones are left out as unchanged. The removed
  // ones go along with an update only.
  for (auto& r : L.references) {
    if (r->act == C_NEW) added.push_back(r->key);
    if (r->act == C_DEL) removed.push_back(r->key);
  }
  std::string annot = S(contributionAnnotation->toPlainText());
  std::string refusal = Client::contributionRefusal(name, isNew);
  if (!refusal.empty()) {  // nothing is sent; the form keeps what the user wrote
    unsetCursor();
    Warning w(this, true, Q(refusal), kLatin1Only);
    w.show();
    return;
  }
  if (isNew) {
    Client::newContribution(name, meetId, parentId, added, annot);
  } else {
    Client::updateContribution(contId, name, meetId, parentId, added, removed, annot);
  }
  unsetCursor();
}

void Parlando::refersChoice_ItemStateChanged(int pos) {
  auto& L = pl_Lists();
  if (pos < 0 || size_t(pos) >= L.contributions.size()) return;
  QString text = refersChoice->itemText(pos);
  int key = pl_Int(L.contributions[size_t(pos)]->at(C_CID));
  // Picking a contribution whose key is already in the list adds nothing.
  for (auto& r : L.references)
    if (r->key == key) return;
  auto r = std::make_shared<RefRecord>();
  r->key = key;
  r->act = C_NEW;
  // The record goes into the working list only, not into the contribution's own. It is appended
  // just as its row is, so RefOfRow finds it by counting.
  L.references.push_back(r);
  refersList->addItem(text);
}

void Parlando::refersList_KeyPress(int key) {
  if (key != Qt::Key_Delete) return;
  int r = refersList->currentRow();
  // The record is looked up while its row still exists, since afterwards the same number would
  // mean the next reference.
  RefPtr ref = RefOfRow(r);
  if (!ref) return;
  // Marked and not erased, because sendContribution_Action collects the removed keys from these
  // marks.
  ref->act = C_DEL;
  QSignalBlocker b(refersList);
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete refersList->takeItem(r);
}

void Parlando::addFileDialog_Action() {
  QString path;
  // When chooseFile is set it supplies the path in place of the file dialog; an empty path means
  // nothing was chosen.
  if (chooseFile) {
    path = chooseFile();
  } else if (contentsFileDialog->exec() == QDialog::Accepted && !contentsFileDialog->selectedFiles().isEmpty()) {
    path = contentsFileDialog->selectedFiles().front();
  }
  if (path.isEmpty()) return;
  // The part starts with the first type in the choice, whatever the file's extension; the user
  // changes it through mimeTypesChoice_ItemStateChanged.
  Select(mimeTypesChoice, 0);
  std::string type = S(mimeTypesChoice->currentText());
  std::string full = S(path);
  // "/tmp/a.gif" gives "a.gif". Without a slash rfind returns npos, and adding 1 wraps to 0, so
  // the whole text is kept.
  std::string fileName = full.substr(full.rfind('/') + 1);
  std::string name, ext;
  if (!pl_SplitFileName(fileName, &name, &ext)) {
    setStatus("The file " + fileName + " has no name and extension to send it by");
    return;
  }
  auto p = std::make_shared<PartRecord>();
  std::string ctype, sub;
  splitMimeType(type, &ctype, &sub);
  // The order of the values is fixed, as at() and set() reach them by position;
  // addClipboardOnEventThread fills them in the same order.
  p->values = {"0", "0", ctype, sub, full, "", name, ext};
  p->act = C_NEW;
  AddPartRow(*p);
  partName->setText(Q(name));
  SelectRow(partsList, partsList->count() - 1);
  // The row was added and selected before its part is listed. That works because SelectRow raises
  // no event, so no handler looks for the part too early.
  pl_Lists().parts->push_back(p);
}

void Parlando::addClipboard_Action(const std::string& cfile, const std::string& ext, int flag,
                                   const std::string& file) {
  // The work is queued for the window's thread, where widgets may be touched. All arguments are
  // captured as copies, since the caller may have returned by then.
  QMetaObject::invokeMethod(
      this, [this, cfile, ext, flag, file] { addClipboardOnEventThread(cfile, ext, flag, file); },
      Qt::QueuedConnection);
}

void Parlando::addClipboardOnEventThread(const std::string& cfile, const std::string& ext, int flag,
                                         const std::string& file) {
  clipboardThread = std::this_thread::get_id();
  // Flag 1 stands for text/plain and 2 for image/gif; other flags and an empty name are ignored.
  if (cfile.empty() || (flag != 1 && flag != 2)) return;
  std::string type = flag == 1 ? "text/plain" : "image/gif";
  auto p = std::make_shared<PartRecord>();
  p->values = {"0", "0", flag == 1 ? "text" : "image", flag == 1 ? "plain" : "gif", file, "", cfile, ext};
  p->act = C_NEW;
  AddPartRow(*p);
  partName->setText(Q(cfile));
  SelectRow(partsList, partsList->count() - 1);
  SelectType(type);
  pl_Lists().parts->push_back(p);
}

void Parlando::partsList_ItemStateChanged(int row) {
  // Row -1, reported when nothing is current, finds no part and leaves the name and type as they
  // are.
  PartPtr p = PartOfRow(row);
  if (!p) return;
  partName->setText(Q(p->at(PA_FILE)));
  SelectType(p->typeText());
}

void Parlando::partName_Action() {
  int r = partsList->currentRow();
  PartPtr p = PartOfRow(r);
  if (!p) return;
  std::string name = S(partName->text());
  // A name of blanks alone is refused, but an accepted one is stored as typed, without trimming.
  if (pl_Trim(name).empty()) {
    setStatus("A part needs a name");
    return;
  }
  {
    QSignalBlocker b(partsList);
    partsList->item(r)->setText(Q(pl_PartsRow(name, p->typeText())));
  }
  SelectRow(partsList, r);
  p->set(PA_FILE, name);
  // A part not yet sent stays new, since the server has nothing to update; other parts are marked
  // as changed.
  if (p->act != C_NEW) p->act = C_UPP;
}

void Parlando::mimeTypesChoice_ItemStateChanged(int pos) {
  if (pl_Lists().parts->empty()) return;
  int r = partsList->currentRow();
  PartPtr p = PartOfRow(r);
  if (!p || pos < 0) return;
  std::string type = S(mimeTypesChoice->itemText(pos));
  std::string ctype, sub;
  // "image/gif" is split into "image" and "gif", which are stored as two fields.
  splitMimeType(type, &ctype, &sub);
  p->set(PA_CTYPE, ctype);
  p->set(PA_CST, sub);
  if (p->act != C_NEW) p->act = C_UPP;
  QSignalBlocker b(partsList);
  // Built after both fields are set, so the row shows the new type.
  partsList->item(r)->setText(Q(pl_PartsRow(p->at(PA_FILE), p->typeText())));
}

void Parlando::partsList_KeyPress(int key) {
  if (key != Qt::Key_Delete) return;
  int r = partsList->currentRow();
  PartPtr p = PartOfRow(r);
  if (!p) return;
  // The part keeps its place in the list with this mark, and PartOfRow skips it, so the remaining
  // rows still lead to the right parts.
  p->act = C_DEL;
  QSignalBlocker b(partsList);
  delete partsList->takeItem(r);
}

}  // namespace vtr::parlando
