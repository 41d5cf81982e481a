#pragma once

// WinHTTP's handles and words, for the Windows device HTTP client
// (win/HttpClient.cpp): owned handles and events, the errors in the system's
// documented words, and the options every request sets.
// clang-format off
#include <winsock2.h>  // before windows.h, as Winsock wants
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <chrono>
#include <memory>
#include <string>

namespace halvern::platform::winhttp {

struct InternetDeleter {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

struct EventDeleter {
  void operator()(HANDLE event) const { ::CloseHandle(event); }
};
using Event = std::unique_ptr<void, EventDeleter>;

// A new event (set by hand when `manual_reset`); raises EHTTPError when the
// system has none to give.
Event NewEvent(bool manual_reset);

// WinHTTP's own words for its errors, as the system documents them, so that
// they read alike wherever its DLL carries no texts; other codes are asked of
// the system.
std::string ErrorText(DWORD error);

// Sets a numeric option; raises EHTTPError with the system's words.
void SetOption(HINTERNET handle, DWORD option, DWORD value);

// A bound in WinHTTP's milliseconds: at least 1, at most INT_MAX.
int TimeoutMs(std::chrono::milliseconds limit);

}  // namespace halvern::platform::winhttp
