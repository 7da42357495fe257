// sql_fuzz.cpp - fuzz target of the stand-in faces' statement rewriters and lexers: the first
// byte selects the face's row (modulo the number of rows, so existing seeds keep their row
// when a face adds one), the rest is the client text. Any text must be rewritten or refused
// with a number, never crash.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "informix/ifx_sql.h"
#include "ingres/ing_sql.h"
#include "oci/ora_sql.h"
#include "progress/pro_sql.h"
#include "tds/tsql.h"

namespace {

void OracleFace(const std::string& text) {
  vtr::sim::ora::Rewritten r;
  vtr::sim::ora::SqlError err;
  if (vtr::sim::ora::Rewrite(text, "SCOTT", r, err)) {
    (void)vtr::sim::ora::SourceOffset(r, static_cast<int>(r.sql.size() / 2));
  } else if (err.number == 0 || err.offset > text.size()) {
    __builtin_trap();
  }
}

void InformixFace(const std::string& text) {
  if (!vtr::sim::ifx::FuzzRewrite(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    __builtin_trap();
  }
}

// The T-SQL stand-in: lexer, batch splitter and rewriter over the text as a batch.
void TsqlFace(const std::string& text) {
  if (!vtr::sim::tds::FuzzBatch(text)) __builtin_trap();
}

// The OpenIngres stand-in's rewriter.
void IngresFace(const std::string& text) {
  if (!vtr::sim::ing::FuzzRewrite(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    __builtin_trap();
  }
}

// The Progress runtime face's rewriter.
void ProgressFace(const std::string& text) {
  if (!vtr::sim::pro::FuzzRewrite(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    __builtin_trap();
  }
}

// Each new face adds its row at the end.
void (*const kRows[])(const std::string&) = {
    OracleFace,
    InformixFace,
    TsqlFace,
    IngresFace,
    ProgressFace,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto row = kRows[data[0] % std::size(kRows)];
  row(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
