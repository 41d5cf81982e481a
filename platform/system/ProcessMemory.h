#pragma once

#include <cstdint>
#include <optional>

namespace halvern::platform {

// The running program's resident memory in bytes: on Linux from
// /proc/self/statm, on Windows its working set (GetProcessMemoryInfo).
// Nothing when the system does not tell. Any thread.
std::optional<uint64_t> ResidentMemoryBytes();

}  // namespace halvern::platform
