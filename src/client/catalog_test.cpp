// catalog_test.cpp - the catalog calls on the fake driver: every function's arguments as
// the server receives them (null and empty texts included), the quoting of table-type
// lists, the length rules, results fetched as usual, and the failure paths.
#include "client/catalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/exec.h"
#include "client/exec_testkit.h"
#include "client/fetch.h"
#include "client/trace.h"

namespace vtr {
namespace {

// Adds to the statement fixture a way to read back what the fake driver received in a given slot.
class CatalogTest : public StmtFixture {
 protected:
  // Later matches overwrite earlier ones, so the most recent call wins. A slot that was not called
  // gives a value-initialized record, not an error.
  static FakeCall LastCall(DriverSlot slot) {
    FakeCall found{};
    for (const FakeCall& c : fake_Calls())
      if (c.slot == slot) found = c;
    return found;
  }
};

// The order of the steps shows in the cases: blanks go first, so " %" still counts as a leading
// percent, and a leading percent drops the rest of the list. A pair of quotes around an item goes
// next, then the blanks inside it, then any quote left within, as in the DROP TABLE case. A lone
// comma separates two empty items, giving two empty literals.
TEST(QuoteNameList, Table) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"TABLE,VIEW", "'TABLE','VIEW'"},
      {"%,VIEW", "%"},
      {"%", "%"},
      {"", ""},
      {"TABLE", "'TABLE'"},
      {"'TABLE','VIEW'", "'TABLE','VIEW'"},              // the input's own quotes are dropped
      {"SYSTEM TABLE, VIEW", "'SYSTEM TABLE','VIEW'"},  // blanks around an item dropped
      {" VIEW , TABLE ", "'VIEW','TABLE'"},
      {"'VIEW', 'TABLE'", "'VIEW','TABLE'"},
      {" ' VIEW ' ,'TABLE'", "'VIEW','TABLE'"},
      {" %", "%"},
      {"A');DROP TABLE x;--", "'A);DROP TABLE x;--'"},
      {",", "'',''"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteNameList(c.in), c.out) << c.in;
}

// The fake records the texts joined by '|' (leading empty texts leave no mark); an absent
// text arrives as none ("(null)"), apart from an empty one.
TEST_F(CatalogTest, EveryFunctionPassesItsArguments) {
  // One statement serves all cases. Each leaves it active with an open result, and the next
  // handler has to close that before its own state check passes.
  Stmt* stmt = Ready();
  using Call = std::function<int16_t(Stmt*)>;
  struct Case {
    const char* what;
    Call call;
    DriverSlot slot;
    std::string text;
    // The numbers of the call packed into one value; 0 for calls that carry only texts.
    int64_t value;
  } const cases[] = {
      {"tables",
       [](Stmt* s) { return TablesHandler(s, "q", SQL_NTS, "o", 1, "t%", SQL_NTS, "TABLE", 5); },
       DriverSlot::DDTables, "q|o|t%|'TABLE'", 0},
      {"tables null",
       [](Stmt* s) {
         // The third text is empty, not absent, so nothing stands between its bars. The absent
         // type list passes through the quoting as an empty text and still arrives as none,
         // because absence is kept in a flag of its own.
         return TablesHandler(s, nullptr, 0, nullptr, SQL_NTS, "", 0, nullptr, SQL_NTS);
       },
       DriverSlot::DDTables, "(null)|(null)||(null)", 0},
      {"columns",
       [](Stmt* s) {
         // Length 2 cuts "own" to "ow", which shows that the length counts and not the terminator.
         return ColumnsHandler(s, "q", SQL_NTS, "own", 2, "t", SQL_NTS, "c%", SQL_NTS);
       },
       DriverSlot::DDColumns, "q|ow|t|c%", 0},
      {"columns null",
       [](Stmt* s) {
         return ColumnsHandler(s, nullptr, SQL_NTS, nullptr, SQL_NTS, "t", SQL_NTS, nullptr,
                               SQL_NTS);
       },
       DriverSlot::DDColumns, "(null)|(null)|t|(null)", 0},
      {"column privileges",
       [](Stmt* s) {
         return ColumnPrivilegesHandler(s, "", 0, "o", SQL_NTS, "t", SQL_NTS, "c", SQL_NTS);
       },
       DriverSlot::DDColumnPrivileges, "o|t|c", 0},
      {"table privileges",
       [](Stmt* s) { return TablePrivilegesHandler(s, "q", SQL_NTS, nullptr, 0, "t", SQL_NTS); },
       DriverSlot::DDTablePrivileges, "q|(null)|t", 0},
      {"primary keys",
       [](Stmt* s) { return PrimaryKeysHandler(s, nullptr, SQL_NTS, "o", SQL_NTS, "emp", 3); },
       DriverSlot::DDPrimaryKeys, "(null)|o|emp", 0},
      {"foreign keys",
       [](Stmt* s) {
         // The absent text sits in the middle, at the foreign key's qualifier, so a shift between
         // the two tables would show.
         return ForeignKeysHandler(s, "pq", SQL_NTS, "po", SQL_NTS, "pt", SQL_NTS, nullptr, SQL_NTS,
                                   "fo", SQL_NTS, "ft", 2);
       },
       DriverSlot::DDForeignKeys, "pq|po|pt|(null)|fo|ft", 0},
      {"procedures",
       [](Stmt* s) { return ProceduresHandler(s, "q", SQL_NTS, "o", SQL_NTS, "p%", SQL_NTS); },
       DriverSlot::DDProcedures, "q|o|p%", 0},
      {"procedure columns",
       [](Stmt* s) {
         return ProcedureColumnsHandler(s, "q", SQL_NTS, "o", SQL_NTS, "p", SQL_NTS, nullptr,
                                        SQL_NTS);
       },
       DriverSlot::DDProcedureColumns, "q|o|p|(null)", 0},
      {"special columns",
       [](Stmt* s) {
         // The column type comes before the texts in the call but travels after them in the
         // record. Expected value: type 1 in the bits from 32 up, scope 2 from 16 up, nullable 1
         // below, together 0x100020001. The type is widened to 64 bits first because a shift by 32
         // would overflow an int.
         return SpecialColumnsHandler(s, SQL_BEST_ROWID, "q", SQL_NTS, "o", SQL_NTS, "t", SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
       },
       DriverSlot::DDSpecialColumns, "q|o|t",
       (int64_t{SQL_BEST_ROWID} << 32) | (SQL_SCOPE_SESSION << 16) | SQL_NULLABLE},
      {"statistics",
       [](Stmt* s) {
         return StatisticsHandler(s, nullptr, SQL_NTS, "o", SQL_NTS, "t", SQL_NTS, SQL_INDEX_UNIQUE,
                                  SQL_QUICK);
       },
       DriverSlot::DDStatistics, "(null)|o|t", (SQL_INDEX_UNIQUE << 16) | SQL_QUICK},
      {"type info", [](Stmt* s) { return GetTypeInfoHandler(s, SQL_VARCHAR); },
       DriverSlot::DDTypeInfo, "", SQL_VARCHAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fatal, since the checks after it read the record this call should have made.
    ASSERT_EQ(c.call(Begin(stmt)), kRcSuccess) << LastState(stmt);
    // Found by slot, so calls recorded for other slots do not matter.
    FakeCall call = LastCall(c.slot);
    EXPECT_EQ(call.handle, stmt->cursor);
    EXPECT_EQ(call.text, c.text);
    EXPECT_EQ(call.value, c.value);
    // A successful catalog call leaves the statement as an execute does, ready to fetch.
    EXPECT_EQ(stmt->state, kStmtActive);
    EXPECT_TRUE(stmt->flags & ST_RESULT_OPEN);
  }
}

// The trace line of each catalog call: its texts as copied (before SQLTables quotes its
// type list), its numbers where the line names them; three calls write none.
TEST_F(CatalogTest, EveryCallTracesItsArgumentsOrNothing) {
  Stmt* stmt = Ready();
  struct Case {
    const char* what;
    std::function<int16_t(Stmt*)> call;
    // The formats end in one newline and the trace shows two, so the second is added when the
    // message is written. A newline inside an argument appears as a backslash and n, which keeps
    // the message on one line.
    const char* trace;
  } const cases[] = {
      {"tables",
       [](Stmt* s) { return TablesHandler(s, "q", SQL_NTS, nullptr, 0, "t%", -9, " VIEW", 5); },
       "Qualifier='q' Owner='' Name='t%' Type=' VIEW'\n\n"},
      {"columns",
       [](Stmt* s) { return ColumnsHandler(s, "q", 1, "o", SQL_NTS, "t", SQL_NTS, "c\n", 2); },
       "Qualifier='q' Owner='o' Name='t' Column='c\\n'\n\n"},
      {"column privileges",
       [](Stmt* s) {
         // An absent text is traced as an empty one; only the driver record tells the two apart.
         return ColumnPrivilegesHandler(s, nullptr, 0, "o", SQL_NTS, "t", SQL_NTS, "c", SQL_NTS);
       },
       "Qualifier='' Owner='o' Name='t' Column='c'\n\n"},
      {"table privileges",
       [](Stmt* s) { return TablePrivilegesHandler(s, "q", SQL_NTS, "o", SQL_NTS, "t", 1); },
       "Qualifier='q' Owner='o' Name='t'\n\n"},
      {"primary keys",
       [](Stmt* s) { return PrimaryKeysHandler(s, "q", SQL_NTS, "own", 2, "t", SQL_NTS); },
       "Qualifier='q' Owner='ow' Name='t'\n\n"},
      {"special columns",
       [](Stmt* s) {
         // The three numbers are handed to the trace as well, but this call's format names none of
         // them, so they do not appear.
         return SpecialColumnsHandler(s, SQL_ROWVER, "q", SQL_NTS, "o", SQL_NTS, "t", SQL_NTS,
                                      SQL_SCOPE_TRANSACTION, SQL_NO_NULLS);
       },
       "Qualifier='q' Owner='o' Name='t'\n\n"},
      {"statistics",
       [](Stmt* s) {
         // Both constants are 1, hence Unique=1 Accuracy=1.
         return StatisticsHandler(s, "q", SQL_NTS, "o", SQL_NTS, "t", SQL_NTS, SQL_INDEX_ALL,
                                  SQL_ENSURE);
       },
       "Qualifier='q' Owner='o' Name='t' Unique=1 Accuracy=1\n\n"},
      {"procedures",
       [](Stmt* s) { return ProceduresHandler(s, "q", SQL_NTS, "o", SQL_NTS, "p", SQL_NTS); }, ""},
      {"procedure columns",
       [](Stmt* s) {
         return ProcedureColumnsHandler(s, "q", SQL_NTS, "o", SQL_NTS, "p", SQL_NTS, "c", SQL_NTS);
       },
       ""},
      {"foreign keys",
       [](Stmt* s) {
         // The form of this call has a null format, so the trace step is skipped altogether.
         return ForeignKeysHandler(s, "a", SQL_NTS, "b", SQL_NTS, "c", SQL_NTS, "d", SQL_NTS, "e",
                                   SQL_NTS, "f", SQL_NTS);
       },
       ""},
      {"type info", [](Stmt* s) { return GetTypeInfoHandler(s, SQL_ALL_TYPES); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs before the stream is attached, so the captured text holds only what the handler itself
    // writes.
    Begin(stmt);
    char* text = nullptr;
    size_t size = 0;
    // The buffer and its size are valid only after a flush or close, so the text is read after
    // fclose, and the buffer must then be freed here.
    FILE* stream = ::open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    cli_TraceAttach(stream);
    const int16_t rc = c.call(stmt);
    cli_TraceAttach(nullptr);
    std::fclose(stream);
    const std::string written(text, size);
    std::free(text);
    // Checked after the cleanup, so a failing case still detaches the trace and frees its buffer.
    EXPECT_EQ(rc, kRcSuccess) << LastState(stmt);
    EXPECT_EQ(written, c.trace);
  }
}

// An absent argument reaches the driver as none and an empty one as an empty text: the data
// source reads them apart ("all" and "nothing" for a pattern).
std::vector<std::string> g_seen;
// Texts are quoted and none is not, so an argument spelled "null" could not be mistaken for an
// absent one.
std::string Seen(const char* t) {
  return t ? "'" + std::string(t) + "'" : "null";
}
// Stands in for the fake's own slot, whose joined text hides leading empty texts. The strings are
// copied during the call because the record points into locals of the handler's call path, gone
// once it returns.
ErrorCode SeeTables(CursorHandle, CatalogArgs4* a) {
  g_seen = {Seen(a->qualifier), Seen(a->owner), Seen(a->name), Seen(a->pattern)};
  return ERR_SUCCESS;
}
ErrorCode SeeColumns(CursorHandle, CatalogArgs4* a) {
  g_seen = {Seen(a->qualifier), Seen(a->owner), Seen(a->name), Seen(a->pattern)};
  return ERR_SUCCESS;
}
// Primary key table first, then foreign key table, the order in which the handler takes its texts.
ErrorCode SeeForeignKeys(CursorHandle, CatalogArgs6* a) {
  g_seen = {Seen(a->pkQualifier), Seen(a->pkOwner), Seen(a->pkTable),
            Seen(a->fkQualifier), Seen(a->fkOwner), Seen(a->fkTable)};
  return ERR_SUCCESS;
}
// Records the three texts only; the numbers are covered by the argument and trace tests.
ErrorCode SeeStatistics(CursorHandle, StatisticsArgs* a) {
  g_seen = {Seen(a->qualifier), Seen(a->owner), Seen(a->table)};
  return ERR_SUCCESS;
}

TEST_F(CatalogTest, AbsentAndEmptyArgumentsStayApart) {
  // The handlers read the slot from the driver's table at each call, so replacing entries is
  // enough to redirect them.
  TestOps().DDTables = &SeeTables;
  TestOps().DDColumns = &SeeColumns;
  TestOps().DDForeignKeys = &SeeForeignKeys;
  TestOps().DDStatistics = &SeeStatistics;
  Stmt* stmt = Ready();
  using Seen = std::vector<std::string>;
  // An empty text arrives the same whether its length is 0 or SQL_NTS; a null pointer arrives as
  // none under either length.
  ASSERT_EQ(TablesHandler(Begin(stmt), nullptr, 0, "", 0, "", SQL_NTS, nullptr, SQL_NTS),
            kRcSuccess);
  EXPECT_EQ(g_seen, (Seen{"null", "''", "''", "null"}));
  // An empty type list stays an empty text: quoting it adds no pair of quotes.
  ASSERT_EQ(TablesHandler(Begin(stmt), "", SQL_NTS, nullptr, 0, "t", 1, "", 0), kRcSuccess);
  EXPECT_EQ(g_seen, (Seen{"''", "null", "'t'", "''"}));
  ASSERT_EQ(ColumnsHandler(Begin(stmt), nullptr, SQL_NTS, nullptr, SQL_NTS, "", 0, "", SQL_NTS),
            kRcSuccess);
  EXPECT_EQ(g_seen, (Seen{"null", "null", "''", "''"}));
  // Absent, empty and filled texts are mixed in both halves, so each of the six positions keeps
  // its own state.
  ASSERT_EQ(ForeignKeysHandler(Begin(stmt), "", 0, nullptr, 0, "p", 1, nullptr, 0, "", 0, "f", 1),
            kRcSuccess);
  EXPECT_EQ(g_seen, (Seen{"''", "null", "'p'", "null", "''", "'f'"}));
  ASSERT_EQ(StatisticsHandler(Begin(stmt), nullptr, 0, "", 0, "t", 1, SQL_INDEX_ALL, SQL_QUICK),
            kRcSuccess);
  EXPECT_EQ(g_seen, (Seen{"null", "''", "'t'"}));
}

TEST_F(CatalogTest, NegativeLengths) {
  // In the first call -7, -1 and -99 are all replaced by SQL_NTS before the copy, so the full
  // texts arrive.
  Stmt* stmt = Ready();
  // SQLTables reads any negative length as zero-terminated.
  ASSERT_EQ(TablesHandler(stmt, "q", -7, "o", SQL_NTS, "emp", -1, "VIEW", -99), kRcSuccess);
  EXPECT_EQ(LastCall(DriverSlot::DDTables).text, "q|o|emp|'VIEW'");
  // Every other catalog call refuses them.
  EXPECT_EQ(ColumnsHandler(Begin(stmt), "q", -7, "o", SQL_NTS, "t", SQL_NTS, "c", SQL_NTS),
            kRcError);
  EXPECT_EQ(LastState(stmt), "S1009");
  // One bad length among good ones is enough: copying stops at the owner, and the call fails as a
  // whole.
  EXPECT_EQ(PrimaryKeysHandler(Begin(stmt), "q", SQL_NTS, "o", -2, "t", SQL_NTS), kRcError);
  EXPECT_EQ(LastState(stmt), "S1009");
  // Lengths are checked before the driver slot is called, so a refused call never reaches the
  // server.
  EXPECT_EQ(fake_CallCount(DriverSlot::DDColumns), 0u);
  EXPECT_EQ(fake_CallCount(DriverSlot::DDPrimaryKeys), 0u);
}

TEST_F(CatalogTest, ACatalogResultIsFetchedAsUsual) {
  // One text column of 30 bytes and two rows, returned when the tables slot is called.
  fake_ScriptResult("DRV_DDTables", {{fake_Column("TABLE_NAME", CT_CSTRING, 30, SQL_VARCHAR)},
                                     {{"EMP"}, {"DEPT"}}});
  Stmt* stmt = Ready();
  // Leaves a result open and a prepared text behind; the catalog call has to replace the first and
  // forget the second.
  ASSERT_EQ(ExecDirectHandler(stmt, "SELECT 1", SQL_NTS), kRcSuccess);  // closed first
  ASSERT_EQ(TablesHandler(Begin(stmt), nullptr, 0, nullptr, 0, "%", SQL_NTS, nullptr, 0),
            kRcSuccess);
  // The column's 30 bytes and a terminator.
  char name[31];
  SQLLEN ind = 0;
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  ASSERT_EQ(GetDataHandler(Begin(stmt), 1, SQL_C_CHAR, name, sizeof name, &ind), kRcSuccess);
  EXPECT_STREQ(name, "EMP");
  ASSERT_EQ(FetchHandler(Begin(stmt)), kRcSuccess);
  ASSERT_EQ(GetDataHandler(Begin(stmt), 1, SQL_C_CHAR, name, sizeof name, &ind), kRcSuccess);
  EXPECT_STREQ(name, "DEPT");
  // Both scripted rows are used up, so the third fetch reports the end.
  EXPECT_EQ(FetchHandler(Begin(stmt)), kRcNoData);
  // The prepared text is gone on the server: a bare execute is refused.
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  // The catalog call cleared the prepared flag when it began, so execute finds nothing to run and
  // answers a sequence error.
  EXPECT_EQ(LastState(stmt), "S1010");
}

TEST_F(CatalogTest, AFailingCatalogCallKeepsTheServerMessage) {
  Stmt* stmt = Ready();
  // State, text and native code are scripted together, and all three must come back through the
  // diagnostics.
  fake_ScriptAnswer(DriverSlot::DDColumns, ERR_S0002, "no such table", 942);
  EXPECT_EQ(ColumnsHandler(stmt, nullptr, 0, nullptr, 0, "nope", SQL_NTS, nullptr, 0), kRcError);
  auto d = Diags(stmt);
  ASSERT_EQ(d.size(), 1u);  // the server's message stands for the failure alone
  EXPECT_EQ(d[0].state, "S0002");
  // The server's text follows the bracketed prefix unchanged.
  EXPECT_EQ(d[0].text, "[Vantorel][ODBC][Fake Server]no such table");
  EXPECT_EQ(d[0].native, 942);
  // Only a successful call makes the statement active, so after a failure it can be used again
  // without a close.
  EXPECT_EQ(stmt->state, kStateAllocated);
}

}  // namespace
}  // namespace vtr
