#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform {

// The window backend that this build has on its platform, for RunApplication.

// The application that shows forms as windows, named `program`; null when no
// window can be opened now (no window backend built in, no display), with
// the reason in `reason`, as the program's message says it ("no display
// available").
std::unique_ptr<TApplication> CreateWindowApplication(const std::string& program,
                                                      std::string& reason);

// One line for --help on when the program runs headless without being asked
// to; empty when it always opens its window.
std::string_view HeadlessFallbackHelp();

// Linux: where this program's window module is (WindowModule.h), an absolute
// path; none set, the program has no window. Call before RunApplication.
// Windows: the window is built in, and this is not called.
void UseWindowModule(std::string path);

}  // namespace halvern::platform
