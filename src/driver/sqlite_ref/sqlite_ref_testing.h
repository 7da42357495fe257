// sqlite_ref_testing.h - the fixture and helpers the SQLite reference driver's tests share:
// a registered engine, one environment, an in-memory connection and a cursor, and helpers
// that run statements and read whole results as texts.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/sqlite_ref/sqlite_ref.h"
#include "util/alloc.h"

namespace vtr {

using SqrCell = std::optional<std::string>;
using SqrRows = std::vector<std::vector<SqrCell>>;

// A cell as text: numbers in decimal, dates as yyyy-mm-dd, times hh:mm:ss, timestamps with
// their nanoseconds, bytes in hex; nullopt for NULL.
inline SqrCell SqrCellText(const RowSet& rows, uint16_t r, uint16_t c) {
  const RowSetColumn& col = rows.columns[c];
  if (col.indicators[r] != 0) return std::nullopt;
  const uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  char buf[96];
  auto hex = [](const uint8_t* p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02X", p[i]);
      out += b;
    }
    return out;
  };
  auto get = [&](auto v) {
    std::memcpy(&v, cell, sizeof v);
    return v;
  };
  switch (col.type) {
    case CT_CHAR:
      return std::string(reinterpret_cast<const char*>(cell), col.width);
    case CT_CSTRING:
      return std::string(reinterpret_cast<const char*>(cell),
                         strnlen(reinterpret_cast<const char*>(cell), col.width));
    case CT_VARBIN2: {
      uint16_t n = get(uint16_t{});
      return hex(cell + 2, n);
    }
    case CT_BINARY:
      return hex(cell, col.width);
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell lc = get(RsLongCell{});
      if (col.type == CT_LONGTEXT) return std::string(lc.data ? lc.data : "", lc.length);
      return hex(reinterpret_cast<const uint8_t*>(lc.data), lc.length);
    }
    case CT_BIT:
    case CT_UTINYINT:
      return std::to_string(cell[0]);
    case CT_TINYINT:
      return std::to_string(get(int8_t{}));
    case CT_SMALLINT:
      return std::to_string(get(int16_t{}));
    case CT_INTEGER:
      return std::to_string(get(int32_t{}));
    case CT_REAL:
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(get(float{})));
      return std::string(buf);
    case CT_DOUBLE:
      std::snprintf(buf, sizeof buf, "%.17g", get(double{}));
      return std::string(buf);
    case CT_DATE: {
      RsDate d = get(RsDate{});
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, unsigned{d.month}, unsigned{d.day});
      return std::string(buf);
    }
    case CT_TIME: {
      RsTime t = get(RsTime{});
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned{t.hour}, unsigned{t.minute},
                    unsigned{t.second});
      return std::string(buf);
    }
    case CT_TIMESTAMP: {
      RsTimestamp s = get(RsTimestamp{});
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", s.year,
                    unsigned{s.month}, unsigned{s.day}, unsigned{s.hour}, unsigned{s.minute},
                    unsigned{s.second}, s.fraction);
      return std::string(buf);
    }
    default:
      return std::string("?type ") + std::to_string(col.type);
  }
}

class SqliteDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqr_Reset();
    ASSERT_EQ(sqr_InitEngine(&engine_), ERR_SUCCESS);
    ASSERT_EQ(Compose(&engine_), ERR_SUCCESS);
    ops_ = engine_.ops;
    ASSERT_EQ(ops_->AllocEnv(nullptr, &env_), ERR_SUCCESS);
    conn_ = Connect(":memory:", false);
    ASSERT_NE(conn_, 0u);
    ASSERT_EQ(ops_->Cursor(conn_, &cursor_), ERR_SUCCESS);
  }
  void TearDown() override { sqr_Reset(); }
  // What the test puts over the driver's table once it is registered, as an agent puts the
  // cursor layer there; the driver keeps the engine. Nothing by default.
  virtual ErrorCode Compose(DbEngine*) { return ERR_SUCCESS; }

  ConnHandle Connect(const char* database, bool readOnly, ErrorCode* answer = nullptr) {
    ConnectParams params{};
    params.database = ut_TryStrDup(database);
    params.readOnly = readOnly;
    ConnHandle conn = 0;
    ErrorCode rc = ops_->Connect(env_, &params, &conn);
    ut_Free(params.database);
    if (answer != nullptr) *answer = rc;
    return rc == ERR_SUCCESS ? conn : 0;
  }

  // Prepare and execute on cursor (the fixture's by default).
  ErrorCode Run(const std::string& sql, CursorHandle cursor = 0) {
    if (cursor == 0) cursor = cursor_;
    ErrorCode rc = ops_->Prepare(cursor, sql.c_str());
    if (rc != ERR_SUCCESS) return rc;
    return ops_->Execute(cursor);
  }
  void MustRun(const std::string& sql) {
    ErrorCode rc = Run(sql);
    ASSERT_EQ(rc, ERR_SUCCESS) << sql << ": " << Messages(cursor_);
  }

  // Every row of the open result, fetched in blocks of `block`; *answer receives the first
  // failure (0 when the end was reached).
  SqrRows FetchAll(CursorHandle cursor = 0, uint16_t block = 50, ErrorCode* answer = nullptr,
                   std::vector<uint16_t>* blocks = nullptr) {
    if (cursor == 0) cursor = cursor_;
    SqrRows out;
    if (answer != nullptr) *answer = ERR_SUCCESS;
    for (int guard = 0; guard < 100000; ++guard) {
      RowSet rows{};
      ErrorCode rc = ops_->Fetch(cursor, block, &rows);
      if (rc != ERR_SUCCESS) {
        RS_Free(&rows);
        if (answer != nullptr) *answer = rc;
        return out;
      }
      if (rows.columnCount == 0) break;
      if (blocks != nullptr) blocks->push_back(rows.rowCount);
      for (uint16_t r = 0; r < rows.rowCount; ++r) {
        std::vector<SqrCell> row;
        for (uint16_t c = 0; c < rows.columnCount; ++c) row.push_back(SqrCellText(rows, r, c));
        out.push_back(std::move(row));
      }
      bool empty = rows.rowCount == 0;
      RS_Free(&rows);
      if (empty) break;
    }
    return out;
  }

  SqrRows Query(const std::string& sql) {
    ErrorCode rc = Run(sql);
    EXPECT_EQ(rc, ERR_SUCCESS) << sql << ": " << Messages(cursor_);
    if (rc != ERR_SUCCESS) return {};
    return FetchAll();
  }

  // The pending messages of a handle, joined by " | " (and cleared).
  std::string Messages(Handle handle) {
    MessageList list{};
    if (ops_->GetErrors(handle, &list) != ERR_SUCCESS) return "(GetErrors failed)";
    std::string out;
    for (int32_t i = 0; i < list.count; ++i) {
      if (!out.empty()) out += " | ";
      out += list.texts[i] ? list.texts[i] : "(null)";
    }
    ERR_FreeMessageList(&list);
    return out;
  }

  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
  ConnHandle conn_ = 0;
  CursorHandle cursor_ = 0;
};

}  // namespace vtr
