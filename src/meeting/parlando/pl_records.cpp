// pl_records.cpp - record helpers and the window's class-wide lists.
#include "meeting/parlando/pl_records.h"

#include <charconv>

namespace vtr::parlando {

// Gives bounds-checked access to positional records, parses and splits the texts found in them,
// and holds the one set of lists the window works on. Reads past a row's end give "", and the
// numeric helpers build on pl_Trim, so blanks around a value do no harm.
std::string pl_At(const Row& row, size_t pos) { return pos < row.size() ? row[pos] : std::string(); }

std::string pl_Trim(std::string_view text) {
  // The casts to unsigned char below matter: bytes from 0x80 up, as in UTF-8 text, could otherwise
  // count as negative and be trimmed away.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return std::string(text.substr(b, e - b));
}

bool pl_ParseInt(std::string_view text, int* value) {
  std::string t = pl_Trim(text);
  if (t.empty()) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed, so "30x" fails, as does an overflowing number. On failure
  // *value is left untouched.
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  *value = v;
  return true;
}

int pl_Int(std::string_view text) {
  int v = 0;
  return pl_ParseInt(text, &v) ? v : 0;
}

void PartRecord::set(int pos, std::string value) {
  if (pos < 0) return;
  // Writing past the end fills the gap with empty strings: position 7 in an empty row makes eight
  // values.
  if (values.size() <= size_t(pos)) values.resize(size_t(pos) + 1);
  values[size_t(pos)] = std::move(value);
}

std::string PartRecord::typeText() const {
  // The server keeps a part's type text whole in its content type and leaves the subtype
  // empty: such a part shows its type as it was sent.
  std::string sub = at(ClientConst::PA_CST);
  if (sub.empty()) return at(ClientConst::PA_CTYPE);
  return at(ClientConst::PA_CTYPE) + "/" + sub;
}

void ParlandoLists::Clear() {
  meetings.clear();
  contributions.clear();
  references.clear();
  mimeTypes.clear();
  // Takes a fresh list instead of emptying the old one, which a contribution record may still
  // share.
  parts = std::make_shared<PartList>();
  map.clear();
}

ParlandoLists& pl_Lists() {
  static ParlandoLists lists;
  return lists;
}

std::string pl_PartsRow(const std::string& name, const std::string& type) {
  std::string row(200, ' ');
  row.insert(0, name);
  // Inserting shifts the rest right: "report" and "text/plain" give 216 characters. A 65-character
  // name has its last five pushed behind the type.
  row.insert(60, type);
  return row;
}

void splitMimeType(const std::string& param, std::string* type, std::string* subtype) {
  type->clear();
  subtype->clear();
  size_t slash = param.rfind('/');
  if (slash == std::string::npos) {
    *type = param;
    return;
  }
  *type = param.substr(0, slash);
  *subtype = param.substr(slash + 1);
}

bool pl_SplitFileName(const std::string& fileName, std::string* name, std::string* ext) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= fileName.size()) {
    size_t dot = fileName.find('.', start);
    if (dot == std::string::npos) dot = fileName.size();
    // Skips empty pieces, so "a..b" gives "a" and "b", while ".profile" yields one piece and is
    // refused below.
    if (dot > start) pieces.push_back(fileName.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.size() < 2) return false;
  *name = pieces[0];
  *ext = pl_Trim(pieces[1]);
  return !pl_Trim(*name).empty() && !ext->empty();
}

}  // namespace vtr::parlando
