// road_gen.h - the value generator of the road's generated round trips, for any test that
// holds a data source to what its product keeps:
// - Prng: a seeded generator (splitmix64), the same values from the same seed on every machine;
// - TypeRule and Face: a product's column types as data, each with the SQL type its driver
//   describes and the product's rule for what the column keeps (range, digits, what happens
//   past the scale, the fraction of a second it holds, the longest text or binary, what an
//   empty text becomes), and the types the product lacks with what it answers instead
//   (FaceOf: the table of every road agent);
// - Values: the values of a type drawn from a seed (the type's edges and one past each, zero
//   and -0, a half-way digit past the scale, 1 to 38 digits, fractions of 1 to 9 digits,
//   dates and times at the edges and invalid ones, empty texts, every byte of the character
//   set, the longest lengths, binaries of every byte value);
// - Keep: the oracle, what the product gives back of a value under its rule, or that it
//   refuses it at the write; Matches: whether what a read gave back is that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtr::roadgen {

class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  uint64_t Below(uint64_t n);  // 0 .. n-1 (0 when n is 0)
  int Range(int lo, int hi);   // lo .. hi, both included
  bool Chance(int percent);

 private:
  uint64_t state_;
};

enum class Kind {
  Integer,     // a whole number of a fixed width (lo .. hi)
  Exact,       // DECIMAL(p,s), NUMBER(p,s)
  Approx,      // FLOAT, REAL, DOUBLE
  Char,        // fixed text of `size`, padded with spaces
  VarChar,     // varying text of at most `size`
  LongChar,    // long text
  Binary,      // fixed bytes of `size`, padded with zero bytes
  VarBinary,   // varying bytes of at most `size`
  LongBinary,  // long bytes
  Date,
  Time,
  Timestamp,
};
const char* KindName(Kind k);

// What the product does with the digits past an exact column's scale (or a whole number's
// fraction), and with the fraction digits of a second past those a time or timestamp holds.
enum class Past {
  Round,     // half away from zero
  Truncate,  // toward zero
  Refuse,    // a class 22 refusal at the write
  Keep,      // kept as given
  Ticks300,  // rounded to the three-hundredth of a second (.000, .003, .007)
};
// What an empty text or binary becomes.
enum class Empty { Kept, Null, Space };

struct TypeRule {
  const char* ddl;     // the column type as the product writes it in a CREATE TABLE
  Kind kind;
  short sqlType;       // the SQL type its driver describes
  int size = 0;        // exact: precision; texts and binaries: the longest length written;
                       // approximate: the significant digits a read gives back (15 or 17)
  int scale = 0;       // exact: scale; time and timestamp: the fraction digits held
  Past past = Past::Round;
  Empty empty = Empty::Kept;
  const char* lo = nullptr;  // integer: the range (decimal text)
  const char* hi = nullptr;
  double approxMax = 0;      // approximate: a larger magnitude is refused (0: a double's range)
  double approxTiny = 0;     // approximate: a smaller non-zero magnitude is kept as 0
  bool tinyRefused = false;  // approximate: ... or refused
  bool single = false;       // approximate: kept as a float
  int yearLo = 1, yearHi = 9999;  // dates and timestamps
  // A time of day kept on this date ("1900-01-01"): the type holds date and time, and the
  // product stores a time there; the column reads back as a timestamp.
  const char* timeDate = nullptr;
  // The data source keeps a number in an exact column as SQLite's NUMERIC affinity does: a
  // whole number of 64 bits exactly, anything else as the nearest double.
  bool affinity = false;
  bool longerKept = false;   // a text or binary longer than `size` is kept whole (no check)
  bool trimsTrailing = false;  // a text loses its trailing spaces (all of them; a fixed one
                               // is read unpadded)
  int longest = 0;           // long types: the longest value generated (default 70000)
  bool dropsTime = false;    // a timestamp into this date type keeps its date alone
  bool allows24 = false;     // 24:00:00 is a time of day (the end of the day)
  // The product keeps dates past yearHi, which its driver cannot read back: none are written.
  bool noPastYears = false;
  // The data source's driver reads a date or time's text bound with the column's SQL type by
  // its own digits, so a text that names none is the driver's case: none is written so.
  bool textReadByDriver = false;
  // A text with more fraction digits than these is refused (-1: any number is taken): for a
  // date or time a literal or a character parameter, for a number a character parameter.
  int textFractionMost = -1;
  // The driver writes an escape's fraction of a second, and a bound C timestamp's, cut to
  // these digits (-1: whole).
  int escapeFraction = -1;
  // Approximate: a larger magnitude is kept, but its driver's text of 15 digits is past a
  // double's range: it reads back as that text only (0: no such limit).
  double readMax = 0;
  bool characters = false;   // texts: the size counts characters of UTF-8, not bytes
  // Times and timestamps: the fraction digits of the values written (9 when 0), where the
  // product rounds the digits past `scale` on one road and cuts them on another.
  int fractionWritten = 0;
  const char* why = nullptr;  // the product's reason, where its rule is not SQL's
};

// A type the product does not have: its CREATE TABLE is refused, with `answer` in the text.
struct Missing {
  const char* ddl;
  const char* answer;
};

enum class Charset { Latin1, Utf8 };

struct Face {
  const char* agent;
  const char* keyDdl;    // the key column's type (an integer)
  Charset charset;
  std::vector<TypeRule> types;
  std::vector<Missing> missing;  // FOOBAR among them, unless the product takes any name
  const char* binaryLiteral;     // printf form of a binary literal from its hex digits; null: none
  const char* why = nullptr;     // the reasons of the face's rules below
  bool plainNumberLiterals = false;  // the product's SQL has no exponent in a number literal
  // The face's engine reads a number's text to within one unit in its last place (SQLite).
  bool textRealsNeighbour = true;
  // The data source's driver reads SQL_C_STINYINT as unsigned (-1 is 255), as for an
  // application on it directly.
  bool signedByteUnsigned = false;
  // The data source's driver, spoken to in ODBC 2, gives the server's refusals as S1000 with
  // the server's own text.
  bool generalState = false;
};

// The table of the agent (its road row's name); null when there is none.
const Face* FaceOf(const std::string& agent);

// One value.
struct Value {
  Kind kind = Kind::VarChar;
  std::string text;  // numbers: decimal text ("-0", "12.345"); texts and binaries: their bytes
  double real = 0;   // approximate numbers (text is its shortest exact form)
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;  // dates and times, as written
  uint32_t ns = 0;   // fraction of a second in nanoseconds
  int fracDigits = 0;  // fraction digits written (0: none)
  bool null = false;
};

// The values of the type drawn from prng: its edges first, then `count` more at random.
std::vector<Value> Values(const TypeRule& t, Prng& prng, int count, Charset cs);
// Smaller values of v, simplest first, that a shrink of a failure tries.
std::vector<Value> Shrinks(const Value& v);

// What the product keeps of v: refused, NULL, or the value that reads back.
struct Kept {
  bool refused = false;
  Value value;
  // An approximate number written as text, on a face whose engine (SQLite 3.40) reads a
  // number's text to within one unit in its last place: that neighbour reads back too.
  bool neighbour = false;
};
Kept Keep(const TypeRule& t, const Value& v);

// The value's text form: numbers as written, dates "yyyy-mm-dd", times "hh:mm:ss[.f]",
// timestamps both; texts their bytes; binaries their hexadecimal digits.
std::string TextOf(const Value& v);
// A printable one-line form of the value (bytes outside ASCII as \xNN, long ones counted).
std::string Show(const Value& v);
// The inverse of Show for a replayed case (kind from the type).
bool Parse(const TypeRule& t, const std::string& shown, Value* v);

// Whether `got` (a read's text or bytes, or NULL) is what the product keeps; `why` gets
// what differs. For the kinds of dates and times, got is a text "yyyy-mm-dd hh:mm:ss.f".
bool Matches(const TypeRule& t, const Kept& want, bool gotNull, const std::string& got,
             std::string* why);

}  // namespace vtr::roadgen
