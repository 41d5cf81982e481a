#include "platform/toolkit/testing/win/TestConsole.h"

#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::testing {

namespace {

BOOL WINAPI IgnoreEvent(DWORD) {
  return TRUE;
}

// At the test program's start, before any TerminationSignals installs its handler.
const bool kIgnoring = SetConsoleCtrlHandler(IgnoreEvent, TRUE) != FALSE;

}  // namespace

void UseTestConsole() {
  // The standard handles stay with the test runner's pipes.
  static const bool own = [] {
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE kept[3];
    for (int i = 0; i < 3; ++i) kept[i] = GetStdHandle(streams[i]);
    FreeConsole();
    const bool made = AllocConsole() != FALSE;
    for (int i = 0; i < 3; ++i) SetStdHandle(streams[i], kept[i]);
    return made;
  }();
  (void)own;
  (void)kIgnoring;
}

}  // namespace halvern::platform::testing
