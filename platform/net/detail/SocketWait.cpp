#include "platform/net/detail/SocketWait.h"

#include <algorithm>
#include <limits>

#include "platform/net/detail/SocketCalls.h"

namespace halvern::platform::detail {

int64_t DeadlineAfter(int timeout_ms) {
  return timeout_ms < 0 ? kNoDeadline : NowMs() + timeout_ms;
}

bool PollReady(NativeSocket socket, short events, int64_t deadline_ms) {
  constexpr int64_t kLongestWaitMs = std::numeric_limits<int>::max();
  for (;;) {
    int wait_ms = -1;
    if (deadline_ms != kNoDeadline) {
      wait_ms = static_cast<int>(std::clamp<int64_t>(deadline_ms - NowMs(), 0, kLongestWaitMs));
    }
    const int ready = PollOnce(socket, events, wait_ms);
    if (ready > 0) return true;
    if (ready == 0 && wait_ms >= 0 && NowMs() >= deadline_ms) return false;
    // An interruption or an early wake: wait again for the time that is left.
    // Any other failure of the poll shows up in the transfer that follows.
    if (ready < 0 && ClassifySocketError(LastSocketError()) != SocketFailure::kInterrupted) {
      return true;
    }
  }
}

}  // namespace halvern::platform::detail
