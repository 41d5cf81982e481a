#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvern::app {

// The device table: an ordered list of text lines "name=base URL", one per key
// of the settings file's "devices" section, in file order. It is neither
// sorted nor case-sensitive: lookups compare names without regard to case
// and take the first matching line. Filled once at start, then only read.
class TDeviceTable {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& Lines() const { return lines_; }
  size_t Count() const { return lines_.size(); }

  // The base URL of the first line whose name equals `name` without regard
  // to case (Windows-1252 letters), compared whole; "" when none does.
  std::string BaseUrlOf(std::string_view name) const;

  // The name of every line, in table order.
  std::vector<std::string> Names() const;

  // A line's name is its text before the first "=", its value the text after
  // it (a line without "=" is all name and has an empty value).
  static std::string_view NameOf(std::string_view line);
  static std::string_view ValueOf(std::string_view line);

 private:
  std::vector<std::string> lines_;
};

// Equality of two texts in the local code page without regard to the case of
// their letters (A-Z, and the accented and other letters of Windows-1252).
bool SameText(std::string_view a, std::string_view b);

}  // namespace halvern::app
