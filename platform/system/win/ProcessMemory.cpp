#include "platform/system/ProcessMemory.h"

// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

namespace halvern::platform {

std::optional<uint64_t> ResidentMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
  return static_cast<uint64_t>(counters.WorkingSetSize);
}

}  // namespace halvern::platform
