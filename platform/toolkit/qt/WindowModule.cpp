// The entry of the window module (shell/WindowModule.h).
#include "platform/toolkit/shell/WindowModule.h"

#include <memory>

#include "platform/toolkit/qt/QtApplication.h"

extern "C" [[gnu::visibility("default")]] halvern::platform::TApplication*
HalvernCreateWindowApplication(const char* program) {
  // Ownership passes to the program, which holds it in a unique_ptr.
  return std::make_unique<halvern::platform::QtApplication>(program).release();
}
