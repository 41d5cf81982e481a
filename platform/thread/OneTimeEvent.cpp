#include "platform/thread/OneTimeEvent.h"

namespace halvern::platform {

void OneTimeEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
  }
  changed_.notify_all();
}

void OneTimeEvent::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_.load(); });
}

bool OneTimeEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_.load(); });
}

}  // namespace halvern::platform
