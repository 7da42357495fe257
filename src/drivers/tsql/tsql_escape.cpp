// tsql_escape.cpp - the Transact-SQL dialect of the escape walk, its maps, the literal forms,
// classification with the column-definition completion, the read-only check and the LIKE
// pattern form of catalog arguments (see tsql_escape.h).
#include "drivers/tsql/tsql_escape.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "driver/datetime.h"
#include "driver/escape_walk.h"
#include "driver/readonly_sql.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr size_t npos = std::string_view::npos;

// Sorted under ASCII case folding (a unit test checks it).
constexpr NameMapRow kScalarRows[] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"ascii", "ascii%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atn2%"},  // the server's two-argument arc tangent; it has no atan2
    {"ceiling", "ceiling%"},
    {"char", "char%"},
    {"concat", "!% + %"},
    {"cos", "cos%"},
    {"cot", "cot%"},
    {"curdate", "getdate()"},
    {"curtime", "getdate()"},
    // weekday, not day: datename(day, ...) is the day of the month as a number, not a name.
    {"dayname", "datename(weekday,%)"},
    {"dayofmonth", "datepart(day,%)"},
    {"dayofweek", "datepart(weekday,%)"},
    {"dayofyear", "datepart(dayofyear,%)"},
    {"dbname", "db_name()"},
    {"degrees", "degrees%"},
    {"difference", "difference%"},
    {"exp", "exp%"},
    {"floor", "floor%"},
    {"hour", "datepart(hour,%)"},
    {"ifnull", "isnull%"},
    {"insert", "stuff%"},
    {"lcase", "lower%"},
    {"left", "!substring(%,1,%)"},  // substring, not substrb: the server has no substrb
    {"length", "char_length%"},
    {"locate", "charindex%"},
    {"log", "log%"},
    {"log10", "log10%"},
    {"ltrim", "ltrim%"},
    {"minute", "datepart(minute,%)"},
    {"month", "datepart(month,%)"},
    {"monthname", "datename(month,%)"},
    {"now", "getdate()"},
    {"pi", "pi()"},
    {"power", "power%"},
    {"quarter", "datepart(quarter,%)"},
    {"radians", "radians%"},
    {"rand", "rand%"},
    {"repeat", "replicate%"},
    {"right", "right%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "datepart(second,%)"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"soundex", "soundex%"},
    {"space", "space%"},
    {"SQLTSIDAY", "day"},
    {"SQLTSIFRAC", "millisecond"},
    {"SQLTSIHOUR", "hour"},
    {"SQLTSIMINUTE", "minute"},
    {"SQLTSIMONTH", "month"},
    {"SQLTSIQUARTER", "quarter"},
    {"SQLTSISECOND", "second"},
    {"SQLTSIWEEK", "week"},
    {"SQLTSIYEAR", "year"},
    {"sqrt", "sqrt%"},
    {"substring", "substring%"},  // likewise
    {"tan", "tan%"},
    {"timestampadd", "?dateadd%"},
    {"timestampdiff", "?datediff%"},
    {"ucase", "upper%"},
    {"user", "user_name()"},
    {"week", "datepart(week,%)"},
    {"year", "datepart(year,%)"},
};
static_assert(std::size(kScalarRows) == 68);

// An empty template converts nothing: the value is written alone.
constexpr NameMapRow kConversionRows[] = {
    {"SQL_BIGINT", ""},
    {"SQL_BINARY", "convert(binary,%)"},
    {"SQL_BIT", "convert(bit,%)"},
    {"SQL_CHAR", "convert(varchar,%)"},
    {"SQL_DATE", ""},
    {"SQL_DECIMAL", ""},
    {"SQL_DOUBLE", "convert(float,%)"},
    {"SQL_FLOAT", "convert(float,%)"},
    {"SQL_INTEGER", "convert(int,%)"},
    {"SQL_LONGVARBINARY", "convert(image,%)"},
    {"SQL_LONGVARCHAR", "convert(text,%)"},
    {"SQL_NUMERIC", ""},
    {"SQL_REAL", "convert(real,%)"},
    {"SQL_SMALLINT", "convert(smallint,%)"},
    {"SQL_TIME", ""},
    {"SQL_TIMESTAMP", "convert(datetime,%)"},
    {"SQL_TINYINT", "convert(tinyint,%)"},
    {"SQL_VARBINARY", "convert(varbinary,%)"},
    {"SQL_VARCHAR", "convert(varchar,%)"},
};
static_assert(std::size(kConversionRows) == 19);

unsigned char U(char c) {
  return static_cast<unsigned char>(c);
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
  unsigned char u = U(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || IsDigit(c);
}
bool EqualCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ESC_HasCase(a, 0, b);
}
constexpr auto IsBlank = ESC_IsBlank;
constexpr auto SkipBlanks = ESC_SkipBlanks;
constexpr auto Trim = ESC_Trim;
bool OnlyBlanks(std::string_view s) {
  return SkipBlanks(s, 0) == s.size();
}

// The client's clause as a log argument: at most about 200 bytes, markers shown as "?".
std::string ForLog(std::string_view clause) {
  std::string s(clause.substr(0, 200));
  for (char& c : s) {
    if (c == kEscMarker) c = '?';
  }
  if (clause.size() > 200) s += "...";
  return s;
}

ErrorCode UnknownEscape(std::string_view clause) {
  LOGMSG(LOG_WARNING, "unknown escape sequence %s", ForLog(clause).c_str());
  return ERR_37000;
}

// Reads the parts of a date or time literal: an optional opening quote, the parts, the
// closing quote and nothing after it.
struct LiteralScan {
  std::string_view s;
  size_t i = 0;
  char quote = 0;

  explicit LiteralScan(std::string_view text) : s(Trim(text)) {
    if (i < s.size() && (s[i] == '\'' || s[i] == '"')) quote = s[i++];
  }
  // A run of digits into *value; false when there is none or it overflows 32 bits.
  bool Number(uint32_t* value) {
    size_t begin = i;
    uint64_t v = 0;
    while (i < s.size() && IsDigit(s[i])) {
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > UINT32_MAX) return false;
      ++i;
    }
    *value = static_cast<uint32_t>(v);
    return i > begin;
  }
  bool Separator(const char* seps) {
    if (i < s.size() && s[i] != '\0' && std::strchr(seps, s[i]) != nullptr) {
      ++i;
      return true;
    }
    return false;
  }
  // Parts separated by seps, at least the first; a separator needs its part.
  bool Parts(uint32_t* parts, int count, const char* seps) {
    for (int k = 0; k < count; ++k) parts[k] = 0;
    if (!Number(&parts[0])) return false;
    for (int k = 1; k < count; ++k) {
      if (!Separator(seps)) return true;
      if (!Number(&parts[k])) return false;
    }
    return true;
  }
  bool Ends() {
    if (quote != 0) {
      if (i >= s.size() || s[i] != quote) return false;
      ++i;
    }
    return i == s.size();
  }
};

// One condition token of an outer join: a quoted literal or [name], a run of < > = !, or a
// run of other bytes up to a blank or one of those.
size_t NextToken(std::string_view text, size_t at, std::string_view* token) {
  size_t p = SkipBlanks(text, at);
  size_t q = p;
  if (q < text.size()) {
    char c = text[q];
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      ++q;
      while (q < text.size()) {
        if (text[q] == close) {
          if (q + 1 < text.size() && text[q + 1] == close) {
            q += 2;
            continue;
          }
          ++q;
          break;
        }
        ++q;
      }
    } else if (c != '\0' && std::strchr("<>=!", c) != nullptr) {
      while (q < text.size() && text[q] != '\0' && std::strchr("<>=!", text[q]) != nullptr) ++q;
    } else {
      while (q < text.size() && !IsBlank(text[q]) &&
             (text[q] == '\0' || std::strchr("<>=!'\"[", text[q]) == nullptr))
        ++q;
    }
  }
  *token = text.substr(p, q - p);
  return q;
}

enum class JoinKind { Left, Right, Inner };

ErrorCode OuterJoin(std::string_view clause, std::string_view arg, SybEscState& st,
                    std::string& out, std::string& again, bool& walkAgain) {
  size_t j = ESC_FindCase(arg, " JOIN ");
  if (j == npos) return UnknownEscape(clause);
  static constexpr struct {
    const char* keyword;
    JoinKind kind;
    const char* rebuilt;
  } kKinds[] = {{"LEFT OUTER JOIN ", JoinKind::Left, " left outer join "},
                {"RIGHT OUTER JOIN ", JoinKind::Right, " right outer join "},
                {"INNER JOIN ", JoinKind::Inner, " inner join "}};
  size_t k = npos;
  const auto* found = &kKinds[0];
  for (const auto& kk : kKinds) {
    size_t at = ESC_FindCase(arg, kk.keyword);
    if (at != npos && at < j + 1 && at + std::strlen(kk.keyword) == j + 6) {
      k = at;
      found = &kk;
      break;
    }
  }
  if (k == npos) return UnknownEscape(clause);
  std::string_view left = arg.substr(0, k);
  std::string_view right = arg.substr(SkipBlanks(arg, k + std::strlen(found->keyword)));
  if (OnlyBlanks(left) || right.empty()) return UnknownEscape(clause);
  size_t inner = ESC_FindCase(right, " JOIN ");
  if (inner != npos && ESC_FindCase(right, " ON ", inner) != npos) {
    // A join nested without braces: the inner one is made an escape of its own.
    size_t lastOn = ESC_RFindCase(right, " ON ");
    again = "OJ ";
    again.append(left);
    again += found->rebuilt;
    again += "{oj ";
    again.append(right.substr(0, lastOn));
    again += " } ";
    again.append(right.substr(lastOn));
    walkAgain = true;
    return ERR_SUCCESS;
  }
  size_t on = ESC_FindCase(right, " ON ");
  if (on == npos) return UnknownEscape(clause);
  std::string_view condition = right.substr(on + 4);
  if (OnlyBlanks(condition) || OnlyBlanks(right.substr(0, on))) return UnknownEscape(clause);
  out.append(left);
  out += ", ";
  out.append(right.substr(0, on));
  out += (st.join & (SYB_JOIN_WHERE | SYB_JOIN_OPEN)) != 0 ? " AND ( " : " WHERE ( ";
  const char* equal = found->kind == JoinKind::Left    ? " *= "
                      : found->kind == JoinKind::Right ? " =* "
                                                       : " = ";
  std::string_view token;
  for (size_t p = NextToken(condition, 0, &token); !token.empty();
       p = NextToken(condition, p, &token)) {
    if (token == "=") {
      out += equal;
    } else {
      out.append(token);
    }
    out += ' ';
  }
  out += ") ";
  st.join |= SYB_JOIN_WHERE;  // a condition the statement's own WHERE joined stays open
  return ERR_SUCCESS;
}

// The "(" ... ")" argument list at the start of text (after blanks), with nothing but blanks
// behind it: its inside, or false.
bool ArgumentList(std::string_view text, std::string_view* inside) {
  size_t open = SkipBlanks(text, 0);
  size_t close = ESC_MatchParen(text, open);
  if (close == npos || !OnlyBlanks(text.substr(close + 1))) return false;
  *inside = text.substr(open + 1, close - open - 1);
  return true;
}

// The text of a template after its first character ("!" or "?") with each "%" filled in
// turn from values (an empty value for each "%" beyond them).
void FillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> values,
                  std::string& out) {
  auto value = values.begin();
  for (char c : tmpl) {
    if (c != '%') {
      out += c;
      continue;
    }
    if (value != values.end()) out.append(*value++);
  }
}

ErrorCode Function(std::string_view clause, std::string_view arg, std::string& out,
                   std::string& again, bool& walkAgain) {
  size_t nameEnd = 0;
  while (nameEnd < arg.size() && IsAlnum(arg[nameEnd])) ++nameEnd;
  if (nameEnd == 0) return UnknownEscape(clause);
  std::string name(arg.substr(0, nameEnd));
  std::string_view rest = arg.substr(nameEnd);
  const char* tmpl = ESC_Lookup(kScalarRows, std::size(kScalarRows), name.c_str());
  if (tmpl != nullptr && tmpl[0] == '!') {
    // Two arguments: split at the first comma outside literals and parentheses; the second
    // runs to the call's own ")".
    std::string_view inside;
    if (!ArgumentList(rest, &inside)) return UnknownEscape(clause);
    std::vector<std::string_view> parts = ESC_SplitTopLevel(inside);
    if (parts.size() < 2) return UnknownEscape(clause);
    std::string_view first = parts[0];
    std::string_view second = inside.substr(first.size() + 1);
    out += ' ';
    FillTemplate(tmpl + 1, {first, second}, out);
    return ERR_SUCCESS;
  }
  if (tmpl != nullptr && tmpl[0] == '?') {
    size_t interval = ESC_FindCase(rest, "SQL_TSI_");
    if (interval != npos) {
      // The interval becomes an escape of its own, rewritten on the next pass.
      size_t comma = rest.find(',', interval);
      if (comma == npos) return UnknownEscape(clause);
      std::string_view word = Trim(rest.substr(interval + 8, comma - interval - 8));
      size_t wordEnd = 0;
      while (wordEnd < word.size() && IsAlnum(word[wordEnd])) ++wordEnd;
      std::string key = "SQLTSI" + std::string(word.substr(0, wordEnd));
      if (wordEnd == 0 || ESC_Lookup(kScalarRows, std::size(kScalarRows), key.c_str()) == nullptr) {
        LOGMSG(LOG_WARNING, "unknown interval in escape %s", ForLog(clause).c_str());
        return ERR_37000;
      }
      again = "fn ";
      again.append(arg.substr(0, nameEnd + interval));
      again += "{fn SQLTSI";
      again.append(word);
      again += "} , ";
      again.append(rest.substr(SkipBlanks(rest, comma + 1)));
      walkAgain = true;
      return ERR_SUCCESS;
    }
    ++tmpl;
  }
  if (tmpl != nullptr) {
    out += ' ';
    if (std::strchr(tmpl, '%') == nullptr) {
      out += tmpl;
    } else {
      FillTemplate(tmpl, {rest}, out);
    }
    return ERR_SUCCESS;
  }
  if (EqualCase(name, "CONVERT")) {
    std::string_view inside;
    if (!ArgumentList(rest, &inside)) return UnknownEscape(clause);
    std::vector<std::string_view> parts = ESC_SplitTopLevel(inside);
    if (parts.size() < 2) return UnknownEscape(clause);
    std::string type;
    for (char c : parts.back()) {
      if (!IsBlank(c)) type += c;
    }
    if (type.empty()) return UnknownEscape(clause);
    std::string_view value = inside.substr(0, inside.size() - parts.back().size() - 1);
    const char* conv = ESC_Lookup(kConversionRows, std::size(kConversionRows), type.c_str());
    out += ' ';
    if (conv == nullptr || conv[0] == '\0') {
      out.append(value);
    } else {
      ESC_ConvertTo(out, value, type.c_str(), kConversionRows, std::size(kConversionRows));
    }
    return ERR_SUCCESS;
  }
  return ESC_RefuseFunction(name);
}

// "name(args)" becomes "name args"; a call without an argument list stays as it is.
ErrorCode Call(std::string_view clause, std::string_view call, SybEscState& st,
               std::string& out) {
  call = Trim(call);
  if (call.empty() || call[0] == '(') return UnknownEscape(clause);
  size_t open = npos;
  for (size_t i = 0; i < call.size(); ++i) {
    char c = call[i];
    if (c == '(') {
      open = i;
      break;
    }
    if (c == '\'' || c == '"' || c == '[') {  // a quoted name: pass over it
      char close = c == '[' ? ']' : c;
      size_t e = call.find(close, i + 1);
      if (e == npos) return UnknownEscape(clause);
      i = e;
    }
  }
  if (open == npos) {
    out.append(call);
  } else {
    if (ESC_MatchParen(call, open) != call.size() - 1) return UnknownEscape(clause);
    out.append(call.substr(0, open));
    out += ' ';
    out.append(call.substr(open + 1, call.size() - open - 2));
  }
  st.flags |= STMT_CALL;
  return ERR_SUCCESS;
}

class SybDialect final : public EscDialect {
 public:
  SybEscState state;

  SybDialect() {
    nestedComments = true;
    bracketNames = true;
  }
  ErrorCode Clause(std::string_view clause, bool, std::string& out, std::string& again,
                   bool& walkAgain) override {
    return syb_RewriteEscapeClause(clause, state, out, again, walkAgain);
  }
  // A WHERE right behind an outer join joins its condition: " AND ( " in its place.
  size_t AfterEscape(std::string_view text, size_t at, int parenDepth, std::string& out) override {
    if ((state.join & (SYB_JOIN_WHERE | SYB_JOIN_OPEN)) == 0) return at;
    size_t p = SkipBlanks(text, at);
    size_t after = 0;
    if (ESC_WordAt(text, p, "WHERE", &after)) {
      out += " AND ( ";
      state.join &= ~SYB_JOIN_WHERE;
      state.join |= SYB_JOIN_OPEN;
      state.whereDepth = parenDepth;
      return after;
    }
    return p;
  }
  // The joined condition closes before the statement's own GROUP BY, HAVING or ORDER BY.
  void WordStart(std::string_view text, size_t at, int parenDepth, std::string& out) override {
    if ((state.join & SYB_JOIN_OPEN) == 0 || parenDepth != state.whereDepth) return;
    size_t after = 0;
    bool closes = ESC_WordAt(text, at, "HAVING") ||
                  (ESC_WordAt(text, at, "GROUP", &after) &&
                   ESC_WordAt(text, SkipBlanks(text, after), "BY")) ||
                  (ESC_WordAt(text, at, "ORDER", &after) &&
                   ESC_WordAt(text, SkipBlanks(text, after), "BY"));
    if (closes) {
      out += ") ";
      state.join &= ~SYB_JOIN_OPEN;
    }
  }
  void End(std::string& out) override {
    if ((state.join & SYB_JOIN_OPEN) != 0) out += ")";
    state.join &= ~SYB_JOIN_OPEN;
  }
  void Marker(uint32_t, std::string& out) override { out += '\x01'; }
};

// Where " null" goes in the column definitions of a CREATE TABLE or ALTER TABLE ... ADD
// text (ascending positions).
struct ColumnPart {
  size_t end = 0;  // behind its last byte outside comments
  bool any = false;
  bool skip = false;  // a table constraint, or a column that says NULL, BIT, IDENTITY itself
  bool firstWord = true;
};

void AddWord(ColumnPart& part, std::string_view word) {
  static constexpr const char* kConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN",
                                                 "CHECK"};
  static constexpr const char* kSaid[] = {"NULL", "BIT", "IDENTITY", "PRIMARY"};
  if (part.firstWord) {
    for (const char* w : kConstraints) part.skip = part.skip || EqualCase(word, w);
  }
  for (const char* w : kSaid) part.skip = part.skip || EqualCase(word, w);
  part.firstWord = false;
}

// The parts of text[from, to) split at commas at depth 0, outside literals, names and
// comments; the positions where their " null" goes. With closed, the list ends at the ")"
// that closes it, and without one there is none (false).
bool ColumnNulls(std::string_view text, size_t from, size_t to, bool closed,
                 std::vector<size_t>& at) {
  ColumnPart part;
  int depth = 0;
  auto finish = [&]() {
    if (part.any && !part.skip) at.push_back(part.end);
    part = ColumnPart{};
  };
  size_t i = from;
  while (i < to) {
    char c = text[i];
    if (c == '-' && i + 1 < to && text[i + 1] == '-') {
      size_t e = text.find('\n', i);
      i = e == npos || e > to ? to : e + 1;
      continue;
    }
    if (c == '/' && i + 1 < to && text[i + 1] == '*') {
      int nest = 1;
      i += 2;
      while (i + 1 < to && nest > 0) {
        if (text[i] == '*' && text[i + 1] == '/') {
          --nest;
          i += 2;
        } else if (text[i] == '/' && text[i + 1] == '*') {
          ++nest;
          i += 2;
        } else {
          ++i;
        }
      }
      if (nest > 0) i = to;
      continue;
    }
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t q = i + 1;
      while (q < to) {
        if (text[q] == close) {
          if (q + 1 < to && text[q + 1] == close) {
            q += 2;
            continue;
          }
          break;
        }
        ++q;
      }
      i = q < to ? q + 1 : to;
      if (depth == 0) part.firstWord = false;
      part.end = i;
      part.any = true;
      continue;
    }
    if (c == ',' && depth == 0) {
      finish();
      ++i;
      continue;
    }
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == ')' && depth == 0 && closed) {
      finish();
      return true;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (depth == 0 && ESC_IsWordStart(text, i)) {
      size_t e = i;
      while (e < to && ESC_IsWordByte(text[e])) ++e;
      AddWord(part, text.substr(i, e - i));
      part.end = e;
      part.any = true;
      i = e;
      continue;
    }
    ++i;
    part.end = i;
    part.any = true;
  }
  finish();
  return !closed;
}

// Where the column definitions of nativeText begin (from) and may run to (to; closed: up to
// the ")" that closes their list), or false.
bool ColumnList(std::string_view text, size_t* from, size_t* to, bool* closed) {
  size_t p = SkipBlanks(text, 0), after = 0;
  bool create = ESC_WordAt(text, p, "CREATE", &after);
  if (!create && !ESC_WordAt(text, p, "ALTER", &after)) return false;
  if (!ESC_WordAt(text, SkipBlanks(text, after), "TABLE", &after)) return false;
  // the table name: parts that are [names], "names" or other bytes, up to a blank or "("
  p = SkipBlanks(text, after);
  while (p < text.size() && !IsBlank(text[p]) && text[p] != '(') {
    char c = text[p];
    if (c == '\'') return false;  // no name: nothing to complete
    if (c == '[' || c == '"') {
      size_t e = text.find(c == '[' ? ']' : '"', p + 1);
      if (e == npos) return false;
      p = e + 1;
    } else {
      ++p;
    }
  }
  p = SkipBlanks(text, p);
  if (create) {
    if (p >= text.size() || text[p] != '(') return false;
    *from = p + 1;
    *to = text.size();
    *closed = true;
    return true;
  }
  if (!ESC_WordAt(text, p, "ADD", &after)) return false;
  *from = after;
  *to = text.size();
  *closed = false;
  return true;
}

// A literal of three parts separated by one of seps, written with format; 22008 when valid
// says they name no real date or time.
ErrorCode ThreeParts(std::string& out, std::string_view arg, const char* seps,
                     const char* format, bool (*valid)(const uint32_t*)) {
  LiteralScan s(arg);
  uint32_t p[3];
  if (!s.Parts(p, 3, seps) || !s.Ends()) return ERR_37000;
  if (!valid(p)) return ERR_22008;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, p[0], p[1], p[2]);
  out += buffer;
  return ERR_SUCCESS;
}

}  // namespace

const std::span<const NameMapRow> kSybScalarFunctions(kScalarRows);
const std::span<const NameMapRow> kSybConversions(kConversionRows);

ErrorCode syb_TimeLiteral(std::string& out, std::string_view arg) {
  return ThreeParts(out, arg, ":", "'%02u:%02u:%02u'",
                    [](const uint32_t* t) { return ut_ValidTime(t[0], t[1], t[2]) && t[2] <= 59; });
}

ErrorCode syb_DateLiteral(std::string& out, std::string_view arg) {
  return ThreeParts(out, arg, "-/", "'%04u/%02u/%02u'",
                    [](const uint32_t* d) { return ut_ValidDate(d[0], d[1], d[2]); });
}

ErrorCode syb_TimestampLiteral(std::string& out, std::string_view arg) {
  LiteralScan s(arg);
  uint32_t d[3], t[3] = {0, 0, 0};
  uint32_t millis = 0;
  if (!s.Parts(d, 3, "-/")) return ERR_37000;
  bool time = s.Separator("-/");
  if (!time && s.i < s.s.size() && IsBlank(s.s[s.i])) {
    s.i = SkipBlanks(s.s, s.i);
    time = s.i < s.s.size() && IsDigit(s.s[s.i]);
  }
  if (time) {
    if (!s.Parts(t, 3, ":")) return ERR_37000;
    if (s.Separator(":.")) {
      // A decimal fraction of a second: its first three digits are the milliseconds.
      size_t begin = s.i;
      while (s.i < s.s.size() && IsDigit(s.s[s.i])) {
        if (s.i - begin < 3) millis = millis * 10 + static_cast<uint32_t>(s.s[s.i] - '0');
        ++s.i;
      }
      if (s.i == begin) return ERR_37000;
      for (size_t k = s.i - begin; k < 3; ++k) millis *= 10;
    }
  }
  if (!s.Ends()) return ERR_37000;
  if (!ut_ValidDate(d[0], d[1], d[2]) || !ut_ValidTime(t[0], t[1], t[2]) || t[2] > 59) return ERR_22008;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "'%04u/%02u/%02u %02u:%02u:%02u:%03u'", d[0], d[1], d[2],
                t[0], t[1], t[2], millis);
  out += buffer;
  return ERR_SUCCESS;
}

ErrorCode syb_RewriteEscapeClause(std::string_view clause, SybEscState& st, std::string& out,
                                  std::string& again, bool& walkAgain) {
  size_t start = SkipBlanks(clause, 0);
  if (start >= clause.size()) return UnknownEscape(clause);
  std::string_view t = clause.substr(start);
  if (t[0] == kEscMarker) {
    // {?= call ...}: the result marker and "=" are dropped; the result counts as parameter 1.
    size_t eq = t.find('=');
    if (eq == npos || !OnlyBlanks(t.substr(1, eq - 1))) return UnknownEscape(clause);
    std::string_view rest = t.substr(SkipBlanks(t, eq + 1));
    size_t after = 0;
    if (!ESC_WordAt(rest, 0, "CALL", &after)) return UnknownEscape(clause);
    st.flags |= SYB_RETURNS_VALUE;
    ++st.resultMarkers;
    return Call(clause, rest.substr(after), st, out);
  }
  size_t kwEnd = 0;
  while (kwEnd < t.size() && IsAlnum(t[kwEnd])) ++kwEnd;
  std::string_view keyword = t.substr(0, kwEnd);
  std::string_view arg = t.substr(SkipBlanks(t, kwEnd));
  if (EqualCase(keyword, "CALL")) return Call(clause, arg, st, out);
  if (EqualCase(keyword, "D") || EqualCase(keyword, "T") || EqualCase(keyword, "TS") ||
      EqualCase(keyword, "DT")) {
    ErrorCode rc = keyword.size() == 2 ? syb_TimestampLiteral(out, arg)
                   : EqualCase(keyword, "D") ? syb_DateLiteral(out, arg)
                                             : syb_TimeLiteral(out, arg);
    if (rc == ERR_22008) return rc;  // it names no real date or time
    if (rc != ERR_SUCCESS) return UnknownEscape(clause);
    return ERR_SUCCESS;
  }
  if (EqualCase(keyword, "FN")) return Function(clause, arg, out, again, walkAgain);
  if (EqualCase(keyword, "OJ")) return OuterJoin(clause, arg, st, out, again, walkAgain);
  if (EqualCase(keyword, "ESCAPE") && !OnlyBlanks(arg)) {
    out += " escape ";
    out.append(Trim(arg));
    return ERR_SUCCESS;
  }
  return UnknownEscape(clause);
}

ErrorCode syb_RewriteEscapes(MemPool* pool, const char* text, StmtText* record) {
  if (pool == nullptr || text == nullptr) return ERR_S1009;
  SybDialect d;
  if (record != nullptr) {
    record->selectCount = 0;
    record->kind = 0;
  }
  ErrorCode rc = ESC_Walk(pool, text, record, d);
  if (rc != ERR_SUCCESS || record == nullptr) return rc;
  record->paramCount += d.state.resultMarkers;
  if (record->paramCount > kMaxParamMarkers) return ERR_37000;
  record->flags = static_cast<uint16_t>(record->flags | d.state.flags);
  if (record->paramCount > 0) record->flags |= STMT_MARKERS;
  return ERR_SUCCESS;
}

ErrorCode syb_Classify(StmtText* record) {
  if (record == nullptr || record->nativeText == nullptr) return ERR_S1009;
  std::string_view text(record->nativeText);
  size_t p = 0;
  while (p < text.size() && (text[p] == '(' || IsBlank(text[p]))) ++p;
  record->selectCount = 0;
  record->flags &= static_cast<uint16_t>(~STMT_ASTERISK);
  if (ESC_WordAt(text, p, "SELECT")) {
    record->kind = STMT_QUERY;
    return ERR_SUCCESS;
  }
  if (ESC_WordAt(text, p, "INSERT") || ESC_WordAt(text, p, "DELETE") ||
      ESC_WordAt(text, p, "UPDATE")) {
    record->kind = STMT_CHANGE;
    return ERR_SUCCESS;
  }
  record->kind = STMT_OTHER;
  size_t from = 0, to = 0;
  bool closed = false;
  if (!ColumnList(text, &from, &to, &closed)) return ERR_SUCCESS;
  try {
    std::vector<size_t> at;
    if (!ColumnNulls(text, from, to, closed, at) || at.empty()) return ERR_SUCCESS;
    std::string completed;
    completed.reserve(text.size() + 5 * at.size());
    size_t done = 0;
    for (size_t pos : at) {
      completed.append(text.substr(done, pos - done));
      completed += " null";
      done = pos;
    }
    completed.append(text.substr(done));
    char* copy = ut_TryStrDup(completed.c_str());
    if (copy == nullptr) return ERR_S1001;
    // Markers behind an insertion move with it.
    for (uint32_t k = 0; k < record->markerCount; ++k) {
      uint32_t shift = 0;
      for (size_t pos : at) shift += pos <= record->markerOffsets[k] ? 5 : 0;
      record->markerOffsets[k] += shift;
    }
    ut_Free(record->nativeText);
    record->nativeText = copy;
    return ERR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
}

ErrorCode syb_CheckReadOnly(const StmtText* record) {
  if (record == nullptr || record->nativeText == nullptr) return ERR_S1009;
  if (record->kind != STMT_QUERY) return ERR_IM916;
  if (ROQ_CheckBatch(record->nativeText) != RoqVerdict::kQuery) return ERR_IM916;
  return ERR_SUCCESS;
}

std::string syb_LikePattern(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size() &&
        (pattern[i + 1] == '_' || pattern[i + 1] == '%' || pattern[i + 1] == '\\')) {
      char next = pattern[++i];
      if (next == '\\') {
        out += '\\';
      } else {
        out += '[';
        out += next;
        out += ']';
      }
    } else if (c == '[') {
      out += "[[]";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vtr
