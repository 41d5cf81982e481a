#include "platform/ini/detail/IniDocument.h"

#include "text/Trim.h"

namespace halvern::platform::detail {
namespace {

// Section and key names compare without regard to ASCII letter case.
std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return folded;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The line end of the text's first line; LF when it has none.
std::string_view LineEndOf(std::string_view text) {
  const size_t newline = text.find('\n');
  return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n"
                                                                                       : "\n";
}

}  // namespace

IniDocument::IniDocument(std::string text) : text_(std::move(text)) {
  SplitLines();
  IndexSections();
}

void IniDocument::SplitLines() {
  const std::string_view content = text_;
  size_t position = 0;
  while (position < content.size()) {
    Line line;
    line.begin = position;
    const size_t newline = content.find('\n', position);
    line.end = newline == std::string_view::npos ? content.size() : newline + 1;
    line.text_end = newline == std::string_view::npos ? content.size() : newline;
    if (line.text_end > line.begin && content[line.text_end - 1] == '\r') --line.text_end;

    const std::string_view trimmed =
        TrimBlanks(content.substr(line.begin, line.text_end - line.begin));
    line.blank = trimmed.empty();
    if (!trimmed.empty() && trimmed.front() == '[') {
      line.kind = Line::Kind::kSection;
      line.name = TrimBlanks(trimmed.substr(1, trimmed.find(']') - 1));
    } else if (!trimmed.empty() && trimmed.front() != ';') {
      const size_t equals = trimmed.find('=');
      line.name = TrimBlanks(trimmed.substr(0, equals));
      if (!line.name.empty()) line.kind = Line::Kind::kEntry;
      line.has_equals = equals != std::string_view::npos;
      if (equals != std::string_view::npos)
        line.value = Unquote(TrimBlanks(trimmed.substr(equals + 1)));
    }
    lines_.push_back(line);
    position = line.end;
  }
}

// Only the first section of a name counts, and in it the first key of a name.
void IniDocument::IndexSections() {
  Section* current = nullptr;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::Kind::kSection) {
      if (current != nullptr) current->last = i;
      current = nullptr;
      if (section_of_.emplace(FoldName(line.name), sections_.size()).second) {
        current = &sections_.emplace_back();
        current->header = i;
      }
    } else if (line.kind == Line::Kind::kEntry && current != nullptr) {
      current->entries.push_back(i);
      current->keys.emplace(FoldName(line.name), i);
    }
  }
  if (current != nullptr) current->last = lines_.size();
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  const auto found = section_of_.find(FoldName(name));
  return found == section_of_.end() ? nullptr : &sections_[found->second];
}

std::vector<std::string_view> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string_view> names;
  if (const Section* found = FindSection(section)) {
    names.reserve(found->entries.size());
    for (const size_t i : found->entries) names.push_back(lines_[i].name);
  }
  return names;
}

std::optional<std::string_view> IniDocument::Value(std::string_view section,
                                                   std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  const auto entry = found->keys.find(FoldName(key));
  if (entry == found->keys.end()) return std::nullopt;
  return lines_[entry->second].value;
}

std::vector<IniDocument::ListedLine> IniDocument::Listing() const {
  std::vector<ListedLine> listed;
  std::string_view section;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::Kind::kOther) continue;
    if (line.kind == Line::Kind::kSection) section = line.name;
    listed.push_back({i + 1, line.kind == Line::Kind::kSection, section, line.name, line.value,
                      line.has_equals});
  }
  return listed;
}

std::string IniDocument::WithValue(std::string_view section, std::string_view key,
                                   std::string_view value) const {
  const std::string_view eol = LineEndOf(text_);
  const std::string entry = std::string(key) + "=" + std::string(value);
  const Section* found = FindSection(section);
  if (found == nullptr) {
    std::string text = text_;
    if (!text.empty() && text.back() != '\n') text += eol;
    return text + "[" + std::string(section) + "]" + std::string(eol) + entry + std::string(eol);
  }
  // An existing key's line becomes "name=value", its name as the file spells it.
  if (const auto existing = found->keys.find(FoldName(key)); existing != found->keys.end()) {
    const Line& line = lines_[existing->second];
    return text_.substr(0, line.begin) + std::string(line.name) + "=" + std::string(value) +
           text_.substr(line.text_end);
  }
  size_t after = found->header;
  for (size_t i = found->header + 1; i < found->last; ++i) {
    if (!lines_[i].blank) after = i;
  }
  // The new line starts after the previous one's LF. A previous line without
  // one (the file's last) gets a line end first: only an LF when it ends in a
  // CR, which reading already took for its line end, so its value stays.
  const Line& previous = lines_[after];
  std::string_view previous_eol;
  if (previous.end == previous.begin || text_[previous.end - 1] != '\n') {
    previous_eol = previous.text_end < previous.end ? "\n" : eol;
  }
  return text_.substr(0, previous.end) + std::string(previous_eol) + entry + std::string(eol) +
         text_.substr(previous.end);
}

}  // namespace halvern::platform::detail
