// Tests of the SQLite reference driver's catalog operations: every template keeps its
// arguments inside literals; results on a known schema; and hostile arguments in every
// position of every catalog slot, which must neither change the SQL's structure nor the
// database, nor crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/sqlite_ref/sqlite_ref_internal.h"
#include "driver/sqlite_ref/sqlite_ref_testing.h"
#include "driver/template.h"

namespace vtr {
namespace {

// The SQL with the contents of its '...' literals removed: what an argument may never change.
std::string Skeleton(const std::string& sql) {
  std::string out;
  // Both quotes of a literal are kept and only its contents dropped, so a literal that is added,
  // removed or ended early still shows. For example, name = 'a''b' AND v = 1 becomes name = '' AND
  // v = 1.
  bool inLiteral = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (!inLiteral) {
      out.push_back(c);
      if (c == '\'') inLiteral = true;
    } else if (c == '\'') {
      // The bound check comes before the look ahead, so a quote that is the last character counts
      // as a closing one.
      if (i + 1 < sql.size() && sql[i + 1] == '\'') {
        ++i;  // a doubled quote stays inside
      } else {
        out.push_back(c);
        inLiteral = false;
      }
    }
  }
  return out;
}

TEST(SqliteCatalogTemplates, EveryArgumentStandsInsideALiteralOrIsPrebuilt) {
  for (int i = 0; i < kSqrCatalogCount; ++i) {
    // The cast relies on the enumerators running from 0 to kSqrCatalogCount - 1 without gaps.
    auto which = static_cast<SqrCatalog>(i);
    std::string_view tpl = sqr_CatalogTemplate(which);
    // Stops here on an empty template, which would leave the quote check below nothing to examine.
    ASSERT_FALSE(tpl.empty()) << "template " << i << " does not build";
    size_t where = 0;
    // The prebuilt arguments are SQL already, such as a type list, so they are named to the check
    // as exceptions to the quoting rule. On failure, where tells the position in the template.
    EXPECT_TRUE(TPL_CheckArgsQuoted(tpl, sqr_CatalogPrebuiltArgs(which), &where))
        << "template " << i << " at " << where;
    EXPECT_FALSE(sqr_CatalogShape(which).empty());
  }
}

TEST(SqliteCatalogTemplates, ArgumentsWithAZeroByteOrEscapeBytesAreRefusedOrInert) {
  std::string_view tpl = sqr_CatalogTemplate(SqrCatalog::Columns);
  // The explicit length 13 keeps the zero byte and the text after it. Built from the bare literal,
  // the string would end at the zero byte and the argument would be just "t".
  std::vector<TplArg> args = {TplArg::Null(), TplArg::Null(),
                              TplArg::Of(std::string("t\0' OR 1=1 --", 13)), TplArg::Null()};
  // Filled beforehand so that the emptiness check below proves that a refused expansion clears the
  // output and leaves no stale or partial SQL.
  std::string out = "untouched";
  EXPECT_EQ(TPL_ExpandToString(tpl, args, &out), ERR_S1009);
  EXPECT_TRUE(out.empty());
  // 0xFF bytes in an argument are data, not template escapes.
  args[2] = TplArg::Of(std::string("\xFF\x01\x01'x", 5));
  ASSERT_EQ(TPL_ExpandToString(tpl, args, &out), ERR_SUCCESS);
  std::vector<TplArg> plain = {TplArg::Null(), TplArg::Null(), TplArg::Of("A"), TplArg::Null()};
  std::string reference;
  ASSERT_EQ(TPL_ExpandToString(tpl, plain, &reference), ERR_SUCCESS);
  // The argument's quote must come out doubled. Left single, it would close the literal after the
  // three escape bytes, and the x behind it would show in the skeleton, unlike in the one made
  // from "A".
  EXPECT_EQ(Skeleton(out), Skeleton(reference));
}

TEST(SqliteCatalogTemplates, TypeListsAreRebuiltFromQuotedItems) {
  // Here any is the expected return value, true when the list yields at least one item, and sql is
  // the expected text.
  struct Case {
    const char* list;
    bool any;
    const char* sql;
  } cases[] = {
      {"TABLE", true, "'TABLE'"},   {"'table', 'VIEW'", true, "'TABLE','VIEW'"},
      {" , ,", false, ""},          {"TABLE') OR 1=1 --", true, "'TABLE'') OR 1=1 --'"},
      {"'a''b'", true, "'A''''B'"}, {nullptr, false, ""},
  };
  // Each item loses its outer quotes, is put in upper case, has its inner quotes doubled and is
  // quoted again; blank items vanish. So 'a''b' is read as a''b, whose two quotes become four,
  // giving 'A''''B'. The pair is not first reduced to one quote.
  for (const Case& k : cases) {
    std::string sql;
    // The null list is replaced in the message because streaming a null char pointer is not
    // allowed.
    EXPECT_EQ(sqr_TypeListSql(k.list, &sql), k.any) << (k.list ? k.list : "(null)");
    EXPECT_EQ(sql, k.sql);
  }
}

// GoogleTest builds a new fixture for each test, so SetUp creates the whole schema again every
// time. Its names, keys and indexes are chosen to tell the catalog's rules apart, and the tests
// expect them exactly; a table added here changes the lists they compare.
class SqliteCatalog : public SqliteDriverTest {
 protected:
  void SetUp() override {
    SqliteDriverTest::SetUp();
    MustRun("CREATE TABLE parent (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL)");
    // The two-column key tests key order and sequence numbers, and the reference to parent gives
    // the foreign key test its single row.
    MustRun(
        "CREATE TABLE child (cid INTEGER, pid INTEGER REFERENCES parent (id) ON DELETE "
        "CASCADE, note TEXT, PRIMARY KEY (cid, pid))");
    // Has no primary key, so the special columns call must fall back to rowid.
    MustRun("CREATE TABLE x (v INTEGER)");
    // Both LIKE wildcards occur in these names. As a pattern, a%b matches a_b as well as "a%b", so
    // only a working escape can single out the second column.
    MustRun("CREATE TABLE \"odd_name\" (a_b INTEGER, \"a%b\" TEXT)");
    MustRun("CREATE UNIQUE INDEX parent_name ON parent (name)");
    MustRun("CREATE INDEX child_note ON child (note)");
    MustRun("CREATE VIEW v_parent AS SELECT id FROM parent");
    // A known value lets the fingerprint notice an update as well as an insert or delete.
    MustRun("INSERT INTO x VALUES (42)");
  }

  // Tables and their row count of x: what the hostile calls must leave as they were.
  std::string Fingerprint() {
    // The inner ORDER BY gives the names a steady order, so two fingerprints differ only when the
    // schema does.
    SqrRows rows = Query(
        "SELECT group_concat(type || ':' || name, ',') FROM (SELECT type, name "
        "FROM sqlite_master ORDER BY name)");
    SqrRows x = Query("SELECT count(*), sum(v) FROM x");
    if (rows.empty() || x.empty()) return "(failed)";
    // On the untouched schema the text ends in "|1|42". The sum is NULL when x has no rows, hence
    // the fallback to an empty text.
    return rows[0][0].value_or("") + "|" + x[0][0].value_or("") + "|" + x[0][1].value_or("");
  }

  // The column index is not checked, so each row must have more than column cells. NULL becomes
  // "(null)", which keeps it distinct from an empty text.
  std::vector<std::string> Column(const SqrRows& rows, size_t column) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row[column].value_or("(null)"));
    return out;
  }
};

TEST_F(SqliteCatalog, TablesByPatternTypeListAndEnumerations) {
  // A null pointer leaves that argument unrestricted. EXPECT is used because GoogleTest's ASSERT
  // macros need a function returning void, and this lambda returns rows.
  auto tables = [&](const char* q, const char* o, const char* n, const char* t) {
    CatalogArgs4 a{const_cast<char*>(q), const_cast<char*>(o), const_cast<char*>(n),
                   const_cast<char*>(t)};
    EXPECT_EQ(ops_->DDTables(cursor_, &a), ERR_SUCCESS) << Messages(cursor_);
    return FetchAll();
  };
  SqrRows all = tables(nullptr, nullptr, nullptr, nullptr);
  // Rows are ordered by type before name: v_parent comes after x because VIEW sorts after TABLE.
  EXPECT_EQ(Column(all, 2),
            (std::vector<std::string>{"child", "odd_name", "parent", "x", "v_parent"}));
  EXPECT_EQ(Column(all, 3), (std::vector<std::string>{"TABLE", "TABLE", "TABLE", "TABLE", "VIEW"}));
  EXPECT_EQ(all[0][0], SqrCell("main"));
  EXPECT_EQ(all[0][1], std::nullopt);
  // The pattern also fits parent, which the type list then removes.
  EXPECT_EQ(Column(tables(nullptr, nullptr, "%a%", "'VIEW'"), 2),
            (std::vector<std::string>{"v_parent"}));
  // A plain name is matched without regard to case.
  EXPECT_EQ(Column(tables(nullptr, nullptr, "PARENT", nullptr), 2),
            (std::vector<std::string>{"parent"}));
  // odd\_name is no pattern: compared with = after the escape goes.
  EXPECT_EQ(Column(tables(nullptr, nullptr, "odd\\_name", nullptr), 2),
            (std::vector<std::string>{"odd_name"}));
  // Unescaped, each underscore stands for one character, so this one is a real pattern.
  EXPECT_EQ(Column(tables(nullptr, nullptr, "odd_nam_", nullptr), 2),
            (std::vector<std::string>{"odd_name"}));
  EXPECT_TRUE(tables("other", nullptr, nullptr, nullptr).empty());
  EXPECT_TRUE(tables(nullptr, "scott", nullptr, nullptr).empty());
  // The owner column is NULL, yet the owner "%" must not filter the row out, while "scott" above
  // does.
  EXPECT_EQ(tables("MAIN", "%", "x", nullptr).size(), 1u);
  // Enumerations of qualifiers, owners and table types.
  EXPECT_EQ(Column(tables("%", "", "", nullptr), 0), (std::vector<std::string>{"main"}));
  // SQLite tables have no owners, so this enumeration succeeds with no rows.
  EXPECT_TRUE(tables("", "%", "", nullptr).empty());
  EXPECT_EQ(Column(tables("", "", "", "%"), 3),
            (std::vector<std::string>{"SYSTEM TABLE", "TABLE", "VIEW"}));
}

TEST_F(SqliteCatalog, ColumnsKeysIndexesAndSpecialColumns) {
  CatalogArgs4 cols{nullptr, nullptr, const_cast<char*>("parent"), nullptr};
  ASSERT_EQ(ops_->DDColumns(cursor_, &cols), ERR_SUCCESS) << Messages(cursor_);
  uint16_t count = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(cursor_, &count, &d), ERR_SUCCESS);
  // Must hold before d[4] is read, so it is an ASSERT.
  ASSERT_EQ(count, 12);
  EXPECT_STREQ(d[4].name, "DATA_TYPE");
  EXPECT_EQ(d[4].storageType, CT_SMALLINT);
  // The descriptor array belongs to the caller after DescribeColumns and is released with its
  // count.
  RS_FreeColDescs(d, count);
  SqrRows rows = FetchAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<SqrCell>{"main", std::nullopt, "parent", "id", "4", "INTEGER",
                                           "10", "4", "0", "10", "1", std::nullopt}));
  // VARCHAR(20) is split into the bare type name and the length 20. NOT NULL gives "0" in the cell
  // before the last, where id, declared without it, has "1".
  EXPECT_EQ(rows[1],
            (std::vector<SqrCell>{"main", std::nullopt, "parent", "name", "12", "VARCHAR", "20",
                                  "20", std::nullopt, std::nullopt, "0", std::nullopt}));
  // The table argument is a pattern while the column argument is the escaped literal name a%b.
  // Were the escape ignored, a_b would be returned too.
  CatalogArgs4 pattern{nullptr, nullptr, const_cast<char*>("odd%"), const_cast<char*>("a\\%b")};
  ASSERT_EQ(ops_->DDColumns(cursor_, &pattern), ERR_SUCCESS);
  EXPECT_EQ(Column(FetchAll(), 3), (std::vector<std::string>{"a%b"}));

  CatalogArgs3 pk{nullptr, nullptr, const_cast<char*>("child")};
  ASSERT_EQ(ops_->DDPrimaryKeys(cursor_, &pk), ERR_SUCCESS);
  rows = FetchAll();
  EXPECT_EQ(Column(rows, 3), (std::vector<std::string>{"cid", "pid"}));
  EXPECT_EQ(Column(rows, 4), (std::vector<std::string>{"1", "2"}));

  // Only the referenced table is given, so the call lists the keys of other tables that point at
  // parent.
  CatalogArgs6 fk{nullptr, nullptr, const_cast<char*>("parent"), nullptr, nullptr, nullptr};
  ASSERT_EQ(ops_->DDForeignKeys(cursor_, &fk), ERR_SUCCESS) << Messages(cursor_);
  rows = FetchAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], SqrCell("id"));
  EXPECT_EQ(rows[0][6], SqrCell("child"));
  EXPECT_EQ(rows[0][7], SqrCell("pid"));
  EXPECT_EQ(rows[0][10], SqrCell("0"));  // ON DELETE CASCADE
  EXPECT_EQ(rows[0][9], SqrCell("3"));   // no action

  StatisticsArgs st{nullptr, nullptr, const_cast<char*>("parent"), 1, 0};
  ASSERT_EQ(ops_->DDStatistics(cursor_, &st), ERR_SUCCESS) << Messages(cursor_);
  rows = FetchAll();
  ASSERT_EQ(rows.size(), 2u);  // the table's row and the unique index's column
  EXPECT_EQ(rows[0][6], SqrCell("0"));
  EXPECT_EQ(rows[1][5], SqrCell("parent_name"));
  EXPECT_EQ(rows[1][3], SqrCell("0"));
  // Differs from the call above in its fourth value, 0 in place of 1, which restricts the answer
  // to unique indexes; child_note is not one.
  StatisticsArgs uniqueOnly{nullptr, nullptr, const_cast<char*>("child"), 0, 0};
  ASSERT_EQ(ops_->DDStatistics(cursor_, &uniqueOnly), ERR_SUCCESS);
  for (const auto& row : FetchAll()) EXPECT_NE(row[5], SqrCell("child_note"));

  SpecialColumnsArgs sc{nullptr, nullptr, const_cast<char*>("x"), 1, 0, 1};
  ASSERT_EQ(ops_->DDSpecialColumns(cursor_, &sc), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(Column(FetchAll(), 1), (std::vector<std::string>{"rowid"}));
  // The same record is reused: child has a primary key, so its columns replace rowid.
  sc.table = const_cast<char*>("child");
  ASSERT_EQ(ops_->DDSpecialColumns(cursor_, &sc), ERR_SUCCESS);
  EXPECT_EQ(Column(FetchAll(), 1), (std::vector<std::string>{"cid", "pid"}));

  CatalogArgs3 tp{nullptr, nullptr, const_cast<char*>("x")};
  ASSERT_EQ(ops_->DDTablePrivileges(cursor_, &tp), ERR_SUCCESS);
  // One row for each of four privileges on the single table. The column call below also gives
  // four, since "n%" fits only name.
  EXPECT_EQ(FetchAll().size(), 4u);
  CatalogArgs4 cp{nullptr, nullptr, const_cast<char*>("parent"), const_cast<char*>("n%")};
  ASSERT_EQ(ops_->DDColumnPrivileges(cursor_, &cp), ERR_SUCCESS);
  EXPECT_EQ(FetchAll().size(), 4u);
  CatalogArgs3 pr{nullptr, nullptr, nullptr};
  ASSERT_EQ(ops_->DDProcedures(cursor_, &pr), ERR_SUCCESS);
  // Having no procedures is an empty result, not an error.
  EXPECT_TRUE(FetchAll().empty());
  CatalogArgs4 pc{nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(ops_->DDProcedureColumns(cursor_, &pc), ERR_SUCCESS);
  EXPECT_TRUE(FetchAll().empty());

  // Null argument records and bad handles.
  EXPECT_EQ(ops_->DDTables(cursor_, nullptr), ERR_S1009);
  // The arguments are the valid ones used earlier, so the error can come only from passing a
  // connection where a cursor is expected.
  EXPECT_EQ(ops_->DDColumns(conn_, &cols), ERR_S1009);
}

// One catalog call with its arguments as texts; the slot's own numbers fixed.
struct CatalogSlot {
  const char* name;
  int argCount;
  // The vector must hold at least argCount pointers, because the lambdas index it without a check.
  // A null pointer means the argument is not given.
  std::function<ErrorCode(const DriverOps*, CursorHandle, std::vector<char*>&)> call;
};

// Each lambda builds its argument record on the stack, so the record lives only for the duration
// of the call. A new catalog operation needs an entry here to be covered by the hostile argument
// test.
std::vector<CatalogSlot> Slots() {
  return {
      {"DDTables", 4,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs4 x{a[0], a[1], a[2], a[3]};
         return o->DDTables(c, &x);
       }},
      {"DDColumns", 4,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs4 x{a[0], a[1], a[2], a[3]};
         return o->DDColumns(c, &x);
       }},
      {"DDColumnPrivileges", 4,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs4 x{a[0], a[1], a[2], a[3]};
         return o->DDColumnPrivileges(c, &x);
       }},
      {"DDProcedureColumns", 4,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs4 x{a[0], a[1], a[2], a[3]};
         return o->DDProcedureColumns(c, &x);
       }},
      {"DDPrimaryKeys", 3,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs3 x{a[0], a[1], a[2]};
         return o->DDPrimaryKeys(c, &x);
       }},
      {"DDProcedures", 3,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs3 x{a[0], a[1], a[2]};
         return o->DDProcedures(c, &x);
       }},
      {"DDTablePrivileges", 3,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs3 x{a[0], a[1], a[2]};
         return o->DDTablePrivileges(c, &x);
       }},
      {"DDForeignKeys", 6,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         CatalogArgs6 x{a[0], a[1], a[2], a[3], a[4], a[5]};
         return o->DDForeignKeys(c, &x);
       }},
      {"DDSpecialColumns", 3,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         SpecialColumnsArgs x{a[0], a[1], a[2], 1, 0, 1};
         return o->DDSpecialColumns(c, &x);
       }},
      {"DDStatistics", 3,
       [](const DriverOps* o, CursorHandle c, std::vector<char*>& a) {
         StatisticsArgs x{a[0], a[1], a[2], 1, 0};
         return o->DDStatistics(c, &x);
       }},
  };
}

TEST_F(SqliteCatalog, HostileArgumentsChangeNeitherTheSqlNorTheDatabase) {
  const std::vector<std::string> hostile = {
      "'",
      "''",
      "%",
      "_",
      "\\",
      "\\'",
      "x\\",
      "a'b",
      "'; DROP TABLE x; --",
      "x'; DROP TABLE x; --",
      "x' OR '1'='1",
      "%' OR 1=1 --",
      "\\_x",
      "\"",
      "x\" OR 1=1 --",
      "/*",
      "*/ DROP TABLE x /*",
      "{fn UCASE('x')}",
      "?",
      ":name",
      std::string("abc\0' OR 1=1", 12),  // a C string ends at the zero byte
      "\xFF\x01\x01",                    // template escape bytes as data
      "\xFF\x05\x01') OR 1=1 --",
      "\xC3\xA9t\xC3\xA9",
      std::string(100000, 'a'),
      std::string(60000, '%'),  // beyond SQLite's LIKE pattern limit
      std::string(40000, '\''),
      std::string(30000, '_') + "'",
  };
  // Taken before the first catalog call; every later fingerprint is compared with this one.
  const std::string before = Fingerprint();
  ASSERT_NE(before, "(failed)");
  // The skeletons a benign argument gives (a plain name, a pattern, "%" which alone may ask
  // for an enumeration, nothing).
  for (const CatalogSlot& slot : Slots()) {
    // One position is varied at a time while the others stay null, so a failure points to a single
    // argument.
    for (int position = 0; position < slot.argCount; ++position) {
      // Several skeletons are legitimate because the form of the argument selects the condition: a
      // plain name is compared with =, a pattern with LIKE, and a missing argument gives no
      // condition.
      std::vector<std::string> benignSkeletons;
      for (const char* benign : {"x", "x%", "%", ""}) {
        std::vector<std::string> texts(static_cast<size_t>(slot.argCount));
        texts[static_cast<size_t>(position)] = benign;
        std::vector<char*> args;
        // The pointers lead into the strings in texts, which must therefore outlive the call and
        // not be resized. An empty text is passed as null, so the benign "" stands for an argument
        // not given.
        for (auto& t : texts) args.push_back(t.empty() ? nullptr : t.data());
        ASSERT_EQ(slot.call(ops_, cursor_, args), ERR_SUCCESS)
            << slot.name << " " << position << ": " << Messages(cursor_);
        // Skeleton takes a std::string, which must not be built from a null pointer.
        ASSERT_NE(sqr_StatementText(cursor_), nullptr);
        benignSkeletons.push_back(Skeleton(sqr_StatementText(cursor_)));
        FetchAll();
      }
      for (const std::string& h : hostile) {
        // Cut to 40 characters because some arguments run to tens of thousands.
        SCOPED_TRACE(std::string(slot.name) + " argument " + std::to_string(position + 1) + " = " +
                     h.substr(0, 40));
        std::vector<std::string> texts(static_cast<size_t>(slot.argCount), std::string());
        texts[static_cast<size_t>(position)] = h;
        std::vector<char*> args;
        for (auto& t : texts) args.push_back(t.empty() ? nullptr : t.data());
        ErrorCode rc = slot.call(ops_, cursor_, args);
        const char* sql = sqr_StatementText(cursor_);
        // The text may be null when a call is refused before it has a statement; the error branch
        // below then checks the message.
        if (sql != nullptr) {
          std::string skeleton = Skeleton(sql);
          bool known = false;
          // Matching any one benign form is enough. If the quote in x'; DROP TABLE x; -- were not
          // doubled, DROP TABLE would stand outside the literal and no benign skeleton would
          // match.
          for (const auto& s : benignSkeletons) known = known || s == skeleton;
          EXPECT_TRUE(known) << "the argument changed the statement: " << skeleton.substr(0, 300);
        }
        if (rc == ERR_SUCCESS) {
          ErrorCode fetched = 1;
          SqrRows rows = FetchAll(cursor_, 50, &fetched);
          // A failure while fetching (a pattern too complex for the database) is a clean
          // error with its message.
          if (fetched != ERR_SUCCESS) {
            EXPECT_NE(Messages(cursor_).find("[SQLite Server]"), std::string::npos);
          }
          // Nothing but the patterns "%" and "_..." can match the existing names.
          if (h != "%" && h.find_first_not_of('%') != std::string::npos && h != "_" &&
              position == 2 && std::string(slot.name) == "DDTables") {
            // The exclusions are the arguments that rightly match: a run of only % fits every
            // name, and "_" fits x. By contrast, \_x means the literal name _x, which no table
            // has.
            EXPECT_TRUE(rows.empty()) << rows.size();
          }
        } else {
          // A refused call must also explain itself, with a message that carries an SQLSTATE.
          EXPECT_NE(Messages(cursor_).find("[SQLSTATE:"), std::string::npos) << rc;
        }
        // Checked after every single argument and fatal, so the trace names the argument that did
        // the damage and no later call runs on a changed database.
        ASSERT_EQ(Fingerprint(), before);
      }
    }
  }
}

}  // namespace
}  // namespace vtr
