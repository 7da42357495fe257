// Fuzz target for TPL_Expand: the first input byte picks a catalog template (or, past the
// list, takes the rest of the input as the template); the remaining bytes, split at 0x00,
// are the arguments (a lone 0x01 stands for a null argument).
//
// Property checked: an argument never leaves its literal. Expanding once more with every
// quote of the arguments replaced by a letter (which keeps emptiness, pattern tests and
// branch choices) must give the same answer and the same text outside literals.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/template.h"

namespace {

const char* const kReadable[] = {
    " SELECT NULL \"TABLE_QUALIFIER\", T1.OWNER FROM ALL_COL_PRIVS_RECD T1 WHERE <@2 1 2 2@> "
    "<@2 2 3 2@> T1.OWNER LIKE '<@1 2@>' ESCAPE '\\' AND <@4 2@> T1.OWNER = '<@1 2@>' AND "
    "<@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> T1.TABLE_NAME LIKE '<@1 3@>' ESCAPE '\\' AND "
    "<@4 2@> T1.TABLE_NAME = '<@1 3@>' AND <@5 2@> <@5 1@> 1 = 1 ORDER BY 2, 3, 6 ",
    " SELECT * FROM SPECIAL_COLS WHERE <@2 1 1 4@> 1 = 0 <@4 1@> TABLE_NAME = '<@1 3@>' <@2 2 2 "
    "2@> AND "
    "TABLE_OWNER = '<@1 2@>' <@5 2@> <@5 1@> ORDER BY INT_ID ",
    "<@2 1 1 1@>E<@3 1 3 1@>N LIKE '<@1 1@>'<@3 1 4 2@>N = '<@1 2@>'<@4 1@>'<@1 0@>'<@5 1@>.",
    "X = '<@1 1@>' <@2 7 2 5@>AND Y = '<@1 5@>'<@5 7@> AND Z = '<@1 9@>'",
};

// The text of s outside '...' literals (and "..." identifiers), doubled quotes skipped.
std::string Outside(const std::string& s) {
  std::string out;
  char open = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (open != 0) {
      if (c == open) {
        if (i + 1 < s.size() && s[i + 1] == open) {
          ++i;
        } else {
          open = 0;
          out.push_back(c);
        }
      }
      continue;
    }
    if (c == '\'' || c == '"') open = c;
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  static std::vector<std::string> templates = [] {
    std::vector<std::string> t;
    for (const char* r : kReadable) {
      std::string b;
      if (!vtr::TPL_Build(r, &b)) std::abort();
      t.push_back(b);
    }
    return t;
  }();
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string tpl;
  size_t pos = 1;
  size_t pick = data[0];
  if (pick < templates.size()) {
    tpl = templates[pick];
  } else {
    // A template of its own: up to the first 0x00 0x00.
    std::string rest(bytes + 1, size - 1);
    size_t end = rest.find(std::string("\0\0", 2));
    tpl = rest.substr(0, end);
    pos = end == std::string::npos ? size : 1 + end + 2;
  }
  std::vector<vtr::TplArg> args, tamed;
  std::string cur;
  auto flush = [&] {
    if (cur == "\x01") {
      args.push_back(vtr::TplArg::Null());
    } else {
      args.push_back(vtr::TplArg::Of(cur));
    }
    cur.clear();
  };
  for (size_t i = pos; i < size && args.size() < 16; ++i) {
    if (data[i] == 0) {
      flush();
    } else {
      cur.push_back(bytes[i]);
    }
  }
  if (!cur.empty() && args.size() < 16) flush();
  for (const vtr::TplArg& a : args) {
    vtr::TplArg t = a;
    for (char& c : t.text) {
      if (c == '\'' || c == '"') c = 'q';
    }
    tamed.push_back(t);
  }
  std::vector<vtr::TplArg> again = args;  // before the pattern tests edit the arguments
  std::string out1, out2;
  vtr::ErrorCode rc1 = vtr::TPL_ExpandToString(tpl, args, &out1);
  vtr::ErrorCode rc2 = vtr::TPL_ExpandToString(tpl, tamed, &out2);
  if (rc1 != rc2) std::abort();
  if (rc1 == 0 && Outside(out1) != Outside(out2)) std::abort();
  // The static templates never refuse their arguments.
  if (pick < templates.size() && rc1 != 0) std::abort();
  // The pool form agrees with the string form.
  vtr::MemPool pool;
  vtr::mpl_Init(&pool);
  const char* sql = nullptr;
  if (vtr::TPL_Expand(&pool, tpl, again, &sql) != rc1) std::abort();
  if (rc1 == 0 && std::string(sql) != out1.substr(0, out1.find('\0'))) std::abort();
  vtr::mpl_Free(&pool);
  return 0;
}
