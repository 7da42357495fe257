// pl_dialogs.cpp - login, meeting form, meeting description and warning dialogs.
#include "meeting/parlando/pl_dialogs.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFont>
#include <QPalette>

#include "meeting/parlando/parlando.h"
#include "meeting/parlando/pl_client.h"
#include "meeting/parlando/pl_settings.h"
#include "meeting/widgets/meeting_dialogs.h"

namespace vtr::parlando {
namespace {

// Builds dialogs at fixed pixel positions and turns their button clicks into server requests. The
// login and meeting forms first store their texts in class-wide settings (IniFile, User, Meeting),
// then have them checked by Client::latin1Refusal, and send them only if nothing was refused. The
// integer code that comes back picks the status message and decides whether the dialog closes.
// Login leaves its outcome in a static flag, and the open meeting form is reachable through a
// static pointer. A form meant to change an existing meeting needs meeting_Update before OK,
// because that sets the mode, key and position the request uses.
QString ToQ(const std::string& s) { return QString::fromStdString(s); }
std::string ToStd(const QString& s) { return s.toStdString(); }

// Works on a copy of the palette and sets it back, since a widget's own palette is read-only. The
// Window colour shows only because autoFillBackground is switched on.
void GreyOut(QWidget* w) {
  QPalette p = w->palette();
  p.setColor(QPalette::Button, QColor(192, 192, 192));
  p.setColor(QPalette::Window, QColor(192, 192, 192));
  w->setAutoFillBackground(true);
  w->setPalette(p);
}

QLabel* Label(QWidget* parent, const char* text, int x, int y, int w, int h) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, h);
  return l;
}

QPushButton* Button(QWidget* parent, const char* text, int x, int y, int w, int h) {
  auto* b = new QPushButton(text, parent);
  b->setGeometry(x, y, w, h);
  // Push buttons inside a QDialog are auto-default unless told otherwise; without this, Enter in a
  // line edit would click one of them and submit or cancel the form.
  b->setAutoDefault(false);
  GreyOut(b);
  return b;
}

void WaitCursor(bool on) {
  // The main window can be absent, in which case there is no cursor to change.
  if (!Parlando::f) return;
  if (on) {
    Parlando::f->setCursor(Qt::WaitCursor);
  } else {
    Parlando::f->unsetCursor();
  }
}

}  // namespace

void pl_Centre(QWidget* dialog, QWidget* parent) {
  // Needs the dialog's final size, which the constructors fix with setFixedSize before show()
  // runs. Without a parent the position is left as it is.
  if (parent) dialog->move(mw_CentredPosition(parent->geometry(), dialog->size()));
}

Warning::Warning(QWidget* parent, bool modal, const QString& message1, const QString& message2)
    : QDialog(parent) {
  setModal(modal);
  setWindowTitle("Warning");
  setFixedSize(301, 146);
  QFont dialog("Dialog", 12, QFont::Normal);
  messageText = new QLabel(message1, this);
  messageText->setGeometry(12, 24, 276, 24);
  messageText->setAlignment(Qt::AlignCenter);
  messageText->setFont(dialog);
  messageText2 = new QLabel(message2, this);
  messageText2->setGeometry(12, 48, 276, 24);
  messageText2->setAlignment(Qt::AlignCenter);
  messageText2->setFont(dialog);
  okButton = new QPushButton("OK", this);
  okButton->setGeometry(120, 108, 66, 27);
  connect(okButton, &QPushButton::clicked, this, [this] { accept(); });
}

// Hides QWidget's non-virtual show(), so it takes effect only when called through a Warning. A
// modal warning blocks in exec() until closed, which is why callers here can keep it on the stack;
// a modeless one returns 0 at once and must outlive the call.
int Warning::show() {
  pl_Centre(this, parentWidget());
  fComponentsAdjusted = true;
  if (isModal()) return exec();
  QDialog::show();
  return 0;
}

// Starts true; a login answered with 4 or 6 sets it true again, and cancelling sets it false. A
// failed attempt leaves it as it was.
bool LoginDialog::status = true;

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent), par(parent) {
  setModal(true);
  setWindowTitle("Login");
  setFixedSize(339, 253);
  Label(this, "Host Name", 24, 48, 84, 24);
  // The fields start from the current settings, so client.ini has to be read before the dialog is
  // built for its values to be proposed.
  hostName = new QLineEdit(ToQ(IniFile::host), this);
  hostName->setGeometry(120, 48, 192, 26);
  Label(this, "Port", 24, 84, 84, 24);
  port = new QLineEdit(QString::number(IniFile::port), this);
  port->setGeometry(120, 84, 192, 26);
  Label(this, "User Name", 24, 120, 84, 24);
  userName = new QLineEdit(ToQ(User::getUser()), this);
  userName->setGeometry(120, 120, 192, 26);
  Label(this, "Password", 24, 156, 84, 24);
  password = new QLineEdit(this);
  password->setGeometry(120, 156, 192, 26);
  password->setEchoMode(QLineEdit::Password);
  // 42 is the character code of the asterisk, shown in place of each typed character.
  password->setStyleSheet("lineedit-password-character: 42");
  okButton = Button(this, "OK", 48, 204, 121, 24);
  cancelButton = Button(this, "Cancel", 180, 204, 121, 24);
  connect(okButton, &QPushButton::clicked, this, [this] { okButton_Action(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButton_Action(); });
}

int LoginDialog::show() {
  pl_Centre(this, par);
  fComponentsAdjusted = true;
  return exec();
}

// Stores the typed values before any check, so they stay in the settings even if the attempt
// fails. Only codes 4 and 6 end the dialog; after a refusal, a failed connect or a wrong password
// it stays open for another try.
void LoginDialog::okButton_Action() {
  IniFile::host = ToStd(hostName->text());
  IniFile::port = IniFile::parsePort(ToStd(port->text()));
  User::setUser(ToStd(userName->text()));
  User::setPwd(ToStd(password->text()));
  // Checked before connecting, so a refused name or password causes no network traffic.
  std::string refusal = Client::latin1Refusal({{"The user name", User::getUser()}, {"The password", User::getPwd()}});
  if (!refusal.empty()) {
    Warning w(par, true, ToQ(refusal), kLatin1Only);
    w.show();
    return;
  }
  const std::string& host = IniFile::host;
  // 0 matches none of the cases below, so a failed connect ends in the default branch.
  int code = 0;
  if (Client::connectToServer(host, IniFile::port)) {
    Msg::setMsg("Connected to server " + host);
    code = Client::login(User::getUser(), User::getPwd());
  } else {
    Warning w(par, true, "Could not connect to server ", ToQ(host));
    w.show();
    if (par) par->unsetCursor();
  }
  const std::string& name = User::getUser();
  switch (code) {
    case 4:
      Msg::setMsg("New User " + name + " created");
      status = true;
      done(QDialog::Accepted);
      break;
    case 5: {
      Warning w(par, true, ToQ("Password from user " + name), "not correct");
      w.show();
      break;
    }
    case 6:
      Msg::setMsg("User " + name + " logged in");
      status = true;
      done(QDialog::Accepted);
      break;
    default:
      Msg::setMsg("Error code not catched");
      break;
  }
}

void LoginDialog::cancelButton_Action() {
  status = false;
  // Ends with done() rather than reject(), because reject() is overridden to call this method and
  // would recurse.
  done(QDialog::Rejected);
}

void LoginDialog::reject() { cancelButton_Action(); }

void LoginDialog::closeEvent(QCloseEvent* event) {
  // The test keeps a close that follows a successful login from turning its status back to false.
  if (result() != QDialog::Accepted) status = false;
  QDialog::closeEvent(event);
}

QString NewMeetingDialog::NextHour(const QDateTime& now) {
  // The hour is added before the minutes are cut, so the date rolls over too: 2026-12-31 23:40
  // becomes 00:40 the next day, then 2027-01-01 00:00. Exactly 15:00 gives 16:00.
  QDateTime next = now.addSecs(3600);
  next.setTime(QTime(next.time().hour(), 0));
  return next.toString("yyyy-MM-dd HH:mm");
}

NewMeetingDialog::DateTextField::DateTextField(QWidget* parent) : QLineEdit(parent) {
  setInputMask("9999-99-99 99:99");
  setText(NextHour(QDateTime::currentDateTime()));
}

NewMeetingDialog* NewMeetingDialog::current = nullptr;

NewMeetingDialog::NewMeetingDialog(QWidget* parent, const QString& title) : QDialog(parent), par(parent) {
  setModal(false);
  // Closing deletes the form, so it must be created with new and not be used after it has been
  // closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setFixedSize(337, 373);
  Label(this, "Meeting Name", 24, 30, 84, 24);
  meeting = new QLineEdit(this);
  meeting->setGeometry(120, 30, 192, 26);
  Label(this, "Location", 24, 72, 84, 24);
  location = new QLineEdit(this);
  location->setGeometry(120, 72, 192, 26);
  Label(this, "Start Date", 24, 108, 84, 24);
  start = new DateTextField(this);
  start->setGeometry(120, 108, 192, 26);
  Label(this, "End Date", 24, 144, 84, 24);
  end = new DateTextField(this);
  end->setGeometry(120, 144, 192, 26);
  Label(this, "Description", 24, 180, 84, 24);
  description = new QTextEdit(this);
  description->setGeometry(120, 180, 192, 107);
  okButton = Button(this, "OK", 48, 324, 121, 24);
  cancelButton = Button(this, "Cancel", 180, 324, 121, 24);
  connect(okButton, &QPushButton::clicked, this, [this] { okButton_Action(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButton_Action(); });
  current = this;
}

NewMeetingDialog::~NewMeetingDialog() {
  // A later form takes over the pointer; the test keeps an older one from clearing it when
  // destroyed.
  if (current == this) current = nullptr;
}

void NewMeetingDialog::show() {
  pl_Centre(this, par);
  fComponentsAdjusted = true;
  QDialog::show();
}

// Switches the form from creating to updating. The key and position are not shown, only handed on
// to Client::updateMeeting when OK is clicked.
void NewMeetingDialog::meeting_Update(const Row& curr, int mKey, int mPos) {
  flag = M_UPD;
  key = mKey;
  pos = mPos;
  meeting->setText(ToQ(pl_At(curr, ClientConst::M_NAME)));
  location->setText(ToQ(pl_At(curr, ClientConst::M_LOC)));
  // Cuts the text to the 16 characters of the input mask: "2026-12-18 15:00:00" becomes
  // "2026-12-18 15:00". A shorter or missing value passes through without an exception.
  start->setText(ToQ(pl_At(curr, ClientConst::M_START).substr(0, 16)));
  end->setText(ToQ(pl_At(curr, ClientConst::M_END).substr(0, 16)));
  description->setPlainText(ToQ(pl_At(curr, ClientConst::M_DESC)));
}

void NewMeetingDialog::okButton_Action() {
  Meeting::setMeeting(ToStd(meeting->text()), ToStd(location->text()), ToStd(start->text()), ToStd(end->text()),
                      ToStd(description->toPlainText()));
  // Trimming serves this test only; a name with blanks around it is stored and sent with them.
  if (pl_Trim(Meeting::getMeeting()).empty()) {
    Warning w(par, true, "You have to enter a meeting name !", "");
    w.show();
    meeting->setFocus();
    WaitCursor(false);
    return;
  }
  std::string refusal = Client::latin1Refusal(
      {{"The meeting's name", Meeting::getMeeting()}, {"The location", Meeting::getLocation()},
       {"The begin", Meeting::getStart()}, {"The end", Meeting::getEnd()}});
  if (!refusal.empty()) {  // the form stays open for the text to be mended
    Warning w(par, true, ToQ(refusal), kLatin1Only);
    w.show();
    WaitCursor(false);
    return;
  }
  // Every path after this point must switch the wait cursor off again, including the early return
  // for code 7.
  WaitCursor(true);
  // The flag alone chooses the request; key and pos matter only for an update.
  int result = flag == M_NEW
                   ? Client::newMeeting(Meeting::getMeeting(), Meeting::getLocation(), Meeting::getStart(),
                                        Meeting::getEnd(), Meeting::getDesc())
                   : Client::updateMeeting(key, pos, Meeting::getMeeting(), Meeting::getLocation(),
                                           Meeting::getStart(), Meeting::getEnd(), Meeting::getDesc());
  const std::string& name = Meeting::getMeeting();
  // Only code 7 closes the form. After 8, 9 or another code it stays open with its texts.
  switch (result) {
    case 7:
      Msg::setMsg("New Meeting " + name + " created");
      WaitCursor(false);
      close();
      return;
    case 8:
      Msg::setMsg("Meeting " + name + " could not have been created");
      break;
    case 9:
      Msg::setMsg("Meeting " + name + " successfully updated");
      break;
    default:
      break;
  }
  WaitCursor(false);
}

void NewMeetingDialog::cancelButton_Action() {
  Msg::setMsg("Action canceled");
  close();
}

MeetingDescDialog::MeetingDescDialog(QWidget* parent) : QDialog(parent) {
  setModal(false);
  // As with the meeting form, closing deletes the dialog, so it must live on the heap.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Meeting Description");
  setFixedSize(339, 253);
  meetingDescField = new QTextEdit(this);
  meetingDescField->setGeometry(24, 24, 286, 168);
  okButton = Button(this, "OK", 108, 204, 121, 24);
  connect(okButton, &QPushButton::clicked, this, [this] { close(); });
}

void MeetingDescDialog::show() {
  pl_Centre(this, parentWidget());
  fComponentsAdjusted = true;
  QDialog::show();
  // Fetched anew on each show, replacing what the field held. Without a main window the field is
  // left unchanged.
  if (Parlando::f) meetingDescField->setPlainText(ToQ(Parlando::f->getMeetingDesc()));
}

}  // namespace vtr::parlando
