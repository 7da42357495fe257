// tds_errors.h - the T-SQL core's message map (namespace vtr::sim::tds): server message
// numbers with their severities and texts, and the number for an engine error. Shared by
// every face of the core.
#pragma once
#include <string>

#include "engine/error.h"

namespace vtr::sim::tds {

// CHECK constraints of the DDL rewrite are named TDS_<number>; functions that refuse a value
// answer the error text "TDS:<number>:<text>".
inline constexpr const char* kCheckPrefix = "TDS_";
std::string FunctionError(int number, const std::string& text);

struct Message {
  int number = 0;
  int state = 1;
  int severity = 0;
  std::string text;
  std::string proc;  // the procedure it came from, or empty
  int line = 1;      // line of the batch (or of the procedure)
};

// The severity of a server message number (16 unless the table says otherwise).
int SeverityOf(int number);
// The message of number with its texts; args fill its "%s" in order.
Message MakeMessage(int number, const std::string& a1 = {}, const std::string& a2 = {});
// The server message for an engine error (constraint, conversion, missing object, ...).
Message MapError(const Error& e);
// Tests: the text of number becomes text (any length); ClearMessageTexts drops them.
void SetMessageText(int number, const std::string& text);
void ClearMessageTexts();

}  // namespace vtr::sim::tds
