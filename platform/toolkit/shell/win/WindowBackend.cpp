#include "platform/toolkit/shell/WindowBackend.h"

#include "platform/toolkit/win32/Win32Application.h"

namespace halvern::platform {

// Windows always has a desktop to open the window on.
std::unique_ptr<TApplication> CreateWindowApplication(const std::string& program, std::string&) {
  return std::make_unique<Win32Application>(program);
}

std::string_view HeadlessFallbackHelp() {
  return {};
}

}  // namespace halvern::platform
