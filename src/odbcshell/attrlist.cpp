// attrlist.cpp - connect-string key/value lists; see attrlist.h.
#include "odbcshell/attrlist.h"

#include <strings.h>

#include <cstring>

#include "client/connstr.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// Comparing sizes first lets the loop index b with positions taken from a. An empty name matches
// only another empty name.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ut_ToLower(a[i]) != ut_ToLower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && ut_IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && ut_IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsPassword(std::string_view name) {
  return SameName(name, "PWD") || SameName(name, "Password");
}

}  // namespace

void shell_Wipe(std::string* text) {
  if (!text || text->empty()) return;
  // explicit_bzero is used because a plain memset on text about to be dropped may be optimized
  // away. It has to run before clear(), while size() still gives the length to overwrite.
  explicit_bzero(text->data(), text->size());
  text->clear();
}

AttrList::~AttrList() {
  AttrList_Free(this);
}

void AttrList_Free(AttrList* list) {
  // Each value is wiped first because clear() releases the strings without overwriting them. The
  // list is left empty and usable, so the destructor may run this again after an explicit call.
  for (AttrPair& p : list->pairs()) {
    if (p.value) shell_Wipe(&*p.value);
  }
  list->pairs().clear();
}

size_t AttrList_Set(AttrList* list, std::string_view name, std::optional<std::string_view> value) {
  auto& pairs = list->pairs();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!SameName(pairs[i].name, name)) continue;
    // The old bytes are wiped before the new value is copied, so the value passed in must not be a
    // view of this same stored string.
    if (pairs[i].value) shell_Wipe(&*pairs[i].value);
    if (value)
      pairs[i].value = std::string(*value);
    else
      pairs[i].value.reset();
    return i;
  }
  AttrPair pair;
  pair.name.assign(name);
  if (value) pair.value = std::string(*value);
  pairs.push_back(std::move(pair));
  return pairs.size() - 1;
}

// The list is not cleared first: parsed pairs merge into those already there, replacing equal
// names in place.
void AttrList_Parse(AttrList* list, std::string_view text) {
  const size_t n = text.size();
  size_t pos = 0;
  size_t pieces = 0;
  while (pos < n && pieces < kAttrListMaxPieces) {
    while (pos < n && text[pos] == ';') ++pos;  // empty pieces
    if (pos >= n) break;
    size_t eq = pos;
    while (eq < n && text[eq] != '=' && text[eq] != ';') ++eq;
    std::string_view name = Trim(text.substr(pos, eq - pos));
    // Every non-empty piece counts towards the limit, also one that is nameless or repeats a name,
    // so the list can end up with fewer pairs than pieces read.
    ++pieces;
    if (eq >= n || text[eq] == ';') {
      if (!name.empty()) AttrList_Set(list, name, std::nullopt);
      pos = eq;
      continue;
    }
    size_t q = eq + 1;
    std::string value;
    if (q < n && text[q] == '{') {
      ++q;
      while (q < n) {
        if (text[q] == '}') {
          // For {x}}y} the first '}' is followed by another, so one '}' is stored and both are
          // skipped; the last '}' stands alone and ends the value, giving x}y.
          if (q + 1 < n && text[q + 1] == '}') {
            value.push_back('}');
            q += 2;
            continue;
          }
          ++q;
          break;
        }
        value.push_back(text[q++]);
      }
      while (q < n && text[q] != ';') ++q;  // text after the closing brace is dropped
    } else {
      size_t end = q;
      while (end < n && text[end] != ';' && text[end] != '=') ++end;
      value.assign(text.substr(q, end - q));
      while (end < n && text[end] != ';') ++end;  // a further '=' ends the value
      q = end;
    }
    if (!name.empty()) AttrList_Set(list, name, std::string_view(value));
    // AttrList_Set stored its own copy, so this local one is wiped before it goes out of scope.
    shell_Wipe(&value);
    pos = q;
  }
}

const AttrPair* AttrList_Find(const AttrList& list, std::string_view name) {
  for (const AttrPair& p : list.pairs())
    if (SameName(p.name, name)) return &p;
  return nullptr;
}

void AttrList_Remove(AttrList* list, std::string_view name) {
  auto& pairs = list->pairs();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!SameName(pairs[i].name, name)) continue;
    if (pairs[i].value) shell_Wipe(&*pairs[i].value);
    // Later pairs move down one place, so positions answered by AttrList_Set and pointers from
    // AttrList_Find no longer hold after this.
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

std::optional<std::string> AttrList_Get(const AttrList& list, std::string_view name) {
  const AttrPair* p = AttrList_Find(list, name);
  // A missing pair and a pair without a value look the same here; AttrList_Find tells them apart.
  if (!p || !p->value) return std::nullopt;
  return *p->value;
}

namespace {

std::string Format(const AttrList& list, bool forTrace) {
  std::string out;
  for (const AttrPair& p : list.pairs()) {
    // The whole pair is skipped, name included, so a trace does not even show that a password was
    // given.
    if (forTrace && IsPassword(p.name)) continue;
    if (!p.value) {
      if (!out.empty()) out.push_back(';');
      out += p.name;
      continue;
    }
    // ConnStrAppend is the one brace-quoting routine of the system; it refuses only a
    // value holding a zero byte, which a parsed text cannot carry.
    ConnStrAppend(&out, p.name, *p.value);
  }
  return out;
}

}  // namespace

std::string AttrList_Format(const AttrList& list) {
  return Format(list, false);
}
std::string AttrList_FormatForTrace(const AttrList& list) {
  return Format(list, true);
}

}  // namespace vtr
