/*
 * Makes writes to a closed pipe fail with EPIPE instead of ending the process.
 */
#include "platform/toolkit/shell/ProgramStart.h"

#include <csignal>

namespace halvern::platform {

void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
}

void PrepareConsole(ConsoleUse) {}

}  // namespace halvern::platform
