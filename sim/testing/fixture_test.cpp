// fixture_test.cpp - FreshRoot over the templates the build made from testdata/ (one by the
// loader on the Oracle face, one by the sqlite3 shell): a copy holds the whole tree with its
// modes and is writable, a missing or half-made template is refused with the reason, a copy
// is removed when its process exits (and not by a child that exits), and two processes copy
// one template at once.
#include "testing/fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vtr::simtest {
namespace {

namespace fs = std::filesystem;

struct Entry {
  unsigned mode = 0;
  std::string bytes;  // a file's content; empty for a folder
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

Tree ReadTree(const std::string& root) {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    Entry x;
    x.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      x.bytes = s.str();
    }
    t[fs::relative(e.path(), root).string()] = x;
  }
  return t;
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string Template(const std::string& name) { return std::string(VTR_SIMFIX_DIR) + "/" + name; }

// name: the template; file: one database file it must hold.
struct Made {
  const char* name;
  const char* file;
};
constexpr Made kTemplates[] = {
    {"fixture_selftest_ora", "ora/T1/SCOTT.db"},
    {"fixture_selftest_lite", "lite.db"},
};

TEST(FreshRoot, CopiesTheWholeTemplateWithItsModesAndGivesWriteBack) {
  for (const Made& m : kTemplates) {
    SCOPED_TRACE(m.name);
    Tree from = ReadTree(Template(m.name));
    ASSERT_TRUE(from.count(m.file)) << "the template lacks " << m.file;
    std::string a = FreshRoot(m.name);
    std::string b = FreshRoot(m.name);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_NE(a, Template(m.name));
    struct stat st;
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The template's files are read-only; the copy's are its owner's to write, and
    // otherwise the same tree, modes and bytes.
    Tree expected = from;
    for (auto& [path, e] : expected) {
      if (e.bytes.empty() && fs::is_directory(Template(m.name) + "/" + path)) continue;
      EXPECT_EQ(e.mode & 0222, 0u) << path << " of the template is writable";
      e.mode |= 0200;
    }
    EXPECT_EQ(ReadTree(a), expected);
    EXPECT_EQ(ReadTree(b), expected);
    // Writing one copy leaves the template and the other copy as they were.
    {
      std::ofstream out(a + "/" + m.file, std::ios::binary | std::ios::app);
      ASSERT_TRUE(out.good());
      out << "changed";
    }
    EXPECT_EQ(ReadTree(Template(m.name)), from);
    EXPECT_EQ(ReadTree(b), expected);
  }
}

TEST(FreshRoot, LoaderFilesKeepTheirPrivateModes) {
  std::string r = FreshRoot("fixture_selftest_ora");
  ASSERT_FALSE(r.empty());
  for (const char* dir : {"/ora", "/ora/T1"}) {
    struct stat st;
    ASSERT_EQ(::stat((r + dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  for (const char* file : {"/ora/T1/SYS.db", "/ora/T1/SCOTT.db"}) {
    struct stat st;
    ASSERT_EQ(::stat((r + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST(FreshRoot, RefusesMissingAndHalfMadeTemplatesWithTheReason) {
  char dir[] = "/tmp/fixture_test.XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  std::string base = dir;
  auto make = [&](const std::string& rel, bool link = false) {
    fs::path p = fs::path(base) / rel;
    fs::create_directories(p.parent_path());
    if (link) {
      fs::create_symlink("/etc/passwd", p);
    } else {
      std::ofstream(p) << "x";
    }
  };
  make("open_wal/ora/T1/SYS.db");
  make("open_wal/ora/T1/SYS.db-wal");
  make("open_journal/lite.db-journal");
  make("open_shm/a/lite.db-shm");
  make("linked/lite.db", true);
  make("whole/lite.db");
  struct Case {
    const char* name;
    const char* says;  // a part of the reason
  } cases[] = {
      {"nosuch", "--target simfix_nosuch"},
      {"../whole", "missing"},
      {"", "missing"},
      {"open_wal", "SYS.db-wal"},
      {"open_journal", "lite.db-journal"},
      {"open_shm", "lite.db-shm"},
      {"linked", "not a folder or a file"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(FreshRootIn(base, c.name, why), "") << c.name;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
  }
  std::string why;
  std::string ok = FreshRootIn(base, "whole", why);
  EXPECT_FALSE(ok.empty()) << why;
  EXPECT_TRUE(Exists(ok + "/lite.db"));
  fs::remove_all(base);
}

// Reads what a child wrote to fd until it closes it.
std::string ReadAll(int fd) {
  std::string s;
  char b[512];
  for (;;) {
    ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(b, static_cast<size_t>(n));
  }
  return s;
}

// A child process running body, with a pipe to tell its parent what it did. The child ends
// with exit(), as a test program ends. Forked from the main thread: a child of another
// thread would lack the main thread's stack, and the leak check would miss what it holds.
struct Child {
  pid_t pid = -1;
  int fd = -1;
};
Child Start(const std::function<int(int fd)>& body) {
  int p[2];
  if (::pipe(p) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    std::exit(body(p[1]));
  }
  ::close(p[1]);
  return {pid, p[0]};
}
// Its exit status and what it wrote.
std::pair<int, std::string> Finish(Child c) {
  if (c.pid < 0) return {-1, ""};
  std::string out = ReadAll(c.fd);
  ::close(c.fd);
  int st = 0;
  ::waitpid(c.pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}
std::pair<int, std::string> InChild(const std::function<int(int fd)>& body) {
  return Finish(Start(body));
}

void Say(int fd, const std::string& s) {
  std::string line = s + "\n";
  (void)!::write(fd, line.data(), line.size());
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

TEST(FreshRoot, CopyIsRemovedWhenItsProcessExitsNotWhenItsChildDoes) {
  // The parent holds a copy of its own before the child is forked: the child's exit must
  // remove only the child's copy, the grandchild's exit none of them.
  std::string mine = FreshRoot("fixture_selftest_lite");
  ASSERT_FALSE(mine.empty());
  auto [rc, out] = InChild([](int fd) {
    std::string r = FreshRoot("fixture_selftest_lite");
    if (r.empty()) return 3;
    Say(fd, r);
    pid_t g = ::fork();
    if (g == 0) std::exit(0);
    int st = 0;
    ::waitpid(g, &st, 0);
    return Exists(r + "/lite.db") ? 0 : 4;  // 4: the grandchild removed it
  });
  EXPECT_EQ(rc, 0);
  std::vector<std::string> roots = Lines(out);
  ASSERT_EQ(roots.size(), 1u) << out;
  EXPECT_FALSE(Exists(roots[0])) << roots[0] << " outlived its process";
  EXPECT_TRUE(Exists(mine + "/lite.db")) << "the child removed its parent's copy";
}

TEST(FreshRoot, TwoProcessesCopyOneTemplateAtOnce) {
  const std::string name = "fixture_selftest_ora";
  Tree from = ReadTree(Template(name));
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Each child waits for the go and then copies the template ten times; each copy must be
  // whole and in a folder of its own.
  auto copier = [&](int fd) {
    ::close(go[1]);
    char c;
    if (::read(go[0], &c, 1) != 1) return 5;
    for (int i = 0; i < 10; ++i) {
      std::string r = FreshRoot(name);
      if (r.empty()) return 3;
      Tree t = ReadTree(r);
      for (auto& [path, e] : t) {
        auto it = from.find(path);
        if (it == from.end() || it->second.bytes != e.bytes) return 4;
      }
      if (t.size() != from.size()) return 4;
      Say(fd, r);
    }
    return 0;
  };
  Child a = Start(copier);
  Child b = Start(copier);
  // Both wait for their byte, so the two copy side by side.
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  ::close(go[0]);
  ::close(go[1]);
  std::set<std::string> all;
  for (Child c : {a, b}) {
    auto [rc, out] = Finish(c);
    EXPECT_EQ(rc, 0) << "3: no copy, 4: a copy unlike the template, 5: no go";
    for (const std::string& r : Lines(out)) {
      all.insert(r);
      EXPECT_FALSE(Exists(r)) << r << " outlived its process";
    }
  }
  EXPECT_EQ(all.size(), 20u);
}

}  // namespace
}  // namespace vtr::simtest
