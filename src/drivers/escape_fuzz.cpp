// escape_fuzz.cpp - fuzz target of every driver's escape rewriter on the shared walk. The
// first byte selects the driver's row (modulo the number of rows, so existing seeds keep
// their row when a driver adds one); the row reads its own option bytes from the rest.
// Properties checked: the rewriter ends (nesting is bounded, so the stack holds), answers a
// code of the table, and on success leaves a native text no longer than a small multiple of
// the input, at most kMaxParamMarkers markers, and offsets that are ascending and each point
// at the row's marker text and at nothing else that looks like one; where the row asks, every
// literal outside escapes comes out unchanged and in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/escape.h"
#include "drivers/informix/ifx_internal.h"
#include "drivers/ingres/ing_internal.h"
#include "drivers/oracle/ora_internal.h"
#include "drivers/progress/pro_internal.h"
#include "drivers/tsql/tsql_escape.h"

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
  bool literalsKept;  // every literal outside escapes comes out unchanged, in order
  bool brackets;      // the dialect reads [names] and nested /* */ comments
};

// The quoted literals of a text that stand outside escapes and comments, read on their own
// (not by the walk under test).
std::vector<std::string> OuterLiterals(const std::string& t, bool brackets) {
  std::vector<std::string> found;
  std::vector<char> open;  // the escapes open: '{' or '-' (the comment form)
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (c == '-' && t.compare(i, 4, "--(*") == 0) {
      open.push_back('-');
      i += 4;
    } else if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
      size_t e = t.find('\n', i);
      i = e == std::string::npos ? t.size() : e + 1;
    } else if (c == '*' && !open.empty() && open.back() == '-' && t.compare(i, 4, "*)--") == 0) {
      open.pop_back();
      i += 4;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t nest = 1;
      i += 2;
      while (i + 1 < t.size() && nest > 0) {
        if (t[i] == '*' && t[i + 1] == '/') {
          --nest;
          i += 2;
        } else if (brackets && t[i] == '/' && t[i + 1] == '*') {
          ++nest;
          i += 2;
        } else {
          ++i;
        }
      }
      if (nest > 0) i = t.size();
    } else if (c == '\'' || c == '"' || (brackets && c == '[')) {
      char close = c == '[' ? ']' : c;
      size_t q = i + 1;
      while (q < t.size() && !(t[q] == close && (q + 1 >= t.size() || t[q + 1] != close)))
        q += t[q] == close ? 2 : 1;
      if (q >= t.size()) break;
      if (open.empty() && c != '[') found.push_back(t.substr(i, q + 1 - i));
      i = q + 1;
    } else {
      if (c == '{') open.push_back('{');
      if (c == '}' && !open.empty() && open.back() == '{') open.pop_back();
      ++i;
    }
  }
  return found;
}

bool OraMarkerAt(const char* text, size_t at, uint32_t n) {
  std::string mark = ":" + std::to_string(n);
  return std::strncmp(text + at, mark.c_str(), mark.size()) == 0;
}

bool SybMarkerAt(const char* text, size_t at, uint32_t) {
  return text[at] == '\x01';
}

// The drivers whose markers stay the one byte "?".
bool QuestionMarkerAt(const char* text, size_t at, uint32_t) {
  return text[at] == '?';
}

// Each new driver adds its row at the end.
const Row kRows[] = {
    {"oracle", vtr::ora_RewriteEscapes, 1,
     [](const uint8_t* b) { vtr::ora_SetEscQuote(b[0] & 1); }, OraMarkerAt, nullptr, 0, false,
     false},
    {"tsql", vtr::syb_RewriteEscapes, 0, [](const uint8_t*) {}, SybMarkerAt, vtr::syb_Classify,
     '\x01', true, true},
    {"informix", vtr::inf_RewriteEscapes, 0, [](const uint8_t*) {}, QuestionMarkerAt, nullptr, 0,
     true, false},
    {"ingres", vtr::ing_RewriteEscape, 0, [](const uint8_t*) {}, QuestionMarkerAt,
     vtr::ing_Classify, '?', true, false},
    {"progress", vtr::pro_RewriteEscapes, 0, [](const uint8_t*) {}, QuestionMarkerAt,
     vtr::pro_Classify, '?', true, false},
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
    if (row.literalsKept) {
      size_t from = 0;
      for (const std::string& literal : OuterLiterals(text, row.brackets)) {
        const char* at = std::strstr(record.nativeText + from, literal.c_str());
        if (at == nullptr) std::abort();
        from = static_cast<size_t>(at - record.nativeText) + literal.size();
      }
    }
  }
  vtr::ESC_FreeText(&record);
  return 0;
}
