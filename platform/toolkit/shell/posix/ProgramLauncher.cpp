// A program's launcher (ProgramEntry.h): blocks the requests to end the
// program, loads the program's body and enters it. The body is the file
// HALVERN_PROGRAM_BODY in the launcher's run path: beside the launcher in a
// build, /usr/lib/halvern once installed. It uses the C library alone, so that little stands between
// exec and its first instruction.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "platform/toolkit/process/posix/RequestSignals.h"

namespace {

// The earliest moment a program's own code runs: its .preinit_array, called
// once the loader has mapped and relocated the C library, before any
// initialiser. The requests stay blocked for the program's whole life; its
// TerminationSignals takes the ones that came meanwhile.
void BlockEndRequests(int, char**, char**) {
  const sigset_t set = halvern::platform::RequestSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kBlockEndRequests)(int, char**, char**) =
    &BlockEndRequests;

using Entry = int (*)(int, char**);

}  // namespace

int main(int argc, char** argv) {
  // Named as the program's messages name it: the file name alone.
  const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "HalvernClient";
  if (const char* slash = strrchr(program, '/')) program = slash + 1;
  // Global: the window module, which the body may load, draws the toolkit
  // that the body carries.
  void* body = dlopen(HALVERN_PROGRAM_BODY, RTLD_NOW | RTLD_GLOBAL);
  if (body == nullptr) {
    fprintf(stderr, "%s: cannot load the program: %s\n", program, dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<Entry>(dlsym(body, "HalvernProgramEntry"));
  if (entry == nullptr) {
    fprintf(stderr, "%s: %s is no program body\n", program, HALVERN_PROGRAM_BODY);
    return 1;
  }
  return entry(argc, argv);
}
