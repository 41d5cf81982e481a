#pragma once

#include <functional>
#include <thread>

namespace halvern::platform {

// Routes SIGINT and SIGTERM to a callback for as long as it lives, so that a
// message loop can end the way closing its window does. The signal handler
// only writes to a pipe; a watcher thread reads it and calls `on_signal`,
// which may therefore block, for instance in MainThread::Synchronize.
//
// Create and destroy it on the main thread; one at a time. The destructor
// restores the previous handlers (a second signal during the program's end
// then acts as it did before) and serves the main thread's queued calls while
// the watcher thread ends.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void()> on_signal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void Watch();

  std::function<void()> on_signal_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread watcher_;
};

}  // namespace halvern::platform
