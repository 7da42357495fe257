// road_values_test.cpp - the road's table of values: for every agent, a table VALS in its
// database's own DDL, and through pyodbc each type class bound as a parameter, stored, read
// back the same and found again by "where col = ?"; the product's own literals in SQL text;
// values the column cannot hold refused at the write (a class 22 state or the product's own
// error) with nothing stored; the wider cases of a WideRow (both integer types at their
// limits, fixed and Latin-1 text, NULL, time, timestamp, long binary, each refusal's SQLSTATE,
// ODBC 2 types in the catalog); then unsigned C values at their limits and the empty text
// through road_app. Every row runs every case: what a row's product does not refuse (SQLite
// keeps a text in an INTEGER column) its row says, and the case checks that it is kept.
#include <gtest/gtest.h>

#include <string>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

// The row's dialect: its table, its date literal, and which refusals its product makes.
struct ValuesRow {
  const char* agent;
  const char* ddl;          // CREATE TABLE VALS (K, I integer, T text of 10, D date, F float)
  const char* dateLiteral;  // 1998-03-15 as the product writes it in SQL text
  // What the product refuses; a value it takes instead is a case too: its write is stored.
  bool refusesText;         // a text that is no number, into I
  bool refusesRange;        // 3000000000 into I
  bool refusesDate;         // 'garbage' into D
  bool emptyIsNull;         // the product keeps no empty text (its documented rule)
  bool refusesLength;       // a text longer than T's 10 bytes
  // The row's ddl has S SMALLINT and C CHAR(4) too: small integers at their limits, a fixed
  // text, Latin-1 characters and explicit NULLs are cases of the row.
  bool moreClasses = false;
  const char* widest = nullptr;  // the decimal of the most digits N takes, bound and literal
  // The SQLSTATE of each refusal ("text=22005|range=22003|..."): text (a text into an
  // integer), range, date, length and nul (a NUL inside a text); null: not checked.
  const char* states = nullptr;
  int smallMin = -32768;  // the least SMALLINT value
  // The product refuses widest written as a literal (more digits than a literal may have).
  bool widestLiteralRefused = false;
};

constexpr int kValuesSeconds = 600;

constexpr ValuesRow kRows[] = {
    {"odbc_agent", "CREATE TABLE VALS (K INTEGER, I INTEGER, T VARCHAR(10), D DATE, F FLOAT, N DECIMAL(12,2))",
     "'1998-03-15'", false, false, false, false, false},
    {"oracle_agent",
     "CREATE TABLE VALS (K NUMBER(10), I NUMBER(10), T VARCHAR2(10), D DATE, F FLOAT, N DECIMAL(12,2))",
     // NUMBER(10) holds 3000000000 (ten digits).
     "TO_DATE('1998-03-15', 'YYYY-MM-DD')", true, false, true, true, true},
    {"informix7_agent",
     "CREATE TABLE VALS (K INTEGER, I INTEGER, T VARCHAR(10), D DATE, F FLOAT, N DECIMAL(31,2), S SMALLINT, "
     "C CHAR(4))",
     "'03/15/1998'", true, true, true, false, true, true, "-12345678901234567890123456789.12",
     "text=22018|range=22003|date=22008|length=22001|nul=22018",
     // -32768 is the NULL of a SMALLINT.
     -32767},
    {"informix5_agent",
     "CREATE TABLE VALS (K INTEGER, I INTEGER, T VARCHAR(10), D DATE, F FLOAT, N DECIMAL(31,2), S SMALLINT, "
     "C CHAR(4))",
     "'03/15/1998'", true, true, true, false, true, true, "-12345678901234567890123456789.12",
     "text=22018|range=22003|date=22008|length=22001|nul=22018",
     // -32768 is the NULL of a SMALLINT.
     -32767},
    {"sqlserver_agent",
     "CREATE TABLE VALS (K INT, I INT NULL, T VARCHAR(10) NULL, D DATETIME NULL, F FLOAT NULL, N DECIMAL(12,2) NULL)",
     "'1998-03-15'", true, true, true, false, true},
    {"sybase_agent",
     "CREATE TABLE VALS (K INT, I INT NULL, T VARCHAR(10) NULL, D DATETIME NULL, F FLOAT NULL, N DECIMAL(12,2) NULL)",
     "'1998-03-15'", true, true, true, false, true},
    {"progress_agent",
     "CREATE TABLE VALS (K INTEGER, I INTEGER, T CHARACTER(10), D DATE, F FLOAT, N DECIMAL(50,10), S SMALLINT, "
     "C CHARACTER(4))",
     "'03/15/1998'", true, true, true, false, true, true,
     "-1234567890123456789012345678901234567890.1234567890",
     // A text that is no number answers 223; a number out of range 4004, a text too long for
     // its column 4003.
     "text=22018|range=22003|date=22008|length=22001|nul=22018"},
    {"db2_agent", "CREATE TABLE VALS (K INTEGER, I INTEGER, T VARCHAR(10), D DATE, F FLOAT, N DECIMAL(12,2))",
     "'1998-03-15'", true, true, true, false, true},
    {"ingres_agent",
     "CREATE TABLE VALS (K INTEGER, I INTEGER, T VARCHAR(10), D DATE, F FLOAT, N DECIMAL(31,2), S SMALLINT, "
     "C CHAR(4))",
     "'15-mar-1998'", true, true, true, false, true, true, "-12345678901234567890123456789.12",
     "text=22018|range=22003|date=22008|length=22001|nul=22018"},
};

// The row's long text type, as a table LONGS (K, L); null: the product has none.
struct LongRow {
  const char* agent;
  const char* ddl;
};
constexpr LongRow kLongRows[] = {
    {"odbc_agent", "CREATE TABLE LONGS (K INTEGER, L TEXT)"},
    {"oracle_agent", "CREATE TABLE LONGS (K NUMBER(10), L LONG)"},
    {"informix7_agent", "CREATE TABLE LONGS (K INTEGER, L TEXT)"},
    {"informix5_agent", "CREATE TABLE LONGS (K INTEGER, L TEXT)"},
    {"sqlserver_agent", "CREATE TABLE LONGS (K INT, L TEXT NULL)"},
    {"sybase_agent", "CREATE TABLE LONGS (K INT, L TEXT NULL)"},
    {"progress_agent", nullptr},  // no long type: CHARACTER holds 32000 at most
    {"db2_agent", "CREATE TABLE LONGS (K INTEGER, L CLOB(2097152))"},
    {"ingres_agent", "CREATE TABLE LONGS (K INTEGER, L LONG VARCHAR)"},
};

const char* LongDdlOf(const char* agent) {
  for (const LongRow& r : kLongRows) {
    if (std::string(r.agent) == agent) return r.ddl;
  }
  return nullptr;
}

// The row's wider cases, on a table WIDE (K, S SMALLINT, C fixed text of 5, TM time, TS
// timestamp, B long binary): the limits of both integer types, fixed and Latin-1 text, NULL
// bound and written, time and timestamp, long binary of 100 KB and 1 MiB, and the SQLSTATE of
// each refusal. A product without a time type has no TM (its DATETIME holds the time of day).
// An agent without a row here does not run these cases yet.
struct WideRow {
  const char* agent;
  const char* ddl;
  bool time;                // TM is a time column
  const char* lengthState;  // a text too long for its column
  const char* rangeState;   // a number out of its column's range
  const char* dateState;    // a date or timestamp that is none
};
constexpr WideRow kWideRows[] = {
    {"sqlserver_agent",
     "CREATE TABLE WIDE (K INT, S SMALLINT NULL, C CHAR(5) NULL, TS DATETIME NULL, B IMAGE NULL)",
     false, "22001", "22003", "22008"},
    {"sybase_agent",
     "CREATE TABLE WIDE (K INT, S SMALLINT NULL, C CHAR(5) NULL, TS DATETIME NULL, B IMAGE NULL)",
     false, "22001", "22003", "22008"},
    {"db2_agent",
     "CREATE TABLE WIDE (K INTEGER, S SMALLINT, C CHAR(5), TM TIME, TS TIMESTAMP, "
     "B BLOB(2097152))",
     true, "22001", "22003", "22008"},
};

const WideRow* WideRowOf(const char* agent) {
  for (const WideRow& r : kWideRows) {
    if (std::string(r.agent) == agent) return &r;
  }
  return nullptr;
}
// The script's dictionary of row, None when there is none.
std::string WideSpec(const WideRow* row) {
  if (row == nullptr) return "None";
  return std::string("{'ddl': \"") + row->ddl + "\", 'time': " + (row->time ? "True" : "False") +
         ", 'length': '" + row->lengthState + "', 'range': '" + row->rangeState +
         "', 'date': '" + row->dateState + "'}";
}
// The number of wider cases the script reports for row.
int WideCases(const WideRow* row) {
  return row == nullptr ? 0 : 25 + (row->time ? 1 : 0);
}

const ValuesRow* RowOf(const char* agent) {
  for (const ValuesRow& r : kRows) {
    if (std::string(r.agent) == agent) return &r;
  }
  return nullptr;
}

// The cases, one line each: "ok <case>" when it held, "bad <case> <what was seen>" else, and
// "cases <n>" at the end.
constexpr char kScript[] = R"PY(
c = pyodbc.connect(sys.argv[1], autocommit=True)
c.setencoding(encoding='utf-8')
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
cur = c.cursor()
cur.execute(spec['ddl'])
n = 0
key = 0
def report(name, ok, seen):
    global n
    n += 1
    print(('ok ' if ok else 'bad ') + name + ('' if ok else ' ' + repr(seen)))
def new_key():
    global key
    key += 1
    return key
def stored(k):
    cur.execute('select count(*) from VALS where K = ?', k)
    return cur.fetchone()[0]
def norm(v):
    if isinstance(v, decimal.Decimal):
        return ('decimal', v)
    if isinstance(v, str) and spec['decimalAsText']:
        try:
            return ('decimal', decimal.Decimal(v))
        except decimal.InvalidOperation:
            pass
    if isinstance(v, (datetime.date, datetime.datetime)):
        return str(v)[:10]
    if isinstance(v, str) and spec['pad']:
        return v.rstrip(' ')
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return float(v)
    return v
# Bound, stored, read back the same, and found by the value bound.
def same(name, col, value, want=None):
    k = new_key()
    want = value if want is None else want
    try:
        cur.execute('insert into VALS (K, %s) values (?, ?)' % col, k, value)
        cur.execute('select %s from VALS where K = ?' % col, k)
        got = cur.fetchone()[0]
        cur.execute('select K from VALS where %s = ? and K = ?' % col, value, k)
        found = cur.fetchone() is not None
        report(name, norm(got) == norm(want) and found, (got, found))
    except pyodbc.Error as e:
        report(name, False, e.args)
# A literal in SQL text: read back as want; then found again by the value read.
def literal(name, col, text, want):
    k = new_key()
    try:
        cur.execute('insert into VALS (K, %s) values (%d, %s)' % (col, k, text))
        cur.execute('select %s from VALS where K = ?' % col, k)
        got = cur.fetchone()[0]
        cur.execute('select K from VALS where %s = ? and K = ?' % col, got, k)
        found = cur.fetchone() is not None
        report(name, norm(got) == norm(want) and found, (got, found))
    except pyodbc.Error as e:
        report(name, False, e.args)
# Refused at the write with the state of its class (where the row names them), and nothing
# stored.
def refused(name, sql, *params, cls=None):
    k = new_key()
    try:
        cur.execute(sql.replace('@K', str(k)), *params)
        report(name, False, ('accepted', stored(k)))
    except pyodbc.Error as e:
        want = spec['states'].get(cls) if cls else None
        report(name, int(stored(k)) == 0 and (want is None or e.args[0] == want), (e.args, stored(k), want))

same('integer max', 'I', 2147483647)
same('integer min', 'I', -2147483647)
same('text with a quote', 'T', "O'Neil")
same('text of the column size', 'T', 'abcdefghij')
same('date', 'D', datetime.date(1998, 3, 15))
same('float', 'F', 0.5)
same('exact decimal', 'N', decimal.Decimal('-1234567890.12'))
same('small decimal', 'N', decimal.Decimal('12.34'))
if spec['emptyIsNull']:
    k = new_key()
    cur.execute('insert into VALS (K, T) values (?, ?)', k, '')
    cur.execute('select T from VALS where K = ?', k)
    got = cur.fetchone()[0]
    report('empty text is NULL', got is None, got)
else:
    same('empty text', 'T', '')
literal('date literal', 'D', spec['dateLiteral'], datetime.date(1998, 3, 15))
literal('integer literal', 'I', '-12', -12)
literal('text literal with a quote', 'T', "'it''s'", "it's")
# What the row's product takes (it refuses none of it): the write succeeds and its row is
# stored (how the data source reads such a value back is its own).
def kept(name, sql, *params):
    k = new_key()
    try:
        cur.execute(sql.replace('@K', str(k)), *params)
        report(name, int(stored(k)) == 1, ('stored', stored(k)))
    except pyodbc.Error as e:
        report(name, False, e.args)
if spec['refusesText']:
    refused('text into integer, bound', 'insert into VALS (K, I) values (@K, ?)', '12abc', cls='text')
    # Digits beyond the type bound as an integer (the client converts), and as a text.
    cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0)])
    refused('integer of 50 digits, bound', 'insert into VALS (K, I) values (@K, ?)', '1' * 50, cls='range')
    cur.setinputsizes(None)
    refused('integer of 50 digits as text, bound', 'insert into VALS (K, I) values (@K, ?)', '1' * 50, cls='range')
    refused('text into integer, literal', "insert into VALS (K, I) values (@K, '12abc')", cls='text')
else:
    kept('text into integer, bound, kept', 'insert into VALS (K, I) values (@K, ?)', '12abc')
    cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0)])
    kept('integer of 50 digits, bound, kept', 'insert into VALS (K, I) values (@K, ?)', '1' * 50)
    cur.setinputsizes(None)
    kept('integer of 50 digits as text, bound, kept', 'insert into VALS (K, I) values (@K, ?)', '1' * 50)
    kept('text into integer, literal, kept', "insert into VALS (K, I) values (@K, '12abc')")
if spec['refusesRange']:
    refused('integer out of range, literal', 'insert into VALS (K, I) values (@K, 3000000000)', cls='range')
else:
    kept('integer out of range, literal, kept', 'insert into VALS (K, I) values (@K, 3000000000)')
if spec['refusesDate']:
    refused('no date, literal', "insert into VALS (K, D) values (@K, 'garbage')", cls='date')
    refused('no date, bound', 'insert into VALS (K, D) values (@K, ?)', 'garbage', cls='date')
    refused('month 13, bound', 'insert into VALS (K, D) values (@K, ?)', '2001-13-40', cls='date')
    refused('year 12345, bound', 'insert into VALS (K, D) values (@K, ?)', '12345-01-01', cls='date')
else:
    kept('no date, literal, kept', "insert into VALS (K, D) values (@K, 'garbage')")
    kept('no date, bound, kept', 'insert into VALS (K, D) values (@K, ?)', 'garbage')
    kept('month 13, bound, kept', 'insert into VALS (K, D) values (@K, ?)', '2001-13-40')
    kept('year 12345, bound, kept', 'insert into VALS (K, D) values (@K, ?)', '12345-01-01')
if spec['refusesLength']:
    refused('text longer than its column, bound', 'insert into VALS (K, T) values (@K, ?)', 'abcdefghijklmno', cls='length')
    refused('text longer than its column, literal', "insert into VALS (K, T) values (@K, 'abcdefghijklmno')", cls='length')
else:
    same('text longer than the declared size, kept whole', 'T', 'abcdefghijklmno')
# A character value with a NUL inside would end at it on the way: refused, never cut.
refused('text with a NUL inside, bound', 'insert into VALS (K, T) values (@K, ?)', 'ab\x00cd', cls='nul')
if spec['widest']:
    same('decimal of the most digits', 'N', decimal.Decimal(spec['widest']))
    if spec['widestLiteralRefused']:
        refused('decimal literal of the most digits', 'insert into VALS (K, N) values (@K, %s)' % spec['widest'])
    else:
        literal('decimal literal of the most digits', 'N', spec['widest'], decimal.Decimal(spec['widest']))
if spec['more']:
    same('smallint max', 'S', 32767)
    same('smallint min', 'S', spec['smallMin'])
    refused('smallint out of range, bound', 'insert into VALS (K, S) values (@K, ?)', 32768, cls='range')
    same('fixed text, padded', 'C', 'ab', 'ab  ')
    same('latin-1 text', 'T', '\u00c4\u00f6\u00fc\u00df\u00e9')  # 10 bytes in UTF-8
    k = new_key()
    try:
        cur.execute('insert into VALS (K, I, T, D, N, C) values (?, ?, ?, ?, ?, ?)', k, None, None, None, None, None)
        cur.execute('insert into VALS (K, I, T, D) values (%d, NULL, NULL, NULL)' % (k + 500))  # under the keys of the unsigned values (901-903)
        got = [tuple(cur.execute('select I, T, D, N, C from VALS where K = ?', x).fetchone()) for x in (k, k + 500)]
        cur.execute('select count(*) from VALS where K in (?, ?) and I is null and T is null and D is null', k, k + 500)
        report('explicit NULL, bound and literal', got[0] == (None,) * 5 and got[1][:3] == (None,) * 3 and
               cur.fetchone()[0] == 2, got)
    except pyodbc.Error as e:
        report('explicit NULL, bound and literal', False, e.args)
# The string functions UCASE and LCASE, where the driver claims them (SQL_STRING_FUNCTIONS).
if (c.getinfo(pyodbc.SQL_STRING_FUNCTIONS) & 0x1040) == 0x1040:
    try:
        cur.execute("select {fn ucase(T)}, {fn lcase(T)} from VALS where K = 3")
        got = tuple(cur.fetchone())
        report('ucase and lcase', norm(got[0]) == "O'NEIL" and norm(got[1]) == "o'neil", got)
    except pyodbc.Error as e:
        report('ucase and lcase', False, e.args)
else:
    report('ucase and lcase not claimed', True, '')
# A long column of the row's own fixture reaches pyodbc with a type it knows.
if spec['long']:
    try:
        cur.execute(spec['long'])
        got = cur.fetchone()[0]
        report('long column', got == spec['longValue'], got)
    except pyodbc.Error as e:
        report('long column', False, e.args)
    # A long text longer than the size its data source reports, read back whole.
    try:
        got = cur.execute(spec['longWhole']).fetchone()[0]
        report('long text longer than its reported size', got == spec['longWholeValue'], len(got or ''))
    except pyodbc.Error as e:
        report('long text longer than its reported size', False, e.args)
# Long texts of 100 KB and 1 MiB, bound, stored and read back whole.
if spec['longDdl']:
    cur.execute(spec['longDdl'])
    for size in (100 * 1024, 1 << 20):
        k = new_key()
        v = ''.join(chr(97 + i % 26) for i in range(size - 1)) + 'Z'
        try:
            cur.execute('insert into LONGS (K, L) values (?, ?)', k, v)
            cur.execute('select L from LONGS where K = ?', k)
            got = cur.fetchone()[0]
            report('long text of %d bytes' % size, got == v, (len(got or ''), (got or '')[-3:]))
        except pyodbc.Error as e:
            report('long text of %d bytes' % size, False, e.args)
# The wider cases (WideRow).
def wide_same(name, col, value, want=None, fixed=False):
    k = new_key()
    want = value if want is None else want
    try:
        cur.execute('insert into WIDE (K, %s) values (?, ?)' % col, k, value)
        cur.execute('select %s from WIDE where K = ?' % col, k)
        got = cur.fetchone()[0]
        cur.execute('select K from WIDE where %s = ? and K = ?' % col, value, k)
        found = cur.fetchone() is not None
        seen = got.rstrip(' ') if fixed and isinstance(got, str) else got
        report(name, seen == want and type(seen) == type(want) and found, (got, found))
    except pyodbc.Error as e:
        report(name, False, e.args)
def wide_refused(name, state, table, col, value, sizes=None):
    k = new_key()
    def left():
        cur.execute('select count(*) from %s where K = ?' % table, k)
        return cur.fetchone()[0]
    try:
        cur.setinputsizes(sizes)
        cur.execute('insert into %s (K, %s) values (?, ?)' % (table, col), k, value)
        cur.setinputsizes(None)
        report(name, False, ('accepted', left()))
    except pyodbc.Error as e:
        cur.setinputsizes(None)
        report(name, e.args[0] == state and int(left()) == 0, (e.args, left()))
if spec['wide']:
    w = spec['wide']
    cur.execute(w['ddl'])
    wide_same('smallint max', 'S', 32767)
    wide_same('smallint min', 'S', -32768)
    same('integer lowest', 'I', -2147483648)
    wide_same('fixed text shorter than its column', 'C', 'abc', fixed=True)
    wide_same('fixed text of its column size', 'C', 'abcde', fixed=True)
    same('Latin-1 text', 'T', 'Gr\u00fc\u00dfe \u00e9')
    k = new_key()
    try:
        cur.execute('insert into WIDE (K, C, S) values (?, ?, NULL)', k, None)
        cur.execute('select C, S from WIDE where K = ?', k)
        got = tuple(cur.fetchone())
        report('NULL bound and written', got == (None, None), got)
    except pyodbc.Error as e:
        report('NULL bound and written', False, e.args)
    k = new_key()
    try:
        cur.execute('insert into VALS (K, N) values (?, ?)', k, decimal.Decimal('12.34'))
        cur.execute('select count(*) from VALS where N > ? and N < ? and K = ?',
                    decimal.Decimal('-5'), decimal.Decimal('100.5'), k)
        got = cur.fetchone()[0]
        report('decimal compared with decimals bound', int(got) == 1, got)
    except pyodbc.Error as e:
        report('decimal compared with decimals bound', False, e.args)
    if w['time']:
        wide_same('time', 'TM', datetime.time(10, 20, 30))
    wide_same('timestamp', 'TS', datetime.datetime(1998, 3, 15, 10, 20, 30))
    for size in (100 * 1024, 1 << 20):
        k = new_key()
        v = bytes((i * 7) % 256 for i in range(size))
        try:
            cur.execute('insert into WIDE (K, B) values (?, ?)', k, v)
            cur.execute('select B from WIDE where K = ?', k)
            got = cur.fetchone()[0]
            report('long binary of %d bytes' % size, got == v, len(got or b''))
        except pyodbc.Error as e:
            report('long binary of %d bytes' % size, False, e.args)
    wide_refused('smallint above its range, bound', w['range'], 'WIDE', 'S', 32768)
    wide_refused('smallint below its range, bound', w['range'], 'WIDE', 'S', -32769)
    wide_refused('integer above its range, bound', w['range'], 'VALS', 'I', 2147483648)
    wide_refused('integer below its range, bound', w['range'], 'VALS', 'I', -2147483649)
    wide_refused('integer of 50 digits, bound as an integer', w['range'], 'VALS', 'I', '1' * 50,
                 [None, (pyodbc.SQL_INTEGER, 0, 0)])
    wide_refused('fixed text too long, bound', w['length'], 'WIDE', 'C', 'abcdef')
    wide_refused('text too long, bound', w['length'], 'VALS', 'T', 'abcdefghijk')
    wide_refused('month 13, bound', w['date'], 'VALS', 'D', '2001-13-01')
    wide_refused('month 13 with slashes, bound', w['date'], 'VALS', 'D', '2001/13/01')
    wide_refused('year 12345, bound', w['date'], 'VALS', 'D', '12345-01-01')
    wide_refused('30 February timestamp, bound', w['date'], 'WIDE', 'TS', '2001-02-30 10:00:00')
    # The catalog answers with ODBC 2 types only.
    odbc2 = set(range(-7, 13)) - {0}
    kinds = [r.data_type for t in ('WIDE', 'LONGS', 'LOBS') for r in cur.columns(table=t)]
    report('catalog column types are ODBC 2', kinds and set(kinds) <= odbc2, kinds)
    got = [(r[4], r[6], r[8]) for r in cur.columns(table='VALS', column='N')]
    report('decimal column in the catalog', got == [(3, 12, 2)], got)
    kinds = [r[1] for r in cur.getTypeInfo()]
    report('type list is ODBC 2', kinds and set(kinds) <= odbc2, kinds)
print('cases', n)
c.close()
)PY";

class RoadValuesTest : public RoadSystemTest {};

TEST_P(RoadValuesTest, EveryValueArrivesAsStoredOrIsRefused) {
  const ValuesRow* row = RowOf(a_->name);
  ASSERT_NE(row, nullptr) << "no values row for " << a_->name;
  auto flag = [](bool b) { return b ? "True" : "False"; };
  const std::string spec = std::string("{'ddl': \"") + row->ddl + "\", 'dateLiteral': \"" +
                           row->dateLiteral + "\", 'refusesText': " + flag(row->refusesText) +
                           ", 'refusesRange': " + flag(row->refusesRange) +
                           ", 'refusesDate': " + flag(row->refusesDate) +
                           ", 'emptyIsNull': " + flag(row->emptyIsNull) +
                           ", 'refusesLength': " + flag(row->refusesLength) +
                           // Progress keeps no trailing blanks; the OpenIngres driver hands a CHAR
                           // back without them.
                           ", 'pad': " + flag(std::string(a_->name) == "progress_agent" ||
                                               std::string(a_->name) == "ingres_agent") +
                           ", 'decimalAsText': " + flag(!row->refusesText) +
                           ", 'more': " + flag(row->moreClasses) +
                           ", 'smallMin': " + std::to_string(row->smallMin) +
                           ", 'widestLiteralRefused': " + flag(row->widestLiteralRefused) +
                           ", 'widest': " + (row->widest ? "'" + std::string(row->widest) + "'" : "None") +
                           ", 'states': dict(x.split('=') for x in '" + (row->states ? row->states : "") +
                           "'.split('|') if x)" +
                           (std::string(a_->name) == "db2_agent"
                                ? ", 'long': 'SELECT CL FROM LOBS WHERE K = 3', 'longValue': 'clob three', "
                                  "'longWhole': 'SELECT L FROM OUTSIDE_TEXT WHERE K = 1', "
                                  "'longWholeValue': 'y' * 99999 + 'Z'"
                                : ", 'long': None") +
                           ", 'wide': " + WideSpec(WideRowOf(a_->name)) + ", 'longDdl': " +
                           (LongDdlOf(a_->name) ? "\"" + std::string(LongDdlOf(a_->name)) + "\"" : "None") +
                           "}";
  bt::WriteFile(dir_ + "/values.py", "import pyodbc, sys, datetime, decimal\nspec = " + spec + kScript);
  // Some hundred cases with values of 1 MiB: under the sanitizers on two busy cores that is
  // minutes, so the bound on a hang is wider than a command's.
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/values.py '" + ConnectString() + "'", "",
                  kValuesSeconds);
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_EQ(o.output.find("bad "), std::string::npos) << o.output;
  // Every row runs every case: refused, or kept where its product takes the value.
  const int cases = 24 + (std::string(a_->name) == "db2_agent" ? 2 : 0) + (LongDdlOf(a_->name) ? 2 : 0) +
                    (row->refusesLength ? 1 : 0) + (row->widest ? 2 : 0) + (row->moreClasses ? 6 : 0) +
                    WideCases(WideRowOf(a_->name));
  EXPECT_NE(o.output.find("cases " + std::to_string(cases) + "\n"), std::string::npos) << o.output;

  // Unsigned C values at their limits, from a C program.
  const Outcome u = App("unsigned");
  ExpectLines(u, {"unsigned 255 65535 3000000000"});
  if (const WideRow* w = WideRowOf(a_->name)) {
    const std::string refused = std::string("unsigned long into integer ") + w->rangeState + " stored 0\n";
    EXPECT_NE(u.output.find(refused), std::string::npos) << u.output;
  }
  // The empty text from a C program: bound with length 0, as SQL_NTS and written as ''.
  ExpectLines(App("empty"), {row->emptyIsNull ? "empty null null null" : "empty 0 0 0"});
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadValuesTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

// A text at the wire's bound for one cell (16 MiB: what the agent's decoder takes), one byte
// under it and one byte over it, each bound into the row's widest text column: stored and read
// back whole, or refused with 22001 (the value too long for the wire, or for the column),
// never a protocol error (08S01) and never stored cut. Where the column holds 16 MiB less a
// byte, that value is stored. Values of 16 MiB: a Large suite (the sanitizer build runs it).
struct WireBoundRow {
  const char* agent;
  const char* ddl;     // a table LONGS (K, L)
  bool holdsUnderBound;  // L stores 16,777,215 bytes
};
constexpr WireBoundRow kWireBoundRows[] = {
    {"odbc_agent", "CREATE TABLE LONGS (K INTEGER, L TEXT)", true},
    {"oracle_agent", "CREATE TABLE LONGS (K NUMBER(10), L LONG)", true},
    {"informix7_agent", "CREATE TABLE LONGS (K INTEGER, L TEXT)", true},
    {"informix5_agent", "CREATE TABLE LONGS (K INTEGER, L TEXT)", true},
    {"sqlserver_agent", "CREATE TABLE LONGS (K INT, L TEXT NULL)", true},
    {"sybase_agent", "CREATE TABLE LONGS (K INT, L TEXT NULL)", true},
    {"progress_agent", "CREATE TABLE LONGS (K INTEGER, L VARCHAR(32000))", false},
    {"db2_agent", "CREATE TABLE LONGS (K INTEGER, L CLOB(2097152))", false},
    {"ingres_agent", "CREATE TABLE LONGS (K INTEGER, L LONG VARCHAR)", true},
};
constexpr int kWireBoundSeconds = 600;  // 64 MiB through the tiers, minutes under the sanitizers

constexpr char kWireBoundScript[] = R"PY(
import pyodbc, sys
c = pyodbc.connect(sys.argv[1], autocommit=True)
c.setencoding(encoding='utf-8')
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
cur = c.cursor()
cur.execute(sys.argv[2])
bound = 1 << 24
for k, size in enumerate((bound - 1, bound, bound + 1), 1):
    v = ('abcdefghijklmnopqrstuvwxyz' * (size // 26 + 1))[:size - 1] + 'Z'
    try:
        cur.execute('insert into LONGS (K, L) values (?, ?)', k, v)
    except pyodbc.Error as e:
        print('size', size, 'refused', e.args[0])
        print('why', size, str(e.args[1])[:300])
        continue
    cur.execute('select L from LONGS where K = ?', k)
    got = cur.fetchone()[0]
    print('size', size, 'stored', 'whole' if got == v else 'changed to %d' % len(got or ''))
print('done')
c.close()
)PY";

class RoadWireBoundLarge : public RoadSystemTest {};

TEST_P(RoadWireBoundLarge, ATextAtTheCellBoundIsStoredWholeOrRefusedWith22001) {
  const WireBoundRow* row = nullptr;
  for (const WireBoundRow& r : kWireBoundRows)
    if (std::string(r.agent) == a_->name) row = &r;
  ASSERT_NE(row, nullptr) << "no wire-bound row for " << a_->name;
  Outcome o = RunPython("bound.py", kWireBoundScript, std::string("\"") + row->ddl + "\"",
                        kWireBoundSeconds);
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_NE(o.output.find("done\n"), std::string::npos) << o.output;
  for (const char* size : {"16777215", "16777216", "16777217"}) {
    const std::string prefix = std::string("size ") + size + " ";
    const bool whole = o.output.find(prefix + "stored whole\n") != std::string::npos;
    const bool refused = o.output.find(prefix + "refused 22001\n") != std::string::npos;
    EXPECT_TRUE(whole || refused) << size << "\n" << o.output;
  }
  if (row->holdsUnderBound) {
    EXPECT_NE(o.output.find("size 16777215 stored whole\n"), std::string::npos) << o.output;
  }
  EXPECT_EQ(o.output.find("08S01"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadWireBoundLarge, ::testing::ValuesIn(EveryRoadAgent()),
                         AgentName);

// The fixture of the case scripts below: each runs after kCasesHead (the connection c, its
// cursor cur, report(name, ok, seen) printing "ok <case>" or "bad <case> <seen>") and before
// kCasesTail ("cases <n>"); every case holds, and all of them ran.
constexpr char kCasesHead[] = R"PY(
c = pyodbc.connect(sys.argv[1], autocommit=True)
c.setencoding(encoding='utf-8')
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
cur = c.cursor()
n = 0
def report(name, ok, seen):
    global n
    n += 1
    print(('ok ' if ok else 'bad ') + name + ('' if ok else ' ' + repr(seen)))
)PY";
constexpr char kCasesTail[] = "\nprint('cases', n)\nc.close()\n";

class RoadCasesTest : public RoadSystemTest {
 protected:
  // Runs name: settings (Python lines that name the row's tables and rules), then script,
  // between the two parts above.
  Outcome RunCases(const char* name, const std::string& settings, const char* script) {
    return RunPython(name, std::string("import pyodbc, sys, decimal\n") + settings + kCasesHead +
                               script + kCasesTail);
  }
  void ExpectCases(const Outcome& o, int cases) {
    EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
    EXPECT_EQ(o.output.find("bad "), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("cases " + std::to_string(cases) + "\n"), std::string::npos)
        << o.output;
  }
};

// The row's two key tables: KEYA with its key a column constraint, KEYB with a table
// constraint PRIMARY KEY (ID); each (ID integer, V integer).
struct KeyRow {
  const char* agent;
  const char* columnForm;
  const char* tableForm;
  const char* refusal = "23";  // the refusal's SQLSTATE begins so
};
constexpr KeyRow kKeyRows[] = {
    // SQLite's documented rule: a key column takes NULL unless it is declared NOT NULL, and an
    // INTEGER PRIMARY KEY is the rowid; the row declares what the rule asks for. The SQLite
    // driver answers a constraint's refusal with HY000.
    {"odbc_agent", "CREATE TABLE KEYA (ID INT NOT NULL PRIMARY KEY, V INT)",
     "CREATE TABLE KEYB (ID INT NOT NULL, V INT, PRIMARY KEY (ID))", "HY000"},
    {"oracle_agent", "CREATE TABLE KEYA (ID NUMBER(6) PRIMARY KEY, V NUMBER(6))",
     "CREATE TABLE KEYB (ID NUMBER(6), V NUMBER(6), PRIMARY KEY (ID))"},
    {"informix7_agent", "CREATE TABLE KEYA (ID INTEGER PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYB (ID INTEGER, V INTEGER, PRIMARY KEY (ID))"},
    {"informix5_agent", "CREATE TABLE KEYA (ID INTEGER PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYB (ID INTEGER, V INTEGER, PRIMARY KEY (ID))"},
    {"sqlserver_agent", "CREATE TABLE KEYA (ID INT PRIMARY KEY, V INT NULL)",
     "CREATE TABLE KEYB (ID INT NULL, V INT NULL, PRIMARY KEY (ID))"},
    {"sybase_agent", "CREATE TABLE KEYA (ID INT PRIMARY KEY, V INT NULL)",
     "CREATE TABLE KEYB (ID INT NULL, V INT NULL, PRIMARY KEY (ID))"},
    {"progress_agent", "CREATE TABLE KEYA (ID INTEGER PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYB (ID INTEGER, V INTEGER, PRIMARY KEY (ID))"},
    // DB2 and OpenIngres ask a key column to be declared NOT NULL.
    {"db2_agent", "CREATE TABLE KEYA (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYB (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))"},
    {"ingres_agent", "CREATE TABLE KEYA (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
     "CREATE TABLE KEYB (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))"},
};

// For each key table: NULL given as a literal, bound, and the key left out are refused in
// class 23 with nothing stored; a key sent is stored as sent and nothing else (no number of
// the database's own); the catalog says the key column takes no NULL.
constexpr char kKeysScript[] = R"PY(
def count(t, v):
    cur.execute('select count(*) from %s where V = ?' % t, v)
    return int(cur.fetchone()[0])
for t, ddl in (('KEYA', ddl_a), ('KEYB', ddl_b)):
    cur.execute(ddl)
    for name, sql, params, v in (('NULL key literal', 'insert into %s (ID, V) values (NULL, 1)', (), 1),
                                 ('NULL key bound', 'insert into %s (ID, V) values (?, ?)', (None, 2), 2),
                                 ('key left out', 'insert into %s (V) values (3)', (), 3)):
        try:
            cur.execute(sql % t, *params)
            report('%s %s refused' % (t, name), False, ('accepted', count(t, v)))
        except pyodbc.Error as e:
            report('%s %s refused' % (t, name), e.args[0].startswith(refusal) and count(t, v) == 0, (e.args, count(t, v)))
    try:
        cur.execute('insert into %s (ID, V) values (?, ?)' % t, 7, 4)
        cur.execute('insert into %s (ID, V) values (8, 5)' % t)
        rows = [tuple(int(x) for x in r) for r in cur.execute('select ID, V from %s order by ID' % t).fetchall()]
        report('%s keys as sent' % t, rows == [(7, 4), (8, 5)], rows)
    except pyodbc.Error as e:
        report('%s keys as sent' % t, False, e.args)
    cols = cur.columns(table=t).fetchall() or cur.columns(table=t.lower()).fetchall()
    got = [r.nullable for r in cols if r.column_name.upper() == 'ID']
    report('%s key column NULLABLE 0' % t, got == [0], got)
)PY";

class RoadKeysTest : public RoadCasesTest {};

TEST_P(RoadKeysTest, KeyColumnsTakeNoNullAndNoKeyTheClientDidNotSend) {
  const KeyRow* row = nullptr;
  for (const KeyRow& r : kKeyRows) {
    if (std::string(r.agent) == a_->name) row = &r;
  }
  ASSERT_NE(row, nullptr) << "no key row for " << a_->name;
  const Outcome o = RunCases("keys.py",
                             std::string("ddl_a = \"") + row->columnForm + "\"\nddl_b = \"" +
                                 row->tableForm + "\"\nrefusal = '" + row->refusal + "'\n",
                             kKeysScript);
  ExpectCases(o, 10);
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadKeysTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

// The row's exact numeric of precision 6 and scale 2 (table SCALES (K, N)) and its product's
// rule for the digits past the scale: rounded half away from zero, cut toward zero, kept
// (SQLite's affinity keeps the number as written), or refused (Sybase's default arithabort
// numeric_truncation on: message 241, class 22, nothing stored).
struct ScaleRow {
  const char* agent;
  const char* ddl;
  const char* rule;  // "round", "cut", "keep" or "refuse"
};
constexpr ScaleRow kScaleRows[] = {
    {"odbc_agent", "CREATE TABLE SCALES (K INTEGER, N DECIMAL(6,2))", "keep"},
    {"oracle_agent", "CREATE TABLE SCALES (K NUMBER(6), N NUMBER(6,2))", "round"},
    {"informix7_agent", "CREATE TABLE SCALES (K INTEGER, N DECIMAL(6,2))", "round"},
    {"informix5_agent", "CREATE TABLE SCALES (K INTEGER, N DECIMAL(6,2))", "round"},
    {"sqlserver_agent", "CREATE TABLE SCALES (K INT, N DECIMAL(6,2) NULL)", "round"},
    {"sybase_agent", "CREATE TABLE SCALES (K INT, N NUMERIC(6,2) NULL)", "refuse"},
    {"progress_agent", "CREATE TABLE SCALES (K INTEGER, N DECIMAL(6,2))", "round"},
    {"db2_agent", "CREATE TABLE SCALES (K INTEGER, N DECIMAL(6,2))", "cut"},
    {"ingres_agent", "CREATE TABLE SCALES (K INTEGER, N DECIMAL(6,2))", "round"},
};

// Digits past the scale by literal and by bound Decimal, each sign, stored by the row's rule;
// more whole digits than the precision leaves refused in class 22 with nothing stored
// (odbc_agent: stored as written).
constexpr char kScaleScript[] = R"PY(
cur.execute(ddl)
D = decimal.Decimal
def read(k):
    v = cur.execute('select N from SCALES where K = ?', k).fetchone()
    return None if v is None else D(str(v[0]))
want = {'round': ('1.01', '-1.01', '3.00', '-0.30'), 'cut': ('1.00', '-1.00', '2.99', '-0.29'),
        'keep': ('1.005', '-1.005', '2.999', '-0.299'), 'refuse': (None,) * 4}[rule]
for k, (how, text, w) in enumerate((('literal', '1.005', want[0]), ('literal', '-1.005', want[1]),
                                    ('bound', '2.999', want[2]), ('bound', '-0.299', want[3])), 1):
    name = '%s %s' % (how, text)
    try:
        if how == 'literal':
            cur.execute('insert into SCALES (K, N) values (%d, %s)' % (k, text))
        else:
            cur.execute('insert into SCALES (K, N) values (?, ?)', k, D(text))
        got = read(k)
        report(name, w is not None and got == D(w), got)
    except pyodbc.Error as e:
        # The refusal names the value in the server's words; the handle goes on.
        scale = ("Scale error during implicit conversion of NUMERIC value '%s' to a NUMERIC field" % text)
        report(name, w is None and e.args[0][:2] == '22' and scale in e.args[1] and '(241)' in e.args[1] and
               read(k) is None, e.args)
# Zeros past the scale lose nothing: stored by every rule.
try:
    cur.execute('insert into SCALES (K, N) values (5, 1.500)')
    report('literal 1.500', read(5) == D('1.5'), read(5))
except pyodbc.Error as e:
    report('literal 1.500', False, e.args)
for k, (how, text) in enumerate((('literal', '12345.6'), ('bound', '-12345.6')), 10):
    name = 'too many whole digits, %s' % how
    try:
        if how == 'literal':
            cur.execute('insert into SCALES (K, N) values (%d, %s)' % (k, text))
        else:
            cur.execute('insert into SCALES (K, N) values (?, ?)', k, D(text))
        report(name, rule == 'keep' and read(k) == D(text), ('accepted', read(k)))
    except pyodbc.Error as e:
        report(name, rule != 'keep' and e.args[0][:2] == '22' and read(k) is None, e.args)
)PY";

class RoadScaleTest : public RoadCasesTest {};

TEST_P(RoadScaleTest, ExactNumbersKeepTheirScaleByTheProductsRule) {
  const ScaleRow* row = nullptr;
  for (const ScaleRow& r : kScaleRows) {
    if (std::string(r.agent) == a_->name) row = &r;
  }
  ASSERT_NE(row, nullptr) << "no scale row for " << a_->name;
  const Outcome o = RunCases(
      "scale.py", std::string("ddl = \"") + row->ddl + "\"\nrule = '" + row->rule + "'\n",
      kScaleScript);
  ExpectCases(o, 7);
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadScaleTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

// The empty text and NULL stay two values in a short and in a long text column, bound and
// written (where the product keeps no empty text, its row says so: it reads back NULL).
constexpr char kEmptyScript[] = R"PY(
want = None if empty_is_null else ''
tables = [('VALS', 'T', vals)] + ([('LONGS', 'L', longs)] if longs else [])
for t, col, ddl in tables:
    cur.execute(ddl)
    try:
        cur.execute('insert into %s (K, %s) values (1, ?)' % (t, col), '')
        cur.execute("insert into %s (K, %s) values (2, '')" % (t, col))
        cur.execute('insert into %s (K, %s) values (3, ?)' % (t, col), None)
        got = [r[0] for r in cur.execute('select %s from %s order by K' % (col, t)).fetchall()]
        report('%s empty and NULL' % t, got == [want, want, None], got)
    except pyodbc.Error as e:
        report('%s empty and NULL' % t, False, e.args)
)PY";

class RoadEmptyTextTest : public RoadCasesTest {};

TEST_P(RoadEmptyTextTest, EmptyTextAndNullStayTwoValuesInShortAndLongColumns) {
  const ValuesRow* row = RowOf(a_->name);
  ASSERT_NE(row, nullptr) << "no values row for " << a_->name;
  const char* longs = LongDdlOf(a_->name);
  const Outcome o = RunCases(
      "empty.py", std::string("vals = \"") + row->ddl + "\"\nlongs = " +
                      (longs ? "\"" + std::string(longs) + "\"" : std::string("None")) +
                      "\nempty_is_null = " + (row->emptyIsNull ? "True" : "False") + "\n",
      kEmptyScript);
  ExpectCases(o, longs ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadEmptyTextTest, ::testing::ValuesIn(EveryRoadAgent()),
                         AgentName);

// The row of agent in a table of rows, each naming its agent; null when it has none.
template <typename Row, size_t N>
const Row* RowFor(const Row (&rows)[N], const std::string& agent) {
  for (const Row& r : rows) {
    if (agent == r.agent) return &r;
  }
  return nullptr;
}

// The row's binary types, as a table BINS (K, V a varying binary of 8 bytes, L a long binary
// and, where the product has one, F a fixed binary of 4 bytes): bytes bound from a C
// SQL_C_BINARY (pyodbc's bytes) and a hexadecimal text bound as SQL_VARBINARY, stored and
// read back the same; a value longer than V refused where the product refuses it, and the
// statement handle serves the next statement after each refusal. A product without binary types refuses the CREATE (noBinary).
// Two bytes into F read back as `fixed` (a Python bytes literal): Ingres pads BYTE(4) with zero
// bytes; the Transact-SQL servers keep a nullable BINARY as a VARBINARY, unpadded.
struct BinaryRow {
  const char* agent;
  const char* ddl;       // null: no binary types
  bool refusesLength;    // 9 bytes into V are refused
  const char* fixed;     // the ddl has F: what two bytes into it read back as
  const char* noBinary;  // the CREATE's refusal when ddl is null: a fragment of its text
};
constexpr BinaryRow kBinaryRows[] = {
    // SQLite's BLOB keeps any bytes of any length.
    {"odbc_agent", "CREATE TABLE BINS (K INTEGER, V BLOB, L BLOB)", false, nullptr, nullptr},
    {"oracle_agent", "CREATE TABLE BINS (K NUMBER(10), V RAW(8), L LONG RAW)", true, nullptr, nullptr},
    // BYTE has no size.
    {"informix7_agent", "CREATE TABLE BINS (K INTEGER, V BYTE, L BYTE)", false, nullptr, nullptr},
    {"informix5_agent", "CREATE TABLE BINS (K INTEGER, V BYTE, L BYTE)", false, nullptr, nullptr},
    {"sqlserver_agent", "CREATE TABLE BINS (K INT, V VARBINARY(8) NULL, L IMAGE NULL, F BINARY(4) NULL)", true,
     "b'\\x01\\x02'", nullptr},
    {"sybase_agent", "CREATE TABLE BINS (K INT, V VARBINARY(8) NULL, L IMAGE NULL, F BINARY(4) NULL)", true,
     "b'\\x01\\x02'", nullptr},
    {"progress_agent", nullptr, false, nullptr, "Unknown data type"},
    {"db2_agent", "CREATE TABLE BINS (K INTEGER, V BLOB(8), L BLOB(2097152))", true, nullptr, nullptr},
    {"ingres_agent", "CREATE TABLE BINS (K INTEGER, V BYTE VARYING(8), L LONG BYTE, F BYTE(4))", true,
     "b'\\x01\\x02\\x00\\x00'", nullptr},
};

constexpr char kBinaryScript[] = R"PY(
def after(name):
    cur.execute('select count(*) from BINS')
    report('%s, the handle serves on' % name, True, '')
def read(col, k):
    got = cur.execute('select %s from BINS where K = ?' % col, k).fetchone()[0]
    return None if got is None else bytes(got)
if ddl is None:
    try:
        cur.execute('CREATE TABLE BINS (K INTEGER, V VARBINARY(8))')
        report('no binary types', False, 'accepted')
    except pyodbc.Error as e:
        report('no binary types', no_binary in e.args[1], e.args)
else:
    cur.execute(ddl)
    v = b'\x00\x01\xfe\xff\x80'
    l = bytes(i % 256 for i in range(1000))
    for k, name, col, value, want, sizes in (
            (1, 'bytes into V', 'V', v, v, None),
            (2, 'bytes into L', 'L', l, l, None),
            (3, 'hex text as SQL_VARBINARY into V', 'V', '0001FEFF80', v, [None, (pyodbc.SQL_VARBINARY, 5, 0)])):
        try:
            cur.setinputsizes(sizes)
            cur.execute('insert into BINS (K, %s) values (?, ?)' % col, k, value)
            cur.setinputsizes(None)
            got = read(col, k)
            report(name, got == want, got if got is None or len(got) < 20 else len(got))
        except pyodbc.Error as e:
            cur.setinputsizes(None)
            report(name, False, e.args)
    if fixed:
        try:
            cur.execute('insert into BINS (K, F) values (?, ?)', 4, b'\x01\x02')
            got = read('F', 4)
            report('bytes into a fixed binary', got == fixed, got)
        except pyodbc.Error as e:
            report('bytes into a fixed binary', False, e.args)
    try:
        cur.execute('insert into BINS (K, V) values (?, ?)', 5, b'\x01' * 9)
        report('9 bytes into V', not refuses_length and read('V', 5) == b'\x01' * 9, 'accepted')
    except pyodbc.Error as e:
        report('9 bytes into V', refuses_length and e.args[0][:2] == '22' and
               cur.execute('select count(*) from BINS where K = 5').fetchone()[0] == 0, e.args)
    after('after the longer value')
)PY";

class RoadBinaryTest : public RoadCasesTest {};

TEST_P(RoadBinaryTest, BytesBoundArriveAsStoredOrAreRefused) {
  const BinaryRow* row = RowFor(kBinaryRows, a_->name);
  ASSERT_NE(row, nullptr) << "no binary row for " << a_->name;
  auto q = [](const char* v) { return v ? "'''" + std::string(v) + "'''" : std::string("None"); };
  const Outcome o = RunCases("binary.py",
                             "ddl = " + q(row->ddl) + "\nno_binary = " + q(row->noBinary) +
                                 "\nrefuses_length = " + (row->refusesLength ? "True" : "False") +
                                 "\nfixed = " + (row->fixed ? row->fixed : "None") + "\n",
                             kBinaryScript);
  ExpectCases(o, row->ddl == nullptr ? 1 : 5 + (row->fixed ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadBinaryTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

// SQLGetTypeInfo with ODBC 3's date, time and timestamp codes (91, 92, 93), which the driver
// manager hands this ODBC 2 driver unchanged (pyodbc sizes its timestamp parameters so), answers
// the rows of SQL_DATE, SQL_TIME and SQL_TIMESTAMP (9, 10, 11); and a timestamp bound from
// pyodbc keeps the fraction the row's timestamp column keeps.
struct StampRow {
  const char* agent;
  const char* ddl;   // CREATE TABLE STAMPS (K, TS the product's timestamp)
  int micro;         // what TS keeps of 10:20:30.125 (microseconds)
};
constexpr StampRow kStampRows[] = {
    {"odbc_agent", "CREATE TABLE STAMPS (K INTEGER, TS TIMESTAMP)", 125000},
    {"oracle_agent", "CREATE TABLE STAMPS (K NUMBER(10), TS DATE)", 0},  // DATE keeps seconds
    {"informix7_agent", "CREATE TABLE STAMPS (K INTEGER, TS DATETIME YEAR TO FRACTION(5))", 125000},
    {"informix5_agent", "CREATE TABLE STAMPS (K INTEGER, TS DATETIME YEAR TO FRACTION(5))", 125000},
    // DATETIME keeps 1/300 seconds: .125 is .127.
    {"sqlserver_agent", "CREATE TABLE STAMPS (K INT, TS DATETIME NULL)", 127000},
    {"sybase_agent", "CREATE TABLE STAMPS (K INT, TS DATETIME NULL)", 127000},
    {"progress_agent", nullptr, 0},  // DATE only: a timestamp is its date
    {"db2_agent", "CREATE TABLE STAMPS (K INTEGER, TS TIMESTAMP)", 125000},
    {"ingres_agent", "CREATE TABLE STAMPS (K INTEGER, TS DATE)", 0},  // DATE keeps seconds
};

constexpr char kStampScript[] = R"PY(
import datetime
answered = False
for odbc3, odbc2 in ((91, 9), (92, 10), (93, 11)):
    a = [tuple(r) for r in cur.getTypeInfo(odbc3)]
    b = [tuple(r) for r in cur.getTypeInfo(odbc2)]
    # The names: a data source that speaks ODBC 3 itself answers its ODBC 3 rows.
    report('type info %d as %d' % (odbc3, odbc2), [r[0] for r in a] == [r[0] for r in b], (a, b))
    answered = answered or bool(a)
report('a date type answered by its ODBC 3 code', answered, '')
if ddl:
    cur.execute(ddl)
    try:
        cur.execute('insert into STAMPS (K, TS) values (?, ?)', 1, datetime.datetime(1998, 3, 15, 10, 20, 30, 125000))
        got = cur.execute('select TS from STAMPS where K = 1').fetchone()[0]
        report('bound timestamp keeps its fraction', got == datetime.datetime(1998, 3, 15, 10, 20, 30, micro), got)
    except pyodbc.Error as e:
        report('bound timestamp keeps its fraction', False, e.args)
)PY";

class RoadStampTest : public RoadCasesTest {};

TEST_P(RoadStampTest, TypeInfoOfOdbc3DateCodesAndBoundFractions) {
  const StampRow* row = RowFor(kStampRows, a_->name);
  ASSERT_NE(row, nullptr) << "no timestamp row for " << a_->name;
  const Outcome o = RunCases("stamps.py",
                             std::string("ddl = ") + (row->ddl ? "'" + std::string(row->ddl) + "'" : "None") +
                                 "\nmicro = " + std::to_string(row->micro) + "\n",
                             kStampScript);
  ExpectCases(o, 4 + (row->ddl ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadStampTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

// Exact numbers of more digits than a double keeps, in the row's exact column of 25 digits
// (table EXACT (K, N)) and of the product's widest where it has one (M): a literal of 20
// digits, a bound Decimal of 23, 1e30 and one of 38, read back with every digit and never as
// exponent text; 38 digits into a narrower M are refused with 22003 and nothing stored (DB2's
// DECIMAL holds 31: SQL0413N). A bound double of 16 and of 17 digits, inserted and updated,
// keeps every digit of its shortest text in every row. "double" rows keep their data source's
// documented rule (SQLite keeps 15 digits of a number literal).
struct ExactRow {
  const char* agent;
  const char* ddl;
  int widest;  // the digits of the ddl's M (0: no M)
  bool exact;  // false: the data source's double
};
constexpr ExactRow kExactRows[] = {
    {"odbc_agent", "CREATE TABLE EXACT (K INTEGER, N DECIMAL(25,0))", 0, false},
    {"oracle_agent", "CREATE TABLE EXACT (K NUMBER(10), N NUMBER(25), M NUMBER(38))", 38, true},
    {"informix7_agent", "CREATE TABLE EXACT (K INTEGER, N DECIMAL(25,0))", 0, true},
    {"informix5_agent", "CREATE TABLE EXACT (K INTEGER, N DECIMAL(25,0))", 0, true},
    {"sqlserver_agent", "CREATE TABLE EXACT (K INT, N DECIMAL(25,0) NULL, M DECIMAL(38,0) NULL)", 38, true},
    {"sybase_agent", "CREATE TABLE EXACT (K INT, N DECIMAL(25,0) NULL, M DECIMAL(38,0) NULL)", 38, true},
    {"progress_agent", "CREATE TABLE EXACT (K INTEGER, N DECIMAL(25,0), M DECIMAL(38,0))", 38, true},
    {"db2_agent", "CREATE TABLE EXACT (K INTEGER, N DECIMAL(25,0), M DECIMAL(31,0))", 31, true},
    {"ingres_agent", "CREATE TABLE EXACT (K INTEGER, N DECIMAL(25,0))", 0, true},
};

constexpr char kExactScript[] = R"PY(
D = decimal.Decimal
cur.execute(ddl)
cases = [('literal of 20 digits', 'N', '12345678901234567890', False),
         ('bound of 23 digits', 'N', '99999999999999999999999', True),
         ('bound negative of 21 digits', 'N', '-123456789012345678901', True)]
wide38 = '1' + '2345678901' * 3 + '2345678'
if widest >= 38:
    cases.append(('bound of 38 digits into 38', 'M', wide38, True))
if widest:
    cases.append(('bound 1e30 into %d' % widest, 'M', '1000000000000000000000000000000', True))
for k, (name, col, text, bound) in enumerate(cases, 1):
    try:
        if bound:
            cur.execute('insert into EXACT (K, %s) values (?, ?)' % col, k, D(text))
        else:
            cur.execute('insert into EXACT (K, %s) values (%d, %s)' % (col, k, text))
        got = cur.execute('select %s from EXACT where K = ?' % col, k).fetchone()[0]
        shown = str(got)
        if exact:
            report(name, D(shown) == D(text) and 'E' not in shown.upper(), got)
        else:
            report(name + ', a double of 15 digits', float(shown) == float('%.15g' % float(text)), got)
    except pyodbc.Error as e:
        report(name, False, e.args)
# Doubles bound as doubles: the exact column keeps the digits of the double's shortest text.
doubles = [('bound double of 16 digits', 6589497815132731.0, False),
           ('bound double of 17 digits', 12345678901234568.0, False),
           ('double of 17 digits bound into an update', -12345678901234566.0, True)]
for k, (name, value, update) in enumerate(doubles, len(cases) + 1):
    try:
        if update:
            cur.execute('insert into EXACT (K, N) values (%d, 0)' % k)
            cur.execute('update EXACT set N = ? where K = ?', value, k)
        else:
            cur.execute('insert into EXACT (K, N) values (?, ?)', k, value)
        got = cur.execute('select N from EXACT where K = ?', k).fetchone()[0]
        shown = str(got)
        report(name, D(shown) == D(repr(value)) and (not exact or 'E' not in shown.upper()), got)
    except pyodbc.Error as e:
        report(name, False, e.args)
if widest and widest < 38:
    name = 'bound of 38 digits into %d refused' % widest
    try:
        cur.execute('insert into EXACT (K, M) values (?, ?)', 99, D(wide38))
        report(name, False, 'accepted')
    except pyodbc.Error as e:
        left = cur.execute('select count(*) from EXACT where K = 99').fetchone()[0]
        report(name, e.args[0] == '22003' and 'SQL0413N' in e.args[1] and left == 0, (e.args, left))
)PY";

class RoadExactTest : public RoadCasesTest {};

TEST_P(RoadExactTest, ExactNumbersKeepEveryDigitOfTheirPrecision) {
  const ExactRow* row = RowFor(kExactRows, a_->name);
  ASSERT_NE(row, nullptr) << "no exact row for " << a_->name;
  const Outcome o = RunCases("exact.py",
                             std::string("ddl = '") + row->ddl + "'\nwidest = " +
                                 std::to_string(row->widest) + "\nexact = " +
                                 (row->exact ? "True" : "False") + "\n",
                             kExactScript);
  ExpectCases(o, 6 + (row->widest ? 2 : 0));
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadExactTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

// The Transact-SQL rows: a statement of no known first word is a call of a procedure that is
// not there, class 37000 (42000 to an ODBC 3 application) as any statement the server cannot
// resolve; a column the CREATE leaves without NULL or NOT NULL is written NULL by the driver
// (ODBC's default; the server's own is NOT NULL) and one declared NOT NULL refuses NULL;
// SQLStatistics names a key's index as its CREATE named the constraint, else as the server
// does; MIN and MAX of a DECIMAL are DECIMALs; a time of day into a DATETIME, bound, written
// and as a {t} escape, is stored on 1900-01-01, as both servers store it.
constexpr char kTransactSqlScript[] = R"PY(
import datetime
try:
    cur.execute('SELEC 1')
    report('unknown first word', False, 'accepted')
except pyodbc.Error as e:
    report('unknown first word', e.args[0] in ('37000', '42000') and "procedure 'SELEC'" in e.args[1], e.args)
cur.execute('CREATE TABLE TDEF (K INT NOT NULL, V INT, W INT NOT NULL)')
for name, sql in (('K left out', 'insert into TDEF (V, W) values (1, 1)'),
                  ('W NULL', 'insert into TDEF (K, V, W) values (2, 1, NULL)')):
    try:
        cur.execute(sql)
        report('%s refused' % name, False, 'accepted')
    except pyodbc.Error as e:
        report('%s refused' % name, e.args[0] == '23000', e.args)
cur.execute('insert into TDEF (K, W) values (4, 1)')
got = [tuple(r) for r in cur.execute('select K, V, W from TDEF').fetchall()]
report('a column that says nothing takes NULL, nothing else stored', got == [(4, None, 1)], got)
cur.execute('CREATE TABLE TIDX (K INT PRIMARY KEY, U INT NULL UNIQUE)')
cur.execute('CREATE TABLE TIDY (K INT, CONSTRAINT TIDY_KEY PRIMARY KEY (K))')
for t, want in (('TIDX', ['PK__TIDX__1', 'UQ__TIDX__2']), ('TIDY', ['TIDY_KEY'])):
    got = sorted(set(r.index_name for r in cur.statistics(t).fetchall() if r.index_name))
    report('%s index names' % t, got == want, got)
cur.execute('CREATE TABLE TAGG (K INT, N DECIMAL(8,2) NULL)')
cur.execute('insert into TAGG values (1, 1.25)')
cur.execute('insert into TAGG values (2, 3.5)')
got = tuple(cur.execute('select min(N), max(N) as top, count(*) from TAGG').fetchone())
report('min and max of a decimal are decimals', got == (decimal.Decimal('1.25'), decimal.Decimal('3.50'), 2) and
       [type(x).__name__ for x in got] == ['Decimal', 'Decimal', 'int'], got)
cur.execute('CREATE TABLE TTOD (K INT, D DATETIME NULL)')
for k, how, value, want in ((1, 'bound', datetime.time(23, 59, 58), datetime.datetime(1900, 1, 1, 23, 59, 58)),
                            (2, 'written', "'10:05:00'", datetime.datetime(1900, 1, 1, 10, 5)),
                            (3, 'escape', "{t '10:05:00'}", datetime.datetime(1900, 1, 1, 10, 5))):
    name = 'time of day %s into datetime on 1900-01-01' % how
    try:
        if how == 'bound':
            cur.execute('insert into TTOD (K, D) values (?, ?)', k, value)
        else:
            cur.execute('insert into TTOD (K, D) values (%d, %s)' % (k, value))
        got = cur.execute('select D from TTOD where K = ?', k).fetchone()[0]
        report(name, got == want, got)
    except pyodbc.Error as e:
        report(name, False, e.args)
)PY";

class RoadTransactSqlTest : public RoadCasesTest {};

TEST_P(RoadTransactSqlTest, ErrorClassesNullDefaultAndKeyIndexNames) {
  const Outcome o = RunCases("tsql.py", "", kTransactSqlScript);
  ExpectCases(o, 10);
}

INSTANTIATE_TEST_SUITE_P(TransactSql, RoadTransactSqlTest,
                         ::testing::Values(&kSqlServerAgent, &kSybaseAgent), AgentName);

// What each product answers, in its own words: a number too large for its DECIMAL(8,2) and a
// text that is no number in it, a duplicate key, a table that is not there (the product's
// text naming the table, never SQLite's where the product is not SQLite), a statement its
// parser cannot read (naming the word it stopped at) and a column type it does not offer.
// Each state is the one pyodbc reads (ODBC 3); "stored" is a value the product keeps (and a
// CREATE it runs).
struct FaceRow {
  const char* agent;
  const char* ddl;        // CREATE TABLE FACE (K integer, N DECIMAL(8,2))
  const char* overflow;   // 1000000.5 into N: "state|fragment of its text", or "stored"
  const char* noNumber;   // '12abc' into N
  const char* duplicate;  // K = 7 twice under a unique index
  const char* missing;    // SELECT from NOSUCHTAB
  bool sqliteTexts;       // the database is SQLite: its own texts are the product's
  const char* syntax;     // SELECT FROM FACE (no select list)
  const char* unknownType;  // CREATE TABLE ODD (X FOOBAR)
};
constexpr FaceRow kFaceRows[] = {
    {"odbc_agent", "CREATE TABLE FACE (K INTEGER, N DECIMAL(8,2))", "stored", "stored",
     "HY000|UNIQUE constraint failed: FACE.K", "HY000|no such table: NOSUCHTAB", true,
     "HY000|near \"FROM\": syntax error",
     "stored"},
    {"oracle_agent", "CREATE TABLE FACE (K NUMBER(10), N DECIMAL(8,2))", "22003|ORA-01438", "22018|ORA-01722",
     "23000|ORA-00001", "42S02|ORA-00942", false,
     "42000|ORA-00933: SQL command not properly ended",
     "42000|ORA-00902: invalid datatype"},
    {"informix7_agent", "CREATE TABLE FACE (K INTEGER, N DECIMAL(8,2))",
     "22003|Decimal or money value exceeds maximum precision (n). (-1226)",
     "22018|A character to numeric conversion process failed (12abc). (-1213)",
     "23000|(-239)", "42S02|The specified table (NOSUCHTAB) is not in the database. (-206)", false,
     "42000|A syntax error has occurred near FROM. (-201)",
     "42000|A syntax error has occurred near FOOBAR. (-201)"},
    {"informix5_agent", "CREATE TABLE FACE (K INTEGER, N DECIMAL(8,2))",
     "22003|Decimal or money value exceeds maximum precision (n). (-1226)",
     "22018|A character to numeric conversion process failed (12abc). (-1213)",
     "23000|(-239)", "42S02|The specified table (NOSUCHTAB) is not in the database. (-206)", false,
     "42000|A syntax error has occurred near FROM. (-201)",
     "42000|A syntax error has occurred near FOOBAR. (-201)"},
    {"sqlserver_agent", "CREATE TABLE FACE (K INT NULL, N DECIMAL(8,2) NULL)", "22003|(8115)", "22018|(8114)",
     "23000|Cannot insert duplicate key row in object 'FACE' with unique index 'FACEK'. (2601)", "42S02|Invalid object name 'NOSUCHTAB'. (208)", false,
     "42000|Incorrect syntax near 'FROM'. (102)",
     "42000|Column or parameter: cannot find data type FOOBAR. (2715)"},
    {"sybase_agent", "CREATE TABLE FACE (K INT NULL, N DECIMAL(8,2) NULL)", "22003|(8115)", "22018|(8114)",
     "23000|Attempt to insert duplicate key row in object 'FACE' with unique index 'FACEK' (2601)", "42S02|Invalid object name 'NOSUCHTAB'. (208)", false,
     "42000|Incorrect syntax near 'FROM'. (102)",
     "42000|Column or parameter: cannot find data type FOOBAR. (2715)"},
    {"progress_agent", "CREATE TABLE FACE (K INTEGER, N DECIMAL(8,2))",
     "22003|** Value too large for DECIMAL(8,2): 1000000.5. (223)", "22018|** Value is not a number: 12abc. (223)",
     "23000|** FACE already exists with the same K. (132)", "42S02|** Table NOSUCHTAB not found. (962)", false,
     "42000|** Unable to understand \"FROM\". (247)",
     "22018|** Unknown data type FOOBAR. (223)"},
    {"db2_agent", "CREATE TABLE FACE (K INTEGER, N DECIMAL(8,2))", "22003|(-413)", "22018|(-420)",
     "23000|SQL0803N", "42S02|SQL0204N \"NOSUCHTAB\" is an undefined name. (-204)", false,
     "42000|SQL0104N An unexpected token \"FROM\" was found. (-104)",
     "42000|SQL0204N \"FOOBAR\" is an undefined name. (-204)"},
    {"ingres_agent", "CREATE TABLE FACE (K INTEGER, N DECIMAL(8,2))",
     "22003|E_VT30320 The value 1000000.5 does not fit DECIMAL(8,2). (-30320)",
     "22018|E_VT30310 '12abc' is not a number. (-30310)",
     "23000|E_VT30200 Duplicate key on INSERT or UPDATE into table 'FACE' (K). (-30200)",
     "42S02|E_VT30100 Table or view 'NOSUCHTAB' not found. (-30100)", false,
     "42000|E_VT30130 line 1, Syntax error on 'FROM'. (-30130)",
     "42000|E_VT30140 CREATE TABLE: 'FOOBAR' is not a valid datatype for column 'X'. (-30140)"},
};

constexpr char kFaceScript[] = R"PY(
def answer(run):
    try:
        run()
        return 'stored'
    except pyodbc.Error as e:
        return e.args[0] + '|' + e.args[1]
def check(name, seen, want):
    if want == 'stored':
        ok = seen == 'stored'
    else:
        state, _, text = want.partition('|')
        ok = seen.split('|')[0] == state and text in seen
    if ok and not spec['sqliteTexts']:
        ok = 'UNIQUE constraint failed' not in seen and 'no such table' not in seen and ': syntax error' not in seen
    print(('ok ' if ok else 'bad ') + name + ('' if ok else ' ' + repr(seen)))
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute(spec['ddl'])
cur.execute('CREATE UNIQUE INDEX FACEK ON FACE (K)')
check('decimal overflow', answer(lambda: cur.execute('INSERT INTO FACE (K, N) VALUES (1, 1000000.5)')), spec['overflow'])
check('no number into a decimal', answer(lambda: cur.execute("INSERT INTO FACE (K, N) VALUES (2, '12abc')")), spec['noNumber'])
cur.execute('INSERT INTO FACE (K) VALUES (7)')
check('duplicate key', answer(lambda: cur.execute('INSERT INTO FACE (K) VALUES (7)')), spec['duplicate'])
check('missing table', answer(lambda: cur.execute('SELECT K FROM NOSUCHTAB').fetchall()), spec['missing'])
check('syntax error', answer(lambda: cur.execute('SELECT FROM FACE').fetchall()), spec['syntax'])
check('unknown column type', answer(lambda: cur.execute('CREATE TABLE ODD (X FOOBAR)')), spec['unknownType'])
# The handle serves on: the rows stored are the key 7 and what the row says was stored.
cur.execute('SELECT COUNT(*) FROM FACE')
kept = cur.fetchone()[0]
want = 1 + [spec['overflow'], spec['noNumber']].count('stored')
print('after ' + ('ok' if kept == want else 'bad %d' % kept))
print('done')
)PY";

class RoadFaceAnswersTest : public RoadSystemTest {
 protected:
  void RunFace() {
    const FaceRow* row = nullptr;
    for (const FaceRow& r : kFaceRows) {
      if (std::string(r.agent) == a_->name) row = &r;
    }
    ASSERT_NE(row, nullptr) << "no face row for " << a_->name;
    auto q = [](const char* v) { return v ? "'''" + std::string(v) + "'''" : std::string("None"); };
    const std::string spec = std::string("{'ddl': ") + q(row->ddl) + ", 'overflow': " + q(row->overflow) +
                             ", 'noNumber': " + q(row->noNumber) + ", 'duplicate': " + q(row->duplicate) +
                             ", 'missing': " + q(row->missing) + ", 'syntax': " + q(row->syntax) +
                             ", 'unknownType': " + q(row->unknownType) +
                             ", 'sqliteTexts': " + (row->sqliteTexts ? "True" : "False") + "}";
    const Outcome o = RunPython("face.py", "import pyodbc, sys\nspec = " + spec + kFaceScript);
    EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
    EXPECT_NE(o.output.find("after ok\ndone\n"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("bad "), std::string::npos) << o.output;
  }
};

TEST_P(RoadFaceAnswersTest, EachProductAnswersInItsOwnWords) { RunFace(); }

INSTANTIATE_TEST_SUITE_P(Agents, RoadFaceAnswersTest, ::testing::ValuesIn(EveryRoadAgent()), AgentName);

}  // namespace
}  // namespace vtr
