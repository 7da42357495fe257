// tsql_driver_test.cpp - the pieces the Transact-SQL drivers share: parameter texts per storage
// type and binding (the forms a value must never take: unquoted text, a fixed "%f", a width
// from the client, a doubled '"'), markers only at the recorded offsets, the message rules,
// the type rows with zeros as NULL, and the row limit.
#include "drivers/tsql/tsql_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "drivers/tsql/tsql_escape.h"
#include "util/check.h"

namespace vtr {
namespace {

// A one-column parameter row set of one row, the cell filled by fill (null: NULL).
template <typename Fill>
RowSet* OneValue(int32_t storage, uint32_t width, Fill fill) {
  // Width 0 is passed for fixed-size types, leaving the cell size to the storage type. Only the
  // storage fields are set, because the parameter builder reads a cell's type and width from the
  // row set and its SQL type from the separate binding.
  ColumnDescriptor d{};
  d.storageType = storage;
  d.storageWidth = width;
  RowSet* rs = RS_New();
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, so they do not
  // compile in a helper that returns one.
  EXPECT_EQ(RS_FromColDescs(&d, 1, 1, rs), ERR_SUCCESS);
  rs->rowCount = 1;
  // The indicator is cleared only when fill reports a value. On false it stays as RS_FromColDescs
  // left it, and the NULL case relies on that reading as NULL.
  if (fill(RS_Cell(rs, 0, 0), rs)) rs->columns[0].indicators[0] = 0;
  return rs;
}

// Copies the raw bytes of v, so T must have exactly the size of the storage type's cell. The
// signedness may differ: a uint16_t of 40000 in a CT_SMALLINT cell reproduces what a client sends
// for an unsigned short.
template <typename T>
RowSet* Scalar(int32_t storage, T v) {
  return OneValue(storage, 0, [v](uint8_t* cell, RowSet*) {
    std::memcpy(cell, &v, sizeof v);
    return true;
  });
}

RowSet* Text(int32_t storage, uint32_t width, const std::string& text) {
  return OneValue(storage, width, [&](uint8_t* cell, RowSet* rs) {
    // These two types have a fixed width and no length prefix, so the bytes go in directly, cut at
    // the width. "abcd" in a CT_CHAR of 4 therefore has no terminating zero, and the builder has
    // to stop at the cell's width.
    if (storage == CT_CHAR || storage == CT_BINARY) {
      std::memcpy(cell, text.data(), std::min<size_t>(text.size(), width));
      return true;
    }
    return RS_SetBytes(rs, 0, 0, text.data(), text.size()) == ERR_SUCCESS;
  });
}

struct Built {
  // On an error the text may hold the part written before the failing parameter, so it means
  // something only when rc is ERR_SUCCESS.
  ErrorCode rc;
  std::string text;
};

// Runs sql through the real escape rewriter, so the marker offsets are those a driver would
// record, then builds the literal text. Takes ownership of values and destroys it, so a row set
// can be passed only once. A binding describes parameter 0 alone; later parameters are built as if
// unbound.
Built Build(const char* sql, RowSet* values, const ParamBinding* binding) {
  StmtText t{};
  EXPECT_EQ(ESC_Translate(&t, sql, syb_RewriteEscapes, syb_Classify), ERR_SUCCESS) << sql;
  Built b;
  b.rc = syb_BuildParamText(t, values, binding, binding ? 1 : 0, &b.text);
  ESC_FreeText(&t);
  RS_Destroy(values);
  return b;
}

ParamBinding Binding(int32_t sqlType, uint32_t precision = 0, uint16_t scale = 0) {
  // The second field is the C type. 1 is none of the kSybCUnsigned values, so integer cells under
  // such a binding are read as signed. The builder looks at the SQL type, C type and scale, not at
  // the precision.
  return ParamBinding{sqlType, 1, precision, scale, PB_INPUT};
}

TEST(SybParamText, EachStorageTypeAndBindingWritesASafeLiteral) {
  // One binding for each path through the builder: 12 quotes its text, 2 strips commas and fixes
  // the decimals of a float, 4 leaves text unquoted only if it is a number, and 3 carries a scale
  // of 50 to reach the cap of 38. Type 8 is neither NUMERIC nor DECIMAL, so a double gets its
  // shortest text.
  const ParamBinding varchar = Binding(12), numeric = Binding(2, 10, 2), integer = Binding(4),
                     decimal50 = Binding(3, 60, 50), dbl = Binding(8);
  // Unsigned C types in the signed cells the client sends them in.
  const ParamBinding ulong{4, -18, 0, 0, PB_INPUT}, ushort{5, -17, 0, 0, PB_INPUT},
      utiny{-6, -28, 0, 0, PB_INPUT};
  struct Case {
    const char* what;
    RowSet* values;
    const ParamBinding* binding;
    ErrorCode rc;
    const char* text;  // the value as written after "x = "
  };
  // The fraction counts billionths of a second: 5000000 / 1000000 = 5, written with three digits
  // as "005".
  RsTimestamp ts{2001, 2, 3, 4, 5, 6, 5000000};
  // One above the largest fraction accepted, 999999999.
  RsTimestamp badFraction{2001, 2, 3, 4, 5, 6, 1000000000};
  // The row sets are created while this array is initialized, and the loop below hands each one to
  // Build, which destroys it. An entry must not share its row set with another.
  const Case cases[] = {
      {"NULL", OneValue(CT_CSTRING, 8, [](uint8_t*, RowSet*) { return false; }), &varchar,
       ERR_SUCCESS, "NULL"},
      {"apostrophe doubled", Text(CT_CSTRING, 20, "O'Brien"), &varchar, ERR_SUCCESS, "'O''Brien'"},
      {"double quote kept", Text(CT_CSTRING, 20, "say \"hi\""), &varchar, ERR_SUCCESS,
       "'say \"hi\"'"},
      {"no binding quotes", Text(CT_CSTRING, 20, "42"), nullptr, ERR_SUCCESS, "'42'"},
      {"numeric loses commas", Text(CT_CSTRING, 20, "1,234"), &numeric, ERR_SUCCESS, "1234"},
      {"numeric text that is no number", Text(CT_CSTRING, 30, "1 delete from t"), &numeric,
       ERR_SUCCESS, "'1 delete from t'"},
      {"integer text that is no number", Text(CT_CSTRING, 30, "1 or 1=1"), &integer, ERR_SUCCESS,
       "'1 or 1=1'"},
      {"integer text number", Text(CT_CSTRING, 30, "-12.5e3"), &integer, ERR_SUCCESS, "-12.5e3"},
      {"full-width char", Text(CT_CHAR, 4, "abcd"), &varchar, ERR_SUCCESS, "'abcd'"},
      {"2-byte length", Text(CT_VARCHAR2, 10, "two"), &varchar, ERR_SUCCESS, "'two'"},
      {"2-byte length past the cell",
       OneValue(CT_VARCHAR2, 4,
                [](uint8_t* cell, RowSet*) {
                  // The cell is 4 bytes wide, so 2 remain after the prefix. 200 > 4 - 2 is refused
                  // before any byte of the text is read.
                  uint16_t n = 200;
                  std::memcpy(cell, &n, 2);
                  return true;
                }),
       &varchar, ERR_S1009, nullptr},
      {"bit", Scalar<uint8_t>(CT_UTINYINT, 7), nullptr, ERR_SUCCESS, "1"},
      {"unsigned byte", Scalar<uint8_t>(CT_BIT, 200), nullptr, ERR_SUCCESS, "200"},
      {"signed byte", Scalar<int8_t>(CT_TINYINT, -56), nullptr, ERR_SUCCESS, "-56"},
      {"smallint", Scalar<int16_t>(CT_SMALLINT, -300), nullptr, ERR_SUCCESS, "-300"},
      {"integer", Scalar<int32_t>(CT_INTEGER, -2147483647 - 1), nullptr, ERR_SUCCESS,
       "-2147483648"},
      {"unsigned integer", Scalar<uint32_t>(CT_UINTEGER, 4294967295u), nullptr, ERR_SUCCESS,
       "4294967295"},
      {"unsigned long in an integer cell", Scalar<uint32_t>(CT_INTEGER, 3000000000u), &ulong,
       ERR_SUCCESS, "3000000000"},
      {"unsigned short in a smallint cell", Scalar<uint16_t>(CT_SMALLINT, 40000), &ushort,
       ERR_SUCCESS, "40000"},
      {"unsigned byte in a signed-byte cell", Scalar<uint8_t>(CT_TINYINT, 200), &utiny,
       ERR_SUCCESS, "200"},
      {"tiny double not zero", Scalar<double>(CT_DOUBLE, 1e-7), &dbl, ERR_SUCCESS,
       "1e-07"},
      {"huge double", Scalar<double>(CT_DOUBLE, 1e300), nullptr, ERR_SUCCESS, "1e+300"},
      // The shortest text that reads back as the double, never its binary digits past the
      // number bound (9.9000000000000004 is past a DECIMAL's scale).
      {"double of one decimal", Scalar<double>(CT_DOUBLE, 9.9), nullptr, ERR_SUCCESS, "9.9"},
      {"real", Scalar<float>(CT_REAL, 0.25f), nullptr, ERR_SUCCESS, "0.25"},
      {"double as numeric", Scalar<double>(CT_DOUBLE, -2.5), &numeric, ERR_SUCCESS, "-2.50"},
      {"scale capped at 38", Scalar<double>(CT_DOUBLE, 0.5), &decimal50, ERR_SUCCESS,
       "0.50000000000000000000000000000000000000"},
      {"NaN", Scalar<double>(CT_DOUBLE, std::nan("")), nullptr, ERR_22003, nullptr},
      {"infinity", Scalar<double>(CT_DOUBLE, std::numeric_limits<double>::infinity()), nullptr,
       ERR_22003, nullptr},
      {"date", Scalar<RsDate>(CT_DATE, RsDate{1999, 12, 31}), nullptr, ERR_SUCCESS,
       "'1999/12/31'"},
      {"timestamp milliseconds", Scalar<RsTimestamp>(CT_TIMESTAMP, ts), nullptr, ERR_SUCCESS,
       "'2001/02/03 04:05:06:005'"},
      {"fraction of a second too big", Scalar<RsTimestamp>(CT_TIMESTAMP, badFraction), nullptr,
       ERR_22008, nullptr},
      {"binary", Text(CT_BINARY, 3, std::string("\x01\xab\x00", 3)), nullptr, ERR_SUCCESS,
       "0x01ab00"},
      {"varbinary", Text(CT_VARBIN2, 8, "\xff"), nullptr, ERR_SUCCESS, "0xff"},
      // A time of day: the server stores it on 1900-01-01.
      {"time of day", Scalar<RsTime>(CT_TIME, RsTime{1, 2, 3}), nullptr, ERR_SUCCESS, "'01:02:03'"},
      {"time that is none", Scalar<RsTime>(CT_TIME, RsTime{24, 0, 0}), nullptr, ERR_22008, nullptr},
  };
  for (const Case& c : cases) {
    Built b = Build("select 1 where x = ?", c.values, c.binding);
    EXPECT_EQ(b.rc, c.rc) << c.what;
    // Refused cases carry a null text, and appending a null pointer to a std::string is undefined,
    // hence the test before the comparison.
    if (c.text != nullptr && b.rc == ERR_SUCCESS)
      EXPECT_EQ(b.text, std::string("select 1 where x = ") + c.text) << c.what;
  }
}

// A date or timestamp whose fields name no real day or time is refused (22008), never sent.
TEST(SybParamText, DatesOutOfRangeAreRefused) {
  // Calls the formatter directly, without a row set. Each refused row breaks a single field, so a
  // failure names the missing check. 2000 is a leap year and 2001 is not, which is why February 29
  // appears with both. The formatter itself checks only for years below 1, so refusing 12345 rests
  // on ut_ValidDate.
  const struct {
    RsTimestamp t;
    const char* text;  // null: refused
  } stamps[] = {
      {{2001, 2, 28, 23, 59, 59, 0}, "2001/02/28 23:59:59:000"},
      {{2000, 2, 29, 0, 0, 0, 500000000}, "2000/02/29 00:00:00:500"},
      {{2001, 13, 1, 0, 0, 0, 0}, nullptr},
      {{2001, 2, 29, 0, 0, 0, 0}, nullptr},
      {{2001, 1, 40, 0, 0, 0, 0}, nullptr},
      {{12345, 1, 1, 0, 0, 0, 0}, nullptr},
      {{2001, 1, 1, 24, 0, 0, 0}, nullptr},
      {{2001, 1, 1, 0, 60, 0, 0}, nullptr},
  };
  for (const auto& c : stamps) {
    std::string out;
    // The cast needs no particular alignment, since the formatter copies the cell out with memcpy
    // before reading its fields.
    const ErrorCode rc = syb_DateTimeText(CT_TIMESTAMP, reinterpret_cast<const uint8_t*>(&c.t), &out);
    if (c.text == nullptr) {
      EXPECT_EQ(rc, ERR_22008) << c.t.year << "-" << c.t.month << "-" << c.t.day;
    } else {
      EXPECT_EQ(rc, ERR_SUCCESS);
      EXPECT_EQ(out, c.text);
    }
  }
  // CT_DATE has its own branch with its own validation, so the timestamp rows above do not cover
  // it.
  const RsDate bad{2001, 13, 1}, good{1998, 3, 15};
  std::string out;
  EXPECT_EQ(syb_DateTimeText(CT_DATE, reinterpret_cast<const uint8_t*>(&bad), &out), ERR_22008);
  // out can be reused, as the formatter clears it before doing anything else.
  EXPECT_EQ(syb_DateTimeText(CT_DATE, reinterpret_cast<const uint8_t*>(&good), &out), ERR_SUCCESS);
  EXPECT_EQ(out, "1998/03/15");
}

TEST(SybParamText, OnlyTheRecordedMarkersAreReplaced) {
  // The byte 1 inside a literal is client text, not a marker; "?" in a literal stays.
  Built b = Build("select '?', '\x01' where a = ? and b = ?", nullptr, nullptr);
  EXPECT_EQ(b.rc, ERR_07001);  // two markers, no parameters
  // Two columns for two markers: without a call's result marker, marker m takes column m, so 7
  // lands in the first and 8 in the second.
  ColumnDescriptor d[2] = {};
  d[0].storageType = d[1].storageType = CT_INTEGER;
  RowSet* rs = RS_New();
  ASSERT_EQ(RS_FromColDescs(d, 2, 1, rs), ERR_SUCCESS);
  rs->rowCount = 1;
  RS_SetInt(rs, 0, 0, 7);
  RS_SetInt(rs, 0, 1, 8);
  b = Build("select '?', '\x01' where a = ? and b = ?", rs, nullptr);
  ASSERT_EQ(b.rc, ERR_SUCCESS);
  EXPECT_EQ(b.text, "select '?', '\x01' where a = 7 and b = 8");
  // One column for two markers is refused, never read past.
  d[0].storageType = CT_INTEGER;
  // The previous row set was destroyed by Build, so a new one is needed. It is made from the first
  // descriptor only.
  rs = RS_New();
  ASSERT_EQ(RS_FromColDescs(d, 1, 1, rs), ERR_SUCCESS);
  rs->rowCount = 1;
  RS_SetInt(rs, 0, 0, 7);
  // 1 column against 2 parameters fails the count check ahead of the marker loop, so not even the
  // first value is written.
  EXPECT_EQ(Build("select 1 where a = ? and b = ?", rs, nullptr).rc, ERR_07001);
}

TEST(SybMessages, SeveritiesAndTheLibraryEcho) {
  struct Case {
    // Chooses between the two posting functions. The library one takes no severity, so in rows
    // with false the severity has no effect.
    bool server;
    int32_t number;
    int severity;
    bool posted;
    // Whether the error mark is set, which is independent of posting: number 0 with severity 16
    // posts nothing but still marks, because the mark is set before the number is looked at.
    // Severity 10 does not mark; the rule is above 10.
    bool marks;
    const char* state = "S1000";
  };
  const Case cases[] = {
      {true, 5701, 0, false, false},  // severity 0: dropped
      {true, 50000, 10, true, false},  // informational: posted, the statement still ran
      {true, 208, 16, true, true, "S0002"},  // an error, under its class
      {false, 10007, 5, false, false},  // the library's echo of a server error
      {false, 20004, 9, true, false},
      {true, 0, 16, false, true},  // no number: nothing to post
      // One number of each class of the table.
      {true, 102, 15, true, true, "37000"},
      {true, 2812, 16, true, true, "37000"},
      {true, 207, 16, true, true, "S0022"},
      {true, 2627, 14, true, true, "23000"},
      {true, 8114, 16, true, true, "22005"},
      {true, 220, 16, true, true, "22003"},
      {true, 8152, 16, true, true, "22001"},
      {true, 241, 16, true, true, "22008"},
      {true, 4002, 14, true, true, "28000"},
      {true, 1205, 13, true, true, "40001"},
      {false, 10005, 9, true, false, "08S01"},
  };
  for (const Case& c : cases) {
    // A fresh list for each case, so the count is 0 or 1 and first is the record just posted.
    ErrorList list{};
    int32_t mark = 0;
    bool posted = c.server ? syb_PostServerMessage(&list, &mark, c.number, c.severity, "text")
                           : syb_PostLibraryError(&list, c.number, "text");
    EXPECT_EQ(posted, c.posted) << c.number;
    EXPECT_EQ(ERR_Count(&list), c.posted ? 1u : 0u) << c.number;
    EXPECT_EQ(mark != 0, c.marks) << c.number;
    // Without a posted record first is null, so it is read only here.
    if (c.posted) {
      EXPECT_STREQ(list.first->sqlState, c.state) << c.number;
      EXPECT_EQ(list.first->nativeCode, c.number);
    }
    ERR_Clear(&list);
  }
  // Messages of one call are all kept, in order, and a long text is cut at 199 characters.
  ErrorList list{};
  // Longer than the 199 characters kept. The expected length also needs ERR_TextLimit() to be at
  // least 200, since the text is cut at the smaller of the two bounds.
  const std::string longText(300, 'x');
  // A null error mark is allowed. The list's keep flag is 0 here, yet both records must stay:
  // posting raises the flag around each append and then restores it.
  syb_PostServerMessage(&list, nullptr, 1, 16, "first");
  syb_PostServerMessage(&list, nullptr, 2, 16, longText.c_str());
  // ASSERT, because the lines below follow first->next, which is null if a message was lost.
  ASSERT_EQ(ERR_Count(&list), 2u);
  EXPECT_STREQ(list.first->text, "first");
  EXPECT_EQ(std::strlen(list.first->next->text), kSybMessageText);
  ERR_Clear(&list);
}

TEST(SybTypeInfo, ZerosAreNullAndTheBuilderStopsAtTheRows) {
  // NULL texts are recognised by comparing this pointer, not the characters, so the rows must use
  // TI_NULL_TEXT itself.
  const char* const N = TI_NULL_TEXT;
  // A small table of its own keeps the expected counts and NULLs independent of the shared type
  // rows.
  const TypeInfoRow rows[] = {
      {"bit", -7, 1, N, N, "", 0, 0, 2, 1, 0, 0, N, 0, 0},
      {"money", 3, 19, N, N, N, 1, 0, 2, 0, 1, 0, N, 0, 0},
  };
  // Indexes into rows: this list gives the order when all types are asked for, and byType maps an
  // SQL type to its row, so type 3 leads to row 1, money.
  const uint16_t all[] = {0, 1};
  const TypeRowAssign byType[] = {{-7, 0}, {3, 1}};
  const TypeInfoTable table{rows, all, byType, syb_TypeInfoColumns()};
  // Type 0 in the second field asks for all types.
  TypeInfoCursor cursor{true, 0, 0};
  RowSet rs{};
  ASSERT_EQ(syb_FetchTypeInfo(table, &cursor, 100, &rs), ERR_SUCCESS);
  // Room was made for 100 rows, but rowCount is what was really filled. The checks below index
  // rows 0 and 1, so a wrong count must stop the test.
  ASSERT_EQ(rs.rowCount, 2);
  EXPECT_EQ(rs.columnCount, kSybTypeInfoColumns);
  EXPECT_TRUE(RS_IsNull(&rs, 0, 6));    // bit's NULLABLE 0
  EXPECT_FALSE(RS_IsNull(&rs, 0, 5));   // an empty CREATE_PARAMS is a text
  EXPECT_TRUE(RS_IsNull(&rs, 0, 3));    // no prefix
  EXPECT_TRUE(RS_IsNull(&rs, 0, 10));   // MONEY 0
  EXPECT_FALSE(RS_IsNull(&rs, 1, 10));  // money's MONEY 1
  EXPECT_TRUE(RS_IsNull(&rs, 1, 12));   // LOCAL_TYPE_NAME
  // Needed before each new fetch: syb_FetchTypeInfo resets the row set without freeing it, so its
  // old storage would leak. This row set lives on the stack, hence RS_Free and not RS_Destroy.
  RS_Free(&rs);
  // The cursor keeps its position between calls. Once past the last row, a fetch succeeds with 0
  // rows instead of failing.
  ASSERT_EQ(syb_FetchTypeInfo(table, &cursor, 100, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  cursor = TypeInfoCursor{true, 10, 0};  // a type without a row
  ASSERT_EQ(syb_FetchTypeInfo(table, &cursor, 100, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
}

TEST(SybRowLimit, TheSmallerLimitCountsAcrossFetches) {
  // 0 means no limit on either side; when both are set, the smaller one wins.
  EXPECT_EQ(OPT_RowLimit(0, 0), 0u);
  EXPECT_EQ(OPT_RowLimit(10, 0), 10u);
  EXPECT_EQ(OPT_RowLimit(0, 7), 7u);
  EXPECT_EQ(OPT_RowLimit(10, 7), 7u);
  EXPECT_EQ(OPT_RowLimit(5, 7), 5u);
  EXPECT_EQ(OPT_RowLimit(-1, 0), 0u);  // a negative agent setting limits nothing
  EXPECT_EQ(OPT_RowLimit(-1, 7), 7u);
  // With limit 0 the 1000 rows already delivered do not matter, and all 60 are allowed.
  EXPECT_EQ(syb_RowsAllowed(0, 1000, 60), 60);
  EXPECT_EQ(syb_RowsAllowed(10, 0, 60), 10);
  EXPECT_EQ(syb_RowsAllowed(10, 6, 3), 3);
  EXPECT_EQ(syb_RowsAllowed(10, 9, 3), 1);
  // A limit already reached answers 0 before the subtraction, which is unsigned and would wrap if
  // more than the limit had been delivered.
  EXPECT_EQ(syb_RowsAllowed(10, 10, 3), 0);
  // The counter may already have been raised elsewhere in the process, so only its change is
  // compared.
  const uint64_t cuts = ut_BoundCount("cell.long_value_cut");
  EXPECT_EQ(syb_CheckLongValue(kRsLongCellMax), ERR_SUCCESS);
  EXPECT_EQ(ut_BoundCount("cell.long_value_cut"), cuts);
  // kSybTextSize is one byte above the longest value a cell takes, so this is the smallest length
  // that is refused.
  EXPECT_EQ(syb_CheckLongValue(kSybTextSize), ERR_S1004);
  EXPECT_EQ(ut_BoundCount("cell.long_value_cut") - cuts, ut_ChecksOn() ? 1u : 0u);
  // Written out as a number on purpose of the check: 16777216 + 1. Changing kRsLongCellMax changes
  // the command sent to the server and must change this line too.
  EXPECT_EQ(syb_TextSizeCommand(), "set textsize 16777217");
}

}  // namespace
}  // namespace vtr
