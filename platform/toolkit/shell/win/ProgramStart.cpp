#include "platform/toolkit/shell/ProgramStart.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform {

namespace {

bool Reaches(HANDLE stream) {
  return stream != nullptr && stream != INVALID_HANDLE_VALUE &&
         GetFileType(stream) != FILE_TYPE_UNKNOWN;
}

// Points the runtime's `file` and the system's standard handle `which` at the
// console, unless `kept` (the handle the parent gave) reaches somewhere.
void ToConsole(FILE* file, DWORD which, HANDLE kept) {
  if (Reaches(kept)) {
    SetStdHandle(which, kept);  // attaching may have replaced it
    return;
  }
  if (freopen("CONOUT$", "w", file) == nullptr) return;
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}

}  // namespace

void PrepareProcess() {}

void PrepareConsole(ConsoleUse use) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (use == ConsoleUse::kMessages && Reaches(out) && Reaches(err)) return;
  // ERROR_ACCESS_DENIED: the process has a console already.
  bool console = AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;
  if (!console && use == ConsoleUse::kHeadless) console = AllocConsole();
  if (!console) return;
  SetConsoleOutputCP(CP_UTF8);
  ToConsole(stdout, STD_OUTPUT_HANDLE, out);
  ToConsole(stderr, STD_ERROR_HANDLE, err);
}

}  // namespace halvern::platform
