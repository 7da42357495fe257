// tds_errors.cpp - server message numbers, severities and texts of the T-SQL core.
#include "tds/tds_errors.h"

#include <charconv>
#include <iterator>

#include "engine/messages.h"

namespace vtr::sim::tds {

namespace {

// Turns engine errors and server numbers into the Message values a client sees. kRows holds the
// severities and built-in texts; Table copies numbers and texts into a lookup table on first use,
// and MakeMessage fills in the arguments. For an engine Error, MapError lets MapCause choose the
// number from a constraint name, a tagged text or the error kind, then adds the fate of the
// transaction. The table is shared by the whole process, so a text replaced through SetMessageText
// is seen by all connections.
struct Row {
  int number;
  int severity;
  const char* text;
};

// The rows are not in numeric order (628 follows 911), so a search here must scan, not bisect. No
// text has more than two "%s" marks, the most that Fill replaces.
const Row kRows[] = {
    {102, 15, "Incorrect syntax near '%s'."},
    {105, 15, "Unclosed quotation mark before the character string '%s'."},
    {113, 15, "Missing end comment mark '*/'."},
    {137, 15, "Must declare variable '%s'."},
    {156, 15, "Incorrect syntax near the keyword '%s'."},
    {195, 15, "'%s' is not a recognized SET option."},
    {201, 16, "Procedure '%s' expects parameter '%s', which was not supplied."},
    {207, 16, "Invalid column name '%s'."},
    {208, 16, "Invalid object name '%s'."},
    {220, 16, "Arithmetic overflow error for data type %s, value = %s."},
    {226, 16, "USE DATABASE statement not allowed within multi-statement transaction."},
    {241, 16, "Syntax error converting datetime from character string."},
    {257, 16, "Implicit conversion from datatype '%s' to '%s' is not allowed."},
    {259, 16, "Ad hoc updates to system catalogs are not allowed."},
    {262, 14, "%s permission denied in database '%s'."},
    {515, 16, "Attempt to insert the value NULL into column '%s'; column does not allow nulls."},
    {547, 16, "Statement conflicted with a constraint %s."},
    {701, 17, "There is insufficient system memory to run this query."},
    {911, 16, "Attempt to locate entry in sysdatabases for database '%s' by name failed."},
    {628, 16, "Cannot issue SAVE TRANSACTION when there is no active transaction."},
    {1105, 17, "Could not allocate space in the database: %s."},
    {2601, 14, "%s"},
    {2627, 14,
     "Violation of a PRIMARY KEY or UNIQUE constraint: attempt to insert duplicate key %s."},
    {2714, 16, "There is already an object named '%s' in the database."},
    {2715, 16, "%s"},
    {2812, 16, "Could not find stored procedure '%s'."},
    {3701, 11, "Cannot drop '%s', because it does not exist in the system catalogs."},
    {3902, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {3998, 16, "The transaction was rolled back by the server: %s."},
    {3903, 16, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {4002, 14, "Login failed."},
    {5120, 16, "Unable to open the physical file '%s': permission denied."},
    {5701, 0, "Changed database context to '%s'."},
    {8114, 16, "Error converting data type %s."},
    {8115, 16, "Arithmetic overflow error converting expression to data type %s."},
    {8144, 16, "Procedure %s has too many arguments specified."},
    {8152, 16, "String or binary data would be truncated."},
    {2732, 16, "Error number %s is invalid."},
    {16916, 16, "A cursor with the name '%s' already exists."},
    {50000, 16, "%s"},
};

MessageEntry kEntries[std::size(kRows)];

// The static initialiser runs once even when threads race, and kEntries is filled before the
// MessageTable is built over it. The object is never deleted, so it stays usable while other
// statics are destroyed.
const MessageTable& Table() {
  static const MessageTable* t = [] {
    for (size_t i = 0; i < std::size(kRows); ++i) kEntries[i] = {kRows[i].number, kRows[i].text};
    return new MessageTable(nullptr, kEntries);
  }();
  return *t;
}

std::string Fill(std::string pattern, const std::string& a1, const std::string& a2) {
  const std::string* args[] = {&a1, &a2};
  size_t used = 0;
  // The search resumes behind the inserted text, so a "%s" inside an argument is left as it is.
  // For 262 with "CREATE TABLE" and "this", the second search starts at 12 and finds the database
  // mark.
  for (size_t at = pattern.find("%s"); at != std::string::npos && used < 2;
       at = pattern.find("%s", at)) {
    pattern.replace(at, 2, *args[used]);
    at += args[used]->size();
    ++used;
  }
  return pattern;
}

// The quoted name in an engine text ("no such table: main.T" -> T).
std::string After(const std::string& msg, const char* key) {
  auto at = msg.find(key);
  if (at == std::string::npos) return {};
  std::string n = msg.substr(at + std::char_traits<char>::length(key));
  auto dot = n.rfind('.');
  if (dot != std::string::npos) n = n.substr(dot + 1);
  return n;
}

}  // namespace

// MapCause undoes this form: "TDS:8115:numeric" gives back 8115 and "numeric".
std::string FunctionError(int number, const std::string& text) {
  return "TDS:" + std::to_string(number) + ":" + text;
}

int SeverityOf(int number) {
  for (const auto& r : kRows) {
    if (r.number == number) return r.severity;
  }
  // Numbers that functions raise without a row in kRows, such as 155 and 517, end here.
  return 16;
}

Message MakeMessage(int number, const std::string& a1, const std::string& a2) {
  Message m;
  m.number = number;
  // The severity comes from kRows, so a replaced text does not alter it.
  m.severity = SeverityOf(number);
  m.text = Fill(Table().Text(number), a1, a2);
  return m;
}

namespace {
Message MapCause(const Error& e);
}  // namespace

// The database rolled the whole transaction back: the failure that did it says so, and the
// commit after it answers 3998.
Message MapError(const Error& e) {
  if (e.kind == ErrorKind::RolledBack) return MakeMessage(3998, e.message);
  Message m = MapCause(e);
  // Added once the text is complete; number and severity stay those of the cause.
  if (e.rolledBack) m.text += " The transaction is rolled back.";
  return m;
}

namespace {
// The order matters: a constraint or function that names its own server number goes before the
// error kind, which alone would give a general number such as 547 or 8114.
Message MapCause(const Error& e) {
  // Both blanks get fixed words, so 220 reads "Arithmetic overflow error for data type of the
  // column, value = out of range."
  if (int n = CheckNumber(e, kCheckPrefix)) return MakeMessage(n, "of the column", "out of range");
  // "TDS:<n>:<text>" from a function of the core, whatever kind the engine gave its failure
  auto tds = e.message.find("TDS:");
  if (tds != std::string::npos) {
    int n = 0;
    const char* b = e.message.data() + tds + 4;
    const char* end = e.message.data() + e.message.size();
    auto r = std::from_chars(b, end, n);
    // No digits, a number too big for int, or 0 falls through to the tests below. Parsing stops at
    // the second colon and the text is what follows it; without that colon the text is empty.
    if (r.ec == std::errc() && n > 0) {
      const std::string text = r.ptr < end && *r.ptr == ':' ? std::string(r.ptr + 1) : std::string();
      // Sybase's 241 for a loss of scale carries its own text (SQL Server's 241 is the
      // datetime one of the table).
      if (n == 241 && text.rfind("Scale error", 0) == 0) {
        Message m;
        m.number = 241;
        m.severity = SeverityOf(241);
        m.text = text;
        return m;
      }
      return MakeMessage(n, text);
    }
  }
  // sum() of integers (money and numeric sum their scaled integers) past 64 bits
  if (e.message.find("integer overflow") != std::string::npos) return MakeMessage(8115, "numeric");
  switch (e.kind) {
    case ErrorKind::NoSuchTable:
      return MakeMessage(208, After(e.message, ": "));
    case ErrorKind::NoSuchColumn:
      return MakeMessage(207, After(e.message, ": "));
    case ErrorKind::AlreadyExists: {
      // "table x already exists": the name before the words
      std::string n = e.message.substr(0, e.message.find(" already exists"));
      // The engine's detail wins; otherwise the last word is the name: "table T1 already exists"
      // is cut to "table T1", then to "T1".
      auto sp = n.rfind(' ');
      return MakeMessage(
          2714, e.detail.empty() ? (sp == std::string::npos ? n : n.substr(sp + 1)) : e.detail);
    }
    case ErrorKind::Unique:
      return MakeMessage(2627, e.detail.empty() ? e.message : e.detail);
    case ErrorKind::NotNull:
      // "NOT NULL constraint failed: T1.C1" yields C1, since After also drops everything up to the
      // last dot.
      return MakeMessage(515, e.detail.empty() ? After(e.message, ": ") : e.detail);
    case ErrorKind::ForeignKey:
      return MakeMessage(547, "FOREIGN KEY");
    case ErrorKind::Check:
      return MakeMessage(547, "CHECK " + e.detail);
    case ErrorKind::Syntax:
    case ErrorKind::Incomplete:
      return MakeMessage(102, e.message);
    case ErrorKind::NoMemory:
      return MakeMessage(701);
    case ErrorKind::Full:
      return MakeMessage(1105, e.message);
    case ErrorKind::NoAccess:
      return MakeMessage(5120, e.detail);
    case ErrorKind::Denied:
      return MakeMessage(262, e.message, "this");
    case ErrorKind::Mismatch:
      return MakeMessage(8114, e.message);
    case ErrorKind::Function: {
      return MakeMessage(8114, e.message);
    }
    default: {
      // The text of 50000 is "%s" alone, so the engine's words pass through unchanged.
      Message m = MakeMessage(50000, e.message);
      return m;
    }
  }
}
}  // namespace

void SetMessageText(int number, const std::string& text) {
  // Table hands out a const reference, but the object behind it was created non-const, so the cast
  // is well defined.
  const_cast<MessageTable&>(Table()).Replace(number, text);
}

void ClearMessageTexts() {
  const_cast<MessageTable&>(Table()).ClearReplacements();
}

}  // namespace vtr::sim::tds
