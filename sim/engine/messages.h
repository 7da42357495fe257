// messages.h - a face's message table, and CHECK constraints that stand for face errors
// (namespace vtr::sim).
//
// A face lists its numbers and texts once; Text(n) answers the face's head for n (its own
// prefix form) and the text, or "message n not found". Tests of the code above a face may
// replace the whole message of a number (any length, also empty) and clear the replacements;
// the table is safe to use from several threads.
//
// A CHECK constraint that the face's DDL rewriter adds for a rule of the product is named
// <prefix><number> ("ORA_1401"): CheckNumber reads the number back from the failed
// constraint's name, so the face's error map answers that number and not its generic one.
#pragma once
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace vtr::sim {

struct MessageEntry {
  int number;
  const char* text;
};

class MessageTable {
 public:
  using Head = std::string (*)(int number);  // "ORA-00942: " for 942
  MessageTable(Head head, std::span<const MessageEntry> entries) : head_(head), entries_(entries) {}

  std::string Text(int number) const;
  void Replace(int number, std::string text);
  void ClearReplacements();

 private:
  Head head_;
  std::span<const MessageEntry> entries_;
  mutable std::mutex mu_;
  std::map<int, std::string> replaced_;
};

// "<prefix><number>", the name of a CHECK constraint that stands for number.
std::string CheckName(std::string_view prefix, int number);
// The number of a failed CHECK constraint named by CheckName, or 0 for any other error.
int CheckNumber(const Error& e, std::string_view prefix);

// The table and columns of a unique key that a change duplicated, read from the Unique
// error's detail ("T.A, T.B"): table "T", columns "A" and "B" joined by `join`. False when
// the detail names none (a face then answers without names).
bool UniqueKeyNames(const Error& e, std::string_view join, std::string& table, std::string& columns);

}  // namespace vtr::sim
