#include "platform/thread/MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace halvern::platform {

namespace {

struct PendingCall {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
};

class Dispatcher {
 public:
  static Dispatcher& Instance() {
    static Dispatcher dispatcher;
    return dispatcher;
  }

  void Adopt() {
    std::lock_guard lock(mutex_);
    main_id_ = std::this_thread::get_id();
    has_main_ = true;
  }

  bool IsCurrent() {
    std::lock_guard lock(mutex_);
    return has_main_ && main_id_ == std::this_thread::get_id();
  }

  void Synchronize(const std::function<void()>& call) {
    PendingCall pending{&call, nullptr};
    {
      std::unique_lock lock(mutex_);
      if (!has_main_ || main_id_ == std::this_thread::get_id()) {
        lock.unlock();
        call();
        return;
      }
      queue_.push_back(&pending);
      ++wake_count_;
    }
    main_cv_.notify_one();
    NotifyHook();
    {
      std::unique_lock lock(mutex_);
      done_cv_.wait(lock, [&] { return pending.done; });
    }
    if (pending.error) std::rethrow_exception(pending.error);
  }

  bool ServePending() {
    bool served = false;
    while (PendingCall* pending = PopFront()) {
      try {
        (*pending->call)();
      } catch (...) {
        pending->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        pending->done = true;
      }
      done_cv_.notify_all();
      served = true;
    }
    return served;
  }

  void WaitAndServe(std::chrono::milliseconds timeout) {
    {
      std::unique_lock lock(mutex_);
      const uint64_t seen = wake_count_;
      main_cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || wake_count_ != seen; });
    }
    ServePending();
  }

  void ServeUntil(const std::function<bool()>& done) {
    for (;;) {
      ServePending();
      std::unique_lock lock(mutex_);
      const uint64_t seen = wake_count_;
      lock.unlock();
      if (done()) return;
      lock.lock();
      // A Wake after `seen` was read means `done` may have changed: look again.
      main_cv_.wait(lock, [&] { return !queue_.empty() || wake_count_ != seen; });
    }
  }

  void Wake() {
    {
      std::lock_guard lock(mutex_);
      ++wake_count_;
    }
    main_cv_.notify_one();
    NotifyHook();
  }

  void SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::move(hook);
  }

 private:
  PendingCall* PopFront() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return nullptr;
    PendingCall* front = queue_.front();
    queue_.pop_front();
    return front;
  }

  void NotifyHook() {
    std::lock_guard lock(hook_mutex_);
    if (hook_) hook_();
  }

  std::mutex mutex_;
  std::condition_variable main_cv_;  // the main thread waits here for work
  std::condition_variable done_cv_;  // callers wait here for their call to finish
  std::deque<PendingCall*> queue_;
  uint64_t wake_count_ = 0;
  std::thread::id main_id_;
  bool has_main_ = false;

  std::mutex hook_mutex_;
  std::function<void()> hook_;
};

}  // namespace

void MainThread::Adopt() {
  Dispatcher::Instance().Adopt();
}
bool MainThread::IsCurrent() {
  return Dispatcher::Instance().IsCurrent();
}
void MainThread::Synchronize(const std::function<void()>& call) {
  Dispatcher::Instance().Synchronize(call);
}
bool MainThread::ServePending() {
  return Dispatcher::Instance().ServePending();
}
void MainThread::WaitAndServe(std::chrono::milliseconds timeout) {
  Dispatcher::Instance().WaitAndServe(timeout);
}
void MainThread::ServeUntil(const std::function<bool()>& done) {
  Dispatcher::Instance().ServeUntil(done);
}
void MainThread::Wake() {
  Dispatcher::Instance().Wake();
}
void MainThread::SetWakeHook(std::function<void()> hook) {
  Dispatcher::Instance().SetWakeHook(std::move(hook));
}

}  // namespace halvern::platform
