// What the system parts (posix/, win/) of TerminationSignals share: the
// count of requests and the listener they go to.
#include "platform/toolkit/process/TerminationSignals.h"

#include <atomic>
#include <mutex>

#include "platform/thread/MainThread.h"

namespace halvern::platform {

namespace {

// Process-wide: requests are the process's, whichever object hears them.
struct Requests {
  std::mutex lock;
  unsigned long count = 0;      // guarded by lock: requests since start
  unsigned long passed_on = 0;  // guarded by lock: of them, handed to a listener
  TerminationSignals::Listener* listener = nullptr;  // guarded by lock
  bool calling = false;  // guarded by lock: the watcher calls the listener
};

Requests& TheRequests() {
  static Requests requests;
  return requests;
}

// The latest request's signal.
std::atomic<int>& LastSignalOf() {
  static std::atomic<int> last{0};
  return last;
}

}  // namespace

void TerminationSignals::NoteSignal(int signal) {
  LastSignalOf() = signal;
}

int TerminationSignals::LastSignal() {
  return LastSignalOf();
}

void TerminationSignals::Deliver(int signal) {
  NoteSignal(signal);
  Requests& requests = TheRequests();
  std::function<void()> call;
  {
    std::lock_guard hold(requests.lock);
    ++requests.count;
    if (requests.listener == nullptr) return;
    requests.passed_on = requests.count;
    requests.calling = true;
    call = requests.listener->on_request_;
  }
  call();
  {
    std::lock_guard hold(requests.lock);
    requests.calling = false;
  }
  MainThread::Wake();
}

TerminationSignals::Listener::Listener(std::function<void()> on_request)
    : on_request_(std::move(on_request)) {
  Requests& requests = TheRequests();
  bool waiting = false;
  {
    std::lock_guard hold(requests.lock);
    // A request the system holds already counts, though the watcher has not
    // taken it yet: the loop must not run before it.
    while (TakeWaiting()) ++requests.count;
    requests.listener = this;
    waiting = requests.passed_on < requests.count;
    requests.passed_on = requests.count;
  }
  if (waiting) on_request_();
}

TerminationSignals::Listener::~Listener() {
  Requests& requests = TheRequests();
  {
    std::lock_guard hold(requests.lock);
    requests.listener = nullptr;
  }
  // The watcher may be waiting for the main thread to serve its call.
  MainThread::ServeUntil([&requests] {
    std::lock_guard hold(requests.lock);
    return !requests.calling;
  });
}

}  // namespace halvern::platform
