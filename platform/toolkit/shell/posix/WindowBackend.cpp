#include "platform/toolkit/shell/WindowBackend.h"

#include <cstdlib>

#ifdef HALVERN_HAVE_QT
#include "platform/toolkit/qt/QtApplication.h"
#endif

namespace halvern::platform {

namespace {

[[maybe_unused]] bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::unique_ptr<TApplication> CreateWindowApplication(const std::string& program,
                                                      std::string& reason) {
#ifdef HALVERN_HAVE_QT
  if (IsSet("WAYLAND_DISPLAY") || IsSet("DISPLAY") || IsSet("QT_QPA_PLATFORM")) {
    return std::make_unique<QtApplication>(program);
  }
  reason = "no display available";
#else
  (void)program;
  reason = "built without the window";
#endif
  return nullptr;
}

std::string_view HeadlessFallbackHelp() {
  return "Without a display (WAYLAND_DISPLAY, DISPLAY and QT_QPA_PLATFORM unset) it runs headless.";
}

}  // namespace halvern::platform
