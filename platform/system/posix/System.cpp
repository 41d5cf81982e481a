#include "platform/system/System.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "platform/system/StandardError.h"
#include "platform/system/detail/DebugLine.h"
#include "platform/system/detail/FolderSeparators.h"

namespace halvern::platform {

const std::string_view detail::kFolderSeparators = "/";

std::string ExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
      throw Exception(std::string("Unable to read the executable's path: ") + std::strerror(errno));
    }
    // readlink does not say whether it cut the path; a full buffer may mean it did.
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void OutputDebugString(std::string_view text) {
  const std::string line = detail::DebugLine(text);
  WriteAllToStandardError(line);
}

size_t detail::WriteSomeToStandardError(std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

}  // namespace halvern::platform
