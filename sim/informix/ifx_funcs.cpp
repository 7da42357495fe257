// ifx_funcs.cpp - the face's SQL functions: today, current, user, extend, weekday, day, month,
// year, mdy, date, trunc, round, mod and length as the product computes them, over the
// stored texts of dates ('YYYY-MM-DD') and date-times (the literal form).
#include <cmath>
#include <cstdio>
#include <iterator>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/root.h"
#include "engine/routines.h"
#include "informix/ifx.h"
#include "informix/ifx_internal.h"
#include "informix/ifx_types.h"

#include <sqlite3.h>

namespace vtr::sim::ifx {

namespace {

void Null(sqlite3_context* c) { sqlite3_result_null(c); }

void Text(sqlite3_context* c, const std::string& s) {
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// The date part of a stored date or date-time text.
bool DateOf(sqlite3_value* v, int& y, int& m, int& d) {
  Value x = RoutineArg(v);
  if (x.type == ValueType::Integer) {  // a day number
    if (x.i < -693594 || x.i > 2958464) return false;
    FromDayNumber(static_cast<int32_t>(x.i), y, m, d);
    return true;
  }
  if (x.type != ValueType::Text || x.s.size() < 10) return false;
  DtFields f;
  if (ParseDateTime(std::string_view(x.s).substr(0, 10), MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY), f)) {
    return false;
  }
  y = f.year;
  m = f.month;
  d = f.day;
  return true;
}

void Today(sqlite3_context* c, int, sqlite3_value**) {
  dtime_t v{};
  v.dt_qual = static_cast<int16_t>(MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY));
  dtcurrent(&v);
  Text(c, v.dt_text);
}

void Current(sqlite3_context* c, int, sqlite3_value** a) {
  dtime_t v{};
  v.dt_qual = static_cast<int16_t>(sqlite3_value_int(a[0]));
  if (dtcurrent(&v) != 0) return Null(c);
  Text(c, v.dt_text);
}

void User(sqlite3_context* c, int, sqlite3_value**) {
  auto* db = static_cast<Db*>(sqlite3_user_data(c));
  Text(c, db ? db->owner : std::string("informix"));
}

void Extend(sqlite3_context* c, int, sqlite3_value** a) {
  Value x = RoutineArg(a[0]);
  int q = sqlite3_value_int(a[1]);
  if (x.type != ValueType::Text) return Null(c);
  // Read as a full date-time, missing parts zero, then cut to q.
  DtFields f;
  std::string s = x.s;
  int full = MakeQualifier(IFX_TU_YEAR, IFX_TU_F5);
  if (ParseDateTime(s, full, f) != 0) {
    if (s.size() >= 10 && ParseDateTime(s.substr(0, 10), MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY), f) != 0) {
      return Null(c);
    }
    if (s.size() < 10) return Null(c);
  }
  if (!q) return Null(c);
  Text(c, FormatDateTime(f, q));
}

template <int Part>
void DatePart(sqlite3_context* c, int, sqlite3_value** a) {
  int y, m, d;
  if (!DateOf(a[0], y, m, d)) return Null(c);
  if (Part == 0) sqlite3_result_int(c, y);
  if (Part == 1) sqlite3_result_int(c, m);
  if (Part == 2) sqlite3_result_int(c, d);
  if (Part == 3) {
    int32_t n;
    DayNumber(y, m, d, n);
    sqlite3_result_int(c, static_cast<int>(((n % 7) + 7) % 7));  // day 0 (1899-12-31) a Sunday
  }
}

void Mdy(sqlite3_context* c, int, sqlite3_value** a) {
  int16_t mdy[3] = {static_cast<int16_t>(sqlite3_value_int(a[0])),
                    static_cast<int16_t>(sqlite3_value_int(a[1])),
                    static_cast<int16_t>(sqlite3_value_int(a[2]))};
  ifx_date n;
  if (rmdyjul(mdy, &n) != 0) {
    sqlite3_result_error(c, "invalid date", -1);
    return;
  }
  int y, m, d;
  FromDayNumber(n, y, m, d);
  DtFields f;
  f.year = y;
  f.month = m;
  f.day = d;
  Text(c, FormatDateTime(f, MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY)));
}

void DateFn(sqlite3_context* c, int, sqlite3_value** a) {
  int y, m, d;
  if (!DateOf(a[0], y, m, d)) return Null(c);
  DtFields f;
  f.year = y;
  f.month = m;
  f.day = d;
  Text(c, FormatDateTime(f, MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY)));
}

double Scale(int n) { return std::pow(10.0, n); }

void Trunc(sqlite3_context* c, int argc, sqlite3_value** a) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL) return Null(c);
  double x = sqlite3_value_double(a[0]);
  int n = argc > 1 ? sqlite3_value_int(a[1]) : 0;
  sqlite3_result_double(c, std::trunc(x * Scale(n)) / Scale(n));
}

void Round(sqlite3_context* c, int argc, sqlite3_value** a) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL) return Null(c);
  double x = sqlite3_value_double(a[0]);
  int n = argc > 1 ? sqlite3_value_int(a[1]) : 0;
  sqlite3_result_double(c, std::round(x * Scale(n)) / Scale(n));
}

void Mod(sqlite3_context* c, int, sqlite3_value** a) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL || sqlite3_value_type(a[1]) == SQLITE_NULL) return Null(c);
  int64_t x = sqlite3_value_int64(a[0]), y = sqlite3_value_int64(a[1]);
  if (y == 0) {
    sqlite3_result_error(c, "division by zero", -1);
    return;
  }
  if (y == -1) {
    sqlite3_result_int64(c, 0);
    return;
  }
  sqlite3_result_int64(c, x % y);
}

void Length(sqlite3_context* c, int, sqlite3_value** a) {
  if (sqlite3_value_type(a[0]) == SQLITE_NULL) return Null(c);
  const unsigned char* p = sqlite3_value_text(a[0]);
  int n = sqlite3_value_bytes(a[0]);
  while (n > 0 && p[n - 1] == ' ') --n;  // trailing blanks do not count
  sqlite3_result_int(c, n);
}

// DBDATE's form of a date text: the order of D, M and Y4 (or Y2), then the separator ('0' for
// none); unset, MDY4/.
DateForm DbDateForm() {
  const char* env = GetEnv("DBDATE");
  std::string f = env && *env ? UpperAscii(env) : std::string("MDY4/");
  DateForm form;
  std::string order;
  for (size_t i = 0; i < f.size(); ++i) {
    char ch = f[i];
    if (ch == 'D' || ch == 'M' || ch == 'Y') order += ch;
    if (ch == 'Y' && i + 1 < f.size() && (f[i + 1] == '2' || f[i + 1] == '4')) form.yearDigits = f[++i] - '0';
  }
  form.order = order == "DMY" ? DateOrder::DMY : order == "YMD" ? DateOrder::YMD : DateOrder::MDY;
  char sep = f.empty() ? '/' : f.back();
  static const std::string kSeparators = "/-.,";
  size_t at = kSeparators.find(sep);
  form.separators = sep == '0' ? std::string_view() : at == std::string::npos
                                                          ? std::string_view(kSeparators).substr(0, 1)
                                                          : std::string_view(kSeparators).substr(at, 1);
  return form;
}

// The stored text of a value written into a DATE column: a day number, the stored
// 'yyyy-mm-dd' or a text in DBDATE's form; anything else fails the statement with -1218.
void StoreDate(sqlite3_context* c, int, sqlite3_value** a) {
  Value x = RoutineArg(a[0]);
  if (x.IsNull()) return Null(c);
  int y = 0, m = 0, d = 0;
  DateTime dt;
  bool hasTime = false;
  // The stored text is the date alone, or with the time of a DATETIME (which converts to its
  // date); more digits after the day name no date ('1997-02-101').
  DtFields whole;
  const bool storedForm = x.type != ValueType::Text || x.s.size() == 10 ||
                          ParseDateTime(x.s, MakeQualifier(IFX_TU_YEAR, IFX_TU_F5), whole) == 0;
  if (storedForm && DateOf(a[0], y, m, d)) {
    // a day number, or the stored text (with a time of day, as a DATETIME converts)
  } else if (x.type == ValueType::Text && ParseDateForm(x.s, DbDateForm(), dt, hasTime) && !hasTime) {
    y = dt.year;
    m = dt.month;
    d = dt.day;
  } else {
    std::string why = "IFX-01218: " + (x.type == ValueType::Text ? x.s : std::string("a number"));
    sqlite3_result_error(c, why.c_str(), -1);
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  Text(c, buf);
}

// SA_IFX_DECIMAL(value, precision, scale): the exact text a fixed-point DECIMAL column stores;
// no number fails the statement with -1213, one too wide for the column with -1226.
void StoreDecimal(sqlite3_context* c, int, sqlite3_value** a) {
  Value x = RoutineArg(a[0]);
  if (x.IsNull()) return Null(c);
  std::string out, given = x.type == ValueType::Integer ? IntegerText(x.i) : x.type == ValueType::Real ? NumberText(x.r) : x.s;
  const DecimalFit fit = x.type == ValueType::Blob
                             ? DecimalFit::NotANumber
                             : StoredDecimal(given, sqlite3_value_int(a[1]), sqlite3_value_int(a[2]), out);
  if (fit != DecimalFit::Fits) {
    std::string why = (fit == DecimalFit::NotANumber ? "IFX-01213: " : "IFX-01226: ") + given.substr(0, 64);
    return sqlite3_result_error(c, why.c_str(), -1);
  }
  sqlite3_result_text(c, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// SA_IFX_DATETIME(value, qualifier): the stored text of a value written into a DATETIME
// column, in the column's fields. A text in those fields is taken as it is; one in a full date-
// time (YEAR TO FRACTION(5), the client's host variable) or a date converts as Informix
// converts between qualifiers, the fields outside the column's dropped (or zero). Any other text fails the statement
// with the error of its first fault (-1262, -1263, -1264).
void StoreDateTime(sqlite3_context* c, int, sqlite3_value** a) {
  Value x = RoutineArg(a[0]);
  if (x.IsNull()) return Null(c);
  const int q = sqlite3_value_int(a[1]);
  DtFields f;
  int rc = x.type == ValueType::Text ? ParseDateTime(x.s, q, f) : -1262;
  // A DATE's text (the client's DATE host variable) is that day at midnight.
  if (rc != 0 && x.type == ValueType::Text &&
      (ParseDateTime(x.s, MakeQualifier(IFX_TU_YEAR, IFX_TU_F5), f) == 0 ||
       ParseDateTime(x.s, MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY), f) == 0)) {
    rc = 0;
  }
  if (rc != 0) {
    char code[24];
    std::snprintf(code, sizeof code, "IFX-%05d: ", -rc);
    std::string why = code + (x.type == ValueType::Text ? x.s.substr(0, 64) : std::string("a number"));
    return sqlite3_result_error(c, why.c_str(), -1);
  }
  Text(c, FormatDateTime(f, q));
}

const Routine kRoutines[] = {
    {"IFX_TODAY", 0, Today, false},       {"IFX_CURRENT", 1, Current, false},
    {"IFX_EXTEND", 2, Extend, true},      {"IFX_YEAR", 1, DatePart<0>, true},
    {"IFX_MONTH", 1, DatePart<1>, true},  {"IFX_DAY", 1, DatePart<2>, true},
    {"IFX_WEEKDAY", 1, DatePart<3>, true}, {"IFX_MDY", 3, Mdy, true},
    {"IFX_DATE", 1, DateFn, true},        {"IFX_TRUNC", -1, Trunc, true},
    {"IFX_ROUND", -1, Round, true},       {"IFX_MOD", 2, Mod, true},
    {"IFX_LENGTH", 1, Length, true},      {"SA_IFX_DATE", 1, StoreDate, true},
    {"SA_IFX_DECIMAL", 3, StoreDecimal, true},  {"SA_IFX_DATETIME", 2, StoreDateTime, true},
};

}  // namespace

bool RegisterFunctions(Session& s, Db* db, Error& err) {
  if (!AddRoutines(s, kRoutines, err)) return false;
  return AddRoutine(s, Routine{"IFX_USER", 0, User, false}, err, db);
}

}  // namespace vtr::sim::ifx
