#pragma once

#include <cstdint>
#include <string>

#include "base/Clock.h"
#include "platform/net/detail/Socket.h"  // POLLIN, POLLOUT

namespace halvern::platform::detail {

// Deadlines are points on the steady clock in milliseconds; kNoDeadline
// means waiting without a limit.
inline constexpr int64_t kNoDeadline = -1;

using halvern::NowMs;

// The deadline `timeout_ms` from now; a negative timeout gives kNoDeadline.
int64_t DeadlineAfter(int timeout_ms);

// Waits until `socket` is ready for `events` (POLLIN, POLLOUT), has failed or
// was hung up, or `deadline_ms` has passed. True when ready, false on expiry.
// ShutDown (Socket.h) on another thread ends a wait for POLLIN at once; on
// Windows a wait for POLLOUT alone ends at its deadline.
bool WaitReady(NativeSocket socket, short events, int64_t deadline_ms);

// The system's text for an error number (errno, or a Winsock error).
std::string ErrorText(int error);

}  // namespace halvern::platform::detail
