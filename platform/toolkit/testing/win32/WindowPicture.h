#pragma once

#include <string>

#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::testing {

// Saves a picture of the shown top-level `window` (its frame included, as the
// screen shows it) to `file` as PNG; false when it cannot be taken or written.
// Needs a real display (under Wine: run in `xvfb-run -a`).
bool SaveWindowPicture(HWND window, const std::string& file);

}  // namespace halvern::platform::testing
