#pragma once

#include <string_view>

namespace halvern::platform {

// Writes `line` and a line end to standard error in one write, so that lines
// of several threads never mix. Any thread. When there is nowhere to write
// (no standard error, a closed pipe), the line is lost and the program goes on.
void WriteLineToStandardError(std::string_view line);

}  // namespace halvern::platform
