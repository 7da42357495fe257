// capi_stmt_test.cpp - the call-interface core's execution, result, catalog, information
// and message calls over the scripted ODBC fake (what reaches the back end and what comes
// back): bindings that never outlive a call, output parameters, values read in pieces and
// bounded, fetch failures, add-update rows and indicators, the catalog kinds' layouts and
// computed columns, information masks and integer widths, and cut messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/odbc/testing/fake_odbc.h"
#include "jdbc/capi.h"

namespace vtr {
namespace {

// --- the back end: the ODBC fake, with the calls it lacks made here ----------------------

struct Extra {
  // SQLColAttributes answers.
  std::string longLabel;  // non-empty: the label of column 1
  // SQLError: messages longer than the buffer answer 1 (as a driver manager does).
  // SQLSetPos for updates: what the bound columns held at the row.
  struct Bound {
    // One recorded SQLBindCol call. The row-wise data of a column sits in one block: row r (from
    // 1) starts at target + (r - 1) * slot, and its length or null marker is indicators[r - 1].
    SQLUSMALLINT column;
    char* target;
    SQLLEN slot;
    SQLLEN* indicators;
  };
  // Filled by BindCol and emptied by StmtFreeStmt on SQL_UNBIND, so an empty list after a call
  // shows that the core removed its column bindings.
  std::vector<Bound> bound;
  // Each entry starts with the column number, so a three-byte value in column 1 reads "1:new|3"
  // and a null in column 2 reads "2:<null>|-1".
  std::vector<std::string> updated;  // per bound column: "value|indicator"
  int moreResults = 0;               // results SQLMoreResults still has
  SQLRETURN cancelAnswer = SQL_SUCCESS;
};
// The ODBC entry points are plain function pointers without a context argument, so the answers a
// test wants and the traces it reads back go through this one global. SetUp replaces it before
// each test.
Extra x;
const OdbcApi* F() {
  return fakeodbc_Api();
}

// Leaves the connection string and the output arguments alone and connects to the fake's fixed
// source through its plain Connect, so a connection here does not depend on what the string says.
SQLRETURN SQL_API StmtDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                SQLSMALLINT*, SQLUSMALLINT) {
  return F()->Connect(dbc, (SQLCHAR*)"fake", SQL_NTS, nullptr, 0, nullptr, 0);
}
// Text attributes break out of the switch into the shared copy at the end; numeric ones write
// *number and return at once. A new text attribute must set t and break, a numeric one must
// return, or the copy would write into text.
SQLRETURN SQL_API ColAttributes(SQLHSTMT, SQLUSMALLINT column, SQLUSMALLINT attribute,
                                SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT* length,
                                SQLLEN* number) {
  std::string t;
  switch (attribute) {
    case SQL_COLUMN_LABEL:
      // Every column gets a label different from its name, so a core that confused the two would
      // be caught by the "label2" expectation.
      t = column == 1 && !x.longLabel.empty() ? x.longLabel : "label" + std::to_string(column);
      break;
    case SQL_COLUMN_TABLE_NAME:
      t = "t";
      break;
    case SQL_COLUMN_TYPE_NAME:
      t = "VARCHAR";
      break;
    case SQL_COLUMN_QUALIFIER_NAME:
    case SQL_COLUMN_OWNER_NAME:
      t = "";
      break;
    case SQL_COLUMN_SEARCHABLE:
      *number = SQL_SEARCHABLE;  // 3
      return SQL_SUCCESS;
    // Makes column 2 the unsigned one, so the inverted isSigned field can be seen as 1 for column
    // 1 and 0 for column 2.
    case SQL_COLUMN_UNSIGNED:
      *number = column == 2;
      return SQL_SUCCESS;
    // The low 32 bits of this number are all zero: cutting it to 32 bits would give 0, while
    // clamping gives INT32_MAX, so the two can be told apart.
    case SQL_COLUMN_DISPLAY_SIZE:
      *number = 0x100000000ll;  // 8 bytes: clamped
      return SQL_SUCCESS;
    case SQL_COLUMN_UPDATABLE:
      *number = SQL_ATTR_WRITE;
      return SQL_SUCCESS;
    default:
      // Auto-increment, case, money: the value is left as the caller set it; zeroed first.
      return SQL_SUCCESS;
  }
  // Reports the full length before any cut, as ODBC does. A caller with a small buffer learns from
  // it how much it needs.
  if (length) *length = static_cast<SQLSMALLINT>(t.size());
  // No room even for the terminator: leaves before size - 1 is turned into an unsigned count,
  // where a size of 0 would become a huge number.
  if (size <= 0) return SQL_SUCCESS_WITH_INFO;
  // One byte is kept back for the terminator. With size 256 and a 300-character label, 255
  // characters are copied, the length says 300 and the answer is SQL_SUCCESS_WITH_INFO.
  size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
  std::memcpy(text, t.data(), n);
  static_cast<char*>(text)[n] = '\0';
  return n < t.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
// Counts down, so x.moreResults = 1 gives one success and then SQL_NO_DATA_FOUND on each later
// call.
SQLRETURN SQL_API MoreResults(SQLHSTMT) {
  if (x.moreResults <= 0) return SQL_NO_DATA_FOUND;
  --x.moreResults;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API Cancel(SQLHSTMT) {
  return x.cancelAnswer;
}
// Fetches the fake's next message into a large local buffer first and then does the cutting
// itself, so that a message too long for the caller answers SQL_SUCCESS_WITH_INFO together with
// its full length.
SQLRETURN SQL_API Error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state,
                        SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT size,
                        SQLSMALLINT* length) {
  char whole[4096] = {};
  SQLSMALLINT n = 0;
  SQLRETURN rc = F()->Error(env, dbc, stmt, state, native, (SQLCHAR*)whole, sizeof whole, &n);
  // With no message left, or on a bad handle, the answer goes back before text and length are
  // touched.
  if (rc != SQL_SUCCESS) return rc;
  std::snprintf(reinterpret_cast<char*>(text), static_cast<size_t>(size), "%s", whole);
  if (length) *length = n;
  // Equality counts as cut, because the terminator takes one byte: a 250-character message in a
  // 250-byte buffer loses its last character.
  return n >= size ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
// Numbers through SQLGetData: the fake serves texts only.
SQLRETURN SQL_API GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                          SQLLEN size, SQLLEN* indicator) {
  // Everything but the two integer types goes straight to the fake, including reads in pieces,
  // whose progress the fake keeps.
  if (cType != SQL_C_SLONG && cType != SQL_C_SSHORT)
    return F()->GetData(stmt, column, cType, target, size, indicator);
  char text[64] = {};
  SQLRETURN rc = F()->GetData(stmt, column, SQL_C_CHAR, text, sizeof text, indicator);
  // A null value or a failed read leaves target unwritten. The indicator is read without a check,
  // so a caller asking for a number must pass one.
  if (rc != SQL_SUCCESS || *indicator == SQL_NULL_DATA) return rc;
  long v = std::strtol(text, nullptr, 10);
  if (cType == SQL_C_SLONG) {
    // Writes exactly the width that was asked for, four bytes here and two below, and copies bytes
    // so that target needs no alignment.
    auto w = static_cast<SQLINTEGER>(v);
    std::memcpy(target, &w, sizeof w);
  } else {
    auto w = static_cast<SQLSMALLINT>(v);
    std::memcpy(target, &w, sizeof w);
  }
  return SQL_SUCCESS;
}
// Records the binding before forwarding it, so a bind that the fake then refuses is on the list
// too until the next SQL_UNBIND.
SQLRETURN SQL_API BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                          SQLLEN size, SQLLEN* indicators) {
  x.bound.push_back({column, static_cast<char*>(target), size, indicators});
  return F()->BindCol(stmt, column, cType, target, size, indicators);
}
// Updates and adds are answered here and do not reach the fake; their effect is seen in x.updated.
// Other operations, such as SQL_POSITION, move the fake's own cursor. Rows count from 1, so row
// must be at least 1 for the slot arithmetic below.
SQLRETURN SQL_API SetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock) {
  if (op != SQL_UPDATE && op != SQL_ADD) return F()->SetPos(stmt, row, op, lock);
  for (const Extra::Bound& b : x.bound) {
    // Reads through the pointers given at bind time, so the core's buffers must still be alive
    // when it calls SQLSetPos. For row 4, this is the fourth indicator, and the value starts three
    // slots into the block.
    const SQLLEN ind = b.indicators[row - 1];
    const char* at = b.target + (row - 1) * b.slot;
    // Exactly the bytes the indicator names, as a driver stores them.
    std::string value = ind >= 0 ? std::string(at, static_cast<size_t>(ind)) : "<null>";
    x.updated.push_back(std::to_string(b.column) + ":" + value + "|" + std::to_string(ind));
  }
  return SQL_SUCCESS;
}
// Mirrors the unbind in the recorded list and passes every option on. Closing a cursor leaves the
// list as it is, because in ODBC column bindings outlive SQL_CLOSE.
SQLRETURN SQL_API StmtFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  if (option == SQL_UNBIND) x.bound.clear();
  return F()->FreeStmt(stmt, option);
}

// Builds the table the core calls through: the fake's own functions, except where this file has a
// replacement. The table starts zeroed, so an entry without an assignment here is null, and a new
// entry of CallLevelApi needs a line of its own.
CallLevelApi Api() {
  const OdbcApi* f = F();
  CallLevelApi a{};
  a.AllocConnect = f->AllocConnect;
  a.AllocEnv = f->AllocEnv;
  a.AllocStmt = f->AllocStmt;
  a.BindCol = BindCol;
  a.Cancel = Cancel;
  a.ColAttributes = ColAttributes;
  a.DescribeCol = f->DescribeCol;
  a.Disconnect = f->Disconnect;
  a.Error = Error;
  a.ExecDirect = f->ExecDirect;
  a.Execute = f->Execute;
  a.Fetch = f->Fetch;
  a.FreeConnect = f->FreeConnect;
  a.FreeEnv = f->FreeEnv;
  a.FreeStmt = StmtFreeStmt;
  a.GetCursorName = f->GetCursorName;
  a.NumResultCols = f->NumResultCols;
  a.Prepare = f->Prepare;
  a.RowCount = f->RowCount;
  a.SetCursorName = f->SetCursorName;
  a.Transact = f->Transact;
  a.Columns = f->Columns;
  a.DriverConnect = StmtDriverConnect;
  a.GetConnectOption = f->GetConnectOption;
  a.GetData = GetData;
  a.GetInfo = f->GetInfo;
  a.GetStmtOption = f->GetStmtOption;
  a.GetTypeInfo = f->GetTypeInfo;
  a.SetConnectOption = f->SetConnectOption;
  a.SetStmtOption = f->SetStmtOption;
  a.SpecialColumns = f->SpecialColumns;
  a.Statistics = f->Statistics;
  a.Tables = f->Tables;
  a.ColumnPrivileges = f->ColumnPrivileges;
  a.ExtendedFetch = f->ExtendedFetch;
  a.ForeignKeys = f->ForeignKeys;
  a.MoreResults = MoreResults;
  a.NativeSql = f->NativeSql;
  a.PrimaryKeys = f->PrimaryKeys;
  a.ProcedureColumns = f->ProcedureColumns;
  a.Procedures = f->Procedures;
  a.SetPos = SetPos;
  a.TablePrivileges = f->TablePrivileges;
  a.BindParameter = f->BindParameter;
  return a;
}

// --- helpers ----------------------------------------------------------------------------

std::vector<std::string> Texts(char** texts, int32_t count) {
  // Takes over the array: copies the texts and then frees it, so the caller must not use it again.
  // A null entry becomes "<absent>", which keeps it apart from an empty text. With a count of 0,
  // the array is not read, so null is fine in the loop.
  std::vector<std::string> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(texts[i] ? texts[i] : "<absent>");
  CAPI_FreeTextArray(texts, count);
  return v;
}
// Collects the output parameters of the last execution. The core hands them out once, so a second
// call gives an empty vector.
std::vector<std::string> FetchPar(uint32_t stmt) {
  int32_t n = 0;
  char** texts = CAPI_StmtFetchPar(stmt, &n);
  return Texts(texts, n);
}
// Takes ownership of a text from the core and frees it. Null and "" stay distinguishable, which
// matters because the core answers them for different reasons: no value against an empty value.
std::string Take(char* text) {
  std::string v = text ? text : "<absent>";
  CAPI_Free(text);
  return v;
}

// Describes a nullable column with scale 0. The defaults suit tests that care about names and
// values and not about types.
FakeOdbcColumn Col(const char* name, SQLSMALLINT type = SQL_VARCHAR, SQLULEN precision = 40) {
  return {name, type, precision, 0, SQL_NULLABLE};
}

// Largest block asked of the allocator while it is installed.
size_t g_largest = 0;
// An allocator that notes the largest request. The mark only rises, so a test sets g_largest to 0
// before the call it measures. A request for 0 bytes still gets a block, since a null answer would
// look like an allocation failure.
void* Tracking(size_t size) {
  g_largest = std::max(g_largest, size);
  return std::calloc(1, size ? size : 1);
}

// Runs the core against a fresh fake, with one open connection and one statement on it. TearDown
// adds the check common to all tests: closing the connection must leave no statement and no ODBC
// handle behind.
class CapiOverFake : public ::testing::Test {
 protected:
  // The order matters: the fake and x are cleared first, then the table is installed, because
  // connecting already calls through it.
  void SetUp() override {
    fakeodbc_Reset();
    x = Extra{};
    api_ = Api();
    CAPI_SetBackEnd(&api_);
    conn_ = CAPI_ConnDriverConnect("DSN=fake");
    ASSERT_NE(conn_, 0u);
    stmt_ = CAPI_ConnCreateStatement(conn_);
    ASSERT_NE(stmt_, 0u);
  }
  // A test may end with a failing or measuring allocator installed, so the default comes back
  // first. The connection is closed while the back end is still there to release its handles, and
  // the counts are read last. stmt_ is not closed by itself: closing the connection has to take it
  // along.
  void TearDown() override {
    CAPI_SetAllocator(nullptr);
    CAPI_ConnClose(conn_);
    CAPI_SetBackEnd(nullptr);
    EXPECT_EQ(CAPI_LiveStatements(), 0u);
    EXPECT_EQ(fakeodbc_LiveHandles(), 0u);
  }
  // The names of the ODBC result's columns after renaming. Their number can differ from that of
  // DescNames, which follows the JDBC layout of the result: a schemas list has five names here and
  // one descriptor there.
  std::vector<std::string> Names() {
    int32_t n = 0;
    char** names = CAPI_StmtGetColNames(stmt_, &n);
    return Texts(names, n);
  }
  // The JDBC column names the descriptors carry.
  std::vector<std::string> DescNames() {
    // Copies the names out before the descriptors are freed, since the texts belong to the
    // descriptor array.
    int32_t n = 0;
    ColDesc** d = CAPI_StmtGetColDesc(stmt_, &n);
    std::vector<std::string> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(d[i]->columnName);
    CAPI_FreeColDescArray(d, n);
    return v;
  }
  // A length of 0 reads the whole value; a positive one gives at most length - 1 characters,
  // leaving room for the terminator.
  std::string Data(int32_t column, int32_t length = 0) {
    return Take(CAPI_StmtGetData(stmt_, column, length));
  }

  // The core is given the address of this table, so it lives in the fixture and stays in place
  // until TearDown takes the back end away.
  CallLevelApi api_{};
  uint32_t conn_ = 0, stmt_ = 0;
};

// --- execution --------------------------------------------------------------------------

TEST_F(CapiOverFake, ParametersBindAsTextAndNothingStaysBound) {
  // Results are scripted under the exact statement text, so this string must match the one
  // prepared below. The empty result has no columns, as for an update.
  fakeodbc_ScriptResult("UPDATE t SET a = ? WHERE b = ? AND c = ?", {});
  ASSERT_EQ(CAPI_StmtPrepare(stmt_, "UPDATE t SET a = ? WHERE b = ? AND c = ?"), 0);
  {
    // Each value in memory of its own that is freed after the call, as the dispatcher does.
    std::vector<Parameter> p = {{strdup("x"), 12, 0, 0}, {strdup(""), 4, 0, 0},
                                {strdup("2026-01-02 03:04:05"), 93, 3, 0}};
    // The fields of a Parameter are set here in the order value, SQL type, scale and a flag, which
    // asks for an output parameter on execution and for a column to be written in an add-update.
    Parameter* ptrs[] = {&p[0], &p[1], &p[2]};
    EXPECT_EQ(CAPI_StmtExecute(stmt_, 3, ptrs), -1);  // the fake counts no rows: -1 stays -1
    EXPECT_EQ(fakeodbc_LastParams(), (std::vector<std::string>{"x", "<null>", "2026-01-02 03:04:05"}));
    // 93 binds as SQL type 11; "" as SQL NULL.
    std::vector<std::string> binds;
    // The recorded arguments run position, parameter type, C type, SQL type, size, scale and
    // indicator. For the timestamp, 19 is the length of its text and 3 its scale; -3 is SQL_NTS
    // and -1 is SQL_NULL_DATA.
    for (const FakeOdbcCall& c : fakeodbc_Calls())
      if (c.name == "SQLBindParameter") binds.push_back(c.args);
    EXPECT_EQ(binds, (std::vector<std::string>{"1|1|1|12|1|0|-3", "2|1|1|4|0|0|-1",
                                               "3|1|1|11|19|3|-3"}));
    for (Parameter& q : p) std::free(q.value);
  }
  fakeodbc_ClearCalls();
  {
    // Fewer values and an absent position: nothing of the last call is bound any more.
    Parameter other{strdup("y"), 1111, 0, 0};
    // The gap keeps its place: the value is bound at position 2 and nothing at position 1. If "x"
    // from the first execution were still bound, it would show up in the list of parameters.
    Parameter* ptrs[] = {nullptr, &other};
    CAPI_StmtExecute(stmt_, 2, ptrs);
    EXPECT_EQ(fakeodbc_LastParams(), std::vector<std::string>{"y"});
    EXPECT_NE(fakeodbc_LastCall("SQLBindParameter").args.find("2|1|1|1111|"), std::string::npos);
    std::free(other.value);
  }
  // No count: binds nothing and still executes.
  fakeodbc_ClearCalls();
  CAPI_StmtExecute(stmt_, 0, nullptr);
  EXPECT_EQ(fakeodbc_CallCount("SQLExecute"), 1u);
  EXPECT_TRUE(fakeodbc_LastParams().empty());
  // A failed execution leaves nothing bound either.
  Parameter late{strdup("z"), 12, 0, 0};
  Parameter* one[] = {&late};
  fakeodbc_Fail("SQLExecute", SQL_ERROR, {{FakeLevel::Stmt, {"42000", 5, "no"}}});
  EXPECT_EQ(CAPI_StmtExecute(stmt_, 1, one), -1);
  std::free(late.value);  // the binding is on the core's copy: nothing freed is bound
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(conn_, stmt_)), "[42000][5]no");
  // Executing without values makes a leftover visible: a binding that survived the failure would
  // put "z" into the list.
  CAPI_StmtExecute(stmt_, 0, nullptr);
  EXPECT_TRUE(fakeodbc_LastParams().empty());
}

TEST_F(CapiOverFake, OutputParametersComeBackOnceAndBindingsAreTheCoresOwn) {
  fakeodbc_ScriptResult("{call p(?, ?, ?, ?)}", {});
  ASSERT_EQ(CAPI_StmtPrepare(stmt_, "{call p(?, ?, ?, ?)}"), 0);
  // Positions count from 1. The third output is SQL NULL, which has to come back as an absent text
  // and not as an empty one.
  fakeodbc_SetOutput(1, std::string("out-only"));
  fakeodbc_SetOutput(2, std::string("in-out"));
  fakeodbc_SetOutput(3, std::nullopt);
  Parameter outOnly{nullptr, 12, 0, 1}, inOut{strdup("seed"), 12, 0, 1}, nullOut{nullptr, 4, 0, 1},
      in{strdup("5"), 4, 0, 0};
  Parameter* ptrs[] = {&outOnly, &inOut, &nullOut, &in};
  EXPECT_EQ(CAPI_StmtExecute(stmt_, 4, ptrs), -1);
  // An input-output parameter must still send its starting value, so "seed" has to reach the back
  // end although "in-out" replaces it on the way back.
  EXPECT_EQ(fakeodbc_LastParams()[1], "seed");
  std::vector<std::string> binds;
  // The first four characters hold the position and the parameter type, which is all this check is
  // about.
  for (const FakeOdbcCall& c : fakeodbc_Calls())
    if (c.name == "SQLBindParameter") binds.push_back(c.args.substr(0, 4));
  // Output only for an absent value (4), input-output for a present one (2).
  EXPECT_EQ(binds, (std::vector<std::string>{"1|4|", "2|2|", "3|4|", "4|1|"}));
  // The caller's records are as they were.
  EXPECT_EQ(outOnly.value, nullptr);
  EXPECT_STREQ(inOut.value, "seed");
  std::free(inOut.value);
  std::free(in.value);
  int32_t n = 0;
  // There is one entry for each parameter, so the index matches the position. The third is absent
  // because its output was NULL, the fourth because it was input only.
  EXPECT_EQ(FetchPar(stmt_), (std::vector<std::string>{"out-only", "in-out", "<absent>", "<absent>"}));
  // The second call answers null and sets the count to 0, so a caller that loops over the count
  // does nothing.
  EXPECT_EQ(CAPI_StmtFetchPar(stmt_, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CAPI_StmtFetchPar(12345, &n), nullptr);
  // A value the output buffer could not hold whole is not handed out cut.
  fakeodbc_SetOutput(1, std::string(70000, 'o'));
  Parameter* first[] = {&outOnly};
  CAPI_StmtExecute(stmt_, 1, first);
  EXPECT_EQ(FetchPar(stmt_), std::vector<std::string>{"<absent>"});
}

TEST_F(CapiOverFake, APlainStatementAfterACatalogCallIsDescribedPlain) {
  // Catalog results are scripted under the name of the ODBC function, plain results under their
  // SQL text.
  fakeodbc_ScriptResult("SQLTables", {{Col("TABLE_QUALIFIER"), Col("TABLE_OWNER"), Col("TABLE_NAME"),
                                       Col("TABLE_TYPE"), Col("REMARKS")},
                                      {{{"c", "s", "t", "TABLE", "r"}}}});
  fakeodbc_ScriptResult("SELECT a, b FROM t", {{Col("a"), Col("b")}, {{{"1", "2"}}}});
  ASSERT_EQ(CAPI_CatGetTables(stmt_, nullptr, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Names()[0], "TABLE_CAT");
  // The statement is reused without being closed, so the core itself must drop the catalog's
  // renaming and layout. If the old kind stuck, the names and descriptors below would follow the
  // tables layout.
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT a, b FROM t"), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DescNames(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  EXPECT_EQ(Data(1), "1");
  // After an UPDATE: no column names, and fetch answers no row.
  fakeodbc_ScriptResult("UPDATE t SET a = 1", {});
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "UPDATE t SET a = 1"), 0);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(CAPI_StmtFetch(stmt_), 0);
}

// --- results ------------------------------------------------------------------------------

TEST_F(CapiOverFake, DescriptionsMapTypesAndReadAttributesWhole) {
  const std::string longName(70, 'n');
  fakeodbc_ScriptResult("SELECT *", {{Col(longName.c_str(), SQL_TIMESTAMP, 26),
                                      Col("u", SQL_INTEGER, 10), Col("w", SQL_WVARCHAR, 5),
                                      Col("d", SQL_DATE, 10)},
                                     {}});
  // Longer than a label buffer of 256 bytes, for which ColAttributes would report a cut, yet the
  // whole label is expected below.
  x.longLabel = std::string(300, 'L');
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT *"), 0);
  int32_t n = 0;
  ColDesc** d = CAPI_StmtGetColDesc(stmt_, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(d[0]->columnName, longName);  // not cut at 50
  // The date and time codes of ODBC 2 become those of JDBC: 11 turns into 93 and, for the fourth
  // column, 9 into 91. An integer keeps its code, and the wide type -9, which JDBC numbers
  // differently, becomes 1111, its code for "other".
  EXPECT_EQ(d[0]->sqlType, 93);
  EXPECT_EQ(d[1]->sqlType, SQL_INTEGER);
  EXPECT_EQ(d[2]->sqlType, 1111);  // -9
  EXPECT_EQ(d[3]->sqlType, 91);
  EXPECT_EQ(d[0]->label, x.longLabel);
  EXPECT_STREQ(d[1]->label, "label2");
  EXPECT_STREQ(d[1]->tableName, "t");
  EXPECT_STREQ(d[1]->typeName, "VARCHAR");
  EXPECT_EQ(d[0]->searchable, 3);
  EXPECT_EQ(d[0]->isSigned, 1);
  EXPECT_EQ(d[1]->isSigned, 0);
  // The reported size is 2 to the power of 32, beyond the 32-bit field, so the largest value
  // stands in for it.
  EXPECT_EQ(d[0]->displaySize, INT32_MAX);
  EXPECT_EQ(d[0]->updatable, SQL_ATTR_WRITE);
  // ColAttributes leaves the number alone for these three, so a 0 here means the core cleared its
  // variable before asking. Without that, they would carry the answer of an earlier attribute.
  EXPECT_EQ(d[0]->autoIncrement + d[0]->caseSensitive + d[0]->currency, 0);  // zeroed outputs
  EXPECT_EQ(d[0]->precision, 26);
  EXPECT_EQ(d[0]->reserved1 + d[0]->reserved2, 0);
  CAPI_FreeColDescArray(d, n);
  EXPECT_EQ(CAPI_StmtGetColDesc(12345, &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST_F(CapiOverFake, ValuesAreReadInPiecesAndNeverAtTheCallersLength) {
  const std::string big(100000, 'v');
  fakeodbc_ScriptResult("SELECT big", {{Col("big", SQL_LONGVARCHAR, 100000), Col("n")},
                                       {{{big, std::nullopt}}, {{big, std::string("x")}}}});
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT big"), 0);
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  // Clears the log so that the count below covers this one read.
  fakeodbc_ClearCalls();
  EXPECT_EQ(Data(1), big);
  // Three full pieces make 98298 bytes, and the fourth brings the remaining 1702.
  EXPECT_EQ(fakeodbc_CallCount("SQLGetData"), 4u);  // four pieces of 32766
  EXPECT_EQ(Data(2), "<absent>");                    // SQL NULL, read whole
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  CAPI_SetAllocator(Tracking);
  g_largest = 0;
  // A length of 10 stands for a buffer of 10 bytes, so nine characters and a terminator come back,
  // and no request to the allocator may be larger than that.
  EXPECT_EQ(Data(1, 10), std::string(9, 'v'));
  EXPECT_LE(g_largest, 10u);
  EXPECT_EQ(CAPI_StmtFetch(stmt_), 0);
  // Lengths from the client: no allocation of their size.
  fakeodbc_ScriptResult("SELECT again", {{Col("big", SQL_LONGVARCHAR, 100000)}, {{{big}}, {{big}}}});
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT again"), 0);
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  g_largest = 0;
  // The value is read whole although the length names two gigabytes. The limit of 1 << 20 leaves
  // room for growing around the 100000 bytes but not for a block of the requested size.
  EXPECT_EQ(Data(1, INT32_MAX), big);
  EXPECT_LT(g_largest, 1u << 20);
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  g_largest = 0;
  EXPECT_EQ(Data(1, -5), big);  // a negative length reads the whole value
  EXPECT_LT(g_largest, 1u << 20);
  CAPI_SetAllocator(nullptr);
  // Lengths above 65536 read in pieces and cut to length - 1.
  fakeodbc_ScriptResult("SELECT cut", {{Col("big", SQL_LONGVARCHAR, 100000)}, {{{big}}}});
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT cut"), 0);
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  // Crosses both limits at once: longer than two pieces, and cut at 70001 - 1 = 70000 characters.
  EXPECT_EQ(Data(1, 70001), std::string(70000, 'v'));
  EXPECT_EQ(Data(0), "<absent>");     // no column 0
  // Column numbers are 16 bits wide in ODBC. Cut to that width, 70000 would become 4464, so it has
  // to be refused before the conversion.
  EXPECT_EQ(Data(70000), "<absent>");
}

TEST_F(CapiOverFake, AValueOverTheTextBoundAnswersAbsent) {
  // One byte over the limit, the smallest value that must be refused. The same value is scripted
  // in two rows so that each kind of read starts on a row not read before.
  const std::string huge(kCapiMaxValueBytes + 1, 'h');
  fakeodbc_ScriptResult("SELECT huge", {{Col("h", SQL_LONGVARCHAR, 0)}, {{{huge}}, {{huge}}}});
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT huge"), 0);
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  EXPECT_EQ(Data(1), "<absent>");
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  EXPECT_EQ(Data(1, 100).size(), 99u);  // a given length still reads its part
}

TEST_F(CapiOverFake, FetchFailuresAreFailuresWithTheirMessage) {
  fakeodbc_ScriptResult("SELECT a", {{Col("a")}, {{{"1"}}, {{"2"}}, {{"3"}}, {{"4"}}}});
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT a"), 0);
  EXPECT_EQ(CAPI_StmtFetch(stmt_), 1);
  EXPECT_EQ(CAPI_StmtFetch(stmt_), 1);
  // The scripted failure applies to one call. It must answer -1 and not 0, because 0 means the end
  // of the rows and a caller would take a lost link for a complete result.
  fakeodbc_Fail("SQLFetch", SQL_ERROR, {{FakeLevel::Stmt, {"08S01", 77, "link lost"}}});
  EXPECT_EQ(CAPI_StmtFetch(stmt_), -1);
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(conn_, stmt_)), "[08S01][77]link lost");
  // Reading a message uses it up, so the second request finds none.
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(conn_, stmt_)), "<absent>");
  // Extended fetch and further results alike.
  fakeodbc_Fail("SQLExtendedFetch", SQL_ERROR, {{FakeLevel::Stmt, {"HY000", 1, "block"}}});
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt_, SQL_FETCH_NEXT, 0), -1);
  // The failed block fetch did not move the cursor: after two plain fetches, rows 3 and 4 are
  // still to come, one for each call at the default row set size, and then 0 marks the end.
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt_, SQL_FETCH_NEXT, 0), 1);  // rows 3 and 4
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt_, SQL_FETCH_NEXT, 0), 1);
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt_, SQL_FETCH_NEXT, 0), 0);
  x.moreResults = 1;
  EXPECT_EQ(CAPI_StmtGetMoreResults(stmt_), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"a"});  // the first description stays
  EXPECT_EQ(CAPI_StmtGetMoreResults(stmt_), 0);
  // An unknown statement is an error and not an empty result, hence -1.
  EXPECT_EQ(CAPI_StmtFetch(12345), -1);
  EXPECT_EQ(CAPI_StmtExtendedFetch(12345, 1, 0), -1);
}

TEST_F(CapiOverFake, RowsetSizeSizesTheStatusArray) {
  std::vector<std::vector<FakeOdbcValue>> rows;
  for (int i = 0; i < 30; ++i) rows.push_back({std::to_string(i)});
  fakeodbc_ScriptResult("SELECT a", {{Col("a")}, rows});
  // 40000 is too large for a signed 16-bit number but fits an unsigned one. 65536 is the first
  // value that does not fit even there, and it is refused.
  EXPECT_EQ(CAPI_StmtSetInteger(stmt_, SQL_ROWSET_SIZE, 40000), 0);  // fits in 32 bits now
  EXPECT_EQ(CAPI_StmtSetInteger(stmt_, SQL_ROWSET_SIZE, 65536), -1);
  EXPECT_EQ(CAPI_StmtSetInteger(stmt_, SQL_ROWSET_SIZE, 20), 0);
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT a"), 0);
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt_, SQL_FETCH_NEXT, 0), 1);
  // The row set size set before the execution has to be the one in force when the block is
  // fetched.
  EXPECT_EQ(fakeodbc_LastCall("SQLExtendedFetch").args, "20");
  EXPECT_EQ(CAPI_StmtSetPos(stmt_, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), 1);
  // Positions in the row set count from 1 and the scripted values from 0, so row 3 holds "2".
  EXPECT_EQ(Data(1), "2");
  // Both numbers are out of range for the ODBC call: 70000 does not fit a 16-bit operation code
  // and would become 4464, and a negative row would turn into a huge unsigned one. The core
  // answers 0 instead of converting them.
  EXPECT_EQ(CAPI_StmtSetPos(stmt_, 3, 70000, 0), 0);
  EXPECT_EQ(CAPI_StmtSetPos(stmt_, -1, SQL_POSITION, 0), 0);
}

TEST_F(CapiOverFake, AddUpdateWritesOnlyRowsOfTheRowset) {
  fakeodbc_ScriptResult("SELECT a, b, c", {{Col("a"), Col("b"), Col("c")}, {{{"1", "2", "3"}}}});
  // The row set has four places though the result has a single row. The bound on an add-update is
  // the size of the row set, so row 4 is accepted below and row 5 is not, which leaves room for
  // adding rows.
  ASSERT_EQ(CAPI_StmtSetInteger(stmt_, SQL_ROWSET_SIZE, 4), 0);
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT a, b, c"), 0);
  ASSERT_EQ(CAPI_StmtExtendedFetch(stmt_, SQL_FETCH_NEXT, 0), 1);
  // The values are string literals behind a const_cast, so the core may read them but must not
  // write to or free them. The flag is 1 for the columns to write and 0 for column c, which stays
  // as it is.
  Parameter a{const_cast<char*>("new"), 12, 0, 1}, b{nullptr, 12, 0, 1},
      c{const_cast<char*>("kept"), 12, 0, 0};
  Parameter* p[] = {&a, &b, &c};
  fakeodbc_ClearCalls();
  // n = 0, row 0 and a row past the row set: nothing is bound or positioned.
  EXPECT_EQ(CAPI_StmtAddUpdate(stmt_, 1, SQL_UPDATE, 0, 0, p), 0);
  EXPECT_EQ(CAPI_StmtAddUpdate(stmt_, 0, SQL_UPDATE, 0, 3, p), 0);
  EXPECT_EQ(CAPI_StmtAddUpdate(stmt_, 5, SQL_UPDATE, 0, 3, p), 0);
  EXPECT_EQ(fakeodbc_CallCount("SQLBindCol") + fakeodbc_CallCount("SQLSetPos"), 0u);
  // Writes to the last row of the set, so SetPos reads the fourth slot and the fourth indicator.
  // This checks that the core sized its buffers for the whole row set and filled the right place.
  EXPECT_EQ(CAPI_StmtAddUpdate(stmt_, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE, 3, p), 1);
  // The value without a trailing zero, NULL for an absent value, column 3 not bound.
  EXPECT_EQ(x.updated, (std::vector<std::string>{"1:new|3", "2:<null>|-1"}));
  EXPECT_TRUE(x.bound.empty());  // unbound afterwards
  // A failed bind answers 0 with its message; what was bound stays on the core's buffers
  // until the next call, which unbinds it first.
  fakeodbc_Fail("SQLBindCol", SQL_ERROR, {{FakeLevel::Stmt, {"HY090", 3, "bad length"}}}, 1);
  x.updated.clear();
  fakeodbc_ScriptResult("SELECT a, b, c", {{Col("a"), Col("b"), Col("c")}, {{{"1", "2", "3"}}}});
  EXPECT_EQ(CAPI_StmtAddUpdate(stmt_, 1, SQL_UPDATE, 0, 3, p), 0);
  // After a failed bind the row must not be written with only part of its columns, so no update
  // may have been sent.
  EXPECT_TRUE(x.updated.empty());
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(conn_, stmt_)), "[HY090][3]bad length");
  // A positioning call right after the failure has to work, and it removes the bindings left over
  // from it.
  EXPECT_EQ(CAPI_StmtSetPos(stmt_, 1, SQL_POSITION, 0), 1);
  EXPECT_TRUE(x.bound.empty());
  // Not described: 0.
  uint32_t fresh = CAPI_ConnCreateStatement(conn_);
  EXPECT_EQ(CAPI_StmtAddUpdate(fresh, 1, SQL_UPDATE, 0, 3, p), 0);
  EXPECT_EQ(CAPI_StmtSetPos(fresh, 1, SQL_POSITION, 0), 0);
  CAPI_StmtClose(fresh);
}

TEST_F(CapiOverFake, CursorNameCancelAndRowCount) {
  CAPI_StmtSetCursorName(stmt_, "C1");
  EXPECT_EQ(Take(CAPI_StmtGetCursorName(stmt_)), "C1");
  EXPECT_EQ(CAPI_StmtCancel(stmt_), 0);
  x.cancelAnswer = SQL_SUCCESS_WITH_INFO;
  // The ODBC answer is translated: success gives 0, success with information 1 and an error -1.
  EXPECT_EQ(CAPI_StmtCancel(stmt_), 1);
  x.cancelAnswer = SQL_ERROR;
  EXPECT_EQ(CAPI_StmtCancel(stmt_), -1);
  // Nothing has been executed on this statement, so there is no row count and the answer is -1.
  EXPECT_EQ(CAPI_StmtRowcount(stmt_), -1);
  EXPECT_EQ(CAPI_StmtGetCursorName(12345), nullptr);
  EXPECT_EQ(CAPI_StmtCancel(12345), -1);
}

// --- catalog results ----------------------------------------------------------------------

// ODBC 2 layouts of the catalog calls (names as an ODBC 2 driver reports them).
FakeOdbcResult Odbc2Columns() {
  // Twelve columns under their old names, against the 18 columns that a caller can read from a
  // JDBC columns result. The index numbers below are places in this list: 4 is DATA_TYPE, 6
  // PRECISION, 7 LENGTH and 10 NULLABLE.
  FakeOdbcResult r;
  for (const char* n : {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE",
                        "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE",
                        "REMARKS"})
    r.columns.push_back(Col(n));
  r.columns[4].sqlType = SQL_SMALLINT;
  r.columns[6].sqlType = SQL_INTEGER;
  r.columns[7].sqlType = SQL_INTEGER;
  r.columns[10].sqlType = SQL_SMALLINT;
  auto row = [](const char* table, const char* column, const char* precision, const char* nullable) {
    return std::vector<FakeOdbcValue>{std::string("cat"), std::string("sch"), std::string(table),
                                      std::string(column), std::string("12"), std::string("VARCHAR"),
                                      std::string(precision), std::string(precision), std::nullopt,
                                      std::nullopt, std::string(nullable), std::nullopt};
  };
  // Two tables with two columns each, so that a counter per table shows its restart. The nullable
  // codes cover no (0), yes (1) and unknown (2), and the size 40000 is too large for a signed
  // 16-bit number.
  r.rows = {row("t1", "a", "40000", "0"), row("t1", "b", "10", "1"), row("t2", "c", "5", "2"),
            row("t2", "d", "5", "1")};
  return r;
}

TEST_F(CapiOverFake, ColumnsResultsGetTheJdbcLayoutAndComputedValues) {
  fakeodbc_ScriptResult("SQLColumns", Odbc2Columns());
  ASSERT_EQ(CAPI_CatGetColumns(stmt_, nullptr, nullptr, "t%", nullptr), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME",
                                               "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
                                               "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
                                               "NUM_PREC_RADIX", "NULLABLE", "REMARKS"}));
  EXPECT_EQ(DescNames().size(), 12u);  // the smaller of the two counts
  struct Row {
    const char* table;
    const char* octets;
    const char* ordinal;
    const char* isNullable;
  } const expected[] = {{"t1", "80000", "1", "NO"}, {"t1", "20", "2", "YES"},
                        {"t2", "10", "1", ""},      {"t2", "10", "2", "YES"}};
  // Column 16 is twice the reported size: 40000 gives 80000, which would not fit in 16 bits.
  // Column 18 turns 0 into "NO", 1 into "YES" and the unknown 2 into an empty text.
  for (const Row& e : expected) {
    ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
    // In the order a Java caller reads them.
    EXPECT_EQ(Data(1), "cat");
    EXPECT_EQ(Data(3), e.table);
    EXPECT_EQ(Data(9), "");  // SQL NULL reads as the empty text in a catalog result
    // Columns 13 to 18 do not exist in the ODBC result; the core makes them up from the row.
    // Column 14 repeats the data type.
    EXPECT_EQ(Data(13), "");
    EXPECT_EQ(Data(14), "12");
    EXPECT_EQ(Data(15), "0");
    EXPECT_EQ(Data(16), e.octets) << e.table;
    // The position depends on the table name of the row before, so the rows must be fetched in
    // order for it to be right.
    EXPECT_EQ(Data(17), e.ordinal) << e.table;  // restarts with each table
    EXPECT_EQ(Data(18), e.isNullable);
  }
  EXPECT_EQ(CAPI_StmtFetch(stmt_), 0);
}

TEST_F(CapiOverFake, CatalogKindsRenameAndPad) {
  // Builds a result of text columns with one row, whose values stand in the order of the names.
  auto result = [](std::vector<const char*> names, std::vector<FakeOdbcValue> row) {
    FakeOdbcResult r;
    for (const char* n : names) r.columns.push_back(Col(n));
    r.rows = {row};
    return r;
  };
  const std::vector<const char*> tables = {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",
                                           "TABLE_TYPE", "REMARKS"};
  fakeodbc_ScriptResult("SQLTables", result(tables, {std::string("c"), std::string("s"),
                                                     std::string("t"), std::string("VIEW"),
                                                     std::nullopt}));
  const char* percent[] = {"%"};
  const char* percentAndMore[] = {"%", "TABLE"};
  const char* two[] = {"TABLE", "VIEW"};
  // A lone "%" as catalog or schema, or as the first type, asks for a list of just those names.
  // The result then has one JDBC column, and column 1 must be taken from the matching ODBC column:
  // "s" is second there and "VIEW" fourth. Empty strings do not count as such a request.
  struct Case {
    const char *catalog, *schema, *table;
    int32_t n;
    const char* const* types;
    std::vector<std::string> descNames;
    std::string first;  // column 1 of the row
  } const cases[] = {
      {"%", nullptr, nullptr, 0, nullptr, {"TABLE_CAT"}, "c"},
      {nullptr, "%", nullptr, 0, nullptr, {"TABLE_SCHEM"}, "s"},
      {nullptr, nullptr, nullptr, 1, percent, {"TABLE_TYPE"}, "VIEW"},
      {nullptr, nullptr, nullptr, 2, percentAndMore, {"TABLE_TYPE"}, "VIEW"},
      {nullptr, nullptr, "t", 2, two,
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}, "c"},
      {"", "", "", 0, nullptr, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"},
       "c"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CAPI_CatGetTables(stmt_, c.catalog, c.schema, c.table, c.n, c.types), 0);
    EXPECT_EQ(DescNames(), c.descNames) << c.descNames[0];
    EXPECT_EQ(Names().size(), 5u);  // every column of the ODBC result
    ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
    EXPECT_EQ(Data(1), c.first);
  }
  // No type names: no type argument (a driver reads an empty list as no type at all).
  EXPECT_NE(fakeodbc_LastCall("SQLTables").args.find("|<null>"), std::string::npos);
  // A type list over 255 characters fails whole; no name is cut.
  std::vector<std::string> many(30, "TYPE_NAME");  // 30 * 10 - 1 characters
  // These pointers lead into the strings of many, which must stay unchanged while they are in use.
  std::vector<const char*> manyPtrs;
  for (const std::string& m : many) manyPtrs.push_back(m.c_str());
  fakeodbc_ClearCalls();
  EXPECT_EQ(CAPI_CatGetTables(stmt_, nullptr, nullptr, nullptr, 30, manyPtrs.data()), -1);
  EXPECT_EQ(fakeodbc_CallCount("SQLTables"), 0u);
  // The refused call also drops the description of the result before it, so no stale names are
  // left on the statement.
  EXPECT_TRUE(Names().empty());
  // 25 names of nine characters and 24 commas make 249 characters, which is within the limit.
  EXPECT_EQ(CAPI_CatGetTables(stmt_, nullptr, nullptr, nullptr, 25, manyPtrs.data()), 0);
  EXPECT_NE(fakeodbc_LastCall("SQLTables").args.find("TYPE_NAME,TYPE_NAME"), std::string::npos);

  // Foreign keys: kinds by which names are given empty; DEFERRABILITY added as "7".
  std::vector<const char*> keys = {"PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME",
                                   "PKCOLUMN_NAME",     "FKTABLE_QUALIFIER", "FKTABLE_OWNER",
                                   "FKTABLE_NAME",      "FKCOLUMN_NAME", "KEY_SEQ",
                                   "UPDATE_RULE",       "DELETE_RULE", "FK_NAME", "PK_NAME"};
  std::vector<FakeOdbcValue> keyRow(13, std::string("k"));
  fakeodbc_ScriptResult("SQLForeignKeys", result(keys, keyRow));
  // The primary key side is given as empty strings and the foreign key side by its table, a
  // request for the keys that table imports.
  ASSERT_EQ(CAPI_CatGetCrossReference(stmt_, "", "", "", nullptr, nullptr, "t"), 0);
  std::vector<std::string> n = Names();
  EXPECT_EQ(n[0], "PKTABLE_CAT");
  EXPECT_EQ(n[5], "FKTABLE_SCHEM");
  EXPECT_EQ(DescNames().size(), 13u);
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  // The ODBC result ends at column 13, so this value is supplied by the core. Reading it first
  // must not disturb the reading of column 13 below.
  EXPECT_EQ(Data(14), "7");
  EXPECT_EQ(Data(13), "k");

  // Type information: FIXED_PREC_SCALE, and 16 to 18 computed.
  std::vector<const char*> types = {"TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX",
                                    "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE",
                                    "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY",
                                    "AUTO_INCREMENT", "LOCAL_TYPE_NAME", "MINIMUM_SCALE",
                                    "MAXIMUM_SCALE"};
  std::vector<FakeOdbcValue> typeRow(15, std::string("1"));
  // Every other value is "1", so a "12" in computed column 16 can only come from this data type.
  typeRow[1] = std::string("12");
  fakeodbc_ScriptResult("SQLGetTypeInfo", result(types, typeRow));
  // The type code reaches the driver as given, without the translation back to an ODBC 2 code.
  ASSERT_EQ(CAPI_CatGetTypeInfo(stmt_, 91), 0);
  EXPECT_NE(fakeodbc_LastCall("SQLGetTypeInfo").args.find("91"), std::string::npos);
  EXPECT_EQ(Names()[10], "FIXED_PREC_SCALE");
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  EXPECT_EQ(Data(16), "12");
  EXPECT_EQ(Data(17), "0");
  EXPECT_EQ(Data(18), "10");

  // Primary keys, index information, procedures, special columns.
  fakeodbc_ScriptResult("SQLPrimaryKeys", result({"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",
                                                  "COLUMN_NAME", "KEY_SEQ", "PK_NAME"},
                                                 {}));
  ASSERT_EQ(CAPI_CatGetPrimaryKeys(stmt_, nullptr, nullptr, "t"), 0);
  EXPECT_EQ(DescNames(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME",
                                                   "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}));
  fakeodbc_ScriptResult("SQLStatistics",
                        result({"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "NON_UNIQUE",
                                "INDEX_QUALIFIER", "INDEX_NAME", "TYPE", "SEQ_IN_INDEX",
                                "COLUMN_NAME", "COLLATION", "CARDINALITY", "PAGES",
                                "FILTER_CONDITION"},
                               {}));
  ASSERT_EQ(CAPI_CatGetIndexInfo(stmt_, nullptr, nullptr, "t", 1, 0), 0);
  n = Names();
  EXPECT_EQ(n[7], "ORDINAL_POSITION");
  EXPECT_EQ(n[9], "ASC_OR_DESC");
  fakeodbc_ScriptResult("SQLSpecialColumns",
                        result({"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "PRECISION",
                                "LENGTH", "SCALE", "PSEUDO_COLUMN"},
                               {}));
  ASSERT_EQ(CAPI_CatGetSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, nullptr, "t", 0, 1), 0);
  n = Names();
  // Places 4 to 6, which the driver calls PRECISION, LENGTH and SCALE.
  EXPECT_EQ((std::vector<std::string>(n.begin() + 4, n.begin() + 7)),
            (std::vector<std::string>{"COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS"}));
  fakeodbc_ScriptResult("SQLProcedures",
                        result({"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME"}, {}));
  ASSERT_EQ(CAPI_CatGetProcedures(stmt_, nullptr, nullptr, "%"), 0);
  EXPECT_EQ(Names()[1], "PROCEDURE_SCHEM");
  // A failed catalog call: -1, no result, the message with the statement.
  fakeodbc_Fail("SQLColumnPrivileges", SQL_ERROR, {{FakeLevel::Stmt, {"IM001", 0, "not here"}}});
  EXPECT_EQ(CAPI_CatGetColumnPrivileges(stmt_, nullptr, nullptr, "t", "%"), -1);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(CAPI_StmtFetch(stmt_), 0);
  // The message can be fetched with the statement alone; a connection of 0 is accepted here.
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(0, stmt_)), "[IM001][0]not here");
  EXPECT_EQ(CAPI_CatGetColumns(12345, nullptr, nullptr, nullptr, nullptr), -1);
}

// Many schemas results in a row: each description (padded or not) is freed whole.
TEST_F(CapiOverFake, RepeatedCatalogDescriptionsKeepNothing) {
  fakeodbc_ScriptResult("SQLTables", {{Col("TABLE_QUALIFIER"), Col("TABLE_OWNER"),
                                       Col("TABLE_NAME"), Col("TABLE_TYPE"), Col("REMARKS")},
                                      {}});
  fakeodbc_ScriptResult("SQLColumns", {{Col("TABLE_QUALIFIER")}, {}});
  // The two calls alternate between a layout narrower than the ODBC result and one wider than it,
  // so each round replaces a description of the other shape.
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(CAPI_CatGetTables(stmt_, nullptr, "%", nullptr, 0, nullptr), 0);
    // A columns result of one ODBC column: 17 padded descriptors.
    ASSERT_EQ(CAPI_CatGetColumns(stmt_, nullptr, nullptr, nullptr, nullptr), 0);
  }
  // The last call was for columns: the JDBC layout has 18, the ODBC result one, and the smaller
  // count is what the caller sees.
  EXPECT_EQ(DescNames(), std::vector<std::string>{"TABLE_CAT"});
}

// --- information and messages ---------------------------------------------------------

TEST_F(CapiOverFake, InformationTextsMasksAndIntegerWidths) {
  // 5 sets bits 0 and 2. The names of those bits are listed in bit order and the one between them,
  // the database name, is left out. The last argument is the width of the item in bytes.
  fakeodbc_SetInfoInt(SQL_SYSTEM_FUNCTIONS, 5, 4);
  EXPECT_EQ(Take(CAPI_InfoGetString(conn_, SQL_SYSTEM_FUNCTIONS)), "username,ifnull");
  fakeodbc_SetInfoInt(SQL_SYSTEM_FUNCTIONS, 0, 4);
  EXPECT_EQ(Take(CAPI_InfoGetString(conn_, SQL_SYSTEM_FUNCTIONS)), "");
  fakeodbc_SetInfoInt(SQL_NUMERIC_FUNCTIONS, 0xFFFFFFFFu, 4);  // bits beyond the list ignored
  std::string all = Take(CAPI_InfoGetString(conn_, SQL_NUMERIC_FUNCTIONS));
  EXPECT_EQ(all.substr(0, 10), "abs,acos,a");
  EXPECT_EQ(all.substr(all.size() - 9), ",truncate");
  // 23 commas separate 24 names, one for each of bits 0 to 23; the upper eight bits add nothing.
  EXPECT_EQ(std::count(all.begin(), all.end(), ','), 23);
  fakeodbc_SetInfoText(SQL_DBMS_NAME, "FakeBase");
  EXPECT_EQ(Take(CAPI_InfoGetString(conn_, SQL_DBMS_NAME)), "FakeBase");
  // An integer item through the text call: terminated (a zeroed buffer).
  fakeodbc_SetInfoInt(SQL_MAX_COLUMN_NAME_LEN, 0x4141, 2);
  EXPECT_EQ(Take(CAPI_InfoGetString(conn_, SQL_MAX_COLUMN_NAME_LEN)), "AA");
  // Integers: 16-bit in the low half, pointer-sized items whole (clamped), a text item
  // without running past the value.
  EXPECT_EQ(CAPI_InfoGetInteger(conn_, SQL_MAX_COLUMN_NAME_LEN), 0x4141);
  // Far above the 32-bit range, so the clamp applies; taking the low half would give 0x55667788
  // instead. The 255 below shows that a small value of the same width comes through unchanged.
  fakeodbc_SetInfoInt(SQL_DRIVER_HENV, 0x1122334455667788ull, 8);
  EXPECT_EQ(CAPI_InfoGetInteger(conn_, SQL_DRIVER_HENV), INT32_MAX);
  fakeodbc_SetInfoInt(SQL_DRIVER_HDBC, 0x00000000000000FFull, 8);
  EXPECT_EQ(CAPI_InfoGetInteger(conn_, SQL_DRIVER_HDBC), 255);
  fakeodbc_SetInfoText(SQL_DATABASE_NAME, std::string(3000, 'd'));
  // The first four bytes of the text read as a number; 0x64 is the letter d. The text is much
  // longer than an integer, so the core needs a buffer that can take it.
  EXPECT_EQ(CAPI_InfoGetInteger(conn_, SQL_DATABASE_NAME), 0x64646464);
  // The text call cuts long information at its own buffer: 2046 of the 3000 characters come back.
  EXPECT_EQ(Take(CAPI_InfoGetString(conn_, SQL_DATABASE_NAME)).size(), 2046u);
  fakeodbc_Fail("SQLGetInfo", SQL_ERROR);
  EXPECT_EQ(CAPI_InfoGetInteger(conn_, SQL_DBMS_NAME), -1);
  EXPECT_EQ(CAPI_InfoGetString(12345, SQL_DBMS_NAME), nullptr);
  // Information types are 16 bits wide in ODBC and cannot be negative, so -1 is refused instead of
  // being converted to 65535.
  EXPECT_EQ(CAPI_InfoGetInteger(conn_, -1), -1);
}

TEST_F(CapiOverFake, MessagesComeBackOneByOneAndCut) {
  fakeodbc_ScriptResult("SELEC", {});
  fakeodbc_Fail("SQLExecDirect", SQL_ERROR,
                {{FakeLevel::Stmt, {"42000", 300, std::string(300, 'm')}},
                 {FakeLevel::Stmt, {"01000", -2, "second"}}});
  EXPECT_EQ(CAPI_StmtExecimm(stmt_, "SELEC"), -1);
  const std::string first = Take(CAPI_ErrorGetErrors(conn_, stmt_));
  // The text part is cut to 249 characters, while state and native code stay whole. The cut must
  // not end the list either: the second message still follows.
  EXPECT_EQ(first, "[42000][300]" + std::string(249, 'm'));
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(conn_, stmt_)), "[01000][-2]second");
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(conn_, stmt_)), "<absent>");
  EXPECT_EQ(CAPI_ErrorGetErrors(0, 0), nullptr);
  EXPECT_EQ(CAPI_ErrorGetErrors(0, 12345), nullptr);
  EXPECT_EQ(CAPI_ErrorGetErrors(12345, 0), nullptr);
  // The connection's messages when no statement is named.
  fakeodbc_Fail("SQLSetConnectOption", SQL_ERROR, {{FakeLevel::Conn, {"HY024", 9, "bad value"}}});
  // The return value is ignored because the call serves just to leave a message on the connection.
  CAPI_ConnSetOpt(conn_, kCapiOptIsolation, 3);
  EXPECT_EQ(Take(CAPI_ErrorGetErrors(conn_, 0)), "[HY024][9]bad value");
}

// The bridges' allocator answers null: every call fails cleanly and keeps nothing.
TEST_F(CapiOverFake, AFailingAllocatorFailsEveryCallCleanly) {
  fakeodbc_ScriptResult("SELECT a", {{Col("a")}, {{{"1"}}}});
  fakeodbc_ScriptResult("SQLColumns", Odbc2Columns());
  // From here each request to the allocator answers null. TearDown would restore the default even
  // if an assertion ended the test early.
  CAPI_SetAllocator([](size_t) -> void* { return nullptr; });
  EXPECT_EQ(CAPI_StmtExecimm(stmt_, "SELECT a"), -1);
  EXPECT_EQ(CAPI_CatGetColumns(stmt_, nullptr, nullptr, nullptr, nullptr), -1);
  Parameter p{const_cast<char*>("v"), 12, 0, 1};
  Parameter* ptrs[] = {&p};
  EXPECT_EQ(CAPI_StmtExecute(stmt_, 1, ptrs), -1);
  EXPECT_EQ(CAPI_InfoGetString(conn_, SQL_DBMS_NAME), nullptr);
  CAPI_SetAllocator(nullptr);
  // The same statement has to work once memory is available again, so the failures above must not
  // have left it half changed.
  ASSERT_EQ(CAPI_StmtExecimm(stmt_, "SELECT a"), 0);
  ASSERT_EQ(CAPI_StmtFetch(stmt_), 1);
  CAPI_SetAllocator([](size_t) -> void* { return nullptr; });
  // Starts at -1 so that the 0 expected below must have been written by the core: a failed call
  // still has to set the count.
  int32_t n = -1;
  EXPECT_EQ(CAPI_StmtGetColNames(stmt_, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CAPI_StmtGetColDesc(stmt_, &n), nullptr);
  // Both ways of reading are tried, the whole value and the one bounded by a length, since they
  // ask for memory differently.
  EXPECT_EQ(CAPI_StmtGetData(stmt_, 1, 0), nullptr);
  EXPECT_EQ(CAPI_StmtGetData(stmt_, 1, 10), nullptr);
  EXPECT_EQ(CAPI_ErrorGetErrors(conn_, stmt_), nullptr);
}

}  // namespace
}  // namespace vtr
