#include "platform/thread/StopSignal.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace halvern::platform {

namespace detail {

class StopState {
 public:
  bool Requested() const { return requested_.load(); }

  void Request() {
    std::lock_guard lock(mutex_);
    if (requested_) return;
    requested_ = true;
    for (StopCallback* callback : callbacks_) callback->call_();
  }

  void Register(StopCallback& callback) {
    std::lock_guard lock(mutex_);
    if (requested_) {
      callback.call_();
      return;
    }
    callbacks_.push_back(&callback);
  }

  // Taking the lock waits for a callback that another thread is running.
  void Unregister(StopCallback& callback) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), &callback),
                     callbacks_.end());
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> requested_{false};    // written under mutex_
  std::vector<StopCallback*> callbacks_;  // guarded by mutex_
};

}  // namespace detail

StopSource::StopSource() : state_(std::make_shared<detail::StopState>()) {}

void StopSource::RequestStop() {
  state_->Request();
}

bool StopSource::StopRequested() const {
  return state_->Requested();
}

StopToken StopSource::Token() const {
  return StopToken(state_);
}

bool StopToken::StopRequested() const {
  return state_ != nullptr && state_->Requested();
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> call)
    : state_(token.state_), call_(std::move(call)) {
  if (state_) state_->Register(*this);
}

StopCallback::~StopCallback() {
  if (state_) state_->Unregister(*this);
}

}  // namespace halvern::platform
