#include "platform/system/StandardError.h"

namespace halvern::platform {

void WriteAllToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t written = detail::WriteSomeToStandardError(bytes);
    if (written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace halvern::platform
