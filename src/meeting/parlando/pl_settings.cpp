// pl_settings.cpp - client.ini, the user and the meeting form's texts.
#include "meeting/parlando/pl_settings.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "meeting/parlando/pl_console.h"
#include "meeting/parlando/pl_records.h"

namespace vtr::parlando {

// Holds the class-wide connection, user and meeting form values and fills the first two from an
// ini file. Reading overwrites only the settings whose key words occur, so others keep their
// values, and a later line wins over an earlier one.
std::string IniFile::host;
int IniFile::port = 0;
std::string User::userName, User::userPassword, User::userPath;
std::string Meeting::meeting, Meeting::location, Meeting::start, Meeting::end, Meeting::desc;

int IniFile::parsePort(const std::string& text) {
  std::string t = pl_Trim(text);
  int v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check refuses trailing text such as "30x"; the range check refuses 99999, which parses
  // as an int.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 0 || v > 65535) return 0;
  return v;
}

void IniFile::readIniFile(const std::string& filename) {
  if (filename.empty()) return;
  std::ifstream in(filename, std::ios::binary);
  if (!in) {
    pl_Print(pl_Escape(filename + ": " + std::strerror(errno)));
    return;
  }
  std::string line;
  // Lines end with CR, LF or both: read to LF, then split at CRs.
  while (std::getline(in, line)) {
    size_t start = 0;
    // Splitting at CR leaves an empty piece after a CR LF ending, which is skipped below.
    while (start <= line.size()) {
      size_t cr = line.find('\r', start);
      if (cr == std::string::npos) cr = line.size();
      std::string one = line.substr(start, cr - start);
      start = cr + 1;
      if (one.empty()) continue;
      // The value starts at the fifth character wherever the key stands, so "xxhost abc" gives "st
      // abc". The length test keeps substr from throwing on shorter lines.
      std::string value = pl_Trim(one.size() > 4 ? std::string_view(one).substr(4) : std::string_view());
      if (one.find("host") != std::string::npos) {
        host = value;
      } else if (one.find("port") != std::string::npos) {
        port = parsePort(value);
      } else if (one.find("user") != std::string::npos) {
        User::setUser(value);
      } else if (one.find("path") != std::string::npos) {
        User::setPath(value);
      }
    }
  }
}

void Meeting::setMeeting(const std::string& m, const std::string& l, const std::string& s,
                         const std::string& e, const std::string& d) {
  meeting = m;
  location = l;
  start = s;
  end = e;
  desc = d;
}

}  // namespace vtr::parlando
