#pragma once

// The entry of a program that runs RunApplication.
//
// On Windows it is the process's main. On Linux the program is two files: a
// launcher (shell/posix/ProgramLauncher.cpp), which links only the C
// library, so that it reaches its first instruction within a millisecond or
// two of exec and blocks the requests to end it there, and the program's
// body, a module with everything else (the bridge, libcurl, OpenSSL...),
// which the launcher then loads and enters here. A request that comes while
// the body's libraries load waits, pending, and ends the program in order.
//
//   int RunMyProgram(int argc, char** argv) { ... }
//   HALVERN_PROGRAM_ENTRY(RunMyProgram)
#ifdef _WIN32
#define HALVERN_PROGRAM_ENTRY(run) \
  int main(int argc, char** argv) { return run(argc, argv); }
#else
#define HALVERN_PROGRAM_ENTRY(run)                                                     \
  extern "C" [[gnu::visibility("default")]] int HalvernProgramEntry(int argc, char** argv) { \
    return run(argc, argv);                                                            \
  }
#endif
