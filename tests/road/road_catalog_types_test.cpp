// road_catalog_types_test.cpp - table-type lists through the whole road, one pyodbc run per
// agent: the list goes to SQLTables as the application writes it (TABLE as pyodbc users write
// it, or 'TABLE' with its quotes, in any case, several items), and every agent lists the
// ROAD table for a list that names tables and leaves it out for one of views only; an absent
// catalog argument means all; the lists of catalogs, owners and table types answer as the
// data source's own driver answers them, from Perl's DBI and from C.
#include <string>
#include <vector>

#include "road_rows.h"

namespace vtr {
namespace roadtest {
namespace {

class RoadTableTypesTest : public RoadSystemTest {};

TEST_P(RoadTableTypesTest, TypeListsAreReadWithAndWithoutQuotes) {
  const std::string table = a_->lowerCaseNames ? "road" : "ROAD";
  Outcome o = RunPython("types.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "for t in sys.argv[3:]:\n"
                        "    names = sorted(r[2].upper() for r in cur.tables(table=sys.argv[2], "
                        "tableType=t))\n"
                        "    print(t, names)\n"
                        "c.close()\n",
                        table + " TABLE \"'TABLE'\" table VIEW,TABLE VIEW");
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  for (const char* line : {
           "TABLE ['ROAD']",
           "'TABLE' ['ROAD']",
           "table ['ROAD']",
           "VIEW,TABLE ['ROAD']",
       }) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output;
  }
  EXPECT_NE(o.output.find("VIEW []\n"), std::string::npos) << o.output;
}

// An absent (NULL) catalog argument means "all": every catalog call that pyodbc makes with
// None where ODBC lets the argument be absent finds the ROAD table's rows (its columns, its
// key, its index, the columns that identify a row), and the procedures with their columns on
// the rows that have procedures.
TEST_P(RoadTableTypesTest, AbsentArgumentsMeanAll) {
  const bool lower = a_->lowerCaseNames;
  const std::string table = lower ? "road" : "ROAD";
  Outcome o = RunPython("absent.py",
                        "import pyodbc, sys\n"
                        "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
                        "cur = c.cursor()\n"
                        "t, k, p = sys.argv[2:5]\n"
                        "def count(name, rows):\n"
                        "    print(name, 'some' if len(rows) > 0 else 'none')\n"
                        "count('tables', [r for r in cur.tables(table=t).fetchall()])\n"
                        "count('tables-all', [r for r in cur.tables().fetchall() "
                        "if r[2].upper() == 'ROAD'])\n"
                        "count('columns', cur.columns(table=t).fetchall())\n"
                        "count('columns-all-tables', [r for r in cur.columns(column=k).fetchall() "
                        "if r[2].upper() == 'ROAD'])\n"
                        "count('primarykeys', cur.primaryKeys(t).fetchall())\n"
                        "count('statistics', [r for r in cur.statistics(t).fetchall() "
                        "if r[8] is not None])\n"
                        "count('specialcolumns', cur.rowIdColumns(t).fetchall())\n"
                        "if p != '-':\n"
                        "    count('procedures', [r for r in cur.procedures().fetchall() "
                        "if r[2].upper().startswith(p)])\n"
                        "    count('procedurecolumns', cur.procedureColumns(procedure=p).fetchall())\n"
                        "print('done')\n"
                        "c.close()\n",
                        table + " " + (lower ? "k" : "K") + " " +
                            (a_->procedures ? (lower ? "road_name" : "ROAD_NAME") : "-"));
  std::vector<const char*> lines = {"tables some",      "tables-all some",  "columns some",
                                    "columns-all-tables some", "primarykeys some",
                                    "statistics some", "specialcolumns some"};
  if (a_->procedures) {
    lines.push_back("procedures some");
    // oracle_agent lists procedure columns only through the site's catalog views
    // (ODBC_CATALOGS), which the ROAD database does not have: an empty result of the shape.
    const bool views = std::string(a_->name) != "oracle_agent";
    lines.push_back(views ? "procedurecolumns some" : "procedurecolumns none");
  }
  EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
  for (const char* line : lines) {
    EXPECT_NE(o.output.find(std::string(line) + "\n"), std::string::npos)
        << line << "\n" << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadTableTypesTest, ::testing::ValuesIn(EveryRoadAgent()),
                         AgentName);

// SQLTables' lists of catalogs ('%', '', ''), owners ('', '%', '') and table types ('', '',
// '', '%') reach the data source as the application asked for them, and answer through the
// tiers as its own driver answers directly (the row's data source "road"): from Perl's DBI
// (DBD::ODBC's wide calls, which name the catalog only where the driver says the data
// source has catalogs) and from C with empty texts of SQL_NTS and of length 0.
constexpr char kTableListsScript[] = R"PL(
use strict;
use DBI;
my ($dsn, $user, $password) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:$dsn", $user, $password, {RaiseError => 1, PrintError => 0});
for my $args (['%', '', ''], ['', '%', ''], ['', '', '', '%']) {
  my $rows = $dbh->table_info(@$args)->fetchall_arrayref;
  my @cells = map { '[' . join(',', map { defined $_ ? uc $_ : 'NULL' } @$_[0 .. 3]) . ']' } @$rows;
  print 'perl ', join('|', @$args), ' ', scalar(@$rows), ' ', join(' ', @cells), "\n";
}
$dbh->disconnect;
print "done\n";
)PL";

class RoadTableListsTest : public RoadSystemTest {
 protected:
  std::string UserPart() const { return std::string(";UID=") + a_->user + ";PWD=" + a_->password; }
  // The lines of out that begin with prefix, in order.
  static std::string LinesOf(const std::string& out, const std::string& prefix) {
    std::string lines;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end == std::string::npos ? end : end - at + 1);
      if (line.rfind(prefix, 0) == 0) lines += line;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }
};

TEST_P(RoadTableListsTest, TheListsAnswerThroughTheTiersAsDirectly) {
  bt::WriteFile(dir_ + "/lists.pl", kTableListsScript);
  std::string answers[2][2];
  for (int direct = 0; direct < 2; ++direct) {
    const std::string dsn = direct ? "road" : "vroad";
    const Outcome perl = Run(std::string(apptest::kPerl) + " " + dir_ + "/lists.pl " + dsn + " " +
                             a_->user + " " + a_->password);
    EXPECT_EQ(perl.status, 0) << perl.output;
    EXPECT_NE(perl.output.find("done\n"), std::string::npos) << perl.output;
    answers[direct][0] = LinesOf(perl.output, "perl ");
    const Outcome c = Run(std::string(VTR_ROAD_APP) + " tables 'DSN=" + dsn + UserPart() + "'");
    EXPECT_EQ(c.status, 0) << c.output;
    answers[direct][1] = LinesOf(c.output, "tables ");
  }
  for (int how = 0; how < 2; ++how) {
    EXPECT_EQ(answers[0][how], answers[1][how]) << (how ? "from C" : "from Perl");
    EXPECT_FALSE(answers[0][how].empty());
  }
  if (a_->postgres) {  // the data source's own lists, not a list of tables
    EXPECT_NE(answers[0][0].find("perl %|| 1 [ROAD,NULL,NULL,NULL]\n"), std::string::npos)
        << answers[0][0];
    EXPECT_NE(answers[0][0].find("perl |%| 1 [NULL,PUBLIC,NULL,NULL]\n"), std::string::npos)
        << answers[0][0];
    EXPECT_NE(answers[0][0].find("[NULL,NULL,NULL,VIEW]"), std::string::npos) << answers[0][0];
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadTableListsTest,
                         ::testing::Values(&kOdbcAgent, &kPostgresAgent), AgentName);

}  // namespace
}  // namespace roadtest
}  // namespace vtr
