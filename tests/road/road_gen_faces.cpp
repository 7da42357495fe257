// road_gen_faces.cpp - each road agent's column types as data (road_gen.h): the type as its
// product writes it, the SQL type the driver describes, and what the product keeps; then the
// types the product lacks and what it answers for them. A rule that is not SQL's says why.
#include <sql.h>
#include <sqlext.h>

#include "road_gen.h"

namespace vtr::roadgen {
namespace {

using K = Kind;

// Bounds are kept as decimal text, the form in which the integer rows below give their lo and hi.
// This is -2^31, the lowest value of a 32-bit column. Informix does not use it, because there that
// value stands for NULL.
constexpr const char* kInt32Lo = "-2147483648";
// 2^31 - 1. The Informix INTEGER row shares this upper end even though its lower end differs, so a
// change here reaches that product too.
constexpr const char* kInt32Hi = "2147483647";
// -2^15. Like the 32-bit low bound, it is left out of the Informix rows, which start one higher at
// -32767.
constexpr const char* kInt16Lo = "-32768";
constexpr const char* kInt16Hi = "32767";
// -2^63, which fits a signed 64-bit integer but not a double's 53-bit mantissa in general:
// neighbours such as -9223372036854775807 would collapse onto it. As text the bound stays exact to
// the last digit.
constexpr const char* kInt64Lo = "-9223372036854775808";
constexpr const char* kInt64Hi = "9223372036854775807";

// SQLite behind odbc_agent and the DB2 interface keeps what its column's affinity makes of a
// value: every text as given, a number that is no 64-bit whole number as a double.
constexpr const char* kAffinity = "SQLite's type affinity keeps the nearest double";

// SQLite's INTEGER row pairs a 32-bit description, SQL_INTEGER, with 64-bit bounds, so the range
// must not be derived from sqlType. The DOUBLE row's readMax sits just under the largest double:
// 1.7976931348623157e308 written in 15 digits rounds up to 1.79769313486232e308, which no double
// can hold, so it could not be read back. The list of refused types is empty because any name is a
// valid column type here. The closing flags are positional, so their order must follow the members
// of Face.
Face Sqlite() {
  return Face{
      "odbc_agent",
      "INTEGER",
      Charset::Utf8,
      {
          {.ddl = "INTEGER", .kind = K::Integer, .sqlType = SQL_INTEGER, .lo = kInt64Lo,
           .hi = kInt64Hi, .affinity = true, .why = kAffinity},
          {.ddl = "DECIMAL(12,2)", .kind = K::Exact, .sqlType = SQL_VARCHAR, .size = 12, .scale = 2,
           .affinity = true, .why = "SQLite's type affinity keeps the nearest double; its driver "
                                    "describes a DECIMAL as a VARCHAR of its precision"},
          {.ddl = "DOUBLE", .kind = K::Approx, .sqlType = SQL_DOUBLE, .size = 15,
           .readMax = 1.79769313486231e308,
           .why = "the SQLite driver reads a double through its text of 15 digits"},
          {.ddl = "VARCHAR(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10,
           .longerKept = true, .why = "SQLite keeps a text longer than its declared size"},
          {.ddl = "TEXT", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR},
          {.ddl = "BLOB", .kind = K::LongBinary, .sqlType = SQL_BINARY},
      },
      {},
      "X'%s'",
      "SQLite takes any name as a column type; the SQLite driver reads SQL_C_STINYINT as "
      "unsigned",
      false,
      true,
      true,
  };
}

// PostgreSQL keeps years past 9999, which its ODBC driver does not read back (it gives its
// own text), and that driver reads a date or time's text bound with the column's type itself;
// the server rounds the seventh fraction digit of a text, the driver cuts a C timestamp's.
// A numeric literal rounds into an integer column, a text with a fraction is no integer.
constexpr const char* kPgIntegers = "PostgreSQL reads an integer's text as an integer";
// Given as the reason on the DATE, TIME and TIMESTAMP rows, the ones that set textReadByDriver.
constexpr const char* kPgDates = "PostgreSQL's driver reads the texts of dates and times itself";

// Nine digits are enough to restore any single and 17 any double, hence the sizes of REAL and
// DOUBLE PRECISION. The smallest single above zero is about 1.4e-45, so 1e-50 would become 0 in a
// REAL and the server refuses it. CHAR and VARCHAR lengths count characters, not bytes: four
// two-byte UTF-8 letters fill CHAR(4) with eight bytes. The refusal looks for foobar in lower case
// because the server folds unquoted names. The binary literal's doubled backslash is C++ escaping;
// the server sees '\x followed by the hex digits.
Face Postgres() {
  return Face{
      "odbc_agent_pg",
      "INTEGER",
      Charset::Utf8,
      {
          {.ddl = "INTEGER", .kind = K::Integer, .sqlType = SQL_INTEGER, .lo = kInt32Lo, .hi = kInt32Hi,
           .textFractionMost = 0, .why = kPgIntegers},
          {.ddl = "SMALLINT", .kind = K::Integer, .sqlType = SQL_SMALLINT, .lo = kInt16Lo, .hi = kInt16Hi,
           .textFractionMost = 0, .why = kPgIntegers},
          {.ddl = "BIGINT", .kind = K::Integer, .sqlType = SQL_BIGINT, .lo = kInt64Lo, .hi = kInt64Hi,
           .textFractionMost = 0, .why = kPgIntegers},
          {.ddl = "NUMERIC(6,2)", .kind = K::Exact, .sqlType = SQL_NUMERIC, .size = 6, .scale = 2},
          {.ddl = "NUMERIC(38,0)", .kind = K::Exact, .sqlType = SQL_NUMERIC, .size = 38},
          {.ddl = "DOUBLE PRECISION", .kind = K::Approx, .sqlType = SQL_FLOAT, .size = 17},
          {.ddl = "REAL", .kind = K::Approx, .sqlType = SQL_REAL, .size = 9, .approxTiny = 1.4e-45,
           .tinyRefused = true, .single = true,
           .why = "PostgreSQL refuses a number a REAL holds only as 0"},
          {.ddl = "CHAR(4)", .kind = K::Char, .sqlType = SQL_CHAR, .size = 4, .characters = true},
          {.ddl = "VARCHAR(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10,
           .characters = true},
          {.ddl = "TEXT", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR},
          {.ddl = "BYTEA", .kind = K::LongBinary, .sqlType = SQL_LONGVARBINARY},
          {.ddl = "DATE", .kind = K::Date, .sqlType = SQL_DATE, .noPastYears = true,
           .textReadByDriver = true, .why = kPgDates},
          {.ddl = "TIME", .kind = K::Time, .sqlType = SQL_TIME, .scale = 6, .allows24 = true,
           .textReadByDriver = true, .fractionWritten = 6, .why = kPgDates},
          {.ddl = "TIMESTAMP", .kind = K::Timestamp, .sqlType = SQL_TIMESTAMP, .scale = 6,
           .allows24 = true, .noPastYears = true, .textReadByDriver = true, .fractionWritten = 6,
           .why = kPgDates},
      },
      {{"FOOBAR", "foobar"}},
      "'\\x%s'",
      "the PostgreSQL driver, spoken to in ODBC 2, gives the server's refusals as S1000 with "
      "the server's text",
      false,
      false,
      false,
      true,
  };
}

// NUMBER(10) and NUMBER(25) differ only in precision, yet the first is described as a double and
// the second as a decimal, since 25 digits exceed what a double holds exactly. Each text and
// binary row sets Empty::Null, so a zero-length value written there must be expected back as NULL.
// DATE is listed as a Timestamp kind with no scale: 12:34:56.9 is kept as 12:34:56. TIMESTAMP and
// TIME are among the refused types, so that one row carries the date and time cases. Members left
// off the end take their defaults from Face.
Face Oracle() {
  return Face{
      "oracle_agent",
      "NUMBER(10)",
      Charset::Latin1,
      {
          {.ddl = "NUMBER(10)", .kind = K::Exact, .sqlType = SQL_DOUBLE, .size = 10,
           .why = "a whole NUMBER of up to 15 digits is described as SQL_DOUBLE, which holds it"},
          {.ddl = "NUMBER(6,2)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 6, .scale = 2},
          {.ddl = "NUMBER(25)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 25},
          {.ddl = "NUMBER(38)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 38},
          {.ddl = "FLOAT", .kind = K::Approx, .sqlType = SQL_DOUBLE, .size = 17,
           .approxMax = 9.99999999999999e125, .approxTiny = 1e-130,
           .why = "Oracle's numbers end below 1e126 and round under 1e-130 to 0"},
          {.ddl = "CHAR(4)", .kind = K::Char, .sqlType = SQL_CHAR, .size = 4, .empty = Empty::Null,
           .why = "Oracle keeps no empty text: it is NULL"},
          {.ddl = "VARCHAR2(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10,
           .empty = Empty::Null, .why = "Oracle keeps no empty text: it is NULL"},
          {.ddl = "LONG", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR, .empty = Empty::Null,
           .why = "Oracle keeps no empty text: it is NULL"},
          {.ddl = "RAW(16)", .kind = K::VarBinary, .sqlType = SQL_VARBINARY, .size = 16,
           .empty = Empty::Null, .why = "Oracle keeps no empty value: it is NULL"},
          {.ddl = "LONG RAW", .kind = K::LongBinary, .sqlType = SQL_LONGVARBINARY,
           .empty = Empty::Null, .why = "Oracle keeps no empty value: it is NULL"},
          {.ddl = "DATE", .kind = K::Timestamp, .sqlType = SQL_TIMESTAMP, .past = Past::Truncate,
           .yearHi = 9999, .why = "an Oracle DATE holds the time of day to the second"},
      },
      {{"FOOBAR", "ORA-00902"}, {"TIMESTAMP", "ORA-00902"}, {"TIME", "ORA-00902"}},
      "HEXTORAW('%s')",
  };
}

// An Informix DATETIME reads a text in its own fields or in a full date-time, which it cuts to
// them; a text of more fraction digits than FRACTION(5) is refused (-1264), and the driver
// writes an escape's time with five.
constexpr const char* kIfxDateTime = "Informix converts between DATETIME qualifiers";

// One table serves both Informix agents, and only the name differs; a rule that holds for one of
// them alone would need a parameter, as Tsql has. Both callers pass string literals, which live as
// long as the program. A time of 08:30:00 in the HOUR TO SECOND column comes back as a timestamp,
// 0001-01-01 08:30:00. YEAR TO SECOND has no scale but an escape fraction of five: the driver
// writes 12:00:00.98765 and the column keeps 12:00:00. The final nullptr takes the place of the
// binary literal pattern, so code using the pattern must allow for its absence.
Face Informix(const char* agent) {
  return Face{
      agent,
      "INTEGER",
      Charset::Latin1,
      {
          {.ddl = "INTEGER", .kind = K::Integer, .sqlType = SQL_INTEGER,
           .past = Past::Refuse, .lo = "-2147483647",
           .hi = kInt32Hi, .why = "-2147483648 is an Informix INTEGER's NULL"},
          {.ddl = "SMALLINT", .kind = K::Integer, .sqlType = SQL_SMALLINT,
           .past = Past::Refuse, .lo = "-32767",
           .hi = kInt16Hi, .why = "-32768 is an Informix SMALLINT's NULL"},
          {.ddl = "DECIMAL(6,2)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 6, .scale = 2},
          {.ddl = "DECIMAL(32,0)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 32},
          {.ddl = "FLOAT", .kind = K::Approx, .sqlType = SQL_DOUBLE, .size = 17},
          {.ddl = "SMALLFLOAT", .kind = K::Approx, .sqlType = SQL_REAL, .size = 9, .single = true},
          {.ddl = "CHAR(4)", .kind = K::Char, .sqlType = SQL_CHAR, .size = 4},
          {.ddl = "VARCHAR(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10},
          {.ddl = "TEXT", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR},
          {.ddl = "BYTE", .kind = K::LongBinary, .sqlType = SQL_LONGVARBINARY},
          {.ddl = "DATE", .kind = K::Date, .sqlType = SQL_DATE},
          {.ddl = "DATETIME HOUR TO SECOND", .kind = K::Time, .sqlType = SQL_TIMESTAMP,
           .timeDate = "0001-01-01",
           .why = "the driver describes a DATETIME not from YEAR in the widest form, YEAR TO "
                  "FRACTION(5), its missing fields from 0001-01-01"},
          {.ddl = "DATETIME YEAR TO SECOND", .kind = K::Timestamp, .sqlType = SQL_TIMESTAMP,
           .past = Past::Truncate, .textFractionMost = 5, .escapeFraction = 5, .why = kIfxDateTime},
          {.ddl = "DATETIME YEAR TO FRACTION(5)", .kind = K::Timestamp, .sqlType = SQL_TIMESTAMP,
           .scale = 5, .past = Past::Truncate, .textFractionMost = 5, .escapeFraction = 5,
           .why = kIfxDateTime},
      },
      {{"FOOBAR", "(-201)"}, {"BINARY(4)", "(-201)"}},
      nullptr,
  };
}

Face Tsql(const char* agent, bool sybase) {
  return Face{
      agent,
      "INT",
      Charset::Latin1,
      {
          {.ddl = "INT", .kind = K::Integer, .sqlType = SQL_INTEGER,
           .past = Past::Truncate, .lo = kInt32Lo, .hi = kInt32Hi},
          {.ddl = "SMALLINT", .kind = K::Integer, .sqlType = SQL_SMALLINT,
           .past = Past::Truncate, .lo = kInt16Lo, .hi = kInt16Hi},
          {.ddl = "TINYINT", .kind = K::Integer, .sqlType = SQL_TINYINT,
           .past = Past::Truncate, .lo = "0", .hi = "255"},
          {.ddl = "DECIMAL(6,2)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 6, .scale = 2,
           .past = sybase ? Past::Refuse : Past::Round,
           .why = sybase ? "arithabort numeric_truncation is on by default: a loss of scale is "
                           "refused (241)"
                         : nullptr},
          {.ddl = "NUMERIC(38,0)", .kind = K::Exact, .sqlType = SQL_NUMERIC, .size = 38,
           .past = sybase ? Past::Refuse : Past::Round},
          {.ddl = "FLOAT", .kind = K::Approx, .sqlType = SQL_FLOAT, .size = 17},
          {.ddl = "REAL", .kind = K::Approx, .sqlType = SQL_REAL, .size = 9, .single = true},
          {.ddl = "CHAR(4)", .kind = K::Char, .sqlType = SQL_VARCHAR, .size = 4,
           .why = "a CHAR column keeps its text blank-padded; one that takes NULL (the drivers "
                  "make every column take NULL) is described as varying"},
          {.ddl = "VARCHAR(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10},
          {.ddl = "TEXT", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR},
          {.ddl = "BINARY(4)", .kind = K::VarBinary, .sqlType = SQL_VARBINARY, .size = 4,
           .why = "a BINARY column that takes NULL is a VARBINARY"},
          {.ddl = "VARBINARY(16)", .kind = K::VarBinary, .sqlType = SQL_VARBINARY, .size = 16},
          {.ddl = "IMAGE", .kind = K::LongBinary, .sqlType = SQL_LONGVARBINARY},
          {.ddl = "DATETIME", .kind = K::Timestamp, .sqlType = SQL_TIMESTAMP, .scale = 3,
           .past = Past::Ticks300, .yearLo = 1753, .escapeFraction = 3,
           .why = "a DATETIME counts three-hundredths of a second from 1753; the driver writes "
                  "an escape's time and a bound timestamp to the millisecond"},
          {.ddl = "DATETIME", .kind = K::Date, .sqlType = SQL_TIMESTAMP, .yearLo = 1753,
           .why = "no DATE type: a DATETIME holds the date at midnight"},
          {.ddl = "DATETIME", .kind = K::Time, .sqlType = SQL_TIMESTAMP, .scale = 3,
           .past = Past::Ticks300, .timeDate = "1900-01-01",
           .why = "no TIME type: a DATETIME holds the time of day on 1900-01-01"},
      },
      {{"FOOBAR", "cannot find data type FOOBAR"},
       {"TIME", "cannot find data type TIME"},
       {"DATE", "cannot find data type DATE"}},
      "0x%s",
  };
}

// DATE stands here twice, as a Date and as a Timestamp: 1991-05-04 13:30:00 written through the
// second row reads back as the date 1991-05-04 alone. A text "ab" followed by two blanks comes
// back as "ab". DECIMAL(50,10) leaves 40 digits before the point, far past what a double or a
// 64-bit integer holds exactly. There are no binary rows, and the binary literal pattern is
// nullptr. The true after the note fills the position where the SQLite and PostgreSQL faces give
// false.
Face Progress() {
  return Face{
      "progress_agent",
      "INTEGER",
      Charset::Latin1,
      {
          {.ddl = "INTEGER", .kind = K::Integer, .sqlType = SQL_INTEGER,
           .past = Past::Refuse, .lo = kInt32Lo, .hi = kInt32Hi},
          {.ddl = "SMALLINT", .kind = K::Integer, .sqlType = SQL_SMALLINT,
           .past = Past::Refuse, .lo = kInt16Lo, .hi = kInt16Hi},
          {.ddl = "DECIMAL(6,2)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 6, .scale = 2},
          {.ddl = "DECIMAL(50,10)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 50, .scale = 10},
          {.ddl = "FLOAT", .kind = K::Approx, .sqlType = SQL_DOUBLE, .size = 17},
          {.ddl = "CHARACTER(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10,
           .trimsTrailing = true,
           .why = "a Progress CHARACTER field holds a text of up to its width, unpadded and "
                  "without trailing blanks"},
          {.ddl = "DATE", .kind = K::Date, .sqlType = SQL_DATE},
          {.ddl = "DATE", .kind = K::Timestamp, .sqlType = SQL_DATE, .dropsTime = true,
           .why = "no timestamp type: a DATE keeps a timestamp's date"},
      },
      {{"FOOBAR", "(223)"}, {"LONG VARCHAR", "(223)"}, {"TIME", "(223)"}, {"TIMESTAMP", "(223)"}},
      nullptr,
      "Progress writes a number without an exponent",
      true,
  };
}

// INTEGER1 is signed, -128 to 127, while the Transact-SQL TINYINT with the same SQL_TINYINT
// description runs from 0 to 255; the bounds have to come from the row. CHAR(4) pads "ab" to four
// characters, but the driver's trimming returns "ab". BYTE(4) is the fixed Binary kind and BYTE
// VARYING(16) the varying one. In the DATE row both fraction limits are written out as 0, since
// leaving one out would give it the default of Face and not necessarily none.
Face Ingres() {
  return Face{
      "ingres_agent",
      "INTEGER",
      Charset::Latin1,
      {
          {.ddl = "INTEGER", .kind = K::Integer, .sqlType = SQL_INTEGER,
           .past = Past::Refuse, .lo = kInt32Lo, .hi = kInt32Hi},
          {.ddl = "SMALLINT", .kind = K::Integer, .sqlType = SQL_SMALLINT,
           .past = Past::Refuse, .lo = kInt16Lo, .hi = kInt16Hi},
          {.ddl = "INTEGER1", .kind = K::Integer, .sqlType = SQL_TINYINT,
           .past = Past::Refuse, .lo = "-128", .hi = "127"},
          {.ddl = "DECIMAL(6,2)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 6, .scale = 2},
          {.ddl = "DECIMAL(31,0)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 31},
          {.ddl = "FLOAT", .kind = K::Approx, .sqlType = SQL_DOUBLE, .size = 17},
          {.ddl = "FLOAT4", .kind = K::Approx, .sqlType = SQL_REAL, .size = 9, .single = true},
          {.ddl = "CHAR(4)", .kind = K::Char, .sqlType = SQL_CHAR, .size = 4, .trimsTrailing = true,
           .why = "the OpenIngres driver cuts a fixed text's trailing blanks as it reads it"},
          {.ddl = "VARCHAR(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10},
          {.ddl = "LONG VARCHAR", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR},
          {.ddl = "BYTE(4)", .kind = K::Binary, .sqlType = SQL_BINARY, .size = 4},
          {.ddl = "BYTE VARYING(16)", .kind = K::VarBinary, .sqlType = SQL_VARBINARY, .size = 16},
          {.ddl = "LONG BYTE", .kind = K::LongBinary, .sqlType = SQL_LONGVARBINARY},
          {.ddl = "DATE", .kind = K::Timestamp, .sqlType = SQL_TIMESTAMP, .past = Past::Truncate,
           .textFractionMost = 0, .escapeFraction = 0,
           .why = "an OpenIngres DATE holds the time of day to the second, and its text has no "
                  "fraction (the driver writes an escape's time without one)"},
      },
      {{"FOOBAR", "E_"}, {"WIBBLE(3)", "E_"}, {"TIME", "E_"}, {"TIMESTAMP", "E_"}},
      "X'%s'",
  };
}

// Digits past the scale are cut, not rounded: 1.239 in DECIMAL(6,2) is kept as 1.23, and 7.9 in an
// INTEGER as 7. The DOUBLE limit is the largest 15-digit text that still fits a double; one more
// in its last digit overflows. CHAR(4) is entered as VarChar because nothing pads it. LONG VARCHAR
// and CLOB share one SQL type, and only LONG VARCHAR has a longest of 32700. The refusal is
// matched on SQL0, the start of a message code, not on one particular code.
Face Db2() {
  return Face{
      "db2_agent",
      "INTEGER",
      Charset::Utf8,
      {
          {.ddl = "INTEGER", .kind = K::Integer, .sqlType = SQL_INTEGER, .past = Past::Truncate,
           .lo = kInt32Lo, .hi = kInt32Hi, .why = "DB2 assigns a number's whole part"},
          {.ddl = "SMALLINT", .kind = K::Integer, .sqlType = SQL_SMALLINT, .past = Past::Truncate,
           .lo = kInt16Lo, .hi = kInt16Hi, .why = "DB2 assigns a number's whole part"},
          {.ddl = "DECIMAL(6,2)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 6, .scale = 2,
           .past = Past::Truncate, .why = "DB2 cuts the digits past the scale"},
          // A DECIMAL of more than 15 digits is still the data source's double (20 digits read
          // back as 1.0e+19): DECIMAL(31,0) joins the table once the interface holds them.
          {.ddl = "DECIMAL(15,0)", .kind = K::Exact, .sqlType = SQL_DECIMAL, .size = 15,
           .past = Past::Truncate, .why = "DB2 cuts the digits past the scale"},
          {.ddl = "DOUBLE", .kind = K::Approx, .sqlType = SQL_DOUBLE, .size = 15,
           .approxMax = 1.79769313486231e308,
           .why = "the data source's driver reads a double through its text of 15 digits"},
          {.ddl = "CHAR(4)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 4,
           .why = "the data source behind the DB2 interface keeps a CHAR as its text, unpadded"},
          {.ddl = "VARCHAR(10)", .kind = K::VarChar, .sqlType = SQL_VARCHAR, .size = 10},
          {.ddl = "LONG VARCHAR", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR, .longest = 32700},
          {.ddl = "CLOB(2097152)", .kind = K::LongChar, .sqlType = SQL_LONGVARCHAR},
          {.ddl = "BLOB(2097152)", .kind = K::LongBinary, .sqlType = SQL_LONGVARBINARY},
          {.ddl = "DATE", .kind = K::Date, .sqlType = SQL_DATE},
          {.ddl = "TIME", .kind = K::Time, .sqlType = SQL_TIME},
          {.ddl = "TIMESTAMP", .kind = K::Timestamp, .sqlType = SQL_TIMESTAMP, .scale = 6,
           .past = Past::Truncate, .textFractionMost = 6,
           .why = "a DB2 timestamp's text has at most six fraction digits"},
      },
      {{"FOOBAR", "SQL0"}},
      "X'%s'",
  };
}

// Holds the single list that FaceOf searches. An agent whose face is not added here has no table,
// and FaceOf answers nullptr for it.
const std::vector<Face>& Faces() {
  // Built on the first call and kept until the program ends; C++ makes that first initialization
  // happen once even with several threads. The vector is const and never grows, so the addresses
  // FaceOf hands out stay valid. Agent names must stay distinct, as a second entry with the same
  // name would never be found.
  static const std::vector<Face> faces = {
      Sqlite(), Postgres(), Oracle(), Informix("informix7_agent"), Informix("informix5_agent"),
      Tsql("sqlserver_agent", false), Tsql("sybase_agent", true), Progress(), Ingres(), Db2(),
  };
  return faces;
}

}  // namespace

// The name must match exactly, case included. The result points into the shared list: the caller
// does not own it and must not delete it.
const Face* FaceOf(const std::string& agent) {
  // The loop variable has to be a reference, because its address is returned; with a copy the
  // pointer would dangle as soon as the loop step ended.
  for (const Face& f : Faces()) {
    // With a std::string on the left this compares the characters of the names, not pointers.
    if (agent == f.agent) return &f;
  }
  // An unknown name is an ordinary answer, not an error raised here, so the caller must test for
  // null before using the face.
  return nullptr;
}

}  // namespace vtr::roadgen
