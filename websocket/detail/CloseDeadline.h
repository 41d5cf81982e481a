#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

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
      : thread_([bound_ms, expire = std::move(expire)](std::stop_token disarmed) {
          std::mutex mutex;
          std::unique_lock lock(mutex);
          std::condition_variable_any wake;
          // Waits until the destructor disarms it or the bound has passed.
          wake.wait_for(lock, disarmed, std::chrono::milliseconds(bound_ms), [] { return false; });
          if (!disarmed.stop_requested()) expire();
        }) {}
  CloseDeadline(const CloseDeadline&) = delete;
  CloseDeadline& operator=(const CloseDeadline&) = delete;

 private:
  std::jthread thread_;  // its destructor disarms and joins
};

}  // namespace halvern::websocket::detail
