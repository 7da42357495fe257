// parlando_test.cpp - the meeting client's window and dialogs on Qt's offscreen platform:
// the whole run of a user against the real server in this process (login, a new meeting, a
// contribution with a part and a reference, its change with a clipboard hand-over through
// the real listener, its deletion, all read back from the store); the login table against a
// scripted server; the dialogs' rules; the control table; selections made in code; edit
// rights; the parts and references lists; and one screenshot of the window under Xvfb.
#include "meeting/parlando/parlando.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "meeting/convocat/cv_testing.h"
#include "meeting/parlando/pl_dialogs.h"
#include "meeting/parlando/pl_settings.h"
#include "meeting/parlando/pl_testing.h"
#include "meeting/widgets/app_testing.h"
#include "meeting/widgets/child_run_testing.h"
#include "meeting/widgets/meeting_dialogs.h"

namespace vtr::parlando {
namespace {

constexpr int kDialogWaitMs = 100;
constexpr int kWaitMs = 10000;
constexpr int kChildWaitSeconds = 90;

QApplication* App() {
  return mt_TestApp("parlando_test", "VTR_PARLANDO_SHOT");
}

// Runs act on the modal dialog of type D that opens next (polled from the event loop).
template <typename D>
void OnNextDialog(std::function<void(D*)> act, bool* seen = nullptr) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, act, seen, tries] {
    auto* d = dynamic_cast<D*>(QApplication::activeModalWidget());
    if (!d && ++*tries < kWaitMs / kDialogWaitMs) return;
    timer->stop();
    timer->deleteLater();
    if (seen) *seen = d != nullptr;
    if (d) act(d);
  });
  timer->start(kDialogWaitMs);
}

// Closes every Warning that opens while it lives, keeping their texts.
struct WarningCloser {
  WarningCloser() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* w = dynamic_cast<Warning*>(QApplication::activeModalWidget())) {
        texts.push_back(w->messageText->text() + "|" + w->messageText2->text());
        w->okButton->click();
      }
    });
    timer.start(20);
  }
  QTimer timer;
  QStringList texts;
};

std::string ClientIni(const std::string& dir, int port, const std::string& user = "ann") {
  std::string ini = dir + "/client.ini";
  cvt_WriteFile(ini, "host 127.0.0.1\nport " + std::to_string(port) + "\nuser " + user + "\npath " + dir + "\n");
  return ini;
}

// Logs in through the login dialog that start() shows.
bool StartAndLogin(const std::string& ini, const std::string& password, int listenPort = 0) {
  OnNextDialog<LoginDialog>([password](LoginDialog* d) {
    d->password->setText(QString::fromStdString(password));
    d->okButton->click();
  });
  return Parlando::start(ini, listenPort);
}

int Notify(int port, const char* word) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc == 0) rc = ::send(fd, word, 3, MSG_NOSIGNAL) == 3 ? 0 : -1;
  ::shutdown(fd, SHUT_WR);  // then wait for the listener's close, as the tool does
  char c;
  while (rc == 0 && ::recv(fd, &c, 1, 0) > 0) {
  }
  ::close(fd);
  return rc;
}

// The user picks entry i of a choice: the selection moves, then the choice's event.
void Pick(QComboBox* choice, int i) {
  choice->setCurrentIndex(i);
  emit choice->activated(i);
}

// The user clicks a row of a list.
void ClickRow(QListWidget* list, int row) {
  QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

class ParlandoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    Client::reset();
    pl_Lists().Clear();
    dir_ = cvt_TempDir();
    IniFile::host.clear();
    IniFile::port = 0;
    User::setUser("");
    User::setPath("");
  }
  void TearDown() override {
    Parlando::cServer.reset();
    delete Parlando::f;
    Parlando::f = nullptr;
    Client::reset();
    pl_Lists().Clear();
    cvt_RemoveTree(dir_);
  }
  Parlando* W() { return Parlando::f; }
  std::string dir_;
};

// The user's whole road against the real server.
TEST_F(ParlandoTest, MeetingContributionPartsReferencesThroughTheWindow) {
  cvt_Server srv;
  std::string why;
  ASSERT_TRUE(srv.Start(&why)) << why;
  ASSERT_TRUE(StartAndLogin(ClientIni(dir_, srv.server->port()), "secret"));
  Parlando* w = W();
  std::vector<int> exits;
  w->exitProcess = [&exits](int code) { exits.push_back(code); };
  EXPECT_EQ(w->statusBar->text(), "New User ann created");
  ASSERT_EQ(w->meetingChoice->count(), 1);
  EXPECT_EQ(w->meetingChoice->itemText(0), "");  // "none" is listed empty
  ASSERT_EQ(w->mimeTypesChoice->count(), 2);
  ASSERT_TRUE(Parlando::cServer && Parlando::cServer->running());

  // A new meeting through the form, which proposes the next full hour.
  const QString earliest = NewMeetingDialog::NextHour(QDateTime::currentDateTime());
  w->miNewMeeting->trigger();
  NewMeetingDialog* form = NewMeetingDialog::openForm();
  ASSERT_NE(form, nullptr);
  const QString proposed = form->start->text();
  EXPECT_TRUE(proposed == earliest ||
              proposed == NewMeetingDialog::NextHour(QDateTime::currentDateTime()))
      << proposed.toStdString();
  EXPECT_FALSE(form->isModal());
  w->miNewMeeting->trigger();  // one form at a time
  EXPECT_EQ(NewMeetingDialog::openForm(), form);
  QTest::keyClicks(form->meeting, "Design review");
  QTest::keyClicks(form->location, "Room 4");
  form->description->setPlainText("what we build next");
  form->okButton->click();
  QTest::qWait(20);
  EXPECT_EQ(NewMeetingDialog::openForm(), nullptr);
  EXPECT_EQ(w->statusBar->text(), "New Meeting Design review created");
  ASSERT_EQ(w->meetingChoice->count(), 2);
  EXPECT_EQ(w->meetingChoice->currentIndex(), 1);
  EXPECT_EQ(w->meetingOwnerT->text(), "Owner");
  EXPECT_EQ(w->meetingOwner->text(), "ann");
  EXPECT_EQ(w->meetingLocation->text(), "Room 4");
  EXPECT_EQ(w->meetingStart->text(), proposed);
  EXPECT_TRUE(w->meetingDesc->isEnabled());
  std::string mid = pl_At(pl_Lists().meetings[1], ClientConst::M_MID);
  EXPECT_EQ(srv.Query("SELECT meeting_description FROM meeting WHERE meeting_id = " + mid + ";"),
            "what we build next");

  // Contribution A: a text only.
  QTest::keyClicks(w->newContribution, "Agenda");
  QTest::keyClick(w->newContribution, Qt::Key_Return);
  EXPECT_EQ(w->sendContribution->text(), "Send");
  w->contributionAnnotation->setPlainText("points to discuss");
  QTest::mouseClick(w->sendContribution, Qt::LeftButton);
  ASSERT_EQ(w->contributionChoice->count(), 1);
  EXPECT_EQ(w->contributor->text(), "ann");
  EXPECT_EQ(w->parentChoice->count(), 2);
  EXPECT_EQ(w->parentChoice->currentIndex(), 0);

  // Contribution B: under A, a reference to A, a file part.
  std::string report = dir_ + "/report.txt";
  cvt_WriteFile(report, "the report's text");
  QTest::keyClicks(w->newContribution, "Minutes");
  QTest::keyClick(w->newContribution, Qt::Key_Return);
  w->contributionAnnotation->setPlainText("what was said");
  w->parentChoice->setCurrentIndex(1);
  Pick(w->refersChoice, 0);  // the user picks A
  Pick(w->refersChoice, 0);  // twice: one reference
  EXPECT_EQ(w->refersList->count(), 1);
  w->chooseFile = [report] { return QString::fromStdString(report); };
  QTest::mouseClick(w->addFileDialog, Qt::LeftButton);
  ASSERT_EQ(w->partsList->count(), 1);
  EXPECT_EQ(w->partsList->item(0)->text().toStdString(), pl_PartsRow("report", "text/plain"));
  EXPECT_EQ(w->partName->text(), "report");
  QTest::mouseClick(w->sendContribution, Qt::LeftButton);
  ASSERT_EQ(w->contributionChoice->count(), 2);
  EXPECT_EQ(w->contributionChoice->currentIndex(), 1);
  EXPECT_EQ(w->parentChoice->currentIndex(), 1);  // A
  ASSERT_EQ(w->refersList->count(), 1);
  EXPECT_EQ(w->refersList->item(0)->text(), "Agenda");
  ASSERT_EQ(w->partsList->count(), 1);
  std::string a = pl_Lists().contributions[0]->at(ClientConst::C_CID);
  std::string b = pl_Lists().contributions[1]->at(ClientConst::C_CID);
  EXPECT_EQ(srv.Query("SELECT parent || '|' || annotation FROM contribution WHERE contribution_id = " + b + ";"),
            a + "|what was said");
  EXPECT_EQ(srv.Query("SELECT refers_to FROM reference WHERE is_referred_by = " + b + ";"), a);
  std::string stored = srv.Query("SELECT storage_path FROM contribution_part WHERE contribution_id = " + b + ";");
  EXPECT_EQ(cvt_ReadFile(stored), "the report's text");

  // A name typed while B is shown starts a new contribution, empty: not B's annotation,
  // reference or part; B keeps them.
  QTest::keyClicks(w->newContribution, "Notes");
  EXPECT_EQ(w->sendContribution->text(), "Send");
  EXPECT_EQ(w->contributionAnnotation->toPlainText(), "");
  EXPECT_EQ(w->refersList->count(), 0);
  EXPECT_EQ(w->partsList->count(), 0);
  w->newContribution->clear();

  // B changed: the user selects it, rewrites the text, deletes the file part, and a text
  // comes over from the clipboard tool.
  Pick(w->contributionChoice, 1);
  EXPECT_EQ(w->sendContribution->text(), "Update");
  EXPECT_TRUE(w->contributionAnnotation->isEnabled());
  w->contributionAnnotation->setPlainText("what was said, corrected");
  ClickRow(w->partsList, 0);
  QTest::keyClick(w->partsList, Qt::Key_Delete);
  EXPECT_EQ(w->partsList->count(), 0);
  cvt_WriteFile(dir_ + "/file.txt", "from the clipboard");
  ASSERT_EQ(Notify(Parlando::cServer->port(), "txt"), 0);
  QTRY_COMPARE_WITH_TIMEOUT(w->partsList->count(), 1, kWaitMs);
  EXPECT_EQ(w->clipboardThread, std::this_thread::get_id());  // on the event thread
  EXPECT_EQ(w->partName->text(), "file");
  EXPECT_EQ(w->mimeTypesChoice->currentText(), "text/plain");
  cvt_WriteFile(dir_ + "/file.txt", "overwritten after the hand-over");
  QTest::mouseClick(w->sendContribution, Qt::LeftButton);
  EXPECT_EQ(srv.Query("SELECT annotation FROM contribution WHERE contribution_id = " + b + ";"),
            "what was said, corrected");
  EXPECT_EQ(srv.Query("SELECT file_name || '.' || file_ext FROM contribution_part WHERE contribution_id = " + b + ";"),
            "file.txt");
  stored = srv.Query("SELECT storage_path FROM contribution_part WHERE contribution_id = " + b + ";");
  EXPECT_EQ(cvt_ReadFile(stored), "from the clipboard");
  ASSERT_EQ(w->partsList->count(), 1);
  EXPECT_EQ(w->partsList->item(0)->text().toStdString(), pl_PartsRow("file", "text/plain"));

  // Deleting B, then A: the store loses both; the parent choice keeps its empty entry.
  w->contributionChoice->setCurrentIndex(1);
  QTest::keyClick(w->contributionChoice, Qt::Key_Delete);
  EXPECT_EQ(srv.Query("SELECT count(*) FROM contribution WHERE contribution_id = " + b + ";"), "0");
  ASSERT_EQ(w->contributionChoice->count(), 1);
  EXPECT_EQ(w->parentChoice->count(), 2);
  EXPECT_EQ(w->refersChoice->count(), 1);
  EXPECT_EQ(pl_Lists().map.size(), 1u);
  EXPECT_EQ(pl_Lists().map.at(pl_Int(a)), 0);
  QTest::keyClick(w->contributionChoice, Qt::Key_Delete);
  EXPECT_EQ(w->contributionChoice->count(), 0);
  EXPECT_EQ(w->parentChoice->count(), 1);
  EXPECT_EQ(w->refersList->count(), 0);
  EXPECT_EQ(w->partsList->count(), 0);
  EXPECT_EQ(srv.Query("SELECT count(*) FROM contribution WHERE meeting_id = " + mid + ";"), "0");

  // The description dialog shows the selected meeting's text.
  w->meetingDesc->click();
  std::vector<MeetingDescDialog*> descs;
  for (auto* d : w->findChildren<QDialog*>())
    if (auto* m = dynamic_cast<MeetingDescDialog*>(d)) descs.push_back(m);
  ASSERT_EQ(descs.size(), 1u);
  EXPECT_EQ(descs[0]->meetingDescField->toPlainText(), "what we build next");
  descs[0]->okButton->click();

  // The title bar ends the program with 0 and stops the listener.
  w->close();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0], 0);
  EXPECT_FALSE(Parlando::cServer->running());
  EXPECT_EQ(Client::reconnects(), 0);
}

TEST_F(ParlandoTest, LoginTable) {
  int next = 0;
  const char* codes[] = {"5", "9", "6"};
  plt_FakeServer fake([&next, &codes](int, const std::string& u) {
    if (u.rfind("PWD ", 0) == 0) return std::string(codes[next++ % 3]) + "\r\n";
    return plt_FakeServer::Usual(u);
  });
  Parlando::f = new Parlando();
  Client::setWindow(W());
  IniFile::host = "127.0.0.1";
  IniFile::port = fake.port();
  User::setUser("bob");
  LoginDialog::setReturn(true);
  LoginDialog d(W());
  EXPECT_EQ(d.hostName->text(), "127.0.0.1");
  EXPECT_EQ(d.port->text(), QString::number(fake.port()));
  EXPECT_EQ(d.password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.size(), QSize(339, 253));
  EXPECT_EQ(d.okButton->geometry(), QRect(48, 204, 121, 24));
  d.QDialog::show();
  WarningCloser warnings;
  d.password->setText("pw");
  d.okButton->click();  // 5: a warning, the dialog stays
  EXPECT_EQ(warnings.texts, QStringList{"Password from user bob|not correct"});
  EXPECT_TRUE(d.isVisible());
  d.okButton->click();  // 9: not a code of the table
  EXPECT_EQ(W()->statusBar->text(), "Error code not catched");
  EXPECT_TRUE(d.isVisible());
  d.port->setText("abc");  // no port: a connect warning, no login
  d.okButton->click();
  EXPECT_EQ(warnings.texts.size(), 2);
  EXPECT_EQ(warnings.texts.back(), "Could not connect to server |127.0.0.1");
  EXPECT_EQ(W()->statusBar->text(), "Error code not catched");
  EXPECT_EQ(fake.Connections(), 2);  // the failed attempt used no older connection
  d.port->setText(QString::number(fake.port()));
  d.okButton->click();  // 6
  EXPECT_EQ(W()->statusBar->text(), "User bob logged in");
  EXPECT_FALSE(d.isVisible());
  EXPECT_TRUE(LoginDialog::getReturn());

  // Cancel and the title bar both end with getReturn false.
  for (bool titleBar : {false, true}) {
    LoginDialog::setReturn(true);
    LoginDialog e(W());
    e.QDialog::show();
    if (titleBar) {
      e.close();
    } else {
      e.cancelButton->click();
    }
    EXPECT_FALSE(LoginDialog::getReturn());
  }
}

TEST_F(ParlandoTest, CancelledLoginStartsNoListener) {
  OnNextDialog<LoginDialog>([](LoginDialog* d) { d->close(); });
  EXPECT_FALSE(Parlando::start(ClientIni(dir_, 1), kClipboardPort));
  EXPECT_EQ(Parlando::cServer, nullptr);
}

TEST_F(ParlandoTest, MeetingFormRules) {
  Parlando::f = new Parlando();
  Client::setWindow(W());
  const QString earliest = NewMeetingDialog::NextHour(QDateTime::currentDateTime());
  NewMeetingDialog form(W(), "New Meeting");
  EXPECT_EQ(form.size(), QSize(337, 373));
  EXPECT_TRUE(form.start->text() == earliest ||
              form.start->text() == NewMeetingDialog::NextHour(QDateTime::currentDateTime()));
  // The next full hour, into the next day after 23:00.
  const struct {
    const char* now;
    const char* proposed;
  } hours[] = {{"2026-12-18 14:20", "2026-12-18 15:00"},
               {"2026-12-18 10:00", "2026-12-18 11:00"},
               {"2026-12-31 23:30", "2027-01-01 00:00"}};
  for (const auto& h : hours)
    EXPECT_EQ(NewMeetingDialog::NextHour(QDateTime::fromString(h.now, "yyyy-MM-dd HH:mm")),
              h.proposed);
  form.start->clear();
  form.start->setFocus();
  QTest::keyClicks(form.start, "20x2a4-0b5-17 0930");
  EXPECT_EQ(form.start->text(), "2024-05-17 09:30");
  form.meeting->setText("   ");
  WarningCloser warnings;
  form.okButton->click();
  EXPECT_EQ(warnings.texts, QStringList{"You have to enter a meeting name !|"});
  EXPECT_EQ(Meeting::getMeeting(), "   ");
  Row curr = {"5", "Plan", "Hall", "2024-05-17 09:30:00.000", "2024-05-17 10", "desc", "ann"};
  form.meeting_Update(curr, 5, 1);
  EXPECT_EQ(form.flag, NewMeetingDialog::M_UPD);
  EXPECT_EQ(form.start->text(), "2024-05-17 09:30");
  EXPECT_EQ(form.location->text(), "Hall");
  EXPECT_EQ(form.description->toPlainText(), "desc");
  EXPECT_FALSE(W()->miChangeMeeting->isEnabled());
}

// Texts that command lines would carry with a character Latin-1 lacks are refused in a
// Warning naming the character; nothing is sent and the form keeps the text. Latin-1 letters
// beyond ASCII go through whole.
TEST_F(ParlandoTest, TextsBeyondLatin1AreRefusedNamingTheCharacter) {
  cvt_Server srv;
  std::string why;
  ASSERT_TRUE(srv.Start(&why)) << why;
  WarningCloser warnings;
  const QString refusal2 = QString(kLatin1Only);
  // The login dialog: a user name with an en dash, then the right one.
  OnNextDialog<LoginDialog>([](LoginDialog* d) {
    d->userName->setText(QString::fromUtf8("ann\u2013b"));
    d->password->setText("secret");
    d->okButton->click();
    EXPECT_TRUE(d->isVisible());
    d->userName->setText("ann");
    d->okButton->click();
  });
  ASSERT_TRUE(Parlando::start(ClientIni(dir_, srv.server->port()), 0));
  Parlando* w = W();
  ASSERT_EQ(warnings.texts.size(), 1);
  EXPECT_EQ(warnings.texts[0], QString::fromUtf8("The user name holds \"\u2013\" (U+2013),|") + refusal2);
  EXPECT_EQ(srv.Query("SELECT group_concat(user_name) FROM meeting_user;"), "ann");

  // The meeting form: an en dash in the name, a euro sign in the location.
  w->miNewMeeting->trigger();
  NewMeetingDialog* form = NewMeetingDialog::openForm();
  ASSERT_NE(form, nullptr);
  form->meeting->setText(QString::fromUtf8("Review \u2013 2024"));
  form->location->setText(QString::fromUtf8("Gr\u00fc\u00dfe Halle"));
  form->okButton->click();
  form->meeting->setText(QString::fromUtf8("Gr\u00f6\u00dfe review"));
  form->location->setText(QString::fromUtf8("Room \u20ac5"));
  form->okButton->click();
  ASSERT_EQ(warnings.texts.size(), 3);
  EXPECT_EQ(warnings.texts[1], QString::fromUtf8("The meeting's name holds \"\u2013\" (U+2013),|") + refusal2);
  EXPECT_EQ(warnings.texts[2], QString::fromUtf8("The location holds \"\u20ac\" (U+20AC),|") + refusal2);
  EXPECT_EQ(NewMeetingDialog::openForm(), form);  // still open, with the user's text
  EXPECT_EQ(form->location->text(), QString::fromUtf8("Room \u20ac5"));
  EXPECT_EQ(srv.Query("SELECT count(*) FROM meeting;"), "1");  // "none" only
  form->location->setText(QString::fromUtf8("Gr\u00fc\u00dfe Halle"));
  form->okButton->click();
  QTest::qWait(20);
  EXPECT_EQ(NewMeetingDialog::openForm(), nullptr);
  EXPECT_EQ(srv.Query("SELECT meeting_name || '|' || meeting_location FROM meeting WHERE meeting_id > 1;"),
            "Gr\xC3\xB6\xC3\x9F" "e review|Gr\xC3\xBC\xC3\x9F" "e Halle");

  // A contribution: an en dash in its name, then a part whose file name has a euro sign.
  w->newContribution->setText(QString::fromUtf8("Draft \u2013 1"));
  QTest::keyClick(w->newContribution, Qt::Key_Return);
  w->contributionAnnotation->setPlainText(QString::fromUtf8("costs 5 \u20ac"));  // a counted string
  QTest::mouseClick(w->sendContribution, Qt::LeftButton);
  ASSERT_EQ(warnings.texts.size(), 4);
  EXPECT_EQ(warnings.texts[3], QString::fromUtf8("The contribution's name holds \"\u2013\" (U+2013),|") + refusal2);
  EXPECT_EQ(w->newContribution->text(), QString::fromUtf8("Draft \u2013 1"));
  std::string euroFile = dir_ + "/notes\xE2\x82\xAC.txt";
  cvt_WriteFile(euroFile, "notes");
  w->newContribution->setText("Draft 1");
  QTest::keyClick(w->newContribution, Qt::Key_Return);
  w->contributionAnnotation->setPlainText(QString::fromUtf8("costs 5 \u20ac"));
  w->chooseFile = [euroFile] { return QString::fromStdString(euroFile); };
  QTest::mouseClick(w->addFileDialog, Qt::LeftButton);
  ASSERT_EQ(w->partsList->count(), 1);
  QTest::mouseClick(w->sendContribution, Qt::LeftButton);
  ASSERT_EQ(warnings.texts.size(), 5);
  EXPECT_EQ(warnings.texts[4], QString::fromUtf8("A part's name holds \"\u20ac\" (U+20AC),|") + refusal2);
  EXPECT_EQ(srv.Query("SELECT count(*) FROM contribution;"), "1");  // the root only
  // Without the part it goes, the euro sign of its text included; the session is in step.
  pl_Lists().parts->clear();
  QTest::mouseClick(w->sendContribution, Qt::LeftButton);
  EXPECT_EQ(srv.Query("SELECT contribution_name || '|' || annotation FROM contribution WHERE contribution_id > 1;"),
            "Draft 1|costs 5 \xE2\x82\xAC");
  EXPECT_EQ(warnings.texts.size(), 5);
  EXPECT_EQ(Client::reconnects(), 0);
}

TEST_F(ParlandoTest, ControlTableAndStart) {
  Parlando::f = new Parlando();
  Parlando* w = W();
  w->show();
  EXPECT_EQ(w->pos(), QPoint(50, 50));
  EXPECT_EQ(w->windowTitle(), "Parlando Window");
  EXPECT_EQ(w->client->size(), QSize(1020, 756));
  struct Place {
    QWidget* w;
    QRect at;
  } table[] = {
      {w->meetingChoice, {96, 24, 157, 36}},        {w->contributionChoice, {108, 96, 157, 48}},
      {w->parentChoice, {108, 132, 157, 48}},       {w->refersList, {108, 204, 155, 132}},
      {w->refersChoice, {108, 168, 157, 48}},       {w->contributionAnnotation, {288, 204, 708, 132}},
      {w->mimeTypesChoice, {648, 396, 157, 48}},    {w->frame1, {12, 12, 996, 72}},
      {w->frame2, {12, 96, 996, 252}},              {w->frame3, {12, 360, 996, 288}},
      {w->sendContribution, {444, 672, 180, 24}},   {w->meetingOwner, {360, 24, 156, 23}},
      {w->meetingOwnerT, {264, 24, 90, 22}},        {w->meetingLocationT, {264, 48, 90, 22}},
      {w->meetingLocation, {360, 48, 156, 23}},     {w->meetingStart, {636, 24, 156, 23}},
      {w->meetingEndT, {540, 48, 90, 22}},          {w->meetingEnd, {636, 48, 156, 23}},
      {w->meetingStartT, {540, 24, 90, 22}},        {w->newContribution, {396, 108, 156, 24}},
      {w->addFileDialog, {396, 372, 76, 25}},       {w->statusBar, {0, 708, 1020, 48}},
      {w->partName, {288, 408, 300, 24}},           {w->partsList, {228, 444, 576, 193}},
      {w->meetingDesc, {792, 36, 180, 25}},         {w->frame4, {12, 660, 996, 48}},
      {w->contributor, {396, 144, 156, 23}},
  };
  for (const auto& p : table) EXPECT_EQ(p.w->geometry(), p.at) << p.w->metaObject()->className();
  EXPECT_EQ(w->statusBar->palette().color(QPalette::Window), QColor(192, 192, 192));
  EXPECT_TRUE(QFontInfo(w->partsList->font()).fixedPitch());
  EXPECT_FALSE(w->meetingDesc->isEnabled());
  EXPECT_EQ(w->meetingOwnerT->text(), " ");
  EXPECT_TRUE(w->meetingOwnerT->font().bold());
  QStringList items;
  for (QAction* a : w->menu1->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items, (QStringList{"New Meeting", "Change Meeting", "-", "Exit"}));
  EXPECT_EQ(w->menu2->title(), "Help");
  EXPECT_EQ(w->contentsFileDialog->windowTitle(), "Open");
  // "Exit" asks first; " Yes " closes the window, which ends the program with 0.
  std::vector<int> exits;
  w->exitProcess = [&exits](int code) { exits.push_back(code); };
  bool seen = false;
  OnNextDialog<QuitDialog>([](QuitDialog* q) { q->noButton->click(); }, &seen);
  w->miExit->trigger();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(exits.empty());
  OnNextDialog<QuitDialog>(
      [](QuitDialog* q) {
        EXPECT_EQ(q->windowTitle(), "Parlando Window - Quit");
        q->yesButton->click();
      },
      &seen);
  w->miExit->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(exits.size(), size_t(1), kWaitMs);
  EXPECT_EQ(exits[0], 0);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(ParlandoTest, TakenListenerPortLeavesTheWindowEmpty) {
  cvt_Server srv;
  std::string why;
  ASSERT_TRUE(srv.Start(&why)) << why;
  CServer other(nullptr, dir_);
  ASSERT_TRUE(other.startServer(0, &why)) << why;
  ASSERT_TRUE(StartAndLogin(ClientIni(dir_, srv.server->port()), "pw", other.port()));
  EXPECT_FALSE(Parlando::cServer->running());
  EXPECT_EQ(W()->meetingChoice->count(), 0);
  EXPECT_EQ(W()->mimeTypesChoice->count(), 0);
  // The window says why it is empty.
  const QString status = W()->statusBar->text();
  EXPECT_NE(status.indexOf("No meetings shown: the clipboard listener cannot be started on "
                           "127.0.0.1 port " + QString::number(other.port())), -1)
      << status.toStdString();
  EXPECT_NE(status.indexOf("another meeting client of this host may hold it"), -1)
      << status.toStdString();
  EXPECT_TRUE(W()->isVisible());
}

// The window's lists with a scripted server: selections from code, edit rights, rows,
// deletes and renames, references added and removed, an empty selection.
class ParlandoListsTest : public ParlandoTest {
 protected:
  void StartWith(const std::string& user) {
    fake_ = std::make_unique<plt_FakeServer>([this](int, const std::string& u) { return Answer(u); });
    ASSERT_TRUE(StartAndLogin(ClientIni(dir_, fake_->port(), user), "pw"));
  }
  std::string Answer(const std::string& u) {
    if (u == "SELECT meeting")
      return plt_FakeServer::Stream({"1", "none", "", "", "", "", "", "next", "5", "Plan", "Hall",
                                     "2024-05-17 09:30:00.000", "2024-05-17 10:00", "d", "ann", "next", "end"});
    if (u == "SELECT types")
      return plt_FakeServer::Stream({"1", "text/plain", "1", "next", "2", "image/gif", "2", "next", "end"});
    if (u == "SELECT contribution 5")
      return plt_FakeServer::Stream({"11", "5", "ann", "1", "one", "t", "s", "first", "references", "12", "99", "parts",
                                     "1", "11", "text", "plain", "/p", "t", "a", "txt", "next_part",
                                     "2", "11", "text", "plain", "/p", "t", "b", "txt", "next_part",
                                     "3", "11", "image", "gif", "/p", "t", "c", "gif", "next_part", "next",
                                     "12", "5", "Ann", "11", "two", "t", "s", "second", "references", "parts", "next",
                                     "end"});
    if (u.rfind("SELECT contribution", 0) == 0) return plt_FakeServer::Stream({"end"});
    return plt_FakeServer::Usual(u);
  }
  std::unique_ptr<plt_FakeServer> fake_;
};

TEST_F(ParlandoListsTest, SelectionsRightsRowsAndReferences) {
  StartWith("ann");
  Parlando* w = W();
  ASSERT_EQ(w->meetingChoice->count(), 2);
  EXPECT_EQ(w->meetingChoice->currentIndex(), 0);
  EXPECT_EQ(w->contributionChoice->count(), 0);  // the first entry is selected without an event
  QSignalSpy spy(w->meetingChoice, &QComboBox::currentIndexChanged);
  w->meetingChoice_AddItem({"7", "none", "", "", "", "", "x"});  // added by its name
  EXPECT_EQ(w->meetingChoice->itemText(2), "none");
  w->meetingChoice_Fill();
  EXPECT_EQ(spy.count(), 0);  // selections made in code raise no event
  Pick(w->meetingChoice, 1);  // the user's choice
  EXPECT_EQ(w->meetingStart->text(), "2024-05-17 09:30");
  ASSERT_EQ(w->contributionChoice->count(), 2);
  // Contribution one: by ann, editable; a reference to two and one to a key not in the
  // meeting; three parts.
  EXPECT_TRUE(w->partsList->isEnabled());
  ASSERT_EQ(w->refersList->count(), 2);
  EXPECT_EQ(w->refersList->item(0)->text(), "two");
  EXPECT_EQ(w->refersList->item(1)->text(), "99");
  ASSERT_EQ(w->partsList->count(), 3);
  EXPECT_EQ(w->partsList->item(0)->text().size(), 200 + 1 + 10);
  // Delete row 1, then rename row 1: the third record changes.
  ClickRow(w->partsList, 1);
  EXPECT_EQ(w->partName->text(), "b");
  QTest::keyClick(w->partsList, Qt::Key_Delete);
  ASSERT_EQ(w->partsList->count(), 2);
  ClickRow(w->partsList, 1);
  EXPECT_EQ(w->partName->text(), "c");
  EXPECT_EQ(w->mimeTypesChoice->currentText(), "image/gif");
  w->partName->setText("");
  QTest::keyClick(w->partName, Qt::Key_Return);  // an empty name is refused
  EXPECT_EQ(w->statusBar->text(), "A part needs a name");
  w->partName->setText("renamed");
  QTest::keyClick(w->partName, Qt::Key_Return);
  auto& parts = *pl_Lists().parts;
  EXPECT_EQ(parts[1]->act, ClientConst::C_DEL);
  EXPECT_EQ(parts[2]->at(ClientConst::PA_FILE), "renamed");
  EXPECT_EQ(parts[2]->act, ClientConst::C_UPP);
  EXPECT_EQ(parts[0]->act, ClientConst::C_UPD);
  // A file without a dot adds nothing.
  w->chooseFile = [] { return QString("/tmp/README"); };
  w->addFileDialog->click();
  EXPECT_EQ(w->partsList->count(), 2);
  // Contribution two is by "Ann": a case-only difference gives no edit rights.
  Pick(w->contributionChoice, 1);
  EXPECT_FALSE(w->partsList->isEnabled());
  EXPECT_FALSE(w->contributionAnnotation->isEnabled());
  EXPECT_EQ(w->parentChoice->currentIndex(), 1);  // parent 11 is entry 1
  // A reference added and removed again is sent as removed.
  Pick(w->contributionChoice, 0);
  Pick(w->refersChoice, 1);  // "two" is there already
  EXPECT_EQ(w->refersList->count(), 2);
  ClickRow(w->refersList, 0);
  QTest::keyClick(w->refersList, Qt::Key_Delete);
  EXPECT_EQ(w->refersList->count(), 1);
  Pick(w->refersChoice, 1);  // removed: not added again before sending
  EXPECT_EQ(w->refersList->count(), 1);
  w->sendContribution->click();
  auto units = fake_->Units(0);
  EXPECT_NE(std::find(units.begin(), units.end(), "REFERS_DEL 12"), units.end());
  EXPECT_NE(std::find(units.begin(), units.end(), "PART_DEL 2"), units.end());
  EXPECT_NE(std::find(units.begin(), units.end(), "PART_UPD 3"), units.end());
  // The server answered the read-back with no row: a status error, the window unchanged.
  EXPECT_EQ(w->statusBar->text(), "The changed contribution could not be read back from the server");
  EXPECT_EQ(w->contributionChoice->count(), 2);
}

// Runs one test of this program in a child process (under a wrapper when given).
int RunChild(const char* filter, const std::vector<std::pair<const char*, const char*>>& env,
             const char* wrapper = nullptr) {
  return mt_RunChild(filter, env, wrapper, "parlando_child", kChildWaitSeconds);
}

TEST_F(ParlandoTest, ScreenshotChild) {
  const char* png = std::getenv("VTR_PARLANDO_SHOT");
  if (!png) GTEST_SKIP() << "runs only as the child of ParlandoProcess.XvfbScreenshotOfTheWindow";
  cvt_Server srv;
  std::string why;
  ASSERT_TRUE(srv.Start(&why, "INSERT INTO meeting (meeting_name, meeting_location, meeting_start, meeting_end, "
                              "meeting_description, meeting_owner) VALUES ('Design review', 'Room 4', "
                              "'2024-05-17 09:30:00', '2024-05-17 11:00:00', 'what we build next', 'ann');"
                              "INSERT INTO contribution (meeting_id, user_name, parent, contribution_name, "
                              "start_time, annotation) VALUES (2, 'ann', 1, 'Agenda', '', 'Points to discuss');"))
      << why;
  ASSERT_TRUE(StartAndLogin(ClientIni(dir_, srv.server->port()), "pw"));
  Parlando* w = W();
  w->exitProcess = [](int) {};
  Pick(w->meetingChoice, 1);
  ASSERT_EQ(w->contributionChoice->count(), 1);
  w->chooseFile = [this] {
    cvt_WriteFile(dir_ + "/report.txt", "r");
    return QString::fromStdString(dir_ + "/report.txt");
  };
  w->addFileDialog->click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(200);
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(png), "PNG"));
}

// Without a display the programs say so in one line and end, before Qt would abort.
TEST(ParlandoProcess, ProgramsWithoutADisplaySaySo) {
  for (const char* exe : {VTR_PARLANDO_EXE, VTR_SNAPDOCK_EXE}) {
    const std::string program = std::filesystem::path(exe).filename();
    const std::string err = std::string(VTR_TEST_BINDIR) + "/" + program + "-nodisplay.err";
    const std::string command = "cd /tmp && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u "
                                "QT_QPA_PLATFORM '" + std::string(exe) + "' 2600 2>'" + err + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << program;
    EXPECT_EQ(WEXITSTATUS(status), 1) << program;
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, program + ": no display: set DISPLAY (or WAYLAND_DISPLAY), or "
                              "QT_QPA_PLATFORM=offscreen to run without one\n");
  }
}

TEST(ParlandoProcess, XvfbScreenshotOfTheWindow) {
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1"), 0) << "xvfb-run is missing";
  std::string png = std::string(VTR_TEST_BINDIR) + "/parlando-window.png";
  ::unlink(png.c_str());
  EXPECT_EQ(RunChild("ParlandoTest.ScreenshotChild",
                     {{"VTR_PARLANDO_SHOT", png.c_str()}, {"QT_QPA_PLATFORM", nullptr}, {"WAYLAND_DISPLAY", nullptr}},
                     "xvfb-run"),
            0);
  EXPECT_TRUE(mt_IsPng(png)) << png;
}

}  // namespace
}  // namespace vtr::parlando
