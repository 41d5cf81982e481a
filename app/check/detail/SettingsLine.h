#pragma once

#include <string>
#include <string_view>

#include "app/check/CheckReport.h"
#include "platform/ini/IniFile.h"

namespace halvern::app::check::detail {

// A line of the settings file that the bridge cannot take as written, as the
// report names it: "line 7: [relay] parallel=500: out of range 1..64; the
// bridge uses 64". The value is shown as the window would show it: the token
// as "***", a password in a URL masked.
class SettingsLine {
 public:
  // What is wrong with the line, and what the bridge does instead.
  struct Finding {
    std::string problem;
    std::string instead;
  };

  explicit SettingsLine(const platform::IniFile::Line& line) : line_(line) {}

  // A warning item: the bridge works around the line.
  CheckItem Item(const Finding& finding) const;

 private:
  const platform::IniFile::Line& line_;
};

// Section and key names compare as the ini reader compares them: without
// regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace halvern::app::check::detail
