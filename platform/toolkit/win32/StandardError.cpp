#include "platform/toolkit/StandardError.h"

#include <string>

#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform {

// The handle, not the C runtime's stream, so that the whole line is one
// WriteFile (the runtime may split it).
void WriteLineToStandardError(std::string_view line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  const std::string text = std::string(line) + "\r\n";
  size_t written = 0;
  while (written < text.size()) {
    DWORD n = 0;
    if (!WriteFile(error, text.data() + written, static_cast<DWORD>(text.size() - written), &n,
                   nullptr) ||
        n == 0) {
      return;
    }
    written += n;
  }
}

}  // namespace halvern::platform
