// escape_fuzz.cpp - fuzz target of every driver's escape rewriter on the shared walk. The
// first byte selects the driver's row (modulo the number of rows, so existing seeds keep
// their row when a driver adds one); the row reads its own option bytes from the rest.
// Properties checked: the rewriter ends (nesting is bounded, so the stack holds), answers a
// code of the table, and on success leaves a native text no longer than a small multiple of
// the input, at most kMaxParamMarkers markers, and offsets that are ascending and each point
// at the row's marker text and at nothing else that looks like one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/escape.h"
#include "drivers/oracle/ora_internal.h"

namespace {

struct Row {
  const char* name;
  vtr::EscRewriteFn rewrite;
  size_t optionBytes;                     // read before the text
  void (*options)(const uint8_t* bytes);  // sets the driver's switches from them
  // True when text at `at` begins the row's text of marker number n (1-based).
  bool (*markerAt)(const char* text, size_t at, uint32_t n);
  vtr::EscClassifyFn classify;  // null: ESC_Classify
  char markerByte;  // a marker that is one byte: with none in the input, each in the output
                    // stands at a recorded offset
};

bool OraMarkerAt(const char* text, size_t at, uint32_t n) {
  std::string mark = ":" + std::to_string(n);
  return std::strncmp(text + at, mark.c_str(), mark.size()) == 0;
}

// Each new driver adds its row at the end.
const Row kRows[] = {
    {"oracle", vtr::ora_RewriteEscapes, 1,
     [](const uint8_t* b) { vtr::ora_SetEscQuote(b[0] & 1); }, OraMarkerAt, nullptr, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Row& row = kRows[data[0] % std::size(kRows)];
  ++data;
  --size;
  if (size < row.optionBytes) return 0;
  row.options(data);
  std::string text(reinterpret_cast<const char*>(data) + row.optionBytes, size - row.optionBytes);
  text.resize(std::strlen(text.c_str()));
  vtr::StmtText record{};
  vtr::ErrorCode rc = vtr::ESC_Translate(&record, text.c_str(), row.rewrite, row.classify);
  if (rc < 0 || rc > 96) std::abort();
  if (rc == 0) {
    if (record.nativeText == nullptr || record.markerCount > vtr::kMaxParamMarkers) std::abort();
    size_t length = std::strlen(record.nativeText);
    if (length > 16 * text.size() + 64) std::abort();
    for (uint32_t k = 0; k < record.markerCount; ++k) {
      uint32_t at = record.markerOffsets[k];
      if (at >= length || (k > 0 && record.markerOffsets[k - 1] >= at)) std::abort();
      if (!row.markerAt(record.nativeText, at, k + 1)) std::abort();
    }
    if (row.markerByte != 0 && text.find(row.markerByte) == std::string::npos) {
      uint32_t bytes = 0;
      for (size_t i = 0; i < length; ++i) bytes += record.nativeText[i] == row.markerByte;
      if (bytes != record.markerCount) std::abort();
    }
  }
  vtr::ESC_FreeText(&record);
  return 0;
}
