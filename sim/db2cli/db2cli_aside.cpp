// db2cli_aside.cpp - the DB2 interface stand-in's open results set aside (db2cli_internal.h
// says why and what answers): which statements have a result open at the data source, the
// reading of one to its end into a row store, and the calls answered from that store the way
// the data source answered them (one rowset per fetch, the application's rowset size and
// binding kind, SQLFetch bound to the rowset as well, SQLGetData on the rowset's last row, in
// pieces, a finished value starting again after its SQL_NO_DATA).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "db2cli/db2cli.h"
#include "db2cli/db2cli_internal.h"
#include "engine/statement.h"

namespace vtr::sim::db2cli {
namespace {

// Starting size of the buffer ReadCell reads text and bytes into; it grows once the data source
// reports how much of the value is left.
constexpr SQLLEN kFirstPiece = 4096;
constexpr SQLSMALLINT kNameBuffer = 1024;
constexpr SQLINTEGER kNoStorage = -930;

// Atomic because SetAsideBound may change it while another thread sets a result aside; SetAside
// loads it once, so one result is held to one bound from start to end.
std::atomic<uint64_t> g_bound{kMaxResultBytes};

// What the interface knows of each statement's result at the data source.
struct Entry {
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool open = false;   // a result with columns is open at the data source
  int fetchKind = 0;   // 0 none yet, 1 SQLFetch, 2 SQLExtendedFetch
  bool onRow = false;  // the last fetch there succeeded
  // Null while the result is still served by the data source. Shared, so a caller that got it from
  // AsideOf can finish its call even if the statement is forgotten meanwhile.
  std::shared_ptr<AsideResult> aside;
};
// One lock guards the whole map. It is not held while a result is read to its end, which may take
// long and would stall the other statements.
struct Registry {
  std::mutex mu;
  std::map<SQLHSTMT, Entry> of;
};
Registry& Reg() {
  static Registry r;
  return r;
}

// Bytes of a value of a fixed-size C type; 0 for the varying ones (text and bytes) and for C
// types that are not kept.
size_t FixedSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    // Dates and times are three 16-bit fields each, so 6 bytes without padding.
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(TIMESTAMP_STRUCT);
    default:
      return 0;
  }
}
bool Varying(SQLSMALLINT cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_BINARY;
}
// A C type that is neither varying nor of a known size cannot be stored as a cell; SetAside then
// falls back to the type chosen by SetAsideCType.
bool Kept(SQLSMALLINT cType) {
  return Varying(cType) || FixedSize(cType) > 0;
}

Diag NoStorage(const std::string& why) {
  return {
      "57011", kNoStorage,
      "[db2cli] SQL0930N There is not enough storage available to process the statement: " + why};
}

// A NULL counts as kValue with an empty optional in the cell; kNoData means an earlier read
// already took the value to its end.
enum class Read { kValue, kNoData, kFailed };

// What failed when the data source said nothing of it.
std::vector<Diag> OrGeneral(std::vector<Diag> seen) {
  if (seen.empty())
    seen.push_back({"HY000", 0, "[db2cli] the data source failed while a result was read"});
  return seen;
}

// Reads column `column` of the data source's current row in cType whole into *cell (from
// where an earlier read of it stopped). kNoData when the data source has no value there to
// give; kFailed with its diagnostics in *error.
Read ReadCell(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, uint64_t bound, Cell* cell,
              std::vector<Diag>* error) {
  *cell = std::nullopt;
  if (!Varying(cType)) {
    // Large and aligned enough for the widest fixed type kept here, the timestamp structure, as
    // well as for doubles and 64-bit integers.
    alignas(8) char value[32] = {};
    SQLLEN length = 0;
    SQLRETURN rc = ::SQLGetData(stmt, column, cType, value, sizeof value, &length);
    if (rc == SQL_NO_DATA) return Read::kNoData;
    if (!SQL_SUCCEEDED(rc)) {
      *error = OrGeneral(DriverDiags(stmt));
      return Read::kFailed;
    }
    // NULL leaves the cell as nullopt, which keeps it distinct from an empty string.
    if (length != SQL_NULL_DATA) *cell = std::string(value, FixedSize(cType));
    return Read::kValue;
  }
  // Text pieces end in a NUL that the driver writes into the buffer but that is no part of the
  // value, so it is taken off the room counted below.
  const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
  std::string bytes;
  std::vector<char> piece(static_cast<size_t>(kFirstPiece));
  for (bool first = true;; first = false) {
    SQLLEN length = 0;
    SQLRETURN rc =
        ::SQLGetData(stmt, column, cType, piece.data(), static_cast<SQLLEN>(piece.size()), &length);
    if (rc == SQL_NO_DATA && first) return Read::kNoData;
    if (rc == SQL_NO_DATA) break;  // after the last piece
    if (!SQL_SUCCEEDED(rc)) {
      *error = OrGeneral(DriverDiags(stmt));
      return Read::kFailed;
    }
    if (length == SQL_NULL_DATA) return Read::kValue;
    // Example: a text of 10,000 bytes first fills 4,095 of the 4,096-byte buffer and reports
    // 10,000. The buffer is resized to 10,000 - 4,095 + 1 = 5,906, and the second read takes the
    // remaining 5,905 bytes at once. A negative length means the total is unknown; the buffer is
    // then taken as full and reading goes on in pieces of the same size.
    const SQLLEN room = static_cast<SQLLEN>(piece.size()) - terminator;
    const bool known = length >= 0;
    bytes.append(piece.data(), static_cast<size_t>(!known || length > room ? room : length));
    // Checked as the pieces arrive, so an overlong value is given up early instead of being
    // collected whole first.
    if (bytes.size() > bound) {
      *error = {NoStorage("a value is longer than a result set aside may hold")};
      return Read::kFailed;
    }
    if (rc == SQL_SUCCESS) break;
    if (known && length > room) piece.resize(static_cast<size_t>(length - room + terminator));
  }
  *cell = cType == SQL_C_CHAR ? DecimalText(stmt, column, std::move(bytes)) : std::move(bytes);
  return Read::kValue;
}

}  // namespace

void SetAsideBound(uint64_t bytes) {
  g_bound = bytes == 0 ? kMaxResultBytes : bytes;
}

// The C type a column is kept in when the application has not yet shown how it reads it. Big
// integers and decimals go as text, which loses no digits, and the one-byte integer is widened to
// a short.
SQLSMALLINT SetAsideCType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return SQL_C_SSHORT;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return SQL_C_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return SQL_C_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case -95:   // GRAPHIC
    case -96:   // VARGRAPHIC
    case -97:   // LONG VARGRAPHIC
    case -98:   // BLOB
    case -350:  // DBCLOB
      return SQL_C_BINARY;
    default:  // texts, decimals, big integers, CLOB and whatever else: as text
      return SQL_C_CHAR;
  }
}

// Works in a fixed order: the description and options are taken while the result is still open,
// then the current row, then the remaining rows, and last the cursor is closed and the statement's
// settings are put back. Failures do not reach the caller as a return code; they are kept in
// endError_ for Fetch to report.
std::shared_ptr<AsideResult> AsideResult::SetAside(SQLHSTMT stmt, int fetchKind, bool onRow) {
  auto r = std::make_shared<AsideResult>();
  const uint64_t bound = g_bound;
  SQLSMALLINT n = 0;
  if (!SQL_SUCCEEDED(::SQLNumResultCols(stmt, &n)) || n < 0) n = 0;
  // The C types the application already reads the columns in take precedence, because Fetch and
  // GetData later accept a column in its stored type alone and convert nothing.
  const auto readTypes = ReadTypesOf(stmt);
  for (SQLSMALLINT c = 1; c <= n; ++c) {
    Column col;
    SQLCHAR name[kNameBuffer + 1] = {};
    SQLSMALLINT nameLength = 0;
    DescribeColumn(stmt, static_cast<SQLUSMALLINT>(c), name, sizeof name, &nameLength, &col.type,
                   &col.precision, &col.scale, &col.nullable);
    col.name = reinterpret_cast<const char*>(name);
    const auto read = readTypes.find(static_cast<SQLUSMALLINT>(c));
    col.cType =
        read != readTypes.end() && Kept(read->second) ? read->second : SetAsideCType(col.type);
    r->columns_.push_back(std::move(col));
  }
  r->pieceAt_.assign(r->columns_.size(), 0);
  r->pieceDone_.assign(r->columns_.size(), false);
  // The count is kept with its return code, so that RowCount can repeat the data source's answer
  // even when that was a failure.
  r->rowCountRc_ = ::SQLRowCount(stmt, &r->rowCount_);
  SQLULEN rowset = 1, bindType = SQL_BIND_BY_COLUMN, rowNumber = 0;
  // An option the data source does not answer leaves the member at its initial value.
  if (SQL_SUCCEEDED(::SQLGetStmtOption(stmt, SQL_ROWSET_SIZE, &rowset)) && rowset > 0)
    r->rowsetSize_ = rowset;
  if (SQL_SUCCEEDED(::SQLGetStmtOption(stmt, SQL_BIND_TYPE, &bindType))) r->bindType_ = bindType;
  if (SQL_SUCCEEDED(::SQLGetStmtOption(stmt, SQL_ROW_NUMBER, &rowNumber)))
    r->rowNumberBase_ = rowNumber;
  r->fetchKind_ = fetchKind;
  DriverDiags(stmt);

  // The row the data source stands on, as SQLGetData would still read it there: a value
  // read in part goes on from where it was, one read to its end gives no more.
  if (onRow) r->HoldCurrentRow(stmt, bound);

  // The rest, one row at a time with nothing bound, by the fetch call the application used.
  ::SQLFreeStmt(stmt, SQL_UNBIND);
  // One row per fetch, because the cells are read with SQLGetData, which needs the wanted row to
  // be the current one.
  if (r->rowsetSize_ != 1) ::SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 1);
  // A result not fetched from yet (0) is read with SQLExtendedFetch; one begun with SQLFetch must
  // go on with it, as the two calls do not mix on one cursor.
  const bool extended = fetchKind != 1;
  for (;;) {
    SQLULEN got = 0;
    SQLUSMALLINT status[1] = {};
    SQLRETURN rc =
        extended ? ::SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &got, status) : ::SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      // The rows read before the failure stay in the store and are still served; Fetch reports the
      // error when it can no longer fill a rowset.
      r->endError_ = OrGeneral(DriverDiags(stmt));
      break;
    }
    std::vector<Cell> row(r->columns_.size());
    Read read = Read::kValue;
    for (size_t c = 0; c < row.size() && read == Read::kValue; ++c) {
      read = ReadCell(stmt, static_cast<SQLUSMALLINT>(c + 1), r->columns_[c].cType, bound, &row[c],
                      &r->endError_);
    }
    // A row just fetched should have a value or NULL in each column, so "no data" here is recorded
    // as a general failure rather than passed off as a value.
    if (read == Read::kNoData) r->endError_ = OrGeneral({});
    if (read != Read::kValue) break;
    if (!r->rows_.push_back(std::move(row))) {
      r->endError_ = {NoStorage("the temporary file of a result set aside failed")};
      break;
    }
    // Tested after the row is added, so the store may end up over the bound by that last row,
    // which remains readable.
    if (r->rows_.bytes() > bound) {
      r->endError_ = {
          NoStorage("a result set aside may hold at most " + std::to_string(bound) + " bytes")};
      break;
    }
  }
  // Closed at the data source, with the application's rowset size and bindings as they were
  // (they apply again when the statement runs anew).
  ::SQLFreeStmt(stmt, SQL_CLOSE);
  // The reading loop forced the rowset size to 1; without this the next execution would silently
  // fetch single rows.
  if (r->rowsetSize_ != 1) ::SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, r->rowsetSize_);
  for (const auto& [column, b] : BindingsOf(stmt))
    ::SQLBindCol(stmt, column, b.cType, b.value, b.size, b.length);
  DriverDiags(stmt);
  return r;
}

// The current row was already delivered by a fetch, so it is kept apart from rows_: SQLGetData can
// still read it, but Fetch must not return it a second time.
void AsideResult::HoldCurrentRow(SQLHSTMT stmt, uint64_t bound) {
  heldRow_.assign(columns_.size(), std::nullopt);
  size_t none = 0;
  std::vector<Diag> error;
  for (size_t c = 0; c < columns_.size(); ++c) {
    Read got = ReadCell(stmt, static_cast<SQLUSMALLINT>(c + 1), columns_[c].cType, bound,
                        &heldRow_[c], &error);
    // Failing here is not an error of the result itself, so the diagnostics are dropped and the
    // rows that follow are still read.
    if (got == Read::kFailed) {  // no row to read there: SQLGetData answers 24000
      heldRow_.clear();
      return;
    }
    if (got == Read::kNoData) {
      heldRow_[c] = std::string();
      pieceDone_[c] = true;
      ++none;
    }
  }
  // The row is worth holding while at least one column has something left to give: with 2 of 3
  // columns read to their end it is held, with all 3 it is not, and GetData then answers
  // SQL_NO_DATA by way of kPastRowset.
  haveHeldRow_ = none < columns_.size();
  if (!haveHeldRow_) heldRow_.clear();
  at_ = haveHeldRow_ ? At::kRow : At::kPastRowset;
}

// Null unless the cursor stands on a row. The held row comes first because current_ has no meaning
// until Fetch has moved into the stored rows.
const std::vector<Cell>* AsideResult::CurrentRow() const {
  if (at_ != At::kRow) return nullptr;
  if (haveHeldRow_) return &heldRow_;
  return &rows_[current_];
}

// Writes the row's cells into slot `slot` of the bound columns (checked by Fetch).
void AsideResult::WriteBound(const std::map<SQLUSMALLINT, Binding>& bound, size_t slot,
                             const std::vector<Cell>& row, bool* truncated) const {
  for (const auto& [column, b] : bound) {
    const Column& col = columns_[column - 1];
    const size_t fixed = FixedSize(col.cType);
    // Under row-wise binding, bindType_ is the size of the application's row structure and steps
    // values and lengths alike. Under column-wise binding, values are packed by their own size:
    // for a text bound with size 21, slot 2 starts at byte 42; in a row structure of 64 bytes it
    // starts at byte 128.
    const size_t stride = bindType_ != SQL_BIND_BY_COLUMN ? bindType_
                          : fixed > 0                     ? fixed
                                                          : static_cast<size_t>(b.size);
    const size_t lengthStride = bindType_ != SQL_BIND_BY_COLUMN ? bindType_ : sizeof(SQLLEN);
    char* target = static_cast<char*>(b.value) + slot * stride;
    SQLLEN* length =
        b.length == nullptr
            ? nullptr
            : reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.length) + slot * lengthStride);
    const Cell& cell = row[column - 1];
    // For NULL just the length is set; the application's value buffer keeps what it held.
    if (!cell) {
      if (length) *length = SQL_NULL_DATA;
      continue;
    }
    if (fixed > 0) {
      std::memcpy(target, cell->data(), fixed);
      if (length) *length = static_cast<SQLLEN>(fixed);
      continue;
    }
    // One byte is kept back for the NUL of a text: "ABCDEFG" into a buffer of 5 is stored as
    // "ABCD" plus NUL, the length reports the full 7, and the row counts as truncated.
    const size_t room = b.size <= 0               ? 0
                        : col.cType == SQL_C_CHAR ? static_cast<size_t>(b.size) - 1
                                                  : static_cast<size_t>(b.size);
    const size_t n = std::min(room, cell->size());
    std::memcpy(target, cell->data(), n);
    if (col.cType == SQL_C_CHAR && b.size > 0) target[n] = '\0';
    if (length) *length = static_cast<SQLLEN>(cell->size());
    if (n < cell->size()) *truncated = true;
  }
}

// Serves the next rowset from the store. All refusals come before any buffer or position is
// touched, so a refused fetch leaves the cursor where it was and can be repeated.
SQLRETURN AsideResult::Fetch(SQLHSTMT stmt, bool extended, SQLUSMALLINT orientation, SQLULEN* rows,
                             SQLUSMALLINT* statuses) {
  const int kind = extended ? 2 : 1;
  if (fetchKind_ != 0 && fetchKind_ != kind) {
    Post(stmt, {"S1010", 0,
                "[db2cli] function sequence error: SQLFetch and SQLExtendedFetch "
                "do not mix on one result"});
    return SQL_ERROR;
  }
  if (extended && orientation != SQL_FETCH_NEXT) {
    Post(stmt, {"S1106", 0, "[db2cli] fetch type out of range: the cursor reads forward only"});
    return SQL_ERROR;
  }
  const auto bound = BindingsOf(stmt);
  for (const auto& [column, b] : bound) {
    if (column < 1 || column > columns_.size()) {
      Post(stmt, {"S1002", 0, "[db2cli] invalid column number " + std::to_string(column)});
      return SQL_ERROR;
    }
    // The cells were stored in one C type and are copied byte for byte, so a binding in another
    // type would misread them.
    if (b.cType != columns_[column - 1].cType) {
      Post(stmt, {"07006", 0,
                  "[db2cli] restricted data type attribute violation: column " +
                      std::to_string(column) + " of this result is read in C type " +
                      std::to_string(columns_[column - 1].cType) + " only"});
      return SQL_ERROR;
    }
  }
  fetchKind_ = kind;
  const size_t n = rowsetSize_;
  const size_t available = rows_.size() - next_;
  // Example: the reading failed after 25 rows and the rowset size is 10. Two fetches give 20 rows;
  // the third finds 5, fewer than 10, and reports the error instead of a short rowset that would
  // look like the normal end. next_ does not move, so a further fetch of that size reports it
  // again.
  if (available < n && !endError_.empty()) {
    for (const Diag& d : endError_) Post(stmt, d);
    return SQL_ERROR;
  }
  const size_t k = std::min(n, available);
  if (rows) *rows = k;
  bool truncated = false;
  for (size_t i = 0; i < k; ++i) {
    bool cut = false;
    WriteBound(bound, i, rows_[next_ + i], &cut);
    if (statuses) statuses[i] = cut ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
    truncated = truncated || cut;
  }
  // Slots past the last row are marked, so that the application does not take what an earlier
  // rowset left in its buffers for new rows.
  if (statuses) {
    for (size_t i = k; i < n; ++i) statuses[i] = SQL_ROW_NOROW;
  }
  // Moving on ends any reading in pieces: the held row and the piece positions belong to the row
  // being left.
  haveHeldRow_ = false;
  heldRow_.clear();
  std::fill(pieceAt_.begin(), pieceAt_.end(), 0);
  std::fill(pieceDone_.begin(), pieceDone_.end(), false);
  next_ += k;
  if (k == 0) {
    at_ = At::kEnd;
    return SQL_NO_DATA;
  }
  // A short last rowset leaves the cursor past the rows: with 25 rows and a rowset size of 10, the
  // third fetch returns 5 and SQLGetData then answers SQL_NO_DATA. After a full rowset it reads
  // the last row of it.
  at_ = k == n ? At::kRow : At::kPastRowset;
  current_ = next_ - 1;
  if (truncated) {
    Post(stmt, {"01004", -1, "[db2cli] data right truncated"});
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN AsideResult::GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                               SQLPOINTER value, SQLLEN size, SQLLEN* length) {
  if (column < 1 || column > columns_.size()) {
    Post(stmt, {"S1002", 0, "[db2cli] invalid column number " + std::to_string(column)});
    return SQL_ERROR;
  }
  // Tested before CurrentRow, which is null here too and would turn this answer into the 24000
  // error.
  if (at_ == At::kPastRowset) return SQL_NO_DATA;
  const std::vector<Cell>* row = CurrentRow();
  if (row == nullptr) {
    Post(stmt, {"24000", 0, "[db2cli] invalid cursor state: no current row"});
    return SQL_ERROR;
  }
  const Column& col = columns_[column - 1];
  if (cType != col.cType) {
    Post(stmt,
         {"07006", 0,
          "[db2cli] restricted data type attribute violation: column " + std::to_string(column) +
              " of this result is read in C type " + std::to_string(col.cType) + " only"});
    return SQL_ERROR;
  }
  const Cell& cell = (*row)[column - 1];
  if (!cell) {
    if (length) *length = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  // Fixed-size values are given whole and keep no piece position, so they can be read again and
  // again on the same row.
  if (const size_t fixed = FixedSize(cType); fixed > 0) {
    if (value) std::memcpy(value, cell->data(), fixed);
    if (length) *length = static_cast<SQLLEN>(fixed);
    return SQL_SUCCESS;
  }
  size_t& at = pieceAt_[column - 1];
  if (pieceDone_[column - 1]) {  // the value was given whole: the next read starts it again
    pieceDone_[column - 1] = false;
    at = 0;
    return SQL_NO_DATA;
  }
  // Example: a text of 10 characters read into a buffer of 5 gives 4 characters with length 10,
  // then 4 with length 6, then 2 with length 2 and SQL_SUCCESS. The fourth call answers
  // SQL_NO_DATA and the fifth starts from the first character again.
  const size_t left = cell->size() - at;
  const size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
  // With no buffer, or one too small for the NUL, nothing is copied and the position stays, so a
  // caller can ask for the length first and read afterwards.
  const size_t room =
      value == nullptr || size < static_cast<SQLLEN>(terminator) ? 0 : size - terminator;
  const size_t n = std::min(room, left);
  if (value != nullptr) {
    std::memcpy(value, cell->data() + at, n);
    if (terminator && size > 0) static_cast<char*>(value)[n] = '\0';
  }
  if (length) *length = static_cast<SQLLEN>(left);
  if (n < left) {
    at += n;
    Post(stmt, {"01004", -1, "[db2cli] data right truncated"});
    return SQL_SUCCESS_WITH_INFO;
  }
  at += n;
  // The end needs its own flag: an empty value is finished at position 0, which the position alone
  // could not tell from one not read yet.
  pieceDone_[column - 1] = true;
  return SQL_SUCCESS;
}

SQLRETURN AsideResult::DescribeCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name,
                                   SQLSMALLINT size, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                                   SQLULEN* precision, SQLSMALLINT* scale,
                                   SQLSMALLINT* nullable) const {
  if (column < 1 || column > columns_.size()) {
    Post(stmt, {"S1002", 0, "[db2cli] invalid column number " + std::to_string(column)});
    return SQL_ERROR;
  }
  const Column& col = columns_[column - 1];
  if (type) *type = col.type;
  if (precision) *precision = col.precision;
  if (scale) *scale = col.scale;
  if (nullable) *nullable = col.nullable;
  // The full length is given even when the name is cut below, so the caller can tell what buffer
  // it needs.
  if (nameLength) *nameLength = static_cast<SQLSMALLINT>(col.name.size());
  if (name == nullptr) return SQL_SUCCESS;
  if (size <= 0) {
    if (col.name.empty()) return SQL_SUCCESS;
    Post(stmt, {"01004", 0, "[db2cli] data right truncated"});
    return SQL_SUCCESS_WITH_INFO;
  }
  const size_t n = std::min(col.name.size(), static_cast<size_t>(size) - 1);
  std::memcpy(name, col.name.data(), n);
  name[n] = '\0';
  if (n == col.name.size()) return SQL_SUCCESS;
  Post(stmt, {"01004", 0, "[db2cli] data right truncated"});
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN AsideResult::NumResultCols(SQLSMALLINT* count) const {
  if (count) *count = static_cast<SQLSMALLINT>(columns_.size());
  return SQL_SUCCESS;
}

SQLRETURN AsideResult::RowCount(SQLLEN* count) const {
  if (count) *count = rowCount_;
  return rowCountRc_;
}

// Continues the data source's numbering: if it stood on row 7 when the result was set aside, the
// held row is 7 and the first stored row is 7 + 0 + 1 = 8. Off a row the answer is 0.
SQLULEN AsideResult::RowNumber() const {
  if (at_ != At::kRow) return 0;
  return haveHeldRow_ ? rowNumberBase_ : rowNumberBase_ + current_ + 1;
}

// Takes effect at the next Fetch, for the rows already stored as well. A rowset size of 0 is
// ignored, as a fetch of no rows would look like the end of the result; other options do not
// concern the store.
void AsideResult::SetOption(SQLUSMALLINT option, SQLULEN value) {
  if (option == SQL_ROWSET_SIZE && value > 0) rowsetSize_ = value;
  if (option == SQL_BIND_TYPE) bindType_ = value;
}

// --- the statements' results ---

void AsideForget(SQLHSTMT stmt) {
  std::shared_ptr<AsideResult> gone;  // closed outside the lock
  // Declared after gone, so the lock is released first when the function returns and the store,
  // perhaps with its temporary file, is destroyed without blocking other statements.
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().of.find(stmt);
  if (it == Reg().of.end()) return;
  gone = std::move(it->second.aside);
  Reg().of.erase(it);
}

void AsideForgetConnection(SQLHDBC dbc) {
  std::vector<std::shared_ptr<AsideResult>> gone;
  std::lock_guard<std::mutex> lock(Reg().mu);
  for (auto it = Reg().of.begin(); it != Reg().of.end();) {
    if (it->second.dbc != dbc) {
      ++it;
      continue;
    }
    // May move a null pointer for a statement whose result was not set aside, which is harmless in
    // the list.
    gone.push_back(std::move(it->second.aside));
    it = Reg().of.erase(it);
  }
}

// To be called after a successful execution. A statement without result columns, such as an
// UPDATE, is recorded as not open, so SetAsideOthers passes over it.
void AsideExecuted(SQLHDBC dbc, SQLHSTMT stmt) {
  SQLSMALLINT n = 0;
  const bool open = SQL_SUCCEEDED(::SQLNumResultCols(stmt, &n)) && n > 0;
  std::lock_guard<std::mutex> lock(Reg().mu);
  Entry& e = Reg().of[stmt];
  // Starts from a blank entry, because the fetch kind, row position and stored rows of the
  // previous execution do not apply to the new result.
  e = Entry{};
  e.dbc = dbc;
  e.open = open;
}

void AsideFetched(SQLHSTMT stmt, bool extended, SQLRETURN rc) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().of.find(stmt);
  if (it == Reg().of.end() || !it->second.open) return;
  Entry& e = it->second;
  // The first fetch that does not fail fixes the kind, even one that finds no rows; a failed one
  // leaves the choice open.
  if (e.fetchKind == 0 && rc != SQL_ERROR) e.fetchKind = extended ? 2 : 1;
  e.onRow = SQL_SUCCEEDED(rc);
  // At its end the data source steps the result no more: nothing is left to set aside.
  if (rc == SQL_NO_DATA) e.open = false;
}

// Must run before stmt executes. It takes one open result per round and searches the map from the
// beginning each time, since the lock is given up during the reading and the map may change
// meanwhile.
void SetAsideOthers(SQLHDBC dbc, SQLHSTMT stmt) {
  for (;;) {
    SQLHSTMT other = SQL_NULL_HSTMT;
    Entry taken;
    {
      std::lock_guard<std::mutex> lock(Reg().mu);
      for (auto& [h, e] : Reg().of) {
        if (h != stmt && e.dbc == dbc && e.open) {
          other = h;
          taken = e;
          // Cleared while the lock is still held, so that no other thread picks the same result
          // and the loop comes to an end.
          e.open = false;
          break;
        }
      }
    }
    if (other == SQL_NULL_HSTMT) return;
    auto aside = AsideResult::SetAside(other, taken.fetchKind, taken.onRow);
    std::lock_guard<std::mutex> lock(Reg().mu);
    // Looked up anew because the statement may have been forgotten while its rows were read; the
    // store is then simply dropped.
    auto it = Reg().of.find(other);
    if (it != Reg().of.end()) it->second.aside = std::move(aside);
  }
}

// Null means that calls on this statement go to the data source; otherwise they are to be answered
// from the returned store.
std::shared_ptr<AsideResult> AsideOf(SQLHSTMT stmt) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().of.find(stmt);
  return it == Reg().of.end() ? nullptr : it->second.aside;
}

}  // namespace vtr::sim::db2cli
