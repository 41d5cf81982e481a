/*
 * Turns one settings line and a finding about it into a warning item, once as a sentence and once
 * as separate fields. The value reaches the sentence only through ShownValue, which uses SameName
 * to recognise the token's line. The line is held by reference, so it must outlive the
 * SettingsLine.
 */
#include "app/check/detail/SettingsLine.h"

#include <algorithm>
#include <utility>

#include "app/server/ServerLink.h"
#include "platform/http/DeviceCredentials.h"

namespace halvern::app::check::detail {

namespace {

constexpr std::string_view kMasked = "***";

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The token never shows; a URL's password is masked.
std::string ShownValue(const platform::IniFile::Line& line) {
  if (SameName(line.section, kServerSection) && SameName(line.name, kTokenKey)) {
    // An empty token stays visibly empty, so the reader can tell it from one that is set.
    return line.value.empty() ? "" : std::string(kMasked);
  }
  return platform::MaskPassword(line.value);
}

}  // namespace

CheckItem SettingsLine::Item(const Finding& finding) const {
  // Built by appends: GCC 12 warns falsely (-Wrestrict) about chains of
  // "literal" + std::string.
  std::string written = "[";
  // A header line carries its section's name in `name` and gives "[relay]: ..."; a key without an
  // equals sign is shown without one.
  if (line_.section_header) {
    written.append(line_.name).append("]");
  } else {
    written.append(line_.section).append("] ").append(line_.name);
    if (line_.has_equals) written.append("=").append(ShownValue(line_));
  }
  written.append(": ").append(finding.problem).append("; ").append(finding.instead);
  return {"line " + std::to_string(line_.number),
          Verdict::kWarning,
          std::move(written),
          {{"line", static_cast<int64_t>(line_.number)},
           {"section", line_.section},
           {"key", line_.section_header ? std::string() : line_.name},
           {"problem", finding.problem},
           {"instead", finding.instead}}};
}

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace halvern::app::check::detail
