// ora_sql_fuzz.cpp - fuzz target of the Oracle face's statement rewriter and PL/SQL lexer
// input: any client text must be rewritten or refused with a number, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "oci/ora_sql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vtr::sim::ora::Rewritten r;
  vtr::sim::ora::SqlError err;
  if (vtr::sim::ora::Rewrite(text, "SCOTT", r, err)) {
    (void)vtr::sim::ora::SourceOffset(r, static_cast<int>(r.sql.size() / 2));
  } else if (err.number == 0 || err.offset > text.size()) {
    __builtin_trap();
  }
  return 0;
}
