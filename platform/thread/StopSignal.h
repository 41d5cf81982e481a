#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace halvern::platform {

namespace detail {
class StopState;
}

class StopToken;

// A request to stop a piece of work, made from any thread: the work asks its
// StopToken whether a stop was requested, and a StopCallback lets a blocking
// wait be ended at the moment it is. The shape of std::stop_source and its
// kin, written over a plain mutex: where the C++ library has no futex (the
// Windows build's libstdc++ 12), a std::stop_callback destroyed while its
// callback runs on another thread waits on a semaphore whose wake-up can be
// lost, and the two threads then hang until some unrelated wake-up comes.
//
// Callbacks run under the signal's lock: they must be short, and must not
// request the stop or make or destroy a StopCallback of the same signal.
class StopSource {
 public:
  StopSource();

  // Marks the stop requested and runs the callbacks registered so far, on
  // this thread, in order; later calls do nothing.
  void RequestStop();
  bool StopRequested() const;
  StopToken Token() const;

 private:
  std::shared_ptr<detail::StopState> state_;
};

// What the work holds: a view of one StopSource, which it keeps alive. The
// default token belongs to no source and is never stopped.
class StopToken {
 public:
  StopToken() = default;
  bool StopRequested() const;

 private:
  friend class StopSource;
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::StopState> state_;
};

// Runs `call` once when the stop of `token` is requested, or at once, on
// the constructing thread, when it already was. Once the destructor has
// returned, `call` is not running and never will.
class StopCallback {
 public:
  StopCallback(const StopToken& token, std::function<void()> call);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  friend class detail::StopState;

  std::shared_ptr<detail::StopState> state_;
  std::function<void()> call_;
};

}  // namespace halvern::platform
