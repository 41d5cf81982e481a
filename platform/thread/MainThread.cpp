#include "platform/thread/MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace halvern::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct PendingCall {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;  // guarded by the dispatcher's mutex_
};

// A hand-over costs two thread switches at best, so nothing else is put on
// its path: a wake-up goes only to a thread that sleeps. Each side says that
// it sleeps under `mutex_` before it waits and the other looks under the same
// mutex, so no wake-up is lost and none is sent in vain.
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
    bool wake_main = false;
    {
      std::unique_lock lock(mutex_);
      if (!has_main_ || main_id_ == std::this_thread::get_id()) {
        lock.unlock();
        call();
        return;
      }
      queue_.push_back(&pending);
      ++wake_count_;
      wake_main = main_sleeping_;
    }
    if (wake_main) main_cv_.notify_one();
    NotifyHook();
    WaitDone(pending);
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
      bool wake_callers = false;
      {
        std::lock_guard lock(mutex_);
        // The caller may return at once: `pending` is not touched after this.
        pending->done = true;
        wake_callers = callers_sleeping_ > 0;
      }
      if (wake_callers) done_cv_.notify_all();
      served = true;
    }
    return served;
  }

  void WaitAndServe(std::chrono::milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = wake_count_;
    }
    WaitForSignal(seen, end);
    ServePending();
  }

  void ServeUntil(const std::function<bool()>& done) {
    for (;;) {
      ServePending();
      uint64_t seen = 0;
      {
        std::lock_guard lock(mutex_);
        seen = wake_count_;
      }
      if (done()) return;
      // A Wake after `seen` was read means `done` may have changed: look again.
      WaitForSignal(seen, Clock::time_point::max());
    }
  }

  void Wake() {
    bool wake_main = false;
    {
      std::lock_guard lock(mutex_);
      ++wake_count_;
      wake_main = main_sleeping_;
    }
    if (wake_main) main_cv_.notify_one();
    NotifyHook();
  }

  void SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::move(hook);
  }

 private:
  // Main thread: waits until a call is queued, the count of queued calls and
  // Wakes differs from `seen`, or `end` has come.
  void WaitForSignal(uint64_t seen, Clock::time_point end) {
    std::unique_lock lock(mutex_);
    const auto signalled = [&] { return !queue_.empty() || wake_count_ != seen; };
    main_sleeping_ = true;
    if (end == Clock::time_point::max()) {
      main_cv_.wait(lock, signalled);
    } else {
      main_cv_.wait_until(lock, end, signalled);
    }
    main_sleeping_ = false;
  }

  void WaitDone(PendingCall& pending) {
    std::unique_lock lock(mutex_);
    ++callers_sleeping_;
    done_cv_.wait(lock, [&] { return pending.done; });
    --callers_sleeping_;
  }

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
  uint64_t wake_count_ = 0;  // queued calls and Wakes so far
  bool main_sleeping_ = false;  // guarded by mutex_
  int callers_sleeping_ = 0;    // guarded by mutex_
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
