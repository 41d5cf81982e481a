#pragma once

namespace halvern::platform {

// What the program start (RunApplication) sets up of its process before it
// reads its command line. Main thread, once.

// Process-wide settings: on Linux SIGPIPE is ignored, so that a closed peer
// or pipe is an error, not the end.
void PrepareProcess();

// What the standard streams are about to be used for.
enum class ConsoleUse {
  kMessages,  // --help or a usage error, then the end
  kHeadless,  // the headless program: its output, and Ctrl+C to end it
};

// Makes the standard streams reach a console where they would reach nothing.
// A Linux program has them from its terminal or its parent: nothing to do.
// A Windows program with a window has no console of its own: its streams
// that the parent did not redirect go to the console of the command prompt
// it was started from; headless, without such a console, it opens one of its
// own, where Ctrl+C and closing the console end it. Console output is UTF-8.
void PrepareConsole(ConsoleUse use);

}  // namespace halvern::platform
