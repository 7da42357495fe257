// messages.cpp - message tables with test replacement; CHECK names that carry a number.
#include "engine/messages.h"

#include <charconv>

namespace vtr::sim {

// Looks up message texts by number, a replacement before the table's own entry, and converts
// between errors' details and the names or numbers in them. The replacements are shared under mu_,
// which Text releases before it calls head_. A replacement is returned without the head, and an
// unknown number still gets a text. CheckNumber reads back the number that CheckName put behind a
// prefix.
std::string MessageTable::Text(int number) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = replaced_.find(number);
    if (it != replaced_.end()) return it->second;
  }
  std::string head = head_ ? head_(number) : std::string();
  for (const auto& m : entries_) {
    if (m.number == number) return head + m.text;
  }
  return head + "message " + std::to_string(number) + " not found";
}

void MessageTable::Replace(int number, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  replaced_[number] = std::move(text);
}

void MessageTable::ClearReplacements() {
  std::lock_guard<std::mutex> lock(mu_);
  replaced_.clear();
}

std::string CheckName(std::string_view prefix, int number) {
  return std::string(prefix) + std::to_string(number);
}

int CheckNumber(const Error& e, std::string_view prefix) {
  if (e.kind != ErrorKind::Check || prefix.empty() || e.detail.size() <= prefix.size() ||
      e.detail.compare(0, prefix.size(), prefix) != 0) {
    return 0;
  }
  const char* b = e.detail.data() + prefix.size();
  const char* end = e.detail.data() + e.detail.size();
  int n = 0;
  auto r = std::from_chars(b, end, n);
  // The whole rest must be a positive int: with the prefix "CK", "CK12" gives 12, while "CK12x",
  // "CK0" and an overflowing number give 0.
  if (r.ec != std::errc() || r.ptr != end || n <= 0) return 0;
  return n;
}

bool UniqueKeyNames(const Error& e, std::string_view join, std::string& table, std::string& columns) {
  table.clear();
  columns.clear();
  if (e.kind != ErrorKind::Unique) return false;
  const std::string& d = e.detail;
  // "T.A, T.B" with the join "," gives the table "T" and the columns "A,B"; the table is taken
  // from the first item that has a dot.
  for (size_t at = 0; at < d.size();) {
    size_t comma = d.find(", ", at);
    std::string one = d.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t dot = one.rfind('.');
    if (table.empty() && dot != std::string::npos) table = one.substr(0, dot);
    if (!columns.empty()) columns += join;
    columns += one.substr(dot == std::string::npos ? 0 : dot + 1);
    at = comma == std::string::npos ? d.size() : comma + 2;
  }
  return !table.empty() && !columns.empty();
}

}  // namespace vtr::sim
