// road_stored_test.cpp - what a typed column keeps, through pyodbc on the road, every agent a
// row and odbc_agent over PostgreSQL the reference row: an exact number at its column's scale
// (by literal and by bound decimal, a whole number's text with its scale's digits) and one
// with too many whole digits, a number into an
// integer column, date and timestamp parameters (SQL_C_DATE and SQL_C_TIMESTAMP) and the
// years 1 and 999, floats at their limits (0.5, -0.0, 1/3, 1e-300, DBL_MAX) read back as
// numbers and past them, the values and types of the aggregates, a NULL key (given and left
// out, in the column and the table-constraint forms), the empty text in a short and a long
// text column, a text too long for a column of a table made here and of the fixture's table
// made outside the session (where the database is an ODBC data source, by SQLite's own tool,
// never through the stand-in), 100,000 characters in a short column of that table (written by
// SQLite's own tool where it can be, else through the agent) read back whole, the texts of a
// duplicate key and a missing table, and a login
// with the password in other capitals. Each row states its product's answer to every case:
// the value read back (Python's repr), or "refused <SQLSTATE>|<fragment of its text>" with
// nothing stored. A case a product lacks is such a refusal: no row leaves a case out.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

struct StoredRow {
  const RoadAgent* agent;
  // CREATE TABLE NUMS (K integer, P exact numeric of precision 6 and scale 2, I integer,
  // F float, D date).
  const char* ddl;
  // KEYA (K, V integers, K the key by a column constraint) and KEYS (K, V, K the key by a
  // table constraint named PK_KEYS).
  const char* keyColumnDdl;
  const char* keyDdl;
  // TEXTS (K integer, S text of 10) and LONGS (K integer, L the long text type).
  const char* textDdl;
  const char* longDdl;
  // case name -> answer, as a Python dictionary's items.
  const char* answers;
  // A login with the password in other capitals: "connected", or "refused <SQLSTATE>".
  const char* otherCapitals;
};

// PostgreSQL, the reference: NUMERIC rounds half away from zero, INTEGER rounds, a DATE keeps
// the date only, a double has its full range and a negative zero, SUM of an INTEGER is a
// BIGINT, of a NUMERIC a NUMERIC; a key column takes no NULL; a text longer than its column is
// 22001; each refusal in class 23 or 42 by the ODBC 3 state pyodbc reads. Its ODBC driver reads
// a double as its 15 significant digits.
constexpr char kPostgresAnswers[] = R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': '4', 'integer, bound': '4',
     'whole digits, literal': 'refused 22003|numeric field overflow',
     'whole digits after rounding, bound': 'refused 22003|numeric field overflow',
     'date, bound': 'datetime.date(1998, 3, 15)', 'timestamp, bound': 'datetime.date(1998, 3, 15)',
     'year 1, bound': 'datetime.date(1, 1, 1)', 'year 999, bound': 'datetime.date(999, 5, 6)',
     'float 0.5': '0.5', 'float -0.0': '-0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': '1.7976931348623157e+308',
     'float -DBL_MAX': '-1.7976931348623157e+308',
     'aggregates': "(4, 100, 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.date(1998, 3, 15))",
     'null key, column form, given': 'refused 23000|null value in column',
     'null key, column form, left out': 'refused 23000|null value in column',
     'null key, table form, given': 'refused 23000|null value in column',
     'null key, table form, left out': 'refused 23000|null value in column',
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'whole',
     'too long text, made here': 'refused 22001|value too long',
     'too long text, made outside': 'refused 22001|value too long',
     'long text in a short column, made outside': 'refused 22001|value too long',
     'duplicate key': 'refused 23000|duplicate key value violates unique constraint "pk_keys"',
     'missing table': 'refused 42S02|relation "nosuchtab" does not exist',
)PY";

const StoredRow kStoredRows[] = {
    {&kPostgresAgent,
     "CREATE TABLE NUMS (K INTEGER, P NUMERIC(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K INTEGER PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYS (K INTEGER, V INTEGER, CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K INTEGER, S VARCHAR(10))", "CREATE TABLE LONGS (K INTEGER, L TEXT)",
     kPostgresAnswers, "refused 08004"},
    // SQLite keeps every value as given: it has no scale, no integer rounding, no length and a
    // double's range; a key column takes NULL unless declared NOT NULL (its documented rule),
    // so the row declares it. Its ODBC driver carries each value as SQLite's text of it: a
    // REAL of 15 significant digits (1/3 comes back shorter, -0.0 as 0.0, and DBL_MAX as a
    // text past a double's range, which the conversion to a double refuses with 22003), an
    // INTEGER column read as a whole number (3.9 as 3), a NUMERIC one as a double; an
    // aggregate has no declared type; a constraint's refusal is HY000 with SQLite's own text.
    {&kOdbcAgent,
     "CREATE TABLE NUMS (K INTEGER, P NUMERIC(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K INT NOT NULL PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYS (K INT NOT NULL, V INTEGER, CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K INTEGER, S VARCHAR(10))", "CREATE TABLE LONGS (K INTEGER, L TEXT)",
     R"PY(
     'scale, literal': '1.005', 'scale, bound': '1.005', 'scale of a negative, bound': '-1.005',
     'whole number at its scale, literal': '1.0',
     'integer, literal': '3', 'integer, bound': '3',
     'whole digits, literal': '12345.6', 'whole digits after rounding, bound': '9999.995',
     'date, bound': 'datetime.date(1998, 3, 15)', 'timestamp, bound': 'datetime.date(1998, 3, 15)',
     'year 1, bound': 'datetime.date(1, 1, 1)', 'year 999, bound': 'datetime.date(999, 5, 6)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': 'unreadable 22003',
     'float -DBL_MAX': 'unreadable 22003',
     'aggregates': "(4, 100, 40, 10, 11.0, 1.25, 4.25, '1998-03-15')",
     'null key, column form, given': 'refused HY000|NOT NULL constraint failed: KEYA.K',
     'null key, column form, left out': 'refused HY000|NOT NULL constraint failed: KEYA.K',
     'null key, table form, given': 'refused HY000|NOT NULL constraint failed: KEYS.K',
     'null key, table form, left out': 'refused HY000|NOT NULL constraint failed: KEYS.K',
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'whole',
     'too long text, made here': "'abcdefghijklmno'",
     'too long text, made outside': "'abcdefghijklmnopqrstuvwxy'",
     'long text in a short column, made outside': 'whole',
     'duplicate key': 'refused HY000|UNIQUE constraint failed: KEYS.K',
     'missing table': 'refused HY000|no such table: NOSUCHTAB',
     )PY",
     "connected"},
    // Oracle: NUMBER(6,2) rounds half away from zero and holds 4 whole digits (ORA-01438),
    // and its text has no trailing zeros (1 stays 1);
    // INTEGER is NUMBER(38), rounded to whole numbers; NUMBER holds 1e-130 to below 1e126,
    // a smaller magnitude is 0 and a greater one ORA-01426; a DATE keeps the time of day and
    // has no negative zero; MIN and MAX have their column's type, SUM and COUNT are NUMBERs;
    // an empty text is NULL (its documented rule); an Oracle 7 password has no case.
    {&kOracleAgent,
     "CREATE TABLE NUMS (K NUMBER(10), P NUMBER(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K NUMBER(10) PRIMARY KEY, V NUMBER(10))",
     "CREATE TABLE KEYS (K NUMBER(10), V NUMBER(10), CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K NUMBER(10), S VARCHAR2(10))", "CREATE TABLE LONGS (K NUMBER(10), L LONG)",
     R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'whole number at its scale, literal': "Decimal('1')",
     'integer, literal': "Decimal('4')", 'integer, bound': "Decimal('4')",
     'whole digits, literal': 'refused 22003|ORA-01438', 'whole digits after rounding, bound': 'refused 22003|ORA-01438',
     'date, bound': 'datetime.datetime(1998, 3, 15, 0, 0)',
     'timestamp, bound': 'datetime.datetime(1998, 3, 15, 10, 20, 30)',
     'year 1, bound': 'datetime.datetime(1, 1, 1, 0, 0)',
     'year 999, bound': 'datetime.datetime(999, 5, 6, 0, 0)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '0.0', 'float DBL_MAX': 'refused 22003|ORA-01426', 'float -DBL_MAX': 'refused 22003|ORA-01426',
     'aggregates': "(4, Decimal('100'), Decimal('40'), Decimal('10'), Decimal('11'), Decimal('1.25'), Decimal('4.25'), datetime.datetime(1998, 3, 15, 0, 0))",
     'null key, column form, given': 'refused 23000|ORA-01400',
     'null key, column form, left out': 'refused 23000|ORA-01400',
     'null key, table form, given': 'refused 23000|ORA-01400',
     'null key, table form, left out': 'refused 23000|ORA-01400',
     'empty text, short': 'None', 'empty text, long': 'None',
     'long text of 100000': 'whole',
     'too long text, made here': 'refused 22001|ORA-01401',
     'too long text, made outside': 'refused 22001|ORA-01401',
     'long text in a short column, made outside': 'refused 22001|ORA-01401',
     'duplicate key': 'refused 23000|ORA-00001: unique constraint (RIDER.PK_KEYS) violated',
     'missing table': 'refused 42S02|ORA-00942',
     )PY",
     "connected"},
    // Informix: DECIMAL(p,s) rounds to its scale and refuses more whole digits (-1226); an
    // INTEGER takes integers only (-1213); a DATE keeps the date of a timestamp; a FLOAT is a
    // double; SUM of an integer is a DECIMAL; -703, -1279, -239 and -206 name what they are
    // about.
    {&kInformix7Agent,
     "CREATE TABLE NUMS (K INTEGER, P DECIMAL(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K INTEGER PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYS (K INTEGER, V INTEGER, PRIMARY KEY (K) CONSTRAINT PK_KEYS)",
     "CREATE TABLE TEXTS (K INTEGER, S VARCHAR(10))", "CREATE TABLE LONGS (K INTEGER, L TEXT)",
     R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': 'refused 22018|(-1213)', 'integer, bound': 'refused 22018|(-1213)',
     'whole digits, literal': 'refused 22003|(-1226)', 'whole digits after rounding, bound': 'refused 22003|(-1226)',
     'date, bound': 'datetime.date(1998, 3, 15)', 'timestamp, bound': 'datetime.date(1998, 3, 15)',
     'year 1, bound': 'datetime.date(1, 1, 1)', 'year 999, bound': 'datetime.date(999, 5, 6)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': '1.7976931348623157e+308',
     'float -DBL_MAX': '-1.7976931348623157e+308',
     'aggregates': "(4, Decimal('100'), 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.date(1998, 3, 15))",
     'null key, column form, given': 'refused 23000|Primary key on table (keya) has a field with a null key value. (-703)',
     'null key, column form, left out': 'refused 23000|Primary key on table (keya) has a field with a null key value. (-703)',
     'null key, table form, given': 'refused 23000|Primary key on table (keys) has a field with a null key value. (-703)',
     'null key, table form, left out': 'refused 23000|Primary key on table (keys) has a field with a null key value. (-703)',
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'whole',
     'too long text, made here': 'refused 22001|Value exceeds string column length (s). (-1279)',
     'too long text, made outside': 'refused 22001|Value exceeds string column length (name). (-1279)',
     'long text in a short column, made outside': 'refused 22001|Value exceeds string column length (name). (-1279)',
     'duplicate key': 'refused 23000|duplicate value in a UNIQUE INDEX column (keys.k). (-239)',
     'missing table': 'refused 42S02|The specified table (NOSUCHTAB) is not in the database. (-206)',
     )PY",
     "refused 28000"},
    {&kInformix5Agent,
     "CREATE TABLE NUMS (K INTEGER, P DECIMAL(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K INTEGER PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYS (K INTEGER, V INTEGER, PRIMARY KEY (K) CONSTRAINT PK_KEYS)",
     "CREATE TABLE TEXTS (K INTEGER, S VARCHAR(10))", "CREATE TABLE LONGS (K INTEGER, L TEXT)",
     R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': 'refused 22018|(-1213)', 'integer, bound': 'refused 22018|(-1213)',
     'whole digits, literal': 'refused 22003|(-1226)', 'whole digits after rounding, bound': 'refused 22003|(-1226)',
     'date, bound': 'datetime.date(1998, 3, 15)', 'timestamp, bound': 'datetime.date(1998, 3, 15)',
     'year 1, bound': 'datetime.date(1, 1, 1)', 'year 999, bound': 'datetime.date(999, 5, 6)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': '1.7976931348623157e+308',
     'float -DBL_MAX': '-1.7976931348623157e+308',
     'aggregates': "(4, Decimal('100'), 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.date(1998, 3, 15))",
     'null key, column form, given': 'refused 23000|Primary key on table (keya) has a field with a null key value. (-703)',
     'null key, column form, left out': 'refused 23000|Primary key on table (keya) has a field with a null key value. (-703)',
     'null key, table form, given': 'refused 23000|Primary key on table (keys) has a field with a null key value. (-703)',
     'null key, table form, left out': 'refused 23000|Primary key on table (keys) has a field with a null key value. (-703)',
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'whole',
     'too long text, made here': 'refused 22001|Value exceeds string column length (s). (-1279)',
     'too long text, made outside': 'refused 22001|Value exceeds string column length (name). (-1279)',
     'long text in a short column, made outside': 'refused 22001|Value exceeds string column length (name). (-1279)',
     'duplicate key': 'refused 23000|duplicate value in a UNIQUE INDEX column (keys.k). (-239)',
     'missing table': 'refused 42S02|The specified table (NOSUCHTAB) is not in the database. (-206)',
     )PY",
     "refused 28000"},
    // The Transact-SQL servers: DECIMAL rounds on SQL Server and refuses a loss of scale on
    // Sybase (241; 8115 past its digits on both), INT cuts a fraction,
    // DATETIME begins in 1753 (241), SUM of a DECIMAL is a DECIMAL; 515, 8152, 2627 (naming the
    // key's constraint; Sybase's 2601 names its unique index) and 208.
    {&kSqlServerAgent,
     "CREATE TABLE NUMS (K INT, P DECIMAL(6,2) NULL, I INT NULL, F FLOAT NULL, D DATETIME NULL)",
     "CREATE TABLE KEYA (K INT PRIMARY KEY, V INT NULL)",
     "CREATE TABLE KEYS (K INT, V INT NULL, CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K INT, S VARCHAR(10) NULL)", "CREATE TABLE LONGS (K INT, L TEXT NULL)",
     R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': '3', 'integer, bound': '3',
     'whole digits, literal': 'refused 22003|(8115)', 'whole digits after rounding, bound': 'refused 22003|(8115)',
     'date, bound': 'datetime.datetime(1998, 3, 15, 0, 0)',
     'timestamp, bound': 'datetime.datetime(1998, 3, 15, 10, 20, 30)',
     'year 1, bound': 'refused 22008|(241)', 'year 999, bound': 'refused 22008|(241)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': '1.7976931348623157e+308',
     'float -DBL_MAX': '-1.7976931348623157e+308',
     'aggregates': "(4, 100, 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.datetime(1998, 3, 15, 0, 0))",
     'null key, column form, given': "refused 23000|Attempt to insert the value NULL into column 'KEYA.K'; column does not allow nulls. (515)",
     'null key, column form, left out': "refused 23000|Attempt to insert the value NULL into column 'KEYA.K'; column does not allow nulls. (515)",
     'null key, table form, given': "refused 23000|Attempt to insert the value NULL into column 'KEYS.K'; column does not allow nulls. (515)",
     'null key, table form, left out': "refused 23000|Attempt to insert the value NULL into column 'KEYS.K'; column does not allow nulls. (515)",
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'whole',
     'too long text, made here': 'refused 22001|[SQL Server]String or binary data would be truncated. (8152)',
     'too long text, made outside': 'refused 22001|[SQL Server]String or binary data would be truncated. (8152)',
     'long text in a short column, made outside': 'refused 22001|[SQL Server]String or binary data would be truncated. (8152)',
     'duplicate key': "refused 23000|[SQL Server]Violation of PRIMARY KEY constraint 'PK_KEYS': Attempt to insert duplicate key in object 'KEYS'. (2627)",
     'missing table': "refused 42S02|Invalid object name 'NOSUCHTAB'. (208)",
     )PY",
     "refused 28000"},
    {&kSybaseAgent,
     "CREATE TABLE NUMS (K INT, P DECIMAL(6,2) NULL, I INT NULL, F FLOAT NULL, D DATETIME NULL)",
     "CREATE TABLE KEYA (K INT PRIMARY KEY, V INT NULL)",
     "CREATE TABLE KEYS (K INT, V INT NULL, CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K INT, S VARCHAR(10) NULL)", "CREATE TABLE LONGS (K INT, L TEXT NULL)",
     R"PY(
     # Sybase's default arithabort numeric_truncation on: a loss of scale is refused (241).
     'scale, literal': "refused 22003|Scale error during implicit conversion of NUMERIC value '1.005' to a NUMERIC field. (241)",
     'scale, bound': "refused 22003|Scale error during implicit conversion of NUMERIC value '1.005' to a NUMERIC field. (241)",
     'scale of a negative, bound': "refused 22003|Scale error during implicit conversion of NUMERIC value '-1.005' to a NUMERIC field. (241)",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': '3', 'integer, bound': '3',
     'whole digits, literal': 'refused 22003|(8115)',
     'whole digits after rounding, bound': "refused 22003|Scale error during implicit conversion of NUMERIC value '9999.995' to a NUMERIC field. (241)",
     'date, bound': 'datetime.datetime(1998, 3, 15, 0, 0)',
     'timestamp, bound': 'datetime.datetime(1998, 3, 15, 10, 20, 30)',
     'year 1, bound': 'refused 22008|(241)', 'year 999, bound': 'refused 22008|(241)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': '1.7976931348623157e+308',
     'float -DBL_MAX': '-1.7976931348623157e+308',
     'aggregates': "(4, 100, 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.datetime(1998, 3, 15, 0, 0))",
     'null key, column form, given': "refused 23000|Attempt to insert the value NULL into column 'KEYA.K'; column does not allow nulls. (515)",
     'null key, column form, left out': "refused 23000|Attempt to insert the value NULL into column 'KEYA.K'; column does not allow nulls. (515)",
     'null key, table form, given': "refused 23000|Attempt to insert the value NULL into column 'KEYS.K'; column does not allow nulls. (515)",
     'null key, table form, left out': "refused 23000|Attempt to insert the value NULL into column 'KEYS.K'; column does not allow nulls. (515)",
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'whole',
     'too long text, made here': 'refused 22001|[Sybase Server]String or binary data would be truncated. (8152)',
     'too long text, made outside': 'refused 22001|[Sybase Server]String or binary data would be truncated. (8152)',
     'long text in a short column, made outside': 'refused 22001|[Sybase Server]String or binary data would be truncated. (8152)',
     'duplicate key': "refused 23000|[Sybase Server]Attempt to insert duplicate key row in object 'KEYS' with unique index 'PK_KEYS' (2601)",
     'missing table': "refused 42S02|Invalid object name 'NOSUCHTAB'. (208)",
     )PY",
     "refused 28000"},
    // Progress: DECIMAL rounds ("Value too large", 223 in 22003), INTEGER takes integers only
    // (223), a DATE keeps the date of a timestamp; no long type; 275 names the mandatory field.
    {&kProgressAgent,
     "CREATE TABLE NUMS (K INTEGER, P DECIMAL(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K INTEGER PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYS (K INTEGER, V INTEGER, PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K INTEGER, S CHARACTER(10))", "CREATE TABLE LONGS (K INTEGER, L LONG VARCHAR)",
     R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': 'refused 22018|** Incompatible data types or value out of range. (223)',
     'integer, bound': 'refused 22018|** Incompatible data types or value out of range. (223)',
     'whole digits, literal': 'refused 22003|** Value too large for DECIMAL(6,2): 12345.6. (223)',
     'whole digits after rounding, bound': 'refused 22003|** Value too large for DECIMAL(6,2): 9999.995. (223)',
     'date, bound': 'datetime.date(1998, 3, 15)', 'timestamp, bound': 'datetime.date(1998, 3, 15)',
     'year 1, bound': 'datetime.date(1, 1, 1)', 'year 999, bound': 'datetime.date(999, 5, 6)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': '1.7976931348623157e+308',
     'float -DBL_MAX': '-1.7976931348623157e+308',
     'aggregates': "(4, 100, 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.date(1998, 3, 15))",
     'null key, column form, given': 'refused 23000|** K is mandatory, but has a value of ?. (275)',
     'null key, column form, left out': 'refused 23000|** K is mandatory, but has a value of ?. (275)',
     'null key, table form, given': 'refused 23000|** K is mandatory, but has a value of ?. (275)',
     'null key, table form, left out': 'refused 23000|** K is mandatory, but has a value of ?. (275)',
     'empty text, short': "''", 'empty text, long': 'refused 22018|** Unknown data type LONG. (223)',
     'long text of 100000': 'refused 22018|** Unknown data type LONG. (223)',
     'too long text, made here': 'refused 22001|** Value is longer than the field. (4003)',
     'too long text, made outside': 'refused 22001|** Value is longer than the field. (4003)',
     'long text in a short column, made outside': 'refused 22001|** Value is longer than the field. (4003)',
     'duplicate key': 'refused 23000|** KEYS already exists with the same K. (132)',
     'missing table': 'refused 42S02|** Table NOSUCHTAB not found. (962)',
     )PY",
     "refused 28000"},
    // DB2: DECIMAL cuts the digits past its scale (9999.995 is 9999.99; 1.005 reads back as 1.00),
    // INTEGER a fraction (3.9 is 3), a DATE takes no timestamp (-181), a FLOAT no magnitude its
    // data source could not give back (-413); LONG VARCHAR holds 32,700 bytes, so 100,000 are
    // refused (-302) as a longer text is in a table made outside the face; SQL0407N, SQL0803N
    // and SQL0204N.
#ifdef VTR_DB2_AGENT_EXE
    {&kDb2Agent,
     "CREATE TABLE NUMS (K INTEGER, P DECIMAL(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYS (K INTEGER NOT NULL, V INTEGER, CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K INTEGER, S VARCHAR(10))", "CREATE TABLE LONGS (K INTEGER, L LONG VARCHAR)",
     R"PY(
     'scale, literal': "Decimal('1.00')", 'scale, bound': "Decimal('1.00')", 'scale of a negative, bound': "Decimal('-1.00')",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': '3', 'integer, bound': '3',
     'whole digits, literal': 'refused 22003|column P (-413)', 'whole digits after rounding, bound': "Decimal('9999.99')",
     'date, bound': 'datetime.date(1998, 3, 15)', 'timestamp, bound': 'refused 22008|column D (-181)',
     'year 1, bound': 'datetime.date(1, 1, 1)', 'year 999, bound': 'datetime.date(999, 5, 6)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': 'refused 22003|column F (-413)',
     'float -DBL_MAX': 'refused 22003|column F (-413)',
     'aggregates': "(4, 100, 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.date(1998, 3, 15))",
     'null key, column form, given': 'refused 23000|SQL0407N Assignment of a NULL value to a NOT NULL column "KEYA.K"',
     'null key, column form, left out': 'refused 23000|SQL0407N Assignment of a NULL value to a NOT NULL column "KEYA.K"',
     'null key, table form, given': 'refused 23000|SQL0407N Assignment of a NULL value to a NOT NULL column "KEYS.K"',
     'null key, table form, left out': 'refused 23000|SQL0407N Assignment of a NULL value to a NOT NULL column "KEYS.K"',
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'refused 22001|a value is too long for column L (-302)',
     'too long text, made here': 'refused 22001|a value is too long for column S (-302)',
     'too long text, made outside': 'refused 22001|a value is too long for column NAME (-302)',
     'long text in a short column, made outside': 'whole',
     'duplicate key': 'refused 23000|SQL0803N',
     'missing table': 'refused 42S02|SQL0204N "NOSUCHTAB" is an undefined name.',
     )PY",
     "connected"},
#endif
    // OpenIngres: DECIMAL rounds (E_VT30320 past its digits), INTEGER takes integers only
    // (E_VT30310), a DATE keeps the time of day; E_VT30210 names the column and its table.
#ifdef VTR_INGRES_AGENT_EXE
    {&kIngresAgent,
     "CREATE TABLE NUMS (K INTEGER, P DECIMAL(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYA (K INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYS (K INTEGER NOT NULL, V INTEGER, CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     "CREATE TABLE TEXTS (K INTEGER, S VARCHAR(10))", "CREATE TABLE LONGS (K INTEGER, L LONG VARCHAR)",
     R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'whole number at its scale, literal': "Decimal('1.00')",
     'integer, literal': "refused 22018|E_VT30310 A value not of its column's type was refused.",
     'integer, bound': "refused 22018|E_VT30310 A value not of its column's type was refused.",
     'whole digits, literal': 'refused 22003|E_VT30320 The value 12345.6 does not fit DECIMAL(6,2).',
     'whole digits after rounding, bound': 'refused 22003|E_VT30320 The value 9999.995 does not fit DECIMAL(6,2).',
     'date, bound': 'datetime.datetime(1998, 3, 15, 0, 0)',
     'timestamp, bound': 'datetime.datetime(1998, 3, 15, 10, 20, 30)',
     'year 1, bound': 'datetime.datetime(1, 1, 1, 0, 0)', 'year 999, bound': 'datetime.datetime(999, 5, 6, 0, 0)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': '1.7976931348623157e+308',
     'float -DBL_MAX': '-1.7976931348623157e+308',
     'aggregates': "(4, 100, 40, 10, Decimal('11.00'), Decimal('1.25'), Decimal('4.25'), datetime.datetime(1998, 3, 15, 0, 0))",
     'null key, column form, given': "refused 23000|E_VT30210 Cannot INSERT or UPDATE a NULL into column 'K' of table 'KEYA'",
     'null key, column form, left out': "refused 23000|E_VT30210 Cannot INSERT or UPDATE a NULL into column 'K' of table 'KEYA'",
     'null key, table form, given': "refused 23000|E_VT30210 Cannot INSERT or UPDATE a NULL into column 'K' of table 'KEYS'",
     'null key, table form, left out': "refused 23000|E_VT30210 Cannot INSERT or UPDATE a NULL into column 'K' of table 'KEYS'",
     'empty text, short': "''", 'empty text, long': "''",
     'long text of 100000': 'whole',
     'too long text, made here': 'refused 22001|E_VT30330 A text longer than its column was refused.',
     'too long text, made outside': 'refused 22001|E_VT30330 A text longer than its column was refused.',
     'long text in a short column, made outside': 'refused 22001|E_VT30330 A text longer than its column was refused.',
     'duplicate key': "refused 23000|E_VT30200 Duplicate key on INSERT or UPDATE into table 'KEYS' (K).",
     'missing table': "refused 42S02|E_VT30100 Table or view 'NOSUCHTAB' not found.",
     )PY",
     "connected"},
#endif
};

// One line per case: "ok <case>", or "bad <case> <seen> <wanted>"; "cases <n>" at the end.
constexpr char kStoredScript[] = R"PY(
c = pyodbc.connect(sys.argv[1], autocommit=True)
c.setencoding(encoding='utf-8')
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
cur = c.cursor()
n = 0
key = 0
def check(name, seen, text=''):
    global n
    n += 1
    want = spec['answers'].pop(name, None)
    ok = seen == want
    if want and want.startswith('refused ') and '|' in want:
        state, _, fragment = want.partition('|')
        ok = seen == state and fragment in text
    print(('ok ' + name) if ok else 'bad %s: %s %r, wanted %s' % (name, seen, text, want))
def left(table, k):
    cur.execute('select count(*) from %s where K = ?' % table, k)
    return int(cur.fetchone()[0])
def refusal(e, table, k):
    return 'refused ' + e.args[0] + ('' if table is None or left(table, k) == 0 else ' and stored')
# Writes value into col of table (as a literal, or bound) and reads it back by its key.
def stored(name, col, value, literal=False, table='NUMS'):
    global key
    key += 1
    try:
        if literal:
            cur.execute('insert into %s (K, %s) values (%d, %s)' % (table, col, key, value))
        else:
            cur.execute('insert into %s (K, %s) values (?, ?)' % (table, col), key, value)
    except pyodbc.Error as e:
        check(name, refusal(e, table, key), e.args[1])
        return
    cur.execute('select %s from %s where K = ?' % (col, table), key)
    try:
        check(name, repr(cur.fetchone()[0]))
    except pyodbc.Error as e:
        check(name, 'unreadable ' + e.args[0], e.args[1])
def refused(name, sql, table=None, k=None):
    try:
        cur.execute(sql)
        check(name, 'accepted')
    except pyodbc.Error as e:
        check(name, refusal(e, table, k), e.args[1])
D = decimal.Decimal
cur.execute(spec['ddl'])
stored('scale, literal', 'P', '1.005', literal=True)
stored('scale, bound', 'P', D('1.005'))
stored('scale of a negative, bound', 'P', D('-1.005'))
stored('whole number at its scale, literal', 'P', '1', literal=True)
stored('integer, literal', 'I', '3.9', literal=True)
stored('integer, bound', 'I', D('3.9'))
stored('whole digits, literal', 'P', '12345.6', literal=True)
stored('whole digits after rounding, bound', 'P', D('9999.995'))
stored('date, bound', 'D', datetime.date(1998, 3, 15))
stored('timestamp, bound', 'D', datetime.datetime(1998, 3, 15, 10, 20, 30))
stored('year 1, bound', 'D', datetime.date(1, 1, 1))
stored('year 999, bound', 'D', datetime.date(999, 5, 6))
stored('float 0.5', 'F', 0.5)
stored('float -0.0', 'F', -0.0)
stored('float 1/3', 'F', 1 / 3)
stored('float 1e-300', 'F', 1e-300)
stored('float DBL_MAX', 'F', sys.float_info.max)
stored('float -DBL_MAX', 'F', -sys.float_info.max)
# COUNT, SUM, MAX and MIN of an integer, SUM, MIN and MAX of an exact number, MIN of a date:
# their values in the types the product gives them.
try:
    for k, (i, p) in enumerate(((10, '1.25'), (20, '2.5'), (30, '3'), (40, '4.25')), 101):
        cur.execute('insert into NUMS (K, I, P, D) values (?, ?, ?, ?)', k, i, D(p), datetime.date(1998, 3, 15 + k - 101))
    cur.execute('select count(*), sum(I), max(I), min(I), sum(P), min(P), max(P), min(D) from NUMS where K > 100')
    check('aggregates', repr(tuple(cur.fetchone())))
except pyodbc.Error as e:
    check('aggregates', 'refused ' + e.args[0], e.args[1])
# A key takes no NULL: given or left out, in either form; nothing is stored.
for form, table in (('column', 'KEYA'), ('table', 'KEYS')):
    cur.execute(spec['keyColumnDdl' if form == 'column' else 'keyDdl'])
    refused('null key, %s form, given' % form, 'insert into %s (K, V) values (NULL, 1)' % table)
    refused('null key, %s form, left out' % form, 'insert into %s (V) values (2)' % table)
    cur.execute('select count(*) from %s' % table)
    if int(cur.fetchone()[0]) != 0:
        print('bad null key, %s form: a row is stored' % form)
cur.execute(spec['textDdl'])
stored('empty text, short', 'S', '', table='TEXTS')
stored('too long text, made here', 'S', 'abcdefghijklmno', table='TEXTS')
# The empty text and one of 100,000 characters in the long text type, read back whole.
try:
    cur.execute(spec['longDdl'])
except pyodbc.Error as e:
    for name in ('empty text, long', 'long text of 100000'):
        check(name, 'refused ' + e.args[0], e.args[1])
else:
    stored('empty text, long', 'L', '', table='LONGS')
    v = ''.join(chr(97 + i % 26) for i in range(99999)) + 'Z'
    try:
        cur.execute('insert into LONGS (K, L) values (?, ?)', 1000, v)
        got = cur.execute('select L from LONGS where K = ?', 1000).fetchone()[0]
        check('long text of 100000', 'whole' if got == v else 'cut to %d' % len(got or ''))
    except pyodbc.Error as e:
        check('long text of 100000', refusal(e, 'LONGS', 1000), e.args[1])
# The fixture's ROAD table was made before this session, outside it.
stored('too long text, made outside', 'NAME', 'abcdefghijklmnopqrstuvwxy', table='ROAD')
# 100,000 characters in ROAD's NAME of 20, written outside the session where the database is
# an SQLite file behind an ODBC data source (its own tool takes any length), else through the
# agent; read back whole, or refused at the write.
v = ''.join(chr(97 + i % 26) for i in range(99999)) + 'Y'
try:
    if len(sys.argv) > 2:
        import sqlite3
        db = sqlite3.connect(sys.argv[2])
        db.execute('insert into ROAD (K, NAME) values (?, ?)', (900, v))
        db.commit()
        db.close()
    else:
        cur.execute('insert into ROAD (K, NAME) values (?, ?)', 900, v)
    got = cur.execute('select NAME from ROAD where K = ?', 900).fetchone()[0]
    check('long text in a short column, made outside', 'whole' if got == v else 'cut to %d' % len(got or ''))
except pyodbc.Error as e:
    check('long text in a short column, made outside', refusal(e, 'ROAD', 900), e.args[1])
cur.execute('insert into KEYS (K, V) values (1, 1)')
refused('duplicate key', 'insert into KEYS (K, V) values (1, 2)')
refused('missing table', 'select K from NOSUCHTAB')
for name in spec['answers']:
    print('bad %s: the row answers a case the script has not' % name)
print('cases', n)
c.close()
)PY";

constexpr int kStoredCases = 31;

class RoadStoredTest : public RoadSystemTest {};

TEST_P(RoadStoredTest, EveryTypedColumnKeepsWhatItsProductKeeps) {
  const StoredRow* row = nullptr;
  for (const StoredRow& r : kStoredRows) {
    if (r.agent == a_) row = &r;
  }
  ASSERT_NE(row, nullptr) << "no stored row for " << a_->name;
  auto q = [](const char* v) { return "'''" + std::string(v) + "'''"; };
  const std::string spec = std::string("{'ddl': ") + q(row->ddl) + ", 'keyColumnDdl': " + q(row->keyColumnDdl) +
                           ", 'keyDdl': " + q(row->keyDdl) + ", 'textDdl': " + q(row->textDdl) +
                           ", 'longDdl': " + q(row->longDdl) + ", 'answers': {" + row->answers + "}}";
  // Where the database is an SQLite file behind an ODBC data source, the script writes into
  // it outside the session too.
  const bool sqliteSource = std::string(a_->odbcIni).find("Driver=SQLite3") != std::string::npos;
  const Outcome o = RunPython("stored.py", "import pyodbc, sys, datetime, decimal\nspec = " + spec + kStoredScript,
                              sqliteSource ? root_ + "/road.db" : "");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_EQ(o.output.find("bad "), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("cases " + std::to_string(kStoredCases) + "\n"), std::string::npos) << o.output;

  // The password in other capitals: its first letter's case turned.
  std::string other = a_->password;
  const auto first = static_cast<unsigned char>(other[0]);
  other[0] = static_cast<char>(std::islower(first) ? std::toupper(first) : std::tolower(first));
  bt::WriteFile(dir_ + "/login.py",
                "import pyodbc, sys\n"
                "try:\n"
                "    pyodbc.connect(sys.argv[1]).close()\n"
                "    print('connected')\n"
                "except pyodbc.Error as e:\n"
                "    print('refused', e.args[0])\n");
  const Outcome login = Run(std::string(kPython) + " " + dir_ + "/login.py 'DSN=vroad;UID=" + a_->user +
                            ";PWD=" + other + "'");
  EXPECT_EQ(login.status, 0) << login.output;
  EXPECT_NE(login.output.find(std::string(row->otherCapitals) + "\n"), std::string::npos)
      << other << ": " << login.output << broker_.Log();
}

// Every agent's row, and the reference row.
std::vector<const RoadAgent*> StoredAgents() {
  std::vector<const RoadAgent*> rows = {&kPostgresAgent};
  for (const RoadAgent* a : EveryRoadAgent()) rows.push_back(a);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadStoredTest, ::testing::ValuesIn(StoredAgents()), AgentName);

}  // namespace
}  // namespace vtr
