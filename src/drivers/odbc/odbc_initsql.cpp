// odbc_initsql.cpp - the initial SQL file run on every new connection (odbc_RunInitialSql).
//
// The file holds statements ended by ';' at the end of a line, possibly over several lines
// (joined with one blank), '#' comment lines and blank lines. Lines are read whole (at most
// kOdbcInitSqlLineMax bytes; a longer line abandons the statement it is in), "\n" or "\r\n"
// stripped, trailing blanks trimmed, and then tested for the ';'. Each statement runs once
// with SQLExecDirect on one statement handle, which is closed (SQL_CLOSE) after each, so a
// statement that returns rows does not block the next. Failures are logged and written to
// standard error; they never fail the connect.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "drivers/odbc/odbc_internal.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// Reads one line into line (without its end). false at the end of the file. *tooLong is set
// when the line was longer than the limit (the rest of it is skipped).
bool ReadLine(FILE* f, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() >= kOdbcInitSqlLineMax) {
      *tooLong = true;
      continue;
    }
    line->push_back(static_cast<char>(c));
  }
  if (!any) return false;
  while (!line->empty() && (line->back() == '\r' || ut_IsSpace(line->back()))) line->pop_back();
  return true;
}

void Execute(OdbcConn* conn, SQLHSTMT hstmt, const std::string& text) {
  const OdbcApi& api = odbc_A();
  LOGMSG(LOG_DEBUG, "execute '%s'", text.c_str());
  SQLRETURN rc = api.ExecDirect(hstmt, odbc_Text(text.c_str()), SQL_NTS);
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA_FOUND) {
    for (int i = 0; i < kOdbcMaxDiagnostics; ++i) {
      SQLCHAR state[8] = {};
      SQLINTEGER native = 0;
      char message[513] = {};
      SQLSMALLINT length = 0;
      if (SQLRETURN erc = api.Error(conn->henv, conn->hdbc, hstmt, state, &native,
                                    reinterpret_cast<SQLCHAR*>(message), 512, &length);
          erc != SQL_SUCCESS && erc != SQL_SUCCESS_WITH_INFO) {
        break;
      }
      message[512] = '\0';
      LOGMSG(LOG_ERROR, "Error while processing initial SQL statement:");
      std::fprintf(stderr, "%s\n", message);
    }
  }
  api.FreeStmt(hstmt, SQL_CLOSE);
}

}  // namespace

void odbc_RunInitialSql(OdbcConn* conn, const char* fileName) {
  if (conn == nullptr || fileName == nullptr) return;
  const OdbcApi& api = odbc_A();
  const char* path = ut_ChangeExt(fileName, "sql", UT_EXT_ADD);
  if (path == nullptr) path = fileName;
  std::string name = path;
  FileCloser file{std::fopen(name.c_str(), "r")};
  if (file.f == nullptr) {
    LOGMSG(LOG_ERROR, "unable to read from initial SQL file %s (%m)", name.c_str());
    return;
  }
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  SQLRETURN rc = api.AllocStmt(conn->hdbc, &hstmt);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    LOGMSG(LOG_ERROR, "cannot allocate hStmt for initial SQL request");
    return;
  }
  std::string statement;
  bool inStatement = false;
  unsigned lines = 0;
  std::string line;
  bool tooLong = false;
  while (ReadLine(file.f, &line, &tooLong)) {
    ++lines;
    if (tooLong) {
      LOGMSG(LOG_ERROR, "initial SQL line %u is longer than %zu bytes; statement skipped", lines,
             kOdbcInitSqlLineMax);
      statement.clear();
      inStatement = false;
      continue;
    }
    const char* text = ut_SkipBlanks(line.c_str());
    if (*text == '#' || *text == '\0') continue;
    std::string_view view(text);
    if (view.back() == ';') {
      statement.append(view.substr(0, view.size() - 1));
      Execute(conn, hstmt, statement);
      statement.clear();
      inStatement = false;
    } else {
      statement.append(view);
      statement.push_back(' ');
      inStatement = true;
    }
  }
  api.FreeStmt(hstmt, SQL_DROP);
  if (inStatement) LOGMSG(LOG_ERROR, "Unterminated SQL request (line %u)", lines);
}

}  // namespace vtr
