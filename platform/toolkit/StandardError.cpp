#include "platform/toolkit/StandardError.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace halvern::platform {

void WriteLineToStandardError(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace halvern::platform
