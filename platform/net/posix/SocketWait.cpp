#include "platform/net/detail/SocketWait.h"

#include <poll.h>

#include <cstring>

#include "platform/net/detail/SocketCalls.h"

namespace halvern::platform::detail {

int PollOnce(NativeSocket socket, short events, int wait_ms) {
  pollfd entry{socket, events, 0};
  return ::poll(&entry, 1, wait_ms);
}

// A shutdown wakes poll by itself: every wait is a poll.
bool WaitReady(NativeSocket socket, short events, int64_t deadline_ms) {
  return PollReady(socket, events, deadline_ms);
}

std::string ErrorText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace halvern::platform::detail
