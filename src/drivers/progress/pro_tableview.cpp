// pro_tableview.cpp - the Progress driver's TableView file: owners, tables and columns read
// from a text file named by TABLEVIEW at connect time, answered by the tables and columns
// catalog operations, and the owners put before FROM-list names (TABLEVIEW_QUALIFIER).
//
// The file is opened close-on-exec without following a symbolic link, must be a regular file
// of at most kProTableViewMax bytes and is read whole; a parse error (logged with its line)
// leaves the data absent and the file is read again at the next need. More than
// kProTableViewEntries tables or columns is a parse error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "drivers/progress/pro_internal.h"
#include "platform/os_calls.h"
#include "util/env.h"
#include "util/log.h"
#include "util/regexp.h"

namespace vtr {
namespace {

// Turns a pipe-separated text file into lists of tables and columns that are kept on the
// connection, and serves them in two ways. For the catalog, pro_TvTables or pro_TvColumns lays out
// the result columns, loads the data and stores the indexes of matching entries in the cursor;
// pro_FetchTableView later turns those indexes into rows, block by block. For statements,
// pro_QualifyTables looks up FROM-list names in the same lists and puts the owner before them.
// Both ways load through pro_LoadTableView, which parses at most once per connection after a
// success.
int g_qualifier = -1;  // TABLEVIEW_QUALIFIER, read once

bool QualifierOn() {
  // -1 means not read yet, so a later change of the variable goes unseen until
  // pro_ResetTableViewSwitch.
  if (g_qualifier < 0) {
    const char* v = ut_GetEnv("TABLEVIEW_QUALIFIER");
    // Only the first letter counts: "Yes" and "y" switch it on, "1" and "on" do not.
    g_qualifier = v != nullptr && (v[0] == 'Y' || v[0] == 'y') ? 1 : 0;
  }
  return g_qualifier == 1;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required, as toupper is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits a line into fields at "|"; fields[0] is the record text before the first "|".
std::vector<std::string_view> Fields(std::string_view line) {
  // The views point into the line, so they must not outlive its text. N bars give N + 1 fields:
  // "T|cust|" gives "T", "cust" and an empty one, and an empty line gives one empty field.
  std::vector<std::string_view> f;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      f.push_back(line.substr(start));
      return f;
    }
    f.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
}

// Reads leading digits and stops at the first other character, so "12x" gives 12 and an empty
// field gives 0. The bound on v lets at most nine significant digits in, which keeps the result
// within int32_t: "1234567890" gives 123456789.
int32_t Number(std::string_view s) {
  int64_t v = 0;
  bool neg = !s.empty() && s[0] == '-';
  for (size_t i = neg ? 1 : 0; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) &&
                               v < 100000000;
       ++i)
    v = v * 10 + (s[i] - '0');
  return static_cast<int32_t>(neg ? -v : v);
}

// The letter decides which of the three texts are used: length for '1', precision for '4', '5' and
// '7', scale for '5' alone. The other types have fixed sizes, whatever the file says.
void FieldType(ProTvColumn& col, char letter, std::string_view length, std::string_view precision,
               std::string_view scale) {
  auto set = [&](int32_t type, const char* name, int32_t prec, int32_t len, int16_t sc,
                 int16_t radix) {
    col.dataType = type;
    col.typeName = name;
    col.precision = prec;
    col.length = len;
    col.scale = sc;
    col.radix = radix;
  };
  switch (letter) {
    case '1': set(12, "CHARACTER", Number(length), Number(length), 0, 0); break;
    case '2': set(9, "DATE", 10, 6, 0, 0); break;
    case '3': set(-7, "LOGICAL", 1, 1, 0, 0); break;
    case '4': set(4, "INTEGER", Number(precision), 4, 0, 10); break;
    case '5': set(8, "DECIMAL", Number(precision), 8, static_cast<int16_t>(Number(scale)), 10); break;
    case '7': set(4, "RECID", Number(precision), 4, 0, 10); break;
    case '8': set(-3, "RAW", 0, 1, 0, 0); break;
    default:
      // An unknown or empty type is logged, but the column stays in the list as UNKNOWN and the
      // parse goes on.
      LOGMSG(LOG_ERROR, "** TableView: unknown datatype for field %s type %c",
             col.column.c_str(), letter);
      set(-3, "UNKNOWN", 0, 0, 0, 0);
      break;
  }
}

// The sign of each width selects the column type: positive is text of that width, 0 a small
// integer, negative an integer. The descriptors are handed to the cursor, and both callers run
// pro_ResetStatement before this replaces the pointer.
ErrorCode ResultColumns(ProCursor* c, std::initializer_list<std::pair<const char*, int>> cols) {
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(cols.size()));
  if (d == nullptr) return pro_Post(&c->prefix.messages, ERR_S1001);
  uint16_t i = 0;
  for (auto [name, width] : cols) {
    RS_SetColumnName(&d[i], name);
    d[i].nativeType = -9999;
    d[i].nullable = 1;
    if (width > 0) {
      d[i].sqlType = 12;
      d[i].storageType = CT_CSTRING;
      d[i].precision = d[i].displaySize = d[i].storageWidth = static_cast<uint32_t>(width);
    } else if (width == 0) {
      d[i].sqlType = 5;
      d[i].storageType = CT_SMALLINT;
      d[i].precision = 5;
      d[i].displaySize = 6;
      d[i].storageWidth = 2;
    } else {
      d[i].sqlType = 4;
      d[i].storageType = CT_INTEGER;
      d[i].precision = 10;
      d[i].displaySize = 11;
      d[i].storageWidth = 4;
    }
    ++i;
  }
  c->skel.results = d;
  c->skel.resultCount = i;
  return ERR_SUCCESS;
}

void SetText(RowSet* rs, uint16_t row, uint16_t col, const std::string& s) {
  // An empty text in the file is reported as NULL, not as an empty string.
  if (s.empty()) {
    RS_SetNull(rs, row, col);
    return;
  }
  // One byte is left for the terminator, so a width of 32 keeps 31 characters; the test for 0
  // keeps width - 1 from going below zero.
  std::string cut = s.substr(0, rs->columns[col].width > 0 ? rs->columns[col].width - 1 : 0);
  if (RS_SetString(rs, row, col, cut.c_str()) == ERR_SUCCESS) rs->columns[col].indicators[row] = 0;
}

}  // namespace

// Translates a catalog search pattern into an anchored regular expression and upper-cases both
// sides, so case is ignored. For example "cust_%" becomes "^CUST..*$", which matches "Customer"
// but not "Cust".
bool pro_TvMatch(const char* argument, const std::string& value) {
  // An entry with an empty value passes every filter, so a table without an owner is listed
  // whichever owner is asked for.
  if (argument == nullptr || argument[0] == '\0' || value.empty()) return true;
  std::string re = "^";
  for (const char* p = argument; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c)) {
      re += static_cast<char>(std::toupper(c));
    } else if (c == '_') {
      re += '.';
    } else if (c == '%') {
      re += ".*";
    } else if (c == '\\') {
      unsigned char n = static_cast<unsigned char>(p[1]);
      // A lone backslash at the end is dropped: "ab\" becomes "^AB$".
      if (n == '\0') break;
      ++p;
      // Letters and digits are added without the backslash, because an escaped letter can have a
      // meaning of its own in a regular expression.
      if (std::isalnum(n)) {
        re += static_cast<char>(std::toupper(n));
      } else {
        re += '\\';
        re += static_cast<char>(n);
      }
    } else {
      re += '\\';
      re += static_cast<char>(c);
    }
  }
  re += "$";
  std::unique_ptr<Regexp> r = regexp_Compile(re.c_str());
  // A pattern that does not compile matches nothing.
  return r != nullptr && regexp_Exec(r.get(), Upper(value).c_str()) == 1;
}

// Runs a state machine over the lines: an L record opens an owner, T, S or V a table in it, F a
// column of that table, and "." closes the innermost level. Under "L|PUB", the lines
// "T|cust|Customers" and "F|id|4||10||y|key" give table cust of owner PUB with a nullable INTEGER
// column id of precision 10 and the remark "key". On failure out is emptied, so no partial data is
// left in it.
bool pro_ParseTableView(std::string_view text, ProTableView& out) {
  out = ProTableView{};
  enum { kOutside, kOwner, kTable } state = kOutside;
  std::string owner;
  long lineNo = 0;
  size_t at = 0;
  auto fail = [&]() {
    LOGMSG(LOG_ERROR, "** TableView: error at line %ld", lineNo);
    out = ProTableView{};
    return false;
  };
  while (at < text.size()) {
    ++lineNo;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return fail();  // the last line lacks its line feed
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    char first = line.empty() ? '\0' : line[0];
    if (state == kOutside) {
      if (first == 'L') {
        // Skips the letter and its separator; "L" or "L|" gives an empty owner.
        owner = std::string(line.size() > 2 ? line.substr(2) : std::string_view());
        state = kOwner;
      }
      // Outside an owner, lines of other kinds are skipped, blank ones included; inside one they
      // are errors.
      continue;
    }
    if (first == '.') {
      state = state == kTable ? kOwner : kOutside;
      continue;
    }
    if (state == kTable && first == 'F') {
      std::vector<std::string_view> f = Fields(line);
      if (f.size() < 8) return fail();
      if (out.columns.size() >= kProTableViewEntries) return fail();
      ProTvColumn col;
      col.owner = owner;
      // back() is valid because kTable is entered only after a table was added.
      col.table = out.tables.back().name;
      col.column = std::string(f[1]);
      // The column name must be set before this call, which logs it for an unknown type.
      FieldType(col, f[2].empty() ? '\0' : f[2][0], f[3], f[4], f[5]);
      col.nullable = !f[6].empty() && f[6][0] == 'y' ? 1 : 0;
      col.remarks = std::string(f[7]);
      out.columns.push_back(std::move(col));
      continue;
    }
    // This is accepted in kTable too, so a new table may follow the fields of the last one without
    // a "." between them.
    if (first == 'T' || first == 'S' || first == 'V') {
      std::vector<std::string_view> f = Fields(line);
      if (f.size() < 3) return fail();
      if (out.tables.size() >= kProTableViewEntries) return fail();
      // The remark is the rest of the line after the second bar, so it may hold bars itself:
      // "T|cust|a|b" gives "a|b". A column's remark ends at the next bar.
      out.tables.push_back({owner, std::string(f[1]),
                            first == 'T' ? "TABLE" : first == 'S' ? "SYSTEM TABLE" : "VIEW",
                            std::string(line.substr(f[0].size() + f[1].size() + 2))});
      state = kTable;
      continue;
    }
    if (state == kOwner) LOGMSG(LOG_ERROR, "** TableView: unknown record type %c", first ? first : ' ');
    return fail();
  }
  // The text may end without the closing "." records, and an empty text parses to empty lists.
  return true;
}

bool pro_LoadTableView(ProConn* conn) {
  if (conn->tableView) return true;
  if (conn->tableViewPath.empty()) return false;
  const char* path = conn->tableViewPath.c_str();
  int fd = os_Open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st{};
  // Type and size are checked on the open descriptor, so they describe the very file that is read.
  if (fd < 0 || os_Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kProTableViewMax) {
    if (fd >= 0) os_Close(fd);
    LOGMSG(LOG_ERROR, "** TableView: file [%s] could not be opened for reading", path);
    return false;
  }
  LOGMSG(LOG_DEBUG, "Reading tableview file [%s]", path);
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = os_Read(fd, buffer, sizeof buffer);
    if (n < 0) {
      os_Close(fd);
      LOGMSG(LOG_ERROR, "** TableView: file [%s] could not be opened for reading", path);
      return false;
    }
    if (n == 0) break;
    // The limit is checked again while reading, as the file can grow after its size was taken.
    if (text.size() + static_cast<size_t>(n) > kProTableViewMax) {
      os_Close(fd);
      LOGMSG(LOG_ERROR, "** TableView: out of memory for buffer");
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  os_Close(fd);
  // Parsing goes into a separate object, so conn->tableView is set only after a complete parse.
  auto tv = std::make_unique<ProTableView>();
  if (!pro_ParseTableView(text, *tv)) return false;
  conn->tableView = std::move(tv);
  return true;
}

ErrorCode pro_TvTables(ProCursor* c, CatalogArgs4* args) {
  pro_ResetStatement(c);
  ErrorCode rc = ResultColumns(c, {{"TABLE_QUALIFIER", 32}, {"TABLE_OWNER", 32},
                                   {"TABLE_NAME", 32}, {"TABLE_TYPE", 16}, {"REMARKS", 255}});
  if (rc != ERR_SUCCESS) return rc;
  c->resultKind = PRO_RESULT_TV_TABLES;
  c->nextRow = 0;
  // Without data the cursor still has its columns and simply no rows; the caller gets success, not
  // an error.
  if (!pro_LoadTableView(c->conn)) {
    LOGMSG(LOG_ERROR, "** TableView: information not present");
    return ERR_SUCCESS;
  }
  const auto& tables = c->conn->tableView->tables;
  // Here args->pattern holds the list of table types; in pro_TvColumns it is the column name
  // pattern.
  for (uint32_t i = 0; i < tables.size(); ++i)
    if (pro_TvMatch(args->owner, tables[i].owner) && pro_TvMatch(args->name, tables[i].name) &&
        pro_TypeListNames(args->pattern, tables[i].type))
      c->selected.push_back(i);
  return ERR_SUCCESS;
}

ErrorCode pro_TvColumns(ProCursor* c, CatalogArgs4* args) {
  pro_ResetStatement(c);
  // The order here must agree with the column numbers written in pro_FetchTableView, where REMARKS
  // is number 11.
  ErrorCode rc = ResultColumns(
      c, {{"TABLE_QUALIFIER", 32}, {"TABLE_OWNER", 32}, {"TABLE_NAME", 32}, {"COLUMN_NAME", 32},
          {"DATA_TYPE", 0}, {"TYPE_NAME", 32}, {"PRECISION", -1}, {"LENGTH", -1}, {"SCALE", 0},
          {"RADIX", 0}, {"NULLABLE", 0}, {"REMARKS", 255}});
  if (rc != ERR_SUCCESS) return rc;
  c->resultKind = PRO_RESULT_TV_COLUMNS;
  c->nextRow = 0;
  if (!pro_LoadTableView(c->conn)) {
    LOGMSG(LOG_ERROR, "** TableView: information not present");
    return ERR_SUCCESS;
  }
  const auto& cols = c->conn->tableView->columns;
  for (uint32_t i = 0; i < cols.size(); ++i)
    if (pro_TvMatch(args->owner, cols[i].owner) && pro_TvMatch(args->name, cols[i].table) &&
        pro_TvMatch(args->pattern, cols[i].column))
      c->selected.push_back(i);
  return ERR_SUCCESS;
}

ErrorCode pro_FetchTableView(ProCursor* c, uint16_t maximum, RowSet* rows) {
  // Cannot wrap, since nextRow advances only by rows counted here. Seven selected rows with a
  // maximum of 3 come as 3, 3, 1 and then none.
  uint32_t left = static_cast<uint32_t>(c->selected.size()) - c->nextRow;
  uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(maximum, left));
  if (n == 0) return ERR_SUCCESS;
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, n, rows);
  if (rc != ERR_SUCCESS) return pro_Post(&c->prefix.messages, rc);
  // Safe to dereference: indexes are selected only after a successful load, and n is above zero.
  const ProTableView& tv = *c->conn->tableView;
  for (uint16_t r = 0; r < n; ++r) {
    uint32_t i = c->selected[c->nextRow++];
    RS_SetNull(rows, r, 0);
    if (c->resultKind == PRO_RESULT_TV_TABLES) {
      const ProTvTable& t = tv.tables[i];
      SetText(rows, r, 1, t.owner);
      SetText(rows, r, 2, t.name);
      SetText(rows, r, 3, t.type);
      SetText(rows, r, 4, t.remarks);
    } else {
      const ProTvColumn& k = tv.columns[i];
      SetText(rows, r, 1, k.owner);
      SetText(rows, r, 2, k.table);
      SetText(rows, r, 3, k.column);
      RS_SetIntZeroNull(rows, r, 4, k.dataType);
      SetText(rows, r, 5, k.typeName);
      RS_SetIntZeroNull(rows, r, 6, k.precision);
      RS_SetIntZeroNull(rows, r, 7, k.length);
      RS_SetIntZeroNull(rows, r, 8, k.scale);
      RS_SetIntZeroNull(rows, r, 9, k.radix);
      RS_SetIntZeroNull(rows, r, 10, k.nullable);
      SetText(rows, r, 11, k.remarks);
    }
  }
  rows->rowCount = n;
  c->rowCount = n;
  return ERR_SUCCESS;
}

// With table customer of owner PUB, "select * from Customer" becomes "select * from PUB.Customer".
// The text comes back unchanged when the switch is off, no data can be loaded or it does not begin
// with SELECT.
std::string pro_QualifyTables(ProConn* conn, const std::string& text) {
  if (!QualifierOn() || conn->tableViewPath.empty()) return text;
  if (!pro_LoadTableView(conn)) return text;
  if (text.size() < 6 || Upper(text.substr(0, 6)) != "SELECT") return text;
  const auto& tables = conn->tableView->tables;
  std::string out;
  char quote = 0;
  size_t i = 0;
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
  while (i < text.size()) {
    char ch = text[i];
    // Quoted text is copied untouched, so a " from " inside a literal is not taken for a clause. A
    // doubled quote closes and reopens the literal, which has the same effect.
    if (quote) {
      out += ch;
      if (ch == quote) quote = 0;
      ++i;
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
      out += ch;
      ++i;
      continue;
    }
    if (ch != ' ' || Upper(text.substr(i, 6)) != " FROM ") {
      out += ch;
      ++i;
      continue;
    }
    out.append(text, i, 6);
    i += 6;
    for (;;) {
      while (i < text.size() && blank(text[i])) out += text[i++];
      // An opening parenthesis does not end a name, so in "from (select a from b)" the word
      // "(select" matches no table and is copied; the outer loop then finds the inner FROM, whose
      // name b ends at ")".
      size_t start = i;
      while (i < text.size() && !blank(text[i]) && text[i] != ',' && text[i] != '\'' &&
             text[i] != '"' && text[i] != ')')
        ++i;
      std::string name = text.substr(start, i - start);
      // The first table in file order with that name and an owner wins. A name already written as
      // PUB.customer does not equal customer and stays as it is.
      for (const ProTvTable& t : tables) {
        if (!name.empty() && !t.owner.empty() && Upper(t.name) == Upper(name)) {
          out += t.owner + ".";
          break;
        }
      }
      out += name;
      // Looks ahead with j alone: if no comma follows, i stays at the end of the name and the
      // outer loop copies the blanks, whose last space may start another " FROM ".
      size_t j = i;
      while (j < text.size() && blank(text[j])) ++j;
      if (j < text.size() && text[j] == ',' && !name.empty()) {
        out.append(text, i, j + 1 - i);
        i = j + 1;
        continue;
      }
      break;
    }
  }
  return out;
}

void pro_ResetTableViewSwitch() {
  g_qualifier = -1;
}

}  // namespace vtr
