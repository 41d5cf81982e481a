#pragma once

#ifdef _WIN32
// clang-format off
#include <winsock2.h>  // before windows.h, as Winsock wants
#include <windows.h>
// clang-format on
#endif

namespace halvern::platform::testing {

// True when this Windows program runs under Wine (whose ntdll exports
// wine_get_version): for tests that must skip, naming Wine, what Wine lacks.
inline bool RunsUnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace halvern::platform::testing
