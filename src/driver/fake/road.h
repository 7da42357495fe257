// road.h - the road suite: what every driver does the same way on the ROAD fixture (one
// table, K 1..10 with NAME 'r<K>', QTY 10*K, PRICE K + 0.5 and DAY 2001-01-<K>), checked
// in process through the driver's table as the agent calls it.
//
// Header-only GoogleTest suite, beside conformance.h and instantiated the same way: a
// driver's test file fills one RoadTarget and writes
//
//   INSTANTIATE_TEST_SUITE_P(Oracle, DriverRoad, ::testing::Values(&kRoad), RoadName);
//
// A target holds the connect parameters (fillConnect, texts from ut_TryStrDup; the suite
// frees them), the fixture (makeDatabase: a fresh ROAD database for each test, the driver
// reset; dropDatabase removes it), ODBC texts with escapes and the rows they give, parameter
// round trips per storage type, a commit/rollback script over two connections, the names
// DDTables and DDColumns give for ROAD, and the number of type-information rows. Cells are
// compared as RoadCellText renders them, so each target writes its database's own numbers.
// A later driver keeps beside its instantiation only what its database alone does.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/fake/drv_testing.h"
#include "driver/ops.h"
#include "driver/rowset.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {

using RoadRows = std::vector<std::vector<std::string>>;

// An ODBC text and the whole result it gives.
struct RoadQuery {
  const char* sql;
  RoadRows rows;
};

// One parameter of one storage type: ROAD's `column` of row 1 set from `value` (null: NULL)
// and read back as `expected`; a value also finds row 1 again as a parameter of a WHERE.
struct RoadParam {
  int32_t storageType;
  uint32_t width;  // for the text types; 0 for the fixed ones
  const char* column;
  const char* value;
  const char* expected;
};

enum class RoadStepKind { Exec, Expect, Commit, Rollback, AutoCommitOff };
// One step of the transaction script on connection 0 or 1: Exec runs sql, Expect runs sql
// and compares its first cell with expected, Commit/Rollback/AutoCommitOff act on the
// connection.
struct RoadStep {
  RoadStepKind kind;
  int conn;
  const char* sql;
  const char* expected;
};

// What the script checks on every database: a rolled-back change is gone, a committed one
// is seen by the other connection, and an uncommitted one is not.
inline const std::vector<RoadStep>& RoadTransactionScript() {
  static const std::vector<RoadStep> script = {
      {RoadStepKind::AutoCommitOff, 0, nullptr, nullptr},
      {RoadStepKind::Exec, 0, "UPDATE ROAD SET NAME = 'gone' WHERE K = 1", nullptr},
      {RoadStepKind::Expect, 0, "SELECT NAME FROM ROAD WHERE K = 1", "gone"},
      {RoadStepKind::Rollback, 0, nullptr, nullptr},
      {RoadStepKind::Expect, 0, "SELECT NAME FROM ROAD WHERE K = 1", "r1"},
      {RoadStepKind::Exec, 0, "UPDATE ROAD SET NAME = 'kept' WHERE K = 2", nullptr},
      {RoadStepKind::Commit, 0, nullptr, nullptr},
      {RoadStepKind::Expect, 1, "SELECT NAME FROM ROAD WHERE K = 2", "kept"},
      {RoadStepKind::Exec, 0, "DELETE FROM ROAD WHERE K = 3", nullptr},
      {RoadStepKind::Expect, 0, "SELECT COUNT(*) FROM ROAD WHERE K = 3", "0"},
      {RoadStepKind::Rollback, 0, nullptr, nullptr},
      {RoadStepKind::Expect, 1, "SELECT NAME FROM ROAD WHERE K = 3", "r3"},
  };
  return script;
}

struct RoadTarget {
  const char* name;
  const DriverOps* (*ops)();
  void (*makeDatabase)();
  void (*dropDatabase)();
  void (*fillConnect)(ConnectParams* params);
  std::vector<RoadQuery> queries;
  std::vector<RoadParam> params;
  std::vector<RoadStep> transaction;
  std::vector<std::string> tables;   // TABLE_NAME of DDTables for the pattern "R_A%"
  std::vector<std::string> columns;  // COLUMN_NAME of DDColumns for ROAD, in order
  int typeInfoRows;                  // rows of DDTypeInfo for all types
  bool paramArrays;                  // every row of a parameter row set is executed, else row 0
};

// What most targets share. The escapes every dialect rewrites the same way (UCASE, LENGTH,
// CONCAT, ABS, dates, timestamps, LIKE's escape, a brace in a literal and in a comment) and
// the rows they give; a target appends what its dialect adds.
// RoadSharedEscapes are those after the first (UCASE and LENGTH), for a target whose first
// query differs.
inline std::vector<RoadQuery> RoadSharedEscapes() {
  return {
      {"SELECT NAME FROM ROAD WHERE DAY = {d '2001-01-02'}", {{"r2"}}},
      {"SELECT NAME FROM ROAD WHERE DAY < {ts '2001-01-02 00:00:01'} ORDER BY K",
       {{"r1"}, {"r2"}}},
      {"SELECT {fn CONCAT(NAME, '}')}, {fn ABS(QTY - 100)} FROM ROAD WHERE K = 3",
       {{"r3}", "70"}}},
      {"SELECT COUNT(*) FROM ROAD WHERE NAME LIKE 'r1%' {escape '\\'}", {{"2"}}},
      {"SELECT NAME FROM ROAD WHERE NAME <> '{fn x}' -- a '{' in a comment\n AND K = 4",
       {{"r4"}}},
  };
}
inline std::vector<RoadQuery> RoadStandardQueries() {
  std::vector<RoadQuery> q = {
      {"SELECT {fn UCASE(NAME)}, {fn LENGTH(NAME)} FROM ROAD WHERE K = 10", {{"R10", "3"}}}};
  for (const RoadQuery& e : RoadSharedEscapes()) q.push_back(e);
  return q;
}

// The round trips of an integer, a double (read back as priceText: how the database writes
// 0.25), texts with a quote and a blank, a timestamp and a NULL.
inline std::vector<RoadParam> RoadStandardParams(const char* priceText = "0.25") {
  return {
      {CT_INTEGER, 0, "QTY", "-7", "-7"},
      {CT_DOUBLE, 0, "PRICE", "0.25", priceText},
      {CT_CSTRING, 20, "NAME", "it's", "it's"},
      {CT_VARCHAR2, 20, "NAME", "two words", "two words"},
      {CT_TIMESTAMP, 0, "DAY", "1999-12-31 23:59:58", "1999-12-31 23:59:58"},
      {CT_CSTRING, 20, "NAME", nullptr, "<null>"},
  };
}

// Points VTR_SIM_ROOT at root (a fresh copy of the target's fixture) for one test, keeping
// the value before it; false, and nothing changed, for an empty root. RoadLeaveRoot puts
// the kept value back (or removes the variable when there was none).
struct RoadKeptRoot {
  bool had = false;
  std::string value;
};
inline RoadKeptRoot& RoadKeptRootValue() {
  static RoadKeptRoot kept;
  return kept;
}
inline bool RoadEnterRoot(const std::string& root) {
  if (root.empty()) return false;
  const char* old = ut_GetEnv("VTR_SIM_ROOT");
  RoadKeptRoot& kept = RoadKeptRootValue();
  kept.had = old != nullptr;
  kept.value = old ? old : "";
  ut_SetEnv("VTR_SIM_ROOT", root.c_str());
  return true;
}
inline void RoadLeaveRoot() {
  const RoadKeptRoot& kept = RoadKeptRootValue();
  ut_SetEnv("VTR_SIM_ROOT", kept.had ? kept.value.c_str() : nullptr);
}

// Fills the connect parameters of a target (the suite frees them).
inline void RoadFillConnect(ConnectParams* p, const char* user, const char* password,
                            const char* database) {
  p->user = ut_TryStrDup(user);
  p->password = ut_TryStrDup(password);
  p->database = ut_TryStrDup(database);
}

inline std::string RoadName(const ::testing::TestParamInfo<const RoadTarget*>& info) {
  return info.param->name;
}

// A fetched cell as text: "<null>", integers and doubles (%.10g) in decimal, timestamps as
// "yyyy-mm-dd hh:mm:ss" (".nnnnnnnnn" when there is a fraction), dates "yyyy-mm-dd", texts
// as stored (a fixed CHAR with its blanks), bytes in hex.
inline std::string RoadCellText(const RowSet& rs, uint16_t row, uint16_t col) {
  if (RS_IsNull(&rs, row, col)) return "<null>";
  const RowSetColumn& c = rs.columns[col];
  const uint8_t* cell = RS_Cell(&rs, row, col);
  auto get = [cell](auto v) {
    std::memcpy(&v, cell, sizeof v);
    return v;
  };
  auto hex = [](const uint8_t* p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02X", p[i]);
      out += b;
    }
    return out;
  };
  auto text = [](const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
  };
  char b[96];
  switch (c.type) {
    case CT_CHAR:
      return text(cell, c.width);
    case CT_CSTRING:
      return text(cell, strnlen(reinterpret_cast<const char*>(cell), c.width));
    case CT_VARCHAR1:
      return text(cell + 1, cell[0]);
    case CT_VARCHAR2:
      return text(cell + 2, get(uint16_t{}));
    case CT_VARCHAR4:
      return text(cell + 4, get(uint32_t{}));
    case CT_VARBIN1:
      return hex(cell + 1, cell[0]);
    case CT_VARBIN2:
      return hex(cell + 2, get(uint16_t{}));
    case CT_VARBIN4:
      return hex(cell + 4, get(uint32_t{}));
    case CT_BINARY:
      return hex(cell, c.width);
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell lc = get(RsLongCell{});
      const auto* data = reinterpret_cast<const uint8_t*>(lc.data);
      if (data == nullptr) return "";
      return c.type == CT_LONGTEXT ? text(data, lc.length) : hex(data, lc.length);
    }
    case CT_UTINYINT:
    case CT_BIT:
      return std::to_string(cell[0]);
    case CT_TINYINT:
      return std::to_string(static_cast<int8_t>(cell[0]));
    case CT_SMALLINT:
      return std::to_string(get(int16_t{}));
    case CT_USMALLINT:
      return std::to_string(get(uint16_t{}));
    case CT_INTEGER:
      return std::to_string(get(int32_t{}));
    case CT_UINTEGER:
      return std::to_string(get(uint32_t{}));
    case CT_REAL:
      std::snprintf(b, sizeof b, "%.7g", static_cast<double>(get(float{})));
      return b;
    case CT_DOUBLE:
      std::snprintf(b, sizeof b, "%.10g", get(double{}));
      return b;
    case CT_DATE: {
      RsDate d = get(RsDate{});
      std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
      return b;
    }
    case CT_TIME: {
      RsTime t = get(RsTime{});
      std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      return b;
    }
    case CT_TIMESTAMP: {
      RsTimestamp t = get(RsTimestamp{});
      int n = std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                            t.hour, t.minute, t.second);
      if (t.fraction != 0) std::snprintf(b + n, sizeof b - n, ".%09u", t.fraction);
      return b;
    }
    default:
      return "?" + std::to_string(c.type);
  }
}

class DriverRoad : public ::testing::TestWithParam<const RoadTarget*> {
 protected:
  void SetUp() override {
    target_ = GetParam();
    target_->makeDatabase();
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "the ROAD fixture was not made";
    ASSERT_EQ(DRV_InitEngine(&engine_, target_->ops()), ERR_SUCCESS);
    ops_ = engine_.ops;
    AllocEnvArgs args{};
    ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
    conn_[0] = Connect();
    ASSERT_NE(conn_[0], 0u);
    ASSERT_EQ(ops_->Cursor(conn_[0], &cursor_[0]), ERR_SUCCESS);
  }
  void TearDown() override {
    for (int i : {0, 1}) {
      if (cursor_[i]) ops_->FreeCursor(cursor_[i]);
      if (conn_[i]) ops_->Disconnect(conn_[i]);
    }
    if (env_) ops_->FreeEnv(env_);
    if (target_) target_->dropDatabase();
  }

  ConnHandle Connect() {
    ConnectParams p{};
    if (target_->fillConnect) target_->fillConnect(&p);
    ConnHandle h = 0;
    ErrorCode rc = ops_->Connect(env_, &p, &h);
    for (char** t : {&p.host, &p.serverOptions, &p.serverType, &p.database, &p.dataSource,
                     &p.options, &p.user, &p.password, &p.protocol}) {
      ut_Free(*t);
    }
    EXPECT_EQ(rc, ERR_SUCCESS) << Messages(env_);
    return rc == ERR_SUCCESS ? h : 0;
  }
  CursorHandle CursorOf(int conn) {
    if (conn_[conn] == 0) {
      conn_[conn] = Connect();
      EXPECT_EQ(ops_->Cursor(conn_[conn], &cursor_[conn]), ERR_SUCCESS);
    }
    return cursor_[conn];
  }
  std::string Messages(Handle h) { return DrvTestMessages(ops_, h); }
  // Prepare and execute; values (when given) are the parameters, owned by the driver then.
  ErrorCode Run(CursorHandle c, const std::string& sql, RowSet* values = nullptr) {
    ErrorCode rc = ops_->Prepare(c, sql.c_str());
    if (rc != ERR_SUCCESS) {
      if (values) RS_Destroy(values);
      return rc;
    }
    if (values && (rc = ops_->SetParams(c, values)) != ERR_SUCCESS) return rc;
    return ops_->Execute(c);
  }
  // The rest of the result, fetched in blocks of three rows.
  RoadRows FetchAll(CursorHandle c) {
    RoadRows rows;
    for (int guard = 0; guard < 1000; ++guard) {
      RowSet rs{};
      ErrorCode rc = ops_->Fetch(c, 3, &rs);
      EXPECT_EQ(rc, ERR_SUCCESS) << Messages(c);
      DrvTestAppendRows(rs, &rows, RoadCellText);
      uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (n == 0 || rc != ERR_SUCCESS) break;
    }
    ops_->CloseCursor(c);
    return rows;
  }
  RoadRows Query(CursorHandle c, const std::string& sql, RowSet* values = nullptr) {
    ErrorCode rc = Run(c, sql, values);
    EXPECT_EQ(rc, ERR_SUCCESS) << sql << "\n" << Messages(c);
    return rc == ERR_SUCCESS ? FetchAll(c) : RoadRows{};
  }
  // Column `column` (from 0) of a catalog result, every row.
  std::vector<std::string> Column(const RoadRows& rows, size_t column) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(column < row.size() ? row[column] : "?");
    return out;
  }
  // A one-column parameter row set of `rows` rows holding p's value (NULL when it has none).
  static RowSet* Parameter(const RoadParam& p, uint16_t rows = 1) {
    ColumnDescriptor d{};
    d.storageType = p.storageType;
    d.storageWidth = p.width;
    RowSet* rs = RS_New();
    if (rs == nullptr || RS_FromColDescs(&d, 1, rows, rs) != ERR_SUCCESS) {
      if (rs) RS_Destroy(rs);
      return nullptr;
    }
    rs->rowCount = rows;
    for (uint16_t r = 0; r < rows; ++r) {
      if (p.value == nullptr) {
        RS_SetNull(rs, r, 0);
        continue;
      }
      uint8_t* cell = RS_Cell(rs, r, 0);
      bool set = true;
      switch (p.storageType) {
        case CT_SMALLINT: {
          auto v = static_cast<int16_t>(std::strtol(p.value, nullptr, 10));
          std::memcpy(cell, &v, sizeof v);
          break;
        }
        case CT_INTEGER: {
          auto v = static_cast<int32_t>(std::strtol(p.value, nullptr, 10));
          std::memcpy(cell, &v, sizeof v);
          break;
        }
        case CT_UINTEGER: {
          auto v = static_cast<uint32_t>(std::strtoul(p.value, nullptr, 10));
          std::memcpy(cell, &v, sizeof v);
          break;
        }
        case CT_REAL: {
          float v = std::strtof(p.value, nullptr);
          std::memcpy(cell, &v, sizeof v);
          break;
        }
        case CT_DOUBLE: {
          double v = std::strtod(p.value, nullptr);
          std::memcpy(cell, &v, sizeof v);
          break;
        }
        case CT_DATE: {
          RsDate day{};
          std::sscanf(p.value, "%hd-%hu-%hu", &day.year, &day.month, &day.day);
          std::memcpy(cell, &day, sizeof day);
          break;
        }
        case CT_TIMESTAMP: {
          RsTimestamp t{};
          std::sscanf(p.value, "%hd-%hu-%hu %hu:%hu:%hu", &t.year, &t.month, &t.day, &t.hour,
                      &t.minute, &t.second);
          std::memcpy(cell, &t, sizeof t);
          break;
        }
        default:
          set = RS_SetString(rs, r, 0, p.value) == ERR_SUCCESS;
          break;
      }
      if (set) rs->columns[0].indicators[r] = 0;
    }
    return rs;
  }

  const RoadTarget* target_ = nullptr;
  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
  ConnHandle conn_[2] = {};
  CursorHandle cursor_[2] = {};
};

TEST_P(DriverRoad, EscapedTextsGiveTheirRows) {
  for (const RoadQuery& q : target_->queries) {
    EXPECT_EQ(Query(cursor_[0], q.sql), q.rows) << q.sql;
  }
}

TEST_P(DriverRoad, ParametersRoundTripPerStorageType) {
  for (const RoadParam& p : target_->params) {
    SCOPED_TRACE(std::string(p.column) + " as storage type " + std::to_string(p.storageType));
    RowSet* values = Parameter(p);
    ASSERT_NE(values, nullptr);
    std::string update = std::string("UPDATE ROAD SET ") + p.column + " = ? WHERE K = 1";
    ASSERT_EQ(Run(cursor_[0], update, values), ERR_SUCCESS) << Messages(cursor_[0]);
    std::string select = std::string("SELECT ") + p.column + " FROM ROAD WHERE K = 1";
    EXPECT_EQ(Query(cursor_[0], select), (RoadRows{{p.expected}}));
    if (p.value == nullptr) continue;
    // The same value as a parameter of a predicate finds the row it was stored in.
    std::string where = std::string("SELECT K FROM ROAD WHERE ") + p.column + " = ?";
    RoadRows found = Query(cursor_[0], where, Parameter(p));
    EXPECT_EQ(Column(found, 0).size(), 1u) << where;
  }
}

// A driver without parameter arrays executes row 0 alone (the client library runs an array
// row by row on it); one with them executes and counts every row.
TEST_P(DriverRoad, ParameterArrayInsertsEveryRowOrRowZeroAlone) {
  RowSet* values = RS_New();
  ASSERT_NE(values, nullptr);
  ColumnDescriptor d[2] = {};
  d[0].storageType = CT_INTEGER;
  d[1].storageType = CT_CSTRING;
  d[1].storageWidth = 20;
  ASSERT_EQ(RS_FromColDescs(d, 2, 3, values), ERR_SUCCESS);
  values->rowCount = 3;
  for (uint16_t r = 0; r < 3; ++r) {
    ASSERT_EQ(RS_SetInt(values, r, 0, 101 + r), ERR_SUCCESS);
    ASSERT_EQ(RS_SetString(values, r, 1, ("a" + std::to_string(r)).c_str()), ERR_SUCCESS);
  }
  RS_SetNull(values, 1, 1);
  ASSERT_EQ(Run(cursor_[0], "INSERT INTO ROAD (K, NAME) VALUES (?, ?)", values), ERR_SUCCESS)
      << Messages(cursor_[0]);
  char buffer[8] = {};
  uint16_t n = 0;
  ASSERT_EQ(ops_->GetInfo(cursor_[0], INFO_ROW_COUNT, buffer, sizeof buffer, &n), ERR_SUCCESS);
  const RoadRows all = {{"a0"}, {"<null>"}, {"a2"}};
  EXPECT_EQ(INFO_GetInt(buffer), target_->paramArrays ? 3 : 1);
  RoadRows rows = Query(cursor_[0], "SELECT NAME FROM ROAD WHERE K > 100 ORDER BY K");
  EXPECT_EQ(rows, target_->paramArrays ? all : RoadRows{all[0]});
}

TEST_P(DriverRoad, CommitAndRollbackScript) {
  const std::vector<RoadStep>& script =
      target_->transaction.empty() ? RoadTransactionScript() : target_->transaction;
  int at = 0;
  for (const RoadStep& s : script) {
    SCOPED_TRACE("step " + std::to_string(at++) + (s.sql ? std::string(": ") + s.sql : ""));
    CursorHandle c = CursorOf(s.conn);
    ASSERT_NE(c, 0u);
    switch (s.kind) {
      case RoadStepKind::AutoCommitOff: {
        const int32_t off = 0;
        ASSERT_EQ(ops_->SetOption(conn_[s.conn], INFO_OPT_AUTOCOMMIT, &off), ERR_SUCCESS)
            << Messages(conn_[s.conn]);
        break;
      }
      case RoadStepKind::Exec:
        ASSERT_EQ(Run(c, s.sql), ERR_SUCCESS) << Messages(c);
        ops_->CloseCursor(c);
        break;
      case RoadStepKind::Expect: {
        RoadRows rows = Query(c, s.sql);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0][0], s.expected);
        break;
      }
      case RoadStepKind::Commit:
        ASSERT_EQ(ops_->Commit(conn_[s.conn]), ERR_SUCCESS) << Messages(conn_[s.conn]);
        break;
      case RoadStepKind::Rollback:
        ASSERT_EQ(ops_->Rollback(conn_[s.conn]), ERR_SUCCESS) << Messages(conn_[s.conn]);
        break;
    }
  }
}

TEST_P(DriverRoad, CatalogNamesTheRoadTableAndItsColumns) {
  std::string pattern = "R_A%", table = "ROAD";
  CatalogArgs4 tables{nullptr, nullptr, pattern.data(), nullptr};
  ASSERT_EQ(ops_->DDTables(cursor_[0], &tables), ERR_SUCCESS) << Messages(cursor_[0]);
  EXPECT_EQ(Column(FetchAll(cursor_[0]), 2), target_->tables);
  CatalogArgs4 columns{nullptr, nullptr, table.data(), nullptr};
  ASSERT_EQ(ops_->DDColumns(cursor_[0], &columns), ERR_SUCCESS) << Messages(cursor_[0]);
  EXPECT_EQ(Column(FetchAll(cursor_[0]), 3), target_->columns);
}

TEST_P(DriverRoad, TypeInformationRows) {
  ASSERT_EQ(ops_->DDTypeInfo(cursor_[0], 0), ERR_SUCCESS) << Messages(cursor_[0]);
  RoadRows all = FetchAll(cursor_[0]);
  EXPECT_EQ(static_cast<int>(all.size()), target_->typeInfoRows);
  // One type asked for: only rows of that SQL type (column 2), and at least one.
  ASSERT_EQ(ops_->DDTypeInfo(cursor_[0], 12), ERR_SUCCESS) << Messages(cursor_[0]);
  std::vector<std::string> types = Column(FetchAll(cursor_[0]), 1);
  EXPECT_FALSE(types.empty());
  for (const std::string& t : types) EXPECT_EQ(t, "12");
}

}  // namespace vtr
