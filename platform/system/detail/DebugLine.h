#pragma once

#include <string>
#include <string_view>

namespace halvern::platform::detail {

// `text` as one line of the debugger output: its line breaks turned into
// blanks, so that one message stays one line among other threads' lines,
// and "\n" after it.
inline std::string DebugLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  return line;
}

}  // namespace halvern::platform::detail
