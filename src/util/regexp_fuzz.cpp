// regexp_fuzz.cpp - fuzz target for the regular-expression compiler and matcher.
//
// Input: the pattern up to the first NUL byte, then the subject text (up to the next NUL).
// Checks that compiling and matching never crash, always return, and that every recorded
// position lies inside the subject.
#include <cstdint>
#include <cstring>
#include <string>

#include "util/regexp.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Probe(vtr::Regexp* re, const char* text) {
  size_t len = std::strlen(text);
  if (vtr::regexp_Exec(re, text) != 1) return;
  Check(re->startp[0] != nullptr && re->endp[0] != nullptr);
  Check(re->startp[0] <= re->endp[0]);
  for (int i = 0; i < vtr::REGEXP_NSUB; ++i) {
    for (const char* p : {re->startp[i], re->endp[i]})
      if (p != nullptr) Check(p >= text && p <= text + len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string pattern = in.substr(0, cut);
  std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  std::unique_ptr<vtr::Regexp> re = vtr::regexp_Compile(pattern.c_str());
  if (!re) return 0;
  Check(!re->program.empty() && re->program[0] == vtr::REGEXP_MAGIC);
  Check(re->program.size() < vtr::REGEXP_MAX_PROGRAM);
  Probe(re.get(), text.c_str());
  Probe(re.get(), pattern.c_str());
  Probe(re.get(), "");
  return 0;
}
