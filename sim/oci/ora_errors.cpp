// ora_errors.cpp - engine error kinds to Oracle numbers, and the message table.
#include "oci/ora_errors.h"

#include <charconv>
#include <cstdio>

#include "engine/messages.h"

namespace vtr::sim::ora {

namespace {

// Turns engine errors into Oracle numbers and numbers into full "ORA-nnnnn: text" messages.
// MapError looks first at the rollback flag, then at the error's kind, and for some kinds takes
// the number from the error itself. MessageText asks one shared table, built on first use from
// these entries and Head, in which tests can replace texts until they clear them again. A broken
// unique key also leaves its detail in a per-thread string, which the caller has to read before
// another such error on that thread overwrites it.
constexpr MessageEntry kMessages[] = {
    {0, "normal, successful completion"},
    {1, "unique constraint violated"},
    {54, "resource busy and acquire with NOWAIT specified"},
    {600, "internal error code"},
    {900, "invalid SQL statement"},
    {901, "invalid CREATE command"},
    {902, "invalid datatype"},
    {903, "invalid table name"},
    {904, "invalid column name"},
    {905, "missing keyword"},
    {906, "missing left parenthesis"},
    {907, "missing right parenthesis"},
    {910, "specified length too long for its datatype"},
    {911, "invalid character"},
    {922, "missing or invalid option"},
    {923, "FROM keyword not found where expected"},
    {928, "missing SELECT keyword"},
    {932, "inconsistent datatypes"},
    {933, "SQL command not properly ended"},
    {936, "missing expression"},
    {940, "invalid ALTER command"},
    {942, "table or view does not exist"},
    {950, "invalid DROP option"},
    {955, "name is already used by an existing object"},
    {957, "duplicate column name"},
    {987, "missing or invalid username(s)"},
    {990, "missing or invalid privilege"},
    {1001, "invalid cursor"},
    {1002, "fetch out of sequence"},
    {1003, "no statement parsed"},
    {1007, "variable not in select list"},
    {1008, "not all variables bound"},
    {1009, "missing mandatory parameter"},
    {1012, "not logged on"},
    {1013, "user requested cancel of current operation"},
    {1017, "invalid username/password; logon denied"},
    {1031, "insufficient privileges"},
    {1034, "ORACLE not available"},
    {1036, "illegal variable name/number"},
    {1400, "mandatory (NOT NULL) column is missing or NULL during insert"},
    {1401, "inserted value too large for column"},
    {1403, "no data found"},
    {1405, "fetched column value is NULL"},
    {1406, "fetched column value was truncated"},
    {1426, "numeric overflow"},
    {1430, "column being added already exists in table"},
    {1438, "value larger than specified precision allows for this column"},
    {1455, "converting column overflows integer datatype"},
    {1465, "invalid hex number"},
    {1476, "divisor is equal to zero"},
    {1653, "unable to extend table: the database's disk is full"},
    {1722, "invalid number"},
    {1724, "floating point precision is out of range (1 to 126)"},
    {1727, "numeric precision specifier is out of range (1 to 38)"},
    {1728, "numeric scale specifier is out of range (-84 to 127)"},
    {1735, "invalid ALTER TABLE option"},
    {1740, "missing double quote in identifier"},
    {1742, "comment not properly terminated"},
    {1756, "quoted string not properly terminated"},
    {1839, "date not valid for month specified"},
    {1841, "(full) year must be between -4713 and +9999, and not be 0"},
    {1843, "not a valid month"},
    {1847, "day of month must be between 1 and last day of month"},
    {1850, "hour must be between 0 and 23"},
    {1851, "minutes must be between 0 and 59"},
    {1852, "seconds must be between 0 and 59"},
    {1858, "a non-numeric character was found where a numeric was expected"},
    {1861, "literal does not match format string"},
    {2091, "transaction rolled back"},
    {2290, "check constraint violated"},
    {2291, "integrity constraint violated - parent key not found"},
    {2292, "integrity constraint violated - child record found"},
    {3115, "unsupported network datatype or representation"},
    {4030, "out of process memory"},
    {4043, "object does not exist"},
    {6502, "PL/SQL: numeric or value error"},
    {6513, "PL/SQL: index for PL/SQL table out of range for host language array"},
    {6550, "PL/SQL compilation error"},
    {12546, "TNS:permission denied"},
    {24333, "zero iteration count"},
};

// The sign is dropped, so 942 and -942 both give "ORA-00942: ". Five digits are a minimum width: a
// longer number is printed whole, and the buffer has room for ten digits plus the prefix.
std::string Head(int number) {
  char head[32];
  std::snprintf(head, sizeof head, "ORA-%05d: ", number < 0 ? -number : number);
  return head;
}

// The static local is built by the first call, and C++ makes that construction thread-safe. All
// threads then share the one table, so a replaced text shows up in every later MessageText call
// until it is cleared.
MessageTable& Messages() {
  static MessageTable table(Head, kMessages);
  return table;
}

}  // namespace

void SetMessageText(int number, const std::string& text) { Messages().Replace(number, text); }
void ClearMessageTexts() { Messages().ClearReplacements(); }
std::string MessageText(int number) { return Messages().Text(number); }

// Handed out by reference so that MapError can write it and the face can read it. Nothing here
// empties it, so its content belongs to the last Unique error mapped on this thread and means
// something only right after MapError returned 1.
std::string& LastUniqueDetail() {
  thread_local std::string detail;
  return detail;
}

// The rollback flag outranks the kind: a Unique error that also rolled back yields 2091, not 1,
// and leaves LastUniqueDetail as it was.
int MapError(const Error& e) {
  // The database rolled the whole transaction back (the failure that did it, and the commit
  // that follows it).
  if (e.rolledBack) return 2091;
  // There is no default label, which lets a compiler warn when a new ErrorKind has no case. A
  // value that matches none of them reaches the 600 below the switch.
  switch (e.kind) {
    case ErrorKind::None: return 0;
    case ErrorKind::NoSuchTable: return 942;
    case ErrorKind::NoSuchColumn: return 904;
    case ErrorKind::AlreadyExists: return 955;
    case ErrorKind::DuplicateColumn: return 1430;
    case ErrorKind::Syntax: return 933;
    case ErrorKind::Incomplete: return 936;
    case ErrorKind::BadKeyword: return 900;
    case ErrorKind::Tail: return 911;
    case ErrorKind::Unique:
      LastUniqueDetail() = e.detail;
      return 1;
    case ErrorKind::NotNull: return 1400;
    case ErrorKind::Check: {
      // Our own size constraints are named ORA_<number>.
      int n = CheckNumber(e, kCheckPrefix);
      // Zero from CheckNumber means that no number was found in the constraint's name, so the
      // error is reported as an ordinary check violation.
      return n ? n : 2290;
    }
    case ErrorKind::ForeignKey: return 2291;
    case ErrorKind::Busy: return 54;
    case ErrorKind::Denied: return 1031;
    case ErrorKind::NoMemory: return 4030;
    case ErrorKind::Mismatch: return 932;
    case ErrorKind::BindMissing: return 1008;
    case ErrorKind::BindName: return 1036;
    case ErrorKind::Function: {
      // "ORA-nnnnn: ..." from a face function.
      int n = 0;
      // The length test keeps the five characters at offsets 4 to 8 inside the message.
      // "ORA-01476: divisor is equal to zero" gives 1476, which is how an error raised by FuncFail
      // in ora_funcs.cpp gets its number back.
      if (e.message.size() > 9 && e.message.rfind("ORA-", 0) == 0) {
        auto r = std::from_chars(e.message.data() + 4, e.message.data() + 9, n);
        // The parse fails only when no digit follows the prefix; such a message is then treated as
        // an internal error.
        if (r.ec == std::errc()) return n;
      }
      return 600;
    }
    case ErrorKind::NoDatabase: return 1034;
    case ErrorKind::NoAccess: return 12546;
    case ErrorKind::Login: return 1017;
    case ErrorKind::Invalid: return 1009;
    case ErrorKind::Interrupted:
    case ErrorKind::Timeout: return 1013;
    case ErrorKind::Dead: return 1012;
    case ErrorKind::Full: return 1653;
    case ErrorKind::RolledBack: return 2091;
    // The error already carries its Oracle number in code, so it passes through unmapped.
    case ErrorKind::Face: return e.code;
    case ErrorKind::Internal: return 600;
  }
  return 600;
}

}  // namespace vtr::sim::ora
