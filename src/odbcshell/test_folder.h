// test_folder.h - the folder a test of the installer and driver manager paths points ODBCSYSINI,
// ODBCINI and HOME at. unixODBC keeps the first odbcinst.ini and odbc.ini paths it works out for
// the rest of the process, so every fixture of one process shares one folder: each call empties
// it (making it again where a test removed it) and hands back its path.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace vtr {

inline std::string FreshTestFolder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/vtr-odbc-XXXXXX";
    return std::string(mkdtemp(tmpl) ? tmpl : "");
  }();
  if (folder.empty()) return folder;
  std::system(("rm -rf '" + folder + "'").c_str());
  if (mkdir(folder.c_str(), 0755) != 0) return "";
  return folder;
}

}  // namespace vtr
