// decimal.h - exact decimals of the faces' DECIMAL columns (namespace vtr::sim).
//
// SQLite's numeric affinity turns a number text into a double, which keeps 15 significant
// digits: a DECIMAL(20,2) value 12345678901234567.89 would be stored 12345678901234568. A face
// that keeps its product's precision declares such a column ExactDecimalColumn: the column has
// text affinity and the kExactDecimal collation, and a write normaliser (typed.h) stores every
// value as StoredDecimal's text, exactly scale decimals. The collation compares two texts as
// the numbers they are (a number a text turned into by the text affinity compares so too), so
// "col = ?", "col > 5", ORDER BY, GROUP BY, MIN and MAX follow the numbers; arithmetic on the
// column is SQLite's, in doubles.
//
// Unlike kRtrimNocase (like.h), the collation is stored in the DDL of such a column: a file
// stays readable by SQLite's own tools, which only cannot compare or sort that column. The
// column used to be a double, which changed a value of more than 15 digits.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lexer.h"

struct sqlite3;

namespace vtr::sim {

constexpr const char* kExactDecimal = "SA_DECIMAL";
// The declared type such a column has: "DECIMAL TEXT(p,s)"; the faces read it as DECIMAL(p,s).
constexpr std::string_view kExactDecimalType = "DECIMAL TEXT(";

// The column type, collation included, of a DECIMAL(precision, scale) column.
std::string ExactDecimalColumn(int precision, int scale);
// A declared type in capitals with "DECIMAL TEXT(" read as "DECIMAL(".
std::string PlainDecimalType(std::string upperDecl);

// How long a number's text RoundDecimalText reads may be: its digits and its exponent's
// magnitude; a longer one is no number. A face whose product reads other bounds passes its own.
struct DecimalTextBounds {
  size_t maxDigits = 4000;
  long maxExponent = 4000;
};
// A number's text (sign, digits, point, exponent; blanks around) rounded half away from zero
// to scale decimals and written with exactly that many ("-0.50", "12", "0.00"); false when the
// text is no number.
bool RoundDecimalText(std::string_view number, int scale, std::string& out,
                      const DecimalTextBounds& bounds = {});

enum class DecimalFit { Fits, NotANumber, TooWide };
// The stored text of number in a DECIMAL(precision, scale) column: rounded to scale, refused
// (TooWide) when it needs more than precision - scale digits before the point.
DecimalFit StoredDecimal(std::string_view number, int precision, int scale, std::string& out,
                         const DecimalTextBounds& bounds = {});

// Whether a number literal keeps its value only as a text: it has more significant digits than
// SQLite's double keeps (15) and is no integer of 64 bits. A face writes such a literal as a
// text (its sign inside when unary), which an exact DECIMAL column stores and compares whole
// and arithmetic reads as the number.
bool LiteralNeedsText(std::string_view number);
// Whether the token before a "-" leaves it unary: none (the statement's start) or a punctuation
// other than ")".
bool UnaryAfter(const Token* prev);

// The collation's order of a and b: numbers by value, before every text that is no number
// (those in byte order).
int CompareDecimalTexts(std::string_view a, std::string_view b);
// Registers the kExactDecimal collation and the kExactReal function on db.
bool RegisterExactDecimal(sqlite3* db);

// A bound double reaches an exact column as a REAL, which the column's text affinity would
// write with 15 significant digits before any trigger sees it (6589497815132731 stored as
// 6589497815132730). kExactReal(x) answers the shortest text that reads back as x when x is a
// finite REAL, and x itself otherwise; WrapExactMarkers puts it around each marker that is the
// whole value written into an exact column, so the normaliser rounds every digit the double
// has. A marker inside an expression ("? + 1") and every other column keep SQLite's rules.
constexpr const char* kExactReal = "SA_EXACT_REAL";
// Whether a column of this declared type and collation keeps exact decimal text: the
// kExactDecimal collation, or a declared "DECIMAL TEXT(", "NUMERIC_TEXT(", "NUMBER TEXT(" form.
bool IsExactDecimalColumn(std::string_view declType, std::string_view collation);
// What WrapExactMarkers asks of the tables a statement writes (schema "" when unnamed; names
// as written, quotes undone): whether a column is exact, and the columns in the order an INSERT
// without a column list fills them (none when the table is unknown).
struct ExactCatalog {
  std::function<bool(const std::string& schema, const std::string& table, const std::string& column)> exact;
  std::function<std::vector<std::string>(const std::string& schema, const std::string& table)> columns;
};
// The SQLite statement sql (INSERT or REPLACE with VALUES or SELECT, their upsert's DO UPDATE
// SET, UPDATE ... SET, each after an optional WITH) with those markers wrapped; empty when
// nothing is wrapped (any other statement, no such marker, a table the catalog does not know).
std::string WrapExactMarkers(std::string_view sql, const ExactCatalog& catalog);
// The same with db's own catalog.
std::string WrapExactMarkers(sqlite3* db, std::string_view sql);

}  // namespace vtr::sim
