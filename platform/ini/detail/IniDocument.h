#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvern::platform::detail {

// The parsed text of an ini file: its lines, and an index from every section
// and key name to where it stands, so that each lookup costs the same
// whatever the size of the file. The syntax is the one IniFile describes;
// names here are in the file's own text (see IniEncoding.h).
//
// Not copyable or movable: the lines point into the text.
class IniDocument {
 public:
  explicit IniDocument(std::string text);
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  const std::string& Text() const { return text_; }

  // The key names of the first section named `section`, in file order, every
  // occurrence listed.
  std::vector<std::string_view> KeyNames(std::string_view section) const;

  // The value of the first `key` in the first `section`, trimmed and unquoted.
  std::optional<std::string_view> Value(std::string_view section, std::string_view key) const;

  // The document's text with `key` in `section` set to `value`, everything
  // else byte for byte, as IniFile::WriteString describes. The names and the
  // value must be able to stand in an ini line.
  std::string WithValue(std::string_view section, std::string_view key,
                        std::string_view value) const;

  // Every section header and entry in file order, with its line number
  // (from 1) and the section it stands in ("" before the first one).
  struct ListedLine {
    size_t number = 0;
    bool section_header = false;
    std::string_view section;
    std::string_view name;   // an entry's key; a header's section name
    std::string_view value;  // trimmed and unquoted
    bool has_equals = false;
  };
  std::vector<ListedLine> Listing() const;

 private:
  struct Line {
    enum class Kind { kOther, kSection, kEntry };
    Kind kind = Kind::kOther;
    bool blank = true;
    bool has_equals = false;
    size_t begin = 0;     // first byte of the line
    size_t text_end = 0;  // where its line end starts
    size_t end = 0;       // first byte after its line end
    std::string_view name;
    std::string_view value;  // of an entry: trimmed and unquoted
  };
  // A section's lines are lines_[header + 1, last); keys maps each folded key
  // name to the line of its first occurrence.
  struct Section {
    size_t header = 0;
    size_t last = 0;
    std::vector<size_t> entries;
    std::unordered_map<std::string, size_t> keys;
  };

  void SplitLines();
  void IndexSections();
  const Section* FindSection(std::string_view name) const;

  std::string text_;
  std::vector<Line> lines_;
  std::vector<Section> sections_;                       // first occurrences, in file order
  std::unordered_map<std::string, size_t> section_of_;  // folded name -> sections_ index
};

}  // namespace halvern::platform::detail
