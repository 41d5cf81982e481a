#pragma once

#include <string_view>

namespace halvern::platform::detail {

// The characters that end a folder name in a path of this system: "/" on
// Linux; "\" and "/" on Windows, whose API takes either. Defined beside the
// system's ExecutablePath.
extern const std::string_view kFolderSeparators;

}  // namespace halvern::platform::detail
