/*
 * Loads the window application from a shared module at run time, or returns null with a reason.
 * The checks run in order (display, configured path, file, load, entry symbol) and the first to
 * fail sets the reason. The path sits in one function-local static, so UseWindowModule has to come
 * before CreateWindowApplication.
 */
#include "platform/toolkit/shell/WindowBackend.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "platform/toolkit/shell/WindowModule.h"

namespace halvern::platform {

namespace {

// The module's path, set once by the program before RunApplication.
std::string& ModulePath() {
  static std::string path;
  return path;
}

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  // An empty value counts as unset, so "DISPLAY=" alone is no display.
  return value != nullptr && *value != '\0';
}

bool HasDisplay() {
  // QT_QPA_PLATFORM=offscreen is enough by itself, with no display server.
  return IsSet("WAYLAND_DISPLAY") || IsSet("DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

}  // namespace

void UseWindowModule(std::string path) {
  ModulePath() = std::move(path);
}

std::unique_ptr<TApplication> CreateWindowApplication(const std::string& program,
                                                      std::string& reason) {
  if (!HasDisplay()) {
    reason = "no display available";
    return nullptr;
  }
  const std::string& path = ModulePath();
  if (path.empty()) {
    reason = "built without the window";
    return nullptr;
  }
  std::error_code ignored;
  // With the error code this doesn't throw: a path that cannot be examined reads as missing.
  if (!std::filesystem::exists(path, ignored)) {
    reason = "the window is not installed (it comes with the package " HALVERN_DESKTOP_PACKAGE ")";
    return nullptr;
  }
  // Never closed: Qt cannot be unloaded from a process that ran it.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW makes a symbol the program fails to provide show up here, not at a later call.
  if (module == nullptr) {
    reason = std::string("the window cannot be loaded: ") + dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(module, kWindowModuleEntry));
  if (entry == nullptr) {
    reason = "the window cannot be loaded: " + path + " has no " + kWindowModuleEntry;
    return nullptr;
  }
  return std::unique_ptr<TApplication>(entry(program.c_str()));
}

std::string_view HeadlessFallbackHelp() {
  return "Without a display (WAYLAND_DISPLAY, DISPLAY and QT_QPA_PLATFORM unset), or without "
         "the package " HALVERN_DESKTOP_PACKAGE ", it runs headless.";
}

}  // namespace halvern::platform
