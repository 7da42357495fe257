// tsql_fuzz.cpp - libFuzzer target of the T-SQL lexer, batch splitter and rewriter: any bytes
// as a batch, under both quoted_identifier settings; no crash, no hang, no leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tds/tsql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtr::sim::tds::FuzzBatch(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
