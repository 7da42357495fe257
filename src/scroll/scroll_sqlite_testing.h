// scroll_sqlite_testing.h - the cursor layer's tests over the SQLite reference driver and a
// database file of the test's own: two connections to it, mine_ for the statements under
// test and other_ standing for another user, whose cursor direct_ changes and reads the
// table behind their back.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/rowset.h"
#include "driver/sqlite_ref/sqlite_ref_testing.h"

namespace vtr {

class SqliteTwoUsers : public SqliteDriverTest {
 protected:
  // Both connections to a fresh database file `name` (made unique by the process id) in the
  // test's temporary folder, and the other user's cursor.
  void OpenFile(const std::string& name) {
    path_ = testing::TempDir() + name + "_" + std::to_string(getpid()) + ".db";
    unlink(path_.c_str());
    mine_ = Connect(path_.c_str(), false);
    other_ = Connect(path_.c_str(), false);
    ASSERT_NE(mine_, 0u);
    ASSERT_NE(other_, 0u);
    ASSERT_EQ(ops_->Cursor(other_, &direct_), ERR_SUCCESS);
  }
  void TearDown() override {
    SqliteDriverTest::TearDown();
    unlink(path_.c_str());
  }

  // The other user runs sql (it must succeed), or reads all its rows.
  void Direct(const std::string& sql) {
    ASSERT_EQ(Run(sql, direct_), ERR_SUCCESS) << sql << ": " << Messages(direct_);
  }
  SqrRows Read(const std::string& sql) {
    EXPECT_EQ(Run(sql, direct_), ERR_SUCCESS) << sql << ": " << Messages(direct_);
    return FetchAll(direct_);
  }

  // The rows of a fetch block as texts.
  static SqrRows BlockRows(const FetchBlock& block) {
    SqrRows out;
    for (uint16_t r = 0; r < block.rows->rowCount; ++r) {
      std::vector<SqrCell> row;
      for (uint16_t c = 0; c < block.rows->columnCount; ++c) {
        row.push_back(SqrCellText(*block.rows, r, c));
      }
      out.push_back(row);
    }
    return out;
  }

  std::string path_;
  ConnHandle mine_ = 0, other_ = 0;
  CursorHandle direct_ = 0;
};

}  // namespace vtr
