#include "platform/toolkit/RunApplication.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/toolkit/headless/HeadlessApplication.h"
#ifdef HALVERN_HAVE_QT
#include "platform/toolkit/qt/QtApplication.h"
#endif

namespace halvern::platform {

namespace {

constexpr int kUsageError = 2;

std::string ProgramName(const char* argv0) {
  const std::string_view path = argv0 != nullptr && *argv0 ? argv0 : "HalvernClient";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

[[maybe_unused]] bool DisplayAvailable() {
  return IsSet("WAYLAND_DISPLAY") || IsSet("DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

void PrintHelp(const std::string& program) {
  std::cout << "Usage: " << program << " [--headless]\n"
            << "Opens the window; with --headless it runs without one, writing what the window"
               " would show to standard output.\n"
            << "Without a display (WAYLAND_DISPLAY, DISPLAY and QT_QPA_PLATFORM unset) it runs"
               " headless.\n";
}

std::unique_ptr<TApplication> CreateApplication(bool headless, const std::string& program) {
#ifdef HALVERN_HAVE_QT
  if (!headless && DisplayAvailable()) return std::make_unique<QtApplication>(program);
  if (!headless) std::cerr << program << ": no display available, running headless\n";
#else
  if (!headless) std::cerr << program << ": built without the window, running headless\n";
#endif
  return std::make_unique<HeadlessApplication>();
}

}  // namespace

int RunApplication(int argc, char** argv, const FormFactory& factory) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  bool headless = false;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--headless") {
      headless = true;
    } else if (argument == "--help") {
      help = true;
    } else {
      std::cerr << program << ": unknown argument \"" << argument << "\" (see " << program
                << " --help)\n";
      return kUsageError;
    }
  }
  if (help) {
    PrintHelp(program);
    return 0;
  }
  try {
    std::unique_ptr<TApplication> application = CreateApplication(headless, program);
    application->CreateForm(factory);
    application->Run();
    application->DestroyMainForm();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << program << ": " << MessageOf(error) << '\n';
    return 1;
  }
}

}  // namespace halvern::platform
