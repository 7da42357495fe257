// cv_sqlcli.h - the meeting store's SQL client interface over the unixODBC driver manager
// (prefix sql_): one environment, one connection opened from a connect string, prepared
// statements with text (UTF-8) and integer parameters, rows read whole as text.
//
// A query's rows come back in the order the database returns them, each column as text or
// as none for SQL NULL, with the labels the driver reports. Long values are read piece by
// piece (SQLGetData until it stops reporting truncation), so nothing is cut. The calls are
// ODBC 2 calls, which the driver manager passes to ODBC 2 and ODBC 3 drivers alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vtr {

using SqlParam = std::variant<int32_t, std::string>;
using SqlValue = std::optional<std::string>;  // none: SQL NULL

struct SqlResult {
  bool hasRows = false;             // the statement produced a result set
  std::vector<std::string> labels;  // column labels
  std::vector<std::vector<SqlValue>> rows;
};

class SqlConnection {
 public:
  SqlConnection() = default;
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // Allocates the environment ("register the driver"); false with *error on failure.
  bool Init(std::string* error);
  // Connects with SQLDriverConnect; false with the driver's diagnostics in *error.
  bool Open(const std::string& connectString, std::string* error);
  bool IsOpen() const { return dbc_ != nullptr && open_; }

  // Prepares and runs one statement; false with the diagnostics in *error.
  bool Exec(const std::string& sql, const std::vector<SqlParam>& params, SqlResult* result,
            std::string* error);
  bool SetAutocommit(bool on, std::string* error);
  bool EndTransaction(bool commit, std::string* error);

 private:
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  bool open_ = false;
};

}  // namespace vtr
