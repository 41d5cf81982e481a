#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace halvern::platform {

// Routes the system's requests to end the program to a callback for as long
// as it lives, so that a message loop can end the way closing its window
// does. The requests are SIGINT, SIGTERM and SIGHUP on Linux (so a closed
// terminal ends the program in order, its settings saved); on Windows, Ctrl+C
// and Ctrl+Break in the console, the console's closing, log-off and shutdown.
// The system's handler only signals a watcher thread, which calls
// `on_signal`; that may therefore block, for instance in
// MainThread::Synchronize. The main thread then runs the orderly shutdown.
//
// Windows ends a process as soon as its handler of the console's closing,
// log-off or shutdown returns. Those handlers therefore hold the process
// while the main thread shuts down, from the first request until the program
// has ended (its end ends them), for at most kEndOfSessionHoldMs; Windows' own
// limit, a few seconds, usually comes first. They do so for the rest of the
// process's life, the program's end after the loop included.
//
// Create and destroy it on the main thread; one at a time. The destructor
// restores the previous handling of the interrupts (a second Ctrl+C or
// SIGINT during the program's end then acts as it did before) and serves the
// main thread's queued calls while the watcher thread ends.
class TerminationSignals {
 public:
  static constexpr int kEndOfSessionHoldMs = 30000;

  explicit TerminationSignals(std::function<void()> on_signal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct Channel;  // how the system's handler reaches the watcher thread
  void Watch();

  std::function<void()> on_signal_;
  std::unique_ptr<Channel> channel_;
  std::thread watcher_;
};

}  // namespace halvern::platform
