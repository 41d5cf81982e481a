#include "platform/net/detail/SocketWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvern::platform::detail {

int64_t DeadlineAfter(int timeout_ms) {
  return timeout_ms < 0 ? kNoDeadline : NowMs() + timeout_ms;
}

bool WaitReady(NativeSocket socket, short events, int64_t deadline_ms) {
  for (;;) {
    int wait_ms = -1;
    if (deadline_ms != kNoDeadline) {
      wait_ms = static_cast<int>(std::clamp<int64_t>(deadline_ms - NowMs(), 0, INT32_MAX));
    }
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready > 0) return true;
    if (ready == 0 && wait_ms >= 0 && NowMs() >= deadline_ms) return false;
    // EINTR or an early wake: wait again for the time that is left. Any other
    // poll failure shows up in the read or write that follows.
    if (ready < 0 && errno != EINTR) return true;
  }
}

std::string ErrorText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace halvern::platform::detail
