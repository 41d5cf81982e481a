#pragma once

#include <cstdint>

namespace halvern::platform {

// The operating system's handle of a socket, as the transport hands it to its
// I/O handler: a file descriptor on POSIX systems, a SOCKET on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};  // INVALID_SOCKET
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

}  // namespace halvern::platform
