#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvern::platform {

// Something that happens once (a thread has finished, a close is over), set
// by one thread and waited for by any number of others.
//
// It waits on a mutex and a condition variable rather than with
// std::atomic::wait or a std::binary_semaphore: where the C++ library has no
// futex to wait on (the Windows build's libstdc++ 12), those look at the value
// before they take the lock that their wake-up passes, so a wake-up in
// between is lost and the waiter sleeps until some unrelated one comes.
//
// Thread-safe; IsSet never blocks.
class OneTimeEvent {
 public:
  OneTimeEvent() = default;
  OneTimeEvent(const OneTimeEvent&) = delete;
  OneTimeEvent& operator=(const OneTimeEvent&) = delete;

  // Sets the event and wakes every waiter; later calls do nothing.
  void Set();
  bool IsSet() const { return set_.load(); }

  void Wait();
  // True when the event was set within `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> set_{false};  // written under mutex_
};

}  // namespace halvern::platform
