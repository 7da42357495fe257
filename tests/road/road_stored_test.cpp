// road_stored_test.cpp - what a typed column keeps, through pyodbc on the road: an exact
// number at its column's scale (by literal and by bound decimal) and one with too many whole
// digits, a number into an integer column, date and timestamp parameters (SQL_C_DATE and
// SQL_C_TIMESTAMP) and the years 1 and 999, floats at their limits (0.5, -0.0, 1/3, 1e-300,
// DBL_MAX) read back as numbers, the types of MIN, MAX and COUNT, the text of a duplicate
// key, and a login with the password in other capitals. Each row states its product's answer
// to every case: the value read back (Python's repr) or "refused <SQLSTATE>".
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "road_rows.h"

namespace vtr {
namespace {

using namespace roadtest;

struct StoredRow {
  const char* agent;
  // CREATE TABLE NUMS (K integer, P exact numeric of precision 6 and scale 2, I integer,
  // F float, D date) and KEYS (K integer, a primary key named PK_KEYS).
  const char* ddl;
  const char* keyDdl;
  // case name -> answer, as a Python dictionary's items.
  const char* answers;
  const char* duplicateState;  // the SQLSTATE of a duplicate key
  const char* duplicateText;   // and a fragment of its message
  bool passwordWithoutCase;    // the login takes the password in other capitals
};

// SQLite keeps every value as given: it has no scale, no integer rounding and a double's
// range. Its ODBC driver carries each value as SQLite's text of it: a REAL of 15 significant
// digits (1/3 comes back shorter, -0.0 as 0.0, and DBL_MAX as a text past a double's range,
// which the conversion to a double refuses with 22003), an INTEGER column read
// as a whole number (3.9 as 3), a NUMERIC one as a double; an aggregate has no declared
// type; a duplicate key is HY000 with SQLite's own text.
constexpr StoredRow kStoredRows[] = {
    {"odbc_agent",
     "CREATE TABLE NUMS (K INTEGER, P NUMERIC(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYS (K INTEGER, CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     R"PY(
     'scale, literal': '1.005', 'scale, bound': '1.005', 'scale of a negative, bound': '-1.005',
     'integer, literal': '3', 'integer, bound': '3',
     'whole digits, literal': '12345.6', 'whole digits after rounding, bound': '9999.995',
     'date, bound': 'datetime.date(1998, 3, 15)', 'timestamp, bound': 'datetime.date(1998, 3, 15)',
     'year 1, bound': 'datetime.date(1, 1, 1)', 'year 999, bound': 'datetime.date(999, 5, 6)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.333333333333333',
     'float 1e-300': '1e-300', 'float DBL_MAX': 'unreadable 22003',
     'float -DBL_MAX': 'unreadable 22003',
     'aggregate types': "('float', 'str', 'int', 'float')",
     )PY",
     "HY000", "UNIQUE constraint failed: KEYS.K", true},
    // Oracle: NUMBER(6,2) rounds half away from zero and holds 4 whole digits (ORA-01438);
    // INTEGER is NUMBER(38), rounded to whole numbers; NUMBER holds 1e-130 to below 1e126,
    // a smaller magnitude is 0 and a greater one ORA-01426; a DATE keeps the time of day and
    // has no negative zero; MIN and MAX have their column's type; an Oracle 7 password has
    // no case.
    {"oracle_agent",
     "CREATE TABLE NUMS (K NUMBER(10), P NUMBER(6,2), I INTEGER, F FLOAT, D DATE)",
     "CREATE TABLE KEYS (K NUMBER(10), CONSTRAINT PK_KEYS PRIMARY KEY (K))",
     R"PY(
     'scale, literal': "Decimal('1.01')", 'scale, bound': "Decimal('1.01')",
     'scale of a negative, bound': "Decimal('-1.01')",
     'integer, literal': "Decimal('4')", 'integer, bound': "Decimal('4')",
     'whole digits, literal': 'refused 22003', 'whole digits after rounding, bound': 'refused 22003',
     'date, bound': 'datetime.datetime(1998, 3, 15, 0, 0)',
     'timestamp, bound': 'datetime.datetime(1998, 3, 15, 10, 20, 30)',
     'year 1, bound': 'datetime.datetime(1, 1, 1, 0, 0)',
     'year 999, bound': 'datetime.datetime(999, 5, 6, 0, 0)',
     'float 0.5': '0.5', 'float -0.0': '0.0', 'float 1/3': '0.3333333333333333',
     'float 1e-300': '0.0', 'float DBL_MAX': 'refused 22003', 'float -DBL_MAX': 'refused 22003',
     'aggregate types': "('Decimal', 'datetime', 'int', 'Decimal')",
     )PY",
     "23000", "ORA-00001: unique constraint (RIDER.PK_KEYS) violated", true},
};

const StoredRow* StoredRowOf(const char* agent) {
  for (const StoredRow& r : kStoredRows) {
    if (std::string(r.agent) == agent) return &r;
  }
  return nullptr;
}

// One line per case: "ok <case>", or "bad <case> <seen> <wanted>"; "cases <n>" at the end.
constexpr char kStoredScript[] = R"PY(
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute(spec['ddl'])
n = 0
key = 0
def check(name, seen):
    global n
    n += 1
    want = spec['answers'].pop(name, None)
    print(('ok ' + name) if seen == want else 'bad %s %s %s' % (name, seen, want))
def stored(name, col, value, literal=False):
    global key
    key += 1
    try:
        if literal:
            cur.execute('insert into NUMS (K, %s) values (%d, %s)' % (col, key, value))
        else:
            cur.execute('insert into NUMS (K, %s) values (?, ?)' % col, key, value)
    except pyodbc.Error as e:
        cur.execute('select count(*) from NUMS where K = ?', key)
        left = int(cur.fetchone()[0])
        check(name, 'refused ' + e.args[0] + ('' if left == 0 else ' and stored'))
        return
    cur.execute('select %s from NUMS where K = ?' % col, key)
    try:
        check(name, repr(cur.fetchone()[0]))
    except pyodbc.Error as e:
        check(name, 'unreadable ' + e.args[0])
D = decimal.Decimal
stored('scale, literal', 'P', '1.005', literal=True)
stored('scale, bound', 'P', D('1.005'))
stored('scale of a negative, bound', 'P', D('-1.005'))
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
try:
    cur.execute('select max(P), min(D), count(*), max(I) from NUMS')
    check('aggregate types', repr(tuple(type(v).__name__ for v in cur.fetchone())))
except pyodbc.Error as e:
    check('aggregate types', 'refused ' + e.args[0])
cur.execute(spec['keyDdl'])
cur.execute('insert into KEYS (K) values (1)')
try:
    cur.execute('insert into KEYS (K) values (1)')
    print('bad duplicate key accepted')
except pyodbc.Error as e:
    n += 1
    ok = e.args[0] == spec['duplicateState'] and spec['duplicate'] in e.args[1]
    print(('ok ' if ok else 'bad ') + 'duplicate key ' + repr(e.args))
for name in spec['answers']:
    print('bad %s: the row answers a case the script has not' % name)
print('cases', n)
c.close()
)PY";

class RoadStoredTest : public RoadSystemTest {};

TEST_P(RoadStoredTest, EveryTypedColumnKeepsWhatItsProductKeeps) {
  const StoredRow* row = StoredRowOf(a_->name);
  ASSERT_NE(row, nullptr) << "no stored row for " << a_->name;
  const std::string spec = std::string("{'ddl': \"") + row->ddl + "\", 'keyDdl': \"" + row->keyDdl +
                           "\", 'duplicateState': '" + row->duplicateState + "', 'duplicate': \"" + row->duplicateText + "\", 'answers': {" + row->answers + "}}";
  bt::WriteFile(dir_ + "/stored.py", "import pyodbc, sys, datetime, decimal\nspec = " + spec + kStoredScript);
  Outcome o = Run(std::string(kPython) + " " + dir_ + "/stored.py '" + ConnectString() + "'");
  EXPECT_EQ(o.status, 0) << o.output << bt::ReadFile(dir_ + "/agent.log");
  EXPECT_EQ(o.output.find("bad "), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("cases 19\n"), std::string::npos) << o.output;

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
  EXPECT_NE(login.output.find(row->passwordWithoutCase ? "connected\n" : "refused 28000\n"), std::string::npos)
      << other << ": " << login.output << broker_.Log();
}

// The rows whose products' rules hold here; the other agents join with their own answers.
INSTANTIATE_TEST_SUITE_P(Agents, RoadStoredTest, ::testing::Values(&kOdbcAgent, &kOracleAgent), AgentName);

}  // namespace
}  // namespace vtr
