// cv_settings.cpp - server.ini, the key counter of received files, the date text.
#include "meeting/convocat/cv_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "meeting/convocat/cv_console.h"
#include "platform/os_calls.h"
#include "util/mutex.h"

namespace vtr {
namespace {

// Reads the settings file, numbers and creates the files that sessions receive, and formats the
// current date. A received file starts in CreateReceivedFile, which opens the folder once, takes a
// number from getKey and creates that name exclusively. getKey reads the stored counter, or scans
// the folder when the counter gives no usable number, and writes the successor back. mutex_ covers
// each read and update of the counter, while the creation runs outside it and relies on the
// exclusive open to detect a name already in use.
constexpr int kMaxNameTries = 100;  // taken names skipped before a transfer gives up

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// A decimal number (an optional sign, digits, blanks around), or none.
std::optional<int64_t> ParseDecimal(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    // Tested before multiplying, so v cannot overflow: with v at 922337203685477580 a further
    // digit 7 gives INT64_MAX and passes, while an 8 is refused.
    if (v > (INT64_MAX - (t[i] - '0')) / 10) return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return t[0] == '-' ? -v : v;
}

}  // namespace

bool IniFile::readIniFile(const std::string& fileName) {
  if (fileName.empty()) return true;
  std::ifstream in(fileName);
  if (!in) {
    cv_Print("ERROR: cannot read the settings file " + fileName + " (" + std::strerror(errno) +
             ")");
    return false;
  }
  // Must keep the order of kServerIniKeys, since a key and its field are matched by index; the
  // assertion checks only that the counts agree.
  std::string* fields[] = {&host_, &port_, &user_, &pwd_, &dir_, &db_, &idle_};
  static_assert(std::size(kServerIniKeys) == std::size(fields));
  std::string line;
  while (std::getline(in, line)) {
    for (size_t k = 0; k < std::size(kServerIniKeys); ++k) {
      // The key may stand anywhere, even inside the value: "user=porter" sets port_ to "porter",
      // because "port" is tried before "user".
      if (line.find(kServerIniKeys[k]) == std::string::npos) continue;
      *fields[k] = line.size() < 6 ? "" : Trim(line.substr(5));
      break;
    }
  }
  return true;
}

int IniFile::getIdleSec() const {
  if (idle_.empty()) return kDefaultLogonIdleSec;
  std::optional<int64_t> v = ParseDecimal(idle_);
  if (!v || *v <= 0 || *v > 24 * 3600) {
    cv_Print("WARNING: idle = " + idle_ + " is not a number of seconds from 1 to 86400: " +
             std::to_string(kDefaultLogonIdleSec) + " is used");
    return kDefaultLogonIdleSec;
  }
  return int(*v);
}

KeyCounter::KeyCounter(std::string keyFile, std::string dir)
    : keyFile_(std::move(keyFile)), dir_(std::move(dir)) {}

KeyCounter::~KeyCounter() {
  if (dirFd_ >= 0) os_Close(dirFd_);
}

bool KeyCounter::OpenDir(std::string* error) {
  if (dirFd_ >= 0) return true;
  const char* path = dir_.empty() ? "." : dir_.c_str();
  dirFd_ = os_Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0 && error) *error = "cannot open the folder " + dir_ + ": " + std::strerror(errno);
  return dirFd_ >= 0;
}

// Answers -1 when the folder cannot be read and 0 when it holds no numeric name, so the callers
// can tell "start at 1" from "unknown".
int64_t KeyCounter::HighestNumericName() {
  int64_t highest = 0;
  if (!OpenDir(nullptr)) return -1;
  // closedir closes the descriptor it was given, so the scan works on a duplicate and dirFd_ stays
  // open. Both share one read position, which is why it is rewound before reading.
  int fd = os_Dup(dirFd_);
  if (fd < 0) return -1;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    os_Close(fd);
    return -1;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    size_t dot = name.find('.');
    // Only the part before the first dot counts: "7.gif" and "7.tar.gz" both give 7, and
    // "notes.txt" is passed over.
    std::string stem = name.substr(0, dot);
    if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) continue;
    auto v = ParseDecimal(stem);
    if (v && *v > highest) highest = *v;
  }
  ::closedir(d);
  return highest;
}

std::optional<int64_t> KeyCounter::ReadCounter() {
  std::ifstream in(keyFile_);
  if (!in) {
    cv_Print("java.io.FileNotFoundException: " + keyFile_ + " (" + std::strerror(errno) + ")");
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  auto v = ParseDecimal(line);
  if (!v) cv_Print("WARNING: " + keyFile_ + " holds no key: \"" + cv_Shown(line) + "\"");
  return v;
}

// The temporary name is fixed, so two writers at once would mix their output; the lock the callers
// hold prevents that.
bool KeyCounter::WriteCounter(int64_t next) {
  std::string tmp = keyFile_ + ".tmp";
  int fd = os_Open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    cv_Print("ERROR: cannot write " + tmp + ": " + std::strerror(errno));
    return false;
  }
  std::string text = std::to_string(next);
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = os_Write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, or the loop would never end.
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ok && os_Fsync(fd) == 0;
  ok = (os_Close(fd) == 0) && ok;
  if (ok && os_Rename(tmp.c_str(), keyFile_.c_str()) == 0) return true;
  cv_Print("ERROR: cannot write " + keyFile_ + ": " + std::strerror(errno));
  os_Unlink(tmp.c_str());
  return false;
}

std::optional<std::string> KeyCounter::getKey() {
  MutexLock lock(mutex_);
  auto n = ReadCounter();
  if (!n || *n < 0 || *n == INT64_MAX) {
    int64_t highest = HighestNumericName();
    if (highest < 0 || highest == INT64_MAX) return std::nullopt;
    n = highest + 1;
  }
  WriteCounter(*n + 1);
  return std::to_string(*n);
}

// Letting neither a dot nor a slash through keeps an extension from leading out of the
// received-files folder.
bool KeyCounter::PlainExtension(const std::string& ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (char c : ext) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

int KeyCounter::CreateReceivedFile(const std::string& ext, std::string* storagePath,
                                   std::string* error) {
  int dirFd;
  {
    MutexLock lock(mutex_);
    if (!OpenDir(error)) return -1;
    dirFd = dirFd_;  // stays open for the counter's life
  }
  std::string suffix = PlainExtension(ext) ? "." + ext : "";
  for (int tries = 0; tries < kMaxNameTries; ++tries) {
    auto key = getKey();
    if (!key) {
      *error = "no key for the file";
      return -1;
    }
    std::string name = *key + suffix;
    int fd =
        os_OpenAt(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0) {
      *storagePath = dir_.empty() ? name : dir_ + "/" + name;
      return fd;
    }
    if (errno != EEXIST) {
      *error = "cannot create " + name + ": " + std::strerror(errno);
      return -1;
    }
    // The name is taken (a restored or lost key.ini): continue past the highest name.
    MutexLock lock(mutex_);
    int64_t highest = HighestNumericName();
    auto current = ReadCounter();
    // The counter only moves forward here: with names up to 50 taken and 43 stored it becomes 51,
    // but a value already past the highest name, perhaps advanced by another thread, is kept.
    if (highest >= 0 && (!current || *current <= highest)) WriteCounter(highest + 1);
  }
  *error = "no free file name";
  return -1;
}

void KeyCounter::RemoveReceivedFile(const std::string& storagePath) {
  int dirFd;
  {
    MutexLock lock(mutex_);
    dirFd = dirFd_;
  }
  if (dirFd < 0) return;
  size_t slash = storagePath.rfind('/');
  // Only the last path component is used, so the removal stays in the received-files folder
  // whatever folder the stored path names.
  std::string name = slash == std::string::npos ? storagePath : storagePath.substr(slash + 1);
  os_UnlinkAt(dirFd, name.c_str(), 0);
}

std::string Actual::getDate() {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium));
  // An empty text means that ICU could not create the format; otherwise the result is UTF-8.
  if (!format) return "";
  icu::UnicodeString text;
  format->format(icu::Calendar::getNow(), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace vtr
