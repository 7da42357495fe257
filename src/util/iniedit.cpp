// iniedit.cpp - locked, atomic changes to INI files; see iniedit.h.
#include "util/iniedit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/strutil.h"

namespace vtr {
namespace {

// Changes INI files by holding them as a list of lines, so comments, blank lines and order outlast
// an edit. SectionOf and KeyOf interpret one line at a time for both the lookups and Set.
// ini_Update takes a lock, loads the text, runs the caller's edit on it, writes a temporary file
// and renames that over the original, so a reader opening the path finds the old or the new
// content. The commit hook is shared by the whole process and runs just before the rename.
IniCommitHook g_commitHook = nullptr;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && ut_IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && ut_IsSpace(s.back())) s.remove_suffix(1);
  // The result points into the caller's text, which must outlive it; the same holds for the views
  // from SectionOf and KeyOf.
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  // Views need not be terminated, hence the string copies; the size test keeps a prefix from
  // matching.
  return a.size() == b.size() && ut_StrNCaseCmp(std::string(a).c_str(), std::string(b).c_str(),
                                                a.size()) == 0;
}

// The section a line opens, if it does.
bool SectionOf(const std::string& line, std::string_view* name) {
  std::string_view t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  // Text after the bracket is ignored: "[ Net ] x" opens "Net".
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// The key and value of a "key = value" line (comments after ';' dropped).
bool KeyOf(const std::string& line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
  // The first "=" separates: "a = b = c" gives key "a" and value "b = c".
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  std::string_view v = t.substr(eq + 1);
  size_t semi = v.find(';');
  if (semi != std::string_view::npos) v = v.substr(0, semi);
  *value = Trim(v);
  return true;
}

// Reads errno, so it must run before another call can change it.
std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

IniText::IniText(std::string text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Text() ends each line with "\n" alone, so a CRLF file is written back with LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
}

// The first match wins, and later sections of the same name are searched too. *value is untouched
// when nothing matches.
bool IniText::Get(std::string_view section, std::string_view key, std::string* value) const {
  bool in = false;
  for (const std::string& l : lines_) {
    std::string_view s, k, v;
    if (SectionOf(l, &s)) {
      in = SameName(s, section);
    } else if (in && KeyOf(l, &k, &v) && SameName(k, key)) {
      *value = std::string(v);
      return true;
    }
  }
  return false;
}

std::vector<std::string> IniText::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  bool in = false;
  for (const std::string& l : lines_) {
    std::string_view s, k, v;
    if (SectionOf(l, &s))
      in = SameName(s, section);
    else if (in && KeyOf(l, &k, &v))
      keys.emplace_back(k);
  }
  return keys;
}

bool IniText::HasSection(std::string_view section) const {
  for (const std::string& l : lines_) {
    std::string_view s;
    if (SectionOf(l, &s) && SameName(s, section)) return true;
  }
  return false;
}

void IniText::AddSection(std::string_view section) {
  if (HasSection(section)) return;
  // Sets the new header off with a blank line unless the text is empty or already ends in one.
  if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
  lines_.push_back("[" + std::string(section) + "]");
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  AddSection(section);
  bool in = false;
  size_t last = lines_.size();  // the last key line of the section, or its header
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view s, k, v;
    if (SectionOf(lines_[i], &s)) {
      // Only the first section of the name is edited; the next header ends the search.
      if (in) break;
      in = SameName(s, section);
      if (in) last = i;
    } else if (in && KeyOf(lines_[i], &k, &v)) {
      if (SameName(k, key)) {
        // Keeps the key's existing spelling but drops spacing and any trailing comment: "Port = 1
        // ; old" set to 2 becomes "Port=2".
        lines_[i] = std::string(k) + "=" + std::string(value);
        return;
      }
      last = i;
    }
  }
  // Inserting after the last key line keeps trailing blanks below it: for "[S]", "a=1", "", "[T]",
  // last is 1 and the new line gets index 2.
  lines_.insert(lines_.begin() + static_cast<long>(last) + 1,
                std::string(key) + "=" + std::string(value));
}

std::string IniText::Text() const {
  std::string out;
  for (const std::string& l : lines_) out += l + "\n";
  return out;
}

bool ini_SafeValue(std::string_view value) {
  // A line break in a value would start a new line in the file. The cast lets bytes from 0x80 up
  // pass where char is signed.
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

bool ini_SafeName(std::string_view name) {
  if (Trim(name).empty() || !ini_SafeValue(name)) return false;
  // These characters would change how the written line is split or classified.
  return name.find_first_of("=[];") == std::string_view::npos;
}

void ini_SetCommitHook(IniCommitHook hook) {
  g_commitHook = hook;
}

bool ini_Load(const std::string& path, IniText* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *text = IniText();
    return access(path.c_str(), F_OK) != 0;  // missing: empty; there but unreadable: false
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = IniText(all.str());
  return true;
}

int ini_Update(const std::string& path, const std::function<bool(IniText&)>& edit,
               std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  // The lock needs its own file: the rename replaces the file at path, and a lock on the old one
  // would not hold off later openers.
  std::string lockPath = path + ".lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock < 0) {
    *why = Why("cannot open the lock file", lockPath);
    return -1;
  }
  if (flock(lock, LOCK_EX) != 0) {
    *why = Why("cannot lock", lockPath);
    close(lock);
    return -1;
  }
  int rc = -1;
  IniText text;
  struct stat st {};
  mode_t mode = 0644;
  // mkstemp creates a private file, so the original's permission bits are carried over by fchmod.
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // Loaded under the lock, so the edit starts from what the previous lock holder wrote.
  if (!ini_Load(path, &text)) {
    *why = Why("cannot read", path);
  } else if (!edit(text)) {
    // The edit declined: nothing is written and *why stays as it was.
    rc = 1;
  } else {
    // Placed in the same directory because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
      *why = Why("cannot create a file beside", path);
    } else {
      std::string body = text.Text();
      bool ok = fchmod(fd, mode) == 0;
      // write may accept only part of the data, so the loop resumes at done.
      for (size_t done = 0; ok && done < body.size();) {
        ssize_t n = write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
      }
      // Flushed before the rename, so the final name does not refer to data still waiting to reach
      // the disk.
      ok = ok && fsync(fd) == 0;
      if (close(fd) != 0) ok = false;
      if (ok && g_commitHook && !g_commitHook(temp)) {
        // A refusing hook need not set errno, so Why gets a defined one.
        errno = EIO;
        ok = false;
      }
      if (ok && rename(temp.c_str(), path.c_str()) == 0) {
        rc = 0;
      } else {
        *why = Why("cannot write", path);
        unlink(temp.c_str());
      }
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return rc;
}

}  // namespace vtr
