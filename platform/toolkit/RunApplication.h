#pragma once

#include "platform/toolkit/Application.h"

namespace halvern::platform {

// The program's start: picks the backend from the command line and the
// environment, creates the main form with `factory`, runs the message loop
// until the main window is closed (or SIGINT/SIGTERM closes it) and destroys
// the form. Returns the process exit code.
//
//   (no argument)  the window, when a display is available (WAYLAND_DISPLAY,
//                  DISPLAY or QT_QPA_PLATFORM set) and the window backend is
//                  built in; headless otherwise, saying so on standard error
//   --headless     headless
//   --help         three lines of help on standard output
//
// Any other argument is an error (exit code 2). SIGPIPE is ignored
// process-wide, so a closed peer or pipe is an error, not the end.
int RunApplication(int argc, char** argv, const FormFactory& factory);

}  // namespace halvern::platform
