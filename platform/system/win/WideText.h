#pragma once

#include <string>
#include <string_view>

namespace halvern::platform::win {

// The program's texts meet the Windows API here: paths, URLs and messages are
// UTF-8 inside the program and UTF-16 (wchar_t) in the API's "W" functions.
// Invalid UTF-8 and lone surrogates become U+FFFD. Any thread.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The system's own words for a Win32 error code (GetLastError), in UTF-8,
// without the trailing line end: "Access is denied.". A code that the system
// has no text for reads "Windows error <code>". `module` (an HMODULE, or null
// for the system's table) names a DLL that carries texts of its own, as
// winhttp.dll does for its ERROR_WINHTTP_* codes.
std::string SystemErrorText(unsigned long code, void* module = nullptr);

}  // namespace halvern::platform::win
