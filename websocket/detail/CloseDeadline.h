#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/thread/OneTimeEvent.h"

namespace halvern::websocket::detail {

// The bound of a Close. A server that has stopped reading keeps a writer in
// its write (and so the send lock) for up to the write bound, and would keep
// the close frame from going out at all; a Close must not wait for that.
// Armed for the close's duration: once `bound_ms` have passed it runs
// `expire` (which shuts the socket down, failing that write at once) on a
// thread of its own. Destroying it before then disarms it; the destructor
// waits until a running `expire` has returned.
class CloseDeadline {
 public:
  CloseDeadline(int bound_ms, std::function<void()> expire)
      : thread_([this, bound_ms, expire = std::move(expire)] {
          if (!disarmed_.WaitFor(std::chrono::milliseconds(bound_ms))) expire();
        }) {}
  ~CloseDeadline() {
    disarmed_.Set();
    thread_.join();
  }
  CloseDeadline(const CloseDeadline&) = delete;
  CloseDeadline& operator=(const CloseDeadline&) = delete;

 private:
  platform::OneTimeEvent disarmed_;
  std::thread thread_;  // last: it starts once disarmed_ exists
};

}  // namespace halvern::websocket::detail
