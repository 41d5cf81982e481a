#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform {

// An option of the program that takes a value, "--name VALUE" or
// "--name=VALUE", read by RunApplication before the form factory runs. An
// option without a placeholder is a flag: "--name" alone, and `value`
// receives "" when it is given.
struct ValueOption {
  std::string_view name;         // "--settings"
  std::string_view placeholder;  // "PATH", as --help shows it; "" for a flag
  std::string help;              // what --help says of it, one line
  // Receives the value when the option is given; must outlive RunApplication.
  std::optional<std::string>* value;
};

// Something the program does instead of its window, such as a check that
// prints a report: asked once the command line has been read (after --help and
// --version), on the main thread, before any backend exists. It answers the
// exit code when it ran, nothing to go on to the window. It prepares the
// console it writes to itself (ProgramStart.h). An exception from it ends the
// program as one from the form factory does.
using ProgramCommand = std::function<std::optional<int>()>;

// The program's start: picks the backend from the command line and the
// environment, creates the main form with `factory`, runs the message loop
// until the main window is closed (or a request to end, TerminationSignals.h,
// closes it) and destroys the form. Returns the process exit code.
//
//   (no argument)  the window: on Linux when a display is available
//                  (WAYLAND_DISPLAY, DISPLAY or QT_QPA_PLATFORM set) and the
//                  Qt backend is built in, headless otherwise, saying so on
//                  standard error; on Windows always (WindowBackend.h)
//   --headless     headless
//   --help         the usage and every option on standard output
//   --version      the program's name and `version` on standard output
//   each of `options`, with its value, at most once
//
// --help and --version end the program at once (exit code 0), --help first
// when both are given. Any other argument, an option without its value or one
// given twice is an error (exit code 2). An exception from `factory` ends the
// program with its message on standard error (exit code 1). The process is
// prepared first (ProgramStart.h: on Linux SIGPIPE is ignored, so a closed
// peer or pipe is an error, not the end); on Windows, messages and the
// headless output find a console where the parent gave the program none.
int RunApplication(int argc, char** argv, std::string_view version, const FormFactory& factory,
                   std::span<const ValueOption> options = {},
                   const ProgramCommand& command = {});

// The program's name as its messages begin: the file name of `argv0`
// (after its last "/" or "\\"), without ".exe" ("HalvernClient" when there is
// none).
std::string ProgramName(const char* argv0);

}  // namespace halvern::platform
