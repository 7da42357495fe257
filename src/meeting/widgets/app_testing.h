// app_testing.h - for the meeting programs' window tests: the test program's one
// QApplication, made on first use on the offscreen platform unless the environment names a
// platform or asks for screenshots (the program's own variable `shotVariable` set), and the
// check of a screenshot's file.
#pragma once
#include <QApplication>
#include <QtGlobal>

#include <fstream>
#include <string>

namespace vtr {

inline QApplication* mt_TestApp(const char* name, const char* shotVariable) {
  static int argc = 1;
  static QByteArray program(name);
  static char* argv[] = {program.data(), nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet(shotVariable))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Whether the file begins as a PNG image does ("\x89PNG").
inline bool mt_IsPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  return std::string(magic + 1, 3) == "PNG";
}

}  // namespace vtr
