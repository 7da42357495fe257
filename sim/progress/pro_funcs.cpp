// pro_funcs.cpp - the SQL functions of the runtime face's dialect (the names pro_sql.cpp
// writes), registered on its session and allowed to clients.
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/root.h"
#include "engine/routines.h"
#include "engine/typed.h"
#include "progress/pro_internal.h"
#include "progress/pro_sql.h"

namespace vtr::sim::pro {

namespace {

// What PRO_USERID and PRO_DBNAME answer from. It holds pointers, not copies, so a change to the
// caller's strings shows in the next call, and the strings must outlive the registration.
struct Context {
  const std::string* user;
  const std::string* dbname;
};

double RealOf(const Value& v) {
  double d = 0;
  return NumberOf(v, d) ? d : 0;
}
bool AnyNull(int n, sqlite3_value** a) {
  for (int i = 0; i < n; ++i)
    if (sqlite3_value_type(a[i]) == SQLITE_NULL) return true;
  return false;
}
bool DateOf(sqlite3_value* a, DateTime& d) {
  return ParseDateText(ValueText(RoutineArg(a)), d);
}

void Asc(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = ValueText(RoutineArg(a[0]));
  // An empty text has no first character and gives -1. The cast to unsigned keeps bytes above 127
  // positive, so byte 0xE9 gives 233 and not -23.
  sqlite3_result_int(c, s.empty() ? -1 : static_cast<unsigned char>(s[0]));
}
void Chr(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  int64_t v = sqlite3_value_int64(a[0]);
  // 0 would put a zero byte into the text, and above 255 no single byte exists; both give an empty
  // text, as do negative numbers.
  if (v < 1 || v > 255) return sqlite3_result_text(c, "", 0, SQLITE_STATIC);
  char ch = static_cast<char>(v);
  sqlite3_result_text(c, &ch, 1, SQLITE_TRANSIENT);
}
template <int Part>
void DatePart(sqlite3_context* c, int n, sqlite3_value** a) {
  DateTime d;
  if (AnyNull(n, a) || !DateOf(a[0], d)) return sqlite3_result_null(c);
  int v = Part == 0 ? d.day : Part == 1 ? d.month : Part == 2 ? d.year : DayOfWeek(d);
  sqlite3_result_int(c, v);
}
void Left(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = ValueText(RoutineArg(a[0]));
  int64_t k = sqlite3_value_int64(a[1]);
  if (k < 0) k = 0;
  // A count at or beyond the length leaves the text whole. Counting is in bytes: left('abc', 2) is
  // 'ab', left('abc', 9) is 'abc' and a negative count gives ''.
  if (static_cast<size_t>(k) < s.size()) s.resize(static_cast<size_t>(k));
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}
// index(source, target): where target first stands in source (1-based), 0 when absent.
void Index(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = ValueText(RoutineArg(a[0])), t = ValueText(RoutineArg(a[1]));
  size_t from = 0;
  if (n == 3) {
    int64_t st = sqlite3_value_int64(a[2]);
    // The start is 1-based and turned into an offset; 0 and negative starts read as 1.
    // index('banana', 'an', 3) searches from offset 2, finds offset 3 and answers 4.
    from = st > 1 ? static_cast<size_t>(st - 1) : 0;
  }
  size_t at = from <= s.size() ? s.find(t, from) : std::string::npos;
  sqlite3_result_int64(c, at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1);
}
// Longest fill() result in bytes, 1048576. Fill multiplies count by length before it builds: 'ab'
// 524288 times lands on the limit and passes, one more is refused.
constexpr int64_t kMaxFill = 1 << 20;
void Fill(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = ValueText(RoutineArg(a[0])), out;
  int64_t k = sqlite3_value_int64(a[1]);
  if (k < 0) k = 0;
  if (!s.empty() && k * static_cast<int64_t>(s.size()) > kMaxFill)
    return sqlite3_result_error(c, "** fill() result too long. (6000)", -1);
  for (int64_t i = 0; i < k; ++i) out += s;
  sqlite3_result_text(c, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}
void Integer(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  double v = std::round(RealOf(RoutineArg(a[0])));
  // Written as a negated comparison so that a NaN is refused too; 9.2e18 stays under the int64
  // maximum of about 9.223e18, which keeps the cast below defined.
  if (!(std::fabs(v) < 9.2e18)) return sqlite3_result_error(c, "** Value out of range. (6000)", -1);
  sqlite3_result_int64(c, static_cast<int64_t>(v));
}
void String(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  std::string s = ValueText(RoutineArg(a[0]));
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}
void Decimal(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  sqlite3_result_double(c, RealOf(RoutineArg(a[0])));
}
template <int Which>
void Math(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  double x = RealOf(RoutineArg(a[0]));
  double r = Which == 0 ? std::exp(x) : Which == 1 ? std::log(x) : std::sqrt(x);
  // log(0) is minus infinity, sqrt(-1) is NaN and exp(1000) overflows; all of them become NULL.
  if (!std::isfinite(r)) return sqlite3_result_null(c);
  sqlite3_result_double(c, r);
}
void Mod(sqlite3_context* c, int n, sqlite3_value** a) {
  if (AnyNull(n, a)) return sqlite3_result_null(c);
  int64_t x = sqlite3_value_int64(a[0]), y = sqlite3_value_int64(a[1]);
  // Both cases are undefined in C++: a zero divisor, and INT64_MIN % -1, whose quotient does not
  // fit. Otherwise the sign follows x, so mod(-7, 3) is -1.
  if (y == 0 || (x == INT64_MIN && y == -1)) return sqlite3_result_null(c);
  sqlite3_result_int64(c, x % y);
}
void Random(sqlite3_context* c, int, sqlite3_value**) {
  // Seeded once per process and shared by later calls. Values run from 1 to 2147483647, so 0 is
  // never returned and each fits an int32.
  static std::mt19937 gen{std::random_device{}()};
  sqlite3_result_int64(c, std::uniform_int_distribution<int64_t>(1, 2147483647)(gen));
}
void Today(sqlite3_context* c, int, sqlite3_value**) {
  std::string s = StoredDateText(ClockDateTime(std::time(nullptr)), false);
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}
void UserId(sqlite3_context* c, int, sqlite3_value**) {
  auto* ctx = static_cast<Context*>(sqlite3_user_data(c));
  sqlite3_result_text(c, ctx->user->data(), static_cast<int>(ctx->user->size()), SQLITE_TRANSIENT);
}
void DbName(sqlite3_context* c, int, sqlite3_value**) {
  auto* ctx = static_cast<Context*>(sqlite3_user_data(c));
  sqlite3_result_text(c, ctx->dbname->data(), static_cast<int>(ctx->dbname->size()),
                      SQLITE_TRANSIENT);
}

// One entry of a can-do list: "*" any run, "." any one character, ASCII case folded.
bool Match(std::string_view p, std::string_view v) {
  // star is the position of the last "*" met and mark the value position where its run ends so
  // far. On a mismatch the run grows by one character and matching resumes behind the star. With
  // "a*c" against "abcc" the run starts empty, grows to "b", then to "bc", and the last c meets
  // the end of the pattern.
  size_t pi = 0, vi = 0, star = std::string_view::npos, mark = 0;
  while (vi < v.size()) {
    if (pi < p.size() && (p[pi] == '.' || UpperAscii(p.substr(pi, 1)) == UpperAscii(v.substr(vi, 1)))) {
      ++pi;
      ++vi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = vi;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      vi = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}
// can-do(list, value): the first entry that matches decides; "!" before an entry refuses.
void CanDo(sqlite3_context* c, int n, sqlite3_value** a) {
  // A NULL list or value gets a refusal (0), not NULL, so the answer is a definite no.
  if (AnyNull(n, a)) return sqlite3_result_int(c, 0);
  std::string list = ValueText(RoutineArg(a[0])), value = ValueText(RoutineArg(a[1]));
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string_view e(list.data() + start, end - start);
    bool refuse = !e.empty() && e[0] == '!';
    if (refuse) e.remove_prefix(1);
    // With the list "!bob,*" the value bob stops at the first entry and gives 0, while ann passes
    // on to "*" and gives 1. Put the other way round, "*,!bob" lets bob in. An empty entry is
    // skipped.
    if (!e.empty() && Match(e, value)) return sqlite3_result_int(c, refuse ? 0 : 1);
    start = end + 1;
  }
  // No entry matched, which refuses: an empty list lets nobody in.
  sqlite3_result_int(c, 0);
}

// The stored text of a value written into a DATE column: the stored 'yyyy-mm-dd' (a time of
// day after it is dropped) or the date format's mm/dd/yy[yy] ("-" also separates; a two-digit
// year below 50 is 20yy); anything else fails the statement with 85.
void StoreDate(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = RoutineArg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  DateTime d;
  bool hasTime = false;
  if (v.type != ValueType::Text ||
      (!ParseDateText(v.s, d) && !(ParseDateForm(v.s, {DateOrder::MDY, "/-", 0}, d, hasTime) && !hasTime))) {
    // The "PRO-00085: " prefix is read by FailWith in the runtime, which takes the number from it
    // and drops the prefix. Keep the five digits and the colon, or the failure is reported as a
    // 6000.
    std::string why = "PRO-00085: Invalid date input: " + ValueText(v);
    return sqlite3_result_error(c, why.c_str(), -1);
  }
  std::string out = StoredDateText(d, false);
  sqlite3_result_text(c, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// PRO_STORE_DECIMAL(value, precision, scale): the exact text a DECIMAL column stores.
void StoreDecimal(sqlite3_context* c, int, sqlite3_value** a) {
  Value v = RoutineArg(a[0]);
  if (v.IsNull()) return sqlite3_result_null(c);
  int p = sqlite3_value_int(a[1]), sc = sqlite3_value_int(a[2]);
  std::string out;
  DecimalFit fit = v.type == ValueType::Blob ? DecimalFit::NotANumber : StoredDecimal(ValueText(v), p, sc, out);
  if (fit != DecimalFit::Fits) {
    std::string why = "PRO-00223: " + std::string(fit == DecimalFit::NotANumber ? "Value is not a number: "
                                                                               : "Value too large for DECIMAL(" +
                                                                                     std::to_string(p) + "," +
                                                                                     std::to_string(sc) + "): ") +
                      ValueText(v).substr(0, 64);
    return sqlite3_result_error(c, why.c_str(), -1);
  }
  sqlite3_result_text(c, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool DropNormalisers(Session& s, const Rewritten& rw, Error& err) {
  if (rw.droppedColumn.empty() || rw.tables.empty()) return true;
  for (const std::string& sql : DropWriteNormaliserSql(rw.schema, rw.tables.front(), rw.droppedColumn))
    if (!s.Exec(sql, err)) return false;
  return true;
}

bool AddNormalisers(Session& s, const Rewritten& rw, Error& err) {
  if (rw.kind != StmtKind::Ddl || rw.tables.empty()) return true;
  for (const std::string& col : rw.dateColumns)
    if (!AddWriteNormaliser(s, rw.schema, rw.tables.front(), col, "PRO_STORE_DATE", err)) return false;
  // args carries the column's precision and scale to PRO_STORE_DECIMAL, which takes three
  // arguments where PRO_STORE_DATE takes one.
  for (const auto& [col, args] : rw.decimalColumns)
    if (!AddWriteNormaliser(s, rw.schema, rw.tables.front(), col, "PRO_STORE_DECIMAL", err, args)) return false;
  return true;
}

bool AddFunctions(Session& s, const std::string* user, const std::string* dbname, Error& err) {
  // The last field is true where the answer depends on the arguments alone; the random number, the
  // date, the user and the database name have false. PRO_INDEX stands twice because each argument
  // count is a registration of its own.
  static const Routine kRoutines[] = {
      {"PRO_ASC", 1, Asc, true},         {"PRO_CHR", 1, Chr, true},
      {"PRO_DAY", 1, DatePart<0>, true}, {"PRO_MONTH", 1, DatePart<1>, true},
      {"PRO_YEAR", 1, DatePart<2>, true}, {"PRO_WEEK", 1, DatePart<3>, true},
      {"PRO_LEFT", 2, Left, true},       {"PRO_INDEX", 2, Index, true},
      {"PRO_INDEX", 3, Index, true},     {"PRO_FILL", 2, Fill, true},
      {"PRO_INTEGER", 1, Integer, true}, {"PRO_STRING", 1, String, true},
      {"PRO_DECIMAL", 1, Decimal, true}, {"PRO_EXP", 1, Math<0>, true},
      {"PRO_LOG", 1, Math<1>, true},     {"PRO_SQRT", 1, Math<2>, true},
      {"PRO_MOD", 2, Mod, true},         {"PRO_RANDOM", 0, Random, false},
      {"PRO_TODAY", 0, Today, false},    {"PRO_CAN_DO", 2, CanDo, true},
      {"PRO_STORE_DATE", 1, StoreDate, true}, {"PRO_STORE_DECIMAL", 3, StoreDecimal, true},
  };
  if (!AddRoutines(s, kRoutines, err)) return false;
  auto* ctx = new Context{user, dbname};
  auto del = [](void* p) { delete static_cast<Context*>(p); };
  if (!AddRoutine(s, {"PRO_USERID", 1, UserId, false}, err, ctx, del)) return false;
  // A second Context, because del deletes the one it is given: two registrations sharing one would
  // free it twice.
  auto* ctx2 = new Context{user, dbname};
  return AddRoutine(s, {"PRO_DBNAME", 0, DbName, false}, err, ctx2, del);
}

}  // namespace vtr::sim::pro
