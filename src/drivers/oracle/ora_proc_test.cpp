// ora_proc_test.cpp - procedure and function calls through the Oracle driver on the
// stand-in: the parameter descriptions from the dictionary package, outputs collected as the
// pending row set, results with and without a marker, input-output values over several rows
// (NUMBER and DATE), LONG inputs, and the calls the driver refuses (composite, overloaded,
// gaps, too many arguments, markers in expressions or beyond the arguments, read-only).
#include "driver/fake/drv_testing.h"
#include "drivers/oracle/ora_testing.h"
#include "engine/root.h"
#include "oci/ora_admin.h"

namespace vtr {
namespace {

using namespace oratest;

// Procedures the loader language cannot state: made once, straight into the side tables.
void AddOddProcedures() {
  // SetUp calls this before each test, but the initializer of a static local runs once per
  // process, so the procedures are added on the first call only. The lambda returns true even when
  // an add failed, so a failure is reported once and not retried.
  static bool done = [] {
    using sim::ora::ArgRow;
    using sim::ora::ProcDef;
    sim::Root root(FixtureRoot());
    auto add = [&](const char* name, std::vector<ArgRow> args) {
      ProcDef p;
      p.owner = "SCOTT";
      p.name = name;
      p.kind = "PROCEDURE";
      p.args = std::move(args);
      sim::Error err;
      EXPECT_TRUE(sim::ora::AddProcedure(root, "T1", p, err)) << err.message;
    };
    ArgRow a{0, 1, 0, "A", 2, 0, 0, 22, 5, 0, 10};
    ArgRow b{0, 2, 0, "B", 2, 0, 0, 22, 5, 0, 10};
    // Each odd row is a copy of a plain one with a single field changed, so each procedure gives
    // the driver one reason to refuse it: a nonzero level, a nonzero overload number, or positions
    // 1 and 3 with no 2. CallsTheDriverRefuses expects a different message for each.
    ArgRow composite = b;
    composite.level = 1;
    ArgRow overload = a;
    overload.overload = 1;
    ArgRow gap = b;
    gap.position = 3;
    add("COMPOSITE", {a, composite});
    add("OVERLOADED", {overload});
    add("GAPPED", {a, gap});
    return true;
  }();
  (void)done;
}

// Gives each test its own connection and cursor. The base SetUp runs first and the base TearDown
// last, with the cursor freed before its connection in between.
class OraProc : public OraDriver {
 protected:
  void SetUp() override {
    OraDriver::SetUp();
    AddOddProcedures();
    conn_ = Scott();
    c_ = Cursor(conn_);
  }
  void TearDown() override {
    ops_->FreeCursor(c_);
    ops_->Disconnect(conn_);
    OraDriver::TearDown();
  }
  // Renders each parameter as name, SQL type, precision and storage type. "*I 3 15 19" is an input
  // of SQL type 3, precision 15, storage type 19; "*O" marks an output and "*B" a value that goes
  // both ways. The caller owns the descriptor array, so it is freed here once the strings are
  // built.
  std::vector<std::string> Descriptions() {
    uint16_t n = 0;
    ColumnDescriptor* d = nullptr;
    EXPECT_EQ(ops_->DescribeParams(c_, &n, &d), ERR_SUCCESS);
    std::vector<std::string> out;
    for (uint16_t i = 0; i < n; ++i) {
      out.push_back(std::string(d[i].name) + " " + std::to_string(d[i].sqlType) + " " +
                    std::to_string(d[i].precision) + " " + std::to_string(d[i].storageType));
    }
    RS_FreeColDescs(d, n);
    return out;
  }
  // The pending outputs as texts, or a marker when there is none.
  std::vector<std::vector<std::string>> Outputs() {
    // The texts are copied out before the row set is freed. When nothing is pending the fetch
    // still succeeds and the result is an empty list, which the tests compare with Rows{}.
    RowSet rs{};
    EXPECT_EQ(ops_->Fetch(c_, 0, &rs), ERR_SUCCESS) << Messages(c_);
    std::vector<std::vector<std::string>> rows;
    DrvTestAppendRows(rs, &rows, CellText);
    RS_Free(&rs);
    return rows;
  }
  // Fills one column from row 0 down, so the row set needs at least as many rows as there are
  // values. A failed ASSERT leaves only this helper; the calling test goes on.
  void SetInts(RowSet* rs, uint16_t col, std::vector<int32_t> values) {
    for (uint16_t r = 0; r < values.size(); ++r) ASSERT_EQ(RS_SetInt(rs, r, col, values[r]), ERR_SUCCESS);
  }
  ConnHandle conn_ = 0;
  CursorHandle c_ = 0;
};

using Rows = std::vector<std::vector<std::string>>;

TEST_F(OraProc, OutputArgumentComesAsThePendingRow) {
  ASSERT_EQ(ops_->Prepare(c_, "{call GET_NAME(?, ?)}"), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"*I 3 15 19", "*O 12 255 19"}));
  // Two markers but one column: a pure output takes no column in the parameter row set.
  RowSet* v = Params({{CT_INTEGER, 4}}, 1);
  SetInts(v, 0, {7499});
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(RowCount(c_), 1u);
  EXPECT_EQ(Outputs(), (Rows{{"ALLEN"}}));
  // The output row set is handed out once.
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(c_, 0, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  // Executed again without new values: the same values, a new output.
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS);
  EXPECT_EQ(Outputs(), (Rows{{"ALLEN"}}));
  // No values at all.
  ASSERT_EQ(ops_->Prepare(c_, "{call GET_NAME(?, ?)}"), ERR_SUCCESS);
  ASSERT_EQ(ops_->SetParams(c_, nullptr), ERR_SUCCESS);
  // GET_NAME still needs its input, yet SetParams accepts the null set; the missing value is
  // reported only by Execute.
  EXPECT_EQ(ops_->Execute(c_), ERR_07001);
}

TEST_F(OraProc, FunctionResultsWithAndWithoutAMarker) {
  ASSERT_EQ(ops_->Prepare(c_, "{?= call DOUBLE_IT(?)}"), ERR_SUCCESS) << Messages(c_);
  // The result marker comes first in the descriptions, but the row set still has only the input,
  // so the 21 goes into column 0 although its marker is the second.
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"*O 3 15 19", "*I 3 15 19"}));
  RowSet* v = Params({{CT_INTEGER, 4}}, 1);
  SetInts(v, 0, {21});
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Outputs(), (Rows{{"42"}}));

  // Without a marker the result is discarded, even a 30-character text or an 11-digit number.
  for (const char* call : {"{call LONG_TEXT(?)}", "{call DOUBLE_IT(?)}"}) {
    ASSERT_EQ(ops_->Prepare(c_, call), ERR_SUCCESS) << Messages(c_);
    EXPECT_EQ(Descriptions(), (std::vector<std::string>{"*I 3 15 19"}));
    v = Params({{CT_INTEGER, 4}}, 1);
    // "{call " is six characters long, so call[6] is the first letter of the procedure name.
    // Doubling 1234567890 gives 2469135600, more than a signed 32-bit integer holds, and the call
    // must still succeed with its result dropped.
    SetInts(v, 0, {call[6] == 'L' ? 5 : 1234567890});
    ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
    EXPECT_EQ(ops_->Execute(c_), ERR_SUCCESS) << call << Messages(c_);
    EXPECT_EQ(Outputs(), Rows{});
  }

  // A result marker on a procedure: the assignment goes, description 0 comes back NULL.
  ASSERT_EQ(ops_->Prepare(c_, "{?= call GET_NAME(?, ?)}"), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"*O 1 255 1", "*I 3 15 19", "*O 12 255 19"}));
  v = Params({{CT_INTEGER, 4}}, 1);
  SetInts(v, 0, {7521});
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Outputs(), (Rows{{"<null>", "WARD"}}));
}

TEST_F(OraProc, CallsWithoutArguments) {
  for (const char* call : {"{call NOARGS()}", "{call NOARGS}", "{ call NOARGS ( ) }"}) {
    // The trace is emptied for each spelling, so a block logged for the previous one cannot
    // satisfy the search. The search runs before Execute, which means that Prepare itself must
    // send the block, and all three spellings must give the same text without parentheses.
    sim::Trace::ClearRecent();
    ASSERT_EQ(ops_->Prepare(c_, call), ERR_SUCCESS) << call << Messages(c_);
    bool sawBlock = false;
    for (const std::string& line : sim::Trace::Recent())
      sawBlock = sawBlock || line.find("begin\\x0aNOARGS;\\x0aend;") != std::string::npos;
    EXPECT_TRUE(sawBlock) << call;
    EXPECT_EQ(Descriptions(), std::vector<std::string>{});
    EXPECT_EQ(ops_->Execute(c_), ERR_SUCCESS) << call << Messages(c_);
    EXPECT_EQ(Outputs(), Rows{});
  }
}

TEST_F(OraProc, InputOutputValuesOverSeveralRows) {
  ASSERT_EQ(ops_->Prepare(c_, "{call RAISE_SAL(?, ?)}"), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"*I 3 15 19", "*B 3 15 19"}));
  // The second argument is described as "*B", so unlike a pure output it needs a column with its
  // incoming values.
  RowSet* v = Params({{CT_INTEGER, 4}, {CT_INTEGER, 4}}, 3);
  SetInts(v, 0, {1, 2, 3});
  SetInts(v, 1, {10, 20, 30});
  // Keeps a way to read the input rows after Execute. It depends on the cursor still holding that
  // row set, so the read comes before the next Prepare.
  const RowSet* kept = v;
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  sim::Trace::ClearRecent();
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  // All three rows go in a single array execution, and the row count is still 3. Only the
  // input-output argument comes back, one output row for each input row: 10, 20, 30 become 20, 40,
  // 60.
  EXPECT_EQ(TraceCount("oexn"), 1);
  EXPECT_EQ(RowCount(c_), 3u);
  EXPECT_EQ(Outputs(), (Rows{{"20"}, {"40"}, {"60"}}));
  // The client's values stay as they were: the execute wrote into its own copy.
  EXPECT_EQ(CellText(*kept, 2, 1), "30");

  ASSERT_EQ(ops_->Prepare(c_, "{call MIDNIGHT(?)}"), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"*B 11 16 13"}));
  v = Params({{CT_TIMESTAMP, 16}}, 3);
  // The time of day is dropped and the date kept: one second and a bit before midnight must not
  // round up into 2000, and a value already at midnight is unchanged.
  SetTimestamp(v, 0, 0, RsTimestamp{1999, 12, 31, 23, 59, 58, 0});
  SetTimestamp(v, 1, 0, RsTimestamp{2000, 2, 28, 0, 0, 0, 0});
  // Row 2 stays NULL.
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Outputs(), (Rows{{"1999-12-31 00:00:00.0"}, {"2000-02-28 00:00:00.0"}, {"<null>"}}));
}

TEST_F(OraProc, LongInputsRunOneRowAtATime) {
  // The last query reads the whole table, so rows left from earlier would break the comparison.
  ASSERT_EQ(Run(c_, "DELETE FROM LONGS"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(c_, "{call PUT_LONG(?, ?)}"), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"*I 3 15 19", "*I -1 65500 19"}));
  RowSet* v = Params({{CT_INTEGER, 4}, {CT_LONGTEXT, 0}}, 3);
  SetInts(v, 0, {1, 2, 3});
  // The first text is longer than the 65500 in the description and must arrive whole. A one-byte
  // text follows it, so bytes left over from the longer row would show up in LENGTH.
  const std::string texts[] = {std::string(70000, 'a'), "b", std::string(20000, 'c')};
  for (uint16_t r = 0; r < 3; ++r) ASSERT_EQ(RS_SetBytes(v, r, 1, texts[r].data(), texts[r].size()), ERR_SUCCESS);
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  sim::Trace::ClearRecent();
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  // With a LONG input each row gets its own oexec, where RAISE_SAL needed one oexn for three rows.
  // The row count must therefore add up over the executions.
  EXPECT_EQ(TraceCount("oexec"), 3);
  EXPECT_EQ(RowCount(c_), 3u);
  ASSERT_EQ(Run(c_, "SELECT ID, LENGTH(L), SUBSTR(L, 1, 1) FROM LONGS ORDER BY ID"), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c_, 5), (Rows{{"1", "70000", "a"}, {"2", "1", "b"}, {"3", "20000", "c"}}));
}

TEST_F(OraProc, CallsTheDriverRefuses) {
  struct Case {
    const char* call;
    ErrorCode answer;
    const char* text;
  };
  std::string many = "{call GET_SAL(";
  // Builds 321 literal arguments. GET_SAL does not take that many either, so the expected overflow
  // message, in place of the "argument 3" one, shows that the size limit is met first.
  for (int i = 0; i < 321; ++i) many += i ? ",1" : "1";
  many += ")}";
  const Case cases[] = {
      {"{call GET_SAL(?+1, ?)}", ERR_S1000, "too complex"},
      {"{call COMPOSITE(?, ?)}", ERR_S1C00, "aggregate return types"},
      {"{call OVERLOADED(?)}", ERR_S1C00, "overloaded"},
      {"{call GAPPED(?, ?)}", ERR_S1C00, "too complex"},
      {many.c_str(), ERR_S1C00, "Internal table overflow"},
      {"{call GET_SAL(?, ?, ?)}", ERR_37000, "argument 3"},
      {"{call NO_SUCH_PROC(?)}", ERR_37000, "ORA-04043"},
      {"{call GET_SAL(?, ?}", ERR_37000, "do not end"},
  };
  // Must exist before the loop, because the overload text checked afterwards is logged during
  // Prepare.
  LogCapture log;
  for (const Case& k : cases) {
    EXPECT_EQ(ops_->Prepare(c_, k.call), k.answer) << k.call;
    EXPECT_NE(Messages(c_).find(k.text), std::string::npos) << k.call << ": " << Messages(c_);
    // A refused Prepare leaves the cursor with nothing to execute, so this is a sequence error.
    // The same cursor must then take the next case.
    EXPECT_EQ(ops_->Execute(c_), ERR_S1010);
  }
  EXPECT_NE(log.Text().find("Unable to handle overloaded stored procedure calls"),
            std::string::npos);
  // The stand-in refuses a block with more arguments than the procedure has.
  Cda_Def cda{};
  ASSERT_EQ(oopen(&cda, &ora_LookupConn(conn_)->lda, nullptr, -1, -1, nullptr, -1), 0);
  // The fourth argument, 0, asks for a parse that is not deferred, so the PL/SQL compile error
  // ORA-06550 comes back from oparse itself and no execute is needed.
  EXPECT_EQ(oparse(&cda, "begin\nGET_SAL(:1, :2, :3);\nend;", -1, 0, 1), 6550);
  oclose(&cda);
  // A read-only connection runs no calls.
  ConnHandle ro = Scott(1);
  CursorHandle c = Cursor(ro);
  // The same text prepares on an ordinary connection in CallsWithoutArguments, so the refusal
  // comes from the connection mode, and already at Prepare.
  EXPECT_EQ(ops_->Prepare(c, "{call NOARGS}"), ERR_IM916);
  ops_->FreeCursor(c);
  ops_->Disconnect(ro);
}

TEST_F(OraProc, DescribeOutlivesTheConnectionThatRanTheLastOne) {
  ConnHandle other = Scott();
  CursorHandle oc = Cursor(other);
  ASSERT_EQ(ops_->Prepare(oc, "{call GET_SAL(?, ?)}"), ERR_SUCCESS) << Messages(oc);
  ops_->FreeCursor(oc);
  // The disconnect has to fall between the two Prepares: the second one describes the same
  // procedure after the connection that last did so is gone.
  ops_->Disconnect(other);
  ASSERT_EQ(ops_->Prepare(c_, "{call GET_SAL(?, ?)}"), ERR_SUCCESS) << Messages(c_);
  RowSet* v = Params({{CT_INTEGER, 4}}, 1);
  SetInts(v, 0, {7369});
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Outputs(), (Rows{{"800"}}));
}

TEST_F(OraProc, ParameterDescriptionsFollowTheTypeTable) {
  struct Case {
    int32_t position, mode, datatype, precision, scale, length;
    const char* name;
    int32_t sqlType;
    uint32_t precisionOut;
    uint16_t scaleOut;
    uint32_t display;
    int32_t storage;
    uint32_t width;
    int32_t nullable;
  };
  // Mode 0, 1, 2 gives "*I", "*O", "*B", but position 0, the function result, is "*O" even with
  // mode 0. A NUMBER of scale 0 grows with its precision: 2, 4, 9, 15 and 16 digits give SQL types
  // -6, 5, 4, 8 and 3. Precision 0 becomes 15 with scale 4. A length of 0 falls back to 255 for
  // character types and to 65500 for the long ones.
  const Case cases[] = {
      {1, 0, 1, 0, 0, 30, "*I", 12, 30, 0, 30, 19, 30, 2},
      {1, 0, 1, 0, 0, 0, "*I", 12, 255, 0, 255, 19, 255, 2},
      {1, 1, 2, 2, 0, 22, "*O", -6, 2, 0, 22, 3, 1, 2},
      {1, 2, 2, 4, 0, 22, "*B", 5, 4, 0, 22, 4, 2, 2},
      {1, 0, 2, 9, 0, 22, "*I", 4, 9, 0, 22, 5, 4, 2},
      {1, 0, 2, 15, 0, 22, "*I", 8, 15, 0, 22, 10, 8, 2},
      {1, 0, 2, 16, 0, 22, "*I", 3, 16, 0, 22, 19, 22, 2},
      {1, 0, 2, 14, 2, 22, "*I", 8, 14, 2, 22, 10, 8, 2},
      {1, 0, 2, 20, 2, 22, "*I", 3, 20, 2, 22, 19, 22, 2},
      {0, 0, 2, 0, 0, 22, "*O", 3, 15, 4, 22, 19, 22, 2},
      {1, 0, 8, 0, 0, 0, "*I", -1, 65500, 0, 65500, 19, 65500, 1},
      {1, 0, 11, 0, 0, 18, "*I", 1, 18, 0, 18, 1, 18, 0},
      {1, 0, 12, 0, 0, 7, "*I", 11, 16, 0, 19, 13, 12, 2},
      {1, 0, 23, 0, 0, 8, "*I", -3, 8, 0, 8, 22, 8, 1},
      {1, 0, 96, 0, 0, 5, "*I", 1, 5, 0, 5, 1, 5, 2},
      {1, 0, 106, 0, 0, 0, "*I", 1, 255, 0, 255, 1, 255, 2},
      {1, 0, 24, 0, 0, 0, "*I", -4, 65500, 0, 131000, 22, 65500, 1},
  };
  for (const Case& k : cases) {
    ColumnDescriptor d{};
    ora_ProcParamDescriptor(&d, k.position, k.mode, k.datatype, k.precision, k.scale, k.length);
    std::string what = std::to_string(k.datatype) + "/" + std::to_string(k.precision);
    EXPECT_STREQ(d.name, k.name) << what;
    EXPECT_EQ(d.nativeType, k.datatype) << what;
    EXPECT_EQ(d.sqlType, k.sqlType) << what;
    EXPECT_EQ(d.precision, k.precisionOut) << what;
    EXPECT_EQ(d.scale, k.scaleOut) << what;
    EXPECT_EQ(d.displaySize, k.display) << what;
    EXPECT_EQ(d.storageType, k.storage) << what;
    EXPECT_EQ(d.storageWidth, k.width) << what;
    EXPECT_EQ(d.nullable, k.nullable) << what;
  }
}

TEST_F(OraProc, CharacterArgumentsInAndOut) {
  // Fixed-text values end at their terminator, as the client library sends them.
  char buffer[8];
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_ATTR_WIDEN_CHAR_PARAMS, buffer, sizeof buffer, nullptr),
            ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(c_, "{call ECHO_TEXT(?, ?)}"), ERR_SUCCESS) << Messages(c_);
  // Six bytes hold "hello" and its terminator exactly, while "x" leaves most of the field unused.
  RowSet* v = Params({{CT_CHAR, 6}}, 2);
  ASSERT_EQ(RS_SetString(v, 0, 0, "hello"), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(v, 1, 0, "x"), ERR_SUCCESS);
  ASSERT_EQ(ops_->SetParams(c_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(c_), ERR_SUCCESS) << Messages(c_);
  Rows out = Outputs();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][0].substr(0, 5), "hello");
  // The blank after "x" shows that the output comes back padded. Only the start of each text is
  // compared, so the padded width is left open.
  EXPECT_EQ(out[1][0].substr(0, 2), "x ");
}

}  // namespace
}  // namespace vtr
