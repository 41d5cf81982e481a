#pragma once

#include <string>

namespace halvern::platform::testing {

// Saves a picture of the shown top-level window named `window_name` (its
// frame included) to `file` (PNG); false when there is no such window or the
// file cannot be written. Needs a real display (run under `xvfb-run -a`).
bool SaveWindowPicture(const std::string& window_name, const std::string& file);

}  // namespace halvern::platform::testing
