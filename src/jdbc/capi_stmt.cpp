// capi_stmt.cpp - the call-interface core's execution, result and fetching calls: text
// parameters, result descriptions, rows and values as text, output parameters and row-set
// updates; see capi.h.
//
// Sound forms kept here:
// - parameter bindings never point at the caller's texts (which are freed after the
//   call): every value is bound from the core's own copy, the bindings are reset before
//   binding and after the outputs are read, and a failed call leaves them on its copies
//   only until the statement's next call, so that its messages stay readable;
// - a plain execution or preparation describes its result as a plain result, whatever
//   catalog call the statement served before;
// - a failed fetch answers -1 (its message stays with the statement), never end of data;
// - a value read is bounded by the caller's length, read in pieces, never allocated at the
//   caller's length, and stops at kCapiMaxValueBytes (a longer value answers absent);
// - add-update writes only into rows of the row set, sizes in 64 bits (at most
//   kMaxUpdateBuffer), and the length indicator counts the characters without the zero;
// - every attribute output is zeroed before its call, and names and attribute texts
//   longer than their first buffer are read again whole.
#include <cstring>

#include "jdbc/capi_internal.h"

namespace vtr {
namespace {
using namespace capi;

// Output parameter buffers: 65535 characters and the zero.
constexpr size_t kOutputBytes = 65536;
// Pieces of a value read whole.
constexpr size_t kPieceBytes = 32767;
// Values read in one call with a given length up to this; longer lengths read in pieces.
constexpr int32_t kOneCallLength = 65536;
// First buffer of a column name or attribute text.
constexpr size_t kNameBytes = 51;
constexpr size_t kMaxUpdateBuffer = size_t{256} << 20;

SQLRETURN ResetParams(CApiStmt* s) {
  return g.api->FreeStmt(s->stmt, SQL_RESET_PARAMS);
}

// A growing text on CAPI_Alloc (the bridges' allocator answers null rather than throwing).
class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { CAPI_Free(data_); }
  bool Append(const char* p, size_t n) {
    if (size_ + n + 1 > capacity_) {
      size_t want = capacity_ ? capacity_ : 256;
      while (want < size_ + n + 1) want *= 2;
      auto* bigger = static_cast<char*>(CAPI_Alloc(want));
      if (!bigger) return false;
      if (size_) std::memcpy(bigger, data_, size_);
      CAPI_Free(data_);
      data_ = bigger;
      capacity_ = want;
    }
    std::memcpy(data_ + size_, p, n);
    size_ += n;
    data_[size_] = '\0';
    return true;
  }
  size_t size() const { return size_; }
  // The text, zero-terminated (an empty text when nothing was appended); null when memory
  // runs out.
  char* Release() {
    if (!data_) return CAPI_StrDup("", 0);
    char* p = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return p;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

int16_t JdbcType(SQLSMALLINT sqlType) {
  if ((sqlType >= SQL_BIT && sqlType <= SQL_DOUBLE) || sqlType == SQL_VARCHAR) return sqlType;
  switch (sqlType) {
    case SQL_DATE:
      return 91;
    case SQL_TIME:
      return 92;
    case SQL_TIMESTAMP:
      return 93;
    default:
      return 1111;
  }
}

SQLSMALLINT BindType(int32_t jdbcType) {
  switch (jdbcType) {
    case 91:
      return SQL_DATE;
    case 92:
      return SQL_TIME;
    case 93:
      return SQL_TIMESTAMP;
    default:
      return static_cast<SQLSMALLINT>(jdbcType);
  }
}

SQLSMALLINT Short(int32_t v) {
  return v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : static_cast<SQLSMALLINT>(v);
}

// A text attribute of column (from 1), read whole; null when the call fails or memory runs
// out. The output starts zeroed.
char* TextAttribute(CApiStmt* s, SQLUSMALLINT column, SQLUSMALLINT attribute) {
  size_t size = kNameBytes;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* buffer = static_cast<char*>(CAPI_Alloc(size));
    if (!buffer) return nullptr;
    SQLSMALLINT length = 0;
    SQLLEN number = 0;
    SQLRETURN rc = g.api->ColAttributes(s->stmt, column, attribute, buffer,
                                        static_cast<SQLSMALLINT>(size - 1), &length, &number);
    buffer[size - 1] = '\0';
    if (!Ok(rc)) {
      CAPI_Free(buffer);
      return nullptr;
    }
    if (attempt == 0 && length >= static_cast<SQLSMALLINT>(size - 1)) {
      CAPI_Free(buffer);
      size = static_cast<size_t>(length) + 2;
      continue;
    }
    return buffer;
  }
  return nullptr;
}

// A numeric attribute, 0 when the call fails.
SQLLEN NumberAttribute(CApiStmt* s, SQLUSMALLINT column, SQLUSMALLINT attribute) {
  SQLLEN number = 0;
  SQLSMALLINT length = 0;
  char unused[8] = {};
  if (!Ok(g.api->ColAttributes(s->stmt, column, attribute, unused, 0, &length, &number)))
    return 0;
  return number;
}

// Name, type, precision, scale and nullability of column (from 1) into d (name read whole).
bool DescribeColumn(CApiStmt* s, SQLUSMALLINT column, ColDesc* d) {
  size_t size = kNameBytes;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* name = static_cast<char*>(CAPI_Alloc(size));
    if (!name) return false;
    SQLSMALLINT length = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    SQLRETURN rc = g.api->DescribeCol(s->stmt, column, reinterpret_cast<SQLCHAR*>(name),
                                      static_cast<SQLSMALLINT>(size), &length, &type,
                                      &precision, &scale, &nullable);
    name[size - 1] = '\0';
    if (!Ok(rc)) {
      CAPI_Free(name);
      return false;
    }
    if (attempt == 0 && length >= static_cast<SQLSMALLINT>(size)) {
      CAPI_Free(name);
      size = static_cast<size_t>(length) + 1;
      continue;
    }
    CAPI_Free(d->columnName);
    d->columnName = name;
    d->sqlType = JdbcType(type);
    d->precision = Clamp32(precision);
    d->scale = scale;
    d->nullable = nullable;
    return true;
  }
  return false;
}

// The value read in pieces, up to limit characters (kCapiMaxValueBytes at most). A value
// that is longer than limit is cut to it when cut is set, and answers failure otherwise.
char* ReadPieces(CApiStmt* s, SQLUSMALLINT column, size_t limit, bool cut, bool* ok) {
  *ok = false;
  auto* piece = static_cast<char*>(CAPI_Alloc(kPieceBytes));
  if (!piece) return nullptr;
  Text text;
  bool isNull = false, failed = false;
  for (;;) {
    std::memset(piece, 0, kPieceBytes);
    SQLLEN indicator = 0;
    SQLRETURN rc = g.api->GetData(s->stmt, column, SQL_C_CHAR, piece,
                                  static_cast<SQLLEN>(kPieceBytes), &indicator);
    if (rc == SQL_NO_DATA_FOUND) break;
    if (!Ok(rc)) {
      failed = true;
      break;
    }
    if (indicator == SQL_NULL_DATA) {
      isNull = text.size() == 0;
      break;
    }
    size_t n = ::strnlen(piece, kPieceBytes - 1);
    if (rc == SQL_SUCCESS_WITH_INFO && n == 0) break;  // a warning, not a piece
    if (text.size() + n > limit) {
      if (!cut) {
        failed = true;  // no silent cut: the value is longer than any text handed out
        break;
      }
      n = limit - text.size();
      if (!text.Append(piece, n)) failed = true;
      break;
    }
    if (!text.Append(piece, n)) {
      failed = true;
      break;
    }
    if (rc != SQL_SUCCESS_WITH_INFO) break;
  }
  CAPI_Free(piece);
  if (failed) return nullptr;
  *ok = true;
  if (isNull) return nullptr;
  char* answer = text.Release();
  if (!answer) *ok = false;
  return answer;
}


// Before a new result: the old description goes, and an open cursor is closed so that
// the back end accepts the next execution on this statement.
void NewResult(CApiStmt* s) {
  CAPI_SettleBindings(s);
  CAPI_FreeColDescs(s);
  CAPI_ForgetCatalogRow(s);
  g.api->FreeStmt(s->stmt, SQL_CLOSE);
}

void FreeColDesc(ColDesc* d) {
  CAPI_Free(d->label);
  CAPI_Free(d->catalogName);
  CAPI_Free(d->schemaName);
  CAPI_Free(d->tableName);
  CAPI_Free(d->columnName);
  CAPI_Free(d->typeName);
}

}  // namespace

namespace capi {

void CAPI_SettleBindings(CApiStmt* s) {
  if (s->keptParams) ResetParams(s);
  if (s->keptCols) g.api->FreeStmt(s->stmt, SQL_UNBIND);
  s->keptParams = s->keptCols = false;
  for (int32_t i = 0; i < s->keptCount; ++i) CAPI_Free(s->keptBlocks[i]);
  CAPI_Free(s->keptBlocks);
  s->keptBlocks = nullptr;
  s->keptCount = 0;
}

void CAPI_FreeColDescs(CApiStmt* s) {
  // Every entry of the array, the padded ones of a catalog result included.
  for (int32_t i = 0; i < s->descCount; ++i) FreeColDesc(&s->descs[i]);
  CAPI_Free(s->descs);
  s->descs = nullptr;
  s->descCount = s->describedCols = 0;
  CAPI_FreeTextArray(s->outputs, s->outCount);
  s->outputs = nullptr;
  s->outCount = 0;
  s->resultCols = 0;
  s->state = kNoResult;
}

int32_t CAPI_DescribeResult(CApiStmt* s) {
  CAPI_FreeColDescs(s);
  SQLSMALLINT count = 0;
  if (!Ok(g.api->NumResultCols(s->stmt, &count)) || count < 0) return -1;
  const int32_t described = s->kind == kPlain ? count : CAPI_JdbcColumnCount(s->kind);
  const int32_t entries = count > described ? count : described;
  if (entries > 0) {
    s->descs = static_cast<ColDesc*>(CAPI_Alloc(sizeof(ColDesc) * static_cast<size_t>(entries)));
    if (!s->descs) return -1;
  }
  s->descCount = entries;
  s->describedCols = described;
  s->resultCols = count;
  for (int32_t i = 0; i < count; ++i) {
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    if (!DescribeColumn(s, column, &s->descs[i])) {
      CAPI_FreeColDescs(s);  // a description that fails half way is dropped whole
      return -1;
    }
    s->descs[i].displaySize = ClampSigned32(NumberAttribute(s, column, SQL_COLUMN_DISPLAY_SIZE));
  }
  s->state = kDescribed;
  s->fetched = 0;
  CAPI_DropCatalogRow(s);
  if (s->kind != kPlain) CAPI_RenameCatalogColumns(s);
  return 0;
}

char* CAPI_GetColumnString(CApiStmt* s, int32_t column, int32_t length, bool* ok) {
  *ok = false;
  if (s->kind != kPlain) return CAPI_GetCatalogColumnString(s, column, ok);
  if (column < 1 || column > UINT16_MAX) return nullptr;
  const auto c = static_cast<SQLUSMALLINT>(column);
  if (length <= 0) return ReadPieces(s, c, kCapiMaxValueBytes, false, ok);
  if (length > kOneCallLength) {
    size_t limit = static_cast<size_t>(length) - 1;
    if (limit <= kCapiMaxValueBytes) return ReadPieces(s, c, limit, true, ok);
    return ReadPieces(s, c, kCapiMaxValueBytes, false, ok);
  }
  auto* buffer = static_cast<char*>(CAPI_Alloc(static_cast<size_t>(length)));
  if (!buffer) return nullptr;
  SQLLEN indicator = 0;
  SQLRETURN rc = g.api->GetData(s->stmt, c, SQL_C_CHAR, buffer, length, &indicator);
  buffer[length - 1] = '\0';
  if (!Ok(rc) && rc != SQL_NO_DATA_FOUND) {
    CAPI_Free(buffer);
    return nullptr;
  }
  if (rc == SQL_NO_DATA_FOUND || indicator == SQL_NULL_DATA) buffer[0] = '\0';
  *ok = true;
  return buffer;  // SQL NULL reads as the empty text here
}

}  // namespace capi

// --- releasing what is handed out ------------------------------------------------------

void CAPI_FreeTextArray(char** texts, int32_t count) {
  if (!texts) return;
  for (int32_t i = 0; i < count; ++i) CAPI_Free(texts[i]);
  CAPI_Free(texts);
}

void CAPI_FreeColDescArray(ColDesc** descs, int32_t count) {
  if (!descs) return;
  for (int32_t i = 0; i < count; ++i) {
    if (!descs[i]) continue;
    FreeColDesc(descs[i]);
    CAPI_Free(descs[i]);
  }
  CAPI_Free(descs);
}

// --- execution ------------------------------------------------------------------------

int32_t CAPI_StmtExecimm(uint32_t stmt, const char* sql) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  NewResult(s);
  s->kind = kPlain;
  if (!Ok(g.api->ExecDirect(s->stmt, Name(sql ? sql : ""), SQL_NTS))) return -1;
  return CAPI_DescribeResult(s);
}

int32_t CAPI_StmtPrepare(uint32_t stmt, const char* sql) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  NewResult(s);
  s->kind = kPlain;
  return Ok(g.api->Prepare(s->stmt, Name(sql ? sql : ""), SQL_NTS)) ? 0 : -1;
}

int32_t CAPI_StmtExecute(uint32_t stmt, int32_t n, Parameter* const* params) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  if (n < 0 || !params) n = 0;
  if (n > UINT16_MAX) return -1;  // parameter numbers are 16-bit
  CAPI_SettleBindings(s);
  // Nothing of an earlier execution stays bound: its texts are gone.
  ResetParams(s);
  const size_t count = static_cast<size_t>(n);
  // blocks[0]: the indicators; blocks[1 + i]: the core's copy of value i, or its output
  // buffer. Every binding points into these, never into the caller's records.
  auto** blocks = static_cast<void**>(CAPI_Alloc(sizeof(void*) * (count + 1)));
  if (!blocks) return -1;
  SQLLEN* indicators = nullptr;
  size_t* sizes = nullptr;
  if (n > 0) {
    blocks[0] = indicators = static_cast<SQLLEN*>(CAPI_Alloc(sizeof(SQLLEN) * count));
    sizes = static_cast<size_t*>(CAPI_Alloc(sizeof(size_t) * count));
  }
  int32_t answer = -1;
  bool anyOutput = false, bound = false;
  SQLLEN rows = -1;
  if (n > 0 && (!indicators || !sizes)) goto done;
  for (size_t i = 0; i < count; ++i) {
    const Parameter* p = params[i];
    if (!p) continue;  // not bound
    const size_t length = p->value ? std::strlen(p->value) : 0;
    indicators[i] = length == 0 ? SQL_NULL_DATA : SQL_NTS;
    const SQLSMALLINT type = BindType(p->sqlType);
    const SQLSMALLINT scale = Short(p->scale);
    const auto position = static_cast<SQLUSMALLINT>(i + 1);
    // Outputs: at least 65535 characters, and room for a longer input value.
    const size_t size = p->isOutput && length + 1 < kOutputBytes ? kOutputBytes : length + 1;
    if (size - 1 > static_cast<size_t>(INT32_MAX)) goto done;
    auto* buffer = static_cast<char*>(CAPI_Alloc(size));
    if (!buffer) goto done;
    blocks[1 + i] = buffer;
    sizes[i] = size;
    if (length) std::memcpy(buffer, p->value, length);
    SQLRETURN rc;
    bound = true;
    if (p->isOutput) {
      anyOutput = true;
      rc = g.api->BindParameter(s->stmt, position,
                                p->value ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT, SQL_C_CHAR,
                                type, size - 1, scale, buffer, static_cast<SQLLEN>(size - 1),
                                &indicators[i]);
    } else {
      rc = g.api->BindParameter(s->stmt, position, SQL_PARAM_INPUT, SQL_C_CHAR, type, length,
                                scale, buffer, static_cast<SQLLEN>(length), &indicators[i]);
    }
    if (!Ok(rc)) goto done;
  }
  g.api->FreeStmt(s->stmt, SQL_CLOSE);  // an open cursor of an earlier execution
  if (!Ok(g.api->Execute(s->stmt))) goto done;
  s->fetched = 0;
  s->kind = kPlain;
  if (CAPI_DescribeResult(s) != 0) goto done;
  if (!Ok(g.api->RowCount(s->stmt, &rows))) goto done;
  if (anyOutput) {
    auto** outputs = static_cast<char**>(CAPI_Alloc(sizeof(char*) * count));
    if (!outputs) goto done;
    for (size_t i = 0; i < count; ++i) {
      if (!params[i] || !params[i]->isOutput || indicators[i] == SQL_NULL_DATA) continue;
      auto* buffer = static_cast<char*>(blocks[1 + i]);
      const size_t room = sizes[i] - 1;
      buffer[room] = '\0';
      // A value the buffer could not hold whole is not handed out cut: it stays absent.
      if (indicators[i] == SQL_NO_TOTAL || indicators[i] > static_cast<SQLLEN>(room) - 1)
        continue;
      outputs[i] = CAPI_StrDup(buffer, ::strnlen(buffer, room));
    }
    s->outputs = outputs;
    s->outCount = n;
  }
  answer = ClampSigned32(rows);
done:
  CAPI_Free(sizes);
  if (answer == -1 && bound) {
    // Left bound to the core's copies until the next call: a reset now would clear the
    // failure's messages.
    s->keptParams = true;
    s->keptBlocks = blocks;
    s->keptCount = n + 1;
    return -1;
  }
  if (bound) ResetParams(s);
  for (size_t i = 0; i <= count; ++i) CAPI_Free(blocks[i]);
  CAPI_Free(blocks);
  return answer;
}

// --- results and fetching -----------------------------------------------------------------

int32_t CAPI_StmtFetch(uint32_t stmt) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  CAPI_SettleBindings(s);
  // Nothing described, or a result without columns (an UPDATE): no row.
  if (s->state != kDescribed || s->resultCols == 0) return 0;
  CAPI_ForgetCatalogRow(s);
  SQLRETURN rc = g.api->Fetch(s->stmt);
  if (rc == SQL_NO_DATA_FOUND) return 0;
  if (!Ok(rc)) return -1;
  if (s->fetched < INT32_MAX) ++s->fetched;
  CAPI_CatalogRowFetched(s);
  return 1;
}

char** CAPI_StmtFetchPar(uint32_t stmt, int32_t* count) {
  Locked lock;
  if (count) *count = 0;
  CApiStmt* s = FindStmt(stmt);
  if (!s || !count) return nullptr;
  char** outputs = s->outputs;
  *count = outputs ? s->outCount : 0;
  s->outputs = nullptr;
  s->outCount = 0;
  return outputs;
}

char** CAPI_StmtGetColNames(uint32_t stmt, int32_t* count) {
  Locked lock;
  if (count) *count = 0;
  CApiStmt* s = FindStmt(stmt);
  if (!s || !count || s->state != kDescribed || s->resultCols <= 0) return nullptr;
  const auto n = static_cast<size_t>(s->resultCols);
  auto** names = static_cast<char**>(CAPI_Alloc(sizeof(char*) * n));
  if (!names) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const char* name = s->descs[i].columnName ? s->descs[i].columnName : "";
    names[i] = CAPI_StrDup(name, std::strlen(name));
    if (!names[i]) {
      CAPI_FreeTextArray(names, static_cast<int32_t>(i));
      return nullptr;
    }
  }
  *count = s->resultCols;
  return names;
}

ColDesc** CAPI_StmtGetColDesc(uint32_t stmt, int32_t* count) {
  Locked lock;
  if (count) *count = 0;
  CApiStmt* s = FindStmt(stmt);
  if (!s || !count || s->state != kDescribed) return nullptr;
  const int32_t n = s->resultCols < s->describedCols ? s->resultCols : s->describedCols;
  if (n <= 0) return nullptr;
  auto** descs = static_cast<ColDesc**>(CAPI_Alloc(sizeof(ColDesc*) * static_cast<size_t>(n)));
  if (!descs) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    auto* d = static_cast<ColDesc*>(CAPI_Alloc(sizeof(ColDesc)));
    if (!d) {
      CAPI_FreeColDescArray(descs, i);
      return nullptr;
    }
    descs[i] = d;
    const ColDesc& kept = s->descs[i];
    const auto c = static_cast<SQLUSMALLINT>(i + 1);
    const char* name = kept.columnName ? kept.columnName : "";
    d->columnName = CAPI_StrDup(name, std::strlen(name));
    d->sqlType = kept.sqlType;
    d->precision = kept.precision;
    d->scale = kept.scale;
    d->nullable = kept.nullable;
    d->label = TextAttribute(s, c, SQL_COLUMN_LABEL);
    d->catalogName = TextAttribute(s, c, SQL_COLUMN_QUALIFIER_NAME);
    d->schemaName = TextAttribute(s, c, SQL_COLUMN_OWNER_NAME);
    d->tableName = TextAttribute(s, c, SQL_COLUMN_TABLE_NAME);
    d->typeName = TextAttribute(s, c, SQL_COLUMN_TYPE_NAME);
    d->autoIncrement = NumberAttribute(s, c, SQL_COLUMN_AUTO_INCREMENT) ? 1 : 0;
    d->caseSensitive = NumberAttribute(s, c, SQL_COLUMN_CASE_SENSITIVE) ? 1 : 0;
    d->searchable = ClampSigned32(NumberAttribute(s, c, SQL_COLUMN_SEARCHABLE));
    d->currency = NumberAttribute(s, c, SQL_COLUMN_MONEY) ? 1 : 0;
    d->isSigned = NumberAttribute(s, c, SQL_COLUMN_UNSIGNED) == 0 ? 1 : 0;
    d->displaySize = ClampSigned32(NumberAttribute(s, c, SQL_COLUMN_DISPLAY_SIZE));
    d->updatable = Short(ClampSigned32(NumberAttribute(s, c, SQL_COLUMN_UPDATABLE)));
    if (!d->columnName) {
      CAPI_FreeColDescArray(descs, i + 1);
      return nullptr;
    }
  }
  *count = n;
  return descs;
}

int32_t CAPI_StmtCancel(uint32_t stmt) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  SQLRETURN rc = g.api->Cancel(s->stmt);
  return rc == SQL_SUCCESS ? 0 : rc == SQL_SUCCESS_WITH_INFO ? 1 : -1;
}

int32_t CAPI_StmtRowcount(uint32_t stmt) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  SQLLEN rows = -1;
  if (!Ok(g.api->RowCount(s->stmt, &rows))) return -1;
  return ClampSigned32(rows);
}

void CAPI_StmtSetCursorName(uint32_t stmt, const char* name) {
  Locked lock;
  if (CApiStmt* s = FindStmt(stmt))
    g.api->SetCursorName(s->stmt, Name(name ? name : ""), SQL_NTS);
}

char* CAPI_StmtGetCursorName(uint32_t stmt) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return nullptr;
  constexpr SQLSMALLINT kBytes = 1024;
  auto* buffer = static_cast<char*>(CAPI_Alloc(kBytes));
  if (!buffer) return nullptr;
  SQLSMALLINT length = 0;
  SQLRETURN rc = g.api->GetCursorName(s->stmt, reinterpret_cast<SQLCHAR*>(buffer), kBytes,
                                      &length);
  buffer[kBytes - 1] = '\0';
  if (!Ok(rc) || length >= kBytes) {  // a cut name names no cursor
    CAPI_Free(buffer);
    return nullptr;
  }
  return buffer;
}

int32_t CAPI_StmtGetMoreResults(uint32_t stmt) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  CAPI_SettleBindings(s);
  CAPI_ForgetCatalogRow(s);
  SQLRETURN rc = g.api->MoreResults(s->stmt);
  if (rc == SQL_NO_DATA_FOUND) return 0;
  return Ok(rc) ? 1 : -1;
}

char* CAPI_StmtGetData(uint32_t stmt, int32_t column, int32_t length) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return nullptr;
  CAPI_SettleBindings(s);
  bool ok = false;
  char* text = CAPI_GetColumnString(s, column, length, &ok);
  if (!ok) {
    CAPI_Free(text);
    return nullptr;
  }
  return text;
}

int32_t CAPI_StmtExtendedFetch(uint32_t stmt, int32_t type, int32_t row) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  CAPI_SettleBindings(s);
  if (s->state != kDescribed || type < 0 || type > UINT16_MAX) return -1;
  CAPI_ForgetCatalogRow(s);
  auto* statuses = static_cast<SQLUSMALLINT*>(
      CAPI_Alloc(sizeof(SQLUSMALLINT) * static_cast<size_t>(s->rowsetSize)));
  if (!statuses) return -1;
  SQLULEN rows = 0;
  SQLRETURN rc = g.api->ExtendedFetch(s->stmt, static_cast<SQLUSMALLINT>(type), row, &rows,
                                      statuses);
  CAPI_Free(statuses);
  if (rc == SQL_NO_DATA_FOUND) return 0;
  return Ok(rc) ? 1 : -1;
}

int32_t CAPI_StmtSetPos(uint32_t stmt, int32_t row, int32_t option, int32_t lock) {
  Locked guard;
  CApiStmt* s = FindStmt(stmt);
  if (!s || s->state != kDescribed || row < 0 || option < 0 || option > UINT16_MAX || lock < 0 ||
      lock > UINT16_MAX)
    return 0;
  CAPI_SettleBindings(s);
  CAPI_ForgetCatalogRow(s);
  return Ok(g.api->SetPos(s->stmt, static_cast<SQLSETPOSIROW>(row),
                          static_cast<SQLUSMALLINT>(option), static_cast<SQLUSMALLINT>(lock)))
             ? 1
             : 0;
}

int32_t CAPI_StmtAddUpdate(uint32_t stmt, int32_t row, int32_t option, int32_t lock, int32_t n,
                           Parameter* const* params) {
  Locked guard;
  CApiStmt* s = FindStmt(stmt);
  if (!s || s->state != kDescribed || n <= 0 || !params || n > UINT16_MAX) return 0;
  // Only a row of the row set: the buffers hold exactly those rows.
  if (row < 1 || row > s->rowsetSize || option < 0 || option > UINT16_MAX || lock < 0 ||
      lock > UINT16_MAX)
    return 0;
  CAPI_SettleBindings(s);
  CAPI_ForgetCatalogRow(s);
  const auto rows = static_cast<size_t>(s->rowsetSize);
  const auto count = static_cast<size_t>(n);
  // blocks[2i]: column i's buffer of one slot per row; blocks[2i + 1]: its indicators.
  auto** blocks = static_cast<void**>(CAPI_Alloc(sizeof(void*) * count * 2));
  if (!blocks) return 0;
  bool ok = true, anyBound = false;
  for (size_t i = 0; ok && i < count; ++i) {
    const Parameter* p = params[i];
    if (!p || !p->isOutput) continue;
    const size_t length = p->value ? std::strlen(p->value) : 0;
    const size_t slot = length + 1;
    if (slot > kMaxUpdateBuffer / rows || slot > static_cast<size_t>(INT32_MAX)) {
      ok = false;
      break;
    }
    auto* buffer = static_cast<char*>(CAPI_Alloc(rows * slot));
    auto* indicators = static_cast<SQLLEN*>(CAPI_Alloc(sizeof(SQLLEN) * rows));
    blocks[2 * i] = buffer;
    blocks[2 * i + 1] = indicators;
    if (!buffer || !indicators) {
      ok = false;
      break;
    }
    const size_t at = static_cast<size_t>(row - 1);
    if (length) std::memcpy(buffer + at * slot, p->value, length);
    for (size_t r = 0; r < rows; ++r) indicators[r] = SQL_IGNORE;
    // The characters without the zero: a driver stores exactly the value.
    indicators[at] = p->value ? static_cast<SQLLEN>(length) : SQL_NULL_DATA;
    anyBound = true;
    if (!Ok(g.api->BindCol(s->stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, buffer,
                           static_cast<SQLLEN>(slot), indicators)))
      ok = false;
  }
  int32_t answer = 0;
  if (ok)
    answer = Ok(g.api->SetPos(s->stmt, static_cast<SQLSETPOSIROW>(row),
                              static_cast<SQLUSMALLINT>(option), static_cast<SQLUSMALLINT>(lock)))
                 ? 1
                 : 0;
  if (answer == 0 && anyBound) {
    // Left bound to the core's buffers until the next call, which unbinds them first: an
    // unbind now would clear the failure's messages.
    s->keptCols = true;
    s->keptBlocks = blocks;
    s->keptCount = n * 2;
    return 0;
  }
  if (anyBound) g.api->FreeStmt(s->stmt, SQL_UNBIND);
  for (size_t i = 0; i < count * 2; ++i) CAPI_Free(blocks[i]);
  CAPI_Free(blocks);
  return answer;
}

}  // namespace vtr
