// A program's launcher (ProgramEntry.h): blocks the requests to end the
// program, loads the program's body and enters it. The body is the file
// HALVERN_PROGRAM_BODY in the launcher's run path: beside the launcher in a
// build, /usr/lib/halvern once installed. It uses the C library alone, so
// that little stands between exec and its first instruction.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

// Loads the body from the first folder of the launcher's library search path
// (its run path among them) that holds it. The path is read here rather than
// left to dlopen: dlopen searches the run path of the object that calls it,
// and a sanitizer's runtime calls it for the program. Empty entries (the
// working folder) are skipped. Null when no folder holds it, or when it
// cannot be loaded (said on standard error, after `program`).
void* LoadBody(const char* program) {
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size;
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return nullptr;
  auto* paths = static_cast<Dl_serinfo*>(malloc(size.dls_size));
  if (paths == nullptr) return nullptr;
  paths->dls_size = size.dls_size;
  paths->dls_cnt = size.dls_cnt;
  void* body = nullptr;
  if (dlinfo(self, RTLD_DI_SERINFO, paths) == 0) {
    char path[PATH_MAX];
    for (unsigned i = 0; i < paths->dls_cnt && body == nullptr; ++i) {
      const char* folder = paths->dls_serpath[i].dls_name;
      if (folder[0] == '\0') continue;
      const int length = snprintf(path, sizeof path, "%s/%s", folder, HALVERN_PROGRAM_BODY);
      if (length <= 0 || static_cast<size_t>(length) >= sizeof path) continue;
      if (access(path, F_OK) != 0) continue;
      // Global: the window module, which the body may load, draws the
      // toolkit that the body carries.
      body = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
      if (body == nullptr) fprintf(stderr, "%s: %s\n", program, dlerror());
    }
  }
  free(paths);
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  // Named as the program's messages name it: the file name alone.
  const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "HalvernClient";
  if (const char* slash = strrchr(program, '/')) program = slash + 1;
  void* body = LoadBody(program);
  if (body == nullptr) {
    fprintf(stderr, "%s: cannot load the program (%s)\n", program, HALVERN_PROGRAM_BODY);
    return 1;
  }
  auto entry = reinterpret_cast<Entry>(dlsym(body, "HalvernProgramEntry"));
  if (entry == nullptr) {
    fprintf(stderr, "%s: %s is no program body\n", program, HALVERN_PROGRAM_BODY);
    return 1;
  }
  return entry(argc, argv);
}
