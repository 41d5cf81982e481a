#include "platform/system/ProcessMemory.h"

#include <unistd.h>

#include <fstream>

namespace halvern::platform {

std::optional<uint64_t> ResidentMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size_pages = 0;
  uint64_t resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return resident_pages * static_cast<uint64_t>(page);
}

}  // namespace halvern::platform
