// odbc_dialog_app.cpp - a windowed ODBC application for the system tests: it owns a Qt
// application (offscreen platform in the tests), connects through unixODBC with
// SQLDriverConnect and a window, and acts as the user in the driver's login dialog (QtTest
// key and mouse events on its real widgets), then runs a query on the connection.
//   odbc_dialog_app prompt CONNSTR     type the user and password, Connect, query
//   odbc_dialog_app cancel CONNSTR     press Cancel in the dialog
//   odbc_dialog_app headless CONNSTR   no Qt application, no display: print the answer
#include <sql.h>
#include <sqlext.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kFindDialogMs = 20000;
constexpr int kPollMs = 20;

QDialog* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

template <class W>
W* Ctl(QDialog* d, int id) {
  return d->findChild<W*>(QStringLiteral("ctl%1").arg(id));
}

void Act(bool cancel) {
  auto* timer = new QTimer;
  auto* waited = new int(0);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QDialog* d = OpenDialog();
    if (!d && (*waited += kPollMs) < kFindDialogMs) return;
    timer->stop();
    if (!d) {
      std::printf("no dialog\n");
      return;
    }
    d->activateWindow();
    if (!QTest::qWaitForWindowActive(d)) std::printf("dialog not active\n");
    std::printf("dialog: %s\n", d->windowTitle().toUtf8().constData());
    if (cancel) {
      QTest::mouseClick(Ctl<QPushButton>(d, 2), Qt::LeftButton);
      return;
    }
    QTest::keyClicks(Ctl<QLineEdit>(d, 202), "alice");
    QTest::keyClicks(Ctl<QLineEdit>(d, 203), "pw");
    QTest::keyClick(d->focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    std::printf("page %d: type %s\n", Ctl<QTabWidget>(d, 10005)->currentIndex(),
                Ctl<QComboBox>(d, 204)->currentText().toUtf8().constData());
    QTest::mouseClick(Ctl<QPushButton>(d, 1), Qt::LeftButton);
  });
  timer->start(kPollMs);
}

void PrintError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  while (SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length) == SQL_SUCCESS)
    std::printf("error %s: %s\n", state, text);
}

int Connect(const char* connect, void* window) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  SQLCHAR out[1024] = {};
  SQLSMALLINT outLength = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, static_cast<SQLHWND>(window),
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect)), SQL_NTS,
                                  out, sizeof out, &outLength, SQL_DRIVER_COMPLETE);
  std::printf("connect rc=%d\n", rc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    PrintError(env, dbc, SQL_NULL_HSTMT);
  } else {
    std::string s(reinterpret_cast<char*>(out));
    for (const char* key : {"UID=alice", "PWD=pw", "ServerType=sqlite", "Host=127.0.0.1"})
      std::printf("%s %s\n", key, s.find(key) != std::string::npos ? "in" : "missing");
    SQLAllocStmt(dbc, &stmt);
    if (SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 6*7")),
                      SQL_NTS) == SQL_SUCCESS &&
        SQLFetch(stmt) == SQL_SUCCESS) {
      SQLINTEGER v = 0;
      SQLLEN ind = 0;
      SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind);
      std::printf("value=%d\n", static_cast<int>(v));
    } else {
      PrintError(env, dbc, stmt);
    }
    SQLFreeStmt(stmt, SQL_DROP);
    SQLDisconnect(dbc);
  }
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: odbc_dialog_app prompt|cancel|headless CONNSTR\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string mode = argv[1];
  static int window = 0;  // any non-null window handle allows dialogs
  if (mode == "headless") return Connect(argv[2], &window);
  QApplication app(argc, argv);
  Act(mode == "cancel");
  return Connect(argv[2], &window);
}
