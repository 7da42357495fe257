// iniedit.h - changes to an INI file made as one replacement (prefix ini_).
//
// ini_Update locks the file against other writers (an advisory lock on "<file>.lock" beside
// it, which every writer through here takes), reads it (a missing file is empty), lets the
// caller change the lines, writes the result to a temporary file in the same folder and
// renames it over the file. A failure anywhere leaves the file as it was. Lines the edits do
// not touch (comments, other sections) are kept as they stand.
//
// Names and values given to the editor must not hold control characters, and a name must
// not hold '=', '[' or ']' (nor ';', which starts a comment): such a line could be read back
// as another key or section. The editor refuses them.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr {

class IniText {
 public:
  explicit IniText(std::string text = {});
  // The value of section/key (names compare without regard to ASCII case); false if absent.
  bool Get(std::string_view section, std::string_view key, std::string* value) const;
  // The key names of a section, in file order.
  std::vector<std::string> Keys(std::string_view section) const;
  bool HasSection(std::string_view section) const;
  // Creates the section at the end when missing.
  void AddSection(std::string_view section);
  // Replaces the key's value, or adds the key at the end of its section (made when missing).
  void Set(std::string_view section, std::string_view key, std::string_view value);
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

// A name and a value fit for an INI line (see above).
bool ini_SafeName(std::string_view name);
bool ini_SafeValue(std::string_view value);

// Hook for tests: called with the temporary file's path before it replaces the file; an
// answer of false makes the update fail there.
using IniCommitHook = bool (*)(const std::string& tempPath);
void ini_SetCommitHook(IniCommitHook hook);

// edit returns false to leave the file alone (ini_Update then answers 1, nothing written).
// 0 written, 1 left alone, -1 failed with *why.
int ini_Update(const std::string& path, const std::function<bool(IniText&)>& edit,
               std::string* why = nullptr);
// Reads a file into an IniText (missing: empty). false when it exists but cannot be read.
bool ini_Load(const std::string& path, IniText* text);

}  // namespace vtr
