// odbc_test_util.h - helpers shared by the ODBC back end's tests: a connected fixture over
// any OdbcApi, parameter row sets, and reading fetched cells back as text.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "driver/errors.h"
#include "drivers/odbc/odbc_driver.h"
#include "util/alloc.h"

namespace vtr {

// Text of a fetched cell ("<null>" for NULL), by storage type.
inline std::string CellText(const RowSet& rs, uint16_t row, uint16_t col) {
  if (RS_IsNull(&rs, row, col)) return "<null>";
  const RowSetColumn& c = rs.columns[col];
  const uint8_t* cell = RS_Cell(&rs, row, col);
  switch (c.type) {
    case CT_CSTRING:
      return std::string(reinterpret_cast<const char*>(cell));
    case CT_VARCHAR4:
    case CT_VARBIN4: {
      uint32_t n;
      std::memcpy(&n, cell, 4);
      return std::string(reinterpret_cast<const char*>(cell) + 4, n);
    }
    case CT_BINARY:
      return std::string(reinterpret_cast<const char*>(cell), c.width);
    case CT_LONGTEXT:
    case CT_LONGBINARY: {  // how types 17-23 travel on the wire
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      return lc.data ? std::string(lc.data, lc.length) : std::string();
    }
    case CT_SMALLINT: {
      int16_t v;
      std::memcpy(&v, cell, 2);
      return std::to_string(v);
    }
    case CT_INTEGER: {
      int32_t v;
      std::memcpy(&v, cell, 4);
      return std::to_string(v);
    }
    case CT_TINYINT:
      return std::to_string(static_cast<int>(static_cast<int8_t>(cell[0])));
    case CT_DOUBLE: {
      double v;
      std::memcpy(&v, cell, 8);
      char b[64];
      std::snprintf(b, sizeof b, "%g", v);
      return b;
    }
    default:
      return "?" + std::to_string(c.type);
  }
}

inline std::vector<std::vector<std::string>> RowsOf(const RowSet& rs) {
  std::vector<std::vector<std::string>> out;
  for (uint16_t r = 0; r < rs.rowCount; ++r) {
    std::vector<std::string> row;
    for (uint16_t c = 0; c < rs.columnCount; ++c) row.push_back(CellText(rs, r, c));
    out.push_back(row);
  }
  return out;
}

// A one-row parameter row set with columns of the given types and widths.
struct ParamSpec {
  int32_t type;
  uint32_t width;
};
inline RowSet* MakeParams(const std::vector<ParamSpec>& specs) {
  RowSet* rs = RS_New();
  std::vector<ColumnDescriptor> d(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    d[i].storageType = specs[i].type;
    d[i].storageWidth = specs[i].width;
  }
  EXPECT_EQ(RS_FromColDescs(d.data(), static_cast<uint16_t>(d.size()), 1, rs), ERR_SUCCESS);
  rs->rowCount = 1;
  return rs;
}
inline void SetCell(RowSet* rs, uint16_t col, const void* bytes, size_t n) {
  std::memcpy(RS_Cell(rs, 0, col), bytes, n);
  rs->columns[col].indicators[0] = 0;
}

// The parameter descriptions of a prepared statement as {SQL type, precision, scale,
// nullable} rows.
inline std::vector<std::vector<int64_t>> ParamShapes(const DriverOps* ops, CursorHandle c) {
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  std::vector<std::vector<int64_t>> out;
  if (ops->DescribeParams(c, &n, &d) != ERR_SUCCESS) return out;
  for (uint16_t i = 0; i < n; ++i) out.push_back({d[i].sqlType, d[i].precision, d[i].scale, d[i].nullable});
  RS_FreeColDescs(d, n);
  return out;
}

// The back end registered on an engine, with an environment and (on Connect) a connection.
class OdbcSession {
 public:
  ~OdbcSession() { Close(); }
  void Init() {
    saved_ = odbc_Settings();
    // The driver keeps the engine it is installed with (its statements negotiate options
    // through it, its disconnect frees cursors through it): one for the process, so that
    // it outlives every session.
    static DbEngine engine{};
    ASSERT_EQ(odbc_InitEngine(&engine), ERR_SUCCESS);
    ops_ = engine.ops;
    ASSERT_EQ(ops_->AllocEnv(nullptr, &env_), ERR_SUCCESS);
  }
  ErrorCode Connect(const char* database, const char* user = nullptr,
                    const char* password = nullptr, bool readOnly = false,
                    ConnHandle* out = nullptr) {
    ConnectParams p{};
    p.database = const_cast<char*>(database);
    p.user = const_cast<char*>(user);
    p.password = const_cast<char*>(password);
    p.readOnly = readOnly ? 1 : 0;
    ConnHandle h = 0;
    ErrorCode rc = ops_->Connect(env_, &p, &h);
    if (out)
      *out = h;
    else if (rc == ERR_SUCCESS)
      conn_ = h;
    return rc;
  }
  CursorHandle Cursor(ConnHandle conn = 0) {
    CursorHandle c = 0;
    EXPECT_EQ(ops_->Cursor(conn ? conn : conn_, &c), ERR_SUCCESS);
    return c;
  }
  // Messages of a handle, in order.
  std::vector<std::string> Messages(Handle h) {
    MessageList m{};
    std::vector<std::string> out;
    if (ops_->GetErrors(h, &m) != ERR_SUCCESS) return out;
    for (int32_t i = 0; i < m.count; ++i) out.push_back(m.texts[i] ? m.texts[i] : "");
    ERR_FreeMessageList(&m);
    return out;
  }
  // Prepare + execute + fetch all in blocks of `block` rows.
  ErrorCode Query(CursorHandle c, const char* sql, std::vector<std::vector<std::string>>* rows,
                  uint16_t block = 3) {
    ErrorCode rc = ops_->Prepare(c, sql);
    if (rc == ERR_SUCCESS) rc = ops_->Execute(c);
    if (rc == ERR_SUCCESS) rc = FetchAll(c, rows, block);
    return rc;
  }
  ErrorCode FetchAll(CursorHandle c, std::vector<std::vector<std::string>>* rows,
                     uint16_t block = 3) {
    for (int guard = 0; guard < 100000; ++guard) {
      RowSet rs{};
      ErrorCode rc = ops_->Fetch(c, block, &rs);
      auto got = RowsOf(rs);
      uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (rc != ERR_SUCCESS) return rc;
      if (rows) rows->insert(rows->end(), got.begin(), got.end());
      if (n == 0) return ERR_SUCCESS;
    }
    return ERR_S1000;
  }
  void Close() {
    if (ops_ == nullptr) return;
    if (conn_) ops_->Disconnect(conn_);
    if (env_) ops_->FreeEnv(env_);
    conn_ = 0;
    env_ = 0;
    ops_ = nullptr;
    odbc_Settings() = saved_;
  }

  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
  ConnHandle conn_ = 0;
  EngineSettings saved_{};
};

}  // namespace vtr
