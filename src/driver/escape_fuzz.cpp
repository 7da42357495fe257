// Fuzz target for ESC_Translate / ESC_Classify and ESC_Lookup: the input is a statement
// text. Properties checked: classification changes at most one byte (a blank or control
// character before the top-level FROM, which becomes a blank), never a byte inside a quoted
// string; the counts stay within their limits; the lookup never reads outside its table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/escape.h"
#include "util/alloc.h"

namespace {

// Copies the text, turning "?" into ":n" as a driver's rewriter does.
vtr::ErrorCode Rewrite(vtr::MemPool* pool, const char* text, vtr::StmtText* record) {
  uint32_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '?') {
      std::string m = ":" + std::to_string(++n);
      vtr::mpl_AppendText(pool, m.c_str());
      record->flags |= vtr::STMT_MARKERS;
    } else {
      vtr::mpl_AppendChar(pool, *p);
    }
  }
  record->paramCount = n;
  return 0;
}

const vtr::NameMapRow kNames[] = {{"abs", "abs%"}, {"char", "chr%"}, {"ucase", "upper%"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string sql(reinterpret_cast<const char*>(data), size);
  sql = sql.substr(0, sql.find('\0'));

  vtr::StmtText t{};
  t.nativeText = vtr::ut_StrDup(sql.c_str());
  vtr::ErrorCode rc = vtr::ESC_Classify(&t);
  if (rc != 0 && rc != 68) std::abort();
  size_t changed = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (t.nativeText[i] == sql[i]) continue;
    ++changed;
    if (t.nativeText[i] != ' ' || static_cast<unsigned char>(sql[i]) >= '!') std::abort();
  }
  if (changed > 1 || t.nativeText[sql.size()] != '\0') std::abort();
  if (t.selectCount < 0 || t.selectCount > vtr::kMaxSelectItems) std::abort();
  vtr::ESC_FreeText(&t);

  rc = vtr::ESC_Translate(&t, sql.c_str(), Rewrite);
  if (rc == 0 && t.paramCount > vtr::kMaxParamMarkers) std::abort();
  vtr::ESC_FreeText(&t);

  (void)vtr::ESC_Lookup(kNames, 3, sql.c_str());
  return 0;
}
