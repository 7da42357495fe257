// keys.cpp - key columns of a client's CREATE TABLE made NOT NULL, never a rowid alias.
#include "engine/keys.h"

#include <algorithm>
#include <set>

#include "engine/lexer.h"
#include "engine/root.h"

namespace vtr::sim {

int KeyedTable::Source(int offset) const {
  if (offset < 0) return offset;
  long shift = 0;  // bytes the edits before offset added
  for (const auto& [src, added] : edits) {
    if (static_cast<long>(src) + shift > offset) break;
    shift += added;
  }
  return static_cast<int>(std::max<long>(0, offset - shift));
}

namespace {

// One element of the table's body: tokens [begin, end).
struct Element {
  size_t begin, end;
};

bool StartsConstraint(const Token& t) {
  return t.Is("CONSTRAINT") || t.Is("PRIMARY") || t.Is("UNIQUE") || t.Is("CHECK") ||
         t.Is("FOREIGN");
}

// Where a column definition's type ends: its first constraint word.
bool EndsType(const Token& t) {
  return StartsConstraint(t) || t.Is("NOT") || t.Is("NULL") || t.Is("DEFAULT") ||
         t.Is("COLLATE") || t.Is("REFERENCES") || t.Is("GENERATED") || t.Is("AS");
}

bool Named(const Token& t) { return t.type == TokType::Word || t.type == TokType::QuotedName; }

}  // namespace

KeyedTable KeyColumnsNotNull(std::string_view sql) {
  KeyedTable out;
  // Most statements are no CREATE: they are not lexed (a comment first is).
  const size_t first = sql.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos ||
      (sql[first] != '/' && sql[first] != '-' && UpperAscii(sql.substr(first, 6)) != "CREATE"))
    return out;
  std::vector<Token> t;
  Error err;
  if (!Lex(sql, {}, t, err)) return out;
  size_t i = 0;
  if (t.size() < 4 || !t[i++].Is("CREATE")) return out;
  if (t[i].Is("TEMP") || t[i].Is("TEMPORARY")) ++i;
  if (!t[i++].Is("TABLE")) return out;
  if (i + 2 < t.size() && t[i].Is("IF") && t[i + 1].Is("NOT") && t[i + 2].Is("EXISTS")) i += 3;
  ++i;  // the name
  if (i + 1 < t.size() && t[i].IsPunct(".")) i += 2;
  if (i >= t.size() || !t[i].IsPunct("(")) return out;

  // The body's elements, split at its top-level commas.
  std::vector<Element> elements;
  int depth = 0;
  size_t from = ++i;
  for (; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) {
      ++depth;
    } else if (t[i].IsPunct(")")) {
      if (depth-- == 0) break;
    } else if (depth == 0 && t[i].IsPunct(",")) {
      elements.push_back({from, i});
      from = i + 1;
    }
  }
  if (i >= t.size()) return out;  // SQLite reports the open parenthesis
  elements.push_back({from, i});

  // The key's columns: those of a column constraint, then those a table constraint lists.
  std::set<std::string> keys;
  auto isKey = [&](const Element& e, size_t& at) {
    int d = 0;
    for (size_t k = e.begin; k + 1 < e.end; ++k) {
      if (t[k].IsPunct("(")) ++d;
      if (t[k].IsPunct(")")) --d;
      if (d == 0 && t[k].Is("PRIMARY") && t[k + 1].Is("KEY")) {
        at = k + 2;
        return true;
      }
    }
    return false;
  };
  for (const Element& e : elements) {
    size_t at = 0;
    if (e.begin >= e.end || !isKey(e, at)) continue;
    if (!StartsConstraint(t[e.begin])) {
      keys.insert(UpperAscii(NameOf(t[e.begin])));
    } else if (at < e.end && t[at].IsPunct("(")) {
      bool lead = true;  // a listed column's name comes first in its item
      for (size_t k = at + 1; k < e.end && !t[k].IsPunct(")"); ++k) {
        if (t[k].IsPunct(",")) {
          lead = true;
        } else {
          if (lead && Named(t[k])) keys.insert(UpperAscii(NameOf(t[k])));
          lead = false;
        }
      }
    }
  }
  if (keys.empty()) return out;

  // Each key column: INTEGER written INT, NOT NULL added after its definition.
  std::string text;
  size_t copied = 0;
  auto edit = [&](size_t at, size_t removed, const std::string& put) {
    text.append(sql.substr(copied, at - copied));
    text += put;
    copied = at + removed;
    out.edits.emplace_back(at, static_cast<int>(put.size()) - static_cast<int>(removed));
  };
  for (const Element& e : elements) {
    if (e.begin >= e.end || StartsConstraint(t[e.begin]) ||
        keys.count(UpperAscii(NameOf(t[e.begin]))) == 0) {
      continue;
    }
    size_t typeEnd = e.begin + 1;
    while (typeEnd < e.end && !EndsType(t[typeEnd])) ++typeEnd;
    if (typeEnd == e.begin + 2 && t[e.begin + 1].Is("INTEGER")) {
      edit(t[e.begin + 1].pos, t[e.begin + 1].len, "INT");
    }
    bool notNull = false;
    for (size_t k = typeEnd; k + 1 < e.end; ++k) notNull = notNull || (t[k].Is("NOT") && t[k + 1].Is("NULL"));
    if (!notNull) edit(t[e.end - 1].pos + t[e.end - 1].len, 0, " NOT NULL");
  }
  text.append(sql.substr(copied));
  out.sql = std::move(text);
  return out;
}

std::vector<std::string> KeyConstraintNames(std::string_view sql) {
  std::vector<std::string> names;
  std::vector<Token> t;
  Error err;
  if (!Lex(sql, {}, t, err)) return names;
  int depth = 0;
  size_t element = 0;  // the first token of the body's current element
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].IsPunct("(")) {
      if (++depth == 1) element = k + 1;
      continue;
    }
    if (t[k].IsPunct(")")) --depth;
    if (depth == 1 && t[k].IsPunct(",")) element = k + 1;
    const bool key = t[k].Is("PRIMARY") && k + 1 < t.size() && t[k + 1].Is("KEY");
    if (depth != 1 || !(key || t[k].Is("UNIQUE"))) continue;
    // A column INTEGER PRIMARY KEY is SQLite's rowid alias: it has no index.
    if (key && element + 2 == k && t[element + 1].Is("INTEGER")) continue;
    const bool named = k >= 2 && t[k - 2].Is("CONSTRAINT");
    names.push_back(!named ? std::string()
                    : t[k - 1].type == TokType::Word ? std::string(t[k - 1].text)
                                                     : NameOf(t[k - 1]));
  }
  return names;
}

}  // namespace vtr::sim
