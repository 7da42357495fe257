// escape.cpp - statement text records, classification and name lookups (see escape.h).
#include "driver/escape.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// A blank or a control character: what may stand on either side of a keyword.
bool IsGap(char c) {
  // The casts matter where char is signed: a byte such as 0xE9 would be negative and pass for a
  // gap. As unsigned it is 233, above '!' (33). A NUL does count as a gap.
  return static_cast<unsigned char>(c) < static_cast<unsigned char>('!');
}

const char* SkipSpace(const char* p) {
  while (ut_IsSpace(*p)) ++p;
  return p;
}

void ResetCounts(StmtText* record) {
  record->selectCount = 0;
  record->paramCount = 0;
  record->extraCount = 0;
  record->kind = 0;
  record->flags = 0;
}

// Copies sql without its leading white space into clientText; false on no memory.
bool TakeClientText(StmtText* record, const char* sql) {
  // Frees whatever the record held, so a new record must start with null pointers, and sql must
  // not point into the record's own texts.
  ESC_FreeText(record);
  ResetCounts(record);
  record->clientText = ut_TryStrDup(SkipSpace(sql));
  return record->clientText != nullptr;
}

}  // namespace

// Compares without regard to case and wants a gap or the end of the text after the keyword, so
// "select x" matches SELECT but "SELECTED" does not. after is written only on a match.
bool ESC_MatchKeyword(const char* text, const char* keyword, const char** after) {
  if (text == nullptr || keyword == nullptr) return false;
  size_t n = std::strlen(keyword);
  if (ut_StrNCaseCmp(text, keyword, n) != 0) return false;
  // ut_StrNCaseCmp stops at a NUL of text, so text holds at least n characters here.
  if (text[n] != '\0' && !IsGap(text[n])) return false;
  if (after != nullptr) *after = text + n;
  return true;
}

void ESC_FreeText(StmtText* record) {
  if (record == nullptr) return;
  ut_Free(record->clientText);
  ut_Free(record->nativeText);
  ut_Free(record->markerOffsets);
  // Nulling the pointers makes a second call harmless. The counts, kind and flags are left as they
  // were.
  record->clientText = nullptr;
  record->nativeText = nullptr;
  record->markerOffsets = nullptr;
  record->markerCount = 0;
}

bool ESC_IsMarkerAt(const StmtText* record, size_t offset) {
  if (record == nullptr || record->markerOffsets == nullptr) return false;
  const uint32_t* begin = record->markerOffsets;
  const uint32_t* end = begin + record->markerCount;
  // A binary search, so markerOffsets must be in ascending order. With offsets 7 and 19, asking
  // for 10 lands on 19 and answers false; asking for 25 lands on the end.
  const uint32_t* at = std::lower_bound(begin, end, offset);
  return at != end && *at == offset;
}

namespace {
// One per thread, so a refusal is seen only by the thread whose statement caused it, until its
// next ESC_Translate.
thread_local std::string gRefusal;
}  // namespace

ErrorCode ESC_RefuseFunction(std::string_view name) {
  gRefusal = "Unknown escape function ";
  // Control characters become '?', so a name with a line break in it stays on one log line.
  for (char ch : name) gRefusal += (static_cast<unsigned char>(ch) < 32) ? '?' : ch;
  LOGMSG(LOG_WARNING, "%s", gRefusal.c_str());
  return ERR_37000;
}

const char* ESC_Refusal() {
  return gRefusal.empty() ? nullptr : gRefusal.c_str();
}

ErrorCode ESC_Translate(StmtText* record, const char* sql, EscRewriteFn rewrite,
                        EscClassifyFn classify) {
  // Comes before the argument checks, so even a rejected call leaves no refusal from an earlier
  // statement behind.
  gRefusal.clear();
  if (record == nullptr || sql == nullptr) return ERR_S1009;
  if (rewrite == nullptr) return ESC_Keep(record, sql, classify);
  if (!TakeClientText(record, sql)) return ERR_S1001;
  MemPool pool;
  mpl_Init(&pool);
  ErrorCode rc = rewrite(&pool, record->clientText, record);
  if (rc == ERR_SUCCESS) {
    // The string copy on the next line needs a terminated text. That copy is made before mpl_Free,
    // because the record outlives the pool.
    mpl_AppendChar(&pool, '\0');
    record->nativeText = ut_TryStrDup(mpl_Finish(&pool));
    if (record->nativeText == nullptr) rc = ERR_S1001;
  }
  mpl_Free(&pool);
  if (rc != ERR_SUCCESS) {
    ESC_FreeText(record);
    return rc;
  }
  // Unlike a failed rewrite, this refusal leaves both texts in the record; they go with the next
  // ESC_FreeText or the next statement.
  if (record->paramCount > kMaxParamMarkers) return ERR_37000;
  return classify != nullptr ? classify(record) : ESC_Classify(record);
}

ErrorCode ESC_Keep(StmtText* record, const char* sql, EscClassifyFn classify) {
  if (record == nullptr || sql == nullptr) return ERR_S1009;
  if (!TakeClientText(record, sql)) return ERR_S1001;
  // A second copy instead of a shared pointer, because ESC_FreeText frees both fields.
  record->nativeText = ut_TryStrDup(record->clientText);
  if (record->nativeText == nullptr) {
    ESC_FreeText(record);
    return ERR_S1001;
  }
  return classify != nullptr ? classify(record) : ESC_Classify(record);
}

ErrorCode ESC_Classify(StmtText* record) {
  if (record == nullptr || record->nativeText == nullptr) return ERR_S1009;
  // Reset so that a record can be classified again; flags other than the asterisk are kept.
  record->selectCount = 0;
  record->flags &= static_cast<uint16_t>(~STMT_ASTERISK);
  char* text = record->nativeText;
  char* p = text;
  while (*p == '(' || ut_IsSpace(*p)) ++p;

  const char* afterSelect = nullptr;
  if (!ESC_MatchKeyword(p, "SELECT", &afterSelect)) {
    bool change = ESC_MatchKeyword(p, "INSERT") || ESC_MatchKeyword(p, "DELETE") ||
                  ESC_MatchKeyword(p, "UPDATE");
    record->kind = change ? STMT_CHANGE : STMT_OTHER;
    return ERR_SUCCESS;
  }

  record->kind = STMT_QUERY;
  // One walk from after SELECT: quotes, depth, items, asterisk, and the first FROM that stands
  // at depth 0 outside quotes with a gap on both sides.
  char* s = text + (afterSelect - text);
  // Starts at 1 because n commas separate n + 1 items. "SELECT a, f(b, c), '*,' FROM t" counts 3,
  // as the commas inside parentheses and quotes are passed over, and so is the quoted asterisk.
  int32_t items = 1;
  int depth = 0;
  bool asterisk = false;
  char quote = 0;
  char* from = nullptr;
  for (char* c = s; *c != '\0'; ++c) {
    if (quote != 0) {
      if (*c == quote) {
        if (c[1] == quote) {
          ++c;  // a doubled quote stays inside the string
        } else {
          quote = 0;
        }
      }
      continue;
    }
    switch (*c) {
      case '\'':
      case '"':
        quote = *c;
        continue;
      case '(':
        ++depth;
        continue;
      case ')':
        --depth;
        continue;
      case '*':
        // Noted at any depth outside quotes, so COUNT(*) sets it as well.
        asterisk = true;
        continue;
      case ',':
        // Counting stops one past the maximum, which is enough for the check after the loop and
        // keeps a very long list from overflowing.
        if (depth == 0 && items <= kMaxSelectItems) ++items;
        continue;
      default:
        break;
    }
    // The order of the tests matters: c > s keeps c[-1] behind SELECT, and c[4] is read only after
    // four characters have matched, so at worst it is the final NUL.
    if (depth == 0 && c > s && IsGap(c[-1]) && ut_StrNCaseCmp(c, "FROM", 4) == 0 && IsGap(c[4])) {
      from = c;
      break;
    }
  }
  // Reached for a SELECT whose only FROM is inside parentheses or quotes. kind is already
  // STMT_QUERY by then, while selectCount is still 0.
  if (from == nullptr) return ERR_37000;
  if (items > kMaxSelectItems) return ERR_37000;
  // Turns a tab or line break before FROM into a plain blank, in nativeText itself. The gap test
  // above ensures that no other character is overwritten.
  from[-1] = ' ';
  record->selectCount = static_cast<int16_t>(items);
  if (asterisk) record->flags |= STMT_ASTERISK;
  return ERR_SUCCESS;
}

// Halves the range at each step, so the rows must be in ut_StrCaseCmp order, as ESC_TableSorted
// checks; in an unsorted table a name can be missed.
const char* ESC_Lookup(const NameMapRow* table, size_t rowCount, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  size_t low = 0, high = rowCount;  // search [low, high)
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int cmp = ut_StrCaseCmp(name, table[mid].name);
    if (cmp == 0) return table[mid].tmpl;
    if (cmp < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

bool ESC_TableSorted(const NameMapRow* table, size_t rowCount) {
  for (size_t i = 1; i < rowCount; ++i) {
    // Equal neighbours fail too, since the search could return either of two rows with one name.
    // Tables of 0 or 1 rows pass.
    if (ut_StrCaseCmp(table[i - 1].name, table[i].name) >= 0) return false;
  }
  return true;
}

void ESC_ConvertTo(std::string& out, std::string_view value, const char* typeName,
                   const NameMapRow* map, size_t mapCount) {
  const char* tmpl = ESC_Lookup(map, mapCount, typeName);
  if (tmpl == nullptr) {
    out.append(value);
    return;
  }
  // Only the first '%' is the place for the value: "f(%)" with x gives "f(x)", and any later '%'
  // is copied as it is. A template without one replaces the value altogether.
  const char* mark = std::strchr(tmpl, '%');
  if (mark == nullptr) {
    out += tmpl;
    return;
  }
  out.append(tmpl, size_t(mark - tmpl));
  out.append(value);
  out += mark + 1;
}

int ESC_Convert(MemPool* pool, const char* value, const char* typeName, const NameMapRow* map,
                size_t mapCount) {
  if (pool == nullptr) return 1;
  try {
    std::string out;
    ESC_ConvertTo(out, value != nullptr ? value : "", typeName, map, mapCount);
    mpl_Append(pool, out.data(), out.size());
  } catch (const std::bad_alloc&) {
    // The return value is 1 on this path as well, so a caller learns of the lost text only from
    // this flag.
    pool->failed = true;  // as the pool's own appends report no memory
  }
  return 1;
}

}  // namespace vtr
