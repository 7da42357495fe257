// typed.cpp - CHECKs of numeric columns and write normalisers of the faces' typed columns.
#include "engine/typed.h"

#include "engine/lexer.h"
#include "engine/messages.h"
#include "engine/root.h"
#include "engine/session.h"
#include "engine/value.h"

namespace vtr::sim {

// Builds the SQL text that guards typed columns: CHECK fragments for a column definition, and
// trigger pairs that rewrite a value once it is written. The fragments start with a blank so that
// they can be appended to a definition. Names are quoted here, but function and moreArgs go into
// the SQL as they stand. Creating and dropping share kWhen and TriggerName, so both arrive at the
// same trigger names.
std::string NumberColumnCheck(std::string_view prefix, int number, std::string_view column,
                              bool integral) {
  std::string c = QuoteName(column);
  return " CONSTRAINT " + CheckName(prefix, number) + " CHECK (typeof(" + c + ") IN (" +
         (integral ? "'integer'" : "'integer', 'real'") + ", 'null'))";
}

// The constant is 2^63, the first magnitude past int64: 1e19 is a REAL beyond it and passes, while
// 1.5 is a REAL below it and is refused.
std::string IntegerColumnCheck(std::string_view prefix, int number, std::string_view column) {
  std::string c = QuoteName(column);
  return " CONSTRAINT " + CheckName(prefix, number) + " CHECK (typeof(" + c + ") IN ('integer', 'null') OR (typeof(" +
         c + ") = 'real' AND abs(" + c + ") >= 9223372036854775808.0))";
}

// NULL passes, because a CHECK fails only on false and NULL BETWEEN gives NULL. The bounds must be
// finite: NumberText writes infinity as ~, which is no SQL number.
std::string RangeColumnCheck(std::string_view prefix, int number, std::string_view column,
                             double low, double high) {
  std::string c = QuoteName(column);
  return " CONSTRAINT " + CheckName(prefix, number) + " CHECK (" + c + " BETWEEN " +
         NumberText(low) + " AND " + NumberText(high) + ")";
}

// The cast makes length count bytes, not characters: a two-byte UTF-8 letter counts as 2.
std::string LengthColumnCheck(std::string_view prefix, int number, std::string_view column,
                              int64_t bytes) {
  return " CONSTRAINT " + CheckName(prefix, number) + " CHECK (length(CAST(" + QuoteName(column) +
         " AS BLOB)) <= " + IntegerText(bytes) + ")";
}

namespace {

std::string TriggerName(std::string_view schema, std::string_view table, std::string_view column,
                        const char* when) {
  std::string prefix = schema.empty() ? std::string() : QuoteName(schema) + ".";
  return prefix + QuoteName("_sa_norm_" + LowerAscii(table) + "_" + LowerAscii(column) + "_" + when);
}

constexpr const char* kWhen[] = {"insert", "update"};

}  // namespace

std::vector<std::string> WriteNormaliserSql(std::string_view schema, std::string_view table,
                                            std::string_view column, std::string_view function,
                                            std::string_view moreArgs) {
  std::string more = moreArgs.empty() ? std::string() : ", " + std::string(moreArgs);
  std::string t = QuoteName(table), c = QuoteName(column);
  std::vector<std::string> out;
  for (const char* when : kWhen) {
    // UPDATE t SET c = c fires the trigger on a value already rewritten, so the function must
    // accept its own stored form.
    std::string on = std::string(when) == "update" ? "UPDATE OF " + c : "INSERT";
    // The inner UPDATE does not fire the trigger again (recursive triggers are off).
    out.push_back("CREATE TRIGGER " + TriggerName(schema, table, column, when) + " AFTER " + on +
                  " ON " + t + " WHEN NEW." + c + " IS NOT NULL BEGIN UPDATE " + t + " SET " + c +
                  " = " + std::string(function) + "(NEW." + c + more + ") WHERE rowid = NEW.rowid; END");
  }
  return out;
}

std::vector<std::string> DropWriteNormaliserSql(std::string_view schema, std::string_view table,
                                                std::string_view column) {
  std::vector<std::string> out;
  for (const char* when : kWhen) {
    out.push_back("DROP TRIGGER IF EXISTS " + TriggerName(schema, table, column, when));
  }
  return out;
}

// Stops at the first statement that fails. Nothing here takes back an insert trigger already made,
// so a caller that needs both or neither wraps the call in a transaction.
bool AddWriteNormaliser(Session& s, std::string_view schema, std::string_view table,
                        std::string_view column, std::string_view function, Error& err,
                        std::string_view moreArgs) {
  for (const std::string& sql : WriteNormaliserSql(schema, table, column, function, moreArgs)) {
    if (!s.Exec(sql, err)) return false;
  }
  return true;
}

}  // namespace vtr::sim
