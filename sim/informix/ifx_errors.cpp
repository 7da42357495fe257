// ifx_errors.cpp - engine error kinds to the product's numbers, and the message templates.
#include "informix/ifx_errors.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace vtr::sim::ifx {

namespace {

// Translates an engine Error into one of the product's negative numbers and holds the message text
// for those numbers. MapError chooses the number from the error's kind and sets the parameter, the
// text meant for the single %s in each template. MessageTemplate and MessageEntries hand the
// templates out unformatted, so filling in the parameter is left to the caller. The number is the
// only link between the two halves: a new number returned by MapError needs its own entry here to
// have a text.
constexpr MessageEntry kMessages[] = {
    {-201, "A syntax error has occurred near %s.\n"},
    {-206, "The specified table (%s) is not in the database.\n"},
    {-208, "Memory allocation failed during query processing (%s).\n"},
    {-213, "Statement interrupted by user (%s).\n"},
    {-217, "Column (%s) not found in any table in the query.\n"},
    {-239, "Could not insert new row - duplicate value in a UNIQUE INDEX column (%s).\n"},
    {-244, "Could not do a physical-order read to fetch next row of %s.\n"},
    {-254, "Too many or too few host variables given (%s).\n"},
    {-255, "Not in transaction (%s).\n"},
    {-271, "Could not insert new row into the table: the disk is full (%s).\n"},
    {-256, "Transaction not available (%s).\n"},
    {-284, "A subquery has returned not exactly one row (%s).\n"},
    {-309, "ORDER BY column (%s) must be in SELECT list.\n"},
    {-310, "Table (%s) already exists in database.\n"},
    {-316, "Index (%s) already exists in database.\n"},
    {-328, "Column (%s) already exists in table.\n"},
    {-329, "Database not found or no system permission (%s).\n"},
    {-330, "Cannot create or rename the database (%s).\n"},
    {-349, "Database not selected yet (%s).\n"},
    {-391, "Cannot insert a null into column (%s).\n"},
    {-400, "Fetch attempted on unopen cursor (%s).\n"},
    {-404, "The cursor or statement is not available (%s).\n"},
    {-410, "Prepare statement failed or was not executed (%s).\n"},
    {-458, "Long transaction aborted: the transaction is rolled back (%s).\n"},
    {-481, "Invalid statement name or statement was not prepared (%s).\n"},
    {-535, "Already in transaction (%s).\n"},
    {-530, "Check constraint (%s) failed.\n"},
    {-703, "Primary key on table (%s) has a field with a null key value.\n"},
    {-674, "Routine (%s) can not be resolved.\n"},
    {-691, "Missing key in referenced table for referential constraint (%s).\n"},
    {-692, "Key value for constraint (%s) is still being referenced.\n"},
    {-759, "Cannot use database commands in this context (%s).\n"},
    {-908, "Attempt to connect to database server (%s) failed.\n"},
    {-951, "Incorrect password or user %s is not known on the database server.\n"},
    {-1204, "Invalid year in date (%s).\n"},
    {-1205, "Invalid month in date (%s).\n"},
    {-1206, "Invalid day in date (%s).\n"},
    {-1213, "A character to numeric conversion process failed (%s).\n"},
    {-1214, "Value exceeds limit of SMALLINT precision (%s).\n"},
    {-1215, "Value exceeds limit of INTEGER precision (%s).\n"},
    {-1218, "String to date conversion error (%s).\n"},
    {-1226, "Decimal or money value exceeds maximum precision (%s).\n"},
    {-1279, "Value exceeds string column length (%s).\n"},
    {-1260, "It is not possible to convert between the specified types (%s).\n"},
    {-1262, "Non-numeric character in datetime or interval (%s).\n"},
    {-1263, "A field in a datetime or interval value is out of range or incorrect (%s).\n"},
    {-1264, "Extra characters at the end of a datetime or interval (%s).\n"},
    {-25582, "Network connection is broken (%s).\n"},
};

}  // namespace

// The span points at the constant table itself, so it stays valid for the whole run.
std::span<const MessageEntry> MessageEntries() { return kMessages; }

// A linear search, so the entries need no order, but if a number stood twice only its first text
// would be found. For an unknown number out is left as it was.
bool MessageTemplate(int number, std::string& out) {
  auto it = std::find_if(std::begin(kMessages), std::end(kMessages),
                         [number](const MessageEntry& m) { return m.number == number; });
  if (it == std::end(kMessages)) return false;
  out = it->text;
  return true;
}

namespace {
// The token SQLite's syntax error names, else the message itself: -201 names where the
// statement went wrong.
std::string NearToken(const std::string& m) {
  std::string token;
  if (SyntaxToken(m, token)) return token;
  return m == "incomplete input" ? std::string("the end of the statement") : m;
}
}  // namespace

// Starts with the engine's detail as the parameter, which single cases then replace, shorten or
// clear. The rollback check comes before the switch because a lost transaction outweighs its
// cause: a duplicate key that also rolled everything back answers -458, not -239.
int MapError(const Error& e, std::string& parameter) {
  parameter = e.detail;
  // The database rolled the whole transaction back (the failure that did it, and the commit
  // that follows it): the parameter names the cause.
  if (e.rolledBack || e.kind == ErrorKind::RolledBack) {
    parameter = e.message;
    return -458;
  }
  // Done only when the engine gave no detail, so a more exact one is kept.
  if ((e.kind == ErrorKind::Syntax || e.kind == ErrorKind::Incomplete) && parameter.empty())
    parameter = NearToken(e.message);
  switch (e.kind) {
    case ErrorKind::None: return 0;
    case ErrorKind::NoSuchTable: return -206;
    case ErrorKind::NoSuchColumn: return -217;
    case ErrorKind::AlreadyExists: return -310;
    case ErrorKind::DuplicateColumn: return -328;
    case ErrorKind::Syntax:
    case ErrorKind::Incomplete:
    case ErrorKind::BadKeyword:
    case ErrorKind::Tail:
    case ErrorKind::Denied: return -201;
    case ErrorKind::Unique: return -239;
    case ErrorKind::NotNull:
      if (!e.key) return -391;
      // Cuts the column off the detail: "orders.id" becomes "orders". Without a dot rfind gives
      // npos and the whole text stays.
      parameter = parameter.substr(0, parameter.rfind('.'));  // the table
      return -703;
    case ErrorKind::Check: {
      // A nonzero result is the product's number carried by the constraint: 1205 answers -1205
      // with no parameter. Zero means an ordinary check, which answers -530 and keeps the detail.
      int n = CheckNumber(e, kCheckPrefix);
      if (n) parameter.clear();
      return n ? -n : -530;
    }
    case ErrorKind::ForeignKey: return -691;
    case ErrorKind::Busy: return -244;
    case ErrorKind::NoMemory: return -208;
    case ErrorKind::Mismatch: return -1260;
    case ErrorKind::BindMissing:
    case ErrorKind::BindName: return -410;
    case ErrorKind::Function: {
      // A face function's own refusal, "IFX-nnnnn: parameter".
      if (e.message.rfind("IFX-", 0) == 0 && e.message.size() > 11 && e.message[9] == ':') {
        // The layout is fixed: "IFX-" fills positions 0 to 3, five digits 4 to 8, the colon 9 and
        // a space 10, so the parameter begins at 11. "IFX-01205: 13/40/99" answers -1205 with
        // "13/40/99", as atoi stops at the colon. A message of another shape, or one with an empty
        // parameter, answers -1213.
        parameter = e.message.substr(11);
        return -std::atoi(e.message.c_str() + 4);
      }
      return -1213;
    }
    case ErrorKind::NoDatabase: return -329;
    case ErrorKind::NoAccess: {
      // "permission denied: <path>" in the 71 bytes of sqlerrm: a longer path keeps its end
      // (the file or folder refused) after "...".
      const std::string head = "permission denied: ";
      // The head takes 19 bytes, which leaves 52 for the path. A path of 60 bytes keeps its last
      // 49 after the three dots, and the whole is again 71 bytes.
      const size_t room = 71 - head.size();
      parameter = head + (e.detail.size() <= room
                              ? e.detail
                              : "..." + e.detail.substr(e.detail.size() - (room - 3)));
      return -329;
    }
    case ErrorKind::Login: return -951;
    case ErrorKind::Invalid: return -201;
    case ErrorKind::Interrupted:
    case ErrorKind::Timeout: return -213;
    case ErrorKind::Dead: return -349;
    case ErrorKind::Full:
      parameter = e.message;
      return -271;
    case ErrorKind::RolledBack: return -458;
    // The face has already chosen the number, so it passes through unchanged, sign included.
    case ErrorKind::Face: return e.code;
    case ErrorKind::Internal:
      // A statement nested deeper than the parser takes is the statement's fault, not memory's.
      if (e.message == "parser stack overflow" ||
          e.message.rfind("Expression tree is too large", 0) == 0) {
        // These messages name no token or object, so -201 goes out with an empty parameter.
        parameter.clear();
        return -201;
      }
      return -208;
  }
  // Reached only when the kind matches no case of the switch; it is then treated like an internal
  // error.
  return -208;
}

}  // namespace vtr::sim::ifx
