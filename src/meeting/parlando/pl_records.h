// pl_records.h - the meeting client's records and the lists the window keeps of them
// (prefix pl_ for the helpers).
//
// A record is a list of values at fixed positions (the constants of ClientConst). Values
// from the server are texts; a row can be shorter than the positions read, so every
// positional read goes through pl_At, where a missing value reads as "". Reference and part
// records are shared objects: the window's `references` and `parts` hold the very records
// of the shown contribution, so a change made there is a change of the contribution record.
//
// ParlandoLists are the window's class-wide lists (one set per process, pl_Lists()); they
// are touched only on the window's event thread: by the window's handlers and by the
// protocol requests those handlers run.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::parlando {

struct ClientConst {
  // Meeting record.
  static constexpr int M_MID = 0, M_NAME = 1, M_LOC = 2, M_START = 3, M_END = 4, M_DESC = 5,
                       M_OWNER = 6;
  // Contribution record.
  static constexpr int C_CID = 0, C_MID = 1, C_USER = 2, C_PARENT = 3, C_NAME = 4, C_TIME = 5,
                       C_START = 6, C_ANNOTATION = 7, C_REFERS = 8, C_PARTS = 9;
  // Part record.
  static constexpr int PA_PID = 0, PA_CID = 1, PA_CTYPE = 2, PA_CST = 3, PA_PATH = 4,
                       PA_TIME = 5, PA_FILE = 6, PA_EXT = 7, PA_ACT = 8;
  // Action codes of reference and part records.
  static constexpr int C_UPD = 0, C_NEW = 1, C_DEL = 2, C_UPP = 3;
};

using Row = std::vector<std::string>;

// The value at pos, "" when the row is shorter.
std::string pl_At(const Row& row, size_t pos);
// A decimal integer (blanks around it allowed, an optional minus sign); false otherwise.
bool pl_ParseInt(std::string_view text, int* value);
// The same, 0 when the text is no such number.
int pl_Int(std::string_view text);
// text without leading and trailing characters up to U+0020.
std::string pl_Trim(std::string_view text);

struct RefRecord {
  int key = 0;
  int act = ClientConst::C_UPD;
};
using RefPtr = std::shared_ptr<RefRecord>;
using RefList = std::vector<RefPtr>;

struct PartRecord {
  Row values;  // PA_PID .. PA_EXT
  int act = ClientConst::C_UPD;
  std::string at(int pos) const { return pl_At(values, size_t(pos)); }
  void set(int pos, std::string value);
  // content type "/" subtype; the content type alone when the subtype is empty (the
  // server's form of a stored part)
  std::string typeText() const;
};
using PartPtr = std::shared_ptr<PartRecord>;
using PartList = std::vector<PartPtr>;

struct ContributionRecord {
  Row values;  // C_CID .. C_ANNOTATION
  std::shared_ptr<RefList> refers = std::make_shared<RefList>();
  std::shared_ptr<PartList> parts = std::make_shared<PartList>();
  std::string at(int pos) const { return pl_At(values, size_t(pos)); }
};
using ContributionPtr = std::shared_ptr<ContributionRecord>;
using ContributionList = std::vector<ContributionPtr>;

struct ParlandoLists {
  std::vector<Row> meetings;
  ContributionList contributions;
  RefList references;
  std::vector<Row> mimeTypes;
  std::shared_ptr<PartList> parts = std::make_shared<PartList>();
  std::map<int, int> map;  // contribution key -> position in contributions
  void Clear();
};
ParlandoLists& pl_Lists();

// A row of the parts list: 200 blanks, the name inserted at 0, then the type text at 60.
std::string pl_PartsRow(const std::string& name, const std::string& type);
// type := the text before the last "/", subtype := the text after it; without a slash the
// whole text is the type and the subtype is empty.
void splitMimeType(const std::string& param, std::string* type, std::string* subtype);
// A file name as a part's name and extension: the first and second of its dot-separated
// non-empty pieces (the extension trimmed). False (nothing to add) for fewer than two pieces or an empty
// name or extension.
bool pl_SplitFileName(const std::string& fileName, std::string* name, std::string* ext);

}  // namespace vtr::parlando
