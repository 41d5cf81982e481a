#include "platform/system/System.h"

#include <windows.h>
#undef OutputDebugString  // the macro of <windows.h>; ours is the function declared above

#include "base/Exception.h"
#include "platform/system/StandardError.h"
#include "platform/system/detail/DebugLine.h"
#include "platform/system/detail/FolderSeparators.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform {

const std::string_view detail::kFolderSeparators = "\\/";

namespace {

// The longest path that Windows handles ("\\?\" paths), in UTF-16 units.
constexpr DWORD kMaxPathUnits = 32768;

// Standard error when the program has one: a console, a file or a pipe.
void WriteToStandardError(const std::wstring& line) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (::GetConsoleMode(error, &mode)) {
    // The console shows UTF-16 whatever its code page.
    ::WriteConsoleW(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  WriteAllToStandardError(win::WideToUtf8(line));
}

}  // namespace

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw Exception("Unable to read the executable's path: " +
                      win::SystemErrorText(::GetLastError()));
    }
    // A path that filled the buffer may have been cut: try a larger one.
    if (length < path.size()) {
      path.resize(length);
      return win::WideToUtf8(path);
    }
    if (path.size() >= kMaxPathUnits) {
      throw Exception("Unable to read the executable's path: it is longer than " +
                      std::to_string(kMaxPathUnits) + " characters");
    }
    path.resize(path.size() * 2);
  }
}

// The handle, not the C runtime's stream, so that a line is one WriteFile
// (the runtime may split it).
size_t detail::WriteSomeToStandardError(std::string_view bytes) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  if (!::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return 0;
  }
  return written;
}

void OutputDebugString(std::string_view text) {
  const std::string line = detail::DebugLine(text);
  const std::wstring wide = win::Utf8ToWide(line);
  ::OutputDebugStringW(wide.c_str());
  WriteToStandardError(wide);
}

}  // namespace halvern::platform
