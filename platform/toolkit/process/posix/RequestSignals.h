#pragma once

#include <signal.h>

namespace halvern::platform {

// The signals that ask a program to end (TerminationSignals.h): SIGINT,
// SIGTERM and SIGHUP (the terminal closed, or a supervisor asked; ending
// without saving would lose the settings, so it ends the program like the
// other two). Inline and libc's alone: the program's launcher, which links
// nothing else, blocks them too (shell/posix/ProgramLauncher.cpp).
inline sigset_t RequestSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace halvern::platform
