// Fuzz target for the Oracle escape rewriter: the input is a client statement text, with the
// escaped-quote switch taken from its first byte. Properties checked: the rewriter ends
// (nesting is bounded, so the stack holds), answers a code of the table, and on success
// leaves a native text and a marker count within the contract's limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/escape.h"
#include "drivers/oracle/ora_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vtr::ora_SetEscQuote(data[0] & 1);
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.resize(std::strlen(text.c_str()));
  vtr::StmtText record{};
  vtr::ErrorCode rc = vtr::ESC_Translate(&record, text.c_str(), vtr::ora_RewriteEscapes);
  if (rc < 0 || rc > 96) std::abort();
  if (rc == 0 && (record.nativeText == nullptr || record.paramCount > vtr::kMaxParamMarkers))
    std::abort();
  vtr::ESC_FreeText(&record);
  return 0;
}
