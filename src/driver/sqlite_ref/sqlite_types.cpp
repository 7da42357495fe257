// sqlite_types.cpp - the SQLite reference driver's type handling (prefix sqr_): declared
// types to ODBC types and storage types, cells to and from database values, the driver's
// SQL function for catalog SQL, its type-information rows and conversion entries.
//
// SQLite keeps a value of any type in any column. The driver describes a column from its
// declared type and converts every value to that description on fetch; a value that does not
// fit is an error of the fetch (22001, 22003, 22005, 22008), never a cut or made-up value.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/datetime.h"
#include "driver/sqlite_ref/sqlite_ref_internal.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// ODBC 2.x SQL type codes.
enum : int16_t {
  // These codes go out unchanged in column descriptors, in the type-information rows and as the
  // answer of sqr_type, so their values are fixed by ODBC and are no free numbering.
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlInteger = 4,
  kSqlSmallint = 5,
  kSqlFloat = 6,
  kSqlReal = 7,
  kSqlDouble = 8,
  kSqlDate = 9,
  kSqlTime = 10,
  kSqlTimestamp = 11,
  kSqlVarchar = 12,
  kSqlLongVarchar = -1,
  kSqlBinary = -2,
  kSqlVarBinary = -3,
  kSqlLongVarBinary = -4,
  kSqlBigint = -5,
  kSqlTinyint = -6,
  kSqlBit = -7,
};

// Declared widths above this travel as long cells.
constexpr uint32_t kMaxFixedWidth = 8000;
// The largest signed 32-bit number, reported as precision, display size and length of the long
// types, which have no declared bound.
constexpr uint32_t kLongPrecision = 2147483647;
// Used for NUMERIC and DECIMAL when the declaration gives no precision or one outside 1 to 1000.
constexpr uint32_t kDefaultNumericPrecision = 38;
// A long cell holds at most this much (the wire's bound for long values).
constexpr size_t kMaxLongCell = size_t{16} << 20;
// Bounds the upper-cased copy that type names are matched against; the lengths in parentheses are
// read from the declaration itself and are not cut by it.
constexpr size_t kMaxDeclared = 64;

// A scale or radix of -1 means that the type has none: TypeFunction turns it into SQL NULL, and
// sqr_Describe turns a scale of -1 into 0. The name is kept as a pointer, so pass a string
// literal.
SqrTypeShape Shape(int16_t sql, const char* name, int32_t storage, uint32_t width,
                   uint32_t precision, int16_t scale, uint32_t display, uint32_t length,
                   int16_t radix) {
  return SqrTypeShape{sql, name, storage, width, precision, scale, display, length, radix};
}

// The fallback shape: sqr_MapDeclType answers it for a missing declaration, for a name it does not
// know and for character types without a usable length.
SqrTypeShape LongText() {
  return Shape(kSqlLongVarchar, "TEXT", CT_LONGTEXT, 0, kLongPrecision, -1, kLongPrecision,
               kLongPrecision, -1);
}

// A case-sensitive substring test, so the text must already be in upper case, as the base name in
// sqr_MapDeclType is.
bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// Reads "(n)" or "(n, m)" after the base name; false when absent or malformed.
bool ReadLengths(const char* open, uint32_t* n, uint32_t* m, bool* hasScale) {
  *hasScale = false;
  // The caller passes the result of strchr, which is null for a declaration without a parenthesis.
  if (open == nullptr) return false;
  const char* p = open + 1;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good length look malformed.
  errno = 0;
  unsigned long a = std::strtoul(p, &end, 10);
  if (end == p || errno != 0 || a > UINT32_MAX) return false;
  p = ut_SkipBlanks(end);
  if (*p == ',') {
    const char* q = p + 1;
    unsigned long b = std::strtoul(q, &end, 10);
    if (end == q || errno != 0 || b > UINT32_MAX) return false;
    *m = static_cast<uint32_t>(b);
    *hasScale = true;
    p = ut_SkipBlanks(end);
  }
  // A word after the number makes the lengths malformed: "VARCHAR(20 CHAR)" stops at the C and
  // answers false, and the column then becomes TEXT. What follows the closing parenthesis is not
  // read, so "DECIMAL(10,2) UNSIGNED" still gives 10 and 2.
  if (*p != ')') return false;
  *n = static_cast<uint32_t>(a);
  return true;
}

}  // namespace

// Reduces the declaration to an upper-case base name plus optional lengths, then takes the first
// rule that matches. The order of the rules matters: exact names come before the substring tests
// that would also catch them. "varchar(20)" becomes base "VARCHAR" with n = 20 and so a VARCHAR of
// width 20.
SqrTypeShape sqr_MapDeclType(const char* declared) {
  // SQLite reports no declared type for an expression, and a table column may be declared without
  // one; both are described as TEXT.
  if (declared == nullptr || *declared == '\0') return LongText();
  std::string upper;
  // Only the ASCII letters a to z change, so the result does not depend on the locale and the
  // bytes of UTF-8 characters stay as they are.
  for (const char* p = declared; *p != '\0' && upper.size() < kMaxDeclared; ++p)
    upper.push_back(static_cast<char>(
        static_cast<unsigned char>(*p) < 0x80 && *p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
  const char* open = std::strchr(declared, '(');
  std::string base = upper.substr(0, upper.find('('));
  while (!base.empty() && ut_IsSpace(base.back())) base.pop_back();
  uint32_t n = 0, m = 0;
  bool hasScale = false;
  bool hasLength = ReadLengths(open, &n, &m, &hasScale);

  if (base == "DATE") return Shape(kSqlDate, "DATE", CT_DATE, 0, 10, -1, 10, 6, -1);
  if (base == "TIME") return Shape(kSqlTime, "TIME", CT_TIME, 0, 8, -1, 8, 6, -1);
  // The precision of 29 is the length of the text form: 19 characters to the second, a point and
  // nine digits of nanoseconds. The length of 16 is the size of ODBC's timestamp structure, not of
  // the text.
  if (base == "TIMESTAMP" || base == "DATETIME")
    return Shape(kSqlTimestamp, "TIMESTAMP", CT_TIMESTAMP, 0, 29, 9, 29, 16, -1);
  // A 64-bit integer travels as text, since the integer cells end at 32 bits. The longest value,
  // -9223372036854775808, has 19 digits and a sign, hence precision 19 and width 20. This test and
  // the next two must stay above the search for "INT", which would make these columns 32-bit.
  if (base == "BIGINT" || base == "INT8")
    return Shape(kSqlBigint, "BIGINT", CT_CSTRING, 20, 19, 0, 20, 20, 10);
  if (base == "SMALLINT" || base == "INT2")
    return Shape(kSqlSmallint, "SMALLINT", CT_SMALLINT, 2, 5, 0, 6, 2, 10);
  if (base == "TINYINT") return Shape(kSqlTinyint, "TINYINT", CT_TINYINT, 1, 3, 0, 4, 1, 10);
  if (base == "BIT" || base == "BOOLEAN" || base == "BOOL")
    return Shape(kSqlBit, "BIT", CT_BIT, 1, 1, 0, 1, 1, -1);
  // Takes the remaining integer names, such as "INT", "MEDIUMINT" or "INT UNSIGNED". The cell is a
  // signed 32-bit one, so a stored value such as 3000000000 fails the fetch with 22003.
  if (Contains(base, "INT")) return Shape(kSqlInteger, "INTEGER", CT_INTEGER, 4, 10, 0, 11, 4, 10);
  if (Contains(base, "CHAR") || Contains(base, "CLOB") || Contains(base, "TEXT")) {
    bool varying = Contains(base, "VAR") || Contains(base, "VARYING");
    // A character column gets a fixed-width cell only with a length from 1 to kMaxFixedWidth.
    // VARCHAR(255) does; plain VARCHAR, VARCHAR(0) and VARCHAR(9000) become TEXT, and names with
    // TEXT or CLOB do so whatever their length.
    if (!hasLength || n == 0 || n > kMaxFixedWidth || Contains(base, "TEXT") ||
        Contains(base, "CLOB"))
      return LongText();
    if (varying) return Shape(kSqlVarchar, "VARCHAR", CT_CSTRING, n, n, -1, n, n, -1);
    return Shape(kSqlChar, "CHAR", CT_CHAR, n, n, -1, n, n, -1);
  }
  // An empty base gets here from a declaration that has no name before its parenthesis, such as
  // "(10)", or that is all blanks; an empty declaration was answered at the top.
  if (base == "BLOB" || base.empty())
    return Shape(kSqlLongVarBinary, "BLOB", CT_LONGBINARY, 0, kLongPrecision, -1, kLongPrecision,
                 kLongPrecision, -1);
  if (base == "BINARY" || base == "VARBINARY") {
    // The same bound as for characters: without a length from 1 to kMaxFixedWidth the column is
    // described as a BLOB and travels as a long cell.
    if (!hasLength || n == 0 || n > kMaxFixedWidth)
      return Shape(kSqlLongVarBinary, "BLOB", CT_LONGBINARY, 0, kLongPrecision, -1, kLongPrecision,
                   kLongPrecision, -1);
    // The display size is twice the length because each byte is shown as two hex digits:
    // BINARY(16) displays in 32 characters.
    if (base == "BINARY") return Shape(kSqlBinary, "BINARY", CT_BINARY, n, n, -1, 2 * n, n, -1);
    return Shape(kSqlVarBinary, "VARBINARY", CT_VARBIN2, n, n, -1, 2 * n, n, -1);
  }
  if (base == "REAL") return Shape(kSqlReal, "REAL", CT_REAL, 4, 7, -1, 13, 4, 10);
  if (Contains(base, "DOUB")) return Shape(kSqlDouble, "DOUBLE", CT_DOUBLE, 8, 15, -1, 22, 8, 10);
  if (Contains(base, "FLOA")) return Shape(kSqlFloat, "FLOAT", CT_DOUBLE, 8, 15, -1, 22, 8, 10);
  if (base == "NUMERIC" || base == "DECIMAL" || base == "DEC") {
    // NUMERIC(10,2) gives precision 10 and scale 2; NUMERIC(2000) falls back to precision 38. A
    // scale above the precision is dropped, so NUMERIC(5,9) has scale 0.
    uint32_t precision = hasLength && n > 0 && n <= 1000 ? n : kDefaultNumericPrecision;
    int16_t scale = hasScale && m <= precision ? static_cast<int16_t>(m) : 0;
    bool numeric = base == "NUMERIC";
    // The value travels as text to keep its decimal digits. The width adds two characters to the
    // precision, for a sign and a decimal point: 12 for NUMERIC(10,2).
    return Shape(numeric ? kSqlNumeric : kSqlDecimal, numeric ? "NUMERIC" : "DECIMAL", CT_CSTRING,
                 precision + 2, precision, scale, precision + 2, precision + 2, 10);
  }
  return LongText();
}

// Fills the descriptor of a column from its mapped type. The descriptor is cleared first, so
// fields not set here hold their defaults and nothing survives from an earlier use.
void sqr_Describe(ColumnDescriptor* d, const char* name, const SqrTypeShape& shape) {
  *d = ColumnDescriptor{};
  RS_SetColumnName(d, name != nullptr ? name : "");
  d->nativeType = -9999;
  d->sqlType = shape.sqlType;
  // In ODBC 2 means that nullability is unknown: the declared type alone does not tell whether the
  // column takes NULL.
  d->nullable = 2;
  d->precision = shape.precision;
  // The descriptor's scale is unsigned; without the test, -1 would arrive as 65535.
  d->scale = static_cast<uint16_t>(shape.scale < 0 ? 0 : shape.scale);
  d->displaySize = shape.displaySize;
  d->storageType = shape.storageType;
  d->storageWidth = shape.storageWidth;
}

// Describes a column whose SQL type, storage type and width are given by the driver's own
// SqrResultColumn entry, so no declared type is parsed. Unlike sqr_Describe it reports the column
// as nullable (1).
void sqr_DescribeResultColumn(ColumnDescriptor* d, const SqrResultColumn& column) {
  *d = ColumnDescriptor{};
  RS_SetColumnName(d, column.name);
  d->nativeType = -9999;
  d->sqlType = column.sqlType;
  d->nullable = 1;
  d->storageType = column.storageType;
  d->storageWidth = column.width;
  switch (column.storageType) {
    case CT_SMALLINT:
      d->precision = 5, d->displaySize = 6;
      break;
    case CT_INTEGER:
      d->precision = 10, d->displaySize = 11;
      break;
    // For the other storage types the width serves as precision and display size too, which suits
    // character columns.
    default:
      d->precision = column.width, d->displaySize = column.width;
      break;
  }
}

// --- the SQL function of the catalog SQL ---
namespace {

// Body of sqr_type(declared, what), which lets catalog SQL read one property of the type that
// sqr_MapDeclType finds, so that catalog rows and result descriptors agree. The second argument
// picks the property: 1 SQL type, 2 name, 3 precision, 4 length, 5 scale, 6 radix; another number
// gives NULL.
void TypeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_null(context);
    return;
  }
  const char* declared = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  SqrTypeShape shape = sqr_MapDeclType(declared);
  switch (sqlite3_value_int(argv[1])) {
    case 1:
      sqlite3_result_int(context, shape.sqlType);
      break;
    case 2:
      // SQLITE_STATIC tells SQLite not to copy the text. That holds because the type names are
      // string literals, which outlive the call.
      sqlite3_result_text(context, shape.typeName, -1, SQLITE_STATIC);
      break;
    case 3:
      sqlite3_result_int64(context, shape.precision);
      break;
    case 4:
      sqlite3_result_int64(context, shape.length);
      break;
    case 5:
      if (shape.scale < 0)
        sqlite3_result_null(context);
      else
        sqlite3_result_int(context, shape.scale);
      break;
    case 6:
      if (shape.radix < 0)
        sqlite3_result_null(context);
      else
        sqlite3_result_int(context, shape.radix);
      break;
    default:
      sqlite3_result_null(context);
      break;
  }
}

}  // namespace

// Functions belong to one connection in SQLite, so this must run on each connection before catalog
// SQL that names sqr_type is prepared there. It returns SQLite's own result code, not an
// ErrorCode. The deterministic flag is a promise that equal arguments give equal results, so
// TypeFunction must not come to depend on outside state.
int sqr_RegisterFunctions(sqlite3* db) {
  return sqlite3_create_function_v2(db, "sqr_type", 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    &TypeFunction, nullptr, nullptr, nullptr);
}

// --- fetch: database values into cells ---
namespace {

// Room for a text or byte value in a cell of this column.
uint64_t CellRoom(const RowSetColumn& col) {
  switch (col.type) {
    case CT_CSTRING:
      // One byte is kept for the terminating zero.
      return col.width > 0 ? col.width - 1 : 0;
    case CT_CHAR:
    case CT_BINARY:
      return col.width;
    case CT_VARCHAR1:
    case CT_VARBIN1:
      return std::min<uint64_t>(col.width >= 1 ? col.width - 1 : 0, 0xFF);
    case CT_VARCHAR2:
    case CT_VARBIN2:
      // The room is what remains after the two-byte prefix, and no more than that prefix can
      // count. A cell of width 100 takes 98 bytes, and one of width 70000 takes 65535.
      return std::min<uint64_t>(col.width >= 2 ? col.width - 2 : 0, 0xFFFF);
    case CT_VARCHAR4:
    case CT_VARBIN4:
      return col.width >= 4 ? col.width - 4 : 0;
    default:
      return kMaxLongCell;
  }
}

// Copies the bytes instead of assigning through a cast pointer, because a cell is a place in a
// byte buffer and need not be aligned for T.
template <typename T>
void Put(uint8_t* cell, T value) {
  std::memcpy(cell, &value, sizeof value);
}

// The value as a whole integer: false when it is not one (a fraction, a text that is not a
// number, a blob).
bool AsInteger(sqlite3_value* v, int64_t* out, bool* outOfRange) {
  *outOfRange = false;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      *out = sqlite3_value_int64(v);
      return true;
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      // A real counts as an integer when it has no fraction: 3.0 is taken as 3, while 3.5 and the
      // infinities are refused as not an integer.
      if (!std::isfinite(d) || d != std::floor(d)) return false;
      // The bound lies a little inside the 64-bit range, whose end is about 9.223e18, because
      // converting a double beyond that range to int64_t is undefined.
      if (d < -9.2e18 || d > 9.2e18) {
        *outOfRange = true;
        return false;
      }
      *out = static_cast<int64_t>(d);
      return true;
    }
    case SQLITE_TEXT: {
      const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
      if (t == nullptr) return false;
      t = ut_SkipBlanks(t);
      char* end = nullptr;
      errno = 0;
      long long n = std::strtoll(t, &end, 10);
      if (end == t) return false;
      if (errno == ERANGE) {
        *outOfRange = true;
        return false;
      }
      // Blanks around the number are allowed, other text is not: " 42 " gives 42, while "42abc" is
      // refused. So is the text "3.0", as strtoll stops at the point, although the real 3.0 is
      // accepted.
      if (*ut_SkipBlanks(end) != '\0') return false;
      *out = n;
      return true;
    }
    default:
      return false;
  }
}

// Accepts SQLite's two numeric types and a text that is a number as a whole, apart from blanks
// around it. A blob or a partly numeric text such as "1.5kg" answers false, which sqr_StoreCell
// reports as 22005.
bool AsDouble(sqlite3_value* v, double* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *out = sqlite3_value_double(v);
      return true;
    case SQLITE_TEXT: {
      const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
      if (t == nullptr) return false;
      t = ut_SkipBlanks(t);
      char* end = nullptr;
      double d = std::strtod(t, &end);
      if (end == t || *ut_SkipBlanks(end) != '\0') return false;
      *out = d;
      return true;
    }
    default:
      return false;
  }
}

// Converts first, then checks against the range of the cell, and writes only after both succeed,
// so a failure leaves the cell untouched. For CT_TINYINT the text "100" is stored, 300 gives 22003
// and "abc" gives 22005.
ErrorCode StoreInteger(sqlite3_value* v, const RowSetColumn& col, uint8_t* cell) {
  int64_t n = 0;
  bool outOfRange = false;
  if (!AsInteger(v, &n, &outOfRange)) return outOfRange ? ERR_22003 : ERR_22005;
  int64_t low = 0, high = 0;
  switch (col.type) {
    case CT_UTINYINT:
      low = 0, high = UINT8_MAX;
      break;
    case CT_BIT:
      low = 0, high = 1;
      break;
    case CT_TINYINT:
      low = INT8_MIN, high = INT8_MAX;
      break;
    case CT_SMALLINT:
      low = INT16_MIN, high = INT16_MAX;
      break;
    case CT_USMALLINT:
      low = 0, high = UINT16_MAX;
      break;
    case CT_INTEGER:
      low = INT32_MIN, high = INT32_MAX;
      break;
    default:  // CT_UINTEGER
      low = 0, high = UINT32_MAX;
      break;
  }
  // Must stay ahead of the casts below, which would otherwise wrap: 300 would become 44 in an
  // eight-bit cell.
  if (n < low || n > high) return ERR_22003;
  switch (col.type) {
    case CT_UTINYINT:
    case CT_BIT:
      Put(cell, static_cast<uint8_t>(n));
      break;
    case CT_TINYINT:
      Put(cell, static_cast<int8_t>(n));
      break;
    case CT_SMALLINT:
      Put(cell, static_cast<int16_t>(n));
      break;
    case CT_USMALLINT:
      Put(cell, static_cast<uint16_t>(n));
      break;
    case CT_INTEGER:
      Put(cell, static_cast<int32_t>(n));
      break;
    default:
      Put(cell, static_cast<uint32_t>(n));
      break;
  }
  return ERR_SUCCESS;
}

// Dates and times are taken from text alone. SQLite can also keep them as numbers, such as a day
// count or Unix seconds, but those are refused with 22005. Text that does not parse as the
// column's type gives 22008.
ErrorCode StoreDateTime(sqlite3_value* v, const RowSetColumn& col, uint8_t* cell) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return ERR_22005;
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (t == nullptr) return ERR_22005;
  if (col.type == CT_DATE) {
    SqlDate d{};
    // The limit of four-digit years also keeps the year within the int16_t field of the cell.
    if (!ut_ParseDate(&d, t) || d.year > 9999) return ERR_22008;
    Put(cell, RsDate{static_cast<int16_t>(d.year), d.month, d.day});
  } else if (col.type == CT_TIME) {
    SqlTime x{};
    if (!ut_ParseTime(&x, t)) return ERR_22008;
    Put(cell, RsTime{x.hour, x.minute, x.second});
  } else {
    SqlTimestamp s{};
    if (!ut_ParseTimestamp(&s, t) || s.year > 9999) return ERR_22008;
    Put(cell, RsTimestamp{static_cast<int16_t>(s.year), s.month, s.day, s.hour, s.minute, s.second,
                          s.fraction});
  }
  return ERR_SUCCESS;
}

}  // namespace

// Converts one column of the statement's current row into a cell of the row set, so sqlite3_step
// must have just delivered a row. The cell's type, set from the column's description, decides the
// conversion, not the type SQLite stored. *longBytes is added to and never reset here, so the
// caller sets its starting value.
ErrorCode sqr_StoreCell(sqlite3_stmt* stmt, int column, RowSet* rows, uint16_t row,
                        size_t* longBytes) {
  if (stmt == nullptr || rows == nullptr || column < 0 || column >= rows->columnCount)
    return ERR_S1009;
  uint16_t c = static_cast<uint16_t>(column);
  RowSetColumn& col = rows->columns[c];
  uint8_t* cell = RS_Cell(rows, row, c);
  if (cell == nullptr) return ERR_S1009;
  sqlite3_value* v = sqlite3_column_value(stmt, column);
  // NULL is settled before the conversions, which have no result for it and would refuse it as a
  // wrong value.
  if (sqlite3_value_type(v) == SQLITE_NULL) return RS_SetNull(rows, row, c);

  switch (col.type) {
    case CT_CHAR:
    case CT_CSTRING:
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_LONGTEXT:
    case CT_BINARY:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4:
    case CT_LONGBINARY: {
      bool binary = col.type == CT_BINARY || col.type == CT_VARBIN1 || col.type == CT_VARBIN2 ||
                    col.type == CT_VARBIN4 || col.type == CT_LONGBINARY;
      // Fetch the pointer before asking for the length: reading the column as text may convert it,
      // and sqlite3_column_bytes then counts the converted form. The integer 1234 gives the text
      // "1234" and a length of 4.
      const void* bytes = binary ? sqlite3_column_blob(stmt, column)
                                 : static_cast<const void*>(sqlite3_column_text(stmt, column));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
      if (bytes == nullptr && n > 0) return ERR_S1001;
      // SQLite answers a null pointer for a zero-length blob. With n = 0 that is an empty value,
      // not NULL, so it gets a valid pointer for the copy.
      if (bytes == nullptr) bytes = "";
      // The room is counted in bytes, not characters, so a UTF-8 text with accented letters can
      // fail with 22001 although its character count fits the declared length.
      if (n > CellRoom(col)) return ERR_22001;
      if (col.type == CT_CHAR) {  // blank-padded, as fixed characters are
        // "ab" in a CHAR(5) cell becomes "ab" and three blanks. The check above ensures that n
        // does not exceed the width.
        std::memset(cell, ' ', col.width);
        std::memcpy(cell, bytes, n);
        col.indicators[row] = 0;
        return ERR_SUCCESS;
      }
      if (col.type == CT_LONGTEXT || col.type == CT_LONGBINARY) *longBytes += n;
      return RS_SetBytes(rows, row, c, bytes, n);
    }
    case CT_UTINYINT:
    case CT_TINYINT:
    case CT_BIT:
    case CT_SMALLINT:
    case CT_USMALLINT:
    case CT_INTEGER:
    case CT_UINTEGER: {
      ErrorCode rc = StoreInteger(v, col, cell);
      // The indicator is set to 0, not null, only when a value was really written.
      if (rc == ERR_SUCCESS) col.indicators[row] = 0;
      return rc;
    }
    case CT_REAL:
    case CT_DOUBLE: {
      double d = 0;
      if (!AsDouble(v, &d)) return ERR_22005;
      if (col.type == CT_REAL) {
        // A finite value beyond the float range, such as 1e39, is an error, while an infinity is
        // passed on as a float infinity.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return ERR_22003;
        Put(cell, static_cast<float>(d));
      } else {
        Put(cell, d);
      }
      col.indicators[row] = 0;
      return ERR_SUCCESS;
    }
    case CT_DATE:
    case CT_TIME:
    case CT_TIMESTAMP: {
      ErrorCode rc = StoreDateTime(v, col, cell);
      if (rc == ERR_SUCCESS) col.indicators[row] = 0;
      return rc;
    }
    default:
      return ERR_S1003;
  }
}

// --- execute: cells into parameter bindings ---
namespace {

// The reading counterpart of Put, copying for the same reason of alignment.
template <typename T>
T Get(const uint8_t* cell) {
  T value;
  std::memcpy(&value, cell, sizeof value);
  return value;
}

// The month is tested before ut_DaysInMonth is called, so that function gets a month from 1 to 12.
// Year 0 is accepted.
bool ValidDate(int year, unsigned month, unsigned day) {
  return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         static_cast<int>(day) <= ut_DaysInMonth(static_cast<unsigned>(year), month);
}
bool ValidTime(unsigned hour, unsigned minute, unsigned second) {
  // Seconds run to 61, as in ODBC, to leave room for leap seconds.
  return hour <= 23 && minute <= 59 && second <= 61;
}

// Length-prefixed cell: the prefix read and bounded by the cell.
size_t PrefixedLength(const RowSetColumn& col, const uint8_t* cell, uint32_t* prefix) {
  *prefix = RS_PrefixBytes(col.type);  // called for types 18-23 only
  const uint64_t n = RS_ReadPrefix(cell, *prefix);
  // The prefix is not taken at its word: a cell of width 10 with a two-byte prefix saying 500
  // yields 8, so the bind does not read into the neighbouring cell.
  uint64_t room = col.width >= *prefix ? col.width - *prefix : 0;
  return static_cast<size_t>(n < room ? n : room);
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call. sqr_BindCell depends on it, since
// its date text is a local array that is gone before the statement runs.
int BindText(sqlite3_stmt* stmt, int marker, const char* text, size_t n) {
  return sqlite3_bind_text64(stmt, marker, text, n, SQLITE_TRANSIENT, SQLITE_UTF8);
}
int BindBlob(sqlite3_stmt* stmt, int marker, const void* bytes, size_t n) {
  // A null pointer given to sqlite3_bind_blob64 would bind NULL. The zero-length zeroblob keeps an
  // empty value distinct from NULL even when the cell has no data pointer.
  if (n == 0) return sqlite3_bind_zeroblob(stmt, marker, 0);
  return sqlite3_bind_blob64(stmt, marker, bytes, n, SQLITE_TRANSIENT);
}

// Binds a text or byte cell (fixed, zero-terminated, length-prefixed or long) into *rc; 21
// for a long cell whose length has no data.
ErrorCode BindBytesCell(sqlite3_stmt* stmt, int marker, const RowSetColumn& col,
                        const uint8_t* cell, int* rc) {
  switch (col.type) {
    case CT_CHAR:
    case CT_CSTRING: {
      const char* t = reinterpret_cast<const char*>(cell);
      *rc = BindText(stmt, marker, t, strnlen(t, col.width));
      return ERR_SUCCESS;
    }
    // A fixed binary cell has no length of its own, so its full width is bound, zero bytes
    // included.
    case CT_BINARY:
      *rc = BindBlob(stmt, marker, cell, col.width);
      return ERR_SUCCESS;
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell lc = Get<RsLongCell>(cell);
      if (lc.data == nullptr && lc.length > 0) return ERR_S1009;
      *rc = col.type == CT_LONGTEXT ? BindText(stmt, marker, lc.data ? lc.data : "", lc.length)
                                    : BindBlob(stmt, marker, lc.data, lc.length);
      return ERR_SUCCESS;
    }
    default: {  // the length-prefixed types
      uint32_t prefix = 0;
      size_t n = PrefixedLength(col, cell, &prefix);
      // The choice below between text and blob rests on the order of the type codes: the prefixed
      // character types must stay at or below CT_VARCHAR4 and the prefixed binary ones above it.
      const char* data = reinterpret_cast<const char*>(cell + prefix);
      *rc = col.type <= CT_VARCHAR4 ? BindText(stmt, marker, data, n)
                                    : BindBlob(stmt, marker, data, n);
      return ERR_SUCCESS;
    }
  }
}

// Binds a numeric cell as SQLite's integer or real; SQLite's code.
int BindNumberCell(sqlite3_stmt* stmt, int marker, int32_t type, const uint8_t* cell) {
  switch (type) {
    case CT_UTINYINT:
    case CT_BIT:
      return sqlite3_bind_int64(stmt, marker, cell[0]);
    case CT_TINYINT:
      return sqlite3_bind_int64(stmt, marker, Get<int8_t>(cell));
    case CT_SMALLINT:
      return sqlite3_bind_int64(stmt, marker, Get<int16_t>(cell));
    case CT_USMALLINT:
      return sqlite3_bind_int64(stmt, marker, Get<uint16_t>(cell));
    case CT_INTEGER:
      return sqlite3_bind_int64(stmt, marker, Get<int32_t>(cell));
    case CT_UINTEGER:
      // Widened from unsigned, so 4294967295 is bound as that number and not as -1.
      return sqlite3_bind_int64(stmt, marker, Get<uint32_t>(cell));
    case CT_REAL:
      return sqlite3_bind_double(stmt, marker, Get<float>(cell));
    default:  // CT_DOUBLE
      return sqlite3_bind_double(stmt, marker, Get<double>(cell));
  }
}

// The text form of a date, time or timestamp cell in text (of size bytes), its length in *n; a
// timestamp's fraction without trailing zeros. 22008 for a value that is no date or time.
ErrorCode DateTimeText(int32_t type, const uint8_t* cell, char* text, size_t size, int* n) {
  if (type == CT_DATE) {
    RsDate d = Get<RsDate>(cell);
    if (!ValidDate(d.year, d.month, d.day)) return ERR_22008;
    *n = std::snprintf(text, size, "%04d-%02u-%02u", d.year, unsigned{d.month}, unsigned{d.day});
    return ERR_SUCCESS;
  }
  if (type == CT_TIME) {
    RsTime x = Get<RsTime>(cell);
    if (!ValidTime(x.hour, x.minute, x.second)) return ERR_22008;
    *n = std::snprintf(text, size, "%02u:%02u:%02u", unsigned{x.hour}, unsigned{x.minute},
                       unsigned{x.second});
    return ERR_SUCCESS;
  }
  RsTimestamp s = Get<RsTimestamp>(cell);
  if (!ValidDate(s.year, s.month, s.day) || !ValidTime(s.hour, s.minute, s.second) ||
      s.fraction > 999999999u)
    return ERR_22008;
  *n = std::snprintf(text, size, "%04d-%02u-%02u %02u:%02u:%02u", s.year, unsigned{s.month},
                     unsigned{s.day}, unsigned{s.hour}, unsigned{s.minute}, unsigned{s.second});
  // The nine digits are padded on the left, then stripped on the right: a fraction of 120000000
  // gives ".120000000" and ends as ".12", while 5 stays ".000000005". A fraction of 0 adds
  // nothing, not even the point.
  if (s.fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09u", s.fraction);
    size_t len = std::strlen(digits);
    while (len > 2 && digits[len - 1] == '0') digits[--len] = '\0';
    // This copy is not limited by size, so the buffer must hold the longest result: 19 characters,
    // 10 for the fraction and the terminating zero, 30 bytes in all. len + 1 carries the zero
    // along.
    std::memcpy(text + *n, digits, len + 1);
    *n += static_cast<int>(len);
  }
  return ERR_SUCCESS;
}

}  // namespace

// Binds one cell to a parameter of the statement, whose markers SQLite counts from 1. The
// statement must be reset if it has been stepped, as SQLite refuses to bind to a running one,
// which ends here as S1000. The row is checked against the allocated rows, not the row count.
ErrorCode sqr_BindCell(sqlite3_stmt* stmt, int marker, const RowSet* values, uint16_t row,
                       uint16_t column) {
  if (values == nullptr || column >= values->columnCount || row >= values->rowsAllocated)
    return ERR_S1009;
  const RowSetColumn& col = values->columns[column];
  const uint8_t* cell = RS_Cell(values, row, column);
  if (cell == nullptr) return ERR_S1009;
  int rc = SQLITE_OK;
  if (col.indicators[row] == -1) {
    rc = sqlite3_bind_null(stmt, marker);
    return rc == SQLITE_OK ? ERR_SUCCESS : ERR_S1000;
  }
  switch (col.type) {
    case CT_CHAR:
    case CT_CSTRING:
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4:
    case CT_BINARY:
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      ErrorCode e = BindBytesCell(stmt, marker, col, cell, &rc);
      if (e != ERR_SUCCESS) return e;
      break;
    }
    case CT_UTINYINT:
    case CT_BIT:
    case CT_TINYINT:
    case CT_SMALLINT:
    case CT_USMALLINT:
    case CT_INTEGER:
    case CT_UINTEGER:
    case CT_REAL:
    case CT_DOUBLE:
      rc = BindNumberCell(stmt, marker, col.type, cell);
      break;
    case CT_DATE:
    case CT_TIME:
    case CT_TIMESTAMP: {
      char text[48];
      int n = 0;
      ErrorCode e = DateTimeText(col.type, cell, text, sizeof text, &n);
      // An invalid date returns before the bind, so the parameter keeps whatever was bound to it
      // earlier; the caller must not execute after a failure.
      if (e != ERR_SUCCESS) return e;
      rc = BindText(stmt, marker, text, static_cast<size_t>(n));
      break;
    }
    default:
      return ERR_S1003;
  }
  if (rc == SQLITE_NOMEM) return ERR_S1001;
  if (rc == SQLITE_TOOBIG) return ERR_22001;
  return rc == SQLITE_OK ? ERR_SUCCESS : ERR_S1000;
}

// --- type information and conversion entries ---
namespace {

constexpr int16_t N = TI_NULL;
const char* const NT = TI_NULL_TEXT;

// One row per type, in the order of their DATA_TYPE (the all-types order is the row order).
const TypeInfoRow kRows[] = {
    {"BIT", kSqlBit, 1, NT, NT, NT, 1, 0, 2, N, 0, 0, "BIT", 0, 0},
    {"TINYINT", kSqlTinyint, 3, NT, NT, NT, 1, 0, 2, 0, 0, 0, "TINYINT", 0, 0},
    {"BIGINT", kSqlBigint, 19, NT, NT, NT, 1, 0, 2, 0, 0, 0, "BIGINT", 0, 0},
    {"BLOB", kSqlLongVarBinary, 2147483647, "X'", "'", NT, 1, 0, 0, N, 0, N, "BLOB", N, N},
    {"VARBINARY", kSqlVarBinary, 8000, "X'", "'", "max length", 1, 0, 0, N, 0, N, "VARBINARY", N,
     N},
    {"BINARY", kSqlBinary, 8000, "X'", "'", "length", 1, 0, 0, N, 0, N, "BINARY", N, N},
    {"TEXT", kSqlLongVarchar, 2147483647, "'", "'", NT, 1, 1, 3, N, 0, N, "TEXT", N, N},
    {"CHAR", kSqlChar, 8000, "'", "'", "length", 1, 1, 3, N, 0, N, "CHAR", N, N},
    {"NUMERIC", kSqlNumeric, 1000, NT, NT, "precision,scale", 1, 0, 2, 0, 0, 0, "NUMERIC", 0, 1000},
    {"DECIMAL", kSqlDecimal, 1000, NT, NT, "precision,scale", 1, 0, 2, 0, 0, 0, "DECIMAL", 0, 1000},
    {"INTEGER", kSqlInteger, 10, NT, NT, NT, 1, 0, 2, 0, 0, 0, "INTEGER", 0, 0},
    {"SMALLINT", kSqlSmallint, 5, NT, NT, NT, 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0},
    {"FLOAT", kSqlFloat, 15, NT, NT, NT, 1, 0, 2, 0, 0, 0, "FLOAT", N, N},
    {"REAL", kSqlReal, 7, NT, NT, NT, 1, 0, 2, 0, 0, 0, "REAL", N, N},
    {"DOUBLE", kSqlDouble, 15, NT, NT, NT, 1, 0, 2, 0, 0, 0, "DOUBLE", N, N},
    {"DATE", kSqlDate, 10, "'", "'", NT, 1, 0, 2, N, 0, N, "DATE", N, N},
    {"TIME", kSqlTime, 8, "'", "'", NT, 1, 0, 2, N, 0, N, "TIME", N, N},
    {"TIMESTAMP", kSqlTimestamp, 29, "'", "'", NT, 1, 0, 2, N, 0, N, "TIMESTAMP", 0, 9},
    {"VARCHAR", kSqlVarchar, 8000, "'", "'", "max length", 1, 1, 3, N, 0, N, "VARCHAR", N, N},
};
constexpr uint16_t kRowCount = sizeof kRows / sizeof kRows[0];

// Builds the identity order 0, 1, 2 and so on at compile time, which is correct only while kRows
// itself is sorted by DATA_TYPE.
constexpr auto MakeOrder() {
  std::array<uint16_t, kRowCount> order{};
  for (uint16_t i = 0; i < kRowCount; ++i) order[i] = i;
  return order;
}
constexpr auto kAllOrder = MakeOrder();

// Maps each SQL type to its index in kRows. The indexes are written by hand, so inserting or
// moving a row there means renumbering the entries here: kSqlChar, for instance, must point to row
// 7.
const TypeRowAssign kByType[] = {
    {kSqlBit, 0},       {kSqlTinyint, 1},    {kSqlBigint, 2},      {kSqlLongVarBinary, 3},
    {kSqlVarBinary, 4}, {kSqlBinary, 5},     {kSqlLongVarchar, 6}, {kSqlChar, 7},
    {kSqlNumeric, 8},   {kSqlDecimal, 9},    {kSqlInteger, 10},    {kSqlSmallint, 11},
    {kSqlFloat, 12},    {kSqlReal, 13},      {kSqlDouble, 14},     {kSqlDate, 15},
    {kSqlTime, 16},     {kSqlTimestamp, 17}, {kSqlVarchar, 18},
};

const auto kColumns = TI_StandardColumns(128, 4);

// {ODBC C type, unused, mask of SQL types 1..12 it converts from}: C character data from
// every type, C long from the integer types, C double from the numeric ones.
const OpTableEntry kOpEntries[] = {
    {1, 0, 0x1FFE},   // SQL_C_CHAR
    {4, 0, 0x0030},   // SQL_C_LONG: INTEGER, SMALLINT
    {5, 0, 0x0030},   // SQL_C_SHORT
    {7, 0, 0x01FC},   // SQL_C_FLOAT: NUMERIC .. DOUBLE
    {8, 0, 0x01FC},   // SQL_C_DOUBLE
    {9, 0, 0x0A00},   // SQL_C_DATE: DATE, TIMESTAMP
    {10, 0, 0x0C00},  // SQL_C_TIME: TIME, TIMESTAMP
    {11, 0, 0x0E00},  // SQL_C_TIMESTAMP: DATE, TIME, TIMESTAMP
};

}  // namespace

// constinit makes the build fail if the table would need code at startup, so it is ready even for
// the initializers of other static objects.
constinit const TypeInfoTable kSqrTypeInfo{kRows, kAllOrder, kByType, kColumns};
// In the masks, bit n stands for SQL type n: 0x0030 has bits 4 and 5, INTEGER and SMALLINT. Types
// with negative codes, such as BIGINT, have no bit.
constinit const std::span<const OpTableEntry> kSqrOpTable{kOpEntries};

}  // namespace vtr
