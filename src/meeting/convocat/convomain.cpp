// convomain.cpp - the meeting server's window, its menus and the start routine.
#include "meeting/convocat/convomain.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "meeting/convocat/cv_console.h"
#include "meeting/widgets/meeting_dialogs.h"
#include "platform/os.h"
#include "util/timeout.h"

namespace vtr {
namespace {
// Parses the command line, shows the server's window and starts the server behind it. main enters
// the event loop, where a queued call launches a detached thread running cv_StartServer, so
// reading settings and opening the store do not block the window. Console lines travel the other
// way: the constructor registers a listener that queues each printed line to the log widget. A
// closed window and a failed start both end the process through exitProcess.
constexpr int kLogLines = 10000;  // the window keeps the latest console lines
}  // namespace

Convomain::Convomain() {
  exitProcess = [](int status) {
    // _exit does not write out stdio buffers, so they are flushed by hand first.
    std::fflush(nullptr);
    ::_exit(status);
  };
  setWindowTitle("Convocator Window");
  openFileDialog1 = new QFileDialog(this, "Open");
  openFileDialog1->setOption(QFileDialog::DontUseNativeDialog);
  mainMenuBar = menuBar();
  menu1 = mainMenuBar->addMenu("File");
  miNew = menu1->addAction("New");
  miOpen = menu1->addAction("Open...");
  miSave = menu1->addAction("Save");
  miSaveAs = menu1->addAction("Save As...");
  menu1->addSeparator();
  miExit = menu1->addAction("Exit");
  menu2 = mainMenuBar->addMenu("Edit");
  miCut = menu2->addAction("Cut");
  miCopy = menu2->addAction("Copy");
  miPaste = menu2->addAction("Paste");
  menu3 = mainMenuBar->addMenu("Help");
  miAbout = menu3->addAction("About..");
  log = new QPlainTextEdit(this);
  log->setReadOnly(true);
  log->setMaximumBlockCount(kLogLines);
  log->setFixedSize(405, 305);
  setCentralWidget(log);
  connect(miOpen, &QAction::triggered, this, [this] { miOpen_Action(); });
  connect(miAbout, &QAction::triggered, this, [this] { miAbout_Action(); });
  connect(miExit, &QAction::triggered, this, [this] { miExit_Action(); });
  QPlainTextEdit* view = log;
  // The listener runs on whichever thread prints, but widgets may be touched only on the window's
  // thread. The line is therefore copied into a QString and appended by a queued call. With the
  // log as context object, calls still pending when it is destroyed are dropped.
  listener_ = cv_AddConsoleListener([view](const std::string& line) {
    QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
    QMetaObject::invokeMethod(view, [view, text] { view->appendPlainText(text); },
                              Qt::QueuedConnection);
  });
}

Convomain::Convomain(const QString& title) : Convomain() { setWindowTitle(title); }

// Removal takes the mutex that cv_Print holds while it calls listeners, so afterwards no thread is
// still inside the lambda. The log outlives this step because the base class destructor deletes
// it.
Convomain::~Convomain() { cv_RemoveConsoleListener(listener_); }

// QWidget::show is not virtual: a call through a base class pointer skips the move.
void Convomain::show() {
  move(50, 50);
  QMainWindow::show();
}

void Convomain::showEvent(QShowEvent* event) {
  fComponentsAdjusted = true;
  QMainWindow::showEvent(event);
}

void Convomain::miOpen_Action() { openFileDialog1->exec(); }

void Convomain::miAbout_Action() {
  AboutDialog about(this, true, "Convocator - the meeting server");
  about.show();
}

void Convomain::miExit_Action() {
  QuitDialog quit(this, true);
  quit.show();
}

void Convomain::Frame1_WindowClosing() {
  hide();
  // The default exitProcess does not return; a replacement may, and then the window just stays
  // hidden.
  exitProcess(0);
}

void Convomain::closeEvent(QCloseEvent* event) {
  event->accept();
  Frame1_WindowClosing();
}

const char* const kConvocatUsage =
    "usage: convocat [--port N] [--address A] [--ini FILE] [--debug]\n"
    "The meeting server: reads server.ini (or the --ini FILE) from its working folder, opens\n"
    "its store through the ODBC data source dsn_sql6 and accepts meeting clients on TCP port\n"
    "3000, showing its console lines in its window.\n"
    "  --port N      listen on port N (0: a free port, announced in the console)\n"
    "  --address A   listen on address A only (default: every local address)\n"
    "  --ini FILE    read FILE instead of server.ini\n"
    "  --debug       show each command, transfer and statement on the console\n"
    "  --help        print this text and exit\n";

// Flags without a value are handled before the check that another argument follows, so "--debug"
// may stand last. "--help" returns at once, leaving later arguments unchecked. On false, options
// read before the bad argument are already stored.
bool cv_ParseOptions(int argc, char** argv, ConvocatOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      options->help = true;
      return true;
    }
    if (a == "--debug") {
      options->debug = true;
      continue;
    }
    if (i + 1 >= argc) {
      *error = "unknown argument " + a;
      return false;
    }
    std::string v = argv[++i];
    if (a == "--port") {
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      // Trailing text is refused: "80x" leaves end at the "x". A number too large for long is
      // clamped by strtol and fails the upper bound.
      if (*end != '\0' || p < 0 || p > 65535) {
        *error = "not a port: " + v;
        return false;
      }
      options->port = int(p);
    } else if (a == "--address") {
      options->address = v;
    } else if (a == "--ini") {
      options->iniFile = v;
    } else {
      *error = "unknown argument " + a;
      return false;
    }
  }
  return true;
}

bool cv_StartServer(const ConvocatOptions& options, std::string* reason) {
  static IniFile ini;  // read here, before any session exists
  if (!ini.readIniFile(options.iniFile)) {
    *reason = "cannot read its settings file " + options.iniFile;
    return false;
  }
  cv_Print("url = " + cv_Shown(DBURL::getDBURL(ini)));
  auto* db = new DB();  // these live as long as the process
  if (!db->init(ini.getUser(), ini.getPwd(), DBURL::getConnectString(ini))) {
    *reason = std::string("cannot reach its store through the ODBC data source ") + kDataSource;
    return false;
  }
  auto* keys = new KeyCounter(options.keyFile, ini.getDir());
  MeetingServices services{db, keys};
  // Widening before the multiplication matters: 3000000 seconds give 3000000000 ms, more than a
  // 32-bit int holds.
  services.logonIdleMs = ut_TimeoutMs(int64_t(ini.getIdleSec()) * 1000);
  services.lineMs = ut_TimeoutMs(kMeetingLineStallMs);
  services.sessionIdleMs = ut_TimeoutMs(kMeetingSessionIdleMs);
  auto* server = new Server(services);
  std::string error;
  if (!server->startServer(options.port, &error, options.address)) {
    cv_Print(cv_Shown(error));
    *reason = "cannot listen: " + cv_Shown(error);
    return false;
  }
  cv_Print("***++ Convocator Window ***");
  return true;
}

int Convomain::main(int argc, char** argv) {
  ConvocatOptions options;
  std::string error;
  // Both early returns come before QApplication is built, so a bad argument (status 2) or "--help"
  // (status 0) needs no display.
  if (!cv_ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "convocat: %s\n%s", error.c_str(), kConvocatUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kConvocatUsage, stdout);
    return 0;
  }
  cv_SetConsoleDebug(options.debug);
  std::signal(SIGPIPE, SIG_IGN);  // a console on a closed pipe must not end the server
  os_RaiseFileLimit();            // sessions are bound by the descriptor limit
  QApplication app(argc, argv);
  // The window is never deleted, so the detached start-up thread can use the pointer at any time.
  auto* window = new Convomain();
  window->show();
  // The rest of the start runs once the window is up, off the window's thread.
  // A server that cannot read its settings, reach its store or listen ends with the reason.
  QMetaObject::invokeMethod(window, [options, window] {
    std::thread([options, window] {
      std::string reason;
      if (cv_StartServer(options, &reason)) return;
      std::fprintf(stderr, "convocat: %s; it ends\n", reason.c_str());
      // This runs on the start-up thread and ends the process directly, without passing through
      // the event loop or closeEvent.
      window->exitProcess(1);
    }).detach();
  }, Qt::QueuedConnection);
  return app.exec();
}

}  // namespace vtr
