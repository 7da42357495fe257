// attrlist.h - the key/value list of a connect string (prefix AttrList_).
//
// A list is an ordered array of pairs (name, value or no value), both owned copies; names
// match without regard to ASCII case. Parsing splits a text at ';' into at most
// kAttrListMaxPieces pieces (empty pieces are skipped) and each piece at '=' into name and
// value. A value that begins with '{' is braced: it runs to the matching '}', where "}}"
// stands for one '}', and ';' and '=' inside it are plain characters. An unbraced value
// ends at the next '=' (the rest of the piece is dropped). Formatting writes every value
// holding ; { } = (or edge blanks) in braces, so a formatted list always parses back to the
// same pairs. Setting an existing name replaces its value in place; a new name is appended.
//
// Values may hold passwords: the list wipes every value it drops or frees.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr {

inline constexpr size_t kAttrListMaxPieces = 100;

struct AttrPair {
  std::string name;
  std::optional<std::string> value;  // none: the piece had no '='
};

class AttrList {
 public:
  AttrList() = default;
  ~AttrList();
  AttrList(const AttrList&) = delete;
  AttrList& operator=(const AttrList&) = delete;

  const std::vector<AttrPair>& pairs() const { return pairs_; }
  std::vector<AttrPair>& pairs() { return pairs_; }

 private:
  std::vector<AttrPair> pairs_;
};

// Parses text and sets each pair in order (so a later piece of the same name wins).
void AttrList_Parse(AttrList* list, std::string_view text);
// Replaces the value of an existing pair, else appends; answers the pair's position.
size_t AttrList_Set(AttrList* list, std::string_view name, std::optional<std::string_view> value);
// The pair of that name, or null.
const AttrPair* AttrList_Find(const AttrList& list, std::string_view name);
void AttrList_Remove(AttrList* list, std::string_view name);
// The value when the pair exists and has one; none otherwise.
std::optional<std::string> AttrList_Get(const AttrList& list, std::string_view name);
// "name=value;name;..." in order, values braced where needed (see above).
std::string AttrList_Format(const AttrList& list);
// The same with every PWD / Password value left out of the text: for traces.
std::string AttrList_FormatForTrace(const AttrList& list);
void AttrList_Free(AttrList* list);

// Overwrites the bytes of a text that may hold a secret, then empties it.
void shell_Wipe(std::string* text);

}  // namespace vtr
