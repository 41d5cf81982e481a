#pragma once

#include <cstdint>
#include <string>

#include "base/Clock.h"

namespace halvern::platform::detail {

// Deadlines are points on the steady clock in milliseconds; kNoDeadline
// means waiting without a limit.
inline constexpr int64_t kNoDeadline = -1;

using halvern::NowMs;

// The deadline `timeout_ms` from now; a negative timeout gives kNoDeadline.
int64_t DeadlineAfter(int timeout_ms);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), has failed or was
// hung up, or `deadline_ms` has passed. True when ready, false on expiry.
bool WaitReady(int fd, short events, int64_t deadline_ms);

// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace halvern::platform::detail
