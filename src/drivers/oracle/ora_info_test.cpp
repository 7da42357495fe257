// ora_info_test.cpp - what the Oracle driver tells about itself and how it takes settings:
// every information item in both forms, the texts that depend on the connection, the
// statement options and their substitutes, the type-information rows, and Oracle errors
// with their SQLSTATEs and message texts.
#include <map>

#include "driver/fake/claims.h"
#include "drivers/oracle/ora_testing.h"
#include "oci/ora_errors.h"

namespace vtr {
namespace {

using namespace oratest;

// One expected answer. The member that is not in use matters too: a text item must give 0 when
// asked for as a number, and a number item the empty text.
struct Item {
  uint16_t item;
  const char* text;  // null: a number item
  int32_t number;
};

// The fixed answers (connection-dependent items are checked on their own).
const Item kItems[] = {
    {0, nullptr, 16},      {1, nullptr, 16},       {2, " ", 0},
    {6, "oracle_agent.EXE", 0}, {7, "1.02.0804", 0}, {8, nullptr, 191},
    {9, nullptr, 1},       {10, "02.50.0000", 0},  {11, "N", 0},
    {12, nullptr, 1},      {13, "Oracle 7", 0},    {14, "\\", 0},
    {15, nullptr, 2},      {17, "ORACLE ", 0},     {18, "07.00.0101", 0},
    {19, "Y", 0},          {20, "Y", 0},           {21, "Y", 0},
    {22, nullptr, 1},      {23, nullptr, 2},       {24, nullptr, 2},
    {26, nullptr, 16},     {27, "Y", 0},           {30, nullptr, 32},
    {31, nullptr, 32},     {32, nullptr, 32},      {33, nullptr, 32},
    {34, nullptr, 32},     {35, nullptr, 32},      {36, "N", 0},
    {37, "Y", 0},          {38, "Y", 0},           {39, "Owner", 0},
    {40, "Stored Procedure", 0}, {41, "@", 0},     {43, nullptr, 11},
    {44, nullptr, 3},      {45, "Table", 0},       {46, nullptr, 1},
    {48, nullptr, 1},      {49, nullptr, 16646113}, {50, nullptr, 425983},
    {51, nullptr, 5},      {52, nullptr, 106495},  {53, nullptr, 25599},
    {56, nullptr, 254975}, {57, nullptr, 769},     {58, nullptr, 25599},
    {59, nullptr, 25599},  {60, nullptr, 25599},   {61, nullptr, 25599},
    {62, nullptr, 25599},  {63, nullptr, 25599},   {64, nullptr, 25599},
    {65, nullptr, 25599},  {66, nullptr, 257},     {67, nullptr, 257},
    {68, nullptr, 25599},  {70, nullptr, 254975},  {72, nullptr, 16},
    {73, "N", 0},          {74, nullptr, 2},       {75, nullptr, 1},
    {77, "02.50", 0},      {79, nullptr, 31},      {81, nullptr, 15},
    {82, nullptr, 74},     {86, nullptr, 1},       {87, "Y", 0},
    {88, nullptr, 2},      {90, "N", 0},           {91, nullptr, 31},
    {94, "$#", 0},         {95, nullptr, 31},      {96, nullptr, 3},
    {98, nullptr, 16},     {102, nullptr, 2000},   {103, "N", 0},
    {107, nullptr, 30},    {111, "N", 0},          {113, "Y", 0},
    {114, nullptr, 2},     {65003, nullptr, 59},
};
// Items that depend on the connection or are long: checked by their own tests.
constexpr uint16_t kOwnTests[] = {16, 25, 28, 29, 47, 89, 93};

// Adds short forms of GetInfo and SetOption to the shared driver fixture. They go through the ops_
// table as a caller of the driver would, so that level, class and kind of the id are exercised
// along with the answer.
class OraInfo : public OraDriver {
 protected:
  // The text form: the code, and the text written.
  ErrorCode Text(Handle h, uint16_t item, std::string* out, uint16_t length = 4096) {
    // The filler is neither zero nor an expected character. If the driver reports more bytes than
    // it wrote, the rest shows up in the compared text instead of passing for a terminator.
    std::vector<char> buffer(length + 1, '\x7f');
    uint16_t n = 0;
    ErrorCode rc = ops_->GetInfo(h, INFO_OdbcText(item), buffer.data(), length, &n);
    // The reported count is held to the length offered, so a count that is too large can't make
    // the test read past its buffer.
    out->assign(buffer.data(), std::min<size_t>(n, length));
    return rc;
  }
  // Reads a number into a zeroed buffer with room to spare. On success the driver must report
  // exactly four bytes; after a failure *out is still set, from whatever the buffer holds, so
  // callers should look at the code first.
  ErrorCode Number(Handle h, InfoId id, int32_t* out) {
    char buffer[8] = {};
    uint16_t n = 0;
    ErrorCode rc = ops_->GetInfo(h, id, buffer, sizeof buffer, &n);
    if (rc == ERR_SUCCESS) {
      EXPECT_EQ(n, 4) << std::hex << id;
    }
    *out = INFO_GetInt(buffer);
    return rc;
  }
  // The address of the parameter is enough, since it has to stay valid only during the call.
  ErrorCode Set(Handle h, InfoId id, int32_t value) { return ops_->SetOption(h, id, &value); }
  // For questions that must succeed. A failure is recorded against the test, but the value is
  // still returned and the test goes on.
  int32_t Get(Handle h, InfoId id) {
    int32_t v = -12345;
    EXPECT_EQ(Number(h, id, &v), ERR_SUCCESS) << std::hex << id;
    return v;
  }
};

// Walks through the whole range of item numbers and not just the table, so that numbers without an
// entry are also proved to answer the empty text and 0.
TEST_F(OraInfo, EveryItemInBothForms) {
  ConnHandle a = Scott();
  std::map<uint16_t, const Item*> table;
  for (const Item& i : kItems) table[i.item] = &i;
  // The last turn, 115, is replaced by 65003, the one known item outside the range. The items
  // checked are thus 0 to 114 and 65003, less those in kOwnTests.
  for (uint32_t item = 0; item <= 115; ++item) {
    uint16_t id = item == 115 ? 65003 : static_cast<uint16_t>(item);
    if (std::find(std::begin(kOwnTests), std::end(kOwnTests), id) != std::end(kOwnTests)) continue;
    const Item* want = table.count(id) != 0 ? table[id] : nullptr;
    std::string text;
    int32_t number = -1;
    ASSERT_EQ(Text(a, id, &text), ERR_SUCCESS) << id;
    ASSERT_EQ(Number(a, INFO_OdbcInt(id), &number), ERR_SUCCESS) << id;
    // Each item is asked for in both forms, and at most one of them has content. Item 13 must give
    // "Oracle 7" and 0, item 8 the empty text and 191, and item 3, which has no entry, the empty
    // text and 0.
    EXPECT_EQ(text, want != nullptr && want->text != nullptr ? want->text : "") << id;
    EXPECT_EQ(number, want != nullptr && want->text == nullptr ? want->number : 0) << id;
  }
  std::string text;
  int32_t number = 0;
  // 200 is past the known range, so both forms are refused, unlike a gap below 115.
  EXPECT_EQ(Text(a, 200, &text), ERR_IM001);
  EXPECT_EQ(Number(a, INFO_OdbcInt(200), &number), ERR_IM001);
  EXPECT_EQ(Number(a, INFO_OdbcInt(6), &number), ERR_SUCCESS);
  EXPECT_EQ(number, 0);
  // Other levels and handles of the wrong kind.
  EXPECT_EQ(Number(env_, 0x12040000u, &number), ERR_IM001);
  // Item 0 is a good question, but it belongs to a connection; with the environment's handle the
  // lookup fails before the item is seen.
  EXPECT_EQ(Number(env_, INFO_OdbcInt(0), &number), ERR_S1009);
  EXPECT_EQ(Number(a + 7, INFO_OdbcInt(0), &number), ERR_S1009);
  EXPECT_EQ(Number(a, 0x42030000u, &number), ERR_IM001);
  EXPECT_EQ(Get(a, INFO_ATTR_DRIVER), 0x2A39FF);
  EXPECT_EQ(Get(a, INFO_ATTR_BIND_REQUIRED), 0);
  // An attribute that the driver doesn't list is refused, not answered with 0. The line above
  // shows the difference: there 0 is a real answer.
  EXPECT_EQ(Number(a, INFO_ATTR_OUTPUT_ON_DEMAND, &number), ERR_IM001);
  ops_->Disconnect(a);
}

// Holds the functions the driver claims against its own escape table: a claimed name that is
// missing there would be offered to a program and then refused when used.
TEST_F(OraInfo, ClaimedFunctionEscapesTranslateAndOthersAreRefusedByName) {
  ConnHandle conn = Scott();
  std::vector<std::string> claimed = DrvTestClaimedFunctions(ops_, conn);
  // Without this check an empty list would let the loop below pass without testing anything.
  EXPECT_FALSE(claimed.empty());
  for (const std::string& name : claimed) {
    EXPECT_NE(ESC_Lookup(kOraScalarFunctions.data(), kOraScalarFunctions.size(), name.c_str()),
              nullptr)
        << name;
  }
  CursorHandle c = 0;
  ASSERT_EQ(ops_->Cursor(conn, &c), ERR_SUCCESS);
  // The refusal comes from Prepare, so the statement is never executed, and the message has to
  // name the function that was not found.
  EXPECT_EQ(ops_->Prepare(c, "SELECT {fn nosuchfn(1)} FROM DUAL"), ERR_37000);
  EXPECT_NE(Messages(c).find("Unknown escape function nosuchfn"), std::string::npos)
      << Messages(c);
  ops_->FreeCursor(c);
  ops_->Disconnect(conn);
}

TEST_F(OraInfo, KeywordListComesWholeAndACutAnswersS1004) {
  ConnHandle a = Scott();
  std::string text;
  ASSERT_EQ(Text(a, 89, &text), ERR_SUCCESS);
  // A lower bound, so that words may be added; the checks on the first words, the last words and
  // the entry with a blank show that no end was lost and that the pieces were joined correctly.
  EXPECT_GT(text.size(), 1300u);
  EXPECT_EQ(text.rfind("ACCESS,ADMIN,", 0), 0u);
  // 11 is the length of "WHILE,WRITE": two words of five letters and the comma.
  EXPECT_EQ(text.substr(text.size() - 11), "WHILE,WRITE");
  EXPECT_NE(text.find(",RAW MLSLABEL,"), std::string::npos);
  std::string cut;
  EXPECT_EQ(Text(a, 89, &cut, 100), ERR_S1004);
  // Of the 100 bytes offered one goes to the terminator, which leaves 99 characters of the list.
  EXPECT_EQ(cut, text.substr(0, 99));
  // The returned code and the posted state differ here: the call answers ERR_S1004, while the
  // message carries 01004, the ODBC state for cut data.
  EXPECT_NE(Messages(a).find("SQLSTATE:01004"), std::string::npos) << Messages(a);
  ops_->Disconnect(a);
}

// Both connections are open at the same time. A name kept for the whole driver would make the
// first one answer T2 after the second has connected.
TEST_F(OraInfo, DatabaseNameIsTheConnectionsOwn) {
  ConnHandle one = Scott();
  ConnHandle two = 0;
  // A failed connect leaves no connection to ask, so its messages are read from the environment.
  ASSERT_EQ(Connect("SCOTT", "TIGER", "T2", &two), ERR_SUCCESS) << Messages(env_);
  std::string text;
  ASSERT_EQ(Text(one, 16, &text), ERR_SUCCESS);
  EXPECT_EQ(text, "T1");
  ASSERT_EQ(Text(two, 16, &text), ERR_SUCCESS);
  EXPECT_EQ(text, "T2");
  ops_->Disconnect(two);
  ops_->Disconnect(one);
}

TEST_F(OraInfo, QuotedIdentifiersAndReadOnlyShowInTheirItems) {
  struct Case {
    const char* quoted;  // VTR_ORA_QUOTED_IDENTIFIERS, null unset
    int32_t readOnly;
    const char* item25;
    int32_t item28;
    const char* item29;
    int32_t item93;
  };
  // Quoting and read-only vary independently: row two has quoting alone, row four read-only alone.
  // An item that followed the wrong setting would fail in one of them. "true" counts like "Y", and
  // "N" gives the same answers as an unset variable.
  const Case cases[] = {
      {nullptr, 0, "N", 4, " ", 4},
      {"Y", 0, "N", 1, "\"", 3},
      {"true", 1, "Y", 1, "\"", 3},
      {"N", 1, "Y", 4, " ", 4},
  };
  for (const Case& k : cases) {
    if (k.quoted != nullptr)
      ::setenv("VTR_ORA_QUOTED_IDENTIFIERS", k.quoted, 1);
    else
      ::unsetenv("VTR_ORA_QUOTED_IDENTIFIERS");
    // The variable is in place before the connection is made, and each case connects anew, so no
    // answer rests on a connection from the case before.
    ConnHandle a = Scott(k.readOnly);
    std::string text;
    ASSERT_EQ(Text(a, 25, &text), ERR_SUCCESS);
    EXPECT_EQ(text, k.item25) << (k.quoted ? k.quoted : "unset");
    EXPECT_EQ(Get(a, INFO_OdbcInt(28)), k.item28);
    ASSERT_EQ(Text(a, 29, &text), ERR_SUCCESS);
    EXPECT_EQ(text, k.item29);
    EXPECT_EQ(Get(a, INFO_OdbcInt(93)), k.item93);
    ASSERT_EQ(Text(a, 47, &text), ERR_SUCCESS);
    EXPECT_EQ(text, "SCOTT");
    // A new connection starts with the access mode it was opened with; the option and item 25
    // agree until the option is set.
    EXPECT_EQ(Get(a, INFO_OPT_ACCESS_MODE), k.readOnly);
    ops_->Disconnect(a);
  }
  ::unsetenv("VTR_ORA_QUOTED_IDENTIFIERS");
}

// Oracle turns unquoted names into upper case, so a table called lower can be reached only with
// its quotes kept. The table is created with the setting off and read with it on: the quotes have
// to reach the server both ways.
TEST_F(OraInfo, QuotedIdentifiersReachLowerCaseTables) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  ASSERT_EQ(Run(c, "CREATE TABLE \"lower\" (\"n\" NUMBER(5))"), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(Run(c, "INSERT INTO \"lower\" VALUES (7)"), ERR_SUCCESS) << Messages(c);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
  ::setenv("VTR_ORA_QUOTED_IDENTIFIERS", "Y", 1);
  // The second connection is opened after the variable was set. The table outlives the first one,
  // because it is stored in the database.
  a = Scott();
  c = Cursor(a);
  ASSERT_EQ(Run(c, "SELECT \"n\" FROM \"lower\""), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(FetchAll(c, 5), (std::vector<std::vector<std::string>>{{"7"}}));
  // Removes the table, so that a later run can create it again.
  ASSERT_EQ(Run(c, "DROP TABLE \"lower\""), ERR_SUCCESS) << Messages(c);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
  ::unsetenv("VTR_ORA_QUOTED_IDENTIFIERS");
}

TEST_F(OraInfo, StatementOptionsAndTheirSubstitutes) {
  // Gives the agent a row ceiling of 20, on which the INFO_STMT_MAX_ROWS cases below depend.
  ora_Settings().maxRows = 20;
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  struct Case {
    InfoId id;
    int32_t value;
    ErrorCode answer;
    int32_t stored;
  };
  // The cases run in order on one cursor, and each option is read back straight after it was set.
  // A value the driver can't give is replaced by the nearest it has and answered with ERR_01S02: a
  // rowset of 150 becomes 100, while exactly 100 passes without a warning.
  const Case cases[] = {
      {INFO_STMT_CONCURRENCY, 2, ERR_SUCCESS, 2},   // bit 2 is in 11
      {INFO_STMT_CONCURRENCY, 3, ERR_01S02, 4},     // row versions become values
      {INFO_STMT_CONCURRENCY, 1, ERR_SUCCESS, 1},
      {INFO_STMT_CURSOR_TYPE, 1, ERR_SUCCESS, 1},
      {INFO_STMT_CURSOR_TYPE, 2, ERR_01S02, 1},     // dynamic becomes keyset driven
      {INFO_STMT_CURSOR_TYPE, 0, ERR_SUCCESS, 0},
      {INFO_STMT_ROWSET_SIZE, 150, ERR_01S02, 100},
      {INFO_STMT_ROWSET_SIZE, 100, ERR_SUCCESS, 100},
      {INFO_STMT_KEYSET_SIZE, 5, ERR_01S02, 0},
      {INFO_STMT_KEYSET_SIZE, 0, ERR_SUCCESS, 0},
      {INFO_STMT_MAX_ROWS, 10, ERR_SUCCESS, 10},
      {INFO_STMT_MAX_ROWS, 50, ERR_01S02, 20},      // the agent's ceiling is the effective one
      {INFO_STMT_MAX_ROWS, 0, ERR_01S02, 20},
      {INFO_STMT_NOSCAN, 5, ERR_SUCCESS, 1},
      {INFO_STMT_MAX_LENGTH, 300, ERR_SUCCESS, 300},
      {INFO_STMT_SIMULATE_CURSOR, 2, ERR_SUCCESS, 2},
      {INFO_STMT_RETRIEVE_DATA, 0, ERR_SUCCESS, 0},
      {INFO_STMT_USE_BOOKMARKS, 1, ERR_SUCCESS, 1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Set(c, k.id, k.value), k.answer) << std::hex << k.id << " " << std::dec << k.value;
    // stored is what a program reads back, which for the row limit is the limit in effect: 50 was
    // asked for, 20 is read.
    EXPECT_EQ(Get(c, k.id), k.stored) << std::hex << k.id << " " << std::dec << k.value;
  }
  EXPECT_NE(Messages(c).find("01S02"), std::string::npos);
  // The rowset size marks the cursor layer's state.
  CursorPrefix* p = CPX_Lookup(&ora_State().cursors, c);
  ASSERT_NE(p, nullptr);
  // Both marks are first put into the opposite of the expected state, so the checks after Set
  // can't pass on values left over from the cases above.
  p->scroll.state2 |= SC_STATE2_KEY_RESELECT;
  p->scroll.state &= static_cast<uint16_t>(~SC_STATE_ROWSET_CHANGED);
  EXPECT_EQ(Set(c, INFO_STMT_ROWSET_SIZE, 7), ERR_SUCCESS);
  EXPECT_NE(p->scroll.state & SC_STATE_ROWSET_CHANGED, 0);
  EXPECT_EQ(p->scroll.state2 & SC_STATE2_KEY_RESELECT, 0);
  EXPECT_EQ(Get(c, INFO_STMT_GET_BOOKMARK), 0);
  EXPECT_EQ(Get(c, INFO_STMT_ROW_NUMBER), 0);
  // Three refusals: an unknown statement id and an environment setting are answered with ERR_S1C00
  // because the handle itself is good; a statement option on the environment's handle gives
  // ERR_S1009 because no cursor is found.
  EXPECT_EQ(Set(c, 0x32030020u, 1), ERR_S1C00);
  EXPECT_EQ(Set(env_, 0x12030001u, 1), ERR_S1C00);
  EXPECT_EQ(Set(env_, INFO_STMT_MAX_ROWS, 1), ERR_S1009);
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

// Failures are forced on the call that switches autocommit on, starting from off. Had the flag
// been changed before the call, it would read 1 after the failure instead of 0.
TEST_F(OraInfo, AutocommitFailureIsAnsweredAndChangesNothing) {
  ConnHandle a = Scott();
  EXPECT_EQ(Get(a, INFO_OPT_AUTOCOMMIT), 1);
  EXPECT_EQ(Set(a, INFO_OPT_AUTOCOMMIT, 0), ERR_SUCCESS);
  EXPECT_EQ(Get(a, INFO_OPT_AUTOCOMMIT), 0);
  sim::Faults::Arm({"ocon", 1, sim::FaultAction::Fail, 3113});
  // 3113 has no mapped code of its own, so the fallback for this call is returned; the real number
  // still reaches the message.
  EXPECT_EQ(Set(a, INFO_OPT_AUTOCOMMIT, 1), ERR_S1000);
  EXPECT_EQ(Get(a, INFO_OPT_AUTOCOMMIT), 0);
  EXPECT_NE(Messages(a).find("ORA-03113"), std::string::npos);
  // 1476 does have a mapped code, which takes precedence over the fallback.
  sim::Faults::Arm({"ocon", 1, sim::FaultAction::Fail, 1476});
  EXPECT_EQ(Set(a, INFO_OPT_AUTOCOMMIT, 1), ERR_22012);
  // The armed failure was spent on the call before, so the same request now reaches the server and
  // goes through.
  EXPECT_EQ(Set(a, INFO_OPT_AUTOCOMMIT, 1), ERR_SUCCESS);
  EXPECT_EQ(Get(a, INFO_OPT_AUTOCOMMIT), 1);
  EXPECT_EQ(Set(a, INFO_OPT_ACCESS_MODE, 1), ERR_SUCCESS);
  EXPECT_EQ(Get(a, INFO_OPT_ACCESS_MODE), 1);
  EXPECT_EQ(Set(a, INFO_CURRENT_QUALIFIER, 1), ERR_S1C00);
  ops_->Disconnect(a);
}

TEST_F(OraInfo, TypeInformationRows) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  // The type asked for and the rows expected, in order. For 0 that is the order of kAllTypes, not
  // of the row table. -3 is answered with the row that says -2, although the full list shows RAW
  // as -3, and the types 4 and 9 succeed with no rows.
  struct Case {
    int16_t type;
    std::vector<std::string> rows;  // TYPE_NAME and DATA_TYPE
  };
  const Case cases[] = {
      {0, {"CHAR 1", "VARCHAR2 12", "NUMBER 3", "FLOAT 6", "RAW -3", "DATE 11",
           "LONG VARCHAR -1", "LONG RAW -4"}},
      {4, {}},
      {-2, {"RAW -2"}},
      {-3, {"RAW -2"}},
      {-1, {"LONG -1"}},
      {2, {"NUMBER 3"}},
      {8, {"REAL 8"}},
      {12, {"VARCHAR2 12"}},
      {9, {}},
  };
  for (const Case& k : cases) {
    // One cursor serves all the cases, so this also shows that a new question can follow a result
    // that was read to its end.
    ASSERT_EQ(ops_->DDTypeInfo(c, k.type), ERR_SUCCESS) << k.type;
    std::vector<std::string> got;
    for (const auto& row : FetchAll(c, 3)) got.push_back(row[0] + " " + row[1]);
    EXPECT_EQ(got, k.rows) << k.type;
  }
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

TEST_F(OraInfo, OracleErrorsMapToTheirStatesAndTexts) {
  // The returned code is coarser than the posted state. A refused logon, 1017, returns ERR_37000
  // like many other errors, and only the message tells it apart as 28000. A number unknown to the
  // driver, 12345, gets the state S1000.
  struct Case {
    int32_t number;
    ErrorCode answer;
    const char* state;
  };
  const Case cases[] = {
      {903, ERR_S0002, "S0002"}, {942, ERR_S0002, "S0002"}, {904, ERR_S0022, "S0022"},
      {955, ERR_S0001, "S0001"}, {1430, ERR_S0021, "S0021"}, {1476, ERR_22012, "22012"},
      {1017, ERR_37000, "28000"}, {2291, ERR_37000, "23000"}, {1722, ERR_37000, "22005"},
      {1438, ERR_37000, "22003"}, {1401, ERR_37000, "22001"}, {1861, ERR_37000, "22008"},
      {60, ERR_37000, "40001"},   {3113, ERR_37000, "08S01"}, {936, ERR_37000, "37000"},
      {12345, ERR_37000, "S1000"},
  };
  // Number 0 means no error and gives success even when a fallback is passed.
  EXPECT_EQ(ora_MapError(0, ERR_37000), ERR_SUCCESS);
  EXPECT_EQ(ora_ErrorState(12345), ERR_S1000);
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  for (const Case& k : cases) {
    // The condition 1 = 0 matches no row, so the data stays as it is even if the statement were
    // carried out. It is prepared anew for each number, and the failure is armed afterwards to hit
    // the execution.
    ASSERT_EQ(ops_->Prepare(c, "UPDATE DEPT SET DNAME = DNAME WHERE 1 = 0"), ERR_SUCCESS);
    sim::Faults::Arm({"oexec", 1, sim::FaultAction::Fail, k.number});
    EXPECT_EQ(ops_->Execute(c), k.answer) << k.number;
    std::string m = Messages(c);
    char head[32];
    // Oracle pads its numbers to five digits: 60 has to appear as "ORA-00060: ".
    std::snprintf(head, sizeof head, "ORA-%05d: ", k.number);
    EXPECT_NE(m.find(std::string("[Oracle Server]") + head), std::string::npos) << m;
    EXPECT_NE(m.find(std::string("SQLSTATE:") + k.state), std::string::npos) << m;
    EXPECT_EQ(m.find("\n\n"), std::string::npos) << "the line end stays out: " << m;
  }
  // The interface's text as it comes: a long one is cut to the record, an empty one stays
  // empty, and only the line end goes.
  struct TextCase {
    // text is what the simulated interface is told to return, kept is what must end up in the
    // record. The long case keeps one character less than the limit, which leaves room for the
    // terminator.
    std::string text;
    std::string kept;
  };
  const TextCase texts[] = {
      {std::string(300, 'x'), std::string(ERR_TextLimit() - 1, 'x')},
      {"", ""},
      {"ORA-02291: ends with a dot.", "ORA-02291: ends with a dot."},
      {"two\n", "two\n"},  // the interface adds its own line end
  };
  for (const TextCase& t : texts) {
    sim::ora::SetMessageText(2291, t.text);
    // A list of its own for each text, emptied at the end of the turn, so the record looked at is
    // the one just made and none is left behind.
    ErrorList list{};
    ErrorRecord* r = ERR_Append(&list, ora_NewError(&ora_LookupConn(a)->lda, 2291));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->text), t.kept);
    EXPECT_EQ(r->nativeCode, 2291);
    ERR_Clear(&list);
  }
  // Takes the replaced text for 2291 back, so that later tests see the simulator's usual messages.
  sim::ora::ClearMessageTexts();
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

TEST_F(OraInfo, DivisionByZeroFailsAsTheDatabaseDoes) {
  ConnHandle a = Scott();
  CursorHandle c = Cursor(a);
  EXPECT_EQ(Run(c, "SELECT 1/0 FROM DUAL"), ERR_22012) << Messages(c);
  EXPECT_NE(Messages(c).find("ORA-01476"), std::string::npos);
  // The divisor is 0 only once a row's values are put in, so this covers division during the
  // reading of a table, where the line above used constants.
  EXPECT_EQ(Run(c, "SELECT SAL / (EMPNO - EMPNO) FROM EMP"), ERR_22012);
  // Three divisions that must not fail: 7/2 keeps its fraction and gives 3.5, the two minus signs
  // in -(6)/-3 cancel out to 2, and dividing by NULL gives NULL instead of an error.
  ASSERT_EQ(Run(c, "SELECT 7/2, -(6)/-3, 1/NULL FROM DUAL"), ERR_SUCCESS) << Messages(c);
  auto rows = FetchAll(c, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "3.5");
  EXPECT_EQ(rows[0][1], "2");
  EXPECT_EQ(rows[0][2], "<null>");
  ops_->FreeCursor(c);
  ops_->Disconnect(a);
}

}  // namespace
}  // namespace vtr
